// Feeds arbitrary words to the SPIR-V pre-decoder: it must read only the
// words it is given and, when it accepts them, describe entry points whose
// names are terminated and whose ids lie below the bound.
#include <cstdlib>
#include <cstring>

#include "vk_spirv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20)
        return 0;
    // Exact-size, word-aligned copy (the driver hands over its own copy).
    uint32_t *words = static_cast<uint32_t *>(std::malloc(size != 0 ? size : 1));
    if (size != 0)
        std::memcpy(words, data, size);
    qxSPV_DECODE_INFO info{};
    info.code = reinterpret_cast<uintptr_t>(words);
    info.codeSize = static_cast<uint32_t>(size);
    info.flags = QX_SPV_DECODE_FLAGS;
    qxSPV_MODULE *m = nullptr;
    const int32_t r = qxSPV_PreDecode(&info, &m);
    if ((r == 0) != (m != nullptr))
        std::abort();
    if (m != nullptr) {
        if (m->entryPointCount > QX_SPV_MAX_ENTRY_POINTS)
            std::abort();
        for (uint32_t i = 0; i < m->entryPointCount; ++i)
            if (m->entryPoints[i].id >= m->bound ||
                std::memchr(m->entryPoints[i].name, 0, QX_SPV_MAX_NAME) == nullptr)
                std::abort();
    }
    qxSPV_PostDecode(m);
    std::free(words);
    return 0;
}
