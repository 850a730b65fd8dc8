// Internal interface of the graph records: links, sibling flags, results.
#ifndef ARCH_GRAPH_INTERNAL_H
#define ARCH_GRAPH_INTERNAL_H

#include "arch_graph.h"
#include "arch_perf_internal.h"

// Name of layer type 1 to 49, "Unknown" for any other value.
const char *archGetLayerName(uint32_t type);
// Producer entries refreshed from the producers, and every operation
// appended to its producers' consumer lists (at most ARCH_MAX_LINKS).
void archUpdateUpDownLayerInfo(_archModelOpInfo **ops, uint32_t count);
// All-siblings and single-1x1 flags of operation i.
void updateSingleAllSilbling1X1(_archModelOpInfo **ops, uint32_t i, uint32_t count);
// Interleave channels of the input of operation index read from producer
// upstream (-1: the operation's own output depth).
uint32_t archGetInputTransposeInterleaveCH(_archModelOpInfo **ops, uint32_t index,
                                           int32_t upstream);
// Result records of the context from the operation records; 0 or -1.
int archFillPerfResult(_archSwLibContext *ctx, _archModelOpInfo **ops);
// Whole-graph prediction (not built: -1).
int archPredictPerf(void *apmModel, _archModelOpInfo **ops, uint32_t count,
                    _arch_nn_config *nnConfig, _arch_drv_option *drvOption,
                    _archNN_DATABASE_FEATURE *dbFeature, _archHAL_CHIPIDENTITY *chipIdentity);

#endif
