/* Placeholder actions (variable declarations, precision statements, prototypes and statements) that
 * this library does not build yet: each reports "not supported yet" once per parse and leaves no
 * node. */
#include "qx_glsl_parse_pending.h"

/* Whatever type a1 carries is not passed on through result: an action that receives this value
   finds a NULL node and must not dereference it. */
void slParseArrayDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseArrayDataType");
}

void slParseArrayListDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseArrayListDataType");
}

/* None of the three operands is stored in the compiler, so this call declares no variable, and a
   later use of the name finds nothing that was entered here. */
void slParseArrayVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                              const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayVariableDecl");
}

/* Ends the same way as slParseArrayVariableDecl but passes its own name, so the message tells
   which of the two actions the parser reached first. */
void slParseArrayVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayVariableDecl2");
}

/* The four operands are not compared with each other, so a mismatch between them draws no message
   of its own. The shader still fails, through the one error that the helper raises. */
void slParseArrayVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                             const slsTOKEN_VALUE *a3, const slsTOKEN_VALUE *a4) {
    (void)a1;
    (void)a2;
    (void)a3;
    (void)a4;
    slParseNotSupported(compiler, result, "slParseArrayVariableDeclWithInitializer");
}

void slParseArrayVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                              const slsTOKEN_VALUE *a3, const slsTOKEN_VALUE *a4) {
    (void)a1;
    (void)a2;
    (void)a3;
    (void)a4;
    slParseNotSupported(compiler, result, "slParseArrayVariableDeclWithInitializer2");
}

/* The helper writes to result without a check, even when the message is held back, so result must
   point to a token value. The operands are never dereferenced here, so their contents do not
   matter. */
void slParseCaseStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseCaseStatement");
}

/* Does not forward the node of a1 as the statement. Even if a1 holds one, result ends with NULL,
   and nothing here releases the node that a1 refers to. */
void slParseCompoundStatementAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                         const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseCompoundStatementAsStatement");
}

/* Opens no scope and keeps no state for slParseCompoundStatementEnd, which in turn closes none.
   The two agree only while both are placeholders, so replace them as a pair. */
void slParseCompoundStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slParseNotSupported(compiler, result, "slParseCompoundStatementBegin");
}

void slParseCompoundStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseCompoundStatementEnd");
}

void slParseCompoundStatementNoNewScopeAsStatementNoNewScope(sloCOMPILER *compiler,
                                                             slsTOKEN_VALUE *result,
                                                             const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result,
                        "slParseCompoundStatementNoNewScopeAsStatementNoNewScope");
}

/* As with the other begin action for compound statements, nothing is opened here, so
   slParseCompoundStatementNoNewScopeEnd has nothing to undo and finds no saved state. */
void slParseCompoundStatementNoNewScopeBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slParseNotSupported(compiler, result, "slParseCompoundStatementNoNewScopeBegin");
}

void slParseCompoundStatementNoNewScopeEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                           const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseCompoundStatementNoNewScopeEnd");
}

void slParseCondition(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                      const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseCondition");
}

/* Only node and extra of result are cleared; any other field of the token value keeps what it held
   before the call. */
void slParseDeclaration(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseDeclaration");
}

/* Leaves the compiler's precision settings as they were: the operands are dropped and not
   recorded, so declarations further on see no change from this action. */
void slParseDefaultPrecisionQualifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                      const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                      const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseDefaultPrecisionQualifier");
}

void slParseDefaultStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseDefaultStatement");
}

void slParseDoWhileStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseDoWhileStatement");
}

/* The position in the message is the compiler's current line and string number at the time of this
   call, not one taken from a1. For an expression spread over several lines it can therefore differ
   from the line where the expression starts. */
void slParseExprAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseExprAsStatement");
}

void slParseForRestStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseForRestStatement");
}

/* Has no operands to drop. The NULL node it leaves means that slParseForStatementEnd could not
   find a loop under construction if it were handed this value. */
void slParseForStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slParseNotSupported(compiler, result, "slParseForStatementBegin");
}

void slParseForStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseForStatementEnd");
}

void slParseFuncDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseFuncDecl");
}

/* n1 stands before the token values and is passed by value. It is not tested, so each value of it
   leads to the same message and the same empty result. */
void slParseJumpStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, int32_t n1,
                          const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    (void)n1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseJumpStatement");
}

void slParseNonArrayVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseNonArrayVariableDecl");
}

void slParseNonArrayVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseNonArrayVariableDecl2");
}

/* Keeps nothing for slParseSelectStatementEnd to pick up, so a selection inside another one needs
   no stack or depth count here. */
void slParseSelectStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slParseNotSupported(compiler, result, "slParseSelectStatementBegin");
}

void slParseSelectStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseSelectStatementEnd");
}

/* Clears extra as well as node, so neither field can carry the branches on to
   slParseSelectionStatement. */
void slParseSelectionRestStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseSelectionRestStatement");
}

void slParseSelectionStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseSelectionStatement");
}

/* Starts no list: the statement in a1 is not wrapped or linked, and result is as empty as for a
   list without statements. */
void slParseStatementList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseStatementList");
}

/* Does not append a2 to a1. If three statements lead to one call of slParseStatementList and two
   calls here, all three results have a NULL node, and at most one of the three calls reports. */
void slParseStatementList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseStatementList2");
}

void slParseSubroutineFuncDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseSubroutineFuncDecl");
}

/* Sets up no switch context, so slParseSwitchBodyEnd has none to take down and the case actions
   have none to attach to. */
void slParseSwitchBodyBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slParseNotSupported(compiler, result, "slParseSwitchBodyBegin");
}

void slParseSwitchBodyEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseSwitchBodyEnd");
}

void slParseSwitchStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseSwitchStatement");
}

/* The initializer is not checked against the variable here, since no operand is read. The error
   from the helper is what stops the compile. */
void slParseVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                        const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                        const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseVariableDeclWithInitializer");
}

void slParseVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                         const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                         const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseVariableDeclWithInitializer2");
}

void slParseWhileStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slParseNotSupported(compiler, result, "slParseWhileStatementBegin");
}

/* Worked example: in a parse where slParseWhileStatementBegin is the first placeholder reached,
   _reported goes from 0 to 1 there and the message carries that name. This call then skips the
   report and only clears result, so its own name does not appear. */
void slParseWhileStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                              const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseWhileStatementEnd");
}
