/* Test control of the fake framebuffer device /dev/graphics/fb2.
 *
 * The device is absent until a test describes it (or the environment
 * variable TLM_FBFAKE_FB2 holds "xres,yres,pixclock,left_margin,
 * right_margin,upper_margin,lower_margin,hsync_len,vsync_len,width_mm,
 * height_mm"). While present, open("/dev/graphics/fb2") gives a descriptor
 * on which FBIOGET_VSCREENINFO answers the description. */
#ifndef FBFAKE_TESTCTL_H
#define FBFAKE_TESTCTL_H

#include <linux/fb.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The path the fake serves. */
#define FBFAKE_PATH "/dev/graphics/fb2"

/* Present with this screen information (NULL: absent). */
void fbfake_testctl_set(const struct fb_var_screeninfo *info);
/* FBIOGET_VSCREENINFO fails with errno err from now on (0: answers). */
void fbfake_testctl_fail_ioctl(int err);
/* Descriptors of the fake device that are open now. */
int fbfake_testctl_open_count(void);

#ifdef __cplusplus
}
#endif

#endif
