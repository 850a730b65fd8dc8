/* HAL module loader stand-in: see hardware/hardware.h. */
#include "hardware/hardware.h"
#include "tlm_hardware_testctl.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

#define TLM_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_dir[PATH_MAX];

TLM_EXPORT void tlm_hw_set_module_dir(const char *dir) {
    pthread_mutex_lock(&g_lock);
    if (dir == nullptr)
        g_dir[0] = '\0';
    else
        snprintf(g_dir, sizeof(g_dir), "%s", dir);
    pthread_mutex_unlock(&g_lock);
}

/* The folder of this library: HAL modules are built beside it. */
static void own_dir(char *out, size_t len) {
    Dl_info info;
    out[0] = '\0';
    if (dladdr(reinterpret_cast<void *>(&own_dir), &info) != 0 && info.dli_fname != nullptr) {
        snprintf(out, len, "%s", info.dli_fname);
        char *slash = strrchr(out, '/');
        if (slash != nullptr)
            *slash = '\0';
        else
            snprintf(out, len, ".");
    }
}

static int try_load(const char *dir, const char *name, const char *id,
                    const struct hw_module_t **module) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= static_cast<int>(sizeof(path)))
        return -ENAMETOOLONG;
    void *dso = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (dso == nullptr)
        return -ENOENT;
    auto *hmi = static_cast<struct hw_module_t *>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
    if (hmi == nullptr || hmi->tag != HARDWARE_MODULE_TAG || hmi->id == nullptr ||
        strcmp(hmi->id, id) != 0) {
        dlclose(dso);
        return -EINVAL;
    }
    hmi->dso = dso;
    *module = hmi;
    return 0;
}

TLM_EXPORT int hw_get_module_by_class(const char *class_id, const char *inst,
                                      const struct hw_module_t **module) {
    char id[PATH_MAX];
    char dir[PATH_MAX];
    char name[PATH_MAX];
    if (class_id == nullptr || module == nullptr)
        return -EINVAL;
    *module = nullptr;
    if (inst != nullptr)
        snprintf(id, sizeof(id), "%s.%s", class_id, inst);
    else
        snprintf(id, sizeof(id), "%s", class_id);

    pthread_mutex_lock(&g_lock);
    snprintf(dir, sizeof(dir), "%s", g_dir);
    pthread_mutex_unlock(&g_lock);
    if (dir[0] == '\0') {
        const char *env = getenv("TLM_HAL_DIR");
        if (env != nullptr && env[0] != '\0')
            snprintf(dir, sizeof(dir), "%s", env);
        else
            own_dir(dir, sizeof(dir));
    }

    static const char *const patterns[] = {"%s.default.so", "%s.so"};
    int err = -ENOENT;
    for (size_t i = 0; i < sizeof(patterns) / sizeof(patterns[0]); i++) {
        if (snprintf(name, sizeof(name), patterns[i], id) >= static_cast<int>(sizeof(name)))
            return -ENAMETOOLONG;
        err = try_load(dir, name, id, module);
        if (err != -ENOENT)
            return err;
    }
    return err;
}

TLM_EXPORT int hw_get_module(const char *id, const struct hw_module_t **module) {
    return hw_get_module_by_class(id, nullptr, module);
}
