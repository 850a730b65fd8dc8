// OpenCL interposer over pocl; see oclshim_testctl.h.
#include <CL/cl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oclshim_testctl.h"

namespace {

// Wraps a set of OpenCL calls and fopen: a wrapper notes or alters the call and forwards it to the
// next definition of the same name, which real() looks up. What the wrappers note goes into one
// Shim shared by the process and guarded by its mutex, and the oclshim_ functions at the end read,
// reset or script it. An enqueue record is pieced together from earlier calls: clCreateKernel
// gives the name, clSetKernelArg the integer, and clEnqueueNDRangeKernel joins them with the
// sizes. The mutex is not recursive and is released before a call is forwarded.
constexpr cl_mem_flags kPhysFlags = 0x30000000;

// The maps are keyed by kernel handle, because an argument is set in one call and used by a later
// enqueue that passes just the handle.
struct Shim {
    std::mutex lock;
    size_t builds = 0, sources = 0, binaries = 0;
    std::vector<oclshim_enqueue> enqueues;
    std::map<cl_kernel, std::string> names;
    std::map<cl_kernel, uint32_t> lastInt; // highest-index 4-byte argument
    std::map<cl_kernel, cl_uint> lastIndex;
    // Countdown to the query that fails; 0 means no failure is scripted.
    unsigned failBinaryQuery = 0;
    long live = 0;
};

// The object is allocated once and not deleted, so wrappers that run while the process exits still
// find a usable mutex and maps.
Shim &shim() {
    static Shim *s = new Shim;
    return *s;
}

// RTLD_NEXT searches the libraries after this one; a plain lookup could find the wrapper itself
// and recurse without end. Callers keep the result in a static, so the lookup runs on the first
// call alone.
template <typename Fn> Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Takes the mutex itself, so it must not be called with the mutex held. A failed create or release
// leaves the count as it was.
void track(bool ok, long delta) {
    if (!ok)
        return;
    std::lock_guard<std::mutex> g(shim().lock);
    shim().live += delta;
}

} // namespace

extern "C" {

cl_int clGetDeviceIDs(cl_platform_id p, cl_device_type type, cl_uint n, cl_device_id *out,
                      cl_uint *count) {
    static auto fn =
        real<cl_int (*)(cl_platform_id, cl_device_type, cl_uint, cl_device_id *, cl_uint *)>(
            "clGetDeviceIDs");
    cl_int r = fn(p, type, n, out, count);
    // The retry needs the type to be exactly CL_DEVICE_TYPE_GPU; a mask that combines it with
    // other types keeps its original answer.
    if (r == CL_DEVICE_NOT_FOUND && type == CL_DEVICE_TYPE_GPU)
        r = fn(p, CL_DEVICE_TYPE_ALL, n, out, count);
    return r;
}

cl_mem clCreateBuffer(cl_context ctx, cl_mem_flags flags, size_t size, void *host, cl_int *err) {
    static auto fn =
        real<cl_mem (*)(cl_context, cl_mem_flags, size_t, void *, cl_int *)>("clCreateBuffer");
    // Both bits must be set; a buffer with one of them, or neither, is forwarded unchanged.
    if ((flags & kPhysFlags) == kPhysFlags) {
        uintptr_t phys = reinterpret_cast<uintptr_t>(host);
        // The address must be non-zero and fit in 32 bits: 0xFFFFFFFF passes, 0x100000000 is
        // refused before the real call and is not counted as live.
        if (phys == 0 || phys > 0xFFFFFFFFu) {
            if (err)
                *err = CL_INVALID_HOST_PTR;
            return nullptr;
        }
        // The two private bits are removed because they mean nothing to the real implementation;
        // the other flags are kept.
        flags = (flags & ~kPhysFlags) | CL_MEM_USE_HOST_PTR;
    }
    cl_mem m = fn(ctx, flags, size, host, err);
    track(m != nullptr, 1);
    return m;
}

cl_int clReleaseMemObject(cl_mem m) {
    static auto fn = real<cl_int (*)(cl_mem)>("clReleaseMemObject");
    cl_int r = fn(m);
    track(r == CL_SUCCESS, -1);
    return r;
}

cl_context clCreateContext(const cl_context_properties *props, cl_uint n, const cl_device_id *d,
                           void(CL_CALLBACK *cb)(const char *, const void *, size_t, void *),
                           void *user, cl_int *err) {
    static auto fn =
        real<cl_context (*)(const cl_context_properties *, cl_uint, const cl_device_id *,
                            void(CL_CALLBACK *)(const char *, const void *, size_t, void *), void *,
                            cl_int *)>("clCreateContext");
    cl_context c = fn(props, n, d, cb, user, err);
    track(c != nullptr, 1);
    return c;
}

cl_int clReleaseContext(cl_context c) {
    static auto fn = real<cl_int (*)(cl_context)>("clReleaseContext");
    cl_int r = fn(c);
    track(r == CL_SUCCESS, -1);
    return r;
}

cl_command_queue clCreateCommandQueue(cl_context c, cl_device_id d, cl_command_queue_properties p,
                                      cl_int *err) {
    static auto fn =
        real<cl_command_queue (*)(cl_context, cl_device_id, cl_command_queue_properties, cl_int *)>(
            "clCreateCommandQueue");
    cl_command_queue q = fn(c, d, p, err);
    track(q != nullptr, 1);
    return q;
}

cl_int clReleaseCommandQueue(cl_command_queue q) {
    static auto fn = real<cl_int (*)(cl_command_queue)>("clReleaseCommandQueue");
    cl_int r = fn(q);
    track(r == CL_SUCCESS, -1);
    return r;
}

cl_program clCreateProgramWithSource(cl_context c, cl_uint n, const char **s, const size_t *l,
                                     cl_int *err) {
    static auto fn =
        real<cl_program (*)(cl_context, cl_uint, const char **, const size_t *, cl_int *)>(
            "clCreateProgramWithSource");
    {
        // Counted before forwarding, so attempts that fail count too. The inner scope drops the
        // mutex before the real call.
        std::lock_guard<std::mutex> g(shim().lock);
        shim().sources++;
    }
    cl_program p = fn(c, n, s, l, err);
    track(p != nullptr, 1);
    return p;
}

cl_program clCreateProgramWithBinary(cl_context c, cl_uint n, const cl_device_id *d,
                                     const size_t *l, const unsigned char **b, cl_int *st,
                                     cl_int *err) {
    static auto fn = real<cl_program (*)(cl_context, cl_uint, const cl_device_id *, const size_t *,
                                         const unsigned char **, cl_int *, cl_int *)>(
        "clCreateProgramWithBinary");
    {
        std::lock_guard<std::mutex> g(shim().lock);
        shim().binaries++;
    }
    cl_program p = fn(c, n, d, l, b, st, err);
    track(p != nullptr, 1);
    return p;
}

cl_int clReleaseProgram(cl_program p) {
    static auto fn = real<cl_int (*)(cl_program)>("clReleaseProgram");
    cl_int r = fn(p);
    track(r == CL_SUCCESS, -1);
    return r;
}

cl_int clBuildProgram(cl_program p, cl_uint n, const cl_device_id *d, const char *o,
                      void(CL_CALLBACK *cb)(cl_program, void *), void *u) {
    static auto fn =
        real<cl_int (*)(cl_program, cl_uint, const cl_device_id *, const char *,
                        void(CL_CALLBACK *)(cl_program, void *), void *)>("clBuildProgram");
    {
        // The mutex must be free during the build: a callback run from inside it could call back
        // into these functions and deadlock.
        std::lock_guard<std::mutex> g(shim().lock);
        shim().builds++;
    }
    return fn(p, n, d, o, cb, u);
}

cl_int clGetProgramInfo(cl_program p, cl_program_info what, size_t size, void *v, size_t *ret) {
    static auto fn =
        real<cl_int (*)(cl_program, cl_program_info, size_t, void *, size_t *)>("clGetProgramInfo");
    if (what == CL_PROGRAM_BINARY_SIZES) {
        std::lock_guard<std::mutex> g(shim().lock);
        // With a countdown of 2, the first size query lowers it to 1 and is forwarded, the second
        // reaches 0 and fails, and later ones pass again. Other queries do not advance it.
        if (shim().failBinaryQuery && --shim().failBinaryQuery == 0)
            return CL_OUT_OF_RESOURCES;
    }
    return fn(p, what, size, v, ret);
}

cl_kernel clCreateKernel(cl_program p, const char *name, cl_int *err) {
    static auto fn = real<cl_kernel (*)(cl_program, const char *, cl_int *)>("clCreateKernel");
    cl_kernel k = fn(p, name, err);
    if (k) {
        // The name and the live count change under one hold of the mutex; calling track() here
        // would lock it twice.
        std::lock_guard<std::mutex> g(shim().lock);
        shim().names[k] = name ? name : "";
        shim().live++;
    }
    return k;
}

cl_int clReleaseKernel(cl_kernel k) {
    static auto fn = real<cl_int (*)(cl_kernel)>("clReleaseKernel");
    cl_int r = fn(k);
    if (r == CL_SUCCESS) {
        std::lock_guard<std::mutex> g(shim().lock);
        shim().names.erase(k);
        shim().live--;
    }
    return r;
}

cl_int clSetKernelArg(cl_kernel k, cl_uint i, size_t size, const void *v) {
    static auto fn = real<cl_int (*)(cl_kernel, cl_uint, size_t, const void *)>("clSetKernelArg");
    if (size == 4 && v) {
        std::lock_guard<std::mutex> g(shim().lock);
        Shim &s = shim();
        // Keeps the value at the highest index seen, whatever the order of the calls: after index
        // 3 = 7, setting index 1 = 9 changes nothing, while index 3 = 8 replaces the 7. The test
        // is on size alone, so a 4-byte float is kept as its bits.
        if (!s.lastIndex.count(k) || i >= s.lastIndex[k]) {
            s.lastIndex[k] = i;
            uint32_t x;
            // memcpy reads the argument without assuming that it is aligned.
            memcpy(&x, v, 4);
            s.lastInt[k] = x;
        }
    }
    return fn(k, i, size, v);
}

cl_int clEnqueueNDRangeKernel(cl_command_queue q, cl_kernel k, cl_uint dims, const size_t *off,
                              const size_t *global, const size_t *local, cl_uint n,
                              const cl_event *wait, cl_event *ev) {
    static auto fn =
        real<cl_int (*)(cl_command_queue, cl_kernel, cl_uint, const size_t *, const size_t *,
                        const size_t *, cl_uint, const cl_event *, cl_event *)>(
            "clEnqueueNDRangeKernel");
    {
        std::lock_guard<std::mutex> g(shim().lock);
        Shim &s = shim();
        oclshim_enqueue e;
        memset(&e, 0, sizeof(e));
        // Names are cut to 63 characters, and a kernel with no recorded name shows as "?".
        snprintf(e.kernel, sizeof(e.kernel), "%s", s.names.count(k) ? s.names[k].c_str() : "?");
        // A record has room for two dimensions, so a third is left out. A null local size, which
        // lets OpenCL choose, is recorded as 0.
        for (cl_uint i = 0; i < dims && i < 2; i++) {
            e.global[i] = global ? global[i] : 0;
            e.local[i] = local ? local[i] : 0;
        }
        e.vtile = s.lastInt.count(k) ? s.lastInt[k] : 0;
        // Recorded before forwarding, so an enqueue that the implementation rejects is in the list
        // as well.
        s.enqueues.push_back(e);
    }
    return fn(q, k, dims, off, global, local, n, wait, ev);
}

FILE *fopen(const char *path, const char *mode) {
    static auto fn = real<FILE *(*)(const char *, const char *)>("fopen");
    const char *root = getenv("TLM_FAKE_ROOT");
    if (path && root && *root && strncmp(path, "/data/", 6) == 0) {
        // The whole path is appended, /data/ included: root /tmp/r and /data/a.bin give
        // /tmp/r/data/a.bin. The variable is read on each call, so a test can change it while
        // running.
        std::string moved = std::string(root) + path;
        return fn(moved.c_str(), mode);
    }
    return fn(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    // Goes through the wrapper above so that both names get the same redirection.
    return fopen(path, mode);
}

// Clears the counts, the enqueue list and a pending failure. The live count and kernel names stay,
// as they describe objects that outlast a reset.
void oclshim_reset(void) {
    std::lock_guard<std::mutex> g(shim().lock);
    Shim &s = shim();
    s.builds = s.sources = s.binaries = 0;
    s.enqueues.clear();
    s.failBinaryQuery = 0;
}

size_t oclshim_builds(void) {
    std::lock_guard<std::mutex> g(shim().lock);
    return shim().builds;
}

size_t oclshim_source_programs(void) {
    std::lock_guard<std::mutex> g(shim().lock);
    return shim().sources;
}

size_t oclshim_binary_programs(void) {
    std::lock_guard<std::mutex> g(shim().lock);
    return shim().binaries;
}

size_t oclshim_enqueue_count(void) {
    std::lock_guard<std::mutex> g(shim().lock);
    return shim().enqueues.size();
}

// Copies the record out under the mutex, since a later enqueue may reallocate the vector.
int oclshim_enqueue_get(size_t i, oclshim_enqueue *out) {
    std::lock_guard<std::mutex> g(shim().lock);
    if (i >= shim().enqueues.size() || !out)
        return -1;
    *out = shim().enqueues[i];
    return 0;
}

void oclshim_fail_binary_query(unsigned nth) {
    std::lock_guard<std::mutex> g(shim().lock);
    shim().failBinaryQuery = nth;
}

long oclshim_live_objects(void) {
    std::lock_guard<std::mutex> g(shim().lock);
    return shim().live;
}

} // extern "C"
