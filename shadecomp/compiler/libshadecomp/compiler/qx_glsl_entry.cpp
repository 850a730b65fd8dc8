/* The compiler library's client interface: initialisation, finalisation and
 * the compile road of qxCompileShader. */
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "qx_glsl_subsystems.h"

TLM_EXPORT const char *_GLESV2SC_VERSION = "\n\0$VERSION$3.7.2:4471023$\n";

/* Cached general compilers, one per slot. Used only under the front-end
 * compiler lock. */
static sloCOMPILER *qxCompiler[slvCOMPILER_CACHE_SLOTS];
/* The client API each cached general compiler was made for. */
static uint32_t qxCompilerApi[slvCOMPILER_CACHE_SLOTS];

/* Cache slot by shader kind (index); kinds beyond the table use slot 0. */
static const uint8_t _KindToSlot[] = {0, 0, 1, 2, 0, 0, 6, 0, 1, 3, 4, 5};

/* Initialisations minus finalisations; changed only atomically. */
static volatile int32_t CompilerLockRef;

/* Client API of compiles that find no current 3D engine. */
static uint32_t _FallbackClientApi;

/* Smallest source size for which the known-shader table is tried. */
#define slvKNOWN_SHADER_MIN_LENGTH 604
/* Source dump: line buffer size and the characters a piece holds before the
 * next character ends it. */
#define slvDUMP_LINE_BUFFER 512
#define slvDUMP_PIECE_LIMIT 510
/* Logs printed on failure are cut to this many bytes (with terminator). */
#define slvPRINTED_LOG_LIMIT 2048

static const char _DefaultESExtensions[] =
    "GL_OES_texture_storage_multisample_2d_array GL_KHR_blend_equation_advanced "
    "GL_EXT_texture_buffer "
    "GL_EXT_texture_cube_map_array GL_EXT_shader_io_blocks GL_EXT_gpu_shader5 "
    "GL_EXT_geometry_shader "
    "GL_EXT_geometry_point_size GL_EXT_tessellation_shader GL_EXT_tessellation_point_size "
    "GL_OES_sample_variables GL_OES_shader_multisample_interpolation";
static const char _DefaultGLExtensions[] =
    "GL_ARB_explicit_attrib_locationGL_ARB_uniform_buffer_objectGL_ARB_compatibility";

const char *qxmShaderName(uint32_t kind) {
    switch (kind) {
    case 1:
        return "VS";
    case 2:
        return "FS";
    case 3:
        return "CS";
    case 4:
        return "CL";
    case 5:
        return "PRECOMPILED";
    case 6:
        return "LIBRARY";
    case 9:
        return "TCS";
    case 10:
        return "TES";
    case 11:
        return "GEO";
    default:
        return "??";
    }
}

uint32_t _convertShaderType(uint32_t kind) {
    if (kind == 7)
        return 1;
    if (kind == 8)
        return 2;
    return kind;
}

sloCOMPILER **qxGetCompiler(uint32_t slot) {
    return &qxCompiler[slot];
}

static uint32_t _SlotOfKind(uint32_t kind) {
    return kind < sizeof _KindToSlot / sizeof _KindToSlot[0] ? _KindToSlot[kind] : 0;
}

/* Copies a client language record (or the back end's defaults) and fills
 * the extension lists it leaves NULL with the library's defaults. */
static void _StoreLanguageCaps(const qxGLSL_CAPS *languageCaps) {
    qxGLSL_CAPS *record = qxGetGLSLCaps();
    if (languageCaps) {
        if (languageCaps != record)
            memcpy(record, languageCaps, sizeof *record);
    } else {
        qxInitGLSLCaps(record);
    }
    if (!record->esExtensions)
        record->esExtensions = _DefaultESExtensions;
    if (!record->glExtensions)
        record->glExtensions = _DefaultGLExtensions;
}

qxeSTATUS qxInitializeCompiler(uint32_t patchId, const qxHW_CAPS *hwCaps,
                               const qxGLSL_CAPS *languageCaps) {
    qxeSTATUS status = qxoOS_AtomIncrement(NULL, &CompilerLockRef, NULL);
    if (status < 0)
        return status;

    *qxGetPatchId() = patchId;
    qxHW_CAPS *hw = qxGetHWCaps();
    if (hwCaps) {
        if (hwCaps != hw)
            memcpy(hw, hwCaps, sizeof *hw);
    } else {
        qxQueryShaderCompilerHwCfg(NULL, hw);
    }
    _StoreLanguageCaps(languageCaps);
    return qxInitializeRecompilation();
}

qxeSTATUS qxInitializeCompilerCaps(const qxGLSL_CAPS *languageCaps) {
    if (languageCaps)
        _StoreLanguageCaps(languageCaps);
    return slvSTATUS_OK;
}

qxeSTATUS qxSetClientApiVersion(uint32_t api) {
    __atomic_store_n(&_FallbackClientApi, api, __ATOMIC_RELAXED);
    return slvSTATUS_OK;
}

qxeSTATUS qxFinalizeCompiler(void) {
    int32_t before = 0;
    qxoOS_AtomDecrement(NULL, &CompilerLockRef, &before);
    if (before <= 0) {
        /* More finalisations than initialisations: keep the count at zero, so
         * that the next initialise/finalise pair still frees the caches. */
        qxoOS_AtomIncrement(NULL, &CompilerLockRef, NULL);
    } else if (before == 1) {
        qxeSTATUS status = qxoOS_LockGLFECompiler();
        if (status < 0)
            return status;
        for (uint32_t slot = 0; slot < slvCOMPILER_CACHE_SLOTS; ++slot) {
            if (qxCompiler[slot]) {
                sloCOMPILER_Destroy_General(qxCompiler[slot]);
                qxCompiler[slot] = NULL;
            }
        }
        status = qxoOS_UnLockGLFECompiler();
        if (status < 0)
            return status;
    }
    return qxFinalizeRecompilation();
}

uint32_t _GetOptions(uint32_t kind) {
    const qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
    uint32_t flags = slvOPTIMIZATION_DEFAULT;
    if ((option->normalizeFlags & qxOPT_NORMALIZE_EXPAND) && option->normalizeMode == 1)
        flags = slvOPTIMIZATION_DEFAULT | slvOPTIMIZATION_EXPAND_NORM;
    if (kind == 6)
        flags &= ~(uint32_t)slvOPTIMIZATION_SHARE_VEC_CONSTANTS;
    uint32_t switches = option->featureSwitches;
    if (switches & qxOPT_FEATURE_CONST_ARRAY_INIT)
        flags |= slvOPTIMIZATION_CONST_ARRAY_INIT;
    if (switches & qxOPT_FEATURE_STRICT_ARITHMETIC)
        flags |= slvOPTIMIZATION_STRICT_ARITHMETIC;
    if (switches & qxOPT_FEATURE_NO_LOOP_UNROLL)
        flags &= ~(uint32_t)slvOPTIMIZATION_UNROLL_ITERATION;
    return flags;
}

qxeSTATUS _ReplaceShaderSource(qxSHADER *record) {
    if (!record)
        return slvSTATUS_INVALID_ARGUMENT;
    for (const qxSOURCE_REPLACEMENT *node = qxGetOptimizerOption()->replacements; node;
         node = node->next) {
        if (node->shaderId == record->id) {
            record->source = (char *)node->text;
            record->sourceLength = node->length;
            break;
        }
    }
    return slvSTATUS_OK;
}

/* Prints the incoming source: a banner, then the text line by line without
 * carriage returns, long lines in pieces of 511 characters. */
static qxeSTATUS _DumpIncomingSource(const qxSHADER *record, const char *callerSource) {
    const char *name = record->type == 7   ? "VS"
                       : record->type == 8 ? "FS"
                                           : qxmShaderName(record->type);
    qxoOS_Print("===== [ Incoming %s shader source (id:%d) %s] =====", name, (int)record->id,
                record->source != callerSource ? "(replaced)" : "");
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, slvDUMP_LINE_BUFFER, &p);
    if (status < 0)
        return status;
    char *line = (char *)p;
    uint32_t count = 0;
    const char *text = record->source;
    for (uint32_t i = 0; text && i < record->sourceLength; ++i) {
        char c = text[i];
        if (count == slvDUMP_PIECE_LIMIT) {
            line[count++] = c;
            line[count] = '\0';
            qxoOS_Print("%s", line);
            count = 0;
        } else if (c == '\n') {
            line[count] = '\0';
            qxoOS_Print("%s", line);
            count = 0;
        } else if (c != '\r') {
            line[count++] = c;
        }
    }
    if (count > 0) {
        line[count] = '\0';
        qxoOS_Print("%s", line);
    }
    qxoOS_Free(NULL, line);
    return slvSTATUS_OK;
}

/* Prints a failed compile's log when the options ask for it; a log of
 * 2048 characters or more is cut to its first 2047. */
static qxeSTATUS _PrintFailureLog(char **log, qxeSTATUS status) {
    if (!qxGetOptimizerOption()->printLogOnFailure || !log || !*log || !**log)
        return status;
    if (strlen(*log) < slvPRINTED_LOG_LIMIT) {
        qxoOS_Print("%s", *log);
        return status;
    }
    void *p = NULL;
    if (qxoOS_Allocate(NULL, slvPRINTED_LOG_LIMIT, &p) < 0)
        return slvSTATUS_OUT_OF_MEMORY;
    char *cut = (char *)p;
    qxoOS_StrCopySafe(cut, slvPRINTED_LOG_LIMIT, *log);
    cut[slvPRINTED_LOG_LIMIT - 1] = '\0';
    qxoOS_Print("%s", cut);
    qxoOS_Free(NULL, cut);
    return status;
}

namespace {

/* The front-end lock and the cached compiler a compile takes under it. On
 * every way out of the compile the destructor ends the compiler's
 * per-compile state and then releases the lock; the successful path calls
 * Release() instead, to return their statuses. */
class slsFRONT_END_SESSION {
  public:
    slsFRONT_END_SESSION() = default;
    slsFRONT_END_SESSION(const slsFRONT_END_SESSION &) = delete;
    slsFRONT_END_SESSION &operator=(const slsFRONT_END_SESSION &) = delete;
    ~slsFRONT_END_SESSION() {
        if (taken_)
            sloCOMPILER_Destroy(taken_);
        if (locked_)
            qxoOS_UnLockGLFECompiler();
    }
    qxeSTATUS Lock() {
        qxeSTATUS status = qxoOS_LockGLFECompiler();
        locked_ = status >= 0;
        return status;
    }
    void Take(sloCOMPILER *compiler) { taken_ = compiler; }
    /* Ends the compiler's per-compile state, then releases the lock; what is
     * left after a failure is released by the destructor. */
    qxeSTATUS Release() {
        sloCOMPILER *taken = taken_;
        taken_ = NULL;
        qxeSTATUS status = sloCOMPILER_Destroy(taken);
        if (status < 0)
            return status;
        locked_ = false;
        return qxoOS_UnLockGLFECompiler();
    }

  private:
    sloCOMPILER *taken_ = NULL;
    bool locked_ = false;
};

} // namespace

qxeSTATUS qxCompileShader(uint32_t kind, uint32_t size, const char *source, qxSHADER **shader,
                          char **log) {
    qxeSTATUS status = slvSTATUS_OK;
    slsFRONT_END_SESSION session;
    sloCOMPILER *taken = NULL;
    uint32_t slot = 0;
    char *dumpSwitch = NULL;
    uint32_t compilerKind = 0;
    uint32_t compileFlags = 0;
    uint16_t dumpFlags = slvDUMP_NONE;

    if (!shader)
        return slvSTATUS_INVALID_ARGUMENT;

    /* 1. The temporary shader record of this compile. */
    qxSHADER record;
    memset(&record, 0, sizeof record);
    record.tag = qxSHADER_TAG;
    record.id = qxSHADER_NextId();
    record.type = kind;
    record.source = (char *)source;
    record.sourceLength = source ? size : 0;
    const uint32_t crc =
        kind == 5 ? 0 : qxEvaluateCRC32ForShaderString(source, record.sourceLength);
    record.sourceCrc = crc;

    /* 2. Client API: the current 3D engine's, else the fallback. */
    uint32_t api;
    void *engine = NULL;
    if (qxo3D_Get3DEngine(&engine) < 0 || !engine) {
        api = __atomic_load_n(&_FallbackClientApi, __ATOMIC_RELAXED);
    } else {
        status = qxo3D_GetAPI(engine, &api);
        if (status < 0)
            goto OnError;
    }

    /* 3. An object passed in is replaced. */
    if (*shader) {
        status = qxSHADER_Destroy(*shader);
        if (status < 0)
            goto OnError;
        *shader = NULL;
    }

    if (!source) {
        status = slvSTATUS_INVALID_ARGUMENT;
        goto OnError;
    }

    /* 4. Source replacement named by the options. */
    if (kind != 5)
        _ReplaceShaderSource(&record);

    /* 5. Source dump. */
    if (qxSHADER_DumpSource(&record)) {
        status = _DumpIncomingSource(&record, source);
        if (status < 0)
            goto OnError;
    }

    /* 6. A precompiled binary is loaded, never compiled, and takes no lock. */
    if (kind == 5) {
        status = qxSHADER_Construct(5, shader);
        if (status < 0)
            goto OnError;
        status = qxSHADER_SetCompilerVersion(*shader, sloCOMPILER_GetVersion(NULL, 5));
        if (status < 0)
            goto OnError;
        status = qxSHADER_SetClientApiVersion(*shader, api);
        if (status < 0)
            goto OnError;
        status = qxSHADER_Load(*shader, record.source, record.sourceLength);
        if (status < 0)
            goto OnError;
        return slvSTATUS_OK;
    }

    /* 7. Known shaders get a hand-built object, without the lock. */
    if (qxSHADER_DoPatch(&record) && record.sourceLength >= slvKNOWN_SHADER_MIN_LENGTH) {
        int32_t matched = 0;
        status =
            slMatchKnownShader(record.source, record.sourceLength, kind, api, shader, &matched);
        if (status < 0)
            goto OnError;
        if (matched) {
            status = qxSHADER_SetShaderID(*shader, crc);
            if (status < 0)
                goto OnError;
            return slvSTATUS_OK;
        }
    }

    /* 8. Everything from here to the teardown runs under the lock. */
    slot = _SlotOfKind(kind);
    status = session.Lock();
    if (status < 0)
        goto OnError;

    /* 9. */
    qxoOS_GetEnv(NULL, "TLM_GLSL_DUMP", &dumpSwitch);

    /* 10. The slot's general compiler, created on first use. Its built-ins
     * (the default precisions among them) belong to the client API it was
     * made for: a compile under another API gets a new one, or an ES
     * fragment shader would inherit the desktop default float precision. */
    if (qxCompiler[slot] && qxCompilerApi[slot] != api) {
        sloCOMPILER_Destroy_General(qxCompiler[slot]);
        qxCompiler[slot] = NULL;
    }
    if (!qxCompiler[slot]) {
        status = sloCOMPILER_Construct_General(kind, api, &qxCompiler[slot]);
        if (status < 0)
            goto OnError;
        qxCompilerApi[slot] = api;
    }
    taken = qxCompiler[slot];
    session.Take(taken);

    /* 11. */
    status = sloCOMPILER_Construct(kind, api, taken);
    if (status < 0)
        goto OnError;

    /* 12. Compile and dump flags. */
    compilerKind = taken->shaderType;
    compileFlags = _GetOptions(compilerKind);
    if (dumpSwitch && dumpSwitch[0] == '1' && compilerKind != 6) {
        compileFlags &= ~(uint32_t)slvOPTIMIZATION_DATA_FLOW;
        dumpFlags = (uint16_t)(slvDUMP_ALL & ~slvDUMP_CODE_GENERATOR);
    }

    /* 13. */
    status = sloCOMPILER_Compile(taken, compileFlags, dumpFlags, 1, &record.source, shader, log);
    if (status < 0)
        goto OnError;

    /* 14. */
    status = qxSHADER_SetShaderID(*shader, crc);
    if (status < 0)
        goto OnError;
    status = session.Release();
    if (status < 0)
        goto OnError;
    return slvSTATUS_OK;

OnError:
    status = _PrintFailureLog(log, status);
    if (*shader) {
        qxSHADER_Destroy(*shader);
        *shader = NULL;
    }
    return status; /* the session ends the compiler's state and releases the lock */
}
