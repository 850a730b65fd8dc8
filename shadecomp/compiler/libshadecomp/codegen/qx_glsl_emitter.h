/* The code emitter: the one place where instructions enter the back end's
 * shader object. Code generation hands it instructions in front-end form
 * (a front-end opcode, a target record, up to two source records); the last
 * one- or two-source instruction stays pending so that the next one with
 * the same opcode on other components of the same register merges into it.
 *
 * Lifecycle: sloCODE_EMITTER_Construct allocates the emitter from the
 * compiler's pool (create/destroy); the compiler keeps it for every
 * compile. Between compiles nothing is pending. */
#ifndef QX_GLSL_EMITTER_H
#define QX_GLSL_EMITTER_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_gen_types.h"
#include "qx_glsl_scope.h"
#include "tsc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compile flag: merge instructions through the pending one. */
#define slvCOMPILE_FLAG_EMITTER_MERGE 0x4u

/* Target of an instruction (from an l-operand). */
typedef struct slsTARGET {
    int32_t format;        /* back-end format, or -1: derive from dataType */
    uint32_t dataType;     /* back-end data type */
    uint32_t precision;    /* 0 default .. 4 any */
    uint32_t tempRegIndex; /* temporary register */
    uint8_t enable;        /* written components: bit 0 x .. bit 3 w */
    uint32_t indexMode;    /* qxSL_NOT_INDEXED or qxSL_INDEXED_X..W */
    uint32_t indexRegIndex;
} slsTARGET;

/* Source kinds. */
typedef enum slvSOURCE_TYPE {
    slvSOURCE_TEMP = 0,
    slvSOURCE_ATTRIBUTE = 1,
    slvSOURCE_UNIFORM = 2,
    slvSOURCE_CONSTANT = 3,
    slvSOURCE_FORMAT = 4, /* a format word: the derived format of dataType */
    slvSOURCE_TEMP_5 = 5, /* temporaries emitted without the sampler form */
    slvSOURCE_TEMP_6 = 6,
    slvSOURCE_OUTPUT = 7
} slvSOURCE_TYPE;

/* Source of an instruction (from an r-operand, or made by the emitter). */
typedef struct slsSOURCE {
    uint32_t type; /* slvSOURCE_TYPE */
    uint32_t dataType;
    uint32_t precision;
    /* Symbols as references (slSymbolRef: index + 1, 0 none) into the
     * shader's arrays, which move as they grow: the emitter looks the
     * object up when it adds the source. */
    union {
        uint32_t attribute; /* slvSOURCE_ATTRIBUTE */
        uint32_t uniform;   /* slvSOURCE_UNIFORM */
        uint32_t output;    /* slvSOURCE_OUTPUT */
        uint32_t constant;  /* slvSOURCE_CONSTANT: the 32-bit value */
    } u;
    uint32_t regIndex;   /* temporary, or the register inside the symbol */
    uint8_t swizzle;     /* four 2-bit component numbers, result x in bits 0-1 */
    uint32_t indexLevel; /* handed to the back end with uniform sources */
    uint32_t indexMode;
    uint32_t indexRegIndex;
} slsSOURCE;

/* Pending kinds. */
#define slvEMITTER_PENDING_NONE 0
#define slvEMITTER_PENDING_CODE1 1
#define slvEMITTER_PENDING_CODE2 2

struct sloCODE_EMITTER {
    uint32_t tag; /* "CEMT" */
    uint32_t pendingKind;
    uint32_t lineNo;
    uint32_t stringNo;
    uint32_t opcode; /* front-end opcode */
    slsTARGET target;
    slsSOURCE source0;
    slsSOURCE source1;
};

/* Reports that code generation of construct is not built yet (an internal
 * error at the construct's line) and returns -2001: such a shader fails
 * honestly instead of producing a half-made object. */
/* References to back-end symbols kept across code generation: index + 1,
 * 0 for none. The lookups give NULL for 0 or an index past the array. */
static inline uint32_t slSymbolRef(uint32_t index) {
    return index + 1u;
}
qxUNIFORM *slUniformOfRef(sloCOMPILER *compiler, uint32_t ref);
qxATTRIBUTE *slAttributeOfRef(sloCOMPILER *compiler, uint32_t ref);
qxOUTPUT *slOutputOfRef(sloCOMPILER *compiler, uint32_t ref);

qxeSTATUS slGenNotBuilt(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        const char *construct);

/* A zeroed pool block of size bytes for a code-generation object; *out is
 * NULL on failure. */
qxeSTATUS slGenAllocateObject(sloCOMPILER *compiler, size_t size, void **out);

qxeSTATUS sloCODE_EMITTER_Construct(sloCOMPILER *compiler, sloCODE_EMITTER **out);
qxeSTATUS sloCODE_EMITTER_Destroy(sloCOMPILER *compiler, sloCODE_EMITTER *emitter);

/* Emission through the pending instruction. */
qxeSTATUS sloCODE_EMITTER_EmitCode1(sloCOMPILER *compiler, sloCODE_EMITTER *emitter,
                                    uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                                    const slsTARGET *target, const slsSOURCE *source);
qxeSTATUS sloCODE_EMITTER_EmitCode2(sloCOMPILER *compiler, sloCODE_EMITTER *emitter,
                                    uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                                    const slsTARGET *target, const slsSOURCE *source0,
                                    const slsSOURCE *source1);
/* Writes the pending instruction, if any. */
qxeSTATUS sloCODE_EMITTER_EmitCurrentCode(sloCOMPILER *compiler, sloCODE_EMITTER *emitter);
qxeSTATUS sloCODE_EMITTER_EndBasicBlock(sloCOMPILER *compiler, sloCODE_EMITTER *emitter);
qxeSTATUS sloCODE_EMITTER_NewBasicBlock(sloCOMPILER *compiler, sloCODE_EMITTER *emitter);
qxeSTATUS slEmitCurrentCode(sloCOMPILER *compiler);

/* One-source instruction; opcodes that convert to qxSL_CONV get a format
 * word of the source's data type as their second source. */
qxeSTATUS slEmitCode1(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                      const slsTARGET *target, const slsSOURCE *source);
qxeSTATUS slEmitAssignCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           const slsTARGET *target, const slsSOURCE *source);
qxeSTATUS slEmitCode2(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                      const slsTARGET *target, const slsSOURCE *source0, const slsSOURCE *source1);
qxeSTATUS slEmitConvCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         const slsTARGET *target, const slsSOURCE *source, uint32_t dataType);

/* Direct emission (flushes; never merged). */
qxeSTATUS slEmitNullTargetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t opcode, const slsSOURCE *source0, const slsSOURCE *source1);
/* SET with the converted condition; callers flush first. */
qxeSTATUS slEmitSetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        uint32_t condition, const slsTARGET *target, const slsSOURCE *source0,
                        const slsSOURCE *source1);
/* target = (source0 condition source1) as 0 or 1 per component: CMP into a
 * temporary, then the compare-set pair (through a float temporary and F2I
 * for float sources). Callers flush first. */
qxeSTATUS slEmitCompareSetCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t condition, const slsTARGET *target,
                               const slsSOURCE *source0, const slsSOURCE *source1);
/* target = cond ? valueNotZero : valueZero, per component. */
qxeSTATUS slEmitSelectCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           const slsTARGET *target, const slsSOURCE *cond,
                           const slsSOURCE *valueZero, const slsSOURCE *valueNotZero);
qxeSTATUS slEmitAlwaysBranchCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 uint32_t opcode, uint32_t label);
qxeSTATUS slEmitTestBranchCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t opcode, uint32_t label, int32_t jumpWhenTrue,
                               const slsSOURCE *source);
qxeSTATUS slEmitCompareBranchCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  uint32_t opcode, uint32_t condition, uint32_t label,
                                  const slsSOURCE *source0, const slsSOURCE *source1);
qxeSTATUS slEmitOpCodeResType(sloCOMPILER *compiler, uint32_t type);

/* Modifiers of an inline-assembly instruction; -1 means unset. */
typedef struct slsASM_OPCODE_MODIFIERS {
    int32_t rounding;
    int32_t saturation;
    int32_t condition; /* back-end condition; unset: qxSL_ALWAYS */
} slsASM_OPCODE_MODIFIERS;

typedef struct slsASM_OPERAND_MODIFIERS {
    int32_t precision;
    int32_t format;
} slsASM_OPERAND_MODIFIERS;

/* An inline-assembly instruction with a back-end opcode (not merged;
 * flushes first). A matrix target or source is a compile error. */
qxeSTATUS
slEmitBuiltinAsmCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                     const slsASM_OPCODE_MODIFIERS *opcodeModifiers, const slsTARGET *target,
                     const slsASM_OPERAND_MODIFIERS *targetModifiers, const slsSOURCE *source0,
                     const slsASM_OPERAND_MODIFIERS *source0Modifiers, const slsSOURCE *source1,
                     const slsASM_OPERAND_MODIFIERS *source1Modifiers);

/* Labels and functions. */
qxeSTATUS slSetLabel(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t label);
qxeSTATUS slNewFunction(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *name,
                        qxFUNCTION **out);
qxeSTATUS slNewFunctionArgument(sloCOMPILER *compiler, qxFUNCTION *function, uint32_t variableIndex,
                                uint32_t dataType, uint32_t arrayLength, uint32_t firstRegister,
                                uint32_t qualifier, uint32_t precision, uint32_t flags);
qxeSTATUS slBeginFunction(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                          qxFUNCTION *function);
qxeSTATUS slEndFunction(sloCOMPILER *compiler, qxFUNCTION *function);
qxeSTATUS slBeginMainFunction(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo);
qxeSTATUS slEndMainFunction(sloCOMPILER *compiler);
qxeSTATUS slGetFunctionLabel(sloCOMPILER *compiler, qxFUNCTION *function, uint32_t *label);

#ifdef __cplusplus
}
#endif

#endif
