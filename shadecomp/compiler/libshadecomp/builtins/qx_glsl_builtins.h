/* Built-in functions, constants and variables of the shading language.
 *
 * The predefined functions are rows of static tables that the loaders turn
 * into function names of the built-in name spaces: the general tables once
 * per cached general compiler, the constants and stage variables once per
 * compile. Each row carries an extension mask of two 32-bit words (word A is
 * matched against the ES-family enable mask, word B against the desktop
 * one); {0, 0} is always available. */
#ifndef QX_GLSL_BUILTINS_H
#define QX_GLSL_BUILTINS_H

#include <stdbool.h>
#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_name.h"
#include "qx_glsl_tokens.h"

#ifdef __cplusplus
extern "C" {
#endif

#define slmMAX_BUILT_IN_PARAMETER_COUNT 10u

/* Parameter type tokens built by the row's special-type constructors. */
#define T_SPECIAL_TYPE1 0x7FFF0001u
#define T_SPECIAL_TYPE2 0x7FFF0002u
#define T_SPECIAL_TYPE3 0x7FFF0003u

/* Evaluate callback: fills `result` (one 32-bit cell per component). */
typedef int32_t (*sltBUILT_IN_EVALUATE_FUNC_PTR)(sloCOMPILER *compiler, uint32_t operandCount,
                                                 sloIR_CONSTANT **operandConstants,
                                                 sloIR_CONSTANT *result);
/* Generate callback: emits the code of a call. */
typedef int32_t (*sltBUILT_IN_GEN_CODE_FUNC_PTR)(
    sloCOMPILER *compiler, sloCODE_GENERATOR *codeGenerator, sloIR_POLYNARY_EXPR *callExpr,
    uint32_t operandCount, slsGEN_CODE_PARAMETERS *operandsParameters, void *iOperand);
/* Builds the parameter type of a T_SPECIAL_TYPEn parameter. */
typedef int32_t (*sltCONSTRUCT_SPECIAL_TYPE_FUNC_PTR)(sloCOMPILER *compiler, slsDATA_TYPE **out);

typedef struct slsBUILT_IN_FUNCTION {
    uint32_t extension1; /* word A */
    uint32_t extension2; /* word B */
    const char *symbol;
    sltBUILT_IN_EVALUATE_FUNC_PTR evaluate;
    sltBUILT_IN_GEN_CODE_FUNC_PTR genCode;
    uint32_t returnType;
    uint32_t paramCount;
    uint32_t paramTypes[slmMAX_BUILT_IN_PARAMETER_COUNT];
    uint8_t paramMemoryAccess[slmMAX_BUILT_IN_PARAMETER_COUNT];
    sltCONSTRUCT_SPECIAL_TYPE_FUNC_PTR specialType[3];
    uint16_t flags;
} slsBUILT_IN_FUNCTION;

typedef struct slsINTRINSIC_BUILT_IN_FUNCTION {
    uint32_t extension1;
    uint32_t extension2;
    const char *symbol;
    sltBUILT_IN_EVALUATE_FUNC_PTR evaluate;
    sltBUILT_IN_GEN_CODE_FUNC_PTR genCode;
    uint32_t returnType;
    uint8_t returnPrecision; /* 0 keep, 4 anyp, else that precision */
    uint32_t paramCount;
    uint32_t paramTypes[slmMAX_BUILT_IN_PARAMETER_COUNT];
    uint8_t paramStorage[slmMAX_BUILT_IN_PARAMETER_COUNT]; /* 11 out, 12 inout, else keep */
    uint8_t paramPrecision[slmMAX_BUILT_IN_PARAMETER_COUNT];
    uint32_t intrinsicKind;
    const char *libraryName;
    uint8_t paramMemoryAccess[slmMAX_BUILT_IN_PARAMETER_COUNT];
    sltCONSTRUCT_SPECIAL_TYPE_FUNC_PTR specialType[3];
    sltBUILT_IN_CHECK_FUNC_PTR check;
    uint16_t flags;
} slsINTRINSIC_BUILT_IN_FUNCTION;

/* One basic type token and the four shared types made for it. */
typedef struct slsBASIC_BUILT_IN_TYPE_INFO {
    uint32_t type;
    slsDATA_TYPE *normalType; /* V0 */
    slsDATA_TYPE *inType;     /* V1: storage in (10) */
    slsDATA_TYPE *anypType;   /* V2: precision anyp */
    slsDATA_TYPE *inAnypType; /* V3: storage in, precision anyp */
} slsBASIC_BUILT_IN_TYPE_INFO;

#define slmBASIC_BUILT_IN_TYPE_COUNT 111u

/* Function tables and their row counts. */
extern const slsBUILT_IN_FUNCTION VSBuiltInFunctions[];
extern const uint32_t VSBuiltInFunctionCount;
extern const slsBUILT_IN_FUNCTION NonVSBuiltInFunctions[];
extern const uint32_t NonVSBuiltInFunctionCount;
extern const slsBUILT_IN_FUNCTION GSBuiltInFunctions[];
extern const uint32_t GSBuiltInFunctionCount;
extern const slsBUILT_IN_FUNCTION CommonBuiltInFunctions[];
extern const uint32_t CommonBuiltInFunctionCount;
extern const slsBUILT_IN_FUNCTION ExtensionBuiltInFunctions[];
extern const uint32_t ExtensionBuiltInFunctionCount;
extern const slsINTRINSIC_BUILT_IN_FUNCTION CommonIntrinsicBuiltInFunctions[];
extern const uint32_t CommonIntrinsicBuiltInFunctionCount;
extern const slsINTRINSIC_BUILT_IN_FUNCTION FSIntrinsicBuiltInFunctions[];
extern const uint32_t FSIntrinsicBuiltInFunctionCount;

/* Each function name's rows across the tables: BuiltInFunctionFamilyRows
 * from firstRow on, in the order the tables load (the vertex or non-vertex
 * table, the geometry, common, extension, intrinsic and fragment intrinsic
 * tables). Families are sorted by name. */
typedef enum slvBUILT_IN_TABLE {
    slvBUILT_IN_TABLE_VS,
    slvBUILT_IN_TABLE_NON_VS,
    slvBUILT_IN_TABLE_GS,
    slvBUILT_IN_TABLE_COMMON,
    slvBUILT_IN_TABLE_EXTENSION,
    slvBUILT_IN_TABLE_INTRINSIC,
    slvBUILT_IN_TABLE_FS_INTRINSIC
} slvBUILT_IN_TABLE;

typedef struct slsBUILT_IN_ROW_REF {
    uint8_t table; /* slvBUILT_IN_TABLE */
    uint16_t row;
} slsBUILT_IN_ROW_REF;

typedef struct slsBUILT_IN_FAMILY {
    const char *symbol;
    uint16_t firstRow;
    uint16_t rowCount;
} slsBUILT_IN_FAMILY;

extern const slsBUILT_IN_ROW_REF BuiltInFunctionFamilyRows[];
extern const slsBUILT_IN_FAMILY BuiltInFunctionFamilies[];
extern const uint32_t BuiltInFunctionFamilyCount;

/* The fixed token list of the type-info table. */
extern const uint32_t slBasicBuiltInTypeTokens[slmBASIC_BUILT_IN_TYPE_COUNT];

int32_t _ConstructBasicBuiltInTypeInfos(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO **out);
void _DestroyBasicBuiltInTypeInfos(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos);
const slsBASIC_BUILT_IN_TYPE_INFO *_GetBuiltInTypeInfo(const slsBASIC_BUILT_IN_TYPE_INFO *infos,
                                                       uint32_t token);
/* The table with its tokens only: a row's plain type is made when first
 * asked for (_BuiltInPlainType), so a compile's built-in variables make only
 * the few types they use. Freed by _DestroyBasicBuiltInTypeInfos. */
int32_t _ConstructLazyBuiltInTypeInfos(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO **out);
/* The plain type (V0) of a token of the table, made on first use; *out is
 * NULL for a token outside the table. */
int32_t _BuiltInPlainType(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos, uint32_t token,
                          slsDATA_TYPE **out);

int32_t _LoadBuiltInFunctions(sloCOMPILER *compiler, const slsBASIC_BUILT_IN_TYPE_INFO *infos,
                              uint32_t rowCount, const slsBUILT_IN_FUNCTION *rows);
int32_t _LoadIntrinsicBuiltInFunctions(sloCOMPILER *compiler,
                                       const slsBASIC_BUILT_IN_TYPE_INFO *infos, uint32_t rowCount,
                                       const slsINTRINSIC_BUILT_IN_FUNCTION *rows);

/* Every general built-in function of the kind at once, table by table, into
 * the current space, after its default precisions. */
int32_t slLoadGeneralBuiltIns(sloCOMPILER *compiler, uint32_t shaderKind);
/* The set-up of a cached general compiler: the default precisions of its
 * general built-in space and the index of the function names the kind has,
 * whose rows load into that space when a lookup first asks for the name
 * (slLoadBuiltInFunctionFamily). A compile uses a few dozen of the ~1500
 * rows, so a first compile makes only those. */
int32_t slPrepareGeneralBuiltIns(sloCOMPILER *compiler, uint32_t shaderKind);
/* Loads the general built-in functions named `symbol` (interned) into the
 * general built-in space unless they are there; nothing for a name that is
 * no general built-in function or a compiler without the index. */
int32_t slLoadBuiltInFunctionFamily(sloCOMPILER *compiler, const char *symbol);
/* Loads every general built-in function not loaded yet. */
int32_t slLoadAllBuiltInFunctionFamilies(sloCOMPILER *compiler);
int32_t slLoadBuiltIns(sloCOMPILER *compiler, uint32_t shaderKind);

int32_t slEvaluateBuiltInFunction(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *callExpr,
                                  uint32_t operandCount, sloIR_CONSTANT **operandConstants,
                                  sloIR_CONSTANT **resultConstant);
int32_t slGenBuiltInFunctionCode(sloCOMPILER *compiler, sloCODE_GENERATOR *codeGenerator,
                                 sloIR_POLYNARY_EXPR *callExpr, uint32_t operandCount,
                                 slsGEN_CODE_PARAMETERS *operandsParameters, void *iOperand);
uint64_t slGetBuiltinFunctionExtension(const char *functionName);
int32_t slConstructIVEC2Array4(sloCOMPILER *compiler, slsDATA_TYPE **out);

/* ftransform on desktop GL: it transforms gl_Vertex by
 * gl_ModelViewProjectionMatrix, which only the compatibility profile has;
 * a core-profile call is "'ftransform' : only available in the
 * compatibility profile" and -2001. */
int32_t slFuncCheckForCompatibilityFunction(sloCOMPILER *compiler, slsNAME *funcName,
                                            sloIR_POLYNARY_EXPR *call);
int32_t slFuncCheckForNoiseIntrinsic(sloCOMPILER *compiler, slsNAME *funcName,
                                     sloIR_POLYNARY_EXPR *call);
int32_t slFuncCheckForAtrigAsIntrinsic(sloCOMPILER *compiler, slsNAME *funcName,
                                       sloIR_POLYNARY_EXPR *call);
int32_t slFuncCheckForInterpolate(sloCOMPILER *compiler, slsNAME *funcName,
                                  sloIR_POLYNARY_EXPR *call);
int32_t slFuncCheckForTextureGatherOffsets(sloCOMPILER *compiler, slsNAME *funcName,
                                           sloIR_POLYNARY_EXPR *call);

/* ---- constants and variables ---------------------------------------------- */

typedef struct slsBUILT_IN_CONSTANT {
    const char *symbol;
    uint32_t type;
    uint8_t precision;
    uint32_t valueCount; /* 1..4 */
    uint32_t values[4];
    uint32_t extension1;
    uint32_t extension2;
} slsBUILT_IN_CONSTANT;

/* Sets the array size of a built-in array type from the capability record. */
typedef int32_t (*sltUPDATE_TYPE_FUNC_PTR)(sloCOMPILER *compiler, slsDATA_TYPE *type);

typedef struct slsBUILT_IN_VARIABLE slsBUILT_IN_VARIABLE;
struct slsBUILT_IN_VARIABLE {
    uint32_t extension1;
    uint32_t extension2;
    const char *symbol;     /* NULL for an unnamed block */
    const char *implSymbol; /* name given to code generation */
    uint8_t precision;
    uint8_t qualifier;   /* storage; 19 patch output, 20 patch input */
    uint32_t type;       /* type token, T_STRUCT or T_IO_BLOCK */
    int32_t arrayLength; /* 0 none, n array, -1 skipped by the loader (or unsized block) */
    uint8_t implQualifier;
    const slsBUILT_IN_VARIABLE *fieldVariables;
    const char *blockName;
    uint32_t fieldCount;
    sltUPDATE_TYPE_FUNC_PTR updateFunc;
};

/* Entry of a block name's member list. */
typedef struct slsBLOCK_MEMBER_ENTRY {
    slsLIST_NODE node;
    slsNAME *field;
    uint32_t isUsed;
} slsBLOCK_MEMBER_ENTRY;

#define slmBUILT_IN_CONSTANT_COUNT 85u
#define slmBUILT_IN_CONSTANT_ES_COUNT 74u
extern slsBUILT_IN_CONSTANT BuiltInConstants[slmBUILT_IN_CONSTANT_COUNT];

/* Per-stage variable tables. */
extern const slsBUILT_IN_VARIABLE VSBuiltInVariables[];
extern const uint32_t VSBuiltInVariableCount;
extern const slsBUILT_IN_VARIABLE FSBuiltInVariables[];
extern const uint32_t FSBuiltInVariableCount;
extern const slsBUILT_IN_VARIABLE CSBuiltInVariables[];
extern const uint32_t CSBuiltInVariableCount;
extern const slsBUILT_IN_VARIABLE TCSBuiltInVariables[];
extern const uint32_t TCSBuiltInVariableCount;
extern const slsBUILT_IN_VARIABLE TESBuiltInVariables[];
extern const uint32_t TESBuiltInVariableCount;
extern const slsBUILT_IN_VARIABLE GSBuiltInVariables[];
extern const uint32_t GSBuiltInVariableCount;

/* Variable table of a shader kind; NULL (count 0) for kinds without one. */
const slsBUILT_IN_VARIABLE *slGetBuiltInVariableTable(uint32_t shaderKind, uint32_t *count);

int32_t _LoadBuiltInVariables(sloCOMPILER *compiler, slsBASIC_BUILT_IN_TYPE_INFO *infos,
                              uint32_t rowCount, const slsBUILT_IN_VARIABLE *rows);
int32_t slGetBuiltInVariableImplSymbol(sloCOMPILER *compiler, char *name, const char **symbol,
                                       uint32_t *implQualifier);

int32_t updateForFragData(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForTexCoord(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForTextureCoord(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForSampleMask(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForClipDistance(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForTextureUnits(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForClipPlanes(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t updateForLights(sloCOMPILER *compiler, slsDATA_TYPE *type);

/* gl_FragCoord may be declared again from GLSL 1.50 on, as the same input
 * vec4; the coordinate itself does not change. */
bool _CheckRedeclaredFragCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type);
int32_t _UpdateRedeclaredFragCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type);
bool _CheckRedeclaredForInterpolation(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type);
int32_t _UpdateRedeclaredForInterpolation(sloCOMPILER *compiler, slsNAME *builtIn,
                                          slsDATA_TYPE *type);
/* Whether the compile's version has the built-in variable (some arrive
 * later than the tables that declare them). */
bool slBuiltInVariableInVersion(sloCOMPILER *compiler, const slsNAME *name);
bool _CheckRedeclaredForClipDistance(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type);
int32_t _UpdateRedeclaredForClipDistance(sloCOMPILER *compiler, slsNAME *builtIn,
                                         slsDATA_TYPE *type);
bool _CheckRedeclaredForTexCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type);
int32_t _UpdateRedeclaredForTexCoord(sloCOMPILER *compiler, slsNAME *builtIn, slsDATA_TYPE *type);

/* A member of a redeclared gl_PerVertex output block whose members are
 * global names: `builtIn` is the global built-in variable of the member's
 * name. The member must have the variable's type; gl_ClipDistance and
 * gl_TexCoord may take a size (at most their limit, not below a constant
 * index already used). Returns whether the member fits; when it does and
 * `apply` is set, a size it gives becomes the variable's declared size.
 * Nothing changes when the member does not fit or `apply` is clear. */
bool slRedeclarePerVertexMember(sloCOMPILER *compiler, slsNAME *builtIn, const slsDATA_TYPE *type,
                                bool apply);

#ifdef __cplusplus
}
#endif

#endif
