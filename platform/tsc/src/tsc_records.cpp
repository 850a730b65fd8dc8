/* libTSC stand-in: the process-wide records (options, capability records,
 * patch id) and their defaults. */
#include <cstring>

#include "gpu_hw.h"
#include "tsc.h"
#include "tsc_internal.h"

static_assert(sizeof(qxHW_CAPS) == HW_CAPS_HW_SIZE, "the hardware record of the GPU vocabulary");
static_assert(offsetof(qxHW_CAPS, featureFlags) == HW_CAPS_HW_FEATURE_FLAGS_OFFSET &&
                  offsetof(qxHW_CAPS, chipModel) == HW_CAPS_HW_CHIP_MODEL_OFFSET &&
                  offsetof(qxHW_CAPS, chipRevision) == HW_CAPS_HW_CHIP_REVISION_OFFSET,
              "the back end's named fields where the vocabulary has them");

namespace {

qxOPTIMIZER_OPTION g_option;
qxHW_CAPS g_hw_caps;
qxGLSL_CAPS g_glsl_caps;
uint32_t g_patch_id;

} // namespace

namespace tsc {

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

int32_t qxQueryShaderCompilerHwCfg(void *, qxHW_CAPS *hwCaps) {
    if (!hwCaps)
        return -1;
    /* The stand-in GPU: one core of 512 threads, 16 varyings, 256 uniforms. */
    hw_caps_hw h;
    std::memset(&h, 0, sizeof h);
    h.feature_flags[0] = qxHW_CAPS_FEATURE_UNIFORM_BLOCK_SOURCE;
    h.chip_model = 0x7000;
    h.chip_revision = 0x6214;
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
    std::memset(caps, 0, sizeof *caps);
    uint32_t *w = caps->limits;
    /* OpenGL ES 3.2 minimums, a little above where the stand-in GPU allows. */
    w[qxGLSL_MAX_DRAW_BUFFERS] = 4;
    w[qxGLSL_MAX_SAMPLES] = 4;
    for (int i = qxGLSL_MAX_VERTEX_TEXTURE_IMAGE_UNITS;
         i <= qxGLSL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS; ++i)
        w[i] = 16;
    w[qxGLSL_MAX_COMBINED_TEXTURE_IMAGE_UNITS] = 96;
    w[qxGLSL_MIN_PROGRAM_TEXEL_OFFSET] = static_cast<uint32_t>(-8);
    w[qxGLSL_MAX_PROGRAM_TEXEL_OFFSET] = 7;
    w[qxGLSL_MIN_PROGRAM_TEXTURE_GATHER_OFFSET] = static_cast<uint32_t>(-8);
    w[qxGLSL_MAX_PROGRAM_TEXTURE_GATHER_OFFSET] = 7;
    w[qxGLSL_MAX_VERTEX_ATTRIBS] = 16;
    w[qxGLSL_MAX_VARYING_VECTORS] = 16;
    w[qxGLSL_MAX_VERTEX_OUTPUT_VECTORS] = 16;
    w[qxGLSL_MAX_FRAGMENT_INPUT_VECTORS] = 15;
    for (int i = 21; i <= 29; ++i)
        w[i] = 16;
    w[qxGLSL_MAX_VERTEX_UNIFORM_VECTORS] = 256;
    w[qxGLSL_MAX_FRAGMENT_UNIFORM_VECTORS] = 224;
    for (int i = qxGLSL_MAX_COMPUTE_UNIFORM_VECTORS; i <= 35; ++i)
        w[i] = 256;
    w[qxGLSL_MAX_UNIFORM_LOCATIONS] = 1024;
    w[qxGLSL_MAX_UNIFORM_BUFFER_BINDINGS] = 36;
    for (int i = 60; i <= 76; ++i)
        w[i] = 1;
    w[qxGLSL_MAX_ATOMIC_COUNTER_BUFFER_SIZE] = 32;
    w[qxGLSL_MAX_SHADER_STORAGE_BUFFER_BINDINGS] = 8;
    w[qxGLSL_MAX_STORAGE_BLOCK_BINDING_POINTS] = 8;
    for (int i = qxGLSL_MAX_VERTEX_IMAGE_UNIFORMS; i <= 103; ++i)
        w[i] = 4;
    w[qxGLSL_MAX_IMAGE_UNITS] = 8;
    for (int i = 0; i < 3; ++i)
        w[qxGLSL_MAX_COMPUTE_WORK_GROUP_COUNT_X + i] = 65535;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X] = 128;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X + 1] = 128;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_SIZE_X + 2] = 64;
    w[qxGLSL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS] = 128;
    w[qxGLSL_MAX_COMPUTE_SHARED_MEMORY_SIZE] = 16384;
    w[qxGLSL_MAX_PATCH_VERTICES] = 32;
    w[qxGLSL_MAX_TESS_GEN_LEVEL] = 64;
    w[qxGLSL_MAX_GEOMETRY_OUTPUT_VERTICES] = 256;
    w[qxGLSL_MAX_GEOMETRY_INVOCATIONS] = 32;
    w[qxGLSL_MAX_CLIP_DISTANCES] = 8;
    w[qxGLSL_MAX_CULL_DISTANCES] = 8;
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
