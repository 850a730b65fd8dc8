/* Stays C on purpose: a C compiler must accept every header that C callers
 * of the allocator and of its stand-ins include, and the shared layout's
 * offsets are checked by its static assertions in both languages. */
#include <cutils/native_handle.h>
#include <cutils/properties.h>
#include <drm_talmora.h>
#include <drm_talmora_testctl.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <tlm_hardware_testctl.h>
#include <tlm_native_handle_testctl.h>
#include <tlm_vndksupport_testctl.h>
#include <vndksupport/linker.h>

#include "gralloc_talmora.h"
#include "gralloc_talmora_handle.h"
#include "handle_layout_c.h"

size_t bufferhal_c_handle_size(void) {
    return sizeof(gralloc_talmora_handle_t) + sizeof(gralloc_talmora_bo_t);
}
