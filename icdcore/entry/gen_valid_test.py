"""The test of every validation row: the generated members linked with recording core functions.

For each member with a row, the arguments are built so that every check holds (a world of tagged objects,
structures with their sType, counts of 1); then each check is made to fail alone. A failing check must give
its code (a command without result: no core call) with no core call and no list change; all checks holding
must give exactly one core call with the arguments unchanged and the core's result. A `nullcore` check and
an `optional` handle left NULL must reach the core."""
import re
import xml.etree.ElementTree as ET

from gen_valid import CODES, HANDLE_KINDS

OPAQUE = {"AHardwareBuffer", "ANativeWindow"}
STRINGS = {"char"}


def struct_stypes(registry):
    out = {}
    for t in ET.parse(registry).getroot().find("types").findall("type"):
        if t.get("category") not in ("struct", "union"):
            continue
        for m in t.findall("member"):
            if m.find("name") is not None and m.find("name").text == "sType" and m.get("values"):
                out[t.get("name")] = m.get("values")
    return out


def type_of(text, name):
    k = text.rfind(name)
    return text[:k].strip(), text[k + len(name):].strip()


def rename(expr, names):
    return re.sub(r"(?<!->)(?<!\.)\b(%s)\b" % "|".join(re.escape(n) for n in sorted(names, key=len, reverse=True)),
                  lambda m: "p_" + m.group(1), expr) if names else expr


def declare(text, name, stypes):
    """Statements declaring p_<name> with a value that lets every check hold."""
    t, suffix = type_of(text, name)
    base = t.replace("const", "").replace("struct", "").replace("*", "").strip()
    depth = t.count("*")
    p = "p_" + name
    if suffix.startswith("["):
        return "    %s a_%s%s{};\n    const %s *%s = a_%s;\n" % (base, name, suffix, base, p, name)
    if depth == 0:
        if base in ("uint32_t", "uint64_t", "size_t"):
            return "    %s %s = 1;\n" % (base, p)
        if is_handle(base):
            return "    %s %s = make<%s>();\n" % (base, p, base)
        return "    %s %s{};\n" % (base, p)
    if depth > 1 or base in OPAQUE:
        return "    void *a_%s[4]{};\n    auto %s = reinterpret_cast<%s>(a_%s);\n" % (name, p, t, name)
    if base in STRINGS:
        return "    const char *%s = \"vkCreateDevice\";\n" % p
    if base == "void":
        return "    unsigned char a_%s[256]{};\n    %s *%s = a_%s;\n" % (name, "const void" if t.startswith("const") else "void", p, name)
    lines = "    %s a_%s[4]{};\n" % (base, name)
    if base in stypes:
        lines += "    for (auto &e : a_%s)\n        e.sType = %s;\n" % (name, stypes[base])
    elif is_handle(base) and t.startswith("const"):
        lines += "    for (auto &e : a_%s)\n        e = make<%s>();\n" % (name, base)
    elif base in ("uint32_t", "size_t"):
        lines += "    for (auto &e : a_%s)\n        e = 1;\n" % name
    return lines + "    %s *%s = a_%s;\n" % (base, p, name)


HANDLES = set()


def is_handle(base):
    return base in HANDLES


def variants(checks, names):
    """(description, statement, expected code or None for a core call) per way a check is broken alone."""
    out = []
    # Expressions an earlier check already refuses (or forwards) when NULL: their NULL is not this check's.
    null_taken = set()
    for kind, a, code, breaker in checks:
        if kind == "setup":
            continue
        x = a.split()
        taken = set(null_taken)
        if kind in ("pointer", "nullcore"):
            null_taken.add(x[0])
        elif kind in ("handle", "info"):
            null_taken.add(x[1])
        code_name = CODES.get(code) if code not in (None, "*") else None
        if kind == "handle":
            e = rename(x[1], names)
            if x[1] not in taken:
                out.append(("%s NULL" % x[1], "%s = {}" % e, code_name))
            out.append(("%s of another kind" % x[1], "setWrong(%s)" % e, code_name))
        elif kind == "optional":
            e = rename(x[1], names)
            out.append(("%s of another kind" % x[1], "setWrong(%s)" % e, code_name))
            out.append(("%s NULL passes" % x[1], "%s = {}" % e, None))
        elif kind == "info":
            e = rename(x[1], names)
            if x[1] not in taken:
                out.append(("%s NULL" % x[1], "%s = nullptr" % e, code_name))
            out.append(("%s of another sType" % x[1], "%s->sType = VK_STRUCTURE_TYPE_MAX_ENUM" % e, code_name))
        elif kind == "pointer":
            out.append(("%s NULL" % x[0], "%s = {}" % rename(x[0], names), code_name))
        elif kind == "array":
            out.append(("%s NULL with %s 1" % (x[1], x[0]),
                        "%s = 1, %s = nullptr" % (rename(x[0], names), rename(x[1], names)), code_name))
            out.append(("%s NULL with %s 0 passes" % (x[1], x[0]),
                        "%s = 0, %s = nullptr" % (rename(x[0], names), rename(x[1], names)), None))
        elif kind == "owner":
            out.append(("%s of another device" % x[0], "setOther(%s)" % rename(x[0], names), code_name))
        elif kind == "each":
            out.append(("an element of %s of another kind" % x[2],
                        "%s = 1, setWrongArray(%s)" % (rename(x[1], names), rename(x[2], names)), code_name))
        elif kind == "holds":
            out.append(("%s fails" % a, rename(breaker, names), code_name))
        elif kind == "result":
            m = re.match(r"^(-?\d+):\s*(.*)$", breaker)
            if m is None or m.group(1) not in CODES:
                raise SystemExit("gen_valid: '%s' needs '! code: statement'" % a)
            out.append(("%s fails" % a, rename(m.group(2), names), CODES[m.group(1)]))
        elif kind == "nullcore":
            out.append(("%s NULL reaches the core" % x[0], "%s = {}" % rename(x[0], names), None))
    return out


def setups(checks, names):
    out = []
    for kind, a, code, breaker in checks:
        x = a.split()
        if kind == "setup":
            out.append(rename(a, names))
        elif kind in ("handle", "optional") and "->" in x[1]:
            out.append("setValid(%s)" % rename(x[1], names))
        elif kind == "each" and "->" in x[2]:
            out.append("setValidArray(%s)" % rename(x[2], names))
        elif kind == "pointer" and "->" in x[0]:
            out.append("aim(%s)" % rename(x[0], names))
    return out


def write_cases(path, header, slots, sigs, rows, built, registry):
    stypes = struct_stypes(registry)
    root = ET.parse(registry).getroot()
    for t in root.find("types").findall("type"):
        if t.get("category") == "handle":
            HANDLES.add(t.get("name") or t.find("name").text)
    c = [header, "#include \"vk_valid_world.h\"\n\n"]
    # Recording core functions.
    c.append("namespace {\n\n")
    for i, (n, w) in enumerate(slots):
        result, params = sigs[i]
        plist = ", ".join(t for t, _ in params) or "void"
        args = ", ".join("validtest::u(%s)" % p for _, p in params)
        c.append("%s rec_%s(%s) {\n    validtest::recordCall(\"%s\", {%s});\n" % (result, n, plist, n, args))
        if result != "void":
            c.append("    return validtest::coreResult<%s>();\n" % result)
        c.append("}\n")
    c.append("\n}  // namespace\n\n")
    for i, (n, w) in enumerate(slots):
        if built(n, w):
            result, params = sigs[i]
            plist = ", ".join(t for t, _ in params) or "void"
            c.append("%s __vk_%s(%s) {\n    return rec_%s(%s);\n}\n" % (result, n, plist, n,
                                                                       ", ".join(p for _, p in params)))
    c.append("\nconst __vkDispatchTable __vkCoreDispatchTable = {\n")
    for n, _ in slots:
        c.append("    rec_%s,\n" % n)
    c.append("};\n\nnamespace validtest {\n\n")
    table = []
    for i, (n, w) in enumerate(slots):
        if n not in rows:
            continue
        result, params = sigs[i]
        checks, _ = rows[n]
        names = [p for _, p in params]
        vs = variants(checks, names)
        c.append("void run_%s(int variant, Outcome &o) {\n" % n)
        for t, p in params:
            c.append(declare(t, p, stypes))
        for s in setups(checks, names):
            c.append("    %s;\n" % s)
        c.append("    switch (variant) {\n")
        for k, (_, stmt, _) in enumerate(vs):
            c.append("    case %d:\n        %s;\n        break;\n" % (k, stmt))
        c.append("    default:\n        break;\n    }\n")
        c.append("    o.expectedArgs = {%s};\n" % ", ".join("u(p_%s)" % p for p in names))
        c.append("    beginCall();\n")
        call = "__vkValidDispatchTable.%s(%s)" % (n, ", ".join("p_" + p for p in names))
        if result == "void":
            c.append("    %s;\n    o.result = kNoResult;\n" % call)
        else:
            c.append("    o.result = resultValue(%s);\n" % call)
        c.append("    endCall(o);\n}\n\n")
        kinds = {"void": "kVoid", "VkResult": "kVkResult", "PFN_vkVoidFunction": "kFunction"}.get(result, "kValue")
        for k, (what, _, code) in enumerate(vs):
            table.append("    {\"%s\", run_%s, %d, %s, \"%s\", %s},\n"
                         % (n, n, k, kinds, what.replace("\"", "'"),
                            "kCoreCall" if code is None else code))
        table.append("    {\"%s\", run_%s, -1, %s, \"every check holds\", kCoreCall},\n" % (n, n, kinds))
    c.append("const char *const kAllSlots[] = {\n%s};\nconst size_t kAllSlotCount = %d;\n\n"
             % ("".join("    \"%s\",\n" % n for n, _ in slots), len(slots)))
    c.append("const Variant kVariants[] = {\n%s};\nconst size_t kVariantCount = sizeof kVariants / sizeof kVariants[0];\n"
             % "".join(table))
    c.append("\n}  // namespace validtest\n")
    with open(path, "w") as f:
        f.write("".join(c))
