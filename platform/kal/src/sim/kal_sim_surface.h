/* Surfaces as the simulated GPU's copy engines (the BLT engine and the
 * resolve engine) reach them: host pointers of GPU byte ranges, the sample
 * layouts and the tile-status model of kal_gpu_testctl.h, and the checked
 * collection of a rectangle's samples. */
#ifndef KAL_SIM_SURFACE_H
#define KAL_SIM_SURFACE_H

#include <algorithm>
#include <cmath>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

#include "gpu_hw.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"

namespace kal_gpu {
namespace surface {

constexpr uint32_t kTile = 4;          /* samples per tile side */
constexpr uint32_t kSuperTile = 64;    /* samples per super-tile side */
constexpr uint32_t kBlockBytes = 1024; /* surface bytes per tile-status byte (resolve engine) */

/* Where an engine counts a refused operation, with its reason. */
typedef void (*FaultSink)(const std::string &text);

/* The memory the engine reaches: host pointers of GPU byte ranges. */
class Memory {
  public:
    Memory(kal_gpu::GpuToCpu toCpu, void *context) : toCpu_(toCpu), context_(context) {}

    /* Host pointer of [address, address + len) in one live node, or NULL. */
    unsigned char *range(uint64_t address, uint64_t len) const {
        if (len == 0 || address > 0xFFFFFFFFull || len > 0x100000000ull - address)
            return nullptr;
        const uint32_t a = static_cast<uint32_t>(address);
        if (len <= 8) {
            if (void *p = toCpu_(context_, a))
                return static_cast<unsigned char *>(p);
            if (address + len < 8)
                return nullptr;
            void *q = toCpu_(context_, static_cast<uint32_t>(address + len - 8));
            return q == nullptr ? nullptr : static_cast<unsigned char *>(q) + (8 - len);
        }
        unsigned char *p = static_cast<unsigned char *>(toCpu_(context_, a));
        unsigned char *q = static_cast<unsigned char *>(
            toCpu_(context_, static_cast<uint32_t>(address + len - 8)));
        if (p == nullptr || q == nullptr || q < p || static_cast<uint64_t>(q - p) != len - 8)
            return nullptr;
        return p;
    }

  private:
    kal_gpu::GpuToCpu toCpu_;
    void *context_;
};

/* A surface as the engine sees it. */
struct Surface {
    uint32_t address;
    uint32_t config;
    uint32_t bpp;                 /* bytes per sample */
    uint32_t end;                 /* last byte address the operation may touch */
    uint32_t block = kBlockBytes; /* surface bytes one tile-status byte describes */

    uint32_t stride() const { return hw_blt_src_config_stride_get(config); }
    uint64_t sampleAddress(uint32_t x, uint32_t y) const {
        return address + kal_gpu_testctl_texel_offset(config, bpp, x, y);
    }
    /* Tile-status byte of the block holding a byte address. */
    uint64_t blockOf(uint64_t byteAddress) const { return (byteAddress - address) / block; }
};

struct Rect {
    uint32_t x, y, w, h;
};

/* The rectangle of an origin word (SRC_ORIGIN and DST_ORIGIN alike) and a
 * size word. */
inline Rect rectOf(uint32_t origin, uint32_t size) {
    return {hw_blt_dst_origin_x_get(origin), hw_blt_dst_origin_y_get(origin),
            hw_blt_size_width_get(size), hw_blt_size_height_get(size)};
}

/* The pattern byte for a byte address: samples of 4 bytes or less take
 * the low word (the packing replicates smaller patterns across it), larger
 * ones the 64-bit pattern. */
inline uint8_t patternByte(uint64_t pattern, uint64_t address, uint32_t bpp) {
    const uint64_t at = bpp <= 4 ? (address & 3u) : (address & 7u);
    return static_cast<uint8_t>(pattern >> (8 * at));
}

/* The mean of n (at most 4) normalised samples of bits bits, in sample
 * order, as the shader core resolves them: each sample as a float (its
 * value times 1/(2^bits - 1)), summed, scaled by 1/n and rounded to the
 * nearest value (halves to even). The copy engines resolve with it so that
 * their pixels agree with the shader core's bit for bit; meanOfSamples is
 * its 8-bit form. */
inline uint32_t meanOfNormalised(const uint32_t *samples, uint32_t n, uint32_t bits) {
    const float top = static_cast<float>((1u << bits) - 1u);
    const float unit = 1.0f / top;
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        sum += static_cast<float>(samples[i]) * unit;
    float v = sum * (1.0f / static_cast<float>(n)) * top;
    v = v < 0.0f ? 0.0f : (v > top ? top : v);
    return static_cast<uint32_t>(std::nearbyint(v));
}

inline uint8_t meanOfSamples(const uint8_t *samples, uint32_t n) {
    uint32_t wide[4] = {};
    for (uint32_t i = 0; i < n && i < 4; ++i)
        wide[i] = samples[i];
    return static_cast<uint8_t>(meanOfNormalised(wide, n < 4 ? n : 4, 8));
}

/* The component widths of a packed pixel of normalised components, from
 * bit 0 up, ending at the first 0. */
struct PackedLayout {
    uint32_t bytes;
    uint8_t widths[5];
};

/* The component widths of the copy engines' format codes whose normalised
 * components are not whole bytes (both engines number these layouts
 * alike); false for the other codes. */
static_assert(HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4 == HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4 &&
                  HW_BLT_SRC_CONFIG_FORMAT_A1R5G5B5 == HW_RS_CONFIG_SRC_FORMAT_A1R5G5B5 &&
                  HW_BLT_SRC_CONFIG_FORMAT_R5G6B5 == HW_RS_CONFIG_SRC_FORMAT_R5G6B5 &&
                  HW_BLT_SRC_CONFIG_FORMAT_A2R10G10B10 == HW_RS_CONFIG_SRC_FORMAT_A2R10G10B10,
              "the engines' packed format codes differ");
inline bool packedLayout(uint32_t code, PackedLayout *layout) {
    static const struct {
        uint32_t code;
        PackedLayout layout;
    } kCodes[] = {
        {HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, {2, {4, 4, 4, 4, 0}}},
        {HW_BLT_SRC_CONFIG_FORMAT_A1R5G5B5, {2, {5, 5, 5, 1, 0}}},
        {HW_BLT_SRC_CONFIG_FORMAT_R5G6B5, {2, {5, 6, 5, 0, 0}}},
        {HW_BLT_SRC_CONFIG_FORMAT_A2R10G10B10, {4, {10, 10, 10, 2, 0}}},
    };
    for (const auto &c : kCodes)
        if (c.code == code) {
            *layout = c.layout;
            return true;
        }
    return false;
}

/* The pixel whose every component is the mean (as meanOfNormalised) of
 * that component of n (at most 4) samples of a packed layout. */
inline void meanOfPacked(const unsigned char *const *samples, uint32_t n, const PackedLayout &l,
                         unsigned char *out) {
    uint32_t words[4] = {};
    for (uint32_t i = 0; i < n && i < 4; ++i)
        for (uint32_t k = 0; k < l.bytes; ++k)
            words[i] |= static_cast<uint32_t>(samples[i][k]) << (8 * k);
    uint32_t result = 0, shift = 0;
    for (uint32_t c = 0; c < 5 && l.widths[c] != 0; shift += l.widths[c], ++c) {
        const uint32_t mask = (1u << l.widths[c]) - 1u;
        uint32_t field[4] = {};
        for (uint32_t i = 0; i < n && i < 4; ++i)
            field[i] = (words[i] >> shift) & mask;
        result |= meanOfNormalised(field, n < 4 ? n : 4, l.widths[c]) << shift;
    }
    for (uint32_t k = 0; k < l.bytes; ++k)
        out[k] = static_cast<unsigned char>(result >> (8 * k));
}

/* The mean pixel of the rx x ry (at most 4) samples from sample (x, y) on
 * of packed samples kept `width` a row. */
inline void meanOfPackedBlock(const unsigned char *bytes, size_t width, uint32_t x, uint32_t y,
                              uint32_t rx, uint32_t ry, const PackedLayout &l, unsigned char *out) {
    const unsigned char *samples[4] = {};
    for (uint32_t b = 0; b < ry; ++b)
        for (uint32_t a = 0; a < rx && b * rx + a < 4; ++a)
            samples[b * rx + a] = &bytes[((y + b) * width + x + a) * l.bytes];
    meanOfPacked(samples, rx * ry, l, out);
}

/* The samples of a rectangle with host pointers, checked against the
 * surface's end; false (and a fault) when any one fails. */
inline bool collect(const Memory &mem, const Surface &s, const Rect &r, const char *what,
                    std::vector<std::pair<uint64_t, unsigned char *>> *out, FaultSink fault) {
    out->clear();
    out->reserve(static_cast<size_t>(r.w) * r.h);
    for (uint32_t y = r.y; y < r.y + r.h; ++y)
        for (uint32_t x = r.x; x < r.x + r.w; ++x) {
            const uint64_t a = s.sampleAddress(x, y);
            if (a + s.bpp - 1 > s.end) {
                fault(std::string(what) + ": past the end register");
                return false;
            }
            unsigned char *p = mem.range(a, s.bpp);
            if (p == nullptr) {
                fault(std::string(what) + ": memory no live node holds");
                return false;
            }
            out->push_back({a, p});
        }
    return true;
}

/* Blocks of the surface that the samples touch, in order, once each. */
inline std::vector<uint64_t>
blocksOf(const Surface &s, const std::vector<std::pair<uint64_t, unsigned char *>> &samples) {
    std::vector<uint64_t> blocks;
    for (const auto &sp : samples)
        for (uint64_t b = s.blockOf(sp.first); b <= s.blockOf(sp.first + s.bpp - 1); ++b)
            if (blocks.empty() || blocks.back() != b)
                blocks.push_back(b);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    return blocks;
}

/* Blocks among those the samples touch whose status says "fast-clear
 * value": filled with pattern (up to the end register) and marked plain. */
inline bool resolveBlocks(const Memory &mem, const Surface &s, uint32_t tsAddress,
                          const std::vector<std::pair<uint64_t, unsigned char *>> &samples,
                          uint64_t pattern, FaultSink fault) {
    const std::vector<uint64_t> blocks = blocksOf(s, samples);
    for (uint64_t b : blocks) {
        unsigned char *st = mem.range(tsAddress + b, 1);
        if (st == nullptr) {
            fault("tile status: memory no live node holds");
            return false;
        }
        if (*st == 0)
            continue;
        const uint64_t first = s.address + b * s.block;
        if (first > s.end)
            continue;
        const uint64_t last = first + s.block - 1 < s.end ? first + s.block - 1 : s.end;
        unsigned char *p = mem.range(first, last - first + 1);
        if (p == nullptr) {
            fault("tile fill: memory no live node holds");
            return false;
        }
        const uint64_t n = last - first + 1;
        for (uint64_t k = 0; k < n; ++k)
            p[k] = patternByte(pattern, first + k, s.bpp);
        *st = 0;
    }
    return true;
}

} // namespace surface
} // namespace kal_gpu

#endif
