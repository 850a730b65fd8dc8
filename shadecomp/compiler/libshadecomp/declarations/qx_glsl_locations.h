/* Explicit-location bookkeeping of one compile: input, output and uniform
 * location ranges and the "output without a location" mark. */
#ifndef QX_GLSL_LOCATIONS_H
#define QX_GLSL_LOCATIONS_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Locations 0 to 31 exist for inputs and outputs. A range is count
 * locations from location (a count of 0 counts as 1). Failures are -2001
 * without a report; the caller reports. */
qxeSTATUS sloCOMPILER_SetInputLocationInUse(sloCOMPILER *compiler, int32_t location,
                                            uint64_t count);
/* Marks an output range in use; -2001 when it leaves 0..31 or overlaps a
 * location already in use (then nothing is marked). */
qxeSTATUS sloCOMPILER_SetOutputLocationInUse(sloCOMPILER *compiler, int32_t location,
                                             uint64_t count);
/* 0 when the range lies within the compile's uniform locations. */
qxeSTATUS sloCOMPILER_SetUniformLocationInUse(sloCOMPILER *compiler, int32_t location,
                                              uint64_t count);
/* Whether outputs without a location must be checked (not on desktop). */
bool sloCOMPILER_NeedCheckOutputLocationExist(sloCOMPILER *compiler);
/* Notes an output without a location: -17 when one was noted already or an
 * output location is in use, else 0. */
qxeSTATUS sloCOMPILER_SetUnspecifiedOutputLocationExist(sloCOMPILER *compiler);

#ifdef __cplusplus
}
#endif

#endif
