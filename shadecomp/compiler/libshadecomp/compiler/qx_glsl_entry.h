/* The compiler library's client interface and its exported helpers.
 *
 * Shader kinds: 1 vertex, 2 fragment, 3 compute, 4 compute kernel, 5
 * precompiled binary, 6 library, 7 and 8 vertex and fragment with a default
 * uniform block, 9 tessellation control, 10 tessellation evaluation, 11
 * geometry. Statuses: 0 success, negative failure (-3 out of memory, -2001
 * compile error; statuses of libKAL and libTSC pass through). */
#ifndef QX_GLSL_ENTRY_H
#define QX_GLSL_ENTRY_H

#include "qx_glsl_common.h"
#include "tlm_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of cached general compilers (one per group of shader kinds). */
#define slvCOMPILER_CACHE_SLOTS 7

/* Counts one initialisation and (re)stores the back end's configuration:
 * the client records are copied whole (NULL: the back end's defaults). */
TLM_EXPORT qxeSTATUS qxInitializeCompiler(uint32_t patchId, const qxHW_CAPS *hwCaps,
                                          const qxGLSL_CAPS *languageCaps);
/* Replaces the stored language capabilities; NULL does nothing. */
TLM_EXPORT qxeSTATUS qxInitializeCompilerCaps(const qxGLSL_CAPS *languageCaps);
/* Client API number of compiles that find no current 3D engine. */
TLM_EXPORT qxeSTATUS qxSetClientApiVersion(uint32_t api);
/* Compiles one shader. source is NUL-terminated (kind 5: a binary of size
 * bytes); size excludes the terminator. *shader is in/out: an object found
 * there is destroyed first; on success it receives the new object (owned by
 * the caller), on failure NULL. *log receives the compile log (caller-owned,
 * freed with qxoOS_Free) whenever the front end ran; the caller sets *log to
 * NULL or a valid text before the call. */
TLM_EXPORT qxeSTATUS qxCompileShader(uint32_t kind, uint32_t size, const char *source,
                                     qxSHADER **shader, char **log);
/* Counts one finalisation; the last one destroys the cached compilers. */
TLM_EXPORT qxeSTATUS qxFinalizeCompiler(void);

/* Short name of a kind: "VS", "FS", "CS", "CL", "PRECOMPILED", "LIBRARY",
 * "TCS", "TES", "GEO", else "??". */
TLM_EXPORT const char *qxmShaderName(uint32_t kind);
/* Compile flags derived from the back end's options for kind. */
uint32_t _GetOptions(uint32_t kind);
/* Applies the options' source replacement to a temporary shader record. */
qxeSTATUS _ReplaceShaderSource(qxSHADER *record);
/* 7 -> 1, 8 -> 2, every other kind unchanged. */
uint32_t _convertShaderType(uint32_t kind);
/* Address of cache slot (0 to 6, unchecked). */
sloCOMPILER **qxGetCompiler(uint32_t slot);

/* Version stamp text of the library. */
TLM_EXPORT extern const char *_GLESV2SC_VERSION;

#ifdef __cplusplus
}
#endif

#endif
