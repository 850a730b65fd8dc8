// Helpers of the chip-layer word tests: a device whose 3D row has exactly
// the features a case sets, and a runner that checks a helper's words
// (counted and written alike, decodable, single-register loads only) and
// returns them as (register, value) pairs.
#ifndef VARNO5_TEST_WORDS_H
#define VARNO5_TEST_WORDS_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw_stream.h"
#include "kal_cmdstream.h"
#include "varno5_cmd.h"
#include "vk_device.h"

namespace icdtest {

using Loads = std::vector<std::pair<uint32_t, uint32_t>>;

inline uint32_t f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline uint32_t half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t u;
    std::memcpy(&u, &h, sizeof u);
    return u;
}

/* A device whose 3D row has exactly the features a case sets. */
struct Chip {
    qxsCHIP_FEATURE_RECORD row;
    std::unique_ptr<__vkDevice> device{new __vkDevice{}};
    Chip() {
        std::memcpy(&row, qxChipFeatureTable(), sizeof row);
        std::memset(row.flags, 0, sizeof row.flags);
    }
    Chip(const Chip &) = delete;
    Chip &set(unsigned byteOffset, unsigned bit) {
        reinterpret_cast<unsigned char *>(&row)[byteOffset] |=
            static_cast<unsigned char>(1u << bit);
        return *this;
    }
    /* Sets a feature bit by its name in the hardware vocabulary. */
    Chip &set(enum hw_feature f) {
        unsigned byte = 0, bit = 0;
        return hwFeatureBit(f, &byte, &bit) ? set(byte, bit) : *this;
    }
    __vkDevice *dev() {
        device->row3d = &row;
        return device.get();
    }
};

/* Each (register, value) written out field by field (hwDescribe): two
 * lists describe alike exactly when they are equal, and a difference
 * shows as the register and field it is in. */
inline std::vector<std::string> describe(const Loads &loads) {
    std::vector<std::string> out;
    for (const auto &l : loads)
        out.push_back(hwDescribe(l.first, l.second));
    return out;
}

/* Runs a helper once counting and once writing; both counts agree, the
 * stream decodes, and it is made of single-register loads only. */
template <typename Emit> Loads emit(Emit f) {
    varno5_words counter{nullptr, 0};
    EXPECT_EQ(f(&counter), VK_SUCCESS);
    std::vector<uint32_t> words(counter.n + 1, 0xA5A5A5A5u);
    varno5_words w{words.data(), 0};
    EXPECT_EQ(f(&w), VK_SUCCESS);
    EXPECT_EQ(w.n, counter.n);
    EXPECT_EQ(words.back(), 0xA5A5A5A5u) << "wrote past the counted words";
    words.pop_back();
    size_t at = 0;
    EXPECT_EQ(
        kal_cmdstream_decode(words.data(), words.size(), nullptr, 0, nullptr, 0, nullptr, &at),
        KAL_CMDSTREAM_OK)
        << "at word " << at;
    Loads loads;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        EXPECT_EQ(words[i] & 0xFFFF0000u, 0x08010000u) << "word " << i;
        loads.emplace_back(words[i] & 0xFFFFu, words[i + 1]);
    }
    return loads;
}

} // namespace icdtest

#endif
