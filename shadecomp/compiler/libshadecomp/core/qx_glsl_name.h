/*
 * Symbol-table entries (slsNAME) and scopes (slsNAME_SPACE).
 *
 * Lifecycle: create/destroy from the compile's pool. A name belongs to the
 * space whose `names` list holds it; destroying a space destroys its names
 * and child spaces, never the types or IR they point to (those belong to the
 * pool). Symbols are interned strings and are compared by pointer.
 */
#ifndef QX_GLSL_NAME_H
#define QX_GLSL_NAME_H

#include "qx_glsl_core_base.h"
#include "qx_glsl_data_type.h"

#ifdef __cplusplus
extern "C" {
#endif

enum slvNAME {
    slvNAME_VARIABLE = 0,
    slvNAME_PARAMETER = 1,
    slvNAME_FUNCTION = 2,
    slvNAME_STRUCT = 3,
    slvNAME_FIELD = 4,
    slvNAME_BLOCK = 5
};

enum slvNAME_SPACE {
    slvNAME_SPACE_BUILT_IN = 1,
    slvNAME_SPACE_GLOBAL = 2,
    slvNAME_SPACE_UNNAMED = 3,
    slvNAME_SPACE_SELECTION = 4,
    slvNAME_SPACE_LOOP = 5,
    slvNAME_SPACE_FUNCTION = 6,
    slvNAME_SPACE_BLOCK = 7,
    slvNAME_SPACE_STRUCT = 8
};

/* Function flags (slsNAME.u.funcInfo.funcFlags). */
#define slvFUNC_FLAG_ATOMIC 0x1u
#define slvFUNC_FLAG_IMAGE_MEMORY_CHECK 0x2u
#define slvFUNC_FLAG_GENERIC_SAMPLER 0x4u
#define slvFUNC_FLAG_EXTERNAL 0x8u
#define slvFUNC_FLAG_VOID_PARAMETER 0x10u
#define slvFUNC_FLAG_INTRINSIC 0x20u
#define slvFUNC_FLAG_DEFINED 0x40u
#define slvFUNC_FLAG_INTRINSIC_AS_NORMAL 0x100u
#define slvFUNC_FLAG_SUBROUTINE_TYPE 0x400u
#define slvFUNC_FLAG_EXTENSION_ALL 0x800u

/* Extension condition under which a name is visible: {ES-family bits,
 * desktop-family bits}; {0, 0} is always visible. */
typedef struct slsNAME_EXTENSION {
    uint32_t extension1;
    uint32_t extension2;
} slsNAME_EXTENSION;

/* Check callback of a built-in function, run when a call binds to it; a
 * negative status aborts the binding. */
typedef int32_t (*sltBUILT_IN_CHECK_FUNC_PTR)(sloCOMPILER *compiler, slsNAME *funcName,
                                              sloIR_POLYNARY_EXPR *call);
/* Evaluate and code-generation callbacks of built-in functions; their
 * signatures belong to the built-in tables, which cast them back. */
typedef void (*sltBUILT_IN_FUNC_PTR)(void);

typedef struct slsNAME_VARIABLE_INFO {
    sloIR_CONSTANT *constant; /* folded value of a constant variable */
    slsNAME *interfaceBlock;  /* block a member variable belongs to */
    /* Back-end side uniforms made for samplers and images by code
     * generation, as the uniform's index + 1 (0: not made yet). */
    uint32_t lodMinMax;
    uint32_t levelBaseSize;
    uint32_t isLocal;
    uint32_t isReferenced;
    uint32_t isLoopIndexUnrollable; /* 1 at construction; the object counter clears it */
    uint32_t isDesktopUniform;      /* desktop-GL non-struct uniform: keeps its initialiser */
    uint32_t constToUniform;
    sloIR_BASE *initExpr; /* initialiser kept when one of the two above is set */
    uint32_t isFieldUsed; /* struct fields: used by the program */
} slsNAME_VARIABLE_INFO;

typedef struct slsNAME_PARAMETER_INFO {
    slsNAME *aliasName; /* parameter of the other declaration it stands for */
} slsNAME_PARAMETER_INFO;

typedef struct slsNAME_FUNCTION_INFO {
    slsNAME_SPACE *localSpace; /* leading names are the parameters */
    const char *libraryName;
    sltBUILT_IN_CHECK_FUNC_PTR checkFunc;
    sltBUILT_IN_FUNC_PTR evaluateFunc;
    sltBUILT_IN_FUNC_PTR genCodeFunc;
    void *funcObject; /* back-end function object (code generation) */
    sloIR_SET *funcBody;
    slsLIST_NODE *subroutineFunctions;
    void *subroutineData; /* code generation */
    slsLIST_NODE *subroutineTypes;
    void *genData; /* code generation */
    uint32_t intrinsicKind;
    uint16_t funcFlags; /* slvFUNC_FLAG_* */
} slsNAME_FUNCTION_INFO;

typedef struct slsNAME_BLOCK_INFO {
    slsLIST_NODE memberList; /* empty when built */
    /* Code generation: the back-end block (uniform or storage block by the
     * block's kind) as its index + 1; 1 for a registered input/output
     * block; 0 before registration. */
    uint32_t blockRef;
    uint32_t blockFlags;   /* code generation */
    uint32_t baseRegister; /* a block in local memory: the temporary holding
                            * its base address (code generation) */
} slsNAME_BLOCK_INFO;

struct slsNAME {
    /* Pointers first, then the union, then words: no padding between
     * fields, as a compile holds hundreds of names. */
    slsLIST_NODE node; /* link in the owning space's names */
    slsNAME_SPACE *mySpace;
    slsDATA_TYPE *dataType; /* function: the return type */
    const char *symbol;     /* interned */
    slsNAME *aliasRoot;
    void *logicalRegs; /* pool block owned by the name */
    void *regData[2];  /* travel with the logical registers */
    void *auxRecord;
    slsNAME *indexNext; /* next name of the same index slot of mySpace, in list order */
    /* General built-in functions reached by the compile that runs, so that
     * its teardown resets just those (see sloCOMPILER_NoteGeneralFunction). */
    slsNAME *touchedNext;
    union {
        slsNAME_VARIABLE_INFO variableInfo;
        slsNAME_PARAMETER_INFO parameterInfo;
        slsNAME_FUNCTION_INFO funcInfo;
        slsNAME_BLOCK_INFO blockInfo;
    } u;
    uint32_t lineNo;
    uint32_t stringNo;
    uint32_t type; /* slvNAME */
    uint32_t isBuiltIn;
    uint32_t isBuiltInMapped; /* cleared at construction; code generation */
    uint32_t isSizeFixed;
    /* A built-in array (gl_ClipDistance, gl_TexCoord) that the shader
     * redeclared with an explicit size: the size stays as declared, and the
     * array may be indexed by non-constant expressions. */
    uint32_t isSizeDeclared;
    slsNAME_EXTENSION extension;
    uint32_t isCounted; /* per-compile marks of code generation */
    uint32_t useAsAttribute;
    uint32_t logicalRegCount;
    /* Interface marks set by the front end and read by code generation. */
    uint32_t isPerVertexArray;
    uint32_t isUnarrayedInput;
    uint32_t outerDimIsVertex; /* array elements share one back-end symbol */
    uint32_t altPerVertexFlag;
    uint32_t onTouchedList;
};

struct slsNAME_SPACE {
    slsLIST_NODE node; /* link in the parent's subSpaces */
    slsNAME_SPACE *parent;
    uint32_t spaceKind; /* slvNAME_SPACE */
    slsLIST_NODE names;
    slsLIST_NODE subSpaces;
    uint8_t defaultPrecision[slvTYPE_TOTAL_COUNT];
    const char *spaceName;
    void *contextData[2]; /* cleared; the compiler context's */
    uint32_t flags;       /* slmNAME_SPACE_HAS_RETURN on a function's space */
    /* Index of `names` by interned symbol, so lookups and redeclaration
     * checks of large spaces take constant time: indexSize slots (a power of
     * two, NULL while the space is small or when the index could not be
     * allocated), each a chain through slsNAME.indexNext in list order. */
    slsNAME **index;
    uint32_t indexSize;
    uint32_t nameCount; /* names linked in `names` */
};

/* A return statement has been parsed in this function body so far. */
#define slmNAME_SPACE_HAS_RETURN 0x1u

/* Filter of slsNAME_SPACE_Search: non-zero accepts the name. */
typedef int32_t (*sltNAME_FILTER)(slsNAME *name, void *argument);

int32_t slsNAME_Construct(sloCOMPILER *compiler, slsNAME_SPACE *mySpace, uint32_t lineNo,
                          uint32_t stringNo, uint32_t kind, slsDATA_TYPE *dataType,
                          const char *symbol, uint32_t isBuiltIn, slsNAME_EXTENSION extension,
                          slsNAME **out);
int32_t slsNAME_Initialize(sloCOMPILER *compiler, slsNAME *name, int32_t clearFunctionData);
int32_t slsNAME_Destory(sloCOMPILER *compiler, slsNAME *name);
int32_t sloNAME_BindFuncBody(sloCOMPILER *compiler, slsNAME *funcName, sloIR_SET *body);
int32_t sloNAME_GetParamCount(sloCOMPILER *compiler, slsNAME *funcName, uint32_t *count);
int32_t slsNAME_BindAliasParamNames(sloCOMPILER *compiler, slsNAME *definition,
                                    slsNAME *declaration);
slsNAME *slsNAME_FindAliasRootName(slsNAME *name);
int32_t slsNAME_Dump(sloCOMPILER *compiler, slsNAME *name);
const char *slGetNameKindName(uint32_t kind);

int32_t slsNAME_SPACE_Construct(sloCOMPILER *compiler, const char *spaceName, slsNAME_SPACE *parent,
                                uint32_t kind, slsNAME_SPACE **out);
int32_t slsNAME_SPACE_Destory(sloCOMPILER *compiler, slsNAME_SPACE *space);
int32_t slsNAME_SPACE_SetSpaceName(slsNAME_SPACE *space, const char *spaceName);
int32_t slsNAME_SPACE_Dump(sloCOMPILER *compiler, slsNAME_SPACE *space);
/* Unlinks a name from its space (list and index); the name itself stays. */
void slsNAME_SPACE_DetachName(slsNAME *name);
/* Records that the running compile reached `name`, when it is a general
 * built-in function: the compile's teardown resets what code generation left
 * on it. Other names are ignored. */
void sloCOMPILER_NoteGeneralFunction(sloCOMPILER *compiler, slsNAME *name);

int32_t slsNAME_SPACE_Search(sloCOMPILER *compiler, slsNAME_SPACE *space, const char *symbol,
                             sltNAME_FILTER filter, void *filterArgument, int32_t searchParents,
                             int32_t byLibraryName, slsNAME **out);
int32_t slsNAME_SPACE_CheckBlockNameForTheSameInterface(slsNAME *name, void *type);
int32_t slsNAME_SPACE_SearchBuiltinVariable(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                            const char *symbol, uint32_t key, slsNAME **out);
int32_t slsNAME_SPACE_CreateName(sloCOMPILER *compiler, slsNAME_SPACE *space, uint32_t lineNo,
                                 uint32_t stringNo, uint32_t kind, slsDATA_TYPE *dataType,
                                 const char *symbol, uint32_t isBuiltIn,
                                 slsNAME_EXTENSION extension, int32_t checkExisting, slsNAME **out);
int32_t slsNAME_SPACE_CheckNewFuncName(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                       slsNAME *funcName, slsNAME **firstDeclaration);
int32_t slsNAME_SPACE_BindFuncName(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                   sloIR_POLYNARY_EXPR *call);
int32_t sloIR_SET_GetMemberCount(sloCOMPILER *compiler, sloIR_SET *set, uint32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_NAME_H */
