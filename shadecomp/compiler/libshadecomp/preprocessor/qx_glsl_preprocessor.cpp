/* Preprocessor driver: construction, reset, source strings, handing out
 * token texts, built-in macros, extension-table refresh and the dump of the
 * preprocessed text. */
#include "qx_glsl_preprocessor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_syntax.h"

// Turns shader source strings into a queue of tokens and hands their texts out one per call.
// ppoPREPROCESSOR_SetSourceStrings resets the object, fills a new macro table with the built-ins
// and stacks one byte stream per non-empty string. ppoPREPROCESSOR_Parse then refills the output
// list through ppoPREPROCESSOR_PreprocessingFile when that list is empty, and otherwise just pops
// its head. The grammar delivers tokens through the two OutputStreamOfPP functions, which also
// feed the optional text dump. ppoPREPROCESSOR_Reset serves both a new load and destruction, so it
// has to cope with a partly built object. Failures travel as negative statuses.
#define FILE_NAME ppmFILE_PREPROCESSOR

/* Smallest output buffer accepted by sloPREPROCESSOR_Parse: one token text
 * of the longest length, its two blanks and the terminator. */
#define ppmMIN_PARSE_BUFFER 1050

/* Names appended to the supported-extension text when the capability record
 * lists the Android extension pack. */
static const char _androidPackNames[] =
    "GL_KHR_blend_equation_advanced GL_OES_sample_variables GL_OES_shader_image_atomic "
    "GL_OES_shader_multisample_interpolation GL_OES_texture_storage_multisample_2d_array "
    "GL_EXT_geometry_shader GL_EXT_gpu_shader5 GL_EXT_primitive_bounding_box "
    "GL_EXT_shader_io_blocks GL_EXT_tessellation_shader GL_EXT_texture_buffer "
    "GL_EXT_texture_cube_map_array GL_ARB_tessellation_shader ";

// Working copies of the extension tables, shared by all preprocessors of the process.
// ppoPREPROCESSOR_InitExtensionTable overwrites both at the start of a preprocessing run.
slsEXTENSION_INFO ppExtensionTableES[slmES_EXTENSION_COUNT];
slsEXTENSION_INFO ppExtensionTableDesktop[slmDESKTOP_EXTENSION_COUNT];

/* ---- built-in macros ----------------------------------------------------- */

typedef struct ppsBUILTIN_MACRO {
    const char *name;
    const char *value;              /* replacement text, or NULL */
    const char *(*valueFunc)(void); /* computes the replacement text, or NULL */
    uint32_t onlyWhenSupported;     /* defined only when named in the supported text */
} ppsBUILTIN_MACRO;

/* clang-format off */
static const ppsBUILTIN_MACRO _builtinMacros[] = {
    {"GL_ES",                                       "1",  0,                           0},
    {"GL_EXT_texture_array",                        0,    0,                           0},
    {"GL_OES_texture_3D",                           0,    0,                           0},
    {"GL_EXT_frag_depth",                           0,    0,                           0},
    {"GL_OES_EGL_image_external",                   0,    0,                           0},
    {"GL_OES_EGL_image_external_essl3",             0,    0,                           0},
    {"GL_FRAGMENT_PRECISION_HIGH",                  "1",  0,                           0},
    {"GL_EXT_shadow_samplers",                      0,    0,                           0},
    {"GL_TLM_asm",                                  0,    0,                           0},
    {"GL_TLM_half",                                 0,    0,                           0},
    {"GL_TLM_default_tcs",                          0,    0,                           0},
    {"_TLM_IMG_RD_WR_NEED_SW_BORDERCOLOR",          0,    tlmImgRdWrNeedSWBordercolor, 0},
    {"GL_OES_standard_derivatives",                 0,    0,                           1},
    {"GL_KHR_blend_equation_advanced",              "1",  0,                           1},
    {"GL_OES_texture_storage_multisample_2d_array", "1",  0,                           1},
    {"GL_OES_sample_variables",                     "1",  0,                           1},
    {"GL_OES_shader_multisample_interpolation",     "1",  0,                           1},
    {"GL_EXT_gpu_shader5",                          "1",  0,                           1},
    {"GL_EXT_texture_cube_map_array",               "1",  0,                           1},
    {"GL_ARB_explicit_attrib_location",             "1",  0,                           1},
    {"GL_ARB_tessellation_shader",                  "1",  0,                           1},
    {"GL_ARB_uniform_buffer_object",                "1",  0,                           1},
    {"GL_ARB_gpu_shader5",                          "1",  0,                           1},
    {"GL_ARB_compatibility",                        "1",  0,                           1},
    {"GL_EXT_tessellation_shader",                  "1",  0,                           1},
    {"GL_EXT_tessellation_point_size",              "1",  0,                           1},
    {"GL_EXT_geometry_shader",                      "1",  0,                           1},
    {"GL_EXT_geometry_point_size",                  "1",  0,                           1},
    {"GL_ARB_geometry_shader4",                     "1",  0,                           1},
    {"GL_EXT_geometry_shader4",                     "1",  0,                           1},
    {"GL_EXT_shader_io_blocks",                     "1",  0,                           1},
    {"GL_EXT_shader_implicit_conversions",          "1",  0,                           1},
    {"GL_EXT_texture_buffer",                       "1",  0,                           1},
    {"GL_EXT_primitive_bounding_box",               "1",  0,                           1},
    {"GL_ANDROID_extension_pack_es31a",             "1",  0,                           1},
};
/* clang-format on */

/* Bit 56 of the first 64-bit feature word (stored low word first): image
 * reads and writes have a hardware border colour. */
#define ppmHW_BORDER_COLOR_WORD 1
// Word 1 is the high half of the 64-bit value, so bit 56 becomes bit 56 - 32 = 24 of that word.
#define ppmHW_BORDER_COLOR_BIT (1u << 24)

// Yields the replacement text "0" when the capability record reports the hardware border colour,
// and "1" when it does not or when there is no record.
const char *tlmImgRdWrNeedSWBordercolor(void) {
    static const char *cached; /* process-wide; written under the compiler lock */
    // The first answer is kept for the life of the process, so the capabilities must be known
    // before the first source strings are set.
    if (!cached) {
        const qxHW_CAPS *caps = qxGetHWCaps();
        int hwBorder =
            caps && (caps->featureFlags[ppmHW_BORDER_COLOR_WORD] & ppmHW_BORDER_COLOR_BIT);
        cached = hwBorder ? "0" : "1";
    }
    return cached;
}

int ppoPREPROCESSOR_IsDesktopGL(ppoPREPROCESSOR *pp) {
    return sloCOMPILER_GetClientApiVersion(pp->compiler) == slmCLIENT_API_GL;
}

// Places the message at the current line and string number, so both must be up to date before the
// call. The result is OK even for an error report; callers set their own failure status.
int32_t ppoPREPROCESSOR_Report(ppoPREPROCESSOR *pp, uint32_t kind, const char *format, ...) {
    va_list args;
    va_start(args, format);
    sloCOMPILER_VReport(pp->compiler, pp->currentLineNo, pp->currentStringNo, kind, format, args);
    va_end(args);
    return ppmSTATUS_OK;
}

// Multiplies as unsigned so that overflow wraps modulo 2^32 rather than being undefined. Base 2
// with exponent 32 gives 0, base -2 with exponent 3 gives -8, and an exponent of zero or less
// gives 1.
int32_t ppoPREPROCESSOR_Pow(int32_t base, int32_t exponent) {
    uint32_t result = 1u;
    int32_t i;
    for (i = 0; i < exponent; i++)
        result *= (uint32_t)base;
    return (int32_t)result;
}

int32_t ppoPREPROCESSOR_SetDebug(ppoPREPROCESSOR *pp, uint32_t on) {
    (void)pp;
    (void)on;
    return ppmSTATUS_OK;
}

int32_t ppoPREPROCESSOR_SetOptimize(ppoPREPROCESSOR *pp, uint32_t on) {
    (void)pp;
    (void)on;
    return ppmSTATUS_OK;
}

int32_t ppoPREPROCESSOR_SetVersion(ppoPREPROCESSOR *pp, uint32_t version) {
    (void)pp;
    (void)version;
    return ppmSTATUS_OK;
}

/* ---- construction ------------------------------------------------------- */

int32_t ppoPREPROCESSOR_Construct_InitKeyword(ppoPREPROCESSOR *pp) {
    // The texts are stored by position, so their order must match the pointer fields at the start
    // of ppsKEYWORD; a new text needs a new field at the same place. "+" and "-" occur twice
    // because the binary and the unary operators have separate slots.
    static const char *const texts[] = {"#",
                                        "define",
                                        "undef",
                                        "if",
                                        "ifdef",
                                        "ifndef",
                                        "else",
                                        "elif",
                                        "endif",
                                        "error",
                                        "pragma",
                                        "extension",
                                        "version",
                                        "line",
                                        "(",
                                        ")",
                                        "\n",
                                        "defined",
                                        "-",
                                        "+",
                                        "||",
                                        "&&",
                                        "|",
                                        "&",
                                        "==",
                                        "!=",
                                        ">",
                                        "<",
                                        ">=",
                                        "<=",
                                        "<<",
                                        ">>",
                                        "*",
                                        "/",
                                        "%",
                                        "+",
                                        "-",
                                        "~",
                                        "!",
                                        "^",
                                        "<EOF>",
                                        "<WS>",
                                        ",",
                                        "100",
                                        ":",
                                        "require",
                                        "enable",
                                        "warn",
                                        "disable",
                                        "__LINE__",
                                        "__FILE__",
                                        "__VERSION__",
                                        "GL_ES",
                                        "GL_",
                                        "all",
                                        "STDGL",
                                        "debug",
                                        "optimize",
                                        "",
                                        "GL_core_profile",
                                        "GL_compatibility_profile"};
    // Views the leading fields of the structure as an array of string pointers, which holds only
    // while those fields are nothing but pointers.
    const char **slots = (const char **)pp->keywords;
    size_t i;
    // Stops the build when the number of texts and the number of slots differ. Two texts in
    // swapped order still pass, so the order has to be checked by eye.
    static_assert(sizeof(texts) / sizeof(texts[0]) * sizeof(const char *) ==
                      offsetof(ppsKEYWORD, versionUndefined),
                  "one keyword text per slot");
    for (i = 0; i < sizeof(texts) / sizeof(texts[0]); i++) {
        int32_t status = sloCOMPILER_AllocatePoolString(pp->compiler, texts[i], &slots[i]);
        if (status < 0) {
            sloCOMPILER_Report(pp->compiler, 1, 0, ppmREPORT_FATAL,
                               "Failed to start preprocessing.");
            return status;
        }
    }
    pp->keywords->versionUndefined = 0;
    return ppmSTATUS_OK;
}

// Builds the operator table on the heap, one entry per precedence level.
// ppoPREPROCESSOR_Construct_InitKeyword must have run, because the rows copy the pooled keyword
// pointers as they are at this moment.
int32_t ppoPREPROCESSOR_Construct_InitOperator(ppoPREPROCESSOR *pp) {
    ppsKEYWORD *k = pp->keywords;
    // A row holds the operand count and a zero-terminated list of spellings. Its index is the
    // binding strength: lor sits at 0, mul at 9 and the unary operators at 10, so a product binds
    // tighter than a logical or.
    const ppsOPERATOR levels[ppmPRIMARY_LEVEL] = {
        {2, {k->lor, 0}},
        {2, {k->land, 0}},
        {2, {k->bor, 0}},
        {2, {k->bex, 0}},
        {2, {k->band, 0}},
        {2, {k->equal, k->not_equal, 0}},
        {2, {k->lt, k->gt, k->le, k->ge, 0}},
        {2, {k->lshift, k->rshift, 0}},
        {2, {k->plus, k->minus, 0}},
        {2, {k->mul, k->div, k->perc, 0}},
        {1, {k->positive, k->negative, k->banti, k->lanti, k->defined, 0}},
    };
    void *memory = NULL;
    int32_t status, i;
    status =
        sloCOMPILER_Allocate(pp->compiler, sizeof(ppsOPERATOR *) * ppmOPERATOR_LEVELS, &memory);
    if (status < 0)
        goto fail;
    // Cleared and attached to pp before any row is allocated. If a row allocation fails,
    // ppoPREPROCESSOR_Destroy finds the table and skips the entries that are still NULL.
    memset(memory, 0, sizeof(ppsOPERATOR *) * ppmOPERATOR_LEVELS);
    pp->operators = (ppsOPERATOR **)memory;
    for (i = 0; i < ppmPRIMARY_LEVEL; i++) {
        status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppsOPERATOR), &memory);
        if (status < 0)
            goto fail;
        // The levels array is local to this call, so each row is copied into memory that outlives
        // it.
        memcpy(memory, &levels[i], sizeof(ppsOPERATOR));
        pp->operators[i] = (ppsOPERATOR *)memory;
    }
    return ppmSTATUS_OK;
fail:
    sloCOMPILER_Report(pp->compiler, 1, 0, ppmREPORT_FATAL, "Failed to start preprocessing.");
    return status;
}

// Allocates the object, then the supported-extension text, the keywords and the operators. The
// result is stored in *out at the very end, so a caller sees NULL after any failure and never a
// half-built object.
int32_t ppoPREPROCESSOR_Construct(sloCOMPILER *compiler, ppoPREPROCESSOR **out) {
    ppoPREPROCESSOR *pp;
    void *memory = NULL;
    const qxGLSL_CAPS *caps = qxGetGLSLCaps();
    // Without a capability record, or without a list in it, the ES part of the supported text is
    // simply empty.
    const char *listed = (caps && caps->esExtensions) ? caps->esExtensions : "";
    size_t length;
    int32_t status;
    *out = NULL;
    status = sloCOMPILER_Allocate(compiler, sizeof(ppoPREPROCESSOR), &memory);
    if (status < 0)
        goto fail_report;
    memset(memory, 0, sizeof(ppoPREPROCESSOR));
    pp = (ppoPREPROCESSOR *)memory;
    ppoBASE_Init(pp, &pp->base, FILE_NAME, 405, "Created in ppoPREPROCESSOR_Construct",
                 ppvOBJ_PREPROCESSOR);
    // Must be set before the first jump to fail, since ppoPREPROCESSOR_Destroy releases memory and
    // resets settings through this pointer.
    pp->compiler = compiler;
    pp->shortCircuit = 0;

    length = strlen(listed);
    {
        // The name of the pack stands for a group of extensions; finding it in the list makes the
        // names in _androidPackNames count as supported too.
        int withPack = qxoOS_StrStr(listed, "GL_ANDROID_extension_pack_es31a", NULL) != 0;
        /* A desktop compile also supports the desktop extensions the record
         * lists: without them an #extension directive could never turn on
         * a desktop extension the compiler implements. */
        const char *desktop = sloCOMPILER_GetClientApiVersion(compiler) == slmCLIENT_API_GL &&
                                      caps && caps->glExtensions
                                  ? caps->glExtensions
                                  : "";
        const size_t desktopLength = strlen(desktop);
        const size_t packLength = withPack ? sizeof(_androidPackNames) - 1 : 0;
        char *text;
        // The two extra characters are the blank before the desktop list and the terminator. A
        // list of 10 characters, no pack and a desktop list of 5 need 10 + 0 + 1 + 5 + 1 = 17.
        status =
            sloCOMPILER_Allocate(compiler, length + packLength + 1 + desktopLength + 1, &memory);
        if (status < 0)
            goto fail;
        text = (char *)memory;
        // Owned by pp from here on, so the fail path releases it. It keeps the start of the block
        // while the local text pointer moves on.
        pp->supportedExtensions = text;
        memcpy(text, listed, length);
        text += length;
        memcpy(text, _androidPackNames, packLength);
        text += packLength;
        if (desktopLength != 0) {
            *text++ = ' ';
            memcpy(text, desktop, desktopLength);
            text += desktopLength;
        }
        *text = '\0';
    }

    status = sloCOMPILER_Allocate(compiler, sizeof(ppsKEYWORD), &memory);
    if (status < 0)
        goto fail;
    memset(memory, 0, sizeof(ppsKEYWORD));
    // Attached before it is filled, so that a failure while pooling the texts still releases the
    // block.
    pp->keywords = (ppsKEYWORD *)memory;
    status = ppoPREPROCESSOR_Construct_InitKeyword(pp);
    if (status < 0)
        goto fail;
    // Has to follow the keyword step: run earlier, it would copy NULL spellings, and each operator
    // list would end at its first entry.
    status = ppoPREPROCESSOR_Construct_InitOperator(pp);
    if (status < 0)
        goto fail;
    // Starting values that differ from the zeros left by memset; ppoPREPROCESSOR_Reset sets the
    // same ones again for each new source.
    pp->currentLineNo = 1;
    pp->doWeInValidArea = 1;
    pp->version = 100;
    pp->skipLineNo = -1;
    *out = pp;
    return ppmSTATUS_OK;
fail:
    ppoPREPROCESSOR_Destroy(pp);
// Entered directly when the object itself could not be allocated, because there is nothing to
// destroy then.
fail_report:
    sloCOMPILER_Report(compiler, 1, 0, ppmREPORT_FATAL, "Failed to start preprocessing.");
    return status;
}

static void _closeDump(ppoPREPROCESSOR *pp);

// Puts the object back to the state before any source was set and returns the compiler's debug,
// optimize, invariant and extension settings to their defaults. The supported-extension text,
// keywords and operators survive, since they do not depend on the source. NULL is accepted.
int32_t ppoPREPROCESSOR_Reset(ppoPREPROCESSOR *pp) {
    ppoBASE *member;
    if (!pp)
        return ppmSTATUS_OK;
    // Comes before dumpBuffer is emptied below, so that text still waiting there reaches the file.
    if (pp->dumpFile)
        _closeDump(pp);
    // Releases the array of pointers, not the texts, which belong to the caller of
    // ppoPREPROCESSOR_SetSourceStrings.
    if (pp->strings)
        sloCOMPILER_Free(pp->compiler, (void *)pp->strings);
    if (pp->lengths)
        sloCOMPILER_Free(pp->compiler, pp->lengths);
    pp->strings = NULL;
    pp->lengths = NULL;
    pp->count = 0;
    ppoMACRO_MANAGER_Destroy(pp, pp->macroManager);
    pp->macroManager = NULL;
    member = pp->inputStack ? &pp->inputStack->base : NULL;
    // The input stack can hold tokens as well as streams. Tokens go through their own destructor
    // and other members are freed as plain blocks; next is read first because the member is gone
    // afterwards.
    while (member) {
        ppoBASE *next = member->next;
        if (member->objectType == ppvOBJ_TOKEN)
            ppoTOKEN_Destroy(pp, (ppoTOKEN *)member);
        else
            sloCOMPILER_Free(pp->compiler, member);
        member = next;
    }
    pp->inputStack = NULL;
    ppoTOKEN_STREAM_Destroy(pp, pp->outputHead);
    pp->outputHead = pp->outputTail = NULL;
    sloCOMPILER_SetDebug(pp->compiler, 0);
    sloCOMPILER_SetOptimize(pp->compiler, 1);
    sloCOMPILER_SetOutputInvariant(pp->compiler, 0);
    sloCOMPILER_SetUnprovidedExtensions(pp->compiler, 0);
    pp->otherStatementSeen = 0;
    pp->versionSeen = 0;
    pp->curBIS = NULL;
    pp->shortCircuit = 0;
    pp->inLineComment = 0;
    pp->skipLine = 0;
    pp->nonPreprocessorTokenSeen = 0;
    pp->currentStringNo = 0;
    pp->currentLineNo = 1;
    pp->doWeInValidArea = 1;
    pp->version = 100;
    pp->skipLineNo = -1;
    pp->ifDepth = 0;
    pp->expandDepth = 0;
    pp->evalDepth = 0;
    pp->expandedTokens = 0;
    pp->dumpUsed = 0;
    pp->dumpLastLine = 0;
    // An empty string is the sign for _closeDump that no text is waiting.
    pp->dumpBuffer[0] = '\0';
    // keywords is still NULL when construction failed before that block was allocated.
    if (pp->keywords)
        pp->keywords->versionUndefined = 0;
    return ppmSTATUS_OK;
}

// Releases the per-source state through ppoPREPROCESSOR_Reset and then what lives as long as the
// object. It also serves the failure path of ppoPREPROCESSOR_Construct, hence the test before each
// release. The keyword texts belong to the compiler's string pool; only the structure pointing at
// them is freed.
int32_t ppoPREPROCESSOR_Destroy(ppoPREPROCESSOR *pp) {
    int32_t i;
    if (!pp)
        return ppmSTATUS_OK;
    ppoPREPROCESSOR_Reset(pp);
    if (pp->supportedExtensions)
        sloCOMPILER_Free(pp->compiler, pp->supportedExtensions);
    if (pp->operators) {
        // Covers all levels, because a failed ppoPREPROCESSOR_Construct_InitOperator leaves a
        // table filled only in part.
        for (i = 0; i < ppmOPERATOR_LEVELS; i++)
            if (pp->operators[i])
                sloCOMPILER_Free(pp->compiler, pp->operators[i]);
        sloCOMPILER_Free(pp->compiler, pp->operators);
    }
    if (pp->keywords)
        sloCOMPILER_Free(pp->compiler, pp->keywords);
    return sloCOMPILER_Free(pp->compiler, pp);
}

/* ---- source strings -------------------------------------------------------- */

static int _supported(ppoPREPROCESSOR *pp, const char *name) {
    // Matches by substring over the whole text, so separators between the names play no part.
    // Without a text nothing is supported.
    return pp->supportedExtensions && qxoOS_StrStr(pp->supportedExtensions, name, NULL) != 0;
}

// Adds the rows of _builtinMacros to the table as macros without parameters. pp->macroManager must
// exist. The first failure ends the loop and leaves the macros added so far in the table.
static int32_t _installBuiltinMacros(ppoPREPROCESSOR *pp) {
    size_t i;
    int desktop = ppoPREPROCESSOR_IsDesktopGL(pp);
    for (i = 0; i < sizeof(_builtinMacros) / sizeof(_builtinMacros[0]); i++) {
        const ppsBUILTIN_MACRO *row = &_builtinMacros[i];
        const char *name = NULL, *value;
        ppoTOKEN *replacement = NULL;
        ppoMACRO_SYMBOL *symbol = NULL;
        char info[128];
        const char *pooledInfo = NULL;
        int32_t status;
        if (row->onlyWhenSupported && !_supported(pp, row->name))
            continue;
        // Relies on GL_ES being row 0 of _builtinMacros, so that row has to stay first.
        if (i == 0 && desktop)
            continue; /* GL_ES is never defined under desktop GL */
        // The name must come from the string pool because macro lookup compares names by pointer,
        // not by characters.
        status = sloCOMPILER_AllocatePoolString(pp->compiler, row->name, &name);
        if (status < 0)
            return status;
        // valueFunc wins over value. When both are NULL, as for GL_EXT_texture_array, the macro is
        // defined with no replacement token at all.
        value = row->valueFunc ? row->valueFunc() : row->value;
        if (value) {
            status = ppoTOKEN_Construct(pp, FILE_NAME, __LINE__, "Creat for GL_ES.", &replacement);
            if (status < 0)
                return status;
            // An integer token fits every row that has a text, since those texts are "0" or "1"; a
            // row with another kind of text would need its own type.
            replacement->type = ppvTokenType_INT;
            status = sloCOMPILER_AllocatePoolString(pp->compiler, value, &replacement->poolString);
            if (status < 0) {
                // No symbol owns the token yet, so it has to be released here.
                ppoTOKEN_Destroy(pp, replacement);
                return status;
            }
        }
        // The longest row name has 43 characters and the fixed text 50, so 93 and the terminator
        // fit into 128. The buffer is local, which is why a pooled copy is passed on.
        snprintf(info, sizeof(info), "ppoPREPROCESSOR_Construct :add %s into macro symbol.",
                 row->name);
        status = sloCOMPILER_AllocatePoolString(pp->compiler, info, &pooledInfo);
        if (status >= 0)
            status = ppoMACRO_SYMBOL_Construct(pp, FILE_NAME, __LINE__, pooledInfo, name, 0, NULL,
                                               replacement, &symbol);
        // Catches a failure of either step above; in both cases the replacement token still
        // belongs to this function.
        if (status < 0) {
            ppoTOKEN_Destroy(pp, replacement);
            return status;
        }
        ppoMACRO_MANAGER_AddMacroSymbol(pp, pp->macroManager, symbol);
    }
    return ppmSTATUS_OK;
}

// Starts a new run and discards all state of the previous one. lengths may be NULL; each length is
// then measured with strlen, and a NULL string counts as 0. After a failure the parts built so far
// stay in pp until the next reset or destruction.
int32_t ppoPREPROCESSOR_SetSourceStrings(ppoPREPROCESSOR *pp, const char **strings,
                                         const uint32_t *lengths, uint32_t count) {
    void *memory = NULL;
    int32_t status, i;
    ppoPREPROCESSOR_Reset(pp);
    status = ppoMACRO_MANAGER_Construct(pp, FILE_NAME, __LINE__,
                                        "ppoPREPROCESSOR_Construct : Create.", &pp->macroManager);
    if (status < 0)
        goto fail;
    status = _installBuiltinMacros(pp);
    if (status < 0)
        goto fail;
    pp->count = count;
    status = sloCOMPILER_Allocate(pp->compiler, sizeof(uint32_t) * count, &memory);
    if (status < 0)
        goto fail;
    pp->lengths = (uint32_t *)memory;
    status = sloCOMPILER_Allocate(pp->compiler, sizeof(char *) * count, &memory);
    if (status < 0)
        goto fail;
    pp->strings = (const char **)memory;
    for (i = 0; i < (int32_t)count; i++) {
        // Only the pointer is stored, so the caller has to keep the text alive while the
        // preprocessor may still read it.
        pp->strings[i] = strings[i];
        pp->lengths[i] = lengths ? lengths[i] : (strings[i] ? (uint32_t)strlen(strings[i]) : 0u);
        // The length is passed on as int32_t below. Without the cap, 0x80000000 would arrive there
        // as a negative number.
        if (pp->lengths[i] > 0x7FFFFFFFu)
            pp->lengths[i] = 0x7FFFFFFFu;
    }
    // Pushes from last to first so that string 0 ends on top and is read first; three strings
    // stack from the top as 0, 1, 2. The index has to be signed because the loop ends at -1.
    for (i = (int32_t)count - 1; i >= 0; i--) {
        ppoBYTE_INPUT_STREAM *bis = NULL;
        // An empty or NULL string is only worth a warning, and the others keep their own numbers.
        // If all are skipped, the input stack stays NULL and ppoPREPROCESSOR_Parse returns length
        // 0.
        if (pp->lengths[i] == 0 || !pp->strings[i]) {
            ppoPREPROCESSOR_Report(pp, ppmREPORT_WARNING, "file string : %u's length is zero",
                                   (unsigned)i);
            continue;
        }
        status = ppoBYTE_INPUT_STREAM_Construct(
            pp, pp->inputStack, NULL, FILE_NAME, __LINE__,
            "ppoPREPROCESSOR_SetSourceStrings : Creat to init CPP input stream", pp->strings[i], i,
            (int32_t)pp->lengths[i], &bis);
        if (status < 0)
            goto fail;
        // The new stream becomes the top once its construction has succeeded; until then
        // pp->inputStack still names the previous one.
        pp->inputStack = &bis->inputStream;
    }
    return ppmSTATUS_OK;
fail:
    sloCOMPILER_Report(pp->compiler, 1, 0, ppmREPORT_FATAL, "Failed in preprocessing.");
    return status;
}

/* ---- extension tables ------------------------------------------------------ */

int32_t ppoPREPROCESSOR_InitExtensionTable(ppoPREPROCESSOR *pp) {
    size_t i;
    uint32_t api = sloCOMPILER_GetClientApiVersion(pp->compiler);
    // Starts again from the constant tables, so nothing that an earlier run changed in the working
    // copies carries over.
    memcpy(ppExtensionTableES, slExtensionTableES, sizeof(ppExtensionTableES));
    memcpy(ppExtensionTableDesktop, slExtensionTableDesktop, sizeof(ppExtensionTableDesktop));
    // One loop covers both tables: indexes below slmES_EXTENSION_COUNT select ES rows, and the
    // index equal to it selects desktop row 0.
    for (i = 0; i < slmES_EXTENSION_COUNT + slmDESKTOP_EXTENSION_COUNT; i++) {
        slsEXTENSION_INFO *row = i < slmES_EXTENSION_COUNT
                                     ? &ppExtensionTableES[i]
                                     : &ppExtensionTableDesktop[i - slmES_EXTENSION_COUNT];
        // A text row gets all four behaviours or none, depending on the supported text. An
        // enable-only row changes just its enable flag, set for the ES 3.0 API alone. Other rows
        // keep the values of the constant table.
        if (row->refresh == slvEXTENSION_REFRESH_TEXT) {
            uint32_t on = _supported(pp, row->extension) ? 1u : 0u;
            row->enable = row->disable = row->warn = row->require = on;
        } else if (row->refresh == slvEXTENSION_REFRESH_ENABLE_ONLY) {
            row->enable = api == slmCLIENT_API_ES30 ? 1u : 0u;
        }
    }
    return ppmSTATUS_OK;
}

// Refreshes the tables before the grammar runs, because they are shared and may still reflect
// another preprocessor's supported text or API.
int32_t ppoPREPROCESSOR_PreprocessingFile(ppoPREPROCESSOR *pp) {
    ppoPREPROCESSOR_InitExtensionTable(pp);
    return ppoPREPROCESSOR_Group(pp, ppmGROUP_TOP);
}

// Makes the stream the new top, with next leading down the stack and prev up. The stream's own
// links are overwritten, so it must not be part of another list when it is passed in.
int32_t ppoPREPROCESSOR_PushOntoCurrentInputStreamOfPP(ppoPREPROCESSOR *pp,
                                                       ppoINPUT_STREAM *stream) {
    stream->base.prev = NULL;
    stream->base.next = pp->inputStack ? &pp->inputStack->base : NULL;
    if (pp->inputStack)
        pp->inputStack->base.prev = &stream->base;
    pp->inputStack = stream;
    return ppmSTATUS_OK;
}

/* ---- preprocessed-text dump ------------------------------------------------ */

static int _dumpEnabled(void) {
    const qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
    return option && option->dumpPreprocessedText != 0;
}

/* Creates the dump file for the owner only, refusing an existing file or a
 * symbolic link at the path, then lets the abstraction library open it. */
static int32_t _openDump(ppoPREPROCESSOR *pp) {
    char directory[1024];
    char name[64];
    char path[1024 + 1 + 64];
    uint64_t now = 0;
    int fd;
    directory[0] = '\0';
    // Falls back to /tmp when the lookup fails or gives an empty name.
    if (tscGetTemporaryDir(directory) < 0 || directory[0] == '\0')
        qxoOS_StrCopySafe(directory, sizeof(directory), "/tmp");
    directory[sizeof(directory) - 1] = '\0';
    {
        size_t n = strlen(directory);
        // Drops trailing slashes, so "/tmp//" becomes "/tmp", but keeps the first character so
        // that the root directory "/" does not turn into an empty path.
        while (n > 1 && directory[n - 1] == '/')
            directory[--n] = '\0';
    }
    qxoOS_GetTime(&now);
    snprintf(name, sizeof(name), "tlm_gl_%lld.log", (long long)now);
    snprintf(path, sizeof(path), "%s/%s", directory, name);
    // The time value is the only part of the name that varies, so a second dump with the same
    // value finds the file present and gets ppmSTATUS_DUMP_NOT_OPENED instead of mixing its text
    // into the first.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return ppmSTATUS_DUMP_NOT_OPENED;
    close(fd);
    if (qxoOS_Open(NULL, path, qxFILE_CREATE_TEXT, &pp->dumpFile) < 0 || !pp->dumpFile) {
        // An open that reports success without a handle counts as a failure. Leaving NULL here
        // lets the next flush try again.
        pp->dumpFile = NULL;
        return ppmSTATUS_DUMP_NOT_OPENED;
    }
    return ppmSTATUS_OK;
}

// Opens the file on first use, then writes the collected text. The buffer is emptied even when
// opening or writing fails: that text is lost, but there is room again and preprocessing can go
// on.
int32_t ppoWriteBufferToFile(ppoPREPROCESSOR *pp) {
    int32_t status = ppmSTATUS_OK;
    if (!pp->dumpFile && _openDump(pp) < 0)
        status = ppmSTATUS_DUMP_NOT_OPENED;
    else
        status = qxoOS_Write(NULL, pp->dumpFile, strlen(pp->dumpBuffer), pp->dumpBuffer);
    pp->dumpBuffer[0] = '\0';
    pp->dumpUsed = 0;
    return status < 0 ? status : ppmSTATUS_OK;
}

// Runs when input ends and from ppoPREPROCESSOR_Reset. The flush comes before the close and may
// itself create the file, since a text that fitted into the buffer has not been written until now.
static void _closeDump(ppoPREPROCESSOR *pp) {
    if (!_dumpEnabled() && !pp->dumpFile)
        return;
    if (pp->dumpBuffer[0] != '\0')
        ppoWriteBufferToFile(pp);
    if (pp->dumpFile) {
        qxoOS_Close(NULL, pp->dumpFile);
        pp->dumpFile = NULL;
    }
    pp->dumpLastLine = 0;
}

static void _dumpAppend(ppoPREPROCESSOR *pp, const char *text) {
    qxoOS_StrCatSafe(pp->dumpBuffer, sizeof(pp->dumpBuffer), text);
}

/* Dump information of the tokens of the output. */
static const char _outputInformation[] = "Dump for adding this token to the output of cpp.";

/* Appends a token the output owns from now on. */
static int32_t _appendOutput(ppoPREPROCESSOR *pp, ppoTOKEN *copy) {
    // Stamps the position at the time of output over the one the token carried;
    // ppoPREPROCESSOR_Parse later gives this position to the compiler.
    copy->stringNo = pp->currentStringNo;
    copy->lineNo = pp->currentLineNo;
    if (pp->outputTail) {
        pp->outputTail->inputStream.base.next = &copy->inputStream.base;
        copy->inputStream.base.prev = &pp->outputTail->inputStream.base;
    } else {
        pp->outputHead = copy;
    }
    pp->outputTail = copy;
    if (_dumpEnabled()) {
        size_t length = strlen(copy->poolString);
        // dumpUsed counts generously: the text takes its length plus 1 and a blank takes 2, so
        // "int" with a trailing blank adds 3 + 1 + 2 = 6 for 4 characters. The surplus also covers
        // the line break added below, which is not counted itself.
        if (length + pp->dumpUsed > 1019)
            ppoWriteBufferToFile(pp);
        if (pp->dumpLastLine != 0 && (uint32_t)pp->dumpLastLine < pp->currentLineNo)
            _dumpAppend(pp, "\n");
        if (copy->hasLeadingSpace) {
            _dumpAppend(pp, " ");
            pp->dumpUsed += 2;
        }
        _dumpAppend(pp, copy->poolString);
        pp->dumpUsed += (uint32_t)length + 1;
        if (copy->hasTrailingSpace) {
            _dumpAppend(pp, " ");
            pp->dumpUsed += 2;
        }
        pp->dumpLastLine = (int32_t)pp->currentLineNo;
    }
    return ppmSTATUS_OK;
}

// Appends a copy, so the caller still owns the token it passed.
// ppoPREPROCESSOR_MoveToOutputStreamOfPP saves the copy when the caller can give the token away.
int32_t ppoPREPROCESSOR_AddToOutputStreamOfPP(ppoPREPROCESSOR *pp, ppoTOKEN *token) {
    ppoTOKEN *copy = NULL;
    int32_t status = ppoTOKEN_Colon(pp, token, FILE_NAME, __LINE__, _outputInformation, &copy);
    if (status < 0)
        return status;
    return _appendOutput(pp, copy);
}

// Takes over the token itself. Only its own links are cleared, so the caller must have detached
// its neighbours and must not destroy it afterwards.
int32_t ppoPREPROCESSOR_MoveToOutputStreamOfPP(ppoPREPROCESSOR *pp, ppoTOKEN *token) {
    /* The token leaves its list and looks as a copy made for the output. */
    token->inputStream.base.next = NULL;
    token->inputStream.base.prev = NULL;
    token->inputStream.base.file = FILE_NAME;
    token->inputStream.base.line = __LINE__;
    token->inputStream.base.infomation = _outputInformation;
    return _appendOutput(pp, token);
}

/* ---- handing out tokens ----------------------------------------------------- */

int32_t ppoPREPROCESSOR_Parse(ppoPREPROCESSOR *pp, char *buffer, uint32_t size, uint32_t *length) {
    // Hands out one token text per call. Length 0 with an OK status means that this call has no
    // token to give.
    ppoTOKEN *token = NULL;
    size_t textLength, written;
    int32_t status;
    *length = 0;
    // Tested before the output list, so queued tokens are handed out only while an input stack
    // exists; sloPREPROCESSOR_PeekOutput applies the same condition.
    if (!pp->inputStack) {
        _closeDump(pp);
        return ppmSTATUS_OK;
    }
    if (!pp->outputHead) {
        // Probes for one token to tell exhausted input from text that still has to be
        // preprocessed.
        status = pp->inputStack->GetToken(pp, &pp->inputStack, &token, 0);
        if (status < 0)
            goto fail;
        if (!token || token->type == ppvTokenType_EOF) {
            _closeDump(pp);
            ppoTOKEN_Destroy(pp, token);
            return ppmSTATUS_OK;
        }
        // The probe goes back so that the grammar sees it too. The local token is destroyed before
        // the status is tested, which covers success and failure alike.
        status = ppoINPUT_STREAM_UnGetToken(pp, &pp->inputStack, token);
        ppoTOKEN_Destroy(pp, token);
        token = NULL;
        if (status < 0)
            goto fail;
        status = ppoPREPROCESSOR_PreprocessingFile(pp);
        if (status < 0)
            goto fail;
        // Input made up of directives alone can leave no output. The call then ends with length 0
        // and the built-ins are not loaded.
        if (!pp->outputHead)
            return ppmSTATUS_OK;
        // Comes after the grammar has run and before the first of its tokens is handed out, so the
        // compiler has its built-ins when it receives that token.
        status = sloCOMPILER_LoadBuiltIns(pp->compiler);
        if (status < 0)
            goto fail;
    }
    token = pp->outputHead;
    textLength = strlen(token->poolString);
    written = textLength + (token->hasLeadingSpace ? 1u : 0u) + (token->hasTrailingSpace ? 1u : 0u);
    // Equality is refused as well, because the terminator needs one more character: with a size of
    // 1048 the text and its blanks may take 1047. The token stays at the head of the list after
    // this error.
    if (written >= size) {
        sloCOMPILER_Report(pp->compiler, token->lineNo, token->stringNo, ppmREPORT_ERROR,
                           "The token is too long for compiler : %s,max length : %u",
                           token->poolString, (unsigned)size);
        status = ppmSTATUS_PREPROCESSING_ERROR;
        goto fail;
    }
    {
        size_t at = 0;
        if (token->hasLeadingSpace)
            buffer[at++] = ' ';
        memcpy(buffer + at, token->poolString, textLength);
        at += textLength;
        if (token->hasTrailingSpace)
            buffer[at++] = ' ';
        buffer[at] = '\0';
    }
    // Moves the compiler to the position of this token, so that its own messages about the text
    // refer to the right place.
    sloCOMPILER_SetCurrentStringNo(pp->compiler, token->stringNo);
    sloCOMPILER_SetCurrentLineNo(pp->compiler, token->lineNo);
    // The output list holds tokens only, so the base link can be cast back. Head and tail must
    // become NULL together, or the next append would link to a destroyed token.
    pp->outputHead = (ppoTOKEN *)token->inputStream.base.next;
    if (pp->outputHead)
        pp->outputHead->inputStream.base.prev = NULL;
    else
        pp->outputTail = NULL;
    ppoTOKEN_Destroy(pp, token);
    *length = (uint32_t)written;
    return ppmSTATUS_OK;
fail:
    ppoPREPROCESSOR_Report(pp, ppmREPORT_ERROR, "Error in parsing.");
    return status;
}

/* ---- facade -------------------------------------------------------------- */

int sloPREPROCESSOR_PeekOutput(const ppoPREPROCESSOR *pp, uint32_t *lineNo, uint32_t *stringNo,
                               size_t *written) {
    // Looks at the head without removing it or starting any preprocessing, and gives the same
    // length that ppoPREPROCESSOR_Parse would return. With a NULL pp or nothing queued it returns
    // 0 and leaves the three results untouched.
    const ppoTOKEN *token = pp ? pp->outputHead : NULL;
    if (!token || !pp->inputStack)
        return 0;
    *lineNo = token->lineNo;
    *stringNo = token->stringNo;
    *written = strlen(token->poolString) + (token->hasLeadingSpace ? 1u : 0u) +
               (token->hasTrailingSpace ? 1u : 0u);
    return 1;
}

int32_t sloPREPROCESSOR_Construct(sloCOMPILER *compiler, ppoPREPROCESSOR **pp) {
    if (!compiler || !pp)
        return ppmSTATUS_INVALID_ARGUMENT;
    return ppoPREPROCESSOR_Construct(compiler, pp);
}

int32_t sloPREPROCESSOR_Destroy(sloCOMPILER *compiler, ppoPREPROCESSOR *pp) {
    (void)compiler;
    // The type tag set during construction rejects pointers to other preprocessor objects. Memory
    // is released through the compiler stored in pp, which is why the argument is not needed.
    if (!pp || pp->base.objectType != ppvOBJ_PREPROCESSOR)
        return ppmSTATUS_INVALID_ARGUMENT;
    return ppoPREPROCESSOR_Destroy(pp);
}

// Passes no lengths, so each string must be zero-terminated. A count of 0 is refused here, before
// any state of the previous run is discarded.
int32_t sloPREPROCESSOR_SetSourceStrings(ppoPREPROCESSOR *pp, uint32_t count, char **strings) {
    if (!pp || !strings || count == 0 || pp->base.objectType != ppvOBJ_PREPROCESSOR)
        return ppmSTATUS_INVALID_ARGUMENT;
    return ppoPREPROCESSOR_SetSourceStrings(pp, (const char **)strings, NULL, count);
}

int32_t sloPREPROCESSOR_Parse(ppoPREPROCESSOR *pp, int32_t size, char *buffer, int32_t *length) {
    uint32_t written = 0;
    int32_t status;
    if (!pp || !buffer || !length)
        return ppmSTATUS_INVALID_ARGUMENT;
    // The comparison is signed, so a negative size is turned away here before the cast below could
    // make it a huge one.
    if (size < ppmMIN_PARSE_BUFFER) {
        sloCOMPILER_Report(pp->compiler, 1, 0, ppmREPORT_INTERNAL,
                           "sloPREPROCESSOR_Parse : The output buffer is too small.please set to "
                           "more than %d",
                           ppmMIN_PARSE_BUFFER);
        return ppmSTATUS_PREPROCESSING_ERROR;
    }
    // Two characters of the buffer are held back: the smallest size, 1050, is passed on as 1048.
    // The length is stored after a failure too and is 0 then, as it is set only once a text has
    // been copied.
    status = ppoPREPROCESSOR_Parse(pp, buffer, (uint32_t)size - 2u, &written);
    *length = (int32_t)written;
    return status;
}

/* ---- dumps ------------------------------------------------------------------ */

int32_t ppoPREPROCESSOR_DumpOutputStream(ppoPREPROCESSOR *pp) {
    return pp->outputHead ? ppoTOKEN_Dump(pp, pp->outputHead) : ppmSTATUS_OK;
}

// Writes the state as tagged text to the compiler's dump. Each step runs only while the status is
// not negative, so the first failure skips the rest, is reported once and becomes the result.
int32_t ppoPREPROCESSOR_Dump(ppoPREPROCESSOR *pp) {
    sloCOMPILER *c = pp->compiler;
    int32_t status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<PP>");
    if (status >= 0)
        status = ppoBASE_Dump(pp, &pp->base);
    if (status >= 0)
        status = ppoMACRO_MANAGER_Dump(pp, pp->macroManager);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<TheInputStack>");
    if (status >= 0)
        status = ppoINPUT_STREAM_Dump(pp, pp->inputStack);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "</TheInputStack>");
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<LastTokenString no=\"%d\" />",
                                  (int)pp->currentStringNo);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<LastTokenLine no=\"%d\" />",
                                  (int)pp->currentLineNo);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<OutputList>");
    if (status >= 0)
        status = ppoPREPROCESSOR_DumpOutputStream(pp);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<OutputList>");
    if (status >= 0)
        status =
            sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<Version version=\"%d\" />", (int)pp->version);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<Legal doWeInValidArea=\"%d\" />",
                                  (int)pp->doWeInValidArea);
    if (status >= 0)
        status = sloCOMPILER_Dump(
            c, ppmDUMP_OBJECTS,
            "<HasAnyStatementOtherThanVersionStatementHaveAppeared appeared=\"%d\" />",
            (int)pp->otherStatementSeen);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS,
                                  "<HasVersionStatementHaveAppeared appeared=\"%d\" />",
                                  (int)pp->versionSeen);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS,
                                  "<NonPreprocessorStatementHasAlreadyAppeared appeared=\"%d\" />",
                                  (int)pp->nonPreprocessorTokenSeen);
    if (status >= 0)
        status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "</PP>");
    if (status < 0)
        sloCOMPILER_Report(c, 1, 0, ppmREPORT_FATAL, "Error in dumping preprocessor.");
    return status;
}
