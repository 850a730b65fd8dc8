/* Library functions of the reference interpreter that compute on argument
 * words alone (internal to the interpreter). */
#ifndef TSC_INTERP_LIBRARY_H
#define TSC_INTERP_LIBRARY_H

#include <stdint.h>

/* Runs the library function name ("_tlm_<function>_<parameter type>") on
 * the input argument registers in[0..inputs) and writes the enabled
 * components (enables[k]) of the output argument registers out[0..outputs)
 * (the out parameters in order, then the return value). Returns 0, or -1
 * for a function it does not run or too few arguments. */
int32_t tscInterpLibraryCall(const char *name, const uint32_t *const in[], uint32_t inputs,
                             uint32_t *const out[], uint32_t outputs, const uint32_t enables[]);

struct tscINTERP_IMAGE;

/* Runs an image library function ("_tlm_image_<operation>_...") with the
 * image unit named by the first input's x word (contract in
 * tsc_interp.h). Returns 0; -1 for a function it does not run or too few
 * arguments; -2 for an unbound unit. */
int32_t tscInterpImageCall(const char *name, struct tscINTERP_IMAGE *const units[],
                           uint32_t unitCount, const uint32_t *const in[], uint32_t inputs,
                           uint32_t *const out[], uint32_t outputs, const uint32_t enables[]);

/* The four size words of image: width, height, depth or layers (0 where
 * the kind has none). */
void tscInterpImageSize(const struct tscINTERP_IMAGE *image, uint32_t out[4]);

#endif
