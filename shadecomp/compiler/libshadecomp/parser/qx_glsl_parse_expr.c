/* Expression actions: literals, identifiers, component and field selection,
 * unary, binary and conditional expressions. Each checks its operands'
 * types, reports a precise error when they do not fit, folds constant
 * operands through the core and otherwise builds the IR node. A NULL
 * operand was already reported: the action then yields NULL silently. */
#include <stdio.h>
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"

/* Accepts a NULL token value as well as one whose node is NULL, so an action need only test the
   result once. The argument is evaluated twice, so pass a plain pointer without side effects. */
#define EXPR(v) ((sloIR_EXPR *)((v) ? (v)->node : NULL))
#define BASE(e) ((sloIR_BASE *)(e))

/* The text goes through "%s" instead of being the format itself, so a percent sign in a message is
   printed as it stands. Messages that need arguments are formatted beforehand or sent to
   sloCOMPILER_Report directly. */
static void _Error(sloCOMPILER *compiler, uint32_t line, uint32_t string, const char *message) {
    sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR, "%s", message);
}
/* Places the error on the operand's own node, which may lie on another line than the operator. */
static void _ErrorAt(sloCOMPILER *compiler, sloIR_EXPR *e, const char *message) {
    _Error(compiler, e->base.lineNo, e->base.stringNo, message);
}
/* Uses the position the compiler has reached, for mismatches that belong to a pair of operands
   rather than to one of them. */
static void _ErrorHere(sloCOMPILER *compiler, const char *message) {
    _Error(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
           sloCOMPILER_GetCurrentStringNo(compiler), message);
}

/* Tests the kind of the node, not the storage qualifier of its type. A true result is what permits
   the casts to sloIR_CONSTANT in the folding steps; an expression that is const-qualified but not
   folded yields false. */
static int _IsConstant(sloIR_EXPR *e) {
    return sloIR_OBJECT_GetType(BASE(e)) == slvIR_CONSTANT;
}
/* Looks at the three sizes and not at the element type, so callers that need a number or a bool
   test that separately. */
static int _IsScalar(const slsDATA_TYPE *t) {
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}
/* A matrix also carries a vectorSize, hence the second test. The array length is not looked at: an
   array of vec3 passes too, so callers must rule arrays out themselves. */
static int _IsVector(const slsDATA_TYPE *t) {
    return t->vectorSize != 0 && t->matrixSize == 0;
}
static int _IsMatrix(const slsDATA_TYPE *t) {
    return t->matrixSize != 0;
}
static int _IsArray(const slsDATA_TYPE *t) {
    return t->arrayLength != 0;
}
/* Bool is grouped with the integers here; checks that need a real boolean use _IsScalarBool
   instead. */
static int _IsIntLike(const slsDATA_TYPE *t) {
    return slIsIntegerOrBoolElementType(t->elementType);
}
static int _IsFloatLike(const slsDATA_TYPE *t) {
    return slIsFloatElementType(t->elementType);
}
static int _IsScalarBool(const slsDATA_TYPE *t) {
    return _IsScalar(t) && t->elementType == slvTYPE_BOOL;
}

/* Spells a token for messages and dumps. Single-character operators use their character code as
   the token. The strings are literals, so the caller must not free or change them, and an unlisted
   token gives "invalid" rather than NULL. */
static const char *_GetBinaryOperatorName(int32_t token) {
    switch (token) {
    case '%':
        return "%";
    case '&':
        return "&";
    case '*':
        return "*";
    case '+':
        return "+";
    case ',':
        return ",";
    case '-':
        return "-";
    case '/':
        return "/";
    case '<':
        return "<";
    case '=':
        return "=";
    case '>':
        return ">";
    case '^':
        return "^";
    case '|':
        return "|";
    case T_LEFT_OP:
        return "<<";
    case T_RIGHT_OP:
        return ">>";
    case T_LE_OP:
        return "<=";
    case T_GE_OP:
        return ">=";
    case T_EQ_OP:
        return "==";
    case T_NE_OP:
        return "!=";
    case T_AND_OP:
        return "&&";
    case T_OR_OP:
        return "||";
    case T_XOR_OP:
        return "^^";
    case T_MUL_ASSIGN:
        return "*=";
    case T_DIV_ASSIGN:
        return "/=";
    case T_ADD_ASSIGN:
        return "+=";
    case T_MOD_ASSIGN:
        return "%=";
    case T_LEFT_ASSIGN:
        return "<<=";
    case T_RIGHT_ASSIGN:
        return ">>=";
    case T_AND_ASSIGN:
        return "&=";
    case T_XOR_ASSIGN:
        return "^=";
    case T_OR_ASSIGN:
        return "|=";
    case T_SUB_ASSIGN:
        return "-=";
    default:
        return "invalid";
    }
}

/* ---- Literals ------------------------------------------------------------ */

static void _Literal(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *token,
                     uint32_t typeToken) {
    /* Cleared first so that every early return below leaves NULL, which the four literal actions
       test before they dump anything. */
    result->node = NULL;
    slsDATA_TYPE *type = NULL;
    if (sloCOMPILER_CreateDataType(compiler, typeToken, NULL, &type) < 0 || !type)
        return;
    type->qualifier = slvSTORAGE_CONST;
    sloIR_CONSTANT *constant = NULL;
    if (sloIR_CONSTANT_Construct(compiler, token->lineNo, token->stringNo, type, &constant) < 0 ||
        !constant)
        return;
    uint32_t word = 0;
    /* Copies the raw bits of the token's value without converting them, so one path serves int,
       uint and float. The float 1.0 is stored as the word 0x3F800000, not as 1. */
    memcpy(&word, &token->u, sizeof word);
    /* A bool is rebuilt from its own member, because the copied word need not be exactly 0 or 1.
       Constants therefore hold 1 for true and 0 for false. */
    if (typeToken == T_BOOL)
        word = token->u.boolValue ? 1u : 0u;
    /* Until result->node is set nothing else refers to the new constant, so a failure here has to
       destroy it before returning. */
    if (sloIR_CONSTANT_AddValues(compiler, constant, 1, &word) < 0) {
        sloIR_OBJECT_Destroy(compiler, BASE(constant));
        return;
    }
    result->node = constant;
}

/* The four literal actions differ in the type token they give to _Literal and in the union member
   they print. The dump is skipped when no node was built, so the trace lists just the literals
   that reached the tree. */
void slParseIntConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    _Literal(compiler, result, a1, T_INT);
    if (result->node)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                         "<INT_CONSTANT line=\"%d\" string=\"%d\" value=\"%d\" />", (int)a1->lineNo,
                         (int)a1->stringNo, a1->u.intValue);
}

void slParseUintConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    _Literal(compiler, result, a1, T_UINT);
    if (result->node)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                         "<UINT_CONSTANT line=\"%d\" string=\"%d\" value=\"%u\" />",
                         (int)a1->lineNo, (int)a1->stringNo, a1->u.uintValue);
}

void slParseFloatConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    _Literal(compiler, result, a1, T_FLOAT);
    if (result->node)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                         "<FLOAT_CONSTANT line=\"%d\" string=\"%d\" value=\"%f\" />",
                         (int)a1->lineNo, (int)a1->stringNo, (double)a1->u.floatValue);
}

void slParseBoolConstant(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    _Literal(compiler, result, a1, T_BOOL);
    if (result->node)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                         "<BOOL_CONSTANT line=\"%d\" string=\"%d\" value=\"%s\" />",
                         (int)a1->lineNo, (int)a1->stringNo, a1->u.boolValue ? "true" : "false");
}

/* ---- Identifiers ------------------------------------------------------------ */

void slParseVariableIdentifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    result->node = NULL;
    slsNAME *name = NULL;
    /* A failed search and a search that finds nothing are treated alike: both are reported as an
       undefined identifier at the token's position. */
    if (sloCOMPILER_SearchName(compiler, a1->u.identifier, true, &name) < 0 || !name) {
        sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                           "undefined identifier: '%s'", a1->u.identifier);
        return;
    }
    /* This is a range test, so it depends on the order of the slvNAME enumerators. A kind inserted
       between slvNAME_FUNCTION and slvNAME_BLOCK is refused here as not being a variable. */
    if (name->type >= slvNAME_FUNCTION && name->type <= slvNAME_BLOCK) {
        sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                           "'%s' isn't a variable", name->symbol);
        return;
    }
    if (name->type != slvNAME_VARIABLE && name->type != slvNAME_PARAMETER)
        return;
    /* Marked before the constant case is split off, so a variable whose value is substituted below
       still counts as referenced. */
    if (name->type == slvNAME_VARIABLE)
        name->u.variableInfo.isReferenced = 1;
    /* A variable with a known constant value is replaced by a copy of that value, which is what
       lets expressions over named constants fold. Each use needs its own node: later actions may
       destroy a constant operand, and that must not reach the constant held by the name. The copy
       also carries the position of this use for error messages. */
    if (name->type == slvNAME_VARIABLE && name->u.variableInfo.constant) {
        sloIR_CONSTANT *copy = NULL;
        if (sloIR_CONSTANT_Clone(compiler, a1->lineNo, a1->stringNo, name->u.variableInfo.constant,
                                 &copy) < 0)
            return;
        result->node = copy;
    } else {
        /* Parameters, and variables without a known value, become a node that refers to the name. */
        sloIR_VARIABLE *variable = NULL;
        if (sloIR_VARIABLE_Construct(compiler, a1->lineNo, a1->stringNo, name, &variable) < 0)
            return;
        result->node = variable;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<VARIABLE_IDENTIFIER line=\"%d\" string=\"%d\" name=\"%s\" />",
                     (int)a1->lineNo, (int)a1->stringNo, name->symbol);
}

/* ---- Component and field selection ------------------------------------------ */

/* Decodes a swizzle; 0 and *out filled, or -2001 after an error at the field. */
static int32_t _ParseComponentSelection(sloCOMPILER *compiler, uint32_t vectorSize,
                                        const slsTOKEN_VALUE *field, slsCOMPONENT_SELECTION *out) {
    /* A letter's index in its set is its component number, so 'z', 'b' and 'p' all give 2. No
       letter occurs in two sets, so the first match also settles which set is meant. */
    static const char *const sets[3] = {"xyzw", "rgba", "stpq"};
    const char *text = field->u.identifier;
    uint8_t comps[4] = {0, 0, 0, 0};
    int set = -1;
    size_t n = strlen(text);
    for (size_t i = 0; i < n; i++) {
        /* The limit is tested on reaching the fifth letter, before comps is written past its end.
           A bad letter among the first four is therefore reported in preference to the length. */
        if (i == 4) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "more than 4 components are selected : \"%s\"", text);
            return slvSTATUS_COMPILE_ERROR;
        }
        int s = -1, c = -1;
        for (int k = 0; k < 3 && s < 0; k++) {
            const char *at = strchr(sets[k], text[i]);
            /* strchr also matches the terminating zero of the set, so a zero character has to be
               excluded explicitly. */
            if (at && text[i]) {
                s = k;
                c = (int)(at - sets[k]);
            }
        }
        if (s < 0) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "invalid component name: '%c'", text[i]);
            return slvSTATUS_COMPILE_ERROR;
        }
        /* The first letter fixes the set for the rest: "xg" chooses xyzw at 'x' and then fails at
           'g'. */
        if (set < 0)
            set = s;
        if (s != set) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "the component name: '%c' do not come from the same set", text[i]);
            return slvSTATUS_COMPILE_ERROR;
        }
        /* Component numbers start at 0, so on a vec2 'y' (1) passes and 'z' (2) is refused.
           Repeated letters such as "xx" are accepted. */
        if ((uint32_t)c >= vectorSize) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "the component: '%c' beyond the specified vector type", text[i]);
            return slvSTATUS_COMPILE_ERROR;
        }
        comps[i] = (uint8_t)c;
    }
    /* Slots past the count stay 0, which is also the number of the first component, so readers
       must go by components. For "zy" the result is components 2, x 2, y 1, z 0 and w 0. */
    out->components = (uint8_t)n;
    out->x = comps[0];
    out->y = comps[1];
    out->z = comps[2];
    out->w = comps[3];
    return slvSTATUS_OK;
}

/* A field space alone does not decide it: vectors and matrices are excluded so that a vector goes
   on to swizzle decoding. */
static int _HasFields(const slsDATA_TYPE *t) {
    return t->fieldSpace != NULL && !_IsVector(t) && !_IsMatrix(t);
}

/* Serves both "s.field" and "v.xyz": the operand's type decides whether the name is looked up
   among the structure's fields or decoded as a swizzle. Either way the result is a folded constant
   or a unary node. */
void slParseFieldSelectionExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    /* The operand is fetched before result->node is cleared, so the action still works when result
       and a1 are the same token value. The other operator actions keep this order too. */
    sloIR_EXPR *expr = EXPR(a1);
    result->node = NULL;
    if (!expr)
        return;
    slsDATA_TYPE *t = expr->dataType;
    /* Arrays must be refused before the tests below, since those ignore the array length and would
       take an array of vectors for a vector. */
    if (_IsArray(t)) {
        _ErrorAt(compiler, expr, "require a struct or vector typed expression");
        return;
    }
    uint32_t kind;
    slsNAME *field = NULL;
    slsCOMPONENT_SELECTION selection = {0, 0, 0, 0, 0};
    if (_HasFields(t)) {
        if (slsNAME_SPACE_Search(compiler, t->fieldSpace, a2->u.identifier, NULL, NULL, false, 0,
                                 &field) < 0 ||
            !field) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "unknown field: '%s'", a2->u.identifier);
            return;
        }
        /* Fields carry their own referenced mark, set here on the field and not on the variable
           that contains it. */
        field->u.variableInfo.isReferenced = 1;
        /* Kind 0 selects a structure field and uses field; kind 1 selects components and uses
           selection. The one that does not apply stays NULL or zeroed. */
        kind = 0;
    } else {
        /* Scalars and matrices end here, as they have neither fields nor components to name. */
        if (!_IsVector(t)) {
            _ErrorAt(compiler, expr, "require a struct or vector typed expression");
            return;
        }
        if (_ParseComponentSelection(compiler, t->vectorSize, a2, &selection) < 0)
            return;
        kind = 1;
    }
    /* Failing to fold is not an error: if the evaluation fails or gives no constant, control falls
       through and an ordinary node is built. */
    if (_IsConstant(expr)) {
        sloIR_CONSTANT *folded = NULL;
        if (sloIR_UNARY_EXPR_Evaluate(compiler, kind, (sloIR_CONSTANT *)expr, field, &selection,
                                      &folded) >= 0 &&
            folded) {
            result->node = folded;
            return;
        }
    }
    sloIR_UNARY_EXPR *node = NULL;
    /* The node takes the position of the operand, not of the selected name, so later errors about
       the whole expression point to its start. */
    if (sloIR_UNARY_EXPR_Construct(compiler, expr->base.lineNo, expr->base.stringNo, kind,
                                   BASE(expr), field, kind == 1 ? &selection : NULL, &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<UNARY_EXPR type=\"%s\" line=\"%d\" string=\"%d\" fieldSelection=\"%s\" />",
                     ".", (int)expr->base.lineNo, (int)expr->base.stringNo, a2->u.identifier);
}

/* ---- Unary operators ---------------------------------------------------------- */

void slParseNormalUnaryExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2) {
    sloIR_EXPR *expr = EXPR(a2);
    result->node = NULL;
    if (!expr)
        return;
    slsDATA_TYPE *t = expr->dataType;
    /* The 0x10 bit marks data that may be written but not read, and each operator handled here has
       to read its operand. */
    if (t->memoryAccess & 0x10) {
        _ErrorAt(compiler, expr, "cannot access to writeonly data");
        return;
    }
    uint32_t kind;
    switch (a1->token) {
    case '!':
        if (!_IsScalarBool(t)) {
            _ErrorAt(compiler, expr, "require a scalar boolean expression");
            return;
        }
        kind = 8;
        break;
    case '+':
    case '-':
        /* Integer scalars and vectors pass, and so do float scalars, vectors and matrices. The
           array test stands outside the alternatives because the element type of an array could
           satisfy either of them. */
        if (!((_IsIntLike(t) && !_IsMatrix(t)) || _IsFloatLike(t)) || _IsArray(t)) {
            _ErrorAt(compiler, expr, "require an integer or floating-point typed expression");
            return;
        }
        /* Unary plus changes nothing, so the operand itself is handed on without a new node. A
           constant operand thereby stays a constant and can still fold further up. */
        if (a1->token == '+') {
            result->node = expr;
            return;
        }
        kind = 6;
        break;
    case '~':
        /* The version test precedes the operand check, so under a version that reserves '~' the
           error names the operator, whatever the operand is. */
        if (!sloCOMPILER_IsVarnoVersion(compiler)) {
            _Error(compiler, a1->lineNo, a1->stringNo, "reserved unary operator '~'");
            return;
        }
        if (!_IsIntLike(t) || _IsMatrix(t) || _IsArray(t)) {
            _ErrorAt(compiler, expr, "require a scalar boolean expression");
            return;
        }
        kind = 7;
        break;
    /* An unlisted token must return here, because kind has no value beyond the switch without a
       matching case. */
    default:
        return;
    }
    if (_IsConstant(expr)) {
        sloIR_CONSTANT *folded = NULL;
        if (sloIR_UNARY_EXPR_Evaluate(compiler, kind, (sloIR_CONSTANT *)expr, NULL, NULL,
                                      &folded) >= 0 &&
            folded) {
            result->node = folded;
            return;
        }
    }
    sloIR_UNARY_EXPR *node = NULL;
    /* Unlike a binary node, which takes its left operand's position, a unary node is placed at its
       operator, where the expression begins. */
    if (sloIR_UNARY_EXPR_Construct(compiler, a1->lineNo, a1->stringNo, kind, BASE(expr), NULL, NULL,
                                   &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<UNARY_EXPR type=\"%c\" line=\"%d\" string=\"%d\" />", (char)a1->token,
                     (int)a1->lineNo, (int)a1->stringNo);
}

/* ---- Binary operators ----------------------------------------------------------- */

static const uint32_t _implicitConversion[2] = {0x400000u, 0u};

/* Sets each operand's conversion type (the pair's common type where the
 * implicit-conversion extension is enabled, else its own type). */
static void _ConvertPair(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    /* With the extension disabled the operands are left untouched, and _ConvType then falls back
       on their own types. */
    if (sloCOMPILER_ExtensionEnabled(compiler, _implicitConversion)) {
        slMakeImplicitConversionForOperandPair(compiler, BASE(left), BASE(right), false);
    }
}
/* Gives the type an operand will have in the operation. Where conversion matters, call it after
   _ConvertPair; a NULL toBeDataType means the operand keeps its own type. */
static const slsDATA_TYPE *_ConvType(sloIR_EXPR *e) {
    return e->toBeDataType ? e->toBeDataType : e->dataType;
}

/* Checks + - * / and %. Each operand is first judged alone, then the pair is converted, then equal
   types are accepted, and what remains is a case split on the left operand's shape. Mismatches are
   reported at the right operand, with a message listing what the left one would accept. For a
   multiplication, the flag replaces the equal-shape rule with the matrix product rule. */
static int32_t _CheckErrorForArithmeticExpr(sloCOMPILER *compiler, int isMultiplication,
                                            sloIR_EXPR *left, sloIR_EXPR *right) {
    sloIR_EXPR *operands[2] = {left, right};
    for (int i = 0; i < 2; i++) {
        const slsDATA_TYPE *t = operands[i]->dataType;
        if (!((_IsIntLike(t) && !_IsMatrix(t)) || _IsFloatLike(t)) || _IsArray(t)) {
            _ErrorAt(compiler, operands[i],
                     "require an integer or floating-point typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    /* Must come before the types are compared. For 1 + 2.0 the operands differ as written, so
       without a conversion the int branch below refuses the float on the right. */
    _ConvertPair(compiler, left, right);
    const slsDATA_TYPE *L = _ConvType(left);
    const slsDATA_TYPE *R = _ConvType(right);
    /* Settles pairs such as vec3 * vec3 or mat3 * mat3, so the branches below deal with operands
       of differing type. */
    if (slsDATA_TYPE_IsEqual(L, R))
        return slvSTATUS_OK;
    char message[96];
    /* A scalar integer combines with an integer vector and the reverse. ivec2 + ivec3 matches
       neither and gets "require an int or ivec2 expression". */
    if (_IsIntLike(L)) {
        if (_IsScalar(L)) {
            if (_IsIntLike(R) && _IsVector(R))
                return slvSTATUS_OK;
            _ErrorAt(compiler, right, "require an integer typed expression");
        } else {
            if (_IsIntLike(R) && _IsScalar(R))
                return slvSTATUS_OK;
            snprintf(message, sizeof message, "require an int or ivec%d expression", L->vectorSize);
            _ErrorAt(compiler, right, message);
        }
        return slvSTATUS_COMPILE_ERROR;
    }
    /* A float scalar applies to every component, so a float vector or matrix of any size will do
       on the right. */
    if (_IsScalar(L)) {
        if (_IsFloatLike(R) && (_IsVector(R) || _IsMatrix(R)) && !_IsArray(R))
            return slvSTATUS_OK;
        _ErrorAt(compiler, right, "require a float or vec or mat expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (_IsVector(L)) {
        int n = L->vectorSize;
        if (!isMultiplication) {
            if (_IsFloatLike(R) && _IsScalar(R))
                return slvSTATUS_OK;
            /* Equal vectors were accepted above, so what this flag adds is float vectors of
               differing size, such as vec2 + vec3. */
            if ((compiler->compileFlags & 0x40000u) && _IsFloatLike(R) && _IsVector(R))
                return slvSTATUS_OK;
            snprintf(message, sizeof message, "require a float or vec%d expression", n);
        } else {
            if (!_IsArray(R) && _IsFloatLike(R) && _IsScalar(R))
                return slvSTATUS_OK;
            /* Vector times matrix: the vector's length must equal the matrix's vectorSize, the
               length of its columns. A matrix with matrixSize 2 and vectorSize 3 takes a vec3 on
               its left. */
            if (!_IsArray(R) && _IsMatrix(R) && R->vectorSize == n)
                return slvSTATUS_OK;
            snprintf(message, sizeof message, "require a float or vec%d or mat%d expression", n, n);
        }
        _ErrorAt(compiler, right, message);
        return slvSTATUS_COMPILE_ERROR;
    }
    /* Here the left operand is a matrix, and c is its number of columns. */
    int c = L->matrixSize;
    if (!isMultiplication) {
        if (!_IsArray(R) && _IsFloatLike(R) && _IsScalar(R))
            return slvSTATUS_OK;
        if (!_IsArray(R) && R->matrixSize == c)
            return slvSTATUS_OK;
        snprintf(message, sizeof message, "require a float or mat%d expression", c);
    } else {
        if (_IsFloatLike(R) && _IsScalar(R))
            return slvSTATUS_OK;
        /* Matrix times vector: the vector needs one component per column. A left matrix with
           matrixSize 2 and vectorSize 3 takes a vec2 on its right. */
        if (_IsFloatLike(R) && _IsVector(R) && R->vectorSize == c)
            return slvSTATUS_OK;
        /* Matrices of differing shape multiply when the left one has as many columns as the right
           one has rows. This depends on the version; equal matrices passed earlier without that
           test. */
        if (sloCOMPILER_IsVarnoVersion(compiler) && _IsMatrix(R) && !_IsArray(R) &&
            R->vectorSize == c)
            return slvSTATUS_OK;
        snprintf(message, sizeof message, "require a float or vec%d or mat%d expression", c, c);
    }
    _ErrorAt(compiler, right, message);
    return slvSTATUS_COMPILE_ERROR;
}

/* The left operand is judged by its own type, the right one after conversion, when it must be a
   scalar of the same family, integer or float. Vectors are refused on both sides. */
static int32_t _CheckRelational(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    const slsDATA_TYPE *t = left->dataType;
    if (!_IsScalar(t) || !(_IsIntLike(t) || _IsFloatLike(t))) {
        _ErrorAt(compiler, left, "require a scalar integer or scalar floating-point expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    _ConvertPair(compiler, left, right);
    const slsDATA_TYPE *L = _ConvType(left);
    const slsDATA_TYPE *R = _ConvType(right);
    if (_IsIntLike(L) && !(_IsIntLike(R) && _IsScalar(R))) {
        _ErrorAt(compiler, right, "require a scalar integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (_IsFloatLike(L) && !(_IsFloatLike(R) && _IsScalar(R))) {
        _ErrorAt(compiler, right, "require a scalar floating-point expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* No implicit conversion is applied, so the operands are compared by the types they were written
   with. Two non-scalars must match in element type and size; a scalar combines with a vector of
   the same element type. */
static int32_t _CheckBitwiseLogicalExpr(sloCOMPILER *compiler, sloIR_EXPR *left,
                                        sloIR_EXPR *right) {
    const slsDATA_TYPE *L = left->dataType;
    const slsDATA_TYPE *R = right->dataType;
    if (!_IsIntLike(L) || _IsArray(L)) {
        _ErrorAt(compiler, left, "require an integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!_IsIntLike(R) || _IsArray(R)) {
        _ErrorAt(compiler, right, "require an integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    int lScalar = _IsScalar(L), rScalar = _IsScalar(R);
    if (!lScalar && !rScalar) {
        /* A matrix counts as size 0, which no vector has, so a matrix and a vector never match. */
        uint32_t ls = _IsMatrix(L) ? 0 : L->vectorSize, rs = _IsMatrix(R) ? 0 : R->vectorSize;
        if (L->elementType != R->elementType || ls != rs) {
            _ErrorAt(compiler, right, "require a matching vector typed expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        return slvSTATUS_OK;
    }
    if ((_IsMatrix(L) && rScalar) || (_IsMatrix(R) && lScalar)) {
        _ErrorHere(compiler, "require a matching typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    /* At least one side is a scalar by now, so sizes no longer matter: int & ivec3 passes, while
       int & uvec3 is refused. The error is placed on the scalar side, or on the left when both are
       scalars. */
    if (L->elementType != R->elementType) {
        _ErrorAt(compiler, (!lScalar) ? right : left,
                 "require matching elemnet type of operands in expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* Element types may differ, as the right operand is just a count. The left operand sets the shape:
   ivec3 << int and ivec3 << ivec3 pass, ivec3 << ivec2 and int << ivec3 do not. */
static int32_t _CheckBitwiseShiftExpr(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    const slsDATA_TYPE *L = left->dataType;
    const slsDATA_TYPE *R = right->dataType;
    if (!_IsIntLike(L) || _IsArray(L)) {
        _ErrorAt(compiler, left, "require an integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!_IsIntLike(R) || _IsArray(R)) {
        _ErrorAt(compiler, right, "require an integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (_IsMatrix(L))
        return slvSTATUS_OK;
    if (_IsVector(L)) {
        if (_IsMatrix(R)) {
            _ErrorAt(compiler, right,
                     "require the right operand of shift operator to be scalar to match with the "
                     "left operand");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (_IsVector(R) && R->vectorSize != L->vectorSize) {
            _ErrorAt(compiler, left, "require the right and left operands of matching vector size");
            return slvSTATUS_COMPILE_ERROR;
        }
        return slvSTATUS_OK;
    }
    if (!_IsScalar(R)) {
        _ErrorAt(compiler, right,
                 "Right operand of shift operator has to be scalar to match with the left operand");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* Testing the left type for comparability is enough, because the types must then prove equal.
   Conversion runs in between, so it can make the two sides match before they are compared. */
static int32_t _CheckErrorForEqualityExpr(sloCOMPILER *compiler, sloIR_EXPR *left,
                                          sloIR_EXPR *right) {
    if (!slsDATA_TYPE_IsAssignableAndComparable(compiler, left->dataType)) {
        _ErrorAt(compiler, left,
                 sloCOMPILER_IsVarnoVersion(compiler)
                     ? "require any typed expression except sampler types"
                     : "require any typed expression except arrays, structures containing arrays, "
                       "sampler types, and "
                       "structures containing sampler types");
        return slvSTATUS_COMPILE_ERROR;
    }
    _ConvertPair(compiler, left, right);
    if (!slsDATA_TYPE_IsEqual(_ConvType(left), _ConvType(right))) {
        _ErrorHere(compiler, "require a matching typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* No conversion is tried: both sides must already be scalar bools, and a fault on the left is
   reported first. */
static int32_t _CheckErrorForLogicalExpr(sloCOMPILER *compiler, sloIR_EXPR *left,
                                         sloIR_EXPR *right) {
    if (!_IsScalarBool(left->dataType)) {
        _ErrorAt(compiler, left, "require a scalar boolean expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!_IsScalarBool(right->dataType)) {
        _ErrorAt(compiler, right, "require a scalar boolean expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* These numbers are the operator codes that the core's evaluate and construct functions receive,
   so they must stay in step with the core. They are separate from the unary kinds: 6 is '&' here
   but negation there. Each operator that slParseNormalBinaryExpr lets through has an entry, so the
   0 for other tokens does not reach the core from it. */
static uint32_t _BinaryKind(int32_t token) {
    switch (token) {
    case '+':
        return 1;
    case '-':
        return 2;
    case '*':
        return 3;
    case '/':
        return 4;
    case '%':
        return 5;
    case '&':
        return 6;
    case '|':
        return 7;
    case '^':
        return 8;
    case T_LEFT_OP:
        return 9;
    case T_RIGHT_OP:
        return 10;
    case '>':
        return 11;
    case '<':
        return 12;
    case T_GE_OP:
        return 13;
    case T_LE_OP:
        return 14;
    case T_EQ_OP:
        return 15;
    case T_NE_OP:
        return 16;
    case T_AND_OP:
        return 17;
    case T_OR_OP:
        return 18;
    case T_XOR_OP:
        return 19;
    case ',':
        return 20;
    default:
        return 0;
    }
}

/* Runs the check for the operator's group, then folds two constants or builds a node. The checks
   may leave conversion types on the operands as a side effect, so they have to run before the node
   is built. */
void slParseNormalBinaryExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3) {
    sloIR_EXPR *left = EXPR(a1);
    sloIR_EXPR *right = EXPR(a3);
    result->node = NULL;
    if (!left || !right)
        return;
    /* Both operands are tested before the operator is looked at, so the rule holds for every
       operator, the comma included. */
    if (left->dataType->memoryAccess & 0x10) {
        _ErrorAt(compiler, left, "cannot access to writeonly data");
        return;
    }
    if (right->dataType->memoryAccess & 0x10) {
        _ErrorAt(compiler, right, "cannot access to writeonly data");
        return;
    }
    int32_t op = (int32_t)a2->token;
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    int32_t status = slvSTATUS_OK;
    int noFold = 0;
    switch (op) {
    case '*':
        status = _CheckErrorForArithmeticExpr(compiler, 1, left, right);
        break;
    case '+':
    case '-':
    case '/':
        status = _CheckErrorForArithmeticExpr(compiler, 0, left, right);
        break;
    case '%':
        /* Under versions that reserve this operator, the error goes to the operator token and the
           operands are not checked at all. */
        if (!varno) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "reserved binary operator '%s'", _GetBinaryOperatorName(op));
            return;
        }
        status = _CheckErrorForArithmeticExpr(compiler, 0, left, right);
        break;
    case '<':
    case '>':
    case T_LE_OP:
    case T_GE_OP:
        status = _CheckRelational(compiler, left, right);
        break;
    case '&':
    case '|':
    case '^':
        if (!varno) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "reserved bit-wise binary operator '%s'",
                               _GetBinaryOperatorName(op));
            return;
        }
        status = _CheckBitwiseLogicalExpr(compiler, left, right);
        break;
    case T_LEFT_OP:
    case T_RIGHT_OP:
        if (!varno) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "reserved shift binary operator '%s'", _GetBinaryOperatorName(op));
            return;
        }
        status = _CheckBitwiseShiftExpr(compiler, left, right);
        break;
    case T_EQ_OP:
    case T_NE_OP:
        status = _CheckErrorForEqualityExpr(compiler, left, right);
        break;
    case T_AND_OP:
    case T_OR_OP:
    case T_XOR_OP:
        status = _CheckErrorForLogicalExpr(compiler, left, right);
        break;
    case ',':
        /* In this mode a comma expression is kept as a node even when both sides are constant, so
           (1, 2) does not count as a constant. */
        if (varno && !sloCOMPILER_IsOGLVersion(compiler)) {
            noFold = 1;
        } else if (_IsConstant(left)) {
            /* A constant on the left has no effect to preserve, so it is destroyed and the right
               operand becomes the result: (1, x) turns into x. Any other left operand must stay in
               the tree, since evaluating it may have side effects, as a call may. */
            sloIR_OBJECT_Destroy(compiler, BASE(left));
            result->node = right;
            return;
        } else {
            noFold = 1;
        }
        break;
    default:
        return;
    }
    /* The check has already reported the error, so NULL is returned without a second message. */
    if (status < 0)
        return;
    uint32_t kind = _BinaryKind(op);
    if (!noFold && _IsConstant(left) && _IsConstant(right)) {
        sloIR_CONSTANT *folded = NULL;
        /* As with unary operators, an evaluation that gives no constant falls through to building
           the node. */
        if (sloIR_BINARY_EXPR_Evaluate(compiler, kind, (sloIR_CONSTANT *)left,
                                       (sloIR_CONSTANT *)right, &folded) >= 0 &&
            folded) {
            result->node = folded;
            return;
        }
    }
    sloIR_BINARY_EXPR *node = NULL;
    if (sloIR_BINARY_EXPR_Construct(compiler, left->base.lineNo, left->base.stringNo, 0, kind,
                                    BASE(left), BASE(right), &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<BINARY_EXPR type=\"%s\" line=\"%d\" string=\"%d\" />",
                     _GetBinaryOperatorName(op), (int)left->base.lineNo, (int)left->base.stringNo);
}

/* ---- Conditional expression ---------------------------------------------------- */

void slParseSelectionExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    sloIR_EXPR *cond = EXPR(a1);
    sloIR_EXPR *whenTrue = EXPR(a2);
    sloIR_EXPR *whenFalse = EXPR(a3);
    result->node = NULL;
    if (!cond || !whenTrue || !whenFalse)
        return;
    if (!_IsScalarBool(cond->dataType)) {
        _ErrorAt(compiler, cond, "require a scalar boolean expression");
        return;
    }
    /* One branch is enough to test, because the next check demands equal types and so carries the
       result over to the other branch. */
    if (_IsArray(whenTrue->dataType)) {
        _ErrorAt(compiler, whenTrue, "require a non-array expression");
        return;
    }
    /* Unlike the binary checks this applies no implicit conversion, so b ? 1 : 2.0 is refused even
       where the extension is enabled. */
    if (!slsDATA_TYPE_IsEqual(whenTrue->dataType, whenFalse->dataType)) {
        _ErrorHere(compiler, "require a matching typed expression");
        return;
    }
    /* Comes after the type checks, so the branch that is dropped must fit as well. */
    if (_IsConstant(cond)) {
        sloIR_CONSTANT *c = (sloIR_CONSTANT *)cond;
        /* The value has to be read before the condition is destroyed. A constant without values
           counts as false. */
        int chooseTrue = c->valueCount > 0 && c->values[0] != 0;
        sloIR_OBJECT_Destroy(compiler, BASE(cond));
        /* The branch not taken leaves the tree here. The chosen one is returned as it is, so the
           result need not be a constant. */
        sloIR_OBJECT_Destroy(compiler, BASE(chooseTrue ? whenFalse : whenTrue));
        result->node = chooseTrue ? whenTrue : whenFalse;
        return;
    }
    /* The branches may match in type yet differ in precision; the result takes the larger of the
       two values. */
    uint8_t precision = whenTrue->dataType->precision > whenFalse->dataType->precision
                            ? whenTrue->dataType->precision
                            : whenFalse->dataType->precision;
    slsDATA_TYPE *type = NULL;
    /* The result gets its own const-qualified copy of the type, which leaves the types of both
       branches unchanged. */
    if (sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, precision, whenTrue->dataType,
                                  &type) < 0)
        return;
    sloIR_SELECTION *node = NULL;
    if (sloIR_SELECTION_Construct(compiler, cond->base.lineNo, cond->base.stringNo, type,
                                  BASE(cond), BASE(whenTrue), BASE(whenFalse), &node) < 0)
        return;
    result->node = node;
    /* Node addresses are cut to the width of unsigned, so on a 64-bit host they help to match up
       trace entries but are not complete pointers. */
    sloCOMPILER_Dump(
        compiler, slvDUMP_PARSER,
        "<SELECTION_EXPR line=\"%d\" string=\"%d\" condExpr=\"0x%x\" TrueOperand=\"0x%x\" "
        "FalseOperand=\"0x%x\" />",
        (int)cond->base.lineNo, (int)cond->base.stringNo, (unsigned)(uintptr_t)cond,
        (unsigned)(uintptr_t)whenTrue, (unsigned)(uintptr_t)whenFalse);
}
