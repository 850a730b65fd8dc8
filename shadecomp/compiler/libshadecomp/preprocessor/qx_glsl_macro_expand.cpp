/* Macro expansion: argument collection, argument pre-expansion, parameter
 * substitution and token pasting. Every token made by expanding macro M
 * carries M's name in its hide set, and a token whose own text is in its
 * hide set is never expanded again. */
#include "qx_glsl_macro_expand.h"

#include <stdio.h>
#include <string.h>

#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_syntax.h"

// Expands the macro invocation at the head of an input stream into a token list.
// ppoPREPROCESSOR_MacroExpand reads the name, looks it up unless it is hidden, and treats the
// macro as object-like or function-like by its argc. A function-like call has its arguments
// collected, expanded on their own and substituted into a copy of the replacement list.
// ppoPREPROCESSOR_ArgsMacroExpand links a result back in front of its stream for rescanning, so
// recursion comes from nested arguments and not from chains of macros. Token texts are compared by
// pointer, and pp holds the nesting depth and the token budget.
#define FILE_NAME ppmFILE_MACRO_EXPAND

/* Longest text a paste may produce (exclusive). */
#define ppmMAX_PASTE_LENGTH 256

// A token is itself an input stream node, so the same links serve as a token list and as a stream
// to read from. The casts here and in the callers rely on that.
static ppoTOKEN *_next(ppoTOKEN *t) {
    return (ppoTOKEN *)t->inputStream.base.next;
}

// Either side may be NULL: the other one then becomes the end or the start of its list.
static void _link(ppoTOKEN *a, ppoTOKEN *b) {
    if (a)
        a->inputStream.base.next = b ? &b->inputStream.base : NULL;
    if (b)
        b->inputStream.base.prev = a ? &a->inputStream.base : NULL;
}

/* Appends the list starting at `list` to first..last. */
static void _appendList(ppoTOKEN **first, ppoTOKEN **last, ppoTOKEN *list) {
    // An empty list leaves first and last alone, so callers can append an empty argument without a
    // test.
    if (!list)
        return;
    list->inputStream.base.prev = NULL;
    if (*last)
        _link(*last, list);
    else
        *first = list;
    // Walks to the real tail, because later appends and pastes work on *last. The whole chain
    // behind `list` is taken over, not just its first token.
    while (_next(list))
        list = _next(list);
    *last = list;
}

// Cuts the link behind t first, so that just this token moves. A caller that still needs the rest
// of t's old list must have saved it before.
static void _appendOne(ppoTOKEN **first, ppoTOKEN **last, ppoTOKEN *t) {
    t->inputStream.base.next = NULL;
    _appendList(first, last, t);
}

// Detaches the head and clears both of its links, so the token can be destroyed or appended
// without dragging the rest along. Gives NULL for an empty list.
static ppoTOKEN *_pop(ppoTOKEN **list) {
    ppoTOKEN *t = *list;
    if (t) {
        *list = _next(t);
        if (*list)
            (*list)->inputStream.base.prev = NULL;
        t->inputStream.base.next = t->inputStream.base.prev = NULL;
    }
    return t;
}

int32_t ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_AddToOut(ppoPREPROCESSOR *pp,
                                                                    ppoTOKEN *list,
                                                                    ppoTOKEN **first,
                                                                    ppoTOKEN **last) {
    (void)pp;
    _appendList(first, last, list);
    return ppmSTATUS_OK;
}

int32_t ppoPREPROCESSOR_ArgsMacroExpand_AddTokenToOut(ppoPREPROCESSOR *pp, ppoTOKEN *token,
                                                      ppoTOKEN **first, ppoTOKEN **last) {
    (void)pp;
    _appendOne(first, last, token);
    return ppmSTATUS_OK;
}

// Puts first..last in front of *is, so that the next read starts with the expansion and rescans it
// together with what follows. `last` must be the true tail, since its next link is overwritten. An
// empty expansion leaves the stream as it is.
int32_t ppoPREPROCESSOR_ArgsMacroExpand_LinkBackToIS(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is,
                                                     ppoTOKEN *first, ppoTOKEN *last) {
    (void)pp;
    if (!first)
        return ppmSTATUS_OK;
    last->inputStream.base.next = *is ? &(*is)->base : NULL;
    if (*is)
        (*is)->base.prev = &last->inputStream.base;
    first->inputStream.base.prev = NULL;
    *is = &first->inputStream;
    return ppmSTATUS_OK;
}

/* Counts tokens made by expansion against the per-compile budget, so that
 * macros that double at every level end with an error, not with memory
 * exhaustion. */
static int32_t _charge(ppoPREPROCESSOR *pp, ppoTOKEN *list) {
    // A token costs one plus the length of its hide set, since both take memory: a token with
    // three hide-set entries adds 4. The total runs on in pp across expansions and is not reset
    // here.
    for (; list; list = _next(list)) {
        ppoHIDE_SET *node;
        pp->expandedTokens++;
        for (node = list->hideSet; node; node = (ppoHIDE_SET *)node->base.next)
            pp->expandedTokens++;
        if (pp->expandedTokens > ppmMAX_EXPANDED_TOKENS) {
            ppoPREPROCESSOR_Report(
                pp, ppmREPORT_ERROR,
                "macro expansion produces more than %u tokens and hide-set entries.",
                ppmMAX_EXPANDED_TOKENS);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
    }
    return ppmSTATUS_OK;
}

/* Copy of `list` whose tokens get T's hide set and then T's name. */
static int32_t _copyHidden(ppoPREPROCESSOR *pp, ppoTOKEN *list, ppoTOKEN *T, const char *info,
                           ppoTOKEN **copy) {
    ppoTOKEN *t;
    // Works on a copy because the macro keeps its replacement list for later uses, and because a
    // parameter can occur several times in it.
    int32_t status = ppoTOKEN_ColonTokenList(pp, list, FILE_NAME, __LINE__, info, copy, T);
    if (status < 0)
        return status;
    // Inheriting T's hide set is what ends mutual recursion. With A defined as B and B as A,
    // expanding A gives B hiding {A}; expanding that B gives A hiding {A, B}, which is then left
    // alone.
    for (t = *copy; t && status >= 0; t = _next(t)) {
        ppoHIDE_SET_LIST_Append(pp, t, T);
        status = ppoHIDE_SET_AddHS(pp, t, T->poolString);
    }
    if (status >= 0)
        status = _charge(pp, *copy);
    // On failure the partial copy is freed here and *copy is NULL, so callers have nothing to
    // release.
    if (status < 0) {
        ppoTOKEN_STREAM_Destroy(pp, *copy);
        *copy = NULL;
    }
    return status;
}

// Joins the text of `token` and of the tokens in `list` into one pooled string. It has to come
// from the pool because names are matched by pointer, so a pasted name can be found as a macro on
// rescan. The input tokens are left unchanged.
int32_t ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_MergePastingTokenName(
    ppoPREPROCESSOR *pp, ppoTOKEN *token, ppoTOKEN *list, const char **text) {
    char buffer[ppmMAX_PASTE_LENGTH];
    size_t length = strlen(token->poolString);
    *text = NULL;
    if (length >= sizeof(buffer))
        return ppmSTATUS_PASTE_TOO_LONG;
    memcpy(buffer, token->poolString, length);
    for (; list; list = _next(list)) {
        size_t add = strlen(list->poolString);
        // One byte stays free for the terminator: 200 + 55 = 255 characters fit, 200 + 56 = 256 do
        // not.
        if (length + add >= sizeof(buffer))
            return ppmSTATUS_PASTE_TOO_LONG;
        memcpy(buffer + length, list->poolString, add);
        length += add;
    }
    buffer[length] = '\0';
    return sloCOMPILER_AllocatePoolString(pp->compiler, buffer, text);
}

// Moves *list forward to the first token with the same text and gives its zero-based position.
// Without a match *list ends as NULL and the position is -1; the status is OK in both cases, so
// callers must test the position.
int32_t ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_GetPositionOfNode(ppoPREPROCESSOR *pp,
                                                                             ppoTOKEN *token,
                                                                             ppoTOKEN **list,
                                                                             int32_t *position) {
    int32_t i = 0;
    (void)pp;
    *position = -1;
    for (; *list; *list = _next(*list), i++) {
        if ((*list)->poolString == token->poolString) {
            *position = i;
            return ppmSTATUS_OK;
        }
    }
    return ppmSTATUS_OK;
}

// Collects the tokens of one argument, with the opening "(" or the previous comma already read.
// Tokens are appended to *arg, so it must start out empty. After an error the tokens collected so
// far stay in *arg, and the caller has to free them.
int32_t ppoPREPROCESSOR_BufferActualArgs(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is,
                                         ppsTOKEN_LIST *arg) {
    ppsKEYWORD *kw = pp->keywords;
    int32_t depth = 0, status;
    if (!*is) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "unexpected end of file.");
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    for (;;) {
        ppoTOKEN *t = NULL;
        status = (*is)->GetToken(pp, is, &t, 0);
        if (status < 0)
            return status;
        if (!t || t->type == ppvTokenType_EOF) {
            ppoTOKEN_Destroy(pp, t);
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "unexpected end of file.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        // A comma or ")" ends the argument just at depth 0. In f(a,(b,c)) the second argument is
        // (b,c), because its comma is met at depth 1. The separator goes back to the stream, since
        // the caller has to see which of the two it was.
        if (depth == 0 && (t->poolString == kw->comma || t->poolString == kw->rpara)) {
            status = ppoINPUT_STREAM_UnGetToken(pp, is, t);
            ppoTOKEN_Destroy(pp, t);
            return status;
        }
        if (t->poolString == kw->lpara)
            depth++;
        else if (t->poolString == kw->rpara)
            depth--;
        _appendOne(&arg->front, &arg->back, t);
        // The input ran out before a separator; without this test the next round would read
        // through a NULL stream.
        if (!*is) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "unexpected end of file.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
    }
}

// Expands one argument completely, using its own tokens as the whole input, so a macro name at its
// end cannot take a "(" from the text after the argument. Tokens move from raw to first..last and
// are not copied. On error the output built so far stays with the caller.
int32_t ppoPREPROCESSOR_ArgsMacroExpand(ppoPREPROCESSOR *pp, ppsTOKEN_LIST *raw, ppoTOKEN **first,
                                        ppoTOKEN **last) {
    ppoINPUT_STREAM *in = raw->front ? &raw->front->inputStream : NULL;
    int32_t status = ppmSTATUS_OK;
    *first = *last = NULL;
    while (in) {
        ppoTOKEN *front = (ppoTOKEN *)in;
        if (front->type == ppvTokenType_ID) {
            ppoTOKEN *f = NULL, *l = NULL;
            int32_t expanded = 0;
            status = ppoPREPROCESSOR_MacroExpand(pp, &in, &f, &l, &expanded);
            if (status < 0)
                break;
            // The line-number name is not replaced by a macro body: its text becomes the line of
            // the token in decimal. Sixteen bytes hold the ten digits of a 32-bit value and the
            // terminator.
            if (f && f->poolString == pp->keywords->_line_) {
                char digits[16];
                snprintf(digits, sizeof(digits), "%u", f->lineNo);
                status = sloCOMPILER_AllocatePoolString(pp->compiler, digits, &f->poolString);
                if (status < 0) {
                    ppoTOKEN_STREAM_Destroy(pp, f);
                    break;
                }
            }
            // An expansion goes back to the input to be scanned again. A token that came back
            // unexpanded is final and goes to the output, which is how the loop makes progress.
            if (expanded)
                ppoPREPROCESSOR_ArgsMacroExpand_LinkBackToIS(pp, &in, f, l);
            else if (f)
                _appendOne(first, last, f);
        } else {
            ppoTOKEN *t = NULL;
            ppoTOKEN_GetToken(pp, &in, &t, 0);
            _appendOne(first, last, t);
        }
    }
    // Hands the unread rest back to raw, so that the cleanup in _expandFunction frees what was not
    // moved and no token is in both lists. After a full run this is NULL.
    raw->front = (ppoTOKEN *)in;
    raw->back = NULL;
    return status;
}

/* Collects the actual arguments after the "(" that starts the input. */
static int32_t _bufferRealArgs(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is, ppoTOKEN *T,
                               ppoMACRO_SYMBOL *M, ppsTOKEN_LIST *raw) {
    ppsKEYWORD *kw = pp->keywords;
    ppoTOKEN *t = NULL;
    int32_t status, i, count = 0;
    // The caller has already checked that this token is "(" and put it back.
    status = (*is)->GetToken(pp, is, &t, 0); /* "(" */
    ppoTOKEN_Destroy(pp, t);
    if (status < 0)
        return status;
    for (i = 0;; i++) {
        ppoTOKEN *separator = NULL;
        status = ppoPREPROCESSOR_BufferActualArgs(pp, is, &raw[i]);
        if (status < 0)
            return status;
        if (!*is) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "unexpected end of file when expand the macro %s.",
                                   T->poolString);
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        status = (*is)->GetToken(pp, is, &separator, 0);
        if (status < 0)
            return status;
        if (separator && separator->poolString == kw->rpara) {
            ppoTOKEN_Destroy(pp, separator);
            count = i + 1;
            break;
        }
        if (separator && separator->poolString == kw->comma) {
            ppoTOKEN_Destroy(pp, separator);
            // raw has argc entries, so a comma after the last one must stop the loop before
            // raw[argc] is written. For argc 2 and M(a,b,c) the comma after b is met at i = 1,
            // count becomes 3 and the call is rejected below.
            if (i == M->argc - 1) {
                count = M->argc + 1;
                break;
            }
            continue;
        }
        if (!separator || separator->type == ppvTokenType_EOF)
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   " unexpected end of file when expand the macro %s.",
                                   T->poolString);
        else
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   " unexpected token when expand the macro %s.", T->poolString);
        ppoTOKEN_Destroy(pp, separator);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    if (count > M->argc) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "too many actual parameters for macro '%s'.",
                               T->poolString);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // Missing arguments are just a warning; their entries in raw stay empty and substitute as
    // nothing. M() for a one-parameter macro counts as one empty argument and gives no warning.
    if (count < M->argc)
        ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING,
                               "not enough actual parameters for macro '%s'.", T->poolString);
    return ppmSTATUS_OK;
}

// Accepts NULL, so the look-ahead for "##" needs no extra test at the end of the list.
static int _isText(ppoTOKEN *t, const char *text) {
    return t && t->poolString == text;
}

/* Builds the result from the replacement list with the pre-expanded
 * arguments. "##" (desktop GL only) pastes the nearest non-blank operands;
 * an empty argument as an operand leaves the other operand unpasted. */
static int32_t _substitute(ppoPREPROCESSOR *pp, ppoTOKEN *T, ppoMACRO_SYMBOL *M, ppsTOKEN_LIST *pre,
                           ppoTOKEN **first, ppoTOKEN **last) {
    ppsKEYWORD *kw = pp->keywords;
    ppoTOKEN *copy = NULL;
    // pending: a "##" was read and waits for its right operand. emptyLeft: the latest operand was
    // an empty argument, so *last is not the left operand. pendingSpace: blanks were removed in
    // front of the "##".
    int pending = 0, emptyLeft = 0, pendingSpace = 0;
    int desktop = ppoPREPROCESSOR_IsDesktopGL(pp);
    int32_t status;
    *first = *last = NULL;
    status = _copyHidden(pp, M->replacementList, T,
                         "ppoPREPROCESSOR_MacroExpand : Colon the replacement list.", &copy);
    if (status < 0)
        return status;
    while (copy) {
        ppoTOKEN *C = _pop(&copy);
        int32_t k = -1;
        // The position of a parameter in argv is also the index of its argument in pre.
        if (C->type == ppvTokenType_ID) {
            ppoTOKEN *param = M->argv;
            int32_t i;
            for (i = 0; param; param = _next(param), i++) {
                if (param->poolString == C->poolString) {
                    k = i;
                    break;
                }
            }
        }
        if (k >= 0) {
            ppoTOKEN *arg = NULL;
            ppoTOKEN_Destroy(pp, C);
            status = _copyHidden(pp, pre[k].front, T,
                                 "ppoPREPROCESSOR_MacroExpand : Creat a list of the tokenlist "
                                 "expanded out by the actual arguments.",
                                 &arg);
            if (status < 0)
                break;
            if (pending) {
                pending = 0;
                // With x empty, "a x##b" must not paste b onto a. The result is a, then b carrying
                // the mark for the blank that was removed.
                if (emptyLeft) {
                    if (arg && pendingSpace)
                        arg->hasLeadingSpace = 1;
                    _appendList(first, last, arg);
                    // If both operands are empty the left side stays empty, so a further "##" in a
                    // chain still finds the right state.
                    emptyLeft = arg == NULL;
                } else if (arg) {
                    const char *text = NULL;
                    status =
                        ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_MergePastingTokenName(
                            pp, *last, arg, &text);
                    ppoTOKEN_STREAM_Destroy(pp, arg);
                    if (status < 0)
                        break;
                    (*last)->poolString = text;
                }
            } else if (arg) {
                _appendList(first, last, arg);
                emptyLeft = 0;
            } else {
                emptyLeft = 1;
            }
            continue;
        }
        // The token right after a "##" is its right operand. The pasted text replaces that of
        // *last, so a chain works from left to right: a##b##c makes "ab" first and then "abc".
        if (pending) {
            pending = 0;
            if (emptyLeft) {
                if (pendingSpace)
                    C->hasLeadingSpace = 1;
                _appendOne(first, last, C);
                emptyLeft = 0;
            } else {
                const char *text = NULL;
                _link(C, NULL);
                status = ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_MergePastingTokenName(
                    pp, *last, C, &text);
                ppoTOKEN_Destroy(pp, C);
                if (status < 0)
                    break;
                (*last)->poolString = text;
            }
            continue;
        }
        // "##" arrives as two "#" tokens next to each other. The look-ahead consumes nothing,
        // because the pair counts as an operator just when a non-blank token follows.
        if (desktop && _isText(C, kw->sharp) && _isText(copy, kw->sharp)) {
            ppoTOKEN *after = _next(copy);
            while (after && after->type == ppvTokenType_WS)
                after = _next(after);
            if (after) {
                ppoTOKEN_Destroy(pp, C);
                ppoTOKEN_Destroy(pp, _pop(&copy));
                // Blanks behind the operator have to go, or the first of them would be taken as
                // the right operand.
                while (copy && copy->type == ppvTokenType_WS)
                    ppoTOKEN_Destroy(pp, _pop(&copy));
                pendingSpace = 0;
                // Removes blanks from the end of the output, so that *last is the left operand
                // itself.
                while (*last && (*last)->type == ppvTokenType_WS) {
                    ppoTOKEN *ws = *last;
                    *last = (ppoTOKEN *)ws->inputStream.base.prev;
                    if (*last)
                        (*last)->inputStream.base.next = NULL;
                    else
                        *first = NULL;
                    ppoTOKEN_Destroy(pp, ws);
                    pendingSpace = 1;
                }
                // No output and no empty argument means that nothing stood before the "##". An
                // empty argument there is allowed, which is why emptyLeft is tested too.
                if (!*last && !emptyLeft) {
                    ppoPREPROCESSOR_Report(
                        pp, ppmREPORT_ERROR,
                        "'##' cannot appear at either end of a macro expansion.");
                    status = ppmSTATUS_PREPROCESSING_ERROR;
                    break;
                }
                pending = 1;
                continue;
            }
        }
        _appendOne(first, last, C);
        // A blank keeps emptyLeft set, so "x ## b" with x empty is handled like "x##b".
        if (C->type != ppvTokenType_WS)
            emptyLeft = 0;
    }
    // Frees the unread rest of the replacement list and the partial result, so on error the caller
    // gets two NULL pointers.
    if (status < 0) {
        ppoTOKEN_STREAM_Destroy(pp, copy);
        ppoTOKEN_STREAM_Destroy(pp, *first);
        *first = *last = NULL;
    }
    return status;
}

// Without a "(" after it, the name is not a call: *unexpanded is set, the stream keeps its next
// token, and T remains an ordinary token.
static int32_t _expandFunction(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is, ppoTOKEN *T,
                               ppoMACRO_SYMBOL *M, ppoTOKEN **first, ppoTOKEN **last,
                               int32_t *unexpanded) {
    ppoTOKEN *next = NULL;
    ppsTOKEN_LIST *raw = NULL, *pre = NULL;
    void *memory = NULL;
    size_t bytes = sizeof(ppsTOKEN_LIST) * (size_t)M->argc;
    int32_t status, i, isParen;
    *unexpanded = 0;
    if (!*is) {
        *unexpanded = 1;
        return ppmSTATUS_OK;
    }
    status = (*is)->GetToken(pp, is, &next, 0);
    if (status < 0)
        return status;
    if (!next) {
        *unexpanded = 1;
        return ppmSTATUS_OK;
    }
    isParen = next->poolString == pp->keywords->lpara;
    // The token goes back even if it is "(", because _bufferRealArgs starts by reading it.
    status = ppoINPUT_STREAM_UnGetToken(pp, is, next);
    ppoTOKEN_Destroy(pp, next);
    if (status < 0)
        return status;
    if (!isParen) {
        *unexpanded = 1;
        return ppmSTATUS_OK;
    }
    // One block holds both arrays, raw first and pre behind it. For argc 3 that is six entries,
    // with pre starting at the fourth.
    status = sloCOMPILER_Allocate(pp->compiler, bytes * 2, &memory);
    if (status < 0)
        return status;
    // The zero fill makes each argument an empty list from the start. The cleanup below depends on
    // it when collecting stops early.
    memset(memory, 0, bytes * 2);
    raw = (ppsTOKEN_LIST *)memory;
    pre = raw + M->argc;
    status = _bufferRealArgs(pp, is, T, M, raw);
    for (i = 0; status >= 0 && i < M->argc; i++)
        if (raw[i].front)
            status = ppoPREPROCESSOR_ArgsMacroExpand(pp, &raw[i], &pre[i].front, &pre[i].back);
    if (status >= 0)
        status = _substitute(pp, T, M, pre, first, last);
    // Runs after success as well as failure. _substitute works on copies, so the expanded
    // arguments still belong to this function.
    for (i = 0; i < M->argc; i++) {
        ppoTOKEN_STREAM_Destroy(pp, raw[i].front);
        ppoTOKEN_STREAM_Destroy(pp, pre[i].front);
    }
    sloCOMPILER_Free(pp->compiler, memory);
    return status;
}

static int32_t _expandObject(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is, ppoTOKEN *T,
                             ppoMACRO_SYMBOL *M, ppoTOKEN **first, ppoTOKEN **last) {
    int32_t status;
    ppoTOKEN *copy = NULL;
    // A macro defined with "()" and no parameters also has argc 0 and comes here, so the
    // parentheses of the call must be consumed before the expansion.
    if (M->hasParenthesis && *is) {
        ppoTOKEN *next = NULL;
        status = (*is)->GetToken(pp, is, &next, 0);
        if (status < 0)
            return status;
        if (next && next->poolString == pp->keywords->lpara) {
            ppoTOKEN *close = NULL;
            ppoTOKEN_Destroy(pp, next);
            status = *is ? (*is)->GetToken(pp, is, &close, 0) : ppmSTATUS_OK;
            if (status < 0)
                return status;
            // Whatever stands between the parentheses would be an argument, which this macro
            // cannot take. Input that ends after "(" leaves close NULL and takes the same path.
            if (!close || close->poolString != pp->keywords->rpara) {
                ppoTOKEN_Destroy(pp, close);
                ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                       "too many actual parameters for macro '%s'.", T->poolString);
                return ppmSTATUS_PREPROCESSING_ERROR;
            }
            ppoTOKEN_Destroy(pp, close);
        } else if (next) {
            status = ppoINPUT_STREAM_UnGetToken(pp, is, next);
            ppoTOKEN_Destroy(pp, next);
            if (status < 0)
                return status;
        }
    }
    status = _copyHidden(pp, M->replacementList, T, "ME : colon replacementList", &copy);
    if (status < 0)
        return status;
    *first = copy;
    *last = NULL;
    // The copy is known just by its head, so the tail is found by walking. An empty replacement
    // list leaves both ends NULL, which is a valid, empty expansion.
    for (; copy; copy = _next(copy))
        *last = copy;
    return ppmSTATUS_OK;
}

/* Removes the white-space tokens after the first; the token after each gets
 * a leading-space mark. */
static void _skipSpaceOnMacro(ppoPREPROCESSOR *pp, ppoTOKEN **first, ppoTOKEN **last) {
    ppoTOKEN *t;
    /* A result that starts with blanks (empty arguments before them) starts
     * at its first real token instead. */
    while (*first && (*first)->type == ppvTokenType_WS) {
        ppoTOKEN *ws = _pop(first);
        if (*first)
            (*first)->hasLeadingSpace = 1;
        ppoTOKEN_Destroy(pp, ws);
    }
    *last = *first;
    if (!*first)
        return;
    // The first token is not blank here, so a blank found below has a predecessor to link from.
    // For a, blank, blank, b the result is a, b with b marked.
    t = _next(*first);
    while (t) {
        ppoTOKEN *next = _next(t);
        if (t->type == ppvTokenType_WS) {
            _link((ppoTOKEN *)t->inputStream.base.prev, next);
            if (next)
                next->hasLeadingSpace = 1;
            else
                ((ppoTOKEN *)t->inputStream.base.prev)->inputStream.base.next = NULL;
            ppoTOKEN_Destroy(pp, t);
        } else {
            *last = t;
        }
        t = next;
    }
}

int32_t _SkipSpaceOnMacro(ppoPREPROCESSOR *pp, ppoTOKEN **first, ppoTOKEN **last) {
    _skipSpaceOnMacro(pp, first, last);
    return ppmSTATUS_OK;
}

// On success the tokens in first..last belong to the caller. On error both are NULL and the tokens
// read have been consumed.
int32_t ppoPREPROCESSOR_MacroExpand(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is, ppoTOKEN **first,
                                    ppoTOKEN **last, int32_t *expanded) {
    ppoTOKEN *T = NULL, *resFirst = NULL, *resLast = NULL;
    ppoMACRO_SYMBOL *M = NULL;
    int32_t status, unexpanded = 0;
    *first = *last = NULL;
    *expanded = 0;
    if (!*is)
        return ppmSTATUS_OK;
    status = (*is)->GetToken(pp, is, &T, 0);
    if (status < 0 || !T)
        return status;
    // A hidden name is not looked up, so M stays NULL and the token is returned unchanged, just
    // like a name that is not a macro.
    if (!ppoHIDE_SET_LIST_ContainSelf(T))
        ppoMACRO_MANAGER_GetMacroSymbol(pp, pp->macroManager, T->poolString, &M);
    if (!M) {
        *first = *last = T;
        return ppmSTATUS_OK;
    }
    // Depth grows when an argument contains another call, as in f(f(f(x))), since arguments are
    // expanded from within _expandFunction. The limit bounds the use of the C stack.
    if (pp->expandDepth >= ppmMAX_EXPAND_NESTING) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "macro '%s' is nested too deeply, the limit is %d.", T->poolString,
                               ppmMAX_EXPAND_NESTING);
        ppoTOKEN_Destroy(pp, T);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    pp->expandDepth++;
    if (M->argc == 0)
        status = _expandObject(pp, is, T, M, &resFirst, &resLast);
    else
        status = _expandFunction(pp, is, T, M, &resFirst, &resLast, &unexpanded);
    pp->expandDepth--;
    // T goes back to the caller here, so it must not be destroyed. On the other paths it is freed
    // below, after the helpers have used its name and hide set.
    if (status >= 0 && unexpanded) {
        *first = *last = T;
        return ppmSTATUS_OK;
    }
    ppoTOKEN_Destroy(pp, T);
    if (status < 0)
        return status;
    _skipSpaceOnMacro(pp, &resFirst, &resLast);
    *first = resFirst;
    *last = resLast;
    *expanded = 1;
    return ppmSTATUS_OK;
}
