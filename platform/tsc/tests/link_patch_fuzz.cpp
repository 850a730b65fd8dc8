// Feeds arbitrary words, as the module of each stage, to the back end's
// rewrites of linked programs: the split of 128-bit storage images and
// colour outputs into two parts, packed texel-buffer fetches, mirror-clamp
// addressing, the software border colour and Y'CbCr conversions. Each must
// read only the words it is given and, when it refuses a module, give a
// reason and leave the module as it was.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "../src/tsc_link_patch.h"

namespace {

TscLinkEntry entry(const char *function, uint32_t stageBit, uint32_t arg0, uint32_t arg1,
                   uint32_t arg2) {
    TscLinkEntry e{};
    e.entry.arg0 = arg0;
    e.entry.arg1 = arg1;
    e.entry.arg2 = arg2;
    e.entry.stageMask = stageBit;
    e.names.push_back(function);
    return e;
}

TscLinkEntry mirror(uint32_t stageBit, uint32_t binding, uint32_t element) {
    TscLinkEntry e = entry(TSC_LINK_MIRROR_CLAMP_EDGE, stageBit, 0, binding, element);
    const char *names[] = {"addressModeU", "addressModeV", "addressModeW",
                           "minFilter",    "magFilter",    "mipmapMode"};
    const uint32_t values[] = {VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
                               VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
                               VK_SAMPLER_ADDRESS_MODE_REPEAT,
                               VK_FILTER_LINEAR,
                               VK_FILTER_LINEAR,
                               VK_SAMPLER_MIPMAP_MODE_NEAREST};
    for (int k = 0; k < 6; ++k) {
        tscLINK_PARAM p{};
        std::memcpy(p.value, &values[k], sizeof values[k]);
        e.names.push_back(names[k]);
        e.values.push_back(p);
    }
    return e;
}

/* A border-colour entry: linear filtering with depth comparison on U and
 * V (gathers and nearest samples take the same paths), the view of one
 * component; a separate sampler's (paired with the image binding) when
 * image is set. */
TscLinkEntry border(uint32_t stageBit, uint32_t binding, bool image, uint32_t imageBinding = 0) {
    TscLinkEntry e = entry(TSC_LINK_BORDER_COLOUR, stageBit, 0, binding, 0);
    const uint32_t state = hw_sw_border_colour(VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE) |
                           hw_sw_border_axes(3) | hw_sw_border_filter(HW_SW_BORDER_FILTER_LINEAR) |
                           hw_sw_border_compare(1) | hw_sw_border_compare_op(VK_COMPARE_OP_LESS);
    const uint32_t view = hw_sw_border_view_source_g(HW_SW_BORDER_VIEW_SOURCE_R_ZERO) |
                          hw_sw_border_view_source_b(HW_SW_BORDER_VIEW_SOURCE_R_ZERO) |
                          hw_sw_border_view_source_a(HW_SW_BORDER_VIEW_SOURCE_R_ONE) |
                          hw_sw_border_view_clamp_reference(1);
    const char *names[] = {TSC_LINK_BORDER_STATE, TSC_LINK_BORDER_VIEW, TSC_LINK_BORDER_IMAGE_SET,
                           TSC_LINK_BORDER_IMAGE_BINDING, TSC_LINK_BORDER_IMAGE_ELEMENT};
    const uint32_t values[] = {state, view, 0, imageBinding, 0};
    for (int k = 0; k < (image ? 5 : 2); ++k) {
        tscLINK_PARAM p{};
        std::memcpy(p.value, &values[k], sizeof values[k]);
        e.names.push_back(names[k]);
        e.values.push_back(p);
    }
    return e;
}

TscLinkEntry ycbcr(uint32_t stageBit, uint32_t binding) {
    TscLinkEntry e = entry(TSC_LINK_YCBCR_NEAREST, stageBit, 0, binding, 0);
    const uint32_t params[2][4] = {
        {VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709, VK_SAMPLER_YCBCR_RANGE_ITU_NARROW, 0, 0},
        {8, 0, 0, 0}};
    const char *names[2] = {"extraParam0", "extraParam1"};
    for (int k = 0; k < 2; ++k) {
        tscLINK_PARAM p{};
        std::memcpy(p.value, params[k], sizeof params[k]);
        e.names.push_back(names[k]);
        e.values.push_back(p);
    }
    return e;
}

// A refused rewrite says why and leaves the module untouched.
void expectRefusalKeeps(bool ok, const std::string &why, const std::vector<uint32_t> &code,
                        const std::vector<uint32_t> &original) {
    if (!ok && (why.empty() || code != original))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20)
        return 0;
    std::vector<uint32_t> original(size / 4);
    if (!original.empty())
        std::memcpy(original.data(), data, original.size() * 4);
    const uint32_t stages[] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                               VK_SHADER_STAGE_COMPUTE_BIT};
    for (uint32_t stageBit : stages) {
        std::string why;
        std::vector<uint32_t> code = original;
        expectRefusalKeeps(tsc_splitTwoPartImages(code, &why), why, code, original);

        const std::vector<TscLinkEntry> entries = {
            mirror(stageBit, 0, 0),
            mirror(stageBit, 1, 1),
            border(stageBit, 0, false),
            border(stageBit, 2, true, 1),
            entry(TSC_LINK_TEXLD_B10G11R11, stageBit, 0, 2, 0),
            entry(TSC_LINK_TEXLDU_B10G11R11, stageBit, 0, 3, 0),
            entry("_outputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT", stageBit, 0, 2, 0),
            entry("_outputcvt_R32G32B32A32UINT_2_R32G32UINT", stageBit, 1, 2, 0),
            ycbcr(stageBit, 4),
        };
        why.clear();
        code = original;
        expectRefusalKeeps(tsc_applyLinkEntries(code, stageBit, entries, &why), why, code,
                           original);
    }
    return 0;
}
