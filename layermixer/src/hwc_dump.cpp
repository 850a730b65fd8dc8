/* Debug dumps: the layer table and area list in the log, and each frame's
 * surfaces as BMP pictures or raw YUV files under /data/dump.
 *
 * Files are created exclusively and without following links, readable by
 * all but written by the composer alone, in a directory that is not
 * world-writable: a planted file or link is left as it is and that
 * surface is not written. Dump failures are logged and never touch
 * composition. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hwc_context.h"
#include "hwc_log.h"

namespace {

// Turns the composer's layer list, area list and buffers into log text and picture files.
// hwcDumpBitmap numbers the frame, builds a path prefix for each layer that has a surface and
// hands it to hwcWriteSurface, which locks the surface and picks writeRaw or writeBitmap by its
// pixel format. Both create their file through createFile and send their bytes through writeAll,
// and the caller is told nothing about a failed file. hwcDumpLayer and hwcDumpArea write to the
// log alone. The frame counter is the one state kept between calls.
const char kDumpDir[] = "/data/dump";
/* Longest file prefix and file name. */
constexpr size_t kPrefixSize = 32;
constexpr size_t kNameSize = 64;
/* Bytes of one area line. */
constexpr size_t kAreaLineSize = 128;
/* The BMP headers: 14-byte file header and 40-byte information header. */
constexpr uint32_t kBmpHeaderBytes = 54;
/* Composition types of later HWC versions that the table names. */
constexpr int32_t kSideband = 4;
constexpr int32_t kCursorOverlay = 5;
/* The split-buffer bit of a tiling. */
constexpr uint32_t kSplitBuffer = 16;

// The names are padded to six characters so that the column stays straight. An overlay is told
// apart further by the class in the display record, which is consulted only for an index below
// HWC_MAX_LAYERS; from there on the plain overlay name is used.
const char *typeName(const hwc_layer_1_t &layer, const hwcDisplay *d, size_t i) {
    switch (layer.compositionType) {
    case HWC_FRAMEBUFFER:
        return "  GLES";
    case HWC_OVERLAY:
        if (i < HWC_MAX_LAYERS) {
            switch (d->layers[i].klass) {
            case HWC_CLASS_2D:
                return "2D-BLT";
            case HWC_CLASS_DIM:
                return "2D-DIM";
            case HWC_CLASS_HOLE:
                return "2D-HOL";
            default:
                break;
            }
        }
        return "OVRLAY";
    case HWC_BACKGROUND:
        return "BK-GND";
    case HWC_FRAMEBUFFER_TARGET:
        return "FB-TRG";
    case kSideband:
        return "S-BAND";
    case kCursorOverlay:
        return "CURSOR";
    default:
        return " ERROR";
    }
}

// Zero counts as no blending, so a layer whose blending field was left at 0 reads OFF and not
// ERROR.
const char *blendingName(int32_t blending) {
    switch (blending) {
    case HWC_BLENDING_NONE:
    case 0:
        return "OFF";
    case HWC_BLENDING_PREMULT:
        return "   ON";
    case HWC_BLENDING_COVERAGE:
        return "COVER";
    case HWC_BLENDING_DIM:
        return "  DIM";
    default:
        return "ERROR";
    }
}

// The transform is the index: bit 0 mirrors horizontally, bit 1 vertically, and bit 2 turns by 90
// degrees. Both mirrors together (1 + 2 = 3) make 180, and all three bits (7) make 270. A value of
// 8 or more would run off the array, so it prints as no rotation.
const char *rotationName(uint32_t transform) {
    static const char *const kNames[8] = {"  0", "  H", "  V", "180", " 90", "90H", "90V", "270"};
    return transform < 8 ? kNames[transform] : "  0";
}

// 18 and 20 are the tiled and supertiled values 2 and 4 with the split-buffer bit 16 added. Other
// values, among them the 0 of a buffer without a surface, print as blanks of the same width.
const char *tilingName(uint32_t tiling) {
    switch (tiling) {
    case 1:
        return "LINEAR";
    case 2:
        return " TILED";
    case 4:
        return "SUPERT";
    case 18:
        return "    MT";
    case 20:
        return "   MST";
    default:
        return "      ";
    }
}

/* What the table shows of a buffer: zeros without a valid handle. */
struct BufferFacts {
    int usage, pid, format, width, height;
    uint32_t tiling;
};

// The tiling comes from the surface object and not from the handle, so it stays 0 when the handle
// carries no surface. The zeros let a caller print a row for a layer without a buffer, with no
// check of its own.
BufferFacts factsOf(buffer_handle_t handle) {
    BufferFacts f = {0, 0, 0, 0, 0, 0};
    const kal_gralloc_handle_t *h = hwcKalHandle(handle);
    if (h == nullptr)
        return f;
    f = {h->usage, h->pid, h->kalFormat, h->width, h->height, 0};
    qxoSURF surface = reinterpret_cast<qxoSURF>(h->surface);
    if (surface != nullptr)
        qxoSURF_GetTiling(surface, &f.tiling);
    return f;
}

/* The output buffer counts when its pointer value is above 4. */
bool hasOutbuf(const hwc_display_contents_1_t *contents) {
    return reinterpret_cast<uintptr_t>(contents->outbuf) > 4;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated; another error or a result of 0 ends with false, which
// also keeps the loop from spinning without progress. A size of 0 succeeds at once.
bool writeAll(int fd, const void *data, size_t size) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

/* A new file for the composer alone to write: never an existing file and
 * never through a link. */
int createFile(const char *name) {
    // Mode 0600 keeps the file private while it is being filled; the writers widen it to 0644 when
    // they are done. O_CLOEXEC keeps the descriptor out of programs the process may start.
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

/* Planes of a raw YUV file: sizes by format (s = stride, c = the chroma
 * stride of the three-plane formats). */
void rawPlanes(uint32_t format, uint64_t s, uint64_t ah, uint64_t sizes[3]) {
    // Half the luma stride, rounded up to a multiple of 16: 1936 gives 968 and then 976, while
    // 1920 gives 960 and stays there.
    const uint64_t c = ((s / 2) + 15) & ~15ull;
    sizes[0] = s * ah;
    // A size of 0 marks a plane the format does not have; writeRaw skips it.
    sizes[1] = sizes[2] = 0;
    switch (format) {
    case qxSURF_YV12:
    case qxSURF_I420:
        // Chroma has half the rows: with s = 1920 and ah = 1088 each chroma plane takes 960 * 1088
        // / 2 = 522240 bytes, a quarter of the 2088960 bytes of plane 0.
        sizes[1] = sizes[2] = c * ah / 2;
        break;
    case qxSURF_NV12:
    case qxSURF_NV21:
        // One interleaved chroma plane with the full stride but half the rows.
        sizes[1] = s * ah / 2;
        break;
    case qxSURF_NV16:
    case qxSURF_NV61:
        // Chroma has as many rows as luma here, so the two planes are equal in size.
        sizes[1] = s * ah;
        break;
    // Packed formats such as YUY2 hold luma and chroma together in plane 0.
    default:
        break;
    }
}

// The result also decides the kind of file: hwcWriteSurface writes raw data when a name comes back
// and a bitmap on nullptr. A format with several planes that is added here needs its sizes in
// rawPlanes too, or only plane 0 is written.
const char *rawExtension(uint32_t format) {
    switch (format) {
    case qxSURF_YUY2:
        return "yuy2";
    case qxSURF_YV12:
        return "yv12";
    case qxSURF_I420:
        return "i420";
    case qxSURF_NV12:
        return "nv12";
    case qxSURF_NV21:
        return "nv21";
    case qxSURF_NV16:
        return "nv16";
    case qxSURF_NV61:
        return "nv61";
    case qxSURF_YVYU:
        return "yvyu";
    default:
        return nullptr;
    }
}

void writeRaw(const char *name, uint32_t format, int32_t aw, int32_t ah, int32_t stride,
              void *const memory[3]) {
    if (aw == 0 || ah == 0) {
        HWC_LOGE("Width: %d, Height: %d", aw, ah);
        return;
    }
    const int fd = createFile(name);
    if (fd < 0) {
        HWC_LOGE("Failed to open %s for write", name);
        return;
    }
    uint64_t sizes[3];
    rawPlanes(format, static_cast<uint64_t>(stride), static_cast<uint64_t>(ah), sizes);
    // The break is reached only when a write fails. The planes lie back to back in the file, so
    // after a short plane the later ones would start at the wrong offset and are left out.
    for (int p = 0; p < 3; ++p)
        if (sizes[p] > 0 && memory[p] != nullptr &&
            !writeAll(fd, memory[p], static_cast<size_t>(sizes[p])))
            break;
    // Other users get read access only now, after the last write, so they cannot open a file that
    // is still being filled. Unlike the mode given to open, this one is not reduced by the umask.
    fchmod(fd, 0644);
    close(fd);
}

/* One row of the conversion table: bytes of a source pixel, bits of a BMP
 * pixel. */
struct BmpFormat {
    // sourceBytes is the step between pixels in the surface and bmpBits / 8 the step in the output
    // row. convertPixel has to fill exactly that many output bytes for the format.
    uint32_t format, sourceBytes, bmpBits;
};

// Formats with 4 or 8 alpha bits go to 32 bits to keep them, and the 5-5-5 formats stay at 16. The
// 5-6-5 formats widen to 24 because a 16-bit bitmap without colour masks is read as 5-5-5. A new
// row needs its own case in convertPixel, whose default treats the pixel as L8.
const BmpFormat kBmpFormats[] = {
    {qxSURF_R4G4B4A4, 2, 32}, {qxSURF_A1R5G5B5, 2, 16}, {qxSURF_R5G5B5A1, 2, 16},
    {qxSURF_R5G6B5, 2, 24},   {qxSURF_R8G8B8, 3, 24},   {qxSURF_X8R8G8B8, 4, 24},
    {qxSURF_A8R8G8B8, 4, 32}, {qxSURF_B5G6R5, 2, 24},   {qxSURF_B8G8R8, 3, 24},
    {qxSURF_X8B8G8R8, 4, 24}, {qxSURF_A8B8G8R8, 4, 32}, {qxSURF_B4G4R4A4, 2, 32},
    {qxSURF_L8, 1, 24},
};

// The shifts put the low byte first, as BMP fields need it, whatever the byte order of the
// machine: 54 is stored as 36 00 00 00 in hexadecimal.
void put32(unsigned char *o, uint32_t v) {
    o[0] = static_cast<unsigned char>(v), o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v >> 16), o[3] = static_cast<unsigned char>(v >> 24);
}

/* One source pixel s into BMP bytes o (file order: blue, green, red,
 * alpha). */
void convertPixel(uint32_t format, const unsigned char *s, unsigned char *o) {
    // An L8 pixel is a single byte, so the second one is not read; after the last pixel of the
    // surface it could lie outside the buffer.
    const uint32_t v = s[0] | (format != qxSURF_L8 ? static_cast<uint32_t>(s[1]) << 8 : 0);
    const auto u8 = [](uint32_t x) { return static_cast<unsigned char>(x); };
    switch (format) {
    case qxSURF_R4G4B4A4:
        // Each 4-bit channel lands in the high half of its output byte and the low half stays
        // zero. For v = 0x1234 (red 1, green 2, blue 3, alpha 4) the word is 0x40102030, stored as
        // 30 20 10 40.
        put32(o, ((v & 0xF) << 28) | (v & 0xF0) | (((v >> 8) & 0xF) << 12) | ((v >> 12) << 20));
        return;
    case qxSURF_A1R5G5B5:
        // The 16-bit BMP pixel has its colours in the same places, and the alpha bit falls on its
        // unused top bit.
        o[0] = s[0], o[1] = s[1];
        return;
    case qxSURF_R5G5B5A1:
        /* Alpha from bit 0 to the BMP's unused top bit: rotated right by
         * one, so red, green and blue land on their 5-5-5 places. */
        o[0] = u8(v >> 1 | v << 15), o[1] = u8((v >> 1 | v << 15) >> 8);
        return;
    case qxSURF_R5G6B5:
        // Blue and red move to the top 5 bits of their bytes and green to the top 6. Pure green
        // 0x07E0 gives (0x07E0 >> 3) & 0xFC = 0xFC and zeros in the other two bytes.
        o[0] = u8((v & 0x1F) << 3), o[1] = u8((v >> 3) & 0xFC), o[2] = u8((v >> 8) & 0xF8);
        return;
    case qxSURF_R8G8B8:
    case qxSURF_X8R8G8B8:
        // The bytes already lie in BMP order; the fourth byte of the X8 format is dropped.
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
        return;
    case qxSURF_A8R8G8B8:
        o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = s[3];
        return;
    case qxSURF_B5G6R5:
        o[0] = u8((v >> 8) & 0xF8), o[1] = u8((v >> 3) & 0xFC), o[2] = u8((v & 0x1F) << 3);
        return;
    case qxSURF_B8G8R8:
    case qxSURF_X8B8G8R8:
        o[0] = s[2], o[1] = s[1], o[2] = s[0];
        return;
    case qxSURF_A8B8G8R8:
        o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3];
        return;
    case qxSURF_B4G4R4A4:
        // The same widening with red and blue exchanged: v = 0x1234 is blue 1, green 2, red 3,
        // alpha 4 and gives the bytes 10 20 30 40.
        put32(o, ((v & 0xF) << 28) | (((v >> 4) & 0xF) << 20) | (((v >> 8) & 0xF) << 12) |
                     (((v >> 12) & 0xF) << 4));
        return;
    default: /* L8 */
        o[0] = o[1] = o[2] = s[0];
        return;
    }
}

/* Depth and stencil formats written as the colour format of their size. */
uint32_t colourFormatOf(uint32_t format, const char *fn) {
    // No depth or stencil format has a row in kBmpFormats, so without this mapping such a surface
    // would be refused as an unknown format. Only the pixel size has to match, for instance 2
    // bytes for D16 and RGBA_4444; the colours in the picture are just the raw bits.
    switch (format) {
    case qxSURF_D16:
        HWC_LOGI("%s: fake D16 as RGBA_4444\n", fn);
        return qxSURF_R4G4B4A4;
    case qxSURF_D24S8:
        HWC_LOGI("%s: fake D24S8 as RGBA_8888\n", fn);
        return qxSURF_A8B8G8R8;
    case qxSURF_D32:
        HWC_LOGI("%s: fake D32 as RGBA_8888\n", fn);
        return qxSURF_A8B8G8R8;
    case qxSURF_D24X8:
        HWC_LOGI("%s: fake D24X8 as RGBA_8888\n", fn);
        return qxSURF_A8B8G8R8;
    case qxSURF_S8:
        HWC_LOGI("%s: fake S8 as L8\n", fn);
        return qxSURF_L8;
    default:
        return format;
    }
}

void writeBitmap(const char *name, uint32_t sourceFormat, int32_t aw, int32_t ah, int32_t stride,
                 const unsigned char *pixels, uint32_t bottomOffset, bool split) {
    static const char fn[] = "_WriteBitmap";
    if (pixels == nullptr) {
        HWC_LOGE("%s: pixel data are empty.\n", fn);
        return;
    }
    if (aw <= 0 || ah <= 0) {
        HWC_LOGE("%s: invalid size: width=%zu, height=%zu\n", fn, static_cast<size_t>(aw),
                 static_cast<size_t>(ah));
        return;
    }
    const uint32_t format = colourFormatOf(sourceFormat, fn);
    const BmpFormat *f = nullptr;
    for (const BmpFormat &b : kBmpFormats)
        if (b.format == format)
            f = &b;
    if (f == nullptr) {
        HWC_LOGE("%s: unknown format=%d\n", fn, static_cast<int>(format));
        return;
    }
    const uint64_t width = static_cast<uint64_t>(aw), height = static_cast<uint64_t>(ah);
    uint64_t rowStride = static_cast<uint64_t>(stride);
    // A stride of 0 is taken as rows without padding. A stride shorter than one row of pixels is
    // refused, as reading a row would run into the next one and finally past the surface.
    if (rowStride == 0)
        rowStride = f->sourceBytes * width;
    if (rowStride < f->sourceBytes * width) {
        HWC_LOGE("%s: invalid stride=%zu\n", fn, static_cast<size_t>(rowStride));
        return;
    }
    // The file is created only after every check on the surface has passed, so a refused surface
    // leaves no empty file.
    const int fd = createFile(name);
    if (fd < 0) {
        HWC_LOGE("%s: failed to open %s for write -- %s.\n", fn, name, strerror(errno));
        return;
    }
    const uint32_t bmpBytes = f->bmpBits / 8;
    // BMP rows are padded to a multiple of 4 bytes. Five pixels at 24 bits take 15 bytes and
    // become 16, so a 5 by 5 picture has 80 bytes of pixels and a file size of 134.
    const uint64_t rowSize = (bmpBytes * width + 3) & ~3ull;
    // The rest of the array is zero, so fields not set below, such as the compression field, stay
    // 0, which stands for plain uncompressed pixels.
    unsigned char header[kBmpHeaderBytes] = {'B', 'M'};
    put32(header + 2, static_cast<uint32_t>(rowSize * height + kBmpHeaderBytes));
    put32(header + 10, kBmpHeaderBytes);
    if (!writeAll(fd, header, 14)) {
        HWC_LOGE("%s: failed to write file header.\n", fn);
        close(fd);
        return;
    }
    put32(header + 14, 40);
    put32(header + 18, static_cast<uint32_t>(aw));
    // A positive height declares the rows bottom-up, which is why the loop below begins with the
    // last row.
    put32(header + 22, static_cast<uint32_t>(ah));
    header[26] = 1;
    header[28] = static_cast<unsigned char>(f->bmpBits);
    put32(header + 34, static_cast<uint32_t>(rowSize * height));
    if (!writeAll(fd, header + 14, 40)) {
        HWC_LOGE("%s: failed to write info header.\n", fn);
        close(fd);
        return;
    }
    // The zeros matter: convertPixel fills only the pixels, so the padding at the end of the row
    // keeps its zeros for each row written.
    unsigned char *row = static_cast<unsigned char *>(std::calloc(1, static_cast<size_t>(rowSize)));
    if (row == nullptr) {
        HWC_LOGE("%s: out of memory.\n", fn);
        close(fd);
        return;
    }
    /* Bottom-up: the lower half (from the bottom buffer of a split
     * surface), then the upper half, each from its last row. The lower half
     * takes the odd row, so every row the header announces is written. */
    const uint64_t upperRows = height / 2, lowerRows = height - upperRows;
    // A height of 5 gives 2 upper and 3 lower rows. Without a split the lower half starts at
    // rowStride * 2 and the file receives rows 4, 3, 2 and then 1, 0; with a split the lower rows
    // are counted from bottomOffset.
    const uint64_t lowerStart = split ? bottomOffset : rowStride * upperRows;
    const struct { uint64_t start, rows; } halves[2] = {{lowerStart, lowerRows}, {0, upperRows}};
    bool complete = true;
    for (const auto &half : halves) {
        // r runs from rows - 1 down to 0. Testing before the decrement keeps the unsigned counter
        // right for 0 rows too, as with height 1, which has no upper half. Once complete is false,
        // neither half writes further rows.
        for (uint64_t r = half.rows; complete && r-- > 0;) {
            const unsigned char *src = pixels + half.start + rowStride * r;
            for (uint64_t x = 0; x < width; ++x)
                convertPixel(format, src + f->sourceBytes * x, row + bmpBytes * x);
            if (!writeAll(fd, row, static_cast<size_t>(rowSize))) {
                HWC_LOGE("%s: failed to write more pixels\n", fn);
                HWC_LOGE("%s: bitmap is incomplete.\n", fn);
                complete = false;
            }
        }
    }
    std::free(row);
    fchmod(fd, 0644);
    close(fd);
}

} // namespace

// The handle goes only into the file name, where it matches the handle column of the layer table;
// all facts about the pixels come from the surface.
void hwcWriteSurface(const char *prefix, buffer_handle_t handle, qxoSURF surface) {
    uint32_t format = 0, tiling = 0;
    int32_t width = 0, height = 0, aw = 0, ah = 0, stride = 0;
    qxoSURF_GetFormat(surface, &format);
    qxoSURF_GetSize(surface, &width, &height);
    qxoSURF_GetAlignedSize(surface, &aw, &ah, &stride);
    qxoSURF_GetTiling(surface, &tiling);
    uint32_t address[3] = {};
    void *memory[3] = {};
    // The addresses in memory belong to the lock, so the file has to be written before the unlock
    // at the end.
    qxoSURF_Lock(surface, address, memory);
    uint32_t bottomOffset = 0;
    if (tiling & kSplitBuffer)
        qxoSURF_GetBottomBufferOffset(surface, &bottomOffset);
    char name[kNameSize];
    const char *extension = rawExtension(format);
    if (extension != nullptr) {
        std::snprintf(name, sizeof name, "%s_h%p_s%dx%d_a%dx%d.%s", prefix,
                      static_cast<const void *>(handle), width, height, aw, ah, extension);
        writeRaw(name, format, aw, ah, stride, memory);
    } else {
        std::snprintf(name, sizeof name, "%s_h%p_s%dx%d_a%dx%d.bmp", prefix,
                      static_cast<const void *>(handle), width, height, aw, ah);
        writeBitmap(name, format, aw, ah, stride, static_cast<const unsigned char *>(memory[0]),
                    bottomOffset, (tiling & kSplitBuffer) != 0);
    }
    // The stride is not part of the file name, so a raw YUV file with padded rows needs the value
    // from this line to be read back.
    HWC_LOGD("  %s: fromat=%d stride=%d physical=0x%llx", name, static_cast<int>(format), stride,
             static_cast<unsigned long long>(address[0]));
    qxoSURF_Unlock(surface, memory[0]);
}

void hwcDumpLayer(hwcContext *ctx, hwc_display_contents_1_t *contents, hwcDisplay *d) {
    (void)ctx;
    HWC_LOGD("      type       handle  flag    usage   pid rot alph blend fmt tiling      size "
             "sourceCrop => displayFrame");
    const bool outbuf = hasOutbuf(contents);
    // With an output buffer the last entry of the list is left out: 4 layers give 3 rows. The test
    // for a count above 0 keeps the unsigned subtraction from wrapping.
    const size_t listed = contents->numHwLayers - (outbuf && contents->numHwLayers > 0 ? 1 : 0);
    for (size_t i = 0; i < listed; ++i) {
        const hwc_layer_1_t &l = contents->hwLayers[i];
        const BufferFacts f = factsOf(l.handle);
        // The fractional crop is printed as the whole pixels inside it: left and top round up,
        // right and bottom down, so 0.5 to 99.5 shows as 1 to 99.
        const hwc_frect_t &c = l.sourceCropf;
        const hwc_rect_t &r = l.displayFrame;
        HWC_LOGD("[%zd] %6s %12p %5x %8x %5d %3s  %3d %5s %3d %6s %4dx%-4d [%d,%d,%d,%d] "
                 "[%d,%d,%d,%d]",
                 static_cast<ssize_t>(i), typeName(l, d, i), static_cast<const void *>(l.handle),
                 l.flags, f.usage, f.pid, rotationName(l.transform), l.planeAlpha,
                 blendingName(l.blending), f.format, tilingName(f.tiling), f.width, f.height,
                 static_cast<int>(std::ceil(c.left)), static_cast<int>(std::ceil(c.top)),
                 static_cast<int>(std::floor(c.right)), static_cast<int>(std::floor(c.bottom)),
                 r.left, r.top, r.right, r.bottom);
        const hwc_region_t &v = l.visibleRegionScreen;
        // The visible region gets its own lines only when it says more than the row above: an
        // empty region, or a single rectangle equal to the display frame, is passed over.
        if (v.numRects == 0 || v.rects == nullptr ||
            (v.numRects == 1 && std::memcmp(&v.rects[0], &r, sizeof r) == 0))
            continue;
        for (size_t k = 0; k < v.numRects; ++k)
            HWC_LOGD("    region %zd: [%d,%d,%d,%d]", static_cast<ssize_t>(k), v.rects[k].left,
                     v.rects[k].top, v.rects[k].right, v.rects[k].bottom);
    }
    if (outbuf) {
        const BufferFacts f = factsOf(contents->outbuf);
        HWC_LOGD("    outbuf %12p       %8x %5d                %3d %6s %4dx%-4d",
                 static_cast<const void *>(contents->outbuf), f.usage, f.pid, f.format,
                 tilingName(f.tiling), f.width, f.height);
    }
}

void hwcDumpArea(hwcContext *ctx, const hwcArea *list) {
    (void)ctx;
    for (const hwcArea *a = list; a != nullptr; a = a->next) {
        char line[kAreaLineSize];
        int n = std::snprintf(line, sizeof line, " [%d,%d,%d,%d] %08x:", a->rect.left, a->rect.top,
                              a->rect.right, a->rect.bottom, a->owners);
        bool first = true;
        // Each set bit of owners is printed as its index, so 0x00000005 is followed by 0,2.
        // snprintf returns the length it wanted, which can exceed the buffer; the loop stops then,
        // before line + n points outside and the remaining size wraps.
        for (int j = 0; j < 32 && n >= 0 && static_cast<size_t>(n) < sizeof line; ++j) {
            if (!(a->owners & (1u << j)))
                continue;
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                               first ? " %d" : ",%d", j);
            first = false;
        }
        HWC_LOGD("%s", line);
    }
}

void hwcDumpBitmap(hwcContext *ctx, hwc_display_contents_1_t *contents, hwcDisplay *d) {
    (void)ctx;
    static int frame = 0;
    /* Not world-writable: only the composer writes there. */
    if (mkdir(kDumpDir, 0755) != 0 && errno != EEXIST) {
        HWC_LOGE("Failed to create dir: /data/dump/");
        return;
    }
    // Counted before use, so the first frame is f001. The count starts again with the process, and
    // a name that comes up a second time is refused by createFile, which leaves the older file in
    // place.
    ++frame;
    HWC_LOGD("BITMAPS of dpy=%d:", d->index);
    const bool outbuf = hasOutbuf(contents);
    const size_t listed = contents->numHwLayers - (outbuf && contents->numHwLayers > 0 ? 1 : 0);
    char prefix[kPrefixSize];
    for (size_t i = 0; i < listed; ++i) {
        const kal_gralloc_handle_t *h = hwcKalHandle(contents->hwLayers[i].handle);
        // Skipped layers still use up their index, so the number in a file name matches the row of
        // the layer table.
        if (h == nullptr || h->surface == 0)
            continue;
        // True only for the last layer when there is no output buffer; with one, listed ends a
        // layer earlier and the files are all named by index.
        if (i + 1 == contents->numHwLayers)
            std::snprintf(prefix, sizeof prefix, "%s/f%03d_fb", kDumpDir, frame);
        else
            std::snprintf(prefix, sizeof prefix, "%s/f%03d_l%d", kDumpDir, frame,
                          static_cast<int>(i));
        hwcWriteSurface(prefix, contents->hwLayers[i].handle,
                        reinterpret_cast<qxoSURF>(h->surface));
    }
    if (outbuf) {
        const kal_gralloc_handle_t *h = hwcKalHandle(contents->outbuf);
        if (h != nullptr && h->surface != 0) {
            std::snprintf(prefix, sizeof prefix, "%s/f%03d_outbuf", kDumpDir, frame);
            hwcWriteSurface(prefix, contents->outbuf, reinterpret_cast<qxoSURF>(h->surface));
        }
    }
}
