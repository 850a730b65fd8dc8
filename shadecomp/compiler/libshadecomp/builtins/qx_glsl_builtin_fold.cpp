/* Cell helpers shared by the constant folds of the built-in functions. */
#include "qx_glsl_builtin_fold.h"

// Any non-negative status of the append becomes slvSTATUS_OK, so callers see either 0 or a
// negative error.
int32_t slFoldAppend(sloCOMPILER *compiler, sloIR_CONSTANT *result, uint32_t count,
                     const uint32_t *cells) {
    int32_t status = sloIR_CONSTANT_AddValues(compiler, result, count, cells);
    return status < 0 ? status : slvSTATUS_OK;
}

// The limit keeps loops over this count inside the four-cell local arrays of the folds.
uint32_t slFoldCount(const sloIR_CONSTANT *constant) {
    uint32_t n = slFoldComponentCount(constant);
    return n > slmFOLD_CELLS ? slmFOLD_CELLS : n;
}

int32_t slFoldFloat1(sloCOMPILER *compiler, sloIR_CONSTANT **operands, sloIR_CONSTANT *result,
                     sltFOLD_FLOAT1 function) {
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(operands[0]);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = slFoldWord(function(slFoldCell(operands[0], i)));
    }
    return slFoldAppend(compiler, result, n, cells);
}

// The first operand alone sets the number of cells. With a three-component x and a y holding a
// single cell, slFoldCell returns that cell for i = 0, 1 and 2, so y is spread over all
// components.
int32_t slFoldFloat2(sloCOMPILER *compiler, sloIR_CONSTANT **operands, sloIR_CONSTANT *result,
                     sltFOLD_FLOAT2 function) {
    uint32_t cells[slmFOLD_CELLS] = {0};
    uint32_t n = slFoldCount(operands[0]);
    for (uint32_t i = 0; i < n; i++) {
        cells[i] = slFoldWord(function(slFoldCell(operands[0], i), slFoldCell(operands[1], i)));
    }
    return slFoldAppend(compiler, result, n, cells);
}
