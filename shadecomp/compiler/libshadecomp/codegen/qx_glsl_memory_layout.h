/* Memory layout of uniform-block and storage-block members: byte sizes,
 * alignments, matrix strides and array strides under the std140, std430
 * and packed rules, and the walk that gives every member of a block its
 * byte offset. */
#ifndef QX_GLSL_MEMORY_LAYOUT_H
#define QX_GLSL_MEMORY_LAYOUT_H

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

/* Layout word bits of a block: std140 rules, or packed (no rounding);
 * neither means std430 rules. */
enum {
    slvLAYOUT_WORD_STD140 = 0x2,
    slvLAYOUT_WORD_PACKED = 0x4,
};

/* Aligns offset for one member of back-end type dataType and returns the
 * member's offset (packed: offset unchanged). isArrayElement selects the
 * array-element size and alignment. Each out pointer may be null. Codes
 * without a memory layout return 0 and write nothing. */
uint32_t _GetDataTypeByteOffset(uint32_t offset, uint32_t dataType, uint32_t rowMajor,
                                uint32_t layout, uint32_t isArrayElement, uint16_t *matrixStride,
                                uint32_t *size, uint16_t *alignment);

/* One member of a block or struct to lay out: a non-struct member has a
 * back-end data type, a struct member has fields. matrixLayout: 0 inherited,
 * 1 row_major, 2 column_major. arrayLength: 0 for a single value, -1 for an
 * unsized (last) member. */
typedef struct slsBLOCK_MEMBER slsBLOCK_MEMBER;
struct slsBLOCK_MEMBER {
    const char *name;
    uint32_t dataType;
    uint32_t matrixLayout;
    int32_t arrayLength;
    const slsBLOCK_MEMBER *fields;
    uint32_t fieldCount;
};

/* Called once per non-struct member with its symbol name ("s[1].a"), its
 * byte offset, array stride (0 when not an array) and matrix stride. */
typedef void (*slsBLOCK_MEMBER_VISIT)(void *context, const char *name, uint32_t offset,
                                      uint32_t arrayStride, uint32_t matrixStride);

/* Lays out the members of a block in declaration order, from offset 0, and
 * returns the block's byte size (the offset after its last member; an unsized
 * last array counts one element), or -1
 * when a name does not fit the symbol-name buffer. */
int32_t slLayoutBlockMembers(const slsBLOCK_MEMBER *members, uint32_t memberCount, uint32_t layout,
                             slsBLOCK_MEMBER_VISIT visit, void *context);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"

/* Lays out the members of a uniform or storage block type (its fields in
 * declaration order) under the block's memory layout: std140 and shared
 * take the std140 rules, packed takes no rounding, any other the std430
 * rules; members inherit the block's and their struct's matrix layout.
 * Returns the block size, -1 for a NULL block, or -2001 for a member type
 * the walk does not lay out (arrays of arrays). */
int32_t slLayoutBlockType(const slsDATA_TYPE *block, slsBLOCK_MEMBER_VISIT visit, void *context);
/* The same walk over the given member names of the block (in the given
 * order), for a block type that keeps its members in a list of its own. */
int32_t slLayoutBlockFields(const slsDATA_TYPE *block, const slsNAME *const *fields,
                            uint32_t fieldCount, slsBLOCK_MEMBER_VISIT visit, void *context);
#endif

#endif
