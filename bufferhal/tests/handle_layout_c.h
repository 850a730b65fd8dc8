/* The C translation unit that proves the caller headers are C-compatible. */
#ifndef BUFFERHAL_HANDLE_LAYOUT_C_H
#define BUFFERHAL_HANDLE_LAYOUT_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handle plus record size as the C compiler lays them out. */
size_t bufferhal_c_handle_size(void);

#ifdef __cplusplus
}
#endif

#endif
