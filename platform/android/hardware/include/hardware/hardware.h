/* Android HAL module stand-in: the module and device records every HAL
 * shared library starts with, and the loader that finds a module by id. */
#ifndef TLM_HARDWARE_HARDWARE_H
#define TLM_HARDWARE_HARDWARE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))
#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')

#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj)&0xff) << 8) | ((min)&0xff))
#define HARDWARE_HAL_API_VERSION HARDWARE_MAKE_API_VERSION(1, 0)

/* Name of the module record every HAL library exports. */
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    /* Opens device `id` of the module; 0 with *device set, or -errno. */
    int (*open)(const struct hw_module_t *module, const char *id, struct hw_device_t **device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag; /* HARDWARE_MODULE_TAG */
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char *id;
    const char *name;
    const char *author;
    struct hw_module_methods_t *methods;
    void *dso; /* set by the loader */
    uint64_t reserved[32 - 7];
} hw_module_t;

typedef struct hw_device_t {
    uint32_t tag; /* HARDWARE_DEVICE_TAG */
    uint32_t version;
    struct hw_module_t *module;
    uint64_t reserved[12];
    /* Closes the device and frees it; 0 or -errno. */
    int (*close)(struct hw_device_t *device);
} hw_device_t;

/* Loads the module with `id` from the HAL directory ("<id>.default.so", then
 * "<id>.so"); 0 with *module set, or -errno (-ENOENT when not found, -EINVAL
 * when the library has no valid module record for `id`). */
int hw_get_module(const char *id, const struct hw_module_t **module);
/* The same for "<class_id>.<inst>" (or class_id alone when inst is NULL). */
int hw_get_module_by_class(const char *class_id, const char *inst,
                           const struct hw_module_t **module);

#ifdef __cplusplus
}
#endif

#endif
