/* Operands of code generation: the r-operand (a value read: a register
 * part or a constant), the l-operand (a register part written) and the
 * i-operand (an intermediate result in fresh temporaries), and the generic
 * functions that turn operands into one instruction per front-end opcode. */
#ifndef QX_GLSL_OPERAND_H
#define QX_GLSL_OPERAND_H

#include "qx_glsl_emitter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Index modes of an operand level. */
typedef enum slvINDEX_MODE {
    slvINDEX_NONE = 0,
    slvINDEX_REG_X = 1,
    slvINDEX_CONSTANT = 2,
    slvINDEX_REG_Y = 3,
    slvINDEX_REG_Z = 4,
    slvINDEX_REG_W = 5
} slvINDEX_MODE;

typedef struct slsINDEX {
    uint32_t mode; /* slvINDEX_MODE */
    uint32_t value;
} slsINDEX;

/* The back end's index mode (qxSL_INDEXED_X .. W) of a register index mode;
 * 0 for the other modes. */
int32_t slConvIndexModeToBackEnd(uint32_t mode, uint32_t *out);

/* Register part of an operand: a logical register of a name or a
 * temporary. ownerRef names the back-end attribute, uniform or output (by
 * qualifier) as its index + 1, 0 for temporaries; block members carry
 * their member record instead. */
typedef struct slsOPERAND_REG {
    uint32_t dataType;  /* of the whole register (a matrix for its columns) */
    uint32_t precision; /* 0 default .. 4 any */
    uint8_t qualifier;  /* slvSTORAGE of the name; 0 for temporaries */
    uint32_t ownerRef;
    void *memberInfo;  /* slsBLOCK_MEMBER_INFO of a block member (pool), else NULL */
    uint32_t regIndex; /* temporary, or the register inside the owner */
    slsCOMPONENT_SELECTION componentSelection;
} slsOPERAND_REG;

#define slvMAX_CONSTANT_VALUES 16

typedef struct slsOPERAND_CONSTANT {
    uint32_t dataType;
    uint32_t precision; /* at the place of the register part's precision */
    uint32_t valueCount;
    uint32_t values[slvMAX_CONSTANT_VALUES]; /* column-major for matrices */
} slsOPERAND_CONSTANT;

typedef struct slsROPERAND {
    uint32_t dataType; /* after all indexing */
    uint32_t isReg;
    union {
        slsOPERAND_REG reg;
        slsOPERAND_CONSTANT constant;
    } u;
    uint32_t isSwizzledConstant;
    uint32_t indexLevel;
    slsINDEX arrayIndex;
    slsINDEX matrixIndex;
    slsINDEX vectorIndex;
    slsINDEX perVertexIndex;
} slsROPERAND;

typedef struct slsLOPERAND {
    uint32_t dataType;
    slsOPERAND_REG reg; /* its selection is the write selection */
    uint32_t isComponentSelected;
    uint32_t indexLevel;
    slsINDEX arrayIndex;
    slsINDEX matrixIndex;
    slsINDEX vectorIndex;
    slsINDEX perVertexIndex;
} slsLOPERAND;

typedef struct slsIOPERAND {
    uint32_t dataType;
    uint32_t precision;
    uint32_t tempRegIndex; /* matrices: one temporary per column */
} slsIOPERAND;

/* Fills an i-operand with fresh temporaries for a value of dataType. */
void slsIOPERAND_New(sloCOMPILER *compiler, slsIOPERAND *iop, uint32_t dataType,
                     uint32_t precision);
/* The l-operand that writes an i-operand and the r-operand that reads it. */
void slsLOPERAND_InitializeUsingIOperand(slsLOPERAND *lop, const slsIOPERAND *iop);
void slsROPERAND_InitializeUsingIOperand(slsROPERAND *rop, const slsIOPERAND *iop);

/* Target of an l-operand and the reversed write selection. */
qxeSTATUS _ConvLOperandToTarget(const slsLOPERAND *lop, slsTARGET *target,
                                slsCOMPONENT_SELECTION *reversed);
/* Source of an r-operand; may emit code (constants with differing
 * components go through temporaries). */
qxeSTATUS _ConvNormalROperandToSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                      const slsROPERAND *rop, slsSOURCE *source);

/* One-source instruction (a matrix source: one instruction per column). */
qxeSTATUS slGenGenericCode1(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t opcode, const slsIOPERAND *result, const slsROPERAND *source);
/* Two-source instruction with the target's own format. */
qxeSTATUS slGenGenericCode2(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t opcode, const slsIOPERAND *result, const slsROPERAND *source0,
                            const slsROPERAND *source1);
/* As slGenGenericCode2; a format other than 16 replaces the target's. */
qxeSTATUS slGenGenericCode2WithFormat(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                      uint32_t opcode, const slsIOPERAND *result,
                                      const slsROPERAND *source0, const slsROPERAND *source1,
                                      uint32_t format);
/* opcode1 on sources 0 and 1, then opcode2 on source 2 into the same
 * target (a two-source instruction and its one-source continuation). */
qxeSTATUS slGenGenericCode3(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t opcode1, uint32_t opcode2, const slsIOPERAND *result,
                            const slsROPERAND *source0, const slsROPERAND *source1,
                            const slsROPERAND *source2);
/* An instruction without target: only barrier, memoryBarrier, the vertex
 * emission and primitive ends, EndOutParam and StartParam (else -2001). */
qxeSTATUS slGenGenericNullTargetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     uint32_t opcode, const slsROPERAND *source0,
                                     const slsROPERAND *source1);
/* Atomic operations 96..103 (else -17, nothing emitted). */
qxeSTATUS slGenAtomicCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                          uint32_t opcode, const slsIOPERAND *result, const slsROPERAND *source0,
                          const slsROPERAND *source1);
/* Two-source atomic: source 0 the memory operand, source 1 the data
 * (converted first). */
qxeSTATUS slGenGenericCode2Atomic(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t opcode, const slsIOPERAND *result,
                                  const slsROPERAND *source0, const slsROPERAND *source1);
/* Atomic compare-exchange: the compare value goes to y and the new value to
 * x of one pair temporary. */
qxeSTATUS slGenGenericCode3AtomicCmpXchg(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                         const slsIOPERAND *result, const slsROPERAND *source0,
                                         const slsROPERAND *source1, const slsROPERAND *source2);
/* True for a constant whose first min(count, components) values equal x
 * as floats (also when there are none); false for registers. */
int32_t slsROPERAND_IsFloatOrVecConstant(const slsROPERAND *rop, float x);
/* True when the components of a vector constant are all equal (floats as
 * floats: 0.0 equals -0.0, a NaN never equals); true below two values. */
int32_t slsROPERAND_CONSTANT_IsAllVectorComponentsEqual(const slsROPERAND *rop);
/* The slice of n components from component first; out may equal in.
 * Returns the slice's data type. */
uint32_t slGetVectorROperandSlice(const slsROPERAND *in, uint8_t first, uint8_t count,
                                  slsROPERAND *out);

/* Changes the value family (float, int, uint, bool) of an r-operand to the
 * family of newType: constants are converted in place (float to int or uint
 * truncates and saturates, NaN gives 0; to bool gives 1 for non-zero);
 * registers get a conversion instruction into fresh temporaries, unless
 * reinterpret is set for float to int or uint or there is no conversion
 * (then only the data type changes). */
qxeSTATUS slsROPERAND_ChangeDataTypeFamily(sloCOMPILER *compiler, uint32_t lineNo,
                                           uint32_t stringNo, int32_t reinterpret, uint32_t newType,
                                           slsROPERAND *rop);
/* Constant values of the family in the name converted to newType's family;
 * newType becomes the constant's data type. Returns newType's component
 * type. */
uint32_t slsOPERAND_CONSTANT_ChangeFloatFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k);
uint32_t slsOPERAND_CONSTANT_ChangeIntegerFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k);
uint32_t slsOPERAND_CONSTANT_ChangeUintFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k);
uint32_t slsOPERAND_CONSTANT_ChangeBooleanFamilyDataType(uint32_t newType, slsOPERAND_CONSTANT *k);
/* A scalar constant widened to the component count of vectorType (value 0
 * copied), then changed to vectorType's family. */
qxeSTATUS slsROPERAND_CONSTANT_ConvScalarToVector(sloCOMPILER *compiler, uint32_t vectorType,
                                                  slsROPERAND *rop);

/* Arithmetic of two operands into result: component-wise, except that
 * opcode mul multiplies matrices as matrices (vector x matrix by dot
 * products, matrix x vector by multiply-add chains over the columns,
 * matrix x matrix column by column). */
qxeSTATUS slGenArithmeticExprCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t opcode, const slsIOPERAND *result,
                                  const slsROPERAND *source0, const slsROPERAND *source1);
/* result = matrix x vector for a matrix of 2 to 4 columns. */
qxeSTATUS _GenMatrixMulVectorCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  const slsIOPERAND *result, const slsROPERAND *matrix,
                                  const slsROPERAND *vector);

/* Moves a value into an l-operand: scalars and vectors in one instruction
 * (a constant vector with differing components one per component),
 * matrices column by column. */
qxeSTATUS slGenAssignCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                          const slsLOPERAND *lop, const slsROPERAND *rop);

/* Swizzle of a selection: component i in bits 2i..2i+1; components past
 * the count repeat the last counted one. */
uint8_t slConvComponentSelectionToSwizzle(const slsCOMPONENT_SELECTION *selection);
/* Selection `inner` applied after `outer`: result i = outer[inner[i]]. */
slsCOMPONENT_SELECTION slSwizzleComponentSelection(const slsCOMPONENT_SELECTION *outer,
                                                   const slsCOMPONENT_SELECTION *inner);

#ifdef __cplusplus
}
#endif

#endif
