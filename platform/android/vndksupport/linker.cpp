/* Vendor-support loader stand-in: see vndksupport/linker.h. */
#include "vndksupport/linker.h"
#include "tlm_vndksupport_testctl.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

#define TLM_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_dir[PATH_MAX];
static std::atomic<int> g_loads;

TLM_EXPORT void tlm_vndksupport_set_dir(const char *dir) {
    pthread_mutex_lock(&g_lock);
    snprintf(g_dir, sizeof(g_dir), "%s", dir != nullptr ? dir : "");
    pthread_mutex_unlock(&g_lock);
}

TLM_EXPORT int tlm_vndksupport_load_count(void) {
    return g_loads.load();
}

static void own_dir(char *out, size_t len) {
    Dl_info info;
    snprintf(out, len, ".");
    if (dladdr(reinterpret_cast<void *>(&own_dir), &info) != 0 && info.dli_fname != nullptr) {
        snprintf(out, len, "%s", info.dli_fname);
        char *slash = strrchr(out, '/');
        if (slash != nullptr)
            *slash = '\0';
        else
            snprintf(out, len, ".");
    }
}

TLM_EXPORT void *android_load_sphal_library(const char *name, int flag) {
    g_loads.fetch_add(1);
    /* A plain file name only: the folder is the loader's, not the caller's. */
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr)
        return nullptr;
    char dir[PATH_MAX];
    pthread_mutex_lock(&g_lock);
    snprintf(dir, sizeof(dir), "%s", g_dir);
    pthread_mutex_unlock(&g_lock);
    if (dir[0] == '\0') {
        const char *env = getenv("TLM_SPHAL_DIR");
        if (env != nullptr && env[0] != '\0')
            snprintf(dir, sizeof(dir), "%s", env);
        else
            own_dir(dir, sizeof(dir));
    }
    char path[PATH_MAX];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= static_cast<int>(sizeof(path)))
        return nullptr;
    return dlopen(path, flag);
}

TLM_EXPORT int android_unload_sphal_library(void *handle) {
    return handle != nullptr && dlclose(handle) == 0 ? 0 : -1;
}
