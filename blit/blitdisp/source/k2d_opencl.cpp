// OpenCL conversion path: set-up with the program-binary cache, the four
// kernels and the enqueueing of one conversion.
#include "k2d_opencl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <CL/cl.h>
#include <android/log.h>

#include "k2d_dpu.h"
#include "tlm_export.h"

namespace {

// Converts decoder-tiled NV12 (8 or 10 bits) or linear YUYV pictures into linear two-plane 4:2:0
// on the GPU. k2d_init_opencl builds a heap record with the context, queue, program and kernels
// and hands it out as an opaque pointer, which the other entry points take back. The program comes
// from a binary cached process-wide under a lock, or else from the embedded source, whose binary
// is then stored for later set-ups. k2d_opencl_conversion wraps physical plane addresses as
// buffers, queues the rows in bands and only flushes, so k2d_sync_opencl has to return before the
// output is read. k2d_close_opencl drains the queue and frees the record.
const char kCacheFile[] = "/data/vendor/.opencl-k2d-bin/k2d_opencl_kernel.bin";
// A cache file larger than this is not a program binary of ours.
constexpr long kMaxCacheBytes = 64L << 20;
// Must equal the 128 written out in the kernel source: it is both the height of a decoder tile and
// the factor by which the kernels multiply vtile.
constexpr size_t kBand = 128;
constexpr cl_mem_flags kPhysRead = 0x30000004;  // physical memory, read-only
constexpr cl_mem_flags kPhysWrite = 0x30000001; // physical memory, read-write

// The order is relied on by k2d_opencl_conversion: 0 and 1 untile 8-bit and 10-bit planes, 2 and 3
// split YUYV into NV12 and NV21.
const char *const kKernelNames[4] = {"read_row_of_tiles", "convert_10_to_8_bits",
                                     "convert_yuyv_to_nv12", "convert_yuyv_to_nv21"};
// Parallel to kKernelNames. Each entry is used as a format string and takes the function prefix
// for its %s.
const char *const kKernelFail[4] = {
    "%sFailed creating kernel_read_row\n", "%sFailed creating kernel_10_to_8\n",
    "%sFailed creating kernel_yuyv_to_nv12\n", "%sFailed creating kernel_yuyv_to_nv21\n"};

// Allocated with calloc and released with free, so it must stay plain data: a member with a
// constructor or destructor would never have it run.
struct OclRecord {
    uint32_t reserved[2];
    cl_platform_id platform;
    cl_device_id device;
    cl_context context;
    cl_command_queue queue;
    cl_program program;
    cl_kernel kernels[4];
};

// Guards g_binary and this process's use of the cache file; buildProgram holds it for the whole
// build.
std::mutex g_cacheLock;
std::vector<unsigned char> g_binary; // from the cache file

// Accepts a partly built record: calloc left the handles null, and each one is tested before its
// release. This is what lets every failure exit of k2d_init_opencl use the same call.
void release(OclRecord *r) {
    for (cl_kernel &k : r->kernels)
        if (k)
            clReleaseKernel(k);
    if (r->program)
        clReleaseProgram(r->program);
    if (r->queue)
        clReleaseCommandQueue(r->queue);
    if (r->context)
        clReleaseContext(r->context);
    free(r);
}

// Reads the cache file while no binary is cached; a file that is not ours
// (another owner, a size out of range, a short read) is ignored and the
// program is built from source.
void readCacheLocked() {
    // An empty vector stands for "nothing cached", so after a failed read, or after buildProgram
    // drops a bad binary, the next set-up tries the file again.
    if (!g_binary.empty())
        return;
    FILE *f = fopen(kCacheFile, "rb");
    if (!f) {
        printf("No k2d kernel cache file %s\n", kCacheFile);
        return;
    }
    struct stat st;
    // Checked on the open descriptor rather than the path, so owner and contents belong to the
    // same file.
    if (fstat(fileno(f), &st) != 0 || st.st_uid != geteuid()) {
        fclose(f);
        return;
    }
    if (fseek(f, 0, SEEK_END) != 0) {
        printf("Error seeking to end of file");
        fclose(f);
        return;
    }
    long len = ftell(f);
    if (len < 0) {
        printf("Error getting file position");
        fclose(f);
        return;
    }
    if (fseek(f, 0, SEEK_SET) != 0) {
        printf("Error seeking to start of file");
        fclose(f);
        return;
    }
    // ftell gives a signed long; with negative values already gone, this bounds the allocation
    // below to between 1 byte and 64 MiB.
    if (len == 0 || len > kMaxCacheBytes) {
        fclose(f);
        return;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(len));
    size_t got = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (got != bytes.size()) {
        printf("only read %d bytes\n", static_cast<int>(got));
        return;
    }
    // Published only after a complete read, so g_binary is either empty or holds the whole file.
    g_binary.swap(bytes);
}

// Leaves the program in the record even when it returns -1; the caller's release() then frees it.
// It does not fill g_binary, so a later set-up in this process gets the binary by reading the file
// written here.
int buildFromSource(OclRecord *r) {
    printf("Building k2d kernel ... ");
    cl_int err = CL_SUCCESS;
    const char *src = g_tile2linear_kernel;
    size_t len = strlen(src);
    r->program = clCreateProgramWithSource(r->context, 1, &src, &len, &err);
    if (!r->program || err != CL_SUCCESS) {
        K2D_ERR("%s  error %d createProgramWithSource failed %8s", "BuildProgram", err, "");
        return -1;
    }
    err = clBuildProgram(r->program, 1, &r->device, "", nullptr, nullptr);
    if (err < 0) {
        size_t logLen = 0;
        clGetProgramBuildInfo(r->program, r->device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &logLen);
        // One byte more than the reported length, all zero, so the text is terminated for %s even
        // if the log query fails and logLen stays 0.
        std::vector<char> log(logLen + 1, 0);
        clGetProgramBuildInfo(r->program, r->device, CL_PROGRAM_BUILD_LOG, logLen, log.data(),
                              nullptr);
        K2D_ERR("%s  Failed  error %d \n %s \n  ", "BuildProgram", err, log.data());
        return -1;
    }
    // Store the binary for later processes. A failed query fails the set-up
    // instead of ending the host process.
    size_t size = 0;
    // The query returns one size_t per device of the program. The context is created with a single
    // device, so one variable is enough.
    if (clGetProgramInfo(r->program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr) !=
            CL_SUCCESS ||
        size == 0) {
        printf("clGetProgramInfo failed");
        return -1;
    }
    printf("buildBinarySize = %zu\n", size);
    std::vector<unsigned char> bin(size);
    // CL_PROGRAM_BINARIES expects an array of destination pointers, one per device. Here p is that
    // array with one element, hence sizeof(p) and &p rather than the size of the binary.
    unsigned char *p = bin.data();
    if (clGetProgramInfo(r->program, CL_PROGRAM_BINARIES, sizeof(p), &p, nullptr) != CL_SUCCESS) {
        printf("clGetProgramInfo failed");
        return -1;
    }
    FILE *f = fopen(kCacheFile, "wb");
    // The cache is optional: the program is already built, so a file that cannot be opened costs
    // later set-ups a rebuild but does not fail this one.
    if (!f) {
        K2D_ERR("file open FAILED");
        return 0;
    }
    fwrite(bin.data(), 1, bin.size(), f);
    fclose(f);
    return 0;
}

// The cached binary when it loads and builds for this device, else source.
int buildProgram(OclRecord *r) {
    // Held across the build as well, so contexts opened at the same time are set up one after
    // another and cannot change g_binary while its data pointer is in use.
    std::lock_guard<std::mutex> g(g_cacheLock);
    readCacheLocked();
    if (!g_binary.empty()) {
        cl_int err = CL_SUCCESS, status = CL_SUCCESS;
        size_t len = g_binary.size();
        const unsigned char *b = g_binary.data();
        // Reports through two codes: status tells whether the binary was accepted for the device,
        // err whether the call itself worked. Both have to succeed, and a program made from a
        // binary still needs clBuildProgram before kernels can be created.
        r->program = clCreateProgramWithBinary(r->context, 1, &r->device, &len, &b, &status, &err);
        if (r->program && err == CL_SUCCESS && status == CL_SUCCESS &&
            clBuildProgram(r->program, 1, &r->device, "", nullptr, nullptr) == CL_SUCCESS)
            return 0;
        K2D_ERR("%s  error %d createProgramWithBinary failed ", "BuildProgram", err);
        if (r->program)
            clReleaseProgram(r->program);
        // Cleared so that release() cannot free the same program a second time if the source build
        // fails before it stores a new one.
        r->program = nullptr;
        g_binary.clear(); // stale or corrupt: rebuilt from source below
    }
    return buildFromSource(r);
}

// Slots 0 and 1 are the source planes and 2 and 3 the destination planes, so plane p of a tiled
// picture goes from m[p] to m[p + 2]. Slot 1 stays null for YUYV, which has one source plane. The
// destructor may run straight after the enqueue, because OpenCL keeps a memory object alive until
// the queued commands that use it have finished.
struct Bufs {
    cl_mem m[4] = {nullptr, nullptr, nullptr, nullptr};
    ~Bufs() {
        for (cl_mem x : m)
            if (x)
                clReleaseMemObject(x);
    }
};

// The host pointer argument carries the low 32 bits of a physical address, not a CPU pointer, and
// must not be dereferenced here. Returns null on failure.
cl_mem physBuffer(cl_context c, cl_mem_flags flags, uint64_t paddr, size_t bytes) {
    cl_int err = CL_SUCCESS;
    void *host = reinterpret_cast<void *>(static_cast<uintptr_t>(paddr & 0xFFFFFFFFu));
    cl_mem m = clCreateBuffer(c, flags, bytes, host, &err);
    return err == CL_SUCCESS ? m : nullptr;
}

// OpenCL 1.x requires the local size to divide the global size, so this picks the largest of 8, 4,
// 2 and 1 that does. For example, 240 items give 8, 180 give 4 and 135 give 1.
size_t localWidth(size_t items) {
    return items % 8 == 0 ? 8 : items % 4 == 0 ? 4 : items % 2 == 0 ? 2 : 1;
}

// Rows in bands of 128: one enqueue over the whole bands, one over the rest.
int enqueueRows(OclRecord *r, cl_kernel k, size_t items, size_t rows, cl_uint vtileArg) {
    // 1080 rows give 8 whole bands (1024 rows) and a rest of 56. The first enqueue covers rows 0
    // to 1023 with vtile 0, the second rows 1024 to 1079 with vtile 8, as the kernels add vtile *
    // 128 to the row index.
    size_t bands = rows / kBand;
    size_t lw = localWidth(items);
    if (bands > 0) {
        cl_uint v = 0;
        size_t global[2] = {items, bands * kBand}, local[2] = {lw, kBand};
        if (clSetKernelArg(k, vtileArg, sizeof(v), &v) != CL_SUCCESS ||
            clEnqueueNDRangeKernel(r->queue, k, 2, nullptr, global, local, 0, nullptr, nullptr) !=
                CL_SUCCESS)
            return -1;
    }
    size_t rest = rows - bands * kBand;
    if (rest > 0) {
        // Changing the argument after the first enqueue is fine: a kernel's argument values are
        // captured when it is enqueued.
        cl_uint v = static_cast<cl_uint>(bands);
        // The rest is less than 128 rows, so it forms a single group in height; a local height of
        // 128 would not divide it.
        size_t global[2] = {items, rest}, local[2] = {lw, rest};
        if (clSetKernelArg(k, vtileArg, sizeof(v), &v) != CL_SUCCESS ||
            clEnqueueNDRangeKernel(r->queue, k, 2, nullptr, global, local, 0, nullptr, nullptr) !=
                CL_SUCCESS)
            return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Exported data: the definition takes default visibility from the pragma.
#pragma GCC visibility push(default)
const char g_tile2linear_kernel[] = R"CLC(
/* Decoder tiles: 8 bytes wide, 128 rows high, stored tile after tile;
 * `stride` is the byte size of one row of tiles. sy = vtile * 128 + y. */
__kernel void read_row_of_tiles(__global const uchar *buf_base, __global uchar *pbuffer,
                                int nPicWidth, int stride, int vtile) {
    int x = get_global_id(0);
    int sy = vtile * 128 + (int)get_global_id(1);
    __global const uchar *s = buf_base + (sy / 128) * stride + x * 1024 + (sy % 128) * 8;
    __global uchar *d = pbuffer + sy * nPicWidth + x * 8;
    int n = min(8, nPicWidth - x * 8);
    for (int i = 0; i < n; i++)
        d[i] = s[i];
}

/* 10-bit samples packed most significant bit first, four in five bytes;
 * writes the upper 8 bits of each. */
__kernel void convert_10_to_8_bits(__global const uchar *buf_base, __global uchar *pbuffer,
                                   int nPicWidth, int stride, int vtile) {
    int x = get_global_id(0);
    int sy = vtile * 128 + (int)get_global_id(1);
    __global const uchar *row = buf_base + (sy / 128) * stride + (sy % 128) * 8;
    uchar b[5];
    for (int i = 0; i < 5; i++) {
        int o = 5 * x + i;
        b[i] = row[(o / 8) * 1024 + o % 8];
    }
    uchar v[4];
    v[0] = b[0];
    v[1] = (uchar)((b[1] << 2) | (b[2] >> 6));
    v[2] = (uchar)((b[2] << 4) | (b[3] >> 4));
    v[3] = (uchar)((b[3] << 6) | (b[4] >> 2));
    __global uchar *d = pbuffer + sy * nPicWidth + 4 * x;
    int n = min(4, nPicWidth - 4 * x);
    for (int i = 0; i < n; i++)
        d[i] = v[i];
}

/* YUYV to two planes: 8 pixels per item; on odd rows the chroma of the row
 * pair, averaged and rounded down. Nothing is read or written past the
 * picture width. */
void yuyv_to_2plane(__global const uchar *buf_base, __global uchar *buf_luma,
                    __global uchar *buf_chroma, int nPicWidth, int stride, int vtile, int vfirst) {
    int x = get_global_id(0);
    int sy = vtile * 128 + (int)get_global_id(1);
    int n = min(8, nPicWidth - 8 * x);
    __global const uchar *s = buf_base + sy * stride + 16 * x;
    __global uchar *yd = buf_luma + sy * nPicWidth + 8 * x;
    __global uchar *cd = buf_chroma + (sy / 2) * nPicWidth + 8 * x;
    int odd = sy & 1;
    if (n == 8) {
        uchar16 p = vload16(0, s);
        vstore8(p.even, 0, yd);
        if (odd) {
            uchar8 c = p.odd, a = vload16(0, s - stride).odd;
            uchar8 m = convert_uchar8((convert_ushort8(c) + convert_ushort8(a)) >> (ushort8)1);
            vstore8(vfirst ? m.s10325476 : m, 0, cd);
        }
        return;
    }
    for (int i = 0; i < n; i++)
        yd[i] = s[2 * i];
    if (!odd)
        return;
    __global const uchar *up = s - stride;
    for (int i = 0; i < n; i += 2) {
        uchar u = (uchar)((s[2 * i + 1] + up[2 * i + 1]) >> 1);
        uchar v = (uchar)((s[2 * i + 3] + up[2 * i + 3]) >> 1);
        cd[i] = vfirst ? v : u;
        if (i + 1 < n)
            cd[i + 1] = vfirst ? u : v;
    }
}

__kernel void convert_yuyv_to_nv12(__global const uchar *buf_base, __global uchar *buf_luma,
                                   __global uchar *buf_chroma, int nPicWidth, int stride,
                                   int vtile) {
    yuyv_to_2plane(buf_base, buf_luma, buf_chroma, nPicWidth, stride, vtile, 0);
}

__kernel void convert_yuyv_to_nv21(__global const uchar *buf_base, __global uchar *buf_luma,
                                   __global uchar *buf_chroma, int nPicWidth, int stride,
                                   int vtile) {
    yuyv_to_2plane(buf_base, buf_luma, buf_chroma, nPicWidth, stride, vtile, 1);
}
)CLC";
#pragma GCC visibility pop

// On failure everything created so far is released with the record.
TLM_EXPORT int k2d_init_opencl(void **out) {
    static const char fn[] = "k2d_init_opencl: ";
    // *out is written only after the whole set-up has succeeded, so on failure the caller's
    // variable keeps its old value.
    if (!out)
        return -1;
    // Zeroed memory matters here: release() tells created handles from missing ones by null.
    OclRecord *r = static_cast<OclRecord *>(calloc(1, sizeof(OclRecord)));
    if (!r) {
        K2D_ERR("%sFailed to allocate opencl context\n", fn);
        return -1;
    }
    // Each later step runs only while err is still CL_SUCCESS, so one check after the queue covers
    // the whole chain. The first platform and its first GPU are taken.
    cl_int err = clGetPlatformIDs(1, &r->platform, nullptr);
    if (err == CL_SUCCESS)
        err = clGetDeviceIDs(r->platform, CL_DEVICE_TYPE_GPU, 1, &r->device, nullptr);
    if (err == CL_SUCCESS) {
        cl_context_properties props[3] = {CL_CONTEXT_PLATFORM,
                                          reinterpret_cast<cl_context_properties>(r->platform), 0};
        r->context = clCreateContext(props, 1, &r->device, nullptr, nullptr, &err);
    }
    if (err == CL_SUCCESS)
        r->queue = clCreateCommandQueue(r->context, r->device, 0, &err);
    if (err != CL_SUCCESS) {
        K2D_ERR("%sFailed Initializing OpenCL\n", fn);
        release(r);
        return -1;
    }
    if (buildProgram(r) != 0) {
        K2D_ERR("%s Failed Building kernel\n", fn);
        release(r);
        return -1;
    }
    // The kernels are created once and reused by every conversion. Their arguments live in the
    // kernel objects, so two conversions on the same record must not run at the same time.
    for (int i = 0; i < 4; i++) {
        r->kernels[i] = clCreateKernel(r->program, kKernelNames[i], &err);
        if (!r->kernels[i] || err != CL_SUCCESS) {
            K2D_ERR("%s failed to create %s:  %d\n", "CreateKernel", kKernelNames[i], err);
            K2D_ERR(kKernelFail[i], fn);
            release(r);
            return -1;
        }
    }
    *out = r;
    return 0;
}

// Validates the format pair, wraps the planes, then queues one pass for YUYV or two for a tiled
// source. The size comes from the destination and the pitch from the source; output is written at
// a pitch equal to the destination width. Returns 0 once the work is queued, not when it is done.
TLM_EXPORT int k2d_opencl_conversion(void *record, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    static const char fn[] = "k2d_opencl_conversion";
    OclRecord *r = static_cast<OclRecord *>(record);
    if (!r) {
        K2D_ERR("%s invalid opencl context \n", fn);
        return -1;
    }
    const k2d_surface &s = src->base, &d = dst->base;
    // Checked while still signed: a negative value cast to size_t below would turn into a huge
    // buffer size.
    if (d.width <= 0 || d.height <= 0 || s.stride <= 0)
        return -1;
    size_t w = static_cast<size_t>(d.width), h = static_cast<size_t>(d.height);
    size_t stride = static_cast<size_t>(s.stride);
    // Either flag selects the untiling path; the 10-bit flag alone then decides on the kernel and
    // the number of items.
    bool tiled = (src->tiling & (K2D_DECODER_TILED | K2D_DECODER_TILED_10BIT)) != 0;
    bool tenBit = (src->tiling & K2D_DECODER_TILED_10BIT) != 0;
    size_t items;
    if (tiled) {
        if (s.format != K2D_NV12) {
            K2D_ERR("%s tile2linear does not support input format %d \n", fn, s.format);
            return -1;
        }
        if (d.format != K2D_NV12) {
            K2D_ERR("%s tile2linear does not support output format %d \n", fn, d.format);
            return -1;
        }
        if (dst->tiling != K2D_LINEAR) {
            K2D_ERR("%s tile2linear does not support output tiling format %d \n", fn, dst->tiling);
            return -1;
        }
        // Rounded up so that a partial last group of pixels gets its own item. A width of 1918
        // gives 240 items of 8 samples, the last one writing 6, or 480 items of 4 samples in
        // 10-bit mode, the last one writing 2.
        items = tenBit ? (w + 3) >> 2 : (w + 7) >> 3;
    } else if (src->tiling == K2D_LINEAR && dst->tiling == K2D_LINEAR) {
        if (s.format != K2D_YUYV) {
            K2D_ERR("%s opencl conversion does not support input format %d \n", fn, s.format);
            return -1;
        }
        if (d.format != K2D_NV12 && d.format != K2D_NV21) {
            K2D_ERR("%s opencl conversion does not support output format %d \n", fn, d.format);
            return -1;
        }
        // YUYV takes two bytes per pixel and the kernel steps in bytes, so a stride of 1920 pixels
        // becomes 3840.
        stride *= 2;
        items = (w + 7) >> 3;
    } else {
        K2D_ERR("%s unsupported conversion src format %d tiling %d, dst tiling %d \n", fn, s.format,
                src->tiling, dst->tiling);
        return -1;
    }
    // Tiled planes are read in whole rows of tiles (128 rows each), also
    // where the picture ends inside one: the buffers cover them.
    auto tileRows = [](size_t rows) { return (rows + kBand - 1) / kBand * kBand; };
    Bufs b;
    // With h = 1080 and a stride of 1920, a tiled luma plane is mapped as 1152 rows, or 9 rows of
    // tiles; linear YUYV is mapped as exactly 1080 rows.
    b.m[0] = physBuffer(r->context, kPhysRead, s.planes[0], (tiled ? tileRows(h) : h) * stride);
    if (!b.m[0]) {
        K2D_ERR("%s Failed to Allocate mem_base_luma buffer\n", fn);
        return -1;
    }
    if (tiled) {
        // Chroma has half the rows and is rounded up by itself: 540 rows become 640, or 5 rows of
        // tiles.
        b.m[1] = physBuffer(r->context, kPhysRead, s.planes[1], tileRows(h / 2) * stride);
        if (!b.m[1]) {
            K2D_ERR("%s Failed to Allocate mem_base_chroma buffer\n", fn);
            return -1;
        }
    }
    b.m[2] = physBuffer(r->context, kPhysWrite, d.planes[0], w * h);
    // Interleaved chroma has the luma width and half its rows, hence half the bytes of the luma
    // plane.
    b.m[3] = physBuffer(r->context, kPhysWrite, d.planes[1], w * h / 2);
    if (!b.m[2] || !b.m[3]) {
        K2D_ERR("%s Failed to Allocate mem_output buffer\n", fn);
        return -1;
    }
    // clSetKernelArg checks the size against the kernel's 32-bit int parameters, so size_t values
    // cannot be passed directly.
    cl_int W = static_cast<cl_int>(w), S = static_cast<cl_int>(stride);
    if (!tiled) {
        cl_kernel k = r->kernels[d.format == K2D_NV12 ? 2 : 3];
        // The last number given to enqueueRows is the position of vtile: 5 for the YUYV kernels,
        // which take two output planes, and 4 for the untiling kernels, which take one. The kernel
        // averages each odd row with the row above it; rows are counted from the start of the
        // picture, so that row is inside the buffer.
        if (clSetKernelArg(k, 0, sizeof(cl_mem), &b.m[0]) != CL_SUCCESS ||
            clSetKernelArg(k, 1, sizeof(cl_mem), &b.m[2]) != CL_SUCCESS ||
            clSetKernelArg(k, 2, sizeof(cl_mem), &b.m[3]) != CL_SUCCESS ||
            clSetKernelArg(k, 3, sizeof(W), &W) != CL_SUCCESS ||
            clSetKernelArg(k, 4, sizeof(S), &S) != CL_SUCCESS || enqueueRows(r, k, items, h, 5))
            return -1;
    } else {
        cl_kernel k = r->kernels[tenBit ? 1 : 0];
        // The untiling kernels want the size of a whole row of tiles: a stride of 1920 gives
        // 245760 bytes, or 240 tiles of 1024 bytes.
        cl_int rowBytes = S * static_cast<cl_int>(kBand);
        // Luma and interleaved chroma share the kernel, width and item count, since both are w
        // bytes wide on output; only the number of rows differs.
        for (int plane = 0; plane < 2; plane++) {
            if (clSetKernelArg(k, 0, sizeof(cl_mem), &b.m[plane]) != CL_SUCCESS ||
                clSetKernelArg(k, 1, sizeof(cl_mem), &b.m[plane + 2]) != CL_SUCCESS ||
                clSetKernelArg(k, 2, sizeof(W), &W) != CL_SUCCESS ||
                clSetKernelArg(k, 3, sizeof(rowBytes), &rowBytes) != CL_SUCCESS ||
                enqueueRows(r, k, items, plane ? h / 2 : h, 4))
                return -1;
        }
    }
    // Submits the queued work without waiting for it. Source and destination memory must stay in
    // place until k2d_sync_opencl returns.
    clFlush(r->queue);
    return 0;
}

// Blocks until everything queued on this record has finished, not only the latest conversion.
TLM_EXPORT int k2d_sync_opencl(void *record) {
    OclRecord *r = static_cast<OclRecord *>(record);
    if (!r) {
        K2D_ERR("%s invalid opencl context \n", "k2d_sync_opencl");
        return -1;
    }
    return clFinish(r->queue) == CL_SUCCESS ? 0 : -1;
}

// Waits for the queue first, so no kernel is still writing to the caller's planes when the call
// returns. The record is freed and must not be used again.
TLM_EXPORT int k2d_close_opencl(void *record) {
    OclRecord *r = static_cast<OclRecord *>(record);
    if (!r) {
        K2D_ERR("%s invalid opencl context \n", "k2d_close_opencl");
        return -1;
    }
    clFinish(r->queue);
    release(r);
    return 0;
}

} // extern "C"
