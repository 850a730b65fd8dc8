/* Expression actions of function calls and constructors: the call header
 * (a function name or a type used as constructor), its arguments, and the
 * finished call, which is checked against the constructed type or bound to
 * a function overload, folded when every operand is a constant, and
 * otherwise kept as a polynary node.
 *
 * A NULL header or operand was already reported: the action then yields
 * NULL silently, so one error is reported once. */
#include <stdio.h>
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_constant_lists.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_call.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"
#include "kal_os.h"

// Evaluates its argument twice, so pass a plain variable. A NULL cell and a cell with a NULL node
// both give NULL.
#define EXPR(v) ((sloIR_EXPR *)((v) ? (v)->node : NULL))
// Valid only because sloIR_BASE is the first member of every expression struct it is applied to.
#define BASE(e) ((sloIR_BASE *)(e))

/* Qualifier flag of a type whose precision was written in the source. */
#define slmPRECISION_EXPLICIT 0x4000u
/* Built-in function flag: argument count and generic samplers are free, and
 * the argument checks of ordinary calls are skipped. */
#define slmFUNC_FLAG_FREE_ARGUMENTS 0x4u
/* Tessellation control shader kind. */
#define slmSHADER_KIND_TESS_CONTROL 9u

// Reports at the position of a node. The pointer is untyped so that calls and operands both fit,
// but it must point to something that begins with sloIR_BASE. The message goes through "%s", so a
// percent sign in it is printed as it stands.
static void _ErrorAt(sloCOMPILER *compiler, const void *node, const char *message) {
    const sloIR_BASE *b = (const sloIR_BASE *)node;
    sloCOMPILER_Report(compiler, b->lineNo, b->stringNo, slvREPORT_ERROR, "%s", message);
}
// Reports at the parser's current position, which can be further on than the operand that caused
// the error. The array constructors use it for their type mismatches.
static void _ErrorHere(sloCOMPILER *compiler, const char *message) {
    sloCOMPILER_Report(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
                       sloCOMPILER_GetCurrentStringNo(compiler), slvREPORT_ERROR, "%s", message);
}

static int _IsConstant(const sloIR_EXPR *e) {
    return sloIR_OBJECT_GetType(&e->base) == slvIR_CONSTANT;
}
// Looks at the shape only and says nothing about the element kind, so a caller that needs a
// numeric or boolean scalar must also test the kind, as the single-operand case of the vector
// constructor does.
static int _IsScalar(const slsDATA_TYPE *t) {
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}
static int _IsMatrix(const slsDATA_TYPE *t) {
    return t->matrixSize != 0;
}
// A negative length counts as an array too. The length lists use -1 for a dimension without a
// size, so this must not be narrowed to a test for positive lengths.
static int _IsArray(const slsDATA_TYPE *t) {
    return t->arrayLength != 0;
}
static int _IsIntLike(const slsDATA_TYPE *t) {
    return slIsIntegerOrBoolElementType(t->elementType);
}
static int _IsFloatLike(const slsDATA_TYPE *t) {
    return slIsFloatElementType(t->elementType);
}
/* bool, int, uint, float, double or half. */
static int _IsBoolToHalf(const slsDATA_TYPE *t) {
    // Relies on these six kinds being neighbours in the element type enum. A kind inserted between
    // bool and half would be accepted by the array constructor checks as well.
    return t->elementType >= slvTYPE_BOOL && t->elementType <= slvTYPE_HALF;
}
/* A constructor operand: an integer-like non-matrix or a float-like value, never an array. */
static int _IsConstructorOperand(const slsDATA_TYPE *t) {
    // The matrix test applies to the integer-like kinds only, so a float-like matrix is a valid
    // operand and an integer-like one is not.
    return ((_IsIntLike(t) && !_IsMatrix(t)) || _IsFloatLike(t)) && !_IsArray(t);
}
// The type an operand will have once its planned implicit conversion is applied, or its own type
// when none is planned. Type checks compare this one, so that an int given for a float passes
// after the conversion has been planned.
static const slsDATA_TYPE *_ConvType(const sloIR_EXPR *e) {
    return e->toBeDataType ? e->toBeDataType : e->dataType;
}

static int _IsConstructorKind(uint32_t kind) {
    // The range depends on the enum order from the float constructor to the last double matrix.
    // The two array kinds are tested separately.
    return (kind >= slvPOLYNARY_CONSTRUCT_FLOAT && kind <= slvPOLYNARY_CONSTRUCT_DMAT4X3) ||
           kind == slvPOLYNARY_CONSTRUCT_ARRAY || kind == slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS;
}

/* ---- Type names and constructor kinds ----------------------------------- */

/* Polynary kind of a constructor of a non-array type token; 0 for a token
 * that cannot be constructed. */
static uint32_t _ConstructorKind(uint32_t token) {
    // Works on the parser's type token, not on the element kind, since one element kind covers
    // many shapes. A new constructible type needs a case here and a kind inside the matching range
    // tested by slParseFuncCallExprAsExpr.
    switch (token) {
    case T_FLOAT:
        return slvPOLYNARY_CONSTRUCT_FLOAT;
    case T_DOUBLE:
        return slvPOLYNARY_CONSTRUCT_DOUBLE;
    case T_INT:
        return slvPOLYNARY_CONSTRUCT_INT;
    case T_UINT:
        return slvPOLYNARY_CONSTRUCT_UNSIGNED_INT;
    case T_BOOL:
        return slvPOLYNARY_CONSTRUCT_BOOL;
    case T_HALF:
        return slvPOLYNARY_CONSTRUCT_HALF;
    case T_VEC2:
        return slvPOLYNARY_CONSTRUCT_VEC2;
    case T_VEC3:
        return slvPOLYNARY_CONSTRUCT_VEC3;
    case T_VEC4:
        return slvPOLYNARY_CONSTRUCT_VEC4;
    case T_BVEC2:
        return slvPOLYNARY_CONSTRUCT_BVEC2;
    case T_BVEC3:
        return slvPOLYNARY_CONSTRUCT_BVEC3;
    case T_BVEC4:
        return slvPOLYNARY_CONSTRUCT_BVEC4;
    case T_IVEC2:
        return slvPOLYNARY_CONSTRUCT_IVEC2;
    case T_IVEC3:
        return slvPOLYNARY_CONSTRUCT_IVEC3;
    case T_IVEC4:
        return slvPOLYNARY_CONSTRUCT_IVEC4;
    case T_UVEC2:
        return slvPOLYNARY_CONSTRUCT_UVEC2;
    case T_UVEC3:
        return slvPOLYNARY_CONSTRUCT_UVEC3;
    case T_UVEC4:
        return slvPOLYNARY_CONSTRUCT_UVEC4;
    case T_DVEC2:
        return slvPOLYNARY_CONSTRUCT_DVEC2;
    case T_DVEC3:
        return slvPOLYNARY_CONSTRUCT_DVEC3;
    case T_DVEC4:
        return slvPOLYNARY_CONSTRUCT_DVEC4;
    case T_HVEC2:
        return slvPOLYNARY_CONSTRUCT_HVEC2;
    case T_HVEC3:
        return slvPOLYNARY_CONSTRUCT_HVEC3;
    case T_HVEC4:
        return slvPOLYNARY_CONSTRUCT_HVEC4;
    case T_MAT2:
        return slvPOLYNARY_CONSTRUCT_MAT2;
    case T_MAT2X3:
        return slvPOLYNARY_CONSTRUCT_MAT2X3;
    case T_MAT2X4:
        return slvPOLYNARY_CONSTRUCT_MAT2X4;
    case T_MAT3:
        return slvPOLYNARY_CONSTRUCT_MAT3;
    case T_MAT3X2:
        return slvPOLYNARY_CONSTRUCT_MAT3X2;
    case T_MAT3X4:
        return slvPOLYNARY_CONSTRUCT_MAT3X4;
    case T_MAT4:
        return slvPOLYNARY_CONSTRUCT_MAT4;
    case T_MAT4X2:
        return slvPOLYNARY_CONSTRUCT_MAT4X2;
    case T_MAT4X3:
        return slvPOLYNARY_CONSTRUCT_MAT4X3;
    case T_HMAT2:
        return slvPOLYNARY_CONSTRUCT_HMAT2;
    case T_HMAT2X3:
        return slvPOLYNARY_CONSTRUCT_HMAT2X3;
    case T_HMAT2X4:
        return slvPOLYNARY_CONSTRUCT_HMAT2X4;
    case T_HMAT3:
        return slvPOLYNARY_CONSTRUCT_HMAT3;
    case T_HMAT3X2:
        return slvPOLYNARY_CONSTRUCT_HMAT3X2;
    case T_HMAT3X4:
        return slvPOLYNARY_CONSTRUCT_HMAT3X4;
    case T_HMAT4:
        return slvPOLYNARY_CONSTRUCT_HMAT4;
    case T_HMAT4X2:
        return slvPOLYNARY_CONSTRUCT_HMAT4X2;
    case T_HMAT4X3:
        return slvPOLYNARY_CONSTRUCT_HMAT4X3;
    case T_DMAT2:
        return slvPOLYNARY_CONSTRUCT_DMAT2;
    case T_DMAT2X3:
        return slvPOLYNARY_CONSTRUCT_DMAT2X3;
    case T_DMAT2X4:
        return slvPOLYNARY_CONSTRUCT_DMAT2X4;
    case T_DMAT3:
        return slvPOLYNARY_CONSTRUCT_DMAT3;
    case T_DMAT3X2:
        return slvPOLYNARY_CONSTRUCT_DMAT3X2;
    case T_DMAT3X4:
        return slvPOLYNARY_CONSTRUCT_DMAT3X4;
    case T_DMAT4:
        return slvPOLYNARY_CONSTRUCT_DMAT4;
    case T_DMAT4X2:
        return slvPOLYNARY_CONSTRUCT_DMAT4X2;
    case T_DMAT4X3:
        return slvPOLYNARY_CONSTRUCT_DMAT4X3;
    case T_STRUCT:
        return slvPOLYNARY_CONSTRUCT_STRUCT;
    default:
        // The header action turns this 0 into the "invalid constructor type" error.
        return 0;
    }
}

/* ---- Operand walks --------------------------------------------------------- */

static uint32_t _OperandCount(const sloIR_POLYNARY_EXPR *call) {
    // Walks the whole list on each call, so callers keep the result in a local when they need it
    // more than once.
    uint32_t n = 0;
    if (call->operands == NULL)
        return 0;
    // The list is circular and its head sits inside the set, so the walk ends on coming back to
    // the head. The head itself is not an operand.
    for (const slsLIST_NODE *node = call->operands->members.next; node != &call->operands->members;
         node = node->next)
        n++;
    return n;
}

// A call without a set and a call with an empty set both give NULL. The cast needs the list link
// to be the very first member of an expression.
static sloIR_EXPR *_FirstOperand(const sloIR_POLYNARY_EXPR *call) {
    if (call->operands == NULL || call->operands->members.next == &call->operands->members)
        return NULL;
    return (sloIR_EXPR *)call->operands->members.next;
}

/* The operand after e, or NULL after the last. */
static sloIR_EXPR *_NextOperand(const sloIR_POLYNARY_EXPR *call, const sloIR_EXPR *e) {
    // Reads the link inside e, so e must still be in this call's list. A loop that detaches
    // operands has to fetch the next one beforehand.
    const slsLIST_NODE *next = e->base.node.next;
    return next == &call->operands->members ? NULL : (sloIR_EXPR *)next;
}

// The step expression runs after the body and follows e's own link, so the body must not detach or
// move e.
#define slmFOR_EACH_OPERAND(call, e)                                                               \
    for (sloIR_EXPR *e = _FirstOperand(call); e != NULL; e = _NextOperand(call, e))

/* ---- Header and arguments ------------------------------------------------------- */

void slParseFuncCallHeaderExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    result->node = NULL;
    if (a1 == NULL)
        return;
    // A named call fills symbol and leaves type NULL until the call is bound. A constructor fills
    // type and leaves symbol NULL. The kind is what later selects the check to run.
    uint32_t kind = 0;
    const char *symbol = NULL;
    slsDATA_TYPE *type = NULL;

    if (a1->token == T_IDENTIFIER) {
        symbol = a1->u.identifier;
        slsNAME *name = NULL;
        sloCOMPILER_SearchName(compiler, symbol, true, &name);
        // A name that is not found is no error at this point. It becomes an ordinary call, and the
        // overload is looked up only when the call is finished, because the argument types are not
        // known before that.
        if (name != NULL && name->type != slvNAME_FUNCTION) {
            // A variable may be called only if its type carries a subroutine type. Any other
            // non-function name found here hides the function of the same name and is refused.
            if (name->type == slvNAME_VARIABLE && name->dataType != NULL &&
                name->dataType->subroutineType != NULL) {
                kind = slvPOLYNARY_SUBROUTINE_FUNC_CALL;
            } else {
                sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                                   "invalid to calling hidden function: '%s'", symbol);
                return;
            }
        } else {
            // A built-in that belongs to an extension is refused here, before its arguments are
            // parsed.
            if (sloCOMPILER_BuiltinFuncEnabled(compiler, symbol) < 0) {
                sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                                   "invalid call function '%s', require enabling the extension",
                                   symbol);
                return;
            }
            kind = slvPOLYNARY_FUNC_CALL;
        }
    } else if (a1->token == T_DATA_TYPE) {
        slsDATA_TYPE *given = (slsDATA_TYPE *)a1->node;
        if (given == NULL) {
            sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                               "invalid constructor type: '%s'", "");
            return;
        }
        // More than one length makes an array of arrays. For example, float[3] has one length and
        // takes the plain array kind, while float[2][3] has two.
        if (given->arrayLength != 0) {
            kind = given->arrayLengthCount > 1 ? slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS
                                               : slvPOLYNARY_CONSTRUCT_ARRAY;
        } else {
            kind = _ConstructorKind(given->type);
            if (kind == 0) {
                sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                                   "invalid constructor type: '%s'", _GetTypeName(given->type));
                return;
            }
        }
        // The call works on a clone because the later checks write the outer length and the
        // precision into it. Without the clone those writes would change the type object that the
        // source named.
        if (sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, given->precision, given, &type) <
            0)
            return;
    } else {
        // Any other token gives a NULL header without a message.
        return;
    }

    sloIR_POLYNARY_EXPR *call = NULL;
    if (sloIR_POLYNARY_EXPR_Construct(compiler, a1->lineNo, a1->stringNo, kind, type, symbol,
                                      &call) < 0 ||
        !call)
        return;
    result->node = call;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<FUNC_CALL_HEADER type=\"%s\" line=\"%d\" string=\"%d\" />",
                     slGetIRPolynaryExprTypeName(kind), (int)a1->lineNo, (int)a1->stringNo);
}

// Together with _IsIntImage this sorts image kinds for the atomic format rule. A kind in neither
// list is treated as unsigned there, so a new image kind must be added to the right list.
static int _IsFloatImage(uint32_t kind) {
    return kind == slvTYPE_IMAGE2D || kind == slvTYPE_IMAGE2DARRAY || kind == slvTYPE_IMAGE3D ||
           kind == slvTYPE_IMAGECUBE || kind == slvTYPE_IMAGECUBEARRAY ||
           kind == slvTYPE_IMAGEBUFFER;
}
static int _IsIntImage(uint32_t kind) {
    return kind == slvTYPE_IIMAGE2D || kind == slvTYPE_IIMAGE2DARRAY || kind == slvTYPE_IIMAGE3D ||
           kind == slvTYPE_IIMAGECUBE || kind == slvTYPE_IIMAGECUBEARRAY ||
           kind == slvTYPE_IIMAGEBUFFER;
}

/* Image format codes of the atomic-capable formats. */
#define slmIMAGE_FORMAT_R32F 3
#define slmIMAGE_FORMAT_R32I 9
#define slmIMAGE_FORMAT_R32UI 13

// Only the leading characters count, so "imageAtomicAdd" matches "imageAtomic". A NULL text
// matches nothing.
static int _HasPrefix(const char *text, const char *prefix) {
    return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* Memory-access and format rules of an image argument; 0 or -2001. */
static int32_t _CheckImageArgument(sloCOMPILER *compiler, const char *function, sloIR_EXPR *e) {
    // Goes by the function's name in the source, since the overload is not bound while arguments
    // are still being added. At most one message is chosen, and it is reported at the argument.
    const slsDATA_TYPE *t = e->dataType;
    int readOnly = (t->memoryAccess & slvMEMORY_ACCESS_READONLY) != 0;
    int writeOnly = (t->memoryAccess & slvMEMORY_ACCESS_WRITEONLY) != 0;
    const char *message = NULL;
    // A function outside the three prefixes, such as imageSize, leaves the message NULL and passes
    // with any access qualifier and format.
    if (_HasPrefix(function, "imageStore")) {
        if (readOnly)
            message = "readonly image cannot be used in imageStore";
    } else if (_HasPrefix(function, "imageLoad")) {
        if (writeOnly)
            message = "writeonly image cannot be used in imageLoad";
    } else if (_HasPrefix(function, "imageAtomic")) {
        int32_t format = (int32_t)t->layout.imageFormat;
        // An atomic both reads and writes the image, so either qualifier rules it out. This is
        // tested before the format, and an image that breaks both rules gets the access message.
        if (readOnly || writeOnly) {
            message = "readonly/writeonly image cannot be used in imageAtomicXXX";
        } else if (_IsFloatImage(t->elementType)) {
            // The required format follows the image's element kind. For example, an image2D
            // declared r32f has code 3 and passes, while an iimage2D must have code 9.
            if (format != slmIMAGE_FORMAT_R32F)
                message = "float image used in imageAtomicXXX must be in r32f format";
        } else if (_IsIntImage(t->elementType)) {
            if (format != slmIMAGE_FORMAT_R32I)
                message = "integer image used in imageAtomicXXX must be in r32i format";
        } else if (format != slmIMAGE_FORMAT_R32UI) {
            message = "unsigned integer image used in imageAtomicXXX must be in r32ui format";
        }
    }
    if (message == NULL)
        return slvSTATUS_OK;
    _ErrorAt(compiler, e, message);
    return slvSTATUS_COMPILE_ERROR;
}

void slParseFuncCallArgument(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    // Adds one argument and returns the same call node, so the actions chain from left to right.
    // When an argument is refused the result is NULL, and the rest of the call is dropped without
    // further errors.
    sloIR_POLYNARY_EXPR *call = (sloIR_POLYNARY_EXPR *)(a1 ? a1->node : NULL);
    sloIR_EXPR *e = EXPR(a2);
    result->node = NULL;
    if (call == NULL || e == NULL || e->dataType == NULL)
        return;
    // The set is created by the first argument. A call without arguments therefore keeps operands
    // NULL, which the operand walks treat as empty.
    if (call->operands == NULL && sloIR_SET_Construct(compiler, e->base.lineNo, e->base.stringNo,
                                                      slvSET_EXPRESSION, &call->operands) < 0)
        return;
    if (call->type == slvPOLYNARY_FUNC_CALL && slIsImageElementType(e->dataType->elementType) &&
        _CheckImageArgument(compiler, call->funcSymbol, e) < 0)
        return;
    // An array that takes its size implicitly has no final length yet, so its type could not be
    // matched against a parameter. Constructors are exempt from this test.
    const slsNAME *unsized = call->type == slvPOLYNARY_FUNC_CALL ? slImplicitlySizedArray(e) : NULL;
    if (unsized) {
        sloCOMPILER_Report(compiler, e->base.lineNo, e->base.stringNo, slvREPORT_ERROR,
                           "'%s' must be redeclared with a size before it is passed to a function",
                           unsized->symbol);
        return;
    }
    // Links the expression in through its own list node, so it can be a member of one set at a
    // time.
    if (sloIR_SET_AddMember(compiler, call->operands, BASE(e)) < 0)
        return;
    result->node = call;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "<FUNC_CALL_ARGUMENT />");
}

/* ---- Constructor checks ------------------------------------------------------------ */

static int32_t _CheckErrorAsScalarConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    // Demands exactly one operand, but that operand may have more than one component: float(v)
    // with a vec3 passes.
    if (_OperandCount(call) != 1) {
        _ErrorAt(compiler, call, "require one expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    sloIR_EXPR *e = _FirstOperand(call);
    // A precision written on the constructor is refused when its operand is constant. This is
    // reported before the operand's type is looked at.
    if ((call->exprBase.dataType->qualifierFlags & slmPRECISION_EXPLICIT) &&
        e->dataType->qualifier == slvSTORAGE_CONST) {
        _ErrorAt(compiler, e, "Literal constants do not have precision qualifiers.");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!_IsConstructorOperand(e->dataType)) {
        _ErrorAt(compiler, e, "require an boolean or integer or floating-point typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// Counts components, not operands, against the size of the target. For vec4(vec2, float, float)
// the running count goes 2, 3, 4 and matches the size 4. The vector and matrix forms differ only
// in how a single matrix operand is treated.
int32_t _CheckErrorAsVectorOrMatrixConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call,
                                               int isVector) {
    uint32_t count = _OperandCount(call);
    if (count == 0) {
        _ErrorAt(compiler, call, "require at least one expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    const slsDATA_TYPE *target = call->exprBase.dataType;
    uint32_t size = slsDATA_TYPE_GetSize(target);
    uint32_t counted = 0;
    int allConstant = 1;
    slmFOR_EACH_OPERAND(call, e) {
        if (!_IsConstructorOperand(e->dataType)) {
            _ErrorAt(compiler, e,
                     "require any boolean or integer or floating-point typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        // Tested before the operand is added, so the last operand used may overrun but no further
        // one may follow. vec3(vec2, vec2) passes: the second operand starts at 2, below 3, and
        // the count ends at 4. In vec2(a, b, c) with scalars, c starts at 2 and is refused.
        if (counted >= size) {
            _ErrorAt(compiler, call, "too many expressions in the constructor");
            return slvSTATUS_COMPILE_ERROR;
        }
        counted += slsDATA_TYPE_GetSize(e->dataType);
        if (!_IsConstant(e))
            allConstant = 0;
    }
    // Unlike the scalar check, this looks for operands that are constant nodes, and all of them
    // must be. One non-constant operand makes the written precision acceptable.
    if (allConstant && (target->qualifierFlags & slmPRECISION_EXPLICIT)) {
        _ErrorAt(compiler, call, "Literal constants do not have precision qualifiers.");
        return slvSTATUS_COMPILE_ERROR;
    }
    // These two forms are complete although they may bring too few components, so they must return
    // before the shortage test. mat3(1.0) counts 1 against 9 and would otherwise fail. The same
    // holds for a matrix built from a smaller matrix.
    if (count == 1) {
        const slsDATA_TYPE *t = _FirstOperand(call)->dataType;
        if (_IsScalar(t) && _IsBoolToHalf(t))
            return slvSTATUS_OK;
        if (!isVector && _IsMatrix(t))
            return slvSTATUS_OK;
    }
    // Reached by a single vector as well: vec4(v) with a vec3 counts 3 against 4 and is refused.
    if (counted < size) {
        _ErrorAt(compiler, call, "require more expressions");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// Walks the fields and the operands side by side in declaration order, so each field needs exactly
// one operand. Besides checking, it records each planned conversion in toBeDataType, which the
// finishing action then turns into constructor calls.
int32_t _CheckErrorAsStructConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    sloIR_EXPR *e = _FirstOperand(call);
    if (e == NULL) {
        _ErrorAt(compiler, call, "require at least one expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    slsNAME_SPACE *fields = call->exprBase.dataType->fieldSpace;
    /* Each argument converts to its field's type as an initialiser does
     * (s(1) for a float field where the version converts implicitly). */
    const int convert = sloCOMPILER_ExtensionEnabled(compiler, slvIMPLICIT_CONVERSION_EXTENSION);
    if (fields != NULL) {
        for (slsLIST_NODE *node = fields->names.next; node != &fields->names; node = node->next) {
            slsNAME *field = (slsNAME *)node;
            // The operands ran out while fields are left.
            if (e == NULL) {
                _ErrorAt(compiler, call, "require more expressions");
                return slvSTATUS_COMPILE_ERROR;
            }
            // Starts from the operand's own type, so that a plan from an earlier step cannot leak
            // into the comparison below.
            e->toBeDataType = e->dataType;
            if (convert && field->dataType != NULL &&
                slConvertsImplicitly(compiler, e->dataType, field->dataType)) {
                int32_t status =
                    slMakeImplicitConversionForOperand(compiler, BASE(e), field->dataType);
                if (status < 0)
                    return status;
            }
            // Compares the type after conversion. A field without a type can match nothing and
            // counts as a mismatch.
            if (field->dataType == NULL || !slsDATA_TYPE_IsEqual(_ConvType(e), field->dataType)) {
                _ErrorAt(compiler, e, "require the same typed expression");
                return slvSTATUS_COMPILE_ERROR;
            }
            e = _NextOperand(call, e);
        }
    }
    // An operand left after the last field is one too many. A struct type without a field list
    // ends here too, since its first operand is still unused.
    if (e != NULL) {
        _ErrorAt(compiler, e, "too many expressions");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* Sets the outermost length of an array type (and the first entry of its
 * length list). */
static void _SetOuterLength(slsDATA_TYPE *type, int32_t n) {
    // The outer length is held twice, in arrayLength and as entry 0 of the list. Writing both here
    // keeps them equal.
    type->arrayLength = n;
    if (type->arrayLengthList != NULL && type->arrayLengthCount >= 1)
        type->arrayLengthList[0] = n;
}

// Checks each operand against the element type, plans conversions where the language version has
// them, and finally gives the type its length. An unsized float[](a, b, c) leaves here with length
// 3.
int32_t _CheckErrorAsArrayConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    slsDATA_TYPE *type = call->exprBase.dataType;
    uint32_t n = _OperandCount(call);
    // Only a type with a written size is compared. float[2](a, b, c) has 3 operands against 2 and
    // is refused, while an unsized type passes on.
    if (type->arrayLength >= 1 && n != (uint32_t)type->arrayLength) {
        _ErrorAt(compiler, call, "expected number of elements for array not matching");
        return slvSTATUS_COMPILE_ERROR;
    }
    // An unsized constructor without operands gets past the count test and stops here, so no array
    // of length 0 is made.
    if (call->operands == NULL) {
        _ErrorAt(compiler, call, "null pointer not allow");
        return slvSTATUS_COMPILE_ERROR;
    }
    slsDATA_TYPE *element = NULL;
    int32_t status = sloCOMPILER_CreateElementDataType(compiler, type, &element);
    if (status < 0)
        return status;
    int varno = sloCOMPILER_IsVarnoVersion(compiler);
    int convert = sloCOMPILER_ExtensionEnabled(compiler, slvIMPLICIT_CONVERSION_EXTENSION);
    slmFOR_EACH_OPERAND(call, e) {
        // Outside the versions this flag stands for, an element must be a plain bool to half
        // value. Structs and arrays are then refused before any conversion is tried.
        if (!varno && (_IsArray(e->dataType) || !_IsBoolToHalf(e->dataType))) {
            _ErrorAt(compiler, e,
                     "require any boolean or integer or floating-point typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (convert) {
            status = slMakeImplicitConversionForOperand(compiler, BASE(e), element);
            if (status < 0)
                return status;
        } else {
            // Sets the plan to the operand's own type, so that the test below compares the type as
            // written.
            e->toBeDataType = e->dataType;
        }
        if (!slsDATA_TYPE_IsInitializableTo(_ConvType(e), element)) {
            _ErrorHere(compiler, "require a matching typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    // Done only after every operand has passed, so a refused constructor does not change its type.
    _SetOuterLength(type, (int32_t)n);
    return slvSTATUS_OK;
}

// Takes the first operand as the model for the others and then fits the constructed type to it.
// For float[][] with three operands of type float[2], the outer length becomes 3 and the inner
// length 2.
int32_t _CheckErrorAsArraysOfArraysConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    slsDATA_TYPE *type = call->exprBase.dataType;
    uint32_t n = _OperandCount(call);
    _SetOuterLength(type, (int32_t)n);
    sloIR_EXPR *first = _FirstOperand(call);
    if (call->operands == NULL || first == NULL) {
        _ErrorAt(compiler, call, "null pointer not allow");
        return slvSTATUS_COMPILE_ERROR;
    }
    // The length that each operand must share. A non-array operand counts as 1 here and in the
    // loop, so that the two can be compared.
    int32_t b = first->dataType->arrayLength;
    if (b == 0)
        b = 1;
    int varno = sloCOMPILER_IsVarnoVersion(compiler);
    slmFOR_EACH_OPERAND(call, e) {
        int32_t length = e->dataType->arrayLength == 0 ? 1 : e->dataType->arrayLength;
        if (e != first && length != b) {
            _ErrorAt(compiler, call,
                     " Array constructors have different array size for an array of arrays");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (!varno && (_IsArray(e->dataType) || !_IsBoolToHalf(e->dataType))) {
            _ErrorAt(compiler, e,
                     "require any boolean or integer or floating-point typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (!slsDATA_TYPE_IsInitializableTo(e->dataType, first->dataType)) {
            _ErrorHere(compiler, "require a matching typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    /* The operands must be elements of the constructed type: same element
     * kind and shape, one dimension less, and every inner length the type
     * gives equal to the operands'. Without this an operand of another shape
     * would make a constant with fewer values than its type holds. */
    const slsDATA_TYPE *ft = first->dataType;
    int fits = ft->elementType == type->elementType && ft->vectorSize == type->vectorSize &&
               ft->matrixSize == type->matrixSize && ft->orgFieldSpace == type->orgFieldSpace &&
               type->arrayLengthList != NULL && ft->arrayLengthList != NULL &&
               ft->arrayLengthCount == type->arrayLengthCount - 1;
    // Entry i of the constructed type matches entry i - 1 of the operand, which lacks the outer
    // dimension. For type lengths 3, -1, 4 and operand lengths 2, 4, the -1 is skipped and 4 is
    // compared with 4, so the operand fits.
    for (int32_t i = 1; fits && i < type->arrayLengthCount; i++) {
        if (type->arrayLengthList[i] != -1 &&
            type->arrayLengthList[i] != ft->arrayLengthList[i - 1])
            fits = 0;
    }
    if (!fits) {
        _ErrorHere(compiler, "require a matching typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    /* Inner dimensions left unsized take the operands' lengths. */
    if (type->arrayLengthList != NULL && type->arrayLengthCount >= 2) {
        // Safe to write for a type that gave this length, because the loop above has already
        // compared it with the operand's list. Only a -1 really changes. Deeper entries are filled
        // in the loop that follows.
        type->arrayLengthList[1] = b;
        for (int32_t i = 2; i < type->arrayLengthCount; i++) {
            if (type->arrayLengthList[i] == -1 && ft->arrayLengthList != NULL &&
                i - 1 < ft->arrayLengthCount)
                type->arrayLengthList[i] = ft->arrayLengthList[i - 1];
        }
    }
    return slvSTATUS_OK;
}

/* ---- Function calls ------------------------------------------------------------------ */

/* Places where a tessellation control shader may not call barrier(). */
static int32_t _CheckBarrierPlacement(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    // Climbs from the innermost scope outwards, so a surrounding selection or loop is met before
    // the function scope. The climb ends at the first function scope, and a call with no function
    // around it passes.
    for (slsNAME_SPACE *space = compiler->currentSpace; space != NULL; space = space->parent) {
        if (space->spaceKind == slvNAME_SPACE_SELECTION || space->spaceKind == slvNAME_SPACE_LOOP) {
            _ErrorAt(compiler, call,
                     "in tessellation control shaders, barrier cannot be put in control flow.");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (space->spaceKind == slvNAME_SPACE_FUNCTION) {
            if (space->flags & slmNAME_SPACE_HAS_RETURN) {
                _ErrorAt(compiler, call,
                         "in tessellation control shaders, barrier cannot be put after return.");
                return slvSTATUS_COMPILE_ERROR;
            }
            if (!_HasPrefix(space->spaceName, "main")) {
                _ErrorAt(compiler, call,
                         "in tessellation control shaders, barrier cannot be put in functions "
                         "other than main.");
                return slvSTATUS_COMPILE_ERROR;
            }
            return slvSTATUS_OK;
        }
    }
    return slvSTATUS_OK;
}

/* The atomic memory functions (not the atomic counter ones). */
static int _IsAtomicMemoryFunction(const char *symbol) {
    static const char *const names[] = {"atomicAdd",      "atomicMin",     "atomicMax",
                                        "atomicAnd",      "atomicOr",      "atomicXor",
                                        "atomicExchange", "atomicCompSwap"};
    // Compares the whole name, unlike the prefix tests used for the image functions, so longer
    // names with the same beginning stay out.
    for (const char *name : names) {
        if (symbol != NULL && strcmp(symbol, name) == 0)
            return 1;
    }
    return 0;
}

/* Whether the memory operand of an atomic memory function lives in a
 * shader storage block or in a shared variable: the operand is walked down
 * through subscripts, component and field selections to its variable; a
 * field selected from a storage block instance, a member of a block without
 * instance name and a shared variable qualify. */
static int _IsAtomicMemoryOperand(const sloIR_EXPR *e) {
    // For buf.data[i].x the walk goes from the selection x to the subscript, then to the field
    // data, which sets fieldOfBlock because buf is a storage block instance, and ends at the
    // variable buf with the answer 1.
    const sloIR_BASE *node = &e->base;
    int fieldOfBlock = 0;
    for (;;) {
        uint32_t kind = sloIR_OBJECT_GetType(node);
        if (kind == slvIR_UNARY_EXPR) {
            const sloIR_UNARY_EXPR *unary = (const sloIR_UNARY_EXPR *)node;
            // Any other unary operator yields a value and not a place in memory, so the walk gives
            // up.
            if (unary->type != slvUNARY_FIELD_SELECTION &&
                unary->type != slvUNARY_COMPONENT_SELECTION)
                return 0;
            const sloIR_EXPR *operand = (const sloIR_EXPR *)unary->operand;
            if (unary->type == slvUNARY_FIELD_SELECTION && operand->dataType != NULL &&
                operand->dataType->elementType == slvTYPE_STORAGE_BLOCK)
                fieldOfBlock = 1;
            node = unary->operand;
        } else if (kind == slvIR_BINARY_EXPR &&
                   ((const sloIR_BINARY_EXPR *)node)->type == slvBINARY_SUBSCRIPT) {
            // Follows the indexed object only. The index expression has no influence on where the
            // memory lies.
            node = ((const sloIR_BINARY_EXPR *)node)->leftOperand;
        } else if (kind == slvIR_VARIABLE) {
            const slsNAME *name = ((const sloIR_VARIABLE *)node)->name;
            if (name == NULL || name->dataType == NULL)
                return 0;
            // The flag gathered on the way down answers for block instances. The variable's own
            // storage answers for shared variables and for members of a block without an instance
            // name.
            uint8_t storage = name->dataType->qualifier;
            return fieldOfBlock || storage == slvSTORAGE_SHARED ||
                   storage == slvSTORAGE_STORAGE_BLOCK_MEMBER;
        } else {
            return 0;
        }
    }
}

// Expects funcName to have been set by the binding step. It compares the operands with the
// parameters of the chosen function and checks the rules for barrier, atomics and out arguments on
// the way.
int32_t _CheckErrorAsFuncCall(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    slsNAME *function = call->funcName;
    if (function == NULL)
        return slvSTATUS_COMPILE_ERROR;
    // This return comes before all the other tests, so a built-in with the flag also skips the
    // barrier and atomic rules.
    if (function->isBuiltIn && (function->u.funcInfo.funcFlags & slmFUNC_FLAG_FREE_ARGUMENTS))
        return slvSTATUS_OK;
    if (compiler->shaderType == slmSHADER_KIND_TESS_CONTROL &&
        _HasPrefix(function->symbol, "barrier") && _CheckBarrierPlacement(compiler, call) < 0)
        return slvSTATUS_COMPILE_ERROR;

    sloIR_EXPR *e = _FirstOperand(call);
    // A call without operands is complete only if the function has no parameters. The message can
    // then name the number required.
    if (e == NULL) {
        uint32_t params = 0;
        sloNAME_GetParamCount(compiler, function, &params);
        if (params > 0) {
            sloCOMPILER_Report(compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo,
                               slvREPORT_ERROR, "require %d argument(s)", (int)params);
            return slvSTATUS_COMPILE_ERROR;
        }
        return slvSTATUS_OK;
    }
    // The first operand is the memory operand, so only that one is examined.
    if (function->isBuiltIn && _IsAtomicMemoryFunction(function->symbol) &&
        !_IsAtomicMemoryOperand(e)) {
        _ErrorAt(compiler, call,
                 "Atomic memory functions are supported only for SSBO member and shared "
                 "variables.");
        return slvSTATUS_COMPILE_ERROR;
    }
    slsNAME_SPACE *space = function->u.funcInfo.localSpace;
    if (space != NULL) {
        for (slsLIST_NODE *node = space->names.next; node != &space->names; node = node->next) {
            slsNAME *param = (slsNAME *)node;
            // The space also holds the function's local names, and the parameters come first in
            // it. The walk stops at the first name that is not a parameter, so locals are not
            // counted as expected arguments.
            if (param->type != slvNAME_PARAMETER)
                break;
            if (e == NULL) {
                _ErrorAt(compiler, call, "require more arguments");
                return slvSTATUS_COMPILE_ERROR;
            }
            /* An out argument may take the parameter's value converted
             * (the call writes it back through the conversion). */
            const bool convertedOut = param->dataType != NULL &&
                                      param->dataType->qualifier == slvSTORAGE_OUT &&
                                      slConvertsImplicitly(compiler, param->dataType, e->dataType);
            // For an out parameter the conversion runs from the parameter to the argument: an out
            // int may be received by a float variable, since int converts to float. An inout
            // parameter gets no such exception and needs equal types.
            if (param->dataType == NULL ||
                (!convertedOut && !slsDATA_TYPE_IsEqual(_ConvType(e), param->dataType))) {
                _ErrorAt(compiler, e, "require the same typed argument");
                return slvSTATUS_COMPILE_ERROR;
            }
            uint8_t storage = param->dataType->qualifier;
            // Both kinds are written back to the argument, so it must be something that can be
            // assigned. slParseCheckWritable reports the failure itself.
            if ((storage == slvSTORAGE_OUT || storage == slvSTORAGE_INOUT) &&
                slParseCheckWritable(compiler, e) < 0)
                return slvSTATUS_COMPILE_ERROR;
            e = _NextOperand(call, e);
        }
    }
    // Operands remain after the last parameter.
    if (e != NULL) {
        _ErrorAt(compiler, e, "too many arguments");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* Replaces, in the operand list, every argument whose planned conversion
 * changes its element kind by the conversion's constructor call. */
static int32_t _WrapConvertedArguments(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    for (sloIR_EXPR *e = _FirstOperand(call); e != NULL;) {
        // Fetched before e is detached, because e's links no longer lead through this list
        // afterwards.
        sloIR_EXPR *next = _NextOperand(call, e);
        // Only a change of element kind needs a call, for example an int planned as a float. A
        // plan equal to the operand's own type leaves it in place.
        if (e->toBeDataType != NULL && e->toBeDataType->elementType != e->dataType->elementType) {
            // Remembers the neighbour so that the wrapper takes the exact place of e. For the
            // first operand this is the list head, and the insertion works the same way. Detaching
            // comes first because the wrapper links e into its own operand list.
            slsLIST_NODE *before = e->base.node.prev;
            slsLIST_Detach(&e->base.node);
            sloIR_EXPR *wrapped = _MakeImplicitConversionExpr(compiler, e);
            // At this point e is out of the list and nothing has replaced it, so the caller must
            // give up the call. Both callers do.
            if (wrapped == NULL)
                return slvSTATUS_COMPILE_ERROR;
            slsLIST_InsertFirst(before, &wrapped->base.node);
        }
        e = next;
    }
    return slvSTATUS_OK;
}

/* ---- Matrix and array constructors kept as code ---------------------------------------- */

/* A matrix or array constructor that did not fold: the constructed value is
 * given to a temporary variable "<line>_<string>_scalarArray" in a scope of
 * its own, so that code generation can address its components; the
 * assignment stands for the constructor. */
sloIR_EXPR *_ParseFuncCallExprAsExpr(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    uint32_t line = call->exprBase.base.lineNo, string = call->exprBase.base.stringNo;
    // The separate scope keeps the generated name apart from others. Two constructors at the same
    // position would otherwise both declare the same variable.
    slsNAME_SPACE *space = NULL;
    if (sloCOMPILER_CreateNameSpace(compiler, NULL, slvNAME_SPACE_FUNCTION, &space) < 0)
        return NULL;
    sloIR_BASE *statement = NULL;
    slsDATA_TYPE *type = NULL;
    const char *symbol = NULL;
    char *text = NULL;
    // The call's type was cloned as const in the header action. Cloning again with storage NONE
    // gives a variable that the assignment can write.
    if (sloCOMPILER_CloneDataType(compiler, slvSTORAGE_NONE, call->exprBase.dataType->precision,
                                  call->exprBase.dataType, &type) >= 0 &&
        qxoOS_Allocate(NULL, 256, (void **)&text) >= 0 && text != NULL) {
        qxoOS_PrintStrSafe(text, 256, NULL, "%d_%d_scalarArray", (int)line, (int)string);
        sloCOMPILER_AllocatePoolString(compiler, text, &symbol);
        qxoOS_Free(NULL, text);
    }
    // The symbol is still NULL if any step above failed. The declaration is then skipped and the
    // function returns NULL.
    if (symbol != NULL) {
        // Stands in for the identifier cell that a written declaration would supply, carrying the
        // constructor's position so that messages point there.
        slsTOKEN_VALUE ident;
        memset(&ident, 0, sizeof ident);
        ident.lineNo = line;
        ident.stringNo = string;
        ident.token = T_IDENTIFIER;
        ident.u.identifier = symbol;
        statement =
            _ParseVariableDeclWithInitializerAndAssign(compiler, type, &ident, BASE(call), true);
    }
    // Runs whether or not the declaration was made, so the caller's scope is current again on each
    // path after the scope was created.
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    return (sloIR_EXPR *)statement;
}

/* ---- Shared vector constants ------------------------------------------------------------- */

/* Compile flag: equal folded vector constants share one named constant. */
#define slmCOMPILE_FLAG_SHARE_VECTOR_CONSTANTS 0x10u

/* With sharing on, a folded vector constant is replaced by a copy of the
 * cached constant with the same type and values, caching it first under a
 * nameless constant variable when it is new. Returns the expression that
 * stands for C (C itself when it is not shared), NULL on a failure. */
static sloIR_EXPR *_ShareVectorConstant(sloCOMPILER *compiler, sloIR_CONSTANT *constant) {
    slsDATA_TYPE *type = constant->exprBase.dataType;
    // Only vectors qualify. A constant already tied to a variable is left alone, since it has a
    // name of its own.
    if (!(compiler->compileFlags & slmCOMPILE_FLAG_SHARE_VECTOR_CONSTANTS) || type == NULL ||
        type->vectorSize == 0 || _IsMatrix(type) || _IsArray(type) || constant->variable != NULL)
        return &constant->exprBase;
    uint32_t line = constant->exprBase.base.lineNo, string = constant->exprBase.base.stringNo;
    slsNAME *name = NULL;
    // Three outcomes follow: a new value is entered in the table, a known one replaces this
    // constant, and with any other status the constant is returned unchanged.
    int32_t status = sloCOMPILER_GetVecConstant(compiler, constant, &name);
    int pushed = 0;
    if (status == slvSTATUS_NOT_IN_TABLE) {
        slsNAME_SPACE *space = NULL;
        pushed = sloCOMPILER_PushUnnamedSpace(compiler, &space) >= 0;
        slsDATA_TYPE *constType = NULL;
        const char *empty = NULL;
        status = sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, type->precision, type,
                                           &constType);
        // Each step runs only if the one before it succeeded, so a single failure falls through to
        // the end, where the scope is still popped and NULL is returned.
        if (status >= 0)
            status = sloCOMPILER_AllocatePoolString(compiler, "", &empty);
        if (status >= 0)
            status = sloCOMPILER_CreateName(compiler, line, string, slvNAME_VARIABLE, constType,
                                            empty, 0, 0, &name);
        if (status >= 0 && name != NULL) {
            // Takes the nameless variable out of the scope's name list again. From here on it is
            // reached through the constant and the table. The two links below must be set before
            // the name is entered, because a later hit reads its constant.
            slsNAME_SPACE_DetachName(name);
            name->u.variableInfo.constant = constant;
            constant->variable = name;
            status = sloCOMPILER_SetVecConstant(compiler, name);
        }
    } else if (status >= 0 && name != NULL && name->u.variableInfo.constant != NULL) {
        // The cached constant takes over, so this one is destroyed. Its position and type were
        // read into locals beforehand because the copy still needs them.
        sloIR_OBJECT_Destroy(compiler, BASE(constant));
    } else {
        /* Not cacheable: the constant stays as it is. */
        return &constant->exprBase;
    }
    sloIR_CONSTANT *copy = NULL;
    // The expression gets a copy and not the cached constant itself, so that the node can be
    // linked into a tree and changed without touching the table's entry.
    if (status >= 0 && name != NULL)
        status = sloIR_CONSTANT_Clone(compiler, line, string, name->u.variableInfo.constant, &copy);
    // A hit may carry a type that is not equal to the requested one. The copy then receives a
    // clone of the requested type but keeps its own qualifier and precision.
    if (status >= 0 && copy != NULL && !slsDATA_TYPE_IsEqual(copy->exprBase.dataType, type)) {
        slsDATA_TYPE *retyped = NULL;
        status = sloCOMPILER_CloneDataType(compiler, copy->exprBase.dataType->qualifier,
                                           copy->exprBase.dataType->precision, type, &retyped);
        if (status >= 0)
            copy->exprBase.dataType = retyped;
    }
    // Pops only what was really pushed, so that a failed push does not remove the caller's scope.
    if (pushed)
        sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    return status >= 0 ? (sloIR_EXPR *)copy : NULL;
}

/* ---- The finished call -------------------------------------------------------------------- */

void slParseFuncCallExprAsExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    sloIR_POLYNARY_EXPR *call = (sloIR_POLYNARY_EXPR *)(a1 ? a1->node : NULL);
    result->node = NULL;
    if (call == NULL)
        return;
    // The kind picks the check and later decides how an unfolded call is kept. The range tests
    // below depend on the enum listing the scalars, then the vectors, then the matrices.
    uint32_t kind = call->type;
    int32_t status;
    if (kind >= slvPOLYNARY_CONSTRUCT_FLOAT && kind <= slvPOLYNARY_CONSTRUCT_HALF) {
        status = _CheckErrorAsScalarConstructor(compiler, call);
    } else if (kind >= slvPOLYNARY_CONSTRUCT_VEC2 && kind <= slvPOLYNARY_CONSTRUCT_HVEC4) {
        status = _CheckErrorAsVectorOrMatrixConstructor(compiler, call, 1);
    } else if (kind >= slvPOLYNARY_CONSTRUCT_MAT2 && kind <= slvPOLYNARY_CONSTRUCT_DMAT4X3) {
        status = _CheckErrorAsVectorOrMatrixConstructor(compiler, call, 0);
    } else if (kind == slvPOLYNARY_CONSTRUCT_STRUCT) {
        status = _CheckErrorAsStructConstructor(compiler, call);
    } else if (kind == slvPOLYNARY_CONSTRUCT_ARRAY) {
        status = _CheckErrorAsArrayConstructor(compiler, call);
    } else if (kind == slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS) {
        status = _CheckErrorAsArraysOfArraysConstructor(compiler, call);
    } else if (kind == slvPOLYNARY_FUNC_CALL) {
        // Binding has to come first, since the check reads the function it chose. By now all
        // operands are attached, so their types can select the overload.
        status = sloCOMPILER_BindFuncCall(compiler, call);
        if (status >= 0)
            status = _CheckErrorAsFuncCall(compiler, call);
    } else if (kind == slvPOLYNARY_SUBROUTINE_FUNC_CALL) {
        uint16_t errors = compiler->errorCount;
        status = sloCOMPILER_BindSubroutineFuncCall(compiler, call);
        /* The binding fails silently; the call must not vanish unreported. */
        if (status < 0 && compiler->errorCount == errors)
            sloCOMPILER_Report(
                compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo, slvREPORT_ERROR,
                "function: '%s' does not have a corresponding declaration", call->funcSymbol);
    } else {
        // A kind that none of the branches handles gives NULL without a message.
        return;
    }
    if (status < 0)
        return;

    sloIR_EXPR *first = _FirstOperand(call);
    // The result takes the precision of its first operand. This waits until the checks have
    // passed, since they guarantee that the operands are usable.
    if (_IsConstructorKind(kind) && first != NULL)
        call->exprBase.dataType->precision = first->dataType->precision;

    // For function calls the wrapping depends on the two extension tests. Struct constructors
    // below are wrapped without them. Either way it must follow the type checks, which read the
    // operands as written, and precede folding, which then sees the converted values.
    if (kind == slvPOLYNARY_FUNC_CALL && first != NULL &&
        !sloCOMPILER_Extension2Enabled(compiler, 0x10u) &&
        sloCOMPILER_Extension1Enabled(compiler, 0x400000u) &&
        _WrapConvertedArguments(compiler, call) < 0)
        return;
    if (kind == slvPOLYNARY_CONSTRUCT_STRUCT && _WrapConvertedArguments(compiler, call) < 0)
        return;

    if (call->exprBase.dataType == NULL)
        return;
    sloIR_CONSTANT *folded = NULL;
    status = sloIR_POLYNARY_EXPR_Evaluate(compiler, call, &folded);
    /* -2001 means the operands' values cannot be combined: keep the call. */
    if (status < 0 && status != slvSTATUS_COMPILE_ERROR)
        return;
    // After this status the call is kept as code, and whatever the evaluation left in folded is
    // ignored.
    if (status < 0)
        folded = NULL;
    // A folded call is replaced by its constant. The result can still be NULL if sharing the
    // constant fails.
    if (folded != NULL) {
        result->node = _ShareVectorConstant(compiler, folded);
        return;
    }
    // Matrices and arrays that did not fold go through a temporary variable. Scalars, vectors,
    // structs and function calls stay as the call node itself.
    if ((kind >= slvPOLYNARY_CONSTRUCT_MAT2 && kind <= slvPOLYNARY_CONSTRUCT_DMAT4X3) ||
        kind == slvPOLYNARY_CONSTRUCT_ARRAY || kind == slvPOLYNARY_CONSTRUCT_ARRAYS_OF_ARRAYS) {
        result->node = _ParseFuncCallExprAsExpr(compiler, call);
        return;
    }
    result->node = call;
}
