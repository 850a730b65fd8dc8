/* Pre-decoding of SPIR-V modules: the physical layout of a module (header
 * words, then instructions whose first word gives their word count) and its
 * entry points. */
#include "vk_spirv.h"

#include <cstdlib>
#include <cstring>

#include <glslang/SPIRV/spirv.hpp>

namespace {

/* Highest SPIR-V version the reader knows (1.6). */
const uint32_t kMaxVersion = 0x00010600u;

/* A literal string operand starting at words[0] within n words: its length
 * in bytes when a terminating zero lies inside, else -1. */
int64_t literalLength(const uint32_t *words, uint32_t n) {
    const char *bytes = reinterpret_cast<const char *>(words);
    const size_t room = static_cast<size_t>(n) * 4;
    const void *end = std::memchr(bytes, 0, room);
    return end == nullptr ? -1 : static_cast<const char *>(end) - bytes;
}

/* Reads an OpEntryPoint of n words (first word included). */
bool readEntryPoint(const uint32_t *inst, uint32_t n, uint32_t bound, qxSPV_MODULE *m) {
    if (n < 4 || m->entryPointCount >= QX_SPV_MAX_ENTRY_POINTS)
        return false;
    const int64_t length = literalLength(inst + 3, n - 3);
    if (length < 0 || length >= static_cast<int64_t>(QX_SPV_MAX_NAME) || inst[2] >= bound)
        return false;
    qxSPV_ENTRY_POINT &e = m->entryPoints[m->entryPointCount++];
    e.executionModel = inst[1];
    e.id = inst[2];
    std::memcpy(e.name, inst + 3, static_cast<size_t>(length));
    e.name[length] = '\0';
    return true;
}

} // namespace

int32_t qxSPV_PreDecode(const qxSPV_DECODE_INFO *info, qxSPV_MODULE **module) {
    if (module == nullptr)
        return -1;
    *module = nullptr;
    if (info == nullptr || info->code == 0 || info->codeSize % 4 != 0 ||
        info->codeSize < QX_SPV_HEADER_WORDS * 4)
        return -1;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(info->code));
    const uint32_t count = info->codeSize / 4;
    const uint32_t version = words[1];
    if (words[0] != spv::MagicNumber || (version & 0xFF0000FFu) != 0 || version < 0x00010000u ||
        version > kMaxVersion || words[3] == 0)
        return -1;
    qxSPV_MODULE *m = static_cast<qxSPV_MODULE *>(std::calloc(1, sizeof(qxSPV_MODULE)));
    if (m == nullptr)
        return -1;
    m->version = version;
    m->generator = words[2];
    m->bound = words[3];
    for (uint32_t pos = QX_SPV_HEADER_WORDS; pos < count;) {
        const uint32_t n = words[pos] >> spv::WordCountShift;
        const uint32_t opcode = words[pos] & spv::OpCodeMask;
        if (n == 0 || n > count - pos ||
            (opcode == spv::OpEntryPoint && !readEntryPoint(words + pos, n, m->bound, m))) {
            std::free(m);
            return -1;
        }
        ++m->instructionCount;
        pos += n;
    }
    *module = m;
    return 0;
}

int32_t qxSPV_PostDecode(qxSPV_MODULE *module) {
    std::free(module);
    return 0;
}
