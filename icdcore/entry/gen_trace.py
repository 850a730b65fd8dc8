"""The trace layer's entries, generated as one more output of gen_dispatch.py.

Each __trace_<Name> prints its call line (one conversion per parameter, by
type), calls the core function of its slot, prints its result line, hands the
call to the bound external tracer and returns the core's result. Arguments
are cast to exactly the type their conversion expects."""
import re
import xml.etree.ElementTree as ET

# Result-line members that also show an output value: (format tail, shown parameter, how it is read,
# whether the parameter is left out of the call line). How: "deref" *p, "first" p[0] (when the count is
# non-zero), "self" the pointer itself.
RESULT_VALUES = {
    "CreateInstance": ("instance=%p", "pInstance", "deref", True),
    "EnumeratePhysicalDevices": ("physicalDeviceCount=%u", "pPhysicalDeviceCount", "deref", False),
    "CreateDevice": ("device=%p", "pDevice", "deref", True),
    "EnumerateInstanceExtensionProperties": ("count=%u", "pPropertyCount", "deref", False),
    "EnumerateDeviceExtensionProperties": ("count=%u", "pPropertyCount", "deref", False),
    "EnumerateInstanceLayerProperties": ("count=%u", "pPropertyCount", "deref", False),
    "EnumerateDeviceLayerProperties": ("count=%u", "pPropertyCount", "deref", False),
    "AllocateMemory": ("memory=%p", "pMemory", "deref", True),
    "MapMemory": ("memAddr=%p", "ppData", "deref", False),
    "CreateFence": ("fence=%p", "pFence", "deref", True),
    "CreateSemaphore": ("semaphore=%p", "pSemaphore", "deref", True),
    "CreateEvent": ("event=%p", "pEvent", "deref", True),
    "CreateQueryPool": ("queryPool=%p", "pQueryPool", "deref", True),
    "CreateBuffer": ("buffer=%p", "pBuffer", "deref", True),
    "CreateBufferView": ("view=%p", "pView", "deref", True),
    "CreateImageView": ("view=%p", "pView", "deref", True),
    "CreateImage": ("image=%p", "pImage", "deref", True),
    "CreateShaderModule": ("shaderModule=%p", "pShaderModule", "deref", True),
    "CreatePipelineCache": ("pipelineCache=%p", "pPipelineCache", "deref", True),
    "CreateGraphicsPipelines": ("pipeline=%p", "pPipelines", "first", True),
    "CreateComputePipelines": ("pipeline=%p", "pPipelines", "first", True),
    "CreatePipelineLayout": ("pipelineLayout=%p", "pPipelineLayout", "deref", True),
    "CreateSampler": ("sampler=%p", "pSampler", "deref", True),
    "CreateDescriptorSetLayout": ("layout=%p", "pSetLayout", "deref", True),
    "CreateDescriptorPool": ("descPool=%p", "pDescriptorPool", "deref", True),
    "AllocateDescriptorSets": ("descSet=%p", "pDescriptorSets", "first", True),
    "CreateFramebuffer": ("framebuffer=%p", "pFramebuffer", "deref", True),
    "CreateRenderPass": ("renderPass=%p", "pRenderPass", "deref", True),
    "CreateRenderPass2": ("renderPass=%p", "pRenderPass", "deref", True),
    "CreateCommandPool": ("commandPool=%p", "pCommandPool", "deref", True),
    "AllocateCommandBuffers": ("commandBuffer=%p", "pCommandBuffers", "first", True),
    "EnumerateInstanceVersion": ("ApiVersion=%d", "pApiVersion", "deref", False),
    "GetPhysicalDeviceSurfaceSupportKHR": ("supported=%u", "pSupported", "deref", True),
    "CreateSwapchainKHR": ("swapChain=%p", "pSwapchain", "deref", True),
    "CreateSharedSwapchainsKHR": ("swapChain=%p", "pSwapchains", "first", True),
    "GetSwapchainImagesKHR": ("swapchainImageCount=%llu", "pSwapchainImageCount", "deref", False),
    "AcquireNextImageKHR": ("imageIndex=%u", "pImageIndex", "deref", False),
    "CreateDisplayModeKHR": ("displayMode=%p", "pMode", "deref", True),
    "CreateDisplayPlaneSurfaceKHR": ("surface=%p", "pSurface", "deref", True),
    "CreateAndroidSurfaceKHR": ("surface=%p", "pSurface", "deref", True),
    "CreateDebugReportCallbackEXT": ("Callback=%p", "pCallback", "deref", True),
    "GetSwapchainGrallocUsageANDROID": ("grallocUsage=%d", "grallocUsage", "deref", True),
    "QueueSignalReleaseImageANDROID": ("nativeFenceFd=%d", "pNativeFenceFd", "deref", True),
    "GetAndroidHardwareBufferPropertiesANDROID": ("property=%p", "pProperties", "self", False),
    "GetMemoryAndroidHardwareBufferANDROID": ("buffer=%p", "pBuffer", "deref", False),
    "icdNegotiateLoaderICDInterfaceVersion": ("version=%d", "pSupportedVersion", "deref", False),
}

# Parameters whose conversion is fixed by name rather than by type.
FIXED_CONVERSIONS = {
    ("WaitForFences", "waitAll"): "%d",
    ("GetMemoryFdPropertiesKHR", "handleType"): "%d",
    ("GetQueryPoolResults", "dataSize"): "%u",
    ("CmdSetCullMode", "cullMode"): "%llu",
    ("CmdSetDepthCompareOp", "depthCompareOp"): "%llu",
    ("AcquireImageANDROID", "semaphore"): "%u",
    ("DebugReportMessageEXT", "location"): "%u",
}
# Parameters shown nowhere.
HIDDEN = {("GetDeviceQueue", "pQueue")}
# Commands whose result line uses the arrow of the command-buffer calls.
RECORDING_ARROW = {"BeginCommandBuffer", "EndCommandBuffer", "ResetCommandBuffer"}
NO_RESULT_LINE = {"GetPhysicalDeviceToolProperties"}

# The C type each conversion's argument is cast to.
CAST = {"%p": "const void *", "%s": "const char *", "%f": "double", "%llu": "unsigned long long",
        "%d": "int", "%u": "unsigned"}

INT32 = {"int32_t", "int"}
UINT64 = {"uint64_t", "VkDeviceSize", "VkDeviceAddress"}
UINT32 = {"uint32_t", "VkBool32", "VkSampleMask", "size_t"}


def registry_types(path):
    """Handle type names and the 64-bit bitmask type names of the registry."""
    root = ET.parse(path).getroot()
    handles, wide = set(), set()
    for t in root.find("types").findall("type"):
        name = t.get("name") or (t.find("name").text if t.find("name") is not None else None)
        if t.get("category") == "handle":
            handles.add(name)
        elif t.get("category") == "bitmask":
            base = t.find("type")
            if base is not None and base.text == "VkFlags64":
                wide.add(name)
            else:
                NARROW.add(name)
        elif t.get("category") == "enum":
            ENUMS.add(name)
    return handles, wide


ENUMS = set()
NARROW = set()  # 32-bit bitmask types (and their aliases)


def value_expr(conv, expr, is_handle):
    """The argument text that gives expr the type its conversion expects."""
    cast = CAST[conv]
    if conv == "%p":
        return "static_cast<const void *>(%s)" % expr
    if conv == "%s":
        return "(%s != nullptr ? %s : \"(null)\")" % (expr, expr)
    if is_handle:  # a 64-bit handle printed as a 32-bit number: its low 32 bits
        return "static_cast<%s>(reinterpret_cast<uintptr_t>(%s))" % (cast, expr)
    return "static_cast<%s>(%s)" % (cast, expr)


def conversion(slot, text, pname, base, handles, wide):
    fixed = FIXED_CONVERSIONS.get((slot, pname))
    is_handle = base in handles and "*" not in text
    if fixed:
        return fixed, is_handle
    if "*" in text or "[" in text:
        if base == "char" and text.count("*") == 1:
            return "%s", False
        return "%p", False
    if base in handles:
        return "%p", False
    if base == "float":
        return "%f", False
    if base in INT32:
        return "%d", False
    if base in UINT64 or base in wide:
        return "%llu", False
    if base in UINT32 or base in ENUMS or base in NARROW:
        return "%u", False
    raise SystemExit("gen_trace: no conversion for %s %s of %s" % (base, pname, slot))


def count_guard(length, names):
    """A condition that holds when the output array named by a length attribute has a first element."""
    if length is None:
        return None
    length = length.split(",")[0]
    if length in names:
        return "%s > 0" % length
    parts = re.split(r"::|->", length)
    if len(parts) == 2 and parts[0] in names:
        return "%s != nullptr && %s->%s > 0" % (parts[0], parts[0], parts[1])
    return None


def trace_entry(slot, result, params, command, output_info, handles, wide, core_call):
    names = {p for _, p in params}
    shown = RESULT_VALUES.get(slot)
    convs, args = [], []
    for text, pname in params:
        if (slot, pname) in HIDDEN or (shown and shown[1] == pname and shown[3]):
            continue
        base = output_info[(command, pname)][0] if (command, pname) in output_info else \
            text.replace("const", "").replace("*", "").split()[0]
        if slot == "CmdSetBlendConstants" and pname == "blendConstants":
            convs.append("%f %f %f %f")
            args += ["static_cast<double>(blendConstants[%d])" % i for i in range(4)]
            continue
        if slot == "GetPhysicalDeviceToolProperties" and pname == "pToolCount":
            convs.append("%u")
            args.append("(pToolCount != nullptr ? static_cast<unsigned>(*pToolCount) : 0u)")
            continue
        conv, is_handle = conversion(slot, text, pname, base, handles, wide)
        convs.append(conv)
        args.append(value_expr(conv, pname, is_handle))
    name = "vk_" + slot if slot.startswith("icd") else "vk" + slot
    all_args = ", ".join(p for _, p in params)
    sep = ", "
    if slot == "DebugReportMessageEXT":
        call_fmt = "(tid=%p): " + name + "(" + ", ".join(convs[:6]) + ",\\n" + ", ".join(convs[6:]) + ")"
    else:
        call_fmt = "(tid=%p): " + name + "(" + sep.join(convs) + ")"
    call_args = ", ".join(["qxoOS_GetCurrentThreadID()"] + args)
    # Logging off and no tracer: one flag test, one table test and a jump to the core function.
    fast = "%s(%s);\n" % (core_call, all_args)
    body = ["    if (__builtin_expect(__atomic_load_n(&__vkLogCalls, __ATOMIC_RELAXED) == 0 &&\n"
            "                         __atomic_load_n(&__vkTracerDispatchTable.%s, __ATOMIC_ACQUIRE) == nullptr, 1))\n"
            % slot, "        return %s" % fast if result != "void" else "    {\n        %s        return;\n    }\n"
            % fast,
            "    if (__builtin_expect(__atomic_load_n(&__vkLogCalls, __ATOMIC_RELAXED) != 0, 0))\n",
            "        qxoOS_Print(\"%s\", %s);\n" % (call_fmt, call_args)]
    if slot == "CreateShaderModule":
        body.append("    __vkLogShaderStrings(pCreateInfo != nullptr ? pCreateInfo->codeSize : 0,\n"
                    "                         pCreateInfo != nullptr ? pCreateInfo->pCode : nullptr);\n")
    keep = result != "void"
    body.append("    %s%s(%s);\n" % ("const %s result = " % result if keep else "", core_call, all_args))
    line = None
    if result == "VkResult" and slot not in NO_RESULT_LINE:
        arrow = " --> " if slot in RECORDING_ARROW else " ==> "
        if shown:
            tail, p, how, _ = shown
            conv = tail[tail.index("%"):]
            base = output_info.get((command, p), ("", None))
            if how == "self":
                value = "static_cast<const void *>(%s)" % p
            else:
                guard = "%s != nullptr" % p
                if how == "first":
                    extra = count_guard(base[1], names)
                    if extra:
                        guard += " && " + extra
                element = "%s[0]" % p
                if conv == "%p":
                    value = "(%s ? static_cast<const void *>(%s) : nullptr)" % (guard, element)
                else:
                    value = "(%s ? static_cast<%s>(%s) : 0)" % (guard, CAST[conv], element)
            line = ("%s%%s (%s)\\n" % (arrow, tail), "__vkiGetResultString(result), " + value)
        else:
            line = ("%s%%s\\n" % arrow, "__vkiGetResultString(result)")
    elif result == "PFN_vkVoidFunction":
        line = (" ==> %p\\n", "reinterpret_cast<const void *>(result)")
    elif slot == "GetBufferDeviceAddress":
        line = (" ==> %llu\\n", "static_cast<unsigned long long>(result)")
    if line:
        body.append("    if (__builtin_expect(__atomic_load_n(&__vkLogCalls, __ATOMIC_RELAXED) != 0, 0))\n"
                    "        qxoOS_Print(\"%s\", %s);\n" % line)
    body.append("    const auto tracer = __atomic_load_n(&__vkTracerDispatchTable.%s, __ATOMIC_ACQUIRE);\n" % slot)
    body.append("    if (__builtin_expect(tracer != nullptr, 0))\n        tracer(%s);\n" % all_args)
    if keep:
        body.append("    return result;\n")
    return body


def write_trace(path, header, slots, sigs, command_of, output_info, registry, core_entry):
    handles, wide = registry_types(registry)
    c = [header, "#include <cstdint>\n\n#include \"kal_library.h\"\n#include \"vk_trace.h\"\n\n",
         "/* The external tracer's functions, one per slot; all NULL until a binding succeeds. */\n",
         "__vkDispatchTable __vkTracerDispatchTable = {};\n\n",
         "/* Each entry: call line, core call, result line, tracer; the caller gets the core's result. */\n"]
    for i, (n, w) in enumerate(slots):
        result, params = sigs[i]
        plist = ", ".join(t for t, _ in params) or "void"
        c.append("%s __trace_%s(%s) {\n" % (result, n, plist))
        c += trace_entry(n, result, params, command_of(n), output_info, handles, wide, core_entry(n, w))
        c.append("}\n\n")
    c.append("const __vkDispatchTable __vkTraceDispatchTable = {\n")
    for n, _ in slots:
        c.append("    __trace_%s,\n" % n)
    c.append("};\n")
    with open(path, "w") as f:
        f.write("".join(c))
