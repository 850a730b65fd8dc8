// SPIR-V word streams of a chosen opcode histogram for the tests of the
// application rules: the five header words, then each opcode's instructions
// with word counts 1 to 3 (operands zero), interleaved; optionally padded
// with OpNop to an exact byte size.
#ifndef VARNO5_TWEAK_WORDS_H
#define VARNO5_TWEAK_WORDS_H

#include <cstdint>
#include <vector>

namespace icdtest {

struct OpCount {
    uint16_t opcode;
    uint32_t count;
};

inline std::vector<uint32_t> opcodeStream(const std::vector<OpCount> &ops, size_t bytes = 0) {
    std::vector<uint32_t> w = {0x07230203u, 0x00010000u, 0u, 100u, 0u};
    uint32_t emitted = 0;
    std::vector<uint32_t> left;
    for (const OpCount &o : ops)
        left.push_back(o.count);
    for (bool any = true; any;) {
        any = false;
        for (size_t k = 0; k < ops.size(); ++k) {
            if (left[k] == 0)
                continue;
            any = true;
            --left[k];
            const uint32_t length = 1 + emitted++ % 3;
            w.push_back(length << 16 | ops[k].opcode);
            for (uint32_t i = 1; i < length; ++i)
                w.push_back(0);
        }
    }
    while (w.size() * 4 < bytes)
        w.push_back(1u << 16); // OpNop
    return w;
}

} // namespace icdtest

#endif
