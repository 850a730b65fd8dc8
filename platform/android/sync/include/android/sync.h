/* Android sync-fence waits. */
#ifndef TLM_ANDROID_SYNC_H
#define TLM_ANDROID_SYNC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Waits until fence fd signals, at most timeout ms (-1: without limit).
 * 0 when signalled; -1 with errno ETIME when the time ran out, or with the
 * poll error (EINVAL for a negative fd). */
int sync_wait(int fd, int timeout);

#ifdef __cplusplus
}
#endif

#endif
