/* Statement actions: scopes of compound statements, branches and loops,
 * statement lists, if, switch with its case labels, while, do-while and for
 * loops, jumps, prototypes and default precision statements. A NULL operand
 * was already reported: the action then yields NULL silently. */
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"

// Turns the parsed pieces of GLSL statements into IR nodes and reports semantic errors on the way.
// An action reads the nodes of its operands, checks them, builds its own node and leaves it in
// result->node; a second part, such as an else branch or the labels of a switch, travels in
// result->extra. Begin and end actions must run in strict pairs, because they push and pop name
// spaces and switch scopes kept in the compiler object. Case and default actions hang their labels
// on the innermost switch scope, and the switch action later takes over that chain.
#define ERR slvSTATUS_COMPILE_ERROR
// A plain cast, so the base has to be the first field of an IR type passed here; another layout
// would give a wrong pointer.
#define BASE(e) ((sloIR_BASE *)(e))
// Keeps the low 32 bits of a pointer on a 64-bit host, to fit the %x of the trace formats. The
// value tells nodes apart in a dump and can't be turned back into a pointer.
#define ADDR(p) ((unsigned)(uintptr_t)(p))

/* The record behind a switch scope: the labels of one switch body, in
 * descending order of case value with the default label last. */
typedef struct slsSWITCH_LABELS {
    // Head of a chain linked through nextCase; NULL until the first label of the body has been
    // parsed.
    sloIR_LABEL *cases;
} slsSWITCH_LABELS;

// Covers both a missing token value and one whose node is NULL, so that callers need a single
// test.
static sloIR_BASE *_Node(const slsTOKEN_VALUE *v) {
    return v ? (sloIR_BASE *)v->node : NULL;
}
// A node that is not NULL must be an expression. A NULL node gives a NULL type, which
// _IsScalarBool and _IsIntegerScalar reject without a test of their own.
static slsDATA_TYPE *_TypeOf(sloIR_BASE *node) {
    return node ? sloIR_AsExpr(node)->dataType : NULL;
}
// Looks at the shape alone. The element type is not examined, so callers have to test it as well
// before they treat the value as a number or a bool.
static bool _IsScalar(const slsDATA_TYPE *t) {
    return t->arrayLength == 0 && t->vectorSize == 0 && t->matrixSize == 0;
}
static bool _IsScalarBool(const slsDATA_TYPE *t) {
    return t && _IsScalar(t) && t->elementType == slvTYPE_BOOL;
}
// Tests the kind of the node and folds nothing: an expression such as 2 + 1 passes only if it has
// already become a constant node by the time it gets here.
static bool _IsConstantNode(sloIR_BASE *node) {
    return node && sloIR_OBJECT_GetType(node) == slvIR_CONSTANT;
}
static bool _IsLabel(sloIR_BASE *node) {
    return node && sloIR_OBJECT_GetType(node) == slvIR_LABEL;
}

// Clears extra as well, so that an old second part left in the token value can't be taken for an
// else branch or for the labels of a switch. Actions that pass on two parts must set extra
// themselves.
static void _Result(slsTOKEN_VALUE *result, void *node) {
    result->node = node;
    result->extra = NULL;
}
// Returns the error status so that a caller can report and fail in one statement. The message goes
// through "%s", so a percent sign in it would not be read as a format.
static int32_t _ErrorAt(sloCOMPILER *c, uint32_t line, uint32_t string, const char *message) {
    sloCOMPILER_Report(c, line, string, slvREPORT_ERROR, "%s", message);
    return ERR;
}
static int32_t _ErrorAtNode(sloCOMPILER *c, sloIR_BASE *node, const char *message) {
    return _ErrorAt(c, node->lineNo, node->stringNo, message);
}
static void _Trace(sloCOMPILER *c, const char *text) {
    sloCOMPILER_Dump(c, slvDUMP_PARSER, "%s", text);
}

// The cast holds because slParseSwitchBodyBegin pushes slsSWITCH_LABELS records; anything else
// pushed as a switch scope would break the label actions.
static slsSWITCH_LABELS *_CurrentSwitch(sloCOMPILER *compiler) {
    slsSWITCH_SCOPE_ENTRY *entry = sloCOMPILER_GetSwitchScope(compiler);
    return entry ? (slsSWITCH_LABELS *)entry->scope : NULL;
}

/* ---- Prototypes and default precision ----------------------------------------- */

static void _EndPrototype(sloCOMPILER *compiler, slsNAME *funcName, bool subroutine) {
    // Without a function name nothing is popped, so the current name space stays as it was.
    if (!funcName)
        return;
    // The prototype's own space must still be the current one here. Popping it first means that
    // both checks below run with the enclosing space current.
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    // A prototype has no body, so the mark of a definition is taken off before the name is
    // compared with others. The cast brings the complement, computed as int, back to the 16 bits
    // of the flags.
    funcName->u.funcInfo.funcFlags &= (uint16_t)~slvFUNC_FLAG_DEFINED;
    if (sloCOMPILER_CheckNewFuncName(compiler, funcName, NULL) >= 0 &&
        slsNAME_SPACE_CheckFuncInGlobalNamespace(compiler, funcName) >= 0)
        _Trace(compiler, "</FUNCTION>");
    // Set after the checks and whatever their outcome, so the checks see the name without this
    // flag.
    if (subroutine)
        funcName->u.funcInfo.funcFlags |= slvFUNC_FLAG_SUBROUTINE_TYPE;
}

void slParseFuncDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    _EndPrototype(compiler, a1 ? (slsNAME *)a1->node : NULL, false);
    _Result(result, NULL);
}

void slParseSubroutineFuncDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    _EndPrototype(compiler, a1 ? (slsNAME *)a1->node : NULL, true);
    _Result(result, NULL);
}

void slParseDefaultPrecisionQualifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                      const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                      const slsTOKEN_VALUE *a3) {
    _Result(result, NULL);
    // The node of this operand is a data type and not an IR node, hence the direct cast in place
    // of _Node.
    slsDATA_TYPE *type = a3 ? (slsDATA_TYPE *)a3->node : NULL;
    if (!a1 || !a2 || !type)
        return;
    if ((a2->qualifierFlags & 0x17fu) != slvQUALIFIER_PRECISION)
        _ErrorAt(compiler, a2->lineNo, a2->stringNo,
                 "type qualifier other than precision qualifier is specified for a default "
                 "precision declaration");
    uint32_t token = type->type;
    // The range test relies on the order of the token values: the opaque types must lie between
    // T_SAMPLER2D and T_UIMAGEBUFFER. A new type token placed outside that range is refused until
    // it is listed here. Arrays fail separately: float passes, float[2] does not.
    bool allowed = token == T_FLOAT || token == T_INT || token == T_DOUBLE ||
                   (token >= T_SAMPLER2D && token <= T_UIMAGEBUFFER) || token == T_ATOMIC_UINT;
    if (!allowed || type->arrayLength != 0) {
        _ErrorAt(compiler, a1->lineNo, a1->stringNo,
                 "invalid type field for default precision statement");
        return;
    }
    // Recorded per element type, not per token, so types that share an element type share the
    // default.
    sloCOMPILER_SetDefaultPrecision(compiler, type->elementType, a2->precision);
    sloCOMPILER_Dump(
        compiler, slvDUMP_PARSER,
        "<DEFAULT_PRECISION line=\"%d\" string=\"%d\" precision=\"%d\" dataType=\"0x%x\" />",
        (int)a1->lineNo, (int)a1->stringNo, (int)a2->precision, ADDR(type));
}

/* ---- Scopes ------------------------------------------------------------------------- */

static void _OpenSpace(sloCOMPILER *compiler, uint32_t kind, const char *trace) {
    // The new space is not handed back. The matching end action pops whatever space is current, so
    // constructs have to close in the reverse order of opening.
    slsNAME_SPACE *space = NULL;
    sloCOMPILER_CreateNameSpace(compiler, NULL, kind, &space);
    _Trace(compiler, trace);
}

/* A statement set gets the position of the construct that closes it. */
static sloIR_BASE *_Reposition(sloIR_BASE *set, uint32_t line, uint32_t string) {
    // A NULL set, from an empty body or a failed list, passes through unchanged.
    if (set) {
        set->lineNo = line;
        set->stringNo = string;
        // Start and end line become the same, so the set no longer tells how many lines it covers.
        set->endLineNo = line;
    }
    return set;
}

void slParseCompoundStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    _OpenSpace(compiler, slvNAME_SPACE_UNNAMED, "<COMPOUND_STATEMENT>");
    _Result(result, NULL);
}

void slParseCompoundStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    // Closes the space opened by slParseCompoundStatementBegin. This happens before the operand is
    // looked at, so a body that failed to build still leaves its scope.
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    _Trace(compiler, "</COMPOUND_STATEMENT>");
    _Result(result, _Reposition(_Node(a2), sloCOMPILER_GetCurrentLineNo(compiler),
                                sloCOMPILER_GetCurrentStringNo(compiler)));
}

// Opens no name space: declarations in the body land in the space that is already current, for
// instance that of the enclosing loop. The matching end action therefore pops nothing, and adding
// a pop to one of the two would unbalance the scopes.
void slParseCompoundStatementNoNewScopeBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    _Trace(compiler, "<COMPOUND_STATEMENT_NO_NEW_SCOPE>");
    _Result(result, NULL);
}

void slParseCompoundStatementNoNewScopeEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                           const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    _Trace(compiler, "</COMPOUND_STATEMENT_NO_NEW_SCOPE>");
    // The position comes from the operand a1, not from the scanner's current position as in
    // slParseCompoundStatementEnd; without a1 it falls back to 0.
    _Result(result, _Reposition(_Node(a2), a1 ? a1->lineNo : 0, a1 ? a1->stringNo : 0));
}

void slParseSelectStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    _OpenSpace(compiler, slvNAME_SPACE_SELECTION, "<SELECT_STATEMENT>");
    _Result(result, NULL);
}

void slParseSelectStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)result;
    // Leaves result untouched, in contrast to the other end actions; writing to it would wipe the
    // value of the enclosing action.
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    _Trace(compiler, "</SELECT_STATEMENT>");
    /* The grammar calls this inside a larger action whose value it keeps. */
    (void)a2;
}

// Has to run before the condition is parsed, so that a variable declared there, as in while (bool
// b = f()), belongs to the loop and not to the code around it. slParseWhileStatementEnd closes the
// space.
void slParseWhileStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    _OpenSpace(compiler, slvNAME_SPACE_LOOP, "<WHILE_STATEMENT>");
    _Result(result, NULL);
}

// Has to run before the init statement is parsed: in for (int i = 0; ...) the name i then lives in
// this space, which slParseForStatementEnd pops and hands to the loop node.
void slParseForStatementBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    _OpenSpace(compiler, slvNAME_SPACE_LOOP, "<FOR_STATEMENT>");
    _Result(result, NULL);
}

void slParseSwitchBodyBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result) {
    slsSWITCH_LABELS *labels = NULL;
    _Result(result, NULL);
    // The record outlives this action: the label actions reach it through the switch scope, and
    // slParseSwitchStatement reads it after the body has closed.
    if (sloCOMPILER_Allocate(compiler, sizeof *labels, (void **)&labels) < 0 || !labels)
        return;
    // Must be NULL before the scope is pushed, since _slInsertCases follows this pointer to find
    // the end of the chain.
    labels->cases = NULL;
    sloCOMPILER_PushSwitchScope(compiler, labels);
    _Trace(compiler, "<SWITCH_BODY>");
}

void slParseSwitchBodyEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    _Trace(compiler, "</SWITCH_BODY>");
    _Result(result, _Reposition(_Node(a2), a1 ? a1->lineNo : 0, a1 ? a1->stringNo : 0));
    /* The labels of this body travel with it, so that the switch statement
     * closes the scope it opened even when the statement list is missing. */
    result->extra = _CurrentSwitch(compiler);
}

/* ---- Statement lists and wrappers ----------------------------------------------------- */

void slParseStatementList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    sloIR_SET *set = NULL;
    _Result(result, NULL);
    // The set starts at position 0, 0; the action that closes the enclosing construct gives it a
    // real one through _Reposition.
    if (sloIR_SET_Construct(compiler, 0, 0, slvSET_STATEMENT, &set) < 0 || !set)
        return;
    // A first statement that failed or produced no node still yields a set, so the statements
    // after it have a list to join.
    if (_Node(a1))
        sloIR_SET_AddMember(compiler, set, _Node(a1));
    result->node = set;
}

void slParseStatementList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2) {
    sloIR_SET *set = (sloIR_SET *)_Node(a1);
    // A statement without a node is skipped and the list goes on. Without a set the statement is
    // not added and the result stays NULL.
    if (set && _Node(a2))
        sloIR_SET_AddMember(compiler, set, _Node(a2));
    _Result(result, set);
}

// The format must contain exactly one conversion, %x, as one unsigned value is passed. The node
// goes on unchanged, and nothing is traced for NULL.
static void _Wrap(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                  const char *format) {
    sloIR_BASE *node = _Node(a1);
    if (node)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER, format, ADDR(node));
    _Result(result, node);
}

void slParseExprAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1) {
    _Wrap(compiler, result, a1, "<EXPRESSION_STATEMENT expr=\"0x%x\" />");
}

/* An inline-assembly statement is its node, unchanged. */
void slParseAsmAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                           const slsTOKEN_VALUE *a1) {
    _Wrap(compiler, result, a1, "<EXPRESSION_STATEMENT expr=\"0x%x\" />");
}

void slParseCompoundStatementAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                         const slsTOKEN_VALUE *a1) {
    _Wrap(compiler, result, a1, "<STATEMENT compoundStatement=\"0x%x\" />");
}

void slParseCompoundStatementNoNewScopeAsStatementNoNewScope(sloCOMPILER *compiler,
                                                             slsTOKEN_VALUE *result,
                                                             const slsTOKEN_VALUE *a1) {
    _Wrap(compiler, result, a1, "<STATEMENT_NO_NEW_SCOPE compoundStatementNoNewScope=\"0x%x\" />");
}

/* A struct type written as a statement (no grammar rule uses it): traced,
 * adds nothing. */
void slParseTypeAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1) {
    slsDATA_TYPE *type = a1 ? (slsDATA_TYPE *)a1->node : NULL;
    if (type)
        sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "<STRUCT_STATEMENT struct=\"0x%x\" />",
                         ADDR(type));
    _Result(result, NULL);
}

/* ---- If ------------------------------------------------------------------------------- */

void slParseSelectionRestStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    sloIR_BASE *thenStatement = _Node(a1);
    sloIR_BASE *elseStatement = _Node(a2);
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<SELECTION_REST_STATEMENT trueStatement=\"0x%x\" falseStatement=\"0x%x\" />",
                     ADDR(thenStatement), ADDR(elseStatement));
    // Sets both fields by hand: node carries the then branch and extra the else branch, the layout
    // slParseSelectionStatement reads back. Either may be NULL, for an empty branch or an if
    // without else.
    result->node = thenStatement;
    result->extra = elseStatement;
}

void slParseSelectionStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3) {
    sloIR_BASE *condition = _Node(a2);
    // Read before _Result clears the fields, which keeps the branches intact should result and a3
    // be the same token value.
    sloIR_BASE *thenStatement = a3 ? (sloIR_BASE *)a3->node : NULL;
    sloIR_BASE *elseStatement = a3 ? (sloIR_BASE *)a3->extra : NULL;
    _Result(result, NULL);
    if (!condition || !a1)
        return;
    // GLSL converts nothing to bool implicitly, so a condition such as if (1) or a bvec2 is
    // refused here.
    if (!_IsScalarBool(_TypeOf(condition))) {
        _ErrorAtNode(compiler, condition, "require a scalar boolean expression");
        return;
    }
    sloIR_SELECTION *selection = NULL;
    if (sloIR_SELECTION_Construct(compiler, a1->lineNo, a1->stringNo, NULL, condition,
                                  thenStatement, elseStatement, &selection) < 0)
        return;
    sloCOMPILER_Dump(
        compiler, slvDUMP_PARSER,
        "<SELECTION_STATEMENT line=\"%d\" string=\"%d\" condExpr=\"0x%x\" trueStatement=\"0x%x\" "
        "falseStatement=\"0x%x\" />",
        (int)a1->lineNo, (int)a1->stringNo, ADDR(condition), ADDR(thenStatement),
        ADDR(elseStatement));
    result->node = selection;
}

/* ---- Switch ----------------------------------------------------------------------------- */

static int32_t _CaseValue(sloIR_LABEL *label) {
    sloIR_CONSTANT *value = label->caseValue;
    return value && value->values ? (int32_t)value->values[0] : 0;
}

// Inserts one label and keeps the chain in descending signed order with default at the end. Labels
// 1, 3, default, 2 give 1, then 3 1, then 3 1 default, then 3 2 1 default. A duplicate is reported
// and gives an error status, yet it is still linked in.
int32_t _slInsertCases(sloCOMPILER *compiler, sloIR_LABEL *label, sloIR_LABEL **listHead) {
    int32_t status = 0;
    // Points at the pointer to change, so inserting at the head, in the middle or at the end takes
    // the same two assignments after the loop.
    sloIR_LABEL **link = listHead;
    while (*link) {
        sloIR_LABEL *current = *link;
        // Default closes the chain, so the walk stops here for any new label, which then goes in
        // front of it.
        if (current->type == slvDEFAULT) {
            if (label->type == slvDEFAULT)
                status = _ErrorAtNode(compiler, BASE(label), "default case already specified");
            break;
        }
        if (label->type == slvCASE) {
            // The first smaller value marks the place. A new default label skips these comparisons
            // and walks to the end.
            if (_CaseValue(current) < _CaseValue(label))
                break;
            if (_CaseValue(current) == _CaseValue(label)) {
                sloCOMPILER_Report(compiler, label->base.lineNo, label->base.stringNo,
                                   slvREPORT_ERROR, "case value \"%d\" already used",
                                   _CaseValue(label));
                status = ERR;
                break;
            }
        }
        link = &current->nextCase;
    }
    // Reached from each break and from the end of the chain, where *link is NULL and the label
    // becomes the last one.
    label->nextCase = *link;
    *link = label;
    return status;
}

void slParseCaseStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    sloIR_BASE *expr = _Node(a2);
    _Result(result, NULL);
    if (!expr || !a1)
        return;
    // The kind is tested before the type, because the node is later stored as a sloIR_CONSTANT.
    if (!_IsConstantNode(expr)) {
        _ErrorAtNode(compiler, expr, "require a constant expression");
        return;
    }
    slsDATA_TYPE *type = _TypeOf(expr);
    if (!type || !_IsScalar(type) || !slIsIntegerOrBoolElementType(type->elementType)) {
        _ErrorAtNode(compiler, expr, "require a scalar integer constant expression");
        return;
    }
    // Labels belong to the innermost open switch, so a nested switch can reuse the case values of
    // the outer one.
    slsSWITCH_LABELS *labels = _CurrentSwitch(compiler);
    if (!labels)
        return;
    sloIR_LABEL *label = NULL;
    if (sloIR_LABEL_Construct(compiler, a1->lineNo, a1->stringNo, &label) < 0 || !label)
        return;
    label->type = slvCASE;
    // Must be set before the insertion, which sorts by this value; a label without it would be
    // placed as 0.
    label->caseValue = (sloIR_CONSTANT *)expr;
    // The status is ignored on purpose of the flow below: a duplicate has been reported, and its
    // label still becomes a statement of the body.
    _slInsertCases(compiler, label, &labels->cases);
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<CASE_LABEL line=\"%d\" string=\"%d\" caseExpr=\"0x%x\"", (int)a1->lineNo,
                     (int)a1->stringNo, ADDR(expr));
    result->node = label;
}

void slParseDefaultStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1) {
    _Result(result, NULL);
    slsSWITCH_LABELS *labels = _CurrentSwitch(compiler);
    if (!labels || !a1)
        return;
    sloIR_LABEL *label = NULL;
    if (sloIR_LABEL_Construct(compiler, a1->lineNo, a1->stringNo, &label) < 0 || !label)
        return;
    label->type = slvDEFAULT;
    // Needs type to be set already, as _slInsertCases uses it to place the label last and to
    // notice a second default.
    _slInsertCases(compiler, label, &labels->cases);
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "<DEFAULT_LABEL line=\"%d\" string=\"%d\"",
                     (int)a1->lineNo, (int)a1->stringNo);
    result->node = label;
}

// Stricter than the test on case labels: bool is not accepted as the switched value.
static bool _IsIntegerScalar(const slsDATA_TYPE *t) {
    return t && _IsScalar(t) && (t->elementType == slvTYPE_INT || t->elementType == slvTYPE_UINT);
}

void slParseSwitchStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    sloIR_BASE *expr = _Node(a2);
    sloIR_SET *body = (sloIR_SET *)_Node(a3);
    // slParseSwitchBodyEnd put the label record into extra; the chain is copied out here so that
    // it remains at hand once the scope is popped.
    slsSWITCH_LABELS *labels = a3 ? (slsSWITCH_LABELS *)a3->extra : NULL;
    sloIR_LABEL *cases = labels ? labels->cases : NULL;
    _Result(result, NULL);
    /* The switch scope is closed on every path, errors included. */
    if (labels && _CurrentSwitch(compiler) == labels)
        sloCOMPILER_PopSwitchScope(compiler);
    if (!expr || !a1)
        return;
    slsDATA_TYPE *type = _TypeOf(expr);
    if (!_IsIntegerScalar(type)) {
        _ErrorAtNode(compiler, expr, "require a scalar integer expression");
        return;
    }
    if (body) {
        if (sloCOMPILER_IsOGLVersion(compiler)) {
            static const uint32_t implicitConversions[2] = {0x400000u, 0u};
            bool convert = sloCOMPILER_ExtensionEnabled(compiler, implicitConversions);
            // Walks the sorted chain, not the source order, so with several bad labels the one
            // with the highest value is met first. Default labels have no value to check.
            for (sloIR_LABEL *label = cases; label; label = label->nextCase) {
                if (label->type != slvCASE || !label->caseValue)
                    continue;
                sloIR_EXPR *value = &label->caseValue->exprBase;
                if (convert) {
                    // Converts towards the type of the switched value: with a uint switch, case 1
                    // can become uint. The type reached is read from toBeDataType below.
                    if (slMakeImplicitConversionForOperand(compiler, BASE(value), type) < 0)
                        return;
                } else {
                    // Without the conversion the label keeps its own type, so an int label in a
                    // uint switch has to pass the check as int.
                    value->toBeDataType = value->dataType;
                }
                slsDATA_TYPE *valueType =
                    value->toBeDataType ? value->toBeDataType : value->dataType;
                if (!valueType || !slsDATA_TYPE_IsInitializableTo(type, valueType)) {
                    _ReportErrorForDismatchedType(compiler);
                    return;
                }
            }
        }
        // The list link opens each IR node, so a member of the set can be cast to its base
        // directly.
        slsLIST_NODE *first = slsLIST_First(&body->members);
        slsLIST_NODE *last = slsLIST_Last(&body->members);
        if (first && !_IsLabel((sloIR_BASE *)first)) {
            _ErrorAtNode(
                compiler, (sloIR_BASE *)first,
                "No statements are allowed in a switch statement before the first case statement.");
            return;
        }
        // Has to come before a default label is added below, since that label becomes the last
        // member and would trip this very check.
        if (last && _IsLabel((sloIR_BASE *)last)) {
            _ErrorAtNode(
                compiler, (sloIR_BASE *)last,
                "There must be some statements  in a switch statement after the last case/default "
                "statement.");
            return;
        }
        bool hasDefault = false;
        // Walks to the end even after default is found, so that tail finishes at the link where a
        // label can be appended. With no labels at all it stays at the local head, which then
        // receives the new one.
        sloIR_LABEL **tail = &cases;
        for (; *tail; tail = &(*tail)->nextCase)
            if ((*tail)->type == slvDEFAULT)
                hasDefault = true;
        if (!hasDefault) {
            sloIR_LABEL *label = NULL;
            if (sloIR_LABEL_Construct(compiler, a1->lineNo, a1->stringNo, &label) < 0 || !label)
                return;
            // A switch without default gets an empty one at its end, so a value that matches no
            // case has a target. With cases 4 and 1 the chain becomes 4, 1, default.
            label->type = slvDEFAULT;
            label->nextCase = NULL;
            *tail = label;
            // The label must be in both places: the chain serves the choice of a case, the body
            // marks where execution goes on.
            sloIR_SET_AddMember(compiler, body, BASE(label));
        }
    }
    // A missing body takes its labels with it, as they would point into statements that are not
    // part of the node.
    sloIR_SWITCH *node = NULL;
    if (sloIR_SWITCH_Construct(compiler, a1->lineNo, a1->stringNo, expr, BASE(body),
                               body ? cases : NULL, &node) < 0)
        return;
    sloCOMPILER_Dump(
        compiler, slvDUMP_PARSER,
        "<SWITCH_STATEMENT line=\"%d\" string=\"%d\" condExpr=\"0x%x\" switchBody=\"0x%x\" "
        "cases=\"0x%x\" />",
        (int)a1->lineNo, (int)a1->stringNo, ADDR(expr), ADDR(body), ADDR(body ? cases : NULL));
    result->node = node;
}

/* ---- Loops ------------------------------------------------------------------------------- */

static bool _CheckCondition(sloCOMPILER *compiler, sloIR_BASE *condition) {
    if (_IsScalarBool(_TypeOf(condition)))
        return true;
    _ErrorAtNode(compiler, condition, "require a scalar boolean expression");
    return false;
}

void slParseCondition(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                      const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    slsDATA_TYPE *type = a1 ? (slsDATA_TYPE *)a1->node : NULL;
    sloIR_BASE *init = _Node(a3);
    _Result(result, NULL);
    if (!type || !a2 || !init)
        return;
    sloIR_BASE *statement = NULL;
    // Declares the variable in the current space, which is the loop's if the begin action has run,
    // and returns the node that will stand as the condition.
    if (_ParseVariableDeclWithInitializer(compiler, type, a2, init, false, &statement) < 0)
        return;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<CONDITION line=\"%d\" string=\"%d\" dataType=\"0x%x\" identifier=\"%s\" "
                     "initializer=\"0x%x\" />",
                     (int)a2->lineNo, (int)a2->stringNo, ADDR(type), a2->u.identifier, ADDR(init));
    result->node = statement;
}

void slParseWhileStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                              const slsTOKEN_VALUE *a3) {
    sloIR_BASE *condition = _Node(a2);
    sloIR_BASE *body = _Node(a3);
    _Result(result, NULL);
    // Comes before the checks so that the loop's space is closed on error paths too; otherwise
    // later declarations would land in it.
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    if (!a1)
        return;
    if (!condition) {
        _ErrorAt(compiler, a1->lineNo, a1->stringNo, "while statement has no condition");
        return;
    }
    if (!_CheckCondition(compiler, condition))
        return;
    // The three NULL operands are the name space, init statement and loop expression, which only
    // the for loop fills.
    sloIR_ITERATION *loop = NULL;
    if (sloIR_ITERATION_Construct(compiler, a1->lineNo, a1->stringNo, slvWHILE, condition, body,
                                  NULL, NULL, NULL, &loop) < 0)
        return;
    _Trace(compiler, "</WHILE_STATEMENT>");
    result->node = loop;
}

void slParseDoWhileStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3) {
    // The operands come in source order, body before condition, the reverse of the while action.
    sloIR_BASE *body = _Node(a2);
    sloIR_BASE *condition = _Node(a3);
    _Result(result, NULL);
    if (!a1)
        return;
    if (!condition) {
        _ErrorAt(compiler, a1->lineNo, a1->stringNo, "do-while statement has no condition");
        return;
    }
    if (!_CheckCondition(compiler, condition))
        return;
    sloIR_ITERATION *loop = NULL;
    if (sloIR_ITERATION_Construct(compiler, a1->lineNo, a1->stringNo, slvDO_WHILE, condition, body,
                                  NULL, NULL, NULL, &loop) < 0)
        return;
    sloCOMPILER_Dump(
        compiler, slvDUMP_PARSER,
        "<DO_WHILE_STATEMENT line=\"%d\" string=\"%d\" condExpr=\"0x%x\" LoopBody=\"0x%x\" />",
        (int)a1->lineNo, (int)a1->stringNo, ADDR(condition), ADDR(body));
    result->node = loop;
}

void slParseForRestStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)compiler;
    // Node carries the condition and extra the loop expression; slParseForStatementEnd unpacks
    // them in that order. Both are optional, as in for (;;).
    result->node = _Node(a1);
    result->extra = _Node(a2);
}

void slParseForStatementEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3,
                            const slsTOKEN_VALUE *a4) {
    sloIR_BASE *init = _Node(a2);
    sloIR_BASE *condition = a3 ? (sloIR_BASE *)a3->node : NULL;
    sloIR_BASE *loopExpr = a3 ? (sloIR_BASE *)a3->extra : NULL;
    sloIR_BASE *body = _Node(a4);
    slsNAME_SPACE *forSpace = NULL;
    _Result(result, NULL);
    // The popped space is kept and goes into the loop node, unlike in the while action, which
    // drops it.
    sloCOMPILER_PopCurrentNameSpace(compiler, &forSpace);
    if (!a1)
        return;
    // A missing condition is valid in a for loop, so only one that is present gets checked.
    if (condition && !_CheckCondition(compiler, condition))
        return;
    sloIR_ITERATION *loop = NULL;
    if (sloIR_ITERATION_Construct(compiler, a1->lineNo, a1->stringNo, slvFOR, condition, body,
                                  forSpace, init, loopExpr, &loop) < 0)
        return;
    _Trace(compiler, "</FOR_STATEMENT>");
    result->node = loop;
}

/* ---- Jumps --------------------------------------------------------------------------------- */

int32_t _CheckErrorForJump(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           uint32_t jumpKind) {
    uint32_t kind = compiler->shaderType;
    if (jumpKind == slvDISCARD && kind != 2 && kind != 6)
        return _ErrorAt(compiler, lineNo, stringNo,
                        "'discard' is only allowed within the fragment shaders");
    return 0;
}

void slParseJumpStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result, int32_t n1,
                          const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    sloIR_BASE *returnExpr = _Node(a3);
    _Result(result, NULL);
    if (!a2)
        return;
    // Marks the function before the checks that can return early, so the flag is set even if no
    // jump node is built.
    if (n1 == 2) {
        /* Later statements of the body follow a return (barrier placement). */
        slsNAME_SPACE *function = sloCOMPILER_GetCurrentFunctionSpace(compiler);
        if (function != NULL)
            function->flags |= slmNAME_SPACE_HAS_RETURN;
    }
    if (_CheckErrorForJump(compiler, a2->lineNo, a2->stringNo, (uint32_t)n1) < 0)
        return;
    /* Where the version converts implicitly (desktop GLSL 1.20 on), the
     * returned value takes the function's type: return 1; in a float
     * function returns 1.0. */
    const slsNAME *function = compiler->definedFunction;
    // A return without a value, or one outside a function with a known type, skips the conversion
    // and goes on as written.
    if (n1 == slvRETURN && returnExpr && function && function->dataType &&
        sloCOMPILER_ExtensionEnabled(compiler, slvIMPLICIT_CONVERSION_EXTENSION)) {
        sloIR_EXPR *value = sloIR_AsExpr(returnExpr);
        if (value->dataType && !slsDATA_TYPE_IsEqual(value->dataType, function->dataType)) {
            // This records the wanted type on the expression; the check below then tells whether
            // the function's type was really reached.
            if (slMakeImplicitConversionForOperand(compiler, returnExpr, function->dataType) < 0)
                return;
            if (slsDATA_TYPE_IsEqual(slParseConversionType(value), function->dataType)) {
                // Wraps the value in a conversion node, so the jump must take the new pointer and
                // not the operand it started with.
                value = _MakeImplicitConversionExpr(compiler, value);
                if (!value)
                    return;
                returnExpr = BASE(value);
            } else {
                // The conversion ended at another type, so its mark is removed and the jump gets
                // the expression as it was written.
                value->toBeDataType = NULL;
            }
        }
    }
    sloIR_JUMP *jump = NULL;
    if (sloIR_JUMP_Construct(compiler, a2->lineNo, a2->stringNo, (uint32_t)n1, returnExpr, &jump) <
        0)
        return;
    sloCOMPILER_Dump(compiler, slvDUMP_PARSER,
                     "<JUMP line=\"%d\" string=\"%d\" type=\"%s\" returnExpr=\"0x%x\" />",
                     (int)a2->lineNo, (int)a2->stringNo, slGetIRJumpTypeName((uint32_t)n1),
                     ADDR(returnExpr));
    result->node = jump;
}
