// Requests to the display driver's render node: finding the node, the
// command-word stream of one pass with its job description, wait, query and
// buffer sync.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <xf86drm.h>

#include "dpu_job.h"
#include "dpu_lib.h"
#include "tlm_export.h"

namespace {

// Request codes: _IOWR('d', 0x40, 24), _IOWR('d', 0x41, 8), _IOWR('d', 0x42, 4),
// _IOW('d', 0x43, 8).
constexpr unsigned long kReqBlit = 0xC0186440;
constexpr unsigned long kReqWait = 0xC0086441;
constexpr unsigned long kReqQuery = 0xC0046442;
constexpr unsigned long kReqSync = 0x40086443;

constexpr int kFirstRenderMinor = 128;
constexpr int kLastRenderMinor = 255;
const char kDriverName[] = "kora-drm";

// Argument of the blit request. Both addresses are widened to 64 bits, so the layout is the same
// for 32- and 64-bit callers.
struct BlitPayload {
    uint64_t words;
    uint32_t count;
    uint32_t zero;
    uint64_t job;
};
// The size is part of the request code: the 0x18 in bits 16 to 29 of 0xC0186440 is 24.
static_assert(sizeof(BlitPayload) == 24, "blit payload is 24 bytes");

// The field carries the address of a 32-bit unit number, not the number itself; dpuIoctlWait
// points it at a local.
struct WaitPayload {
    uint64_t unit;
};

struct SyncPayload {
    uint32_t fd;
    uint32_t direction;
};

// Word list of one request; never writes beyond kDpuMaxWords (an overflow is
// remembered and the request refused).
class Stream {
  public:
    explicit Stream(uint32_t *w) : w_(w) {}
    // One command is a header with the data count, the first register, then the data: write(0x954,
    // {1}) puts 0x14000001, 0x954, 1. A command thus costs two words more than its data, which is
    // how stripWords gets its sums.
    void write(uint32_t reg, std::initializer_list<uint32_t> data) {
        put(0x14000000u + static_cast<uint32_t>(data.size()));
        put(reg);
        for (uint32_t d : data)
            put(d);
    }
    // Once the list is full, further words are dropped and count() stays at the limit, so
    // overflow() has to be asked before sending.
    void put(uint32_t v) {
        if (n_ >= kDpuMaxWords) {
            overflow_ = true;
            return;
        }
        w_[n_++] = v;
    }
    uint32_t count() const { return n_; }
    bool overflow() const { return overflow_; }

  private:
    uint32_t *w_;
    uint32_t n_ = 0;
    bool overflow_ = false;
};

// Bytes go out lowest first and one at a time, so the target needs no alignment; jobBytes puts a
// 64-bit value at offset 28.
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sends the register groups of the units whose program flag is set. With every flag set this comes
// to 147 words, so a pass without extra strips fits in the 256.
void blocks(Stream &s, const dpuCtx *c) {
    const dpuFetchProg &d = c->decode, &p = c->persp, &t = c->third;
    if (d.flag) {
        s.write(0x1054, {d.plane_control});
        s.write(0x100C, {d.burst});
        s.write(0x101C, {d.base, d.line, d.frame, d.bit_counts, d.shifts, d.start, d.start_copy,
                         d.size, d.constant, d.control, d.count, d.walk});
        s.write(0x1018, {d.deinterlace});
    }
    if (p.flag) {
        s.write(0x1970, {p.plane_control});
        s.write(0x180C, {p.burst, p.base, p.line, p.frame, p.bit_counts, p.shifts, p.start,
                         p.start_copy, p.size, p.constant, p.control});
        s.write(0x1950, {p.count, p.walk, p.warp, p.warp_start0, p.warp_start1, p.warp_packed});
    }
    if (t.flag) {
        s.write(0x1C40, {t.plane_control});
        s.write(0x1C0C, {t.burst, t.base, t.line, t.frame, t.bit_counts, t.shifts, t.start,
                         t.start_copy, t.size, 0, t.control, t.count, t.walk});
    }
    const dpuStoreProg &st = c->store;
    if (st.flag) {
        s.write(0x4030, {st.plane_control});
        s.write(0x400C, {st.w400});
        s.write(0x4018, {st.base, st.line, st.frame, 0, st.bit_counts, st.shifts});
    }
    const dpuMatrixProg &m = c->matrix;
    if (m.flag)
        s.write(0x2C0C,
                {m.control, m.coef[0], m.coef[1], m.coef[2], m.coef[3], m.coef[4], m.coef[5]});
    if (c->hscaler.flag) {
        s.write(0x3014, {c->hscaler.control});
        s.write(0x300C, {c->hscaler.factor, 0});
    }
    if (c->vscaler.flag) {
        s.write(0x3420, {c->vscaler.control});
        s.write(0x340C, {c->vscaler.factor, c->vscaler.phase, 0, 0, 0});
    }
    const dpuBlendProg &b = c->blend;
    if (b.flag) {
        s.write(0x3C0C, {b.control});
        s.write(0x3C14, {b.const_alpha, b.color_factors, b.color_factors, b.color_factors,
                         b.alpha_factors, b.color_eqs, b.color_alpha_eq});
    }
    static const uint32_t kEngRegs[8] = {0x848, 0x828, 0x868, 0x8A8, 0x8C8, 0x8E8, 0x928, 0x94C};
    // These eight words are sent for idle units too, whose entries are zero since the last
    // DpuFlush.
    for (int i = 0; i < 8; i++)
        s.write(kEngRegs[i], {c->engcfg[i]});
    s.write(0x954, {1});
    s.write(0x403C, {1});
}

// Words of one extra strip of the rotation workaround.
uint32_t stripWords(const dpuCtx *c) {
    // Must match strip() word for word, since dpuIoctlBlit refuses a pass by this sum. A strip
    // with decode and store takes 4 + 11 + 3 + 6 = 24 words.
    return 4 + (c->decode.flag ? 11 : 0) + (c->persp.flag ? 11 : 0) + (c->store.flag ? 3 : 0) + 6;
}

// Rewrites the position, size and count words that differ between strips; line, frame and format
// words stay as blocks() sent them. Registers of one command lie 4 bytes apart, so 0x1030 is the
// start word, sixth in the run from 0x101C.
void strip(Stream &s, const dpuCtx *c) {
    s.put(0x20000100);
    s.write(0x60, {1});
    const dpuFetchProg &d = c->decode, &p = c->persp;
    if (d.flag) {
        s.write(0x101C, {d.base});
        s.write(0x1030, {d.start, d.start_copy, d.size, d.constant, d.control, d.count});
    }
    if (p.flag) {
        s.write(0x1810, {p.base});
        s.write(0x1824, {p.start, p.start_copy, p.size});
        s.write(0x1950, {p.count});
    }
    if (c->store.flag)
        s.write(0x4018, {c->store.base});
    s.write(0x954, {1});
    s.write(0x403C, {1});
}

// Bytes per pixel of the source's plane 0 as the driver's fourcc.
uint32_t fourcc(uint32_t byteStride, uint32_t stride) {
    // Whole bytes per pixel: 7680 / 1920 = 4 gives XR24. A zero stride, or a quotient such as 3,
    // ends in 0.
    uint32_t bpp = stride ? byteStride / stride : 0;
    const char *cc = bpp == 1 ? "NV12" : bpp == 2 ? "RG16" : bpp == 4 ? "XR24" : nullptr;
    if (!cc)
        return 0;
    return static_cast<uint32_t>(cc[0]) | (static_cast<uint32_t>(cc[1]) << 8) |
           (static_cast<uint32_t>(cc[2]) << 16) | (static_cast<uint32_t>(cc[3]) << 24);
}

// Tested from the highest bit down, so with several tiling bits set the highest decides.
uint64_t modifier(uint32_t tiling) {
    if (tiling & 0x8)
        return 0xF000000000000001ull;
    if (tiling & 0x4)
        return 0x7E00000000000002ull;
    if (tiling & 0x2)
        return 0x7E00000000000001ull;
    return 0;
}

void jobBytes(uint8_t *out, const dpuCtx *c, const dpuJob *j) {
    memset(out, 0, kDpuJobBytes);
    putU32(out, c->unit);
    // With neither fetch in use, or a fetch base of 0, the description holds just the unit number
    // and zeros.
    const dpuFetchProg *used = c->decode.flag ? &c->decode : c->persp.flag ? &c->persp : nullptr;
    if (!used || used->base == 0)
        return;
    putU32(out + 4, static_cast<uint32_t>(j->right - j->left));
    putU32(out + 8, static_cast<uint32_t>(j->bottom - j->top));
    putU32(out + 12, static_cast<uint32_t>(j->left));
    putU32(out + 16, static_cast<uint32_t>(j->top));
    putU32(out + 20, j->byte_stride);
    putU32(out + 24, fourcc(j->byte_stride, j->stride));
    uint64_t mod = modifier(j->tiling);
    putU64(out + 28, mod);
    // Plane 0's address is handed over for a tiled source alone; the slot stays zero otherwise.
    putU64(out + 36, mod ? j->plane0 : 0);
    putU64(out + 44, j->plane1);
}

} // namespace

extern "C" {

// Tries the render minors in order until a node's driver name matches. A node of another driver is
// closed before the next try; a node that will not open ends the search with its error code.
TLM_EXPORT int dpuOpen(void) {
    for (int minor = kFirstRenderMinor; minor <= kLastRenderMinor; minor++) {
        int fd = drmOpenRender(minor);
        if (fd < 0)
            return fd;
        drmVersionPtr v = drmGetVersion(fd);
        // Compared before drmFreeVersion, which releases the name.
        bool match = v && v->name && strcmp(v->name, kDriverName) == 0;
        if (v)
            drmFreeVersion(v);
        if (match)
            return fd;
        drmClose(fd);
    }
    return -ENODEV;
}

TLM_EXPORT int dpuClose(int fd) {
    return drmClose(fd);
}

// A pass whose words would not fit in one request is refused (-1, E2BIG)
// before anything is sent: the rotation workaround of a tall source needs
// more strips than one request carries, and the caller is expected to cut
// such a source into 16-row strips of its own.
TLM_EXPORT int dpuIoctlBlit(int fd, dpuCtx *ctx, const void *job) {
    // Both arrays are passed to the driver by address and have to outlive the drmIoctl call below.
    uint32_t words[kDpuMaxWords];
    uint8_t desc[kDpuJobBytes];
    memset(words, 0, sizeof(words));
    Stream s(words);
    blocks(s, ctx);
    int strips = (ctx->flags & DPU_FLAG_ROT_WORKAROUND) ? DpuGetRotStripNumber(ctx) : 0;
    // Strip 0 is already in the words of blocks(), so strips - 1 remain, plus 4 closing words.
    // With decode and store alone blocks() gives 67 words: 8 strips make 67 + 7 * 24 + 4 = 239,
    // while 9 make 263 and are refused.
    if (strips >= 2 &&
        s.count() + static_cast<uint32_t>(strips - 1) * stripWords(ctx) + 4 > kDpuMaxWords) {
        printf("source/dpuv1/dpu_lib:%d rotation pass of %d strips exceeds %u words\n", __LINE__,
               strips, kDpuMaxWords);
        errno = E2BIG;
        return -1;
    }
    // Taken before the loop, because DpuRotStripBlit recomputes the fetch programs that jobBytes
    // looks at.
    jobBytes(desc, ctx, static_cast<const dpuJob *>(job));
    // Starts at 1 since DpuBlit programmed strip 0. Each round recomputes the context's programs
    // first and then copies them into the stream.
    for (int k = 1; k < strips; k++) {
        DpuRotStripBlit(ctx, k);
        strip(s, ctx);
    }
    s.put(0x20000101);
    s.write(0x60, {2});
    if (s.overflow()) {
        errno = E2BIG;
        return -1;
    }
    BlitPayload p = {reinterpret_cast<uintptr_t>(words), s.count(), 0,
                     reinterpret_cast<uintptr_t>(desc)};
    return drmIoctl(fd, kReqBlit, &p);
}

TLM_EXPORT int dpuIoctlWait(int fd, int unit) {
    uint32_t u = static_cast<uint32_t>(unit);
    WaitPayload p = {reinterpret_cast<uintptr_t>(&u)};
    return drmIoctl(fd, kReqWait, &p);
}

TLM_EXPORT int dpuIoctlGetDeviceNum(int fd) {
    uint32_t sel = 0;
    int r = drmIoctl(fd, kReqQuery, &sel);
    // The count comes back as the call's result; errors and values above 2 become 0, which
    // DpuGetDeviceNum reports as failure.
    return (r < 0 || r > 2) ? 0 : r;
}

TLM_EXPORT int dpuIoctlGetFenceFD(int fd) {
    // Same request as the device count but with selector 1; the result is handed on unchanged,
    // negative on failure.
    uint32_t sel = 1;
    return drmIoctl(fd, kReqQuery, &sel);
}

TLM_EXPORT int dpuIoctlSyncBuf(int fd, int dmabuf_fd, int direction) {
    // Directions outside 0 to 2 are turned down here and do not reach the driver.
    if (direction < 0 || direction > 2)
        return -1;
    SyncPayload p = {static_cast<uint32_t>(dmabuf_fd), static_cast<uint32_t>(direction)};
    return drmIoctl(fd, kReqSync, &p);
}

} // extern "C"
