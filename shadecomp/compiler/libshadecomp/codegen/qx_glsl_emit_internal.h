/* Internal interface between the code emitter and the opcode expansions:
 * the lowest writing functions and the expansion tables. C++ only. */
#ifndef QX_GLSL_EMIT_INTERNAL_H
#define QX_GLSL_EMIT_INTERNAL_H

#include "qx_glsl_emitter.h"

namespace slgen {

/* Reports a failed back-end call at the instruction's place ("internal
 * error") and returns status. */
qxeSTATUS backEndFailure(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         qxeSTATUS status, const char *message);

/* One back-end instruction (target and sources may be null). A target of
 * matrix type or a matrix source 0 is a compile error. */
qxeSTATUS emitCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                   const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1);
qxeSTATUS emitOpcodeAndTarget(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              uint32_t opcode, uint32_t condition, const slsTARGET *t);
qxeSTATUS emitSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const slsSOURCE *s);
/* A branch (or call) to label comparing s0 with s1 under condition. */
qxeSTATUS emitBranch(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, uint32_t opcode,
                     uint32_t condition, uint32_t label, const slsSOURCE *s0, const slsSOURCE *s1);
qxeSTATUS prepareSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                        const slsTARGET *t, const slsSOURCE *s, slsSOURCE *out);
qxeSTATUS prepareAnotherSource(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1,
                               slsSOURCE *out);
qxeSTATUS flush(sloCOMPILER *compiler);
/* A target writing enable of temporary reg (format derived from type). */
slsTARGET tempTarget(uint32_t reg, uint32_t type, uint32_t precision, uint8_t enable);
/* A source reading temporary reg through swizzle. */
slsSOURCE tempSource(uint32_t reg, uint32_t type, uint32_t precision, uint8_t swizzle);

/* An expansion: target, prepared source 0 and (two-source opcodes) source 1. */
typedef qxeSTATUS (*Expansion)(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               const slsTARGET *t, const slsSOURCE *s0, const slsSOURCE *s1);
/* The built expansion of a one- or two-source opcode, or null. */
Expansion expansion1(uint32_t opcode);
Expansion expansion2(uint32_t opcode);
/* True for every opcode of the expansion tables (built or not). */
bool isExpanded(uint32_t opcode, bool twoSources);

} // namespace slgen

#endif
