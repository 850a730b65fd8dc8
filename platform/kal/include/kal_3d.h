/* libKAL: the 3D engine current in the calling thread.
 *
 * The stand-in keeps one engine pointer and its client API number per
 * thread, set through kal_testctl.h; a thread that set none has no engine. */
#ifndef KAL_3D_H
#define KAL_3D_H

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *engine is NULL when no 3D engine is current in this thread. */
qxeSTATUS qxo3D_Get3DEngine(void **engine);
/* Client API number served by engine. */
qxeSTATUS qxo3D_GetAPI(void *engine, uint32_t *api);

#ifdef __cplusplus
}
#endif

#endif
