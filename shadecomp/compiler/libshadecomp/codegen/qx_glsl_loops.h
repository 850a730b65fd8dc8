/* Loops, compile-time unrolling, jumps, case labels and switches.
 *
 * Every loop and switch being generated has an iteration context on the
 * generator's stack (sloCODE_GENERATOR.iterationContext, innermost first):
 * continue and break find their targets there, and a variable that is the
 * index of an unrolled loop reads the value of the iteration being
 * generated. The contexts live on the generating function's stack for the
 * duration of the loop (caller-owned, init/finish by push and pop). */
#ifndef QX_GLSL_LOOPS_H
#define QX_GLSL_LOOPS_H

#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_operand.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct slsITERATION_CONTEXT {
    struct slsITERATION_CONTEXT *next; /* enclosing context, or NULL */
    uint32_t isUnrolled;               /* 1 for an unrolled loop */
    /* Normal loop: the loop ends with a jump back to its head (for, while);
     * continue goes to continueLabel rather than the head (do-while, for
     * with a rest expression). */
    uint32_t backBranch;
    uint32_t continueToLabel;
    /* Unrolled loop: its index and the value of the iteration being
     * generated (int, uint or float bits by the index's type). */
    slsNAME *indexName;
    uint32_t indexValue;
    uint32_t headLabel;
    /* Normal loop: the continue label; unrolled loop: the current
     * iteration's; a switch: the enclosing loop's continue target. */
    uint32_t continueLabel;
    uint32_t iterationCount; /* unrolled loop */
    uint32_t endLabel;       /* after the loop or switch: break's target */
    uint32_t hasLoopTarget;  /* 0 for a switch outside any loop */
} slsITERATION_CONTEXT;

/* Compare kinds of slsUNROLL_INFO (the index is the left operand). */
enum slvUNROLL_COMPARE {
    slvUNROLL_EQUAL = 1,
    slvUNROLL_NOT_EQUAL = 2,
    slvUNROLL_LESS_THAN = 3,
    slvUNROLL_LESS_THAN_EQUAL = 4,
    slvUNROLL_GREATER_THAN = 5,
    slvUNROLL_GREATER_THAN_EQUAL = 6
};

/* What the unroll checks learn about a for loop; values are 32-bit words
 * in the index's type (int, uint or float bits). */
typedef struct slsUNROLL_INFO {
    uint32_t valid;
    slsNAME *indexName;
    uint32_t compareKind; /* slvUNROLL_COMPARE */
    uint32_t bound;
    uint32_t current; /* the start value while checking */
    uint32_t step;
    uint32_t iterationCount;
} slsUNROLL_INFO;

/* Iterations one unrolled loop may have, and the product of the counts of
 * nested unrolled loops beyond which the nest is not unrolled. */
#define slvUNROLL_MAX_ITERATIONS 10u
#define slvUNROLL_MAX_NESTED_PRODUCT 399u
/* Atomic calls a loop body may hold and still be unrolled (patch id 50). */
#define slvUNROLL_MAX_ATOMIC_CALLS 20u

/* Loop callback: unrolls a for loop when compile flag 0x2 allows and the
 * checks hold, else generates the loop as labels and branches. */
int32_t sloIR_ITERATION_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                sloIR_ITERATION *loop, void *parameters);
/* Decides and, when possible, generates the unrolled loop; *unrolled is 1
 * when it did. */
int32_t sloIR_ITERATION_TryToGenUnrolledCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                             sloIR_ITERATION *loop, uint32_t *unrolled);
/* The iteration count of the loop info describes, by simulating it from
 * the start value; clears info->valid when the loop runs too long. */
int32_t _CheckIterationCount(sloCODE_GENERATOR *generator, uint32_t patchId, slsUNROLL_INFO *info);

/* Pushes an unrolled context for indexName. With skipLabel 0 it also
 * stores the count and takes a new end label; the object counter uses 1
 * to mark a loop's index while it counts the body. Always 0. */
int32_t slGenDefineUnrolledIterationBegin(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                          slsNAME *indexName, uint32_t skipLabel,
                                          uint32_t iterationCount, slsITERATION_CONTEXT *context);
/* With skipLabel 0 places the top context's end label; pops it. */
int32_t slGenDefineUnrolledIterationEnd(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                        uint32_t skipLabel);

/* 1 when name is the index of an unrolled loop being generated (the
 * innermost such loop counts); *value is the current iteration's value. */
int32_t slGetUnrolledIndexValue(const sloCODE_GENERATOR *generator, const slsNAME *name,
                                uint32_t *value);
/* 1 when name is the index of any loop on the stack (object counter). */
int32_t slIsLoopIndexOnStack(const sloCODE_GENERATOR *generator, const slsNAME *name);

/* continue and break: jumps to the innermost loop's continue target or the
 * innermost loop's or switch's end; an error outside any. */
int32_t sloIR_JUMP_GenContinueCode(sloCOMPILER *compiler, sloIR_JUMP *jump);
int32_t sloIR_JUMP_GenBreakCode(sloCOMPILER *compiler, sloIR_JUMP *jump);

int32_t sloIR_LABEL_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor, sloIR_LABEL *label,
                            void *parameters);
int32_t sloIR_SWITCH_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor, sloIR_SWITCH *node,
                             void *parameters);

/* One component-wise select: result = condition ? trueValue : falseValue
 * (float values are selected as ints of the same component count). */
int32_t slGenSelectExprCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            const slsIOPERAND *result, const slsROPERAND *condition,
                            const slsROPERAND *trueValue, const slsROPERAND *falseValue);

/* Branches to label when the condition node holds (trueJump 1) or fails
 * (0) without making a bool value (defined with the other callbacks). */
int32_t _GenConditionCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor, sloIR_BASE *condition,
                          uint32_t label, int32_t trueJump);

#ifdef __cplusplus
}
#endif

#endif
