// Reader of the warp tool's coordinate file (RWM): a little-endian header of
// at least 40 bytes, then width x height points of the map format's size.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <android/log.h>

#include "k2d_dmabuf.h"
#include "k2d_dpu.h"
#include "tlm_export.h"

namespace {

// Loads a warp map: the header is parsed and checked against the file length, then the points are
// read into the caller's buffer. k2d_get_warp_coordinates_from_rwm_file opens and measures the
// file, readHeader fills a local copy of the coordinates and computes the payload size, and only a
// payload that fits the buffer is accepted. The order matters, because readHeader leaves the file
// positioned at the first point.
constexpr uint32_t kRwmMinHeader = 40;
// Bounds of what a coordinate file may ask for: a header beyond 64 KiB or a
// payload beyond 1 GiB is not a warp map this unit can use.
constexpr uint64_t kRwmMaxHeader = 64 * 1024;
constexpr uint64_t kRwmMaxPayload = 1ull << 30;

// Size of one point in bits, and the kind that decides how many start values count: none for 0,
// two for 1, six for 2.
struct MapFormat {
    uint32_t bits, kind;
};
// Indexed by map format 1..8.
const MapFormat kFormats[9] = {{0, 0},  {32, 0}, {32, 1}, {16, 1}, {8, 1},
                               {32, 2}, {16, 2}, {8, 2},  {4, 2}};

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters.
uint32_t u32At(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Closes the file on every return path of the reader.
struct FileCloser {
    FILE *f;
    ~FileCloser() {
        if (f)
            fclose(f);
    }
};

// Header checks; fills coords and the payload size. 0 or -1.
int readHeader(FILE *f, uint64_t fileLen, k2d_warp_coordinates *coords, uint64_t *payload) {
    static const char fn[] = "k2d_read_rwm_header";
    uint8_t head[kRwmMinHeader];
    // Only the first 8 bytes are read here, enough for the header size and version; the rest
    // follows once that size has been checked.
    if (fileLen < kRwmMinHeader || fread(head, 1, 8, f) != 8)
        return -1;
    uint32_t headerSize = u32At(head);
    uint8_t version = head[4];
    if (headerSize < kRwmMinHeader || headerSize > fileLen || headerSize > kRwmMaxHeader)
        return -1;
    if (version == 1 && headerSize != kRwmMinHeader)
        return -1;
    uint8_t *rest = static_cast<uint8_t *>(malloc(headerSize));
    if (!rest) {
        K2D_ERR("%s: Failed to allocate rwm_header buffer!\n", fn);
        return -1;
    }
    memcpy(rest, head, 8);
    size_t want = headerSize - 8;
    // The result is tested only after the fields are copied out and the block is freed, so a
    // single free serves both outcomes; values from a short read are dropped there.
    bool ok = fread(rest + 8, 1, want, f) == want;
    uint8_t format = rest[5];
    uint32_t width = u32At(rest + 8), height = u32At(rest + 12);
    uint32_t start[6];
    for (int i = 0; i < 6; i++)
        start[i] = u32At(rest + 16 + 4 * i);
    free(rest);
    if (!ok || format < 1 || format > 8)
        return -1;
    const MapFormat &m = kFormats[format];
    // Format 8 has 4 bits per point, so a 640 x 360 map takes 640 * 360 * 4 / 8 = 115200 bytes.
    // With a 40-byte header the file must be exactly 115240 bytes long; trailing data is refused
    // too.
    uint64_t bytes = static_cast<uint64_t>(width) * height * m.bits / 8;
    if (bytes > kRwmMaxPayload || fileLen != headerSize + bytes)
        return -1;
    coords->width = width;
    coords->height = height;
    coords->map_kind = m.kind;
    coords->bits_per_point = m.bits;
    // Start values that the kind does not use are zeroed rather than passed on from the file.
    for (int i = 0; i < 6; i++)
        coords->start[i] = 0;
    if (m.kind == 2) {
        for (int i = 0; i < 6; i++)
            coords->start[i] = start[i];
    } else if (m.kind == 1) {
        coords->start[0] = start[0];
        coords->start[1] = start[1];
    }
    *payload = bytes;
    return 0;
}

} // namespace

extern "C" TLM_EXPORT int k2d_get_warp_coordinates_from_rwm_file(void *, const char *path,
                                                                 k2d_buf *buf,
                                                                 k2d_warp_coordinates *coords) {
    if (!path) {
        K2D_ERR("Invalid file path for RWM Tool binary!\n");
        return -1;
    }
    if (!buf) {
        K2D_ERR("Invalid pointer for k2d_buf!\n");
        return -1;
    }
    if (!coords) {
        K2D_ERR("Invalid pointer for k2d_warp_coordinates!\n");
        return -1;
    }
    FileCloser fc{fopen(path, "rb")};
    if (!fc.f) {
        K2D_ERR("Can't open RWM Tool binary, file name: %s!\n", path);
        return -1;
    }
    if (fseeko(fc.f, 0, SEEK_END) != 0)
        return -1;
    off_t len = ftello(fc.f);
    // Also catches the -1 that ftello returns on failure, before the cast to unsigned.
    if (len <= 0) {
        K2D_ERR("Empty RWM Tool binary!\n");
        return -1;
    }
    if (fseeko(fc.f, 0, SEEK_SET) != 0)
        return -1;
    uint64_t payload = 0;
    // Parsing into a copy leaves the caller's record untouched when the header is refused or the
    // buffer is too small.
    k2d_warp_coordinates parsed = *coords;
    if (readHeader(fc.f, static_cast<uint64_t>(len), &parsed, &payload) != 0) {
        K2D_ERR("Invalid RWM Tool binary!\n");
        return -1;
    }
    // The size field is signed, so negative values are ruled out before the unsigned comparison.
    if (buf->size < 0 || payload > static_cast<uint64_t>(buf->size)) {
        K2D_ERR("Insufficient coordinates buffer size!\n");
        return -1;
    }
    *coords = parsed;
    // The record gets the buffer's physical address, while the points are written through its CPU
    // mapping.
    coords->address = buf->paddr;
    // A map with zero width or height has no payload and succeeds without a CPU mapping.
    if (payload > 0 && (!buf->vaddr || fread(buf->vaddr, 1, payload, fc.f) != payload))
        return -1;
    return 0;
}
