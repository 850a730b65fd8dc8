/* Explicit-location bookkeeping. */
#include "qx_glsl_locations.h"

#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"

// Checks explicit location ranges against the limits of inputs, outputs and uniforms. A location
// and count are first turned into an inclusive range, which each check then compares with its own
// limit. Only outputs are recorded, in a 32-bit mask in the compiler, which also decides whether
// an output without a location can still be noted.
#define slmIO_LOCATIONS 32u

/* The range [first, last] of count locations from location; false when the
 * location is negative or the range does not fit in 64 bits. */
static bool _range(int32_t location, uint64_t count, uint64_t *first, uint64_t *last) {
    if (location < 0)
        return false;
    if (count == 0)
        count = 1;
    // Comparing with the remaining room avoids an overflow: location 5 with count UINT64_MAX is
    // refused here, while the plain sum would wrap to 4.
    if (count > UINT64_MAX - (uint64_t)location)
        return false;
    *first = (uint64_t)location;
    *last = (uint64_t)location + count - 1u;
    return true;
}

qxeSTATUS sloCOMPILER_SetInputLocationInUse(sloCOMPILER *compiler, int32_t location,
                                            uint64_t count) {
    uint64_t first, last;
    (void)compiler;
    if (!_range(location, count, &first, &last) || last >= slmIO_LOCATIONS)
        return slvSTATUS_COMPILE_ERROR;
    return 0;
}

qxeSTATUS sloCOMPILER_SetOutputLocationInUse(sloCOMPILER *compiler, int32_t location,
                                             uint64_t count) {
    uint64_t first, last, i;
    uint32_t bits = 0;
    if (!compiler || !_range(location, count, &first, &last) || last >= slmIO_LOCATIONS)
        return slvSTATUS_COMPILE_ERROR;
    // Location 3 with count 2 sets bits 3 and 4, which is 0x18. The range check above keeps i
    // below 32, so the shift is defined.
    for (i = first; i <= last; i++)
        bits |= 1u << i;
    if (compiler->outputLocationMask & bits)
        return slvSTATUS_COMPILE_ERROR;
    compiler->outputLocationMask |= bits;
    return 0;
}

qxeSTATUS sloCOMPILER_SetUniformLocationInUse(sloCOMPILER *compiler, int32_t location,
                                              uint64_t count) {
    uint64_t first, last;
    if (!compiler || !_range(location, count, &first, &last) ||
        last >= compiler->maxUniformLocations)
        return slvSTATUS_COMPILE_ERROR;
    return 0;
}

bool sloCOMPILER_NeedCheckOutputLocationExist(sloCOMPILER *compiler) {
    return !compiler || !sloCOMPILER_IsOGLVersion(compiler);
}

qxeSTATUS sloCOMPILER_SetUnspecifiedOutputLocationExist(sloCOMPILER *compiler) {
    if (!compiler)
        return -17;
    if ((compiler->stateFlags & slvSTATE_OUTPUT_WITHOUT_LOCATION) || compiler->outputLocationMask)
        return -17;
    compiler->stateFlags |= slvSTATE_OUTPUT_WITHOUT_LOCATION;
    return 0;
}
