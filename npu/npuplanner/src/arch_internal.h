// Internal interface of libnpuplanner, shared by its sources and white-box
// tests.
#ifndef ARCH_INTERNAL_H
#define ARCH_INTERNAL_H

#include "arch_sw_lib.h"
#include "tlm_export.h"

// The process-wide context and the debug level.
extern _archSwLibContext g_archContext;
extern uint32_t g_archDebugLevel;

// Options from the environment: defaults, then the variables (first pass),
// then the split switches, option flags and tile overrides (second pass).
void initOptionFromEnv(_arch_drv_option *option);
void resetOptionFromEnv(_arch_drv_option *option);
// Parses a TLM_VX_TILE_KPC list into the option's override slots; returns
// the number of entries written.
unsigned int archParseTileKpc(const char *text, _arch_drv_option *option);

// Fills the context's blocks from the chip row of chipIdentity and the
// environment. Returns 0, or -1 when no chip row matches (nothing derived).
int initConfigFromDataBase(const _archHAL_CHIPIDENTITY *chipIdentity, _archSwLibContext *context);
// Creates the cost model from the planner's records.
void *archApmInit(const _arch_nn_config *nnConfig, const _archHAL_CHIPIDENTITY *chipIdentity,
                  const _archNN_DATABASE_FEATURE *dbFeature);
// Selects the planner version from the cost model's chip row.
void archCommonInitVersion(_archSwLibContext *context);

#endif
