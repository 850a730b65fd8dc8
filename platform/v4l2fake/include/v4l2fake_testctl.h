/* Test control of the fake dewarp V4L2 sub-device.
 *
 * libv4l2fake.so is preloaded (LD_PRELOAD) into a test: it answers open(),
 * ioctl() and close() on the paths "/dev/v4l-subdevN" and passes every other
 * path and descriptor to the C library. Configured nodes answer
 * VIDIOC_QUERYCAP with their driver name and first bus_info byte; the dewarp
 * block's private requests (0x100 .. 0x10c) are recorded and modelled: at
 * enableBus the block applies the LUT programmed for map index 0 to the
 * source frame and writes the destination frame (formats YUV400 and the luma
 * plane of the others, one byte per pixel), then raises frame done (bit 0 of
 * the interrupt status) according to the completion mode.
 *
 * Nodes can also be given without code through the environment variable
 * V4L2FAKE_NODES="N:driver:bus[,N:driver:bus...]" (read at load time). */
#ifndef V4L2FAKE_TESTCTL_H
#define V4L2FAKE_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum v4l2fake_completion {
    V4L2FAKE_COMPLETE_AT_ONCE = 0, /* frame done raised inside enableBus */
    V4L2FAKE_COMPLETE_NEVER = 1,   /* frame done only by v4l2fake_raise_irq() */
};

/* One recorded private request. */
struct v4l2fake_request {
    int node;              /* node number of the descriptor */
    unsigned long cmd;     /* request number */
    int has_arg;           /* the argument pointer was not null */
    unsigned char arg[96]; /* copy of the argument as the driver passed it */
};

/* Removes every node, request record and setting (open descriptors stay
 * usable until closed but answer no request). */
void v4l2fake_reset(void);
/* Adds node /dev/v4l-subdev<n> with the given driver name and bus_info[0]. */
void v4l2fake_add_node(int n, const char *driver, unsigned char bus0);
/* The capability query of node n fails with EIO. */
void v4l2fake_fail_querycap(int n);
/* Private request `cmd` returns -1 (EIO) from now on; 0 clears all (also
 * the scripts of v4l2fake_fail_nth). */
void v4l2fake_fail_request(unsigned long cmd);
/* The nth private request `cmd` from now on (1 = the next one) returns -1
 * (EIO) without effect; with `persistent` non-zero every later one too.
 * nth 0 disarms the script of `cmd`. */
void v4l2fake_fail_nth(unsigned long cmd, int nth, int persistent);
/* The next `reads` LUT status reads report busy; -1 = busy for ever. */
void v4l2fake_set_lut_busy(int reads);
void v4l2fake_set_completion(int mode);
/* Raises frame done now (as a late interrupt would). */
void v4l2fake_raise_irq(void);

/* Opens of fake nodes so far and descriptors of fake nodes still open. */
int v4l2fake_open_count(int n);
int v4l2fake_open_descriptors(void);
/* Recorded private requests, in order. */
size_t v4l2fake_request_count(void);
int v4l2fake_get_request(size_t i, struct v4l2fake_request *out);
/* Frames processed, and faults met while processing (an address outside
 * device memory, a LUT smaller than the grid). */
int v4l2fake_frames(void);
int v4l2fake_faults(void);

#ifdef __cplusplus
}
#endif

#endif
