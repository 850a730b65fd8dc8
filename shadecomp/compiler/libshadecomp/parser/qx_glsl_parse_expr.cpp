/* Expression actions: literals, identifiers, component and field selection,
 * unary, binary and conditional expressions. Each checks its operands'
 * types, reports a precise error when they do not fit, folds constant
 * operands through the core and otherwise builds the IR node. A NULL
 * operand was already reported: the action then yields NULL silently. */
#include <stdio.h>
#include <string.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"

// Turns reduced grammar rules into IR expression nodes, taking operand nodes from the token values
// and handing the new node back in the result token. An action empties its result first, checks
// the operand types, and leaves the result empty when a check or a construction fails, so an error
// travels up the tree without being reported again. The checks for arithmetic, comparison and
// assignment only plan implicit conversions, by setting toBeDataType on the operands;
// _MakeImplicitConversionExpr later carries the plan out by building a constructor call. Operators
// on constants are then handed to the core's evaluators, and a failed evaluation falls back to an
// ordinary node. The tables of built-in names and the rules for implicitly sized arrays are state
// on shared names, so the order in which a shader uses and declares them matters.
#define EXPR(v) ((sloIR_EXPR *)((v) ? (v)->node : NULL))
// The cast between an expression and its base works only while the base is the first member of the
// node structures, so keep it there when a node type changes.
#define BASE(e) ((sloIR_BASE *)(e))

// The text goes through "%s" rather than being the format itself, so a percent sign in a message
// is printed and not read as a conversion.
static void _Error(sloCOMPILER *compiler, uint32_t line, uint32_t string, const char *message) {
    sloCOMPILER_Report(compiler, line, string, slvREPORT_ERROR, "%s", message);
}
static void _ErrorAt(sloCOMPILER *compiler, sloIR_EXPR *e, const char *message) {
    _Error(compiler, e->base.lineNo, e->base.stringNo, message);
}
// For errors that belong to neither operand alone, such as two types that do not match: the
// position is where the compiler stands now, not that of a node.
static void _ErrorHere(sloCOMPILER *compiler, const char *message) {
    _Error(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
           sloCOMPILER_GetCurrentStringNo(compiler), message);
}

static int _IsConstant(sloIR_EXPR *e) {
    return sloIR_OBJECT_GetType(BASE(e)) == slvIR_CONSTANT;
}
// A type without any size passes whatever its element type is, a structure included. Callers
// therefore test the element type as well.
static int _IsScalar(const slsDATA_TYPE *t) {
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}
// The array length is not looked at: vec3[2] is a vector here too, so a caller that means a single
// vector must test _IsArray as well. A matrix also carries a vectorSize, its number of rows, which
// is why matrixSize has to be zero.
static int _IsVector(const slsDATA_TYPE *t) {
    return t->vectorSize != 0 && t->matrixSize == 0;
}
// True for an array of matrices as well. matrixSize is the number of columns and vectorSize the
// number of rows, which is how the multiplication and subscript checks below use them.
static int _IsMatrix(const slsDATA_TYPE *t) {
    return t->matrixSize != 0;
}
// Any nonzero length counts, a negative one too: an array whose length is known only at run time
// passes here and is told apart later by its length not being positive.
static int _IsArray(const slsDATA_TYPE *t) {
    return t->arrayLength != 0;
}
// Booleans count as integers here. Checks that must refuse them, such as those for an index or for
// ++ and --, compare the element type with slvTYPE_BOOL themselves.
static int _IsIntLike(const slsDATA_TYPE *t) {
    return slIsIntegerOrBoolElementType(t->elementType);
}
static int _IsFloatLike(const slsDATA_TYPE *t) {
    return slIsFloatElementType(t->elementType);
}
static int _IsScalarBool(const slsDATA_TYPE *t) {
    return _IsScalar(t) && t->elementType == slvTYPE_BOOL;
}

// Spells an operator token for error messages and for the parser trace. One-character operators
// are their own character codes, longer ones have T_ tokens. An unknown token gives "invalid" and
// not NULL, so the result can go straight to a "%s".
const char *_GetBinaryOperatorName(int32_t token) {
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
    // Emptied first, so that each early return below leaves no node. The public literal actions
    // test exactly this before they write their trace.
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
    // The 32 bits are copied as they are, without a numeric conversion: the literal 1.0 is stored
    // as its bit pattern 0x3f800000, and the constant's data type tells later how to read the
    // word.
    memcpy(&word, &token->u, sizeof word);
    // For a boolean the word is rebuilt from boolValue alone, so that it is exactly 0 or 1
    // whatever else the union holds. Folding a conditional expression tests this word against
    // zero.
    if (typeToken == T_BOOL)
        word = token->u.boolValue ? 1u : 0u;
    if (sloIR_CONSTANT_AddValues(compiler, constant, 1, &word) < 0) {
        // Until it is stored in the result the constant belongs to this function, so a failure to
        // add its value has to destroy it here.
        sloIR_OBJECT_Destroy(compiler, BASE(constant));
        return;
    }
    result->node = constant;
}

// The four literal actions share _Literal and differ in the type token and in how the trace prints
// the value. The trace is written only when a node was made.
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

// The trace prints with "%f", thus six decimals: a literal of 1e-7 shows as 0.000000 there
// although the constant keeps its full bit pattern.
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

/* Marks a member's entry used in the usage list of its uniform block (a
 * block name). A block that keeps no entry for the member is an internal
 * inconsistency: it is reported rather than dropping the expression
 * silently. -2001 then. */
static int32_t _MarkBlockMemberUsed(sloCOMPILER *compiler, slsNAME *block, slsNAME *member,
                                    const slsTOKEN_VALUE *at) {
    // No block, or a name that is not a block, is no error: there is simply no usage list to mark,
    // and the expression goes on.
    if (!block || block->type != slvNAME_BLOCK)
        return slvSTATUS_OK;
    slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
        slsBLOCK_MEMBER_ENTRY *entry = (slsBLOCK_MEMBER_ENTRY *)node;
        // The second test compares symbol pointers, not text. It accepts a different name object
        // for the same member, as long as both share one stored string; names whose text is equal
        // but stored twice would not match.
        if (entry->field == member || (entry->field && entry->field->symbol == member->symbol)) {
            entry->isUsed = 1;
            return slvSTATUS_OK;
        }
    }
    sloCOMPILER_Report(compiler, at->lineNo, at->stringNo, slvREPORT_INTERNAL_ERROR,
                       "uniform block '%s' keeps no usage entry for member '%s'", block->symbol,
                       member->symbol);
    return slvSTATUS_COMPILE_ERROR;
}

/* Block name whose usage list a field selection on expr marks: that of the
 * block instance variable, or of the subscripted instance of a block array;
 * NULL for any other expression. */
static slsNAME *_GetUniformBlockInfo(sloIR_EXPR *expr) {
    // One subscript is taken off first: for blk[1].m the expression is blk[1], whose left operand
    // is the variable blk. For blk.m the expression is that variable already.
    sloIR_BASE *node = BASE(expr);
    if (sloIR_OBJECT_GetType(node) == slvIR_BINARY_EXPR &&
        ((sloIR_BINARY_EXPR *)node)->type == slvBINARY_SUBSCRIPT)
        node = ((sloIR_BINARY_EXPR *)node)->leftOperand;
    if (sloIR_OBJECT_GetType(node) != slvIR_VARIABLE)
        return NULL;
    slsNAME *name = ((sloIR_VARIABLE *)node)->name;
    // variableInfo is one view of the name's union, so the kind of the name is tested before the
    // interface block is read from it.
    if (!name || name->type != slvNAME_VARIABLE)
        return NULL;
    return name->u.variableInfo.interfaceBlock;
}

/* gl_WorkGroupSize becomes a constant of the declared local sizes the first
 * time it is used. 0, or -2001 after an error. */
static int32_t _ParseSpecialBuiltInVariable(sloCOMPILER *compiler, slsNAME *name) {
    char text[256];
    const char *symbol = NULL;
    uint32_t implQualifier = 0;
    /* The lookup may rewrite its argument: give it a copy of the name. */
    snprintf(text, sizeof text, "%s", name->symbol);
    if (slGetBuiltInVariableImplSymbol(compiler, text, &symbol, &implQualifier) < 0)
        return slvSTATUS_COMPILE_ERROR;
    // Three cases leave quietly here: a name that is not implemented as a constant, one whose
    // constant was already built by an earlier use, and any constant other than the work group
    // size. Only the first use of the work group size gets past this test.
    if (implQualifier != slvSTORAGE_CONST || name->u.variableInfo.constant || !symbol ||
        strcmp(symbol, "#WorkGroupSize") != 0)
        return slvSTATUS_OK;
    slsLAYOUT_QUALIFIER layout;
    // Zeroed so that the layout bits tested below are clear unless the default layout sets them.
    memset(&layout, 0, sizeof layout);
    slsDATA_TYPE *type = NULL;
    sloIR_CONSTANT *constant = NULL;
    uint32_t sizes[3];
    if (sloCOMPILER_GetDefaultLayout(compiler, &layout, slvSTORAGE_IN) < 0)
        goto failed;
    // One of the three local sizes is enough to pass, since any bit of the mask will do. With none
    // declared there is no value to build, so the error asks for the layout.
    if (!((uint32_t)layout.ids & slmLAYOUT_LOCAL_SIZE_MASK)) {
        sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                           "input layout qualifiers local_size_x, local_size_y, local_size_z have "
                           "not been specified for special variable '%s'",
                           name->symbol);
        // Returns directly instead of jumping to the label below, since the precise error is
        // already out and the general one would only repeat it.
        return slvSTATUS_COMPILE_ERROR;
    }
    sizes[0] = (uint32_t)layout.localSizeX;
    sizes[1] = (uint32_t)layout.localSizeY;
    sizes[2] = (uint32_t)layout.localSizeZ;
    // The type is cloned so that only the constant's copy becomes const. The name's own type keeps
    // its qualifier, which slParseVariableIdentifier tests on every later use.
    if (sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, name->dataType->precision,
                                  name->dataType, &type) < 0 ||
        sloIR_CONSTANT_Construct(compiler, name->lineNo, name->stringNo, type, &constant) < 0 ||
        !constant)
        goto failed;
    if (sloIR_CONSTANT_AddValues(compiler, constant, 3, sizes) < 0) {
        sloIR_OBJECT_Destroy(compiler, BASE(constant));
        goto failed;
    }
    // From now on the name carries its value, and slParseVariableIdentifier hands out clones of
    // it. The version check then takes the path for constants, where this name has no row and
    // passes.
    name->u.variableInfo.constant = constant;
    constant->variable = name;
    return slvSTATUS_OK;
failed:
    sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                       "error in parsing special variable '%s'", name->symbol);
    return slvSTATUS_COMPILE_ERROR;
}

/* Built-in variables that a language version brings to a stage: before it
 * the name is not part of the language, whatever extension bits of the
 * other API family the compile has on. A zero word: every version of that
 * family has it (or the extension tables decide). */
typedef struct {
    const char *name;
    // Compared with the stage being compiled, so a name that arrives at different versions in
    // different stages has one row per stage.
    uint32_t shaderKind;
    // Version words grow with the version, which makes a plain numeric comparison enough. A word
    // between two compiled versions, like that of 4.10, is first reached by the next higher one.
    uint32_t desktopWord; /* first desktop GLSL version word */
    const char *desktopText;
    uint32_t esWord; /* first ESSL version word */
    // Printed only when the matching word is nonzero and later than the compile's version. A row
    // with a zero word can therefore leave its text NULL, but one with a nonzero word needs it.
    const char *esText;
} _BUILT_IN_VERSION;

/* GLSL 4.50 is beyond the versions compiled here: a name first in 4.50 is
 * refused by every desktop version. */
#define _VERSION_GL450 0x04050100u
/* GLSL 4.10 lies between the versions compiled here: 4.30 is the first one
 * with its names. */
#define _VERSION_GL410 0x04010100u

// A name and stage without a row is not limited by version at all. The lookup stops at the first
// row that matches both, so a second row for the same pair would have no effect.
static const _BUILT_IN_VERSION _BuiltInVersions[] = {
    {"gl_InstanceID", slmSHADER_VERTEX, slmVERSION_GL140, "GLSL 1.40", 0, NULL},
    {"gl_ClipDistance", slmSHADER_VERTEX, slmVERSION_GL130, "GLSL 1.30", 0, NULL},
    {"gl_ClipDistance", slmSHADER_FRAGMENT, slmVERSION_GL130, "GLSL 1.30", 0, NULL},
    {"gl_PointCoord", slmSHADER_FRAGMENT, slmVERSION_GL120, "GLSL 1.20", 0, NULL},
    {"gl_PrimitiveID", slmSHADER_FRAGMENT, slmVERSION_GL150, "GLSL 1.50", slmVERSION_ES310,
     "ESSL 3.10"},
    {"gl_Layer", slmSHADER_FRAGMENT, slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10"},
    /* Viewport arrays: a geometry output from GLSL 4.10, a fragment input
     * from 4.30. */
    {"gl_ViewportIndex", slmSHADER_GEOMETRY, _VERSION_GL410, "GLSL 4.10", 0, NULL},
    {"gl_ViewportIndex", slmSHADER_FRAGMENT, slmVERSION_GL430, "GLSL 4.30", 0, NULL},
    {"gl_SampleID", slmSHADER_FRAGMENT, slmVERSION_GL400, "GLSL 4.00", 0, NULL},
    {"gl_SamplePosition", slmSHADER_FRAGMENT, slmVERSION_GL400, "GLSL 4.00", 0, NULL},
    {"gl_SampleMaskIn", slmSHADER_FRAGMENT, slmVERSION_GL400, "GLSL 4.00", 0, NULL},
    {"gl_SampleMask", slmSHADER_FRAGMENT, slmVERSION_GL400, "GLSL 4.00", 0, NULL},
    {"gl_HelperInvocation", slmSHADER_FRAGMENT, _VERSION_GL450, "GLSL 4.50", 0, NULL},
};

/* Built-in constants of every stage that a language version brings; the
 * constant tables hold them for every version. A word of _VERSION_NONE: no
 * version of that family has the name; an ESSL word of 0: the extension
 * tables decide (the ESSL 3.20 and extension names). */
typedef struct {
    const char *name;
    uint32_t desktopWord; /* first desktop GLSL version word */
    const char *desktopText;
    uint32_t esWord; /* first ESSL version word */
    // NULL goes with a word of 0 or _VERSION_NONE. A zero word passes every version and is not
    // reported, and the other leads to the "is not part of" message, which prints no version.
    const char *esText;
    /* desktop extension bits that bring the name before desktopWord */
    uint32_t desktopExtensions;
} _BUILT_IN_CONSTANT_VERSION;

// The largest 32-bit value, so the comparison with a version word fails by itself. The checks
// still compare with it by name, to choose the message.
#define _VERSION_NONE 0xffffffffu
/* Likewise GLSL 4.20 (atomic counters and images). */
#define _VERSION_GL420 0x04020100u

// Searched by name only, and the first match decides, so each name has one row. Example:
// gl_MaxPatchVertices in GLSL 3.30 passes when the tessellation extension is on and otherwise
// needs GLSL 4.00, while gl_MaxLights in a compile for ES is refused as not part of ESSL.
static const _BUILT_IN_CONSTANT_VERSION _BuiltInConstantVersions[] = {
    {"gl_MaxClipDistances", slmVERSION_GL130, "GLSL 1.30", _VERSION_NONE, NULL, 0},
    {"gl_MaxVaryingComponents", slmVERSION_GL130, "GLSL 1.30", _VERSION_NONE, NULL, 0},
    {"gl_MaxVertexOutputComponents", slmVERSION_GL150, "GLSL 1.50", _VERSION_NONE, NULL, 0},
    {"gl_MaxFragmentInputComponents", slmVERSION_GL150, "GLSL 1.50", _VERSION_NONE, NULL, 0},
    {"gl_MaxVertexUniformVectors", _VERSION_GL410, "GLSL 4.10", slmVERSION_ES100, "ESSL 1.00", 0},
    {"gl_MaxFragmentUniformVectors", _VERSION_GL410, "GLSL 4.10", slmVERSION_ES100, "ESSL 1.00", 0},
    {"gl_MaxVaryingVectors", _VERSION_GL410, "GLSL 4.10", slmVERSION_ES100, "ESSL 1.00", 0},
    /* The compatibility limits are desktop GLSL's alone. */
    {"gl_MaxLights", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    {"gl_MaxClipPlanes", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    {"gl_MaxTextureUnits", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    {"gl_MaxTextureCoords", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    {"gl_MaxVaryingFloats", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    {"gl_MaxVertexUniformComponents", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    {"gl_MaxFragmentUniformComponents", slmVERSION_GL110, "GLSL 1.10", _VERSION_NONE, NULL, 0},
    /* Compute shaders: GLSL 4.30 or GL_ARB_compute_shader, ESSL 3.10. */
    {"gl_MaxComputeWorkGroupCount", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10",
     slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxComputeWorkGroupSize", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10",
     slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxComputeUniformComponents", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10",
     slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxComputeTextureImageUnits", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10",
     slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxComputeImageUniforms", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10",
     slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxComputeAtomicCounters", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310, "ESSL 3.10",
     slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxComputeAtomicCounterBuffers", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310,
     "ESSL 3.10", slmEXT2_ARB_COMPUTE_SHADER},
    {"gl_MaxCombinedShaderOutputResources", slmVERSION_GL430, "GLSL 4.30", slmVERSION_ES310,
     "ESSL 3.10", 0},
    /* Atomic counters and images: GLSL 4.20, ESSL 3.10. */
    {"gl_MaxVertexAtomicCounters", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxFragmentAtomicCounters", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxCombinedAtomicCounters", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxAtomicCounterBindings", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxVertexAtomicCounterBuffers", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10",
     0},
    {"gl_MaxFragmentAtomicCounterBuffers", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310,
     "ESSL 3.10", 0},
    {"gl_MaxCombinedAtomicCounterBuffers", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310,
     "ESSL 3.10", 0},
    {"gl_MaxAtomicCounterBufferSize", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10",
     0},
    {"gl_MaxTessControlAtomicCounters", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxTessControlAtomicCounterBuffers", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxTessEvaluationAtomicCounters", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxTessEvaluationAtomicCounterBuffers", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxGeometryAtomicCounters", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxGeometryAtomicCounterBuffers", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxImageUnits", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxVertexImageUniforms", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxFragmentImageUniforms", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxCombinedImageUniforms", _VERSION_GL420, "GLSL 4.20", slmVERSION_ES310, "ESSL 3.10", 0},
    {"gl_MaxTessControlImageUniforms", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxTessEvaluationImageUniforms", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    {"gl_MaxGeometryImageUniforms", _VERSION_GL420, "GLSL 4.20", 0, NULL, 0},
    /* Tessellation: GLSL 4.00 or GL_ARB_tessellation_shader. */
    {"gl_MaxTessControlInputComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessControlOutputComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessControlTextureImageUnits", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessControlUniformComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessControlTotalOutputComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessEvaluationInputComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessEvaluationOutputComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessEvaluationTextureImageUnits", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessEvaluationUniformComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessPatchComponents", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxPatchVertices", slmVERSION_GL400, "GLSL 4.00", 0, NULL,
     slmEXT2_ARB_TESSELLATION_SHADER},
    {"gl_MaxTessGenLevel", slmVERSION_GL400, "GLSL 4.00", 0, NULL, slmEXT2_ARB_TESSELLATION_SHADER},
    /* Geometry shaders: GLSL 1.50 or a geometry_shader4 extension. */
    {"gl_MaxGeometryInputComponents", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    {"gl_MaxGeometryOutputComponents", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    {"gl_MaxGeometryTextureImageUnits", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    {"gl_MaxGeometryOutputVertices", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    {"gl_MaxGeometryTotalOutputComponents", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    {"gl_MaxGeometryUniformComponents", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    {"gl_MaxGeometryVaryingComponents", slmVERSION_GL150, "GLSL 1.50", 0, NULL,
     slmEXT2_GEOMETRY_SHADER4},
    /* The sample count: GLSL 4.50, ESSL 3.20 or GL_OES_sample_variables. */
    {"gl_MaxSamples", _VERSION_GL450, "GLSL 4.50", 0, NULL, 0},
};

/* 0, or -2001 after reporting a built-in constant used in a version that
 * does not have it. */
static int32_t _CheckBuiltInConstantVersion(sloCOMPILER *compiler, const slsNAME *name,
                                            const slsTOKEN_VALUE *at) {
    const bool desktop = sloCOMPILER_IsOGLVersion(compiler);
    for (size_t i = 0; i < sizeof _BuiltInConstantVersions / sizeof _BuiltInConstantVersions[0];
         i++) {
        const _BUILT_IN_CONSTANT_VERSION *row = &_BuiltInConstantVersions[i];
        // A constant without a row falls out of the loop and is accepted, so a newly limited name
        // needs only a row in the table.
        if (strcmp(row->name, name->symbol) != 0)
            continue;
        const uint32_t first = desktop ? row->desktopWord : row->esWord;
        // An ESSL word of 0 always passes here, as no version word is below zero. The name is then
        // left to the extension tables.
        if (compiler->langVersion >= first && first != _VERSION_NONE)
            return slvSTATUS_OK;
        /* an extension the shader has on brings the name earlier */
        if (desktop && (compiler->extension2 & row->desktopExtensions) != 0)
            return slvSTATUS_OK;
        /* the shader asked for such an extension, which the compile does not
         * provide: that is the cause to name */
        const uint32_t asked =
            desktop ? row->desktopExtensions & sloCOMPILER_GetUnprovidedExtensions(compiler) : 0u;
        // The lookup takes a single extension bit, and x & (0 - x) keeps the lowest one set: 0110
        // & 1010 gives 0010. Of several extensions asked for, the message thus names the one with
        // the lowest bit. With no such extension the lookup is skipped.
        const char *extension = asked ? slGetDesktopExtensionName(asked & (0u - asked)) : NULL;
        // This case comes first because it names the actual cause. It arises only for desktop
        // GLSL, since the set of asked extensions is zero for ESSL, so desktopText is the right
        // version to print.
        if (extension && first != _VERSION_NONE)
            sloCOMPILER_Report(compiler, at->lineNo, at->stringNo, slvREPORT_ERROR,
                               "built-in constant '%s' needs %s or later: extension %s is not "
                               "provided by this compiler",
                               name->symbol, row->desktopText, extension);
        else if (first == _VERSION_NONE)
            sloCOMPILER_Report(compiler, at->lineNo, at->stringNo, slvREPORT_ERROR,
                               "built-in constant '%s' is not part of %s", name->symbol,
                               desktop ? "desktop GLSL" : "ESSL");
        else
            sloCOMPILER_Report(compiler, at->lineNo, at->stringNo, slvREPORT_ERROR,
                               "built-in constant '%s' needs %s or later", name->symbol,
                               desktop ? row->desktopText : row->esText);
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* The row of a built-in variable that arrives in a later version than the
 * compile's; NULL when the compile has it. */
static const _BUILT_IN_VERSION *_LaterBuiltIn(sloCOMPILER *compiler, const slsNAME *name) {
    const bool desktop = sloCOMPILER_IsOGLVersion(compiler);
    for (size_t i = 0; i < sizeof _BuiltInVersions / sizeof _BuiltInVersions[0]; i++) {
        const _BUILT_IN_VERSION *row = &_BuiltInVersions[i];
        if (row->shaderKind != compiler->shaderType || strcmp(row->name, name->symbol) != 0)
            continue;
        const uint32_t first = desktop ? row->desktopWord : row->esWord;
        // A zero word means no limit in this family, so gl_SampleID is not held back in any ESSL
        // version. gl_Layer in a fragment shader is: under ESSL 3.00 its 3.10 word is later, and
        // the row is returned for the message.
        return first == 0 || compiler->langVersion >= first ? NULL : row;
    }
    return NULL;
}

/* 0, or -2001 after reporting a built-in variable used before the version
 * that brings it. */
static int32_t _CheckBuiltInVersion(sloCOMPILER *compiler, const slsNAME *name,
                                    const slsTOKEN_VALUE *at) {
    // A built-in that carries a value is checked against the table of constants, which is
    // independent of the stage. All others go by name and stage.
    if (name->u.variableInfo.constant)
        return _CheckBuiltInConstantVersion(compiler, name, at);
    const _BUILT_IN_VERSION *row = _LaterBuiltIn(compiler, name);
    if (!row)
        return slvSTATUS_OK;
    // The family is determined again to print the text that belongs to the word _LaterBuiltIn has
    // compared.
    const bool desktop = sloCOMPILER_IsOGLVersion(compiler);
    sloCOMPILER_Report(compiler, at->lineNo, at->stringNo, slvREPORT_ERROR,
                       "built-in variable '%s' needs %s or later", name->symbol,
                       desktop ? row->desktopText : row->esText);
    return slvSTATUS_COMPILE_ERROR;
}

// The same test as in _CheckBuiltInVersion but silent, for callers that only ask. It consults the
// table of variables alone, so a built-in constant is reported as present whatever the version.
bool slBuiltInVariableInVersion(sloCOMPILER *compiler, const slsNAME *name) {
    return _LaterBuiltIn(compiler, name) == NULL;
}

// Resolves a name and makes either a variable node or, for a name with a known value, a copy of
// its constant. The checks run in a set order: kind of name, use of a block member, language
// version, then the special built-ins, and the first that fails leaves the result empty.
void slParseVariableIdentifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    result->node = NULL;
    slsNAME *name = NULL;
    if (sloCOMPILER_SearchName(compiler, a1->u.identifier, true, &name) < 0 || !name) {
        sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                           "undefined identifier: '%s'", a1->u.identifier);
        return;
    }
    // A range test on the kinds of name: everything from slvNAME_FUNCTION to slvNAME_BLOCK is
    // refused with this message. It depends on the order of that enumeration, so a kind added
    // between the two is refused as well.
    if (name->type >= slvNAME_FUNCTION && name->type <= slvNAME_BLOCK) {
        sloCOMPILER_Report(compiler, a1->lineNo, a1->stringNo, slvREPORT_ERROR,
                           "'%s' isn't a variable", name->symbol);
        return;
    }
    if (name->type != slvNAME_VARIABLE && name->type != slvNAME_PARAMETER)
        return;
    // A member of an unnamed block is found as a variable of its own and reached without a field
    // selection. Its use therefore has to be marked here; slParseFieldSelectionExpr does it for
    // members reached through an instance.
    if (name->type == slvNAME_VARIABLE && name->dataType &&
        name->dataType->qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER &&
        _MarkBlockMemberUsed(compiler, name->u.variableInfo.interfaceBlock, name, a1) < 0)
        return;
    // Goes before the name is marked as referenced and before its special handling, so a built-in
    // that the version does not have leaves no trace on the name.
    if (name->type == slvNAME_VARIABLE && name->isBuiltIn &&
        _CheckBuiltInVersion(compiler, name, a1) < 0)
        return;
    if (name->type == slvNAME_VARIABLE) {
        name->u.variableInfo.isReferenced = 1;
        // True constants need no special treatment. The work group size passes this test on every
        // use, because only the type of its constant is const, and the call returns at once when
        // the value exists.
        if (name->isBuiltIn && name->dataType && name->dataType->qualifier != slvSTORAGE_CONST &&
            _ParseSpecialBuiltInVariable(compiler, name) < 0)
            return;
    }
    // The node is a clone because folding code such as the comma and conditional operators
    // destroys constant operands. The value kept on the name has to outlive them for its next use.
    // The clone also gets the position of this use, which later errors report.
    if (name->type == slvNAME_VARIABLE && name->u.variableInfo.constant) {
        sloIR_CONSTANT *copy = NULL;
        if (sloIR_CONSTANT_Clone(compiler, a1->lineNo, a1->stringNo, name->u.variableInfo.constant,
                                 &copy) < 0)
            return;
        result->node = copy;
    } else {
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
    // The place of a letter in its set is the index of its component, so g, y and t all mean 1.
    // The third set has p where one might expect r, because r already belongs to the colours.
    static const char *const sets[3] = {"xyzw", "rgba", "stpq"};
    const char *text = field->u.identifier;
    uint8_t comps[4] = {0, 0, 0, 0};
    int set = -1;
    size_t n = strlen(text);
    for (size_t i = 0; i < n; i++) {
        // Stops at the fifth letter, before it could be written past comps. Letters are examined
        // in order, so a bad letter among the first four is reported in preference to the excess
        // length.
        if (i == 4) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "more than 4 components are selected : \"%s\"", text);
            return slvSTATUS_COMPILE_ERROR;
        }
        int s = -1, c = -1;
        for (int k = 0; k < 3 && s < 0; k++) {
            const char *at = strchr(sets[k], text[i]);
            // strchr also finds the terminating zero of a set, hence the test that the letter
            // itself is not zero.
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
        // The first letter chooses the set and the others must come from it: in "xg" the x selects
        // xyzw and the g is then refused.
        if (set < 0)
            set = s;
        if (s != set) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "the component name: '%c' do not come from the same set", text[i]);
            return slvSTATUS_COMPILE_ERROR;
        }
        // On a vec2 the letter z has index 2, which is not below the vector size of 2, so it is
        // refused. Indices 0 and 1 remain.
        if ((uint32_t)c >= vectorSize) {
            sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                               "the component: '%c' beyond the specified vector type", text[i]);
            return slvSTATUS_COMPILE_ERROR;
        }
        comps[i] = (uint8_t)c;
    }
    // Only the first "components" entries mean something; the rest stay 0. For "zyx" this gives 3
    // components with x = 2, y = 1, z = 0 and w = 0. Repeated letters are fine for reading and are
    // refused only by the l-value check.
    out->components = (uint8_t)n;
    out->x = comps[0];
    out->y = comps[1];
    out->z = comps[2];
    out->w = comps[3];
    return slvSTATUS_OK;
}

// Looks at the element type alone, so an array of structures passes too. The caller has refused
// arrays before asking.
static int _HasFields(const slsDATA_TYPE *t) {
    return t->elementType == slvTYPE_STRUCT || slIsBlockElementType(t->elementType);
}

// Handles both s.field and v.xyz, since the grammar cannot tell them apart: the type of the
// operand decides whether the identifier is looked up as a member or decoded as a swizzle.
void slParseFieldSelectionExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    sloIR_EXPR *expr = EXPR(a1);
    result->node = NULL;
    if (!expr)
        return;
    slsDATA_TYPE *t = expr->dataType;
    // Has to come first, because the tests for fields and for vectors below ignore the array
    // length and would take an array for its element.
    if (_IsArray(t)) {
        _ErrorAt(compiler, expr, "require a struct or vector typed expression");
        return;
    }
    uint32_t kind;
    slsNAME *field = NULL;
    slsCOMPONENT_SELECTION selection = {0, 0, 0, 0, 0};
    if (_HasFields(t)) {
        // A type without a field space is treated like a failed search: the member is reported as
        // unknown at the position of the field, not of the operand.
        if (!t->fieldSpace ||
            slsNAME_SPACE_Search(compiler, t->fieldSpace, a2->u.identifier, NULL, NULL, false, 0,
                                 &field) < 0 ||
            !field) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "unknown field: '%s'", a2->u.identifier);
            return;
        }
        field->u.variableInfo.isReferenced = 1;
        if (t->elementType == slvTYPE_UNIFORM_BLOCK) {
            /* A member read through a block instance: mark it used in the
             * block's usage list. */
            slsNAME *block = _GetUniformBlockInfo(expr);
            // The expression leads to a block only through an instance or one subscript of it.
            // Without a block there is nothing to mark and the selection goes on.
            if (block && _MarkBlockMemberUsed(compiler, block, field, a2) < 0)
                return;
        }
        // Kind 0 selects a field and uses the field name, kind 1 selects components and uses the
        // decoded swizzle. The core receives both arguments, and only the one that goes with the
        // kind carries data.
        kind = 0;
    } else {
        // A scalar or a matrix is neither a vector nor has fields, so f.x on a float ends here.
        if (!_IsVector(t)) {
            _ErrorAt(compiler, expr, "require a struct or vector typed expression");
            return;
        }
        if (_ParseComponentSelection(compiler, t->vectorSize, a2, &selection) < 0)
            return;
        kind = 1;
    }
    // Selecting from a constant gives a constant, so that the result can still serve where a
    // constant expression is required. If the core cannot evaluate it, no error is raised and the
    // normal node is built below.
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
    if (sloIR_UNARY_EXPR_Construct(compiler, expr->base.lineNo, expr->base.stringNo, kind,
                                   BASE(expr), field, kind == 1 ? &selection : NULL, &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<UNARY_EXPR type=\"%s\" line=\"%d\" string=\"%d\" fieldSelection=\"%s\" />",
                     ".", (int)expr->base.lineNo, (int)expr->base.stringNo, a2->u.identifier);
}

/* ---- Unary operators ---------------------------------------------------------- */

/* The integer operators %, ~, &, |, ^, << and >> (and their assignments):
 * reserved words of GLSL 1.10 and 1.20 and of ESSL 1.00, operators from
 * GLSL 1.30 and ESSL 3.00 on. */
static bool _IntegerOperatorsAllowed(sloCOMPILER *compiler) {
    return sloCOMPILER_IsVarnoVersion(compiler) && !sloCOMPILER_IsOGL11Version(compiler) &&
           !sloCOMPILER_IsOGL12Version(compiler);
}

// Covers !, +, - and ~. An operand is refused by the rule of its operator before any folding, and
// the new node sits at the operator's position, not at the operand's.
void slParseNormalUnaryExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2) {
    sloIR_EXPR *expr = EXPR(a2);
    result->node = NULL;
    if (!expr)
        return;
    slsDATA_TYPE *t = expr->dataType;
    // The operand's value would be read here, which writeonly memory does not permit. The same bit
    // is tested on both operands of a binary operator.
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
        // The core knows unary operators by number: 6 is minus, 7 is ~ and 8 is !. The value is
        // used for folding and for the node alike, so it has to agree with the core's own list.
        kind = 8;
        break;
    case '+':
    case '-':
        // Matrices pass only through the floating-point half of the test, and arrays of any
        // element type are refused.
        if (!((_IsIntLike(t) && !_IsMatrix(t)) || _IsFloatLike(t)) || _IsArray(t)) {
            _ErrorAt(compiler, expr, "require an integer or floating-point typed expression");
            return;
        }
        // Unary plus changes nothing, so the operand's own node is the result. No node is built,
        // nothing is traced and the position stays that of the operand.
        if (a1->token == '+') {
            result->node = expr;
            return;
        }
        kind = 6;
        break;
    case '~':
        // Tested before the operand's type, so that in a version where ~ is only reserved the
        // message names the operator, whatever it is applied to.
        if (!_IntegerOperatorsAllowed(compiler)) {
            _Error(compiler, a1->lineNo, a1->stringNo, "reserved unary operator '~'");
            return;
        }
        if (!_IsIntLike(t) || _IsMatrix(t) || _IsArray(t)) {
            _ErrorAt(compiler, expr, "require a scalar boolean expression");
            return;
        }
        kind = 7;
        break;
    default:
        return;
    }
    // A constant operand is replaced by the computed constant, so -1 reaches an enclosing
    // expression as one constant and not as an operator on a literal.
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
    if (sloIR_UNARY_EXPR_Construct(compiler, a1->lineNo, a1->stringNo, kind, BASE(expr), NULL, NULL,
                                   &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<UNARY_EXPR type=\"%c\" line=\"%d\" string=\"%d\" />", (char)a1->token,
                     (int)a1->lineNo, (int)a1->stringNo);
}

/* ---- Binary operators ----------------------------------------------------------- */

const uint32_t slvIMPLICIT_CONVERSION_EXTENSION[2] = {0x400000u, 0u};

// Plans, but does not carry out, the conversions of two operands. Without the extension each is
// planned as its own type, so comparing the planned types later demands identical ones. rightOnly
// is 1 for assignments, whose target has to keep its type.
int32_t slParseConvertOperandPair(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right,
                                  int32_t rightOnly) {
    if (sloCOMPILER_ExtensionEnabled(compiler, slvIMPLICIT_CONVERSION_EXTENSION)) {
        return slMakeImplicitConversionForOperandPair(compiler, BASE(left), BASE(right), rightOnly);
    }
    left->toBeDataType = left->dataType;
    right->toBeDataType = right->dataType;
    return slvSTATUS_OK;
}

// The type an operand will have after its planned conversion. With no plan, as after the reset at
// the start of an operator action, it is the operand's present type.
const slsDATA_TYPE *slParseConversionType(const sloIR_EXPR *expr) {
    return expr->toBeDataType ? expr->toBeDataType : expr->dataType;
}

/* Sets each operand's conversion type (the pair's common type where the
 * implicit-conversion extension is enabled, else its own type). */
static int32_t _ConvertPair(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    return slParseConvertOperandPair(compiler, left, right, 0);
}
static const slsDATA_TYPE *_ConvType(sloIR_EXPR *e) {
    return slParseConversionType(e);
}

// Tests each operand alone, plans the conversions, and then judges the pair by the planned types.
// On success the plan stays on the operands for the caller to carry out. isMultiplication opens
// the linear algebra cases, where the operands may differ in shape.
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
    // Planned before the pair is compared, so that 1 + 2.0 is judged as two floats where the
    // extension is on. Where it is off, the types stay int and float and the right operand is
    // reported.
    if (_ConvertPair(compiler, left, right) < 0) {
        return slvSTATUS_COMPILE_ERROR;
    }
    const slsDATA_TYPE *L = _ConvType(left);
    const slsDATA_TYPE *R = _ConvType(right);
    if (slsDATA_TYPE_IsEqual(L, R))
        return slvSTATUS_OK;
    char message[96];
    if (_IsIntLike(L)) {
        // A scalar integer on the left accepts an integer vector on the right, as in 2 * ivec3(1),
        // because the scalar is applied to every component.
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
    // A scalar float combines with any floating-point vector or matrix. A right operand that is
    // still an integer gets here only when no conversion was planned for it.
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
            // With this compile flag two floating-point vectors of different sizes are let
            // through. The check for plain assignment has the same exception.
            if ((compiler->compileFlags & 0x40000u) && _IsFloatLike(R) && _IsVector(R))
                return slvSTATUS_OK;
            snprintf(message, sizeof message, "require a float or vec%d expression", n);
        } else {
            if (!_IsArray(R) && _IsFloatLike(R) && _IsScalar(R))
                return slvSTATUS_OK;
            // A vector times a matrix treats the vector as a row, so its size has to equal the
            // number of rows. vec3 * mat3 passes; for vec3 * mat4 the sizes are 3 and 4, and the
            // message asks for vec3 or mat3.
            if (!_IsArray(R) && _IsMatrix(R) && R->vectorSize == n)
                return slvSTATUS_OK;
            snprintf(message, sizeof message, "require a float or vec%d or mat%d expression", n, n);
        }
        _ErrorAt(compiler, right, message);
        return slvSTATUS_COMPILE_ERROR;
    }
    // The number of columns of the left matrix, which is what the right operand of a
    // multiplication has to match.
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
        // A matrix times a column vector needs one component per column: mat2x3 has 2 columns and
        // 3 rows, so it takes a vec2.
        if (_IsFloatLike(R) && _IsVector(R) && R->vectorSize == c)
            return slvSTATUS_OK;
        // In a product the rows of the right matrix have to equal the columns of the left one.
        // mat2x3 * mat4x2 passes, as the left has 2 columns and the right 2 rows. Other versions
        // accept here only what passed as equal types above.
        if (sloCOMPILER_IsVarnoVersion(compiler) && _IsMatrix(R) && !_IsArray(R) &&
            R->vectorSize == c)
            return slvSTATUS_OK;
        snprintf(message, sizeof message, "require a float or vec%d or mat%d expression", c, c);
    }
    _ErrorAt(compiler, right, message);
    return slvSTATUS_COMPILE_ERROR;
}

// Operators such as < take scalars only. The left operand is tested by its own type, the right one
// by its planned type, so 1 < 2.0 passes where conversions are enabled: the left is then planned
// as float and the floating-point rule applies.
static int32_t _CheckRelational(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    const slsDATA_TYPE *t = left->dataType;
    if (!_IsScalar(t) || !(_IsIntLike(t) || _IsFloatLike(t))) {
        _ErrorAt(compiler, left, "require a scalar integer or scalar floating-point expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (_ConvertPair(compiler, left, right) < 0) {
        return slvSTATUS_COMPILE_ERROR;
    }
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

// Plans no conversion: the types have to fit as they stand, and a signed operand does not combine
// with an unsigned one. The caller has cleared toBeDataType, so its conversion step leaves these
// operands unchanged.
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
    // With no scalar involved both operands need the same element type and the same size. ivec2 &
    // ivec3 fails on the size, ivec2 & uvec2 on the element type.
    if (!lScalar && !rScalar) {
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
    // At least one side is a scalar here. It may be combined with a vector, but only of its own
    // element type. The error is placed at the scalar operand, or at the left one when both are
    // scalars.
    if (L->elementType != R->elementType) {
        _ErrorAt(compiler, (!lScalar) ? right : left,
                 "require matching elemnet type of operands in expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// The result has the shape of the left operand, so a vector can be shifted by a scalar or by a
// vector of its size, while a scalar takes only a scalar: ivec3(1) << 2 passes and 1 << ivec3(2)
// does not. The element types are not compared, so an int may be shifted by a uint.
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

static int32_t _CheckErrorForEqualityExpr(sloCOMPILER *compiler, sloIR_EXPR *left,
                                          sloIR_EXPR *right) {
    // Only the left type is tested for being comparable. The right one has to equal it further
    // down, so a type that cannot be compared does not get through on that side either.
    if (!slsDATA_TYPE_IsAssignableAndComparable(compiler, left->dataType)) {
        _ErrorAt(compiler, left,
                 sloCOMPILER_IsVarnoVersion(compiler) && !sloCOMPILER_IsOGL11Version(compiler)
                     ? "require any typed expression except sampler types"
                     : "require any typed expression except arrays, structures containing arrays, "
                       "sampler types, and "
                       "structures containing sampler types");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (_ConvertPair(compiler, left, right) < 0) {
        return slvSTATUS_COMPILE_ERROR;
    }
    // Compares the planned types, so 1 == 1.0 passes where both are planned as float. A difference
    // in size remains and is reported.
    if (!slsDATA_TYPE_IsEqual(_ConvType(left), _ConvType(right))) {
        _ErrorHere(compiler, "require a matching typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// Both operands must be scalar booleans as they stand. No conversion is planned, so an int is not
// taken as a truth value, and a bvec is refused too.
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

// Numbers the binary operators for the core's evaluation and node construction, so the values have
// to stay in step with the core. Assignment operators are not listed and would give 0; they have
// their own mapping in _AssignmentKind.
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

/* Builds the binary node of an operator at the left operand's position and
 * traces it; leaves the result empty when the node cannot be made. */
static void _BuildBinaryNode(sloCOMPILER *compiler, slsTOKEN_VALUE *result, uint32_t kind,
                             int32_t op, sloIR_EXPR *left, sloIR_EXPR *right) {
    // kind is what the node stores, while op serves only to spell the operator in the trace. The
    // assignment action uses this function too and passes its own kind.
    sloIR_BINARY_EXPR *node = NULL;
    if (sloIR_BINARY_EXPR_Construct(compiler, left->base.lineNo, left->base.stringNo, 0, kind,
                                    BASE(left), BASE(right), &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<BINARY_EXPR type=\"%s\" line=\"%d\" string=\"%d\" />",
                     _GetBinaryOperatorName(op), (int)left->base.lineNo, (int)left->base.stringNo);
}

// The switch only chooses the check for the operator. After it come three steps that depend on
// each other: carry out the planned conversions, fold two constants, and otherwise build the node.
void slParseNormalBinaryExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3) {
    sloIR_EXPR *left = EXPR(a1);
    sloIR_EXPR *right = EXPR(a3);
    result->node = NULL;
    if (!left || !right)
        return;
    /* Only the checks below plan conversions; forget any earlier plan. */
    left->toBeDataType = NULL;
    right->toBeDataType = NULL;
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
    // Determined once for %, the bitwise operators and the shifts. Each of them is refused at the
    // operator's position before its operand types are looked at.
    bool intOps = _IntegerOperatorsAllowed(compiler);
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
        if (!intOps) {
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
        if (!intOps) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "reserved bit-wise binary operator '%s'",
                               _GetBinaryOperatorName(op));
            return;
        }
        status = _CheckBitwiseLogicalExpr(compiler, left, right);
        break;
    case T_LEFT_OP:
    case T_RIGHT_OP:
        if (!intOps) {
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
        // In these ES versions a sequence is not a constant expression, even with constant
        // operands, so the node is kept. Elsewhere a constant on the left has no effect: it is
        // destroyed and the right operand itself becomes the result.
        if (varno && !sloCOMPILER_IsOGLVersion(compiler)) {
            noFold = 1;
        } else if (_IsConstant(left)) {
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
    if (status < 0)
        return;
    // Operands without a plan come back unchanged. The right one is converted only if the left one
    // succeeded, and a NULL from either ends the action.
    left = _MakeImplicitConversionExpr(compiler, left);
    right = left ? _MakeImplicitConversionExpr(compiler, right) : NULL;
    if (!left || !right)
        return;
    uint32_t kind = _BinaryKind(op);
    // Folding comes after the conversions, so the evaluator gets operands of the types that the
    // check approved. A failed evaluation is no error, since the node built below expresses the
    // same operation.
    if (!noFold && _IsConstant(left) && _IsConstant(right)) {
        sloIR_CONSTANT *folded = NULL;
        if (sloIR_BINARY_EXPR_Evaluate(compiler, kind, (sloIR_CONSTANT *)left,
                                       (sloIR_CONSTANT *)right, &folded) >= 0 &&
            folded) {
            result->node = folded;
            return;
        }
    }
    _BuildBinaryNode(compiler, result, kind, op, left, right);
}

/* ---- Conditional expression ---------------------------------------------------- */

void slParseSelectionExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    // All three operands are read before the result is emptied, so the result may share its record
    // with one of them.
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
    // Testing one operand is enough: the types have to be equal in the end, so an array as the
    // false operand fails that comparison.
    if (_IsArray(whenTrue->dataType)) {
        _ErrorAt(compiler, whenTrue, "require a non-array expression");
        return;
    }
    /* Where the version converts implicitly (desktop GLSL 1.20 on), one
     * operand may take the other's type: b ? 1 : 2.0 is a float. */
    whenTrue->toBeDataType = NULL;
    whenFalse->toBeDataType = NULL;
    // The plan is made only for types that differ, and followed only if it makes them equal.
    // Operands that still disagree keep their own types and reach the error below.
    if (!slsDATA_TYPE_IsEqual(whenTrue->dataType, whenFalse->dataType) &&
        sloCOMPILER_ExtensionEnabled(compiler, slvIMPLICIT_CONVERSION_EXTENSION)) {
        if (slParseConvertOperandPair(compiler, whenTrue, whenFalse, 0) < 0)
            return;
        if (slsDATA_TYPE_IsEqual(slParseConversionType(whenTrue),
                                 slParseConversionType(whenFalse))) {
            whenTrue = _MakeImplicitConversionExpr(compiler, whenTrue);
            whenFalse = whenTrue ? _MakeImplicitConversionExpr(compiler, whenFalse) : NULL;
            if (!whenTrue || !whenFalse)
                return;
        }
    }
    // Looks at the real types again, after any conversion, and is thus the one place where a
    // mismatch is reported.
    if (!slsDATA_TYPE_IsEqual(whenTrue->dataType, whenFalse->dataType)) {
        _ErrorHere(compiler, "require a matching typed expression");
        return;
    }
    // A constant condition settles the choice now. The condition and the operand not chosen are
    // destroyed and the chosen node is returned as it is, so true ? 1.0 : 2.0 stays the constant
    // 1.0. Keep the order: the value is read before its node is destroyed.
    if (_IsConstant(cond)) {
        sloIR_CONSTANT *c = (sloIR_CONSTANT *)cond;
        int chooseTrue = c->valueCount > 0 && c->values[0] != 0;
        sloIR_OBJECT_Destroy(compiler, BASE(cond));
        sloIR_OBJECT_Destroy(compiler, BASE(chooseTrue ? whenFalse : whenTrue));
        result->node = chooseTrue ? whenTrue : whenFalse;
        return;
    }
    // The result gets the numerically larger precision of the two operands, so that swapping them
    // does not change its type. The clone is const, since the value of a conditional expression
    // cannot be stored to.
    uint8_t precision = whenTrue->dataType->precision > whenFalse->dataType->precision
                            ? whenTrue->dataType->precision
                            : whenFalse->dataType->precision;
    slsDATA_TYPE *type = NULL;
    if (sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, precision, whenTrue->dataType,
                                  &type) < 0)
        return;
    sloIR_SELECTION *node = NULL;
    if (sloIR_SELECTION_Construct(compiler, cond->base.lineNo, cond->base.stringNo, type,
                                  BASE(cond), BASE(whenTrue), BASE(whenFalse), &node) < 0)
        return;
    result->node = node;
    // The addresses serve only to tell nodes apart within the trace. They are cut to unsigned int,
    // so on a 64-bit platform just the low half is printed.
    sloCOMPILER_Dump(
        compiler, slvDUMP_PARSER,
        "<SELECTION_EXPR line=\"%d\" string=\"%d\" condExpr=\"0x%x\" TrueOperand=\"0x%x\" "
        "FalseOperand=\"0x%x\" />",
        (int)cond->base.lineNo, (int)cond->base.stringNo, (unsigned)(uintptr_t)cond,
        (unsigned)(uintptr_t)whenTrue, (unsigned)(uintptr_t)whenFalse);
}

/* ---- Shared services ---------------------------------------------------------- */

const char *_GetTypeName(uint32_t token) {
    // These four are answered directly; the tokens below are looked up in the keyword tables.
    switch (token) {
    case T_UINT:
        return "unsigned int";
    case T_STRUCT:
        return "struct";
    case T_VOID:
        return "void";
    case T_ATOMIC_UINT:
        return "atomic_uint";
    default:
        break;
    }
    /* Every other type token between T_BOOL and T_UIMAGEBUFFER except the
     * statement and qualifier keywords and the spare tokens is named by its
     * keyword. */
    const bool isType = (token >= T_BOOL && token <= T_HALF) ||
                        (token >= T_BVEC2 && token <= T_MAT4) ||
                        (token >= T_UVEC2 && token <= T_UIMAGEBUFFER);
    // The ranges above depend on the order of the token values. A new type token outside them
    // would be named "invalid" even if the tables know its keyword.
    if (!isType)
        return "invalid";
    static const slvKEYWORD_TABLE tables[2] = {slvKEYWORDS_DESKTOP, slvKEYWORDS_ES};
    // The desktop table is searched first, so the ES table decides only for tokens the first one
    // does not hold. A table that comes back NULL is skipped by the loop condition.
    for (int t = 0; t < 2; t++) {
        uint32_t count = 0;
        const slsKEYWORD *rows = slGetKeywordTable(tables[t], &count);
        for (uint32_t i = 0; rows && i < count; i++) {
            // One keyword row can yield different tokens under different conditions, so all three
            // are compared. The first row that holds the token gives the text.
            if ((uint32_t)rows[i].tokenWithMasks == token ||
                (uint32_t)rows[i].tokenWithBit40 == token ||
                (uint32_t)rows[i].tokenOtherwise == token)
                return rows[i].text;
        }
    }
    return "invalid";
}

// The number of vertices of an input primitive is the length of the unsized input arrays of a
// geometry shader. An undeclared primitive, -1, would fall into the default and give 1, so the
// caller has to refuse it first.
uint32_t _GetInputArraySizeByPrimitiveType(uint32_t primitive) {
    switch (primitive) {
    case 1: /* lines */
        return 2;
    case 2: /* lines_adjacency */
        return 4;
    case 3: /* triangles */
        return 3;
    case 4: /* triangles_adjacency */
        return 6;
    default: /* points and anything else */
        return 1;
    }
}

// Carries out the conversion planned in toBeDataType and returns the node to use in place of the
// operand, or NULL on failure. Going through the ordinary call actions gives the conversion the
// same handling as a constructor written in the shader: an int planned as float becomes
// float(expr).
sloIR_EXPR *_MakeImplicitConversionExpr(sloCOMPILER *compiler, sloIR_EXPR *expr) {
    if (!expr)
        return NULL;
    slsDATA_TYPE *to = expr->toBeDataType;
    // Only a different element type needs a conversion. With no plan, or one that keeps the
    // element type, the operand itself is returned, so callers can pass any operand without asking
    // first.
    if (!to || !expr->dataType || to->elementType == expr->dataType->elementType)
        return expr;
    /* The constructor call "<conversion type>(expr)" at the operand. */
    slsTOKEN_VALUE typeRecord;
    memset(&typeRecord, 0, sizeof typeRecord);
    typeRecord.lineNo = expr->base.lineNo;
    typeRecord.stringNo = expr->base.stringNo;
    typeRecord.token = T_DATA_TYPE;
    typeRecord.node = to;
    // The header starts as a copy of the type record, which gives it the operand's position, and
    // the action then replaces its node. The argument, call and result records are prepared the
    // same way.
    slsTOKEN_VALUE header = typeRecord;
    slParseFuncCallHeaderExpr(compiler, &header, &typeRecord);
    if (!header.node)
        return NULL;
    slsTOKEN_VALUE argument = typeRecord;
    // The copied token marks a type name. The argument is an expression, so the token is cleared
    // and the node exchanged for the operand.
    argument.token = 0;
    argument.node = expr;
    slsTOKEN_VALUE call = header;
    slParseFuncCallArgument(compiler, &call, &header, &argument);
    if (!call.node)
        return NULL;
    slsTOKEN_VALUE converted = call;
    slParseFuncCallExprAsExpr(compiler, &converted, &call);
    return (sloIR_EXPR *)converted.node;
}

// The kinds of storage that slParseCheckWritable refuses as a target. A new read-only kind has to
// be added here, because anything not listed counts as writable in that check.
static bool _IsReadOnlyStorage(uint32_t storage) {
    switch (storage) {
    case slvSTORAGE_CONST:
    case slvSTORAGE_UNIFORM:
    case slvSTORAGE_ATTRIBUTE:
    case slvSTORAGE_VARYING_IN:
    case slvSTORAGE_CONST_IN:
    case slvSTORAGE_INSTANCE_ID:
    case slvSTORAGE_VERTEX_ID:
    case slvSTORAGE_IN_IO_BLOCK_MEMBER:
        return true;
    default:
        return false;
    }
}

static bool _IsVariableNode(sloIR_EXPR *e) {
    return sloIR_OBJECT_GetType(BASE(e)) == slvIR_VARIABLE;
}
// The node type is tested before the cast, since only a binary node has this type field. A
// negative kind accepts any binary operator.
static bool _IsBinaryNode(sloIR_EXPR *e, int32_t kind) {
    return sloIR_OBJECT_GetType(BASE(e)) == slvIR_BINARY_EXPR &&
           (kind < 0 || ((sloIR_BINARY_EXPR *)e)->type == (uint32_t)kind);
}
static bool _IsUnaryNode(sloIR_EXPR *e, int32_t kind) {
    return sloIR_OBJECT_GetType(BASE(e)) == slvIR_UNARY_EXPR &&
           (kind < 0 || ((sloIR_UNARY_EXPR *)e)->type == (uint32_t)kind);
}
static bool _IsPolynaryNode(sloIR_EXPR *e, uint32_t kind) {
    return sloIR_OBJECT_GetType(BASE(e)) == slvIR_POLYNARY_EXPR &&
           ((sloIR_POLYNARY_EXPR *)e)->type == kind;
}
// NULL for anything but a plain variable, a selection or subscript of one included. Callers test
// the result before they use it.
static slsNAME *_VariableName(sloIR_EXPR *e) {
    return _IsVariableNode(e) ? ((sloIR_VARIABLE *)e)->name : NULL;
}

/* A variable of the shader's own declared without a size (not a member of
 * an unnamed block, whose unsized member keeps the block's rules). */
static bool _IsImplicitlySizedVariable(const slsNAME *name) {
    // The last condition leaves members of unnamed blocks to _IsImplicitlySizedMember, so a name
    // is covered by only one of the two tests.
    return name && !name->isBuiltIn && name->type == slvNAME_VARIABLE && name->dataType &&
           name->dataType->isUnsizedBlockMemberGL && !name->u.variableInfo.interfaceBlock;
}

/* A desktop member of a uniform or in/out block declared without a size
 * (reached through the instance or, in an unnamed block, by its name): it
 * takes the size of its largest constant subscript and no declaration can
 * give it one. A storage block's run-time sized member is none of these. */
static bool _IsImplicitlySizedMember(const slsNAME *name) {
    if (!name || name->isBuiltIn || !name->dataType || !name->dataType->isUnsizedBlockMemberGL)
        return false;
    const uint32_t storage = name->dataType->qualifier;
    if (storage == slvSTORAGE_STORAGE_BLOCK || storage == slvSTORAGE_STORAGE_BLOCK_MEMBER)
        return false;
    // A member reached through an instance is a field. One of an unnamed block is a variable that
    // points back to its block.
    return name->type == slvNAME_FIELD ||
           (name->type == slvNAME_VARIABLE && name->u.variableInfo.interfaceBlock);
}

// The gate for assignments and for ++ and --. It asks in turn whether the expression names storage
// at all, whether that storage may be written, and whether a swizzle selects a component twice.
// The first failure is reported at the expression.
int32_t slParseCheckWritable(sloCOMPILER *compiler, sloIR_EXPR *expr) {
    const slsDATA_TYPE *t = expr->dataType;
    /* Only variables and selections or subscripts of them name storage;
     * the value of an operator or a call (whose result type need not be
     * marked read-only, as comparisons are not) is no l-value. */
    if (!_IsVariableNode(expr) && !_IsUnaryNode(expr, slvUNARY_FIELD_SELECTION) &&
        !_IsUnaryNode(expr, slvUNARY_COMPONENT_SELECTION) &&
        !_IsBinaryNode(expr, slvBINARY_SUBSCRIPT)) {
        _ErrorAt(compiler, expr, "require a l-value expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    // The qualifier comes from the type of this expression and not from the variable under it, so
    // a selection or subscript is judged by the qualifier its own type carries.
    if (_IsReadOnlyStorage(t->qualifier)) {
        /* A desktop uniform or a constant made a uniform takes its
         * initialiser: it is writable only there, in its declaration at
         * global scope, never from a statement inside a function. */
        slsNAME *name = _VariableName(expr);
        bool atGlobal = false;
        bool marked =
            name && name->type == slvNAME_VARIABLE &&
            (name->u.variableInfo.isDesktopUniform || name->u.variableInfo.constToUniform);
        // If the scope cannot be determined the target is treated as not being at global scope,
        // and the write is refused. An initialised declaration such as uniform float k = 2.0 is
        // what gets past this.
        if (!marked || sloCOMPILER_AtGlobalNameSpace(compiler, &atGlobal) < 0 || !atGlobal) {
            _ErrorAt(compiler, expr, "require a l-value expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        return slvSTATUS_OK;
    }
    // In v.xx = a the same component would receive two values, so it is refused. v.yx only changes
    // the order and passes.
    if (_IsUnaryNode(expr, slvUNARY_COMPONENT_SELECTION) &&
        slIsRepeatedComponentSelection(((sloIR_UNARY_EXPR *)expr)->u.componentSelection)) {
        _ErrorAt(compiler, expr, "The l-value expression select repeated components or swizzles");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* Sets the outermost length of an array type (and its first list entry). */
static void _SetOuterLength(slsDATA_TYPE *t, int32_t length) {
    // The length is kept in two places that have to agree, so change it only through this
    // function. A type without a length list has just the first.
    t->arrayLength = length;
    if (t->arrayLengthList && t->arrayLengthCount > 0)
        t->arrayLengthList[0] = length;
}

/* ---- Subscripts ---------------------------------------------------------------- */

static uint32_t _DimensionCount(const slsDATA_TYPE *t) {
    // Counts how many subscripts a type can take before a scalar is left: vec4 gives 1, mat4 gives
    // 2, and an array of five mat4 gives 1 + 2 = 3. A type without a length list counts as one
    // array dimension.
    uint32_t n = 0;
    if (_IsArray(t))
        n += t->arrayLengthCount > 0 ? (uint32_t)t->arrayLengthCount : 1u;
    if (_IsMatrix(t))
        n += 2;
    else if (_IsVector(t))
        n += 1;
    return n;
}

// Judges one subscript from the depth of its chain, the indexed type and the index. It also
// changes state: a constant index into an implicitly sized desktop array enlarges the declared
// type, so it should run once per subscript.
static int32_t _CheckErrorForSubscriptExpr(sloCOMPILER *compiler, sloIR_EXPR *expr,
                                           sloIR_EXPR *index) {
    slsDATA_TYPE *t = expr->dataType;
    /* Depth of this subscript in a chain of subscripts, compared with the
     * dimensions of the chain's base. Only subscripts are walked: the base
     * of (m * m)[0][1] is the product, a matrix. A chain one level too deep
     * is reported as such, before the scalar it ends on is. */
    uint32_t depth = 1;
    sloIR_EXPR *base = expr;
    while (_IsBinaryNode(base, slvBINARY_SUBSCRIPT)) {
        depth++;
        base = (sloIR_EXPR *)((sloIR_BINARY_EXPR *)base)->leftOperand;
    }
    // For float a[2], the expression a[1][0] has depth 2 against one dimension and is reported
    // here. A first subscript, where the base is the expression itself, is left to the next test.
    if (base != expr && depth > _DimensionCount(base->dataType)) {
        _ErrorAt(compiler, expr, "array dimension level exceed declared value");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (!_IsArray(t) && !_IsMatrix(t) && !t->vectorSize) {
        _ErrorAt(compiler, expr, "require an array or matrix or vector typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    // Concerns the second and deeper subscripts of a fragment output in ES, as the base differs
    // from the expression. The first subscript is judged further down.
    if (base != expr && _IsVariableNode(base) &&
        base->dataType->qualifier == slvSTORAGE_FRAGMENT_OUT && !_IsConstant(index) &&
        !sloCOMPILER_IsOGLVersion(compiler)) {
        _ErrorAt(compiler, index,
                 "Fragment shader outputs declared as arrays may only be indexed by a "
                 "constant integral expression.");
        return slvSTATUS_COMPILE_ERROR;
    }
    const slsDATA_TYPE *it = index->dataType;
    /* An index is an int or a uint; a bool is no index. */
    if (!_IsIntLike(it) || it->elementType == slvTYPE_BOOL || !_IsScalar(it)) {
        _ErrorAt(compiler, index, "require a scalar integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    if (_IsConstant(index)) {
        sloIR_CONSTANT *c = (sloIR_CONSTANT *)index;
        // The stored word is read as signed, so an unsigned constant from 2147483648 up turns
        // negative and is refused by the next test. A constant without values counts as 0.
        int32_t d = c->valueCount ? (int32_t)c->values[0] : 0;
        if (d < 0) {
            _ErrorAt(compiler, index, "require a nonnegative index");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (!_IsArray(t)) {
            // Indexing a matrix selects a column, so the bound is the number of columns: for
            // mat2x3 the indices 0 and 1 are valid and 2 is refused.
            if (_IsMatrix(t) && d >= (int32_t)t->matrixSize) {
                _ErrorAt(compiler, index, "the index exceeds the matrix type size");
                return slvSTATUS_COMPILE_ERROR;
            }
            if (!_IsMatrix(t) && d >= (int32_t)t->vectorSize) {
                _ErrorAt(compiler, index, "the index exceeds the vector type size");
                return slvSTATUS_COMPILE_ERROR;
            }
        } else if (t->isUnsizedBlockMemberGL && sloCOMPILER_IsOGLVersion(compiler)) {
            /* Desktop block members and gl_TexCoord declared without a size
             * grow to the largest constant index used. */
            slsDATA_TYPE *declared = NULL;
            // The length has to change on the declaration, which every other use of the member
            // sees. For a member of a block instance that is the type of the field's name, for a
            // variable the type of the variable's name.
            if (_IsUnaryNode(expr, slvUNARY_FIELD_SELECTION)) {
                slsNAME *field = ((sloIR_UNARY_EXPR *)expr)->u.fieldName;
                // Only growth counts: with a length of 3, index 5 makes it 6, while index 1 leaves
                // it alone.
                if (field && field->dataType && field->dataType->arrayLength <= d)
                    declared = field->dataType;
            } else if (_IsVariableNode(expr)) {
                slsNAME *name = _VariableName(expr);
                const qxGLSL_CAPS *caps = qxGetGLSLCaps();
                const bool texCoord = strcmp(name->symbol, "gl_TexCoord") == 0;
                /* gl_TexCoord has at most gl_MaxTextureCoords elements. */
                if (texCoord && caps && d >= (int32_t)caps->limits[qxGLSL_MAX_TEXTURE_COORDS]) {
                    _ErrorAt(compiler, index, "the index exceeds the array type size");
                    return slvSTATUS_COMPILE_ERROR;
                }
                // A gl_TexCoord not yet sized by use starts at the full limit, so its first
                // constant index sets the length even if that makes it shorter. With a limit of 8,
                // gl_TexCoord[2] gives 3, and a later gl_TexCoord[5] raises it to 6 through the
                // first condition.
                if (name->dataType->arrayLength <= d)
                    declared = name->dataType;
                else if (texCoord && !name->isSizeFixed && caps &&
                         name->dataType->arrayLength ==
                             (int32_t)caps->limits[qxGLSL_MAX_TEXTURE_COORDS])
                    declared = name->dataType;
                /* A later redeclaration may not size it below what is used. */
                if (texCoord)
                    name->isSizeFixed = 1;
            }
            // The expression may hold a type object of its own besides the declared one. Both get
            // the length d + 1, so this node agrees with the declaration.
            if (declared) {
                _SetOuterLength(declared, d + 1);
                if (t != declared)
                    _SetOuterLength(t, d + 1);
            }
        } else if (t->arrayLength >= 1 && d >= t->arrayLength) {
            // Reached only with a known positive length. An array sized at run time has no bound
            // to compare with, so a nonnegative constant index passes.
            _ErrorAt(compiler, index, "the index exceeds the array type size");
            return slvSTATUS_COMPILE_ERROR;
        }
    } else if (varno) {
        static const uint32_t blockIndexing[2] = {0x8000u, 0u};
        static const uint32_t outputIndexing[2] = {0u, 0x200u};
        // Uniform and storage block arrays need an extension for a non-constant index. The pair of
        // words is the form in which the compiler takes extension bits.
        if ((t->elementType == slvTYPE_UNIFORM_BLOCK || t->elementType == slvTYPE_STORAGE_BLOCK) &&
            !sloCOMPILER_ExtensionEnabled(compiler, blockIndexing)) {
            _ErrorAt(compiler, index,
                     "interface block array may only be indexed by a constant integral "
                     "expression");
            return slvSTATUS_COMPILE_ERROR;
        }
        // For a fragment output a non-constant index passes only under this client version, and
        // then only on desktop, with the extension, or when the index is written as an int(...)
        // constructor.
        if (t->qualifier == slvSTORAGE_FRAGMENT_OUT) {
            bool accepted = sloCOMPILER_GetClientApiVersion(compiler) == 7 &&
                            (sloCOMPILER_IsOGLVersion(compiler) ||
                             sloCOMPILER_ExtensionEnabled(compiler, outputIndexing) ||
                             _IsPolynaryNode(index, slvPOLYNARY_CONSTRUCT_INT));
            if (!accepted) {
                _ErrorAt(compiler, index,
                         "Fragment shader outputs declared as arrays may only be indexed by a "
                         "constant integral expression.");
                return slvSTATUS_COMPILE_ERROR;
            }
        }
    }
    // Samplers, images and other opaque types need a constant index unless the extension is on.
    // The versions outside this group are not held to the rule here.
    if (varno && slIsOpaqueElementType(t->elementType) && !_IsConstant(index)) {
        static const uint32_t opaqueIndexing[2] = {0x8000u, 0u};
        if (!sloCOMPILER_ExtensionEnabled(compiler, opaqueIndexing)) {
            _ErrorAt(compiler, index,
                     " Samplers/Images can only be indexed with a constant integral expression.");
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    return slvSTATUS_OK;
}

// Applies the rules for implicitly sized arrays first, then the general checks, then folds or
// builds the node. The sizing steps write to the shared name, so a subscript affects how later
// ones of the same array are judged.
void slParseSubscriptExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    sloIR_EXPR *expr = EXPR(a1);
    sloIR_EXPR *index = EXPR(a2);
    result->node = NULL;
    if (!expr || !index)
        return;
    slsNAME *name = _VariableName(expr);
    /* gl_ClipDistance and gl_TexCoord have no size of their own: the shader
     * sizes them by redeclaring them with a size, or implicitly by indexing
     * them with constant expressions only (GLSL specification, 1.10 on).
     * The same holds for them as members of gl_in[] and gl_out[], which a
     * redeclaration of gl_PerVertex sizes. */
    slsNAME *sized = name;
    if (_IsUnaryNode(expr, slvUNARY_FIELD_SELECTION))
        sized = ((sloIR_UNARY_EXPR *)expr)->u.fieldName;
    // Without a size from the shader there is nothing to say how large the array has to be when
    // the index is known only at run time. The test on sized == name keeps the rule for plain
    // variables from being applied to a selected field.
    if (sized && !_IsConstant(index) &&
        ((sized->isBuiltIn && !sized->isSizeDeclared &&
          (strcmp(sized->symbol, "gl_ClipDistance") == 0 ||
           strcmp(sized->symbol, "gl_TexCoord") == 0)) ||
         (sized == name && _IsImplicitlySizedVariable(name)) || _IsImplicitlySizedMember(sized))) {
        sloCOMPILER_Report(compiler, index->base.lineNo, index->base.stringNo, slvREPORT_ERROR,
                           "'%s' must be redeclared with a size before it is indexed with a "
                           "non-constant expression",
                           sized->symbol);
        return;
    }
    if (name && strcmp(name->symbol, "gl_ClipDistance") == 0 && !name->isSizeDeclared &&
        _IsConstant(index) && ((sloIR_CONSTANT *)index)->valueCount && _IsArray(name->dataType)) {
        /* The first constant subscript sizes the implicitly sized array to
         * what is used; later ones grow it. */
        int32_t d = (int32_t)((sloIR_CONSTANT *)index)->values[0];
        slsDATA_TYPE *t = name->dataType;
        if (d >= 0) {
            // Example: gl_ClipDistance[2] as the first use sets the length to 3 and marks the
            // name. A later [4] raises it to 5, and [1] after that changes nothing.
            if (name->isSizeFixed) {
                if (d >= t->arrayLength)
                    _SetOuterLength(t, d + 1);
            } else if (t->arrayLength > 0 && d >= t->arrayLength) {
                // Before the first use a positive length is an upper bound, so an index at or
                // beyond it is refused instead of enlarging the array.
                _ErrorAt(compiler, index, "The array index is larger than the array size.");
                return;
            } else {
                _SetOuterLength(t, d + 1);
                name->isSizeFixed = 1;
            }
            // Brings the expression's own type object into line with the name's, as the bounds
            // check below reads the length from the expression.
            if (expr->dataType != t)
                _SetOuterLength(expr->dataType, t->arrayLength);
        }
    }
    // Called after the sizing above, so that its bounds test sees the new length and does not
    // refuse the very index that set it.
    if (_CheckErrorForSubscriptExpr(compiler, expr, index) < 0)
        return;
    // An element of a constant is itself a constant: vec3(1.0, 2.0, 3.0)[1] becomes 2.0 and can be
    // used in a constant expression. If the core cannot evaluate it, the subscript node is built
    // instead.
    if (_IsConstant(expr) && _IsConstant(index)) {
        sloIR_CONSTANT *folded = NULL;
        if (sloIR_BINARY_EXPR_Evaluate(compiler, slvBINARY_SUBSCRIPT, (sloIR_CONSTANT *)expr,
                                       (sloIR_CONSTANT *)index, &folded) >= 0 &&
            folded) {
            result->node = folded;
            return;
        }
    }
    sloIR_BINARY_EXPR *node = NULL;
    if (sloIR_BINARY_EXPR_Construct(compiler, expr->base.lineNo, expr->base.stringNo, 0,
                                    slvBINARY_SUBSCRIPT, BASE(expr), BASE(index), &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "<SUBSCRIPT_EXPR line=\"%d\" string=\"%d\" />",
                     (int)expr->base.lineNo, (int)expr->base.stringNo);
}

/* ---- length() ---------------------------------------------------------------------- */

static void _LengthConstant(sloCOMPILER *compiler, sloIR_EXPR *expr, int32_t length,
                            slsTOKEN_VALUE *result) {
    // Makes the const int that a known length() stands for, at the position of the array. On
    // failure the result keeps the NULL that the caller has put there.
    slsDATA_TYPE *type = NULL;
    sloIR_CONSTANT *constant = NULL;
    uint32_t word = (uint32_t)length;
    if (sloCOMPILER_CreateDataType(compiler, T_INT, NULL, &type) < 0 || !type)
        return;
    type->qualifier = slvSTORAGE_CONST;
    if (sloIR_CONSTANT_Construct(compiler, expr->base.lineNo, expr->base.stringNo, type,
                                 &constant) < 0 ||
        !constant)
        return;
    if (sloIR_CONSTANT_AddValues(compiler, constant, 1, &word) < 0) {
        sloIR_OBJECT_Destroy(compiler, BASE(constant));
        return;
    }
    result->node = constant;
}

// Finds the length by one of four routes: the declared vertex count for tessellation control
// outputs, the declared array length, a call of a built-in for arrays sized at run time, or the
// input primitive of a geometry shader.
void slParseLengthMethodExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1) {
    sloIR_EXPR *expr = EXPR(a1);
    result->node = NULL;
    if (!expr)
        return;
    slsDATA_TYPE *t = expr->dataType;
    if (sloCOMPILER_IsOGL11Version(compiler)) {
        _ErrorAt(compiler, expr, "the length() method of arrays needs GLSL 1.20 or later");
        return;
    }
    if (!_IsArray(t)) {
        _ErrorAt(compiler, expr, "require an array expression");
        return;
    }
    // The length of an implicitly sized array still depends on subscripts that may follow, so it
    // cannot be given before a redeclaration states it.
    const slsNAME *unsized = slImplicitlySizedArray(expr);
    if (unsized) {
        sloCOMPILER_Report(compiler, expr->base.lineNo, expr->base.stringNo, slvREPORT_ERROR,
                           "'%s' must be redeclared with a size before its length() is taken",
                           unsized->symbol);
        return;
    }
    // Kept for the branches below and for the trace at the end, which prints this value even when
    // the result came from another route.
    int32_t declared = t->arrayLength;
    /* A tessellation control shader's per-vertex outputs (gl_out among
     * them) have one element per output vertex: the count the shader
     * declares, which must come before the length is taken. */
    if (compiler->shaderType == slmSHADER_TESS_CONTROL &&
        (t->qualifier == slvSTORAGE_OUT || t->qualifier == slvSTORAGE_VARYING_OUT ||
         t->qualifier == slvSTORAGE_OUT_IO_BLOCK) &&
        !(t->qualifierFlags & slmQUALIFIER_FLAG_PATCH)) {
        slsLAYOUT_QUALIFIER layout;
        memset(&layout, 0, sizeof layout);
        if (sloCOMPILER_GetDefaultLayout(compiler, &layout, slvSTORAGE_OUT) < 0 ||
            !((uint32_t)layout.stageIds & slmSTAGE_VERTICES)) {
            _ErrorAt(compiler, expr,
                     "the output vertex count (layout(vertices = n) out) must be declared before "
                     "the method length of a tessellation control output is used");
            return;
        }
        // Uses the declared vertex count whatever length the array type carries: with
        // layout(vertices = 4) out, gl_out.length() is 4. Outputs marked patch exist once per
        // patch and so take the ordinary route.
        _LengthConstant(compiler, expr, layout.vertices, result);
    } else if (declared > 0) {
        _LengthConstant(compiler, expr, declared, result);
    } else if (compiler->shaderType != slmSHADER_GEOMETRY) {
        /* Known only at run time: a call of the built-in that reads it. */
        slsTOKEN_VALUE identifier;
        memset(&identifier, 0, sizeof identifier);
        identifier.lineNo = expr->base.lineNo;
        identifier.stringNo = expr->base.stringNo;
        identifier.token = T_IDENTIFIER;
        if (sloCOMPILER_AllocatePoolString(compiler, "_tlm_arrayLengthMethod",
                                           &identifier.u.identifier) < 0)
            return;
        slsTOKEN_VALUE header = identifier;
        slParseFuncCallHeaderExpr(compiler, &header, &identifier);
        if (!header.node)
            return;
        slsTOKEN_VALUE argument = identifier;
        // The argument reuses the identifier's position, but its token no longer marks a name and
        // its node is the array itself. The records follow the same steps as in
        // _MakeImplicitConversionExpr.
        argument.token = 0;
        argument.node = expr;
        slsTOKEN_VALUE call = header;
        slParseFuncCallArgument(compiler, &call, &header, &argument);
        if (!call.node)
            return;
        slsTOKEN_VALUE done = call;
        slParseFuncCallExprAsExpr(compiler, &done, &call);
        sloIR_EXPR *length = (sloIR_EXPR *)done.node;
        if (!length)
            return;
        // The call's result type gets the default precision of its element type. If there is none,
        // the precision is left as the call made it.
        if (length->dataType) {
            uint8_t precision = 0;
            if (sloCOMPILER_GetDefaultPrecision(compiler, length->dataType->elementType,
                                                &precision) >= 0)
                length->dataType->precision = precision;
        }
        result->node = length;
    } else {
        // On desktop only geometry inputs can take their length from the primitive. Any other
        // unsized array in this stage has to be declared with a size.
        if (sloCOMPILER_IsOGLVersion(compiler) && t->qualifier != slvSTORAGE_VARYING_IN &&
            t->qualifier != slvSTORAGE_IN_IO_BLOCK) {
            _ErrorAt(compiler, expr,
                     "The array must be declared with a size before using the method length.");
            return;
        }
        slsLAYOUT_QUALIFIER layout;
        memset(&layout, 0, sizeof layout);
        // Set to -1 after the zeroing, because 0 is not negative and would pass the test below as
        // a declared primitive.
        layout.geometryPrimitive = -1;
        if (sloCOMPILER_GetDefaultLayout(compiler, &layout, slvSTORAGE_IN) < 0 ||
            layout.geometryPrimitive < 0) {
            _ErrorAt(compiler, expr,
                     "For inputs declared without an array size,a layout must be declared before "
                     "any use of the method length or other any array use that requires the "
                     "array size to be known.");
            return;
        }
        // With layout(triangles) in, an input array without a size has the length 3.
        _LengthConstant(
            compiler, expr,
            (int32_t)_GetInputArraySizeByPrimitiveType((uint32_t)layout.geometryPrimitive), result);
    }
    if (result->node)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                         "<ARRAY_LENGTH_METHOD line=\"%d\" string=\"%d\" array=\"0x%x\" "
                         "length()=\"%d\" />",
                         (int)expr->base.lineNo, (int)expr->base.stringNo,
                         (unsigned)(uintptr_t)expr, declared);
}

/* ---- ++ and -- ------------------------------------------------------------------------ */

static int32_t _CheckErrorForIncOrDecExpr(sloCOMPILER *compiler, sloIR_EXPR *expr) {
    // The expression is read and written, so it has to be an l-value first. The type test follows,
    // and accepts floating-point matrices while refusing arrays.
    if (slParseCheckWritable(compiler, expr) < 0)
        return slvSTATUS_COMPILE_ERROR;
    const slsDATA_TYPE *t = expr->dataType;
    /* Booleans have no successor: only int, uint and floating-point kinds. */
    if (!((_IsIntLike(t) && t->elementType != slvTYPE_BOOL && !_IsMatrix(t) && !_IsArray(t)) ||
          (_IsFloatLike(t) && !_IsArray(t)))) {
        _ErrorAt(compiler, expr, "require an integer or floating-point typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// n2 is the kind of the node and tells the four forms apart; the range test relies on them being
// consecutive in the enumeration. There is no folding, since the operand has to be storage and a
// constant node is refused by the l-value check.
void slParseIncOrDecExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                         int32_t n2, const slsTOKEN_VALUE *a3) {
    sloIR_EXPR *expr = EXPR(a3);
    result->node = NULL;
    if (!expr || n2 < slvUNARY_POST_INCREMENT || n2 > slvUNARY_PRE_DECREMENT)
        return;
    if (_CheckErrorForIncOrDecExpr(compiler, expr) < 0)
        return;
    /* Prefix forms sit at the operator, postfix forms at the operand. */
    uint32_t line = a1 ? a1->lineNo : expr->base.lineNo;
    uint32_t string = a1 ? a1->stringNo : expr->base.stringNo;
    sloIR_UNARY_EXPR *node = NULL;
    if (sloIR_UNARY_EXPR_Construct(compiler, line, string, (uint32_t)n2, BASE(expr), NULL, NULL,
                                   &node) < 0)
        return;
    result->node = node;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<UNARY_EXPR type=\"%s\" line=\"%d\" string=\"%d\" />",
                     slGetIRUnaryExprTypeName((uint32_t)n2), (int)line, (int)string);
}

/* ---- Assignments ------------------------------------------------------------------------ */

static const char *const _notAssignable =
    "require any typed expression except arrays, structures containing arrays, sampler types, "
    "and structures containing sampler types";

// Returns the name to print in the error when a whole array has no settled size, otherwise NULL.
// An element such as gl_ClipDistance[0] is not an array and gives NULL, as does a built-in that
// the shader has redeclared with a size.
const slsNAME *slImplicitlySizedArray(sloIR_EXPR *e) {
    if (!e || !e->dataType || !_IsArray(e->dataType))
        return NULL;
    const slsNAME *name = _IsVariableNode(e) ? ((sloIR_VARIABLE *)e)->name : NULL;
    // For gl_in[0].gl_ClipDistance the array is a member, so its name is that of the selected
    // field.
    if (_IsUnaryNode(e, slvUNARY_FIELD_SELECTION))
        name = ((sloIR_UNARY_EXPR *)e)->u.fieldName;
    if ((_IsVariableNode(e) && _IsImplicitlySizedVariable(name)) || _IsImplicitlySizedMember(name))
        return name;
    if (!name || !name->isBuiltIn || name->isSizeDeclared)
        return NULL;
    if (strcmp(name->symbol, "gl_ClipDistance") != 0 && strcmp(name->symbol, "gl_TexCoord") != 0)
        return NULL;
    return name;
}

// The check for plain "=". It goes from the target being writable, through array sizes and memory
// access, to the types. On success the right operand may carry a planned conversion, which the
// caller carries out.
int32_t _CheckErrorForAssignmentExpr(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    if (slParseCheckWritable(compiler, left) < 0)
        return slvSTATUS_COMPILE_ERROR;
    sloIR_EXPR *const operands[2] = {left, right};
    // Both sides are tested, because copying a whole array needs its size whether it is read or
    // written.
    for (sloIR_EXPR *whole : operands) {
        const slsNAME *unsized = slImplicitlySizedArray(whole);
        if (unsized) {
            sloCOMPILER_Report(compiler, whole->base.lineNo, whole->base.stringNo, slvREPORT_ERROR,
                               "'%s' must be redeclared with a size before it is used as a "
                               "whole array",
                               unsized->symbol);
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    const slsDATA_TYPE *L = left->dataType;
    // Memory qualifiers are separate from the storage qualifier, so a buffer variable can pass the
    // l-value check and still be readonly.
    if (L->memoryAccess & slvMEMORY_ACCESS_READONLY) {
        _ErrorAt(compiler, left, "cannot assign to readonly data");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (sloCOMPILER_IsOGLVersion(compiler) && (L->qualifier == slvSTORAGE_IN_IO_BLOCK_MEMBER ||
                                               L->qualifier == slvSTORAGE_UNIFORM_BLOCK_MEMBER)) {
        _ErrorAt(compiler, left, "cannot change the value of a shader input or uniform");
        return slvSTATUS_COMPILE_ERROR;
    }
    if (right->dataType->memoryAccess & slvMEMORY_ACCESS_WRITEONLY) {
        _ErrorAt(compiler, right, "cannot access to writeonly data");
        return slvSTATUS_COMPILE_ERROR;
    }
    // Testing the target is enough, since the right side has to match its type below.
    if (!slsDATA_TYPE_IsAssignableAndComparable(compiler, L)) {
        _ErrorAt(compiler, left, _notAssignable);
        return slvSTATUS_COMPILE_ERROR;
    }
    // Only the value may be converted, not the target: with the extension on, an int assigned to a
    // float is planned as float, while a float assigned to an int stays a mismatch.
    if (slParseConvertOperandPair(compiler, left, right, 1) < 0)
        return slvSTATUS_COMPILE_ERROR;
    const slsDATA_TYPE *lc = _ConvType(left);
    const slsDATA_TYPE *rc = _ConvType(right);
    if (slsDATA_TYPE_IsEqual(lc, rc))
        return slvSTATUS_OK;
    if ((compiler->compileFlags & 0x40000u) && _IsFloatLike(lc) && _IsVector(lc) && !_IsArray(lc) &&
        _IsFloatLike(rc) && _IsVector(rc) && !_IsArray(rc))
        return slvSTATUS_OK;
    _ErrorHere(compiler, "require a matching typed expression");
    return slvSTATUS_COMPILE_ERROR;
}

// The same operand rule as for the binary arithmetic operators: integers that are not matrices or
// any floating-point type, but no arrays.
static int32_t _CheckArithmeticOperand(sloCOMPILER *compiler, sloIR_EXPR *e) {
    const slsDATA_TYPE *t = e->dataType;
    if (!((_IsIntLike(t) && !_IsMatrix(t)) || _IsFloatLike(t)) || _IsArray(t)) {
        _ErrorAt(compiler, e, "require an integer or floating-point typed expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// Stricter than the check for the plain operators, because the result has to fit back into the
// target: vec3 *= 2.0 passes, but a float target does not take a vec3 although float * vec3 is a
// valid product.
static int32_t _CheckErrorForArithmeticAssignmentExpr(sloCOMPILER *compiler, int isMultiplication,
                                                      sloIR_EXPR *left, sloIR_EXPR *right) {
    if (slParseCheckWritable(compiler, left) < 0 || _CheckArithmeticOperand(compiler, left) < 0 ||
        _CheckArithmeticOperand(compiler, right) < 0)
        return slvSTATUS_COMPILE_ERROR;
    if (slParseConvertOperandPair(compiler, left, right, 1) < 0)
        return slvSTATUS_COMPILE_ERROR;
    const slsDATA_TYPE *L = _ConvType(left);
    const slsDATA_TYPE *R = _ConvType(right);
    if (slsDATA_TYPE_IsEqual(L, R))
        return slvSTATUS_OK;
    char message[96];
    if (_IsMatrix(L)) {
        int c = L->matrixSize;
        if (!_IsArray(R) && _IsFloatLike(R) && _IsScalar(R))
            return slvSTATUS_OK;
        if (!_IsArray(R) && R->matrixSize == c)
            return slvSTATUS_OK;
        snprintf(message, sizeof message, "require a float or mat%d expression", c);
    } else if (_IsFloatLike(L)) {
        // A scalar float accepts only what equals its type after conversion, and that case has
        // already returned. Whatever arrives here is an error, so only the message is prepared.
        if (_IsScalar(L)) {
            snprintf(message, sizeof message, "require a scalar float expression");
        } else {
            int n = L->vectorSize;
            if (!isMultiplication) {
                if (_IsFloatLike(R) && _IsScalar(R))
                    return slvSTATUS_OK;
                snprintf(message, sizeof message, "require a float or vec%d expression", n);
            } else {
                if (!_IsArray(R) && _IsFloatLike(R) && _IsScalar(R))
                    return slvSTATUS_OK;
                // A vector times a matrix with as many rows as the vector has components, as in
                // vec3 *= mat3, where the vector again stands for a row.
                if (!_IsArray(R) && _IsMatrix(R) && R->vectorSize == n)
                    return slvSTATUS_OK;
                snprintf(message, sizeof message, "require a float or vec%d or mat%d expression", n,
                         n);
            }
        }
    } else if (_IsScalar(L)) {
        snprintf(message, sizeof message, "require a scalar integer expression");
    } else {
        // An integer vector takes a scalar for all its components, as in ivec2 += 1. A scalar
        // integer target has no such case, since a vector would not fit into it.
        if (_IsIntLike(R) && _IsScalar(R))
            return slvSTATUS_OK;
        snprintf(message, sizeof message, "require an int or ivec%d expression", L->vectorSize);
    }
    _ErrorAt(compiler, right, message);
    return slvSTATUS_COMPILE_ERROR;
}

// noMatrix is set by the &=, ^= and |= check, which refuses integer matrices here. The shift check
// leaves it off and deals with matrices itself.
static int32_t _CheckIntegerAssignOperand(sloCOMPILER *compiler, sloIR_EXPR *e, bool noMatrix) {
    const slsDATA_TYPE *t = e->dataType;
    if (!_IsIntLike(t) || _IsArray(t) || (noMatrix && _IsMatrix(t))) {
        _ErrorAt(compiler, e, "require an integer expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

// The shape rules of _CheckBitwiseShiftExpr applied to <<= and >>=. The result has the shape of
// the left operand and so always fits the target. No conversion is planned.
static int32_t _CheckShiftAssignment(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    if (_CheckIntegerAssignOperand(compiler, left, false) < 0 ||
        _CheckIntegerAssignOperand(compiler, right, false) < 0)
        return slvSTATUS_COMPILE_ERROR;
    const slsDATA_TYPE *L = left->dataType;
    const slsDATA_TYPE *R = right->dataType;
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
    } else if (!_IsMatrix(L) && !_IsScalar(R)) {
        _ErrorAt(compiler, right,
                 "Right operand of shift operator has to be scalar to match with the left operand");
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}

/* "&=", "^=", "|=": a vector target takes a scalar or a vector of its own
 * element kind and size; a scalar target takes only a scalar (a vector
 * value cannot be stored into it). */
static int32_t _CheckBitwiseAssignment(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right) {
    if (_CheckIntegerAssignOperand(compiler, left, true) < 0 ||
        _CheckIntegerAssignOperand(compiler, right, true) < 0)
        return slvSTATUS_COMPILE_ERROR;
    const slsDATA_TYPE *L = left->dataType;
    const slsDATA_TYPE *R = right->dataType;
    // With a scalar value any integer target passes. A vector value needs a vector target, so a
    // scalar target with a vector value falls through to the error.
    if (_IsScalar(R))
        return slvSTATUS_OK;
    if (_IsVector(L) && L->elementType == R->elementType && L->vectorSize == R->vectorSize)
        return slvSTATUS_OK;
    _ErrorAt(compiler, right, "require a scalar or a matching vector typed expression");
    return slvSTATUS_COMPILE_ERROR;
}

// Gives 0 for a token that is no assignment. The action asks for the kind before its switch, but
// the switch returns for such a token before the kind is used.
static uint32_t _AssignmentKind(int32_t token) {
    switch (token) {
    case '=':
        return slvBINARY_ASSIGN;
    case T_LEFT_ASSIGN:
        return slvBINARY_LEFT_ASSIGN;
    case T_RIGHT_ASSIGN:
        return slvBINARY_RIGHT_ASSIGN;
    case T_AND_ASSIGN:
        return slvBINARY_AND_ASSIGN;
    case T_XOR_ASSIGN:
        return slvBINARY_XOR_ASSIGN;
    case T_OR_ASSIGN:
        return slvBINARY_OR_ASSIGN;
    case T_MUL_ASSIGN:
        return slvBINARY_MUL_ASSIGN;
    case T_DIV_ASSIGN:
        return slvBINARY_DIV_ASSIGN;
    case T_ADD_ASSIGN:
        return slvBINARY_ADD_ASSIGN;
    case T_SUB_ASSIGN:
        return slvBINARY_SUB_ASSIGN;
    case T_MOD_ASSIGN:
        return slvBINARY_MOD_ASSIGN;
    default:
        return 0;
    }
}

// The counterpart of slParseNormalBinaryExpr for operators that store. It checks by operator,
// converts the value and builds the node, without a folding step, since an assignment has an
// effect even when its value is constant.
void slParseAssignmentExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    sloIR_EXPR *left = EXPR(a1);
    sloIR_EXPR *right = EXPR(a3);
    result->node = NULL;
    if (!left || !right)
        return;
    // An operand may carry a plan from an enclosing or earlier check. Only what this action's
    // check plans may be carried out below.
    left->toBeDataType = NULL;
    right->toBeDataType = NULL;
    int32_t op = (int32_t)a2->token;
    uint32_t kind = _AssignmentKind(op);
    int32_t status;
    switch (op) {
    case '=':
        status = _CheckErrorForAssignmentExpr(compiler, left, right);
        break;
    case T_MUL_ASSIGN:
        status = _CheckErrorForArithmeticAssignmentExpr(compiler, 1, left, right);
        break;
    case T_DIV_ASSIGN:
    case T_ADD_ASSIGN:
    case T_SUB_ASSIGN:
        status = _CheckErrorForArithmeticAssignmentExpr(compiler, 0, left, right);
        break;
    case T_MOD_ASSIGN:
    case T_LEFT_ASSIGN:
    case T_RIGHT_ASSIGN:
    case T_AND_ASSIGN:
    case T_XOR_ASSIGN:
    case T_OR_ASSIGN:
        // Shared by the six assignments built on integer operators, so the reserved-word error
        // comes before any type error.
        if (!_IntegerOperatorsAllowed(compiler)) {
            sloCOMPILER_Report(compiler, a2->lineNo, a2->stringNo, slvREPORT_ERROR,
                               "reserved binary operator '%s'", _GetBinaryOperatorName(op));
            return;
        }
        // %= follows the arithmetic rules, including their conversions, and that check tests the
        // target for being writable itself.
        if (op == T_MOD_ASSIGN) {
            status = _CheckErrorForArithmeticAssignmentExpr(compiler, 0, left, right);
            break;
        }
        // The shift and bitwise checks look only at types, so the l-value test has to be made here
        // before they are called.
        status = slParseCheckWritable(compiler, left);
        if (status < 0)
            break;
        if (op == T_LEFT_ASSIGN || op == T_RIGHT_ASSIGN)
            status = _CheckShiftAssignment(compiler, left, right);
        else
            status = _CheckBitwiseAssignment(compiler, left, right);
        break;
    default:
        return;
    }
    if (status < 0)
        return;
    // Only the value is converted. The target has to remain the node that names the storage, as a
    // constructor call around it could not be assigned to.
    right = _MakeImplicitConversionExpr(compiler, right);
    if (!right)
        return;
    _BuildBinaryNode(compiler, result, kind, op, left, right);
}
