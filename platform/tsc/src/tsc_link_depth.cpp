/* The depth-bounds test, applied to a fragment stage's SPIR-V the way the
 * back end links the library function of the driver's entry.
 *
 * The pixel engine has no depth-bounds unit: the function reads the depth
 * attachment, which the driver binds as the program's depth texture, at
 * the fragment's pixel before the program runs, and discards the fragment
 * when the stored depth lies outside [minDepthBound, maxDepthBound] (the
 * Vulkan specification's "Depth Bounds Test"). The draw reads the depth the
 * attachment held when it started. */
#include <cstring>

#include <glslang/SPIRV/spirv.hpp>

#include "tsc_link_patch.h"

namespace tsc_link_depth {

const TscLinkEntry *entryOf(const std::vector<TscLinkEntry> &entries) {
    for (const TscLinkEntry &e : entries)
        if ((e.entry.stageMask & TSC_FRAGMENT_STAGE_BIT) != 0 && !e.names.empty() &&
            e.names[0] == TSC_LINK_DEPTH_BOUNDS)
            return &e;
    return nullptr;
}

bool isGlobalDeclaration(uint32_t op) {
    return (op >= spv::OpTypeVoid && op <= spv::OpTypeForwardPointer) ||
           (op >= spv::OpConstantTrue && op <= spv::OpSpecConstantOp) || op == spv::OpVariable ||
           op == spv::OpUndef;
}

} // namespace tsc_link_depth

bool tsc_hasDepthBoundsTest(const std::vector<TscLinkEntry> &entries) {
    return tsc_link_depth::entryOf(entries) != nullptr;
}

bool tsc_testDepthBounds(std::vector<uint32_t> &code, uint32_t stageBit,
                         const std::vector<TscLinkEntry> &entries, std::string *why) {
    using namespace tsc_link_depth;
    const TscLinkEntry *e = entryOf(entries);
    if (stageBit != TSC_FRAGMENT_STAGE_BIT || e == nullptr)
        return true;
    bool found = false;
    const uint32_t minBits = tsc_linkParamWord(*e, TSC_LINK_DEPTH_BOUNDS_MIN, &found);
    bool foundMax = false;
    const uint32_t maxBits = tsc_linkParamWord(*e, TSC_LINK_DEPTH_BOUNDS_MAX, &foundMax);
    if (!found || !foundMax) {
        *why = "depth-bounds link entry without its bounds";
        return false;
    }
    std::vector<TscInstruction> list;
    if (!tsc_instructionsOf(code, &list, why))
        return false;
    uint32_t bound = code[kTscSpvBoundWord];
    const bool allGlobals = code[kTscSpvVersionWord] >= kTscSpvVersionAllGlobals;
    /* The fragment entry point, the module's FragCoord input if it has one,
     * and where annotations and declarations end. */
    size_t entryAt = list.size(), firstDeclaration = list.size(), firstFunction = list.size();
    uint32_t entryFunction = 0, fragCoord = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        const uint32_t *w = &code[list[k].at];
        const uint32_t op = list[k].op;
        if (op == spv::OpEntryPoint && list[k].count >= 3 && w[1] == spv::ExecutionModelFragment &&
            entryAt == list.size()) {
            entryAt = k;
            entryFunction = w[2];
        }
        if (op == spv::OpDecorate && list[k].count >= 4 && w[2] == spv::DecorationBuiltIn &&
            w[3] == spv::BuiltInFragCoord)
            fragCoord = w[1];
        if (isGlobalDeclaration(op) && firstDeclaration == list.size())
            firstDeclaration = k;
        if (op == spv::OpFunction && firstFunction == list.size())
            firstFunction = k;
    }
    if (entryAt == list.size() || firstFunction == list.size()) {
        *why = "depth-bounds test in a module without a fragment entry point";
        return false;
    }
    if (firstDeclaration > firstFunction)
        firstDeclaration = firstFunction;
    /* The entry function's first block: its label and its variables. */
    size_t label = list.size(), body = list.size();
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k].op != spv::OpFunction || code[list[k].at + 2] != entryFunction)
            continue;
        for (size_t j = k + 1; j < list.size(); ++j) {
            if (label == list.size()) {
                if (list[j].op == spv::OpLabel)
                    label = j;
                continue;
            }
            const uint32_t op = list[j].op;
            if (op != spv::OpVariable && op != spv::OpLine && op != spv::OpNoLine) {
                body = j;
                break;
            }
        }
        break;
    }
    if (body == list.size()) {
        *why = "depth-bounds test in a fragment program without a body";
        return false;
    }
    /* Types and constants: the module's own where it declares them. */
    std::vector<uint32_t> decls;
    auto type = [&](uint32_t op, std::initializer_list<uint32_t> operands) {
        uint32_t id = tsc_declaredType(code, list, op, operands);
        if (id != 0)
            return id;
        id = bound++;
        decls.push_back(static_cast<uint32_t>(operands.size() + 2) << 16 | op);
        decls.push_back(id);
        decls.insert(decls.end(), operands.begin(), operands.end());
        return id;
    };
    const uint32_t floatT = type(spv::OpTypeFloat, {32});
    const uint32_t intT = type(spv::OpTypeInt, {32, 1});
    const uint32_t boolT = type(spv::OpTypeBool, {});
    const uint32_t vec2T = type(spv::OpTypeVector, {floatT, 2});
    const uint32_t vec4T = type(spv::OpTypeVector, {floatT, 4});
    const uint32_t ivec2T = type(spv::OpTypeVector, {intT, 2});
    const uint32_t imageT = type(spv::OpTypeImage, {floatT, spv::Dim2D, 0, 0, 0, 1, 0});
    const uint32_t sampledT = type(spv::OpTypeSampledImage, {imageT});
    const uint32_t samplerPtr =
        type(spv::OpTypePointer, {spv::StorageClassUniformConstant, sampledT});
    auto constant = [&](uint32_t t, uint32_t bits) {
        const uint32_t id = bound++;
        tsc_emit(decls, {spv::OpConstant, t, id, bits});
        return id;
    };
    const uint32_t zero = constant(intT, 0);
    const uint32_t lowest = constant(floatT, minBits);
    const uint32_t highest = constant(floatT, maxBits);
    const uint32_t depth = bound++;
    tsc_emit(decls, {spv::OpVariable, samplerPtr, depth, spv::StorageClassUniformConstant});
    std::vector<uint32_t> annotations;
    tsc_emit(annotations, {spv::OpDecorate, depth, spv::DecorationDescriptorSet, 0});
    tsc_emit(annotations,
             {spv::OpDecorate, depth, spv::DecorationBinding, TSC_DEPTH_TEXTURE_BINDING});
    std::vector<uint32_t> added; /* interface ids the entry point gains */
    if (fragCoord == 0) {
        const uint32_t inputPtr = type(spv::OpTypePointer, {spv::StorageClassInput, vec4T});
        fragCoord = bound++;
        tsc_emit(decls, {spv::OpVariable, inputPtr, fragCoord, spv::StorageClassInput});
        tsc_emit(annotations,
                 {spv::OpDecorate, fragCoord, spv::DecorationBuiltIn, spv::BuiltInFragCoord});
        added.push_back(fragCoord);
    }
    if (allGlobals)
        added.push_back(depth);
    /* The test before the program: its first block becomes the block after
     * a new first one, which holds the variables, reads the stored depth at
     * the pixel and discards outside the bounds. */
    const uint32_t first = bound++, discard = bound++;
    const uint32_t coord = bound++, xy = bound++, pixel = bound++, sampled = bound++,
                   image = bound++, texel = bound++, value = bound++, above = bound++,
                   below = bound++, inside = bound++;
    const uint32_t rest = code[list[label].at + 1];
    std::vector<uint32_t> test;
    tsc_emit(test, {spv::OpLoad, vec4T, coord, fragCoord});
    tsc_emit(test, {spv::OpVectorShuffle, vec2T, xy, coord, coord, 0, 1});
    tsc_emit(test, {spv::OpConvertFToS, ivec2T, pixel, xy});
    tsc_emit(test, {spv::OpLoad, sampledT, sampled, depth});
    tsc_emit(test, {spv::OpImage, imageT, image, sampled});
    tsc_emit(test,
             {spv::OpImageFetch, vec4T, texel, image, pixel, spv::ImageOperandsLodMask, zero});
    tsc_emit(test, {spv::OpCompositeExtract, floatT, value, texel, 0});
    tsc_emit(test, {spv::OpFOrdGreaterThanEqual, boolT, above, value, lowest});
    tsc_emit(test, {spv::OpFOrdLessThanEqual, boolT, below, value, highest});
    tsc_emit(test, {spv::OpLogicalAnd, boolT, inside, above, below});
    tsc_emit(test, {spv::OpSelectionMerge, rest, spv::SelectionControlMaskNone});
    tsc_emit(test, {spv::OpBranchConditional, inside, rest, discard});
    tsc_emit(test, {spv::OpLabel, discard});
    tsc_emit(test, {spv::OpKill});
    tsc_emit(test, {spv::OpLabel, rest});
    TscModuleEdits edits;
    edits.before[firstDeclaration] = annotations;
    edits.before[firstFunction] = decls;
    edits.dropped.insert(label);
    tsc_emit(edits.before[label], {spv::OpLabel, first});
    edits.before[body] = test;
    /* The entry point's interface: the words after it, with the ids added. */
    std::vector<uint32_t> words = code;
    std::vector<uint32_t> entry(
        words.begin() + static_cast<std::ptrdiff_t>(list[entryAt].at),
        words.begin() + static_cast<std::ptrdiff_t>(list[entryAt].at + list[entryAt].count));
    entry.insert(entry.end(), added.begin(), added.end());
    entry[0] = static_cast<uint32_t>(entry.size()) << 16 | spv::OpEntryPoint;
    edits.dropped.insert(entryAt);
    edits.after[entryAt] = entry;
    code = tsc_rebuildModule(words, list, edits, bound);
    return true;
}
