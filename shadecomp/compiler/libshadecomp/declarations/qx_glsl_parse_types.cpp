/* Grammar actions of type specifiers and qualifier sets: keyword and struct
 * types, layout identifier lists, the merging of qualifier keywords into one
 * set, the application of a set to a declared type, and layout statements
 * (`layout(...) in;` and the like). */
#include <string.h>

#include "kal_os.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_geometry_inputs.h"
#include "qx_glsl_language.h"
#include "qx_glsl_locations.h"
#include "qx_glsl_parse_report.h"
#include "qx_glsl_parse_types.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"

/* ---- Qualifier values ------------------------------------------------------ */

void slParseGetQualifiers(const slsTOKEN_VALUE *value, slsQUALIFIERS *out) {
    // A value that went through slParseSetQualifiers carries the whole set in extra, layout
    // included, and that copy wins over the single fields of the token value.
    if (value->extra) {
        *out = *(const slsQUALIFIERS *)value->extra;
        return;
    }
    // A single qualifier keyword has no set attached. It is widened into one here: initialisation
    // supplies defaults for members the token value does not hold, such as the layout, and the
    // fields it does hold are copied over them.
    slQualifiersInitialize(out, value->lineNo, value->stringNo);
    out->token = value->token;
    out->interpolation = value->interpolation;
    out->auxiliary = value->auxiliary;
    out->precision = value->precision;
    out->storage = value->storage;
    out->memoryAccess = value->memoryAccess;
    out->flags = value->qualifierFlags;
}

// Counterpart of slParseGetQualifiers. It stores the set twice: as a copy allocated from the
// compiler, because callers pass a set on their own stack, and as single fields for code that
// reads the token value directly. A qualifier member added to one representation must be added to
// the other and to slParseGetQualifiers.
qxeSTATUS slParseSetQualifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *value,
                               const slsQUALIFIERS *set) {
    slsQUALIFIERS *copy = NULL;
    qxeSTATUS status = sloCOMPILER_Allocate(compiler, sizeof(*copy), (void **)&copy);
    if (status >= 0)
        *copy = *set;
    value->lineNo = set->lineNo;
    value->stringNo = set->stringNo;
    value->token = set->token;
    value->interpolation = set->interpolation;
    value->auxiliary = set->auxiliary;
    value->precision = set->precision;
    value->storage = set->storage;
    value->memoryAccess = set->memoryAccess;
    value->qualifierFlags = set->flags;
    value->node = NULL;
    // After a failed allocation extra is NULL, so a later slParseGetQualifiers falls back to the
    // single fields. The simple qualifiers survive that way, while the layout is lost.
    value->extra = status >= 0 ? copy : NULL;
    return status < 0 ? status : slvSTATUS_OK;
}

/* Identifiers whose value is a location, a binding point or a byte offset:
 * a literal above INT32_MAX (e.g. 0xFFFFFFFF) would arrive negative. */
static bool _IsIndexValuedId(const char *id) {
    return qxoOS_StrCmp(id, "location") == 0 || qxoOS_StrCmp(id, "binding") == 0 ||
           qxoOS_StrCmp(id, "offset") == 0 || qxoOS_StrCmp(id, "index") == 0;
}

// Builds a set holding one layout identifier, with or without a value. value is NULL for a bare
// identifier such as std140, and the NULL number pointer passed on tells the two cases apart,
// since 0 is itself a possible value.
void slParseLayoutId(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *ident,
                     const slsTOKEN_VALUE *value) {
    int32_t number = 0;
    // Unsigned literals are reinterpreted as signed. For location = 0xFFFFFFFFu the number becomes
    // -1, which the test below catches; the message casts it back and prints 4294967295.
    if (value)
        number = value->token == T_UINTCONSTANT ? (int32_t)value->u.uintValue : value->u.intValue;
    const char *text = ident->u.identifier;
    if (value && number < 0 && text && _IsIndexValuedId(text)) {
        _ERR(compiler, ident->lineNo, ident->stringNo, "layout id '%s' value %u is out of range",
             text, (unsigned)number);
        text = NULL; /* an empty identifier */
    }
    slsQUALIFIERS id;
    slQualifierLayoutId(compiler, ident->lineNo, ident->stringNo, text, value ? &number : NULL,
                        &id);
    slParseSetQualifiers(compiler, result, &id);
}

// Works on local copies of both sets and stores the joined one as a new value, so result may be
// the same token value as list or id.
void slParseAddLayoutId(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *list,
                        const slsTOKEN_VALUE *id) {
    slsQUALIFIERS l, i;
    slParseGetQualifiers(list, &l);
    slParseGetQualifiers(id, &i);
    slQualifierAddLayoutId(compiler, &l, &i);
    slParseSetQualifiers(compiler, result, &l);
}

// Closes the identifier list once it is complete. Identifiers have to be added through
// slParseAddLayoutId before this step.
void slParseLayoutQualifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                            const slsTOKEN_VALUE *list) {
    slsQUALIFIERS l;
    slParseGetQualifiers(list, &l);
    slQualifierLayoutClose(&l);
    slParseSetQualifiers(compiler, result, &l);
}

// Folds one more qualifier into the set gathered so far. For the first qualifier accumulated is
// NULL and set stays unfilled; the false third argument tells the merge that it must not read set.
void slMergeTypeQualifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                           const slsTOKEN_VALUE *accumulated, const slsTOKEN_VALUE *next) {
    slsQUALIFIERS set, n;
    slParseGetQualifiers(next, &n);
    if (accumulated)
        slParseGetQualifiers(accumulated, &set);
    slQualifierMergeType(compiler, &set, accumulated != NULL, &n);
    slParseSetQualifiers(compiler, result, &set);
}

// Unlike slMergeTypeQualifiers this needs an accumulated value, because it is read without a NULL
// test. The parameter merge also has no argument for a missing first set.
void slMergeParameterQualifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                const slsTOKEN_VALUE *accumulated, const slsTOKEN_VALUE *next) {
    slsQUALIFIERS set, n;
    slParseGetQualifiers(accumulated, &set);
    slParseGetQualifiers(next, &n);
    slQualifierMergeParameter(compiler, &set, &n);
    slParseSetQualifiers(compiler, result, &set);
}

/* ---- Type names ---------------------------------------------------------------- */

const char *slParseGetTypeName(uint32_t token) {
    // These tokens get a fixed text before the keyword tables are consulted, so T_UINT is reported
    // as unsigned int whatever the tables hold for it.
    switch (token) {
    case T_UINT:
        return "unsigned int";
    case T_STRUCT:
        return "struct";
    case T_VOID:
        return "void";
    case T_ATOMIC_UINT:
        return "atomic_uint";
    default:
        break;
    }
    // Only tokens within the type ranges reach the search. The bounds rely on the order of the
    // token constants, so a type token added outside them would be reported as invalid.
    const bool isType = (token >= T_BOOL && token <= T_HALF) ||
                        (token >= T_BVEC2 && token <= T_MAT4) ||
                        (token >= T_UINT && token <= T_UIMAGEBUFFER);
    if (!isType)
        return "invalid";
    // Searches both keyword tables and returns the first match. A row can match through either of
    // its two token forms, and a table without rows is skipped.
    for (int table = 0; table < 2; table++) {
        uint32_t count = 0;
        const slsKEYWORD *rows = slGetKeywordTable((slvKEYWORD_TABLE)table, &count);
        for (uint32_t i = 0; rows && i < count; i++) {
            if ((uint32_t)rows[i].tokenWithMasks == token ||
                (uint32_t)rows[i].tokenWithBit40 == token)
                return rows[i].text;
        }
    }
    return "invalid";
}

/* ---- Type specifiers -------------------------------------------------------------- */

static void _SetType(slsTOKEN_VALUE *result, slsDATA_TYPE *type) {
    result->node = type;
    result->extra = NULL;
}

static bool _IsMultisampleSampler(int32_t typeToken) {
    return typeToken == T_SAMPLER2DMS || typeToken == T_ISAMPLER2DMS ||
           typeToken == T_USAMPLER2DMS || typeToken == T_SAMPLER2DMSARRAY ||
           typeToken == T_ISAMPLER2DMSARRAY || typeToken == T_USAMPLER2DMSARRAY;
}

/* Desktop GLSL has the multisample samplers from 1.50 on, or earlier with
 * GL_ARB_texture_multisample (second extension word, bit 0x20). */
#define slmEXT2_TEXTURE_MULTISAMPLE 0x20u

void slParseNonStructType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                          const slsTOKEN_VALUE *token, int32_t typeToken) {
    slsDATA_TYPE *type = NULL;
    // The test covers desktop compiles only. Either a language version of at least
    // slmVERSION_GL150 or the extension bit is enough to pass it.
    if (_IsMultisampleSampler(typeToken) && sloCOMPILER_IsOGLVersion(compiler) &&
        compiler->langVersion < slmVERSION_GL150 &&
        !(compiler->extension2 & slmEXT2_TEXTURE_MULTISAMPLE)) {
        _ERR(compiler, token->lineNo, token->stringNo,
             "'%s' : requires GL_ARB_texture_multisample or #version 150",
             slParseGetTypeName((uint32_t)typeToken));
        // A NULL type is the sign of failure here. slParseFullySpecifiedType passes it to
        // slParseApplyQualifiers, which returns NULL for it without a second message.
        _SetType(result, NULL);
        return;
    }
    if (sloCOMPILER_CreateDataType(compiler, (uint32_t)typeToken, NULL, &type) < 0)
        type = NULL;
    _SetType(result, type);
    if (type)
        _TRACE(compiler, "<DATA_TYPE line=\"%d\" string=\"%d\" name=\"%s\" />", token->lineNo,
               token->stringNo, slParseGetTypeName((uint32_t)typeToken));
}

/* A struct's type as a declared type: a copy without storage that keeps the
 * struct's precision. */
static slsDATA_TYPE *_CloneStruct(sloCOMPILER *compiler, slsDATA_TYPE *structType) {
    slsDATA_TYPE *type = NULL;
    if (!structType)
        return NULL;
    // Cloning gives each declaration its own type object. slParseApplyQualifiers writes storage,
    // layout and flags into the type it gets, and without the clone these would end up in the
    // struct's own type and in other variables declared with it.
    if (sloCOMPILER_CloneDataType(compiler, slvSTORAGE_NONE, structType->precision, structType,
                                  &type) < 0)
        return NULL;
    return type;
}

void slParseStructType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                       const slsTOKEN_VALUE *structType) {
    _SetType(result, _CloneStruct(compiler, structType ? (slsDATA_TYPE *)structType->node : NULL));
}

// A struct used by name, where slParseStructType takes one defined in place. Both go through
// _CloneStruct, so a name without data type gives a NULL type and no trace.
void slParseNamedType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                      const slsTOKEN_VALUE *typeName) {
    slsNAME *name = typeName ? typeName->u.typeName : NULL;
    slsDATA_TYPE *type = _CloneStruct(compiler, name ? name->dataType : NULL);
    _SetType(result, type);
    if (type)
        _TRACE(compiler, "<DATA_TYPE line=\"%d\" string=\"%d\" name=\"%s\" />", typeName->lineNo,
               typeName->stringNo, name->symbol);
}

/* Qualifier flags of a type other than precision and patch. */
#define _OTHER_THAN_PRECISION 0x177u

// Wraps a type as a T_DATA_TYPE value with the current source position. Qualifiers outside
// precision are reported, yet the type is still passed on so that parsing can continue.
void slParseBasicType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                      const slsTOKEN_VALUE *typeValue) {
    slsDATA_TYPE *type = typeValue ? (slsDATA_TYPE *)typeValue->node : NULL;
    if (type && (type->qualifierFlags & _OTHER_THAN_PRECISION))
        _ERR(compiler, 0, 0,
             "type qualifier other than precision qualifier is specified for a function");
    // type was read before this point, and typeValue is not used afterwards, so clearing result
    // does no harm when both are the same token value.
    memset(result, 0, sizeof(*result));
    result->lineNo = sloCOMPILER_GetCurrentLineNo(compiler);
    result->stringNo = sloCOMPILER_GetCurrentStringNo(compiler);
    result->token = T_DATA_TYPE;
    result->node = type;
}

// Changes the type in place instead of cloning it. result may be NULL when the caller needs just
// that effect, and a NULL type or precision leaves everything unchanged.
void slParseSetFieldTypePrecision(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                  const slsTOKEN_VALUE *typeValue,
                                  const slsTOKEN_VALUE *precision) {
    (void)compiler;
    slsDATA_TYPE *type = typeValue ? (slsDATA_TYPE *)typeValue->node : NULL;
    if (type && precision) {
        type->precision = precision->precision;
        // Records that the precision was written out, in addition to its value.
        type->qualifierFlags |= slmQUAL_PRECISION_KEYWORD;
    }
    if (result)
        _SetType(result, type);
}

/* ---- Applying a qualifier set to a type --------------------------------------------------- */

static bool _AtGlobal(sloCOMPILER *compiler) {
    // global starts as false, so a query that leaves it untouched counts as not being at global
    // scope.
    bool global = false;
    sloCOMPILER_AtGlobalNameSpace(compiler, &global);
    return global;
}

static bool _IsAtomicCounter(const slsDATA_TYPE *type) {
    return type->type == T_ATOMIC_UINT;
}

/* The unspecified-output-location test: a second output without location
 * (or one after an output with location) where every output needs one. */
static bool _NoteOutputWithoutLocation(sloCOMPILER *compiler, const slsQUALIFIERS *q) {
    // The left call must come first: it notes the output as well as testing it, and it has to run
    // even for shaders in which locations are not required. Swapping the operands would skip the
    // note whenever the second test is false.
    if (sloCOMPILER_SetUnspecifiedOutputLocationExist(compiler) < 0 &&
        sloCOMPILER_NeedCheckOutputLocationExist(compiler)) {
        _ERR(compiler, q->lineNo, q->stringNo,
             "fragment shader's output location has to be explicitly specified");
        return false;
    }
    return true;
}

/* Interpolation of the set onto the type, refused where the stage has none. */
static bool _ApplyInterpolation(sloCOMPILER *compiler, const slsQUALIFIERS *q, slsDATA_TYPE *type) {
    // The value is copied before the flag is tested, so a set without interpolation keyword still
    // overwrites what the type had. The two refusals cover the pipeline ends: values entering the
    // vertex stage and values leaving the fragment stage are not interpolated.
    type->interpolation = q->interpolation;
    if (!(q->flags & slmQUAL_INTERPOLATION))
        return true;
    if (q->storage == slvSTORAGE_OUT && compiler->shaderType == slmSHADER_FRAGMENT) {
        _ERR(compiler, q->lineNo, q->stringNo,
             "fragment shader output cannot have interpolation qualifiers");
        return false;
    }
    if (q->storage == slvSTORAGE_IN && compiler->shaderType == slmSHADER_VERTEX) {
        _ERR(compiler, q->lineNo, q->stringNo,
             "vertex shader input cannot have interpolation qualifiers");
        return false;
    }
    return true;
}

static const char *const _notLocationOnly =
    "layout id's other than 'location' are not applicable  to storage qualifier 'in' or 'out'";

/* Layout and interpolation rules of ES 3.00+ and desktop compiles; false
 * after an error. */
static bool _ApplyLayout(sloCOMPILER *compiler, slsQUALIFIERS *q, slsDATA_TYPE *type) {
    /* Locations on every stage's inputs and outputs and on default-block
     * uniforms came with ESSL 3.10 and desktop GLSL 4.10 (interface) and
     * 4.30 (uniforms); of the desktop versions compiled here 4.30 has both. */
    const bool fewLocations = !sloCOMPILER_IsES31VersionOrAbove(compiler) &&
                              !sloCOMPILER_IsOGL42VersionOrAbove(compiler, true);
    const uint32_t shader = compiler->shaderType;
    // q->storage means something only when the storage flag is set; otherwise the storage counts
    // as none and the branches on in, out and uniform are passed over.
    const uint32_t storage = (q->flags & slmQUAL_STORAGE) ? q->storage : (uint32_t)slvSTORAGE_NONE;
    const uint32_t ids = (uint32_t)q->layout.ids;
    /* A list whose every identifier was refused counts as no list: its
     * refusal is reported, a rule on layouts would only repeat it. */
    const bool refusedOnly =
        (q->flags & slmQUAL_LAYOUT_REFUSED) && ids == 0 && q->layout.stageIds == 0;

    if (!(q->flags & slmQUAL_LAYOUT) || refusedOnly) {
        // A uniform without layout at global scope belongs to the default uniform block, and the
        // state flag records that the shader has one.
        if (storage == slvSTORAGE_UNIFORM && _AtGlobal(compiler))
            compiler->stateFlags |= slvSTATE_DEFAULT_BLOCK_UNIFORM;
        // A fragment output without layout takes part in the rule on unspecified locations in the
        // same way as one with an empty identifier set further down.
        if (shader == slmSHADER_FRAGMENT && storage == slvSTORAGE_OUT &&
            !_NoteOutputWithoutLocation(compiler, q))
            return false;
        return _ApplyInterpolation(compiler, q, type);
    }

    if (storage == slvSTORAGE_OUT) {
        if (shader == slmSHADER_VERTEX && fewLocations) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "vertex shader output cannot have layout qualifiers");
            return false;
        }
        // The layout held only identifiers that are not in ids, for example stage identifiers, so
        // the output still counts as one without location.
        if (ids == 0) {
            if (!_NoteOutputWithoutLocation(compiler, q))
                return false;
        } else if (!(ids & slmLAYOUT_LOCATION)) {
            _ERR(compiler, q->lineNo, q->stringNo, "%s", _notLocationOnly);
            return false;
        } else {
            // An array takes one location per element. A length of 4 at location 2 claims
            // locations 2 to 5; lengths 0 and 1 and the negative length of an unsized array claim
            // one. The count is widened to 64 bits for the call.
            const uint64_t count = type->arrayLength < 2 ? 1u : (uint64_t)type->arrayLength;
            if (sloCOMPILER_SetOutputLocationInUse(compiler, q->layout.location, count) < 0) {
                _ERR(compiler, q->lineNo, q->stringNo, "# of fragment shader outputs beyond limit");
                return false;
            }
        }
    } else if (storage == slvSTORAGE_IN) {
        // In versions with few locations a layout on an input is left to the vertex stage, just as
        // a layout on an output is refused there above.
        if (shader == slmSHADER_FRAGMENT && fewLocations) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "fragment shader input cannot have layout qualifiers");
            return false;
        }
        // An empty identifier set passes. A set with other identifiers must include location as
        // well, so the message appears only when location is absent.
        if (ids != 0 && !(ids & slmLAYOUT_LOCATION)) {
            _ERR(compiler, q->lineNo, q->stringNo, "%s", _notLocationOnly);
            return false;
        }
        if ((ids & slmLAYOUT_LOCATION) &&
            sloCOMPILER_SetInputLocationInUse(compiler, q->layout.location, 1) < 0) {
            _ERR(compiler, q->lineNo, q->stringNo, "# of vertex shader inputs beyond limit");
            return false;
        }
    } else if (storage == slvSTORAGE_UNIFORM) {
        const uint32_t allowed =
            slmLAYOUT_LOCATION | slmLAYOUT_BINDING | slmLAYOUT_OFFSET | slmLAYOUT_IMAGE_FORMAT;
        // This limit concerns the default block only, hence the test for global scope.
        if (_AtGlobal(compiler) && (ids & ~allowed)) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "layout id's other than location, binding or offset are not applicable  to "
                 "default block uniform");
            return false;
        }
        // Without a location the uniform just marks the default block as used. With one, the
        // version must allow it, and the range starting at the location, as long as the type's
        // logical operand count, must still be free and within the limit.
        if (!(ids & slmLAYOUT_LOCATION)) {
            compiler->stateFlags |= slvSTATE_DEFAULT_BLOCK_UNIFORM;
        } else if (fewLocations) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "location id not applicable for uniform variable");
            return false;
        } else if (sloCOMPILER_SetUniformLocationInUse(
                       compiler, q->layout.location, slsDATA_TYPE_GetLogicalOperandCount(type, 0)) <
                   0) {
            _ERR(compiler, q->lineNo, q->stringNo, "# of uniforms beyond limit");
            return false;
        }
        if (ids & slmLAYOUT_IMAGE_FORMAT) {
            type->layout.imageFormat = q->layout.imageFormat;
            type->layout.ids = (int32_t)((uint32_t)type->layout.ids | slmLAYOUT_IMAGE_FORMAT);
        }
    }

    slsLAYOUT_QUALIFIER *l = &type->layout;
    // Each value is copied only when its identifier is present in the set, so a value the type
    // already holds is kept otherwise. The identifiers are merged afterwards with OR, so earlier
    // ones survive too.
    if (ids & slmLAYOUT_LOCATION)
        l->location = q->layout.location;
    if (ids & slmLAYOUT_OFFSET)
        l->offset = q->layout.offset;
    if (ids & slmLAYOUT_INDEX)
        l->blendIndex = q->layout.blendIndex;
    if (ids & slmLAYOUT_BINDING)
        l->binding = q->layout.binding;
    l->ids = (int32_t)((uint32_t)l->ids | ids);
    if ((uint32_t)q->layout.stageIds & slmSTAGE_STREAM) {
        l->stream = q->layout.stream;
        l->stageIds = (int32_t)((uint32_t)l->stageIds | slmSTAGE_STREAM);
    } else {
        // Without a stream of its own the declaration takes the one of the default output layout.
        // The stream bit is left unset in stageIds, so an inherited stream can still be told from
        // a written one.
        l->stream = compiler->defaultOutLayout.layout.stream;
    }
    return _ApplyInterpolation(compiler, q, type);
}

// Shared by the storage kinds that may only be declared at global scope. It returns true there and
// otherwise reports the qualifier by name and returns false.
static bool _GlobalOnly(sloCOMPILER *compiler, const slsQUALIFIERS *q, uint32_t storage) {
    if (_AtGlobal(compiler))
        return true;
    _ERR(compiler, q->lineNo, q->stringNo,
         "the '%s' qualifier can be used to declare global variables only",
         slGetStorageQualifierName(compiler, (uint8_t)storage));
    return false;
}

static bool _IsFloatOnly(const slsDATA_TYPE *type) {
    return slIsFloatElementType(type->elementType);
}

/* The storage rules of the type's storage; false after an error. */
static bool _ApplyStorage(sloCOMPILER *compiler, const slsQUALIFIERS *q, slsDATA_TYPE *type) {
    // The set's storage is taken over only when the type has none yet. The switch then works on
    // the type's storage, so a type that arrives with storage is judged by that and not by the
    // set.
    if (type->qualifier == slvSTORAGE_NONE && (q->flags & slmQUAL_STORAGE))
        type->qualifier = q->storage;
    const uint32_t storage = type->qualifier;
    switch (storage) {
    case slvSTORAGE_VARYING_IN:
    case slvSTORAGE_VARYING_OUT:
        // The element type decides, so vectors, matrices and arrays of float pass while integer,
        // boolean and struct types are refused.
        if (type->elementType != slvTYPE_FLOAT) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "the 'varying' qualifier can be used only with the data types: 'float', 'vec2', "
                 "'vec3', 'vec4', "
                 "'mat2', 'mat3', and 'mat4', or arrays of these");
            return false;
        }
        return _GlobalOnly(compiler, q, storage);
    case slvSTORAGE_UNIFORM:
        // Subroutine uniforms return before the global scope test that applies to other uniforms.
        if (type->subroutineType)
            return true;
        return _GlobalOnly(compiler, q, storage);
    case slvSTORAGE_ATTRIBUTE:
        // Desktop compiles other than those of the OGL11 version skip this limit. Everywhere else
        // an attribute must be a float type and not an array.
        if (!(sloCOMPILER_IsOGLVersion(compiler) && !sloCOMPILER_IsOGL11Version(compiler)) &&
            (type->arrayLength != 0 || !_IsFloatOnly(type))) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "the 'attribute' qualifier can be used only with the data types: 'float', 'vec2', "
                 "'vec3', 'vec4', "
                 "'mat2', 'mat3', and 'mat4'");
            return false;
        }
        return _GlobalOnly(compiler, q, storage);
    case slvSTORAGE_IN:
    case slvSTORAGE_OUT:
        // Two version tests come before the type rules: the first refuses in and out where the
        // language lacks them altogether, the second refuses them for global variables in the
        // early desktop versions.
        if (!sloCOMPILER_IsVarnoVersion(compiler)) {
            _ERR(compiler, q->lineNo, q->stringNo, "unrecognizable type qualifier '%s'",
                 slGetStorageQualifierName(compiler, (uint8_t)storage));
            return false;
        }
        if (sloCOMPILER_IsOGL11Version(compiler) || sloCOMPILER_IsOGL12Version(compiler)) {
            /* GLSL 1.10 and 1.20 know in and out as parameter qualifiers only */
            _ERR(compiler, q->lineNo, q->stringNo,
                 "the '%s' qualifier of a global variable needs GLSL 1.30 or later",
                 slGetStorageQualifierName(compiler, (uint8_t)storage));
            return false;
        }
        if (type->elementType == slvTYPE_BOOL && compiler->shaderType != 6) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "the 'out' qualifier can't be used with boolean type.");
            return false;
        }
        if (compiler->shaderType == slmSHADER_COMPUTE) {
            _ERR(compiler, q->lineNo, q->stringNo,
                 "compute shader does not have user defined input/output variable.");
            return false;
        }
        // patch and the auxiliary qualifier are copied only for in and out here; for other storage
        // the auxiliary value is taken over just for members of a block, in the default case.
        if (q->flags & slmQUAL_PATCH)
            type->qualifierFlags |= slmQUALIFIER_FLAG_PATCH;
        type->auxiliary = q->auxiliary;
        return _GlobalOnly(compiler, q, storage);
    default:
        if (compiler->currentSpace && compiler->currentSpace->spaceKind == slvNAME_SPACE_BLOCK)
            type->auxiliary = q->auxiliary;
        return true;
    }
}

// Central step for declared types: checks the set, merges default layouts into it and writes the
// outcome into type, which is changed in place and returned. NULL means that the declaration was
// refused or had no type. A refused type may already be partly changed, so the caller must not go
// on using it.
slsDATA_TYPE *slParseApplyQualifiers(sloCOMPILER *compiler, const slsQUALIFIERS *set,
                                     slsDATA_TYPE *type) {
    // The set is checked on its own before the type is looked at, so its errors are reported even
    // when the type specifier has failed.
    if (set)
        slQualifierCheck(compiler, set);
    if (!type)
        return NULL;
    if (!sloCOMPILER_IsVarnoVersion(compiler) && type->arrayLength != 0) {
        _ERR_HERE(compiler, "invalid forming of array type from '%s'",
                  slParseGetTypeName(type->type));
        return NULL;
    }
    // A type without qualifiers passes unchanged, except for an atomic counter, which needs a
    // binding and can only get it from a layout.
    if (!set) {
        if (_IsAtomicCounter(type)) {
            _ERR_HERE(compiler, "The binding parameter of atomic counter is not optional.");
            return NULL;
        }
        return type;
    }
    // A local copy, because the merge with the default layouts below is handed its layout for
    // writing and the caller's set is const.
    slsQUALIFIERS q = *set;
    const bool hasPrecision = (q.flags & slmQUAL_PRECISION) != 0;
    const uint32_t storage = (q.flags & slmQUAL_STORAGE) ? q.storage : (uint32_t)slvSTORAGE_NONE;
    // Only desktop compiles refuse precision here. A struct is refused when it is not an array,
    // and a boolean element type in every case.
    if (sloCOMPILER_IsOGLVersion(compiler) && hasPrecision) {
        if (type->elementType == slvTYPE_BOOL) {
            _ERR(compiler, q.lineNo, q.stringNo,
                 "Precision qualifiers cannot be applied to boolean variables");
            return NULL;
        }
        if (type->elementType == slvTYPE_STRUCT && type->arrayLength == 0) {
            _ERR(compiler, q.lineNo, q.stringNo,
                 "Precision qualifiers cannot be applied to structs");
            return NULL;
        }
    }
    // Both flags are stored before the checks that can still refuse the type. The second one
    // records that layout identifiers were refused and reported, so later code can tell this from
    // a missing layout.
    if (q.flags & slmQUAL_INVARIANT)
        type->qualifierFlags |= slmQUALIFIER_FLAG_INVARIANT;
    if (q.flags & slmQUAL_LAYOUT_REFUSED)
        type->qualifierFlags |= slmQUALIFIER_FLAG_LAYOUT_REFUSED;
    /* The check of the set has reported it already. */
    if (storage == slvSTORAGE_SHARED && compiler->shaderType != slmSHADER_COMPUTE)
        return NULL;
    /* Shared variables belong to the whole work group. */
    if (storage == slvSTORAGE_SHARED && !_GlobalOnly(compiler, &q, storage))
        return NULL;
    const bool atomic = _IsAtomicCounter(type);
    // The default layouts set by earlier layout statements are merged before the atomic counter
    // checks and _ApplyLayout read q.layout. Moving the merge below them would make them judge the
    // declaration without its defaults.
    if (sloCOMPILER_IsVarnoVersion(compiler)) {
        if (storage == slvSTORAGE_STORAGE_BLOCK || storage == slvSTORAGE_STORAGE_BLOCK_MEMBER)
            sloCOMPILER_MergeInterFaceLayoutId(compiler, &compiler->defaultBufferLayout, atomic,
                                               storage == slvSTORAGE_STORAGE_BLOCK_MEMBER,
                                               &q.layout);
        else if (storage == slvSTORAGE_UNIFORM || storage == slvSTORAGE_UNIFORM_BLOCK_MEMBER)
            sloCOMPILER_MergeInterFaceLayoutId(compiler, &compiler->defaultUniformLayout, atomic,
                                               storage == slvSTORAGE_UNIFORM_BLOCK_MEMBER,
                                               &q.layout);
    }
    if (atomic) {
        // The binding is tested on the merged layout. Location is refused because a counter is
        // addressed by binding and offset.
        if (!((uint32_t)q.layout.ids & slmLAYOUT_BINDING)) {
            _ERR(compiler, q.lineNo, q.stringNo,
                 "The binding parameter of atomic counter is not optional.");
            return NULL;
        }
        if ((uint32_t)q.layout.ids & slmLAYOUT_LOCATION) {
            _ERR(compiler, q.lineNo, q.stringNo, "atomic counter can't have location layout.");
            return NULL;
        }
        // A counter without precision keyword passes; a written precision must be highp.
        if (hasPrecision && q.precision != slvPRECISION_HIGH) {
            _ERR(compiler, q.lineNo, q.stringNo, "atomic counter can't have non-highp precision.");
            return NULL;
        }
    }
    // Layout comes before storage. _ApplyLayout reads the storage from the set, while
    // _ApplyStorage is the step that stores it in the type.
    if (sloCOMPILER_IsVarnoVersion(compiler) && !_ApplyLayout(compiler, &q, type))
        return NULL;
    if (!_ApplyStorage(compiler, &q, type))
        return NULL;
    // Memory access and interpolation are added to what the type has, while precision replaces it.
    // Where _ApplyLayout ran, the interpolation is already in place; for the older versions that
    // skip it, this line is what brings it in.
    type->memoryAccess |= q.memoryAccess;
    type->interpolation |= q.interpolation;
    if (hasPrecision)
        type->precision = q.precision;
    type->qualifierFlags |= q.flags & slmQUAL_PRECISION_KEYWORD;
    return type;
}

// Joins an optional qualifier set with a type specifier. set stays unfilled without qualifiers,
// which is why NULL and not its address is passed then.
void slParseFullySpecifiedType(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *qualifiers, const slsTOKEN_VALUE *typeValue) {
    slsQUALIFIERS set;
    if (qualifiers)
        slParseGetQualifiers(qualifiers, &set);
    slsDATA_TYPE *type = slParseApplyQualifiers(compiler, qualifiers ? &set : NULL,
                                                typeValue ? (slsDATA_TYPE *)typeValue->node : NULL);
    // The position is that of the first written token: the qualifiers when there are some, else
    // the type.
    if (typeValue) {
        result->lineNo = qualifiers ? qualifiers->lineNo : typeValue->lineNo;
        result->stringNo = qualifiers ? qualifiers->stringNo : typeValue->stringNo;
    }
    _SetType(result, type);
}

/* ---- Layout statements ------------------------------------------------------------------ */

static uint32_t _Cap(uint32_t word) {
    const qxGLSL_CAPS *caps = qxGetGLSLCaps();
    return caps ? caps->limits[word] : 0u;
}

#define _TESS_EVAL_IDS                                                                             \
    (slmSTAGE_PRIMITIVE_MODE | slmSTAGE_VERTEX_SPACING | slmSTAGE_ORDERING | slmSTAGE_POINT_MODE)
// These masks are tested against layout.stageIds and must agree with the slmSTAGE_ bits. Both
// primitive masks lie within _GEOMETRY_IDS, so a primitive in another stage is caught by the stage
// test at the top of _CheckGeometry.
#define _GEOMETRY_IDS 0x7fc00u
#define _GEOMETRY_INPUT_PRIMITIVES 0x7800u
#define _GEOMETRY_OUTPUT_PRIMITIVES 0x18000u

// Accepts the plain and the varying form of an input; _IsOut does the same for outputs.
static bool _IsIn(uint32_t storage) {
    return storage == slvSTORAGE_IN || storage == slvSTORAGE_VARYING_IN;
}
static bool _IsOut(uint32_t storage) {
    return storage == slvSTORAGE_OUT || storage == slvSTORAGE_VARYING_OUT;
}

/* Tessellation control: the output vertex count. False ends the statement. */
static bool _CheckVertices(sloCOMPILER *c, const slsQUALIFIERS *q, uint32_t storage) {
    if (c->shaderType != slmSHADER_TESS_CONTROL) {
        _ERR(c, q->lineNo, q->stringNo,
             "layout qualifier \"vertices\" is only allowed for tessellation control shaders.");
        return false;
    }
    if (!_IsOut(storage)) {
        _ERR(c, q->lineNo, q->stringNo,
             "layout qualifier \"vertices\" is only allowed for outputs of tessellation control "
             "shaders.");
        return false;
    }
    // The signed count and the unsigned limit are both widened to 64 bits, which avoids a
    // comparison in unsigned arithmetic. A count equal to the limit passes: with a limit of 32, 32
    // is accepted and 33 is refused.
    if ((int64_t)q->layout.vertices > (int64_t)_Cap(qxGLSL_MAX_PATCH_VERTICES)) {
        _ERR(c, q->lineNo, q->stringNo,
             "The output vertex count must be less than the implementation-dependent maximum patch "
             "size");
        return false;
    }
    // Repeating the statement is allowed as long as the count stays the same. The vertices bit
    // shows whether an earlier statement set a count at all, so a first statement has nothing to
    // be compared with.
    const slsLAYOUT_QUALIFIER *d = &c->defaultOutLayout.layout;
    if (storage == slvSTORAGE_OUT && ((uint32_t)d->stageIds & slmSTAGE_VERTICES) &&
        d->vertices != q->layout.vertices) {
        _ERR(c, q->lineNo, q->stringNo, "vertices number is different from the previous one.");
        return false;
    }
    return true;
}

/* Tessellation evaluation: primitive mode, spacing, ordering, point mode. */
static bool _CheckTessEval(sloCOMPILER *c, const slsQUALIFIERS *q, uint32_t storage) {
    if (c->shaderType != slmSHADER_TESS_EVAL) {
        _ERR(c, q->lineNo, q->stringNo,
             "some layout qualifiers is only allowed for tessellation evaluation shaders.");
        return false;
    }
    if (!_IsIn(storage)) {
        _ERR(c, q->lineNo, q->stringNo,
             "some layout qualifiers are only allowed for inputs of tessellation evaluation "
             "shaders.");
        return false;
    }
    // Only a plain in is compared with the recorded default input layout.
    if (storage != slvSTORAGE_IN)
        return true;
    const slsLAYOUT_QUALIFIER *d = &c->defaultInLayout.layout;
    // both holds the identifiers present in the default layout and in this statement, so a
    // property named for the first time is not compared. A mismatch is reported but does not end
    // the statement, unlike the stage and storage errors above.
    const uint32_t both = (uint32_t)d->stageIds & (uint32_t)q->layout.stageIds;
    if ((both & slmSTAGE_PRIMITIVE_MODE) && d->tessPrimitiveMode != q->layout.tessPrimitiveMode)
        _ERR(c, q->lineNo, q->stringNo, "primitive mode is different from the previous one.");
    if ((both & slmSTAGE_VERTEX_SPACING) && d->tessVertexSpacing != q->layout.tessVertexSpacing)
        _ERR(c, q->lineNo, q->stringNo, "vertex spacing is different from the previous one.");
    if ((both & slmSTAGE_ORDERING) && d->tessOrdering != q->layout.tessOrdering)
        _ERR(c, q->lineNo, q->stringNo, "vertex ordering is different from the previous one.");
    return true;
}

/* Geometry identifiers; their messages do not end the statement. */
static void _CheckGeometry(sloCOMPILER *c, const slsQUALIFIERS *q, uint32_t storage) {
    // A primitive or count of -1 in the default layouts means that nothing has been declared yet;
    // any other value must be repeated exactly.
    const uint32_t stage = (uint32_t)q->layout.stageIds;
    const slsLAYOUT_QUALIFIER *in = &c->defaultInLayout.layout;
    const slsLAYOUT_QUALIFIER *out = &c->defaultOutLayout.layout;
    if ((stage & _GEOMETRY_IDS) && c->shaderType != slmSHADER_GEOMETRY)
        _ERR(c, q->lineNo, q->stringNo,
             "some layout qualifiers is only allowed for geometry shaders.");
    // points is the one primitive valid on both sides of the geometry stage, so it is handled
    // apart from the input and output masks. The storage picks the default layout it is compared
    // with.
    if (stage & slmSTAGE_POINTS) {
        if (!_IsIn(storage) && !_IsOut(storage)) {
            _ERR(c, q->lineNo, q->stringNo,
                 "layout \"points\" is only allowed for input/output of geometry shaders.");
        } else {
            const slsLAYOUT_QUALIFIER *d = _IsOut(storage) ? out : in;
            if (d->geometryPrimitive != -1 && d->geometryPrimitive != q->layout.geometryPrimitive)
                _ERR(c, q->lineNo, q->stringNo,
                     "all geometry shader layout declarations in a program must declare the same "
                     "layout.");
            else if (_IsIn(storage))
                slCheckGeometryInputsAgainstPrimitive(c, q->lineNo, q->stringNo,
                                                      q->layout.geometryPrimitive);
        }
    }
    // Input primitives and invocations share the storage test, but each is compared with the
    // recorded value only when it is present in this statement.
    if (stage & (_GEOMETRY_INPUT_PRIMITIVES | slmSTAGE_INVOCATIONS)) {
        if (!_IsIn(storage))
            _ERR(c, q->lineNo, q->stringNo,
                 "some layout qualifiers are only allowed for inputs of geometry shaders.");
        const char *same = "all geometry shader input layout declarations in a program must "
                           "declare the same layout.";
        if ((stage & _GEOMETRY_INPUT_PRIMITIVES) && in->geometryPrimitive != -1 &&
            in->geometryPrimitive != q->layout.geometryPrimitive)
            _ERR(c, q->lineNo, q->stringNo, "%s", same);
        else if ((stage & _GEOMETRY_INPUT_PRIMITIVES) && _IsIn(storage))
            slCheckGeometryInputsAgainstPrimitive(c, q->lineNo, q->stringNo,
                                                  q->layout.geometryPrimitive);
        if (stage & slmSTAGE_INVOCATIONS) {
            if (in->invocations != -1 && in->invocations != q->layout.invocations)
                _ERR(c, q->lineNo, q->stringNo, "%s", same);
            // Checked even when the count differs from the earlier one, so a statement can draw
            // both messages. As with vertices, a count equal to the limit passes.
            if ((int64_t)q->layout.invocations > (int64_t)_Cap(qxGLSL_MAX_GEOMETRY_INVOCATIONS))
                _ERR(c, q->lineNo, q->stringNo,
                     "Shader specifies an invocation count greater than the "
                     "implementation-dependent maximum.");
        }
    }
    // Mirrors the input part for output primitives and max_vertices, without the check against
    // declared inputs, which an output cannot affect.
    if (stage & (_GEOMETRY_OUTPUT_PRIMITIVES | slmSTAGE_MAX_VERTICES)) {
        if (!_IsOut(storage))
            _ERR(c, q->lineNo, q->stringNo,
                 "some layout qualifiers are only allowed for outputs of geometry shaders.");
        if ((stage & _GEOMETRY_OUTPUT_PRIMITIVES) && out->geometryPrimitive != -1 &&
            out->geometryPrimitive != q->layout.geometryPrimitive)
            _ERR(c, q->lineNo, q->stringNo,
                 "all geometry shader output layout declarations in a program must declare the "
                 "same layout.");
        if (stage & slmSTAGE_MAX_VERTICES) {
            if (out->maxVertices != -1 && out->maxVertices != q->layout.maxVertices)
                _ERR(c, q->lineNo, q->stringNo,
                     "all geometry shader output vertex count declarations in a program must "
                     "declare the same count.");
            if ((int64_t)q->layout.maxVertices > (int64_t)_Cap(qxGLSL_MAX_GEOMETRY_OUTPUT_VERTICES))
                _ERR(c, q->lineNo, q->stringNo,
                     "Shader specifies an max vertices greater than the implementation-dependent "
                     "maximum.");
        }
    }
}

// The version is unpacked from the three upper bytes of langVersion, one digit each. A value of
// 0x03010000 gives 3, 1 and 0 and prints as 310.
static void _VersionError(sloCOMPILER *c, const slsQUALIFIERS *q, const char *what) {
    const uint32_t v = c->langVersion;
    _ERR(c, q->lineNo, q->stringNo,
         "%s default layout qualifiers are not allowed for language version %d%d%d", what,
         (int)((v >> 24) & 0xff), (int)((v >> 16) & 0xff), (int)((v >> 8) & 0xff));
}

/* The identifiers a default layout of the storage accepts; false after an error. */
static bool _CheckStatementStorage(sloCOMPILER *c, const slsQUALIFIERS *q, uint32_t storage) {
    const uint32_t ids = (uint32_t)q->layout.ids;
    // True for ES compiles below 3.10. These refuse default input layouts altogether and accept
    // just the blend identifiers for outputs.
    const bool esBefore31 = !sloCOMPILER_IsOGLVersion(c) && !sloCOMPILER_IsES31VersionOrAbove(c);
    const uint32_t line = q->lineNo, string = q->stringNo;
    switch (storage) {
    case slvSTORAGE_UNIFORM:
        if (ids & slmLAYOUT_LOCATION) {
            _ERR(c, line, string, "location id is not applicable to uniform block default layout");
            return false;
        }
        // Tested after location, which has a message of its own. std430 is handled separately as
        // well, because it is a memory layout that only buffer storage may use.
        if (ids & 0xfce07fffu) {
            _ERR(c, line, string,
                 "some layout qualifier id are not applicable to uniform block default layout");
            return false;
        }
        if (ids & slmLAYOUT_STD430) {
            _ERR(c, line, string,
                 "memory layout qualifier id std430 is not allowed for uniform block");
            return false;
        }
        return true;
    case slvSTORAGE_IN:
        if (esBefore31) {
            _VersionError(c, q, "input");
            return false;
        }
        // Compute inputs accept nothing but the work group size, and this branch returns on its
        // own, so the tests below apply to the other stages.
        if (c->shaderType == slmSHADER_COMPUTE) {
            if (ids & ~slmLAYOUT_LOCAL_SIZE_MASK) {
                _ERR(c, line, string,
                     "some layout qualifier ids are not applicable to compute shader inputs");
                return false;
            }
            // Several size statements may appear, but each has to match the group layout recorded
            // so far.
            if (!sloCOMPILER_DefaultComputeGroupLayoutMatch(c, &q->layout)) {
                _ERR(c, line, string,
                     "different layout qualifiers are specified for compute shader inputs");
                return false;
            }
            return true;
        }
        if (ids & slmLAYOUT_LOCAL_SIZE_MASK) {
            _ERR(c, line, string,
                 "work group size layout qualifier id is applicable to compute shader only ");
            return false;
        }
        // The single identifier allowed for fragment inputs here is early_fragment_tests. An empty
        // set passes as well.
        if (c->shaderType == slmSHADER_FRAGMENT && (ids & ~slmLAYOUT_EARLY_FRAGMENT_TESTS)) {
            _ERR(c, line, string,
                 "some layout qualifier ids are not applicable to fragment shader inputs");
            return false;
        }
        if (ids & slmLAYOUT_LOCATION) {
            _ERR(c, line, string, "location id is not applicable to input default layout");
            return false;
        }
        if (ids & slmLAYOUT_BINDING) {
            _ERR(c, line, string, "binding is not applicable to input default layout");
            return false;
        }
        /* Memory and matrix layouts describe uniform and buffer storage only. */
        if (ids & (slmLAYOUT_MEMORY_MASK | slmLAYOUT_MATRIX_MASK)) {
            _ERR(c, line, string,
                 "memory and/or matrix layout qualifier id is not applicable to inputs");
            return false;
        }
        return true;
    case slvSTORAGE_OUT:
        if (esBefore31) {
            // Three conditions refuse the statement: an identifier that is not a blend one, any
            // stage identifier, or no blend identifier at all. So even an empty layout() out is a
            // version error here.
            if ((ids & ~slmLAYOUT_BLEND_ALL) || q->layout.stageIds ||
                !(ids & slmLAYOUT_BLEND_ALL)) {
                _VersionError(c, q, "output");
                return false;
            }
            if (c->shaderType != slmSHADER_FRAGMENT) {
                _ERR(c, line, string,
                     "blend support layout qualifier id is applicable to fragment shader only ");
                return false;
            }
            return true;
        }
        if (ids & slmLAYOUT_LOCATION) {
            _ERR(c, line, string, "location id is not applicable to output default layout");
            return false;
        }
        if (ids & slmLAYOUT_BINDING) {
            _ERR(c, line, string, "binding is not applicable to output default layout");
            return false;
        }
        if (ids & slmLAYOUT_LOCAL_SIZE_MASK) {
            _ERR(c, line, string, "local size layout qualifier id is applicable to inputs only ");
            return false;
        }
        if ((ids & slmLAYOUT_BLEND_ALL) && c->shaderType != slmSHADER_FRAGMENT) {
            _ERR(c, line, string,
                 "blend support layout qualifier id is applicable to fragment shader only ");
            return false;
        }
        if (ids & 0x10f8000u) {
            _ERR(c, line, string,
                 "memory and/or matrix layout qualifier id is not applicable to outputs");
            return false;
        }
        return true;
    // Default buffer layouts need the same minimum version as the other forms introduced with ES
    // 3.10, and they follow the uniform case except that std430 has no refusal of its own.
    case slvSTORAGE_STORAGE_BLOCK:
        if (!sloCOMPILER_IsES31VersionOrAbove(c)) {
            _VersionError(c, q, "buffer");
            return false;
        }
        if (ids & slmLAYOUT_LOCATION) {
            _ERR(c, line, string, "location id is not applicable to storage block default layout");
            return false;
        }
        if (ids & 0xfe007fffu) {
            _ERR(c, line, string,
                 "some layout qualifier id are not applicable to storage block default layout");
            return false;
        }
        return true;
    // Reached for storage none too, so a layout statement has to name uniform, in, out or buffer.
    // The varying forms that _IsIn and _IsOut accept also end here.
    default:
        _ERR(c, line, string,
             "some layout qualifier id is not applicable to storage qualifier default layout");
        return false;
    }
}

void slParseQualifierAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                 const slsTOKEN_VALUE *qualifiers) {
    // Handles a layout qualifier that stands alone as a statement. It declares nothing, so the
    // type in result is NULL; its effect is the change of the compiler's default layouts, which
    // slParseApplyQualifiers merges into later declarations.
    slsQUALIFIERS q;
    slParseGetQualifiers(qualifiers, &q);
    _SetType(result, NULL);
    if (!(q.flags & slmQUAL_LAYOUT) || (q.flags & (slmQUAL_INTERPOLATION | slmQUAL_AUXILIARY))) {
        _ERR(compiler, q.lineNo, q.stringNo, "It must be a layout qualifier.");
        return;
    }
    /* Default layouts belong to the whole shader. */
    if (sloCOMPILER_GetCurrentSpace(compiler) != sloCOMPILER_GetGlobalSpace(compiler)) {
        _ERR(compiler, q.lineNo, q.stringNo,
             "layout declarations are only allowed at global scope");
        return;
    }
    const uint32_t storage = (q.flags & slmQUAL_STORAGE) ? q.storage : (uint32_t)slvSTORAGE_NONE;
    const uint32_t stage = (uint32_t)q.layout.stageIds;
    // The checks compare the statement with the defaults recorded earlier, so they all have to run
    // before sloCOMPILER_SetDefaultLayout. Vertices and tessellation evaluation errors about stage
    // or storage end the statement here.
    if ((stage & slmSTAGE_VERTICES) && !_CheckVertices(compiler, &q, storage))
        return;
    if ((stage & _TESS_EVAL_IDS) && !_CheckTessEval(compiler, &q, storage))
        return;
    // Called without a test of the stage bits, since it looks at each of them itself. Its result
    // does not stop the statement, so a mismatched geometry layout is reported and then still
    // handed on as the default.
    _CheckGeometry(compiler, &q, storage);
    if (!_CheckStatementStorage(compiler, &q, storage))
        return;
    // Marks that a layout statement for this direction was accepted, apart from the values it set.
    // Uniform and buffer statements have no such mark.
    if (storage == slvSTORAGE_OUT)
        compiler->defaultOutLayout.layoutStatement = 1;
    if (storage == slvSTORAGE_IN)
        compiler->defaultInLayout.layoutStatement = 1;
    sloCOMPILER_SetDefaultLayout(compiler, &q.layout, storage);
    _TRACE(compiler, "<QUALIFIER_STATEMENT qualifier=\"0x%x\" />", (unsigned)(uintptr_t)qualifiers);
}
