// Executor of the display-driver stand-in; the contract is in dpufake_exec.h.
#include "dpufake_exec.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace dpufake {
namespace {

// Register map: first register of each unit's words, in the order the
// units' programs list them.
enum : uint32_t {
    kDecPlaneCtl = 0x1054,
    kDecBurst = 0x100C,
    kDecBase = 0x101C, // base, line, frame, counts, shifts, start, start copy, size, const, ctl,
                       // count, walk
    kDecDeint = 0x1018,
    kPerPlaneCtl = 0x1970,
    kPerBurst = 0x180C, // burst, base, line, frame, counts, shifts, start, copy, size, const, ctl
    kPerCount = 0x1950, // count, walk, warp, warp starts
    kThPlaneCtl = 0x1C40,
    kThBurst = 0x1C0C, // burst, base, line, frame, counts, shifts, start, copy, size, -, ctl,
                       // count, walk
    kStPlaneCtl = 0x4030,
    kStBase = 0x4018, // base, line, frame, -, counts, shifts
    kMatCtl = 0x2C0C, // control, coefficient words 0..5
    kHsCtl = 0x3014,
    kHsFactor = 0x300C,
    kVsCtl = 0x3420,
    kVsFactor = 0x340C,
    kBlCtl = 0x3C0C,
    kBlConst = 0x3C14, // const alpha, colour factors x3, alpha factors, colour eqs, c+a eq
    kEngPersp = 0x848,
    kEngDecode = 0x828,
    kEngCombine = 0x868,
    kEngMatrix = 0x8A8,
    kEngHs = 0x8C8,
    kEngVs = 0x8E8,
    kEngBlend = 0x928,
    kEngStore = 0x94C,
    kStart = 0x403C,
    kMarker = 0x60,
};

constexpr int kMaxChain = 12;
// The register file covers the modelled registers; writes above it are
// accepted and ignored.
constexpr uint32_t kRegFileBytes = 0x4100;

// Registers by byte offset / 4, zero until written.
struct RegFile {
    uint32_t v[kRegFileBytes / 4] = {};
    uint32_t get(uint32_t a) const { return a < kRegFileBytes ? v[a / 4] : 0; }
    void set(uint32_t a, uint32_t x) {
        if (a < kRegFileBytes)
            v[a / 4] = x;
    }
};
constexpr int kMaxPixels = 1 << 26;

struct Fetch {
    uint32_t base, line, frame, counts, shifts, start, size, constant, control, count, walk;
};

struct Image {
    int w = 0, h = 0;
    std::vector<float> px;     // R, G, B, A per pixel, 0..1
    std::vector<uint8_t> have; // per pixel: component mask present (bit 3 R .. bit 0 A)
    float *at(int x, int y) { return &px[4 * (static_cast<size_t>(y) * w + x)]; }
};

struct Failure {
    int err;
    std::string why;
};

uint64_t u64At(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

uint32_t u32At(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint64_t kModTiled = 0x7E00000000000001ull;
constexpr uint64_t kModSuperTiled = 0x7E00000000000002ull;
constexpr uint64_t kModDecoderTiled = 0xF000000000000001ull;
// Decoder tiles: 8 bytes wide, 128 rows high, 1024 bytes each, stored tile
// after tile along a row of tiles.
constexpr uint32_t kDecTileBytes = 8, kDecTileRows = 128;

// The pass's source as the job describes it (modifier non-zero).
struct TiledSource {
    uint64_t modifier = 0;
    uint32_t left = 0, top = 0, byteStride = 0;
    uint64_t plane[2] = {0, 0};
};

TiledSource tiledSource(const uint8_t *job) {
    TiledSource t;
    if (!job)
        return t;
    t.modifier = u64At(job + 28);
    t.left = u32At(job + 12);
    t.top = u32At(job + 16);
    t.byteStride = u32At(job + 20);
    t.plane[0] = u64At(job + 36);
    t.plane[1] = u64At(job + 44);
    return t;
}

class Pass {
  public:
    Pass(const RegFile &r, RangeCheck c, const TiledSource &t) : reg(r), check(c), tiled(t) {}

    void run() {
        Image in = eval(reg.get(kEngStore) & 0x3F, 0);
        store(in);
    }

  private:
    const RegFile &reg;
    RangeCheck check;
    const TiledSource &tiled;

    // Plane (0 or 1) of the tiled source that a fetch reads: the one whose
    // address is the highest at or below the fetch's base, within the reach
    // of a tiled fetch's base (the sub-tile byte offset, under 16, plus at
    // most 15 lines of lineBytes); -1 when the source is linear or the fetch
    // reads other memory (a destination read back, a second source).
    int tiledPlane(uint32_t base, uint32_t lineBytes) const {
        if (tiled.modifier == 0)
            return -1;
        int best = -1;
        for (int p = 0; p < 2; p++)
            if (tiled.plane[p] != 0 && tiled.plane[p] <= base &&
                (best < 0 || tiled.plane[p] > tiled.plane[best]))
                best = p;
        if (best >= 0 && base - tiled.plane[best] >= 16 + 15ull * lineBytes)
            return -1;
        return best;
    }

    uint32_t R(uint32_t a) { return reg.get(a); }

    Fetch fetchRegs(int id) {
        Fetch f{};
        if (id == 1) {
            uint32_t b = kDecBase;
            f = {R(b),      R(b + 4),  R(b + 8),  R(b + 12), R(b + 16), R(b + 20),
                 R(b + 28), R(b + 32), R(b + 36), R(b + 40), R(b + 44)};
        } else if (id == 2) {
            uint32_t b = kPerBurst;
            f = {R(b + 4),  R(b + 8),  R(b + 12), R(b + 16),    R(b + 20),       R(b + 24),
                 R(b + 32), R(b + 36), R(b + 40), R(kPerCount), R(kPerCount + 4)};
        } else {
            uint32_t b = kThBurst;
            f = {R(b + 4),  R(b + 8), R(b + 12), R(b + 16), R(b + 20), R(b + 24),
                 R(b + 32), 0,        R(b + 40), R(b + 44), R(b + 48)};
        }
        return f;
    }

    [[noreturn]] void fail(int err, const std::string &why) { throw Failure{err, why}; }

    Image blank(int w, int h) {
        if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPixels)
            fail(EINVAL, "image size out of range");
        Image im;
        im.w = w;
        im.h = h;
        im.px.assign(static_cast<size_t>(w) * h * 4, 0.f);
        im.have.assign(static_cast<size_t>(w) * h, 0);
        return im;
    }

    static int sext(uint32_t v, int bits) {
        uint32_t m = 1u << (bits - 1);
        v &= (1u << bits) - 1;
        return static_cast<int>((v ^ m) - m);
    }

    Image eval(uint32_t id, int depth) {
        if (depth > kMaxChain)
            fail(EINVAL, "unit chain loops");
        switch (id) {
        case 1:
            return fetch(1, R(kEngDecode) & 0x3F, depth, false);
        case 2:
            return fetch(2, R(kEngPersp) & 0x3F, depth, false);
        case 3:
            return fetch(3, 0, depth, false);
        case 4:
            return eval(R(kEngCombine) & 0x3F, depth + 1);
        case 6:
            return matrix(eval(R(kEngMatrix) & 0x3F, depth + 1));
        case 7:
            return scale(eval(R(kEngHs) & 0x3F, depth + 1), R(kHsCtl), R(kHsFactor), true);
        case 8:
            return scale(eval(R(kEngVs) & 0x3F, depth + 1), R(kVsCtl), R(kVsFactor), false);
        case 10:
            return blend(eval(R(kEngBlend) & 0x3F, depth + 1),
                         eval((R(kEngBlend) >> 8) & 0x3F, depth + 1));
        default:
            fail(EINVAL, "selector names no unit: " + std::to_string(id));
        }
    }

    static void yuvToRgb(float *p, int mode) {
        float y = p[0] * 255.f, u = p[1] * 255.f - 128.f, v = p[2] * 255.f - 128.f;
        float r, g, b;
        if (mode == 1) {
            float yy = 1.164f * (y - 16.f);
            r = yy + 1.596f * v;
            g = yy - 0.391f * u - 0.813f * v;
            b = yy + 2.018f * u;
        } else if (mode == 3) {
            float yy = 1.164f * (y - 16.f);
            r = yy + 1.793f * v;
            g = yy - 0.213f * u - 0.533f * v;
            b = yy + 2.112f * u;
        } else {
            r = y + 1.402f * v;
            g = y - 0.344f * u - 0.714f * v;
            b = y + 1.772f * u;
        }
        p[0] = std::min(std::max(r / 255.f, 0.f), 1.f);
        p[1] = std::min(std::max(g / 255.f, 0.f), 1.f);
        p[2] = std::min(std::max(b / 255.f, 0.f), 1.f);
    }

    static void rgbToYuv(float *p, int mode) {
        float r = p[0] * 255.f, g = p[1] * 255.f, b = p[2] * 255.f, y, u, v;
        if (mode == 1) {
            y = 16.f + 0.257f * r + 0.504f * g + 0.098f * b;
            u = 128.f - 0.148f * r - 0.291f * g + 0.439f * b;
            v = 128.f + 0.439f * r - 0.368f * g - 0.071f * b;
        } else if (mode == 3) {
            y = 16.f + 0.183f * r + 0.614f * g + 0.062f * b;
            u = 128.f - 0.101f * r - 0.339f * g + 0.439f * b;
            v = 128.f + 0.439f * r - 0.399f * g - 0.040f * b;
        } else {
            y = 0.299f * r + 0.587f * g + 0.114f * b;
            u = 128.f - 0.169f * r - 0.331f * g + 0.5f * b;
            v = 128.f + 0.5f * r - 0.419f * g - 0.081f * b;
        }
        p[0] = std::min(std::max(y / 255.f, 0.f), 1.f);
        p[1] = std::min(std::max(u / 255.f, 0.f), 1.f);
        p[2] = std::min(std::max(v / 255.f, 0.f), 1.f);
    }

    Image fetch(int id, uint32_t chainSel, int depth, bool chained) {
        Fetch f = fetchRegs(id);
        int ow = static_cast<int>(f.count & 0x3FFF) + 1,
            oh = static_cast<int>(f.count >> 16 & 0x3FFF) + 1;
        Image im = blank(ow, oh);
        bool constant = !(f.control & 0x80000000u) && (f.control & 0x10);
        if (constant) {
            float c[4] = {(f.constant >> 24) / 255.f, (f.constant >> 16 & 0xFF) / 255.f,
                          (f.constant >> 8 & 0xFF) / 255.f, (f.constant & 0xFF) / 255.f};
            for (int i = 0; i < ow * oh; i++) {
                std::memcpy(&im.px[4 * static_cast<size_t>(i)], c, sizeof(c));
                im.have[static_cast<size_t>(i)] = 0xF;
            }
            return im;
        }
        uint32_t bs = (f.line & 0xFFFF) + 1, bpp = f.line >> 16 & 0xFF;
        if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            fail(EINVAL, "fetch of " + std::to_string(bpp) + " bits per pixel is not modelled");
        int sw = static_cast<int>(f.size & 0x3FFF) + 1,
            sh = static_cast<int>(f.size >> 16 & 0x3FFF) + 1;
        // Byte address of pixel (x, y) of the rectangle. Linear: from the
        // base with the line's stride. A tiled source (job modifier) is
        // addressed from its plane's origin and the job's rectangle and
        // byte stride instead of the fetch's tile words.
        const int plane = tiledPlane(f.base, bs);
        const uint32_t bytesPP = bpp / 8;
        const bool decoder = plane >= 0 && tiled.modifier == kModDecoderTiled;
        uint64_t origin = f.base;
        uint32_t x0px = 0, y0row = 0, rowShift = 0;
        if (plane >= 0) {
            if (tiled.modifier != kModDecoderTiled && tiled.modifier != kModTiled &&
                tiled.modifier != kModSuperTiled)
                fail(EINVAL, "source modifier not modelled");
            origin = tiled.plane[plane];
            x0px = plane == 0 ? tiled.left : tiled.left / 2;
            // Plane 1 of a decoder-tiled source is walked in luma rows and
            // holds one chroma row per two; of the other tilings in its own
            // (halved) rows.
            y0row = plane == 0 || decoder ? tiled.top : tiled.top / 2;
            rowShift = plane == 1 && decoder ? 1 : 0;
            bs = tiled.byteStride;
        }
        auto address = [&](int x, int y, uint32_t byte) -> uint64_t {
            const uint64_t bx =
                static_cast<uint64_t>(x0px + static_cast<uint32_t>(x)) * bytesPP + byte;
            const uint64_t row = (y0row + static_cast<uint32_t>(y)) >> rowShift;
            if (plane < 0)
                return origin + static_cast<uint64_t>(y) * bs + static_cast<uint64_t>(x) * bytesPP +
                       byte;
            if (!decoder) // kept linear by the stand-in, like the GPU's tilings
                return origin + row * bs + bx;
            return origin + row / kDecTileRows * bs * kDecTileRows +
                   bx / kDecTileBytes * kDecTileBytes * kDecTileRows +
                   row % kDecTileRows * kDecTileBytes + bx % kDecTileBytes;
        };
        {
            // Every byte read lies between the first and the last pixel's
            // rows (whole rows of tiles for decoder tiles).
            const uint64_t first =
                decoder ? origin + (y0row >> rowShift) / kDecTileRows * bs * kDecTileRows
                        : address(0, 0, 0);
            uint64_t last = address(sw - 1, sh - 1, bytesPP - 1);
            if (decoder)
                last = origin +
                       (((y0row + static_cast<uint32_t>(sh) - 1) >> rowShift) / kDecTileRows + 1) *
                           bs * kDecTileRows -
                       1;
            if (last < first || !check(first, last - first + 1))
                fail(EFAULT, "fetch outside mapped memory");
        }
        int xs = sext(f.start, 15), ys = sext(f.start >> 16, 15);
        int xdir = f.walk & 0x3F, ydir = f.walk >> 6 & 0x3F;
        int xinc = sext(f.walk >> 12, 6), yinc = sext(f.walk >> 18, 6);
        bool swap = (f.walk >> 24) & 1;
        int x0 = -4 * xs - (xdir ? 2 : 0), y0 = -4 * ys - (ydir ? 2 : 0);
        int cnt[4], sft[4];
        for (int c = 0; c < 4; c++) {
            cnt[c] = static_cast<int>(f.counts >> (24 - 8 * c) & 0xFF);
            sft[c] = static_cast<int>(f.shifts >> (24 - 8 * c) & 0xFF);
        }
        bool packed = cnt[1] && cnt[2] && sft[1] == sft[2];
        auto raw = [&](int x, int y) {
            uint32_t v = 0;
            for (uint32_t i = 0; i < bytesPP; i++)
                v |= static_cast<uint32_t>(*reinterpret_cast<const uint8_t *>(
                         static_cast<uintptr_t>(address(x, y, i))))
                     << (8 * i);
            return v;
        };
        auto field = [&](uint32_t v, int c) {
            uint32_t m = (cnt[c] >= 32) ? 0xFFFFFFFFu : ((1u << cnt[c]) - 1);
            return static_cast<float>((v >> sft[c]) & m) / static_cast<float>(m);
        };
        auto floor4 = [](int v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); };
        const uint32_t warpWord = id == 2 ? R(kPerCount + 8) : 0;
        if (warpWord != 0) {
            warp(im, warpWord, sw, sh, [&](int x, int y, float *o) {
                const uint32_t v = raw(x, y);
                for (int c = 0; c < 4; c++)
                    o[c] = cnt[c] ? field(v, c) : (c == 3 ? 1.f : 0.f);
            });
            chainSel = 0; // the third fetch carried the coordinates
        }
        for (int oy = 0; oy < oh && warpWord == 0; oy++) {
            for (int ox = 0; ox < ow; ox++) {
                int px, py;
                if (!swap) {
                    px = floor4(x0 + ox * xinc);
                    py = floor4(y0 + oy * yinc);
                } else {
                    py = floor4(y0 + ox * xinc);
                    px = floor4(x0 + oy * yinc);
                }
                px = std::min(std::max(px, 0), sw - 1);
                py = std::min(std::max(py, 0), sh - 1);
                uint32_t v = raw(px, py);
                float *o = im.at(ox, oy);
                uint8_t have = 0;
                for (int c = 0; c < 4; c++) {
                    if (!cnt[c])
                        continue;
                    have |= static_cast<uint8_t>(8 >> c);
                    o[c] = field(v, c);
                }
                if (packed) {
                    int even = px - (px & 1), odd = std::min(even + 1, sw - 1);
                    o[1] = field(raw(even, py), 1);
                    o[2] = field(raw(odd, py), 2);
                }
                im.have[static_cast<size_t>(oy) * ow + ox] = have;
            }
        }
        if (chainSel) {
            if (chainSel < 1 || chainSel > 3)
                fail(EINVAL, "a fetch chains to a unit that is not a fetch");
            Image ch = fetch(static_cast<int>(chainSel),
                             chainSel == 1   ? R(kEngDecode) & 0x3F
                             : chainSel == 2 ? R(kEngPersp) & 0x3F
                                             : 0,
                             depth + 1, true);
            for (int oy = 0; oy < oh; oy++)
                for (int ox = 0; ox < ow; ox++) {
                    int cx = std::min(ox, ch.w - 1), cy = std::min(oy, ch.h - 1);
                    uint8_t &have = im.have[static_cast<size_t>(oy) * ow + ox];
                    uint8_t chHave = ch.have[static_cast<size_t>(cy) * ch.w + cx];
                    for (int c = 0; c < 4; c++) {
                        uint8_t bit = static_cast<uint8_t>(8 >> c);
                        if (!(have & bit) && (chHave & bit)) {
                            im.at(ox, oy)[c] = ch.at(cx, cy)[c];
                            have |= bit;
                        }
                    }
                }
        }
        if (chained)
            return im; // raw components for the fetch that chains to this one
        int mode = static_cast<int>(f.control >> 17 & 3);
        float k = (f.constant & 0xFF) / 255.f;
        for (int i = 0; i < ow * oh; i++) {
            float *p = &im.px[4 * static_cast<size_t>(i)];
            if (!(im.have[static_cast<size_t>(i)] & 1))
                p[3] = 1.f;
            if (mode)
                yuvToRgb(p, mode);
            if (f.control & 0x2000)
                for (int c = 0; c < 3; c++)
                    p[c] *= k;
            if (f.control & 0x200)
                p[3] *= k;
            im.have[static_cast<size_t>(i)] = 0xF;
        }
        return im;
    }

    // Warp: output pixel (x, y) samples the source rectangle bilinearly (edges
    // repeated) at the position its coordinate point gives (contract in
    // dpufake_exec.h). read(x, y, out) gives the components of a source pixel.
    template <typename Read> void warp(Image &im, uint32_t word, int sw, int sh, Read read) {
        const uint32_t kind = word >> 8 & 0xFF, bits = word & 0xFF;
        if (kind > 2 || (bits != 4 && bits != 8 && bits != 16 && bits != 32))
            fail(EINVAL, "warp word not modelled");
        const Fetch c = fetchRegs(3);
        const uint32_t cs = (c.line & 0xFFFF) + 1;
        const int cw = static_cast<int>(c.count & 0x3FFF) + 1,
                  ch = static_cast<int>(c.count >> 16 & 0x3FFF) + 1;
        if ((c.line >> 16 & 0xFF) != bits || static_cast<uint64_t>(cw) * bits > 8ull * cs)
            fail(EINVAL, "coordinate plane does not match the warp word");
        if (!check(c.base,
                   static_cast<uint64_t>(ch - 1) * cs + (static_cast<uint64_t>(cw) * bits + 7) / 8))
            fail(EFAULT, "coordinates outside mapped memory");
        const uint8_t *coords = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(c.base));
        const int half = static_cast<int>(bits / 2);
        const float unit = static_cast<float>(1 << (bits >= 16 ? 4 : bits == 8 ? 2 : 1));
        const float s0 = static_cast<float>(static_cast<int32_t>(R(kPerCount + 12))) / 16.f;
        const float s1 = static_cast<float>(static_cast<int32_t>(R(kPerCount + 16))) / 16.f;
        auto point = [&](int x, int y, float *u, float *v) {
            x = std::min(x, cw - 1);
            y = std::min(y, ch - 1);
            const uint64_t bit = static_cast<uint64_t>(x) * bits;
            const uint8_t *p = coords + static_cast<size_t>(y) * cs + bit / 8;
            uint32_t w = 0;
            for (uint32_t i = 0; i < (bits + 7) / 8; i++)
                w |= static_cast<uint32_t>(p[i]) << (8 * i);
            w >>= bit % 8;
            *u = static_cast<float>(sext(w, half)) / unit;
            *v = static_cast<float>(sext(w >> half, half)) / unit;
        };
        float px[4][4];
        for (int oy = 0; oy < im.h; oy++) {
            float rx = 0.f, ry = 0.f; // kind 2: the row's running position
            for (int ox = 0; ox < im.w; ox++) {
                float u, v, x, y;
                point(ox, oy, &u, &v);
                if (kind == 0) {
                    x = u, y = v;
                } else if (kind == 1) {
                    x = static_cast<float>(ox) + s0 + u;
                    y = static_cast<float>(oy) + s1 + v;
                } else {
                    rx = ox == 0 ? s0 + u : rx + 1.f + u;
                    ry = ox == 0 ? s1 + static_cast<float>(oy) + v : ry + v;
                    x = rx, y = ry;
                }
                x = std::min(std::max(x, 0.f), static_cast<float>(sw - 1));
                y = std::min(std::max(y, 0.f), static_cast<float>(sh - 1));
                const int x0 = static_cast<int>(std::floor(x)),
                          y0 = static_cast<int>(std::floor(y));
                const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                const float wx = x - static_cast<float>(x0), wy = y - static_cast<float>(y0);
                read(x0, y0, px[0]);
                read(x1, y0, px[1]);
                read(x0, y1, px[2]);
                read(x1, y1, px[3]);
                float *o = im.at(ox, oy);
                for (int k = 0; k < 4; k++)
                    o[k] = (px[0][k] * (1 - wx) + px[1][k] * wx) * (1 - wy) +
                           (px[2][k] * (1 - wx) + px[3][k] * wx) * wy;
                im.have[static_cast<size_t>(oy) * im.w + ox] = 0xF;
            }
        }
    }

    Image scale(Image in, uint32_t ctl, uint32_t factor, bool horizontal) {
        if (!(ctl & 1))
            return in;
        factor &= 0xFFFFF;
        if (factor == 0)
            fail(EINVAL, "scaler factor 0");
        int out = static_cast<int>(ctl >> 16 & 0x3FFF) + 1;
        double step = (ctl & 0x10) ? factor / 524288.0 : 524288.0 / factor;
        Image o = blank(horizontal ? out : in.w, horizontal ? in.h : out);
        int n = horizontal ? in.w : in.h;
        for (int i = 0; i < out; i++) {
            double s = (i + 0.5) * step - 0.5;
            s = std::min(std::max(s, 0.0), static_cast<double>(n - 1));
            int a = static_cast<int>(std::floor(s));
            int b = std::min(a + 1, n - 1);
            float t = static_cast<float>(s - a);
            int lines = horizontal ? in.h : in.w;
            for (int j = 0; j < lines; j++) {
                float *pa = horizontal ? in.at(a, j) : in.at(j, a);
                float *pb = horizontal ? in.at(b, j) : in.at(j, b);
                float *po = horizontal ? o.at(i, j) : o.at(j, i);
                for (int c = 0; c < 4; c++)
                    po[c] = pa[c] + (pb[c] - pa[c]) * t;
            }
        }
        std::fill(o.have.begin(), o.have.end(), 0xF);
        return o;
    }

    Image matrix(Image in) {
        if (!(R(kMatCtl) & 3))
            return in;
        float m[12];
        for (int i = 0; i < 6; i++) {
            uint32_t w = R(kMatCtl + 4 + 4 * static_cast<uint32_t>(i));
            m[2 * i] = static_cast<float>(sext(w, 13));
            m[2 * i + 1] = static_cast<float>(sext(w >> 16, 13));
        }
        for (int i = 0; i < in.w * in.h; i++) {
            float *p = &in.px[4 * static_cast<size_t>(i)], q[3];
            for (int c = 0; c < 3; c++) {
                const float *row = &m[4 * c];
                q[c] = (row[0] * p[0] + row[1] * p[1] + row[2] * p[2]) / 1024.f + row[3] / 255.f;
                q[c] = std::min(std::max(q[c], 0.f), 1.f);
            }
            std::memcpy(p, q, sizeof(q));
        }
        return in;
    }

    float factor(uint32_t code, const float *s, const float *d, float k) {
        switch (code) {
        case 0:
            return 0.f;
        case 1:
            return 1.f;
        case 0x302:
            return s[3];
        case 0x303:
            return 1.f - s[3];
        case 0x304:
            return d[3];
        case 0x305:
            return 1.f - d[3];
        case 0x8003:
            return k;
        case 0x8004:
            return 1.f - k;
        default:
            fail(EINVAL, "blend factor not modelled");
        }
    }

    Image blend(Image s, Image d) {
        if (!(R(kBlCtl) & 1))
            return s;
        float k = (R(kBlConst) & 0xFF) / 255.f;
        uint32_t cf = R(kBlConst + 4), af = R(kBlConst + 16), eq = R(kBlConst + 24);
        if ((eq & 0xFFFF) != 0x8006 || (eq >> 16) != 0x8006)
            fail(EINVAL, "blend equation not modelled");
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++) {
                float *ps = s.at(x, y);
                const float *pd = d.at(std::min(x, d.w - 1), std::min(y, d.h - 1));
                float fs = factor(cf & 0xFFFF, ps, pd, k), fd = factor(cf >> 16, ps, pd, k);
                float as = factor(af & 0xFFFF, ps, pd, k), ad = factor(af >> 16, ps, pd, k);
                float o[4];
                for (int c = 0; c < 3; c++)
                    o[c] = std::min(ps[c] * fs + pd[c] * fd, 1.f);
                o[3] = std::min(ps[3] * as + pd[3] * ad, 1.f);
                std::memcpy(ps, o, sizeof(o));
            }
        return s;
    }

    void store(Image &in) {
        uint32_t base = R(kStBase), line = R(kStBase + 4);
        uint32_t counts = R(kStBase + 16), shifts = R(kStBase + 20), pc = R(kStPlaneCtl);
        uint32_t bs = (line & 0xFFFFFF) + 1, bpp = line >> 24;
        bool twice = bpp == 64;
        if (twice)
            bpp = 32;
        if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            fail(EINVAL, "store of " + std::to_string(bpp) + " bits per pixel is not modelled");
        uint32_t perPixel = bpp / 8 * (twice ? 2 : 1);
        uint64_t extent =
            static_cast<uint64_t>(in.h - 1) * bs + static_cast<uint64_t>(in.w) * perPixel;
        if (!check(base, extent))
            fail(EFAULT, "store outside mapped memory");
        uint8_t *mem = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(base));
        int mode = static_cast<int>(pc >> 16 & 3);
        int cnt[4], sft[4];
        for (int c = 0; c < 4; c++) {
            cnt[c] = static_cast<int>(counts >> (24 - 8 * c) & 0xFF);
            sft[c] = static_cast<int>(shifts >> (24 - 8 * c) & 0xFF);
        }
        bool packed = cnt[1] && cnt[2] && sft[1] == sft[2];
        if (mode)
            for (int i = 0; i < in.w * in.h; i++)
                rgbToYuv(&in.px[4 * static_cast<size_t>(i)], mode);
        for (int y = 0; y < in.h; y++)
            for (int x = 0; x < in.w; x++) {
                const float *p = in.at(x, y);
                float val[4] = {p[0], p[1], p[2], p[3]};
                if (packed) {
                    int even = x - (x & 1), odd = std::min(even + 1, in.w - 1);
                    val[1] = (in.at(even, y)[1] + in.at(odd, y)[1]) / 2.f;
                    val[2] = (in.at(even, y)[2] + in.at(odd, y)[2]) / 2.f;
                }
                uint32_t v = 0;
                for (int c = 0; c < 4; c++) {
                    if (!cnt[c] || (packed && c == (x & 1 ? 1 : 2)))
                        continue;
                    uint32_t m = (1u << cnt[c]) - 1;
                    uint32_t q = static_cast<uint32_t>(std::lround(val[c] * static_cast<float>(m)));
                    v |= (std::min(q, m)) << sft[c];
                }
                for (int rep = 0; rep < (twice ? 2 : 1); rep++) {
                    uint8_t *o = mem + static_cast<size_t>(y) * bs +
                                 (static_cast<size_t>(x) * (twice ? 2 : 1) + rep) * (bpp / 8);
                    for (uint32_t i = 0; i < bpp / 8; i++)
                        o[i] = static_cast<uint8_t>(v >> (8 * i));
                }
            }
    }
};

} // namespace

ExecResult execute(const uint32_t *w, uint32_t count, const uint8_t *job, bool run,
                   RangeCheck check) {
    ExecResult res;
    if (count > 256) {
        res.err = EINVAL;
        res.why = "more than 256 words";
        return res;
    }
    RegFile reg;
    const TiledSource tiled = tiledSource(job);
    uint32_t i = 0;
    try {
        while (i < count) {
            uint32_t h = w[i];
            if ((h & 0xFF000000u) == 0x14000000u) {
                uint32_t n = h & 0xFFFFFF;
                if (n == 0 || i + 2 + n > count)
                    throw Failure{EINVAL, "register write runs past the stream"};
                uint32_t r = w[i + 1];
                for (uint32_t k = 0; k < n; k++) {
                    reg.set(r + 4 * k, w[i + 2 + k]);
                    if (r + 4 * k == kStart && w[i + 2 + k] == 1) {
                        if (run)
                            Pass(reg, check, tiled).run();
                        res.passes++;
                    }
                }
                i += 2 + n;
            } else if (h == 0x20000100u || h == 0x20000101u) {
                i++;
            } else {
                char buf[64];
                snprintf(buf, sizeof(buf), "unknown header 0x%08x at word %u", h, i);
                throw Failure{EINVAL, buf};
            }
        }
    } catch (const Failure &f) {
        res.err = f.err;
        res.why = f.why;
    }
    return res;
}

} // namespace dpufake
