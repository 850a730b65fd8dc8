/* libKAL stand-in: surfaces in the simulated GPU's video memory.
 *
 * A surface allocates one video-memory node through device control (so the
 * simulator's live counters and GPU addresses cover it) and keeps it locked
 * for its life; qxoSURF_Lock hands out the node's GPU address and host
 * pointer per plane. */
#include "kal_surf.h"

#include <atomic>
#include <cstring>
#include <new>

#include "kal_2d_internal.h"
#include "kal_2d_testctl.h"
#include "kal_calllog.h"
#include "kal_gpu.h"

namespace {

// Creates surfaces backed by one video-memory node each and answers queries about them. Construct
// computes the plane layout, allocates the node, locks it and only then registers the surface as
// live; Destroy undoes this in reverse. In between, the accessors check the handle against that
// registry and read the stored layout, and Lock and Set2DSource add plane offsets to the base
// addresses saved at construction. The entry points prefixed qxoSURF_ first go through
// kal2d::enter, which can end the call with a status of its own.
constexpr uint32_t kSurfMagic = 0x46525553; /* "SURF" */
// With at most 4 bytes per pixel, a 16384 x 16384 first plane takes 1 GiB, so plane offsets fit in
// 32 bits.
constexpr int32_t kMaxDimension = 16384;

struct FormatInfo {
    uint32_t format;
    // Only reported by qxoSURF_QueryFormat; layout sizes the planes from lumaBytes and the format
    // instead.
    uint32_t bitsPerPixel; /* of the whole pixel, chroma included */
    uint32_t lumaBytes;    /* bytes per pixel of the first plane */
};

const FormatInfo kFormats[] = {
    {qxSURF_R5G6B5, 16, 2},   {qxSURF_X8R8G8B8, 32, 4}, {qxSURF_A8R8G8B8, 32, 4},
    {qxSURF_A8B8G8R8, 32, 4}, {qxSURF_X8B8G8R8, 32, 4}, {qxSURF_R8G8B8A8, 32, 4},
    {qxSURF_B8G8R8A8, 32, 4}, {qxSURF_YUY2, 16, 2},     {qxSURF_UYVY, 16, 2},
    {qxSURF_YV12, 12, 1},     {qxSURF_I420, 12, 1},     {qxSURF_NV12, 12, 1},
    {qxSURF_NV21, 12, 1},     {qxSURF_NV16, 16, 1},     {qxSURF_NV61, 16, 1},
    {qxSURF_YVYU, 16, 2},     {qxSURF_R4G4B4A4, 16, 2}, {qxSURF_A1R5G5B5, 16, 2},
    {qxSURF_R5G5B5A1, 16, 2}, {qxSURF_R8G8B8, 24, 3},   {qxSURF_B5G6R5, 16, 2},
    {qxSURF_B8G8R8, 24, 3},   {qxSURF_B4G4R4A4, 16, 2}, {qxSURF_D16, 16, 2},
    {qxSURF_D24S8, 32, 4},    {qxSURF_D32, 32, 4},      {qxSURF_D24X8, 32, 4},
    {qxSURF_S8, 8, 1},        {qxSURF_L8, 8, 1},        {qxSURF_X1R5G5B5, 16, 2},
    {qxSURF_R8G8B8X8, 32, 4}, {qxSURF_A1B5G5R5, 16, 2}, {qxSURF_B8G8R8X8, 32, 4},
    {qxSURF_X1B5G5R5, 16, 2}, {qxSURF_VYUY, 16, 2},
};

/* Pixels a linear row is aligned to (test control). */
std::atomic<uint32_t> g_linearAlignment{16};

const FormatInfo *findFormat(uint32_t format) {
    for (const FormatInfo &f : kFormats)
        if (f.format == format)
            return &f;
    return nullptr;
}

// Works for any nonzero a, not just powers of two: 100 aligned to 16 gives 115 / 16 * 16 = 112.
uint32_t alignUp(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

/* Sends one video-memory request (hardware type 3D) and returns its status. */
int32_t vidmemRequest(unsigned char (&b)[128]) {
    uint32_t hw = qxHARDWARE_3D;
    std::memcpy(b + 4, &hw, 4);
    // The same buffer carries the request and the reply, so callers read results from the array
    // they filled in.
    const int32_t call = qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b, sizeof b, b, sizeof b);
    if (call < 0)
        return call;
    // The control call can succeed while the command in it failed; that second status sits at byte
    // 16 of the reply.
    int32_t status;
    std::memcpy(&status, b + 16, 4);
    return status;
}

// For commands that need only a node handle, placed at byte 40, and whose reply matters only for
// its status.
int32_t vidmemCommand(uint32_t command, uint32_t handle) {
    unsigned char b[128] = {};
    std::memcpy(b, &command, 4);
    std::memcpy(b + 40, &handle, 4);
    return vidmemRequest(b);
}

} // namespace

struct _qxoSURF {
    uint32_t magic;
    int32_t width, height;
    int32_t alignedWidth, alignedHeight;
    uint32_t format, tiling;
    uint32_t stride;       /* bytes of a first-plane row */
    uint32_t chromaStride; /* bytes of a chroma row (planar formats) */
    // Zero for the second or third entry means the format has no such plane; Lock and Set2DSource
    // derive the plane count from this.
    uint32_t planeOffset[3];
    uint32_t bottomOffset; /* split-buffer tilings: offset of the bottom buffer */
    // Stored and reported only: the addresses from Lock and the descriptor built by Set2DSource do
    // not depend on it.
    int32_t bottomUp;
    uint32_t node;
    uint32_t gpu;
    unsigned char *cpu;
    // Balance of qxoSURF_Lock and qxoSURF_Unlock calls. The node itself stays locked whatever this
    // value is.
    int64_t locks;
};

namespace {

// The registry is asked before the magic is read, so a pointer it does not know is never
// dereferenced.
bool validSurface(qxoSURF s) {
    return s != nullptr && kal2d::isLive(2, s) && s->magic == kSurfMagic;
}

/* Plane layout and total bytes of s (see kal_surf.h). */
uint64_t layout(_qxoSURF *s, const FormatInfo &f) {
    // Linear surfaces pad only the width; tiled ones pad both sides to whole 4 x 4 or 64 x 64
    // tiles. The split flag is masked out first because it combines with any base tiling.
    uint32_t tileW = g_linearAlignment, tileH = 1;
    const uint32_t base = s->tiling & ~qxTILING_SPLIT_BUFFER;
    if (base == qxTILING_TILED)
        tileW = tileH = 4;
    else if (base == qxTILING_SUPER_TILED)
        tileW = tileH = 64;
    s->alignedWidth = static_cast<int32_t>(alignUp(static_cast<uint32_t>(s->width), tileW));
    s->alignedHeight = static_cast<int32_t>(alignUp(static_cast<uint32_t>(s->height), tileH));
    const uint64_t rows = static_cast<uint64_t>(s->alignedHeight);
    s->stride = static_cast<uint32_t>(s->alignedWidth) * f.lumaBytes;
    uint64_t bytes = s->stride * rows;
    s->planeOffset[0] = 0;
    switch (s->format) {
    case qxSURF_YV12:
    case qxSURF_I420:
        // Each chroma plane has its own stride, half the luma stride rounded up to 16 bytes. For a
        // linear 100 x 50 surface with the default alignment, the stride is 112 and luma takes
        // 5600 bytes; chroma rows take 64 bytes, so the planes start at 5600 and 7200 and the
        // total is 8800.
        s->chromaStride = ((s->stride / 2) + 15) & ~15u;
        s->planeOffset[1] = static_cast<uint32_t>(bytes);
        s->planeOffset[2] = static_cast<uint32_t>(bytes + s->chromaStride * ((rows + 1) / 2));
        bytes += 2ull * s->chromaStride * ((rows + 1) / 2);
        break;
    case qxSURF_NV12:
    case qxSURF_NV21:
        // One interleaved chroma pair serves two pixels, so a chroma row is as long as a luma row.
        // The row count is halved and rounded up, so an odd last luma row still has chroma.
        s->chromaStride = s->stride;
        s->planeOffset[1] = static_cast<uint32_t>(bytes);
        bytes += s->stride * ((rows + 1) / 2);
        break;
    case qxSURF_NV16:
    case qxSURF_NV61:
        s->chromaStride = s->stride;
        s->planeOffset[1] = static_cast<uint32_t>(bytes);
        // Chroma is halved only horizontally here, so it has as many rows as luma.
        bytes += s->stride * rows;
        break;
    default:
        break;
    }
    if (s->tiling & qxTILING_SPLIT_BUFFER) {
        // The bottom buffer starts on a 4096-byte boundary and the top one is padded to match:
        // 8800 bytes give an offset of 12288 and a total of 24576.
        s->bottomOffset = static_cast<uint32_t>(alignUp(static_cast<uint32_t>(bytes), 4096));
        bytes = 2ull * s->bottomOffset;
    }
    return bytes;
}

} // namespace

extern "C" {

void kal_2d_testctl_set_linear_alignment(uint32_t pixels) {
    // Anything outside 1 to 64 restores 16, which also keeps zero from reaching the division in
    // alignUp. Existing surfaces keep their layout, since it is computed once in Construct.
    g_linearAlignment = pixels >= 1 && pixels <= 64 ? pixels : 16;
}

qxeSTATUS qxoSURF_Construct(qxoHAL hal, int32_t width, int32_t height, uint32_t format,
                            uint32_t tiling, qxoSURF *surface) {
    int32_t status;
    if (kal2d::enter("qxoSURF_Construct", &status, "%p, %d, %d, %u, %u", static_cast<void *>(hal),
                     width, height, format, tiling)) {
        // The output is cleared on this early exit too, so a caller never keeps a stale handle
        // after a failure.
        if (surface != nullptr)
            *surface = nullptr;
        return status;
    }
    if (surface == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *surface = nullptr;
    const FormatInfo *f = findFormat(format);
    const uint32_t base = tiling & ~qxTILING_SPLIT_BUFFER;
    // An unknown format is reported before the size and tiling are checked, so a call wrong in
    // both ways gets NOT_SUPPORTED.
    if (f == nullptr)
        return qxSTATUS_NOT_SUPPORTED;
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
        (base != qxTILING_LINEAR && base != qxTILING_TILED && base != qxTILING_SUPER_TILED))
        return qxSTATUS_INVALID_ARGUMENT;
    _qxoSURF *s = new (std::nothrow) _qxoSURF{};
    if (s == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    s->magic = kSurfMagic;
    s->width = width;
    s->height = height;
    s->format = format;
    s->tiling = tiling;
    const uint64_t bytes = layout(s, *f);

    unsigned char b[128] = {};
    const uint32_t allocate = qxHAL_ALLOCATE_VIDMEM, align = 4096;
    std::memcpy(b, &allocate, 4);
    // For an allocation, byte 40 holds the 64-bit size and byte 48 the alignment; the lock and
    // release commands put the node handle at byte 40.
    std::memcpy(b + 40, &bytes, 8);
    std::memcpy(b + 48, &align, 4);
    status = vidmemRequest(b);
    if (status < 0) {
        delete s;
        return status;
    }
    // The handle must be taken out of the reply before the buffer is cleared for the lock request.
    std::memcpy(&s->node, b + 76, 4);
    std::memset(b, 0, sizeof b);
    const uint32_t lock = qxHAL_LOCK_VIDMEM;
    std::memcpy(b, &lock, 4);
    std::memcpy(b + 40, &s->node, 4);
    status = vidmemRequest(b);
    if (status < 0) {
        // The node is already allocated at this point and nothing else knows its handle, so it
        // would leak without this release.
        vidmemCommand(qxHAL_RELEASE_VIDMEM, s->node);
        delete s;
        return status;
    }
    uint64_t gpu, cpu;
    std::memcpy(&gpu, b + 48, 8);
    std::memcpy(&cpu, b + 56, 8);
    s->gpu = static_cast<uint32_t>(gpu);
    s->cpu = reinterpret_cast<unsigned char *>(cpu);
    // Registered only once fully built; from here on validSurface accepts the handle.
    kal2d::track(2, s, true);
    *surface = s;
    return qxSTATUS_OK;
}

// Null succeeds as a no-op, while an unregistered handle is refused. Outstanding qxoSURF_Lock
// calls do not hold it back, and pointers they returned end with the node.
qxeSTATUS qxoSURF_Destroy(qxoSURF surface) {
    int32_t status;
    if (kal2d::enter("qxoSURF_Destroy", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (surface == nullptr)
        return qxSTATUS_OK;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    // Unregistering comes first, so the handle is already refused while its memory is being given
    // back.
    kal2d::track(2, surface, false);
    vidmemCommand(qxHAL_UNLOCK_VIDMEM, surface->node);
    vidmemCommand(qxHAL_RELEASE_VIDMEM, surface->node);
    surface->magic = 0;
    delete surface;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_GetSize(qxoSURF surface, int32_t *width, int32_t *height) {
    int32_t status;
    if (kal2d::enter("qxoSURF_GetSize", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    // Either output may be null when the caller wants just the other one.
    if (width != nullptr)
        *width = surface->width;
    if (height != nullptr)
        *height = surface->height;
    return qxSTATUS_OK;
}

// Returns the padded size from layout and the first plane's stride in bytes; chroma strides are
// not reported. Null outputs are skipped.
qxeSTATUS qxoSURF_GetAlignedSize(qxoSURF surface, int32_t *width, int32_t *height,
                                 int32_t *stride) {
    int32_t status;
    if (kal2d::enter("qxoSURF_GetAlignedSize", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    if (width != nullptr)
        *width = surface->alignedWidth;
    if (height != nullptr)
        *height = surface->alignedHeight;
    if (stride != nullptr)
        *stride = static_cast<int32_t>(surface->stride);
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_GetFormat(qxoSURF surface, uint32_t *format) {
    int32_t status;
    if (kal2d::enter("qxoSURF_GetFormat", &status, "%p", static_cast<void *>(surface)))
        return status;
    // A null output gets the same status as a bad surface.
    if (!validSurface(surface) || format == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    *format = surface->format;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_GetTiling(qxoSURF surface, uint32_t *tiling) {
    int32_t status;
    if (kal2d::enter("qxoSURF_GetTiling", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (!validSurface(surface) || tiling == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    *tiling = surface->tiling;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_QueryFormat(uint32_t format, uint32_t *bitsPerPixel) {
    int32_t status;
    if (kal2d::enter("qxoSURF_QueryFormat", &status, "%u", format))
        return status;
    const FormatInfo *f = findFormat(format);
    // Unlike the surface getters, a null output is reported here as NOT_SUPPORTED.
    if (f == nullptr || bitsPerPixel == nullptr)
        return qxSTATUS_NOT_SUPPORTED;
    *bitsPerPixel = f->bitsPerPixel;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_QueryOrientation(qxoSURF surface, int32_t *bottomUp) {
    int32_t status;
    if (kal2d::enter("qxoSURF_QueryOrientation", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (!validSurface(surface) || bottomUp == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    *bottomUp = surface->bottomUp;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_SetOrientation(qxoSURF surface, int32_t bottomUp) {
    int32_t status;
    if (kal2d::enter("qxoSURF_SetOrientation", &status, "%p, %d", static_cast<void *>(surface),
                     bottomUp))
        return status;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    // Any nonzero value is stored as 1, so QueryOrientation returns only 0 or 1.
    surface->bottomUp = bottomUp != 0;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_Lock(qxoSURF surface, uint32_t address[3], void *memory[3]) {
    int32_t status;
    if (kal2d::enter("qxoSURF_Lock", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    // An extra plane's offset is never zero, because the first plane holds at least one row. NV12
    // has only the second offset set and gives 2 planes.
    const int planes = surface->planeOffset[2] ? 3 : surface->planeOffset[1] ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
        // All three entries are written, with zero or null past the last plane, so callers need
        // not clear the arrays. Either array may be null.
        if (address != nullptr)
            address[p] = p < planes ? surface->gpu + surface->planeOffset[p] : 0;
        if (memory != nullptr)
            memory[p] = p < planes ? surface->cpu + surface->planeOffset[p] : nullptr;
    }
    ++surface->locks;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_Unlock(qxoSURF surface, void *memory) {
    int32_t status;
    if (kal2d::enter("qxoSURF_Unlock", &status, "%p", static_cast<void *>(surface)))
        return status;
    (void)memory;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    // An unlock without a matching lock is refused, which keeps the count from going negative.
    if (surface->locks == 0)
        return qxSTATUS_INVALID_REQUEST;
    --surface->locks;
    return qxSTATUS_OK;
}

qxeSTATUS qxoSURF_PopSharedInfo(qxoSURF surface) {
    int32_t status;
    if (kal2d::enter("qxoSURF_PopSharedInfo", &status, "%p", static_cast<void *>(surface)))
        return status;
    // Checks the handle only; no surface state changes.
    return validSurface(surface) ? qxSTATUS_OK : qxSTATUS_INVALID_OBJECT;
}

// Describes the surface to the current 2D engine as its source. Addresses and strides are copied
// into the descriptor, so it does not follow later changes to the surface.
qxeSTATUS qxoSURF_Set2DSource(qxoSURF surface, uint32_t rotation) {
    int32_t status;
    if (kal2d::enter("qxoSURF_Set2DSource", &status, "%p, %u", static_cast<void *>(surface),
                     rotation))
        return status;
    if (!validSurface(surface))
        return qxSTATUS_INVALID_OBJECT;
    if (rotation > 3)
        return qxSTATUS_INVALID_ARGUMENT;
    kal2d::SurfaceDesc d{};
    const int planes = surface->planeOffset[2] ? 3 : surface->planeOffset[1] ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        d.address[p] = surface->gpu + surface->planeOffset[p];
        // Planes 1 and 2 share one chroma stride, which for YV12 and I420 differs from the luma
        // stride.
        d.stride[p] = p == 0 ? surface->stride : surface->chromaStride;
    }
    d.addressCount = d.strideCount = static_cast<uint32_t>(planes);
    d.tiling = surface->tiling;
    d.format = surface->format;
    d.rotation = rotation;
    // The requested size is passed, not the aligned one, so row and tile padding stays outside the
    // source image.
    d.width = static_cast<uint32_t>(surface->width);
    d.height = static_cast<uint32_t>(surface->height);
    return kal2d::setSource(kal2d::currentEngine(), d);
}

// Gives 0 for a surface made without the split-buffer flag, since layout sets the offset only for
// those.
qxeSTATUS qxoSURF_GetBottomBufferOffset(qxoSURF surface, uint32_t *offset) {
    int32_t status;
    if (kal2d::enter("qxoSURF_GetBottomBufferOffset", &status, "%p", static_cast<void *>(surface)))
        return status;
    if (!validSurface(surface) || offset == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    *offset = surface->bottomOffset;
    return qxSTATUS_OK;
}

// Returns -1 for an invalid handle, which no real count can equal.
int64_t kal_2d_testctl_surface_locks(qxoSURF surface) {
    return validSurface(surface) ? surface->locks : -1;
}

} // extern "C"
