#!/usr/bin/env python3
"""Builds the patch library and modules that import from it.

  gen_patch_library.py library RAW.spv OUT.spv
      RAW.spv is the library compiled by glslangValidator (uncalled functions
      kept). OUT.spv is the same code as a linkable library: capability
      Linkage, no entry point, every function whose name starts with "_"
      exported under that name.
  gen_patch_library.py importer LIB.spv NAMES.txt OUT.spv
      OUT.spv declares, without bodies, the library functions named in
      NAMES.txt (one a line) as imports, with the library's own function
      types. Fails when the library exports no function of a name.

spirv-dis and spirv-as are taken from PATH or the SPIRV_DIS / SPIRV_AS
environment variables.
"""
import os
import re
import subprocess
import sys

DIS = os.environ.get("SPIRV_DIS", "spirv-dis")
AS = os.environ.get("SPIRV_AS", "spirv-as")
DEBUG_OPS = ("OpString", "OpSourceExtension", "OpSource", "OpSourceContinued", "OpName",
             "OpMemberName", "OpModuleProcessed")


def disassemble(path):
    out = subprocess.run([DIS, "--no-header", path], check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def assemble(lines, path):
    subprocess.run([AS, "--target-env", "spv1.0", "-o", path, "-"], check=True, text=True,
                   input="\n".join(lines) + "\n")


def op_of(line):
    parts = line.split()
    if not parts:
        return ""
    return parts[2] if len(parts) > 2 and parts[1] == "=" else parts[0]


def insert_annotations(lines, extra):
    """Puts decorations after the debug section (before the first annotation)."""
    last_debug = max(i for i, l in enumerate(lines) if op_of(l) in DEBUG_OPS or
                     op_of(l) in ("OpCapability", "OpExtInstImport", "OpMemoryModel", "OpExtension"))
    return lines[:last_debug + 1] + extra + lines[last_debug + 1:]


def library(raw, out):
    lines = disassemble(raw)
    lines = [l for l in lines if op_of(l) not in ("OpEntryPoint", "OpExecutionMode")]
    first_cap = next(i for i, l in enumerate(lines) if op_of(l) == "OpCapability")
    lines.insert(first_cap + 1, "OpCapability Linkage")
    exports = []
    for l in lines:
        m = re.match(r'\s*OpName (%\S+) "(_[A-Za-z0-9_]+)\(', l)
        if m:
            exports.append('OpDecorate %s LinkageAttributes "%s" Export' % (m.group(1), m.group(2)))
    assemble(insert_annotations(lines, exports), out)


def importer(lib, names_path, out):
    lines = disassemble(lib)
    exported = {}
    for l in lines:
        m = re.match(r'\s*OpDecorate (%\S+) LinkageAttributes "([^"]+)" Export', l)
        if m:
            exported[m.group(2)] = m.group(1)
    names = [n.strip() for n in open(names_path) if n.strip()]
    missing = [n for n in names if n not in exported]
    if missing:
        sys.exit("the library exports no function " + ", ".join(missing))
    first_fn = next(i for i, l in enumerate(lines) if op_of(l) == "OpFunction")
    pre = [l for l in lines[:first_fn]
           if op_of(l) not in ("OpName", "OpMemberName") and "LinkageAttributes" not in l]
    functions = {}
    current = None
    for l in lines[first_fn:]:
        op = op_of(l)
        if op == "OpFunction":
            current = l.split()[0]
            functions[current] = [l]
        elif op == "OpFunctionParameter" and current is not None:
            functions[current].append(l)
        elif op == "OpFunctionEnd":
            current = None
    body, imports = [], []
    for n in sorted(set(names)):
        fid = exported[n]
        body += functions[fid] + ["OpFunctionEnd"]
        imports.append('OpDecorate %s LinkageAttributes "%s" Import' % (fid, n))
    assemble(insert_annotations(pre, imports) + body, out)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "library":
        library(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "importer":
        importer(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
