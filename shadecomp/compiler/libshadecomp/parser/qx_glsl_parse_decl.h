/* Declaration helpers shared by the grammar's declaration, type, struct and
 * interface-block actions: array lengths and array types, the checks every
 * variable declarator goes through, and the creation of the variable names
 * with their initialisers.
 *
 * Conventions of the token values these actions exchange:
 * - a type (fully_specified_type and friends) carries its slsDATA_TYPE* in
 *   node;
 * - a declaration under construction (init_declarator_list) carries its
 *   slsDECLARATION_LIST* in node;
 * - an arrays-of-arrays length list carries its slsLIST_NODE* head in node.
 *
 * Every helper takes the compiler first and returns 0 or -2001 (compile
 * error, already reported) unless said otherwise. Errors are reported at the
 * identifier's position, at the expression's position or at the current
 * position as each helper says. */
#ifndef QX_GLSL_PARSE_DECL_H
#define QX_GLSL_PARSE_DECL_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A declaration under construction (one per declaration statement, pool
 * block). At most one of initStatement and statementSet is set: once a
 * second initialiser arrives, the statements move into a declSet. */
typedef struct slsDECLARATION_LIST {
    slsDATA_TYPE *dataType;    /* type every declarator of the declaration starts from */
    sloIR_BASE *initStatement; /* initialiser of the only initialised declarator so far */
    sloIR_SET *statementSet;   /* declSet (kind 0) once there are two or more */
} slsDECLARATION_LIST;

/* A new declaration list {type, statement, no set} in the compile's pool;
 * NULL after an allocation failure (reported by the pool). */
slsDECLARATION_LIST *slDeclarationListCreate(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                             sloIR_BASE *statement);
/* Adds one initialiser statement to a list (NULL statements add nothing):
 * the first goes to initStatement, the second moves both into a new declSet
 * made at the first statement's position. */
int32_t slDeclarationListAddStatement(sloCOMPILER *compiler, slsDECLARATION_LIST *list,
                                      sloIR_BASE *statement);

/* ---- Array lengths and array types ------------------------------------------ */

/* Reads an array length from a constant integral scalar expression. *out is
 * 0 first. Errors at the expression: "require a constant expression",
 * "require an integral constant expression", and with requirePositive "the
 * array length must be greater than zero". With destroy, the constant node
 * is destroyed after a successful read. */
int32_t _EvaluateExprToArrayLength(sloCOMPILER *compiler, sloIR_BASE *expr, bool destroy,
                                   bool requirePositive, int32_t *out);
/* An arrays-of-arrays type from a length list (circular list of length
 * expressions linked through their IR links; walking from the head's back
 * link gives the outermost dimension first; an omitted length is a constant
 * -1). A length that fails to evaluate becomes 0. Every member expression is
 * destroyed and the head freed. */
int32_t _ParseArraysOfArraysDataType(sloCOMPILER *compiler, slsDATA_TYPE *baseType,
                                     slsLIST_NODE *list, bool requirePositive, slsDATA_TYPE **out);
/* A one-dimensional array type of baseType: the length comes from
 * lengthExpr (evaluated and destroyed) when given, else from the
 * initialiser's arrayLength when init has a type, else givenLength. */
int32_t _ParseArrayLengthDataType(sloCOMPILER *compiler, slsDATA_TYPE *baseType,
                                  sloIR_BASE *lengthExpr, sloIR_BASE *init, int32_t givenLength,
                                  bool requirePositive, slsDATA_TYPE **out);
/* Fills the unsized dimensions of an arrays-of-arrays type from its
 * initialiser's type; "require a matching typed expression" at the current
 * position when the dimensions or the element types do not match. */
int32_t _UpdateDataTypeForArraysOfArraysInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                                    slsDATA_TYPE *initType);

/* ---- Checks of a declarator ---------------------------------------------------- */

/* Samplers and images need the uniform storage qualifier: "Sampler/Image
 * can't be declared without uniform qualifier for global declaration" at
 * the current position. */
int32_t _CheckOpaqueTypeStorage(sloCOMPILER *compiler, slsDATA_TYPE *type);
/* The same, also for structs that hold a sampler or image. */
int32_t _CheckOpaqueVariableStorage(sloCOMPILER *compiler, slsDATA_TYPE *type);
/* The opaque-type rule, then the rule for initialisers of global variables
 * on ES (constant expressions only). init may be NULL. */
int32_t _CommonCheckForVariableDecl(sloCOMPILER *compiler, slsDATA_TYPE *type, sloIR_BASE *init);
/* The ES precision rules (missing precision of floats in fragment shaders
 * and of samplers and images, the back end's default fragment precision,
 * dual-16 lowering). May change type->precision. */
int32_t _CheckDataTypePrecision(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                const slsTOKEN_VALUE *ident);
/* The image format rules of ES 3.10 and later (current position). */
int32_t _CheckImageFormat(sloCOMPILER *compiler, slsDATA_TYPE *type);
/* Rewrites generic in/out into the stage-specific storage qualifier and
 * checks the stage's type rules (at the identifier). */
int32_t _ParseUpdateVarnoQualifiers(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                    bool isArrayDeclarator, slsDATA_TYPE *type);
/* Whether a struct may be a stage input or output (no array of structs, no
 * array or struct fields); reports at the identifier. */
int32_t _IsSimpleStruct(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident, bool isArrayDeclarator,
                        slsDATA_TYPE *type);
/* 1 when a struct has a bool, int, uint or double field (nested included). */
int32_t _ContainDoubleOrIntegerTypedField(sloCOMPILER *compiler, slsDATA_TYPE *type);
/* Rules of an array declarator (qualifiers that cannot be arrays, arrays of
 * arrays before ES 3.10); at the identifier. */
int32_t _CheckErrorForArray(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident, slsDATA_TYPE *type);
/* An array declarator on a type that is already an array (float[2] a[3])
 * makes an array of arrays, which needs ES 3.10 or later: "cannot declare
 * array of array: '%s'" with name at its position. */
int32_t _CheckArrayOfArrayDeclarator(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     const char *name, const slsDATA_TYPE *type);
/* Stage inputs and outputs that cannot be arrays of arrays; at the identifier. */
int32_t _CheckErrorForArraysOfArrays(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                     slsDATA_TYPE *type);
/* Books the explicit locations of a uniform, vertex input or fragment output
 * array declarator (type) beyond those its declared type (baseType) booked
 * when its qualifiers were applied ("# of uniforms beyond limit", "# of
 * attribute beyond limit", "# of fragment shader outputs beyond limit" at
 * the identifier). */
int32_t _BookExplicitLocations(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                               slsDATA_TYPE *baseType, slsDATA_TYPE *type);

/* ---- Declaring variables ---------------------------------------------------------- */

/* Declares a variable without initialiser: const check, binding check, the
 * name in the current space, shared variables, atomic-counter offsets. */
int32_t _ParseVariableDecl(sloCOMPILER *compiler, slsDATA_TYPE *type, const slsTOKEN_VALUE *ident);
/* The vertex-input array rule, then _ParseVariableDecl. */
int32_t _ParseArrayVariableDecl(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                const slsTOKEN_VALUE *ident);
/* Declares an initialised variable and yields its initialising statement in
 * *outStatement (NULL when it adds nothing at run time, e.g. a constant or a
 * desktop uniform). */
int32_t _ParseVariableDeclWithInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                          const slsTOKEN_VALUE *ident, sloIR_BASE *init,
                                          bool constToUniform, sloIR_BASE **outStatement);
/* The vertex-input array rule, then _ParseVariableDeclWithInitializer. */
int32_t _ParseArrayVariableDeclWithInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                               const slsTOKEN_VALUE *ident, sloIR_BASE *init,
                                               sloIR_BASE **outStatement);
/* Precision and stage rules, then the declaration with its initialiser;
 * returns the statement, or NULL (nothing to run, or an error). */
sloIR_BASE *_ParseVariableDeclWithInitializerAndAssign(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                                       const slsTOKEN_VALUE *ident,
                                                       sloIR_BASE *init, bool skipPrecisionCheck);
/* Atomic-counter offsets of a declared counter (ident) or of a type-only
 * declaration (ident NULL); other types pass untouched. */
int32_t _ParseUpdateLayoutOffset(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                 slsDATA_TYPE *type);
/* "require a matching typed expression" at the current position; returns
 * -2001. */
int32_t _ReportErrorForDismatchedType(sloCOMPILER *compiler);

/* 1 for the application identifiers whose fragment shaders get dual-16
 * lowering of highp values, else 0. */
int32_t _checkPerfBenchUseDual16(uint32_t patchId);

/* ---- Statements -------------------------------------------------------------- */

/* The action of a struct type written as a statement; yields no node. */
void slParseTypeAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1);
/* The discard rule for a jump of the given kind at a position: 0 or -2001. */
int32_t _CheckErrorForJump(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           uint32_t jumpKind);
/* Links a case or default label into a switch's label list (descending case
 * values, default last); reports duplicates at the new label. */
int32_t _slInsertCases(sloCOMPILER *compiler, sloIR_LABEL *label, sloIR_LABEL **listHead);

#ifdef __cplusplus
}
#endif

#endif
