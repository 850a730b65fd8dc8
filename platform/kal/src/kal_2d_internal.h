/* The 2D engine object, shared by the HAL (its owner), the engine calls
 * that record operations and the simulated engine that executes them. */
#ifndef KAL_2D_INTERNAL_H
#define KAL_2D_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "kal_2d.h"

namespace kal2d {

/* A surface as the engine addresses it. */
struct SurfaceDesc {
    uint32_t address[3];
    uint32_t addressCount;
    uint32_t stride[3]; /* bytes */
    uint32_t strideCount;
    uint32_t tiling, format, rotation;
    uint32_t width, height;
};

/* The engine state that drawing operations take a copy of. */
struct State {
    qxsRECT clip;
    bool clipSet;
    bool blend;
    uint32_t blendModes[6];
    uint32_t multiply[4];
    uint32_t srcGlobal, dstGlobal;
    SurfaceDesc target;
    bool targetSet;
    SurfaceDesc source;
    bool sourceSet;
    qxsRECT sourceRect;
    int32_t mirrorH, mirrorV;
    uint32_t stretchH, stretchV;
    uint32_t brush;
    uint8_t kernelH, kernelV;
    uint32_t filterType;
    uint32_t sourceIndex;
};

enum class OpKind { Clear, Blit, Stretch, Filter };

/* One recorded drawing operation. */
struct Op {
    OpKind kind;
    State state;
    std::vector<qxsRECT> src, dst;
    uint32_t color; /* Clear */
    uint8_t rop;    /* Blit */
    /* Filter: full source and destination, rectangles. */
    SurfaceDesc filterSource, filterTarget;
    qxsRECT filterSrcRect, filterDstRect, filterSubRect;
};

constexpr uint32_t kEngineMagic = 0x32444547; /* "GED2" */

/* Create/destroy: the engine allocates itself; destroy accepts NULL. */
qxo2D createEngine(qxoHAL hal);
void destroyEngine(qxo2D engine);

/* Executes and forgets the engine's recorded operations (the simulated 2D
 * engine, src/sim/kal_sim_2d.cpp); the first failing status, or 0. */
qxeSTATUS execute(std::vector<Op> &ops);

/* The engine the calling thread used last (for qxoSURF_Set2DSource). */
qxo2D currentEngine();
/* Sets the source of engine from a surface's description. */
qxeSTATUS setSource(qxo2D engine, const SurfaceDesc &source);

} // namespace kal2d

struct _qxo2D {
    uint32_t magic; /* kEngineMagic while alive */
    qxoHAL hal;
    uint32_t states[qx2D_STATE_COUNT];
    void *filterBuffer; /* made by filter blits, freed by qxo2D_FreeFilterBuffer */
    kal2d::State state;
    std::vector<kal2d::Op> ops; /* recorded, not yet committed */
};

#endif
