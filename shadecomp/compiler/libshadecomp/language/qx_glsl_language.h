/* Language version, client API, extension masks and pragma switches of a
 * compiler context.
 *
 * The context holds the language version word (see qx_glsl_extension_table.h
 * for its layout), the client API number (3 ES 2.0, 4 ES 3.0, 5 ES 3.1,
 * 6 ES 3.2, 7 desktop OpenGL) and two extension masks: extension1 for the ES
 * family (it also carries the language-level bits) and extension2 for
 * desktop GL. An extension requirement is a pair {ES bits, desktop bits};
 * {0, 0} means no requirement. */
#ifndef QX_GLSL_LANGUAGE_H
#define QX_GLSL_LANGUAGE_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_extension_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "qx_glsl_common.h"

/* Client API numbers. */
#define slmCLIENT_API_ES20 3u
#define slmCLIENT_API_ES30 4u
#define slmCLIENT_API_ES31 5u
#define slmCLIENT_API_ES32 6u
#define slmCLIENT_API_GL 7u

/* Language-level bits of extension1 that no extension name owns. */
#define slmLEVEL_ESSL100_OR_DESKTOP 0x40u
#define slmLEVEL_ESSL300 0x20u
#define slmLEVEL_ESSL310_OR_GL130 0x200u
#define slmLEVEL_ESSL310 0x20000000u
#define slmLEVEL_ESSL320 0x2000000u
#define slmLEVEL_DESKTOP 0x10000000u
#define slmLEVEL_DESKTOP4 0x8000000u
#define slmLEVEL_HW_INVERSE_TRIG 0x80000000u

/* State bit of the compatibility profile. */
#define slmSTATE_COMPATIBILITY_PROFILE 0x10u
/* Desktop bit of GL_ARB_compatibility. */
#define slmEXT2_ARB_COMPATIBILITY 0x100u
/* Desktop bits of GL_ARB_tessellation_shader, GL_ARB_compute_shader and of
 * GL_ARB_geometry_shader4 with GL_EXT_geometry_shader4. */
#define slmEXT2_ARB_TESSELLATION_SHADER 0x4u
#define slmEXT2_ARB_COMPUTE_SHADER 0x8000u
#define slmEXT2_GEOMETRY_SHADER4 (0x40u | 0x80u)

uint32_t sloCOMPILER_GetLanguageVersion(sloCOMPILER *compiler);
/* Applies the numbers of a #version directive: 0, or -17 for an unknown
 * number (ES 1.00 or desktop 1.10 then stays in force). */
int32_t sloCOMPILER_SetLanguageVersion(sloCOMPILER *compiler, uint32_t version, bool desktop);
int32_t sloCOMPILER_CleanLanguageVersion(sloCOMPILER *compiler);
int32_t sloCOMPILER_SetVersionProfile(sloCOMPILER *compiler, bool core);
uint32_t sloCOMPILER_GetClientApiVersion(sloCOMPILER *compiler);

bool sloCOMPILER_IsOGLVersion(sloCOMPILER *compiler);
bool sloCOMPILER_IsVarnoVersion(sloCOMPILER *compiler);
bool sloCOMPILER_IsES20Version(sloCOMPILER *compiler);
bool sloCOMPILER_IsES30Version(sloCOMPILER *compiler);
bool sloCOMPILER_IsES30VersionOrAbove(sloCOMPILER *compiler);
bool sloCOMPILER_IsES31VersionOrAbove(sloCOMPILER *compiler);
bool sloCOMPILER_IsES32VersionOrAbove(sloCOMPILER *compiler);
bool sloCOMPILER_IsOGL11Version(sloCOMPILER *compiler);
bool sloCOMPILER_IsOGL12Version(sloCOMPILER *compiler);
bool sloCOMPILER_IsOGL13Version(sloCOMPILER *compiler);
bool sloCOMPILER_IsOGL14Version(sloCOMPILER *compiler);
bool sloCOMPILER_IsOGL15VersionOrAbove(sloCOMPILER *compiler, bool orAbove);
bool sloCOMPILER_IsOGL33VersionOrAbove(sloCOMPILER *compiler, bool orAbove);
bool sloCOMPILER_IsOGL40VersionOrAbove(sloCOMPILER *compiler, bool orAbove);
bool sloCOMPILER_IsOGL42VersionOrAbove(sloCOMPILER *compiler, bool orAbove);

bool sloCOMPILER_Extension1Enabled(sloCOMPILER *compiler, uint32_t bits);
bool sloCOMPILER_Extension2Enabled(sloCOMPILER *compiler, uint32_t bits);
bool sloCOMPILER_Extension1AllEnabled(sloCOMPILER *compiler, uint32_t bits);
bool sloCOMPILER_Extension2AllEnabled(sloCOMPILER *compiler, uint32_t bits);
bool sloCOMPILER_ExtensionEnabled(sloCOMPILER *compiler, const uint32_t pair[2]);
bool sloCOMPILER_ExtensionAllEnabled(sloCOMPILER *compiler, const uint32_t pair[2]);
bool sloCOMPILER_ExtensionEnabledCheck(sloCOMPILER *compiler, const uint32_t pair[2], bool all);
/* A built-in function's requirement as one 64-bit value: ES bits in the low
 * half, desktop bits in the high half (tested only when non-zero).
 * 0 when it needs nothing or any required bit is enabled, else -13. */
int32_t sloCOMPILER_ExtensionRequirementEnabled(sloCOMPILER *compiler, uint64_t requirement);
/* The same test for the built-in function named builtin, with the
 * requirement its table row gives: 0 or -13. */
int32_t sloCOMPILER_BuiltinFuncEnabled(sloCOMPILER *compiler, const char *builtin);
int32_t sloCOMPILER_EnableExtension(sloCOMPILER *compiler, const uint32_t pair[2], bool enable);
/* The desktop-family bits of the extensions that the shader asked for with
 * enable or warn and that the compile does not provide (the directive only
 * warns): a feature of one of them used later names it as the cause. The
 * preprocessor sets them, 0 before every compile. */
int32_t sloCOMPILER_SetUnprovidedExtensions(sloCOMPILER *compiler, uint32_t desktopBits);
uint32_t sloCOMPILER_GetUnprovidedExtensions(sloCOMPILER *compiler);
int32_t sloCOMPILER_CleanExtensions(sloCOMPILER *compiler);
/* Enables the extensions that the language capability record lists and the
 * hardware inverse-trigonometry level; returns 0. */
int32_t sloCOMPILER_EnableDefaultExtensions(sloCOMPILER *compiler);

int32_t sloCOMPILER_SetDebug(sloCOMPILER *compiler, uint32_t on);
int32_t sloCOMPILER_SetOptimize(sloCOMPILER *compiler, uint32_t on);
int32_t sloCOMPILER_SetOutputInvariant(sloCOMPILER *compiler, uint32_t on);
uint32_t sloCOMPILER_GetOutputInvariant(sloCOMPILER *compiler);
int32_t sloCOMPILER_SetScannerState(sloCOMPILER *compiler, uint32_t state);
uint32_t sloCOMPILER_GetScannerState(sloCOMPILER *compiler);
/* Compile flag 0x10000: normalize is expanded by code generation. */
bool sloCOMPILER_ExpandNorm(sloCOMPILER *compiler);

#ifdef __cplusplus
}
#endif

#endif
