/* Test control of the camera host stand-in (buffer queues and device
 * memory). Device memory is host memory behind a private address space that
 * starts at CAMERAHOST_DEVICE_BASE, so a device address is never a CPU
 * pointer. */
#ifndef CAMERAHOST_TESTCTL_H
#define CAMERAHOST_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERAHOST_DEVICE_BASE 0x40000000ull

/* Empties every queue, frees every allocation and clears failure injection. */
void camerahost_reset(void);
/* Makes the nth alloc() from now on (1 = the next one) return 0; 0 = never. */
void camerahost_fail_alloc(int nth);
/* While set, map() fails (returns all bits set). */
void camerahost_fail_map(int enable);
/* Allocations not yet freed, and mappings not yet unmapped. */
size_t camerahost_live_allocations(void);
size_t camerahost_live_mappings(void);
/* Number of alloc() calls so far (successful or not). */
size_t camerahost_alloc_calls(void);
/* CPU pointer of [address, address + len) when it lies inside one live
 * allocation, else NULL. This is how the fake device reaches memory. */
void *camerahost_device_ptr(uint64_t address, size_t len);
/* Number of buffers in a queue of an owner. */
size_t camerahost_queue_depth(void *owner, int queue, int index);

#ifdef __cplusplus
}
#endif

#endif
