/* The patch-library function table: names of the helper functions of the
 * chip module's patch library that the shader back end links into a
 * program when it cannot run as written with the formats, samplers or
 * fixed-function state in use, and the rule that picks one. The names are
 * the contract with the patch-library module. */
#ifndef VARNO5_PATCH_TABLE_H
#define VARNO5_PATCH_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Patch kinds: bit k of a descriptor element's patch key requests kind k. */
#define VARNO5_PATCH_UNNORMALIZED_COORD 0u
#define VARNO5_PATCH_OUTPUT_CONVERT 1u
#define VARNO5_PATCH_INPUT_CONVERT 2u
#define VARNO5_PATCH_TEXLD_WITH_IMGLD 3u
#define VARNO5_PATCH_GATHER 4u
#define VARNO5_PATCH_GRADIENT 5u
#define VARNO5_PATCH_GATHER_COMPARE 6u
/* Kinds 7 to 10 and 13: the bound format differs from the one the program
 * was compiled for (recompilation), by descriptor type. */
#define VARNO5_PATCH_TEXEL_BUFFER_FORMAT 7u
#define VARNO5_PATCH_STORAGE_IMAGE_FORMAT 8u
#define VARNO5_PATCH_SAMPLED_IMAGE_FORMAT 9u
#define VARNO5_PATCH_COMBINED_FORMAT 10u
#define VARNO5_PATCH_YCBCR 11u
#define VARNO5_PATCH_FORMAT_CONVERT 12u
#define VARNO5_PATCH_STORAGE_TEXEL_FORMAT 13u
#define VARNO5_PATCH_REDUCTION 15u
#define VARNO5_PATCH_MIRROR_CLAMP_EDGE 16u
/* Kind 17: the software border colour of texture units that have none
 * (varno5_border.h). */
#define VARNO5_PATCH_BORDER_COLOR 17u

/* One function of the library. format is a resident format (0 matches
 * any); viewTypes has bit t for VkImageViewType t (0 matches any). The
 * last three numbers go unchanged to the back end's library link entry. */
typedef struct varno5_patchFuncEntry {
    uint32_t format;
    uint32_t kind;
    uint32_t viewTypes;
    const char *name;
    uint32_t opMask;
    uint32_t arg;
    uint32_t code;
} varno5_patchFuncEntry;

#define VARNO5_PATCH_FUNC_COUNT 56u
extern const varno5_patchFuncEntry varno5_patchFuncTable[VARNO5_PATCH_FUNC_COUNT];

/* Library functions used outside the table: the depth-bounds test,
 * mirror-clamp addressing of 128-bit signed-integer textures, and the
 * software border colour with its parameters (the SW_BORDER and
 * SW_BORDER_VIEW words; for a separate sampler, the set, binding and
 * element of the image it is paired with). */
#define VARNO5_PATCH_DEPTH_BOUND_TEST "_tlm_do_depthBoundTest"
#define VARNO5_PATCH_MIRROR_CLAMP_EDGE_128BPP "_tlm_sampler_mirror_clamp_edge_convert_128bpp"
#define VARNO5_PATCH_BORDER_COLOR_CONVERT "_tlm_sampler_border_color_convert"
#define VARNO5_PATCH_BORDER_STATE "borderState"
#define VARNO5_PATCH_BORDER_VIEW "borderView"
#define VARNO5_PATCH_BORDER_IMAGE_SET "imageSet"
#define VARNO5_PATCH_BORDER_IMAGE_BINDING "imageBinding"
#define VARNO5_PATCH_BORDER_IMAGE_ELEMENT "imageElement"

/* The function for a format, kind and view type, or NULL when none fits
 * (outputs then untouched). opMask, arg and code receive the row's numbers
 * when not NULL. Kind 3 serves only formats 107-109 and B10G11R11 (122)
 * and takes the texldU form when texldU is not 0. */
const char *varno5_helper_patchFuc(uint32_t format, uint32_t kind, uint32_t viewType,
                                   uint32_t *opMask, uint32_t *arg, uint32_t *code,
                                   uint32_t texldU);

#ifdef __cplusplus
}
#endif

#endif
