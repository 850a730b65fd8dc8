/* The shared layout header compiles as C too (the offsets are checked by
 * its static assertions in both languages). */
#include "gralloc_talmora_handle.h"

size_t bufferhal_c_handle_size(void);
size_t bufferhal_c_handle_size(void) {
    return sizeof(gralloc_talmora_handle_t) + sizeof(gralloc_talmora_bo_t);
}
