/* EGL vendor library of the GPU driver stand-in, loaded by libglvnd's
 * libEGL. It serves the driver's private extensions; the core EGL calls that
 * libEGL requires of a vendor exist and fail with EGL_NOT_INITIALIZED, since
 * the stand-in has no display of its own. */
#include <EGL/egl.h>
#include <glvnd/libeglabi.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "egl_tlm.h"
#include "egl_tlm_testctl.h"
#include "kal_gralloc.h"

#define EGL_TLM_EXPORT __attribute__((visibility("default")))

namespace {

/* A render buffer record: the driver's private bytes, the handle at byte
 * 96. */
struct RenderBuffer {
    // Zeroed by calloc when the record is made, and not written afterwards in this library.
    unsigned char driver[EGL_TLM_RENDER_BUFFER_HANDLE_OFFSET];
    buffer_handle_t handle;
    unsigned char tail[24];
};
// Callers reach the handle by byte offset, not through this type, so a field added or resized
// before it must not move it.
static_assert(offsetof(RenderBuffer, handle) == EGL_TLM_RENDER_BUFFER_HANDLE_OFFSET,
              "handle at byte 96");

// The one lock guards every field. Records in renderBuffers stay for the life of the process, so a
// pointer handed out by getRenderBuffer remains valid, also across a test reset.
struct State {
    std::mutex lock;
    std::set<std::string> hidden;
    std::map<buffer_handle_t, RenderBuffer *> renderBuffers; /* one per framebuffer buffer */
    std::vector<buffer_handle_t> posts;
    size_t renderBufferCalls = 0;
    const gralloc_module_t *gralloc = nullptr;
};

State &state() {
    static State *s = new State(); /* never destroyed: exit-time callers */
    return *s;
}

// EGL keeps its error per thread, so a failure on one thread does not show in another's
// eglGetError.
thread_local EGLint t_error = EGL_SUCCESS;

EGLBoolean fail() {
    t_error = EGL_NOT_INITIALIZED;
    return EGL_FALSE;
}

/* Caller holds the lock. */
const gralloc_module_t *gralloc(State &s) {
    // Only a successful lookup is kept; after a failure the next call tries again.
    if (s.gralloc == nullptr) {
        const hw_module_t *m = nullptr;
        // The cast relies on the generic module header being the first member of gralloc_module_t.
        if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &m) == 0)
            s.gralloc = reinterpret_cast<const gralloc_module_t *>(m);
    }
    return s.gralloc;
}

// Gives the record for the buffer that gralloc names as next, whatever target is. A buffer keeps
// its record: if the next buffers are A, B, A, the first and third calls return the same pointer.
// The lock is held across perform, so gralloc must not call back into these functions on the same
// thread.
void *getRenderBuffer(buffer_handle_t target) {
    (void)target;
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counted before anything can fail, so calls that return NULL are included.
    ++s.renderBufferCalls;
    const gralloc_module_t *g = gralloc(s);
    buffer_handle_t next = nullptr;
    if (g == nullptr || g->perform == nullptr ||
        g->perform(g, KAL_GRALLOC_PERFORM_FB_NEXT_BUFFER, &next) != 0 || next == nullptr)
        return nullptr;
    // operator[] inserts a null entry for a new buffer, and rb refers to that entry in the map.
    RenderBuffer *&rb = s.renderBuffers[next];
    if (rb == nullptr) {
        rb = static_cast<RenderBuffer *>(std::calloc(1, sizeof(RenderBuffer)));
        if (rb == nullptr) {
            // Takes the null entry out again, so that postBuffer's search does not accept a null
            // pointer. rb dangles after this.
            s.renderBuffers.erase(next);
            return nullptr;
        }
        rb->handle = next;
    }
    return rb;
}

// The pointer is compared with the records handed out before it is dereferenced, so NULL or a
// foreign pointer gives EGL_FALSE and leaves no post on record.
int postBuffer(void *renderBuffer) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    bool known = false;
    for (const auto &entry : s.renderBuffers)
        known = known || entry.second == renderBuffer;
    if (!known)
        return EGL_FALSE;
    const buffer_handle_t handle = static_cast<RenderBuffer *>(renderBuffer)->handle;
    // Recorded before gralloc is asked, so a post that gralloc refuses still counts.
    s.posts.push_back(handle);
    const gralloc_module_t *g = gralloc(s);
    // perform is not tested for null: a known record exists only after getRenderBuffer called it
    // through the same cached module.
    return g != nullptr && g->perform(g, KAL_GRALLOC_PERFORM_FB_POST, handle) == 0 ? EGL_TRUE
                                                                                   : EGL_FALSE;
}

// A name is hidden by the test control or by the environment, which is read at each lookup. name
// must not be NULL, since it is made into a std::string.
bool hidden(const char *name) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.hidden.count(name) != 0)
        return true;
    const char *env = std::getenv("TLM_EGL_HIDE");
    if (env == nullptr)
        return false;
    // Commas at both ends make whole names match: "a,b" becomes ",a,b,", where ",b," is found but
    // a mere part of a longer name is not. Spaces are not trimmed.
    const std::string list = std::string(",") + env + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

/* Core EGL: no display, so every call fails. */
EGLBoolean chooseConfig(EGLDisplay, const EGLint *, EGLConfig *, EGLint, EGLint *) {
    return fail();
}
EGLBoolean copyBuffers(EGLDisplay, EGLSurface, EGLNativePixmapType) {
    return fail();
}
EGLContext createContext(EGLDisplay, EGLConfig, EGLContext, const EGLint *) {
    fail();
    return EGL_NO_CONTEXT;
}
EGLSurface createPbufferSurface(EGLDisplay, EGLConfig, const EGLint *) {
    fail();
    return EGL_NO_SURFACE;
}
EGLSurface createPixmapSurface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint *) {
    fail();
    return EGL_NO_SURFACE;
}
EGLSurface createWindowSurface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint *) {
    fail();
    return EGL_NO_SURFACE;
}
EGLBoolean destroyContext(EGLDisplay, EGLContext) {
    return fail();
}
EGLBoolean destroySurface(EGLDisplay, EGLSurface) {
    return fail();
}
EGLBoolean getConfigAttrib(EGLDisplay, EGLConfig, EGLint, EGLint *) {
    return fail();
}
EGLBoolean getConfigs(EGLDisplay, EGLConfig *, EGLint, EGLint *) {
    return fail();
}
// Reading the error clears it, so a second call in a row returns EGL_SUCCESS.
EGLint getError() {
    const EGLint e = t_error;
    t_error = EGL_SUCCESS;
    return e;
}
EGLBoolean initialize(EGLDisplay, EGLint *, EGLint *) {
    return fail();
}
EGLBoolean makeCurrent(EGLDisplay, EGLSurface, EGLSurface, EGLContext) {
    return fail();
}
EGLBoolean queryContext(EGLDisplay, EGLContext, EGLint, EGLint *) {
    return fail();
}
/* Without a display the client extensions are asked for: there are none. */
const char *queryString(EGLDisplay dpy, EGLint name) {
    // This answer is a success and leaves the thread's error as it was; other queries give NULL
    // and set it.
    if (dpy == EGL_NO_DISPLAY && name == EGL_EXTENSIONS)
        return "";
    fail();
    return nullptr;
}
EGLBoolean querySurface(EGLDisplay, EGLSurface, EGLint, EGLint *) {
    return fail();
}
EGLBoolean swapBuffers(EGLDisplay, EGLSurface) {
    return fail();
}
EGLBoolean terminate(EGLDisplay) {
    return fail();
}
// Succeeds, unlike the calls above: makeCurrent always fails, so no context of this vendor can
// have work to wait for.
EGLBoolean waitGL() {
    return EGL_TRUE;
}
EGLBoolean waitNative(EGLint) {
    return EGL_TRUE;
}
EGLBoolean bindTexImage(EGLDisplay, EGLSurface, EGLint) {
    return fail();
}
EGLBoolean releaseTexImage(EGLDisplay, EGLSurface, EGLint) {
    return fail();
}
EGLBoolean surfaceAttrib(EGLDisplay, EGLSurface, EGLint, EGLint) {
    return fail();
}
EGLBoolean swapInterval(EGLDisplay, EGLint) {
    return fail();
}
EGLSurface createPbufferFromClientBuffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig,
                                         const EGLint *) {
    fail();
    return EGL_NO_SURFACE;
}
EGLBoolean releaseThread() {
    return EGL_TRUE;
}
EGLBoolean waitClient() {
    return EGL_TRUE;
}

// Functions of different signatures share one table as void pointers; the caller must cast back to
// the right type.
struct Entry {
    const char *name;
    void *function;
};

#define TLM_EGL_ENTRY(name, fn)                                                                    \
    { name, reinterpret_cast<void *>(fn) }
// Served by getProcAddress, which does not consult the hidden names.
const Entry kCore[] = {
    TLM_EGL_ENTRY("eglChooseConfig", chooseConfig),
    TLM_EGL_ENTRY("eglCopyBuffers", copyBuffers),
    TLM_EGL_ENTRY("eglCreateContext", createContext),
    TLM_EGL_ENTRY("eglCreatePbufferSurface", createPbufferSurface),
    TLM_EGL_ENTRY("eglCreatePixmapSurface", createPixmapSurface),
    TLM_EGL_ENTRY("eglCreateWindowSurface", createWindowSurface),
    TLM_EGL_ENTRY("eglDestroyContext", destroyContext),
    TLM_EGL_ENTRY("eglDestroySurface", destroySurface),
    TLM_EGL_ENTRY("eglGetConfigAttrib", getConfigAttrib),
    TLM_EGL_ENTRY("eglGetConfigs", getConfigs),
    TLM_EGL_ENTRY("eglGetError", getError),
    TLM_EGL_ENTRY("eglInitialize", initialize),
    TLM_EGL_ENTRY("eglMakeCurrent", makeCurrent),
    TLM_EGL_ENTRY("eglQueryContext", queryContext),
    TLM_EGL_ENTRY("eglQueryString", queryString),
    TLM_EGL_ENTRY("eglQuerySurface", querySurface),
    TLM_EGL_ENTRY("eglSwapBuffers", swapBuffers),
    TLM_EGL_ENTRY("eglTerminate", terminate),
    TLM_EGL_ENTRY("eglWaitGL", waitGL),
    TLM_EGL_ENTRY("eglWaitNative", waitNative),
    TLM_EGL_ENTRY("eglBindTexImage", bindTexImage),
    TLM_EGL_ENTRY("eglReleaseTexImage", releaseTexImage),
    TLM_EGL_ENTRY("eglSurfaceAttrib", surfaceAttrib),
    TLM_EGL_ENTRY("eglSwapInterval", swapInterval),
    TLM_EGL_ENTRY("eglCreatePbufferFromClientBuffer", createPbufferFromClientBuffer),
    TLM_EGL_ENTRY("eglReleaseThread", releaseThread),
    TLM_EGL_ENTRY("eglWaitClient", waitClient),
};
// Served by getDispatchAddress, unless the name is hidden.
const Entry kExtensions[] = {
    TLM_EGL_ENTRY("eglGetRenderBufferTLM", getRenderBuffer),
    TLM_EGL_ENTRY("eglPostBufferTLM", postBuffer),
};
#undef TLM_EGL_ENTRY

// Exact match by linear search; a NULL name ends the loop before the first comparison.
void *lookup(const Entry *table, size_t count, const char *name) {
    for (size_t i = 0; name != nullptr && i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return table[i].function;
    return nullptr;
}

// No display for any platform, so this vendor claims none of the displays a program asks for.
EGLDisplay getPlatformDisplay(EGLenum, void *, const EGLAttrib *) {
    return EGL_NO_DISPLAY;
}
/* libEGL keeps only vendors that serve some client API: the driver is a
 * GLES driver (whose GL side the stand-in does not have). */
EGLBoolean getSupportsAPI(EGLenum api) {
    return api == EGL_OPENGL_ES_API ? EGL_TRUE : EGL_FALSE;
}
const char *getVendorString(int) {
    return nullptr;
}
void *getProcAddress(const char *name) {
    return lookup(kCore, sizeof kCore / sizeof kCore[0], name);
}
/* Extension functions take no display, so each is its own dispatch
 * function. */
void *getDispatchAddress(const char *name) {
    // The null test comes first because hidden needs a real string. Hiding affects lookups only: a
    // pointer fetched earlier keeps working.
    if (name == nullptr || hidden(name))
        return nullptr;
    return lookup(kExtensions, sizeof kExtensions / sizeof kExtensions[0], name);
}
// The index is dropped, as the extension functions run directly and do not look up a vendor by it.
void setDispatchIndex(const char *, int) {}

} // namespace

extern "C" {

// Entry point that libEGL calls after loading the library. Only the major ABI version must match;
// EGL_FALSE rejects the vendor before any callback is filled in.
EGL_TLM_EXPORT EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports *, __EGLvendorInfo *,
                                     __EGLapiImports *imports) {
    if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION ||
        imports == nullptr)
        return EGL_FALSE;
    imports->getPlatformDisplay = getPlatformDisplay;
    imports->getSupportsAPI = getSupportsAPI;
    imports->getVendorString = getVendorString;
    imports->getProcAddress = getProcAddress;
    imports->getDispatchAddress = getDispatchAddress;
    imports->setDispatchIndex = setDispatchIndex;
    return EGL_TRUE;
}

// Keeps the render buffer records and the gralloc module, so pointers obtained earlier can still
// be posted. Names in TLM_EGL_HIDE stay hidden.
EGL_TLM_EXPORT void tlm_egl_testctl_reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hidden.clear();
    s.posts.clear();
    s.renderBufferCalls = 0;
}

EGL_TLM_EXPORT void tlm_egl_testctl_hide(const char *name) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (name != nullptr)
        s.hidden.insert(name);
}

EGL_TLM_EXPORT size_t tlm_egl_testctl_render_buffer_calls(void) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.renderBufferCalls;
}

EGL_TLM_EXPORT size_t tlm_egl_testctl_post_count(void) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.posts.size();
}

// Posts count from 0 in call order; after two posts, index 2 gives nullptr.
EGL_TLM_EXPORT buffer_handle_t tlm_egl_testctl_posted(size_t i) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return i < s.posts.size() ? s.posts[i] : nullptr;
}

} // extern "C"
