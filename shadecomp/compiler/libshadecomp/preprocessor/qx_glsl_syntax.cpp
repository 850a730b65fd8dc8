/* Groups, conditional sections, text lines and the control directives. */
#include "qx_glsl_syntax.h"

#include <stdio.h>
#include <string.h>

#include "qx_glsl_expression.h"
#include "qx_glsl_macro_expand.h"
#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_scope.h"

// Drives preprocessing by recursive descent over a token stream. ppoPREPROCESSOR_Group loops over
// the parts of a section and hands each to GroupPart, which picks a conditional section, a control
// line or a run of text lines; IfSection calls Group again for each branch. Tokens are pulled from
// pp->inputStack, and what was read only to decide is pushed back for the routine that handles it.
// doWeInValidArea is the shared switch: while it is 0, lines are consumed without effect. Text
// lines feed the output stream, while directives change the macro manager, the line and string
// numbers or the compiler's settings.
#define FILE_NAME ppmFILE_SYNTAX

/* Shader kind of library shaders: they may use ES versions under desktop GL. */
#define ppmSHADER_KIND_LIBRARY 6u
/* Application patch ids with special preprocessor treatment. */
#define ppmPATCH_ID_DEFINE_SEMICOLON 89u
#define ppmPATCH_ID_GPU_SHADER5_GL130 2u

/* clang-format off */
ppsVERSION_INFO _DefinedVersionInfo[slmVERSION_INFO_COUNT] = {
    {100, 1, NULL, 0},
    {110, 1, NULL, 0},
    {120, 1, NULL, 0},
    {130, 1, NULL, 0},
    {140, 1, NULL, 0},
    {150, 1, NULL, 0},
    {330, 1, NULL, 0},
    {400, 1, NULL, 0},
    {430, 1, NULL, 0},
    {100, 0, NULL, 0},
    {300, 0, "es", 0},
    {310, 0, "es", 0},
    {320, 0, "es", 0},
};
/* clang-format on */

int32_t ppoPREPROCESSOR_NextToken(ppoPREPROCESSOR *pp, ppoTOKEN **token, int wantWS) {
    *token = NULL;
    // An empty stack is an error and not the end of input: the end arrives as a token of type
    // ppvTokenType_EOF, which callers test for with _isEnd.
    if (!pp->inputStack)
        return ppmSTATUS_PREPROCESSING_ERROR;
    // The top stream gets the address of the stack itself, so it can replace the top, for instance
    // when it has no more to give.
    return pp->inputStack->GetToken(pp, &pp->inputStack, token, wantWS);
}

// Gives a token back to the input and destroys the caller's copy, even when ungetting failed. The
// pointer is dead after this call, so whatever is still needed, such as poolString, must be read
// first. To restore several tokens, push them in reverse order of reading: the last one pushed is
// the next one read.
int32_t ppoPREPROCESSOR_PushBack(ppoPREPROCESSOR *pp, ppoTOKEN *token) {
    int32_t status = ppoINPUT_STREAM_UnGetToken(pp, &pp->inputStack, token);
    ppoTOKEN_Destroy(pp, token);
    return status;
}

// Compares pointers, not characters, so text has to be a string from the compiler's pool, in
// practice a member of ppsKEYWORD. Words with no keyword member, such as "on" or "core", are
// compared with strcmp elsewhere. A NULL token matches nothing.
static int _is(ppoTOKEN *t, const char *text) {
    return t && t->poolString == text;
}
// A NULL token does not count as an end, so callers that can receive one test for it separately.
static int _isEnd(ppoTOKEN *t) {
    return t && (t->type == ppvTokenType_NEWLINE || t->type == ppvTokenType_EOF);
}

static uint32_t _patchId(ppoPREPROCESSOR *pp) {
    return sloCOMPILER_GetPatchID(pp->compiler);
}

// Discards the rest of the line including its newline; the next read starts on the following line.
// A caller that has already consumed the newline must push it back first, or this would swallow
// the line after it.
int32_t ppoPREPROCESSOR_ToEOL(ppoPREPROCESSOR *pp) {
    int32_t savedSkip = pp->skipLine, savedNo = pp->skipLineNo, status = ppmSTATUS_OK;
    // In a skipped group the tokens are read with skipLine set and tied to the current line
    // number. Both fields are put back below on success and on failure alike, so the mode does not
    // outlast this line.
    if (!pp->doWeInValidArea) {
        pp->skipLine = 1;
        pp->skipLineNo = (int32_t)pp->currentLineNo;
    }
    for (;;) {
        ppoTOKEN *t = NULL;
        status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        // A read that succeeds without a token also stops the loop, and the status returned is
        // then still a success.
        if (status < 0 || !t)
            break;
        if (_isEnd(t)) {
            ppoTOKEN_Destroy(pp, t);
            break;
        }
        ppoTOKEN_Destroy(pp, t);
    }
    pp->skipLine = savedSkip;
    pp->skipLineNo = savedNo;
    return status;
}

// Drops newline tokens until another token appears and pushes that one back, so the caller's next
// read gets the first token of a line with content. The end-of-input token is not dropped.
int32_t ppoPREPROCESSOR_PassEmptyLine(ppoPREPROCESSOR *pp) {
    for (;;) {
        ppoTOKEN *t = NULL;
        int32_t status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        if (status < 0)
            return status;
        if (t && t->type == ppvTokenType_NEWLINE) {
            ppoTOKEN_Destroy(pp, t);
            continue;
        }
        return t ? ppoPREPROCESSOR_PushBack(pp, t) : ppmSTATUS_OK;
    }
}

// Looks ahead at two tokens and sets *match when they are text1 followed by text2. Both are pushed
// back, so nothing but the empty lines in front of them is consumed.
int32_t ppoPREPROCESSOR_MatchDoubleToken(ppoPREPROCESSOR *pp, const char *text1, const char *text2,
                                         int32_t *match) {
    ppoTOKEN *a = NULL, *b = NULL;
    int32_t status;
    *match = 0;
    status = ppoPREPROCESSOR_PassEmptyLine(pp);
    if (status < 0)
        return status;
    status = ppoPREPROCESSOR_NextToken(pp, &a, 0);
    if (status < 0)
        return status;
    status = ppoPREPROCESSOR_NextToken(pp, &b, 0);
    if (status < 0) {
        ppoPREPROCESSOR_PushBack(pp, a);
        return status;
    }
    *match = _is(a, text1) && _is(b, text2);
    // The second token goes back first, so that the first one is on top again and the input order
    // is unchanged.
    status = ppoPREPROCESSOR_PushBack(pp, b);
    if (status >= 0)
        status = ppoPREPROCESSOR_PushBack(pp, a);
    else
        ppoTOKEN_Destroy(pp, a);
    return status;
}

/* ---- groups -------------------------------------------------------------- */

static int _isDirectiveName(ppsKEYWORD *k, ppoTOKEN *n) {
    // Names that GroupPart handles. else, elif and endif are left out on purpose: they close a
    // branch instead of starting a part, and Group decides on them itself.
    const char *s = n->poolString;
    return s == k->if_ || s == k->ifdef || s == k->ifndef || s == k->pragma || s == k->error ||
           s == k->line || s == k->version || s == k->extension || s == k->define || s == k->undef;
}

// Processes parts until the input ends or a directive closes the current branch. For #else, #elif
// and #endif it returns success with the # and the name still on the input, and _ifSectionBody
// reads them again to see which one it was. The context says which closers are acceptable: all
// three in an #if or #elif branch, just #endif in an #else branch, and none in other contexts.
int32_t ppoPREPROCESSOR_Group(ppoPREPROCESSOR *pp, int32_t context) {
    ppsKEYWORD *k = pp->keywords;
    for (;;) {
        ppoTOKEN *T = NULL, *N = NULL;
        int32_t status = ppoPREPROCESSOR_PassEmptyLine(pp);
        if (status < 0)
            return status;
        status = ppoPREPROCESSOR_NextToken(pp, &T, 0);
        if (status < 0)
            return status;
        // The end of the input is a normal end here. An #if left open is noticed by
        // _ifSectionBody, whose next read does not deliver the # it needs.
        if (!T || T->type == ppvTokenType_EOF) {
            ppoTOKEN_Destroy(pp, T);
            return ppmSTATUS_OK;
        }
        // These flags enforce placement rules. otherStatementSeen makes a later #version an error
        // and is set by text in skipped groups too; nonPreprocessorTokenSeen makes a later
        // #extension an error and counts text in processed groups alone.
        if (!_is(T, k->sharp)) {
            pp->otherStatementSeen = 1;
            if (pp->doWeInValidArea)
                pp->nonPreprocessorTokenSeen = 1;
        }
        // A # that carries a hide set is handled as ordinary text, so a macro cannot produce a
        // directive.
        if (!_is(T, k->sharp) || T->hideSet) {
            status = ppoPREPROCESSOR_PushBack(pp, T);
            if (status >= 0)
                status = ppoPREPROCESSOR_GroupPart(pp);
            if (status < 0)
                return status;
            continue;
        }
        status = ppoPREPROCESSOR_NextToken(pp, &N, 0);
        if (status < 0) {
            ppoTOKEN_Destroy(pp, T);
            return status;
        }
        {
            int isEnd = _isEnd(N), isDirective = !isEnd && _isDirectiveName(k, N);
            int isElse = _is(N, k->else_) || _is(N, k->elif) || _is(N, k->endif);
            // After #else, another #else or an #elif is out of place, so that context admits
            // nothing but #endif.
            int allowed = (context == ppmGROUP_IF || context == ppmGROUP_ELIF) ||
                          (context == ppmGROUP_ELSE && _is(N, k->endif));
            // Taken before the push back, which destroys N. The string belongs to the compiler's
            // pool and can still be used in the reports below.
            const char *name = N->poolString;
            // N goes back before T, so the # is read first again by whoever handles the line.
            status = ppoPREPROCESSOR_PushBack(pp, N);
            if (status >= 0)
                status = ppoPREPROCESSOR_PushBack(pp, T);
            else
                ppoTOKEN_Destroy(pp, T);
            if (status < 0)
                return status;
            if (isEnd || isDirective) {
                status = ppoPREPROCESSOR_GroupPart(pp);
            } else if (isElse) {
                // Stops with the closing directive unread; for an #elif the caller still has to
                // evaluate the condition that follows the name.
                if (allowed)
                    return ppmSTATUS_OK;
                ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Not expected symbol here \"%s\"",
                                       name);
                return ppmSTATUS_PREPROCESSING_ERROR;
            } else if (pp->doWeInValidArea) {
                ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Not expected symbol here \"%s\"",
                                       name);
                return ppmSTATUS_PREPROCESSING_ERROR;
            } else {
                // An unknown directive in a skipped group is no error: GroupPart passes it to
                // TextLine, which discards the line because doWeInValidArea is 0.
                status = ppoPREPROCESSOR_GroupPart(pp);
            }
            if (status < 0)
                return status;
        }
    }
}

// Handles one part, starting at the first token of a line. It repeats the lookahead of Group,
// which is why Group pushes the # and the name back before calling. The directive name N is owned
// here and destroyed after the handler returns; handlers just borrow it.
int32_t ppoPREPROCESSOR_GroupPart(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *T = NULL, *N = NULL;
    int32_t status = ppoPREPROCESSOR_NextToken(pp, &T, 0);
    if (status < 0)
        return status;
    if (!_is(T, k->sharp) || T->hideSet) {
        status = T ? ppoPREPROCESSOR_PushBack(pp, T) : ppmSTATUS_OK;
        return status < 0 ? status : ppoPREPROCESSOR_TextLine(pp);
    }
    status = ppoPREPROCESSOR_NextToken(pp, &N, 0);
    if (status < 0) {
        ppoTOKEN_Destroy(pp, T);
        return status;
    }
    // A # alone on its line is a null directive: it is consumed with its line end and has no
    // effect.
    if (_isEnd(N)) {
        ppoTOKEN_Destroy(pp, N);
        ppoTOKEN_Destroy(pp, T);
        return ppmSTATUS_OK;
    }
    if (_is(N, k->if_) || _is(N, k->ifdef) || _is(N, k->ifndef)) {
        ppoTOKEN_Destroy(pp, T);
        // Set in skipped groups as well, so a #version placed after any conditional section is
        // refused.
        pp->otherStatementSeen = 1;
        status = ppoPREPROCESSOR_IfSection(pp, N);
        ppoTOKEN_Destroy(pp, N);
        return status;
    }
    if (_isDirectiveName(k, N)) {
        ppoTOKEN_Destroy(pp, T);
        // The placement rules bind just the directives that take effect. A #version inside a
        // skipped group neither counts as the one allowed nor fails.
        if (pp->doWeInValidArea) {
            if (_is(N, k->version)) {
                if (pp->versionSeen) {
                    ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                           "The version statement should appear only once.");
                    ppoTOKEN_Destroy(pp, N);
                    return ppmSTATUS_PREPROCESSING_ERROR;
                }
                // #version itself does not set otherStatementSeen, so a second #version gets the
                // "only once" message from the test above and not this one.
                if (pp->otherStatementSeen) {
                    ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                           "The version statement should appear before any other "
                                           "statement except space and comment.");
                    ppoTOKEN_Destroy(pp, N);
                    return ppmSTATUS_PREPROCESSING_ERROR;
                }
                pp->versionSeen = 1;
            } else {
                pp->otherStatementSeen = 1;
            }
            if (pp->outputHead && pp->outputHead->type != ppvTokenType_EOF &&
                pp->outputHead->type != ppvTokenType_NEWLINE &&
                pp->outputHead->type != ppvTokenType_EMPTY)
                pp->outputHead->hasTrailingSpace = 1;
        }
        status = ppoPREPROCESSOR_ControlLine(pp, N);
        ppoTOKEN_Destroy(pp, N);
        return status;
    }
    // Reached for names that are no directive. Both tokens are restored so that TextLine sees the
    // whole line.
    status = ppoPREPROCESSOR_PushBack(pp, N);
    if (status >= 0)
        status = ppoPREPROCESSOR_PushBack(pp, T);
    else
        ppoTOKEN_Destroy(pp, T);
    return status < 0 ? status : ppoPREPROCESSOR_TextLine(pp);
}

int32_t ppoPREPROCESSOR_ControlLine(ppoPREPROCESSOR *pp, ppoTOKEN *directive) {
    ppsKEYWORD *k = pp->keywords;
    const char *n = directive->poolString;
    // Skipped directives are discarded unparsed, so a malformed #define or an #error in an
    // inactive branch raises nothing.
    if (!pp->doWeInValidArea)
        return ppoPREPROCESSOR_ToEOL(pp);
    if (n == k->define)
        return ppoPREPROCESSOR_Define(pp);
    if (n == k->undef)
        return ppoPREPROCESSOR_Undef(pp);
    if (n == k->error)
        return ppoPREPROCESSOR_Error(pp);
    if (n == k->pragma)
        return ppoPREPROCESSOR_Pragma(pp);
    if (n == k->extension)
        return ppoPREPROCESSOR_Extension(pp);
    if (n == k->version)
        return ppoPREPROCESSOR_Version(pp);
    if (n == k->line)
        return ppoPREPROCESSOR_Line(pp);
    // #if, #ifdef and #ifndef do not arrive here because GroupPart sends them to IfSection.
    return ppoPREPROCESSOR_ToEOL(pp);
}

/* ---- conditional sections -------------------------------------------------- */

/* Evaluates an #if/#elif expression in a processed group. */
static int32_t _evalCondition(ppoPREPROCESSOR *pp, int32_t *value) {
    *value = 0;
    // Starts each condition with error reporting on: a non-zero count left by an expression that
    // stopped halfway would silence evaluation errors in this one.
    pp->shortCircuit = 0;
    return ppoPREPROCESSOR_Eval(pp, pp->keywords->newline, 0, 0, NULL, value);
}

// Runs one whole conditional section, from the condition after #if to the matching #endif. A is
// the state of the enclosing group and taken records whether a branch has been chosen. Example
// with A = 1: for #if 0, #elif 1, #elif 1, #else, taken is 0 after the first condition and 1 after
// the second; the third condition is not evaluated, and the #else branch gets A && !taken = 0.
static int32_t _ifSectionBody(ppoPREPROCESSOR *pp, ppoTOKEN *directive) {
    ppsKEYWORD *k = pp->keywords;
    int32_t A = pp->doWeInValidArea, taken = 0, value = 0, status;
    int32_t context = ppmGROUP_IF;

    // #ifdef and #ifndef are rewritten as #if expressions by putting made-up tokens in front of
    // the name: #ifdef X is evaluated as "defined X" and #ifndef X as "! defined X". The evaluator
    // then needs no special case for them.
    if (_is(directive, k->ifdef) || _is(directive, k->ifndef)) {
        ppoTOKEN *defined = NULL;
        status = ppoTOKEN_Construct(
            pp, FILE_NAME, __LINE__,
            _is(directive, k->ifdef) ? "Creat for ifdef." : "Creat for ifndef, defined.", &defined);
        if (status < 0)
            return status;
        defined->type = ppvTokenType_ID;
        defined->poolString = k->defined;
        status = ppoPREPROCESSOR_PushBack(pp, defined);
        if (status < 0)
            return status;
        // Pushed after "defined" so that it is read before it.
        if (_is(directive, k->ifndef)) {
            ppoTOKEN *bang = NULL;
            status = ppoTOKEN_Construct(pp, FILE_NAME, __LINE__, "Creat for ifndef,!.", &bang);
            if (status < 0)
                return status;
            bang->type = ppvTokenType_PUNC;
            bang->poolString = k->lanti;
            status = ppoPREPROCESSOR_PushBack(pp, bang);
            if (status < 0)
                return status;
        }
    }
    if (A) {
        status = _evalCondition(pp, &value);
        if (status < 0)
            return status;
        taken = value != 0;
        pp->doWeInValidArea = taken;
    } else {
        // In a skipped group the condition is discarded unevaluated, together with any tokens
        // pushed back above. taken stays 0, but no branch can become active because each test
        // below also requires A.
        status = ppoPREPROCESSOR_ToEOL(pp);
        if (status < 0)
            return status;
    }
    for (;;) {
        ppoTOKEN *sharp = NULL, *name = NULL;
        status = ppoPREPROCESSOR_Group(pp, context);
        // Restored ahead of the status check, so the enclosing group's state is back even when the
        // branch failed.
        pp->doWeInValidArea = A;
        if (status < 0)
            return status;
        status = ppoPREPROCESSOR_NextToken(pp, &sharp, 0);
        if (status < 0)
            return status;
        // Group returns success for a closing directive and for the end of input. In the second
        // case there is no # to read, and this is where an unterminated #if ends with an error.
        if (!_is(sharp, k->sharp)) {
            ppoTOKEN_Destroy(pp, sharp);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL, "This symbol should be #.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        ppoTOKEN_Destroy(pp, sharp);
        status = ppoPREPROCESSOR_NextToken(pp, &name, 0);
        if (status < 0)
            return status;
        if (_is(name, k->elif)) {
            ppoTOKEN_Destroy(pp, name);
            // The condition is evaluated only while no earlier branch was chosen. Otherwise its
            // tokens are thrown away, so an #elif that would fail to evaluate does no harm after a
            // taken branch.
            if (A && !taken) {
                status = _evalCondition(pp, &value);
                if (status < 0)
                    return status;
                taken = value != 0;
                pp->doWeInValidArea = taken;
            } else {
                pp->doWeInValidArea = 0;
                status = ppoPREPROCESSOR_ToEOL(pp);
                if (status < 0)
                    return status;
            }
            // #else, #elif and #endif may all follow an #elif branch, as they may follow the #if
            // branch.
            context = ppmGROUP_ELIF;
            continue;
        }
        if (_is(name, k->endif)) {
            ppoTOKEN *end = NULL;
            ppoTOKEN_Destroy(pp, name);
            status = ppoPREPROCESSOR_NextToken(pp, &end, 0);
            if (status < 0)
                return status;
            // Nothing may follow #endif on its line, but the input may end right there without a
            // newline.
            status = _isEnd(end) ? ppmSTATUS_OK : ppmSTATUS_PREPROCESSING_ERROR;
            ppoTOKEN_Destroy(pp, end);
            return status;
        }
        if (_is(name, k->else_)) {
            ppoTOKEN *end = NULL;
            int32_t ok;
            ppoTOKEN_Destroy(pp, name);
            status = ppoPREPROCESSOR_NextToken(pp, &end, 0);
            if (status < 0)
                return status;
            // Unlike #endif, #else must be followed by a real newline; at the end of the input its
            // #endif could not follow.
            ok = end && end->type == ppvTokenType_NEWLINE;
            ppoTOKEN_Destroy(pp, end);
            if (!ok)
                return ppmSTATUS_PREPROCESSING_ERROR;
            // The #else branch is active if the enclosing group is and no earlier condition held.
            pp->doWeInValidArea = A && !taken;
            // In this context Group returns success just for #endif or the end of the input; a
            // second #else or an #elif is reported in there.
            status = ppoPREPROCESSOR_Group(pp, ppmGROUP_ELSE);
            pp->doWeInValidArea = A;
            if (status < 0)
                return status;
            {
                // Each token is read only if the one before matched. The others stay NULL, which
                // _is and _isEnd take as no match, so one test of good covers each way the
                // sequence can break.
                ppoTOKEN *s = NULL, *e = NULL, *nl = NULL;
                int good;
                status = ppoPREPROCESSOR_NextToken(pp, &s, 0);
                if (status >= 0 && _is(s, k->sharp))
                    status = ppoPREPROCESSOR_NextToken(pp, &e, 0);
                if (status >= 0 && _is(e, k->endif))
                    status = ppoPREPROCESSOR_NextToken(pp, &nl, 0);
                good = status >= 0 && _is(s, k->sharp) && _is(e, k->endif) && _isEnd(nl);
                ppoTOKEN_Destroy(pp, s);
                ppoTOKEN_Destroy(pp, e);
                ppoTOKEN_Destroy(pp, nl);
                if (status < 0)
                    return status;
                if (!good) {
                    ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL, "This symbol should be #endif.");
                    return ppmSTATUS_PREPROCESSING_ERROR;
                }
            }
            return ppmSTATUS_OK;
        }
        ppoTOKEN_Destroy(pp, name);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL,
                               "This symbol should be #else, #elif or #endif.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
}

// Bounds the recursion Group, GroupPart, IfSection, Group. The section body is a separate function
// so that its many early returns all pass the decrement below and ifDepth stays balanced.
int32_t ppoPREPROCESSOR_IfSection(ppoPREPROCESSOR *pp, ppoTOKEN *directive) {
    int32_t status;
    // With the limit at 128, 128 sections may be open at once and the 129th is refused before it
    // is entered.
    if (pp->ifDepth >= ppmMAX_IF_NESTING) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Conditional sections are nested too deeply, the limit is %d.",
                               ppmMAX_IF_NESTING);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    pp->ifDepth++;
    status = _ifSectionBody(pp, directive);
    pp->ifDepth--;
    return status;
}

/* ---- text lines ------------------------------------------------------------------ */

static int _isBuiltinName(ppsKEYWORD *k, const char *s) {
    // These names have no entry made by #define: TextLine replaces them directly, Define refuses
    // to redefine them and Undef treats them separately.
    return s == k->_line_ || s == k->_file_ || s == k->_version_ || s == k->gl_es ||
           s == k->gl_core_profile || s == k->gl_compatibility_profile;
}

// Writes the value of a built-in name to the output as an integer token. The name token stays with
// the caller, which destroys it after the call.
int32_t ppoPREPROCESSOR_TextLine_Handle_FILE_LINE_VERSION(ppoPREPROCESSOR *pp, ppoTOKEN *name) {
    ppsKEYWORD *k = pp->keywords;
    char digits[16];
    const char *s = name->poolString, *info;
    ppoTOKEN *t = NULL;
    int32_t status;
    // Under desktop GL the name GL_ES has no value, so it is passed on as a plain identifier.
    if (s == k->gl_es && ppoPREPROCESSOR_IsDesktopGL(pp))
        return ppoPREPROCESSOR_AddToOutputStreamOfPP(pp, name);
    if (s == k->_file_) {
        // __FILE__ yields the number of the current source string, which #line can change, and not
        // a file name.
        snprintf(digits, sizeof(digits), "%u", pp->currentStringNo);
        info = "ppoPREPROCESSOR_TextLine : Creat a new token to substitute __FILE__";
    } else if (s == k->_line_) {
        snprintf(digits, sizeof(digits), "%u", pp->currentLineNo);
        info = "ppoPREPROCESSOR_TextLine : Creat a new token to substitute __LINE__";
    } else if (s == k->_version_) {
        snprintf(digits, sizeof(digits), "%d", (int)pp->version);
        info = "ppoPREPROCESSOR_TextLine : Creat a new token to substitute __VERSION__";
    } else {
        // GL_ES outside desktop GL and both profile names are replaced by 1.
        snprintf(digits, sizeof(digits), "1");
        info = s == k->gl_es ? "ppoPREPROCESSOR_TextLine : Creat a new token to substitute GL_ES"
               : s == k->gl_core_profile
                   ? "ppoPREPROCESSOR_TextLine : Creat a new token to substitute GL_core_profile"
                   : "ppoPREPROCESSOR_TextLine : Creat a new token to substitute "
                     "GL_compatibility_profile";
    }
    status = ppoTOKEN_Construct(pp, FILE_NAME, __LINE__, info, &t);
    if (status < 0)
        return status;
    // The replacement takes over the leading blank of the name, so the spacing of the output is
    // unchanged.
    t->type = ppvTokenType_INT;
    t->hasLeadingSpace = name->hasLeadingSpace;
    // digits is a local buffer, so the text has to move to the pool before the token can refer to
    // it. Its 16 bytes are enough: the longest value, a negative 32-bit number, takes 11
    // characters and the NUL.
    status = sloCOMPILER_AllocatePoolString(pp->compiler, digits, &t->poolString);
    if (status >= 0)
        status = ppoPREPROCESSOR_AddToOutputStreamOfPP(pp, t);
    // The output stream made its own copy, so this token is destroyed on success and on failure.
    ppoTOKEN_Destroy(pp, t);
    return status;
}

// Puts the linked tokens first to last in front of the remaining input, so that the result of an
// expansion is scanned again and macros inside it expand in turn. The tokens belong to the input
// from here on. For an expansion to nothing, first is NULL and the input stays as it is.
int32_t ppoPREPROCESSOR_TextLine_AddToInputAfterMacroExpand(ppoPREPROCESSOR *pp, ppoTOKEN *first,
                                                            ppoTOKEN *last) {
    if (!first)
        return ppmSTATUS_OK;
    // The tail is tied to the old top in both directions before the top is replaced; afterwards
    // the old top could no longer be reached through pp->inputStack.
    last->inputStream.base.next = pp->inputStack ? &pp->inputStack->base : NULL;
    if (pp->inputStack)
        pp->inputStack->base.prev = &last->inputStream.base;
    first->inputStream.base.prev = NULL;
    pp->inputStack = &first->inputStream;
    return ppmSTATUS_OK;
}

// Decides whether a token should be expanded; the answer is in *isMacro and the status is a
// success in each case.
int32_t ppoPREPROCESSOR_TextLine_CheckSelfContainAndIsMacroOrNot(ppoPREPROCESSOR *pp,
                                                                 ppoTOKEN *token,
                                                                 int32_t *isMacro) {
    ppoMACRO_SYMBOL *symbol = NULL;
    *isMacro = 0;
    // A token whose own name is in its hide set came out of an expansion of that same macro.
    // Leaving it alone is what ends the rescan for a definition such as #define a a + 1.
    if (token->type != ppvTokenType_ID || ppoHIDE_SET_LIST_ContainSelf(token))
        return ppmSTATUS_OK;
    ppoMACRO_MANAGER_GetMacroSymbol(pp, pp->macroManager, token->poolString, &symbol);
    *isMacro = symbol != NULL;
    return ppmSTATUS_OK;
}

// Copies text to the output, line after line, until the input ends or a line starts with a
// directive. Tokens are moved over one by one, except that macro names are expanded and the result
// is put back on the input. With #define N 4, the text "x = N;" moves x and =, replaces N by 4 on
// the input, reads the 4 as an ordinary token and moves it, then moves the semicolon.
int32_t ppoPREPROCESSOR_TextLine(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    int32_t status;
    if (!pp->doWeInValidArea)
        return ppoPREPROCESSOR_ToEOL(pp);
    for (;;) {
        ppoTOKEN *T = NULL;
        status = ppoPREPROCESSOR_PassEmptyLine(pp);
        if (status < 0)
            return status;
        status = ppoPREPROCESSOR_NextToken(pp, &T, 0);
        if (status < 0)
            return status;
        if (!T)
            return ppmSTATUS_OK;
        // Only the first token of a line is tested for #. It is pushed back for Group, which
        // handles the directive or the end of the input.
        if (T->type == ppvTokenType_EOF || (_is(T, k->sharp) && !T->hideSet))
            return ppoPREPROCESSOR_PushBack(pp, T);
        for (;;) {
            int32_t isMacro = 0;
            // The line end is consumed here and not written to the output; the outer loop then
            // goes on with the next line.
            if (_isEnd(T)) {
                int isEof = T->type == ppvTokenType_EOF;
                ppoTOKEN_Destroy(pp, T);
                if (isEof)
                    return ppmSTATUS_OK;
                break;
            }
            // Tested before the macro lookup, since the macro manager is not what supplies the
            // values of these names.
            if (_isBuiltinName(k, T->poolString)) {
                status = ppoPREPROCESSOR_TextLine_Handle_FILE_LINE_VERSION(pp, T);
                ppoTOKEN_Destroy(pp, T);
            } else {
                ppoPREPROCESSOR_TextLine_CheckSelfContainAndIsMacroOrNot(pp, T, &isMacro);
                if (isMacro) {
                    ppoTOKEN *first = NULL, *last = NULL;
                    int32_t expanded = 0;
                    // MacroExpand reads the macro name from the input itself, so the name goes
                    // back first. T is dead after this call and gets a new value from the read at
                    // the end of the loop.
                    status = ppoPREPROCESSOR_PushBack(pp, T);
                    if (status >= 0)
                        status = ppoPREPROCESSOR_MacroExpand(pp, &pp->inputStack, &first, &last,
                                                             &expanded);
                    if (status >= 0 && expanded) {
                        status =
                            ppoPREPROCESSOR_TextLine_AddToInputAfterMacroExpand(pp, first, last);
                    } else if (status >= 0 && first) {
                        // Not expanded, but a token was returned: a macro name that stands for
                        // itself here. It goes to the output directly, because putting it back on
                        // the input would find the same macro again without end.
                        status = ppoPREPROCESSOR_MoveToOutputStreamOfPP(pp, first);
                    }
                } else {
                    status = ppoPREPROCESSOR_MoveToOutputStreamOfPP(pp, T);
                }
            }
            if (status < 0)
                return status;
            status = ppoPREPROCESSOR_NextToken(pp, &T, 0);
            if (status < 0)
                return status;
            if (!T)
                return ppmSTATUS_OK;
        }
    }
}

/* ---- #define / #undef ------------------------------------------------------------ */

int32_t ppoPREPROCESSOR_Define_BufferArgs(ppoPREPROCESSOR *pp, ppoTOKEN **argv, int32_t *argc) {
    // Reads the parameter list after its opening parenthesis, up to and including the closing one.
    // "()" gives *argc 0 and *argv NULL, "(a, b)" gives 2 and a list linked both ways, and "(a,)"
    // fails because a name must follow a comma. On failure the parameters read so far remain in
    // *argv, and the caller destroys them.
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *last = NULL, *t = NULL;
    int32_t status;
    *argv = NULL;
    *argc = 0;
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        return status;
    if (_is(t, k->rpara)) {
        ppoTOKEN_Destroy(pp, t);
        return ppmSTATUS_OK;
    }
    for (;;) {
        int32_t dup = 0;
        if (!t || t->type != ppvTokenType_ID) {
            ppoTOKEN_Destroy(pp, t);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Id is expected.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        // Searches the parameters collected so far, so the second a in "(a, a)" is found before it
        // is linked in.
        ppoTOKEN_STREAM_FindID(pp, *argv, t->poolString, &dup);
        if (dup) {
            // The message uses the token's text, so the report comes before the token is
            // destroyed.
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "The formal para name should not be the same.%s.",
                                   t->poolString);
            ppoTOKEN_Destroy(pp, t);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        if (last) {
            last->inputStream.base.next = &t->inputStream.base;
            t->inputStream.base.prev = &last->inputStream.base;
        } else {
            *argv = t;
        }
        last = t;
        (*argc)++;
        t = NULL;
        status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        if (status < 0)
            return status;
        if (_is(t, k->rpara)) {
            ppoTOKEN_Destroy(pp, t);
            return ppmSTATUS_OK;
        }
        if (!_is(t, k->comma)) {
            ppoTOKEN_Destroy(pp, t);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "',' or ')' is expected.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        ppoTOKEN_Destroy(pp, t);
        t = NULL;
        status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        if (status < 0)
            return status;
    }
}

// Collects the replacement tokens of a macro up to the line end and returns them as a list linked
// both ways, owned by the caller. On failure *list stays NULL and the tokens are destroyed here.
int32_t ppoPREPROCESSOR_Define_BufferReplacementList(ppoPREPROCESSOR *pp, ppoTOKEN **list) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *first = NULL, *last = NULL, *t = NULL;
    int32_t status;
    *list = NULL;
    // Read without blanks, so the list starts at the first real token however far it is indented.
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        return status;
    if (!t || _isEnd(t)) {
        if (!t)
            return ppmSTATUS_PREPROCESSING_ERROR;
        // For an empty definition the line-end token itself becomes an EMPTY token with empty
        // text. The list of a macro therefore has at least one element, even for "#define X".
        t->type = ppvTokenType_EMPTY;
        t->poolString = k->nul_str;
        t->hasLeadingSpace = 1;
        *list = t;
        return ppmSTATUS_OK;
    }
    first = last = t;
    for (;;) {
        t = NULL;
        // From the second token on blanks are wanted, because they are kept as part of the
        // definition.
        status = ppoPREPROCESSOR_NextToken(pp, &t, 1);
        if (status < 0)
            break;
        if (!t)
            break;
        // The line end goes back on the input so that the main loop meets it after the directive.
        if (_isEnd(t)) {
            status = ppoPREPROCESSOR_PushBack(pp, t);
            break;
        }
        // A run of blanks is reduced to one token, so the amount of spacing does not matter when
        // two definitions are compared.
        if (t->type == ppvTokenType_WS && last->type == ppvTokenType_WS) {
            ppoTOKEN_Destroy(pp, t);
            continue;
        }
        last->inputStream.base.next = &t->inputStream.base;
        t->inputStream.base.prev = &last->inputStream.base;
        last = t;
    }
    /* Blanks at the end of the line are not part of the definition. */
    while (last != first && last->type == ppvTokenType_WS) {
        // The cast relies on inputStream.base lying at the very start of ppoTOKEN; the list walks
        // in these functions depend on the same layout.
        ppoTOKEN *prev = (ppoTOKEN *)last->inputStream.base.prev;
        prev->inputStream.base.next = NULL;
        ppoTOKEN_Destroy(pp, last);
        last = prev;
    }
    if (status < 0) {
        ppoTOKEN_STREAM_Destroy(pp, first);
        return status;
    }
    for (t = first; t; t = (ppoTOKEN *)t->inputStream.base.next) {
        // The first # found must have another # as its direct neighbour, the form of the paste
        // operator. In "#x" the neighbour is a name, and the definition is refused as
        // stringification.
        if (_is(t, k->sharp)) {
            ppoTOKEN *next = (ppoTOKEN *)t->inputStream.base.next;
            if (!_is(next, k->sharp)) {
                ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "GLSL not support stringification.");
                ppoTOKEN_STREAM_Destroy(pp, first);
                return ppmSTATUS_PREPROCESSING_ERROR;
            }
            break;
        }
    }
    *list = first;
    return ppmSTATUS_OK;
}

// Two replacement lists are the same when they have equal length and the same pool strings in
// order. Blanks are tokens too: "a + b" has five tokens and differs from "a+b", which has three.
static int _sameReplacement(ppoTOKEN *a, ppoTOKEN *b) {
    while (a && b) {
        if (a->poolString != b->poolString)
            return 0;
        a = (ppoTOKEN *)a->inputStream.base.next;
        b = (ppoTOKEN *)b->inputStream.base.next;
    }
    return a == NULL && b == NULL;
}

static int _startsWith(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Parses a definition after the word define and registers the macro. name, argv and list are owned
// here until the symbol is constructed; failures from the parameter list on leave through the fail
// label, which destroys all three.
int32_t ppoPREPROCESSOR_Define(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *name = NULL, *t = NULL, *argv = NULL, *list = NULL;
    ppoMACRO_SYMBOL *existing = NULL, *symbol = NULL;
    int32_t status, argc = 0, hasParenthesis = 0;
    status = ppoPREPROCESSOR_NextToken(pp, &name, 0);
    if (status < 0)
        return status;
    if (!name || name->type != ppvTokenType_ID) {
        ppoTOKEN_Destroy(pp, name);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Error(%d,%d) : #define should followed by id.",
                               (int)pp->currentStringNo, (int)pp->currentLineNo);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // The message needs the name, so the token is destroyed after the report.
    if (_isBuiltinName(k, name->poolString)) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Error(%d,%d) : Can not #redefine a builtin marcro %s.",
                               (int)pp->currentStringNo, (int)pp->currentLineNo, name->poolString);
        ppoTOKEN_Destroy(pp, name);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    if (_startsWith(name->poolString, "GL_")) {
        ppoTOKEN_Destroy(pp, name);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "GL_ is reserved to used by feature.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // Names starting with two underscores only draw a warning, and only from ES 3.1 on; the
    // definition goes ahead.
    if (_startsWith(name->poolString, "__") && sloCOMPILER_IsES31VersionOrAbove(pp->compiler))
        ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING, "__ is reserved to used by the compiler.");

    // Blanks are wanted here because they decide the kind of macro. In "#define F(x) x" the
    // parenthesis follows at once and opens a parameter list, whereas in "#define F (x)" a blank
    // comes first and "(x)" is the replacement text.
    status = ppoPREPROCESSOR_NextToken(pp, &t, 1);
    if (status < 0)
        goto fail;
    if (_is(t, k->lpara)) {
        ppoTOKEN_Destroy(pp, t);
        hasParenthesis = 1;
        status = ppoPREPROCESSOR_Define_BufferArgs(pp, &argv, &argc);
        if (status < 0)
            goto fail;
    } else if (_isEnd(t)) {
        /* The end of the input ends the definition like a newline. */
        status = ppoPREPROCESSOR_PushBack(pp, t);
        if (status < 0)
            goto fail;
    } else if (t && t->type == ppvTokenType_WS) {
        ppoTOKEN_Destroy(pp, t);
    } else {
        // With this patch id a lone semicolon directly after the name is dropped without a report,
        // so "#define N; 4" defines N as 4.
        if (!(_patchId(pp) == ppmPATCH_ID_DEFINE_SEMICOLON && t && t->poolString[0] == ';' &&
              t->poolString[1] == '\0'))
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "White Space or New Line inputStream expected.");
        ppoTOKEN_Destroy(pp, t);
    }
    status = ppoPREPROCESSOR_Define_BufferReplacementList(pp, &list);
    if (status < 0)
        goto fail;
    // Looked up only after the whole line is parsed, because a repeated definition has to be
    // compared with the existing one.
    ppoMACRO_MANAGER_GetMacroSymbol(pp, pp->macroManager, name->poolString, &existing);
    if (existing) {
        // Repeating a definition with the same parameter count and replacement is accepted. The
        // existing symbol stays in place, and the newly read lists are destroyed either way.
        int same = existing->argc == argc && _sameReplacement(existing->replacementList, list);
        if (!same)
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Can not redefine defined macro %s.",
                                   name->poolString);
        ppoTOKEN_STREAM_Destroy(pp, argv);
        ppoTOKEN_STREAM_Destroy(pp, list);
        ppoTOKEN_Destroy(pp, name);
        return same ? ppmSTATUS_OK : ppmSTATUS_PREPROCESSING_ERROR;
    }
    // After success the symbol holds argv and list, so the normal exit destroys nothing but the
    // name.
    status =
        ppoMACRO_SYMBOL_Construct(pp, FILE_NAME, __LINE__,
                                  "ppoPREPROCESSOR_PPDefine : find a macro name, prepare to add a "
                                  "macro in the cpp's mac manager.",
                                  name->poolString, argc, argv, list, &symbol);
    if (status < 0)
        goto fail;
    // Separates "#define F() 1" from "#define F 1": both have argc 0, but the first was written
    // with parentheses.
    symbol->hasParenthesis = hasParenthesis;
    ppoMACRO_MANAGER_AddMacroSymbol(pp, pp->macroManager, symbol);
    ppoTOKEN_Destroy(pp, name);
    return ppmSTATUS_OK;
fail:
    ppoTOKEN_STREAM_Destroy(pp, argv);
    ppoTOKEN_STREAM_Destroy(pp, list);
    ppoTOKEN_Destroy(pp, name);
    return status;
}

// Removes a macro. Which built-in names are protected depends on the API: GL_ES, __LINE__,
// __FILE__ and __VERSION__ outside desktop GL, and the two profile names under desktop GL.
int32_t ppoPREPROCESSOR_Undef(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *name = NULL;
    ppoMACRO_SYMBOL *symbol = NULL;
    int desktop = ppoPREPROCESSOR_IsDesktopGL(pp);
    const char *s;
    int32_t status = ppoPREPROCESSOR_NextToken(pp, &name, 0);
    if (status < 0)
        return status;
    if (!name || name->type != ppvTokenType_ID) {
        ppoTOKEN_Destroy(pp, name);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Error(%d,%d) : #undef should followed by id.",
                               (int)pp->currentStringNo, (int)pp->currentLineNo);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    s = name->poolString;
    if ((!desktop && (s == k->gl_es || s == k->_line_ || s == k->_file_ || s == k->_version_)) ||
        (desktop && (s == k->gl_core_profile || s == k->gl_compatibility_profile))) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Error(%d,%d) : Can not #undef builtin marcro %s.",
                               (int)pp->currentStringNo, (int)pp->currentLineNo, s);
        ppoTOKEN_Destroy(pp, name);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // __VERSION__ is a built-in name without a macro symbol to destroy, so its removal is recorded
    // as a flag in the keyword record.
    if (desktop && s == k->_version_) {
        k->versionUndefined = 1;
        ppoTOKEN_Destroy(pp, name);
        return ppmSTATUS_OK;
    }
    ppoMACRO_MANAGER_GetMacroSymbol(pp, pp->macroManager, s, &symbol);
    if (symbol) {
        symbol->undefined = 1;
        status = ppoMACRO_MANAGER_DestroyMacroSymbol(pp, pp->macroManager, symbol);
    } else {
        // Removing a name that is not defined is allowed; the warning leaves the status a success.
        ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING, "#undef a undefined id.");
    }
    ppoTOKEN_Destroy(pp, name);
    return status;
}

/* ---- #error / #pragma ------------------------------------------------------ */

int32_t ppoPREPROCESSOR_Error(ppoPREPROCESSOR *pp) {
    // Reports the text of the line token by token and then fails in every case, which is how
    // #error stops the preprocessing.
    int32_t status;
    ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                           "Error(str:%d,lin:%d): Meet #error with:", (int)pp->currentStringNo,
                           (int)pp->currentLineNo);
    for (;;) {
        ppoTOKEN *t = NULL;
        status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        if (status < 0)
            return status;
        if (!t || _isEnd(t)) {
            ppoTOKEN_Destroy(pp, t);
            break;
        }
        // The token text is passed as an argument and not as the format, so a percent sign in the
        // shader is printed and not interpreted.
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "%s ", t->poolString);
        ppoTOKEN_Destroy(pp, t);
    }
    ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "%s", "");
    return ppmSTATUS_PREPROCESSING_ERROR;
}

/* Reads the next token of a pragma; *t is NULL when reading failed. */
static int32_t _pragmaToken(ppoPREPROCESSOR *pp, ppoTOKEN **t) {
    return ppoPREPROCESSOR_NextToken(pp, t, 0);
}

/* Reads the next token of a pragma and consumes it: a failure status of the
 * read, or a preprocessing error reporting message when it is not want. */
static int32_t _pragmaExpect(ppoPREPROCESSOR *pp, const char *want, const char *message) {
    ppoTOKEN *u = NULL;
    int32_t status = _pragmaToken(pp, &u);
    if (status < 0)
        return status;
    // The comparison is kept in a variable because the token is destroyed before the result is
    // used.
    int matches = _is(u, want);
    ppoTOKEN_Destroy(pp, u);
    if (!matches) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "%s", message);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    return ppmSTATUS_OK;
}

/* GLSL 1.20 and later and ESSL 3.00 and later make invariant(all) an error
 * in a fragment shader (ESSL 1.00 and GLSL 1.10 have no such rule). The
 * error leaves preprocessing going: the compile fails on it alone. */
static int _invariantAllRefused(ppoPREPROCESSOR *pp) {
    uint32_t kind = 0;
    sloCOMPILER_GetShaderType(pp->compiler, &kind);
    return kind == slmSHADER_FRAGMENT && sloCOMPILER_IsVarnoVersion(pp->compiler) &&
           !sloCOMPILER_IsOGL11Version(pp->compiler);
}

static int32_t _pragmaBody(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *t = NULL;
    int32_t status = _pragmaToken(pp, &t);
    if (status < 0 || !t) {
        ppoTOKEN_Destroy(pp, t);
        return ppmSTATUS_OK; /* ignored; the caller skips the line */
    }
    if (_is(t, k->debug) || _is(t, k->optimize)) {
        int isDebug = _is(t, k->debug);
        int32_t on = -1;
        ppoTOKEN *u = NULL;
        ppoTOKEN_Destroy(pp, t);
        status = _pragmaExpect(pp, k->lpara, "Expect ( after identifier: debug\\optimize.");
        if (status < 0)
            return status;
        status = _pragmaToken(pp, &u);
        if (status < 0)
            return status;
        if (u && u->type == ppvTokenType_ID && strcmp(u->poolString, "on") == 0)
            on = 1;
        else if (u && u->type == ppvTokenType_ID && strcmp(u->poolString, "off") == 0)
            on = 0;
        ppoTOKEN_Destroy(pp, u);
        status = _pragmaExpect(pp, k->rpara, "Expect a ) after debug\\optimize(id .");
        if (status < 0)
            return status;
        status = _pragmaToken(pp, &u);
        if (status < 0)
            return status;
        if (!_isEnd(u)) {
            ppoTOKEN_Destroy(pp, u);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Not Expect argument after ).");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        status = ppoPREPROCESSOR_PushBack(pp, u);
        if (on >= 0) {
            if (isDebug)
                sloCOMPILER_SetDebug(pp->compiler, (uint32_t)on);
            else
                sloCOMPILER_SetOptimize(pp->compiler, (uint32_t)on);
        }
        return status;
    }
    if (_is(t, k->stdgl)) {
        ppoTOKEN *u = NULL;
        ppoTOKEN_Destroy(pp, t);
        status = _pragmaToken(pp, &u);
        if (status < 0)
            return status;
        if (!u || u->type != ppvTokenType_ID || strcmp(u->poolString, "invariant") != 0) {
            status = u ? ppoPREPROCESSOR_PushBack(pp, u) : ppmSTATUS_OK;
            return status;
        }
        ppoTOKEN_Destroy(pp, u);
        status = _pragmaExpect(pp, k->lpara, "Expect ( after identifier: STDGL.");
        if (status >= 0)
            status = _pragmaExpect(pp, k->all, "Expect all after identifier: invariant.");
        if (status >= 0)
            status = _pragmaExpect(pp, k->rpara, "Expect a ) after invariant(all .");
        if (status < 0)
            return status;
        /* reported on the pragma's line: before its end is read */
        const int refused = _invariantAllRefused(pp);
        if (refused)
            ppoPREPROCESSOR_Report(
                pp, ppmREPORT_ERROR,
                "#pragma STDGL invariant(all) cannot be used in a fragment shader");
        status = _pragmaToken(pp, &u);
        if (status < 0)
            return status;
        if (!_isEnd(u)) {
            ppoTOKEN_Destroy(pp, u);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Not Expect argument after ).");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        if (!refused)
            sloCOMPILER_SetOutputInvariant(pp->compiler, 1);
        return ppoPREPROCESSOR_PushBack(pp, u);
    }
    return ppoPREPROCESSOR_PushBack(pp, t);
}

int32_t ppoPREPROCESSOR_Pragma(ppoPREPROCESSOR *pp) {
    int32_t saved = pp->doWeInValidArea, status;
    pp->doWeInValidArea = 0;
    status = _pragmaBody(pp);
    if (status >= 0)
        status = ppoPREPROCESSOR_ToEOL(pp);
    pp->doWeInValidArea = saved;
    return status;
}

/* ---- #extension ------------------------------------------------------------ */

int judgeToSetExtension(ppoPREPROCESSOR *pp, int32_t row, int32_t table, int32_t behavior) {
    // Returns 1 when the table row exists, the current language version lies within the row's
    // range and the row permits the requested behavior. A row of -1, meaning the name was not
    // found, gives 0.
    const slsEXTENSION_INFO *info;
    uint32_t version = sloCOMPILER_GetLanguageVersion(pp->compiler);
    uint32_t flag;
    if (row < 0)
        return 0;
    if (table == ppmTABLE_ES && row < slmES_EXTENSION_COUNT)
        info = &ppExtensionTableES[row];
    else if (table == ppmTABLE_DESKTOP && row < slmDESKTOP_EXTENSION_COUNT)
        info = &ppExtensionTableDesktop[row];
    else
        return 0;
    if (version > info->maxVersion)
        return 0;
    // One exception to the lower bound: under the GL130 patch id, the row with bit 0x10 is also
    // accepted at version slmVERSION_GL130. The upper bound above still applies to it.
    if (version < info->minVersion && !(info->bit == 0x10u && version == slmVERSION_GL130 &&
                                        _patchId(pp) == ppmPATCH_ID_GPU_SHADER5_GL130))
        return 0;
    switch (behavior) {
    case ppvBEHAVIOR_REQUIRE:
        flag = info->require;
        break;
    case ppvBEHAVIOR_ENABLE:
        flag = info->enable;
        break;
    case ppvBEHAVIOR_WARN:
        flag = info->warn;
        break;
    case ppvBEHAVIOR_DISABLE:
        flag = info->disable;
        break;
    default:
        flag = 0;
        break;
    }
    return flag != 0;
}

// Switches the extension of a table row on or off in the compiler. The pair holds ES bits in
// element 0 and desktop bits in element 1. A desktop extension also carries the ES bits of its
// companion, while an ES row leaves the desktop element 0.
int32_t ppoPREPROCESSOR_SetExtensionWithSel(ppoPREPROCESSOR *pp, int32_t table, int32_t row,
                                            int32_t on) {
    uint32_t pair[2];
    if (table == ppmTABLE_ES && row >= 0 && row < slmES_EXTENSION_COUNT) {
        pair[0] = ppExtensionTableES[row].bit;
        pair[1] = 0;
    } else if (table == ppmTABLE_DESKTOP && row >= 0 && row < slmDESKTOP_EXTENSION_COUNT) {
        pair[1] = ppExtensionTableDesktop[row].bit;
        pair[0] = slGetDesktopExtensionCompanionES(pair[1]);
    } else {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Set Extension failed.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    return sloCOMPILER_EnableExtension(pp->compiler, pair, on != 0);
}

// Returns the first row whose name or alias equals name exactly, or -1. The alias is optional and
// is tested for NULL before the comparison.
static int32_t _findExtension(const slsEXTENSION_INFO *rows, int32_t count, const char *name) {
    int32_t i;
    for (i = 0; i < count; i++)
        if (strcmp(rows[i].extension, name) == 0 ||
            (rows[i].alias && strcmp(rows[i].alias, name) == 0))
            return i;
    return -1;
}

/* A desktop extension the shader enabled (or asked to be warned of) that the
 * compile does not provide: only a warning here, so a later use of one of
 * its features names it as the cause of that use's error. */
static void _noteUnprovided(ppoPREPROCESSOR *pp, int32_t table, int32_t row) {
    // Unknown names (table -1) and ES extensions are not recorded; the check also keeps the row
    // within the desktop table.
    if (table != ppmTABLE_DESKTOP || row < 0 || row >= slmDESKTOP_EXTENSION_COUNT)
        return;
    sloCOMPILER_SetUnprovidedExtensions(pp->compiler,
                                        sloCOMPILER_GetUnprovidedExtensions(pp->compiler) |
                                            ppExtensionTableDesktop[row].bit);
}

static int32_t _expectExtensionToken(ppoPREPROCESSOR *pp, ppoTOKEN **t, const char *message) {
    int32_t status = ppoPREPROCESSOR_NextToken(pp, t, 0);
    if (status < 0)
        return status;
    (void)message;
    return ppmSTATUS_OK;
}

// Parses "name : behavior" and applies it. The whole line is checked up to its end before any
// setting changes, so a malformed directive leaves the extensions as they were. Exits after the
// name has been accepted go through done, which releases the tokens still held.
int32_t ppoPREPROCESSOR_Extension(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    ppoTOKEN *name = NULL, *t = NULL;
    int32_t status, table = -1, row, behavior, available, isAll;
    // Set by Group when text occurs in a processed group; text in skipped groups does not prevent
    // a later #extension.
    if (pp->nonPreprocessorTokenSeen) {
        ppoPREPROCESSOR_Report(
            pp, ppmREPORT_ERROR,
            "Extension directives must occur before any non-preprrocessor tokens.");
        ppoPREPROCESSOR_ToEOL(pp);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    status = _expectExtensionToken(pp, &name, NULL);
    if (status < 0)
        return status;
    if (!name || name->type != ppvTokenType_ID) {
        ppoTOKEN_Destroy(pp, name);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect extension name here.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // The desktop table has priority: a name listed in both tables resolves to its desktop row.
    row = _findExtension(ppExtensionTableDesktop, slmDESKTOP_EXTENSION_COUNT, name->poolString);
    if (row >= 0) {
        table = ppmTABLE_DESKTOP;
    } else {
        row = _findExtension(ppExtensionTableES, slmES_EXTENSION_COUNT, name->poolString);
        if (row >= 0)
            table = ppmTABLE_ES;
        else
            ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING,
                                   "Extension : %s is not provided by this compiler.",
                                   name->poolString);
    }
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        goto done;
    if (!_is(t, k->colon)) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect : here.");
        status = ppmSTATUS_PREPROCESSING_ERROR;
        goto done;
    }
    ppoTOKEN_Destroy(pp, t);
    // Cleared because the token is gone; if the next step fails, done must not destroy it a second
    // time.
    t = NULL;
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        goto done;
    if (_is(t, k->require))
        behavior = ppvBEHAVIOR_REQUIRE;
    else if (_is(t, k->enable))
        behavior = ppvBEHAVIOR_ENABLE;
    else if (_is(t, k->warn))
        behavior = ppvBEHAVIOR_WARN;
    else if (_is(t, k->disable))
        behavior = ppvBEHAVIOR_DISABLE;
    else {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Expect 'require' or 'enable' or 'warn' or 'disable' here.");
        status = ppmSTATUS_PREPROCESSING_ERROR;
        goto done;
    }
    ppoTOKEN_Destroy(pp, t);
    t = NULL;
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        goto done;
    if (!_isEnd(t)) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect 'New Line' or 'End of File' here.");
        status = ppmSTATUS_PREPROCESSING_ERROR;
        goto done;
    }
    // The line end is returned for the main loop. PushBack destroyed the token, hence the NULL
    // before the possible jump to done.
    status = ppoPREPROCESSOR_PushBack(pp, t);
    t = NULL;
    if (status < 0)
        goto done;
    // For an unknown name table is still -1, and the extension counts as unavailable without a
    // look at the tables.
    available = table >= 0 && judgeToSetExtension(pp, row, table, behavior);
    isAll = _is(name, k->all);
    // An unavailable extension is fatal for require alone. enable and warn give a warning and note
    // the extension as unprovided, and disable just warns. When it is available, warn switches it
    // on like enable does and reports its use in addition.
    switch (behavior) {
    case ppvBEHAVIOR_REQUIRE:
    case ppvBEHAVIOR_ENABLE:
        if (isAll) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "Expect all's behavior should be warn or disable.");
            status = ppmSTATUS_PREPROCESSING_ERROR;
        } else if (!available) {
            ppoPREPROCESSOR_Report(
                pp, behavior == ppvBEHAVIOR_REQUIRE ? ppmREPORT_ERROR : ppmREPORT_WARNING,
                "Extension : %s is not provided by this compiler.", name->poolString);
            if (behavior == ppvBEHAVIOR_REQUIRE)
                status = ppmSTATUS_PREPROCESSING_ERROR;
            else
                _noteUnprovided(pp, table, row);
        } else {
            status = ppoPREPROCESSOR_SetExtensionWithSel(pp, table, row, 1);
        }
        break;
    case ppvBEHAVIOR_WARN:
        if (available) {
            status = ppoPREPROCESSOR_SetExtensionWithSel(pp, table, row, 1);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING, "Extension : %s is used.",
                                   name->poolString);
        } else {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING,
                                   "Extension : %s is not provided by this compiler.",
                                   name->poolString);
            _noteUnprovided(pp, table, row);
        }
        break;
    default:
        if (available)
            status = ppoPREPROCESSOR_SetExtensionWithSel(pp, table, row, 0);
        else
            ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING,
                                   "Extension : %s is not provided by this compiler.",
                                   name->poolString);
        break;
    }
done:
    ppoTOKEN_Destroy(pp, t);
    ppoTOKEN_Destroy(pp, name);
    return status;
}

/* ---- #version ---------------------------------------------------------------- */

/* The first desktop version with profiles (core, compatibility). */
#define ppmFIRST_PROFILE_VERSION 150

// Selects the language version for the compile. GroupPart has made sure that this is the first
// statement, so clearing the extensions below cannot undo an earlier #extension.
int32_t ppoPREPROCESSOR_Version(ppoPREPROCESSOR *pp) {
    ppoTOKEN *t = NULL;
    uint32_t api = sloCOMPILER_GetClientApiVersion(pp->compiler), kind = 0;
    const ppsVERSION_INFO *row = NULL;
    int32_t status, number = 0, i;
    sloCOMPILER_GetShaderType(pp->compiler, &kind);
    // The table is shared by the whole process while the API and shader kind belong to this
    // compile, so the allowed column is worked out again each time. Desktop rows need the desktop
    // GL API; ES rows need another API or a library shader.
    for (i = 0; i < slmVERSION_INFO_COUNT; i++) {
        ppsVERSION_INFO *v = &_DefinedVersionInfo[i];
        v->allowed = v->desktop ? api == slmCLIENT_API_GL
                                : (api != slmCLIENT_API_GL || kind == ppmSHADER_KIND_LIBRARY);
    }
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        return status;
    if (!t || t->type != ppvTokenType_INT) {
        ppoTOKEN_Destroy(pp, t);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect a number afer the #version.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    qxoOS_StrToInt(t->poolString, &number);
    ppoTOKEN_Destroy(pp, t);
    t = NULL;
    // The first allowed row wins. 100 is listed for desktop and for ES: normally the API leaves
    // just one of them allowed, but a library shader under desktop GL is allowed both and gets the
    // desktop row, which comes first.
    for (i = 0; i < slmVERSION_INFO_COUNT; i++) {
        if (_DefinedVersionInfo[i].allowed && _DefinedVersionInfo[i].number == number) {
            row = &_DefinedVersionInfo[i];
            break;
        }
    }
    if (!row) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Can not support version %d.", (int)number);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // ES versions from 300 on require the word es: "#version 300 es" passes, while "#version 300"
    // finds the newline in its place and fails.
    if (row->profile) {
        status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
        if (status < 0)
            return status;
        if (!t || strcmp(t->poolString, row->profile) != 0) {
            ppoTOKEN_Destroy(pp, t);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect '%s' afer the #version directive.",
                                   row->profile);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        ppoTOKEN_Destroy(pp, t);
        t = NULL;
    }
    pp->version = number;
    // The previous version and extensions are cleared first, and the default extensions are
    // enabled last, when the new version is already set.
    sloCOMPILER_CleanLanguageVersion(pp->compiler);
    sloCOMPILER_CleanExtensions(pp->compiler);
    (void)sloCOMPILER_SetLanguageVersion(pp->compiler, (uint32_t)number, row->desktop != 0);
    (void)sloCOMPILER_EnableDefaultExtensions(pp->compiler);
    status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
    if (status < 0)
        return status;
    // A desktop version may name a profile. "#version 330 compatibility" passes false to
    // SetVersionProfile, "#version 330" counts as core through the branch below, and "#version
    // 130" leaves the profile untouched.
    if (row->desktop && t && t->type != ppvTokenType_NEWLINE && t->type != ppvTokenType_EOF) {
        if (strcmp(t->poolString, "core") == 0 || strcmp(t->poolString, "compatibility") == 0) {
            sloCOMPILER_SetVersionProfile(pp->compiler, strcmp(t->poolString, "core") == 0);
            ppoTOKEN_Destroy(pp, t);
            t = NULL;
            status = ppoPREPROCESSOR_NextToken(pp, &t, 0);
            if (status < 0)
                return status;
        } else {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "'%s' is an illegal profile name.",
                                   t->poolString);
            ppoTOKEN_Destroy(pp, t);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
    } else if (row->desktop && number >= ppmFIRST_PROFILE_VERSION) {
        /* GLSL 1.50 and later without a profile name are core */
        sloCOMPILER_SetVersionProfile(pp->compiler, true);
    }
    // The end of the input is not accepted in place of the newline here.
    if (!t || t->type != ppvTokenType_NEWLINE) {
        ppoTOKEN_Destroy(pp, t);
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "The #version directive must be followed by a newline");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    return ppoPREPROCESSOR_PushBack(pp, t);
}

/* ---- #line --------------------------------------------------------------------- */

int32_t ppoPREPROCESSOR_Line(ppoPREPROCESSOR *pp) {
    // Handles "#line line" and "#line line string". Both numbers are expressions read by the #if
    // evaluator; more tells whether a second one follows the first.
    int32_t line = 0, stringNo = 0, more = 0, status;
    pp->shortCircuit = 0;
    status = ppoPREPROCESSOR_Eval(pp, pp->keywords->newline, 0, 1, &more, &line);
    if (status < 0) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Expect integer-line-number after #line.");
        return status;
    }
    if (line < 0) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "Expect positive integer-line-number after #line.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // The suppression count is reset again, since this is a separate expression.
    if (more) {
        pp->shortCircuit = 0;
        status = ppoPREPROCESSOR_Eval(pp, pp->keywords->newline, 0, 0, NULL, &stringNo);
        if (status < 0) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "Expect integer-string-number after #line.");
            return status;
        }
        if (stringNo < 0) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "Expect positive integer-string-number after #line.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
    }
    status = ppoPREPROCESSOR_ToEOL(pp);
    if (status < 0)
        return status;
    // Without a second number the string number stays as it was.
    if (more)
        pp->currentStringNo = (uint32_t)stringNo;
    pp->currentLineNo = (uint32_t)line;
    return ppmSTATUS_OK;
}
