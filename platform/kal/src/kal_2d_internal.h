/* The 2D engine object, shared by the HAL (its owner) and the engine calls. */
#ifndef KAL_2D_INTERNAL_H
#define KAL_2D_INTERNAL_H

#include <stdint.h>

#include "kal_2d.h"

struct _qxo2D {
    uint32_t magic; /* kEngineMagic while alive */
    qxoHAL hal;
    uint32_t states[qx2D_STATE_COUNT];
    void *filterBuffer; /* made by filter blits, freed by qxo2D_FreeFilterBuffer */
};

namespace kal2d {

constexpr uint32_t kEngineMagic = 0x32444547; /* "GED2" */

/* Create/destroy: the engine allocates itself; destroy accepts NULL. */
qxo2D createEngine(qxoHAL hal);
void destroyEngine(qxo2D engine);

} // namespace kal2d

#endif
