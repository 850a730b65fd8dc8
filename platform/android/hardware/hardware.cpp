/* HAL module loader stand-in: see hardware/hardware.h. */
#include "hardware/hardware.h"
#include "tlm_hardware_testctl.h"
#include "tlm_library_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// Finds a HAL module by id and returns the record its library exports. Both lookup functions end
// in one search that builds a file name, asks g_dir for the folder and passes candidates to
// try_load, which loads and checks one file. The folder is read on each lookup, so a changed
// directory affects later lookups only.
#define TLM_EXPORT __attribute__((visibility("default")))

/* HAL modules are built beside this library. */
static tlm_library_dir g_dir("TLM_HAL_DIR");

TLM_EXPORT void tlm_hw_set_module_dir(const char *dir) {
    g_dir.set(dir);
}

static int try_load(const char *dir, const char *name, const char *id,
                    const struct hw_module_t **module) {
    char path[PATH_MAX];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= static_cast<int>(sizeof(path)))
        return -ENAMETOOLONG;
    // Each module exports its record under the same symbol name, so RTLD_LOCAL keeps those symbols
    // apart. RTLD_NOW makes unresolved symbols fail here instead of at a later call.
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
    char name[PATH_MAX];
    if (class_id == nullptr || module == nullptr)
        return -EINVAL;
    *module = nullptr;
    if (inst != nullptr)
        snprintf(id, sizeof(id), "%s.%s", class_id, inst);
    else
        snprintf(id, sizeof(id), "%s", class_id);

    const std::string dir = g_dir.get();

    static const char *const patterns[] = {"%s.default.so", "%s.so"};
    int err = -ENOENT;
    for (size_t i = 0; i < sizeof(patterns) / sizeof(patterns[0]); i++) {
        if (snprintf(name, sizeof(name), patterns[i], id) >= static_cast<int>(sizeof(name)))
            return -ENAMETOOLONG;
        err = try_load(dir.c_str(), name, id, module);
        // Only -ENOENT moves on to the next name. For id "gralloc", a gralloc.default.so with a
        // bad record ends the search with -EINVAL, and gralloc.so is not tried.
        if (err != -ENOENT)
            return err;
    }
    return err;
}

TLM_EXPORT int hw_get_module(const char *id, const struct hw_module_t **module) {
    return hw_get_module_by_class(id, nullptr, module);
}
