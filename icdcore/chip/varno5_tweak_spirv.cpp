/* The instruction walk and the opcode shapes of recognised shaders. */
#include "varno5_tweak_spirv.h"

#include <glslang/SPIRV/spirv.hpp>

#include "vk_shader_module.h"

namespace {

/* Words of the SPIR-V header before the first instruction. */
constexpr uint64_t kHeaderWords = 5;
/* Smallest module the walk looks at: the header and one word. */
constexpr uint64_t kMinimumBytes = 24;
// As an upper bound this leaves the range open, since no 32-bit count can exceed it: {OpIAdd,
// 9000, kAny} means 9000 or more.
constexpr uint32_t kAny = UINT32_MAX;

/* SPIR-V opcodes of the shapes. */
using spv::OpAccessChain;
using spv::OpAll;
using spv::OpAtomicIAdd;
using spv::OpBitcast;
using spv::OpBitwiseAnd;
using spv::OpBranchConditional;
using spv::OpCompositeConstruct;
using spv::OpCompositeExtract;
using spv::OpConstant;
using spv::OpConstantComposite;
using spv::OpConvertUToF;
using spv::OpDPdx;
using spv::OpDPdy;
using spv::OpExecutionMode;
using spv::OpExtInst;
using spv::OpFAdd;
using spv::OpFMul;
using spv::OpFOrdEqual;
using spv::OpFunctionCall;
using spv::OpIAdd;
using spv::OpIEqual;
using spv::OpImageFetch;
using spv::OpImageRead;
using spv::OpImageSampleExplicitLod;
using spv::OpImageSampleImplicitLod;
using spv::OpINotEqual;
using spv::OpLabel;
using spv::OpLoad;
using spv::OpLogicalOr;
using spv::OpLoopMerge;
using spv::OpMemberDecorate;
using spv::OpReturn;
using spv::OpSelect;
using spv::OpSelectionMerge;
using spv::OpStore;
using spv::OpTypePointer;
using spv::OpTypeSampledImage;
using spv::OpUDiv;
using spv::OpUMod;
using spv::OpVariable;

// Minimum and maximum are the same, so one instruction more or less fails the bin: exactly(OpLoad,
// 14) refuses 13 and 15.
constexpr varno5_histogramBin exactly(uint16_t op, uint32_t n) {
    return {op, n, n};
}

} // namespace

// One pass over the module, comparing each instruction with every bin. The caller provides room
// for binCount counters and a shape that is not null. After a return of 0 the counters may hold
// the part counted before the walk stopped, so check the result before using them.
uint32_t varno5_spirv_count(const uint32_t *code, uint64_t codeSize, const varno5_histogram *shape,
                            uint32_t *counts) {
    // Cleared before the first early return, so a null or short module leaves zeros and not stale
    // values.
    for (uint32_t b = 0; b < shape->binCount; ++b)
        counts[b] = 0;
    if (code == nullptr || codeSize < kMinimumBytes)
        return 0;
    // The division drops a trailing partial word: 27 bytes give 6 words. With at least 24 bytes
    // the end is 6 or more, so the walk starts inside the module.
    const uint64_t end = codeSize / 4;
    // The header words are skipped without being read, the magic number included.
    uint64_t i = kHeaderWords;
    // Inside the loop i is below end, so end - i is at least 1 and cannot wrap in the length test.
    while (i < end) {
        const uint32_t word = code[i];
        // The high half of an instruction's first word is its length in words, that word included,
        // and the low half is the opcode. 0x0004003D is a four-word OpLoad (opcode 61).
        const uint32_t length = word >> spv::WordCountShift;
        /* A word count of 0 would never move on; a count that runs past
         * the end means the module is cut short. Neither is a module the
         * rules recognise. */
        if (length == 0 || length > end - i)
            return 0;
        const uint16_t opcode = static_cast<uint16_t>(word & spv::OpCodeMask);
        // There is no break on a hit, so two bins with the same opcode would both count it. A
        // counter stays at UINT32_MAX instead of wrapping to 0, which could otherwise fall back
        // into a range.
        for (uint32_t b = 0; b < shape->binCount; ++b)
            if (shape->bins[b].opcode == opcode && counts[b] != UINT32_MAX)
                ++counts[b];
        // Stepping by whole instructions keeps operand words from being taken for opcodes.
        i += length;
    }
    // No step passes the end, so the loop can only finish with i equal to end.
    return 1;
}

uint32_t varno5_spirv_matches(const uint32_t *code, uint64_t codeSize,
                              const varno5_histogram *shape) {
    // Sized by the same constant as the bins of a shape, so binCount must not exceed it;
    // varno5_spirv_count writes that many entries.
    uint32_t counts[VARNO5_HISTOGRAM_MAX_BINS];
    if (varno5_spirv_count(code, codeSize, shape, counts) == 0)
        return 0;
    // Both bounds are inclusive. Opcodes without a bin are ignored, so a module may hold any
    // number of other instructions and still match.
    for (uint32_t b = 0; b < shape->binCount; ++b)
        if (counts[b] < shape->bins[b].min || counts[b] > shape->bins[b].max)
            return 0;
    return 1;
}

uint32_t varno5_spirv_moduleMatches(const __vkShaderModule *module, const varno5_histogram *shape) {
    if (module == nullptr)
        return 0;
    // A module whose code pointer is null needs no test here, because varno5_spirv_count refuses
    // it.
    return varno5_spirv_matches(module->code, module->codeSize, shape);
}

/* The lots-of-ids shaders add one id to the next more than nine thousand
 * times in one loop. */
const varno5_histogram varno5_lotsIdsShape = {
    3, {exactly(OpConstant, 19), exactly(OpLoopMerge, 1), {OpIAdd, 9000, kAny}}};
// A const object at namespace scope is local to its source file in C++ unless declared extern
// first. The header included at the top does that for these shapes, so a new shape needs its
// declaration there to be usable elsewhere.
const varno5_histogram varno5_timelineTimeoutShape = {5,
                                                      {exactly(OpLoad, 14), exactly(OpStore, 7),
                                                       exactly(OpIAdd, 3), exactly(OpLoopMerge, 3),
                                                       exactly(OpImageRead, 1)}};
// The counts fit three additions per loop: 39 loops and 117 additions.
const varno5_histogram varno5_dfdxAfterLoopsShape = {
    6,
    {exactly(OpLoad, 2), exactly(OpStore, 3), exactly(OpIAdd, 117), exactly(OpLoopMerge, 39),
     exactly(OpDPdx, 1), exactly(OpDPdy, 1)}};
const varno5_histogram varno5_zeroInitWorkgroupShape = {
    5,
    {exactly(OpLoad, 24), exactly(OpStore, 11), exactly(OpIAdd, 5), exactly(OpLoopMerge, 2),
     exactly(OpAtomicIAdd, 2)}};
// The OpExtInst bin sees that one extended instruction is called, not which one, as operands are
// not read.
const varno5_histogram varno5_fractHighpShape = {
    4, {exactly(OpExtInst, 1), exactly(OpLoad, 11), exactly(OpStore, 4), exactly(OpIAdd, 2)}};
// This shape, the vertex one and the fragment one cannot match the same module: vertex wants 80
// stores where this wants 78, and fragment wants 6 explicit-lod samples where both others want 9.
const varno5_histogram varno5_imageRobustnessComputeShape = {
    4,
    {exactly(OpStore, 78), exactly(OpImageSampleExplicitLod, 9), exactly(OpImageFetch, 3),
     exactly(OpLoopMerge, 1)}};
const varno5_histogram varno5_imageRobustnessVertexShape = {
    4,
    {exactly(OpStore, 80), exactly(OpImageSampleExplicitLod, 9), exactly(OpImageFetch, 3),
     exactly(OpLoopMerge, 1)}};
// Uses all 12 bins, so another one needs a larger VARNO5_HISTOGRAM_MAX_BINS. The large counts hang
// together around 589 calls: 2 * 589 + 1 = 1179 access chains, 3 * 589 + 4 = 1771 loads and 3 *
// 589 + 2 = 1769 stores.
const varno5_histogram varno5_longBitwiseShape = {
    12,
    {exactly(OpFunctionCall, 589), exactly(OpLoad, 1771), exactly(OpStore, 1769),
     exactly(OpAccessChain, 1179), exactly(OpSelect, 589), exactly(OpIEqual, 1),
     exactly(OpINotEqual, 1), exactly(OpBitwiseAnd, 589), exactly(OpSelectionMerge, 1),
     exactly(OpLabel, 4), exactly(OpBranchConditional, 1), exactly(OpReturn, 1)}};
const varno5_histogram varno5_occlusionNoAttachmentsShape = {
    4,
    {exactly(OpExecutionMode, 1), exactly(OpTypePointer, 1), exactly(OpConstant, 2),
     exactly(OpStore, 1)}};

// Variables and loads have a range of two values each, and the ranges are tested independently: 3
// variables with 3 loads pass as well as 4 with 3.
const varno5_histogram varno5_cubeFragmentShape = {7,
                                                   {exactly(OpTypeSampledImage, 1),
                                                    {OpVariable, 3, 4},
                                                    {OpLoad, 2, 3},
                                                    exactly(OpStore, 1),
                                                    exactly(OpImageSampleImplicitLod, 1),
                                                    exactly(OpFAdd, 1),
                                                    exactly(OpFMul, 1)}};
const varno5_histogram varno5_msaaFetchCompareShape = {
    7,
    {exactly(OpTypeSampledImage, 1), exactly(OpConstant, 5), exactly(OpConstantComposite, 2),
     exactly(OpImageFetch, 1), exactly(OpFOrdEqual, 2), exactly(OpAll, 2),
     exactly(OpLogicalOr, 1)}};
const varno5_histogram varno5_occlusionQuery01Shape = {
    2, {exactly(OpStore, 2), exactly(OpConstant, 5)}};
// One constant fewer than the 01 shape, plus a bin for pointer types, so no module matches both.
const varno5_histogram varno5_occlusionQuery02Shape = {
    3, {exactly(OpTypePointer, 3), exactly(OpStore, 2), exactly(OpConstant, 4)}};
const varno5_histogram varno5_imageRobustnessFragmentShape = {
    4,
    {exactly(OpLoopMerge, 1), exactly(OpImageFetch, 3), exactly(OpImageSampleExplicitLod, 6),
     exactly(OpStore, 78)}};
const varno5_histogram varno5_sampleShadingVertexShape = {
    8,
    {exactly(OpMemberDecorate, 4), exactly(OpConstantComposite, 4), exactly(OpBitcast, 2),
     exactly(OpUDiv, 1), exactly(OpUMod, 1), exactly(OpCompositeExtract, 2),
     exactly(OpCompositeConstruct, 1), exactly(OpAccessChain, 2)}};
const varno5_histogram varno5_sampleShadingFragmentShape = {
    5,
    {exactly(OpConvertUToF, 1), exactly(OpAtomicIAdd, 1), exactly(OpAccessChain, 1),
     exactly(OpCompositeConstruct, 1), exactly(OpStore, 3)}};

// The detectors bind one shape each to a function that takes only the module. A null module gives
// 0, so a stage without a module can be passed as it is.
uint32_t compute_lotsIds_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_lotsIdsShape);
}
uint32_t timeline_semaphore_timeout_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_timelineTimeoutShape);
}
uint32_t
graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_dfdxAfterLoopsShape);
}
uint32_t
compute_zero_initialize_workgroup_memory_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_zeroInitWorkgroupShape);
}
uint32_t
deqp_vk_glsl_builtin_precision_fract_highp_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_fractHighpShape);
}
uint32_t
deqp_vk_robustness_image_robustness_compute_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_imageRobustnessComputeShape);
}
uint32_t deqp_vk_robustness_image_robustness_graphic_vert_match_shaderDetect(
    const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_imageRobustnessVertexShape);
}
uint32_t deqp_vk_long_shader_bitwise_match_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_longBitwiseShape);
}
// Four bins with small counts make this the least selective detector here; a match says little
// without the pipeline's state.
uint32_t occlusion_query_no_attachments_multisample_shaderDetect(const __vkShaderModule *module) {
    return varno5_spirv_moduleMatches(module, &varno5_occlusionNoAttachmentsShape);
}
