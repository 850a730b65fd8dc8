/* System property service: the change serial of the whole property area. */
#ifndef TLM_SYS_SYSTEM_PROPERTIES_H
#define TLM_SYS_SYSTEM_PROPERTIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A number that changes whenever any property of the store is set or the
 * store is emptied, in this process or another one sharing the store. A
 * reader that saw one value need not read properties again until it
 * changes. Reading it costs no file access after the first call. 0 when the
 * store cannot be opened. */
uint32_t __system_property_area_serial(void);

#ifdef __cplusplus
}
#endif

#endif
