#!/usr/bin/env python3
"""Writes, from the SPIR-V grammar (spirv.core.grammar.json), the table of
every instruction that reaches memory through a pointer operand: its
opcode, name, word count up to and including the pointer operand, and the
word the pointer stands in (words counted from the instruction's first)."""
import json
import sys

POINTER_NAMES = {"'Pointer'", "'Base'", "'Target'", "'Source'"}
CLASSES = {"Memory", "Atomic", "Image"}


def main(grammar_path, out_path):
    with open(grammar_path) as f:
        grammar = json.load(f)
    rows = []
    for ins in grammar["instructions"]:
        if ins.get("class") not in CLASSES:
            continue
        # Kernel-only instructions have no place in a Vulkan shader.
        caps = ins.get("capabilities", [])
        if caps and all(c in ("Kernel", "Addresses", "GenericPointer") for c in caps):
            continue
        word = 1
        for operand in ins.get("operands", []):
            if operand.get("quantifier") in ("?", "*"):
                break
            name = operand.get("name", "")
            if operand["kind"] == "IdRef" and (
                    name in POINTER_NAMES or (ins["opname"] == "OpImageTexelPointer"
                                              and name == "'Image'")):
                rows.append((ins["opcode"], ins["opname"], word + 1, word))
            word += 1
    with open(out_path, "w") as f:
        f.write("/* Generated from the SPIR-V grammar by gen_pointer_operands.py. */\n")
        for opcode, name, count, at in rows:
            f.write('{%d, "%s", %d, %d},\n' % (opcode, name, count, at))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
