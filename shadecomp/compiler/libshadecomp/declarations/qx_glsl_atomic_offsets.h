/* Atomic-counter offsets per binding: which byte ranges of each atomic
 * counter buffer binding are taken. Records and entries are pool blocks of
 * the compile; the records hang on the compiler's layoutOffsetList. */
#ifndef QX_GLSL_ATOMIC_OFFSETS_H
#define QX_GLSL_ATOMIC_OFFSETS_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct slsLAYOUT_OFFSET {
    slsLIST_NODE node; /* on layoutOffsetList */
    uint32_t binding;
    slsLIST_NODE entries; /* slsLAYOUT_OFFSET_ENTRY */
    uint64_t nextOffset;  /* bytes: where the next counter without an explicit offset goes */
} slsLAYOUT_OFFSET;

typedef struct slsLAYOUT_OFFSET_ENTRY {
    slsLIST_NODE node;
    uint32_t offset; /* first byte */
    uint64_t end;    /* one past the last byte */
} slsLAYOUT_OFFSET_ENTRY;

qxeSTATUS sloCOMPILER_ConstructLayoutOffset(sloCOMPILER *compiler, uint32_t binding,
                                            slsLAYOUT_OFFSET **out);
qxeSTATUS sloCOMPILER_SearchLayoutOffset(sloCOMPILER *compiler, uint32_t binding,
                                         slsLAYOUT_OFFSET **out);
/* Records a 4-byte counter at offset. */
qxeSTATUS sloCOMPILER_ConstructLayoutOffsetInBinding(sloCOMPILER *compiler, uint32_t offset,
                                                     slsLAYOUT_OFFSET *r);
/* *used = whether [offset, offset + 4 * count) overlaps a recorded range;
 * without overlap and with add, the range is recorded. */
qxeSTATUS sloCOMPILER_FindLayoutOffsetInBinding(sloCOMPILER *compiler, slsLAYOUT_OFFSET *r,
                                                uint32_t offset, uint32_t count, bool add,
                                                bool *used);

#ifdef __cplusplus
}
#endif

#endif
