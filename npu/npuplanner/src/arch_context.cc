// The planner context: the two initialisation roads, version selection,
// cost-model creation, feature queries, memory helpers and the layer-record
// arrays.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "arch_internal.h"

// Sets up and tears down the state the cost model works from, and answers calls against it. A
// context holds four configuration blocks, a block of version functions and a cost model. The
// driver road allocates the four blocks in g_archContext and fills them from the chip database;
// archSwLibInit only copies into blocks that already exist, so they must have been allocated
// before. Both roads call archCommonInitVersion, which picks the function row that
// archCalculateArchPerf uses. That function, updateAxiSram and updateCustomizedCArchConfigs work
// on g_archContext, whatever context the caller set up.
_archSwLibContext g_archContext;
// Level 1 turns on the version message in archCommonInitVersion. archSwLibInitFromDriver sets it
// back to 0, so a level meant to last has to be set after that call.
uint32_t g_archDebugLevel = 0;

namespace {

constexpr uint32_t kFailure = 0xFFFFFFFFu;

// The per-operation models are not built: a call fails honestly.
uint32_t perfNotBuilt(void *, _arch_nn_config *, _arch_drv_option *, _archNN_DATABASE_FEATURE *,
                      void *, uint32_t, uint32_t) {
    archPRINT(3, "archCalculateArchPerf: per-operation model not available\n");
    return kFailure;
}
double transposeNotBuilt(void *, void *, _apm_out_bandwidth *bandwidth, _apm_out_result *) {
    archPRINT(3, "archCalculateArchPerf: NN transpose model not available\n");
    if (bandwidth)
        bandwidth->totalCycles = APM_COST_REFUSED;
    return APM_COST_REFUSED;
}

// Row 0: V7/8, row 1: V9.
const _archVersionFuncs kVersionTable[2] = {
    {perfNotBuilt, transposeNotBuilt, 0},
    {perfNotBuilt, transposeNotBuilt, 0},
};

void freeBlock(void *p) {
    free(p);
}

} // namespace

extern "C" TLM_EXPORT void *archAllocateAndZeroMemory(size_t size) {
    // A size of 0 is raised to 1 byte, since calloc(1, 0) may return null; a null result here
    // therefore means that memory ran out.
    void *p = calloc(1, size ? size : 1);
    if (!p)
        archPRINT(3, "Failed to allocate enough memory");
    return p;
}

// Returns 0 with zeroed memory in *out, or -16 on failure, when *out keeps its old value.
extern "C" TLM_EXPORT int archAllocateMemory(size_t size, void **out) {
    void *p = archAllocateAndZeroMemory(size);
    if (!p)
        return -16;
    *out = p;
    return 0;
}

// Takes the address of the pointer so that it can be reset to null: a second call on the same
// variable then frees null, which does nothing.
extern "C" TLM_EXPORT void archFreeMemory(void **p) {
    if (!p)
        return;
    free(*p);
    *p = nullptr;
}

extern "C" TLM_EXPORT void archSetDebugLevel(uint32_t level) {
    g_archDebugLevel = level;
}

// Copies row 0 or 1 of kVersionTable into ctx->versionFuncs. ctx->apmModel must be set first if
// the chip is to count: without a model both chip words stay 0 and only the requested version can
// select V9. If the block can't be allocated, versionFuncs stays null, which archCalculateArchPerf
// checks for.
void archCommonInitVersion(_archSwLibContext *ctx) {
    if (!ctx->versionFuncs) {
        ctx->versionFuncs = static_cast<_archVersionFuncs *>(calloc(1, sizeof(_archVersionFuncs)));
        if (!ctx->versionFuncs) {
            archPRINT(3, "Failed to allocate enough memory");
            return;
        }
    }
    const _apm_model *model = static_cast<const _apm_model *>(ctx->apmModel);
    const uint8_t *row = model ? static_cast<const uint8_t *>(model->chipRecord) : nullptr;
    uint32_t chipId = 0, chipVersion = 0;
    if (row) {
        memcpy(&chipId, row, 4);
        memcpy(&chipVersion, row + 4, 4);
    }
    // The chip version's bits from 12 up decide: 0x9000 >> 12 is 9 and selects V9, 0x8FFF >> 12 is
    // 8 and does not. The id is consulted only when the chip version is 0. The test has to come
    // before the assignment below, which overwrites the whole block, including the version read
    // here.
    const bool v9 = ctx->versionFuncs->version == 9 || (chipVersion >> 12) > 8 ||
                    (chipVersion == 0 && chipId >= 0x9000);
    *ctx->versionFuncs = kVersionTable[v9 ? 1 : 0];
    if (g_archDebugLevel == 1)
        archPRINT(1, "Arch Mode(SWCOMMON INTERFACE) VERSION: %d\n", v9 ? 1 : 0);
}

namespace {
// Allocates the four zeroed configuration blocks of ctx; all or none.
bool initArchSwLibConfig(_archSwLibContext *ctx) {
    ctx->dbFeature =
        static_cast<_archNN_DATABASE_FEATURE *>(archAllocateAndZeroMemory(sizeof(*ctx->dbFeature)));
    ctx->nnConfig =
        static_cast<_arch_nn_config *>(archAllocateAndZeroMemory(sizeof(*ctx->nnConfig)));
    ctx->drvOption =
        static_cast<_arch_drv_option *>(archAllocateAndZeroMemory(sizeof(*ctx->drvOption)));
    ctx->chipIdentity =
        static_cast<_archHAL_CHIPIDENTITY *>(archAllocateAndZeroMemory(sizeof(*ctx->chipIdentity)));
    // One check after four attempts is enough, because archFreeMemory accepts the pointers that
    // are null.
    if (ctx->dbFeature && ctx->nnConfig && ctx->drvOption && ctx->chipIdentity)
        return true;
    archFreeMemory(reinterpret_cast<void **>(&ctx->dbFeature));
    archFreeMemory(reinterpret_cast<void **>(&ctx->nnConfig));
    archFreeMemory(reinterpret_cast<void **>(&ctx->drvOption));
    archFreeMemory(reinterpret_cast<void **>(&ctx->chipIdentity));
    return false;
}

// Nulls the pointers it frees, so it may run twice on one context. It leaves the cost model and
// the layer arrays alone; archSwLibDeInit deals with those.
void freeConfig(_archSwLibContext *ctx) {
    archFreeMemory(reinterpret_cast<void **>(&ctx->dbFeature));
    archFreeMemory(reinterpret_cast<void **>(&ctx->nnConfig));
    archFreeMemory(reinterpret_cast<void **>(&ctx->drvOption));
    archFreeMemory(reinterpret_cast<void **>(&ctx->chipIdentity));
    archFreeMemory(reinterpret_cast<void **>(&ctx->versionFuncs));
}
} // namespace

// A chip missing from the table leaves the configuration blocks zeroed
// (nothing can be derived without a row); the context is still returned so
// that the driver can release it.
extern "C" TLM_EXPORT _archSwLibContext *
archSwLibInitFromDriver(const _archHAL_CHIPIDENTITY *chipIdentity, void *apmModel) {
    // The caller gets the address of the global context, so the result must not be freed;
    // archSwLibDeInitFromDriver releases only blocks that hang off it.
    _archSwLibContext *ctx = &g_archContext;
    g_archDebugLevel = 0;
    if (!initArchSwLibConfig(ctx))
        return nullptr;
    // The model is stored before archCommonInitVersion runs, because the version is chosen from
    // the model's chip record.
    ctx->apmModel = apmModel;
    initConfigFromDataBase(chipIdentity, ctx);
    ctx->fillMode = 0;
    archCommonInitVersion(ctx);
    return ctx;
}

// Unlike archSwLibDeInit it does not destroy the cost model, which the driver handed in. A null
// context is accepted and also gives 0.
extern "C" TLM_EXPORT int archSwLibDeInitFromDriver(_archSwLibContext *ctx) {
    if (ctx)
        freeConfig(ctx);
    return 0;
}

extern "C" TLM_EXPORT int archSetManualFeatures(const _apm_hwbug_features *block) {
    if (!block)
        return 0;
    _apm_hwbug_features copy = *block;
    APMSetManualFeatures(&copy);
    return 0;
}

extern "C" TLM_EXPORT void updateAxiSram(uint32_t size) {
    _archSwLibContext *ctx = &g_archContext;
    if (!ctx->nnConfig || !ctx->drvOption)
        return;
    // A size fixed by an override wins over this update. archSwLibInit stores the configured
    // AXISRAMSize as the override, so afterwards an update takes effect only if that size was
    // ARCH_SIZE_UNSET.
    if (ctx->drvOption->axiSramSizeOverride == ARCH_SIZE_UNSET)
        ctx->nnConfig->AXISRAMSize = size;
}

extern "C" TLM_EXPORT void updateCustomizedCArchConfigs(uint32_t size, uint32_t cores) {
    _arch_nn_config *c = g_archContext.nnConfig;
    if (!c)
        return;
    c->AXISRAMSize = size;
    // The total can only go down: with NumNNCores 8, a request for 2 is applied and a request for
    // 16 is ignored. Per-type counts of 0 stay 0.
    if (cores < c->NumNNCores) {
        c->NumNNCores = cores;
        for (uint32_t *v :
             {&c->NumNNCoresInt8, &c->NumNNCoresInt16, &c->NumNNCoresFloat16, &c->numNNCoresAux})
            if (*v)
                *v = cores;
    }
}

// Builds the parameters of the cost model and creates it; all three pointers must be valid.
// archSwLibInit keeps the result in ctx->apmModel, and archSwLibDeInit destroys it.
void *archApmInit(const _arch_nn_config *c, const _archHAL_CHIPIDENTITY *id,
                  const _archNN_DATABASE_FEATURE *f) {
    _apm_init_param in;
    memset(&in, 0, sizeof(in));
    in.chipID = id->chipModel;
    in.chipVersion = id->chipRevision;
    in.productID = id->productID;
    in.ecoID = id->ecoID;
    in.customerID = id->customerID;
    // Copies nine floats starting at the read limit, so both structures must hold these fields
    // side by side in the same order. The same goes for the sustained-bandwidth copy below.
    memcpy(&in.DDRReadBandWidthLimit, &c->DDRReadBandWidthLimit, 9 * sizeof(float));
    in.InternalWriteBWLimit = float(c->InternalWriteBWLimit);
    // An unset clock counts as 1000, so two unset clocks give 17 + 20 = 37, the default that
    // archSwLibInit uses for internalLatency. With 800 and 1000 MHz the result is 33.6; a
    // DDRLatency of 100 then gives 134.1 after adding 0.5, cut to 134.
    const float internal = float(double(c->FreqInMHZ ? c->FreqInMHZ : 1000) * 17.0 /
                                     (c->AxiClockFreqInMHZ ? c->AxiClockFreqInMHZ : 1000) +
                                 20.0);
    const float total = float(uint32_t(c->DDRLatency + internal + 0.5f));
    in.ddrReadLatency = in.ddrWriteLatency = total;
    in.ddrReadCap = in.ddrReadLatCap = c->DDRReadBandWidthLimit;
    in.ddrWriteCap = in.ddrWriteLatCap = c->DDRWriteBandWidthLimit;
    in.ddrTotalCap = in.ddrTotalLatCap = c->DDRTotalBandWidthLimit;
    memcpy(&in.DDR_READ_SUSTAINED_BW_64B_BURST, &f->DDR_READ_SUSTAINED_BW_64B_BURST,
           9 * sizeof(float));
    in.SPECIFIED_DDR_BW_LIMIT_BY_BURST = f->SPECIFIED_DDR_BW_LIMIT_BY_BURST;
    in.MAX_SOC_OUT_STANDING_NUMBER = c->MAX_SOC_OUT_STANDING_NUMBER;
    in.keptCount = f->multiAxiId;
    in.kipDDRBurstSize = 64;
    in.kipDDRWriteBurstSize = 64;
    return CreateAPModel(&in);
}

// Completes the caller's blocks with defaults, copies them into the blocks ctx already owns, and
// creates a model and a version block. The caller's c, o and f are modified on the way. ctx comes
// back on success and on bad arguments alike; libInitDone is set only at the end of a full run, in
// the context's own drvOption.
extern "C" TLM_EXPORT _archSwLibContext *archSwLibInit(_archSwLibContext *ctx, _arch_nn_config *c,
                                                       _arch_drv_option *o,
                                                       _archHAL_CHIPIDENTITY *id,
                                                       _archNN_DATABASE_FEATURE *f,
                                                       uint32_t fillMode, uint32_t version) {
    if (!ctx || !c || !o || !id || !f || !ctx->nnConfig || !ctx->drvOption || !ctx->chipIdentity ||
        !ctx->dbFeature) {
        archPRINT(1, "Invalid Handle for Arch Sw Lib.\n");
        return ctx;
    }
    f->NN_SLOW_OUTPUT = 1;
    f->swTilingPhase1Capable = f->tpCircularBufferCapable = f->swTilingPhase3Capable = 1;
    f->swTilingAllowed = 1;
    o->swTilingPhase1 = o->swTilingPhase2 = o->swTilingPhase3 = 1;
    o->kipSramSizeOverride = c->KIPSRAMSize;
    o->axiSramSizeOverride = c->AXISRAMSize;
    o->collectPerfType = 1;
    o->ddrReadBwLimit = c->DDRReadBandWidthLimit;
    o->ddrWriteBwLimit = c->DDRWriteBandWidthLimit;
    o->ddrTotalBwLimit = c->DDRTotalBandWidthLimit;
    o->axiSramReadBwLimit = c->AXISRAMReadBandWidthLimit;
    o->axiSramWriteBwLimit = c->AXISRAMWriteBandWidthLimit;
    o->axiSramTotalBwLimit = c->AXISRAMTotalBandWidthLimit;
    // Zero stands for unset in these three fields. The defaults have to go in before the copies
    // below, or the context would keep the zeros.
    if (c->DPAmount == 0)
        c->DPAmount = 3;
    if (c->totalLatency == 0.0f)
        c->totalLatency = 37.0f;
    if (c->internalLatency == 0.0f)
        c->internalLatency = 37.0f;
    *ctx->nnConfig = *c;
    *ctx->drvOption = *o;
    *ctx->chipIdentity = *id;
    *ctx->dbFeature = *f;
    ctx->apmModel = archApmInit(c, id, f);
    ctx->fillMode = fillMode;
    // The version block of an earlier initialisation of this context is
    // released with the new one's arrival instead of leaking.
    _archVersionFuncs *block = static_cast<_archVersionFuncs *>(calloc(1, sizeof(*block)));
    // If this allocation fails, the earlier block stays in use. The version goes in before
    // archCommonInitVersion, which tests it for 9.
    if (block) {
        block->version = version;
        freeBlock(ctx->versionFuncs);
        ctx->versionFuncs = block;
    }
    archCommonInitVersion(ctx);
    ctx->drvOption->libInitDone = 1;
    archPRINT(1, "Arch Model Sw Lib Init done.\n");
    return ctx;
}

// Releases what the context holds, but not the context itself. layerCount must still be the count
// both arrays were allocated with, since it bounds the two loops.
extern "C" TLM_EXPORT int archSwLibDeInit(_archSwLibContext *ctx) {
    if (!ctx) {
        archPRINT(1, "Invalid Handle for Arch Sw Lib.\n");
        return -1;
    }
    freeConfig(ctx);
    if (ctx->layerRecords) {
        for (uint32_t i = 0; i < ctx->layerCount; ++i)
            free(ctx->layerRecords[i]);
        archFreeMemory(reinterpret_cast<void **>(&ctx->layerRecords));
    }
    if (ctx->perfResults) {
        for (uint32_t i = 0; i < ctx->layerCount; ++i)
            free(ctx->perfResults[i]);
        archFreeMemory(reinterpret_cast<void **>(&ctx->perfResults));
    }
    if (ctx->apmModel) {
        DestroyAPModel(static_cast<_apm_model *>(ctx->apmModel));
        ctx->apmModel = nullptr;
    }
    return 0;
}

// Allocates n zeroed records behind an array of pointers. With n of 0 the result is still a
// non-null array, to be released through deInitArchGraphInfo.
extern "C" TLM_EXPORT void **initArchGraphInfo(uint32_t n) {
    void **array = static_cast<void **>(archAllocateAndZeroMemory(sizeof(void *) * (n ? n : 1)));
    if (!array) {
        archPRINT(1, "ERROR: initArchGraphInfo() return out-of-memory\n");
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
        array[i] = archAllocateAndZeroMemory(ARCH_GRAPH_INFO_BYTES);
        if (!array[i]) {
            deInitArchGraphInfo(array, i);
            archPRINT(1, "ERROR: initArchGraphInfo() return out-of-memory\n");
            return nullptr;
        }
    }
    return array;
}

extern "C" TLM_EXPORT void deInitArchGraphInfo(void **array, uint32_t n) {
    if (!array)
        return;
    for (uint32_t i = 0; i < n; ++i)
        free(array[i]);
    free(array);
}

// Answers 1 or 0 for a numbered feature. Usually a capability in f and a switch in o must both be
// set; 16 looks only at the switch, and 20 and 21 find both in f. Unknown ids and a null block
// give 0.
extern "C" TLM_EXPORT uint32_t archIsFeatureAvailable(const _arch_nn_config *c,
                                                      const _arch_drv_option *o,
                                                      const _archNN_DATABASE_FEATURE *f,
                                                      uint32_t id) {
    if (!c || !o || !f)
        return 0;
    bool on;
    switch (id) {
    case 16:
        on = o->brickModeEnable;
        break;
    case 20:
        on = f->zdp3Capable && f->zdp3Enabled;
        break;
    case 21:
        on = f->zdp6Capable && f->zdp6Enabled;
        break;
    case 22:
        on = f->xydp9Capable && o->enableXYDP9;
        break;
    case 25:
        // Beside its own capability, switch and permission, this needs either AXI SRAM or the
        // phase 3 capability. With blocks that archSwLibInit has just filled, 25, 26 and 27 all
        // give 1.
        on = f->swTilingPhase1Capable && o->swTilingPhase1 &&
             (c->AXISRAMSize || f->swTilingPhase3Capable) && f->swTilingAllowed;
        break;
    case 26:
        on = f->tpCircularBufferCapable && o->swTilingPhase2;
        break;
    case 27:
        on = f->swTilingPhase3Capable && o->swTilingPhase3;
        break;
    case 31:
        on = f->nnCoefCompressionCapable && o->enableHuffman;
        break;
    case 32:
        on = f->tpCompressionCapable && o->enableTpHuffman;
        break;
    case 35:
        on = f->kdc400Capable && o->kipKdc400;
        break;
    default:
        on = false;
        break;
    }
    return on ? 1u : 0u;
}

// Dispatches to the row chosen for g_archContext, creating the version block on first use if no
// initialisation did. kFailure comes back both when there is no function to call and from
// perfNotBuilt, which both rows hold.
extern "C" TLM_EXPORT uint32_t archCalculateArchPerf(void *apmModel, _arch_nn_config *c,
                                                     _arch_drv_option *o,
                                                     _archNN_DATABASE_FEATURE *f, void *perf,
                                                     uint32_t target, uint32_t op) {
    if (!g_archContext.versionFuncs)
        archCommonInitVersion(&g_archContext);
    if (!g_archContext.versionFuncs || !g_archContext.versionFuncs->perfFunc)
        return kFailure;
    return g_archContext.versionFuncs->perfFunc(apmModel, c, o, f, perf, target, op);
}
