/* libKAL: the HAL object, the hardware type the calling thread addresses,
 * the 3D core's super-tile mode, the 2D engine and command commits.
 *
 * The stand-in's HAL object owns at most one 2D engine (kal_2d.h), made on
 * the first qxoHAL_Get2DEngine and destroyed with the HAL. Every call is
 * logged as a text line and can be scripted to fail (kal_2d_testctl.h). */
#ifndef KAL_HAL_H
#define KAL_HAL_H

#include <stdint.h>

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _qxoHAL *qxoHAL;
typedef struct _qxo2D *qxo2D;

/* Creates a HAL object over os (context and os may be NULL). */
qxeSTATUS qxoHAL_Construct(void *context, qxoOS os, qxoHAL *hal);
/* Destroys hal and its 2D engine; NULL is accepted. */
qxeSTATUS qxoHAL_Destroy(qxoHAL hal);

/* The hardware type (qxHARDWARE_3D 2 or qxHARDWARE_2D 3 of kal_gpu.h) that
 * the calling thread's requests address; a thread starts with 2. */
qxeSTATUS qxoHAL_GetHardwareType(qxoHAL hal, uint32_t *type);
/* Sets it; a type other than 2 or 3 is qxSTATUS_INVALID_ARGUMENT. */
qxeSTATUS qxoHAL_SetHardwareType(qxoHAL hal, uint32_t type);

/* Super-tile mode of the 3D core (0, 1 or 2); the calling thread must
 * address the 3D core (qxSTATUS_INVALID_REQUEST otherwise). */
qxeSTATUS qxoHAL_QuerySuperTileMode(qxoHAL hal, int32_t *mode);

/* The HAL's 2D engine (made on first use). */
qxeSTATUS qxoHAL_Get2DEngine(qxoHAL hal, qxo2D *engine);

/* Commits the work the HAL's engines recorded; stall non-zero waits until
 * the GPU has finished it. */
qxeSTATUS qxoHAL_Commit(qxoHAL hal, int32_t stall);

#ifdef __cplusplus
}
#endif

#endif
