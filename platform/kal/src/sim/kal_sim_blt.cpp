/* The simulated GPU's BLT engine: clears, fills, image copies and linear
 * copies on the video memory, in the surface layouts and the tile-status
 * model that kal_gpu_testctl.h describes. Every operation checks all the
 * bytes it would touch first and is refused whole (counted as a fault)
 * when one of them lies outside its end register or outside live memory. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kal_lasting.h"
#include "kal_cmdstream.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"
#include "kal_sim_surface.h"

namespace {

std::mutex g_mutex;
size_t g_operations = 0;
size_t g_faults = 0;
kal::Lasting<std::string> g_lastFaultStore; /* kal_lasting.h */
std::string &g_lastFault = *g_lastFaultStore;

/* Index of a BLT register in the engine's register bank. */
constexpr uint32_t at(uint32_t reg) {
    return reg - HW_BLT__FIRST;
}

/* The tile status of the chips with the BLT engine: 4 bits per tile of
 * 128 bytes, 256 bytes in the wide 2 x 2 multisample layout (multisample
 * mode 3); one status byte so describes KAL_GPU_BLT_TS_BLOCK
 * (KAL_GPU_BLT_TS_BLOCK_WIDE) bytes of the surface, and the engine reads
 * and writes it a byte at a time. */
constexpr uint32_t kTilesPerStatusByte = 2;
constexpr uint32_t kTileBytes = KAL_GPU_BLT_TS_BLOCK / kTilesPerStatusByte;
constexpr uint32_t kWideTileBytes = KAL_GPU_BLT_TS_BLOCK_WIDE / kTilesPerStatusByte;

uint32_t statusBlock(uint32_t config) {
    return hw_blt_dst_config_msaa_get(config) == HW_BLT_DST_CONFIG_MSAA_X4
               ? KAL_GPU_BLT_TS_BLOCK_WIDE
               : KAL_GPU_BLT_TS_BLOCK;
}

using namespace kal_gpu::surface;

/* An operation the engine did not carry out: counted, and a device fault
 * the driver reports, never a silent success. */
void fault(const std::string &text) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_faults;
        g_lastFault = text;
    }
    kal_gpu::deviceFault("BLT engine: " + text);
}

/* Bytes per sample of a format code, 0 for a code the engine does not know. */
uint32_t codeBytes(uint32_t code) {
    switch (code) {
    case HW_BLT_SRC_CONFIG_FORMAT_R8:
        return 1;
    case HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4:
    case HW_BLT_SRC_CONFIG_FORMAT_A1R5G5B5:
    case HW_BLT_SRC_CONFIG_FORMAT_R5G6B5:
    case HW_BLT_SRC_CONFIG_FORMAT_D16:
    case HW_BLT_SRC_CONFIG_FORMAT_R8G8:
        return 2;
    case HW_BLT_SRC_CONFIG_FORMAT_X24:
        return 3;
    case HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8:
    case HW_BLT_SRC_CONFIG_FORMAT_A2R10G10B10:
    case HW_BLT_SRC_CONFIG_FORMAT_X32:
        return 4;
    case HW_BLT_SRC_CONFIG_FORMAT_X64:
        return 8;
    default:
        return 0;
    }
}

/* Samples across and down of a multisample mode, false for an unknown mode. */
bool samplesOf(uint32_t config, uint32_t *sx, uint32_t *sy) {
    switch (hw_blt_dst_config_msaa_get(config)) {
    case HW_BLT_DST_CONFIG_MSAA_NONE:
        *sx = *sy = 1;
        return true;
    case HW_BLT_DST_CONFIG_MSAA_X2:
        *sx = 2;
        *sy = 1;
        return true;
    case HW_BLT_DST_CONFIG_MSAA_X4:
        *sx = *sy = 2;
        return true;
    default:
        return false;
    }
}

uint32_t selectOf(uint32_t swizzle, uint32_t i) {
    return (swizzle >> (3 * i)) & 7u;
}

/* The component selects past the four components: zero and one. */
constexpr uint32_t kSelectZero = 4, kSelectOne = 5;

/* Where the components red, green, blue and alpha (0..3, the selects'
 * numbering) of a pixel of a format code lie among its bytes (-1: absent);
 * false for a code whose components the engine does not convert. Code 6
 * keeps blue in its lowest byte and red in its third (A8R8G8B8). */
bool componentBytes(uint32_t code, int at[4]) {
    static const struct {
        uint32_t code;
        int at[4];
    } kCodes[] = {
        {HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8, {2, 1, 0, 3}},
        {HW_BLT_SRC_CONFIG_FORMAT_R8, {0, -1, -1, -1}},
        {HW_BLT_SRC_CONFIG_FORMAT_R8G8, {0, 1, -1, -1}},
    };
    for (const auto &c : kCodes)
        if (c.code == code) {
            std::copy(c.at, c.at + 4, at);
            return true;
        }
    return false;
}

/* The byte of a selected component of a pixel (selects 4 and 5: zero and
 * one; an absent component reads as zero, alpha as one). */
uint8_t selectedByte(const unsigned char *p, const int at[4], uint32_t select) {
    if (select == kSelectOne || (select == 3 && at[3] < 0))
        return 0xFF;
    if (select > 3 || at[select] < 0)
        return 0;
    return p[at[select]];
}

uint64_t pair(const uint32_t *regs, uint32_t low, uint32_t high) {
    return static_cast<uint64_t>(regs[high]) << 32 | regs[low];
}

void runClear(const uint32_t *regs, const Memory &mem) {
    Surface d{regs[at(HW_BLT_DST_ADDRESS)], regs[at(HW_BLT_DST_CONFIG)],
              hw_blt_engine_config_pixel_bytes_get(regs[at(HW_BLT_ENGINE_CONFIG)]) + 1u,
              regs[at(HW_BLT_DST_END)]};
    d.block = statusBlock(d.config);
    const Rect r = rectOf(regs[at(HW_BLT_DST_ORIGIN)], regs[at(HW_BLT_SIZE)]);
    const uint64_t value = pair(regs, at(HW_BLT_CLEAR_VALUE), at(HW_BLT_CLEAR_VALUE + 1));
    const uint64_t mask = pair(regs, at(HW_BLT_CLEAR_MASK), at(HW_BLT_CLEAR_MASK + 1));
    const bool tsInUse = hw_blt_dst_ts_config_in_use_get(regs[at(HW_BLT_DST_TS_CONFIG)]) != 0 &&
                         regs[at(HW_BLT_DST_TS_ADDRESS)] != 0;
    std::vector<std::pair<uint64_t, unsigned char *>> samples;
    if (!collect(mem, d, r, "clear", &samples, fault))
        return;
    /* Blocks that hold the fast-clear value become plain first, so that the
     * samples outside the rectangle keep their colour. */
    if (tsInUse && !resolveBlocks(mem, d, regs[at(HW_BLT_DST_TS_ADDRESS)], samples,
                                  pair(regs, at(HW_BLT_TS_VALUE), at(HW_BLT_TS_VALUE + 1)), fault))
        return;
    for (auto &sp : samples)
        for (uint32_t k = 0; k < d.bpp; ++k) {
            const uint8_t m = patternByte(mask, sp.first + k, d.bpp);
            sp.second[k] = static_cast<uint8_t>((sp.second[k] & ~m) |
                                                (patternByte(value, sp.first + k, d.bpp) & m));
        }
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_operations;
}

/* Fill from tile status: from the surface address DST_ADDRESS on,
 * TILE_COUNT tiles (ENGINE_CONFIG WIDE_TILES: 256-byte tiles, else 128
 * bytes) whose status, read from DST_TS_ADDRESS + TS_OFFSET on (a byte per
 * two tiles), is not 0 get the fast-clear value SRC_TS_VALUE and are marked
 * plain. The pixel size is ENGINE_CONFIG FILL_PIXEL_SIZE (log2 of the bytes). */
void runFillFromTileStatus(const uint32_t *regs, bool endLoaded, const Memory &mem) {
    const uint32_t config = regs[at(HW_BLT_ENGINE_CONFIG)];
    const uint32_t tileBytes =
        hw_blt_engine_config_wide_tiles_get(config) != 0 ? kWideTileBytes : kTileBytes;
    const uint32_t bpp = 1u << hw_blt_engine_config_fill_pixel_size_get(config);
    const uint64_t address = regs[at(HW_BLT_DST_ADDRESS)];
    const uint64_t status =
        static_cast<uint64_t>(regs[at(HW_BLT_DST_TS_ADDRESS)]) + regs[at(HW_BLT_TS_OFFSET)];
    const uint32_t tiles = regs[at(HW_BLT_TILE_COUNT)];
    const uint64_t pattern = pair(regs, at(HW_BLT_SRC_TS_VALUE), at(HW_BLT_SRC_TS_VALUE + 1));
    if (tiles == 0)
        return;
    if (regs[at(HW_BLT_DST_TS_ADDRESS)] == 0 || hw_blt_engine_config_ts_fill_get(config) == 0) {
        fault("tile-status fill without a tile-status address or its configuration");
        return;
    }
    const uint64_t bytes = static_cast<uint64_t>(tiles) * tileBytes;
    if (endLoaded && address + bytes - 1 > regs[at(HW_BLT_DST_END)]) {
        fault("tile-status fill: past the end register");
        return;
    }
    unsigned char *surface = mem.range(address, bytes);
    unsigned char *st = mem.range(status, (tiles + kTilesPerStatusByte - 1) / kTilesPerStatusByte);
    if (surface == nullptr || st == nullptr) {
        fault("tile-status fill: memory no live node holds");
        return;
    }
    for (uint32_t t = 0; t < tiles; t += kTilesPerStatusByte) {
        unsigned char &flag = st[t / kTilesPerStatusByte];
        if (flag == 0)
            continue;
        const uint64_t first = static_cast<uint64_t>(t) * tileBytes;
        const uint64_t stop = std::min<uint64_t>(first + kTilesPerStatusByte * tileBytes, bytes);
        for (uint64_t k = first; k < stop; ++k)
            surface[k] = patternByte(pattern, address + k, bpp);
        flag = 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_operations;
}

void runLinearCopy(const uint32_t *regs, const Memory &mem) {
    const uint32_t n = regs[at(HW_BLT_BYTE_COUNT)];
    const uint64_t src = regs[at(HW_BLT_SRC_ADDRESS)], dst = regs[at(HW_BLT_DST_ADDRESS)];
    if (n == 0)
        return;
    if (src + n - 1 > regs[at(HW_BLT_SRC_END)] || dst + n - 1 > regs[at(HW_BLT_DST_END)]) {
        fault("linear copy: past the end register");
        return;
    }
    const unsigned char *s = mem.range(src, n);
    unsigned char *d = mem.range(dst, n);
    if (s == nullptr || d == nullptr) {
        fault("linear copy: memory no live node holds");
        return;
    }
    std::memmove(d, s, n);
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_operations;
}

float srgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

void runImageCopy(const uint32_t *regs, const Memory &mem) {
    const uint32_t sCode = hw_blt_src_config_format_get(regs[at(HW_BLT_SRC_CONFIG)]),
                   dCode = hw_blt_dst_config_format_get(regs[at(HW_BLT_DST_CONFIG)]);
    /* Codes of 8-bit components convert into one another through their
     * components (a depth-stencil word read as code 6 gives its stencil
     * byte to an R8 buffer); other codes are copied as they are. */
    int sAt[4], dAt[4];
    const bool components = componentBytes(sCode, sAt) && componentBytes(dCode, dAt);
    if ((sCode != dCode && !components) || codeBytes(sCode) == 0 || codeBytes(dCode) == 0) {
        fault("image copy: format conversion not modelled");
        return;
    }
    const uint32_t bpp = codeBytes(sCode), dBpp = codeBytes(dCode);
    Surface s{regs[at(HW_BLT_SRC_ADDRESS)], regs[at(HW_BLT_SRC_CONFIG)], bpp,
              regs[at(HW_BLT_SRC_END)]};
    Surface d{regs[at(HW_BLT_DST_ADDRESS)], regs[at(HW_BLT_DST_CONFIG)], dBpp,
              regs[at(HW_BLT_DST_END)]};
    s.block = statusBlock(s.config);
    d.block = statusBlock(d.config);
    uint32_t ssx, ssy, dsx, dsy;
    if (!samplesOf(s.config, &ssx, &ssy) || !samplesOf(d.config, &dsx, &dsy) || ssx < dsx ||
        ssy < dsy) {
        fault("image copy: multisample modes not modelled");
        return;
    }
    const uint32_t rx = ssx / dsx, ry = ssy / dsy;
    const Rect sr = rectOf(regs[at(HW_BLT_SRC_ORIGIN)], regs[at(HW_BLT_SIZE)]);
    const Rect dr = {hw_blt_dst_origin_x_get(regs[at(HW_BLT_DST_ORIGIN)]),
                     hw_blt_dst_origin_y_get(regs[at(HW_BLT_DST_ORIGIN)]), sr.w / rx, sr.h / ry};
    const uint32_t sSw = hw_blt_swizzles_src_get(regs[at(HW_BLT_SWIZZLES)]);
    const uint32_t dSw = hw_blt_swizzles_dst_get(regs[at(HW_BLT_SWIZZLES)]);
    const bool sSrgb = hw_blt_src_ts_config_srgb_get(regs[at(HW_BLT_SRC_TS_CONFIG)]) != 0;
    const bool dSrgb = hw_blt_dst_ts_config_srgb_get(regs[at(HW_BLT_DST_TS_CONFIG)]) != 0;
    bool identity = !sSrgb && !dSrgb && sCode == dCode;
    for (uint32_t i = 0; i < 4 && identity; ++i)
        identity = selectOf(dSw, i) <= 3 && selectOf(sSw, selectOf(dSw, i)) == i;
    if (!identity && !components) {
        fault("image copy: swizzle or sRGB of this format not modelled");
        return;
    }
    /* A resolve averages the samples of every format whose normalised
     * components the engine converts: the 8-bit ones (A8R8G8B8, R8, R8G8)
     * and, between surfaces of one code, the packed ones (X4R4G4B4,
     * A1R5G5B5, R5G6B5, A2R10G10B10). The integer flag keeps sample 0. */
    const bool numeric = hw_blt_engine_config_integer_get(regs[at(HW_BLT_ENGINE_CONFIG)]) == 0;
    const bool average = components && numeric;
    PackedLayout packed{};
    const bool packedMean = identity && numeric && packedLayout(sCode, &packed);

    std::vector<std::pair<uint64_t, unsigned char *>> src, dst;
    if (!collect(mem, s, sr, "copy source", &src, fault) ||
        !collect(mem, d, dr, "copy destination", &dst, fault))
        return;
    /* Source tiles that hold the fast-clear value read as that value. */
    const bool sTs = hw_blt_src_ts_config_in_use_get(regs[at(HW_BLT_SRC_TS_CONFIG)]) != 0 &&
                     regs[at(HW_BLT_SRC_TS_ADDRESS)] != 0;
    const uint64_t sClear = pair(regs, at(HW_BLT_TS_VALUE), at(HW_BLT_TS_VALUE + 1));
    std::vector<unsigned char> srcBytes(src.size() * bpp);
    for (size_t i = 0; i < src.size(); ++i) {
        bool cleared = false;
        if (sTs) {
            const unsigned char *st =
                mem.range(regs[at(HW_BLT_SRC_TS_ADDRESS)] + s.blockOf(src[i].first), 1);
            if (st == nullptr) {
                fault("tile status: memory no live node holds");
                return;
            }
            cleared = *st != 0;
        }
        for (uint32_t k = 0; k < bpp; ++k)
            srcBytes[i * bpp + k] =
                cleared ? patternByte(sClear, src[i].first + k, bpp) : src[i].second[k];
    }
    /* A destination tile status in use must show plain blocks: the engine
     * does not merge a copy into blocks that hold a fast-clear value. */
    if (hw_blt_dst_ts_config_in_use_get(regs[at(HW_BLT_DST_TS_CONFIG)]) != 0 &&
        regs[at(HW_BLT_DST_TS_ADDRESS)] != 0)
        for (uint64_t b : blocksOf(d, dst)) {
            const unsigned char *st = mem.range(regs[at(HW_BLT_DST_TS_ADDRESS)] + b, 1);
            if (st == nullptr || *st != 0) {
                fault("image copy: destination blocks hold a fast-clear value");
                return;
            }
        }
    for (uint32_t j = 0; j < dr.h; ++j)
        for (uint32_t i = 0; i < dr.w; ++i) {
            unsigned char *out = dst[static_cast<size_t>(j) * dr.w + i].second;
            const unsigned char *first =
                &srcBytes[(static_cast<size_t>(j * ry) * sr.w + i * rx) * bpp];
            if (packedMean && rx * ry > 1) {
                meanOfPackedBlock(srcBytes.data(), sr.w, i * rx, j * ry, rx, ry, packed, out);
                continue;
            }
            if (identity && (!average || (rx == 1 && ry == 1))) {
                std::memcpy(out, first, bpp);
                continue;
            }
            /* Components (red, green, blue, alpha) through the source
             * swizzle, linear light, averaged over the samples, back
             * through the destination's into its bytes. */
            float native[4] = {0, 0, 0, 0};
            uint8_t plain[4][4] = {};
            const uint32_t n = average ? rx * ry : 1u;
            for (uint32_t b = 0; b < (average ? ry : 1u); ++b)
                for (uint32_t a = 0; a < (average ? rx : 1u); ++a) {
                    const unsigned char *p =
                        &srcBytes[(static_cast<size_t>(j * ry + b) * sr.w + i * rx + a) * bpp];
                    for (uint32_t c = 0; c < 4; ++c) {
                        const uint8_t byte = selectedByte(p, sAt, selectOf(sSw, c));
                        plain[c][b * (average ? rx : 1u) + a] = byte;
                        float v = byte / 255.0f;
                        if (sSrgb && c < 3)
                            v = srgbToLinear(v);
                        native[c] += v / static_cast<float>(n);
                    }
                }
            for (uint32_t c = 0; c < 4; ++c) {
                if (dAt[c] < 0)
                    continue;
                const uint32_t from = selectOf(dSw, c);
                if (from > 3) {
                    out[dAt[c]] = from == kSelectOne ? 0xFF : 0;
                    continue;
                }
                /* A component no sRGB conversion touches: the exact mean
                 * of the samples' bytes, halves rounded up. */
                if (!(sSrgb && from < 3) && !(dSrgb && c < 3)) {
                    out[dAt[c]] = meanOfSamples(plain[from], n);
                    continue;
                }
                float v = native[from];
                if (dSrgb && c < 3)
                    v = linearToSrgb(v);
                v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                out[dAt[c]] = static_cast<unsigned char>(std::nearbyint(v * 255.0f));
            }
        }
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_operations;
}

} // namespace

size_t kal_gpu_testctl_blt_operations(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_operations;
}

size_t kal_gpu_testctl_blt_faults(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_faults;
}

void kal_gpu_testctl_blt_last_fault(char *text, size_t size) {
    if (text == nullptr || size == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t n = g_lastFault.size() < size - 1 ? g_lastFault.size() : size - 1;
    std::memcpy(text, g_lastFault.data(), n);
    text[n] = '\0';
}

uint64_t kal_gpu_testctl_texel_offset(uint32_t config, uint32_t bytesPerSample, uint32_t x,
                                      uint32_t y) {
    const uint64_t stride = hw_blt_src_config_stride_get(config);
    const uint64_t bpp = bytesPerSample;
    if ((config & (1u << 29)) == 0)
        return y * stride + x * bpp;
    const uint64_t inTile = ((y % kTile) * kTile + x % kTile) * bpp;
    const uint64_t tileBytes = kTile * kTile * bpp;
    if ((config & (1u << 30)) == 0)
        return (y / kTile) * kTile * stride + (x / kTile) * tileBytes + inTile;
    const uint32_t tilesPerSuper = kSuperTile / kTile;
    const uint64_t tileInSuper =
        ((y % kSuperTile) / kTile) * tilesPerSuper + (x % kSuperTile) / kTile;
    return (y / kSuperTile) * kSuperTile * stride +
           (x / kSuperTile) * kSuperTile * kSuperTile * bpp + tileInSuper * tileBytes + inTile;
}

uint64_t kal_gpu_testctl_sample_offset(uint32_t config, uint32_t bytesPerSample, uint32_t x,
                                       uint32_t y, uint32_t sample) {
    uint32_t sx = 0, sy = 0;
    if (!samplesOf(config, &sx, &sy) || sample >= sx * sy)
        return UINT64_MAX;
    return kal_gpu_testctl_texel_offset(config, bytesPerSample, sx * x + sample % sx,
                                        sy * y + sample / sx);
}

namespace kal_gpu {

void bltRun(const uint32_t *regs, uint32_t command, bool endLoaded, GpuToCpu toCpu, void *context) {
    const Memory mem(toCpu, context);
    switch (command) {
    case HW_BLT_COMMAND_CLEAR:
        runClear(regs, mem);
        break;
    case HW_BLT_COMMAND_COPY:
        runImageCopy(regs, mem);
        break;
    case HW_BLT_COMMAND_LINEAR_COPY:
        runLinearCopy(regs, mem);
        break;
    case HW_BLT_COMMAND_TS_FILL:
        runFillFromTileStatus(regs, endLoaded, mem);
        break;
    default:
        fault("unknown BLT command");
        break;
    }
}

void BltRegisters::write(uint32_t reg, uint32_t value, GpuToCpu toCpu, void *context) {
    static_assert(sizeof banks[0] / sizeof banks[0][0] == HW_BLT__LAST - HW_BLT__FIRST + 1,
                  "one word per engine register");
    const uint32_t i = reg - HW_BLT__FIRST;
    if (i >= sizeof banks[0] / sizeof banks[0][0])
        return;
    if (reg == HW_BLT_CORE_MASK)
        selected = value & 0xFFu;
    /* The engine configuration is the whole engine's. */
    const uint32_t reached = i == at(HW_BLT_ENGINE_CONFIG) ? 0xFFu : selected;
    for (uint32_t core = 0; core < 8; ++core) {
        if ((reached & (1u << core)) == 0)
            continue;
        banks[core][i] = value;
        if (i == at(HW_BLT_DST_END))
            endLoaded[core] = true;
        if (reg == HW_BLT_COMMAND) {
            bltRun(banks[core], value, endLoaded[core], toCpu, context);
            endLoaded[core] = false;
        }
    }
}

void bltReset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_operations = 0;
    g_faults = 0;
    g_lastFault.clear();
}

} // namespace kal_gpu
