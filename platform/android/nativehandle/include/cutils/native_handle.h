/* Native handle stand-in: a header of three ints followed by numFds file
 * descriptors and numInts integers, allocated as one block. */
#ifndef TLM_CUTILS_NATIVE_HANDLE_H
#define TLM_CUTILS_NATIVE_HANDLE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Largest counts accepted by native_handle_create. */
#define NATIVE_HANDLE_MAX_FDS 1024
#define NATIVE_HANDLE_MAX_INTS 1024

typedef struct native_handle {
    int version; /* sizeof(native_handle_t) */
    int numFds;
    int numInts;
    int data[]; /* numFds fds, then numInts ints */
} native_handle_t;

typedef const native_handle_t *buffer_handle_t;

/* Allocates a zeroed handle with the given counts; NULL on bad counts or
 * when out of memory. */
native_handle_t *native_handle_create(int numFds, int numInts);
/* Closes the handle's fds (not the handle); 0 or -errno of the first failure. */
int native_handle_close(const native_handle_t *h);
/* Frees the handle made by native_handle_create; 0, or -EINVAL for a handle
 * with a wrong version. NULL is accepted. */
int native_handle_delete(native_handle_t *h);
/* A new handle with duplicated fds and copied ints, or NULL. */
native_handle_t *native_handle_clone(const native_handle_t *h);

#ifdef __cplusplus
}
#endif

#endif
