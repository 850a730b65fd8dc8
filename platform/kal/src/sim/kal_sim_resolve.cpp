/* The simulated GPU's resolve engine (RS) of chips without the BLT engine:
 * clears with byte enables, linear fills, copies with downsampling and
 * tiling, and fills from tile status, on the BLT engine's surface layouts
 * and tile-status model (kal_sim_surface.h). Every operation checks all the
 * bytes it would touch first and is refused whole (a device fault the driver reports)
 * when one of them lies past its end register or outside live memory. */
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kal_lasting.h"
#include "kal_cmdstream.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"
#include "kal_sim_surface.h"

using namespace kal_gpu::surface;

namespace {

std::mutex g_mutex;
size_t g_operations = 0;
size_t g_faults = 0;
kal::Lasting<std::string> g_lastFaultStore; /* kal_lasting.h */
std::string &g_lastFault = *g_lastFaultStore;

/* An operation the engine did not carry out: counted, and a device fault
 * the driver reports, never a silent success. */
void fault(const std::string &text) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_faults;
        g_lastFault = text;
    }
    kal_gpu::deviceFault("resolve engine: " + text);
}

void done() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_operations;
}

/* Byte enables of a clear that writes every byte of the pattern. */
constexpr uint32_t kAllEnables =
    HW_RS_CLEAR_CONTROL_ENABLES__MASK >> HW_RS_CLEAR_CONTROL_ENABLES__SHIFT;

/* Bytes per pixel of an RS format code, 0 for a code the engine lacks. */
uint32_t codeBytes(uint32_t code) {
    switch (code) {
    case HW_RS_CONFIG_SRC_FORMAT_BYTE:
        return 1;
    case HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4:
    case HW_RS_CONFIG_SRC_FORMAT_A1R5G5B5:
    case HW_RS_CONFIG_SRC_FORMAT_R5G6B5:
        return 2;
    case HW_RS_CONFIG_SRC_FORMAT_X8R8G8B8:
    case HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8:
    case HW_RS_CONFIG_SRC_FORMAT_A2R10G10B10:
        return 4;
    case HW_RS_CONFIG_SRC_FORMAT_QWORD:
        return 8;
    default:
        return 0;
    }
}

/* A surface of the engine: address, its stride word and tiled bit. */
Surface surfaceOf(uint32_t address, uint32_t strideWord, bool tiled, uint32_t bpp, uint32_t end) {
    const bool superTiled = hw_rs_src_stride_super_tiled_get(strideWord) != 0;
    const uint32_t pitch = hw_rs_src_stride_pitch_get(strideWord) >> (tiled || superTiled ? 2 : 0);
    /* The surface in the BLT engine's configuration layout. */
    const uint32_t config = hw_blt_src_config_tiled(tiled || superTiled ? 1u : 0u) |
                            hw_blt_src_config_super_tiled(superTiled ? 1u : 0u) |
                            hw_blt_src_config_stride(pitch);
    return Surface{address, config, bpp, end};
}

uint32_t endOf(const uint32_t *value, const uint8_t *loaded, uint32_t reg) {
    return loaded[reg] != 0 ? value[reg] : UINT32_MAX;
}

/* The red/blue swap of a pixel of format code code (bytes p). */
bool swapPixel(uint32_t code, unsigned char *p) {
    uint32_t v = 0;
    switch (code) {
    case 6:
        std::swap(p[0], p[2]);
        return true;
    case 4:
        std::memcpy(&v, p, 2);
        v = (v & 0x07E0u) | (v & 0x1Fu) << 11 | (v >> 11 & 0x1Fu);
        std::memcpy(p, &v, 2);
        return true;
    case 22:
        std::memcpy(&v, p, 4);
        v = (v & 0xC00FFC00u) | (v & 0x3FFu) << 20 | (v >> 20 & 0x3FFu);
        std::memcpy(p, &v, 4);
        return true;
    default:
        return false;
    }
}

void runClear(const uint32_t *value, const uint8_t *loaded, const Memory &mem) {
    const uint32_t config = value[HW_RS_CONFIG];
    const uint32_t bpp = codeBytes(hw_rs_config_dst_format_get(config));
    if (bpp == 0) {
        fault("clear: format code not modelled");
        return;
    }
    const Surface d = surfaceOf(value[HW_RS_DST_ADDRESS], value[HW_RS_DST_STRIDE],
                                hw_rs_config_dst_tiled_get(config) != 0, bpp,
                                endOf(value, loaded, HW_RS_DST_END));
    const uint32_t origin = value[HW_RS_ORIGIN], window = value[HW_RS_WINDOW];
    const Rect r = {hw_rs_origin_x_get(origin), hw_rs_origin_y_get(origin),
                    hw_rs_window_width_get(window), hw_rs_window_height_get(window)};
    std::vector<std::pair<uint64_t, unsigned char *>> samples;
    if (!collect(mem, d, r, "clear", &samples, fault))
        return;
    const uint64_t pattern =
        static_cast<uint64_t>(value[HW_RS_CLEAR_VALUE + 1]) << 32 | value[HW_RS_CLEAR_VALUE];
    const uint32_t control = value[HW_RS_CLEAR_CONTROL];
    const uint32_t enables =
        hw_rs_clear_control_enables_get(control) == kAllEnables ? 0xFFu : control & 0xFFu;
    for (auto &sp : samples)
        for (uint32_t k = 0; k < bpp; ++k) {
            const uint64_t a = sp.first + k;
            const uint32_t bit =
                bpp == 8 ? static_cast<uint32_t>(a & 7u) : static_cast<uint32_t>(a & 3u);
            if ((enables >> bit & 1u) != 0)
                sp.second[k] = patternByte(pattern, a, bpp);
        }
    done();
}

void runCopy(const uint32_t *value, const uint8_t *loaded, const Memory &mem) {
    const uint32_t config = value[HW_RS_CONFIG];
    const uint32_t sCode = hw_rs_config_src_format_get(config),
                   dCode = hw_rs_config_dst_format_get(config);
    const uint32_t bpp = codeBytes(sCode);
    if (sCode != dCode || bpp == 0) {
        fault("copy: format conversion not modelled");
        return;
    }
    const bool swap = hw_rs_config_swap_get(config) != 0;
    /* DOWNSAMPLE: bit 0 halves x, bit 1 halves y. */
    const uint32_t downsample = hw_rs_config_downsample_get(config);
    const uint32_t rx = (downsample & 1u) != 0 ? 2u : 1u, ry = (downsample & 2u) != 0 ? 2u : 1u;
    const Surface s = surfaceOf(value[HW_RS_SRC_ADDRESS], value[HW_RS_SRC_STRIDE],
                                hw_rs_config_src_tiled_get(config) != 0, bpp,
                                endOf(value, loaded, HW_RS_SRC_END));
    const Surface d = surfaceOf(value[HW_RS_DST_ADDRESS], value[HW_RS_DST_STRIDE],
                                hw_rs_config_dst_tiled_get(config) != 0, bpp,
                                endOf(value, loaded, HW_RS_DST_END));
    const uint32_t origin = value[HW_RS_ORIGIN], window = value[HW_RS_WINDOW];
    const Rect sr = {hw_rs_origin_x_get(origin), hw_rs_origin_y_get(origin),
                     hw_rs_window_width_get(window), hw_rs_window_height_get(window)};
    /* The engine copies in place; a downsampled destination at the
     * origin scaled by the sample factor. */
    const Rect dr = {sr.x / rx, sr.y / ry, sr.w / rx, sr.h / ry};
    std::vector<std::pair<uint64_t, unsigned char *>> src, dst;
    if (!collect(mem, s, sr, "copy source", &src, fault) ||
        !collect(mem, d, dr, "copy destination", &dst, fault))
        return;
    /* Source blocks the tile status marks read as the fast-clear value. */
    const bool sTs = value[HW_RS_SRC_TS_ENABLE] == 2;
    const uint64_t clear =
        static_cast<uint64_t>(value[HW_RS_TS_VALUE_HIGH]) << 32 | value[HW_RS_TS_VALUE_LOW];
    const uint32_t tsSurface = value[HW_RS_TS_SURFACE], tsAddress = value[HW_RS_TS_ADDRESS];
    std::vector<unsigned char> bytes(src.size() * bpp);
    for (size_t i = 0; i < src.size(); ++i) {
        bool cleared = false;
        if (sTs) {
            if (src[i].first < tsSurface) {
                fault("copy: source below the tile-status surface");
                return;
            }
            const unsigned char *st =
                mem.range(tsAddress + (src[i].first - tsSurface) / kBlockBytes, 1);
            if (st == nullptr) {
                fault("tile status: memory no live node holds");
                return;
            }
            cleared = *st != 0;
        }
        for (uint32_t k = 0; k < bpp; ++k)
            bytes[i * bpp + k] =
                cleared ? patternByte(clear, src[i].first + k, 8) : src[i].second[k];
    }
    /* A resolve averages the samples of the formats of normalised
     * components: those whose bytes are each an 8-bit component (A8R8G8B8,
     * X8R8G8B8 and single bytes) and the packed ones (X4R4G4B4, A1R5G5B5,
     * R5G6B5, A2R10G10B10). An integer copy keeps sample 0. */
    const bool bytewise = sCode == HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8 ||
                          sCode == HW_RS_CONFIG_SRC_FORMAT_X8R8G8B8 ||
                          sCode == HW_RS_CONFIG_SRC_FORMAT_BYTE;
    PackedLayout packed{};
    const bool numeric = value[HW_RS_MODE] != 3 && rx * ry > 1;
    const bool average = bytewise && numeric;
    const bool packedMean = numeric && packedLayout(sCode, &packed);
    for (uint32_t j = 0; j < dr.h; ++j)
        for (uint32_t i = 0; i < dr.w; ++i) {
            unsigned char px[8];
            const size_t first = static_cast<size_t>(j * ry) * sr.w + i * rx;
            std::memcpy(px, &bytes[first * bpp], bpp);
            if (packedMean) {
                meanOfPackedBlock(bytes.data(), sr.w, i * rx, j * ry, rx, ry, packed, px);
            } else if (average) {
                for (uint32_t c = 0; c < bpp; ++c) {
                    uint8_t samples[4] = {};
                    for (uint32_t b = 0; b < ry; ++b)
                        for (uint32_t a = 0; a < rx; ++a)
                            samples[b * rx + a] =
                                bytes[(static_cast<size_t>(j * ry + b) * sr.w + i * rx + a) * bpp +
                                      c];
                    px[c] = meanOfSamples(samples, rx * ry);
                }
            }
            if (swap && !swapPixel(sCode, px)) {
                fault("copy: red/blue swap of this format not modelled");
                return;
            }
            std::memcpy(dst[static_cast<size_t>(j) * dr.w + i].second, px, bpp);
        }
    done();
}

/* The fill from tile status: the blocks of the surface the tile status
 * marks are written with the fast-clear value and marked plain. */
void runTileStatusFill(const uint32_t *value, const uint8_t *loaded, const Memory &mem) {
    const uint32_t surfaceAddress = value[HW_RS_TS_SURFACE];
    const uint32_t tsAddress = value[HW_RS_TS_ADDRESS];
    uint32_t shift = 6;
    const uint32_t extra = value[HW_RS_EXTRA];
    const bool units128 = hw_rs_extra_fill_128_get(extra) != 0;
    if (hw_rs_src_stride_multisample_get(value[HW_RS_SRC_STRIDE]) != 0 ||
        (units128 && hw_rs_extra_wide_get(extra) != 0))
        shift = 8;
    else if (units128)
        shift = 7;
    const uint64_t size = static_cast<uint64_t>(value[HW_RS_TS_FILL_SIZE]) << shift;
    if (size == 0)
        return;
    const uint64_t end = endOf(value, loaded, HW_RS_DST_END);
    if (surfaceAddress + size - 1 > end) {
        fault("tile-status fill: past the end register");
        return;
    }
    const uint64_t pattern =
        static_cast<uint64_t>(value[HW_RS_TS_VALUE_HIGH]) << 32 | value[HW_RS_TS_VALUE_LOW];
    const uint64_t blocks = (size + kBlockBytes - 1) / kBlockBytes;
    unsigned char *status = mem.range(tsAddress, blocks);
    unsigned char *surface = mem.range(surfaceAddress, size);
    if (status == nullptr || surface == nullptr) {
        fault("tile-status fill: memory no live node holds");
        return;
    }
    for (uint64_t b = 0; b < blocks; ++b) {
        if (status[b] == 0)
            continue;
        const uint64_t stop = (b + 1) * kBlockBytes < size ? (b + 1) * kBlockBytes : size;
        for (uint64_t k = b * kBlockBytes; k < stop; ++k)
            surface[k] = patternByte(pattern, surfaceAddress + k, 8);
        status[b] = 0;
    }
    done();
}

} // namespace

size_t kal_gpu_testctl_rs_operations(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_operations;
}

size_t kal_gpu_testctl_rs_faults(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_faults;
}

void kal_gpu_testctl_rs_last_fault(char *text, size_t size) {
    if (text == nullptr || size == 0)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t n = g_lastFault.size() < size - 1 ? g_lastFault.size() : size - 1;
    std::memcpy(text, g_lastFault.data(), n);
    text[n] = '\0';
}

namespace kal_gpu {

void rsKick(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context) {
    const Memory mem(toCpu, context);
    if (value[HW_RS_CLEAR_CONTROL] != 0)
        runClear(value, loaded, mem);
    else
        runCopy(value, loaded, mem);
}

void rsTileStatusFill(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context) {
    runTileStatusFill(value, loaded, Memory(toCpu, context));
}

void rsReset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_operations = 0;
    g_faults = 0;
    g_lastFault.clear();
}

} // namespace kal_gpu
