/* libTSC stand-in: the process-wide records (options, capability records,
 * patch id) and their defaults. */
#include <cstring>

#include "gpu_hw.h"
#include "qx_chip_feature.h"
#include "tsc.h"
#include "tsc_internal.h"

// qxQueryShaderCompilerHwCfg copies a hw_caps_hw over a qxHW_CAPS byte for byte, so a change of
// size or of these offsets has to stop the build.
static_assert(sizeof(qxHW_CAPS) == HW_CAPS_HW_SIZE, "the hardware record of the GPU vocabulary");
static_assert(offsetof(qxHW_CAPS, featureFlags) == HW_CAPS_HW_FEATURE_FLAGS_OFFSET &&
                  offsetof(qxHW_CAPS, chipModel) == HW_CAPS_HW_CHIP_MODEL_OFFSET &&
                  offsetof(qxHW_CAPS, chipRevision) == HW_CAPS_HW_CHIP_REVISION_OFFSET,
              "the back end's named fields where the vocabulary has them");
/* The language record's words where the back end names them, at the
 * offsets of the GPU vocabulary's record. */
#define TSC_GLSL_WORD_AT(name)                                                                     \
    static_assert(4u * qxGLSL_##name == HW_CAPS_GLSL_##name##_OFFSET, #name)
// The enumerators index 32-bit words while the vocabulary gives byte offsets, hence the factor 4:
// index 10 must sit at byte 40.
TSC_GLSL_WORD_AT(MAX_DRAW_BUFFERS);
TSC_GLSL_WORD_AT(MAX_SAMPLES);
TSC_GLSL_WORD_AT(MAX_VERTEX_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_COMPUTE_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_TCS_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_TES_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_GEOMETRY_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_COMBINED_TEXTURE_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MIN_PROGRAM_TEXEL_OFFSET);
TSC_GLSL_WORD_AT(MAX_PROGRAM_TEXEL_OFFSET);
TSC_GLSL_WORD_AT(MIN_PROGRAM_TEXTURE_GATHER_OFFSET);
TSC_GLSL_WORD_AT(MAX_PROGRAM_TEXTURE_GATHER_OFFSET);
TSC_GLSL_WORD_AT(MAX_VERTEX_ATTRIBS);
TSC_GLSL_WORD_AT(MAX_VARYING_VECTORS);
TSC_GLSL_WORD_AT(MAX_VERTEX_OUTPUT_VECTORS);
TSC_GLSL_WORD_AT(MAX_FRAGMENT_INPUT_VECTORS);
TSC_GLSL_WORD_AT(MAX_VERTEX_UNIFORM_VECTORS);
TSC_GLSL_WORD_AT(MAX_FRAGMENT_UNIFORM_VECTORS);
TSC_GLSL_WORD_AT(MAX_COMPUTE_UNIFORM_VECTORS);
TSC_GLSL_WORD_AT(MAX_UNIFORM_LOCATIONS);
TSC_GLSL_WORD_AT(MAX_UNIFORM_BUFFER_BINDINGS);
TSC_GLSL_WORD_AT(MAX_VERTEX_ATOMIC_COUNTERS);
TSC_GLSL_WORD_AT(MAX_ATOMIC_COUNTER_BINDINGS);
TSC_GLSL_WORD_AT(MAX_ATOMIC_COUNTER_BUFFER_SIZE);
TSC_GLSL_WORD_AT(MAX_SHADER_STORAGE_BUFFER_BINDINGS);
TSC_GLSL_WORD_AT(MAX_STORAGE_BLOCK_BINDING_POINTS);
TSC_GLSL_WORD_AT(MAX_VERTEX_IMAGE_UNIFORMS);
TSC_GLSL_WORD_AT(MAX_IMAGE_UNITS);
TSC_GLSL_WORD_AT(MAX_COMPUTE_WORK_GROUP_INVOCATIONS);
TSC_GLSL_WORD_AT(MAX_COMPUTE_SHARED_MEMORY_SIZE);
TSC_GLSL_WORD_AT(MAX_PATCH_VERTICES);
TSC_GLSL_WORD_AT(MAX_TESS_GEN_LEVEL);
TSC_GLSL_WORD_AT(MAX_GEOMETRY_OUTPUT_VERTICES);
TSC_GLSL_WORD_AT(MAX_GEOMETRY_INVOCATIONS);
TSC_GLSL_WORD_AT(MAX_CLIP_DISTANCES);
TSC_GLSL_WORD_AT(MAX_CULL_DISTANCES);
TSC_GLSL_WORD_AT(MAX_COMBINED_CLIP_AND_CULL_DISTANCES);
TSC_GLSL_WORD_AT(MAX_LIGHTS);
TSC_GLSL_WORD_AT(MAX_CLIP_PLANES);
TSC_GLSL_WORD_AT(MAX_TEXTURE_COORDS);
TSC_GLSL_WORD_AT(MAX_TEXTURE_UNITS);
TSC_GLSL_WORD_AT(MAX_GEOMETRY_VARYING_COMPONENTS);
#undef TSC_GLSL_WORD_AT
// Only the x words are pinned; qxInitGLSLCaps reaches y and z as X + 1 and X + 2, so the three
// must stay adjacent.
static_assert(4u * qxGLSL_MAX_COMPUTE_WORK_GROUP_COUNT_X ==
                      HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_COUNT_OFFSET &&
                  4u * qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X ==
                      HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_SIZE_OFFSET,
              "the work-group limits, x first");
static_assert(offsetof(qxGLSL_CAPS, esExtensions) == HW_CAPS_GLSL_ES_EXTENSIONS_OFFSET,
              "the ES extension list");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The total size and the place of glExtensions are compared only where pointers are 64 bits wide;
// the esExtensions check above holds for other builds too.
static_assert(sizeof(qxGLSL_CAPS) == HW_CAPS_GLSL_SIZE &&
                  offsetof(qxGLSL_CAPS, glExtensions) == HW_CAPS_GLSL_GL_EXTENSIONS_OFFSET,
              "the back end's language record");
#endif

namespace {

// The getters below hand out the addresses of these records, so a write through one is seen by
// later readers in the whole process. The two fill functions write to the record they are given,
// and reach these only when passed their address.
qxOPTIMIZER_OPTION g_option;
qxHW_CAPS g_hw_caps;
qxGLSL_CAPS g_glsl_caps;
uint32_t g_patch_id;

} // namespace

namespace tsc {

// Clears in place, so pointers already handed out stay valid. The records end up all zero, not at
// the limits qxInitGLSLCaps sets.
void reset_records() {
    std::memset(&g_option, 0, sizeof g_option);
    std::memset(&g_hw_caps, 0, sizeof g_hw_caps);
    std::memset(&g_glsl_caps, 0, sizeof g_glsl_caps);
    g_patch_id = 0;
}

} // namespace tsc

extern "C" {

qxOPTIMIZER_OPTION *qxGetOptimizerOption(void) {
    return &g_option;
}
int32_t qxUseFullNewLinker(uint32_t hwSupport) {
    return hwSupport != 0;
}

qxHW_CAPS *qxGetHWCaps(void) {
    return &g_hw_caps;
}
qxGLSL_CAPS *qxGetGLSLCaps(void) {
    return &g_glsl_caps;
}
uint32_t *qxGetPatchId(void) {
    return &g_patch_id;
}

// Ignores the context argument and overwrites the first sizeof h bytes of the caller's record, so
// it need not be cleared beforehand.
int32_t qxQueryShaderCompilerHwCfg(void *, qxHW_CAPS *hwCaps) {
    if (!hwCaps)
        return -1;
    /* The stand-in GPU: one core of 512 threads, 16 varyings, 256 uniforms. */
    hw_caps_hw h;
    // Fields not set below reach the caller as 0 instead of leftover stack bytes.
    std::memset(&h, 0, sizeof h);
    h.feature_flags[0] = qxHW_CAPS_FEATURE_UNIFORM_BLOCK_SOURCE;
    h.chip_model = QX_CHIP_MODEL_V7;
    h.chip_revision = QX_CHIP_REV_V7_AUTO;
    h.max_core_count = 1;
    h.core_count = 1;
    h.threads_per_core = 512;
    h.vertex_cache_size = 16;
    h.max_varyings = 16;
    h.constant_count = 256 * 1024;
    std::memcpy(hwCaps, &h, sizeof h);
    return 0;
}

int32_t qxInitGLSLCaps(qxGLSL_CAPS *caps) {
    if (!caps)
        return -1;
    // This clears the extension fields as well, so a caller has to fill those after this call.
    // Limits not assigned below stay 0.
    std::memset(caps, 0, sizeof *caps);
    uint32_t *w = caps->limits;
    /* OpenGL ES 3.2 minimums, a little above where the stand-in GPU allows. */
    w[qxGLSL_MAX_DRAW_BUFFERS] = 4;
    w[qxGLSL_MAX_SAMPLES] = 4;
    // Walks the enumerators by value, both ends included: one inserted between them would get 16
    // as well.
    for (int i = qxGLSL_MAX_VERTEX_TEXTURE_IMAGE_UNITS;
         i <= qxGLSL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS; ++i)
        w[i] = 16;
    // Six times the 16 units of a single stage: vertex, fragment, compute, both tessellation
    // stages and geometry. Change the two figures together.
    w[qxGLSL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 96;
    // The words are unsigned, so -8 is stored as 0xFFFFFFF8 and has to be read back as a signed
    // 32-bit value.
    w[qxGLSL_MIN_PROGRAM_TEXEL_OFFSET] = static_cast<uint32_t>(-8);
    w[qxGLSL_MAX_PROGRAM_TEXEL_OFFSET] = 7;
    w[qxGLSL_MIN_PROGRAM_TEXTURE_GATHER_OFFSET] = static_cast<uint32_t>(-8);
    w[qxGLSL_MAX_PROGRAM_TEXTURE_GATHER_OFFSET] = 7;
    w[qxGLSL_MAX_VERTEX_ATTRIBS] = 16;
    w[qxGLSL_MAX_VARYING_VECTORS] = 16;
    w[qxGLSL_MAX_VERTEX_OUTPUT_VECTORS] = 16;
    w[qxGLSL_MAX_FRAGMENT_INPUT_VECTORS] = 15;
    // Bare word indices, last one included, so nine words here. Named limits assigned after such a
    // range win where they fall inside it; keep the ranges ahead of them.
    for (int i = 21; i <= 29; ++i)
        w[i] = 16;
    w[qxGLSL_MAX_VERTEX_UNIFORM_VECTORS] = 256;
    w[qxGLSL_MAX_FRAGMENT_UNIFORM_VECTORS] = 224;
    // Starts at a named word but ends at a fixed index, so renumbering the enumerators shifts what
    // it covers.
    for (int i = qxGLSL_MAX_COMPUTE_UNIFORM_VECTORS; i <= 35; ++i)
        w[i] = 256;
    w[qxGLSL_MAX_UNIFORM_LOCATIONS] = 1024;
    w[qxGLSL_MAX_UNIFORM_BUFFER_BINDINGS] = 36;
    // Seventeen words get 1 before the named atomic counter and storage limits are written.
    for (int i = 60; i <= 76; ++i)
        w[i] = 1;
    w[qxGLSL_MAX_ATOMIC_COUNTER_BUFFER_SIZE] = 32;
    w[qxGLSL_MAX_SHADER_STORAGE_BUFFER_BINDINGS] = 8;
    w[qxGLSL_MAX_STORAGE_BLOCK_BINDING_POINTS] = 8;
    for (int i = qxGLSL_MAX_VERTEX_IMAGE_UNIFORMS; i <= 103; ++i)
        w[i] = 4;
    w[qxGLSL_MAX_IMAGE_UNITS] = 8;
    // Adjacent x, y and z words, each with the same limit.
    for (int i = 0; i < 3; ++i)
        w[qxGLSL_MAX_COMPUTE_WORK_GROUP_COUNT_X + i] = 65535;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X] = 128;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X + 1] = 128;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X + 2] = 64;
    // Limits the product of the three sizes, far below 128 x 128 x 64: a local size of 128 x 1 x 1
    // fits, while 16 x 16 x 1 makes 256 and does not.
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS] = 128;
    w[qxGLSL_MAX_COMPUTE_SHARED_MEMORY_SIZE] = 16384;
    w[qxGLSL_MAX_PATCH_VERTICES] = 32;
    w[qxGLSL_MAX_TESS_GEN_LEVEL] = 64;
    w[qxGLSL_MAX_GEOMETRY_OUTPUT_VERTICES] = 256;
    w[qxGLSL_MAX_GEOMETRY_INVOCATIONS] = 32;
    w[qxGLSL_MAX_CLIP_DISTANCES] = 8;
    w[qxGLSL_MAX_CULL_DISTANCES] = 8;
    // Clip and cull distances share this total, so a shader with 6 clip distances has 2 left for
    // culling even though each limit alone is 8.
    w[qxGLSL_MAX_COMBINED_CLIP_AND_CULL_DISTANCES] = 8;
    /* Fixed-function state of desktop compatibility shaders (gl_LightSource[],
     * gl_ClipPlane[], gl_TexCoord[], gl_TextureMatrix[]...). */
    w[qxGLSL_MAX_LIGHTS] = 8;
    w[qxGLSL_MAX_CLIP_PLANES] = 8;
    w[qxGLSL_MAX_TEXTURE_COORDS] = 8;
    w[qxGLSL_MAX_TEXTURE_UNITS] = 8;
    return 0;
}

} // extern "C"
