/* Uniform-block and storage-block members: registration of a block with
 * the back end (its address uniform and one symbol per member, laid out by
 * the block's memory layout), and the loads and stores through which code
 * reads and writes members in memory. A member's logical register has the
 * qualifier uniform-block member (13) or buffer (17), its byte offset
 * inside the member as register index, and a slsBLOCK_MEMBER_INFO as owner. */
#ifndef QX_GLSL_BLOCK_MEMBERS_H
#define QX_GLSL_BLOCK_MEMBERS_H

#include "qx_glsl_operand.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct slsBLOCK_MEMBER_INFO {
    uint32_t isStorage;      /* a storage-block member (a variable), else a uniform */
    int32_t symbolIndex;     /* the member's uniform or variable */
    uint32_t addressUniform; /* index of the block's address uniform (bytes) */
    uint32_t addressElement; /* register of this block's address in that
                              * uniform (the element of an array of blocks) */
    uint32_t offset;         /* byte offset of the member in its block */
    uint32_t arrayStride;    /* bytes between elements of an array member; 0
                              * for a member that is not an array */
    uint32_t matrixStride;   /* bytes between columns (rows when row-major) */
    uint32_t rowMajor;
    uint32_t localMemory;  /* a member of the local-memory (shared variable)
                            * block: load_l and store_l from baseRegister */
    uint32_t baseRegister; /* temporary holding that block's base address */
} slsBLOCK_MEMBER_INFO;

/* Registers the block of name (a block instance, an array of them, or a
 * member of an unnamed block) once and gives its member names, or the
 * instance, their logical registers: an array of blocks has one address
 * per element (an array uniform) and the members' registers of every
 * element in turn. An unsized array member of a storage block has the
 * registers of its first element. Arrays of arrays of blocks and unsized
 * arrays of structs fail as not built. */
int32_t _AllocLogicalRegForInterfaceBlock(sloCOMPILER *compiler, slsNAME *name);

/* A source of a block-member r-operand: the member (or its column, or
 * one component) is loaded from memory into fresh temporaries first, which
 * *loaded then reads (its type, the operand's selection and component
 * index). A register array index adds its x (y, z, w) component to the
 * byte offset; a register per-vertex index picks the block's address in an
 * array of blocks. */
qxeSTATUS slLoadBlockMember(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            const slsROPERAND *rop, slsROPERAND *loaded);
/* A source holding the byte address of a storage-block member that is one
 * word (a scalar, or one selected component of a vector), the memory
 * operand of an atomic instruction; the address is computed into a fresh
 * temporary. */
qxeSTATUS slBlockMemberAddress(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               const slsROPERAND *rop, slsSOURCE *address);

/* Stores value into a storage-block member l-operand (a scalar, a vector
 * or a matrix column), one component at a time, with the same offsets and
 * addresses as loads. */
qxeSTATUS slStoreBlockMember(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             const slsLOPERAND *target, const slsROPERAND *value);

#ifdef __cplusplus
}
#endif

#endif
