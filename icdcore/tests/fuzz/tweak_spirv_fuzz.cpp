// Feeds arbitrary words to the opcode walk of the application rules: it must
// read only the words it is given, and a module it accepts must be one whose
// instructions tile the words exactly.
#include <cstdlib>
#include <cstring>

#include "varno5_tweak_spirv.h"
#include "vk_shader_module.h"

namespace {

const varno5_histogram *const kShapes[] = {
    &varno5_lotsIdsShape,
    &varno5_timelineTimeoutShape,
    &varno5_dfdxAfterLoopsShape,
    &varno5_zeroInitWorkgroupShape,
    &varno5_fractHighpShape,
    &varno5_imageRobustnessComputeShape,
    &varno5_imageRobustnessVertexShape,
    &varno5_longBitwiseShape,
    &varno5_occlusionNoAttachmentsShape,
    &varno5_cubeFragmentShape,
    &varno5_msaaFetchCompareShape,
    &varno5_occlusionQuery01Shape,
    &varno5_occlusionQuery02Shape,
    &varno5_imageRobustnessFragmentShape,
    &varno5_sampleShadingVertexShape,
    &varno5_sampleShadingFragmentShape,
};

// Independent check of a clean walk: instruction lengths from word 5 sum to
// the word count exactly, none of them 0.
bool tiles(const uint32_t *w, size_t words) {
    size_t i = 5;
    while (i < words) {
        const size_t n = w[i] >> 16;
        if (n == 0 || n > words - i)
            return false;
        i += n;
    }
    return words > 5;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20)
        return 0;
    uint32_t *words = static_cast<uint32_t *>(std::malloc(size != 0 ? size : 1));
    if (size != 0)
        std::memcpy(words, data, size);
    __vkShaderModule m{};
    m.code = words;
    m.codeSize = size;
    const bool clean = size >= 24 && tiles(words, size / 4);
    for (const varno5_histogram *shape : kShapes) {
        uint32_t counts[VARNO5_HISTOGRAM_MAX_BINS];
        const uint32_t walked = varno5_spirv_count(words, size, shape, counts);
        if ((walked == 1) != clean)
            std::abort();
        if (varno5_spirv_moduleMatches(&m, shape) != 0 && !clean)
            std::abort();
    }
    compute_lotsIds_match_shaderDetect(&m);
    deqp_vk_long_shader_bitwise_match_shaderDetect(&m);
    occlusion_query_no_attachments_multisample_shaderDetect(&m);
    std::free(words);
    return 0;
}
