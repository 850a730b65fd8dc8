/*
 * Front-end data types: the type of every variable, parameter, field, block,
 * function result, constant and expression.
 *
 * Lifecycle: create/destroy. Types come from the compile's pool and are
 * shared by reference once built; the constructors below always build a new
 * type, and only the marks named in the record change after sharing.
 */
#ifndef QX_GLSL_DATA_TYPE_H
#define QX_GLSL_DATA_TYPE_H

#include "qx_glsl_core_base.h"
#include "qx_glsl_tokens.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Element kinds. */
enum slvTYPE {
    slvTYPE_VOID = 0,
    slvTYPE_BOOL = 1,
    slvTYPE_INT = 2,
    slvTYPE_UINT = 3,
    slvTYPE_FLOAT = 4,
    slvTYPE_DOUBLE = 5,
    slvTYPE_HALF = 6,
    slvTYPE_SAMPLER2D = 7,
    slvTYPE_SAMPLERCUBE = 8,
    slvTYPE_STRUCT = 9,
    slvTYPE_SAMPLER3D = 10,
    slvTYPE_SAMPLER1DARRAY = 11,
    slvTYPE_SAMPLER2DARRAY = 12,
    slvTYPE_SAMPLERBUFFER = 13,
    slvTYPE_SAMPLER1DARRAYSHADOW = 14,
    slvTYPE_SAMPLER2DARRAYSHADOW = 15,
    slvTYPE_SAMPLER2DSHADOW = 16,
    slvTYPE_SAMPLERCUBESHADOW = 17,
    slvTYPE_SAMPLERCUBEARRAYSHADOW = 18,
    slvTYPE_SAMPLERCUBEARRAY = 19,
    slvTYPE_ISAMPLER2D = 20,
    slvTYPE_ISAMPLERCUBE = 21,
    slvTYPE_ISAMPLERCUBEARRAY = 22,
    slvTYPE_ISAMPLER3D = 23,
    slvTYPE_ISAMPLER2DARRAY = 24,
    slvTYPE_ISAMPLERBUFFER = 25,
    slvTYPE_USAMPLER2D = 26,
    slvTYPE_USAMPLERCUBE = 27,
    slvTYPE_USAMPLERCUBEARRAY = 28,
    slvTYPE_USAMPLER3D = 29,
    slvTYPE_USAMPLER2DARRAY = 30,
    slvTYPE_USAMPLERBUFFER = 31,
    slvTYPE_SAMPLER2DMS = 32,
    slvTYPE_ISAMPLER2DMS = 33,
    slvTYPE_USAMPLER2DMS = 34,
    slvTYPE_SAMPLER2DMSARRAY = 35,
    slvTYPE_ISAMPLER2DMSARRAY = 36,
    slvTYPE_USAMPLER2DMSARRAY = 37,
    slvTYPE_SAMPLER1D = 38,
    slvTYPE_ISAMPLER1D = 39,
    slvTYPE_USAMPLER1D = 40,
    slvTYPE_SAMPLER1DSHADOW = 41,
    slvTYPE_SAMPLER2DRECT = 42,
    slvTYPE_ISAMPLER2DRECT = 43,
    slvTYPE_USAMPLER2DRECT = 44,
    slvTYPE_SAMPLER2DRECTSHADOW = 45,
    slvTYPE_ISAMPLER1DARRAY = 46,
    slvTYPE_USAMPLER1DARRAY = 47,
    slvTYPE_SAMPLEREXTERNALOES = 48,
    slvTYPE_IMAGE2D = 49,
    slvTYPE_IIMAGE2D = 50,
    slvTYPE_UIMAGE2D = 51,
    slvTYPE_IMAGEBUFFER = 52,
    slvTYPE_IIMAGEBUFFER = 53,
    slvTYPE_UIMAGEBUFFER = 54,
    slvTYPE_IMAGE2DARRAY = 55,
    slvTYPE_IIMAGE2DARRAY = 56,
    slvTYPE_UIMAGE2DARRAY = 57,
    slvTYPE_IMAGE3D = 58,
    slvTYPE_IIMAGE3D = 59,
    slvTYPE_UIMAGE3D = 60,
    slvTYPE_IMAGECUBE = 61,
    slvTYPE_IMAGECUBEARRAY = 62,
    slvTYPE_IIMAGECUBE = 63,
    slvTYPE_IIMAGECUBEARRAY = 64,
    slvTYPE_UIMAGECUBE = 65,
    slvTYPE_UIMAGECUBEARRAY = 66,
    slvTYPE_UNIFORM_BLOCK = 67,
    slvTYPE_STORAGE_BLOCK = 68,
    slvTYPE_GEN_SAMPLER = 69,
    slvTYPE_GEN_ISAMPLER = 70,
    slvTYPE_GEN_USAMPLER = 71,
    slvTYPE_ATOMIC_UINT = 72,
    slvTYPE_IO_BLOCK = 73,
    slvTYPE_TOTAL_COUNT = 74
};

/* Storage qualifiers. */
enum slvSTORAGE {
    slvSTORAGE_NONE = 0,
    slvSTORAGE_CONST = 1,
    slvSTORAGE_UNIFORM = 2,
    slvSTORAGE_ATTRIBUTE = 3,
    slvSTORAGE_VARYING_OUT = 6,
    slvSTORAGE_VARYING_IN = 7,
    slvSTORAGE_FRAGMENT_OUT = 8,
    slvSTORAGE_CONST_IN = 9,
    slvSTORAGE_IN = 10,
    slvSTORAGE_OUT = 11,
    slvSTORAGE_INOUT = 12,
    slvSTORAGE_UNIFORM_BLOCK_MEMBER = 13,
    slvSTORAGE_INSTANCE_ID = 14,
    slvSTORAGE_VERTEX_ID = 15,
    slvSTORAGE_STORAGE_BLOCK = 16,
    slvSTORAGE_STORAGE_BLOCK_MEMBER = 17,
    slvSTORAGE_SHARED = 18,
    slvSTORAGE_IN_IO_BLOCK = 21,
    slvSTORAGE_OUT_IO_BLOCK = 22,
    slvSTORAGE_IN_IO_BLOCK_MEMBER = 23,
    slvSTORAGE_OUT_IO_BLOCK_MEMBER = 24
};

enum slvPRECISION {
    slvPRECISION_DEFAULT = 0,
    slvPRECISION_LOW = 1,
    slvPRECISION_MEDIUM = 2,
    slvPRECISION_HIGH = 3,
    slvPRECISION_ANY = 4
};

enum slvINTERPOLATION {
    slvINTERPOLATION_NONE = 0,
    slvINTERPOLATION_FLAT = 1,
    slvINTERPOLATION_SMOOTH = 2,
    slvINTERPOLATION_NOPERSPECTIVE = 3
};

enum slvAUXILIARY { slvAUXILIARY_NONE = 0, slvAUXILIARY_CENTROID = 1, slvAUXILIARY_SAMPLE = 2 };

enum slvMEMORY_ACCESS {
    slvMEMORY_ACCESS_COHERENT = 0x01,
    slvMEMORY_ACCESS_VOLATILE = 0x02,
    slvMEMORY_ACCESS_RESTRICT = 0x04,
    slvMEMORY_ACCESS_READONLY = 0x08,
    slvMEMORY_ACCESS_WRITEONLY = 0x10
};

/* Qualifier flag bits kept on a data type. */
#define slmQUALIFIER_FLAG_INVARIANT 0x40u
#define slmQUALIFIER_FLAG_PATCH 0x80u
#define slmQUALIFIER_FLAG_PRECISE 0x100u
#define slmQUALIFIER_FLAG_INTERPOLATE_USED 0x2000u
/* A layout identifier of the declaration was refused (and reported). */
#define slmQUALIFIER_FLAG_LAYOUT_REFUSED 0x8000u

/* Bit of slsDATA_TYPE.flags: the type of the block that holds the compute
 * shader's shared variables. */
#define slmDATA_TYPE_FLAG_SHARED_VARIABLE_BLOCK 0x1000000u

struct slsDATA_TYPE {
    /* Pointers first, then words, then bytes: no padding between fields, as
     * a compile holds hundreds of types. */
    int32_t *arrayLengthList;        /* lengths, outermost first; owned pool block */
    slsNAME_SPACE *orgFieldSpace;    /* identity of a struct or block type */
    slsNAME_SPACE *fieldSpace;       /* fields in declaration order */
    slsNAME *subroutineType;         /* function name of a subroutine uniform's type */
    uint32_t type;                   /* type token it was built from */
    slsLAYOUT_QUALIFIER layout;      /* layout qualifiers of the declaration */
    uint32_t qualifierFlags;         /* slmQUALIFIER_FLAG_* */
    int32_t arrayLength;             /* outermost length; 0 no array; -1 unsized */
    int32_t arrayLengthCount;        /* number of array dimensions */
    int32_t arrayLevel;              /* outer dimensions stripped by element construction */
    int32_t isUnsizedBlockMember;    /* ES block member with an unsized dimension */
    int32_t isPerVertexArray;        /* outermost dimension indexes vertices */
    uint32_t isUnsizedBlockMemberGL; /* desktop-GL form of isUnsizedBlockMember */
    /* Marks that code generation keeps on a type. */
    uint32_t flags;             /* slmDATA_TYPE_FLAG_* */
    int32_t isPerVertexElement; /* element of a per-vertex array */
    int32_t isBlockMemory;      /* value lives in block memory */
    uint8_t interpolation;      /* slvINTERPOLATION */
    uint8_t auxiliary;          /* slvAUXILIARY */
    uint8_t precision;          /* slvPRECISION */
    uint8_t qualifier;          /* slvSTORAGE */
    uint8_t memoryAccess;       /* slvMEMORY_ACCESS bits */
    uint8_t elementType;        /* slvTYPE */
    uint8_t vectorSize;         /* components; rows of a matrix; 0 for scalars */
    uint8_t matrixSize;         /* columns of a matrix; 0 otherwise */
};

struct slsDATA_TYPE_NAME {
    slsLIST_NODE node;    /* both links NULL when built */
    const char *typeName; /* printable name of a struct or block type */
};

int32_t slsDATA_TYPE_Construct(sloCOMPILER *compiler, uint32_t typeToken, slsNAME_SPACE *fieldSpace,
                               slsDATA_TYPE **out);
int32_t slsDATA_TYPE_ConstructArray(sloCOMPILER *compiler, slsDATA_TYPE *elementType,
                                    int32_t length, slsDATA_TYPE **out);
int32_t slsDATA_TYPE_ConstructArraysOfArrays(sloCOMPILER *compiler, slsDATA_TYPE *elementType,
                                             int32_t count, const int32_t *lengths, int32_t append,
                                             slsDATA_TYPE **out);
int32_t slsDATA_TYPE_ConstructElement(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                      slsDATA_TYPE **out);
int32_t slsDATA_TYPE_Clone(sloCOMPILER *compiler, uint8_t qualifier, uint8_t precision,
                           slsDATA_TYPE *source, slsDATA_TYPE **out);
int32_t slsDATA_TYPE_Destory(sloCOMPILER *compiler, slsDATA_TYPE *type);
int32_t slsDATA_TYPE_Dump(sloCOMPILER *compiler, slsDATA_TYPE *type);

const char *slGetStorageQualifierName(sloCOMPILER *compiler, uint8_t qualifier);
const char *slGetElementTypeName(uint32_t elementType);
const char *slGetPrecisionName(uint32_t precision);

int32_t slsDATA_TYPE_IsEqual(const slsDATA_TYPE *a, const slsDATA_TYPE *b);
int32_t slsDATA_TYPE_IsInitializableTo(const slsDATA_TYPE *a, const slsDATA_TYPE *b);
int32_t slsDATA_TYPE_IsAssignableAndComparable(sloCOMPILER *compiler, const slsDATA_TYPE *type);
int32_t slsDATA_TYPE_IsArrayHasImplicitLength(sloCOMPILER *compiler, const slsDATA_TYPE *type);

uint32_t slsDATA_TYPE_GetSize(const slsDATA_TYPE *type);
uint32_t slsDATA_TYPE_GetFieldOffset(const slsDATA_TYPE *structType, const slsNAME *field);
uint32_t slsDATA_TYPE_ConvElementDataType(const slsDATA_TYPE *type);
int32_t slsDATA_TYPE_GetLogicalCountForAnArray(const slsDATA_TYPE *type);
uint32_t slsDATA_TYPE_GetLogicalOperandCount(const slsDATA_TYPE *type, int32_t countColumns);

int32_t slsDATA_TYPE_NAME_Construct(sloCOMPILER *compiler, const char *typeName,
                                    slsDATA_TYPE_NAME **out);
int32_t slsDATA_TYPE_NAME_Destory(sloCOMPILER *compiler, slsDATA_TYPE_NAME *entry);

/* Kind tests shared by the core. */
static inline int slIsNumericElementType(uint32_t kind) {
    return kind >= slvTYPE_BOOL && kind <= slvTYPE_HALF;
}

static inline int slIsFloatElementType(uint32_t kind) {
    return kind == slvTYPE_FLOAT || kind == slvTYPE_DOUBLE || kind == slvTYPE_HALF;
}

static inline int slIsIntegerOrBoolElementType(uint32_t kind) {
    return kind == slvTYPE_BOOL || kind == slvTYPE_INT || kind == slvTYPE_UINT;
}

static inline int slIsBlockElementType(uint32_t kind) {
    return kind == slvTYPE_UNIFORM_BLOCK || kind == slvTYPE_STORAGE_BLOCK ||
           kind == slvTYPE_IO_BLOCK;
}

/* Samplers (7, 8, 10 to 48) and images (49 to 66). */
static inline int slIsOpaqueElementType(uint32_t kind) {
    return (kind >= slvTYPE_SAMPLER2D && kind <= slvTYPE_UIMAGECUBEARRAY && kind != slvTYPE_STRUCT);
}

static inline int slIsImageElementType(uint32_t kind) {
    return kind >= slvTYPE_IMAGE2D && kind <= slvTYPE_UIMAGECUBEARRAY;
}

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_DATA_TYPE_H */
