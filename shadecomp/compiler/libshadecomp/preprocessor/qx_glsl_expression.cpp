/* #if / #elif / #line expression evaluator. */
#include "qx_glsl_expression.h"

#include <stdio.h>
#include <string.h>

#include "qx_glsl_macro_expand.h"
#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_syntax.h"

// Evaluates preprocessor integer expressions by recursive descent, one call level per operator
// precedence. ppoPREPROCESSOR_Eval reads a token and hands it to the binary, unary or operand
// routine for its level; these push back what they do not use and call Eval again at a tighter
// level. Tokens pass through ppoPREPROCESSOR_Eval_GetToken, which expands macros and built-in
// names on the way. Two counters in the preprocessor object span the recursion: evalDepth limits
// nesting, and shortCircuit suppresses errors in operands that cannot matter. Spellings are
// compared by pointer, which depends on pooled strings.
#define FILE_NAME ppmFILE_EXPRESSION

/* ---- arithmetic: 32-bit two's complement through unsigned operations --------- */

int32_t ppoEvalAdd(int32_t a, int32_t b) {
    // Unsigned addition wraps where signed overflow would be undefined: 2147483647 + 1 gives
    // -2147483648.
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
int32_t ppoEvalSub(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
int32_t ppoEvalMul(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a * (uint32_t)b);
}
int32_t ppoEvalNeg(int32_t a) {
    return (int32_t)(0u - (uint32_t)a);
}

// The divisor must not be zero; _combine checks that before calling. Division truncates toward
// zero, so -7 / 2 is -3.
int32_t ppoEvalDiv(int32_t a, int32_t b) {
    if (b == -1)
        return ppoEvalNeg(a); /* INT_MIN / -1 wraps to INT_MIN */
    return a / b;
}

int32_t ppoEvalMod(int32_t a, int32_t b) {
    // Any value modulo -1 is 0, and computing it directly would overflow for INT_MIN.
    if (b == -1)
        return 0;
    return a % b;
}

// The count is reduced to 0..31, since a shift by 32 or more is undefined in C++. A count of 33
// acts as 1, and -1 acts as 31.
int32_t ppoEvalShl(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a << ((uint32_t)b & 31u));
}

// A negative value is complemented, shifted with zero fill and complemented back, so the result
// does not depend on how the compiler shifts signed numbers. For -8 >> 1: the complement is 7,
// shifted 3, and complemented again -4.
int32_t ppoEvalShr(int32_t a, int32_t b) {
    uint32_t s = (uint32_t)b & 31u;
    /* Arithmetic shift: the sign fills the vacated bits. */
    return a < 0 ? (int32_t) ~(~(uint32_t)a >> s) : (int32_t)((uint32_t)a >> s);
}

/* ---- tokens ------------------------------------------------------------------ */

static int _is(ppoTOKEN *t, const char *text) {
    // Compares addresses, not characters, so it works only for spellings taken from the string
    // pool. A null token matches nothing.
    return t && t->poolString == text;
}

// Builds an integer token that stands in for a built-in name. The caller keeps ownership of name
// and receives the new token. Names other than the file, line and version ones yield "1", so the
// caller must have checked that name is a built-in.
int32_t ppoPREPROCESSOR_Eval_GetToken_FILE_LINE_VERSION_GL_ES(ppoPREPROCESSOR *pp, ppoTOKEN *name,
                                                              ppoTOKEN **out) {
    ppsKEYWORD *k = pp->keywords;
    // Sixteen bytes hold the longest 32-bit result, a sign and ten digits plus the terminator.
    char digits[16];
    ppoTOKEN *t = NULL;
    int32_t status;
    *out = NULL;
    if (name->poolString == k->_file_)
        snprintf(digits, sizeof(digits), "%u", pp->currentStringNo);
    else if (name->poolString == k->_line_)
        snprintf(digits, sizeof(digits), "%u", pp->currentLineNo);
    else if (name->poolString == k->_version_)
        snprintf(digits, sizeof(digits), "%d", (int)pp->version);
    else
        snprintf(digits, sizeof(digits), "1");
    status =
        ppoTOKEN_Construct(pp, FILE_NAME, __LINE__, "Creat for built-in name in expression.", &t);
    if (status < 0)
        return status;
    t->type = ppvTokenType_INT;
    t->stringNo = pp->currentStringNo;
    t->lineNo = pp->currentLineNo;
    // The digits live in a local buffer, so the token needs a pooled copy; EvalInt later parses
    // that text back into a number.
    status = sloCOMPILER_AllocatePoolString(pp->compiler, digits, &t->poolString);
    if (status < 0) {
        ppoTOKEN_Destroy(pp, t);
        return status;
    }
    *out = t;
    return ppmSTATUS_OK;
}

// Supplies the next token that matters to the expression, with empty tokens dropped and macros
// expanded. The token returned belongs to the caller, who must destroy it or push it back.
int32_t ppoPREPROCESSOR_Eval_GetToken(ppoPREPROCESSOR *pp, ppoTOKEN **token) {
    ppsKEYWORD *k = pp->keywords;
    *token = NULL;
    for (;;) {
        ppoTOKEN *t = NULL;
        int32_t status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        if (status < 0)
            return status;
        if (!t)
            return ppmSTATUS_PREPROCESSING_ERROR;
        if (t->type == ppvTokenType_EMPTY) {
            ppoTOKEN_Destroy(pp, t);
            continue;
        }
        // defined is kept out of the macro lookup so that it reaches the unary level as an
        // operator.
        if (t->type == ppvTokenType_ID && t->poolString != k->defined) {
            const char *s = t->poolString;
            ppoMACRO_SYMBOL *symbol = NULL;
            /* Under desktop GL, GL_ES is not a built-in name: it stays an
             * (undefined) identifier. */
            int desktopGLES = s == k->gl_es && ppoPREPROCESSOR_IsDesktopGL(pp);
            if (!desktopGLES &&
                (s == k->_file_ || s == k->_line_ || s == k->_version_ || s == k->gl_es ||
                 s == k->gl_core_profile || s == k->gl_compatibility_profile)) {
                status = ppoPREPROCESSOR_Eval_GetToken_FILE_LINE_VERSION_GL_ES(pp, t, token);
                ppoTOKEN_Destroy(pp, t);
                return status;
            }
            // A name that came out of its own macro's expansion is not looked up again. With
            // "#define A A" the symbol stays null and A is returned as an identifier, where a new
            // lookup would loop.
            if (!ppoHIDE_SET_LIST_ContainSelf(t))
                ppoMACRO_MANAGER_GetMacroSymbol(pp, pp->macroManager, s, &symbol);
            if (symbol) {
                ppoTOKEN *first = NULL, *last = NULL;
                int32_t expanded = 0;
                // The expansion works on the input stack, so the macro name has to go back there
                // first; t is not used after this.
                status = ppoPREPROCESSOR_PushBack(pp, t);
                if (status < 0)
                    return status;
                status = ppoPREPROCESSOR_MacroExpand(pp, &pp->inputStack, &first, &last, &expanded);
                if (status < 0)
                    return status;
                // The name was not expanded, so it is handed on as it is. Going round the loop
                // again would find the same macro once more.
                if (!expanded) {
                    *token = first;
                    return ppmSTATUS_OK;
                }
                // The replacement is put in front of the remaining input and read again, so chains
                // resolve step by step: with A defined as B and B as 3, A becomes B and then 3. An
                // empty replacement simply leads on to the following token.
                ppoPREPROCESSOR_TextLine_AddToInputAfterMacroExpand(pp, first, last);
                continue;
            }
        }
        *token = t;
        return ppmSTATUS_OK;
    }
}

// Stores at most n tokens of the chain that starts at the fetched token. More than that is
// signalled by a count of n + 1 with the surplus destroyed: for n = 2 and four tokens, two are
// stored and the count is 3. Stored tokens are left to the caller.
int32_t ppoPREPROCESSOR_EvalLineToken(ppoPREPROCESSOR *pp, int32_t n, ppoTOKEN **tokens,
                                      int32_t *count) {
    ppoTOKEN *t = NULL, *list;
    int32_t status = ppoPREPROCESSOR_Eval_GetToken(pp, &t);
    *count = 0;
    if (status < 0)
        return status;
    for (list = t; list;) {
        // The link is read first because the token may be destroyed in this pass.
        ppoTOKEN *next = (ppoTOKEN *)list->inputStream.base.next;
        if (list->type == ppvTokenType_EMPTY) {
            ppoTOKEN_Destroy(pp, list);
        } else if (*count < n) {
            tokens[(*count)++] = list;
        } else {
            *count = n + 1;
            ppoTOKEN_Destroy(pp, list);
        }
        list = next;
    }
    return ppmSTATUS_OK;
}

// Reports through isOp and returns OK in each case; a null token, a newline or a level outside the
// operator table simply counts as no operator.
int32_t ppoPREPROCESSOR_IsOpTokenInThisLevel(ppoPREPROCESSOR *pp, ppoTOKEN *token, int32_t level,
                                             int32_t *isOp) {
    const ppsOPERATOR *op;
    int i;
    *isOp = 0;
    if (!token || level < 0 || level >= ppmPRIMARY_LEVEL || token->type == ppvTokenType_NEWLINE)
        return ppmSTATUS_OK;
    op = pp->operators[level];
    for (i = 0; op->texts[i]; i++) {
        if (token->poolString == op->texts[i]) {
            *isOp = 1;
            break;
        }
    }
    return ppmSTATUS_OK;
}

// Tells whether a token may follow an operand finished at this level. That holds for the
// terminator and for binary operators of lower levels, which bind more loosely: after a product, +
// is left for the additive level to handle.
int32_t ppoPREPROCESSOR_GuardTokenOfThisLevel(ppoPREPROCESSOR *pp, ppoTOKEN *token,
                                              const char *terminator, int32_t level,
                                              int32_t *guard) {
    int32_t l;
    *guard = 0;
    if (!token)
        return ppmSTATUS_OK;
    // End of input is accepted in place of the newline, so a directive on a last line without a
    // line break still ends properly.
    if (token->poolString == terminator ||
        (terminator == pp->keywords->newline && token->type == ppvTokenType_EOF)) {
        *guard = 1;
        return ppmSTATUS_OK;
    }
    for (l = 0; l < level && l < ppmPRIMARY_LEVEL; l++) {
        int32_t isOp = 0;
        ppoPREPROCESSOR_IsOpTokenInThisLevel(pp, token, l, &isOp);
        /* "defined" and the unary operators only start operands. */
        if (isOp && pp->operators[l]->arity == 2) {
            *guard = 1;
            break;
        }
    }
    return ppmSTATUS_OK;
}

/* ---- values -------------------------------------------------------------------- */

int32_t ppoPREPROCESSOR_EvalInt(ppoPREPROCESSOR *pp, ppoTOKEN *token, int32_t *value) {
    const char *s = token->poolString;
    size_t n = strlen(s), i;
    uint32_t v = 0;
    *value = 0;
    // Handling one character first keeps a plain "0" out of the hexadecimal and octal branches,
    // which look at what follows the zero.
    if (n == 1) {
        if (s[0] < '0' || s[0] > '9') {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL,
                                   "The input token's type inputStream int but the poolString "
                                   "containssome digit not number:%c.",
                                   s[0]);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        *value = s[0] - '0';
        return ppmSTATUS_OK;
    }
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (n == 2) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "%s can not be eval out.", s);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        for (i = 2; i < n; i++) {
            char c = s[i];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = (uint32_t)(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = (uint32_t)(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = (uint32_t)(c - 'A' + 10);
            else {
                ppoPREPROCESSOR_Report(
                    pp, ppmREPORT_INTERNAL,
                    "eval_int : The input token's type inputStream int but          "
                    "           the poolString contains some digit not hex number:%c.",
                    c);
                return ppmSTATUS_PREPROCESSING_ERROR;
            }
            // Accumulates in unsigned arithmetic, so excess high digits drop out: 0x1F gives 1 *
            // 16 + 15 = 31.
            v = v * 16u + d;
        }
    } else if (s[0] == '0') {
        // Starts after the leading zero, so "017" gives 1 * 8 + 7 = 15, while "08" is rejected.
        for (i = 1; i < n; i++) {
            char c = s[i];
            if (c < '0' || c > '7') {
                ppoPREPROCESSOR_Report(
                    pp, ppmREPORT_INTERNAL,
                    "eval_int : The input token's type inputStream                 "
                    "    int but the poolString contains some digit not           "
                    "         oct number:%c.",
                    c);
                return ppmSTATUS_PREPROCESSING_ERROR;
            }
            v = v * 8u + (uint32_t)(c - '0');
        }
    } else {
        for (i = 0; i < n; i++) {
            char c = s[i];
            if (c < '0' || c > '9') {
                ppoPREPROCESSOR_Report(
                    pp, ppmREPORT_INTERNAL,
                    "eval_int : The input token's type inputStream int but the     "
                    "            poolString contains some digit not number:%c.",
                    c);
                return ppmSTATUS_PREPROCESSING_ERROR;
            }
            v = v * 10u + (uint32_t)(c - '0');
        }
    }
    *value = (int32_t)v;
    return ppmSTATUS_OK;
}

// Reads the operand of defined, either a bare name or a name in parentheses. It takes raw tokens
// instead of Eval_GetToken because the name must not be expanded: with A defined as 3, "defined A"
// has to see A and not 3.
int32_t ppoPREPROCESSOR_Defined(ppoPREPROCESSOR *pp, const char **name) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *t = NULL;
    int32_t status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    *name = NULL;
    if (status < 0)
        return status;
    // The name stays usable after its token is destroyed because it points to the pooled string,
    // not into the token.
    if (t && t->type == ppvTokenType_ID) {
        *name = t->poolString;
        ppoTOKEN_Destroy(pp, t);
        return ppmSTATUS_OK;
    }
    if (!_is(t, k->lpara)) {
        ppoTOKEN_Destroy(pp, t);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    ppoTOKEN_Destroy(pp, t);
    t = NULL;
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        return status;
    if (!t || t->type != ppvTokenType_ID) {
        ppoTOKEN_Destroy(pp, t);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect and id after the defined(.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    *name = t->poolString;
    ppoTOKEN_Destroy(pp, t);
    t = NULL;
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        return status;
    if (!_is(t, k->rpara)) {
        ppoTOKEN_Destroy(pp, t);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect a ) after defined(id .");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    ppoTOKEN_Destroy(pp, t);
    return ppmSTATUS_OK;
}

// Answers defined for built-in names before consulting the macro table. The version name can be
// switched off through versionUndefined, and under desktop GL the GL_ES name is treated as any
// other macro name.
static int32_t _definedValue(ppoPREPROCESSOR *pp, const char *name) {
    ppsKEYWORD *k = pp->keywords;
    ppoMACRO_SYMBOL *symbol = NULL;
    if (name == k->_file_ || name == k->_line_)
        return 1;
    if (name == k->_version_)
        return k->versionUndefined ? 0 : 1;
    if (name == k->gl_es && !ppoPREPROCESSOR_IsDesktopGL(pp))
        return 1;
    if (name == k->gl_core_profile || name == k->gl_compatibility_profile)
        return 1;
    ppoMACRO_MANAGER_GetMacroSymbol(pp, pp->macroManager, name, &symbol);
    return symbol ? 1 : 0;
}

/* ---- levels ------------------------------------------------------------------------ */

int32_t ppoPREPROCESSOR_Eval_Case_Basic_Level(ppoPREPROCESSOR *pp, ppoTOKEN *T, int32_t lineMode,
                                              int32_t *moreFollows, int32_t *value) {
    ppsKEYWORD *k = pp->keywords;
    int32_t status;
    (void)lineMode;
    *value = 0;
    // Compared by characters because the keyword record is not consulted for this name. A macro of
    // the same name would already have been replaced by Eval_GetToken, so this applies to the
    // unexpanded identifier.
    if (T && T->type == ppvTokenType_ID &&
        strcmp(T->poolString, "GL_FRAGMENT_PRECISION_HIGH") == 0) {
        *value = 1;
        return ppmSTATUS_OK;
    }
    if (_is(T, k->lpara)) {
        ppoTOKEN *close = NULL;
        // Bounds the native recursion. Unary operators count against the same limit, so
        // parentheses and chains such as !!!1 add up.
        if (pp->evalDepth >= ppmMAX_EVAL_NESTING) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "Expression is nested too deeply, the limit is %d.",
                                   ppmMAX_EVAL_NESTING);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        pp->evalDepth++;
        // Starts afresh at the loosest level with ")" as terminator. Line mode is off and
        // moreFollows is null, so a second value cannot begin inside parentheses. Eval leaves the
        // ")" in the input, and it is consumed below.
        status = ppoPREPROCESSOR_Eval(pp, k->rpara, 0, 0, NULL, value);
        // Lowered before the status test so that a failed subexpression does not leave the depth
        // raised.
        pp->evalDepth--;
        if (status < 0)
            return status;
        status = ppoPREPROCESSOR_Eval_GetToken(pp, &close);
        if (status < 0)
            return status;
        if (!_is(close, k->rpara)) {
            ppoTOKEN_Destroy(pp, close);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, ") inputStream expected.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        ppoTOKEN_Destroy(pp, close);
        return ppmSTATUS_OK;
    }
    if (T && T->type == ppvTokenType_INT)
        return ppoPREPROCESSOR_EvalInt(pp, T, value);
    if (T && T->type == ppvTokenType_ID && pp->shortCircuit) {
        /* An operand whose value cannot matter: no error for a name. */
        *value = 0;
        return ppmSTATUS_OK;
    }
    // An undefined name counts as 0 only under desktop GL, and only when the caller passed no
    // moreFollows. Otherwise it ends in the error below.
    if (T && T->type == ppvTokenType_ID && ppoPREPROCESSOR_IsDesktopGL(pp) && !moreFollows) {
        *value = 0;
        return ppmSTATUS_OK;
    }
    ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Integer is expected.");
    return ppmSTATUS_PREPROCESSING_ERROR;
}

// Takes ownership of T: it is either pushed back or destroyed on each path. A token that is no
// unary operator is returned to the input and read again as a primary operand.
int32_t ppoPREPROCESSOR_Eval_Case_Unary_Op(ppoPREPROCESSOR *pp, ppoTOKEN *T, const char *terminator,
                                           int32_t level, int32_t lineMode, int32_t *moreFollows,
                                           int32_t *value) {
    ppsKEYWORD *k = pp->keywords;
    int32_t status, operand = 0;
    *value = 0;
    if (!(_is(T, k->positive) || _is(T, k->negative) || _is(T, k->banti) || _is(T, k->lanti) ||
          _is(T, k->defined))) {
        status = ppoPREPROCESSOR_PushBack(pp, T);
        if (status < 0)
            return status;
        return ppoPREPROCESSOR_Eval(pp, terminator, ppmPRIMARY_LEVEL, lineMode, moreFollows, value);
    }
    // Handled apart from the other operators because its operand is a name and not an expression
    // to evaluate.
    if (_is(T, k->defined)) {
        const char *name = NULL;
        ppoTOKEN_Destroy(pp, T);
        status = ppoPREPROCESSOR_Defined(pp, &name);
        if (status < 0)
            return status;
        *value = _definedValue(pp, name);
        return ppmSTATUS_OK;
    }
    if (pp->evalDepth >= ppmMAX_EVAL_NESTING) {
        ppoTOKEN_Destroy(pp, T);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Expression is nested too deeply, the limit is %d.",
                               ppmMAX_EVAL_NESTING);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    {
        // Only the pooled spelling is needed after the recursion, so the token can be destroyed
        // first.
        const char *op = T->poolString;
        ppoTOKEN_Destroy(pp, T);
        pp->evalDepth++;
        // Recursing at the same level lets unary operators stack from right to left: in !-1 the
        // inner call gives -1 and the outer one turns it into 0.
        status = ppoPREPROCESSOR_Eval(pp, terminator, level, lineMode, moreFollows, &operand);
        pp->evalDepth--;
        if (status < 0)
            return status;
        if (op == k->positive)
            *value = operand;
        else if (op == k->negative)
            *value = ppoEvalNeg(operand);
        else if (op == k->banti)
            *value = (int32_t) ~(uint32_t)operand;
        else if (op == k->lanti)
            *value = operand == 0;
        else {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL,
                                   "The op inputStream not one of ~,!,+,-.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
    }
    return ppmSTATUS_OK;
}

// The operands are passed by value, so the result may be written over the caller's left operand,
// as Eval_Binary_Op does.
static int32_t _combine(ppoPREPROCESSOR *pp, const char *op, int32_t l, int32_t r, int32_t *value) {
    ppsKEYWORD *k = pp->keywords;
    if (op == k->lor)
        *value = (l != 0) || (r != 0);
    else if (op == k->land)
        *value = (l != 0) && (r != 0);
    else if (op == k->bor)
        *value = (int32_t)((uint32_t)l | (uint32_t)r);
    else if (op == k->bex)
        *value = (int32_t)((uint32_t)l ^ (uint32_t)r);
    else if (op == k->band)
        *value = (int32_t)((uint32_t)l & (uint32_t)r);
    else if (op == k->equal)
        *value = l == r;
    else if (op == k->not_equal)
        *value = l != r;
    else if (op == k->lt)
        *value = l < r;
    else if (op == k->gt)
        *value = l > r;
    else if (op == k->le)
        *value = l <= r;
    else if (op == k->ge)
        *value = l >= r;
    else if (op == k->lshift)
        *value = ppoEvalShl(l, r);
    else if (op == k->rshift)
        *value = ppoEvalShr(l, r);
    else if (op == k->plus)
        *value = ppoEvalAdd(l, r);
    else if (op == k->minus)
        *value = ppoEvalSub(l, r);
    else if (op == k->mul)
        *value = ppoEvalMul(l, r);
    else if (op == k->div || op == k->perc) {
        // Inside an operand that cannot matter, a zero divisor quietly gives 0, so "0 && 1 / 0"
        // evaluates to 0; elsewhere it is an error.
        if (r == 0) {
            *value = 0;
            if (pp->shortCircuit)
                return ppmSTATUS_OK; /* the value is not needed */
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   op == k->div ? "Can not divided by 0" : "Can mod with 0");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        *value = op == k->div ? ppoEvalDiv(l, r) : ppoEvalMod(l, r);
    } else {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL,
                               "ppoPREPROCESSOR_PPeval : Here should be a op above.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    return ppmSTATUS_OK;
}

// Evaluates a run of operators of one level from left to right. For 10 - 4 - 3, left goes from 10
// to 6 to 3. The operands are taken at level + 1, so tighter operators are applied first.
int32_t ppoPREPROCESSOR_Eval_Binary_Op(ppoPREPROCESSOR *pp, ppoTOKEN *T, const char *terminator,
                                       int32_t level, int32_t lineMode, int32_t *moreFollows,
                                       int32_t *value) {
    ppsKEYWORD *k = pp->keywords;
    int32_t status, left = 0;
    // Eval has already read the first token of the left operand; it goes back so that the deeper
    // level can read it.
    status = ppoPREPROCESSOR_PushBack(pp, T);
    if (status < 0)
        return status;
    status = ppoPREPROCESSOR_Eval(pp, terminator, level + 1, lineMode, moreFollows, &left);
    if (status < 0)
        return status;
    for (;;) {
        ppoTOKEN *op = NULL;
        int32_t isOp = 0, right = 0, unneeded;
        const char *text;
        status = ppoPREPROCESSOR_Eval_GetToken(pp, &op);
        if (status < 0)
            return status;
        ppoPREPROCESSOR_IsOpTokenInThisLevel(pp, op, level, &isOp);
        // The token belongs to another level or ends the expression, so it is returned to the
        // input for Eval to judge.
        if (!isOp) {
            status = ppoPREPROCESSOR_PushBack(pp, op);
            if (status < 0)
                return status;
            break;
        }
        text = op->poolString;
        ppoTOKEN_Destroy(pp, op);
        /* The right operand of || after a true left, or of && after a false
         * one, cannot change the result: it is read without error checks. */
        unneeded = (text == k->lor && left != 0) || (text == k->land && left == 0);
        // A counter and not a flag, because unneeded operands can nest: in "1 || (0 && X)" the
        // inner decrement must not switch error checks back on for the rest of the outer operand.
        if (unneeded)
            pp->shortCircuit++;
        // An unneeded operand is still parsed, since its tokens must be consumed to reach the next
        // operator.
        status = ppoPREPROCESSOR_Eval(pp, terminator, level + 1, lineMode, moreFollows, &right);
        if (unneeded)
            pp->shortCircuit--;
        if (status < 0)
            return status;
        status = _combine(pp, text, left, right, &left);
        if (status < 0)
            return status;
    }
    *value = left;
    return ppmSTATUS_OK;
}

// Evaluates one precedence level, with 0 the loosest and ppmPRIMARY_LEVEL a single operand. On a
// normal end the token that stopped it is pushed back, so each enclosing level sees the same token
// and makes its own decision.
int32_t ppoPREPROCESSOR_Eval(ppoPREPROCESSOR *pp, const char *terminator, int32_t level,
                             int32_t lineMode, int32_t *moreFollows, int32_t *value) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *T = NULL, *N = NULL;
    int32_t status, guard = 0;
    *value = 0;
    // In a skipped region the rest of the line is discarded and the value stays 0.
    if (!pp->doWeInValidArea)
        return ppoPREPROCESSOR_ToEOL(pp);
    status = ppoPREPROCESSOR_Eval_GetToken(pp, &T);
    if (status < 0)
        return status;
    if (level >= ppmPRIMARY_LEVEL) {
        status = ppoPREPROCESSOR_Eval_Case_Basic_Level(pp, T, lineMode, moreFollows, value);
        // The operand routine only borrows T, so it is destroyed here; the binary and unary
        // routines take it over themselves.
        ppoTOKEN_Destroy(pp, T);
        return status;
    }
    if (pp->operators[level]->arity == 2) {
        status =
            ppoPREPROCESSOR_Eval_Binary_Op(pp, T, terminator, level, lineMode, moreFollows, value);
    } else if (pp->operators[level]->arity == 1) {
        status = ppoPREPROCESSOR_Eval_Case_Unary_Op(pp, T, terminator, level, lineMode, moreFollows,
                                                    value);
    } else {
        ppoTOKEN_Destroy(pp, T);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL, "The op should be either unary or binary.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    if (status < 0)
        return status;
    // One token of lookahead checks that the operand ends properly. In 2 * 3 the unary level sees
    // * after the 2, accepts it as a lower-level operator and leaves it for the multiplicative
    // loop.
    status = ppoPREPROCESSOR_Eval_GetToken(pp, &N);
    if (status < 0)
        return status;
    ppoPREPROCESSOR_GuardTokenOfThisLevel(pp, N, terminator, level, &guard);
    if (guard)
        return ppoPREPROCESSOR_PushBack(pp, N);
    if (lineMode == 1 && terminator == k->newline && moreFollows) {
        *moreFollows = 1;
        return ppoPREPROCESSOR_PushBack(pp, N);
    }
    if (N && N->type == ppvTokenType_NEWLINE)
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Not expected token('NewLine') in  expression.");
    else
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Not expected token('%s') in  expression.",
                               N ? N->poolString : "");
    // The stray token is consumed and the value computed so far is kept with an OK status: "1 2"
    // reports the 2, and the enclosing levels then continue with whatever follows it.
    ppoTOKEN_Destroy(pp, N);
    return ppmSTATUS_OK;
}
