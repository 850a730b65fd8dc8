"""The validation layer's members, generated as one more output of gen_dispatch.py from the row table
vk_valid_rows.txt, and the test that holds every row to its checks.

A row: `Name | checks | actions`. Checks are ';'-separated, made in order, each `kind args = code`:
  handle K x        x carries the tag of kind K (NULL fails)
  optional K x      x is NULL or carries the tag of kind K
  info S x          x is not NULL and x->sType is VK_STRUCTURE_TYPE_S
  pointer x         x is not NULL
  array n x         n is 0 or x is not NULL
  owner x           the object x was made by the member's device
  each K n x        each of the n handles x[i] carries the tag of kind K
  holds E           the C expression E holds
  result E = *      E returns VK_SUCCESS, or the refusal it returns
  nullcore x        a NULL x goes straight to the core (no other check, no list change)
  setup S           (test only) a statement that makes the row's checks hold
A `holds` or `result` check ends in `! S`: the statement that makes it fail alone (for the test).
Actions, ';'-separated, in order: `core` (the core call), `insert K p` (*p after success),
`insert-first K p` (p[0]), `insert-each K n p`, `insert-sets n p`, `remove K x`, `pre S` (a statement
before the core call), `instead S` (a statement that replaces the core call), `after S` (a statement made
when the core call succeeded). A slot without a row
forwards its call unchecked."""
import os
import re
import xml.etree.ElementTree as ET

CODES = {
    "501": "__VK_ERROR_INVALID_POINTER",
    "502": "__VK_ERROR_INVALID_VALUE",
    "503": "__VK_ERROR_INVALID_OBJECT",
    "514": "__VK_ERROR_WRONG_DEVICE",
    "515": "__VK_ERROR_INVALID_ALIGNMENT",
    "-5": "VK_ERROR_MEMORY_MAP_FAILED",
    "-9": "VK_ERROR_INCOMPATIBLE_DRIVER",
    "*": None,
}

KINDS = {"FENCE", "SEMAPHORE", "EVENT", "QUERY_POOL", "BUFFER", "BUFFER_VIEW", "IMAGE", "IMAGE_VIEW",
         "SHADER_MODULE", "PIPELINE_CACHE", "PIPELINE", "PIPELINE_LAYOUT", "SAMPLER", "DESCRIPTOR_SET",
         "DESCRIPTOR_SET_LAYOUT", "DESCRIPTOR_POOL", "FRAMEBUFFER", "RENDER_PASS", "COMMAND_POOL",
         "COMMAND_BUFFER", "DEVICE_MEMORY", "SWAPCHAIN_KHR", "INSTANCE", "PHYSICAL_DEVICE", "DEVICE",
         "QUEUE", "DISPLAY", "DEBUG_REPORT_CALLBACK"}

# Handle types and the kind their objects are (the test's world makes one of each).
HANDLE_KINDS = {
    "VkFence": "FENCE", "VkSemaphore": "SEMAPHORE", "VkEvent": "EVENT", "VkQueryPool": "QUERY_POOL",
    "VkBuffer": "BUFFER", "VkBufferView": "BUFFER_VIEW", "VkImage": "IMAGE", "VkImageView": "IMAGE_VIEW",
    "VkShaderModule": "SHADER_MODULE", "VkPipelineCache": "PIPELINE_CACHE", "VkPipeline": "PIPELINE",
    "VkPipelineLayout": "PIPELINE_LAYOUT", "VkSampler": "SAMPLER", "VkDescriptorSet": "DESCRIPTOR_SET",
    "VkDescriptorSetLayout": "DESCRIPTOR_SET_LAYOUT", "VkDescriptorPool": "DESCRIPTOR_POOL",
    "VkFramebuffer": "FRAMEBUFFER", "VkRenderPass": "RENDER_PASS", "VkCommandPool": "COMMAND_POOL",
    "VkCommandBuffer": "COMMAND_BUFFER", "VkDeviceMemory": "DEVICE_MEMORY", "VkSwapchainKHR": "SWAPCHAIN_KHR",
    "VkInstance": "INSTANCE", "VkPhysicalDevice": "PHYSICAL_DEVICE", "VkDevice": "DEVICE", "VkQueue": "QUEUE",
    "VkDisplayModeKHR": "DISPLAY", "VkDebugReportCallbackEXT": "DEBUG_REPORT_CALLBACK",
}


def kind_enum(k):
    if k not in KINDS:
        raise SystemExit("gen_valid: unknown kind %s" % k)
    return "__VK_OBJECT_" + ("SWAPCHAIN" if k == "SWAPCHAIN_KHR" else k)


def read_rows(path):
    rows = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip() if not line.lstrip().startswith("#") else ""
            if not line:
                continue
            fields = [x.strip() for x in re.split(r"\s\|\s", line)]
            if len(fields) != 3:
                raise SystemExit("gen_valid: line %d: expected 'name | checks | actions'" % number)
            name, checks, actions = fields
            parsed = []
            for c in [x.strip() for x in checks.split(";") if x.strip()]:
                breaker = None
                if " ! " in c:
                    c, breaker = [x.strip() for x in c.split(" ! ", 1)]
                code = None
                m = None if c.startswith("setup ") else re.match(r"^(.*)\s=\s(-?\d+|\*)$", c)
                if m:
                    c, code = m.group(1).strip(), m.group(2)
                    if code not in CODES:
                        raise SystemExit("gen_valid: line %d: unknown code %s" % (number, code))
                kind, _, rest = c.partition(" ")
                if kind not in ("handle", "optional", "info", "pointer", "array", "owner", "each", "holds",
                                "result", "nullcore", "setup"):
                    raise SystemExit("gen_valid: line %d: unknown check %s" % (number, kind))
                if kind not in ("nullcore", "setup") and code is None:
                    raise SystemExit("gen_valid: line %d: check '%s' has no code" % (number, c))
                if kind in ("holds", "result") and breaker is None:
                    raise SystemExit("gen_valid: line %d: '%s' needs '! statement' for its test" % (number, c))
                parsed.append((kind, rest.strip(), code, breaker))
            acts = []
            for a in [x.strip() for x in actions.split(";") if x.strip()]:
                verb, _, rest = a.partition(" ")
                if verb not in ("core", "insert", "insert-first", "insert-each", "insert-sets", "remove", "pre",
                                "instead", "after"):
                    raise SystemExit("gen_valid: line %d: unknown action %s" % (number, verb))
                acts.append((verb, rest.strip()))
            for name_ in [n.strip() for n in name.split(",")]:
                if name_ in rows:
                    raise SystemExit("gen_valid: line %d: second row for %s" % (number, name_))
                rows[name_] = (parsed, acts)
    return rows


def condition(kind, args):
    a = args.split()
    if kind == "handle":
        return "__vki_ValidKind(%s, %s)" % (a[1], kind_enum(a[0]))
    if kind == "optional":
        return "(%s == VK_NULL_HANDLE || __vki_ValidKind(%s, %s))" % (a[1], a[1], kind_enum(a[0]))
    if kind == "info":
        return "(%s != nullptr && %s->sType == VK_STRUCTURE_TYPE_%s)" % (a[1], a[1], a[0])
    if kind == "pointer":
        return "(%s != nullptr)" % a[0]
    if kind == "array":
        return "(%s == 0 || %s != nullptr)" % (a[0], a[1])
    if kind == "owner":
        return "__vki_ValidOwnedBy(device, %s)" % a[0]
    if kind == "each":
        return "__vki_ValidEach(%s, %s, %s)" % (a[2], a[1], kind_enum(a[0]))
    if kind == "holds":
        return "(%s)" % args
    raise SystemExit("gen_valid: no condition for %s" % kind)


def refusal(result, code, slot):
    if result == "void":
        return "return;"
    if result == "VkResult":
        if slot == "icdNegotiateLoaderICDInterfaceVersion":
            return "return VK_ERROR_INCOMPATIBLE_DRIVER;"
        return "return %s;" % CODES[code]
    if result == "PFN_vkVoidFunction":
        return "return nullptr;"
    return "return static_cast<%s>(0);" % result


def member(slot, result, params, row, core_fn):
    args = ", ".join(p for _, p in params)
    call = "%s(%s)" % (core_fn, args)
    out = []
    checks, actions = row if row is not None else ([], [("core", "")])
    for kind, a, code, _ in checks:
        if kind == "setup":
            continue
        if kind == "nullcore":
            out.append("    if (%s == VK_NULL_HANDLE) {\n        %s%s;\n        return%s;\n    }\n"
                       % (a, "" if result == "void" else "const auto forwarded = ", call,
                          "" if result == "void" else " forwarded"))
        elif kind == "result":
            if result == "void":
                out.append("    if (%s != VK_SUCCESS)\n        return;\n" % a)
            else:
                out.append("    {\n        const VkResult refused = %s;\n        if (refused != VK_SUCCESS)\n"
                           "            return refused;\n    }\n" % a)
        else:
            out.append("    if (!%s)\n        %s\n" % (condition(kind, a), refusal(result, code, slot)))
    after_core = False
    for verb, a in actions:
        x = a.split()
        if verb in ("core", "instead"):
            stmt = call if verb == "core" else a
            if result == "void":
                out.append("    %s;\n" % stmt)
            else:
                out.append("    const auto coreResult = %s;\n" % stmt)
            after_core = True
        elif verb == "pre":
            out.append("    %s;\n" % a)
        elif verb == "remove":
            if x[0] == "DESCRIPTOR_SET":
                out.append("    __vki_ValidRemove(device, %s, __vki_ValidSetObject(%s));\n" % (kind_enum(x[0]), x[1]))
            else:
                out.append("    __vki_ValidRemove(device, %s, __vki_HandleAddress(%s));\n" % (kind_enum(x[0]), x[1]))
        else:
            if not after_core or result != "VkResult":
                raise SystemExit("gen_valid: %s: '%s' must follow the core call of a VkResult member" % (slot, verb))
            if verb == "insert":
                what = "__vki_ValidInsert(device, %s, __vki_HandleAddress(*%s))" % (kind_enum(x[0]), x[1])
            elif verb == "insert-first":
                what = "__vki_ValidInsert(device, %s, __vki_HandleAddress(%s[0]))" % (kind_enum(x[0]), x[1])
            elif verb == "insert-each":
                what = ("__vki_ValidInsertEach(device, %s, %s, reinterpret_cast<const void *const *>(%s))"
                        % (kind_enum(x[0]), x[1], x[2]))
            elif verb == "insert-sets":
                what = "__vki_ValidInsertSets(device, %s, %s)" % (x[0], x[1])
            else:
                what = a
            out.append("    if (coreResult == VK_SUCCESS)\n        %s;\n" % what)
    if result != "void":
        if slot == "icdNegotiateLoaderICDInterfaceVersion":
            out.append("    return coreResult == VK_SUCCESS ? VK_SUCCESS : VK_ERROR_INCOMPATIBLE_DRIVER;\n")
        else:
            out.append("    return coreResult;\n")
    names = {p for _, p in params}
    text = "".join(out)
    used = {p for p in names if re.search(r"\b%s\b" % re.escape(p), text)}
    shown = []
    for t, p in params:
        if p in used:
            shown.append(t)
        else:
            k = t.rfind(p)
            shown.append(t[:k] + "/*" + p + "*/" + t[k + len(p):])
    return "%s __valid_%s(%s) {\n%s}\n" % (result, slot, ", ".join(shown) or "void", text)


def write_valid(out_dir, header, slots, sigs, rows_path, built, registry):
    rows = read_rows(rows_path)
    names = {n for n, _ in slots}
    for n in rows:
        if n not in names:
            raise SystemExit("gen_valid: row for %s, which is not a slot" % n)
    c = [header, "#include \"vk_dispatch.h\"\n#include \"vk_valid.h\"\n\n"]
    c.append("/* Each member makes its row's checks in order; the first that fails is its result (a command\n"
             " * without one is dropped), else it calls the core with its arguments unchanged. */\n")
    for i, (n, w) in enumerate(slots):
        result, params = sigs[i]
        core_fn = ("__vk_" + n) if built(n, w) else ("__vkCoreDispatchTable." + n)
        c.append(member(n, result, params, rows.get(n), core_fn))
    c.append("\nconst __vkDispatchTable __vkValidDispatchTable = {\n")
    for n, _ in slots:
        c.append("    __valid_%s,\n" % n)
    c.append("};\n")
    with open(os.path.join(out_dir, "vk_valid_gen.cpp"), "w") as f:
        f.write("".join(c))
    import gen_valid_test
    gen_valid_test.write_cases(os.path.join(out_dir, "vk_valid_cases_gen.cpp"), header, slots, sigs, rows, built,
                               registry)
