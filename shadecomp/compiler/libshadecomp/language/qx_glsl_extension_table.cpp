/* Extension rows of the ES family (bits of extension1) and of desktop GL
 * (bits of extension2). Columns: name, bit, enable, disable, warn, require,
 * lowest and highest language version word, alias, refresh rule. */
#include "qx_glsl_extension_table.h"

// Holds the extension rows of both families as constant data and answers two lookups on the
// desktop rows: from a bit to a name, and from a bit to the ES-family bits that go with it. A row
// ties a name to a mask value, the behaviours it accepts and a range of version words, and its
// last column says whether the four behaviour flags are final or are recomputed in the writable
// copies. Mask values can overlap or repeat between rows, so a set bit does not always identify
// one extension.
#define ANYL slmVERSION_ANY_LOW
#define ANYH slmVERSION_ANY_HIGH
// With this rule the four behaviour columns are final, so a change to them in the row directly
// changes what a directive may ask for.
#define FIX slvEXTENSION_REFRESH_FIXED
// With this rule the four behaviour columns are only starting values: the refresh overwrites them
// together in the writable copies. A row of 0, 0, 0, 0 is therefore not switched off for good, and
// editing its flags here does not decide what a compile accepts.
#define TXT slvEXTENSION_REFRESH_TEXT
// Used by one row, GL_EXT_shadow_samplers: its enable flag is recomputed while disable 1, warn 0
// and require 1 stay as written.
#define ENA slvEXTENSION_REFRESH_ENABLE_ONLY

/* clang-format off */
const slsEXTENSION_INFO slExtensionTableES[slmES_EXTENSION_COUNT] = {
    {"all",                                         0x4000159Fu, 0, 1, 1, 0, ANYL,             ANYH, 0,                                FIX},
    {"GL_KHR_blend_equation_advanced",              0x00000100u, 1, 1, 1, 1, slmVERSION_ES300, ANYH, 0,                                TXT},
    {"GL_OES_standard_derivatives",                 0x00000001u, 1, 1, 0, 1, ANYL,             ANYH, 0,                                FIX},
    {"GL_OES_texture_3D",                           0x00000002u, 1, 1, 0, 0, ANYL,             ANYH, 0,                                FIX},
    {"GL_OES_EGL_image_external",                   0x00000010u, 1, 1, 0, 1, ANYL,             ANYH, 0,                                FIX},
    {"GL_OES_EGL_image_external_essl3",             0x40000000u, 1, 1, 0, 1, ANYL,             ANYH, 0,                                FIX},
    {"GL_OES_texture_storage_multisample_2d_array", 0x00000400u, 1, 1, 1, 1, slmVERSION_ES310, ANYH, 0,                                TXT},
    {"GL_OES_shader_image_atomic",                  0x00001000u, 1, 1, 1, 1, slmVERSION_ES310, ANYH, 0,                                TXT},
    {"GL_OES_sample_variables",                     0x00040000u, 0, 0, 0, 0, slmVERSION_ES300, ANYH, 0,                                TXT},
    {"GL_OES_shader_multisample_interpolation",     0x00080000u, 0, 0, 0, 0, slmVERSION_ES300, ANYH, 0,                                TXT},
    {"GL_EXT_texture_array",                        0x00000004u, 1, 1, 0, 0, ANYL,             ANYH, 0,                                FIX},
    {"GL_EXT_frag_depth",                           0x00000008u, 1, 1, 0, 0, ANYL,             ANYH, 0,                                FIX},
    {"GL_EXT_shadow_samplers",                      0x00000080u, 0, 1, 0, 1, ANYL,             ANYH, 0,                                ENA},
    {"GL_EXT_texture_cube_map_array",               0x00002000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_texture_cube_map_array",  TXT},
    {"GL_EXT_tessellation_shader",                  0x0001C000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_tessellation_shader",     TXT},
    {"GL_EXT_tessellation_point_size",              0x00024000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_tessellation_point_size", TXT},
    {"GL_EXT_geometry_shader",                      0x00104000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_geometry_shader",         TXT},
    {"GL_EXT_geometry_point_size",                  0x00204000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_geometry_point_size",     TXT},
    {"GL_EXT_shader_io_blocks",                     0x00004000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_shader_io_blocks",        TXT},
    {"GL_EXT_gpu_shader5",                          0x00008000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_gpu_shader5",             TXT},
    {"GL_EXT_shader_implicit_conversions",          0x00400000u, 1, 0, 0, 1, slmVERSION_ES310, ANYH, 0,                                FIX},
    {"GL_EXT_texture_buffer",                       0x00800000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, "GL_OES_texture_buffer",          TXT},
    {"GL_EXT_primitive_bounding_box",               0x01000000u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, 0,                                TXT},
    {"GL_EXT_shader_framebuffer_fetch",             0x04000000u, 0, 0, 0, 0, ANYL,             ANYH, "EXT_shader_framebuffer_fetch",   TXT},
    {"GL_ANDROID_extension_pack_es31a",             0x01BFF500u, 0, 0, 0, 0, slmVERSION_ES310, ANYH, 0,                                TXT},
    {"GL_TLM_asm",                                  0x00000800u, 1, 1, 0, 0, ANYL,             ANYH, 0,                                FIX},
};

// The header's extern declaration gives this array external linkage; a C++ const at file scope
// would otherwise be local to this file. Keep the row count equal to the declared size, because a
// missing row would leave a zeroed entry with a NULL name at the end. Row order matters where a
// bit repeats: 0x1 belongs to GL_ARB_shader_storage_buffer_object and GL_ARB_draw_instanced, and
// 0x10000 to the ARB and ATI forms of shader_texture_lod.
const slsEXTENSION_INFO slExtensionTableDesktop[slmDESKTOP_EXTENSION_COUNT] = {
    {"GL_ARB_explicit_attrib_location",     0x00000002u, 1, 1, 1, 1, slmVERSION_GL110, ANYH,             0, TXT},
    {"GL_ARB_tessellation_shader",          0x00000004u, 1, 1, 1, 1, slmVERSION_GL150, ANYH,             0, TXT},
    {"GL_ARB_uniform_buffer_object",        0x00000008u, 1, 1, 1, 1, slmVERSION_GL110, ANYH,             0, TXT},
    {"GL_ARB_gpu_shader5",                  0x00000010u, 1, 1, 1, 1, slmVERSION_GL150, ANYH,             0, TXT},
    {"GL_ARB_geometry_shader4",             0x00000040u, 1, 1, 1, 1, slmVERSION_GL110, slmVERSION_GL140, 0, FIX},
    {"GL_EXT_geometry_shader4",             0x00000080u, 1, 1, 1, 1, slmVERSION_GL110, slmVERSION_GL140, 0, FIX},
    {"GL_ARB_compatibility",                0x00000100u, 1, 1, 1, 1, slmVERSION_GL140, ANYH,             0, TXT},
    {"GL_EXT_draw_buffers",                 0x00000200u, 1, 1, 1, 1, slmVERSION_ES100, ANYH,             0, FIX},
    {"GL_ARB_texture_cube_map_array",       0x00000800u, 0, 0, 0, 0, slmVERSION_GL130, ANYH,             0, TXT},
    {"GL_ARB_shader_storage_buffer_object", 0x00000001u, 0, 0, 0, 0, slmVERSION_GL130, ANYH,             0, TXT},
    {"GL_ARB_compute_shader",               0x00008000u, 0, 0, 0, 0, slmVERSION_GL130, ANYH,             0, FIX},
    {"GL_ARB_texture_rectangle",            0x00002000u, 0, 0, 0, 0, slmVERSION_GL110, ANYH,             0, TXT},
    {"GL_ARB_texture_multisample",          0x00000020u, 0, 0, 0, 0, slmVERSION_GL140, ANYH,             0, TXT},
    {"GL_ARB_shader_texture_lod",           0x00010000u, 0, 0, 0, 0, 0x01000100u,      slmVERSION_GL120, 0, TXT},
    {"GL_ATI_shader_texture_lod",           0x00010000u, 0, 0, 0, 0, 0x01000100u,      slmVERSION_GL120, 0, TXT},
    {"GL_ARB_draw_instanced",               0x00000001u, 0, 0, 0, 1, slmVERSION_GL130, ANYH,             0, TXT},
    {"GL_EXT_ray_query",                    0x00080000u, 1, 1, 1, 1, slmVERSION_GL430, ANYH,             0, FIX},
    {"GL_TLM_half",                         0x00000400u, 1, 1, 0, 0, ANYL,             ANYH,             0, FIX},
    {"GL_TLM_default_tcs",                  0x00001000u, 1, 1, 0, 0, ANYL,             ANYH,             0, FIX},
};
/* clang-format on */

const char *slGetDesktopExtensionName(uint32_t desktopBit) {
    // The scan compares whole values and stops at the first match, so 0x10000 gives
    // GL_ARB_shader_texture_lod and the ATI name is not reached. Moving rows that share a bit
    // changes the name returned.
    for (int32_t i = 0; i < slmDESKTOP_EXTENSION_COUNT; i++)
        if (slExtensionTableDesktop[i].bit == desktopBit)
            return slExtensionTableDesktop[i].extension;
    // A mask of several bits ends here too unless a row holds exactly that value: 0x14, made of
    // 0x4 and 0x10, matches no row. Callers must pass one row's bit and handle NULL.
    return NULL;
}

// The switch tests the exact value, so a caller with several desktop bits has to ask for each one
// separately; 0x14 would give 0 although both 0x4 and 0x10 have companions. The results repeat bit
// values of the ES table and must be kept in step with it.
uint32_t slGetDesktopExtensionCompanionES(uint32_t desktopBit) {
    switch (desktopBit) {
    // 0x1C000 is the full value of the GL_EXT_tessellation_shader row: 0x10000 together with
    // 0x4000 and 0x8000, which are the values of the GL_EXT_shader_io_blocks and
    // GL_EXT_gpu_shader5 rows.
    case 0x4u: /* tessellation */
        return 0x1C000u;
    // The value of the GL_EXT_texture_cube_map_array row.
    case 0x800u: /* cube-map arrays */
        return 0x2000u;
    // The value of the GL_EXT_gpu_shader5 row, which is also part of the tessellation companion
    // above.
    case 0x10u: /* gpu_shader5 */
        return 0x8000u;
    // Zero can be ORed into an extension1 mask without effect, so callers need no special case for
    // rows without a companion.
    default:
        return 0u;
    }
}
