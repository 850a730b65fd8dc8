/* The block-compressed texture fixtures (platform/kal/tests/texblocks,
 * made by scripts/make-texblock-fixtures.py): blocks, and the texels an
 * independent decoder made of them. TEXBLOCKS_DIR names their folder. */
#ifndef KAL_TESTS_TEXBLOCK_FIXTURE_H
#define KAL_TESTS_TEXBLOCK_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef KAL_TEXBLOCKS_DECODER
#include "sim/kal_sim_texblocks.h"
#endif

namespace texblocks {

/* VkFormat numbers of the families. */
constexpr uint32_t kEtc2First = 147, kEacFirst = 153, kEacLast = 156, kAstcFirst = 157,
                   kAstcLast = 184;

inline bool isEac(uint32_t vk) {
    return vk >= kEacFirst && vk <= kEacLast;
}
inline bool isSigned(uint32_t vk) {
    return vk == kEacFirst + 1 || vk == kEacLast;
}
/* The sRGB forms: every second ETC2 and ASTC format. */
inline bool isSrgb(uint32_t vk) {
    return (vk >= kEtc2First && vk < kEacFirst && (vk - kEtc2First) % 2 == 1) ||
           (vk >= kAstcFirst && vk <= kAstcLast && (vk - kAstcFirst) % 2 == 1);
}

/* A 16-bit EAC component in the 8-bit steps the reference decoder gives
 * its texels in: it decodes EAC to 8 bits, and signed EAC with the values
 * below zero as zero (so a signed component is judged from zero up). */
inline int eacStep(uint32_t vk, uint16_t raw) {
    if (isSigned(vk)) {
        int16_t v = 0;
        std::memcpy(&v, &raw, 2);
        return static_cast<int>(std::lround(std::max<int>(v, 0) * 255.0 / 32767.0));
    }
    return static_cast<int>(std::lround(raw * 255.0 / 65535.0));
}

struct Fixture {
    std::string name;
    uint32_t vkFormat = 0, width = 0, height = 0, blockWidth = 0, blockHeight = 0;
    uint32_t decodedBytes = 0; /* of one reference texel */
    bool srgb = false;
    std::vector<uint8_t> blocks, reference;
#ifdef KAL_TEXBLOCKS_DECODER
    kal_sim::BlockFormat format = kal_sim::BlockFormat::Astc;
#endif
};

/* The fixtures' names (without the .tlmb), sorted. */
inline std::vector<std::string> fixtureNames() {
    std::vector<std::string> out;
    if (DIR *d = opendir(TEXBLOCKS_DIR)) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".tlmb") == 0)
                out.push_back(n.substr(0, n.size() - 5));
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

/* Reads a fixture; false when it is missing or malformed. */
inline bool load(const std::string &name, Fixture *f) {
    std::ifstream in(std::string(TEXBLOCKS_DIR) + "/" + name + ".tlmb", std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    constexpr size_t kHead = 32;
    if (data.size() < kHead || std::memcmp(data.data(), "TLMB", 4) != 0)
        return false;
    uint32_t w[7];
    std::memcpy(w, &data[4], sizeof w);
    f->name = name;
    f->vkFormat = w[0];
    f->width = w[1];
    f->height = w[2];
    f->blockWidth = w[3];
    f->blockHeight = w[4];
    f->decodedBytes = w[6];
    f->srgb = isSrgb(f->vkFormat);
    const size_t blockBytes = w[5];
    const size_t refBytes = static_cast<size_t>(f->width) * f->height * f->decodedBytes;
    if (data.size() != kHead + blockBytes + refBytes)
        return false;
    f->blocks.assign(data.begin() + kHead, data.begin() + static_cast<long>(kHead + blockBytes));
    f->reference.assign(data.begin() + static_cast<long>(kHead + blockBytes), data.end());
#ifdef KAL_TEXBLOCKS_DECODER
    using kal_sim::BlockFormat;
    static const BlockFormat kEtc[] = {BlockFormat::Etc2Rgb8,   BlockFormat::Etc2Rgb8,
                                       BlockFormat::Etc2Rgb8A1, BlockFormat::Etc2Rgb8A1,
                                       BlockFormat::Etc2Rgba8,  BlockFormat::Etc2Rgba8,
                                       BlockFormat::EacR11,     BlockFormat::EacR11Snorm,
                                       BlockFormat::EacR11G11,  BlockFormat::EacR11G11Snorm};
    if (f->vkFormat >= kEtc2First && f->vkFormat <= kEacLast)
        f->format = kEtc[f->vkFormat - kEtc2First];
    else if (f->vkFormat >= kAstcFirst && f->vkFormat <= kAstcLast)
        f->format = BlockFormat::Astc;
    else
        return false;
#endif
    return true;
}

} // namespace texblocks

#endif
