/* Loading of the built-in function tables into the general built-in space,
 * the evaluate and generate dispatch of calls bound to built-ins, and the
 * check callbacks attached to some intrinsic functions. */
#include <string.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_language.h"
#include "qx_glsl_scope.h"

// Fills the general built-in space with function names, their parameters and callbacks, using
// table rows that name types by the tokens listed here. slLoadGeneralBuiltIns loads the tables of
// a shader kind at once, while slPrepareGeneralBuiltIns only builds a name index and
// slLoadBuiltInFunctionFamily later loads the rows behind a looked-up name. Both routes share the
// row loaders, which take types from a per-token table, declare the function, add its parameters
// to its own space and then store the callbacks. Once a call is bound to such a name, the evaluate
// and generate dispatchers reach the callbacks through it. The by-name route keeps its state in
// compiler->builtInFamilies and does nothing until that is set.
const uint32_t slBasicBuiltInTypeTokens[slmBASIC_BUILT_IN_TYPE_COUNT] = {
    T_BOOL,
    T_INT,
    T_FLOAT,
    T_UINT,
    T_DOUBLE,
    T_BVEC2,
    T_BVEC3,
    T_BVEC4,
    T_IVEC2,
    T_IVEC3,
    T_IVEC4,
    T_UVEC2,
    T_UVEC3,
    T_UVEC4,
    T_VEC2,
    T_VEC3,
    T_VEC4,
    T_DVEC2,
    T_DVEC3,
    T_DVEC4,
    T_MAT2,
    T_MAT2X3,
    T_MAT2X4,
    T_MAT3,
    T_MAT3X2,
    T_MAT3X4,
    T_MAT4,
    T_MAT4X2,
    T_MAT4X3,
    T_HMAT2,
    T_HMAT2X3,
    T_HMAT2X4,
    T_HMAT3,
    T_HMAT3X2,
    T_HMAT3X4,
    T_HMAT4,
    T_HMAT4X2,
    T_HMAT4X3,
    T_DMAT2,
    T_DMAT2X3,
    T_DMAT2X4,
    T_DMAT3,
    T_DMAT3X2,
    T_DMAT3X4,
    T_DMAT4,
    T_DMAT4X2,
    T_DMAT4X3,
    T_SAMPLER2D,
    T_SAMPLERCUBE,
    T_SAMPLERCUBEARRAY,
    T_SAMPLER3D,
    T_SAMPLER1DARRAY,
    T_SAMPLER2DARRAY,
    T_SAMPLER1DARRAYSHADOW,
    T_SAMPLER2DARRAYSHADOW,
    T_SAMPLER2DSHADOW,
    T_SAMPLERCUBESHADOW,
    T_SAMPLERCUBEARRAYSHADOW,
    T_ISAMPLER2D,
    T_ISAMPLERCUBE,
    T_ISAMPLERCUBEARRAY,
    T_ISAMPLER3D,
    T_ISAMPLER2DARRAY,
    T_USAMPLER2D,
    T_USAMPLERCUBE,
    T_USAMPLERCUBEARRAY,
    T_USAMPLER3D,
    T_USAMPLER2DARRAY,
    T_SAMPLEREXTERNALOES,
    T_SAMPLER2DMS,
    T_ISAMPLER2DMS,
    T_USAMPLER2DMS,
    T_SAMPLER2DMSARRAY,
    T_ISAMPLER2DMSARRAY,
    T_USAMPLER2DMSARRAY,
    T_SPARE_TYPE1,
    T_SPARE_TYPE2,
    T_SPARE_TYPE3,
    T_SAMPLERBUFFER,
    T_ISAMPLERBUFFER,
    T_USAMPLERBUFFER,
    T_SAMPLER1D,
    T_ISAMPLER1D,
    T_USAMPLER1D,
    T_SAMPLER1DSHADOW,
    T_SAMPLER2DRECT,
    T_ISAMPLER2DRECT,
    T_USAMPLER2DRECT,
    T_SAMPLER2DRECTSHADOW,
    T_ISAMPLER1DARRAY,
    T_USAMPLER1DARRAY,
    T_IMAGE2D,
    T_IIMAGE2D,
    T_UIMAGE2D,
    T_IMAGE2DARRAY,
    T_IIMAGE2DARRAY,
    T_UIMAGE2DARRAY,
    T_IMAGE3D,
    T_IIMAGE3D,
    T_UIMAGE3D,
    T_IMAGECUBE,
    T_IMAGECUBEARRAY,
    T_IIMAGECUBE,
    T_IIMAGECUBEARRAY,
    T_UIMAGECUBE,
    T_UIMAGECUBEARRAY,
    T_IMAGEBUFFER,
    T_IIMAGEBUFFER,
    T_UIMAGEBUFFER,
    T_ATOMIC_UINT,
    T_VOID,
};

/* ---- type infos --------------------------------------------------------- */

static int32_t _CloneWith(sloCOMPILER *compiler, uint32_t qualifier, uint32_t precision,
                          slsDATA_TYPE *type, slsDATA_TYPE **out) {
    return sloCOMPILER_CloneDataType(compiler, qualifier, precision, type, out);
}

// Builds the type table with four shared types for each token. The row loaders use inType and
// inAnypType for parameters, and normalType and anypType for returns, so a row usually needs no
// type of its own. On failure *out stays NULL.
int32_t _ConstructBasicBuiltInTypeInfos(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO **out) {
    *out = NULL;
    slsBASIC_BUILT_IN_TYPE_INFO *infos = NULL;
    int32_t status = _ConstructLazyBuiltInTypeInfos(compiler, &infos);
    if (status < 0) {
        return status;
    }
    // The plain type must come first, because the other three are clones of it. Each step runs
    // only if the one before succeeded, so a failure falls through to the single exit at the end
    // of the loop body.
    for (uint32_t i = 0; i < slmBASIC_BUILT_IN_TYPE_COUNT; i++) {
        slsBASIC_BUILT_IN_TYPE_INFO *info = &infos[i];
        status = sloCOMPILER_CreateDataType(compiler, info->type, NULL, &info->normalType);
        if (status >= 0) {
            status = _CloneWith(compiler, slvSTORAGE_IN, info->normalType->precision,
                                info->normalType, &info->inType);
        }
        if (status >= 0) {
            // Keeps the plain type's own qualifier and changes only the precision, since this
            // variant serves as a return type rather than as an input parameter.
            status = _CloneWith(compiler, info->normalType->qualifier, slvPRECISION_ANY,
                                info->normalType, &info->anypType);
        }
        if (status >= 0) {
            status = _CloneWith(compiler, slvSTORAGE_IN, slvPRECISION_ANY, info->normalType,
                                &info->inAnypType);
        }
        if (status < 0) {
            // Releases the table block only; the data types already made for earlier tokens are
            // not freed here.
            sloCOMPILER_Free(compiler, infos);
            return status;
        }
    }
    *out = infos;
    return slvSTATUS_OK;
}

// Makes the table with tokens only and leaves the type pointers NULL. The by-name route starts
// from this form and fills in entries as rows need them; the full construction above starts from
// it too.
int32_t _ConstructLazyBuiltInTypeInfos(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO **out) {
    *out = NULL;
    void *block = NULL;
    int32_t status = sloCOMPILER_Allocate(
        compiler, sizeof(slsBASIC_BUILT_IN_TYPE_INFO) * slmBASIC_BUILT_IN_TYPE_COUNT, &block);
    if (status < 0) {
        return status;
    }
    slsBASIC_BUILT_IN_TYPE_INFO *infos = (slsBASIC_BUILT_IN_TYPE_INFO *)block;
    // The zero fill matters: a NULL normalType is how later code recognises an entry whose types
    // have not been made yet.
    memset(infos, 0, sizeof(slsBASIC_BUILT_IN_TYPE_INFO) * slmBASIC_BUILT_IN_TYPE_COUNT);
    for (uint32_t i = 0; i < slmBASIC_BUILT_IN_TYPE_COUNT; i++) {
        // Entry i takes token i of the token list, but lookups compare tokens and do not rely on
        // this position.
        infos[i].type = slBasicBuiltInTypeTokens[i];
    }
    *out = infos;
    return slvSTATUS_OK;
}

// Gives the plain type of a token, making it on first request and keeping it in the table so that
// later requests return the same object. A token outside the table is not an error: the result is
// success with *out NULL, so callers have to test both.
int32_t _BuiltInPlainType(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos, uint32_t token,
                          slsDATA_TYPE **out) {
    *out = NULL;
    slsBASIC_BUILT_IN_TYPE_INFO *info = NULL;
    for (uint32_t i = 0; i < slmBASIC_BUILT_IN_TYPE_COUNT && info == NULL; i++) {
        if (infos[i].type == token) {
            info = &infos[i];
        }
    }
    if (info == NULL) {
        return slvSTATUS_OK;
    }
    if (info->normalType == NULL) {
        int32_t status = sloCOMPILER_CreateDataType(compiler, token, NULL, &info->normalType);
        if (status < 0) {
            return status;
        }
    }
    *out = info->normalType;
    return slvSTATUS_OK;
}

// Frees the table block but not the data types its entries point to. Accepts NULL.
void _DestroyBasicBuiltInTypeInfos(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos) {
    if (infos != NULL) {
        sloCOMPILER_Free(compiler, infos);
    }
}

// Linear search by token. NULL means the token is not in the table, and callers give that a
// meaning of their own: the table loaders stop, the parameter loops end, and the by-name loader
// skips the row.
const slsBASIC_BUILT_IN_TYPE_INFO *_GetBuiltInTypeInfo(const slsBASIC_BUILT_IN_TYPE_INFO *infos,
                                                       uint32_t token) {
    for (uint32_t i = 0; i < slmBASIC_BUILT_IN_TYPE_COUNT; i++) {
        if (infos[i].type == token) {
            return &infos[i];
        }
    }
    return NULL;
}

/* ---- parameter types ---------------------------------------------------- */

static int32_t _SpecialType(sloCOMPILER *compiler, uint32_t token,
                            const sltCONSTRUCT_SPECIAL_TYPE_FUNC_PTR *ctors, slsDATA_TYPE **out,
                            int *handled) {
    *handled = 0;
    // The special tokens have to be consecutive, because the distance from T_SPECIAL_TYPE1 is the
    // index into the row's constructors: T_SPECIAL_TYPE1 uses entry 0 and T_SPECIAL_TYPE3 uses
    // entry 2.
    if (token < T_SPECIAL_TYPE1 || token > T_SPECIAL_TYPE3) {
        return slvSTATUS_OK;
    }
    sltCONSTRUCT_SPECIAL_TYPE_FUNC_PTR ctor = ctors[token - T_SPECIAL_TYPE1];
    // With no constructor, handled stays 0 and the caller tries the type table instead.
    if (ctor == NULL) {
        return slvSTATUS_OK;
    }
    *handled = 1;
    return ctor(compiler, out);
}

// Clones before setting the access, because the type passed in may be a shared entry of the type
// table. Writing to it directly would change the parameters of other functions that use the same
// entry.
static int32_t _WithMemoryAccess(sloCOMPILER *compiler, slsDATA_TYPE *type, uint8_t access,
                                 slsDATA_TYPE **out) {
    slsDATA_TYPE *clone = NULL;
    int32_t status = slsDATA_TYPE_Clone(compiler, type->qualifier, type->precision, type, &clone);
    if (status < 0) {
        return status;
    }
    clone->memoryAccess = access;
    *out = clone;
    return slvSTATUS_OK;
}

static int32_t _InternName(sloCOMPILER *compiler, const char *text, const char **out) {
    return sloCOMPILER_AllocatePoolString(compiler, text, out);
}

// Joins two 32-bit extension words, with wordA as the low half and wordB as the high half. For
// example, words 1 and 2 give 0x200000001. The cast before the shift is needed, since shifting a
// 32-bit value by 32 is undefined.
static uint64_t _Mask(uint32_t wordA, uint32_t wordB) {
    return (uint64_t)wordA | ((uint64_t)wordB << 32);
}

/* ---- general function rows ---------------------------------------------- */

/* Check functions of general rows, by function name. */
static const struct {
    const char *symbol;
    sltBUILT_IN_CHECK_FUNC_PTR check;
} _GeneralChecks[] = {
    {"ftransform", slFuncCheckForCompatibilityFunction},
};

// Rows of the general tables have no check field that is read here, so their check callbacks are
// found by exact name. NULL means the function has no check.
static sltBUILT_IN_CHECK_FUNC_PTR _GeneralCheck(const char *symbol) {
    for (size_t i = 0; i < sizeof _GeneralChecks / sizeof _GeneralChecks[0]; i++) {
        if (strcmp(_GeneralChecks[i].symbol, symbol) == 0) {
            return _GeneralChecks[i].check;
        }
    }
    return NULL;
}

/* Declares a built-in function of the row's name and mask in the current
 * space and opens its parameter space, which becomes current. */
static int32_t _DeclareFunction(sloCOMPILER *compiler, const char *text, slsDATA_TYPE *returnType,
                                uint32_t extension1, uint32_t extension2, slsNAME **out) {
    // The interned string, not the table's literal, goes into both the name and the space. Lookup
    // by name in this code compares string addresses, so the pooled copy has to be used.
    const char *symbol = NULL;
    int32_t status = _InternName(compiler, text, &symbol);
    if (status < 0) {
        return status;
    }
    slsNAME *funcName = NULL;
    status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_FUNCTION, returnType, symbol,
                                    _Mask(extension1, extension2), 0, &funcName);
    if (status < 0) {
        return status;
    }
    *out = funcName;
    // From here on new names go into the parameter space, so a caller must add the parameters next
    // and then pop the space before declaring another function.
    return sloCOMPILER_CreateNameSpace(compiler, symbol, slvNAME_SPACE_FUNCTION,
                                       &funcName->u.funcInfo.localSpace);
}

/* Loads one row of a general table into the current space. The return
 * type comes from `ret` (the row's return token in the type table). */
static int32_t _LoadGeneralRow(sloCOMPILER *compiler, const slsBASIC_BUILT_IN_TYPE_INFO *infos,
                               const slsBASIC_BUILT_IN_TYPE_INFO *ret,
                               const slsBUILT_IN_FUNCTION *row) {
    slsNAME *funcName = NULL;
    int32_t status = _DeclareFunction(compiler, row->symbol, ret->anypType, row->extension1,
                                      row->extension2, &funcName);
    if (status < 0) {
        return status;
    }
    // Bounded by the array size as well as by the row's count, so a larger paramCount cannot read
    // past the parameter arrays.
    for (uint32_t k = 0; k < row->paramCount && k < slmMAX_BUILT_IN_PARAMETER_COUNT; k++) {
        slsDATA_TYPE *type = NULL;
        int handled = 0;
        status = _SpecialType(compiler, row->paramTypes[k], row->specialType, &type, &handled);
        if (status < 0) {
            return status;
        }
        if (!handled) {
            const slsBASIC_BUILT_IN_TYPE_INFO *info =
                _GetBuiltInTypeInfo(infos, row->paramTypes[k]);
            type = info ? info->inType : NULL;
        }
        // A token that gives no type ends the parameter list at that point. The function stays
        // declared with the parameters added so far.
        if (type == NULL) {
            break;
        }
        // Image functions carry an access value per parameter, so here each parameter gets its own
        // clone instead of the shared type.
        if (row->flags & slvFUNC_FLAG_IMAGE_MEMORY_CHECK) {
            status = _WithMemoryAccess(compiler, type, row->paramMemoryAccess[k], &type);
            if (status < 0) {
                return status;
            }
        }
        slsNAME *param = NULL;
        // Parameters have an empty name and carry only the second extension word; the first word
        // applies to the function name alone.
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_PARAMETER, type, "",
                                        _Mask(0, row->extension2), 0, &param);
        if (status < 0) {
            return status;
        }
    }
    // Returns to the space that was current before the declaration. Without this the next row's
    // function would be declared inside this one's parameter space.
    status = sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    if (status < 0) {
        return status;
    }
    // The callbacks are stored under one generic function pointer type. The dispatchers cast them
    // back to their real signatures before calling, so a table entry must have the signature its
    // dispatcher expects.
    funcName->u.funcInfo.evaluateFunc = (sltBUILT_IN_FUNC_PTR)row->evaluate;
    funcName->u.funcInfo.genCodeFunc = (sltBUILT_IN_FUNC_PTR)row->genCode;
    funcName->u.funcInfo.funcFlags = row->flags;
    sltBUILT_IN_CHECK_FUNC_PTR check = _GeneralCheck(row->symbol);
    if (check != NULL) {
        status = sloCOMPILER_SetCheckFunctionForBuiltInFunction(compiler, check, funcName);
    }
    return status;
}

// Loads a table in row order and stops at the first failure. Rows loaded before the failure are
// not removed here; the by-name loader does its own cleanup.
int32_t _LoadBuiltInFunctions(sloCOMPILER *compiler, const slsBASIC_BUILT_IN_TYPE_INFO *infos,
                              uint32_t rowCount, const slsBUILT_IN_FUNCTION *rows) {
    if (infos == NULL || rows == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    int32_t status = slvSTATUS_OK;
    for (uint32_t r = 0; r < rowCount; r++) {
        const slsBASIC_BUILT_IN_TYPE_INFO *ret = _GetBuiltInTypeInfo(infos, rows[r].returnType);
        // A return token outside the type table ends the load of this table without an error, and
        // the rows after it are not read.
        if (ret == NULL) {
            return status;
        }
        status = _LoadGeneralRow(compiler, infos, ret, &rows[r]);
        if (status < 0) {
            return status;
        }
    }
    return status;
}

/* ---- intrinsic rows ----------------------------------------------------- */

static int32_t _WithPrecision(sloCOMPILER *compiler, slsDATA_TYPE *plain, slsDATA_TYPE *anyp,
                              uint8_t precision, slsDATA_TYPE **out) {
    *out = plain;
    if (precision == slvPRECISION_ANY) {
        *out = anyp;
        return slvSTATUS_OK;
    }
    if (precision != 0 && precision != plain->precision) {
        return slsDATA_TYPE_Clone(compiler, plain->qualifier, precision, plain, out);
    }
    return slvSTATUS_OK;
}

/* Loads one row of an intrinsic table into the current space. The return
 * type comes from `ret` (the row's return token in the type table; unused
 * for void). */
static int32_t _LoadIntrinsicRow(sloCOMPILER *compiler, const slsBASIC_BUILT_IN_TYPE_INFO *infos,
                                 const slsBASIC_BUILT_IN_TYPE_INFO *ret,
                                 const slsINTRINSIC_BUILT_IN_FUNCTION *row) {
    int32_t status = slvSTATUS_OK;
    slsDATA_TYPE *returnType = NULL;
    // Void is handled before ret is touched, because the table loader passes NULL for ret in that
    // case.
    if (row->returnType == T_VOID) {
        status = sloCOMPILER_CreateDataType(compiler, T_VOID, NULL, &returnType);
        if (status < 0) {
            return status;
        }
    } else {
        status = _WithPrecision(compiler, ret->normalType, ret->anypType, row->returnPrecision,
                                &returnType);
        if (status < 0) {
            return status;
        }
    }
    slsNAME *funcName = NULL;
    status = _DeclareFunction(compiler, row->symbol, returnType, row->extension1, row->extension2,
                              &funcName);
    if (status < 0) {
        return status;
    }
    // The check is attached before the parameters are added; unlike the general rows, an intrinsic
    // row holds its own check pointer.
    if (row->check != NULL) {
        status = sloCOMPILER_SetCheckFunctionForBuiltInFunction(compiler, row->check, funcName);
        if (status < 0) {
            return status;
        }
    }
    const char *library = NULL;
    // The library name is optional, and the function's entry keeps NULL when the row has none.
    if (row->libraryName != NULL) {
        status = _InternName(compiler, row->libraryName, &library);
        if (status < 0) {
            return status;
        }
    }
    for (uint32_t k = 0; k < row->paramCount && k < slmMAX_BUILT_IN_PARAMETER_COUNT; k++) {
        slsDATA_TYPE *type = NULL;
        int handled = 0;
        status = _SpecialType(compiler, row->paramTypes[k], row->specialType, &type, &handled);
        if (status < 0) {
            return status;
        }
        if (!handled) {
            const slsBASIC_BUILT_IN_TYPE_INFO *info =
                _GetBuiltInTypeInfo(infos, row->paramTypes[k]);
            if (info != NULL) {
                // Starts from the input variants, so a parameter is an input unless the storage
                // step below changes it.
                status = _WithPrecision(compiler, info->inType, info->inAnypType,
                                        row->paramPrecision[k], &type);
                if (status < 0) {
                    return status;
                }
            }
        }
        if (type == NULL) {
            break;
        }
        uint8_t storage = row->paramStorage[k];
        // Only out and inout need a new type, since the shared types already have input storage.
        // The clone keeps the precision chosen just above, so this step must follow the precision
        // step.
        if (storage == slvSTORAGE_OUT || storage == slvSTORAGE_INOUT) {
            status = sloCOMPILER_CloneDataType(compiler, storage, type->precision, type, &type);
            if (status < 0) {
                return status;
            }
        }
        // Done last so that the access is set on the final type. The clone it makes keeps the
        // storage and precision settled before.
        if (row->flags & slvFUNC_FLAG_IMAGE_MEMORY_CHECK) {
            status = _WithMemoryAccess(compiler, type, row->paramMemoryAccess[k], &type);
            if (status < 0) {
                return status;
            }
        }
        slsNAME *param = NULL;
        status = sloCOMPILER_CreateName(compiler, 0, 0, slvNAME_PARAMETER, type, "",
                                        _Mask(0, row->extension2), 0, &param);
        if (status < 0) {
            return status;
        }
        /* The library function is called like an ordinary function. */
        param->isBuiltIn = 0;
    }
    status = sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
    if (status < 0) {
        return status;
    }
    funcName->u.funcInfo.intrinsicKind = row->intrinsicKind;
    funcName->u.funcInfo.libraryName = library;
    funcName->u.funcInfo.evaluateFunc = (sltBUILT_IN_FUNC_PTR)row->evaluate;
    funcName->u.funcInfo.genCodeFunc = (sltBUILT_IN_FUNC_PTR)row->genCode;
    // The intrinsic flag is added for each row here, so the tables need not set it. The result is
    // narrowed to 16 bits, so a flag above bit 15 would be lost.
    funcName->u.funcInfo.funcFlags = (uint16_t)(row->flags | slvFUNC_FLAG_INTRINSIC);
    return status;
}

// Works like the general table loader, except that a void return needs no entry in the type table
// and is passed on with ret as NULL.
int32_t _LoadIntrinsicBuiltInFunctions(sloCOMPILER *compiler,
                                       const slsBASIC_BUILT_IN_TYPE_INFO *infos, uint32_t rowCount,
                                       const slsINTRINSIC_BUILT_IN_FUNCTION *rows) {
    if (infos == NULL || rows == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    int32_t status = slvSTATUS_OK;
    for (uint32_t r = 0; r < rowCount; r++) {
        const slsBASIC_BUILT_IN_TYPE_INFO *ret = NULL;
        if (rows[r].returnType != T_VOID) {
            ret = _GetBuiltInTypeInfo(infos, rows[r].returnType);
            // As with the general tables, an unknown return token other than void ends this
            // table's load without an error.
            if (ret == NULL) {
                return status;
            }
        }
        status = _LoadIntrinsicRow(compiler, infos, ret, &rows[r]);
        if (status < 0) {
            return status;
        }
    }
    return status;
}

/* ---- general load ------------------------------------------------------- */

typedef struct _PRECISION_DEFAULT {
    uint32_t elementType;
    uint32_t precision;
} _PRECISION_DEFAULT;

// Applies the rows in order and stops at the first failure, leaving the defaults set before it in
// place.
static int32_t _SetDefaults(sloCOMPILER *compiler, const _PRECISION_DEFAULT *rows, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        int32_t status =
            sloCOMPILER_SetDefaultPrecision(compiler, rows[i].elementType, rows[i].precision);
        if (status < 0) {
            return status;
        }
    }
    return slvSTATUS_OK;
}

// Works on true arrays only; given a pointer it would divide the pointer's size and yield a wrong
// count.
#define _COUNT(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

// Sets the default precisions of the current space for a shader kind. Fragment shaders and kind 6
// have their own sets and the remaining kinds share one. Outside kind 6 the set also depends on
// whether the client API is desktop GL.
static int32_t _LoadDefaultPrecisions(sloCOMPILER *compiler, uint32_t kind) {
    const bool desktopApi = sloCOMPILER_GetClientApiVersion(compiler) == slmCLIENT_API_GL;
    if (kind == slmSHADER_FRAGMENT) {
        static const _PRECISION_DEFAULT common[] = {{1, 2}, {2, 2}, {3, 2}};
        static const _PRECISION_DEFAULT desktop[] = {{4, 3}, {7, 1}, {8, 1}};
        static const _PRECISION_DEFAULT es[] = {{7, 1}, {8, 1}, {48, 1}, {72, 3}};
        int32_t status = _SetDefaults(compiler, common, _COUNT(common));
        if (status < 0) {
            return status;
        }
        return desktopApi ? _SetDefaults(compiler, desktop, _COUNT(desktop))
                          : _SetDefaults(compiler, es, _COUNT(es));
    }
    if (kind == 6) {
        // The size is exact: 6 single rows, 28 from the loop over 10 to 37, and 2 at the end make
        // 36. Adding a row or widening the loop needs a larger array.
        _PRECISION_DEFAULT rows[36];
        uint32_t n = 0;
        rows[n++] = (_PRECISION_DEFAULT){1, 2};
        rows[n++] = (_PRECISION_DEFAULT){2, 4};
        rows[n++] = (_PRECISION_DEFAULT){3, 4};
        rows[n++] = (_PRECISION_DEFAULT){4, 4};
        rows[n++] = (_PRECISION_DEFAULT){7, 4};
        rows[n++] = (_PRECISION_DEFAULT){8, 4};
        for (uint32_t e = 10; e <= 37; e++) {
            rows[n++] = (_PRECISION_DEFAULT){e, 4};
        }
        rows[n++] = (_PRECISION_DEFAULT){48, 4};
        rows[n++] = (_PRECISION_DEFAULT){72, 3};
        return _SetDefaults(compiler, rows, n);
    }
    static const _PRECISION_DEFAULT other[] = {{1, 2}, {2, 3}, {3, 3}, {4, 3}, {7, 1}, {8, 1}};
    static const _PRECISION_DEFAULT otherEs[] = {{48, 1}, {72, 3}};
    int32_t status = _SetDefaults(compiler, other, _COUNT(other));
    // Desktop GL stops here with the shared rows; the two further rows apply to the other client
    // APIs.
    if (status < 0 || desktopApi) {
        return status;
    }
    return _SetDefaults(compiler, otherEs, _COUNT(otherEs));
}

// Loads all general built-ins of a kind in one pass. The table choice here must agree with
// _TableOfKind, or the by-name route would offer a different set of functions for the same kind.
int32_t slLoadGeneralBuiltIns(sloCOMPILER *compiler, uint32_t shaderKind) {
    slsBASIC_BUILT_IN_TYPE_INFO *infos = NULL;
    // The types are made before the default precisions are set, so that they do not pick up those
    // defaults. Swapping the two steps would change the precision of the shared types.
    int32_t status = _ConstructBasicBuiltInTypeInfos(compiler, &infos);
    if (status < 0) {
        return status;
    }
    status = _LoadDefaultPrecisions(compiler, shaderKind);
    if (status >= 0) {
        if (shaderKind == slmSHADER_VERTEX) {
            status =
                _LoadBuiltInFunctions(compiler, infos, VSBuiltInFunctionCount, VSBuiltInFunctions);
        } else {
            // Geometry shaders take the non-vertex table and then their own table as well; the
            // other non-vertex kinds take only the first.
            status = _LoadBuiltInFunctions(compiler, infos, NonVSBuiltInFunctionCount,
                                           NonVSBuiltInFunctions);
            if (status >= 0 && shaderKind == slmSHADER_GEOMETRY) {
                status = _LoadBuiltInFunctions(compiler, infos, GSBuiltInFunctionCount,
                                               GSBuiltInFunctions);
            }
        }
    }
    if (status >= 0) {
        status = _LoadBuiltInFunctions(compiler, infos, CommonBuiltInFunctionCount,
                                       CommonBuiltInFunctions);
    }
    if (status >= 0) {
        status = _LoadBuiltInFunctions(compiler, infos, ExtensionBuiltInFunctionCount,
                                       ExtensionBuiltInFunctions);
    }
    if (status >= 0) {
        status = _LoadIntrinsicBuiltInFunctions(
            compiler, infos, CommonIntrinsicBuiltInFunctionCount, CommonIntrinsicBuiltInFunctions);
    }
    if (status >= 0 && shaderKind == slmSHADER_FRAGMENT) {
        status = _LoadIntrinsicBuiltInFunctions(compiler, infos, FSIntrinsicBuiltInFunctionCount,
                                                FSIntrinsicBuiltInFunctions);
    }
    // Reached on success and on failure alike, so the table block is released on each path after
    // it was made.
    _DestroyBasicBuiltInTypeInfos(compiler, infos);
    return status < 0 ? status : slvSTATUS_OK;
}

/* ---- general functions loaded by name ----------------------------------- */

/* The function names of a cached general compiler's kind, each with whether
 * its rows are loaded; one general-pool block. */
struct slsBUILT_IN_FAMILY_INDEX {
    slsBASIC_BUILT_IN_TYPE_INFO *typeInfos; /* each token's types made on first use */
    // Decides which tables' rows count when a family is loaded; fixed when the index is made.
    uint32_t shaderKind;
    uint32_t size;        /* slots, a power of two */
    const char **symbols; /* per slot: an interned function name, or NULL */
    uint16_t *families;   /* per slot: the name's entry of BuiltInFunctionFamilies */
    uint8_t *state;       /* per family: _FAMILY_NONE, _FAMILY_WAITING or _FAMILY_LOADED */
};

#define _FAMILY_NONE 0u    /* no row of the kind */
#define _FAMILY_WAITING 1u /* loads on the first lookup of its name */
#define _FAMILY_LOADED 2u  /* its rows are in the general built-in space */

/* Whether a kind's general built-ins take rows of the table (as
 * slLoadGeneralBuiltIns picks the tables). */
static bool _TableOfKind(uint32_t table, uint32_t kind) {
    switch (table) {
    case slvBUILT_IN_TABLE_VS:
        return kind == slmSHADER_VERTEX;
    case slvBUILT_IN_TABLE_NON_VS:
        return kind != slmSHADER_VERTEX;
    case slvBUILT_IN_TABLE_GS:
        return kind == slmSHADER_GEOMETRY;
    case slvBUILT_IN_TABLE_FS_INTRINSIC:
        return kind == slmSHADER_FRAGMENT;
    // The common, extension and common intrinsic tables apply to each kind.
    default:
        return true;
    }
}

// Hashes the address of the string, not its characters, so a name finds its slot only through the
// interned pointer. Because size is a power of two, the mask keeps the low bits: with size 256 a
// hash of 0x1234 gives slot 0x34.
static uint32_t _FamilySlot(const char *symbol, uint32_t size) {
    return slHashAddress(symbol) & (size - 1u);
}

/* The type-table entry of a token with its four shared types, made on first
 * use. They take no default precision, as slLoadGeneralBuiltIns makes them
 * before the general space has its defaults. */
static int32_t _FamilyTypeInfo(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos,
                               uint32_t token, const slsBASIC_BUILT_IN_TYPE_INFO **out) {
    // The lookup returns a const entry, and the cast allows it to be filled in. This is valid
    // because the table is passed to this function as writable.
    slsBASIC_BUILT_IN_TYPE_INFO *info =
        (slsBASIC_BUILT_IN_TYPE_INFO *)_GetBuiltInTypeInfo(infos, token);
    *out = info;
    // A set normalType is taken to mean that all four types are ready. A token outside the table
    // is success with *out NULL.
    if (info == NULL || info->normalType != NULL) {
        return slvSTATUS_OK;
    }
    slsDATA_TYPE *normal = NULL;
    int32_t status = sloCOMPILER_CreateDataType(compiler, token, NULL, &normal);
    if (status < 0) {
        return status;
    }
    // Set explicitly because the space's default precisions are already in place on this route, so
    // the new type could have picked one up. It has to precede the clones, the first of which
    // copies this value.
    normal->precision = slvPRECISION_DEFAULT;
    status = _CloneWith(compiler, slvSTORAGE_IN, normal->precision, normal, &info->inType);
    if (status >= 0) {
        status = _CloneWith(compiler, normal->qualifier, slvPRECISION_ANY, normal, &info->anypType);
    }
    if (status >= 0) {
        status = _CloneWith(compiler, slvSTORAGE_IN, slvPRECISION_ANY, normal, &info->inAnypType);
    }
    if (status < 0) {
        // Clears the partial set so that the entry looks untouched and the next use builds it
        // again from the start.
        info->inType = info->anypType = info->inAnypType = NULL;
        return status;
    }
    // Stored last, since it marks the entry as complete. Setting it earlier would let a failed
    // clone leave an entry that looks ready but has NULL variants.
    info->normalType = normal;
    return slvSTATUS_OK;
}

/* Makes the types a row names and gives its return token's entry (NULL for
 * a token outside the table). */
static int32_t _FamilyRowTypes(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos,
                               uint32_t returnType, uint32_t paramCount, const uint32_t *paramTypes,
                               const slsBASIC_BUILT_IN_TYPE_INFO **ret) {
    const slsBASIC_BUILT_IN_TYPE_INFO *info = NULL;
    // Only the side effect on the table is wanted here; the entry returned for a parameter is
    // dropped. Special tokens have nothing to prepare and are built later by the row loader.
    for (uint32_t k = 0; k < paramCount && k < slmMAX_BUILT_IN_PARAMETER_COUNT; k++) {
        int32_t status = _FamilyTypeInfo(compiler, infos, paramTypes[k], &info);
        if (status < 0) {
            return status;
        }
    }
    return _FamilyTypeInfo(compiler, infos, returnType, ret);
}

static int32_t _LoadFamilyRow(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos,
                              slsBUILT_IN_ROW_REF ref) {
    const slsBASIC_BUILT_IN_TYPE_INFO *ret = NULL;
    int32_t status;
    // Relies on the order of the table numbers: the two intrinsic tables come after the general
    // ones, and the general numbers index the array below directly. A new general table has to be
    // added at the matching place in both.
    if (ref.table >= slvBUILT_IN_TABLE_INTRINSIC) {
        const slsINTRINSIC_BUILT_IN_FUNCTION *row = ref.table == slvBUILT_IN_TABLE_INTRINSIC
                                                        ? &CommonIntrinsicBuiltInFunctions[ref.row]
                                                        : &FSIntrinsicBuiltInFunctions[ref.row];
        status = _FamilyRowTypes(compiler, infos, row->returnType, row->paramCount, row->paramTypes,
                                 &ret);
        // A row with an unknown return token is skipped with success, so the family's other rows
        // still load. This differs from the whole-table loaders, which stop there.
        if (status < 0 || (ret == NULL && row->returnType != T_VOID)) {
            return status;
        }
        return _LoadIntrinsicRow(compiler, infos, ret, row);
    }
    static const slsBUILT_IN_FUNCTION *const tables[] = {VSBuiltInFunctions, NonVSBuiltInFunctions,
                                                         GSBuiltInFunctions, CommonBuiltInFunctions,
                                                         ExtensionBuiltInFunctions};
    const slsBUILT_IN_FUNCTION *row = &tables[ref.table][ref.row];
    status =
        _FamilyRowTypes(compiler, infos, row->returnType, row->paramCount, row->paramTypes, &ret);
    if (status < 0 || ret == NULL) {
        return status;
    }
    return _LoadGeneralRow(compiler, infos, ret, row);
}

/* Loads one family's rows of the kind into the general built-in space. On a
 * failure the names and spaces it added leave the space again, so that a
 * later lookup loads the family whole. */
static int32_t _LoadFamily(sloCOMPILER *compiler, slsBUILT_IN_FAMILY_INDEX *index,
                           uint32_t family) {
    slsNAME_SPACE *general = compiler->generalBuiltinSpace;
    // Remembers the ends of both lists before anything is added. Whatever lies behind these marks
    // after a failure came from this load and can be taken off again.
    slsLIST_NODE *lastName = general->names.prev;
    slsLIST_NODE *lastSpace = general->subSpaces.prev;
    slsNAME_SPACE *savedSpace = compiler->currentSpace;
    const uint32_t savedGeneral = compiler->loadingGeneralBuiltIns;
    const uint32_t savedBuiltIns = compiler->loadingBuiltIns;
    // A lookup may trigger this load while the compiler is working in some other space, so the
    // general space is made current and the loading flags are set for the duration. All three are
    // put back below.
    compiler->currentSpace = general;
    compiler->loadingGeneralBuiltIns = 1;
    compiler->loadingBuiltIns = 1;
    const slsBUILT_IN_FAMILY *entry = &BuiltInFunctionFamilies[family];
    int32_t status = slvSTATUS_OK;
    for (uint32_t r = 0; r < entry->rowCount && status >= 0; r++) {
        const slsBUILT_IN_ROW_REF ref = BuiltInFunctionFamilyRows[entry->firstRow + r];
        // A family lists its rows from all tables, so rows belonging to other shader kinds are
        // passed over.
        if (_TableOfKind(ref.table, index->shaderKind)) {
            status = _LoadFamilyRow(compiler, index->typeInfos, ref);
        }
    }
    if (status < 0) {
        // Takes names off from the end until the remembered one is last again, which leaves
        // functions of families loaded earlier in place.
        while (general->names.prev != lastName) {
            slsNAME_SPACE_DetachName((slsNAME *)general->names.prev);
        }
        while (general->subSpaces.prev != lastSpace) {
            slsLIST_Detach(general->subSpaces.prev);
        }
    } else {
        // Set only after all rows succeeded. After a failure the family stays in the waiting state
        // and the next lookup tries again.
        index->state[family] = _FAMILY_LOADED;
    }
    // Restored on both paths. This also covers a row that failed between opening and popping its
    // parameter space, which would otherwise stay current.
    compiler->currentSpace = savedSpace;
    compiler->loadingGeneralBuiltIns = savedGeneral;
    compiler->loadingBuiltIns = savedBuiltIns;
    if (status < 0) {
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
    }
    return status;
}

// Sets up loading by name: applies the default precisions and builds the index, but declares no
// function. The current space must already be the one meant to receive the defaults.
int32_t slPrepareGeneralBuiltIns(sloCOMPILER *compiler, uint32_t shaderKind) {
    int32_t status = _LoadDefaultPrecisions(compiler, shaderKind);
    if (status < 0) {
        return status;
    }
    // Keeps the table at most half full, so a probe always meets an empty slot and ends. With 100
    // families, for instance, 64 and 128 are both below 200 and the size becomes 256.
    uint32_t size = 64;
    while (size < 2u * BuiltInFunctionFamilyCount) {
        size *= 2u;
    }
    slsBUILT_IN_FAMILY_INDEX *index = NULL;
    // One block holds the header, the symbol pointers, the 16-bit family numbers and the state
    // bytes, in that order. Going from the strictest alignment to the loosest keeps each array
    // aligned without padding.
    const size_t bytes = sizeof(*index) + size * (sizeof(const char *) + sizeof(uint16_t)) +
                         BuiltInFunctionFamilyCount;
    status = sloCOMPILER_Allocate(compiler, bytes, (void **)&index);
    if (status < 0) {
        return status;
    }
    // The zero fill gives empty slots a NULL symbol, which ends a probe, and gives each family the
    // state _FAMILY_NONE.
    memset(index, 0, bytes);
    index->shaderKind = shaderKind;
    index->size = size;
    index->symbols = (const char **)(index + 1);
    index->families = (uint16_t *)(index->symbols + size);
    index->state = (uint8_t *)(index->families + size);
    status = _ConstructLazyBuiltInTypeInfos(compiler, &index->typeInfos);
    for (uint32_t f = 0; f < BuiltInFunctionFamilyCount && status >= 0; f++) {
        const slsBUILT_IN_FAMILY *entry = &BuiltInFunctionFamilies[f];
        bool ofKind = false;
        // One matching row is enough to enter the family; which of its rows really load is decided
        // again in _LoadFamily.
        for (uint32_t r = 0; r < entry->rowCount && !ofKind; r++) {
            ofKind = _TableOfKind(BuiltInFunctionFamilyRows[entry->firstRow + r].table, shaderKind);
        }
        if (!ofKind) {
            continue;
        }
        /* Interned now, so that a compile's own use of the name finds this
         * string and not one of its own. */
        const char *symbol = NULL;
        status = _InternName(compiler, entry->symbol, &symbol);
        if (status < 0) {
            break;
        }
        uint32_t slot = _FamilySlot(symbol, size);
        // Linear probing that wraps at the end of the table: with size 256, slot 255 is followed
        // by slot 0. The lookup has to step in the same way.
        while (index->symbols[slot] != NULL) {
            slot = (slot + 1u) & (size - 1u);
        }
        index->symbols[slot] = symbol;
        // Family numbers are kept in 16 bits, so there can be at most 65536 families.
        index->families[slot] = (uint16_t)f;
        index->state[f] = _FAMILY_WAITING;
    }
    if (status < 0) {
        return status;
    }
    // Published only when complete. Until then the lookup functions see NULL and do nothing.
    compiler->builtInFamilies = index;
    return slvSTATUS_OK;
}

// Makes sure the functions of a name are loaded before the caller searches the general space. The
// symbol must be the interned string, because slots are matched by address; an equal text at
// another address is treated as unknown. Unknown names, and compilers without an index, give
// success with nothing loaded.
int32_t slLoadBuiltInFunctionFamily(sloCOMPILER *compiler, const char *symbol) {
    slsBUILT_IN_FAMILY_INDEX *index = compiler->builtInFamilies;
    if (index == NULL || symbol == NULL) {
        return slvSTATUS_OK;
    }
    uint32_t slot = _FamilySlot(symbol, index->size);
    for (; index->symbols[slot] != NULL; slot = (slot + 1u) & (index->size - 1u)) {
        if (index->symbols[slot] == symbol) {
            const uint32_t family = index->families[slot];
            // Loads on the first lookup only, so repeated lookups do not declare the same
            // functions twice.
            return index->state[family] == _FAMILY_WAITING ? _LoadFamily(compiler, index, family)
                                                           : slvSTATUS_OK;
        }
    }
    return slvSTATUS_OK;
}

// Loads whatever is still waiting, for callers that need the whole set. It stops at the first
// failure; families loaded by then stay loaded, and a later call goes on with those still waiting.
int32_t slLoadAllBuiltInFunctionFamilies(sloCOMPILER *compiler) {
    slsBUILT_IN_FAMILY_INDEX *index = compiler->builtInFamilies;
    if (index == NULL) {
        return slvSTATUS_OK;
    }
    for (uint32_t family = 0; family < BuiltInFunctionFamilyCount; family++) {
        if (index->state[family] == _FAMILY_WAITING) {
            int32_t status = _LoadFamily(compiler, index, family);
            if (status < 0) {
                return status;
            }
        }
    }
    return slvSTATUS_OK;
}

/* ---- dispatch ----------------------------------------------------------- */

int32_t slEvaluateBuiltInFunction(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *callExpr,
                                  uint32_t operandCount, sloIR_CONSTANT **operandConstants,
                                  sloIR_CONSTANT **resultConstant) {
    *resultConstant = NULL;
    if (callExpr->funcName == NULL || callExpr->funcName->u.funcInfo.evaluateFunc == NULL) {
        return slvSTATUS_OK;
    }
    sltBUILT_IN_EVALUATE_FUNC_PTR evaluate =
        (sltBUILT_IN_EVALUATE_FUNC_PTR)callExpr->funcName->u.funcInfo.evaluateFunc;
    slsDATA_TYPE *type = callExpr->exprBase.dataType;
    // Changes the call's own type object in place, before the constant is built with it, so that
    // the result is typed as a constant.
    type->qualifier = slvSTORAGE_CONST;
    sloIR_CONSTANT *constant = NULL;
    int32_t status = sloIR_CONSTANT_Construct(compiler, callExpr->exprBase.base.lineNo,
                                              callExpr->exprBase.base.stringNo, type, &constant);
    if (status < 0) {
        return status;
    }
    // The callback writes its values into the constant made above, which is why the constant is
    // built first and destroyed if the callback fails.
    status = evaluate(compiler, operandCount, operandConstants, constant);
    if (status < 0) {
        sloIR_CONSTANT_Destroy(compiler, &constant->exprBase.base);
        return status;
    }
    *resultConstant = constant;
    return slvSTATUS_OK;
}

// Hands the call to the generator stored with its function. Here a missing callback is a compile
// error, unlike in the evaluate path, because a call that reaches this point has to produce code.
int32_t slGenBuiltInFunctionCode(sloCOMPILER *compiler, sloCODE_GENERATOR *codeGenerator,
                                 sloIR_POLYNARY_EXPR *callExpr, uint32_t operandCount,
                                 slsGEN_CODE_PARAMETERS *operandsParameters, void *iOperand) {
    if (callExpr->funcName == NULL || callExpr->funcName->u.funcInfo.genCodeFunc == NULL) {
        return slvSTATUS_COMPILE_ERROR;
    }
    sltBUILT_IN_GEN_CODE_FUNC_PTR generate =
        (sltBUILT_IN_GEN_CODE_FUNC_PTR)callExpr->funcName->u.funcInfo.genCodeFunc;
    return generate(compiler, codeGenerator, callExpr, operandCount, operandsParameters, iOperand);
}

// Gives the extension mask a function name depends on, or 0 for NULL and for names not listed. The
// match is exact, so "imageAtomicAdd" gives 0x1000 while "imageAtomic" gives 0.
uint64_t slGetBuiltinFunctionExtension(const char *functionName) {
    static const char *const atomics[] = {
        "imageAtomicAdd", "imageAtomicMin", "imageAtomicMax",      "imageAtomicAnd",
        "imageAtomicOr",  "imageAtomicXor", "imageAtomicExchange", "imageAtomicCompSwap",
    };
    if (functionName == NULL) {
        return 0;
    }
    for (uint32_t i = 0; i < _COUNT(atomics); i++) {
        if (strcmp(functionName, atomics[i]) == 0) {
            return 0x1000u; /* GL_OES_shader_image_atomic */
        }
    }
    return 0;
}

// Builds an input array of four ivec2. It has the signature of the special type constructors, so a
// row can name it for one of its special tokens.
int32_t slConstructIVEC2Array4(sloCOMPILER *compiler, slsDATA_TYPE **out) {
    *out = NULL;
    slsDATA_TYPE *element = NULL;
    int32_t status = sloCOMPILER_CreateDataType(compiler, T_IVEC2, NULL, &element);
    if (status < 0) {
        return status;
    }
    slsDATA_TYPE *array = NULL;
    status = sloCOMPILER_CreateArrayDataType(compiler, element, 4, &array);
    if (status < 0) {
        return status;
    }
    // Special types bypass the shared input variants of the type table, so the input qualifier has
    // to be set here.
    array->qualifier = slvSTORAGE_IN;
    *out = array;
    return slvSTATUS_OK;
}

/* ---- check functions ---------------------------------------------------- */

int32_t slFuncCheckForCompatibilityFunction(sloCOMPILER *compiler, slsNAME *funcName,
                                            sloIR_POLYNARY_EXPR *call) {
    if (!sloCOMPILER_IsOGLVersion(compiler) || (compiler->extension2 & slmEXT2_ARB_COMPATIBILITY)) {
        return slvSTATUS_OK;
    }
    const sloIR_BASE *at = &call->exprBase.base;
    sloCOMPILER_Report(compiler, at->lineNo, at->stringNo, slvREPORT_ERROR,
                       "'%s' : only available in the compatibility profile", funcName->symbol);
    return slvSTATUS_COMPILE_ERROR;
}

// Never rejects a call. For desktop GL at or above the version compared below, it marks the
// function to be treated as a normal one. The flag sits on the function's name and not on the
// call, so it also holds for later calls bound to the same name.
int32_t slFuncCheckForNoiseIntrinsic(sloCOMPILER *compiler, slsNAME *funcName,
                                     sloIR_POLYNARY_EXPR *call) {
    (void)call;
    uint32_t version = sloCOMPILER_GetLanguageVersion(compiler);
    if (sloCOMPILER_IsOGLVersion(compiler) && version >= 0x04040100u) {
        funcName->u.funcInfo.funcFlags |= slvFUNC_FLAG_INTRINSIC_AS_NORMAL;
    }
    return slvSTATUS_OK;
}

int32_t slFuncCheckForAtrigAsIntrinsic(sloCOMPILER *compiler, slsNAME *funcName,
                                       sloIR_POLYNARY_EXPR *call) {
    (void)call;
    // The extension query takes a mask of two words, and only the first is used here.
    const uint32_t mask[2] = {slmLEVEL_HW_INVERSE_TRIG, 0};
    if (sloCOMPILER_ExtensionEnabled(compiler, mask)) {
        funcName->u.funcInfo.funcFlags |= slvFUNC_FLAG_INTRINSIC_AS_NORMAL;
    }
    return slvSTATUS_OK;
}

// Gives the first operand, or NULL when the call has no operand list or an empty one. The cast
// relies on the list node being the first member of an IR node.
static sloIR_BASE *_FirstArgument(sloIR_POLYNARY_EXPR *call) {
    if (call->operands == NULL || slsLIST_IsEmpty(&call->operands->members)) {
        return NULL;
    }
    return (sloIR_BASE *)call->operands->members.next;
}

/* Walks subscripts and field or component selections down to their base. */
static sloIR_BASE *_BaseOperand(sloIR_BASE *node) {
    while (node != NULL) {
        uint32_t cls = sloIR_OBJECT_GetType(node);
        if (cls == slvIR_BINARY_EXPR && ((sloIR_BINARY_EXPR *)node)->type == 0) {
            node = ((sloIR_BINARY_EXPR *)node)->leftOperand;
        } else if (cls == slvIR_UNARY_EXPR && ((sloIR_UNARY_EXPR *)node)->type == 0) {
            node = ((sloIR_UNARY_EXPR *)node)->operand;
        } else {
            break;
        }
    }
    return node;
}

/* The interpolant is an input variable, an element of an input array, or a
 * member of an input block or structure (or a combination); the walk ends
 * at the input variable or block. A block or structure there is accepted
 * only when the interpolant itself is not one: a member was selected. */
int32_t slFuncCheckForInterpolate(sloCOMPILER *compiler, slsNAME *funcName,
                                  sloIR_POLYNARY_EXPR *call) {
    sloIR_BASE *argument = _FirstArgument(call);
    sloIR_BASE *base = _BaseOperand(argument);
    // A call without arguments gives a NULL base and ends in the error below, so the argument is
    // only read once it is known to exist.
    if (base != NULL && sloIR_OBJECT_GetType(base) == slvIR_VARIABLE) {
        slsNAME *variable = ((sloIR_VARIABLE *)base)->name;
        slsDATA_TYPE *type = variable ? variable->dataType : NULL;
        const slsDATA_TYPE *interpolant = ((sloIR_EXPR *)argument)->dataType;
        // True when something was selected from the base and the result is not itself a structure.
        // For a block array, blocks[1].color passes, while blocks[1] alone is still a structure
        // and does not.
        const int memberSelected =
            argument != base && interpolant != NULL && interpolant->elementType != slvTYPE_STRUCT;
        // Bit 0x10 of the qualifier is masked out, so an input matches with or without it. The
        // block qualifier is compared whole.
        const int input = type != NULL && ((type->qualifier & ~0x10u) == slvSTORAGE_VARYING_IN ||
                                           type->qualifier == slvSTORAGE_IN_IO_BLOCK);
        if (input && (type->elementType != slvTYPE_STRUCT || memberSelected)) {
            // The type examined and marked is that of the base variable, not of the selected
            // member, so the marks cover the whole variable or block.
            if (type->auxiliary == slvAUXILIARY_CENTROID) {
                compiler->stateFlags |= slvSTATE_INTERPOLATE_AT;
            }
            type->qualifierFlags |= slmQUALIFIER_FLAG_INTERPOLATE_USED;
            return slvSTATUS_OK;
        }
    }
    sloCOMPILER_Report(
        compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo, slvREPORT_ERROR,
        "The first argument of %s must be a input of a fragment shader.", funcName->symbol);
    return slvSTATUS_COMPILE_ERROR;
}

// Requires the offsets argument to come from a constant. The argument is recognised by its array
// length of 4, not by its position, so only the first operand of that length is judged; if there
// is none, the call passes.
int32_t slFuncCheckForTextureGatherOffsets(sloCOMPILER *compiler, slsNAME *funcName,
                                           sloIR_POLYNARY_EXPR *call) {
    if (call->operands == NULL) {
        return slvSTATUS_OK;
    }
    // The operand list is circular, with its head as the end mark, so an empty list runs the loop
    // zero times.
    for (slsLIST_NODE *n = call->operands->members.next; n != &call->operands->members;
         n = n->next) {
        sloIR_BASE *argument = (sloIR_BASE *)n;
        slsDATA_TYPE *type = ((sloIR_EXPR *)argument)->dataType;
        if (type == NULL || type->arrayLength != 4) {
            continue;
        }
        // Selections are peeled off first, so a four-element array taken out of a larger constant
        // is accepted as well.
        sloIR_BASE *base = _BaseOperand(argument);
        if (base != NULL && sloIR_OBJECT_GetType(base) == slvIR_CONSTANT) {
            return slvSTATUS_OK;
        }
        sloCOMPILER_Report(
            compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo, slvREPORT_ERROR,
            "The offsets argument of %s must be a constant expression.", funcName->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}
