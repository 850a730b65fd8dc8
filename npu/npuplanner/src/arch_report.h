// Performance reports: name tables and the result breakdown.
#ifndef ARCH_REPORT_H
#define ARCH_REPORT_H

#include "arch_graph_internal.h"

// Operator name of op, "unkown operation type" for codes outside the table.
const char *archnneGetOperatorTypeName(uint32_t op);
// Target name of target 1 to 6, "unkown operation target" otherwise.
const char *archTargetName(uint32_t target);
// Cache-mode name of mode 0 to 3, "unkown cache mode" otherwise.
const char *archCacheModeName(uint32_t mode);
// Buffer location name: 0 DDR, 1 AXI_SRAM, 2 KIP_SRAM, any other SP_REGS.
const char *archBufferName(uint32_t location);
// Bottleneck name of index 0 to 32, "?" otherwise.
const char *archBottleneckName(uint32_t index);
// Component breakdown of perf's result copy.
void printArchDetail(const _arch_perf_s *perf);
// Report of one costed operation: the configuration block when the profile
// type changed since the last report, then the identity and links of
// ops[index] and the figures of perf (null: identity only). Returns 0;
// repairs perf's zero output sizes and writes its archModelKernelSize.
int showArchPerformanceLib(const _archHAL_CHIPIDENTITY *chip, const _arch_nn_config *c,
                           const _arch_drv_option *o, const _archNN_DATABASE_FEATURE *f,
                           _archModelOpInfo **ops, uint32_t index, _arch_perf_s *perf);
// Version text printed for the cost model and software tiling.
extern const char kArchReportVersion[];

#endif
