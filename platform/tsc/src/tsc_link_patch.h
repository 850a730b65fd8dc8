/* Library functions a link names, applied to a stage's SPIR-V the way the
 * back end links them: the program the shader core runs is the one the
 * driver's link entries describe, so a wrong entry gives wrong pixels. */
#ifndef TSC_LINK_PATCH_H
#define TSC_LINK_PATCH_H

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gpu_hw.h"
#include "kal_shader_core.h"
#include "tsc_pipeline.h"
#include "tsc_spirv_edit.h"

/* The texture function of mirror-clamp addressing (and its form for
 * 128-bit texels): the sampler words clamp to the edge, the function
 * mirrors the coordinates about 0. */
#define TSC_LINK_MIRROR_CLAMP_EDGE "_tlm_sampler_mirror_clamp_edge_convert"
#define TSC_LINK_MIRROR_CLAMP_EDGE_128BPP "_tlm_sampler_mirror_clamp_edge_convert_128bpp"

/* Unnormalized coordinates on texture units that take normalised ones
 * only: the sampler words sample normalised coordinates, the function
 * divides the coordinates by the size of the view's level 0. */
#define TSC_LINK_UNNORMALIZED "_unormalizeCoord"

/* The software border colour of texture units without one, and its
 * parameters: the two words of SW_BORDER and SW_BORDER_VIEW, and for a
 * separate sampler the image it is paired with (logical set, binding,
 * element); the entry's own arguments name the sampler or the combined
 * image sampler. */
#define TSC_LINK_BORDER_COLOUR "_tlm_sampler_border_color_convert"
#define TSC_LINK_BORDER_STATE "borderState"
#define TSC_LINK_BORDER_VIEW "borderView"
#define TSC_LINK_BORDER_IMAGE_SET "imageSet"
#define TSC_LINK_BORDER_IMAGE_BINDING "imageBinding"
#define TSC_LINK_BORDER_IMAGE_ELEMENT "imageElement"

/* The texel fetch of B10G11R11_UFLOAT texel buffers read as 32-bit
 * unsigned integers (and its form with unsigned coordinates): the fetches
 * unpack the three packed unsigned floats. */
#define TSC_LINK_TEXLD_B10G11R11 "_texld_with_imgld_B10G11R11UFLOAT"
#define TSC_LINK_TEXLDU_B10G11R11 "_texldU_with_imgld_B10G11R11UFLOAT"

/* The descriptor set and binding a module's decorations name: the shader
 * core's one set holds binding b of set s >= 1 as binding
 * KAL_SC_SET_BINDING(s, b) of set 0 (kal_shader_core_flatten_sets). */
inline std::pair<uint32_t, uint32_t> tsc_logicalBinding(uint32_t set, uint32_t binding) {
    if (set == 0 && binding >= KAL_SC_SET_STRIDE)
        return {binding / KAL_SC_SET_STRIDE, binding % KAL_SC_SET_STRIDE};
    return {set, binding};
}

/* One link entry as the link received it: the entry, then its function
 * and parameter names, and the parameter records. */
struct TscLinkEntry {
    tscLIBRARY_LINK entry;
    std::vector<std::string> names; /* function, then one per parameter */
    std::vector<tscLINK_PARAM> values;
};

/* The first word of the entry's parameter of that name; *found says
 * whether it has one (0 when not). */
uint32_t tsc_linkParamWord(const TscLinkEntry &e, const char *name, bool *found);

/* Applies to code, the module of the stage with Vulkan stage bit stageBit,
 * each entry of that stage whose function the stand-in applies. Returns
 * false with the reason in *why (code then unchanged) when an entry asks
 * for what the function cannot give, or the module is malformed. Entries
 * of other functions are left to the words. */
bool tsc_applyLinkEntries(std::vector<uint32_t> &code, uint32_t stageBit,
                          const std::vector<TscLinkEntry> &entries, std::string *why);

/* Adds the border colour to the samples of the textures that the stage's
 * TSC_LINK_BORDER_COLOUR entries name (see tsc_link_border.cpp). True
 * (code unchanged) when none samples one; false with the reason when a
 * sample is one the function does not follow. */
bool tsc_emulateBorderColour(std::vector<uint32_t> &code, uint32_t stageBit,
                             const std::vector<TscLinkEntry> &entries, std::string *why);

/* Rewrites the texel fetches of the bindings that the stage's
 * TSC_LINK_TEXLD_B10G11R11 entries name (see tsc_link_texel.cpp). True
 * (code unchanged) when no entry names one the module declares; false with
 * the reason when the module reads such a binding in a way the rewrite
 * cannot follow. */
bool tsc_unpackTexelFetches(std::vector<uint32_t> &code, uint32_t stageBit,
                            const std::vector<TscLinkEntry> &entries, std::string *why);

/* The Y'CbCr sampling function: samples of a multi-planar view, which the
 * texture unit gives as (Cr, Y, Cb, A), converted by the entry's model and
 * range (see tsc_link_ycbcr.cpp). True (code unchanged) when no entry of
 * the stage asks for a conversion; false with the reason when an entry
 * names a model it cannot convert or the module reads such a texture
 * other than by sampling. */
#define TSC_LINK_YCBCR_NEAREST "_tlm_ycbcr_texture_nearest"
bool tsc_convertYcbcrSamples(std::vector<uint32_t> &code, uint32_t stageBit,
                             const std::vector<TscLinkEntry> &entries, std::string *why);

/* The depth-bounds test of a fragment program and its two parameters (the
 * bounds, floats): the program reads the stored depth from the depth
 * texture at TSC_DEPTH_TEXTURE_BINDING of set 0, past every binding the
 * shader core gives the flattened sets, and discards the fragments outside
 * the bounds (see tsc_link_depth.cpp). */
#define TSC_LINK_DEPTH_BOUNDS "_tlm_do_depthBoundTest"
#define TSC_LINK_DEPTH_BOUNDS_MIN "minDepthBound"
#define TSC_LINK_DEPTH_BOUNDS_MAX "maxDepthBound"
#define TSC_DEPTH_TEXTURE_BINDING (KAL_SC_SETS * KAL_SC_SET_STRIDE)
/* Whether the entries test depth bounds in the fragment stage. */
bool tsc_hasDepthBoundsTest(const std::vector<TscLinkEntry> &entries);
/* Adds the test to a fragment module when an entry asks for it. True (code
 * unchanged) for other stages and without such an entry; false with the
 * reason when the module has no fragment entry point to test in. */
bool tsc_testDepthBounds(std::vector<uint32_t> &code, uint32_t stageBit,
                         const std::vector<TscLinkEntry> &entries, std::string *why);

/* Vulkan's fragment stage bit, which link entries name in their stage mask. */
#define TSC_FRAGMENT_STAGE_BIT 0x10u

/* The output location that stands for the second part of the colour output
 * at location: past every location a program can write. */
inline uint32_t tsc_secondPartLocation(uint32_t location) {
    return TSC_RENDER_TARGETS + location;
}
/* The two-part output conversions of the entries: output location -> the
 * components of one part. */
std::map<uint32_t, uint32_t> tsc_twoPartOutputs(const std::vector<TscLinkEntry> &entries);
/* The render order of a fragment program's output locations: by
 * location, a two-part output's second part (tsc_secondPartLocation)
 * right after it. */
std::vector<uint32_t> tsc_renderOrder(std::vector<uint32_t> locations,
                                      const std::map<uint32_t, uint32_t> &split);
/* Splits each two-part colour output of a fragment module into its two
 * parts' outputs and numbers the outputs by render order. True (code
 * unchanged) when no entry asks for it or the module writes none of
 * them; false with the reason when the module's outputs cannot be split. */
bool tsc_splitTwoPartOutputs(std::vector<uint32_t> &code, const std::vector<TscLinkEntry> &entries,
                             std::string *why);

/* Storage images of 128-bit formats are kept as two parts of 64 bits, each
 * behind a storage descriptor of its own. The second part's binding, in
 * the same set: past every binding the shader core gives a set (bindings
 * of a module whose sets the shader core has flattened, set x
 * KAL_SC_SET_STRIDE + binding, keep their set). */
#define TSC_SECOND_PART_BINDINGS 512u
inline uint32_t tsc_secondPartBinding(uint32_t binding) {
    return TSC_SECOND_PART_BINDINGS + binding;
}
/* Whether a SPIR-V image format is one of those 128-bit formats; its part
 * format (the two-component one of the same type) in *part when so. */
bool tsc_twoPartImageFormat(uint32_t format, uint32_t *part);
/* Splits the storage images of 128-bit formats of a module between their
 * two parts: each such image becomes one of the part format, a second
 * variable at tsc_secondPartBinding holds the second part, each read
 * reads both (the second's two components after the first's) and each
 * write writes the low two components to the first part and the high two
 * to the second. True (code unchanged) when the module has none; false
 * with the reason when it uses one in a way that cannot be split. */
bool tsc_splitTwoPartImages(std::vector<uint32_t> &code, std::string *why);

/* The usage word a link reports for each element of a binding is the
 * vocabulary's TEXTURE_USAGE word (how the program samples it; the driver
 * asks for library functions by it). Texel fetches from texel buffers
 * report TEXEL_FETCH. */
/* ORs into (*usage)[{set, binding}] the usage bits of each binding the
 * module samples; a malformed module adds nothing. */
void tsc_bindingUsage(const std::vector<uint32_t> &code,
                      std::map<std::pair<uint32_t, uint32_t>, uint32_t> *usage);

#endif
