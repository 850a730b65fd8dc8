/* Test control of the fake Linux framebuffer devices and of the device's
 * /data directory.
 *
 * libfbfake.so interposes open, ioctl and close (tests link it or preload
 * it). A node is absent until a test adds it; while present, open() of its
 * path ("/dev/fbN" or "/dev/graphics/fbN") gives a descriptor of a memfd
 * that holds the framebuffer memory, so the C library's mmap maps it.
 * On such a descriptor ioctl answers:
 * - FBIOGET_VSCREENINFO and FBIOGET_FSCREENINFO with the node's current
 *   screen information (line length = virtual width x bits per pixel / 8);
 * - FBIOPUT_VSCREENINFO by the node's rule: the pixel layout must be one of
 *   the accepted layouts (or the current one), the visible size must stay,
 *   and the virtual height must lie between the visible height and the
 *   node's maximum; a refused request fails with EINVAL. With activate
 *   FB_ACTIVATE_TEST nothing changes; otherwise the node switches to it.
 *   Either way the answer (offsets kept, activate cleared) is written back;
 * - FBIOPAN_DISPLAY with a y offset whose visible lines fit the virtual
 *   height; each pan is logged with its y offset, its activate word and a
 *   copy of the visible lines it shows.
 * Other requests fail with ENOTTY.
 *
 * Outside programs describe nodes in TLM_FBFAKE_NODES, read at the first
 * open: "path,xres,yres,yres_virtual,layout[,id[,smem_start[,accept]]]"
 * entries separated by ';', layout and accept being names of
 * enum fbfake_layout ("rgba", "rgbx", "bgra", "bgrx", "rgb565"; accept
 * joins several with '+'), smem_start in hex. The older variable
 * TLM_FBFAKE_FB2 ("xres,yres,pixclock,left_margin,right_margin,
 * upper_margin,lower_margin,hsync_len,vsync_len,width_mm,height_mm")
 * describes /dev/graphics/fb2 alone. */
#ifndef FBFAKE_TESTCTL_H
#define FBFAKE_TESTCTL_H

#include <linux/fb.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The path fbfake_testctl_set describes. */
#define FBFAKE_PATH "/dev/graphics/fb2"

/* Pixel layouts the fake knows by name (offset/length of red, green, blue,
 * transparency; bits per pixel). */
enum fbfake_layout {
    FBFAKE_RGBA8888 = 0, /* 32: 0/8 8/8 16/8 24/8 */
    FBFAKE_RGBX8888 = 1, /* 32: 0/8 8/8 16/8 0/0 */
    FBFAKE_BGRA8888 = 2, /* 32: 16/8 8/8 0/8 24/8 */
    FBFAKE_BGRX8888 = 3, /* 32: 16/8 8/8 0/8 0/0 */
    FBFAKE_RGB565 = 4,   /* 16: 11/5 5/6 0/5 0/0 */
    FBFAKE_LAYOUT_COUNT = 5
};

/* Writes the layout's bits per pixel and channels into info. */
void fbfake_apply_layout(struct fb_var_screeninfo *info, enum fbfake_layout layout);

struct fbfake_node {
    const char *path;             /* "/dev/fbN" or "/dev/graphics/fbN", < 32 bytes */
    struct fb_var_screeninfo var; /* sizes, layout and timings; offsets 0 */
    char id[16];                  /* fixed info's id */
    unsigned long smem_start;     /* fixed info's memory start */
    uint32_t max_yres_virtual;    /* largest virtual height; 0: var.yres_virtual */
    uint32_t accepted_layouts;    /* bit per enum fbfake_layout; the current one always */
};

/* Adds (or replaces) a node; its memory (zeroed) holds max_yres_virtual
 * lines of 32-bit pixels of the virtual width. -1 for a bad path or sizes. */
int fbfake_testctl_add_node(const struct fbfake_node *node);
/* Removes every node and its log (open descriptors stay memfds that answer
 * no request). */
void fbfake_testctl_reset(void);
/* Legacy form: /dev/graphics/fb2 with this screen information (NULL:
 * absent). */
void fbfake_testctl_set(const struct fb_var_screeninfo *info);
/* FBIOGET_VSCREENINFO fails with errno err from now on (0: answers). */
void fbfake_testctl_fail_ioctl(int err);
/* The next `count` FBIOPAN_DISPLAY requests fail with EIO. */
void fbfake_testctl_fail_pan(int count);
/* /data of the device: paths under it given to open and mkdir are moved
 * under dir (dir + "/data/..."); NULL: the real /data. The environment
 * variable TLM_FBFAKE_DATA_ROOT sets it for outside programs. */
void fbfake_testctl_set_data_root(const char *dir);
/* Descriptors of fake nodes that are open now. */
int fbfake_testctl_open_count(void);

/* The node's current variable screen information; -1 when absent. */
int fbfake_testctl_var(const char *path, struct fb_var_screeninfo *out);
/* The node's memory as the fake maps it (length out), or NULL. */
void *fbfake_testctl_memory(const char *path, size_t *length);
/* Number of mode switches (puts without TEST) the node took. */
int fbfake_testctl_switch_count(const char *path);

/* Pans logged for the node, oldest first (at most FBFAKE_MAX_PANS). */
#define FBFAKE_MAX_PANS 64
int fbfake_testctl_pan_count(const char *path);
/* Pan i: its y offset and activate word, and up to cap bytes of the copy
 * into buf; returns the copy's full length, or -1 for no such pan. */
long fbfake_testctl_pan(const char *path, int i, uint32_t *yoffset, uint32_t *activate, void *buf,
                        size_t cap);

#ifdef __cplusplus
}
#endif

#endif
