/* Vendor-support loader stand-in: see vndksupport/linker.h. */
#define _GNU_SOURCE
#include "vndksupport/linker.h"
#include "tlm_vndksupport_testctl.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Loads a library by plain file name from one folder. The folder is the one set by the test, else
   the TLM_SPHAL_DIR variable, else the folder holding this code. g_lock guards the stored folder,
   and the load counter is atomic. */
#define TLM_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_dir[PATH_MAX];
static atomic_int g_loads;

TLM_EXPORT void tlm_vndksupport_set_dir(const char *dir) {
    pthread_mutex_lock(&g_lock);
    /* NULL is stored as an empty string, which the loader takes as "not set". */
    snprintf(g_dir, sizeof(g_dir), "%s", dir != NULL ? dir : "");
    pthread_mutex_unlock(&g_lock);
}

TLM_EXPORT int tlm_vndksupport_load_count(void) {
    return atomic_load(&g_loads);
}

/* Asks dladdr which file contains this function and cuts the name at its last slash:
   "/a/b/libx.so" gives "/a/b". Without a slash or an answer the result is ".". */
static void own_dir(char *out, size_t len) {
    Dl_info info;
    snprintf(out, len, ".");
    if (dladdr((void *)&own_dir, &info) != 0 && info.dli_fname != NULL) {
        snprintf(out, len, "%s", info.dli_fname);
        char *slash = strrchr(out, '/');
        if (slash != NULL)
            *slash = '\0';
        else
            snprintf(out, len, ".");
    }
}

TLM_EXPORT void *android_load_sphal_library(const char *name, int flag) {
    /* Counted before the checks, so refused names count too. */
    atomic_fetch_add(&g_loads, 1);
    /* A plain file name only: the folder is the loader's, not the caller's. */
    if (name == NULL || name[0] == '\0' || strchr(name, '/') != NULL)
        return NULL;
    char dir[PATH_MAX];
    pthread_mutex_lock(&g_lock);
    /* Copied so that the lock is not held during dlopen. */
    snprintf(dir, sizeof(dir), "%s", g_dir);
    pthread_mutex_unlock(&g_lock);
    if (dir[0] == '\0') {
        const char *env = getenv("TLM_SPHAL_DIR");
        if (env != NULL && env[0] != '\0')
            snprintf(dir, sizeof(dir), "%s", env);
        else
            own_dir(dir, sizeof(dir));
    }
    char path[PATH_MAX];
    /* snprintf returns the full length needed, so a path that would be cut short is refused. */
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= (int)sizeof(path))
        return NULL;
    return dlopen(path, flag);
}

TLM_EXPORT int android_unload_sphal_library(void *handle) {
    return handle != NULL && dlclose(handle) == 0 ? 0 : -1;
}
