/* Actions of declarations, statements, qualifiers, types, structs,
 * interface blocks, functions, subroutines and inline assembly that this
 * library does not build yet. Each reports that the construct is not
 * supported yet (once per parse, at the current position) and leaves no
 * node, so a shader that uses one fails to compile instead of compiling to
 * something incomplete. */
#include "qx_glsl_compiler.h"
#include "qx_glsl_parser_actions.h"

/* Nonzero once a message has gone out since the last slParseResetPending. Static storage starts it
   at zero, so the first parse of a process can report even without a reset. It belongs to this
   file and not to a sloCOMPILER, so all compiler objects in the process share the one value. */
static int _reported;

/* Has to run before each parse. A flag left at 1 by an earlier shader would keep _NotSupported
   quiet, and the next shader would get null nodes with no message from here to explain them. A
   call in the middle of a parse lets one more message through. The compiler is not used because
   the flag is not stored in it. */
void slParseResetPending(sloCOMPILER* compiler) {
  (void)compiler;
  _reported = 0;
}

/* Common body of the actions below. The text in what is the name of the calling action, so the
   message tells which action was reached first and not which GLSL construct the shader wrote. The
   result pointer is written without a test and must not be null. */
static void _NotSupported(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const char* what) {
  /* Only the first action reached speaks. If slParseStructDeclBegin runs and then
     slParseStructDeclEnd, the first finds 0, sets 1 and reports; the second finds 1 and adds
     nothing. Once the named action has a real body, the same shader may therefore report another
     name. */
  if (!_reported) {
    _reported = 1;
    /* The position is asked of the compiler at the moment of the call, not taken from the tokens
       passed to the action, so it is where parsing has got to and may lie after the start of the
       construct. The string number goes with the line because GLSL source can be supplied as
       several strings. */
    sloCOMPILER_Report(compiler, sloCOMPILER_GetCurrentLineNo(compiler), sloCOMPILER_GetCurrentStringNo(compiler),
                       slvREPORT_ERROR, "not supported yet: %s", what);
  }
  /* Stands outside the if so that the silent later calls also clear the result; otherwise it would
     keep whatever it held before. Code that takes such a result onwards must accept null in both
     members. */
  result->node = NULL;
  result->extra = NULL;
}

/* The pattern here holds for the actions that follow: the casts to void mark parameters as unused
   on purpose, which keeps compilers that warn about them quiet, and the inputs are neither read,
   changed nor released. The name in the message is a plain literal, so renaming a function means
   editing its string too. */
void createSubroutineUniformDataType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "createSubroutineUniformDataType");
}

/* The result is null even if only one side carries qualifiers: neither input is passed through, so
   what was gathered before the call does not travel on in result. */
void slMergeParameterQualifiers(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slMergeParameterQualifiers");
}

void slMergeTypeQualifiers(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slMergeTypeQualifiers");
}

void slParseAddLayoutId(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseAddLayoutId");
}

/* Neither input is looked at, so a bad array length draws the same message as a good one, and no
   element type is handed on in place of the array type. */
void slParseArrayDataType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseArrayDataType");
}

/* No list is started here and slParseArrayLengthList2 appends to none, so the result is null
   however many dimensions the declaration has. */
void slParseArrayLengthList(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayLengthList");
}

void slParseArrayLengthList2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayLengthList2");
}

void slParseArrayListDataType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseArrayListDataType");
}

void slParseArrayListParameterDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayListParameterDecl");
}

/* No variable is declared, so a later use of the name cannot find one made here. By then the flag
   is set, and further actions of this file add no message of their own about it. */
void slParseArrayListVariableDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayListVariableDecl");
}

void slParseArrayListVariableDecl2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayListVariableDecl2");
}

/* The initialiser goes unchecked: _CheckErrorForAssignmentExpr, which also covers initialisers, is
   not called, so a type mismatch is not reported from here. */
void slParseArrayListVariableDeclWithInitializer(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3, const slsTOKEN_VALUE* a4) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  _NotSupported(compiler, result, "slParseArrayListVariableDeclWithInitializer");
}

void slParseArrayListVariableDeclWithInitializer2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3, const slsTOKEN_VALUE* a4) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  _NotSupported(compiler, result, "slParseArrayListVariableDeclWithInitializer2");
}

void slParseArrayParameterDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayParameterDecl");
}

void slParseArrayVariableDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayVariableDecl");
}

void slParseArrayVariableDecl2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseArrayVariableDecl2");
}

/* Ends the same way as the array list form above. Only the name in the message tells which of the
   two was reached, and only when it was the first action of the parse to report. */
void slParseArrayVariableDeclWithInitializer(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3, const slsTOKEN_VALUE* a4) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  _NotSupported(compiler, result, "slParseArrayVariableDeclWithInitializer");
}

void slParseArrayVariableDeclWithInitializer2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3, const slsTOKEN_VALUE* a4) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)a4;
  _NotSupported(compiler, result, "slParseArrayVariableDeclWithInitializer2");
}

/* A modifier list held by an input stays as it was, but result does not carry it on, so the chain
   of modifiers ends at this call. */
void slParseAsmAppendModifier(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseAsmAppendModifier");
}

void slParseAsmAppendOperandModifiers(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseAsmAppendOperandModifiers");
}

/* The instruction is not wrapped in a statement node. Whatever a1 holds is dropped from the
   result, and the statement comes out as null. */
void slParseAsmAsStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseAsmAsStatement");
}

void slParseAsmCreateOpcode(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseAsmCreateOpcode");
}

void slParseAsmModifier(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseAsmModifier");
}

void slParseAsmOpcode(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseAsmOpcode");
}

void slParseAsmOperand(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseAsmOperand");
}

/* The left side is not passed to slParseCheckWritable and no conversion is planned for the right
   side. So "1 = x" and "a = x" are treated alike: one message if nothing was reported before, else
   just a null node. */
void slParseAssignmentExpr(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseAssignmentExpr");
}

/* The token is not turned into a data type, and _GetTypeName is not used for the message, so the
   text is the same for a float as for an int. */
void slParseBasicType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseBasicType");
}

void slParseCaseStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseCaseStatement");
}

void slParseCompoundStatementAsStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseCompoundStatementAsStatement");
}

/* Opens no name scope, which is why slParseCompoundStatementEnd has none to close. The two have to
   change together: a scope pushed here and not popped there would leave the names of the block
   visible after it. */
void slParseCompoundStatementBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result) {
  _NotSupported(compiler, result, "slParseCompoundStatementBegin");
}

void slParseCompoundStatementEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseCompoundStatementEnd");
}

void slParseCompoundStatementNoNewScopeAsStatementNoNewScope(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseCompoundStatementNoNewScopeAsStatementNoNewScope");
}

/* Forms its own pair with slParseCompoundStatementNoNewScopeEnd, separate from the pair above. Any
   state that comes to be set up here needs its counterpart there. */
void slParseCompoundStatementNoNewScopeBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result) {
  _NotSupported(compiler, result, "slParseCompoundStatementNoNewScopeBegin");
}

void slParseCompoundStatementNoNewScopeEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseCompoundStatementNoNewScopeEnd");
}

/* GLSL wants a scalar bool as a condition, but no type is examined here, so an int condition gets
   no message of its own. */
void slParseCondition(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseCondition");
}

void slParseDeclaration(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseDeclaration");
}

/* No default is stored, so after "precision mediump float;" later float declarations find no
   default set by this call. */
void slParseDefaultPrecisionQualifier(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseDefaultPrecisionQualifier");
}

void slParseDefaultStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseDefaultStatement");
}

/* Takes its parts in a single call, whereas the for and while loops have a Begin and an End
   action. There is thus no earlier hook in this file for work that must happen before the loop
   body is parsed. */
void slParseDoWhileStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseDoWhileStatement");
}

void slParseExprAsStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseExprAsStatement");
}

/* Nothing is added to a list in the compiler, so a top-level declaration leaves no trace beyond
   the message. */
void slParseExternalDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseExternalDecl");
}

void slParseFieldDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFieldDecl");
}

void slParseFieldDeclList(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseFieldDeclList");
}

void slParseFieldDeclList2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFieldDeclList2");
}

/* The integer n3 is passed by value and changes neither the message nor the result, so calls that
   differ only in it cannot be told apart afterwards. */
void slParseFieldListDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, int32_t n3) {
  (void)a1;
  (void)a2;
  (void)n3;
  _NotSupported(compiler, result, "slParseFieldListDecl");
}

void slParseForRestStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseForRestStatement");
}

/* Sets up nothing for the loop, and slParseForStatementEnd relies on nothing from it. If a scope
   for the loop variable is opened here, it has to be closed there. */
void slParseForStatementBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result) {
  _NotSupported(compiler, result, "slParseForStatementBegin");
}

void slParseForStatementEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseForStatementEnd");
}

void slParseFullySpecifiedType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFullySpecifiedType");
}

void slParseFuncBindDefFuncToSubroutineType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFuncBindDefFuncToSubroutineType");
}

/* The argument is not collected or compared with a parameter type, and no implicit conversion is
   planned for it. An out argument is not tested for being writable either. */
void slParseFuncCallArgument(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFuncCallArgument");
}

void slParseFuncCallExprAsExpr(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseFuncCallExprAsExpr");
}

void slParseFuncCallHeaderExpr(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseFuncCallHeaderExpr");
}

void slParseFuncDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseFuncDecl");
}

/* No body is attached to a function, so a definition and a mere declaration through
   slParseFuncDecl both leave null. */
void slParseFuncDef(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFuncDef");
}

void slParseFuncHeader(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseFuncHeader");
}

void slParseImplicitArraySizeFieldDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseImplicitArraySizeFieldDecl");
}

/* As n2 is not read, variants that a caller tells apart through it end alike. The operand is not
   tested with slParseCheckWritable, so a constant operand is not singled out. */
void slParseIncOrDecExpr(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, int32_t n2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)n2;
  (void)a3;
  _NotSupported(compiler, result, "slParseIncOrDecExpr");
}

void slParseInterfaceBlock(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3, int32_t n4) {
  (void)a1;
  (void)a2;
  (void)a3;
  (void)n4;
  _NotSupported(compiler, result, "slParseInterfaceBlock");
}

/* Enters no block name and begins no member list. slParseInterfaceBlockDeclEnd therefore has
   nothing to finish, and a real body for one needs a matching body for the other. */
void slParseInterfaceBlockDeclBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseInterfaceBlockDeclBegin");
}

void slParseInterfaceBlockDeclEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseInterfaceBlockDeclEnd");
}

/* No length is worked out: _GetInputArraySizeByPrimitiveType, which gives 3 for triangles, is not
   asked, so the block array has no size from this call. */
void slParseInterfaceBlockImplicitArrayLength(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseInterfaceBlockImplicitArrayLength");
}

void slParseInterfaceBlockMember(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseInterfaceBlockMember");
}

void slParseInvariantOrPreciseDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseInvariantOrPreciseDecl");
}

/* The integer comes before the token values here, unlike in the other actions that take one. It is
   not read, and no test is made that the jump stands inside a loop or a switch. */
void slParseJumpStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, int32_t n1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)n1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseJumpStatement");
}

void slParseLayoutId(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseLayoutId");
}

void slParseLayoutQualifier(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseLayoutQualifier");
}

/* slImplicitlySizedArray is not consulted, so an array whose size is not known yet gets no message
   of its own, and no constant is produced for a sized one. */
void slParseLengthMethodExpr(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseLengthMethodExpr");
}

void slParseNamedType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseNamedType");
}

void slParseNonArrayParameterDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseNonArrayParameterDecl");
}

void slParseNonArrayVariableDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseNonArrayVariableDecl");
}

void slParseNonArrayVariableDecl2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseNonArrayVariableDecl2");
}

void slParseNonStructType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, int32_t n2) {
  (void)a1;
  (void)n2;
  _NotSupported(compiler, result, "slParseNonStructType");
}

void slParseParameterList(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseParameterList");
}

void slParseQualifiedParameterDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseQualifiedParameterDecl");
}

void slParseQualifierAsStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseQualifierAsStatement");
}

/* Works with slParseSelectStatementEnd as the other Begin and End actions do: nothing is saved
   here, so nested statements need no unwinding there. */
void slParseSelectStatementBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result) {
  _NotSupported(compiler, result, "slParseSelectStatementBegin");
}

void slParseSelectStatementEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSelectStatementEnd");
}

/* Neither input is kept, so the branches of a selection are lost from result even if they were
   parsed into nodes. */
void slParseSelectionRestStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSelectionRestStatement");
}

void slParseSelectionStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSelectionStatement");
}

void slParseSetFieldTypePrecision(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSetFieldTypePrecision");
}

/* The list stays null from its first statement on, as slParseStatementList2 appends nothing to it
   either. */
void slParseStatementList(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseStatementList");
}

void slParseStatementList2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseStatementList2");
}

/* No type name is declared and no field space opened, so slParseStructDeclEnd has no type to
   complete. The redeclaration pair further down keeps to the same rule. */
void slParseStructDeclBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseStructDeclBegin");
}

void slParseStructDeclEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseStructDeclEnd");
}

void slParseStructReDeclBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseStructReDeclBegin");
}

void slParseStructReDeclEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseStructReDeclEnd");
}

void slParseStructType(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseStructType");
}

void slParseSubRoutineTypeList(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseSubRoutineTypeList");
}

void slParseSubRoutineTypeList2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSubRoutineTypeList2");
}

void slParseSubroutineFuncDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseSubroutineFuncDecl");
}

/* The index is not checked against a range, and the size of an array declared without one is not
   widened to cover a constant subscript seen here. */
void slParseSubscriptExpr(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSubscriptExpr");
}

void slParseSwitchBodyBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result) {
  _NotSupported(compiler, result, "slParseSwitchBodyBegin");
}

void slParseSwitchBodyEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseSwitchBodyEnd");
}

void slParseSwitchStatement(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseSwitchStatement");
}

void slParseTypeDecl(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1) {
  (void)a1;
  _NotSupported(compiler, result, "slParseTypeDecl");
}

void slParseTypeSpecifiedFieldDeclList(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2) {
  (void)a1;
  (void)a2;
  _NotSupported(compiler, result, "slParseTypeSpecifiedFieldDeclList");
}

/* Reports under its own name, apart from slParseVariableDeclWithInitializer2. No variable comes
   into being, so the initial value has nothing to be stored in. */
void slParseVariableDeclWithInitializer(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseVariableDeclWithInitializer");
}

void slParseVariableDeclWithInitializer2(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseVariableDeclWithInitializer2");
}

void slParseWhileStatementBegin(sloCOMPILER* compiler, slsTOKEN_VALUE* result) {
  _NotSupported(compiler, result, "slParseWhileStatementBegin");
}

/* Closes nothing, since slParseWhileStatementBegin opened nothing. The inputs are dropped, so no
   loop node exists for a break or continue to refer to. */
void slParseWhileStatementEnd(sloCOMPILER* compiler, slsTOKEN_VALUE* result, const slsTOKEN_VALUE* a1, const slsTOKEN_VALUE* a2, const slsTOKEN_VALUE* a3) {
  (void)a1;
  (void)a2;
  (void)a3;
  _NotSupported(compiler, result, "slParseWhileStatementEnd");
}
