/* The compiler record's life (general compiler, per-compile
 * re-initialisation and teardown) and the driver of one front-end run. */
#include <string.h>

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "qx_glsl_name.h"
#include "qx_glsl_subsystems.h"

/* Language version words. */
#define slvVERSION_ES_100 0x01010000u
// Bits 8 to 15 hold the language family (1 for desktop, as _IsDesktop tests) and the upper 16 bits
// grow with the version. Two words can therefore be ordered by plain comparison only once both are
// known to belong to one family.
#define slvVERSION_DESKTOP_110 0x01010100u
/* Two-letter family codes of the compiler-version pair. */
#define slvFAMILY_GL 0x4C47u
// The first letter sits in the low byte: 0x45 is 'E' and 0x53 is 'S', so the letters read in order
// in little-endian memory.
#define slvFAMILY_ES 0x5345u
/* Client API of desktop OpenGL. */
#define slvCLIENT_API_DESKTOP 7

/* The compiler-version pair, rewritten by every sloCOMPILER_GetVersion.
 * One pair per thread: the precompiled path asks for it without the
 * front-end lock, so a shared pair would be written by several threads at
 * once. */
static thread_local uint32_t _CompilerVersion[2];

// Looks at bits 8 to 15 alone: 0x01010100 gives 1 and is desktop, 0x01010000 gives 0 and is ES.
static int _IsDesktop(uint32_t langVersion) {
    return ((langVersion >> 8) & 0xFF) == 1;
}

// Returns a pointer into the calling thread's pair, so the result must be used or copied before
// the same thread calls again. Word 0 packs the kind above the family code (kind 2 for an ES
// shader gives 0x00025345) and word 1 is the language version.
const uint32_t *sloCOMPILER_GetVersion(sloCOMPILER *compiler, uint32_t kind) {
    if (compiler) {
        _CompilerVersion[0] =
            (kind << 16) | (_IsDesktop(compiler->langVersion) ? slvFAMILY_GL : slvFAMILY_ES);
        _CompilerVersion[1] = compiler->langVersion;
    } else {
        // With no compiler there is no language version to read, so the pair describes ES 1.00.
        _CompilerVersion[0] = (kind << 16) | slvFAMILY_ES;
        _CompilerVersion[1] = slvVERSION_ES_100;
    }
    return _CompilerVersion;
}

/* Makes every per-compile list head of a zeroed record empty. */
static void _InitializePerCompileLists(sloCOMPILER *compiler) {
    // A zeroed head is not an empty list: slsLIST_IsEmpty compares next with the head's own
    // address, so NULL links would count as content and the teardown loops would follow them. This
    // has to run after each memset of the record and before anything can fail into a teardown.
    slsLIST_Initialize(&compiler->privatePool);
    for (int i = 0; i < slvSTRING_POOL_BUCKETS; ++i)
        slsLIST_Initialize(&compiler->privateStringPool[i]);
    slsLIST_Initialize(&compiler->switchScope);
    slsLIST_Initialize(&compiler->layoutOffsetList);
    for (int g = 0; g < 4; ++g)
        for (int l = 0; l < 4; ++l)
            slsLIST_Initialize(&compiler->vecConstants[g][l]);
    slsLIST_Initialize(&compiler->sharedVariables);
    slsLIST_Initialize(&compiler->dataTypeNameStack);
    slsLIST_Initialize(&compiler->constantVariables);
}

/* Frees every record of a list whose records are pool blocks starting with
 * their list node, and leaves the list empty. */
static void _FreeRecordList(sloCOMPILER *compiler, slsLIST_NODE *list) {
    // Takes the first node again on each round instead of walking, because the node's links
    // disappear with its block. Detaching first keeps the remaining ring intact while the block is
    // freed.
    while (!slsLIST_IsEmpty(list)) {
        slsLIST_NODE *node = list->next;
        slsLIST_Detach(node);
        sloCOMPILER_Free(compiler, node);
    }
}

/* The parts that the per-compile teardown and the general destruction
 * share. */
static void _DestroySharedParts(sloCOMPILER *compiler) {
    // Each part is tested before it is destroyed and its pointer cleared afterwards. This lets the
    // function serve a record whose construction stopped halfway, and lets
    // sloCOMPILER_Destroy_General run after sloCOMPILER_Destroy without releasing anything twice.
    if (compiler->codeEmitter) {
        sloCODE_EMITTER_Destroy(compiler, compiler->codeEmitter);
        compiler->codeEmitter = NULL;
    }
    if (compiler->preprocessor) {
        sloPREPROCESSOR_Destroy(compiler, compiler->preprocessor);
        compiler->preprocessor = NULL;
    }
    // sloCOMPILER_Compile clears this pointer once the caller owns the object, so an object found
    // here was never handed over and still belongs to the record.
    if (compiler->binary) {
        qxSHADER_Destroy(compiler->binary);
        compiler->binary = NULL;
    }
    // Still set only if the log was not passed on by _HandOverLog. It is an OS allocation, not a
    // pool block, so emptying the pools would not release it.
    if (compiler->log) {
        qxoOS_Free(NULL, compiler->log);
        compiler->log = NULL;
    }
    compiler->logBufferSize = 0;
    if (compiler->rootSet) {
        sloIR_SET_Destroy(compiler, (sloIR_BASE *)compiler->rootSet);
        compiler->rootSet = NULL;
    }
    if (compiler->unnamedSpace) {
        slsNAME_SPACE_Destory(compiler, compiler->unnamedSpace);
        compiler->unnamedSpace = NULL;
    }
    // A successful compile has already given the context away or destroyed it, and cleared the
    // field.
    if (compiler->debugInfo) {
        tscDIDestroyContext(compiler->debugInfo);
        compiler->debugInfo = NULL;
    }
    /* Vector-constant caches: their entries are pool blocks. */
    for (int g = 0; g < 4; ++g)
        for (int l = 0; l < 4; ++l)
            _FreeRecordList(compiler, &compiler->vecConstants[g][l]);
}

// The entries are pool blocks, so this must run before the per-compile pool is emptied. The buffer
// size is reset along with constantVariables because it describes the storage for those entries'
// values.
static void _FreeBookkeepingLists(sloCOMPILER *compiler) {
    _FreeRecordList(compiler, &compiler->switchScope);
    _FreeRecordList(compiler, &compiler->layoutOffsetList);
    _FreeRecordList(compiler, &compiler->sharedVariables);
    _FreeRecordList(compiler, &compiler->constantVariables);
    compiler->constantBufferSize = 0;
}

/* True when a general built-in function carries code-generation data of
 * the compile that ends. */
static int _HasCompileData(const slsNAME *name) {
    // Reads the function member of the name's union, so the name must be a function. One non-zero
    // field is enough to call for a reset.
    const slsNAME_FUNCTION_INFO *info = &name->u.funcInfo;
    return name->isCounted || name->useAsAttribute || name->logicalRegs || info->funcObject ||
           info->genData || info->subroutineData;
}

/* The general built-in functions outlive the compile: those it reached get
 * their per-compile state (and that of their parameters and locals) reset to
 * how the general built-ins were loaded, and leave the touched list. */
static void _ResetGeneralFunctions(sloCOMPILER *compiler, int codeGenerated) {
    // The list head is cleared before the walk, and each name's link and list mark are cleared
    // during it, so the next compile can enter the same functions again.
    slsNAME *name = compiler->touchedGeneralFunctions;
    compiler->touchedGeneralFunctions = NULL;
    while (name != NULL) {
        // Read before touchedNext is cleared, otherwise the walk would end after the first name.
        slsNAME *next = name->touchedNext;
        name->touchedNext = NULL;
        name->onTouchedList = 0;
        // Names are unlinked in either case, but the reset is done only when code generation had
        // started and this function really carries data from it. Functions that were merely looked
        // up during parsing skip the walk over their local space.
        if (codeGenerated && _HasCompileData(name)) {
            slsNAME_Initialize(compiler, name, 0);
            slsNAME_SPACE *local = name->u.funcInfo.localSpace;
            if (local) {
                slmLIST_FOR_EACH(&local->names, localNode)
                    slsNAME_Initialize(compiler, (slsNAME *)localNode, 0);
            }
        }
        name = next;
    }
}

// Ends one compile but keeps the record, the general built-ins and the general pool, so that
// sloCOMPILER_Construct can prepare the same record for the next shader. Objects with their own
// destroy call go first, then the list entries, and last the pool that holds what remains.
qxeSTATUS sloCOMPILER_Destroy(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_OK;
    _DestroySharedParts(compiler);
    // The flag is set by sloCOMPILER_GenCode once a generator exists. A compile that failed while
    // parsing therefore only gets its touched functions unlinked.
    _ResetGeneralFunctions(compiler, compiler->generalFunctionsTouched != 0);
    compiler->generalFunctionsTouched = 0;
    if (compiler->builtinSpace) {
        slsNAME_SPACE_Destory(compiler, compiler->builtinSpace);
        compiler->builtinSpace = NULL;
    }
    compiler->globalSpace = NULL;
    compiler->auxGlobalSpace = NULL;
    // The built-in and global spaces are gone, so the general space is the one that current-space
    // users can still reach.
    compiler->currentSpace = compiler->generalBuiltinSpace;
    _FreeBookkeepingLists(compiler);
    slsLIST_Initialize(&compiler->dataTypeNameStack);
    // The second argument picks the pool: 0 for the per-compile blocks, 1 for the general ones.
    // The string bucket heads are made empty right afterwards because their links led to nodes in
    // the released blocks.
    sloCOMPILER_EmptyMemoryPool(compiler, 0);
    for (int i = 0; i < slvSTRING_POOL_BUCKETS; ++i)
        slsLIST_Initialize(&compiler->privateStringPool[i]);
    /* The index was a block of the per-compile pool. */
    memset(&compiler->privateStringIndex, 0, sizeof compiler->privateStringIndex);
    return slvSTATUS_OK;
}

// Releases both the per-compile and the general part and then the record itself, so the pointer is
// dead after this call. It also accepts a record that sloCOMPILER_Construct_General left half
// built, since each space is tested before it is destroyed.
qxeSTATUS sloCOMPILER_Destroy_General(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_OK;
    _DestroySharedParts(compiler);
    if (compiler->builtinSpace) {
        slsNAME_SPACE_Destory(compiler, compiler->builtinSpace);
        compiler->builtinSpace = NULL;
    }
    // Goes after builtinSpace, which was constructed with this space as its parent. The general
    // functions need no reset here because they do not outlive this call.
    if (compiler->generalBuiltinSpace) {
        slsNAME_SPACE_Destory(compiler, compiler->generalBuiltinSpace);
        compiler->generalBuiltinSpace = NULL;
    }
    _FreeBookkeepingLists(compiler);
    /* Per-compile blocks left by a compile that was not torn down, then the
     * general part. */
    sloCOMPILER_EmptyMemoryPool(compiler, 0);
    sloCOMPILER_EmptyMemoryPool(compiler, 1);
    slCleanupKeywords();
    compiler->tag = 0;
    return qxoOS_Free(NULL, compiler);
}

qxeSTATUS sloCOMPILER_LoadGeneralBuiltIns(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    // The caller's current space is put back before the status is tested, so a failed load does
    // not leave later declarations going into the general space.
    slsNAME_SPACE *saved = compiler->currentSpace;
    compiler->currentSpace = compiler->generalBuiltinSpace;
    compiler->loadingGeneralBuiltIns = 1;
    compiler->loadingBuiltIns = 1;
    qxeSTATUS status = slLoadGeneralBuiltIns(compiler, compiler->shaderType);
    /* Every function is there now: none loads again on its first lookup. */
    compiler->builtInFamilies = NULL;
    compiler->currentSpace = saved;
    if (status < 0)
        return status;
    compiler->loadingGeneralBuiltIns = 0;
    compiler->loadingBuiltIns = 0;
    return slvSTATUS_OK;
}

// Creates the long-lived part of a compiler: record, general pools and general built-in space. The
// result cannot compile yet; sloCOMPILER_Construct must add the global space, preprocessor and
// emitter for each shader. On failure nothing is left allocated and the caller's pointer is NULL.
qxeSTATUS sloCOMPILER_Construct_General(uint32_t kind, uint32_t api, sloCOMPILER **out) {
    if (!out)
        return slvSTATUS_INVALID_ARGUMENT;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, sizeof(sloCOMPILER), &p);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    sloCOMPILER *compiler = (sloCOMPILER *)p;
    // Zeroing comes before the first step that can fail, so the error path finds NULL for every
    // part not made yet.
    memset(compiler, 0, sizeof *compiler);
    compiler->tag = slvTAG_COMPILER;
    compiler->clientApiVersion = api;
    // This converted kind lasts as long as the record: sloCOMPILER_Construct keeps it instead of
    // converting the kind it is given.
    compiler->shaderType = _convertShaderType(kind);
    slsLIST_Initialize(&compiler->generalPool);
    // Set before the space's name is allocated, because the general space and its name have to
    // survive the emptying of the per-compile pool.
    compiler->loadingGeneralBuiltIns = 1;
    for (int i = 0; i < slvSTRING_POOL_BUCKETS; ++i)
        slsLIST_Initialize(&compiler->generalStringPool[i]);
    // The per-compile lists are needed even now, since sloCOMPILER_Destroy_General walks them
    // although no compile may ever have been set up.
    _InitializePerCompileLists(compiler);

    const char *spaceName = NULL;
    status = sloCOMPILER_AllocatePoolString(compiler, "General BuiltIn Space", &spaceName);
    if (status < 0)
        goto OnError;
    // The NULL parent makes this the root of the chain: the built-in space hangs below it and the
    // global space below that one.
    status = slsNAME_SPACE_Construct(compiler, spaceName, NULL, 1, &compiler->generalBuiltinSpace);
    if (status < 0)
        goto OnError;
    compiler->currentSpace = compiler->generalBuiltinSpace;

    compiler->loadingGeneralBuiltIns = 1;
    compiler->loadingBuiltIns = 1;
    /* The converted kind: a slot made by kind 7 or 8 serves kinds 1 and 2
     * too, and needs their stage's functions and default precisions. */
    status = slPrepareGeneralBuiltIns(compiler, compiler->shaderType);
    if (status < 0)
        goto OnError;
    compiler->loadingGeneralBuiltIns = 0;
    compiler->loadingBuiltIns = 0;
    *out = compiler;
    return slvSTATUS_OK;

OnError:
    // This frees the record as well, so nothing may be read through compiler afterwards; the
    // status to return is held in a local.
    sloCOMPILER_Destroy_General(compiler);
    *out = NULL;
    return status;
}

// Prepares a record from sloCOMPILER_Construct_General for one compile. An earlier compile must
// have been ended with sloCOMPILER_Destroy, since the per-compile fields are overwritten without
// being released. On failure the per-compile part is torn down and the general part stays usable
// for another attempt.
qxeSTATUS sloCOMPILER_Construct(uint32_t kind, uint32_t api, sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;

    /* Keep the general part; zero the rest. The kept list heads return to the
     * same address, so their circular links stay valid. */
    const uint32_t keptKind = compiler->shaderType;
    // The copy is only a store for the two links. The ring's first and last nodes still point at
    // the head inside the record, so no list operation may be used on the copy or on the head
    // until it is restored.
    const slsLIST_NODE keptPool = compiler->generalPool;
    struct slsPOOL_CHUNK *keptChunk = compiler->generalChunk;
    slsLIST_NODE keptStrings[slvSTRING_POOL_BUCKETS];
    memcpy(keptStrings, compiler->generalStringPool, sizeof keptStrings);
    slsNAME_SPACE *keptSpace = compiler->generalBuiltinSpace;
    struct slsBUILT_IN_FAMILY_INDEX *keptFamilies = compiler->builtInFamilies;
    const slsSTRING_INDEX keptIndex = compiler->generalStringIndex;
    const slsSTATIC_STRING_CACHE keptStatic = compiler->staticStrings;
    // A general field that is not saved above and restored below is lost here, so a new field
    // meant to outlive a compile needs both lines.
    memset(compiler, 0, sizeof *compiler);
    compiler->shaderType = keptKind;
    compiler->generalPool = keptPool;
    compiler->generalChunk = keptChunk;
    memcpy(compiler->generalStringPool, keptStrings, sizeof keptStrings);
    compiler->generalBuiltinSpace = keptSpace;
    compiler->builtInFamilies = keptFamilies;
    compiler->generalStringIndex = keptIndex;
    compiler->staticStrings = keptStatic;

    compiler->tag = slvTAG_COMPILER;
    compiler->patchId = *qxGetPatchId();
    // The starting version, in force until sloCOMPILER_Compile picks the desktop one for client
    // API 7 or parsing changes it.
    compiler->langVersion = slvVERSION_ES_100;
    compiler->clientApiVersion = api;
    // Must come from the kind argument: shaderType holds the converted kind, in which 7 and 8 can
    // no longer be told from 1 and 2.
    compiler->createDefaultUBO = (kind == 7 || kind == 8) ? 1 : 0;
    _InitializePerCompileLists(compiler);
    compiler->currentSpace = keptSpace;

    // Declared ahead of the first goto because C++ does not allow a jump past an initialised
    // variable.
    qxeSTATUS status;
    const char *name = NULL;
    const qxGLSL_CAPS *caps = NULL;
    void *context = NULL;
    status = sloCOMPILER_AllocatePoolString(compiler, "Unnamed Space", &name);
    if (status < 0)
        goto OnError;
    status = slsNAME_SPACE_Construct(compiler, name, NULL, 3, &compiler->unnamedSpace);
    if (status < 0)
        goto OnError;
    status = sloCOMPILER_AllocatePoolString(compiler, "BuiltIn Space", &name);
    if (status < 0)
        goto OnError;
    // The spaces are made from the outside in, as each needs its parent to exist: general
    // built-ins, then this one, then the global space.
    status = slsNAME_SPACE_Construct(compiler, name, compiler->generalBuiltinSpace, 1,
                                     &compiler->builtinSpace);
    if (status < 0)
        goto OnError;
    compiler->currentSpace = compiler->builtinSpace;
    status = sloCOMPILER_AllocatePoolString(compiler, "Global Space", &name);
    if (status < 0)
        goto OnError;
    status =
        slsNAME_SPACE_Construct(compiler, name, compiler->builtinSpace, 2, &compiler->globalSpace);
    if (status < 0)
        goto OnError;

    /* Default layouts and location limits. */
    caps = qxGetGLSLCaps();
    compiler->defaultUniformLayout.ids = 0x90000;
    compiler->defaultBufferLayout.ids = 0x90000;
    // In these layout fields -1 means not declared. The zero left by the memset could not be told
    // from a declared value of 0; sloCOMPILER_SetLayout makes that distinction for the
    // tessellation fields.
    compiler->defaultOutLayout.layout.geometryPrimitive = -1;
    compiler->defaultOutLayout.layout.maxVertices = -1;
    compiler->defaultOutLayout.layout.vertices = -1;
    compiler->defaultInLayout.layout.tessPrimitiveMode = -1;
    compiler->defaultInLayout.layout.tessVertexSpacing = -1;
    compiler->defaultInLayout.layout.tessOrdering = -1;
    compiler->defaultInLayout.layout.geometryPrimitive = -1;
    compiler->defaultInLayout.layout.invocations = -1;
    compiler->defaultOutLayout.layout.maxPatchVertices =
        (int32_t)caps->limits[qxGLSL_MAX_PATCH_VERTICES];
    compiler->defaultInLayout.layout.maxPatchVertices =
        (int32_t)caps->limits[qxGLSL_MAX_PATCH_VERTICES];
    compiler->defaultOutLayout.storage = slvDEFAULT_OUT_STORAGE;
    compiler->defaultInLayout.storage = slvDEFAULT_IN_STORAGE;
    compiler->maxUniformLocations = caps->limits[qxGLSL_MAX_UNIFORM_LOCATIONS];
    compiler->unrollFactor = 1;

    /* Without a debug-information context the compile goes on without debug
     * information. */
    if (tscDIConstructContext(NULL, NULL, &context) != 0) {
        tscDIDestroyContext(context);
        context = NULL;
    }
    compiler->debugInfo = context;

    status = sloIR_SET_Construct(compiler, 1, 0, 0, &compiler->rootSet);
    if (status < 0)
        goto OnError;
    compiler->notStagesRelatedLinkError = 0;

    status = sloPREPROCESSOR_Construct(compiler, &compiler->preprocessor);
    if (status < 0)
        goto OnError;
    status = sloCODE_EMITTER_Construct(compiler, &compiler->codeEmitter);
    if (status < 0)
        goto OnError;
    return slvSTATUS_OK;

OnError:
    // Works at any point of the construction, since parts not reached yet are still NULL or empty
    // lists.
    sloCOMPILER_Destroy(compiler);
    return status;
}

/* Hands the log over to the caller (when it asked for it). */
static void _HandOverLog(sloCOMPILER *compiler, char **log) {
    // Without a place to put it the log stays with the record and is freed by the teardown.
    // Otherwise the caller owns it from here on, and gets NULL when nothing was logged.
    if (!log)
        return;
    *log = compiler->log;
    compiler->log = NULL;
    compiler->logBufferSize = 0;
}

/* The stage extension check: geometry shaders need the geometry extension
 * and tessellation shaders the tessellation extension below the versions
 * that include them. */
static void _CheckStageExtensions(sloCOMPILER *compiler) {
    // The family is decided first because the limits differ. Desktop words have 01 in bits 8 to
    // 15, so 0x010500FF lies just below 0x01050100: that word already takes the second range, and
    // 0x04000100 takes the third.
    const uint32_t word = compiler->langVersion;
    int geometryOk, tessellationMissing;
    if (_IsDesktop(word)) {
        if (word <= 0x010500FFu) {
            geometryOk = (compiler->extension2 & 0xC0) != 0;
            tessellationMissing = (compiler->extension2 & 0x4) == 0;
        } else if (word <= 0x040000FFu) {
            geometryOk = 1;
            tessellationMissing = (compiler->extension2 & 0x4) == 0;
        } else {
            geometryOk = 1;
            tessellationMissing = 0;
        }
    } else if (word <= 0x0301FFFFu) {
        // One enabled bit of a mask is enough. The masks share bit 0x4000, so that bit alone
        // satisfies both the geometry and the tessellation check.
        geometryOk = (compiler->extension1 & 0x104000) != 0;
        tessellationMissing = (compiler->extension1 & 0x1C000) == 0;
    } else {
        geometryOk = 1;
        tessellationMissing = 0;
    }
    const uint32_t kind = compiler->shaderType;
    if ((kind == 9 || kind == 10) && tessellationMissing)
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_ERROR,
                           "TESSELLATION extension is not enabled.");
    if (kind == 11 && !geometryOk)
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_ERROR, "GEOMETRY extension is not enabled.");
}

// The status is success even when the stage is not supported; the outcome shows only in the
// reported errors.
qxeSTATUS sloCOMPILER_CheckProcessorSupported(sloCOMPILER *compiler) {
    if (compiler)
        _CheckStageExtensions(compiler);
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_DumpIR(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "Dump IR");
    slsNAME_SPACE_Dump(compiler, compiler->globalSpace);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "--------Root tree------");
    if (compiler->rootSet)
        sloIR_SET_Dump(compiler, (sloIR_BASE *)compiler->rootSet);
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "------Root tree end-----");
    return slvSTATUS_OK;
}

// Runs one shader through parsing, code generation and packing on a record fresh from
// sloCOMPILER_Construct. On success the caller owns the object. On failure the output stays NULL
// and a partly built object remains in compiler->binary until sloCOMPILER_Destroy. The log goes to
// the caller in both cases, except when an argument is missing.
qxeSTATUS sloCOMPILER_Compile(sloCOMPILER *compiler, uint32_t compileFlags, uint16_t dumpFlags,
                              uint32_t stringCount, char **strings, qxSHADER **out, char **log) {
    if (!compiler || !out)
        return slvSTATUS_INVALID_ARGUMENT;
    qxeSTATUS status;
    qxSHADER *object = NULL;
    *out = NULL;
    compiler->compileFlags = compileFlags;
    compiler->dumpFlags = dumpFlags;
    compiler->extension1 = 0x40;
    compiler->extension2 = 0;
    compiler->scannerState = 0;
    // Replaces the ES start values before default extensions are enabled and parsing begins, so a
    // desktop shader that states no version is treated as 1.10.
    if (compiler->clientApiVersion == slvCLIENT_API_DESKTOP) {
        compiler->langVersion = slvVERSION_DESKTOP_110;
        compiler->extension1 = 0x10000040;
        compiler->extension2 = 0x100;
    }
    status = sloCOMPILER_EnableDefaultExtensions(compiler);
    if (status < 0)
        goto OnError;
    // sloCOMPILER_Construct leaves the built-in space current; without this switch the shader's
    // own globals would be declared among the built-ins.
    compiler->currentSpace = compiler->globalSpace;

    status = sloCOMPILER_Parse(compiler, stringCount, strings);
    if (status < 0)
        goto OnError;

    if (dumpFlags & slvDUMP_IR)
        sloCOMPILER_DumpIR(compiler);

    // Has to follow parsing, which settles the language version and the enabled extensions, and
    // precede the error count test, which then stops the compile.
    _CheckStageExtensions(compiler);
    // Parsing can return success although errors were reported, so the count is a separate
    // condition.
    if (compiler->errorCount != 0) {
        status = slvSTATUS_COMPILE_ERROR;
        goto OnError;
    }

    // Stored in the record at once: code generation reaches the object through compiler->binary,
    // and the teardown finds it there if a later step fails.
    status = qxSHADER_Construct(compiler->shaderType, &compiler->binary);
    if (status < 0)
        goto OnError;
    object = compiler->binary;
    status = qxSHADER_SetDefaultUBO(object, qxGetOptimizerOption()->defaultUBO != 0);
    if (status < 0)
        goto OnError;
    status =
        qxSHADER_SetCompilerVersion(object, sloCOMPILER_GetVersion(compiler, compiler->shaderType));
    if (status < 0)
        goto OnError;
    if (compiler->clientApiVersion == slvCLIENT_API_DESKTOP &&
        (compiler->stateFlags & slvSTATE_COMPATIBILITY_PROFILE))
        object->flags |= qxSHADER_FLAG_COMPATIBILITY;
    status = qxSHADER_SetEarlyFragTest(object,
                                       (compiler->stateFlags & slvSTATE_EARLY_FRAGMENT_TESTS) != 0);
    if (status < 0)
        goto OnError;
    status = qxSHADER_SetClientApiVersion(object, compiler->clientApiVersion);
    if (status < 0)
        goto OnError;
    if (compiler->stateFlags & slvSTATE_INTERPOLATE_AT)
        object->flags |= qxSHADER_FLAG_INTERPOLATE_AT;
    else
        object->flags &= ~qxSHADER_FLAG_INTERPOLATE_AT;
    if (compiler->outputInvariant)
        object->flags |= qxSHADER_FLAG_OUTPUT_INVARIANT;

    // Needs the object to exist already, since it sets flags and adjusts attributes on it.
    status = sloCOMPILER_GenCode(compiler);
    if (status < 0)
        goto OnError;
    if (compiler->errorCount != 0) {
        status = slvSTATUS_COMPILE_ERROR;
        goto OnError;
    }
    sloCOMPILER_SetLayout(compiler);
    status = qxSHADER_ExpandArraysOfArrays(object);
    if (status < 0)
        goto OnError;
    qxSHADER_SetNotStagesRelatedLinkError(object, compiler->notStagesRelatedLinkError);

    // The size is in bytes and covers the values of all constant variables; zero means there are
    // none and no memory is set.
    if (compiler->constantBufferSize != 0) {
        void *buffer = NULL;
        if (sloCOMPILER_Allocate(compiler, compiler->constantBufferSize, &buffer) < 0) {
            status = slvSTATUS_OUT_OF_MEMORY;
            goto OnError;
        }
        // Filling stops at the last listed value, so the clearing gives a defined content to bytes
        // that no entry covers.
        memset(buffer, 0, compiler->constantBufferSize);
        sloCOMPILER_InitializeConstantBuffer(compiler, (uint32_t *)buffer);
        status = qxSHADER_SetConstantMemorySize(object, compiler->constantBufferSize, buffer);
        // Freed before the status is tested, so the block is released on both outcomes.
        sloCOMPILER_Free(compiler, buffer);
        if (status < 0)
            goto OnError;
    }

    status = qxSHADER_Pack(object);
    if (status < 0)
        goto OnError;
    status = qxSHADER_AnalyzeFunctions(object, 1);
    if (status < 0)
        goto OnError;

    *out = object;
    // Ownership has passed to the caller, so the record must forget the object or the teardown
    // would destroy it. No step after this one can fail the compile.
    compiler->binary = NULL;
    // If the object does not take the debug context, it is destroyed here. Either way the field is
    // cleared below, so the teardown leaves it alone.
    if (qxSHADER_SetDebugInfo(*out, compiler->debugInfo) < 0)
        tscDIDestroyContext(compiler->debugInfo);
    compiler->debugInfo = NULL;

    // The source is attached only when it came as one string. The stored length counts the
    // terminator: "void main(){}" has 13 characters and gives 14.
    if (stringCount == 1 && strings && strings[0]) {
        char *copy = NULL;
        // The copy is made before the old source is freed, so when memory runs out the object
        // keeps what it had and the compile still succeeds.
        if (qxoOS_StrDup(NULL, strings[0], &copy) >= 0) {
            qxoOS_Free(NULL, (*out)->source);
            (*out)->source = copy;
            (*out)->sourceLength = (uint32_t)strlen(strings[0]) + 1;
        }
    }
    _HandOverLog(compiler, log);
    return slvSTATUS_OK;

OnError:
    _HandOverLog(compiler, log);
    return status;
}

// Walks the IR tree twice: first with the counter's callbacks to learn how many objects there are,
// then with the generator's callbacks to make the code. Each record begins with its visitor, which
// is what the walk is given. The generator exists only during this call, and both exits clear
// compiler->codeGenerator.
qxeSTATUS sloCOMPILER_GenCode(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    if (!compiler->rootSet)
        return slvSTATUS_COMPILE_ERROR;

    slsGEN_CODE_PARAMETERS parameters;
    // Zeroed before the first possible failure because the error path finalizes this record even
    // when no walk has run.
    memset(&parameters, 0, sizeof parameters);
    sloCODE_GENERATOR *generator = NULL;
    sloOBJECT_COUNTER *counter = NULL;
    sloIR_BASE *root = (sloIR_BASE *)compiler->rootSet;
    slsOBJECT_COUNTER_HEAD *counterHead = NULL;
    slsCODE_GENERATOR_HEAD *generatorHead = NULL;

    qxeSTATUS status = sloCODE_GENERATOR_Construct(compiler, &generator);
    if (status < 0)
        goto OnError;
    // From here on general functions may carry data of this compile, so the flag is set even if a
    // later step fails.
    compiler->generalFunctionsTouched = 1;
    compiler->codeGenerator = generator;
    status = sloOBJECT_COUNTER_Construct(compiler, &counter);
    if (status < 0)
        goto OnError;
    counterHead = (slsOBJECT_COUNTER_HEAD *)counter;
    generatorHead = (slsCODE_GENERATOR_HEAD *)generator;
    counterHead->codeGenerator = generator;

    /* Count the program's objects, then hand the counts to the generator. */
    status = sloIR_OBJECT_Accept(compiler, root, &counterHead->visitor, NULL);
    if (status < 0)
        goto OnError;
    // The counts are copied by value and must be taken before the counter is destroyed. The
    // pointer is then cleared so that the error path does not destroy it again.
    generatorHead->counts = counterHead->counts;
    sloOBJECT_COUNTER_Destroy(compiler, counter);
    counter = NULL;
    sloCOMPILER_Dump(
        compiler, slvDUMP_CODE_GENERATOR,
        "Program object count: attributes = %d uniforms = %d variables = %d outputs = %d functions "
        "= %d />",
        (int)generatorHead->counts.attributeCount, (int)generatorHead->counts.uniformCount,
        (int)generatorHead->counts.variableCount, (int)generatorHead->counts.outputCount,
        (int)generatorHead->counts.functionCount);
    status = sloIR_AllocObjectPointerArrays(compiler, generator);
    if (status < 0)
        goto OnError;

    /* Generate. */
    memset(&parameters, 0, slvGEN_CODE_PARAMETERS_HEAD_SIZE);
    // Both operand requests are zero here, since nobody uses a value of the whole program.
    status = sloIR_OBJECT_Accept(compiler, root, &generatorHead->visitor, &parameters);
    if (status < 0)
        goto OnError;
    // Must come after the walk, so that only symbols the code did not reach are left to add, and
    // before the generator is destroyed, since allocating registers needs it.
    status = sloCOMPILER_CleanUp(compiler, generator);
    if (status < 0)
        goto OnError;
    slsGEN_CODE_PARAMETERS_Finalize(compiler, &parameters);
    sloCODE_GENERATOR_Destroy(compiler, generator);
    compiler->codeGenerator = NULL;
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "</PROGRAM>");

    // A desktop shader object may lack main, because another object of the same stage can supply
    // it at link time; an ES shader may not. The paths below return directly instead of using
    // OnError, as the generator is already destroyed.
    if (compiler->mainDefined) {
        compiler->binary->flags |= qxSHADER_FLAG_HAS_MAIN;
        return slvSTATUS_OK;
    }
    if (_IsDesktop(compiler->langVersion))
        return slvSTATUS_OK;
    sloCOMPILER_Report(compiler, 0, 0, slvREPORT_ERROR, "'main' function undefined");
    return slvSTATUS_COMPILE_ERROR;

OnError:
    slsGEN_CODE_PARAMETERS_Finalize(compiler, &parameters);
    if (counter)
        sloOBJECT_COUNTER_Destroy(compiler, counter);
    if (generator)
        sloCODE_GENERATOR_Destroy(compiler, generator);
    compiler->codeGenerator = NULL;
    return status;
}

qxeSTATUS sloCOMPILER_CleanUp(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    const uint32_t kind = compiler->shaderType;
    // Kind 1 gets only its unused outputs, kind 2 only its unused inputs and kind 3 neither; the
    // other kinds, such as 9 or 11, get both.
    if (kind != 2 && kind != 3)
        slAddUnusedOutputPatch(compiler, generator, compiler->globalSpace);
    if (kind != 1 && kind != 3)
        slAddUnusedInputPatch(compiler, generator, compiler->globalSpace);
    sloCOMPILER_ActiveUniformsWithSharedOrStd140(compiler);
    sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(compiler);
    qxeSTATUS status = sloCOMPILER_CheckAssignmentForGLFragData(compiler);
    if (status < 0)
        return status;
    qxSHADER *object = compiler->binary;
    if (object && object->type == 3) {
        /* The built-in compute input with name code -12 is a uvec4. */
        for (uint32_t i = 0; i < object->attributeCount; ++i)
            if (object->attributes[i].builtinNameCode == -12)
                object->attributes[i].dataType = qxSHADER_UINT_X4;
    }
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_SetLayout(sloCOMPILER *compiler) {
    if (!compiler || !compiler->binary)
        return slvSTATUS_OK;
    // The meaning of each word depends on the stage, so the same index holds a local size for kind
    // 3 and an invocation count for kind 11. Words a case does not mention keep their value.
    uint32_t *words = compiler->binary->stageLayout;
    const slsLAYOUT_QUALIFIER *in = &compiler->defaultInLayout.layout;
    const slsLAYOUT_QUALIFIER *out = &compiler->defaultOutLayout.layout;
    switch (compiler->shaderType) {
    case 3:
        /* Only when the input default declares a local size. */
        if ((uint32_t)in->ids & 0xE00000u) {
            words[0] = (uint32_t)in->localSizeX;
            words[1] = (uint32_t)in->localSizeY;
            words[2] = (uint32_t)in->localSizeZ;
        }
        break;
    case 9:
        // Taken from the output default while the other two come from the input default. Word 1 is
        // not written for this stage.
        words[0] = (uint32_t)out->vertices;
        words[2] = (uint32_t)in->reserved[1];
        words[3] = (uint32_t)in->reserved[2];
        break;
    case 10:
        /* Undeclared values (-1) are written as 0. */
        words[0] = in->tessPrimitiveMode == -1 ? 0 : (uint32_t)in->tessPrimitiveMode;
        words[1] = in->tessVertexSpacing == -1 ? 0 : (uint32_t)in->tessVertexSpacing;
        words[2] = in->tessOrdering == -1 ? 0 : (uint32_t)in->tessOrdering;
        words[3] = in->tessPointMode ? 1 : 0;
        words[4] = 0;
        break;
    case 11:
        // Unlike kind 10, the values are cast as they are, so an undeclared -1 arrives as
        // 0xFFFFFFFF.
        words[0] = (uint32_t)in->invocations;
        words[1] = (uint32_t)out->maxVertices;
        words[2] = (uint32_t)in->geometryPrimitive;
        words[3] = (uint32_t)out->geometryPrimitive;
        break;
    default:
        break;
    }
    return slvSTATUS_OK;
}

// Packs the values of all constant variables back to back in list order. The buffer must hold
// constantBufferSize bytes; words beyond the last value are not written, so the caller clears it
// first.
qxeSTATUS sloCOMPILER_InitializeConstantBuffer(sloCOMPILER *compiler, uint32_t *buffer) {
    if (!compiler || !buffer)
        return slvSTATUS_INVALID_ARGUMENT;
    uint32_t at = 0;
    // Whole words only, and a hard limit for the copy: with 24 bytes the capacity is 6, so entries
    // of 4 and 3 values store 4 and then 2.
    const uint32_t capacity = compiler->constantBufferSize / 4;
    slmLIST_FOR_EACH(&compiler->constantVariables, node) {
        const slsCONSTANT_VARIABLE *entry = (const slsCONSTANT_VARIABLE *)node;
        for (uint32_t i = 0; i < entry->valueCount && at < capacity; ++i)
            buffer[at++] = entry->values[i];
    }
    return slvSTATUS_OK;
}

// Runs only the preprocessor and writes each token with its line and string number to the log,
// which is the sole result; no shader object is made.
qxeSTATUS sloCOMPILER_Preprocess(sloCOMPILER *compiler, uint32_t compileFlags, uint16_t dumpFlags,
                                 uint32_t stringCount, char **strings, char **log) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    compiler->compileFlags = compileFlags;
    compiler->dumpFlags = dumpFlags;
    qxeSTATUS status = sloCOMPILER_MakeCurrent(compiler, stringCount, strings);
    if (status >= 0) {
        enum { kTokenBuffer = 1050 };
        char buffer[kTokenBuffer];
        for (;;) {
            int32_t length = 0;
            if (sloPREPROCESSOR_Parse(compiler->preprocessor, kTokenBuffer, buffer, &length) < 0 ||
                length <= 0)
                break;
            // Keeps the terminator inside the buffer: a length of 12 ends at index 12, while 1050
            // is cut to index 1049.
            buffer[length < kTokenBuffer ? length : kTokenBuffer - 1] = '\0';
            sloCOMPILER_OutputLog(compiler, "<PP_TOKEN line=\"%d\" string=\"%d\" text=\"%s\" />",
                                  (int)compiler->currentLineNo, (int)compiler->currentStringNo,
                                  buffer);
        }
    }
    _HandOverLog(compiler, log);
    // Positive statuses, which are not failures, are returned as plain success.
    return status < 0 ? status : slvSTATUS_OK;
}
