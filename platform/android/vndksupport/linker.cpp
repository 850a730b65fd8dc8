/* Vendor-support loader stand-in: see vndksupport/linker.h. */
#include "vndksupport/linker.h"
#include "tlm_library_dir.h"
#include "tlm_vndksupport_testctl.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// Joins the folder supplied by g_dir with a plain file name and opens the result with dlopen. A
// separate atomic counts load calls.
#define TLM_EXPORT __attribute__((visibility("default")))

static tlm_library_dir g_dir("TLM_SPHAL_DIR");
static std::atomic<int> g_loads;

TLM_EXPORT void tlm_vndksupport_set_dir(const char *dir) {
    g_dir.set(dir);
}

TLM_EXPORT int tlm_vndksupport_load_count(void) {
    return g_loads.load();
}

TLM_EXPORT void *android_load_sphal_library(const char *name, int flag) {
    // Runs ahead of the name check, so calls that return null there are counted as well.
    g_loads.fetch_add(1);
    /* A plain file name only: the folder is the loader's, not the caller's. */
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr)
        return nullptr;
    const std::string dir = g_dir.get();
    char path[PATH_MAX];
    // A result of PATH_MAX or more means the path was truncated, and opening it could hit a
    // different file.
    if (snprintf(path, sizeof(path), "%s/%s", dir.c_str(), name) >= static_cast<int>(sizeof(path)))
        return nullptr;
    return dlopen(path, flag);
}

TLM_EXPORT int android_unload_sphal_library(void *handle) {
    // A null handle gives -1 without reaching dlclose.
    return handle != nullptr && dlclose(handle) == 0 ? 0 : -1;
}
