/* Default layouts of one compile: what `layout(...) uniform;`, `buffer;`,
 * `in;` and `out;` statements declare, and how they combine with each other
 * and with uniform and storage declarations. */
#ifndef QX_GLSL_DEFAULT_LAYOUTS_H
#define QX_GLSL_DEFAULT_LAYOUTS_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage codes (low byte): 2 uniform, 16 buffer, 10/21 input, 11/22 output;
 * any other code gives -17. */
qxeSTATUS sloCOMPILER_GetDefaultLayout(sloCOMPILER *compiler, slsLAYOUT_QUALIFIER *out,
                                       uint32_t storage);
/* Installs a layout statement; a later statement keeps what it declares and
 * takes the rest from the earlier ones. Tessellation mismatches: -2001. */
qxeSTATUS sloCOMPILER_SetDefaultLayout(sloCOMPILER *compiler, const slsLAYOUT_QUALIFIER *layout,
                                       uint32_t storage);
/* Overwrites the default of 2, 10, 11 or 16 without merging; else -2001. */
qxeSTATUS sloCOMPILER_UpdateDefaultLayout(sloCOMPILER *compiler, const slsLAYOUT_QUALIFIER *layout,
                                          uint32_t storage);
qxeSTATUS sloCOMPILER_MergeLayoutId(sloCOMPILER *compiler, const slsLAYOUT_QUALIFIER *from,
                                    slsLAYOUT_QUALIFIER *into);
qxeSTATUS sloCOMPILER_MergeExtLayoutId(sloCOMPILER *compiler, const slsLAYOUT_QUALIFIER *from,
                                       slsLAYOUT_QUALIFIER *into);
qxeSTATUS sloCOMPILER_MergeInterFaceLayoutId(sloCOMPILER *compiler, const slsLAYOUT_QUALIFIER *from,
                                             bool isAtomicCounter, bool isBlockMember,
                                             slsLAYOUT_QUALIFIER *into);
/* True when every local size declared both in layout and in the default
 * input layout is equal. */
bool sloCOMPILER_DefaultComputeGroupLayoutMatch(sloCOMPILER *compiler,
                                                const slsLAYOUT_QUALIFIER *layout);

#ifdef __cplusplus
}
#endif

#endif
