/* Grammar actions of declarations that other declaration forms do not
 * cover: type-only declarations, invariant and precise redeclarations, and
 * declarators of arrays of arrays (name[a][b], first and further, with and
 * without initialiser). */
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_report.h"
#include "qx_glsl_parse_types.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"

// Turns the parser's values for a declaration into checked data types and declared variables, and
// leaves a declaration list in result for the next grammar action. Every action stores its list
// before the first check that can fail, so an early return still hands the grammar a defined
// value. The first declarator builds a list around the written type; a further declarator reuses
// that list and reads the shared type from it. The array declarators run version, size and type
// checks first, then build a separate array type from the written type plus the lengths, and
// declare the name last. Errors are reported where they are found.
static void _SetList(slsTOKEN_VALUE *result, slsDECLARATION_LIST *list) {
    result->node = list;
    result->extra = NULL;
}

static slsDATA_TYPE *_TypeOf(const slsTOKEN_VALUE *v) {
    return v ? (slsDATA_TYPE *)v->node : NULL;
}

// Returns the list head embedded in the length list, or NULL when the value or its node is absent.
// Callers treat NULL as a missing size, so an existing list without entries is not caught by their
// tests.
static slsLIST_NODE *_LengthsOf(const slsTOKEN_VALUE *v) {
    slsARRAY_LENGTH_LIST *list = v ? (slsARRAY_LENGTH_LIST *)v->node : NULL;
    return list ? &list->lengths : NULL;
}

// A negative length marks a dimension without size. arrayLength is tested first and covers plain
// arrays, whose arrayLengthList may be NULL; the loop then looks at each dimension. With
// arrayLength 2 and a list of {2, -1} the first test passes and the loop returns true at index 1.
static bool _HasUnsizedDimension(const slsDATA_TYPE *type) {
    if (type->arrayLength < 0)
        return true;
    for (int32_t i = 0; type->arrayLengthList && i < type->arrayLengthCount; i++)
        if (type->arrayLengthList[i] < 0)
            return true;
    return false;
}

/* ---- Type-only declarations and redeclarations --------------------------------------- */

void slParseTypeDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                     const slsTOKEN_VALUE *typeValue) {
    // Handles a declaration that names no variable, such as a lone struct definition. The list is
    // created even for a NULL type, which is what a refused type specifier leaves behind, and the
    // remaining checks are skipped then because they need a type.
    slsDATA_TYPE *type = _TypeOf(typeValue);
    _SetList(result, slDeclarationListCreate(compiler, type, NULL));
    if (!type)
        return;
    if (_CheckOpaqueTypeStorage(compiler, type) < 0)
        return;
    _ParseUpdateLayoutOffset(compiler, NULL, type);
}

// Sets a flag on the data type of an already declared name instead of declaring anything, so the
// list in result has neither type nor statement.
void slParseInvariantOrPreciseDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *qualifiers, const slsTOKEN_VALUE *ident) {
    _SetList(result, slDeclarationListCreate(compiler, NULL, NULL));
    if (!qualifiers || !ident)
        return;
    slsQUALIFIERS set;
    slParseGetQualifiers(qualifiers, &set);
    // Masking leaves just the type qualifier bits, and the equality tests then demand exactly one
    // of them. A set with both invariant and precise equals neither constant and gets the error
    // below.
    const uint32_t present = set.flags & slmQUAL_TYPE_QUALIFIERS;
    const bool invariant = present == slmQUAL_INVARIANT;
    const bool precise = present == slmQUAL_PRECISE;
    if (!invariant && !precise)
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "type qualifier other than variance qualifier and precise qualifier is specified.");
    if (invariant && sloCOMPILER_IsOGL11Version(compiler)) {
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "the 'invariant' qualifier needs GLSL 1.20 or later");
        return;
    }
    if (invariant && compiler->currentSpace != compiler->globalSpace) {
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "'invariant '%s' declaration' : only allowed at global scope", ident->u.identifier);
        return;
    }
    // The user's global names are searched first and the built-in names only when that fails, so a
    // global redeclaration of a built-in is the one that receives the flag. name is reset to NULL
    // after a failed search, so the test below needs no status.
    slsNAME *name = NULL;
    if (slsNAME_SPACE_Search(compiler, compiler->globalSpace, ident->u.identifier, NULL, NULL, 0, 0,
                             &name) != slvSTATUS_OK ||
        !name) {
        name = NULL;
        if (slsNAME_SPACE_Search(compiler, compiler->builtinSpace, ident->u.identifier, NULL, NULL,
                                 1, 0, &name) != slvSTATUS_OK)
            name = NULL;
    }
    if (!name) {
        _ERR(compiler, ident->lineNo, ident->stringNo, "Identifier '%s' not found",
             ident->u.identifier);
        return;
    }
    if (!name->dataType)
        return;
    /* Every use of the variable must see it invariant (GLSL and ESSL
     * specifications: the redeclaration comes before any use). */
    if (invariant && name->type == slvNAME_VARIABLE && name->u.variableInfo.isReferenced) {
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "'invariant '%s' declaration' : must come before any use of the variable",
             ident->u.identifier);
        return;
    }
    // These two refusals apply to desktop compiles only. Storage none means an ordinary variable
    // that is not part of any interface.
    if (invariant && sloCOMPILER_IsOGLVersion(compiler)) {
        if (name->dataType->qualifier == slvSTORAGE_NONE) {
            _ERR(compiler, ident->lineNo, ident->stringNo,
                 "'invariant '%s' declaration' : cannot be used on temps.", ident->u.identifier);
            return;
        }
        if (name->dataType->qualifier == slvSTORAGE_UNIFORM) {
            _ERR(compiler, ident->lineNo, ident->stringNo,
                 "'invariant '%s' declaration' : cannot be used on uniforms.", ident->u.identifier);
            return;
        }
    }
    // The flag goes into the data type the name points at, not into a copy, so whatever shares
    // that type object sees it too.
    if (set.flags & slmQUAL_INVARIANT)
        name->dataType->qualifierFlags |= slmQUALIFIER_FLAG_INVARIANT;
    if (set.flags & slmQUAL_PRECISE)
        name->dataType->qualifierFlags |= slmQUALIFIER_FLAG_PRECISE;
    _TRACE(compiler, "<INVARIANT_DECL line=\"%d\" string=\"%d\" identifier=\"%s\" />", set.lineNo,
           set.stringNo, ident->u.identifier);
}

/* ---- Arrays-of-arrays declarators ---------------------------------------------------------- */

void slParseArrayListVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *typeValue, const slsTOKEN_VALUE *ident,
                                  const slsTOKEN_VALUE *lengthList) {
    // First declarator with several lengths, as in float a[2][3]: type is float and lengths holds
    // the two sizes.
    slsDATA_TYPE *type = _TypeOf(typeValue);
    slsLIST_NODE *lengths = _LengthsOf(lengthList);
    _SetList(result, slDeclarationListCreate(compiler, type, NULL));
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        return;
    }
    if (!type || !ident)
        return;
    if (!lengths) {
        _ERR_HERE(compiler, "unspecified array size in variable declaration");
        return;
    }
    // The checks run from here on the type as written, before the lengths are joined to it. Each
    // callee returns a negative status on failure, and stopping at the first one keeps the name
    // undeclared.
    if (_CheckOpaqueVariableStorage(compiler, type) < 0)
        return;
    // This looks at sizes written on the type itself, as in float[] a[2][3]. Sizes after the name
    // are in lengths and are handled when the array type is built.
    if (_HasUnsizedDimension(type)) {
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "unspecified array size in variable type declaration");
        return;
    }
    if (_CheckDataTypePrecision(compiler, type, ident) < 0 ||
        _CheckErrorForArraysOfArrays(compiler, ident, type) < 0 ||
        _ParseUpdateVarnoQualifiers(compiler, ident, true, type) < 0)
        return;
    // The combined type is a separate object, so type keeps its own shape and stays usable for the
    // next declarator in the list.
    slsDATA_TYPE *arrayType = NULL;
    if (_ParseArraysOfArraysDataType(compiler, type, lengths, true, &arrayType) < 0 || !arrayType)
        return;
    // Needs both types: the written one and the combined one. It has to succeed before the
    // variable is declared.
    if (_BookExplicitLocations(compiler, ident, type, arrayType) < 0)
        return;
    _ParseVariableDecl(compiler, arrayType, ident);
}

// Further declarator, as b in float a[2][3], b[4][5]. The type comes from the list, not from a
// token, and the same list is passed on in result so that more declarators can follow. Missing
// lengths end the action without a message here, unlike in the first form.
void slParseArrayListVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *listValue, const slsTOKEN_VALUE *ident,
                                   const slsTOKEN_VALUE *lengthList) {
    slsDECLARATION_LIST *list = listValue ? (slsDECLARATION_LIST *)listValue->node : NULL;
    slsLIST_NODE *lengths = _LengthsOf(lengthList);
    _SetList(result, list);
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        return;
    }
    if (!list || !list->dataType || !ident || !lengths)
        return;
    slsDATA_TYPE *type = list->dataType;
    if (_HasUnsizedDimension(type)) {
        _ERR(compiler, ident->lineNo, ident->stringNo,
             "unspecified array size in variable type declaration");
        return;
    }
    if (_CheckErrorForArraysOfArrays(compiler, ident, type) < 0)
        return;
    slsDATA_TYPE *arrayType = NULL;
    if (_ParseArraysOfArraysDataType(compiler, type, lengths, true, &arrayType) < 0 || !arrayType)
        return;
    _ParseVariableDecl(compiler, arrayType, ident);
}

/* The declarator with initialiser shared by the first and further forms;
 * the initialising statement, or NULL. */
static sloIR_BASE *_DeclareWithInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                           const slsTOKEN_VALUE *ident, slsLIST_NODE *lengths,
                                           sloIR_BASE *init) {
    // Both callers have already refused a NULL init and NULL lengths; init is dereferenced below
    // without a test and must be an expression node, as the cast to sloIR_EXPR requires.
    if (_CheckErrorForArraysOfArrays(compiler, ident, type) < 0 ||
        _ParseUpdateVarnoQualifiers(compiler, ident, true, type) < 0)
        return NULL;
    slsDATA_TYPE *arrayType = NULL;
    // Passes false where the forms without initialiser pass true. The array type is then updated
    // against the initialiser's type before the variable is declared with it.
    if (_ParseArraysOfArraysDataType(compiler, type, lengths, false, &arrayType) < 0 || !arrayType)
        return NULL;
    const slsDATA_TYPE *initType = ((sloIR_EXPR *)init)->dataType;
    if (_UpdateDataTypeForArraysOfArraysInitializer(compiler, arrayType, (slsDATA_TYPE *)initType) <
        0)
        return NULL;
    sloIR_BASE *statement = NULL;
    if (_ParseVariableDeclWithInitializer(compiler, arrayType, ident, init, false, &statement) < 0)
        return NULL;
    return statement;
}

void slParseArrayListVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                                 const slsTOKEN_VALUE *typeValue,
                                                 const slsTOKEN_VALUE *ident,
                                                 const slsTOKEN_VALUE *lengthList,
                                                 const slsTOKEN_VALUE *initValue) {
    slsDATA_TYPE *type = _TypeOf(typeValue);
    slsLIST_NODE *lengths = _LengthsOf(lengthList);
    sloIR_BASE *init = initValue ? (sloIR_BASE *)initValue->node : NULL;
    slsDECLARATION_LIST *list = slDeclarationListCreate(compiler, type, NULL);
    _SetList(result, list);
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        return;
    }
    if (!type || !ident || !list)
        return;
    // This check runs before the test for a missing initialiser, so init can still be NULL when it
    // is passed.
    if (_CommonCheckForVariableDecl(compiler, type, init) < 0)
        return;
    if (!init) {
        _ERR_HERE(compiler, " Initializer is illegal.");
        return;
    }
    if (!lengths) {
        _ERR_HERE(compiler, "unspecified array size in variable declaration");
        return;
    }
    // A failed declaration stores NULL here, so the list then carries a type but no initialising
    // statement.
    list->initStatement = _DeclareWithInitializer(compiler, type, ident, lengths, init);
}

void slParseArrayListVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                                  const slsTOKEN_VALUE *listValue,
                                                  const slsTOKEN_VALUE *ident,
                                                  const slsTOKEN_VALUE *lengthList,
                                                  const slsTOKEN_VALUE *initValue) {
    slsDECLARATION_LIST *list = listValue ? (slsDECLARATION_LIST *)listValue->node : NULL;
    slsLIST_NODE *lengths = _LengthsOf(lengthList);
    sloIR_BASE *init = initValue ? (sloIR_BASE *)initValue->node : NULL;
    _SetList(result, list);
    if (!sloCOMPILER_IsES31VersionOrAbove(compiler)) {
        _ERR_HERE(compiler, "%s", slmNO_ARRAYS_OF_ARRAYS);
        return;
    }
    if (!list || !list->dataType || !ident)
        return;
    if (_CommonCheckForVariableDecl(compiler, list->dataType, init) < 0)
        return;
    if (!init) {
        _ERR_HERE(compiler, " Array size can't be before variable for arrays of arrays.");
        return;
    }
    if (!lengths) {
        _ERR_HERE(compiler, "unspecified array size in variable declaration");
        return;
    }
    // The statement is appended to the shared list behind those of earlier declarators. The call
    // is made even when the declaration failed and statement is NULL.
    sloIR_BASE *statement = _DeclareWithInitializer(compiler, list->dataType, ident, lengths, init);
    slDeclarationListAddStatement(compiler, list, statement);
}
