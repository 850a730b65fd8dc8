/* Test control of the property stand-in. The store is a text file of
 * "key=value" lines; its path comes from TLM_PROPERTY_FILE. When that is
 * unset, the first access picks /tmp/tlm-properties-<uid>-<pid> and sets the
 * variable, so a test process and the processes it forks or starts share one
 * store while test processes running side by side do not. */
#ifndef TLM_PROPERTY_TESTCTL_H
#define TLM_PROPERTY_TESTCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the store. */
void tlm_property_reset(void);
/* Uses path as the store from now on in this process (and in children
 * forked later): 0 on success, -EINVAL for NULL or an empty path. The
 * change serial (sys/system_properties.h) lives in "<path>.serial" and is
 * mapped again from that file by the next serial read; processes that share
 * a store must not remove that file while they use it. */
int tlm_property_set_file(const char *path);

/* Property reads that went to the store file in this process so far (every
 * property_get and typed read, whether the key was found or not). */
int tlm_property_store_reads(void);

#ifdef __cplusplus
}
#endif

#endif
