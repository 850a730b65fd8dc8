// Feeds arbitrary bytes, as a saved stage shader, to the loader that
// pipeline-cache data reaches: with the first byte's low bit set the rest
// is given the check sum it must carry first, so the fuzzer reaches the checks
// of the record and the module behind it. A stage the loader accepts must
// keep its counts within its record, save again, load from what it saved
// and link on its own (or be refused by the link) without reading outside
// what it was given; whatever happens, every stage and module made goes
// with the stages destroyed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tsc_pipeline.h"
#include "tsc_pipeline_testctl.h"
#include "tsc_program.h"

namespace {

void check(const tscSTAGE_SHADER *s) {
    if (s->inputCount > TSC_STAGE_MAX_INTERFACE || s->outputCount > TSC_STAGE_MAX_INTERFACE ||
        s->resourceCount > TSC_STAGE_MAX_INTERFACE || s->pairCount > TSC_STAGE_MAX_PAIRS ||
        s->wideImageCount > TSC_STAGE_MAX_PAIRS || s->layeredImageCount > TSC_STAGE_MAX_PAIRS ||
        s->stage >= TSC_STAGE_SLOTS || std::memchr(s->entry, 0, TSC_STAGE_MAX_NAME) == nullptr)
        std::abort();
}

/* Links the stage alone and releases what the link made. */
void linkAlone(tscSTAGE_SHADER *s) {
    tscLINK_PARAMS lp{};
    lp.version = 10;
    lp.shaders[s->stage] = reinterpret_cast<uint64_t>(s);
    tscPEP pep{};
    tscHW_PIPELINE_SHADERS_STATES states{};
    if (tscLinkProgram(&lp, &pep, &states) != 0) {
        if (pep.entries != nullptr || states.stateBuffer != nullptr)
            std::abort(); // a failed link leaves both records empty
        return;
    }
    int context = 0;
    tscFinalizeHwPipelineShadersStates(&context, &states);
    tscFinalizePEP(&pep);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    const int64_t shaders = tsc_pipe_testctl_live_shaders();
    const int64_t modules = tsc_pipe_testctl_live_modules();
    // An exact-size copy, so that a read past the end is caught.
    const uint32_t n = static_cast<uint32_t>(size - 1);
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(n != 0 ? n : 1));
    std::memcpy(bytes, data + 1, n);
    if ((data[0] & 1u) != 0)
        tsc_pipe_testctl_seal_binary(bytes, n);
    tscSTAGE_SHADER *loaded = nullptr;
    const int32_t r = tscLoadStageShader(bytes, n, &loaded);
    if ((r == 0) != (loaded != nullptr))
        std::abort();
    if (loaded != nullptr) {
        check(loaded);
        uint32_t again = 0;
        if (tscQueryShaderBinarySize(loaded, &again) != 0 || again != n)
            std::abort(); // the same record and module save as many bytes
        std::vector<uint8_t> resaved(again);
        tscSTAGE_SHADER *reloaded = nullptr;
        if (tscSaveStageShader(loaded, resaved.data(), again) != 0 ||
            tscLoadStageShader(resaved.data(), again, &reloaded) != 0)
            std::abort();
        tscSTAGE_SHADER *copy = nullptr;
        if (tscCopyStageShader(reloaded, &copy) != 0)
            std::abort();
        tscDestroyStageShader(reloaded);
        linkAlone(copy);
        tscDestroyStageShader(copy);
        tscDestroyStageShader(loaded);
    }
    std::free(bytes);
    if (tsc_pipe_testctl_live_shaders() != shaders || tsc_pipe_testctl_live_modules() != modules)
        std::abort(); // every stage made, and its module, is gone
    return 0;
}
