/* Placeholder actions (types, qualifier sets and layouts, structs and fields, functions, parameters
 * and subroutines) that this library does not build yet: each reports "not supported yet" once per
 * parse and leaves no node. */
#include "qx_glsl_parse_pending.h"





/* All operands are ignored and the outcome is fixed: the construct is reported and result ends up
   without a node. The call cannot be dropped, since result arrives as a copy of the first symbol's
   value; left untouched, it would hand that symbol's node upward as if this action had built it. */
void slParseArrayLengthList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    /* The string repeats the function's own name, and the compiler does not check that the two
       agree, so rename both together. */
    slParseNotSupported(compiler, result, "slParseArrayLengthList");
}

/* C has no overloading, so this second form needs a name of its own. It takes the same operands as
   slParseArrayLengthList and differs only in the name it passes on. */
void slParseArrayLengthList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                             const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayLengthList2");
}

/* The casts to void keep unused-parameter warnings quiet. Drop a cast once its operand is really
   read. */
void slParseArrayListParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                   const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayListParameterDecl");
}

void slParseArrayListVariableDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                  const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayListVariableDecl");
}

void slParseArrayListVariableDecl2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                   const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayListVariableDecl2");
}

/* Takes four operands where slParseArrayListVariableDecl takes three. None is dereferenced, so a
   NULL operand changes nothing here. */
void slParseArrayListVariableDeclWithInitializer(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                                 const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                                                 const slsTOKEN_VALUE *a3,
                                                 const slsTOKEN_VALUE *a4) {
    (void)a1;
    (void)a2;
    (void)a3;
    (void)a4;
    slParseNotSupported(compiler, result, "slParseArrayListVariableDeclWithInitializer");
}

void slParseArrayListVariableDeclWithInitializer2(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                                  const slsTOKEN_VALUE *a1,
                                                  const slsTOKEN_VALUE *a2,
                                                  const slsTOKEN_VALUE *a3,
                                                  const slsTOKEN_VALUE *a4) {
    (void)a1;
    (void)a2;
    (void)a3;
    (void)a4;
    slParseNotSupported(compiler, result, "slParseArrayListVariableDeclWithInitializer2");
}

void slParseArrayParameterDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2,
                               const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseArrayParameterDecl");
}


/* The report comes once per parse, not once per reduction: a shader that reaches this action three
   times gets one message from it, while result loses its node all three times. */
void slParseFieldDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                      const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseFieldDecl");
}

void slParseFieldDeclList(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseFieldDeclList");
}

void slParseFieldDeclList2(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseFieldDeclList2");
}

/* n3 is a plain integer rather than a token value. It is ignored as well, so each value of it
   gives the same outcome. */
void slParseFieldListDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2, int32_t n3) {
    (void)a1;
    (void)a2;
    (void)n3;
    slParseNotSupported(compiler, result, "slParseFieldListDecl");
}





void slParseImplicitArraySizeFieldDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                       const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseImplicitArraySizeFieldDecl");
}

void slParseInvariantOrPreciseDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                   const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseInvariantOrPreciseDecl");
}










/* Does not itself open a name space, so slParseStructDeclEnd has nothing to close. If this half
   starts to push one, the other half must pop it in the same change, as slParseFuncDefinitionBegin
   and slParseFuncDefinitionEnd do. */
void slParseStructDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseStructDeclBegin");
}

/* Pops nothing, to match slParseStructDeclBegin. A pop added here alone would remove a name space
   that the enclosing code still uses. */
void slParseStructDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseStructDeclEnd");
}

void slParseStructReDeclBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseStructReDeclBegin");
}

void slParseStructReDeclEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseStructReDeclEnd");
}




/* Returns void, so the parser learns of the failure only through the empty result->node and the
   report, not through a return code. */
void slParseTypeDecl(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseTypeDecl");
}

void slParseTypeSpecifiedFieldDeclList(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                       const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    /* The once-per-parse memory behind this call is cleared by slParseResetPending, which
       sloCOMPILER_Parse runs ahead of yyparse; a second parse with the same compiler therefore
       reports the construct anew. */
    slParseNotSupported(compiler, result, "slParseTypeSpecifiedFieldDeclList");
}

