/* Tables of the built-in generators: the constant-exponent chains of pow
 * with the exported table GenPowNCodeTable (whose generators emit the
 * chains), and the barrier table with its per-stage check. */
#ifndef QX_GLSL_BUILTIN_CODEGEN_TABLES_H
#define QX_GLSL_BUILTIN_CODEGEN_TABLES_H

#include <stdint.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "tlm_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- pow with a constant exponent ------------------------------------------ */

/* Operands of a chain step: the base x, the two temporaries, the result. */
enum slePOW_OPERAND { slvPOW_X = 0, slvPOW_T1 = 1, slvPOW_T2 = 2, slvPOW_RESULT = 3 };

/* One multiplication dest = a * b of a square-and-multiply chain. */
typedef struct slsPOW_STEP {
    uint8_t dest;
    uint8_t a;
    uint8_t b;
} slsPOW_STEP;

/* The chain of an exponent: exponent 0 assigns 1.0, 1 copies x, the others
 * multiply (stepCount products, at most three). */
typedef struct slsPOW_CHAIN {
    uint8_t exponent;
    uint8_t stepCount;
    slsPOW_STEP steps[3];
} slsPOW_CHAIN;

/* Chains indexed by exponent 0 to 8; entry 7 has none (stepCount 0 and
 * exponent 0xFF): pow(x, 7.0) keeps the power instruction. */
extern const slsPOW_CHAIN slPowChains[9];

/* Index of GenPowNCodeTable for a constant exponent of `count` cells (the
 * smaller of its value count and its type's component count): the first of
 * 0.0 to 6.0 that every cell equals as a float (-0.0 equals 0.0), else 8 when
 * every cell is 8.0, else -1 (the generic power instruction). */
int32_t slPowExponentIndex(const uint32_t *cells, uint32_t count);

/* Generators of pow(x, n) by constant exponent n (generate callbacks of
 * pow, called with its arguments unchanged); entry 7 is NULL. */
TLM_EXPORT extern const sltBUILT_IN_GEN_CODE_FUNC_PTR GenPowNCodeTable[9];

/* ---- barriers -------------------------------------------------------------- */

/* One barrier built-in: the opcode, the scope and memory-semantics constants
 * its instruction carries (SPIR-V memory-semantics bits: 0x8 acquire-release,
 * 0x40 buffer, 0x100 shared, 0x400 atomic counter, 0x800 image), and the
 * shader kinds that may call it (bit k for kind k). */
typedef struct slsBARRIER_ROW {
    const char *name;
    uint32_t opcode;
    uint32_t scope;
    uint32_t semantics;
    uint32_t allowedKinds;
} slsBARRIER_ROW;

#define slmBARRIER_ROW_COUNT 7u
extern const slsBARRIER_ROW slBarrierRows[slmBARRIER_ROW_COUNT];

/* The row of a barrier function name, NULL for another name. */
const slsBARRIER_ROW *slFindBarrierRow(const char *name);

/* 0 when the compiler's shader kind may call the barrier; otherwise reports
 * "Built-in function "%s" is available only in compute shader" at the line
 * and string given and returns -2001. */
int32_t slCheckBarrierStage(sloCOMPILER *compiler, const slsBARRIER_ROW *row, uint32_t lineNo,
                            uint32_t stringNo);

#ifdef __cplusplus
}
#endif

#endif
