// Turns the planner's software tiling on in a driver context, for the tests
// and benchmarks that plan with it.
#ifndef NPU_ARCH_SW_TILING_H
#define NPU_ARCH_SW_TILING_H

#include "arch_sw_lib.h"

// The phase-1 planner with AXI-SRAM (1 MiB when the chip has none).
inline void EnableSoftwareTiling(_archSwLibContext *ctx) {
    ctx->drvOption->swTilingPhase1 = 1;
    ctx->dbFeature->swTilingPhase1Capable = ctx->dbFeature->swTilingAllowed = 1;
    if (!ctx->nnConfig->AXISRAMSize)
        ctx->nnConfig->AXISRAMSize = 1u << 20;
}

#endif
