/* Atomic-counter offsets per binding. */
#include "qx_glsl_atomic_offsets.h"

#include "qx_glsl_compiler.h"

// Keeps, for each atomic counter binding, a record with the list of byte ranges already taken, so
// that overlapping counters can be detected. A binding should be looked up before a record is
// constructed for it, because construction appends without looking for a duplicate. Ranges then
// enter the record either unchecked, as one 4-byte counter, or through the overlap test, which can
// add the range it has just found free.
qxeSTATUS sloCOMPILER_ConstructLayoutOffset(sloCOMPILER *c, uint32_t binding,
                                            slsLAYOUT_OFFSET **out) {
    void *p = NULL;
    if (sloCOMPILER_Allocate(c, sizeof(slsLAYOUT_OFFSET), &p) < 0 || !p)
        return -3;
    slsLAYOUT_OFFSET *r = (slsLAYOUT_OFFSET *)p;
    r->binding = binding;
    r->nextOffset = 0;
    slsLIST_Initialize(&r->entries);
    slsLIST_InsertLast(&c->layoutOffsetList, &r->node);
    *out = r;
    return 0;
}

qxeSTATUS sloCOMPILER_SearchLayoutOffset(sloCOMPILER *c, uint32_t binding, slsLAYOUT_OFFSET **out) {
    *out = NULL;
    // A binding without a record is not a failure: the status is still 0 and *out stays NULL, so
    // callers must test the pointer.
    for (slsLIST_NODE *n = c->layoutOffsetList.next; n != &c->layoutOffsetList; n = n->next) {
        slsLAYOUT_OFFSET *r = (slsLAYOUT_OFFSET *)n;
        if (r->binding == binding) {
            *out = r;
            break;
        }
    }
    return 0;
}

static qxeSTATUS _add(sloCOMPILER *c, slsLAYOUT_OFFSET *r, uint32_t offset, uint64_t end) {
    void *p = NULL;
    if (sloCOMPILER_Allocate(c, sizeof(slsLAYOUT_OFFSET_ENTRY), &p) < 0 || !p)
        return -3;
    slsLAYOUT_OFFSET_ENTRY *e = (slsLAYOUT_OFFSET_ENTRY *)p;
    e->offset = offset;
    e->end = end;
    slsLIST_InsertLast(&r->entries, &e->node);
    return 0;
}

qxeSTATUS sloCOMPILER_ConstructLayoutOffsetInBinding(sloCOMPILER *c, uint32_t offset,
                                                     slsLAYOUT_OFFSET *r) {
    return _add(c, r, offset, (uint64_t)offset + 4u);
}

qxeSTATUS sloCOMPILER_FindLayoutOffsetInBinding(sloCOMPILER *c, slsLAYOUT_OFFSET *r,
                                                uint32_t offset, uint32_t count, bool add,
                                                bool *used) {
    /* Ranges are compared whole, in 64 bits: a counter array that covers an
     * earlier counter, or starts inside an earlier array, is a collision. */
    const uint64_t start = offset, end = (uint64_t)offset + 4u * (uint64_t)(count ? count : 1u);
    *used = false;
    for (slsLIST_NODE *n = r->entries.next; n != &r->entries; n = n->next) {
        const slsLAYOUT_OFFSET_ENTRY *e = (const slsLAYOUT_OFFSET_ENTRY *)n;
        // Both ranges are half-open, so touching ends do not collide. With [0, 16) recorded, a
        // counter at 12 gives 12 < 16 and 0 < 16, a collision, while one at 16 fails 16 < 16.
        if (start < e->end && (uint64_t)e->offset < end) {
            *used = true;
            return 0;
        }
    }
    return add ? _add(c, r, offset, end) : 0;
}
