/* Tokens, byte input streams and the tokenizer. */
#include "qx_glsl_input_stream.h"

#include <stdio.h>
#include <string.h>

#include "qx_glsl_hide_set.h"
#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_preprocessor.h"

// Turns source bytes into preprocessor tokens and lets tokens be pushed back in front of the
// unread bytes. Byte streams and tokens share one linked base, so a chain can hold pushed-back
// tokens followed by byte streams, each with its own GetToken function. Bytes pass through three
// reader phases that join line endings and continuations; the tokenizer then collects characters
// in a ppsSCAN and interns the text. The readers share pp->curBIS and pp->currentLineNo, so a step
// back must directly follow the read it undoes.
#define FILE_NAME ppmFILE_INPUT_STREAM

int32_t ppeOBJECT_TypeString(uint32_t tag, const char **text) {
    const char *t = NULL;
    switch (tag) {
    case ppvOBJ_UNKNOWN:
        t = "Object Type : Unknown";
        break;
    case ppvOBJ_PREPROCESSOR:
        t = "Object Type : PP";
        break;
    case ppvOBJ_TOKEN:
        t = "Object Type : Token";
        break;
    case ppvOBJ_BYTE_INPUT_STREAM:
        t = "Object Type : Byte Input Stream";
        break;
    case ppvOBJ_HIDE_SET:
        t = "Object Type : Hide Set";
        break;
    case ppvOBJ_MACRO_SYMBOL:
        t = "Object Type : Macro Symbol";
        break;
    case ppvOBJ_MACRO_MANAGER:
        t = "Object Type : Macro Manager";
        break;
    case ppvOBJ_STRING_MANAGER:
        t = "Object Type : String Manager";
        break;
    default:
        if (text)
            *text = NULL;
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    if (text)
        *text = t;
    return ppmSTATUS_OK;
}

// Stores file and information as bare pointers, so both strings must outlive the object. The links
// start out NULL; callers that build chains set them afterwards.
int32_t ppoBASE_Init(ppoPREPROCESSOR *pp, ppoBASE *object, const char *file, uint32_t line,
                     const char *information, uint32_t tag) {
    (void)pp;
    object->next = NULL;
    object->prev = NULL;
    object->objectType = tag;
    object->file = file;
    object->line = line;
    object->infomation = information;
    return ppmSTATUS_OK;
}

int32_t ppoBASE_Dump(ppoPREPROCESSOR *pp, ppoBASE *object) {
    return sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS,
                            "<BaseClass file=\"%s\" line=\"%d\" infomation=\"%s\" />",
                            object->file ? object->file : "", (int)object->line,
                            object->infomation ? object->infomation : "");
}

// The getToken argument decides how this member is read: tokens pass ppoTOKEN_GetToken, which pops
// the member itself, and byte streams pass the scanner ppoBYTE_INPUT_STREAM_GetToken.
int32_t ppoINPUT_STREAM_Init(ppoPREPROCESSOR *pp, ppoINPUT_STREAM *stream, const char *file,
                             uint32_t line, const char *information, uint32_t tag,
                             ppoGET_TOKEN getToken) {
    stream->GetToken = getToken;
    return ppoBASE_Init(pp, &stream->base, file, line, information, tag);
}

/* ---- tokens ---------------------------------------------------------- */

int32_t ppoTOKEN_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                           const char *information, ppoTOKEN **token) {
    void *memory = NULL;
    int32_t status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppoTOKEN), &memory);
    *token = NULL;
    if (status < 0)
        return status;
    // Zeroing gives the token an empty hide set, no text and no space flags, so ppoTOKEN_Destroy
    // can run on it before it is filled in.
    memset(memory, 0, sizeof(ppoTOKEN));
    *token = (ppoTOKEN *)memory;
    return ppoINPUT_STREAM_Init(pp, &(*token)->inputStream, file, line, information, ppvOBJ_TOKEN,
                                ppoTOKEN_GetToken);
}

// Frees the hide-set nodes along with the token, but not poolString, which belongs to the
// compiler's string pool. The links of neighbours are not touched, so the token must already be
// out of any chain that lives on.
int32_t ppoTOKEN_Destroy(ppoPREPROCESSOR *pp, ppoTOKEN *token) {
    ppoHIDE_SET *node;
    if (!token)
        return ppmSTATUS_OK;
    node = token->hideSet;
    while (node) {
        ppoHIDE_SET *next = (ppoHIDE_SET *)node->base.next;
        ppoHIDE_SET_Destroy(pp, node);
        node = next;
    }
    return sloCOMPILER_Free(pp->compiler, token);
}

// Follows next to the end and treats each member as a token, so the chain must not run on into a
// byte stream.
int32_t ppoTOKEN_STREAM_Destroy(ppoPREPROCESSOR *pp, ppoTOKEN *first) {
    while (first) {
        ppoTOKEN *next = (ppoTOKEN *)first->inputStream.base.next;
        ppoTOKEN_Destroy(pp, first);
        first = next;
    }
    return ppmSTATUS_OK;
}

// Pops the front token of the chain and hands it to the caller, who then owns it. An empty chain
// gives a NULL token with an OK status, so callers must test the pointer as well.
int32_t ppoTOKEN_GetToken(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front, ppoTOKEN **token,
                          int wantWS) {
    ppoTOKEN *t = (ppoTOKEN *)*front;
    (void)pp;
    (void)wantWS;
    *token = t;
    if (!t)
        return ppmSTATUS_OK;
    *front = (ppoINPUT_STREAM *)t->inputStream.base.next;
    if (*front)
        (*front)->base.prev = NULL;
    t->inputStream.base.next = NULL;
    t->inputStream.base.prev = NULL;
    return ppmSTATUS_OK;
}

// Copies type, text, space flags and a separate hide set, so that changing one token's hide set
// leaves the other alone. lineNo and stringNo are not copied and stay 0;
// ppoINPUT_STREAM_UnGetToken sets them itself.
int32_t ppoTOKEN_Colon(ppoPREPROCESSOR *pp, ppoTOKEN *token, const char *file, uint32_t line,
                       const char *information, ppoTOKEN **copy) {
    ppoTOKEN *t = NULL;
    int32_t status = ppoTOKEN_Construct(pp, file, line, information, &t);
    *copy = NULL;
    if (status < 0)
        return status;
    t->type = token->type;
    t->poolString = token->poolString;
    t->hasLeadingSpace = token->hasLeadingSpace;
    t->hasTrailingSpace = token->hasTrailingSpace;
    if (token->hideSet) {
        status = ppoHIDE_SET_LIST_Colon(pp, token->hideSet, &t->hideSet);
        if (status < 0) {
            ppoTOKEN_Destroy(pp, t);
            return status;
        }
    }
    *copy = t;
    return ppmSTATUS_OK;
}

int32_t ppoTOKEN_ColonTokenList(ppoPREPROCESSOR *pp, ppoTOKEN *first, const char *file,
                                uint32_t line, const char *information, ppoTOKEN **copy,
                                ppoTOKEN *nameToken) {
    ppoTOKEN *head = NULL, *tail = NULL;
    *copy = NULL;
    for (; first; first = (ppoTOKEN *)first->inputStream.base.next) {
        ppoTOKEN *t = NULL;
        int32_t status = ppoTOKEN_Colon(pp, first, file, line, information, &t);
        if (status < 0) {
            ppoTOKEN_STREAM_Destroy(pp, head);
            return status;
        }
        if (tail) {
            tail->inputStream.base.next = &t->inputStream.base;
            t->inputStream.base.prev = &tail->inputStream.base;
        } else {
            head = t;
        }
        tail = t;
    }
    // A leading space on nameToken passes to the first copy. The flag is set but not cleared here,
    // so a space the first token already had is kept when nameToken has none.
    if (head && nameToken && nameToken->hasLeadingSpace)
        head->hasLeadingSpace = 1;
    *copy = head;
    return ppmSTATUS_OK;
}

int32_t ppoTOKEN_STREAM_FindID(ppoPREPROCESSOR *pp, ppoTOKEN *first, const char *poolString,
                               int32_t *found) {
    (void)pp;
    *found = 0;
    for (; first; first = (ppoTOKEN *)first->inputStream.base.next) {
        if (first->poolString == poolString) {
            *found = 1;
            break;
        }
    }
    return ppmSTATUS_OK;
}

// *match is written on a hit and otherwise left as it was, so the caller must set it to NULL
// beforehand to tell the two cases apart.
int32_t ppoTOKEN_FindPoolString(ppoPREPROCESSOR *pp, ppoTOKEN *first, const char *poolString,
                                ppoTOKEN **match) {
    (void)pp;
    for (; first; first = (ppoTOKEN *)first->inputStream.base.next) {
        if (first->poolString == poolString) {
            *match = first;
            break;
        }
    }
    return ppmSTATUS_OK;
}

int32_t ppoTOKEN_Dump(ppoPREPROCESSOR *pp, ppoTOKEN *token) {
    for (; token; token = (ppoTOKEN *)token->inputStream.base.next) {
        int32_t status;
        if (token->type == ppvTokenType_NEWLINE)
            status =
                sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "<Token  poolString=\"NewLine\">");
        else
            status = sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "<Token  poolString=\"%s\">",
                                      token->poolString ? token->poolString : "");
        if (status < 0)
            return status;
        status = ppoHIDE_SET_Dump(pp, token->hideSet);
        if (status < 0)
            return status;
        status = sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "</Token>");
        if (status < 0)
            return status;
    }
    return ppmSTATUS_OK;
}

int32_t ppoTOKEN_STREAM_Dump(ppoPREPROCESSOR *pp, ppoTOKEN *first) {
    return ppoTOKEN_Dump(pp, first);
}

// Pushes a copy in front of the input and leaves the caller owning the original, which it may
// destroy at once. A NULL token is an error. EOF is accepted but not pushed, since the byte
// readers report the end of the input again on the next read.
int32_t ppoINPUT_STREAM_UnGetToken(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front, ppoTOKEN *token) {
    ppoTOKEN *copy = NULL;
    int32_t status;
    if (!token)
        return ppmSTATUS_PREPROCESSING_ERROR;
    if (token->type == ppvTokenType_EOF)
        return ppmSTATUS_OK;
    status = ppoTOKEN_Colon(pp, token, FILE_NAME, __LINE__,
                            "Dump and push on the inputStream of cpp.", &copy);
    if (status < 0)
        return status;
    /* The copy keeps the position of the token it stands for. */
    copy->lineNo = token->lineNo;
    copy->stringNo = token->stringNo;
    copy->inputStream.base.next = *front ? &(*front)->base : NULL;
    if (*front)
        (*front)->base.prev = &copy->inputStream.base;
    *front = &copy->inputStream;
    return ppmSTATUS_OK;
}

// Prints the chain from stream onward whatever its mix of members: the tokens one at a time, then
// control passes to the byte stream dump, which calls back here for what follows it. NULL counts
// as an empty chain.
int32_t ppoINPUT_STREAM_Dump(ppoPREPROCESSOR *pp, ppoINPUT_STREAM *stream) {
    if (!stream)
        return ppmSTATUS_OK;
    if (stream->base.objectType == ppvOBJ_BYTE_INPUT_STREAM)
        return ppoBYTE_INPUT_STREAM_Dump(pp, (ppoBYTE_INPUT_STREAM *)stream);
    if (stream->base.objectType == ppvOBJ_TOKEN) {
        /* A token run ends at the first byte input stream. */
        ppoBASE *member = &stream->base;
        while (member && member->objectType == ppvOBJ_TOKEN) {
            ppoTOKEN *token = (ppoTOKEN *)member;
            ppoBASE *next = member->next;
            int32_t status;
            // ppoTOKEN_Dump follows next, so the link is cut for the call. Without this it would
            // print the rest of the run again for each token and read a byte stream as if it were
            // a token. The link is restored before the status is tested, so an error leaves the
            // chain whole.
            member->next = NULL;
            status = ppoTOKEN_Dump(pp, token);
            member->next = next;
            if (status < 0)
                return status;
            member = next;
        }
        return member ? ppoINPUT_STREAM_Dump(pp, (ppoINPUT_STREAM *)member) : ppmSTATUS_OK;
    }
    sloCOMPILER_Report(pp->compiler, 1, 0, ppmREPORT_INTERNAL, "This is not a inputstream object.");
    return ppmSTATUS_PREPROCESSING_ERROR;
}

/* ---- byte input streams ------------------------------------------------ */

int32_t ppoBYTE_INPUT_STREAM_Construct(ppoPREPROCESSOR *pp, ppoINPUT_STREAM *following,
                                       ppoINPUT_STREAM *preceding, const char *file, uint32_t line,
                                       const char *information, const char *bytes, int32_t stringNo,
                                       int32_t byteCount, ppoBYTE_INPUT_STREAM **stream) {
    void *memory = NULL;
    ppoBYTE_INPUT_STREAM *bis;
    int32_t status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppoBYTE_INPUT_STREAM), &memory);
    *stream = NULL;
    if (status < 0) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_FATAL,
                               "ppoPREPROCESSOR_CBIS_Creat : Failed to alloc BIS.");
        return ppmSTATUS_OUT_OF_MEMORY;
    }
    memset(memory, 0, sizeof(ppoBYTE_INPUT_STREAM));
    bis = (ppoBYTE_INPUT_STREAM *)memory;
    ppoINPUT_STREAM_Init(pp, &bis->inputStream, file, line, information, ppvOBJ_BYTE_INPUT_STREAM,
                         ppoBYTE_INPUT_STREAM_GetToken);
    // The stream keeps the caller's pointer and byte count, so the bytes must stay in place while
    // it is in use. No terminating zero is needed, because reads are bounded by byteCount.
    bis->buffer = bytes;
    bis->byteCount = byteCount;
    bis->nextReadPosition = 0;
    bis->fileNumber = stringNo;
    bis->inputStream.base.next = following ? &following->base : NULL;
    bis->inputStream.base.prev = preceding ? &preceding->base : NULL;
    if (following)
        following->base.prev = &bis->inputStream.base;
    if (preceding)
        preceding->base.next = &bis->inputStream.base;
    *stream = bis;
    return ppmSTATUS_OK;
}

int32_t ppoBYTE_INPUT_STREAM_Release(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream) {
    (void)pp;
    (void)stream;
    return ppmSTATUS_OK;
}

int32_t ppoBYTE_INPUT_STREAM_Dump(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream) {
    sloCOMPILER *compiler = pp->compiler;
    int32_t i, status;
    status = sloCOMPILER_Dump(compiler, ppmDUMP_OBJECTS,
                              "<ByteInputStream fileNumber=\"%d\" byteCount=\"%d\" />",
                              (int)stream->fileNumber, (int)stream->byteCount);
    if (status < 0)
        return status;
    status = ppoBASE_Dump(pp, &stream->inputStream.base);
    if (status < 0)
        return status;
    // Every byte gets its own element, and the one to be read next has a different attribute. Once
    // the stream is used up, nextReadPosition equals byteCount and no byte is marked.
    for (i = 0; i < stream->byteCount; i++) {
        char c = stream->buffer[i];
        if (i == stream->nextReadPosition) {
            if (c == '\n')
                status = sloCOMPILER_Dump(compiler, ppmDUMP_OBJECTS,
                                          "<Char NextReadPosition=\"NewLine\" />");
            else
                status = sloCOMPILER_Dump(compiler, ppmDUMP_OBJECTS,
                                          "<Char nextReadPosition=\"%c\" />", c);
        } else {
            if (c == '\n')
                status =
                    sloCOMPILER_Dump(compiler, ppmDUMP_OBJECTS, "<Char inputStream=\"NewLine\" />");
            else
                status =
                    sloCOMPILER_Dump(compiler, ppmDUMP_OBJECTS, "<Char inputStream=\"%c\" />", c);
        }
        if (status < 0)
            return status;
    }
    status = sloCOMPILER_Dump(compiler, ppmDUMP_OBJECTS, "</ByteInputStream>");
    if (status < 0)
        return status;
    if (stream->inputStream.base.next)
        return ppoINPUT_STREAM_Dump(pp, (ppoINPUT_STREAM *)stream->inputStream.base.next);
    return ppmSTATUS_OK;
}

/* ---- character classes ------------------------------------------------- */

/* Class bits of every byte, so that the per-character tests of the scanner
 * below are one table read. */
namespace {
// The classes overlap and are combined as bits: '+' is punctuation, may start a longer operator
// and is legal, giving 2 + 4 + 8 = 14.
enum : uint8_t { kClassWhite = 1, kClassPunc = 2, kClassNonSpacePunc = 4, kClassLegal = 8 };

struct CharClasses {
    uint8_t bits[256];
    constexpr CharClasses() : bits() {
        // Newline is left out of the white class because the tokenizer returns it as a token of
        // its own; it is marked legal further down.
        for (const char *p = "\t\v\f\r "; *p; ++p)
            bits[(unsigned char)*p] |= kClassWhite | kClassLegal;
        for (const char *p = "!#%&()*+,-./:;<=>?[\\]^{}~|"; *p; ++p)
            bits[(unsigned char)*p] |= kClassPunc | kClassLegal;
        // These characters go to _operator, which looks for a longer operator or a comment. Each
        // also stands in the list above, which is where it gets its legal bit.
        for (const char *p = "!%&*+-/<=>^|"; *p; ++p)
            bits[(unsigned char)*p] |= kClassNonSpacePunc;
        for (int c = 'a'; c <= 'z'; ++c)
            bits[c] |= kClassLegal;
        for (int c = 'A'; c <= 'Z'; ++c)
            bits[c] |= kClassLegal;
        for (int c = '0'; c <= '9'; ++c)
            bits[c] |= kClassLegal;
        bits[(unsigned char)'_'] |= kClassLegal;
        bits[(unsigned char)'\n'] |= kClassLegal;
    }
};

constexpr CharClasses kCharClasses;

bool _hasClass(int32_t ch, uint8_t bit) {
    return ch >= 0 && ch < 256 && (kCharClasses.bits[ch] & bit) != 0;
}
} // namespace

int ppoPREPROCESSOR_isws(int32_t ch) {
    return _hasClass(ch, kClassWhite);
}

int ppoPREPROCESSOR_ispunc(int32_t ch) {
    return _hasClass(ch, kClassPunc);
}

int ppoPREPROCESSOR_isnspunc(int32_t ch) {
    return _hasClass(ch, kClassNonSpacePunc);
}

static int _isletter(int32_t ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}
static int _isdigit(int32_t ch) {
    return ch >= '0' && ch <= '9';
}
static int _isoct(int32_t ch) {
    return ch >= '0' && ch <= '7';
}
static int _ishex(int32_t ch) {
    return _isdigit(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

/* A 0xFF byte in a source is not legal: it must not be mistaken for the end
 * of the input. */
int ppoPREPROCESSOR_islegalchar(int32_t ch) {
    return _hasClass(ch, kClassLegal);
}

/* ---- character readers ------------------------------------------------- */

static int _isBIS(ppoBASE *member) {
    return member && member->objectType == ppvOBJ_BYTE_INPUT_STREAM;
}

/* First stream of the chain from `stream` that still has bytes. */
static ppoBYTE_INPUT_STREAM *_currentStream(ppoBYTE_INPUT_STREAM *stream) {
    // Used-up streams stay in the chain and are stepped over on each call, so a token can run
    // across the border of two streams: "ab" followed by "cd" reads as abcd. The walk stops with
    // NULL at the first member that is not a byte stream.
    while (stream && stream->nextReadPosition >= stream->byteCount) {
        ppoBASE *next = stream->inputStream.base.next;
        stream = _isBIS(next) ? (ppoBYTE_INPUT_STREAM *)next : NULL;
    }
    return stream;
}

// Reads one raw byte and records its stream in curBIS, which is what a step back works on. At the
// end curBIS becomes NULL, so a step back does nothing. An illegal byte is consumed and also
// returned in *ch, but gives an error while pp->doWeInValidArea is set; comments clear that flag
// to accept any byte.
int32_t ppoBYTE_INPUT_STREAM_GetChar_Phase_0(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream,
                                             int32_t *ch) {
    ppoBYTE_INPUT_STREAM *bis = _currentStream(stream);
    int32_t c;
    if (!bis) {
        pp->curBIS = NULL;
        *ch = ppmEND_OF_INPUT;
        return ppmSTATUS_OK;
    }
    c = (unsigned char)bis->buffer[bis->nextReadPosition++];
    pp->curBIS = bis;
    if (c == '\n')
        pp->currentLineNo++;
    if (!ppoPREPROCESSOR_islegalchar(c) && pp->doWeInValidArea) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "illegal character : '%c', hex value is %xh",
                               (char)c, (unsigned)c);
        *ch = c;
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    *ch = c;
    return ppmSTATUS_OK;
}

// Steps back one byte of the stream last read, not one delivered character: after CR LF was
// joined, just the LF is put back, which reads as a newline again. The line count is lowered for a
// newline byte, mirroring the read. It does not go back into an earlier stream.
int32_t ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(ppoPREPROCESSOR *pp) {
    ppoBYTE_INPUT_STREAM *bis = pp->curBIS;
    if (!bis || bis->nextReadPosition <= 0)
        return ppmSTATUS_OK;
    bis->nextReadPosition--;
    if (bis->buffer[bis->nextReadPosition] == '\n')
        pp->currentLineNo--;
    return ppmSTATUS_OK;
}

int32_t ppoBYTE_INPUT_STREAM_UnGetChar_Phase_1(ppoPREPROCESSOR *pp) {
    return ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(pp);
}

int32_t ppoBYTE_INPUT_STREAM_UnGetChar_Phase_2(ppoPREPROCESSOR *pp) {
    return ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(pp);
}

// Turns CR LF and a lone CR into one '\n'. The byte after a CR has to be read to tell them apart:
// CR LF x consumes two bytes, while CR x puts the x back.
int32_t ppoBYTE_INPUT_STREAM_GetChar_Phase_1(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream,
                                             int32_t *ch) {
    int32_t status = ppoBYTE_INPUT_STREAM_GetChar_Phase_0(pp, stream, ch);
    if (status < 0 || *ch != '\r')
        return status;
    {
        int32_t next;
        status = ppoBYTE_INPUT_STREAM_GetChar_Phase_0(pp, stream, &next);
        if (status < 0)
            return status;
        if (next != '\n' && next != ppmEND_OF_INPUT)
            ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(pp);
        *ch = '\n';
    }
    return ppmSTATUS_OK;
}

// Drops a backslash and the line ending after it, then returns the character that follows, so that
// ab, backslash, newline, cd scans as the single word abcd. A backslash before anything else is
// returned as it is.
int32_t ppoBYTE_INPUT_STREAM_GetChar_Phase_2(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream,
                                             int32_t *ch) {
    int32_t status, next;
    /* Most characters are legal ones of the current stream that start no
     * line ending or continuation: read them at once. The rest take the
     * phases below. */
    if (stream && stream->nextReadPosition < stream->byteCount) {
        const int32_t c = (unsigned char)stream->buffer[stream->nextReadPosition];
        if (c != '\r' && c != '\\' && _hasClass(c, kClassLegal)) {
            stream->nextReadPosition++;
            // The fast path has to leave curBIS and the line count exactly as phase 0 would,
            // because a later step back relies on both.
            pp->curBIS = stream;
            if (c == '\n')
                pp->currentLineNo++;
            *ch = c;
            return ppmSTATUS_OK;
        }
    }
    status = ppoBYTE_INPUT_STREAM_GetChar_Phase_1(pp, stream, ch);
    if (status < 0 || *ch != '\\')
        return status;
    status = ppoBYTE_INPUT_STREAM_GetChar_Phase_0(pp, stream, &next);
    if (status < 0)
        return status;
    if (next != '\n' && next != '\r') {
        if (next != ppmEND_OF_INPUT)
            ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(pp);
        *ch = '\\';
        return ppmSTATUS_OK;
    }
    if (next == '\r') {
        int32_t lf;
        status = ppoBYTE_INPUT_STREAM_GetChar_Phase_0(pp, stream, &lf);
        if (status < 0)
            return status;
        if (lf != '\n' && lf != ppmEND_OF_INPUT)
            ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(pp);
    }
    /* A line continuation. Inside a // comment it is honoured under ESSL 3.00
     * only; elsewhere the comment ends at it. */
    if (pp->inLineComment && sloCOMPILER_GetLanguageVersion(pp->compiler) != slmVERSION_ES300) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING,
                               "single-line comment contains line-continuation character, "
                               "ignore the line-continuation character");
        *ch = '\n';
        return ppmSTATUS_OK;
    }
    return ppoBYTE_INPUT_STREAM_GetChar_Phase_1(pp, stream, ch);
}

// Gives the byte before the read position. At the start of a stream there is none, and 0xFF is
// returned, which matches no line ending in the caller's test.
int32_t ppoBYTE_INPUT_STREAM_GetPrevChar(ppoBYTE_INPUT_STREAM *stream) {
    if (!stream || stream->nextReadPosition <= 0 || stream->nextReadPosition > stream->byteCount)
        return 0xFF;
    return (unsigned char)stream->buffer[stream->nextReadPosition - 1];
}

int32_t ppoInfomationForBISRollBack_RollBackBISList(ppoPREPROCESSOR *pp,
                                                    ppoInfomationForBISRollBack *record) {
    ppoBASE *member;
    if (!record->bis)
        return ppmSTATUS_OK;
    // Return the readers to the recorded byte. Streams after the recorded one had not been read at
    // that time, since streams are used up in order, so their positions go back to 0. Line number,
    // string number and curBIS must go back together with the position, or later tokens would
    // carry wrong places.
    record->bis->nextReadPosition = record->position;
    for (member = record->bis->inputStream.base.next; _isBIS(member); member = member->next)
        ((ppoBYTE_INPUT_STREAM *)member)->nextReadPosition = 0;
    pp->currentStringNo = (uint32_t)record->bis->fileNumber;
    pp->currentLineNo = record->lineNo;
    pp->curBIS = record->bis;
    return ppmSTATUS_OK;
}

int32_t ppoPREPROCESSOR_setnext(ppoPREPROCESSOR *pp, int32_t ch, char *buffer, int32_t *length) {
    // buffer needs ppmMAX_TOKEN_LENGTH + 1 bytes: the test admits that many characters and the
    // last slot is for the zero. At the limit the text is left unchanged and ch is not stored;
    // _append then puts it back into the input.
    if (*length >= ppmMAX_TOKEN_LENGTH) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                               "The limitation of the length of one token inputStream : %d, please "
                               "contact your compiler provider to get help.",
                               ppmMAX_TOKEN_LENGTH);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    buffer[(*length)++] = (char)ch;
    buffer[*length] = '\0';
    return ppmSTATUS_OK;
}

/* ---- tokenizer ----------------------------------------------------------- */

typedef struct {
    ppoPREPROCESSOR *pp;
    ppoBYTE_INPUT_STREAM *bis;
    char text[ppmMAX_TOKEN_LENGTH + 1];
    int32_t length;
    int32_t full; /* the length limit was hit: the token ends here */
} ppsSCAN;

static int32_t _get(ppsSCAN *scan, int32_t *ch) {
    return ppoBYTE_INPUT_STREAM_GetChar_Phase_2(scan->pp, scan->bis, ch);
}

// Valid just after the read that delivered ch, because the step back acts on curBIS and not on
// scan->bis. The end of the input took no byte, so there is nothing to return.
static void _unget(ppsSCAN *scan, int32_t ch) {
    if (ch != ppmEND_OF_INPUT)
        ppoBYTE_INPUT_STREAM_UnGetChar_Phase_2(scan->pp);
}

/* Appends ch; on hitting the length limit the character is stepped back so
 * that it starts the next token. Returns 1 when appended. */
static int _append(ppsSCAN *scan, int32_t ch) {
    if (scan->full)
        return 0;
    if (ppoPREPROCESSOR_setnext(scan->pp, ch, scan->text, &scan->length) < 0) {
        scan->full = 1;
        _unget(scan, ch);
        return 0;
    }
    return 1;
}

/* Appends the characters of `cls` that follow; the first one that does not
 * belong is stepped back. Returns the count appended. */
static int32_t _collect(ppsSCAN *scan, int (*cls)(int32_t), int32_t *status) {
    int32_t n = 0, ch;
    /* The run inside the current stream is read straight from its bytes: a
     * character of the class is always a legal one that starts no line
     * ending or continuation, and a plain character that ends the run is
     * left where it is (as reading and stepping it back would). A line
     * ending, a continuation, an illegal byte, the stream's end or the
     * length limit take the character readers below. */
    ppoBYTE_INPUT_STREAM *bis = scan->bis;
    *status = ppmSTATUS_OK;
    if (bis && !scan->full) {
        const char *bytes = bis->buffer;
        int32_t at = bis->nextReadPosition;
        while (at < bis->byteCount && scan->length < ppmMAX_TOKEN_LENGTH) {
            const int32_t c = (unsigned char)bytes[at];
            if (c == '\r' || c == '\\' || !_hasClass(c, kClassLegal))
                break;
            scan->pp->curBIS = bis;
            if (!cls(c)) {
                bis->nextReadPosition = at;
                scan->text[scan->length] = '\0';
                return n;
            }
            scan->text[scan->length++] = (char)c;
            at++;
            n++;
        }
        // Hand over to the readers at the byte where the fast run stopped. Characters already
        // stored count towards n, and the token may go on into the next stream or across a
        // continuation.
        bis->nextReadPosition = at;
        scan->text[scan->length] = '\0';
    }
    for (;;) {
        *status = _get(scan, &ch);
        if (*status < 0)
            return n;
        if (!cls(ch)) {
            _unget(scan, ch);
            return n;
        }
        if (!_append(scan, ch))
            return n;
        n++;
    }
}

static int _isidchar(int32_t ch) {
    return _isletter(ch) || _isdigit(ch) || ch == '_';
}

/* "e"/"E" already read and appended: optional sign, then decimal digits. */
static int32_t _exponent(ppsSCAN *scan) {
    int32_t status, ch;
    status = _get(scan, &ch);
    if (status < 0)
        return status;
    if (ch == '+' || ch == '-') {
        if (!_append(scan, ch))
            return ppmSTATUS_OK;
    } else {
        _unget(scan, ch);
    }
    _collect(scan, _isdigit, &status);
    return status;
}

/* After the integer digits, at the character `ch` just read: fraction and
 * exponent. Returns 1 through *isFloat when the constant is floating. */
static int32_t _fractionExponent(ppsSCAN *scan, int32_t ch, int32_t *isFloat) {
    int32_t status = ppmSTATUS_OK;
    *isFloat = 0;
    if (ch == '.') {
        *isFloat = 1;
        if (!_append(scan, ch))
            return ppmSTATUS_OK;
        _collect(scan, _isdigit, &status);
        if (status < 0)
            return status;
        status = _get(scan, &ch);
        if (status < 0)
            return status;
        // When the limit was hit in the digits, the character read here is the digit that did not
        // fit, so it goes back to start the next token.
        if ((ch == 'e' || ch == 'E') && !scan->full) {
            if (!_append(scan, ch))
                return ppmSTATUS_OK;
            return _exponent(scan);
        }
        _unget(scan, ch);
        return ppmSTATUS_OK;
    }
    if (ch == 'e' || ch == 'E') {
        *isFloat = 1;
        if (!_append(scan, ch))
            return ppmSTATUS_OK;
        return _exponent(scan);
    }
    _unget(scan, ch);
    return ppmSTATUS_OK;
}

// Reads a constant whose first digit is already known and sorts it into decimal, hexadecimal or
// octal form. A first digit other than 0 takes plain decimal digits and then a possible fraction
// or exponent, as in 12.5e3.
static int32_t _number(ppsSCAN *scan, int32_t first, uint32_t *type) {
    ppoPREPROCESSOR *pp = scan->pp;
    int32_t status, ch, isFloat;
    _append(scan, first);
    if (first != '0') {
        _collect(scan, _isdigit, &status);
        if (status < 0)
            return status;
        status = _get(scan, &ch);
        if (status < 0)
            return status;
        // _collect has put back the digit that did not fit; it was read again just above and must
        // go back once more, ending this token as an integer.
        if (scan->full) {
            _unget(scan, ch);
            *type = ppvTokenType_INT;
            return ppmSTATUS_OK;
        }
        status = _fractionExponent(scan, ch, &isFloat);
        *type = isFloat ? ppvTokenType_FLOAT : ppvTokenType_INT;
        return status;
    }
    status = _get(scan, &ch);
    if (status < 0)
        return status;
    // A hex constant needs at least one digit: 0x1F is an integer, while 0x followed by g leaves
    // the type at NONE, which _finish rejects in processed text.
    if (ch == 'x' || ch == 'X') {
        int32_t digits;
        _append(scan, ch);
        digits = _collect(scan, _ishex, &status);
        *type = digits > 0 ? ppvTokenType_INT : ppvTokenType_NONE;
        return status;
    }
    if (ch == '.' || ch == 'e' || ch == 'E') {
        status = _fractionExponent(scan, ch, &isFloat);
        *type = ppvTokenType_FLOAT;
        return status;
    }
    {
        /* Octal digits; an 8 or 9 records where the octal constant ends in
         * case the digits do not turn out to be a floating constant. */
        ppoInfomationForBISRollBack rollBack = {NULL, -1, 0};
        int32_t rollBackLength = 0;
        while (_isdigit(ch) && !scan->full) {
            // Remember the place of the first 8 or 9; rollBack.bis being set keeps later ones from
            // overwriting it. The digit has been read already, hence the minus 1.
            if (!_isoct(ch) && !rollBack.bis && pp->curBIS) {
                rollBack.bis = pp->curBIS;
                rollBack.position = pp->curBIS->nextReadPosition - 1;
                rollBack.lineNo = pp->currentLineNo;
                rollBackLength = scan->length;
            }
            if (!_append(scan, ch))
                break;
            status = _get(scan, &ch);
            if (status < 0)
                return status;
        }
        // _append has already stepped the extra digit back, so returning without another _unget
        // avoids going back twice.
        if (scan->full && !rollBack.bis) {
            *type = ppvTokenType_INT;
            return ppmSTATUS_OK;
        }
        // Digits 8 and 9 are allowed before a fraction or exponent: 089.5 is kept whole as a
        // floating constant.
        if (!scan->full && (ch == '.' || ch == 'e' || ch == 'E')) {
            status = _fractionExponent(scan, ch, &isFloat);
            *type = ppvTokenType_FLOAT;
            return status;
        }
        // The digits were not a floating constant, so the octal one ends before the first 8 or 9.
        // For 0189; the recorded length is 2, the text is cut back to 01 and reading resumes at
        // the 8, making 89 the next token.
        if (rollBack.bis) {
            ppoInfomationForBISRollBack_RollBackBISList(pp, &rollBack);
            scan->length = rollBackLength;
            scan->text[scan->length] = '\0';
            scan->full = 0;
        } else {
            _unget(scan, ch);
        }
        *type = ppvTokenType_INT;
        return ppmSTATUS_OK;
    }
}

/* Block comment after "/" "*". */
static int32_t _blockComment(ppsSCAN *scan) {
    // prev starts at 0 so that the star of the opening pair cannot also close the comment: slash,
    // star, slash is still open.
    ppoPREPROCESSOR *pp = scan->pp;
    int32_t saved = pp->doWeInValidArea, status = ppmSTATUS_OK, ch, prev = 0;
    // Any byte is allowed inside a comment, so the illegal-character error of phase 0 is switched
    // off until the end. Each exit restores the saved value rather than 1, as the flag may have
    // been 0 already.
    pp->doWeInValidArea = 0;
    for (;;) {
        status = _get(scan, &ch);
        if (status < 0)
            break;
        if (ch == ppmEND_OF_INPUT) {
            pp->doWeInValidArea = saved;
            ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR,
                                   "Unexpected end of file, maybeyou forget */.");
            return ppmSTATUS_PREPROCESSING_ERROR;
        }
        if (prev == '*' && ch == '/')
            break;
        prev = ch;
    }
    pp->doWeInValidArea = saved;
    return status;
}

/* Line comment after "//": up to the newline or the end of the input. */
static int32_t _lineComment(ppsSCAN *scan, int32_t *last) {
    ppoPREPROCESSOR *pp = scan->pp;
    int32_t saved = pp->doWeInValidArea, status = ppmSTATUS_OK, ch = 0;
    // This flag makes ppoBYTE_INPUT_STREAM_GetChar_Phase_2 apply the comment rule for line
    // continuations. It must be cleared on leaving, or ordinary code after the comment would get
    // that rule too.
    pp->inLineComment = 1;
    pp->doWeInValidArea = 0;
    for (;;) {
        status = _get(scan, &ch);
        if (status < 0 || ch == '\n' || ch == ppmEND_OF_INPUT)
            break;
    }
    pp->doWeInValidArea = saved;
    pp->inLineComment = 0;
    *last = ch;
    return status;
}

/* Longest operator starting with `first`. */
static int32_t _operator(ppsSCAN *scan, int32_t first, int *isComment, int32_t *commentEnd) {
    // isComment gets 1 for a block comment, 2 for a line comment and 0 for an operator; commentEnd
    // is written for a line comment and tells a newline from the end of the input. The operator
    // branches either append the character read ahead or step it back, so that it can start the
    // next token.
    int32_t status, ch;
    *isComment = 0;
    _append(scan, first);
    status = _get(scan, &ch);
    if (status < 0)
        return status;
    switch (first) {
    case '/':
        if (ch == '*') {
            *isComment = 1;
            return _blockComment(scan);
        }
        if (ch == '/') {
            *isComment = 2;
            return _lineComment(scan, commentEnd);
        }
        if (ch == '=')
            _append(scan, ch);
        else
            _unget(scan, ch);
        return ppmSTATUS_OK;
    case '!':
    case '%':
    case '*':
    case '=':
        if (ch == '=')
            _append(scan, ch);
        else
            _unget(scan, ch);
        return ppmSTATUS_OK;
    case '&':
    case '+':
    case '-':
    case '|':
    case '^':
        // Covers both the doubled and the assigning form, so + may become ++ or +=, and ^ may
        // become ^^ or ^=.
        if (ch == '=' || ch == first)
            _append(scan, ch);
        else
            _unget(scan, ch);
        return ppmSTATUS_OK;
    case '<':
    case '>':
        if (ch == '=') {
            _append(scan, ch);
        } else if (ch == first) {
            // Up to three characters are joined: <<= is taken whole, while <<x gives << and puts
            // the x back.
            _append(scan, ch);
            status = _get(scan, &ch);
            if (status < 0)
                return status;
            if (ch == '=')
                _append(scan, ch);
            else
                _unget(scan, ch);
        } else {
            _unget(scan, ch);
        }
        return ppmSTATUS_OK;
    default:
        _unget(scan, ch);
        return ppmSTATUS_OK;
    }
}

static int32_t _finish(ppsSCAN *scan, ppoTOKEN *token, const char *text) {
    ppoPREPROCESSOR *pp = scan->pp;
    int32_t status;
    if (token->type == ppvTokenType_NONE) {
        ppoPREPROCESSOR_Report(pp, pp->doWeInValidArea ? ppmREPORT_INTERNAL : ppmREPORT_WARNING,
                               "ppoBYTE_INPUT_STREAM_GetToken : Unhandle the type of the token "
                               "genetated : %s",
                               text);
        if (pp->doWeInValidArea)
            return ppmSTATUS_PREPROCESSING_ERROR;
        /* Outside the processed part the character is ignored: it stands as
         * a punctuator of a line that is being skipped. */
        token->type = ppvTokenType_PUNC;
    }
    status = sloCOMPILER_AllocatePoolString(pp->compiler, text, &token->poolString);
    if (status < 0) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL,
                               "ppoBYTE_INPUT_STREAM_GetToken : Failed to add the literal to a "
                               "string manager");
        return status;
    }
    token->lineNo = pp->currentLineNo;
    token->inputStream.base.next = NULL;
    token->inputStream.base.prev = NULL;
    return ppmSTATUS_OK;
}

// Returns the next token of the stream at *front, owned by the caller; *front itself is not
// changed, even at the end of the input, where an EOF token is returned each time. With wantWS
// set, each blank becomes a token of its own; otherwise blanks are recorded as hasLeadingSpace on
// the token after them. On error *token stays NULL.
int32_t ppoBYTE_INPUT_STREAM_GetToken(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front,
                                      ppoTOKEN **token, int wantWS) {
    ppsSCAN scan;
    ppoTOKEN *t = NULL;
    int32_t status, ch, leading = 0;
    *token = NULL;
    scan.pp = pp;
    scan.bis = (ppoBYTE_INPUT_STREAM *)*front;
    for (;;) { /* once per comment */
        ppoBYTE_INPUT_STREAM *current;
        int isComment = 0;
        int32_t commentEnd = 0;
        status = ppoTOKEN_Construct(pp, FILE_NAME, __LINE__,
                                    "ppoPREPROCESSOR_CBIS_GetToken : Creat sematic value.", &t);
        if (status < 0)
            return status;
        scan.length = 0;
        scan.full = 0;
        scan.text[0] = '\0';
        current = _currentStream(scan.bis);
        /* A token at the start of a line (after a newline or a lone carriage
         * return) is separated from the previous line's last token. */
        if (leading || (current && (ppoBYTE_INPUT_STREAM_GetPrevChar(current) == '\n' ||
                                    ppoBYTE_INPUT_STREAM_GetPrevChar(current) == '\r')))
            t->hasLeadingSpace = 1;

        /* Blanks inside the current stream are passed over in place (a
         * carriage return takes the readers: it may end a line). */
        if (!wantWS && scan.bis) {
            ppoBYTE_INPUT_STREAM *bis = scan.bis;
            int32_t at = bis->nextReadPosition;
            while (at < bis->byteCount && (bis->buffer[at] == ' ' || bis->buffer[at] == '\t' ||
                                           bis->buffer[at] == '\v' || bis->buffer[at] == '\f'))
                at++;
            if (at != bis->nextReadPosition) {
                bis->nextReadPosition = at;
                pp->curBIS = bis;
                t->hasLeadingSpace = 1;
            }
        }
        for (;;) {
            status = _get(&scan, &ch);
            if (status < 0)
                goto fail;
            if (ch == ppmEND_OF_INPUT) {
                t->type = ppvTokenType_EOF;
                status = _finish(&scan, t, "<EOF>");
                goto done;
            }
            if (!ppoPREPROCESSOR_isws(ch))
                break;
            if (wantWS) {
                t->type = ppvTokenType_WS;
                status = _finish(&scan, t, "<WS>");
                goto done;
            }
            t->hasLeadingSpace = 1;
        }

        // Text on the line numbered pp->skipLineNo is dropped up to its newline, and the caller
        // gets a newline or EOF token in its place. The test comes after a character has been
        // read, so that currentLineNo is up to date.
        if (pp->skipLine && (int32_t)pp->currentLineNo == pp->skipLineNo) {
            while (ch != '\n' && ch != ppmEND_OF_INPUT) {
                status = _get(&scan, &ch);
                if (status < 0)
                    goto fail;
            }
            t->type = ch == '\n' ? ppvTokenType_NEWLINE : ppvTokenType_EOF;
            status = _finish(&scan, t, ch == '\n' ? "\n" : "<EOF>");
            goto done;
        }

        if (ch == '\n') {
            pp->inLineComment = 0;
            t->type = ppvTokenType_NEWLINE;
            status = _finish(&scan, t, "\n");
            goto done;
        }
        if (_isletter(ch) || ch == '_') {
            _append(&scan, ch);
            _collect(&scan, _isidchar, &status);
            if (status < 0)
                goto fail;
            t->type = ppvTokenType_ID;
        } else if (_isdigit(ch)) {
            status = _number(&scan, ch, &t->type);
            if (status < 0)
                goto fail;
        } else if (ch == '.') {
            int32_t next;
            // A point starts a number when a digit follows, as in .5, and is otherwise a token by
            // itself. The next character is looked at and put back, so that _collect reads all the
            // digits from the start.
            _append(&scan, ch);
            status = _get(&scan, &next);
            if (status < 0)
                goto fail;
            _unget(&scan, next);
            if (_isdigit(next)) {
                _collect(&scan, _isdigit, &status);
                if (status < 0)
                    goto fail;
                status = _get(&scan, &next);
                if (status < 0)
                    goto fail;
                // When _append hits the limit it has stepped the e back already, so the middle
                // branch must not call _unget again.
                if ((next == 'e' || next == 'E') && _append(&scan, next))
                    status = _exponent(&scan);
                else if (next == 'e' || next == 'E')
                    status = ppmSTATUS_OK;
                else
                    _unget(&scan, next);
                if (status < 0)
                    goto fail;
                t->type = ppvTokenType_FLOAT;
            } else {
                t->type = ppvTokenType_PUNC;
            }
        } else if (ppoPREPROCESSOR_isnspunc(ch)) {
            status = _operator(&scan, ch, &isComment, &commentEnd);
            if (status < 0)
                goto fail;
            if (isComment == 1) {
                // Carry the space seen before the comment over to the token after it, since this
                // token is thrown away and a new one is made on the next pass.
                leading = t->hasLeadingSpace;
                ppoTOKEN_Destroy(pp, t);
                t = NULL;
                continue;
            }
            if (isComment == 2) {
                t->type = commentEnd == '\n' ? ppvTokenType_NEWLINE : ppvTokenType_EOF;
                status = _finish(&scan, t, commentEnd == '\n' ? "\n" : "<EOF>");
                goto done;
            }
            t->type = ppvTokenType_PUNC;
        } else if (ppoPREPROCESSOR_ispunc(ch)) {
            _append(&scan, ch);
            t->type = ppvTokenType_PUNC;
        } else {
            _append(&scan, ch);
            // Characters in no class, such as @, get here when phase 0 lets them through, that is
            // while pp->doWeInValidArea is 0; _finish then turns them into punctuators of the
            // skipped line.
            t->type = ppvTokenType_NONE;
        }
        status = _finish(&scan, t, scan.text);
        goto done;
    }
done:
    if (status < 0)
        goto fail;
    *token = t;
    return ppmSTATUS_OK;
fail:
    ppoTOKEN_Destroy(pp, t);
    return status;
}
