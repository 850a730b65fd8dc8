/* The records of code generation that the compile driver reads or writes.
 *
 * The object counter and the code generator are code generation's records;
 * each begins with the head declared here (first member), so the driver can
 * link them, copy the counts and start their walks. */
#ifndef QX_GLSL_CODEGEN_RECORDS_H
#define QX_GLSL_CODEGEN_RECORDS_H

#include "qx_glsl_common.h"
#include "qx_glsl_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of each per-kind count table. */
#define slvOBJECT_COUNT_TABLE_SIZE 27

/* The program's objects as the counting walk finds them. */
typedef struct slsOBJECT_COUNTS {
    uint32_t attributeCount;
    uint32_t uniformCount;
    uint32_t variableCount;
    uint32_t outputCount;
    uint32_t functionCount;
    uint32_t attributeTable[slvOBJECT_COUNT_TABLE_SIZE];
    uint32_t uniformTable[slvOBJECT_COUNT_TABLE_SIZE];
    uint32_t variableTable[slvOBJECT_COUNT_TABLE_SIZE];
    uint32_t outputTable[slvOBJECT_COUNT_TABLE_SIZE];
    uint32_t functionTable[slvOBJECT_COUNT_TABLE_SIZE];
} slsOBJECT_COUNTS;

/* Head of sloOBJECT_COUNTER (tag "OBJC"). */
typedef struct slsOBJECT_COUNTER_HEAD {
    slsIR_VISITOR visitor;            /* the counting callbacks */
    sloCODE_GENERATOR *codeGenerator; /* set by the caller before the walk */
    slsOBJECT_COUNTS counts;          /* read after the walk */
} slsOBJECT_COUNTER_HEAD;

/* Head of sloCODE_GENERATOR (tag "CGEN"). */
typedef struct slsCODE_GENERATOR_HEAD {
    slsIR_VISITOR visitor;   /* the code-generation callbacks */
    slsOBJECT_COUNTS counts; /* copied in from the counter before the walk */
} slsCODE_GENERATOR_HEAD;

/* Parameters of one generation walk or call argument. The caller zeroes it
 * and sets needLOperand and needROperand; the three arrays are pool blocks. */
struct slsGEN_CODE_PARAMETERS {
    uint32_t needLOperand;
    uint32_t needROperand;
    uint32_t hint;
    sloIR_CONSTANT *constant; /* folded-constant node, destroyed by the walk's caller */
    uint32_t operandCount;
    uint32_t *dataTypes;   /* per-operand back-end data types */
    void *lOperands;       /* target operands */
    void *rOperands;       /* source operands: the value first, more for matrices and arrays */
    uint32_t isTexelCoord; /* coordinate given in texel units */
    /* Pool block set by a subscript that handed out a target in scalar
     * temporaries standing for a vector's components: written back into
     * the vector after the target is written (code generation). */
    void *auxWriteBack;
};

/* One logical register of a name (slsNAME.logicalRegs holds
 * slsNAME.logicalRegCount of them, allocated by code generation). */
typedef struct slsLOGICAL_REG {
    uint32_t dataType;  /* back-end data type */
    uint32_t qualifier; /* slvSTORAGE */
    /* The back-end uniform, attribute or output (by qualifier) the register
     * belongs to, as its index + 1 (0: none). The shader's symbol arrays
     * move when they grow, so registers never hold pointers into them. */
    uint32_t ownerRef;
    void *memberInfo;  /* block members: the member's slsBLOCK_MEMBER_INFO (pool) */
    uint16_t regIndex; /* first temporary register (or index inside the owner) */
    uint8_t componentCount;
    uint8_t componentSelection;
} slsLOGICAL_REG;

/* Lays out the storage blocks of space declared shared, std140 or std430
 * in the back-end object (code generation). */
qxeSTATUS slPackSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler, slsNAME_SPACE *space);

/* Releases what a walk left in a parameter record: the folded constant
 * node and the three arrays (code generation). */
void slsGEN_CODE_PARAMETERS_Finalize(sloCOMPILER *compiler, slsGEN_CODE_PARAMETERS *parameters);

/* Fields of the parameter record that a walk starts with zeroed (all up to
 * the arrays' owner fields). */
#define slvGEN_CODE_PARAMETERS_HEAD_SIZE offsetof(slsGEN_CODE_PARAMETERS, constant)

#ifdef __cplusplus
}
#endif

#endif
