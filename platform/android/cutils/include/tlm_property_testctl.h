/* Test control of the property stand-in. The store is a text file of
 * "key=value" lines; its path comes from TLM_PROPERTY_FILE, else
 * /tmp/tlm-properties-<uid>. */
#ifndef TLM_PROPERTY_TESTCTL_H
#define TLM_PROPERTY_TESTCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the store. */
void tlm_property_reset(void);
/* Uses path as the store from now on in this process (and in children
 * forked later): 0 on success, -EINVAL for NULL or an empty path. */
int tlm_property_set_file(const char *path);

#ifdef __cplusplus
}
#endif

#endif
