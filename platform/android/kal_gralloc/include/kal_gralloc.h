/* The platform KAL allocator module ("gralloc"): its perform operations,
 * through which the GPU driver's EGL library reaches the framebuffer. */
#ifndef KAL_GRALLOC_H
#define KAL_GRALLOC_H

#include <hardware/fb.h>
#include <hardware/gralloc.h>

#include "kal_gralloc_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* perform(module, KAL_GRALLOC_PERFORM_FB_NEXT_BUFFER, buffer_handle_t *out):
 * the framebuffer buffer after the one on screen; -ENODEV without an open
 * framebuffer device. */
#define KAL_GRALLOC_PERFORM_FB_NEXT_BUFFER 0x4B01
/* perform(module, KAL_GRALLOC_PERFORM_FB_POST, buffer_handle_t buffer):
 * posts buffer through the open framebuffer device. */
#define KAL_GRALLOC_PERFORM_FB_POST 0x4B02

#ifdef __cplusplus
}
#endif

#endif
