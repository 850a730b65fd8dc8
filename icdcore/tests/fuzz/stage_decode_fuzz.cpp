// Feeds arbitrary words to the stage decoder that pipeline creation calls,
// for each stage slot with the entry name "main", and the same bytes to the
// loader of cached stage binaries: both must read only what they are given,
// and a shader they accept must have its interface counts within bounds.
#include <cstdlib>
#include <cstring>

#include "tsc_pipeline.h"

static void check(const tscSTAGE_SHADER *s) {
    if (s->inputCount > TSC_STAGE_MAX_INTERFACE || s->outputCount > TSC_STAGE_MAX_INTERFACE ||
        s->resourceCount > TSC_STAGE_MAX_INTERFACE || s->pairCount > TSC_STAGE_MAX_PAIRS ||
        s->stage >= TSC_STAGE_SLOTS || std::memchr(s->entry, 0, TSC_STAGE_MAX_NAME) == nullptr)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20)
        return 0;
    uint32_t *words = static_cast<uint32_t *>(std::malloc(size != 0 ? size : 1));
    if (size != 0)
        std::memcpy(words, data, size);
    for (uint32_t slot = 0; slot < TSC_STAGE_SLOTS; ++slot) {
        tscSPEC_LIST list{"main", slot, 0, nullptr};
        tscDECODE_PARAMS p{};
        p.code = reinterpret_cast<uintptr_t>(words);
        p.codeSize = static_cast<uint32_t>(size);
        p.specList = reinterpret_cast<uintptr_t>(&list);
        p.flags = TSC_DECODE_BASE;
        tscSTAGE_SHADER *s = nullptr;
        const int32_t r = qxSPV_Decode(&p, &s);
        if ((r == 0) != (s != nullptr))
            std::abort();
        if (s != nullptr) {
            check(s);
            if (s->stage != slot || std::strcmp(s->entry, "main") != 0)
                std::abort();
        }
        tscDestroyStageShader(s);
    }
    tscSTAGE_SHADER *loaded = nullptr;
    if (tscLoadStageShader(words, static_cast<uint32_t>(size), &loaded) == 0)
        check(loaded);
    tscDestroyStageShader(loaded);
    std::free(words);
    return 0;
}
