/* Variable declarations: the declarator actions of the grammar (first and
 * further declarators, with and without array brackets and initialisers,
 * the end of a declaration) and the helpers they share with the type, struct
 * and interface-block actions. Each check reports where its message belongs
 * and returns -2001; the declarator then declares nothing and the parse goes
 * on with the next one. */
#include <stdio.h>
#include <string.h>

#include "qx_glsl_atomic_offsets.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_constant_lists.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_geometry_inputs.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_locations.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"
#include "tsc_option.h"

// The refusal status used by the checks here. A check normally reports its message before
// returning it, but a missing type, identifier or expression returns it silently, because whatever
// failed to produce that value comes earlier in the parse.
#define ERR slvSTATUS_COMPILE_ERROR
// A plain cast without a check: it is valid only for records that begin with a sloIR_BASE. Going
// the other way, to an expression, the code uses sloIR_AsExpr.
#define BASE(e) ((sloIR_BASE *)(e))

/* Shader kinds of the compiler context. */
enum {
    // These numbers are compared directly with the shaderType stored in the compiler context, so
    // they must stay equal to the values kept there. Renumbering one here would apply another
    // stage's rules without any build error.
    _VERTEX = 1,
    _FRAGMENT = 2,
    _COMPUTE = 3,
    _LIBRARY = 6,
    _TESS_CONTROL = 9,
    _TESS_EVAL = 10,
    _GEOMETRY = 11
};

/* Image format codes carried in the layout. */
enum { _FMT_R32F = 3, _FMT_R32I = 9, _FMT_R32UI = 13 };

/* ---- Small predicates -------------------------------------------------------- */

static uint32_t _Kind(sloCOMPILER *c) {
    return c->shaderType;
}
static bool _Desktop(sloCOMPILER *c) {
    return sloCOMPILER_IsOGLVersion(c);
}
static bool _Varno(sloCOMPILER *c) {
    return sloCOMPILER_IsVarnoVersion(c);
}
/* ES 3.10 or later: a language version word of at least 3.10 on an ES compile. */
static bool _ES31(sloCOMPILER *c) {
    // The upper 16 bits hold the major version in the high byte and the minor in the low byte:
    // 3.10 gives 0x0301 and passes, 3.00 gives 0x0300 and does not. Desktop compiles are excluded
    // first, because their version numbers would otherwise pass the same comparison.
    return !_Desktop(c) && (sloCOMPILER_GetLanguageVersion(c) >> 16) >= 0x0301u;
}
/* Desktop 1.50 or later (1.50, 3.30, 4.00 and 4.30 here): vertex inputs may
 * be arrays and the inputs of later stages structs from GLSL 1.50 on. */
static bool _GL150OrLater(sloCOMPILER *c) {
    return sloCOMPILER_IsOGL15VersionOrAbove(c, true);
}

static bool _IsScalar(const slsDATA_TYPE *t) {
    // Tests the shape and ignores the element type, so callers that need a bool or an integer test
    // elementType as well.
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}
static bool _IsArray(const slsDATA_TYPE *t) {
    // An unsized array has length -1 and counts as an array here; 0 alone means no array.
    return t->arrayLength != 0;
}
static bool _IsStruct(const slsDATA_TYPE *t) {
    return t->elementType == slvTYPE_STRUCT;
}
static bool _IsOpaque(const slsDATA_TYPE *t) {
    return slIsOpaqueElementType(t->elementType);
}
static bool _IsImage(const slsDATA_TYPE *t) {
    return slIsImageElementType(t->elementType);
}
static bool _IsAtomic(const slsDATA_TYPE *t) {
    // Atomic counters are recognised by the type token, not the element type, which is why checks
    // that refuse both samplers and counters ask _IsOpaque and _IsAtomic separately.
    return t->type == T_ATOMIC_UINT;
}
static bool _IsScalarBool(const slsDATA_TYPE *t) {
    return _IsScalar(t) && t->elementType == slvTYPE_BOOL;
}
static int32_t _Dimensions(const slsDATA_TYPE *t) {
    if (t->arrayLength == 0)
        return 0;
    // A one-dimensional array may come without a length count, so a count of 0 still means one
    // dimension. float[2][3] with a count of 2 gives 2, float[4] without a count gives 1, and
    // float gives 0.
    return t->arrayLengthCount > 0 ? t->arrayLengthCount : 1;
}
static bool _HasUnsizedDimension(const slsDATA_TYPE *t) {
    if (t->arrayLength == -1)
        return true;
    // arrayLength covers the outermost dimension only. An unsized inner one, as in float[2][],
    // shows up just in the list, so both places have to be searched.
    if (t->arrayLengthList)
        for (int32_t i = 0; i < t->arrayLengthCount; i++)
            if (t->arrayLengthList[i] == -1)
                return true;
    return false;
}
static bool _IsConstantNode(sloIR_BASE *node) {
    return node && sloIR_OBJECT_GetType(node) == slvIR_CONSTANT;
}
static slsDATA_TYPE *_TypeOf(sloIR_BASE *node) {
    return node ? sloIR_AsExpr(node)->dataType : NULL;
}

static void _ReportAt(sloCOMPILER *c, const slsTOKEN_VALUE *ident, const char *format,
                      const char *text) {
    // Without an identifier the message goes to the scanner's current position, which may already
    // be past the construct it concerns. Pass the identifier whenever there is one.
    uint32_t line = ident ? ident->lineNo : sloCOMPILER_GetCurrentLineNo(c);
    uint32_t string = ident ? ident->stringNo : sloCOMPILER_GetCurrentStringNo(c);
    // The format gets exactly one string argument, so it may hold at most one %s and no other
    // conversion. A message without %s may pass through here too; the extra argument is then
    // ignored.
    sloCOMPILER_Report(c, line, string, slvREPORT_ERROR, format, text ? text : "");
}
static int32_t _ErrorHere(sloCOMPILER *c, const char *message) {
    // The message is printed through "%s", so a percent sign in it stays literal, unlike in
    // _ErrorAtIdent, where the text itself is the format.
    sloCOMPILER_Report(c, sloCOMPILER_GetCurrentLineNo(c), sloCOMPILER_GetCurrentStringNo(c),
                       slvREPORT_ERROR, "%s", message);
    return ERR;
}
static int32_t _ErrorAtNode(sloCOMPILER *c, sloIR_BASE *node, const char *message) {
    // The node must not be NULL, since its position is read at once; callers test the expression
    // first.
    sloCOMPILER_Report(c, node->lineNo, node->stringNo, slvREPORT_ERROR, "%s", message);
    return ERR;
}
static int32_t _ErrorAtIdent(sloCOMPILER *c, const slsTOKEN_VALUE *ident, const char *format) {
    _ReportAt(c, ident, format, ident ? ident->u.identifier : "");
    return ERR;
}
static const char *_Ident(const slsTOKEN_VALUE *ident) {
    return ident ? ident->u.identifier : "";
}

/* ---- Declaration lists --------------------------------------------------------- */

slsDECLARATION_LIST *slDeclarationListCreate(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                             sloIR_BASE *statement) {
    slsDECLARATION_LIST *list = NULL;
    // Returns NULL when the pool is exhausted. The declarator actions store that NULL in their
    // result, and the actions for further declarators and for the end of the declaration test for
    // it.
    if (sloCOMPILER_Allocate(compiler, sizeof *list, (void **)&list) < 0 || !list)
        return NULL;
    list->dataType = type;
    list->initStatement = statement;
    list->statementSet = NULL;
    return list;
}

// The list grows in two stages. For int a = 1, b = 2, c = 3; the first statement sits bare in
// initStatement, the second moves both into a new slvSET_DECLARATION set, and the third is
// appended to that set. After a successful call one of the two fields is filled and the other is
// NULL, which slParseDeclaration relies on. A NULL statement is no error: a declarator such as a
// uniform with an initialiser produces none.
int32_t slDeclarationListAddStatement(sloCOMPILER *compiler, slsDECLARATION_LIST *list,
                                      sloIR_BASE *statement) {
    if (!list || !statement)
        return 0;
    if (list->statementSet)
        return sloIR_SET_AddMember(compiler, list->statementSet, statement);
    if (!list->initStatement) {
        list->initStatement = statement;
        return 0;
    }
    sloIR_SET *set = NULL;
    // The set takes the source position of the first statement, so messages about the whole
    // declaration point to its start.
    int32_t status = sloIR_SET_Construct(compiler, list->initStatement->lineNo,
                                         list->initStatement->stringNo, slvSET_DECLARATION, &set);
    if (status < 0 || !set)
        return status < 0 ? status : ERR;
    sloIR_SET_AddMember(compiler, set, list->initStatement);
    // This has to be cleared once the set owns the statement: slParseDeclaration looks at
    // initStatement first and would otherwise hand on the first statement alone and lose the rest.
    list->initStatement = NULL;
    list->statementSet = set;
    return sloIR_SET_AddMember(compiler, set, statement);
}

// The declarator actions call this before their checks, so that an early return after an error
// still passes the list, and with it the declared type, to the next declarator.
static void _SetList(slsTOKEN_VALUE *result, slsDECLARATION_LIST *list) {
    result->node = list;
    result->extra = NULL;
}

/* ---- Array lengths --------------------------------------------------------------- */

int32_t _EvaluateExprToArrayLength(sloCOMPILER *compiler, sloIR_BASE *expr, bool destroy,
                                   bool requirePositive, int32_t *out) {
    *out = 0;
    // Reads a folded constant as an array length. On each refusal *out is 0 and the expression is
    // left alive; it is destroyed only on success and when destroy is set, so after a failure the
    // node still exists and after a success with destroy it must not be touched.
    if (!expr)
        return ERR;
    if (!_IsConstantNode(expr))
        return _ErrorAtNode(compiler, expr, "require a constant expression");
    sloIR_CONSTANT *constant = (sloIR_CONSTANT *)expr;
    slsDATA_TYPE *type = constant->exprBase.dataType;
    // Bool constants are accepted next to int and uint; a vector, matrix, array or floating-point
    // constant is refused even when it holds a single usable number.
    if (!type || !_IsScalar(type) || !slIsIntegerOrBoolElementType(type->elementType))
        return _ErrorAtNode(compiler, expr, "require an integral constant expression");
    // Uint lengths are compared with zero unsigned, since a cast to int would make large ones look
    // negative. Without requirePositive a signed -1 passes: that is how the marker for an empty
    // pair of brackets gets through when _ParseArraysOfArraysDataType reads its list. With
    // requirePositive, int a[0] and int a[-1] are both refused here.
    if (constant->valueCount > 1 || !constant->values ||
        (requirePositive &&
         (type->elementType == slvTYPE_UINT ? constant->values[0] == 0u
                                            : (int32_t)constant->values[0] <= 0)))
        return _ErrorAtNode(compiler, expr, "the array length must be greater than zero");
    *out = (int32_t)constant->values[0];
    /* A uint length beyond INT32_MAX cannot be an array length. */
    if (type->elementType == slvTYPE_UINT && constant->values[0] > (uint32_t)INT32_MAX) {
        *out = 0;
        return _ErrorAtNode(compiler, expr, "the array length must be greater than zero");
    }
    if (destroy)
        sloIR_OBJECT_Destroy(compiler, expr);
    return 0;
}

// Builds a multi-dimensional array type from the collected length expressions and consumes the
// list: once past the NULL test, the expressions and the list head are released whether or not the
// type could be made. The caller must not use the list afterwards.
int32_t _ParseArraysOfArraysDataType(sloCOMPILER *compiler, slsDATA_TYPE *baseType,
                                     slsLIST_NODE *list, bool requirePositive, slsDATA_TYPE **out) {
    *out = NULL;
    if (!list)
        return ERR;
    uint32_t count = 0;
    // The list is linked newest first, so walking prev gives source order. For float a[2][3] the
    // lengths become {2, 3}, outermost first; walking next would swap the dimensions.
    for (slsLIST_NODE *p = list->prev; p != list; p = p->prev)
        count++;
    int32_t *lengths = NULL;
    int32_t status = 0;
    if (count > 0)
        status = sloCOMPILER_Allocate(compiler, sizeof(int32_t) * count, (void **)&lengths);
    if (status >= 0) {
        uint32_t i = 0;
        // The expressions are evaluated with destroy off, because each one is still linked into
        // the list and its prev link is read after the call. They are released in the loop below
        // instead.
        for (slsLIST_NODE *p = list->prev; p != list; p = p->prev, i++)
            _EvaluateExprToArrayLength(compiler, (sloIR_BASE *)p, false, requirePositive,
                                       &lengths[i]);
        status =
            sloCOMPILER_CreateArraysOfArraysDataType(compiler, baseType, count, lengths, 0, out);
        sloCOMPILER_Free(compiler, lengths);
    }
    for (slsLIST_NODE *p = list->next; p != list;) {
        // The next link has to be read before the node is detached and destroyed, since the link
        // is part of the node itself.
        slsLIST_NODE *next = p->next;
        slsLIST_Detach(p);
        sloIR_OBJECT_Destroy(compiler, (sloIR_BASE *)p);
        p = next;
    }
    sloCOMPILER_Free(compiler, list);
    return status;
}

// Picks the length from the first source present: the expression in the brackets, then the
// initialiser's type, then givenLength, where -1 makes an unsized array. So float a[] =
// float[3](...) without a length expression becomes float[3]. The length expression is consumed on
// success.
int32_t _ParseArrayLengthDataType(sloCOMPILER *compiler, slsDATA_TYPE *baseType,
                                  sloIR_BASE *lengthExpr, sloIR_BASE *init, int32_t givenLength,
                                  bool requirePositive, slsDATA_TYPE **out) {
    *out = NULL;
    int32_t length = givenLength;
    if (lengthExpr) {
        int32_t status =
            _EvaluateExprToArrayLength(compiler, lengthExpr, true, requirePositive, &length);
        if (status < 0)
            return status;
    } else if (init && _TypeOf(init)) {
        length = _TypeOf(init)->arrayLength;
    }
    return sloCOMPILER_CreateArrayDataType(compiler, baseType, length, out);
}

int32_t _ReportErrorForDismatchedType(sloCOMPILER *compiler) {
    return _ErrorHere(compiler, "require a matching typed expression");
}

// Fills the unsized dimensions of a declared array of arrays from its initialiser and checks the
// others. float a[][3] with a float[2][3] initialiser becomes float[2][3]; with a float[2][4]
// initialiser it is refused at the second dimension. The lengths are written into type in place,
// so it must be a type made for this one declarator, not the one shared by the declaration.
int32_t _UpdateDataTypeForArraysOfArraysInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                                    slsDATA_TYPE *initType) {
    if (!type || !initType)
        return _ReportErrorForDismatchedType(compiler);
    int32_t n = _Dimensions(type);
    if (n != _Dimensions(initType) || n == 0)
        return _ReportErrorForDismatchedType(compiler);
    for (int32_t i = 0; i < n; i++) {
        // The pointer selects the list entry when there is a list and arrayLength otherwise, so
        // the assignment below updates whichever place holds the dimension.
        int32_t *mine = type->arrayLengthList ? &type->arrayLengthList[i] : &type->arrayLength;
        int32_t theirs =
            initType->arrayLengthList ? initType->arrayLengthList[i] : initType->arrayLength;
        // If neither side knows the length there is nothing to take it from, so the declaration
        // cannot be completed.
        if (*mine == -1 && theirs == -1)
            return _ReportErrorForDismatchedType(compiler);
        if (*mine == -1)
            *mine = theirs;
        else if (theirs != -1 && *mine != theirs)
            return _ReportErrorForDismatchedType(compiler);
    }
    // arrayLength repeats the outermost list entry, and tests such as _HasUnsizedDimension read
    // both. Without this line a dimension just resolved in the list would still look unsized.
    if (type->arrayLengthList)
        type->arrayLength = type->arrayLengthList[0];
    // The loop compared lengths only; this last test covers the rest of the type and runs after
    // the gaps are filled, so that it sees complete types.
    if (!slsDATA_TYPE_IsInitializableTo(type, initType))
        return _ReportErrorForDismatchedType(compiler);
    return 0;
}

/* A one-dimensional unsized declared type takes the initialiser's length. */
static void _TakeInitializerLength(slsDATA_TYPE *type, sloIR_BASE *init) {
    // Does nothing for a sized array, a non-array or several dimensions, so calling it a second
    // time on the same type is harmless. It writes in place and keeps arrayLength and the first
    // list entry equal; callers that start from the declaration's type pass a clone.
    slsDATA_TYPE *initType = _TypeOf(init);
    if (!type || !initType || type->arrayLength != -1 || _Dimensions(type) > 1)
        return;
    type->arrayLength = initType->arrayLength;
    if (type->arrayLengthList && type->arrayLengthCount > 0 && type->arrayLengthList[0] == -1)
        type->arrayLengthList[0] = initType->arrayLength;
}

/* ---- Checks --------------------------------------------------------------------- */

int32_t _CheckOpaqueTypeStorage(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (type && _IsOpaque(type) && type->qualifier != slvSTORAGE_UNIFORM)
        return _ErrorHere(
            compiler,
            "Sampler/Image can't be declared without uniform qualifier for global declaration");
    return 0;
}

/* Whether a struct (or array of structs) holds a sampler or image at any
 * depth of its fields. */
static bool _StructHoldsOpaque(const slsDATA_TYPE *type) {
    // Arrays of structs need no extra case, since elementType and fieldSpace describe the element.
    // The recursion ends because a GLSL struct cannot contain itself.
    if (!type || type->elementType != slvTYPE_STRUCT || !type->fieldSpace)
        return false;
    slmLIST_FOR_EACH(&type->fieldSpace->names, link) {
        const slsNAME *field = (const slsNAME *)link;
        if (field->type == slvNAME_FIELD && field->dataType &&
            (_IsOpaque(field->dataType) || _StructHoldsOpaque(field->dataType)))
            return true;
    }
    return false;
}

int32_t _CheckOpaqueVariableStorage(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (_CheckOpaqueTypeStorage(compiler, type) < 0)
        return ERR;
    /* Samplers and images are uniforms or parameters, also inside a struct. */
    if (type->qualifier != slvSTORAGE_UNIFORM && _StructHoldsOpaque(type))
        return _ErrorHere(compiler, "a struct containing a Sampler/Image can't be declared "
                                    "without uniform qualifier");
    return 0;
}

// The checks common to declarators with an initialiser, run before a name is created so that a
// refusal declares nothing. The storage check comes first, then the ban on initialised outputs in
// each version, and last a rule for ES alone.
int32_t _CommonCheckForVariableDecl(sloCOMPILER *compiler, slsDATA_TYPE *type, sloIR_BASE *init) {
    if (_CheckOpaqueVariableStorage(compiler, type) < 0)
        return ERR;
    /* Outputs take their values from the shader's statements only: an
     * initialiser is allowed on globals without storage qualifier, const
     * and (desktop) uniform ones, in every version. */
    if (init && (type->qualifier == slvSTORAGE_VARYING_OUT || type->qualifier == slvSTORAGE_OUT ||
                 type->qualifier == slvSTORAGE_FRAGMENT_OUT))
        return _ErrorAtNode(compiler, init, "an output variable can not have an initializer");
    // Desktop GLSL lets a global be initialised with a non-constant expression, so the rest
    // applies to ES only.
    if (!init || _Desktop(compiler))
        return 0;
    // The rule holds at global scope alone: a local variable may start from any expression.
    // Uniforms and the other storage kinds are not covered by this test.
    if (sloCOMPILER_GetCurrentSpace(compiler) == sloCOMPILER_GetGlobalSpace(compiler) &&
        (type->qualifier == slvSTORAGE_NONE || type->qualifier == slvSTORAGE_CONST) &&
        !_IsConstantNode(init)) {
        // For these patch numbers a non-constant global initialiser is accepted silently; it then
        // goes through the ordinary path and becomes an assignment.
        switch (sloCOMPILER_GetPatchID(compiler)) {
        case 44:
        case 45:
        case 84:
        case 98:
        case 109:
            return 0;
        default:
            break;
        }
        return _ErrorHere(
            compiler,
            "In declarations of global variables with no storage qualifier or with a const "
            "qualifier, any initializer must be a constant expression");
    }
    return 0;
}

// Selects the patch numbers for which _CheckDataTypePrecision may lower highp variables to
// mediump. A match alone changes nothing: the dual16 option must be set and the shader must be a
// fragment shader.
int32_t _checkPerfBenchUseDual16(uint32_t patchId) {
    switch (patchId) {
    case 6:
    case 7:
    case 8:
    case 10:
    case 27:
    case 30:
    case 90:
    case 93:
        return 1;
    default:
        return 0;
    }
}

// Checks and completes the precision of an ES declaration, writing the result into type. The
// declarators without an initialiser pass the declaration's own type, so the further declarators,
// which do not call this again, find the precision already filled in. Desktop compiles skip it
// entirely.
int32_t _CheckDataTypePrecision(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                const slsTOKEN_VALUE *ident) {
    if (!type || _Desktop(compiler))
        return 0;
    bool fragment = _Kind(compiler) == _FRAGMENT;
    // Floats and opaque types are the two groups for which a missing precision matters. An int or
    // uint without one passes silently.
    if (slIsFloatElementType(type->elementType)) {
        if (type->precision == slvPRECISION_DEFAULT) {
            // ES predefines a float precision for the other stages but not for fragment shaders,
            // so only there does a missing one need a warning, a substitute or an error.
            if (!fragment)
                return 0;
            if (!_Varno(compiler)) {
                sloCOMPILER_Report(compiler, ident ? ident->lineNo : 0, ident ? ident->stringNo : 0,
                                   slvREPORT_WARN,
                                   "missing precision for floating point type for variable: '%s'",
                                   _Ident(ident));
                // Compiles outside the _Varno versions get highp with a warning instead of an
                // error. This path returns at once, so the substituted highp is not lowered by the
                // dual-16 step below.
                type->precision = slvPRECISION_HIGH;
                return 0;
            }
            qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
            uint32_t given = option ? option->fragmentFpPrecision : 0;
            // The option value serves both as the precision to store and as the index into names:
            // 2 stores 2 and prints mediump. Values outside 1 to 3 count as not given and lead to
            // the error, and the range test also keeps the index inside the table.
            if (given >= 1 && given <= 3) {
                static const char *const names[] = {"", "lowp", "mediump", "highp"};
                type->precision = (uint8_t)given;
                sloCOMPILER_Report(
                    compiler, ident ? ident->lineNo : 0, ident ? ident->stringNo : 0,
                    slvREPORT_WARN,
                    "missing precision for floating point type for variable: '%s' -\n set to %s as "
                    "given by TC_OPTION -FRAGMENT_FP_PRECISION",
                    _Ident(ident), names[given]);
                return 0;
            }
            return _ErrorAtIdent(compiler, ident,
                                 "missing precision for floating point type for variable: '%s'");
        }
    } else if (_IsOpaque(type)) {
        if (type->precision == slvPRECISION_DEFAULT)
            return _ErrorAtIdent(compiler, ident,
                                 "missing precision for sampler type for variable: '%s'");
        if (!_IsImage(type))
            return 0;
    }
    /* Dual-16 lowering of highp locals and temporaries of fragment shaders. */
    if (fragment && type->precision == slvPRECISION_HIGH && type->qualifier == slvSTORAGE_NONE &&
        !_IsOpaque(type) && !_IsAtomic(type)) {
        // The storage test keeps interface variables and constants out, so only plain fragment
        // variables with an explicit or default highp can change, and then only if the option and
        // the patch number both agree.
        qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
        if (option && option->dual16 && _checkPerfBenchUseDual16(sloCOMPILER_GetPatchID(compiler)))
            type->precision = slvPRECISION_MEDIUM;
    }
    return 0;
}

// Applies the ES 3.10 image rules in order: a format must be given, a format other than the three
// r32 ones needs readonly or writeonly, and the format must suit the image's element kind. Types
// that are not images and older versions pass untouched.
int32_t _CheckImageFormat(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (!type || !_ES31(compiler) || !_IsImage(type))
        return 0;
    int32_t format = type->layout.imageFormat;
    if (format == 0)
        return _ErrorHere(compiler, "Any image variable must specify a format layout qualifier");
    if (format != _FMT_R32F && format != _FMT_R32I && format != _FMT_R32UI &&
        !(type->memoryAccess & (slvMEMORY_ACCESS_READONLY | slvMEMORY_ACCESS_WRITEONLY)))
        return _ErrorHere(
            compiler,
            "Except for image variables qualified with the format qualifiers r32f, r32i, and "
            "r32ui, image variables must specify either memory qualifier readonly or the "
            "memory qualifier writeonly.");
    // The format codes are grouped by kind: 6 to 9 for signed images, 10 to 13 for unsigned ones
    // and 1 to 5 for the rest. An r32i format, code 9, on an iimage2D lies within 6 to 9 and
    // passes; on an image2D it exceeds 5 and is a mismatch. A new format code must fall into the
    // right range or these bounds have to change.
    int32_t low, high;
    switch (type->elementType) {
    case slvTYPE_IIMAGE2D:
    case slvTYPE_IIMAGEBUFFER:
    case slvTYPE_IIMAGE2DARRAY:
    case slvTYPE_IIMAGE3D:
    case slvTYPE_IIMAGECUBE:
    case slvTYPE_IIMAGECUBEARRAY:
        low = 6, high = 9;
        break;
    case slvTYPE_UIMAGE2D:
    case slvTYPE_UIMAGEBUFFER:
    case slvTYPE_UIMAGE2DARRAY:
    case slvTYPE_UIMAGE3D:
    case slvTYPE_UIMAGECUBE:
    case slvTYPE_UIMAGECUBEARRAY:
        low = 10, high = 13;
        break;
    default:
        low = 1, high = 5;
        break;
    }
    if (format < low || format > high)
        return _ErrorHere(compiler, "Image type mismatch image format.");
    return 0;
}

// Looks through a struct's fields, and those of nested structs, for a type that cannot be
// interpolated, and stops at the first one. Arrays of such types are found as well, because
// elementType describes the array's element.
int32_t _ContainDoubleOrIntegerTypedField(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (!type || !type->fieldSpace)
        return 0;
    for (slsLIST_NODE *p = type->fieldSpace->names.next; p != &type->fieldSpace->names;
         p = p->next) {
        slsDATA_TYPE *field = ((slsNAME *)p)->dataType;
        if (!field)
            continue;
        if (field->elementType == slvTYPE_BOOL || field->elementType == slvTYPE_INT ||
            field->elementType == slvTYPE_UINT || field->elementType == slvTYPE_DOUBLE)
            return 1;
        if (_IsStruct(field) && _ContainDoubleOrIntegerTypedField(compiler, field))
            return 1;
    }
    return 0;
}

// Despite the name this is not a yes-or-no test: it returns 0 for an acceptable struct and a
// negative status, already reported, for one that is an array or holds arrays or structs. Callers
// must compare with < 0. isArrayDeclarator stands for brackets after the name, which are not part
// of type yet.
int32_t _IsSimpleStruct(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident, bool isArrayDeclarator,
                        slsDATA_TYPE *type) {
    if (isArrayDeclarator || type->arrayLength > 0)
        return _ErrorAtIdent(compiler, ident,
                             "shader can't contain an array of structuresoutput '%s'.");
    if (!type->fieldSpace)
        return 0;
    for (slsLIST_NODE *p = type->fieldSpace->names.next; p != &type->fieldSpace->names;
         p = p->next) {
        slsDATA_TYPE *field = ((slsNAME *)p)->dataType;
        if (!field)
            continue;
        if (field->arrayLength > 0)
            return _ErrorAtIdent(
                compiler, ident,
                "shader can't contain a structurethat contain an array for output '%s'.");
        if (_IsStruct(field))
            return _ErrorAtIdent(
                compiler, ident,
                "shader can't contain a structurethat contain a structure for output '%s'.");
    }
    return 0;
}

/* Fragment outputs of ES 3.10 and later take the default output layout's
 * identifier bits. */
static void _MakeFragmentOut(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    if (_ES31(compiler))
        type->layout.ids |= compiler->defaultOutLayout.layout.ids;
    type->qualifier = slvSTORAGE_FRAGMENT_OUT;
}

// Turns in and out as written in the source into the storage kind of the stage: a vertex in
// becomes an attribute, a fragment out a fragment output, and other ins and outs varyings. The
// type is changed in place and only after its checks pass, so a refused declaration keeps its
// original qualifier. A vertex or varying type converted earlier no longer matches IN or OUT and
// passes through unchanged.
int32_t _ParseUpdateVarnoQualifiers(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                    bool isArrayDeclarator, slsDATA_TYPE *type) {
    if (!type)
        return ERR;
    if (type->layout.ids != 0 && type->qualifier == slvSTORAGE_UNIFORM &&
        sloCOMPILER_IsES30Version(compiler))
        return _ErrorAtIdent(compiler, ident,
                             "uniform declared outside uniform block can't have layouts");
    uint32_t kind = _Kind(compiler);
    bool fragment = kind == _FRAGMENT;
    bool isDouble = type->elementType == slvTYPE_DOUBLE;
    // Brackets after the name have not been applied yet, so for in S s[3] the type still counts as
    // a non-array struct here; _IsSimpleStruct is told about the brackets separately.
    bool nonArrayStruct = _IsStruct(type) && !_IsArray(type);
    bool flat = type->interpolation == slvINTERPOLATION_FLAT;

    if (kind == _VERTEX) {
        if (type->qualifier == slvSTORAGE_IN) {
            // The array test sees only brackets written on the type, such as in float[2] a.
            // Brackets after the name are judged by _CheckErrorForArray.
            if (_IsScalarBool(type) || _IsOpaque(type) || _IsAtomic(type) || nonArrayStruct ||
                isDouble || (!_Desktop(compiler) && _IsArray(type)))
                return _ErrorAtIdent(compiler, ident, "vs input '%s' has wrong data type.");
            type->qualifier = slvSTORAGE_ATTRIBUTE;
        } else if (type->qualifier == slvSTORAGE_OUT) {
            if (_IsScalarBool(type) || _IsOpaque(type) || _IsAtomic(type))
                return _ErrorAtIdent(compiler, ident, "vs output '%s' has wrong data type.");
            if (nonArrayStruct) {
                // A struct output of a vertex shader is refused for these versions; where it is
                // allowed it must be simple, that is, neither an array nor a holder of arrays or
                // nested structs.
                if (sloCOMPILER_IsOGL13Version(compiler) || sloCOMPILER_IsOGL14Version(compiler) ||
                    !_Varno(compiler))
                    return _ErrorAtIdent(compiler, ident, "vertex varying '%s' cannot be a struct");
                if (_IsSimpleStruct(compiler, ident, isArrayDeclarator, type) < 0)
                    return ERR;
            }
            type->qualifier = slvSTORAGE_VARYING_OUT;
        }
        return 0;
    }

    // A type that already has fragment output storage skips the checks inside and only receives
    // the default layout bits again.
    if (type->qualifier == slvSTORAGE_FRAGMENT_OUT ||
        (fragment && type->qualifier == slvSTORAGE_OUT)) {
        if (fragment && type->qualifier == slvSTORAGE_OUT) {
            if (nonArrayStruct)
                return _ErrorAtIdent(compiler, ident, "fragment output '%s' cannot be structures");
            if (_IsScalarBool(type) || (type->matrixSize != 0 && !_IsArray(type)) ||
                _IsAtomic(type) || _IsOpaque(type) || isDouble)
                return _ErrorAtIdent(compiler, ident, "fragment output '%s' has wrong data type.");
        }
        _MakeFragmentOut(compiler, type);
        return 0;
    }
    // Reached by outputs of the stages other than vertex and fragment. Only patch outputs are held
    // to the simple-struct rule; per-vertex struct outputs may nest.
    if (type->qualifier == slvSTORAGE_OUT) {
        if (nonArrayStruct && (type->qualifierFlags & slmQUALIFIER_FLAG_PATCH) &&
            _IsSimpleStruct(compiler, ident, isArrayDeclarator, type) < 0)
            return ERR;
        type->qualifier = slvSTORAGE_VARYING_OUT;
        return 0;
    }
    if (type->qualifier == slvSTORAGE_IN) {
        // The struct and integer rules look at non-array types only. An input whose type is
        // already an array goes straight to the fragment checks below.
        if (!_IsArray(type)) {
            if (_IsStruct(type)) {
                if (_Desktop(compiler)) {
                    if (!_GL150OrLater(compiler))
                        return _ErrorAtIdent(compiler, ident, "input '%s' cannot be a struct");
                    // Integers and doubles cannot be interpolated between vertices, so a fragment
                    // input that contains one at some depth must be flat.
                    if (fragment && !flat && _ContainDoubleOrIntegerTypedField(compiler, type))
                        return _ErrorAtIdent(
                            compiler, ident,
                            "double-precision floating-point or integer typed input '%s' has to "
                            "have flat interpolation qualifier");
                } else {
                    if (!_Varno(compiler))
                        return _ErrorAtIdent(compiler, ident, "input '%s' cannot be a struct");
                    if ((fragment || (type->qualifierFlags & slmQUALIFIER_FLAG_PATCH)) &&
                        _IsSimpleStruct(compiler, ident, isArrayDeclarator, type) < 0)
                        return ERR;
                }
            } else if (slIsIntegerOrBoolElementType(type->elementType) && !flat &&
                       (fragment || kind == _COMPUTE)) {
                return _ErrorAtIdent(
                    compiler, ident,
                    "integer typed input '%s' has to have flat interpolation qualifier");
            }
        }
        if (fragment) {
            if (isDouble && !flat)
                return _ErrorAtIdent(compiler, ident,
                                     "double-precision floating-point typed input '%s' has to have "
                                     "flat interpolation qualifier");
            if (_IsScalarBool(type) || _IsOpaque(type) || _IsAtomic(type))
                return _ErrorAtIdent(compiler, ident, "fragment input '%s' has wrong data type.");
        }
        // Each input that gets here, in whatever non-vertex stage, becomes a varying input. Later
        // tests in the declarator actions look for this value, so they must run after the
        // conversion.
        type->qualifier = slvSTORAGE_VARYING_IN;
    }
    return 0;
}

// Checks a name followed by brackets, while type is still the element type without them. Both IN
// and ATTRIBUTE are tested because the first declarator calls this before
// _ParseUpdateVarnoQualifiers has converted a vertex input and further declarators call it
// afterwards.
int32_t _CheckErrorForArray(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                            slsDATA_TYPE *type) {
    bool attribute = type->qualifier == slvSTORAGE_ATTRIBUTE;
    if ((!_Varno(compiler) && (type->qualifier == slvSTORAGE_CONST || attribute)) ||
        ((sloCOMPILER_IsOGL11Version(compiler) || sloCOMPILER_IsOGL13Version(compiler) ||
          sloCOMPILER_IsOGL14Version(compiler)) &&
         attribute)) {
        sloCOMPILER_Report(compiler, ident ? ident->lineNo : 0, ident ? ident->stringNo : 0,
                           slvREPORT_ERROR,
                           "cannot declare the array: '%s' with the '%s' qualifier", _Ident(ident),
                           slGetStorageQualifierName(compiler, type->qualifier));
        return ERR;
    }
    if (type->qualifier == slvSTORAGE_IN && _Kind(compiler) == _VERTEX && !_GL150OrLater(compiler))
        return _ErrorAtIdent(compiler, ident, "vertex shader input '%s' cannot be arrays");
    return _CheckArrayOfArrayDeclarator(
        compiler, ident ? ident->lineNo : sloCOMPILER_GetCurrentLineNo(compiler),
        ident ? ident->stringNo : sloCOMPILER_GetCurrentStringNo(compiler), _Ident(ident), type);
}

int32_t _CheckArrayOfArrayDeclarator(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     const char *name, const slsDATA_TYPE *type) {
    // Since type does not include the name's brackets yet, an array here means a second dimension,
    // as in float[2] a[3]. Only ES 3.10 and later accept that.
    if (!_IsArray(type) || _ES31(compiler))
        return 0;
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                       "cannot declare array of array: '%s'", name ? name : "");
    return ERR;
}

// Inputs of the tessellation and geometry stages and outputs of tessellation control already spend
// one dimension on the vertices, so a second one is legitimate there. In other stages an in or out
// with several dimensions is refused.
int32_t _CheckErrorForArraysOfArrays(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                     slsDATA_TYPE *type) {
    uint32_t kind = _Kind(compiler);
    if (type->qualifier == slvSTORAGE_IN && kind != _TESS_CONTROL && kind != _TESS_EVAL &&
        kind != _GEOMETRY)
        return _ErrorAtIdent(compiler, ident, "Shader input '%s' cannot be arrays of arrays");
    if ((type->qualifier == slvSTORAGE_OUT || type->qualifier == slvSTORAGE_FRAGMENT_OUT) &&
        kind != _TESS_CONTROL)
        return _ErrorAtIdent(compiler, ident, "Shader output '%s' cannot be arrays of arrays");
    return 0;
}

/* Product of every array length of a type (1 for a non-array), saturated. */
static uint64_t _ElementCount(const slsDATA_TYPE *type) {
    uint64_t count = 1;
    int32_t n = _Dimensions(type);
    for (int32_t i = 0; i < n; i++) {
        int32_t length = type->arrayLengthList ? type->arrayLengthList[i] : type->arrayLength;
        // An unsized dimension adds no factor, so float[][3] counts 3.
        if (length <= 0)
            continue;
        // The division tests for overflow before multiplying. Once saturated, the count stays at
        // the maximum, which keeps a huge declaration from wrapping to a small count that would
        // fit.
        count = count > UINT64_MAX / (uint64_t)length ? UINT64_MAX : count * (uint64_t)length;
    }
    return count;
}

// Books the locations that the name's brackets add. For layout(location = 2) in vec4 a[3] the
// element type has booked location 2, total is 3 and booked is 1, so this call books 2 locations
// starting at 3. A declaration without a location books nothing. baseType is the type before the
// brackets and type the one with them.
int32_t _BookExplicitLocations(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                               slsDATA_TYPE *baseType, slsDATA_TYPE *type) {
    if (!(type->layout.ids & slmLAYOUT_LOCATION))
        return 0;
    /* The declaration's type already booked its own locations when its
     * qualifiers were applied (one location for a non-array input or output,
     * the operand count of a uniform); the declarator books the rest of the
     * array, so that the two bookings of one declaration do not collide. */
    int64_t location = type->layout.location;
    // Uniforms count logical operands, attributes and fragment outputs count array elements. The
    // other storage kinds return without booking here.
    uint64_t total, booked;
    if (type->qualifier == slvSTORAGE_UNIFORM) {
        total = slsDATA_TYPE_GetLogicalOperandCount(type, 0);
        booked = slsDATA_TYPE_GetLogicalOperandCount(baseType, 0);
    } else if (type->qualifier == slvSTORAGE_ATTRIBUTE) {
        total = _ElementCount(type);
        booked = 1;
    } else if (type->qualifier == slvSTORAGE_FRAGMENT_OUT) {
        total = _ElementCount(type);
        // A base type that is itself an array has booked one location per element. Lengths 0, -1
        // and 1 all mean a single booked location.
        booked = baseType->arrayLength < 2 ? 1u : (uint64_t)baseType->arrayLength;
    } else {
        return 0;
    }
    if (location < 0)
        booked = 0; /* refused as a whole below */
    if (total <= booked)
        return 0;
    // The sum is made in 64 bits and then clamped, so a location near INT32_MAX cannot wrap to a
    // low number and claim slots that belong to something else.
    int64_t first = location + (int64_t)booked;
    int32_t start = first > INT32_MAX ? INT32_MAX : (int32_t)first;
    uint64_t count = total - booked;
    if (type->qualifier == slvSTORAGE_UNIFORM) {
        if (sloCOMPILER_SetUniformLocationInUse(compiler, start, count) < 0)
            return _ErrorAtIdent(compiler, ident, "# of uniforms beyond limit");
    } else if (type->qualifier == slvSTORAGE_ATTRIBUTE) {
        if (sloCOMPILER_SetInputLocationInUse(compiler, start, count) < 0)
            return _ErrorAtIdent(compiler, ident, "# of attribute beyond limit");
    } else if (sloCOMPILER_SetOutputLocationInUse(compiler, start, count) < 0) {
        return _ErrorAtIdent(compiler, ident, "# of fragment shader outputs beyond limit");
    }
    return 0;
}

/* ---- Atomic-counter offsets -------------------------------------------------------- */

int32_t _ParseUpdateLayoutOffset(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                 slsDATA_TYPE *type) {
    // Gives an atomic counter its offset within its binding and moves the binding's next free
    // offset along. With nothing declared before, a lone counter gets offset 0 and leaves 4 as the
    // next; an array of 3 after it gets 4 and leaves 16. Without an identifier the offset becomes
    // the next one to use, but no space is consumed. Other types return at once.
    if (!type || !_IsAtomic(type))
        return 0;
    // Has to come before the cast below, which would turn a negative binding into a huge
    // valid-looking one.
    if (type->layout.binding < 0)
        return _ErrorHere(compiler, "invalid offset.");
    uint32_t binding = (uint32_t)type->layout.binding;
    slsLAYOUT_OFFSET *record = NULL;
    int32_t status = sloCOMPILER_SearchLayoutOffset(compiler, binding, &record);
    // The record for a binding is created when the first counter uses it, and later counters of
    // the same binding find it again.
    if (!record) {
        status = sloCOMPILER_ConstructLayoutOffset(compiler, binding, &record);
        if (status < 0 || !record)
            return status < 0 ? status : ERR;
    }
    /* Counters take 4 bytes per element; the binding's next offset is kept
     * in 64 bits so that it cannot wrap. */
    uint32_t size = slsDATA_TYPE_GetSize(type);
    // A size of 0 would give a step of 0, and the search loop below would then test the same
    // offset for ever.
    if (size == 0)
        size = 1;
    uint64_t step = 4ull * size;
    uint64_t limit = 0;
    qxGLSL_CAPS *caps = qxGetGLSLCaps();
    if (caps)
        limit = caps->limits[qxGLSL_MAX_ATOMIC_COUNTER_BUFFER_SIZE];
    uint64_t next = record->nextOffset;
    // An explicit offset must be a non-negative multiple of 4 and must not overlap a counter
    // already placed in the binding; it then restarts the running offset from that point, even if
    // it lies below the previous one.
    if (type->layout.ids & slmLAYOUT_OFFSET) {
        int32_t offset = type->layout.offset;
        if (offset < 0 || (offset % 4) != 0)
            return _ErrorHere(compiler, "invalid offset.");
        bool used = false;
        status = sloCOMPILER_FindLayoutOffsetInBinding(compiler, record, (uint32_t)offset, size,
                                                       ident != NULL, &used);
        if (status < 0)
            return status;
        if (used)
            return _ErrorHere(compiler, "overlaps offset.");
        next = (uint64_t)(uint32_t)offset;
    } else if (ident) {
        // Without an explicit offset the search starts at the running one and moves up by the size
        // of the whole variable until the range is free. An array of 3 therefore tries next, next
        // + 12, next + 24 and so on, and may pass over smaller gaps.
        uint64_t candidate = next;
        for (;;) {
            if (candidate > UINT32_MAX) {
                /* No free range left below 4 GiB: the loop must end. */
                return _ErrorHere(compiler, "The offset of Atomic Counter Layout is larger than "
                                            "MaxAtomicCounterBufferSize.");
            }
            bool used = false;
            status = sloCOMPILER_FindLayoutOffsetInBinding(compiler, record, (uint32_t)candidate,
                                                           size, true, &used);
            if (status < 0)
                return status;
            if (!used)
                break;
            candidate += step;
        }
        type->layout.offset = (int32_t)(uint32_t)candidate;
        next = candidate;
    } else {
        type->layout.offset = (int32_t)(uint32_t)next;
    }
    // From here on the type looks as if binding and offset had both been written in the source, so
    // later readers of the layout need no separate case for computed offsets.
    type->layout.ids |= slmLAYOUT_BINDING | slmLAYOUT_OFFSET;
    if (ident)
        next += step;
    // The running offset is stored before the limit is tested. The test allows equality: next is
    // the first byte after the variable, so a counter that ends exactly at the limit still fits.
    record->nextOffset = next;
    if (next > limit)
        return _ErrorHere(
            compiler,
            "The offset of Atomic Counter Layout is larger than MaxAtomicCounterBufferSize.");
    return 0;
}

/* ---- Declaring variables ------------------------------------------------------------- */

static bool _IsBindingAllowed(const slsDATA_TYPE *type) {
    return _IsOpaque(type) || _IsAtomic(type) || slIsBlockElementType(type->elementType);
}

/* A desktop array declared without a size (float a[];): a plain variable,
 * a uniform, or a varying of a vertex or fragment shader takes the size of
 * the largest constant subscript used, until a redeclaration gives one
 * (GLSL 1.10 on). Per-vertex arrays of the later stages take their size
 * from the stage's layout instead, and storage blocks keep their run-time
 * sized last member. */
static bool _ImplicitlySized(sloCOMPILER *compiler, const slsDATA_TYPE *type) {
    // With more than one dimension there is no implicit sizing, so float a[][3] is left to the
    // ordinary checks.
    if (!_Desktop(compiler) || type->arrayLength != -1 || type->arrayLengthCount > 1)
        return false;
    switch (type->qualifier) {
    case slvSTORAGE_NONE:
    case slvSTORAGE_UNIFORM:
        return true;
    case slvSTORAGE_VARYING_OUT:
    case slvSTORAGE_VARYING_IN:
        return _Kind(compiler) == _VERTEX || _Kind(compiler) == _FRAGMENT;
    default:
        return false;
    }
}

/* A desktop array declared without a size may be declared again in the
 * same scope as an array of the same type with a size (float a[]; ...
 * float a[4];): the first declaration takes the size, which may not leave
 * out an element a constant subscript already used (GLSL 1.10 on). Returns
 * 1 with the first declaration's name in *out when `type` redeclares one,
 * 0 when it declares a name of its own, or an error. */
static int32_t _RedeclareImplicitArraySize(sloCOMPILER *compiler, const slsDATA_TYPE *type,
                                           const slsTOKEN_VALUE *ident, slsNAME **out) {
    *out = NULL;
    if (!_Desktop(compiler) || type->arrayLength <= 0 || type->arrayLengthCount > 1)
        return 0;
    // Only a user variable that is flagged isUnsizedBlockMemberGL and does not belong to an
    // interface block qualifies; _ParseVariableDecl sets that flag on arrays accepted by
    // _ImplicitlySized. Anything else returns 0, and sloCOMPILER_CreateName then deals with the
    // name as a new one.
    slsNAME *first = NULL;
    if (slsNAME_SPACE_Search(compiler, compiler->currentSpace, ident->u.identifier, NULL, NULL, 0,
                             0, &first) < 0 ||
        !first || first->type != slvNAME_VARIABLE || first->isBuiltIn || !first->dataType ||
        !first->dataType->isUnsizedBlockMemberGL || first->u.variableInfo.interfaceBlock)
        return 0;
    slsDATA_TYPE *old = first->dataType;
    // Field spaces are compared by address, so two structs with identical fields but separate
    // declarations count as different types.
    if (old->elementType != type->elementType || old->vectorSize != type->vectorSize ||
        old->matrixSize != type->matrixSize || old->fieldSpace != type->fieldSpace ||
        old->qualifier != type->qualifier || old->interpolation != type->interpolation ||
        old->precision != type->precision) {
        _ReportAt(compiler, ident, "redeclaration of array '%s' with a different type",
                  ident->u.identifier);
        return ERR;
    }
    /* The unsized array has grown to its largest constant subscript + 1. */
    if (old->arrayLength > type->arrayLength) {
        // Example: after float a[]; and a use of a[5] the array has grown to 6, so float a[4]; is
        // refused and the message names element 5, the highest one in use.
        sloCOMPILER_Report(compiler, ident->lineNo, ident->stringNo, slvREPORT_ERROR,
                           "array '%s' redeclared with size %d, but element %d is already used",
                           ident->u.identifier, (int)type->arrayLength, (int)old->arrayLength - 1);
        return ERR;
    }
    old->arrayLength = type->arrayLength;
    if (old->arrayLengthList && old->arrayLengthCount > 0)
        old->arrayLengthList[0] = type->arrayLength;
    // With the flag cleared the array is an ordinary sized one, so a further declaration of the
    // same name no longer matches the search above and is not taken for a size.
    old->isUnsizedBlockMemberGL = 0;
    *out = first;
    return 1;
}

/* Layouts describe interfaces: a plain or constant variable takes none (a
 * layout on a bare struct declaration declares no variable and is left). */
static int32_t _CheckLayoutStorage(sloCOMPILER *compiler, const slsDATA_TYPE *type,
                                   const slsTOKEN_VALUE *ident) {
    if ((type->qualifier == slvSTORAGE_NONE || type->qualifier == slvSTORAGE_CONST) &&
        type->layout.ids != 0)
        return _ErrorAtIdent(compiler, ident,
                             "layout qualifiers apply to uniform, buffer, in and out declarations "
                             "only, not to '%s'");
    return 0;
}

// The common end of the declarators without an initialiser: it checks, clones the type, and then
// either completes an earlier unsized array or creates a new name. It expects storage qualifiers
// already converted for the stage and array brackets already merged into type.
int32_t _ParseVariableDecl(sloCOMPILER *compiler, slsDATA_TYPE *type, const slsTOKEN_VALUE *ident) {
    if (!type || !ident)
        return ERR;
    if (_CheckLayoutStorage(compiler, type, ident) < 0)
        return ERR;
    if (type->qualifier == slvSTORAGE_CONST)
        return _ErrorAtIdent(compiler, ident,
                             "require the initializer for the 'const' variable: '%s'");
    if ((type->layout.ids & slmLAYOUT_BINDING) && !_IsBindingAllowed(type))
        return _ErrorAtIdent(compiler, ident, "binding qualifier should not be used by '%s'");
    slsDATA_TYPE *clone = NULL;
    // Each name gets a type of its own. The counter offset and the implicit size are written into
    // it later, and with a shared type the variables of uniform atomic_uint a, b; would overwrite
    // each other's offset.
    int32_t status = slsDATA_TYPE_Clone(compiler, type->qualifier, type->precision, type, &clone);
    if (status < 0 || !clone)
        return status < 0 ? status : ERR;
    if (_ImplicitlySized(compiler, clone))
        clone->isUnsizedBlockMemberGL = 1;
    slsNAME *name = NULL;
    status = _RedeclareImplicitArraySize(compiler, clone, ident, &name);
    if (status < 0)
        return status;
    // The earlier name has taken the size, so creating another one would declare the variable
    // twice. The clone is simply not used.
    if (status == 1)
        return 0;
    // From here the name exists, and it stays declared even if the geometry size check or the
    // offset step below fails; later uses then do not cause follow-up messages about an unknown
    // name.
    status = sloCOMPILER_CreateName(compiler, ident->lineNo, ident->stringNo, slvNAME_VARIABLE,
                                    clone, ident->u.identifier, 0, 1, &name);
    if (status < 0 || !name)
        return status < 0 ? status : ERR;
    if (clone->qualifier == slvSTORAGE_SHARED)
        sloCOMPILER_AddSharedVariable(compiler, name);
    if ((status = slCheckGeometryInputArraySize(compiler, name)) < 0)
        return status;
    // The offset status is held until the end, so that the local flag is set and the dump written
    // for the declared name even when the offset was refused.
    status = _ParseUpdateLayoutOffset(compiler, ident, clone);
    name->u.variableInfo.isLocal = slNameIsLocal(compiler, name) ? 1u : 0u;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<VARIABLE_DECL line=\"%d\" string=\"%d\" name=\"%s\" />", (int)ident->lineNo,
                     (int)ident->stringNo, ident->u.identifier);
    return status < 0 ? status : 0;
}

/* Vertex inputs are arrays only on desktop 1.50, 3.30 and 4.00. */
static int32_t _CheckVertexInputArray(sloCOMPILER *compiler, const slsTOKEN_VALUE *ident,
                                      slsDATA_TYPE *type) {
    if (type->qualifier == slvSTORAGE_ATTRIBUTE && _Kind(compiler) == _VERTEX &&
        !_GL150OrLater(compiler))
        return _ErrorAtIdent(compiler, ident, "vertex shader input '%s' cannot be arrays");
    return 0;
}

int32_t _ParseArrayVariableDecl(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                const slsTOKEN_VALUE *ident) {
    if (_CheckVertexInputArray(compiler, ident, type) < 0)
        return ERR;
    return _ParseVariableDecl(compiler, type, ident);
}

/* The constant expr converted implicitly to type (an element kind the
 * version converts to, same shape), folded; NULL when it does not convert. */
static sloIR_EXPR *_ConvertedConstant(sloCOMPILER *compiler, sloIR_EXPR *expr, slsDATA_TYPE *type) {
    // Converting takes two calls: the first plans the target type on the operand, the second
    // builds the converted node. If the result is not a constant it is dropped, since a const
    // variable must have a known value.
    if (!sloCOMPILER_ExtensionEnabled(compiler, slvIMPLICIT_CONVERSION_EXTENSION) ||
        !slConvertsImplicitly(compiler, expr->dataType, type) ||
        slMakeImplicitConversionForOperand(compiler, BASE(expr), type) < 0)
        return NULL;
    sloIR_EXPR *converted = _MakeImplicitConversionExpr(compiler, expr);
    if (!converted || !_IsConstantNode(BASE(converted)) ||
        !slsDATA_TYPE_IsInitializableTo(type, converted->dataType))
        return NULL;
    return converted;
}

// Declares a name and decides what becomes of its initialiser: a const variable keeps the constant
// and returns it as the statement, a uniform stores it with the name and returns no statement, and
// any other variable yields an assignment. A return of 0 with a NULL statement is therefore valid.
// Unlike _ParseVariableDecl it does not clone type, so the callers here pass one made for this
// declarator.
int32_t _ParseVariableDeclWithInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                          const slsTOKEN_VALUE *ident, sloIR_BASE *init,
                                          bool constToUniform, sloIR_BASE **outStatement) {
    *outStatement = NULL;
    if (!init || !type || !ident)
        return ERR;
    if (_CheckLayoutStorage(compiler, type, ident) < 0)
        return ERR;
    slsNAME *name = NULL;
    // The initialiser has been parsed before the name is created, so in int x = x; the right-hand
    // x refers to an outer variable, as GLSL scoping requires.
    int32_t status =
        sloCOMPILER_CreateName(compiler, ident->lineNo, ident->stringNo, slvNAME_VARIABLE, type,
                               ident->u.identifier, 0, 1, &name);
    if (status < 0 || !name)
        return status < 0 ? status : ERR;
    if (type->qualifier == slvSTORAGE_SHARED)
        sloCOMPILER_AddSharedVariable(compiler, name);
    name->u.variableInfo.constToUniform = constToUniform ? 1u : 0u;
    // A const array moved to uniform storage is no local variable even when it was written inside
    // a function, so the flag is not computed for it.
    if (!constToUniform)
        name->u.variableInfo.isLocal = slNameIsLocal(compiler, name) ? 1u : 0u;

    sloIR_BASE *statement = NULL;
    if (type->qualifier == slvSTORAGE_CONST) {
        if (!_IsConstantNode(init))
            return _ErrorAtNode(compiler, init, "require a constant expression");
        sloIR_CONSTANT *constant = (sloIR_CONSTANT *)init;
        slsDATA_TYPE *initType = constant->exprBase.dataType;
        if (initType && !slsDATA_TYPE_IsInitializableTo(type, initType)) {
            /* A constant initialiser converts as any other one does where
             * the version converts implicitly ('const float f = 3;'): the
             * conversion folds into a constant of the declared type. */
            sloIR_EXPR *converted = _ConvertedConstant(compiler, sloIR_AsExpr(init), type);
            if (!converted)
                return _ReportErrorForDismatchedType(compiler);
            init = BASE(converted);
            constant = (sloIR_CONSTANT *)init;
        }
        // The links go both ways: the name leads to its constant value, and the constant knows
        // which variable it belongs to. After an implicit conversion both must refer to the
        // converted node, so this follows the conversion.
        name->u.variableInfo.constant = constant;
        constant->variable = name;
        statement = init;
    } else {
        sloIR_VARIABLE *variable = NULL;
        // A reference to the new variable is built so that the initialiser can be checked by the
        // rules for an ordinary assignment. That check may also plan a conversion in toBeDataType,
        // which is read just below.
        status =
            sloIR_VARIABLE_Construct(compiler, ident->lineNo, ident->stringNo, name, &variable);
        if (status < 0 || !variable)
            return status < 0 ? status : ERR;
        if (_CheckErrorForAssignmentExpr(compiler, sloIR_AsExpr(BASE(variable)),
                                         sloIR_AsExpr(init)) < 0)
            return ERR;
        slsDATA_TYPE *planned = sloIR_AsExpr(init)->toBeDataType;
        slsDATA_TYPE *own = sloIR_AsExpr(init)->dataType;
        // Only a difference in element type needs a conversion node, as when an int expression
        // initialises a float. A planned type that differs in nothing else leaves the initialiser
        // as it is.
        if (planned && own && planned->elementType != own->elementType) {
            init = BASE(_MakeImplicitConversionExpr(compiler, sloIR_AsExpr(init)));
            if (!init)
                return ERR;
        }
        // Shader code cannot assign to a uniform, so its initial value is kept with the name
        // instead of becoming a statement.
        if (name->u.variableInfo.isDesktopUniform || constToUniform) {
            name->u.variableInfo.initExpr = init;
        } else {
            sloIR_BINARY_EXPR *assign = NULL;
            status = sloIR_BINARY_EXPR_Construct(compiler, ident->lineNo, ident->stringNo, 0,
                                                 slvBINARY_ASSIGN, BASE(variable), init, &assign);
            if (status < 0 || !assign)
                return status < 0 ? status : ERR;
            statement = BASE(assign);
        }
    }
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<VARIABLE_DECL_WITH_INITIALIZER line=\"%d\" string=\"%d\" dataType=\"0x%x\" "
                     "identifier=\"%s\" "
                     "initializer=\"0x%x\" />",
                     (int)ident->lineNo, (int)ident->stringNo, (unsigned)(uintptr_t)type,
                     ident->u.identifier, (unsigned)(uintptr_t)init);
    *outStatement = statement;
    return 0;
}

int32_t _ParseArrayVariableDeclWithInitializer(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                               const slsTOKEN_VALUE *ident, sloIR_BASE *init,
                                               sloIR_BASE **outStatement) {
    *outStatement = NULL;
    if (_CheckVertexInputArray(compiler, ident, type) < 0)
        return ERR;
    return _ParseVariableDeclWithInitializer(compiler, type, ident, init, false, outStatement);
}

// Returns the statement, or NULL both when the declaration was refused and when it needs no
// statement, as for a uniform. Callers cannot tell the two apart by the result. The type is
// changed in place by the length, precision and qualifier steps, so it should be a private copy.
sloIR_BASE *_ParseVariableDeclWithInitializerAndAssign(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                                       const slsTOKEN_VALUE *ident,
                                                       sloIR_BASE *init, bool skipPrecisionCheck) {
    if (!type || !init)
        return NULL;
    if (_Varno(compiler))
        _TakeInitializerLength(type, init);
    if (!skipPrecisionCheck && _CheckDataTypePrecision(compiler, type, ident) < 0)
        return NULL;
    sloIR_BASE *statement = NULL;
    if (_Varno(compiler)) {
        if (_ParseUpdateVarnoQualifiers(compiler, ident, false, type) < 0)
            return NULL;
        if (_IsArray(type)) {
            // The initialiser had its chance to supply the length above, so a dimension that is
            // still unsized has no source left.
            if (_HasUnsizedDimension(type)) {
                _ErrorAtIdent(compiler, ident,
                              "unspecified array size in variable type declaration");
                return NULL;
            }
            _ParseArrayVariableDeclWithInitializer(compiler, type, ident, init, &statement);
            return statement;
        }
    }
    _ParseVariableDeclWithInitializer(compiler, type, ident, init, false, &statement);
    return statement;
}

/* ---- First declarators ------------------------------------------------------------------- */

static slsDATA_TYPE *_TypeValue(const slsTOKEN_VALUE *v) {
    return v ? (slsDATA_TYPE *)v->node : NULL;
}
static sloIR_BASE *_NodeValue(const slsTOKEN_VALUE *v) {
    return v ? (sloIR_BASE *)v->node : NULL;
}
static slsDECLARATION_LIST *_ListValue(const slsTOKEN_VALUE *v) {
    return v ? (slsDECLARATION_LIST *)v->node : NULL;
}

/* Uniforms and storage declarations take the default layout of their kind. */
static void _MergeDefaultLayout(sloCOMPILER *compiler, slsDATA_TYPE *type) {
    const slsLAYOUT_QUALIFIER *from = NULL;
    switch (type->qualifier) {
    case slvSTORAGE_STORAGE_BLOCK:
    case slvSTORAGE_STORAGE_BLOCK_MEMBER:
        from = &compiler->defaultBufferLayout;
        break;
    case slvSTORAGE_UNIFORM:
    case slvSTORAGE_UNIFORM_BLOCK_MEMBER:
        from = &compiler->defaultUniformLayout;
        break;
    default:
        return;
    }
    // The two flags tell the merge whether the type is an atomic counter and whether it is a block
    // member. The result goes into the type's own layout, and the compiler's defaults are only
    // read.
    sloCOMPILER_MergeInterFaceLayoutId(compiler, from, _IsAtomic(type),
                                       type->qualifier == slvSTORAGE_STORAGE_BLOCK_MEMBER ||
                                           type->qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER,
                                       &type->layout);
}

/* The per-vertex inputs and outputs of the stages that work on a whole
 * primitive or patch hold one value per vertex, so they are arrays:
 * geometry inputs, tessellation control inputs and outputs and tessellation
 * evaluation inputs, except the patch ones. The name is still declared, so
 * later checks and uses see it; the error fails the compile. */
static void _CheckPerVertexArray(sloCOMPILER *compiler, const slsDATA_TYPE *type,
                                 const slsTOKEN_VALUE *ident) {
    if (_IsArray(type) || (type->qualifierFlags & slmQUALIFIER_FLAG_PATCH))
        return;
    // Both spellings are tested because the first declarator gets here before its qualifier is
    // converted, and a further declarator sees the type that the first one has already converted.
    const bool input = type->qualifier == slvSTORAGE_IN || type->qualifier == slvSTORAGE_VARYING_IN;
    const bool output =
        type->qualifier == slvSTORAGE_OUT || type->qualifier == slvSTORAGE_VARYING_OUT;
    const char *message = NULL;
    switch (_Kind(compiler)) {
    case _GEOMETRY:
        // Geometry outputs are written one vertex at a time, and tessellation evaluation produces
        // a single vertex, so neither has a rule for outputs here.
        message = input ? "geometry shader input '%s' must be declared as an array" : NULL;
        break;
    case _TESS_CONTROL:
        message = input    ? "tessellation control shader input '%s' must be declared as an array"
                  : output ? "tessellation control shader output '%s' must be declared as an array"
                           : NULL;
        break;
    case _TESS_EVAL:
        message =
            input ? "tessellation evaluation shader input '%s' must be declared as an array" : NULL;
        break;
    default:
        break;
    }
    if (message != NULL)
        _ErrorAtIdent(compiler, ident, message);
}

// Handles the first declarator without brackets after the name, such as float a or float[3] a. The
// list is created before the checks, so a refused first name does not keep the rest of the
// declaration from finding its type.
void slParseNonArrayVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    slsDATA_TYPE *type = _TypeValue(a1);
    slsDECLARATION_LIST *list = slDeclarationListCreate(compiler, type, NULL);
    _SetList(result, list);
    if (!type || !a2)
        return;
    if (_CheckOpaqueVariableStorage(compiler, type) < 0)
        return;
    _CheckPerVertexArray(compiler, type, a2);
    if (_CheckDataTypePrecision(compiler, type, a2) < 0)
        return;
    if (_CheckImageFormat(compiler, type) < 0)
        return;
    // No initialiser follows and the name has no brackets, so nothing could complete a type such
    // as float[].
    if (_HasUnsizedDimension(type)) {
        _ErrorAtIdent(compiler, a2, "unspecified array size in variable type declaration");
        return;
    }
    if (_Varno(compiler)) {
        // The type changed here is the one the list holds. Further declarators therefore see the
        // stage's storage kind at once and do not repeat the conversion.
        if (_ParseUpdateVarnoQualifiers(compiler, a2, false, type) < 0)
            return;
        if (_IsArray(type)) {
            if (_Dimensions(type) == 1) {
                _ParseArrayVariableDecl(compiler, type, a2);
                return;
            }
            if (_CheckErrorForArraysOfArrays(compiler, a2, type) < 0)
                return;
        }
        _MergeDefaultLayout(compiler, type);
    }
    _ParseVariableDecl(compiler, type, a2);
}

static sloIR_BASE *_NewLengthConstant(sloCOMPILER *compiler, const slsTOKEN_VALUE *at,
                                      int32_t length) {
    slsDATA_TYPE *type = NULL;
    if (sloCOMPILER_CreateDataType(compiler, T_INT, NULL, &type) < 0 || !type)
        return NULL;
    type->qualifier = slvSTORAGE_CONST;
    sloIR_CONSTANT *constant = NULL;
    if (sloIR_CONSTANT_Construct(compiler, at->lineNo, at->stringNo, type, &constant) < 0 ||
        !constant)
        return NULL;
    // Constant values are stored as 32-bit words, so a length of -1 would be kept as 0xFFFFFFFF
    // and read back as -1 by the signed cast in _EvaluateExprToArrayLength.
    uint32_t word = (uint32_t)length;
    if (sloIR_CONSTANT_AddValues(compiler, constant, 1, &word) < 0)
        return NULL;
    return BASE(constant);
}

/* Inserts a new outer dimension (arrays of arrays written type[] name[]). */
static int32_t _InsertOuterDimension(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                     sloIR_BASE *lengthExpr, slsDATA_TYPE **out) {
    // No expression means an unsized outer dimension, -1. The new dimension goes in front:
    // float[3] a[2] is an array of 2 elements of type float[3], so its lengths read 2, 3. The
    // length expression is consumed on success.
    int32_t length = -1;
    if (lengthExpr && _EvaluateExprToArrayLength(compiler, lengthExpr, true, true, &length) < 0)
        return ERR;
    return sloCOMPILER_InsertArrayForDataType(compiler, type, length, out);
}

// Handles the first declarator with brackets after the name. The order of steps matters: the test
// for unsized ES arrays and _CheckErrorForArray read the qualifier as written, then
// _ParseUpdateVarnoQualifiers converts it, and the length choice for tessellation further down
// expects the converted form.
void slParseArrayVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                              const slsTOKEN_VALUE *a3) {
    slsDATA_TYPE *type = _TypeValue(a1);
    sloIR_BASE *lengthExpr = _NodeValue(a3);
    _SetList(result, slDeclarationListCreate(compiler, type, NULL));
    if (!type || !a2)
        return;
    uint32_t kind = _Kind(compiler);
    // ES requires a size except for the per-vertex arrays of the tessellation and geometry stages,
    // whose length comes from the stage. Desktop arrays pass, because their size may be settled
    // later.
    if (!lengthExpr && !_Desktop(compiler)) {
        bool tess = kind == _TESS_CONTROL || kind == _TESS_EVAL;
        bool allowed =
            (tess && (type->qualifier == slvSTORAGE_IN || type->qualifier == slvSTORAGE_OUT)) ||
            (kind == _GEOMETRY && type->qualifier == slvSTORAGE_IN);
        if (!allowed) {
            _ErrorAtIdent(compiler, a2, "unspecified array size in variable declaration");
            return;
        }
    }
    if (_CheckOpaqueVariableStorage(compiler, type) < 0)
        return;
    // This concerns the brackets on the type, not those after the name: in float[] a[2] the inner
    // dimension stays unknown whatever the name adds.
    if (_HasUnsizedDimension(type)) {
        _ErrorAtIdent(compiler, a2, "unspecified array size in variable type declaration");
        return;
    }
    if (_CheckImageFormat(compiler, type) < 0 || _CheckDataTypePrecision(compiler, type, a2) < 0 ||
        _CheckErrorForArray(compiler, a2, type) < 0)
        return;
    if (_Varno(compiler) && _ParseUpdateVarnoQualifiers(compiler, a2, true, type) < 0)
        return;
    slsDATA_TYPE *arrayType = NULL;
    if (_IsArray(type)) {
        if (!_ES31(compiler)) {
            _ReportAt(compiler, NULL, "%s", " This GLSL version can't support arrays of arrays.");
            return;
        }
        if (_CheckDataTypePrecision(compiler, type, a2) < 0 ||
            _CheckErrorForArraysOfArrays(compiler, a2, type) < 0)
            return;
        if (_InsertOuterDimension(compiler, type, lengthExpr, &arrayType) < 0 || !arrayType)
            return;
    } else {
        int32_t length = -1;
        if (!lengthExpr) {
            if ((kind == _TESS_CONTROL || kind == _TESS_EVAL) &&
                type->qualifier == slvSTORAGE_VARYING_IN) {
                // An unsized tessellation input is sized at once from the default output layout's
                // maxPatchVertices. Other unsized arrays keep -1 and are settled in or after
                // _ParseVariableDecl, for example by the geometry input check.
                length = compiler->defaultOutLayout.layout.maxPatchVertices;
            } else if (kind == _TESS_EVAL && type->qualifier == slvSTORAGE_VARYING_OUT) {
                _ErrorAtIdent(compiler, a2, "\"%s\" can't be unsized array.");
                return;
            }
        }
        if (_ParseArrayLengthDataType(compiler, type, lengthExpr, NULL, length, true, &arrayType) <
                0 ||
            !arrayType)
            return;
    }
    // Booking comes before the name is declared, so a declaration whose extra locations do not fit
    // leaves no variable behind. Both types are needed: the difference between them is what the
    // brackets added.
    if (_BookExplicitLocations(compiler, a2, type, arrayType) < 0)
        return;
    _ParseVariableDecl(compiler, arrayType, a2);
}

// Handles the first declarator with an initialiser and no brackets after the name. Types with up
// to one dimension go through _ParseVariableDeclWithInitializerAndAssign; arrays of arrays have
// their open dimensions matched against the initialiser first.
void slParseVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                        const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                        const slsTOKEN_VALUE *a3) {
    slsDATA_TYPE *type = _TypeValue(a1);
    sloIR_BASE *init = _NodeValue(a3);
    slsDECLARATION_LIST *list = slDeclarationListCreate(compiler, type, NULL);
    _SetList(result, list);
    if (!type || !init || !a2 || !list)
        return;
    if (_CommonCheckForVariableDecl(compiler, type, init) < 0)
        return;
    slsDATA_TYPE *clone = NULL;
    // The clone keeps the declaration's type as written. In float[] a = float[2](...), b =
    // float[3](...); the length 2 goes into the copy for a, so b still starts from an unsized type
    // and can take 3.
    if (slsDATA_TYPE_Clone(compiler, type->qualifier, type->precision, type, &clone) < 0 || !clone)
        return;
    if (_Varno(compiler))
        _TakeInitializerLength(clone, init);
    sloIR_BASE *statement = NULL;
    if (_Dimensions(clone) <= 1) {
        statement = _ParseVariableDeclWithInitializerAndAssign(compiler, clone, a2, init, false);
    } else {
        if (_CheckErrorForArraysOfArrays(compiler, a2, clone) < 0)
            return;
        if (_ParseUpdateVarnoQualifiers(compiler, a2, false, clone) < 0)
            return;
        if (_UpdateDataTypeForArraysOfArraysInitializer(compiler, clone, _TypeOf(init)) < 0)
            return;
        _ParseVariableDeclWithInitializer(compiler, clone, a2, init, false, &statement);
    }
    // The list is new and empty, so the statement can be stored directly. It may be NULL after an
    // error or for a uniform, and the list then just carries the type.
    list->initStatement = statement;
}

// Handles the first declarator with both brackets and an initialiser. It may first move a large
// const array to uniform storage, then gives empty brackets the initialiser's length, and finally
// follows one of two paths, depending on whether the type already was an array.
void slParseArrayVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                             const slsTOKEN_VALUE *a3, const slsTOKEN_VALUE *a4) {
    slsDATA_TYPE *type = _TypeValue(a1);
    sloIR_BASE *lengthExpr = _NodeValue(a3);
    sloIR_BASE *init = _NodeValue(a4);
    slsDECLARATION_LIST *list = slDeclarationListCreate(compiler, type, NULL);
    _SetList(result, list);
    if (!init || !a2 || !list)
        return;
    bool constToUniform = false;
    slsDATA_TYPE *initType = _TypeOf(init);
    // Every condition must hold: the compile flag is set, the length is written out and const, and
    // both the type and the initialiser are const, with at least 32 stored values and no struct.
    // So const float t[32] with a constant initialiser qualifies and const float t[31] does not.
    if ((compiler->compileFlags & slvOPTIMIZATION_CONST_ARRAY_INIT) && lengthExpr &&
        _TypeOf(lengthExpr) && _TypeOf(lengthExpr)->qualifier == slvSTORAGE_CONST && initType &&
        initType->qualifier == slvSTORAGE_CONST && _IsConstantNode(init) &&
        ((sloIR_CONSTANT *)init)->valueCount >= 32 && type && type->qualifier == slvSTORAGE_CONST &&
        !_IsStruct(type)) {
        type->qualifier = slvSTORAGE_UNIFORM;
        // The flag travels with the changed qualifier: it makes _ParseVariableDeclWithInitializer
        // keep the values with the name as a uniform's initial value instead of building an
        // assignment.
        constToUniform = true;
    }
    if (!type)
        return;
    if (_CommonCheckForVariableDecl(compiler, type, init) < 0)
        return;
    // Empty brackets are replaced by a constant made from the initialiser's outer length, so both
    // paths below can treat a[] = ... like a sized array. It is placed at the name so that a
    // message about the length points there.
    if (!lengthExpr && _Varno(compiler) && initType)
        lengthExpr = _NewLengthConstant(compiler, a2, initType->arrayLength);
    if (_CheckDataTypePrecision(compiler, type, a2) < 0)
        return;
    if (!_Varno(compiler)) {
        _ErrorAtIdent(compiler, a2, "Array initializer not allowed");
        return;
    }
    if (_CheckErrorForArray(compiler, a2, type) < 0)
        return;
    if (_ParseUpdateVarnoQualifiers(compiler, a2, true, type) < 0)
        return;
    slsDATA_TYPE *arrayType = NULL;
    sloIR_BASE *statement = NULL;
    if (!_IsArray(type)) {
        if (_ParseArrayLengthDataType(compiler, type, lengthExpr, init, -1, true, &arrayType) < 0 ||
            !arrayType)
            return;
        if (_ParseVariableDeclWithInitializer(compiler, arrayType, a2, init, constToUniform,
                                              &statement) < 0)
            return;
    } else {
        if (!_ES31(compiler)) {
            _ErrorAtIdent(compiler, a2, " This GLSL version can't support arrays of arrays.");
            return;
        }
        if (_CheckDataTypePrecision(compiler, type, a2) < 0 ||
            _CheckErrorForArraysOfArrays(compiler, a2, type) < 0)
            return;
        if (_InsertOuterDimension(compiler, type, lengthExpr, &arrayType) < 0 || !arrayType)
            return;
        // The outer length is in place by now. This step fills unsized inner dimensions from the
        // initialiser and refuses a different number or size of dimensions.
        if (_UpdateDataTypeForArraysOfArraysInitializer(compiler, arrayType, initType) < 0)
            return;
        if (_ParseVariableDeclWithInitializer(compiler, arrayType, a2, init, constToUniform,
                                              &statement) < 0)
            return;
    }
    list->initStatement = statement;
}

/* ---- Further declarators ----------------------------------------------------------------- */

void slParseNonArrayVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    slsDECLARATION_LIST *list = _ListValue(a1);
    _SetList(result, list);
    if (!list || !list->dataType || !a2)
        return;
    slsDATA_TYPE *type = list->dataType;
    // Repeated for each name, because the message is given per variable; by now the qualifier is
    // usually in its converted form, which the check also accepts.
    _CheckPerVertexArray(compiler, type, a2);
    if (_HasUnsizedDimension(type)) {
        _ErrorAtIdent(compiler, a2, "unspecified array size in variable type declaration");
        return;
    }
    if (_Varno(compiler) && _IsArray(type) && _Dimensions(type) == 1) {
        _ParseArrayVariableDecl(compiler, type, a2);
        return;
    }
    if (_CheckImageFormat(compiler, type) < 0)
        return;
    _ParseVariableDecl(compiler, type, a2);
}

// Handles a further declarator with brackets, such as b in float a, b[2]. The brackets belong to
// this name alone, so a new array type is built from the list's type, and the list keeps its own
// for the names that follow.
void slParseArrayVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3) {
    slsDECLARATION_LIST *list = _ListValue(a1);
    sloIR_BASE *lengthExpr = _NodeValue(a3);
    _SetList(result, list);
    if (!list || !list->dataType || !a2)
        return;
    slsDATA_TYPE *type = list->dataType;
    if (_HasUnsizedDimension(type)) {
        _ErrorAtIdent(compiler, a2, "unspecified array size in variable type declaration");
        return;
    }
    if (_CheckErrorForArray(compiler, a2, type) < 0)
        return;
    if (_Varno(compiler) && !lengthExpr && _HasUnsizedDimension(type))
        return;
    if (_CheckImageFormat(compiler, type) < 0)
        return;
    slsDATA_TYPE *arrayType = NULL;
    if (_IsArray(type)) {
        if (!_ES31(compiler)) {
            _ErrorAtIdent(compiler, a2, " This GLSL version can't support arrays of arrays.");
            return;
        }
        // An array type with brackets after the name gains an outer dimension: in float[3] a, b[2]
        // the variable b becomes float[2][3] while a stays float[3].
        if (_InsertOuterDimension(compiler, type, lengthExpr, &arrayType) < 0)
            return;
    } else if (_ParseArrayLengthDataType(compiler, type, lengthExpr, NULL, -1, true, &arrayType) <
               0) {
        return;
    }
    if (!arrayType)
        return;
    _ParseVariableDecl(compiler, arrayType, a2);
}

/* A further declarator with initialiser on a given type. */
static void _FurtherWithInitializer(sloCOMPILER *compiler, slsDECLARATION_LIST *list,
                                    slsDATA_TYPE *type, const slsTOKEN_VALUE *ident,
                                    sloIR_BASE *init) {
    if (_CommonCheckForVariableDecl(compiler, type, init) < 0)
        return;
    slsDATA_TYPE *clone = NULL;
    // Cloned for the same reason as in the first declarator: the length taken from this
    // initialiser must not become visible to the next name in the list.
    if (slsDATA_TYPE_Clone(compiler, type->qualifier, type->precision, type, &clone) < 0 || !clone)
        return;
    sloIR_BASE *statement = NULL;
    int32_t status;
    if (_Varno(compiler)) {
        _TakeInitializerLength(clone, init);
        if (_Dimensions(clone) > 1) {
            // Needed before the name is created, because the clone becomes the variable's type as
            // it stands and must have its dimensions complete by then.
            if (_UpdateDataTypeForArraysOfArraysInitializer(compiler, clone, _TypeOf(init)) < 0)
                return;
            status =
                _ParseVariableDeclWithInitializer(compiler, clone, ident, init, false, &statement);
        } else if (_Dimensions(clone) == 1) {
            status =
                _ParseArrayVariableDeclWithInitializer(compiler, clone, ident, init, &statement);
        } else {
            status =
                _ParseVariableDeclWithInitializer(compiler, clone, ident, init, false, &statement);
        }
    } else {
        status = _ParseVariableDeclWithInitializer(compiler, clone, ident, init, false, &statement);
    }
    // A refused declarator adds nothing, so the statements of its neighbours survive. A success
    // without a statement passes NULL, which the list ignores.
    if (status >= 0)
        slDeclarationListAddStatement(compiler, list, statement);
}

void slParseVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                         const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                         const slsTOKEN_VALUE *a3) {
    slsDECLARATION_LIST *list = _ListValue(a1);
    sloIR_BASE *init = _NodeValue(a3);
    _SetList(result, list);
    if (!list || !list->dataType || !init || !a2)
        return;
    _FurtherWithInitializer(compiler, list, list->dataType, a2, init);
}

// Handles a further declarator with both brackets and an initialiser. Versions without array
// initialisers are refused before a length is evaluated. The move of large const arrays to uniform
// storage belongs to the first declarator only and is not tried here.
void slParseArrayVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                              const slsTOKEN_VALUE *a3, const slsTOKEN_VALUE *a4) {
    slsDECLARATION_LIST *list = _ListValue(a1);
    sloIR_BASE *lengthExpr = _NodeValue(a3);
    sloIR_BASE *init = _NodeValue(a4);
    _SetList(result, list);
    if (!list || !list->dataType || !a2 || !init)
        return;
    slsDATA_TYPE *type = list->dataType;
    if (!_Varno(compiler)) {
        _ErrorAtIdent(compiler, a2, "Array initializer not allowed");
        return;
    }
    if (_CommonCheckForVariableDecl(compiler, type, init) < 0 ||
        _CheckErrorForArray(compiler, a2, type) < 0)
        return;
    slsDATA_TYPE *arrayType = NULL;
    if (_IsArray(type)) {
        if (!_ES31(compiler)) {
            _ErrorAtIdent(compiler, a2, " This GLSL version can't support arrays of arrays.");
            return;
        }
        if (_InsertOuterDimension(compiler, type, lengthExpr, &arrayType) < 0 || !arrayType)
            return;
        if (_UpdateDataTypeForArraysOfArraysInitializer(compiler, arrayType, _TypeOf(init)) < 0)
            return;
        sloIR_BASE *statement = NULL;
        if (_ParseVariableDeclWithInitializer(compiler, arrayType, a2, init, false, &statement) >=
            0)
            slDeclarationListAddStatement(compiler, list, statement);
        return;
    }
    // Here the initialiser is handed to the helper directly, so for b[] = float[3](...) the length
    // 3 comes from its type and no length constant has to be made. The array type is new, and the
    // rest runs like a declarator without brackets.
    if (_ParseArrayLengthDataType(compiler, type, lengthExpr, init, -1, true, &arrayType) < 0 ||
        !arrayType)
        return;
    _FurtherWithInitializer(compiler, list, arrayType, a2, init);
}

// Ends a declaration by unwrapping its list into what the enclosing block needs: the single
// statement, the set of statements, or NULL when nothing has to be executed. A NULL node is normal
// for float a; and is not an error by itself.
void slParseDeclaration(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    slsDECLARATION_LIST *list = _ListValue(a1);
    result->extra = NULL;
    result->node = NULL;
    if (!list)
        return;
    // The order of these tests relies on slDeclarationListAddStatement clearing initStatement when
    // it creates the set. The size error is left for the case with no statement at all, such as
    // float[]; where nothing could have supplied the length.
    if (list->initStatement)
        result->node = list->initStatement;
    else if (list->statementSet)
        result->node = list->statementSet;
    else if (list->dataType && _HasUnsizedDimension(list->dataType))
        _ErrorHere(compiler, "Empty declaration can't have unspecified array size.");
}

/* ---- Array types of the grammar -------------------------------------------------------- */

void slParseArrayDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    slsDATA_TYPE *base = _TypeValue(a1);
    sloIR_BASE *lengthExpr = _NodeValue(a2);
    result->node = NULL;
    result->extra = NULL;
    if (!base)
        return;
    if (sloCOMPILER_IsOGL11Version(compiler)) {
        /* array types (float[2]) and so array constructors came with GLSL 1.20 */
        _ErrorHere(compiler, "array type specifiers need GLSL 1.20 or later");
        return;
    }
    // Empty brackets give -1 and are accepted at this point, since float[] may still be completed
    // by an initialiser; the declarator actions refuse the type later if it stays open. Written
    // lengths must be positive.
    int32_t length = -1;
    if (lengthExpr && _EvaluateExprToArrayLength(compiler, lengthExpr, true, true, &length) < 0)
        return;
    slsDATA_TYPE *type = NULL;
    if (sloCOMPILER_CreateArrayDataType(compiler, base, length, &type) < 0)
        return;
    result->node = type;
}

// Builds a type with several bracket pairs, such as float[2][3]. On success the node is the
// finished type, and on each refusal it stays NULL, which later actions take as an error already
// reported or handled.
void slParseArrayListDataType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    slsDATA_TYPE *base = _TypeValue(a1);
    slsLIST_NODE *lengths = a2 ? (slsLIST_NODE *)a2->node : NULL;
    result->node = NULL;
    result->extra = NULL;
    if (!_ES31(compiler)) {
        _ErrorHere(compiler, " This GLSL version can't support arrays of arrays.");
        return;
    }
    if (!lengths) {
        _ErrorHere(compiler, "unspecified array size in variable declaration");
        return;
    }
    if (!base)
        return;
    slsDATA_TYPE *type = NULL;
    // Positive lengths are not demanded, because an empty pair of brackets arrives as the constant
    // -1 and has to survive as an unsized dimension. The call also releases the list, so a2's node
    // must not be used after it.
    if (_ParseArraysOfArraysDataType(compiler, base, lengths, false, &type) < 0)
        return;
    result->node = type;
}
