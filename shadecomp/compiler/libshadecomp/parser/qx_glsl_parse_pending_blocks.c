/* Placeholder actions (interface blocks) that this library does not build yet:
 * each reports "not supported yet" once per parse and leaves no node. */
#include "qx_glsl_parse_pending.h"

/* Takes a plain int32_t after its three token values. None of the four is read, so the message and
   the cleared result are the same whatever they hold. */
void slParseInterfaceBlock(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3, int32_t n4) {
    (void)a1;
    (void)a2;
    (void)a3;
    (void)n4;
    slParseNotSupported(compiler, result, "slParseInterfaceBlock");
}

/* If this is the first placeholder reached in a parse, the message names
   slParseInterfaceBlockDeclBegin. The interface block actions that follow then find _reported at 1
   and only set node and extra to NULL. */
void slParseInterfaceBlockDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                    const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseInterfaceBlockDeclBegin");
}

void slParseInterfaceBlockDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseInterfaceBlockDeclEnd");
}

void slParseInterfaceBlockImplicitArrayLength(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    /* The literal fills the %s of the helper's format and is not a format itself. It repeats the
       function's name, so rename both together. */
    slParseNotSupported(compiler, result, "slParseInterfaceBlockImplicitArrayLength");
}

void slParseInterfaceBlockMember(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseInterfaceBlockMember");
}
