/* libTSC: the hardware capability record qxHW_CAPS (332 bytes) and the
 * language capability record qxGLSL_CAPS (544 bytes).
 *
 * Both are process-wide records of the back end, reached through
 * qxGetHWCaps() and qxGetGLSLCaps(); clients copy whole records over them.
 * 64-bit values are stored low word first in two 32-bit words, so the
 * records have no padding and the same byte offsets everywhere. */
#ifndef TSC_CAPS_H
#define TSC_CAPS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hardware configuration. Byte offsets in the comments. */
typedef struct qxHW_CAPS {
    uint32_t featureFlags[7]; /* 0: three 64-bit feature-flag words, then one 32-bit word at 24 */
    uint32_t chipModel;       /* 28 */
    uint32_t chipRevision;    /* 32 */
    /* 36 to 331: configuration words, named by the GPU vocabulary's
     * hardware capability record (hw_caps_hw in gpu_hw.h). */
    uint32_t config[74];
} qxHW_CAPS;

/* Feature bit of featureFlags[0]: uniforms may be read from the default
 * uniform block as a memory source. */
#define qxHW_CAPS_FEATURE_UNIFORM_BLOCK_SOURCE 0x2u
/* Feature bit of featureFlags[0]: the hardware supports the full new
 * linker (see qxUseFullNewLinker). */
#define qxHW_CAPS_FEATURE_FULL_NEW_LINKER 0x4u

/* Language limits (the values behind the gl_Max* constants) and the two
 * extension-name lists. limits[i] is word i; 64-bit limits take two words,
 * low word first. */
typedef struct qxGLSL_CAPS {
    uint32_t limits[132]; /* 0 to 527 */
    /* ES-family extension names separated by blanks; NULL: the compiler's
     * default list. */
    const char *esExtensions; /* 528 */
    /* Desktop-family extension names, run together; NULL: the compiler's
     * default list. */
    const char *glExtensions; /* 536 */
} qxGLSL_CAPS;

/* Word indices of qxGLSL_CAPS.limits. */
enum qxGLSL_CAPS_WORD {
    qxGLSL_MAX_DRAW_BUFFERS = 0,
    qxGLSL_MAX_SAMPLES = 1,
    qxGLSL_MAX_VERTEX_TEXTURE_IMAGE_UNITS = 2,
    qxGLSL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS = 3,
    qxGLSL_MAX_TEXTURE_IMAGE_UNITS = 4,
    qxGLSL_MAX_TCS_TEXTURE_IMAGE_UNITS = 5,
    qxGLSL_MAX_TES_TEXTURE_IMAGE_UNITS = 6,
    qxGLSL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS = 7,
    qxGLSL_MAX_COMBINED_TEXTURE_IMAGE_UNITS = 8,
    qxGLSL_MIN_PROGRAM_TEXEL_OFFSET = 10,
    qxGLSL_MAX_PROGRAM_TEXEL_OFFSET = 11,
    qxGLSL_MIN_PROGRAM_TEXTURE_GATHER_OFFSET = 12,
    qxGLSL_MAX_PROGRAM_TEXTURE_GATHER_OFFSET = 13,
    qxGLSL_MAX_VERTEX_ATTRIBS = 15,
    qxGLSL_MAX_VARYING_VECTORS = 18,
    qxGLSL_MAX_VERTEX_OUTPUT_VECTORS = 19,
    qxGLSL_MAX_FRAGMENT_INPUT_VECTORS = 20,
    qxGLSL_MAX_VERTEX_UNIFORM_VECTORS = 30,
    qxGLSL_MAX_FRAGMENT_UNIFORM_VECTORS = 31,
    qxGLSL_MAX_COMPUTE_UNIFORM_VECTORS = 32,
    qxGLSL_MAX_UNIFORM_LOCATIONS = 37,
    /* Bindings of uniform blocks: binding points 0 to this - 1. */
    qxGLSL_MAX_UNIFORM_BUFFER_BINDINGS = 38,
    qxGLSL_MAX_VERTEX_ATOMIC_COUNTERS = 60,
    qxGLSL_MAX_ATOMIC_COUNTER_BINDINGS = 74,
    qxGLSL_MAX_ATOMIC_COUNTER_BUFFER_SIZE = 76,
    /* Bindings of storage blocks: binding points 0 to this - 1. */
    qxGLSL_MAX_SHADER_STORAGE_BUFFER_BINDINGS = 80,
    /* Binding points the compiler checks explicit storage and IO block
     * bindings against. */
    qxGLSL_MAX_STORAGE_BLOCK_BINDING_POINTS = 86,
    qxGLSL_MAX_VERTEX_IMAGE_UNIFORMS = 95,
    qxGLSL_MAX_IMAGE_UNITS = 101,
    qxGLSL_MAX_COMPUTE_WORK_GROUP_COUNT_X = 104,
    qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X = 107,
    qxGLSL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS = 110,
    qxGLSL_MAX_COMPUTE_SHARED_MEMORY_SIZE = 111,
    qxGLSL_MAX_PATCH_VERTICES = 112,
    qxGLSL_MAX_TESS_GEN_LEVEL = 113,
    qxGLSL_MAX_GEOMETRY_OUTPUT_VERTICES = 115,
    qxGLSL_MAX_GEOMETRY_INVOCATIONS = 117,
    qxGLSL_MAX_CLIP_DISTANCES = 118,
    qxGLSL_MAX_CULL_DISTANCES = 119,
    qxGLSL_MAX_COMBINED_CLIP_AND_CULL_DISTANCES = 120,
    qxGLSL_MAX_LIGHTS = 121,
    qxGLSL_MAX_CLIP_PLANES = 122,
    qxGLSL_MAX_TEXTURE_COORDS = 124,
    qxGLSL_MAX_TEXTURE_UNITS = 125,
    qxGLSL_MAX_GEOMETRY_VARYING_COMPONENTS = 131,
};

#ifdef __cplusplus
#define TSC_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TSC_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

TSC_STATIC_ASSERT(sizeof(qxHW_CAPS) == 332, "qxHW_CAPS is 332 bytes");
TSC_STATIC_ASSERT(offsetof(qxHW_CAPS, chipModel) == 28, "qxHW_CAPS chip model at 28");
TSC_STATIC_ASSERT(offsetof(qxHW_CAPS, config) == 36, "qxHW_CAPS config words from 36");
TSC_STATIC_ASSERT(offsetof(qxGLSL_CAPS, esExtensions) == 528, "ES extension list at 528");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
TSC_STATIC_ASSERT(sizeof(qxGLSL_CAPS) == 544, "qxGLSL_CAPS is 544 bytes");
TSC_STATIC_ASSERT(offsetof(qxGLSL_CAPS, glExtensions) == 536, "desktop extension list at 536");
#endif

/* The back end's records. */
qxHW_CAPS *qxGetHWCaps(void);
qxGLSL_CAPS *qxGetGLSLCaps(void);
/* Non-zero when the back end links with its full new linker, which takes
 * instructions whose two sources are different uniforms or a uniform and a
 * constant. hwSupport is the hardware's feature bit; the stand-in uses the
 * new linker whenever the hardware supports it. */
int32_t qxUseFullNewLinker(uint32_t hwSupport);
/* The application patch id word. */
uint32_t *qxGetPatchId(void);

/* Default hardware configuration (the stand-in GPU's); os is unused. */
int32_t qxQueryShaderCompilerHwCfg(void *os, qxHW_CAPS *hwCaps);
/* Default language limits; both extension lists are left NULL. */
int32_t qxInitGLSLCaps(qxGLSL_CAPS *caps);

#ifdef __cplusplus
}
#endif

#endif
