/* Semantic actions of the grammar. Each action gets the compiler, the
 * production's value (a copy of its first symbol's value when it has
 * symbols, zero for an empty production) to fill, and the values of the
 * symbols it uses (NULL for an absent one). A failed action leaves no node
 * (result->node NULL); the actions above treat that as already reported. */
#ifndef QX_GLSL_PARSER_ACTIONS_H
#define QX_GLSL_PARSER_ACTIONS_H

#include <stdint.h>

#include "qx_glsl_scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets that a construct was reported as not supported (before a parse). */
void slParseResetPending(sloCOMPILER *compiler);

/* Operands are numbered by position after result: an a is a token value passed by pointer, an n a
   plain integer passed by value. The pointers are const, so an action writes its outcome to result
   or to the state behind compiler, not to the operand. C linkage leaves parameter types out of the
   symbol name, so the linker does not notice a definition that disagrees with its declaration
   here; change both together with the grammar rule that calls it. */
void createSubroutineUniformDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                     const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* Has the same parameter list as slMergeTypeQualifiers, so the compiler accepts either name in a
   grammar rule; picking the right one is up to the rule. */
void slMergeParameterQualifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* Since result starts as a copy of the first symbol's value, the qualifierFlags of that symbol are
   already in it on entry. Those of a later symbol arrive only through an operand and are lost
   unless the action carries them over. */
void slMergeTypeQualifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2);
/* A token value holds more than a node: lineNo and stringNo give the place in the source, which
   slParseCheckStorage, for one, uses to position its errors. */
void slParseAddLayoutId(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                        const slsTOKEN_VALUE *a2);
void slParseArrayDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2);
/* Placeholder: a1 to a3 are not read, and result->node is NULL on return whatever they hold. */
void slParseArrayLengthList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3);
/* C linkage allows one function per name, so a second form gets the suffix 2 instead of an
   overload. Both forms here have identical parameters, so a mix-up between them still compiles. */
void slParseArrayLengthList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3);
void slParseArrayListDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* Placeholder that leaves no node, so an action that receives this value must cope with
   result->node being NULL. */
void slParseArrayListParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                   const slsTOKEN_VALUE *a3);
void slParseArrayListVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                  const slsTOKEN_VALUE *a3);
void slParseArrayListVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                   const slsTOKEN_VALUE *a3);
/* Placeholder with four ignored operands; a node already built for one of them is not attached to
   anything here. */
void slParseArrayListVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                                 const slsTOKEN_VALUE *a3,
                                                 const slsTOKEN_VALUE *a4);
void slParseArrayListVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                                  const slsTOKEN_VALUE *a1,
                                                  const slsTOKEN_VALUE *a2,
                                                  const slsTOKEN_VALUE *a3,
                                                  const slsTOKEN_VALUE *a4);
/* Placeholder, although its parameters match those of slParseArrayVariableDecl below; the two
   cannot be swapped without changing what the rule yields. */
void slParseArrayParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3);
void slParseArrayVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                              const slsTOKEN_VALUE *a3);
void slParseArrayVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3);
/* One operand more than slParseArrayVariableDecl, so the compiler catches a mix-up of these two by
   argument count. It does not catch one with slParseArrayVariableDeclWithInitializer2, whose
   parameters are the same. */
void slParseArrayVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                             const slsTOKEN_VALUE *a3, const slsTOKEN_VALUE *a4);
void slParseArrayVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                              const slsTOKEN_VALUE *a3, const slsTOKEN_VALUE *a4);
void slParseAsmAppendModifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseAsmAppendOperandModifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                      const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* When the single operand is the production's first symbol, result already equals it on entry, so
   an action that writes nothing passes the value through unchanged. */
void slParseAsmAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseAsmCreateOpcode(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2);
void slParseAsmModifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                        const slsTOKEN_VALUE *a2);
void slParseAsmOpcode(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseAsmOperand(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                       const slsTOKEN_VALUE *a2);
void slParseAssignmentExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3);
void slParseBasicType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseBoolConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseCaseStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2);
/* a1 is the patch keyword and is not read; a2 is the storage qualifier, copied whole into result
   and dereferenced without a NULL test. T_IN gets slvQUALIFIER_PATCH only when shaderType is 10,
   and any other token only when it is 9. Otherwise an error is reported at the position of a2 and
   the copy stays without the flag: T_IN with shaderType 9 gives the error and a plain input
   qualifier. */
void slParseCheckStorage(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                         const slsTOKEN_VALUE *a2);
void slParseCompoundStatementAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                         const slsTOKEN_VALUE *a1);
/* Has no operands, so it can work only on the compiler's state and result. If the production is
   empty, result arrives zeroed, and its NULL node then does not by itself mean that something
   failed. */
void slParseCompoundStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result);
void slParseCompoundStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseCompoundStatementNoNewScopeAsStatementNoNewScope(sloCOMPILER *compiler,
                                                             slsTOKEN_VALUE *result,
                                                             const slsTOKEN_VALUE *a1);
/* In the GLSL grammar a function body is a compound statement without a new scope. Here
   slParseFuncDefinitionBegin decides the body's scope; opening one more for the body would, from
   ESSL 3.00 on, let a local hide a parameter that it may not redeclare. */
void slParseCompoundStatementNoNewScopeBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result);
void slParseCompoundStatementNoNewScopeEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                           const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseCondition(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                      const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3);
void slParseDeclaration(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseDefaultPrecisionQualifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                      const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                      const slsTOKEN_VALUE *a3);
void slParseDefaultStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1);
void slParseDoWhileStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3);
void slParseExprAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1);
void slParseExternalDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
/* Placeholder, like the next three declarations: whatever the operands describe, no node comes
   out. */
void slParseFieldDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                      const slsTOKEN_VALUE *a2);
void slParseFieldDeclList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
/* Placeholder with one operand more than slParseFieldDeclList; that count is what makes the
   compiler reject a call to the wrong one. */
void slParseFieldDeclList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2);
/* Placeholder. n3 is an integer among token values and is ignored together with a1 and a2. */
void slParseFieldListDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2, int32_t n3);
void slParseFieldSelectionExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseFloatConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseForRestStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* Without operands there is no source position to read from one; an action that wants to report a
   place must find it through result or the compiler. */
void slParseForStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result);
/* Two kinds of nothing can arrive in an operand: a NULL pointer for an absent symbol, and a valid
   pointer whose node is NULL for a part that failed and was already reported. Test the pointer
   before the node, as slParseFuncDefinitionBegin does. */
void slParseForStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3,
                            const slsTOKEN_VALUE *a4);
void slParseFullySpecifiedType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseFuncBindDefFuncToSubroutineType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                            const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseFuncCallArgument(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseFuncCallExprAsExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1);
void slParseFuncCallHeaderExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1);
void slParseFuncDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseFuncDef(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                    const slsTOKEN_VALUE *a2);
/* a1 is the prototype, whose node is taken as an slsNAME. Without one the action does nothing;
   otherwise it stores the function in compiler->definedFunction. When sloCOMPILER_IsVarnoVersion
   is false it also creates a function name space for the body under the function's symbol; when it
   is true the body stays in the scope of the parameters. result is not touched. */
void slParseFuncDefinitionBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                const slsTOKEN_VALUE *a1);
/* Clears compiler->definedFunction even when the prototype has no node. It pops a name space under
   the same two conditions under which slParseFuncDefinitionBegin creates one: there is a node, and
   sloCOMPILER_IsVarnoVersion is false. Pass both calls the same prototype and keep the conditions
   equal, or pushes and pops no longer balance and later names land in the wrong scope. */
void slParseFuncDefinitionEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1);
void slParseFuncHeader(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                       const slsTOKEN_VALUE *a2);
/* Placeholder: a1 is ignored and no node is left. */
void slParseImplicitArraySizeFieldDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                       const slsTOKEN_VALUE *a1);
/* The integer stands between the two token values. A literal 0 also converts to a NULL pointer, so
   arguments in the wrong order can still compile when zeros are involved; check the order by hand. */
void slParseIncOrDecExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                         int32_t n2, const slsTOKEN_VALUE *a3);
void slParseIntConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
/* The integer comes last here, after three token values, unlike in slParseIncOrDecExpr, where it
   is the second operand. */
void slParseInterfaceBlock(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3, int32_t n4);
void slParseInterfaceBlockDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                    const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseInterfaceBlockDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseInterfaceBlockImplicitArrayLength(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseInterfaceBlockMember(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* Placeholder: the declaration is reported as not supported, and the qualifiers in its operands
   are applied to nothing. */
void slParseInvariantOrPreciseDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* The integer comes first, ahead of the token values. Under the rule for absent symbols a2 and a3
   may be NULL, so neither may be dereferenced untested. */
void slParseJumpStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, int32_t n1,
                          const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3);
void slParseLayoutId(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                     const slsTOKEN_VALUE *a2);
void slParseLayoutQualifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1);
void slParseLengthMethodExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1);
void slParseNamedType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseNonArrayParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseNonArrayVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseNonArrayVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
/* n2 is passed by value and has no lineNo or stringNo; a position for a report can come only from
   a1 or result. */
void slParseNonStructType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          int32_t n2);
void slParseNormalBinaryExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3);
void slParseNormalUnaryExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2);
void slParseParameterList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2);
void slParseQualifiedParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseQualifierAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1);
void slParseSelectStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result);
void slParseSelectStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseSelectionExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3);
void slParseSelectionRestStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseSelectionStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3);
void slParseSetFieldTypePrecision(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseStatementList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseStatementList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2);
/* Placeholder that does not itself open a scope. The four struct begin and end actions from here
   on take one operand each, so the compiler does not tell them apart in a grammar rule. */
void slParseStructDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1);
/* Placeholder: closes nothing, in keeping with slParseStructDeclBegin, and leaves no node for the
   struct. */
void slParseStructDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
/* Placeholder separate from slParseStructDeclBegin; support added to that one does not reach this
   one. */
void slParseStructReDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1);
void slParseStructReDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1);
void slParseStructType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseSubRoutineTypeList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1);
void slParseSubRoutineTypeList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseSubroutineFuncDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1);
void slParseSubscriptExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2);
/* Has no operands, while slParseSwitchBodyEnd takes two; whatever the end half needs from this one
   has to travel in result or in the compiler's state. */
void slParseSwitchBodyBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result);
void slParseSwitchBodyEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2);
void slParseSwitchStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3);
/* Placeholder: a type declaration is reported and yields no node. */
void slParseTypeDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
/* Placeholder: neither operand is read, so nothing in them reaches the struct being declared. */
void slParseTypeSpecifiedFieldDeclList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                       const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2);
void slParseUintConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1);
void slParseVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                        const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                        const slsTOKEN_VALUE *a3);
/* Same parameters as slParseVariableDeclWithInitializer, so only the name in the grammar rule
   selects between the two forms. */
void slParseVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                         const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                         const slsTOKEN_VALUE *a3);
void slParseVariableIdentifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1);
void slParseWhileStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result);
/* Receives three operands where slParseWhileStatementBegin has none. Since result starts from the
   first symbol's value, set result->node to NULL on failure, or that symbol's node is taken for
   the finished statement. */
void slParseWhileStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                              const slsTOKEN_VALUE *a3);

#ifdef __cplusplus
}
#endif

#endif
