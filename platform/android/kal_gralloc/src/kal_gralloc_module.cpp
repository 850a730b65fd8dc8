/* The KAL allocator's HAL module record "gralloc" (gralloc.default.so): a
 * thin record over the allocator library, so that tests can link the
 * library's control without a second module record in their process. */
#include <cstdarg>

#include "kal_gralloc.h"

extern "C" {
int kal_gralloc_open(const hw_module_t *module, const char *name, hw_device_t **device);
int kal_gralloc_perform(int operation, va_list ap);
int kal_gralloc_register(buffer_handle_t handle);
}

namespace {

int moduleRegister(const gralloc_module_t *, buffer_handle_t handle) {
    return kal_gralloc_register(handle);
}

int modulePerform(const gralloc_module_t *, int operation, ...) {
    va_list ap;
    va_start(ap, operation);
    const int err = kal_gralloc_perform(operation, ap);
    va_end(ap);
    return err;
}

hw_module_methods_t g_methods = {kal_gralloc_open};

} // namespace

extern "C" {

__attribute__((visibility("default"))) gralloc_module_t HMI = {
    /* common */ {HARDWARE_MODULE_TAG,
                  1,
                  0,
                  GRALLOC_HARDWARE_MODULE_ID,
                  "KAL graphics memory allocator (stand-in)",
                  "tlm platform stand-ins",
                  &g_methods,
                  nullptr,
                  {}},
    moduleRegister,
    moduleRegister,
    nullptr,
    nullptr,
    modulePerform,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {nullptr},
};

} // extern "C"
