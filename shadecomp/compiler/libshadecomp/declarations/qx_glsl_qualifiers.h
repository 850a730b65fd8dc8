/* Qualifier sets of declarations: layout identifier lists, the merging of
 * qualifier keywords into one set (repetition and, before ES 3.10, order
 * rules) and the checks of a finished set.
 *
 * A qualifier set is a plain value record; the grammar's actions keep one
 * per qualifier keyword or layout list and combine them with these calls.
 * Errors are reported at the position stored in the set (severity 2). */
#ifndef QX_GLSL_QUALIFIERS_H
#define QX_GLSL_QUALIFIERS_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of slsQUALIFIERS.flags. */
#define slmQUAL_LAYOUT 0x1u
#define slmQUAL_INTERPOLATION 0x2u
#define slmQUAL_AUXILIARY 0x4u
#define slmQUAL_PRECISION 0x8u
#define slmQUAL_STORAGE 0x10u
#define slmQUAL_MEMORY 0x20u
#define slmQUAL_INVARIANT 0x40u
#define slmQUAL_PATCH 0x80u
#define slmQUAL_PRECISE 0x100u
#define slmQUAL_WAIT_AFTER_INTERPOLATION 0x200u
#define slmQUAL_WAIT_AFTER_AUXILIARY 0x400u
#define slmQUAL_PRECISION_KEYWORD 0x4000u
/* An identifier of the layout list was refused (and reported): it adds
 * nothing to the set, and the declaration's later checks do not report the
 * refusal again. */
#define slmQUAL_LAYOUT_REFUSED 0x8000u
#define slmQUAL_TYPE_QUALIFIERS 0x17fu
#define slmQUAL_ORDER_STATE 0x1e00u

/* Layout identifier bits (slsLAYOUT_QUALIFIER.ids). */
#define slmLAYOUT_BLEND_ALL 0x7fffu
#define slmLAYOUT_PACKED 0x8000u
#define slmLAYOUT_SHARED 0x10000u
#define slmLAYOUT_STD140 0x20000u
#define slmLAYOUT_STD430 0x1000000u
#define slmLAYOUT_MEMORY_MASK 0x1038000u
#define slmLAYOUT_ROW_MAJOR 0x40000u
#define slmLAYOUT_COLUMN_MAJOR 0x80000u
#define slmLAYOUT_MATRIX_MASK 0xc0000u
#define slmLAYOUT_LOCATION 0x100000u
#define slmLAYOUT_LOCAL_SIZE_X 0x200000u
#define slmLAYOUT_LOCAL_SIZE_Y 0x400000u
#define slmLAYOUT_LOCAL_SIZE_Z 0x800000u
#define slmLAYOUT_LOCAL_SIZE_MASK 0xe00000u
#define slmLAYOUT_BINDING 0x2000000u
#define slmLAYOUT_OFFSET 0x4000000u
#define slmLAYOUT_IMAGE_FORMAT 0x8000000u
#define slmLAYOUT_EARLY_FRAGMENT_TESTS 0x10000000u
#define slmLAYOUT_INDEX 0x20000000u

/* Stage identifier bits (slsLAYOUT_QUALIFIER.stageIds). */
#define slmSTAGE_PRIMITIVE_MODE 0x1u
#define slmSTAGE_VERTEX_SPACING 0x8u
#define slmSTAGE_ORDERING 0x40u
#define slmSTAGE_POINT_MODE 0x100u
#define slmSTAGE_VERTICES 0x200u
#define slmSTAGE_POINTS 0x400u
#define slmSTAGE_LINES 0x800u
#define slmSTAGE_LINES_ADJACENCY 0x1000u
#define slmSTAGE_TRIANGLES 0x2000u
#define slmSTAGE_TRIANGLES_ADJACENCY 0x4000u
#define slmSTAGE_LINE_STRIP 0x8000u
#define slmSTAGE_TRIANGLE_STRIP 0x10000u
#define slmSTAGE_GEOMETRY_PRIMITIVES 0x1fc00u
#define slmSTAGE_MAX_VERTICES 0x20000u
#define slmSTAGE_INVOCATIONS 0x40000u
#define slmSTAGE_STREAM 0x80000u

/* Token kind of a layout identifier list (the scanner's T_LAYOUT). */
#define slmQUAL_TOKEN_LAYOUT 407u

/* One qualifier set: a single keyword, a layout list, or their merge. */
typedef struct slsQUALIFIERS {
    uint32_t lineNo;
    uint32_t stringNo;
    uint32_t token; /* the layout token for a layout identifier list */
    slsLAYOUT_QUALIFIER layout;
    uint8_t interpolation;
    uint8_t auxiliary;
    uint8_t precision;
    uint8_t storage; /* slvSTORAGE code */
    uint8_t memoryAccess;
    uint32_t flags; /* slmQUAL_* */
} slsQUALIFIERS;

/* A layout record with every field at its fresh value. */
void slLayoutQualifierInitialize(slsLAYOUT_QUALIFIER *layout);
/* An empty qualifier set at a position (fresh layout, no qualifier). */
void slQualifiersInitialize(slsQUALIFIERS *set, uint32_t lineNo, uint32_t stringNo);

/* One layout identifier, written alone (value NULL) or with "= value".
 * Fills *out; errors are reported and leave an empty or partial identifier. */
void slQualifierLayoutId(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         const char *identifier, const int32_t *value, slsQUALIFIERS *out);
/* Combines the next identifier of one `layout(...)` list into list. */
void slQualifierAddLayoutId(sloCOMPILER *compiler, slsQUALIFIERS *list, const slsQUALIFIERS *id);
/* Closes `layout(...)`: marks the list as a present layout. */
void slQualifierLayoutClose(slsQUALIFIERS *list);

/* Adds one qualifier keyword or layout list to a set. With hasAccumulated
 * false, *accumulated is first started as an empty set at next's position.
 * An error leaves the set without the next qualifier. */
void slQualifierMergeType(sloCOMPILER *compiler, slsQUALIFIERS *accumulated, bool hasAccumulated,
                          const slsQUALIFIERS *next);
/* The same for function parameters (storage, precision, precise only). */
void slQualifierMergeParameter(sloCOMPILER *compiler, slsQUALIFIERS *accumulated,
                               const slsQUALIFIERS *next);
/* The checks of a finished set: 0 or -2001 (each failure reported). */
qxeSTATUS slQualifierCheck(sloCOMPILER *compiler, const slsQUALIFIERS *set);

#ifdef __cplusplus
}
#endif

#endif
