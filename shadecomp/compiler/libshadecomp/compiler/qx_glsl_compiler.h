/* The compiler context sloCOMPILER: the first argument of nearly every
 * function of the compiler. It owns two memory pools (general, kept with a
 * cached compiler; per-compile, emptied by each compile's teardown), the
 * interned-string pools, the compile log with its diagnostics and counters,
 * the dump printer with its indentation, and the per-compile state that the
 * other parts of the compiler keep here.
 *
 * Lifecycle: a cached general compiler is created with
 * sloCOMPILER_Construct_General and freed with sloCOMPILER_Destroy_General
 * (create/destroy); each compile re-initialises it with sloCOMPILER_Construct
 * and tears the per-compile part down with sloCOMPILER_Destroy (init/finish
 * on the same record). */
#ifndef QX_GLSL_COMPILER_H
#define QX_GLSL_COMPILER_H

#include <stdarg.h>

#include "qx_glsl_common.h"
#include "qx_glsl_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buckets of each interned-string pool. */
#define slvSTRING_POOL_BUCKETS 211
/* Bytes of the scratch buffer that bounds every formatted log and dump line. */
#define slvLOG_LINE_LIMIT 32769
/* Errors logged at most; a fatal error sets the count to this. */
#define slvMAX_ERRORS 100

/* Bits of sloCOMPILER.stateFlags. */
#define slvSTATE_DEFAULT_BLOCK_UNIFORM 0x01
#define slvSTATE_OUTPUT_WITHOUT_LOCATION 0x02
#define slvSTATE_EARLY_FRAGMENT_TESTS 0x04
#define slvSTATE_INTERPOLATE_AT 0x08
#define slvSTATE_COMPATIBILITY_PROFILE 0x10

/* Storage codes of the default input and output layouts. */
#define slvDEFAULT_OUT_STORAGE 11
#define slvDEFAULT_IN_STORAGE 10

/* A default layout of a direction with its bookkeeping. */
typedef struct slsDEFAULT_IO_LAYOUT {
    slsLAYOUT_QUALIFIER layout;
    uint32_t variableDeclared; /* a variable of this direction was declared */
    uint32_t layoutStatement;  /* a `layout(...) in;` / `out;` statement was seen */
    uint32_t storage;          /* 10 inputs, 11 outputs */
} slsDEFAULT_IO_LAYOUT;

/* Index of the interned strings of one pool by their whole hash, grown with
 * the number of strings so that interning takes constant time however many
 * names a shader has: `size` slots (a power of two), NULL until the pool has
 * many strings or when it could not be allocated (the 211 buckets then
 * serve alone, with the same results). */
typedef struct slsSTRING_INDEX {
    struct slsPOOL_STRING **slots;
    uint32_t size;
    uint32_t count; /* strings of the pool */
} slsSTRING_INDEX;

/* Interned copies of static table texts, found by the text's address: the
 * built-ins a compile declares name the same literals every time. The
 * strings live in the general pool, like the cache itself. */
typedef struct slsSTATIC_STRING {
    const char *text;
    const char *pooled;
} slsSTATIC_STRING;

typedef struct slsSTATIC_STRING_CACHE {
    slsSTATIC_STRING *slots;
    uint32_t size; /* slots, a power of two; 0 before the first text */
    uint32_t count;
} slsSTATIC_STRING_CACHE;

/* Block sizes (header included, in steps of 16 bytes up to 1024) whose
 * freed per-compile blocks are kept for reuse. */
#define slvPOOL_FREE_CLASSES 64

struct sloCOMPILER {
    uint32_t tag;                       /* "CMPL" */
    slsLIST_NODE generalPool;           /* blocks of the general pool */
    slsLIST_NODE privatePool;           /* blocks of the per-compile pool */
    struct slsPOOL_CHUNK *generalChunk; /* chunk the general pool carves from */
    struct slsPOOL_CHUNK *privateChunk; /* chunk the per-compile pool carves from */
    /* Freed per-compile blocks waiting for reuse, one list per block size. */
    struct slsPOOL_BLOCK *privateFree[slvPOOL_FREE_CLASSES];
    uint64_t privateFreeMask;           /* bit c: privateFree[c] is not empty */
    uint32_t patchId;                   /* application patch id (qxGetPatchId) */
    uint32_t langVersion;               /* language version word */
    uint32_t clientApiVersion;          /* client API number */
    uint32_t shaderType;                /* shader kind (converted: 7 -> 1, 8 -> 2) */
    qxSHADER *binary;                   /* object under construction; NULL outside a compile */
    char *log;                          /* log text (qxoOS_Allocate) */
    uint32_t logBufferSize;             /* bytes allocated for log; 0: no log yet */
    uint32_t createDefaultUBO;          /* 1 when the compile's kind is 7 or 8 */
    slsNAME_SPACE *generalBuiltinSpace; /* general built-in space, kept with the cached compiler */
    /* The general built-in function names of the cached compiler's kind and
     * which of them are loaded (general pool, kept with the general part;
     * NULL when every function was loaded at once). */
    struct slsBUILT_IN_FAMILY_INDEX *builtInFamilies;
    slsLIST_NODE generalStringPool[slvSTRING_POOL_BUCKETS];
    uint16_t errorCount; /* errors, internal errors and fatal errors */
    uint16_t warnCount;
    slsLIST_NODE privateStringPool[slvSTRING_POOL_BUCKETS];
    uint32_t compileFlags;
    uint32_t extension1; /* enabled ES-family extension bits */
    uint32_t extension2; /* enabled desktop-family extension bits */
    /* Desktop-family bits an #extension directive asked for (enable or warn)
     * that the compile does not provide; cleared for every compile. */
    uint32_t unprovidedExtension2;
    uint16_t dumpFlags;
    uint16_t dumpOffset; /* dump indentation depth */
    uint32_t scannerState;
    slsLIST_NODE switchScope; /* switch-scope stack, top first; empty head points to itself */
    uint32_t stringCount;     /* source strings */
    char **strings;
    uint32_t currentLineNo;      /* starts at 1 */
    uint32_t currentStringNo;    /* starts at 0 */
    uint32_t charPos;            /* read position of sloCOMPILER_GetChar */
    slsNAME_SPACE *unnamedSpace; /* kind 3 */
    slsNAME_SPACE *builtinSpace; /* per-compile built-in space, kind 1 */
    slsNAME_SPACE *globalSpace;  /* kind 2 */
    slsNAME_SPACE *auxGlobalSpace;
    slsNAME_SPACE *currentSpace;
    slsLAYOUT_QUALIFIER defaultUniformLayout;
    slsLAYOUT_QUALIFIER defaultBufferLayout;
    slsDEFAULT_IO_LAYOUT defaultOutLayout;
    slsDEFAULT_IO_LAYOUT defaultInLayout;
    sloIR_SET *rootSet;  /* IR root: the external declarations */
    uint32_t labelCount; /* last code label handed out */
    uint32_t
        loadingGeneralBuiltIns; /* general mode: allocations and strings go to the general part */
    uint32_t loadingBuiltIns;   /* built-in loading in progress */
    uint32_t redeclaringPerVertex;
    /* The members of a gl_PerVertex redeclaration that End accepted; the
     * instance action applies them to the built-in block once the instance
     * is accepted too. Set by End, cleared by Begin and the instance. */
    slsNAME_SPACE *redeclaredPerVertexMembers;
    uint32_t mainDefined;
    uint32_t debug;              /* "debug" pragma */
    uint32_t optimize;           /* "optimize" pragma */
    uint32_t outputInvariant;    /* all outputs invariant */
    uint32_t outputLocationMask; /* output locations 0 to 31 in use */
    uint32_t maxUniformLocations;
    slsLIST_NODE layoutOffsetList; /* atomic-counter offsets per binding */
    uint32_t unrollFactor;         /* product of the unrolled loops' iteration counts; 1 outside */
    slsLIST_NODE vecConstants[4][4]; /* vector-constant caches */
    slsLIST_NODE sharedVariables;    /* compute `shared` variables */
    slsLIST_NODE dataTypeNameStack;  /* entries pushed by code generation (caller-owned) */
    slsLIST_NODE constantVariables;  /* variables placed in the constant buffer */
    uint32_t constantBufferSize;     /* bytes */
    uint32_t notStagesRelatedLinkError;
    uint32_t stateFlags; /* slvSTATE_* */
    void *debugInfo;     /* debug-information context of the back end */
    sloPREPROCESSOR *preprocessor;
    sloCODE_EMITTER *codeEmitter;
    sloCODE_GENERATOR *codeGenerator;
    /* Indexes of the per-compile and of the general strings (each in its own
     * pool's memory, the general one kept with the general part). */
    slsSTRING_INDEX privateStringIndex;
    slsSTRING_INDEX generalStringIndex;
    slsSTATIC_STRING_CACHE staticStrings; /* kept with the general part */
    /* Set once code generation has started: only then can general built-in
     * functions carry per-compile data that the teardown must clear. */
    uint32_t generalFunctionsTouched;
    /* The general built-in functions this compile looked up or bound a call
     * to: the only ones code generation can give per-compile data. */
    slsNAME *touchedGeneralFunctions;
    /* The function whose body is being parsed (NULL outside bodies): its
     * return statements convert their values to its type. */
    slsNAME *definedFunction;
};

/* An entry of constantVariables: the 32-bit values of one variable placed
 * in the constant buffer. */
typedef struct slsCONSTANT_VARIABLE {
    slsLIST_NODE node;
    slsNAME *name;
    sloIR_CONSTANT *constant;
    uint32_t valueCount;
    const uint32_t *values;
} slsCONSTANT_VARIABLE;

/* ---- Compiler-record driver operations ---------------------------------- */

/* Creates a cached general compiler and loads the general built-ins. */
qxeSTATUS sloCOMPILER_Construct_General(uint32_t kind, uint32_t api, sloCOMPILER **out);
qxeSTATUS sloCOMPILER_LoadGeneralBuiltIns(sloCOMPILER *compiler);
/* Frees a general compiler completely; NULL is accepted. */
qxeSTATUS sloCOMPILER_Destroy_General(sloCOMPILER *compiler);
/* Re-initialises a general compiler for one compile. */
qxeSTATUS sloCOMPILER_Construct(uint32_t kind, uint32_t api, sloCOMPILER *compiler);
/* Frees the per-compile state and keeps the general part; a second call
 * finds nothing to do. */
qxeSTATUS sloCOMPILER_Destroy(sloCOMPILER *compiler);
/* The IR dump of a compile (global names, then the root statement set),
 * printed through the IR dump channel; returns 0. */
qxeSTATUS sloCOMPILER_DumpIR(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_Compile(sloCOMPILER *compiler, uint32_t compileFlags, uint16_t dumpFlags,
                              uint32_t stringCount, char **strings, qxSHADER **out, char **log);
qxeSTATUS sloCOMPILER_GenCode(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_CleanUp(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
qxeSTATUS sloCOMPILER_SetLayout(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_InitializeConstantBuffer(sloCOMPILER *compiler, uint32_t *buffer);
qxeSTATUS sloCOMPILER_CheckProcessorSupported(sloCOMPILER *compiler);
/* Fills and returns the process-wide compiler-version pair. */
const uint32_t *sloCOMPILER_GetVersion(sloCOMPILER *compiler, uint32_t kind);
qxeSTATUS sloCOMPILER_MakeCurrent(sloCOMPILER *compiler, uint32_t stringCount, char **strings);
qxeSTATUS sloCOMPILER_Preprocess(sloCOMPILER *compiler, uint32_t compileFlags, uint16_t dumpFlags,
                                 uint32_t stringCount, char **strings, char **log);

/* ---- Memory -------------------------------------------------------------- */

/* size bytes from the general pool in general mode, else the per-compile
 * pool. On failure reports "not enough memory" and leaves *out unchanged. */
qxeSTATUS sloCOMPILER_Allocate(sloCOMPILER *compiler, size_t size, void **out);
/* The same without the report: for memory the compile can do without (lookup
 * indexes), whose failure must leave the compile and its log unchanged. */
qxeSTATUS sloCOMPILER_TryAllocate(sloCOMPILER *compiler, size_t size, void **out);
/* Process-wide: with `on`, every pool block is an allocation of its own, so
 * that each block's allocation, failure and release can be observed one by
 * one (tests of out-of-memory paths and of node lifetimes); by default blocks
 * are carved from shared chunks. Set it before the first compile. */
void slSetPoolBlockPerAllocation(int on);
/* 1 when every pool block is an allocation of its own: after
 * slSetPoolBlockPerAllocation(1), and always in builds with AddressSanitizer
 * (so that it sees each block's bounds). */
int slPoolBlockPerAllocation(void);
/* Unlinks a pool block from its pool and frees it; NULL is accepted. */
qxeSTATUS sloCOMPILER_Free(sloCOMPILER *compiler, void *p);
qxeSTATUS sloCOMPILER_EmptyMemoryPool(sloCOMPILER *compiler, int general);
qxeSTATUS sloCOMPILER_DestroyConstantVariableList(sloCOMPILER *compiler);
/* Allocation hooks of the generated scanner and parser, on the current
 * compiler's pools. */
void *slMalloc(size_t size);
void *slRealloc(void *p, size_t size);
qxeSTATUS slFree(void *p);

/* ---- Strings and hashing -------------------------------------------------- */

/* One stable pointer per text: the per-compile pool sees the general
 * strings; the general part never sees per-compile strings. */
/* Interns `text`, a literal of a static table (its address never changes
 * and never names another text), remembering the interned copy by address. */
qxeSTATUS sloCOMPILER_AllocateStaticPoolString(sloCOMPILER *compiler, const char *text,
                                               const char **pooled);
qxeSTATUS sloCOMPILER_AllocatePoolString(sloCOMPILER *compiler, const char *text,
                                         const char **pooled);
/* CRC-32 as zlib computes it over length bytes; 0 for length 0. */
uint32_t qxEvaluateCRC32ForShaderString(const char *text, uint32_t length);
/* h = h * 31 + c over the bytes as unsigned, 32-bit wrap-around. */
uint32_t slHashString(const char *text);
/* A hash of an address (interned strings are told apart by address). */
uint32_t slHashAddress(const void *address);

/* A generic chained hash table. */
typedef uint32_t (*slsHTBL_HASH_FUNC)(const void *key);
typedef int (*slsHTBL_COMPARE_FUNC)(const void *entryKey,
                                    const void *key); /* non-zero when equal */
typedef struct slsHTBL_ENTRY {
    slsLIST_NODE node;
    const void *key;
    void *value;
} slsHTBL_ENTRY;
typedef struct slsHTBL {
    slsHTBL_HASH_FUNC hash;
    slsHTBL_COMPARE_FUNC compare;
    slsLIST_NODE *buckets;
    uint32_t count;
    uint32_t reserved;
} slsHTBL;

qxeSTATUS slsHTBL_Create(slsHTBL_HASH_FUNC hash, slsHTBL_COMPARE_FUNC compare, int32_t count,
                         slsHTBL **out);
qxeSTATUS slsHTBL_Initialize(slsHTBL *table, slsHTBL_HASH_FUNC hash, slsHTBL_COMPARE_FUNC compare,
                             int32_t count);
qxeSTATUS slsHTBL_Set(slsHTBL *table, const void *key, void *value);
/* 1 and *out set when found, else 0. */
int slsHTBL_Get(slsHTBL *table, const void *key, slsHTBL_ENTRY **out);
qxeSTATUS slsHTBL_Finalize(slsHTBL *table);
qxeSTATUS slsHTBL_Destroy(slsHTBL *table);

/* ---- Log, reports and dumps ----------------------------------------------- */

qxeSTATUS sloCOMPILER_AddLog(sloCOMPILER *compiler, const char *text);
qxeSTATUS sloCOMPILER_OutputLog(sloCOMPILER *compiler, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
qxeSTATUS sloCOMPILER_VOutputLog(sloCOMPILER *compiler, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
/* Diagnostics: "(line:string) : " (left out for line 0), the kind prefix,
 * the message and a line feed. At most 100 errors are logged. */
qxeSTATUS sloCOMPILER_Report(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             uint32_t reportType, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
qxeSTATUS sloCOMPILER_VReport(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              uint32_t reportType, const char *format, va_list args)
    __attribute__((format(printf, 5, 0)));
/* Reports through the current compiler (the generated scanner's and
 * parser's error hook). */
qxeSTATUS slReport(uint32_t lineNo, uint32_t stringNo, uint32_t reportType, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/* Non-zero when errorCount is not zero. */
int sloCOMPILER_CheckErrorLog(sloCOMPILER *compiler);
/* Prints one dump line (indented four blanks per level) through qxoOS_Print
 * when mask shares a bit with dumpFlags. */
qxeSTATUS sloCOMPILER_Dump(sloCOMPILER *compiler, uint32_t mask, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* Dump lines are off in most compiles: each call site tests the mask before
 * it computes the line's arguments (names looked up in tables, for one). */
static inline int slDumpWanted(const sloCOMPILER *compiler, uint32_t mask) {
    return !compiler || (mask & compiler->dumpFlags) != 0;
}
#define sloCOMPILER_Dump(compiler, mask, ...)                                                      \
    (slDumpWanted((compiler), (mask)) ? (sloCOMPILER_Dump)((compiler), (mask), __VA_ARGS__)        \
                                      : slvSTATUS_OK)
qxeSTATUS sloCOMPILER_VOutputLogDump(sloCOMPILER *compiler, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));
qxeSTATUS sloCOMPILER_IncrDumpOffset(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_DecrDumpOffset(sloCOMPILER *compiler);

/* ---- Current compiler and input -------------------------------------------- */

/* The compiler made current by sloCOMPILER_MakeCurrent (NULL before any). */
sloCOMPILER *sloCOMPILER_GetCurrent(void);
/* The scanner's input function: up to maxSize bytes from the preprocessor;
 * 0 at the end or on failure. */
uint32_t slInput(uint32_t maxSize, char *buffer);
qxeSTATUS sloCOMPILER_GetChar(sloCOMPILER *compiler, int32_t *ch);
qxeSTATUS sloCOMPILER_LoadBuiltIns(sloCOMPILER *compiler);

/* ---- Small accessors --------------------------------------------------------- */

qxeSTATUS sloCOMPILER_GetShaderType(sloCOMPILER *compiler, uint32_t *out);
qxeSTATUS sloCOMPILER_IsCreateDefaultUBO(sloCOMPILER *compiler, uint32_t *out);
/* -2001 when there is no object under construction. */
qxeSTATUS sloCOMPILER_GetBinary(sloCOMPILER *compiler, qxSHADER **out);
/* -21 when main was already defined. */
qxeSTATUS sloCOMPILER_MainDefined(sloCOMPILER *compiler);
uint32_t sloCOMPILER_GetPatchID(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_SetCurrentLineNo(sloCOMPILER *compiler, uint32_t lineNo);
qxeSTATUS sloCOMPILER_SetCurrentStringNo(sloCOMPILER *compiler, uint32_t stringNo);
uint32_t sloCOMPILER_GetCurrentLineNo(sloCOMPILER *compiler);
uint32_t sloCOMPILER_GetCurrentStringNo(sloCOMPILER *compiler);

#ifdef __cplusplus
}
#endif

#endif
