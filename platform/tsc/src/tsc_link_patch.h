/* Library functions a link names, applied to a stage's SPIR-V the way the
 * back end links them: the program the shader core runs is the one the
 * driver's link entries describe, so a wrong entry gives wrong pixels. */
#ifndef TSC_LINK_PATCH_H
#define TSC_LINK_PATCH_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gpu_hw.h"
#include "tsc_pipeline.h"

/* The texture function of mirror-clamp addressing (and its form for
 * 128-bit texels): the sampler words clamp to the edge, the function
 * mirrors the coordinates about 0. */
#define TSC_LINK_MIRROR_CLAMP_EDGE "_tlm_sampler_mirror_clamp_edge_convert"
#define TSC_LINK_MIRROR_CLAMP_EDGE_128BPP "_tlm_sampler_mirror_clamp_edge_convert_128bpp"

/* One link entry as the link received it: the entry, then its function
 * and parameter names, and the parameter records. */
struct TscLinkEntry {
    tscLIBRARY_LINK entry;
    std::vector<std::string> names; /* function, then one per parameter */
    std::vector<tscLINK_PARAM> values;
};

/* Applies to code, the module of the stage with Vulkan stage bit stageBit,
 * each entry of that stage whose function the stand-in applies. Returns
 * false with the reason in *why (code then unchanged) when an entry asks
 * for what the function cannot give, or the module is malformed. Entries
 * of other functions are left to the words. */
bool tsc_applyLinkEntries(std::vector<uint32_t> &code, uint32_t stageBit,
                          const std::vector<TscLinkEntry> &entries, std::string *why);

/* The usage word a link reports for each element of a binding is the
 * vocabulary's TEXTURE_USAGE word (how the program samples it; the driver
 * asks for library functions by it). Texel fetches are not reported. */
/* ORs into (*usage)[{set, binding}] the usage bits of each binding the
 * module samples; a malformed module adds nothing. */
void tsc_bindingUsage(const std::vector<uint32_t> &code,
                      std::map<std::pair<uint32_t, uint32_t>, uint32_t> *usage);

#endif
