/* Patch-library function table and its lookup. */
#include "varno5_patch_table.h"

#include "gpu_hw.h"
#include "varno5_vkformat.h"

/* Rows: format, kind, view types, name, op mask (bits of the usage
 * word, HW_TEXTURE_USAGE_*), argument, code. Rows 48
 * to 55 (texel fetch through image load) are reached only by kind 3. */
const varno5_patchFuncEntry varno5_patchFuncTable[VARNO5_PATCH_FUNC_COUNT] = {
    {185u, 1, 0, "_outputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT", 0, 0, 0},                  /* 0 */
    {186u, 1, 0, "_outputcvt_R32G32B32A32SINT_2_R32G32SINT", 0, 0, 0},                      /* 1 */
    {187u, 1, 0, "_outputcvt_R32G32B32A32UINT_2_R32G32UINT", 0, 0, 0},                      /* 2 */
    {188u, 1, 0, "_outputcvt_R16G16B16A16SFLOAT_2_R16G16SFLOAT", 0, 0, 0},                  /* 3 */
    {189u, 1, 0, "_outputcvt_R16G16B16A16SINT_2_R16G16SINT", 0, 0, 0},                      /* 4 */
    {190u, 1, 0, "_outputcvt_R16G16B16A16UINT_2_R16G16UINT", 0, 0, 0},                      /* 5 */
    {191u, 1, 0, "_outputcvt_R32G32SFLOAT_2_R32SFLOAT", 0, 0, 0},                           /* 6 */
    {192u, 1, 0, "_outputcvt_R32G32SINT_2_R32SINT", 0, 0, 0},                               /* 7 */
    {193u, 1, 0, "_outputcvt_R32G32UINT_2_R32UINT", 0, 0, 0},                               /* 8 */
    {VARNO5_VKF(77, R16G16_UNORM), 1, 0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT", 0, 0, 0}, /* 9 */
    {VARNO5_VKF(91, R16G16B16A16_UNORM), 1, 0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT", 0, 0,
     0},                                                                                 /* 10 */
    {VARNO5_VKF(70, R16_UNORM), 1, 0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT", 0, 0, 0}, /* 11 */
    {185u, 2, 0x3F, "_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT", 0x3D7, 1, 1},         /* 12 */
    {186u, 2, 0x3F, "_inputcvt_R32G32B32A32SINT_2_R32G32SINT", 0x3D7, 1, 1},             /* 13 */
    {187u, 2, 0x3F, "_inputcvt_R32G32B32A32UINT_2_R32G32UINT", 0x3D7, 1, 1},             /* 14 */
    {188u, 2, 0x3F, "_inputcvt_R16G16B16A16SFLOAT_2_R16G16SFLOAT", 0x3D7, 1, 1},         /* 15 */
    {189u, 2, 0x3F, "_inputcvt_R16G16B16A16SINT_2_R16G16SINT", 0x3D7, 1, 1},             /* 16 */
    {190u, 2, 0x3F, "_inputcvt_R16G16B16A16UINT_2_R16G16UINT", 0x3D7, 1, 1},             /* 17 */
    {191u, 2, 0x3F, "_inputcvt_R32G32SFLOAT_2_R32SFLOAT", 0x3D7, 1, 1},                  /* 18 */
    {192u, 2, 0x3F, "_inputcvt_R32G32SINT_2_R32SINT", 0x3D7, 1, 1},                      /* 19 */
    {193u, 2, 0x3F, "_inputcvt_R32G32UINT_2_R32UINT", 0x3D7, 1, 1},                      /* 20 */
    {185u, 2, 0x40, "_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT_cubeArray", 0x7, 1, 1}, /* 21 */
    {186u, 2, 0x40, "_inputcvt_R32G32B32A32SINT_2_R32G32SINT_cubeArray", 0x7, 1, 1},     /* 22 */
    {187u, 2, 0x40, "_inputcvt_R32G32B32A32UINT_2_R32G32UINT_cubeArray", 0x7, 1, 1},     /* 23 */
    {185u, 4, 0, "_inputgather_R32G32B32A32SFLOAT_2_R32G32SFLOAT", HW_TEXTURE_USAGE_GATHER, 1,
     5}, /* 24 */
    {186u, 4, 0, "_inputgather_R32G32B32A32SINT_2_R32G32SINT", HW_TEXTURE_USAGE_GATHER, 1,
     5}, /* 25 */
    {187u, 4, 0, "_inputgather_R32G32B32A32UINT_2_R32G32UINT", HW_TEXTURE_USAGE_GATHER, 1,
     5}, /* 26 */
    {VARNO5_VKF(103, R32G32_SFLOAT), 4, 0, "_inputgather_R32G32SFLOAT", HW_TEXTURE_USAGE_GATHER, 0,
     5}, /* 27 */
    {VARNO5_VKF(102, R32G32_SINT), 4, 0, "_inputgather_R32G32SINT", HW_TEXTURE_USAGE_GATHER, 0,
     5}, /* 28 */
    {VARNO5_VKF(101, R32G32_UINT), 4, 0, "_inputgather_R32G32UINT", HW_TEXTURE_USAGE_GATHER, 0,
     5}, /* 29 */
    {VARNO5_VKF(100, R32_SFLOAT), 4, 0, "_inputgather_R32SFLOAT", HW_TEXTURE_USAGE_GATHER, 0,
     5}, /* 30 */
    {VARNO5_VKF(99, R32_SINT), 4, 0, "_inputgather_R32SINT", HW_TEXTURE_USAGE_GATHER, 0,
     5}, /* 31 */
    {VARNO5_VKF(98, R32_UINT), 4, 0, "_inputgather_R32UINT", HW_TEXTURE_USAGE_GATHER, 0,
     5},                                                                            /* 32 */
    {VARNO5_VKF(100, R32_SFLOAT), 6, 0, "_inputgather_pcf_R32SFLOAT", 0x800, 0, 6}, /* 33 */
    {VARNO5_VKF(126, D32_SFLOAT), 4, 0, "_inputgather_D32SFLOAT", HW_TEXTURE_USAGE_GATHER, 0,
     5}, /* 34 */
    {VARNO5_VKF(126, D32_SFLOAT), 6, 0, "_inputgather_pcf_D32SFLOAT",
     HW_TEXTURE_USAGE_GATHER_COMPARE, 0, 6}, /* 35 */
    {VARNO5_VKF(124, D16_UNORM), 4, 0, "_inputgather_D16UNORM", HW_TEXTURE_USAGE_GATHER, 0,
     12},                                                              /* 36 */
    {0, 0, 0, "_unormalizeCoord", HW_TEXTURE_USAGE_IMAGE_STATE, 0, 7}, /* 37 */
    {185u, 5, 0, "_inputTexGrad_R32G32B32A32SFLOAT_2_R32G32SFLOAT", HW_TEXTURE_USAGE_GRADIENT, 1,
     3}, /* 38 */
    {186u, 5, 0, "_inputTexGrad_R32G32B32A32SINT_2_R32G32SINT", HW_TEXTURE_USAGE_GRADIENT, 1,
     3}, /* 39 */
    {187u, 5, 0, "_inputTexGrad_R32G32B32A32UINT_2_R32G32UINT", HW_TEXTURE_USAGE_GRADIENT, 1,
     3},                                                                                  /* 40 */
    {0, 11, 0, "_tlm_ycbcr_texture_nearest", 0x7, 0, 8},                                  /* 41 */
    {VARNO5_VKF(70, R16_UNORM), 12, 0, "_tlm_r16g16_unorm_texture_convert", 0x3D7, 0, 9}, /* 42 */
    {VARNO5_VKF(77, R16G16_UNORM), 12, 0, "_tlm_r16g16_unorm_texture_convert", 0x3D7, 0,
     9}, /* 43 */
    {VARNO5_VKF(78, R16G16_SNORM), 12, 0, "_tlm_r16g16_snorm_texture_convert", 0x3D7, 0,
     9}, /* 44 */
    {VARNO5_VKF(91, R16G16B16A16_UNORM), 12, 0, "_tlm_r16g16b16a16_unorm_texture_convert", 0x3D7, 0,
     9},                                                                /* 45 */
    {0, 15, 0, "_tlm_sampler_filter_minmax_convert", 0x3D7, 0, 10},     /* 46 */
    {0, 16, 0, "_tlm_sampler_mirror_clamp_edge_convert", 0xBFF, 0, 11}, /* 47 */
    {VARNO5_VKF(109, R32G32B32A32_SFLOAT), 3, 0, "_texld_with_imgld_R32G32B32A32SFLOAT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 48 */
    {VARNO5_VKF(108, R32G32B32A32_SINT), 3, 0, "_texld_with_imgld_R32G32B32A32SINT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 49 */
    {VARNO5_VKF(107, R32G32B32A32_UINT), 3, 0, "_texld_with_imgld_R32G32B32A32UINT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 50 */
    {VARNO5_VKF(109, R32G32B32A32_SFLOAT), 3, 0, "_texldU_with_imgld_R32G32B32A32SFLOAT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 51 */
    {VARNO5_VKF(108, R32G32B32A32_SINT), 3, 0, "_texldU_with_imgld_R32G32B32A32SINT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 52 */
    {VARNO5_VKF(107, R32G32B32A32_UINT), 3, 0, "_texldU_with_imgld_R32G32B32A32UINT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 53 */
    {VARNO5_VKF(122, B10G11R11_UFLOAT_PACK32), 3, 0, "_texld_with_imgld_B10G11R11UFLOAT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 54 */
    {VARNO5_VKF(122, B10G11R11_UFLOAT_PACK32), 3, 0, "_texldU_with_imgld_B10G11R11UFLOAT",
     HW_TEXTURE_USAGE_TEXLD_WITH_IMGLD, 2, 4}, /* 55 */
};

namespace {

/* Rows the scan of every kind but 3 looks at. */
constexpr uint32_t kScannedRows = 48u;
/* Kind 3: the rows of formats 107, 108, 109 (plain form; texldU adds 3),
 * and of B10G11R11 (texldU adds 1). */
constexpr uint32_t kTexldRow[3] = {50u, 49u, 48u};
// This and kTexldRow are positions in the table, not searched for, so inserting, removing or
// reordering rows up to 55 means updating them along with kScannedRows. The plain form must stay
// directly before its texldU form, because the lookup reaches the second by adding 1.
constexpr uint32_t kTexldPackedRow = 54u;

// Hands one row to the caller. Each output pointer may be null when the caller has no use for that
// value, and the name is returned in every case. It is a string literal from the table, so it
// lives as long as the program and must not be freed.
const char *take(const varno5_patchFuncEntry &row, uint32_t *opMask, uint32_t *arg,
                 uint32_t *code) {
    if (opMask != nullptr)
        *opMask = row.opMask;
    if (arg != nullptr)
        *arg = row.arg;
    if (code != nullptr)
        *code = row.code;
    return row.name;
}

} // namespace

// Finds the patch function for a format, kind and view type. Kind 3 computes its row directly,
// while the other kinds take the first matching row of a scan. When nothing matches, the result is
// null and opMask, arg and code keep whatever the caller had in them, so test the returned name
// before using them.
const char *varno5_helper_patchFuc(uint32_t format, uint32_t kind, uint32_t viewType,
                                   uint32_t *opMask, uint32_t *arg, uint32_t *code,
                                   uint32_t texldU) {
    // The plain and texldU rows of a format agree in format, kind and view types, so a scan could
    // only ever find the plain one. Computing the row lets texldU choose between them. viewType
    // plays no part on this path.
    if (kind == VARNO5_PATCH_TEXLD_WITH_IMGLD) {
        // This format lies outside the run of three handled below, so it needs its own base row:
        // 54 for the plain form, 55 with texldU.
        if (format == VK_FORMAT_B10G11R11_UFLOAT_PACK32)
            return take(varno5_patchFuncTable[kTexldPackedRow + (texldU ? 1u : 0u)], opMask, arg,
                        code);
        // The three accepted formats are consecutive values, 107 to 109. This check must come
        // before the subtraction below, which is unsigned and would wrap for a smaller format and
        // index past the end of kTexldRow.
        if (format < VK_FORMAT_R32G32B32A32_UINT || format > VK_FORMAT_R32G32B32A32_SFLOAT)
            return nullptr;
        // The table lists these formats in falling order, which is why kTexldRow runs from 50 down
        // to 48. Format 108 gives index 1 and so row 49, or row 52 with texldU. Any nonzero texldU
        // selects the second form.
        const uint32_t row = kTexldRow[format - VK_FORMAT_R32G32B32A32_UINT] + (texldU ? 3u : 0u);
        return take(varno5_patchFuncTable[row], opMask, arg, code);
    }
    // Table order decides between rows that could both match, since the scan stops at the first.
    // Stopping at 48 keeps the kind 3 rows out of it.
    for (uint32_t i = 0; i < kScannedRows; ++i) {
        const varno5_patchFuncEntry &row = varno5_patchFuncTable[i];
        // A zero format in a row accepts every format. Kind 15, for example, reaches row 46
        // whatever format is asked for.
        if (row.format != 0 && row.format != format)
            continue;
        // One format can have rows of several kinds: format 100 is in row 30 as kind 4 and in row
        // 33 as kind 6, with different masks and codes.
        if (row.kind != kind)
            continue;
        // Bit n of viewTypes admits view type n, and zero admits all of them. The range test comes
        // first because shifting a 32-bit value by 32 or more is undefined. For format 185, kind 2
        // and view type 6, row 12 fails, as 0x3F has bit 6 clear, and the scan goes on to row 21,
        // whose 0x40 has it set.
        if (row.viewTypes != 0 && (viewType >= 32 || (row.viewTypes >> viewType & 1u) == 0))
            continue;
        return take(row, opMask, arg, code);
    }
    // Reached when no row fits all three tests. Format 188 with kind 2 and view type 6 ends here,
    // since the cube array rows exist only for formats 185 to 187.
    return nullptr;
}
