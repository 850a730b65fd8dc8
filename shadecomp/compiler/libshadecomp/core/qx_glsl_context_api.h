/*
 * What the compiler core needs of the compiler context: the record's fields
 * that the scope, name and type operations keep, and the pool, report, dump,
 * string and language services.
 */
#ifndef QX_GLSL_CONTEXT_API_H
#define QX_GLSL_CONTEXT_API_H

#include <stdint.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Data-type codes of the shader back end's object. */
enum qxSHADER_TYPE {
    /* The values are explicit because they have gaps (19 to 30, 74, 83 to 90, 97, 102 to 181, 195
       and 196), so a code cannot be checked by range alone or derived from a kind by arithmetic.
       Inside a short run such as FLOAT_X1 to FLOAT_X4 the codes do rise with the component count,
       but the data-type code still looks each one up in a table. */
    qxSHADER_FLOAT_X1                        = 0,
    qxSHADER_FLOAT_X2                        = 1,
    qxSHADER_FLOAT_X3                        = 2,
    qxSHADER_FLOAT_X4                        = 3,
    qxSHADER_FLOAT_2X2                       = 4,
    qxSHADER_FLOAT_3X3                       = 5,
    qxSHADER_FLOAT_4X4                       = 6,
    qxSHADER_BOOLEAN_X1                      = 7,
    qxSHADER_BOOLEAN_X2                      = 8,
    qxSHADER_BOOLEAN_X3                      = 9,
    qxSHADER_BOOLEAN_X4                      = 10,
    qxSHADER_INTEGER_X1                      = 11,
    qxSHADER_INTEGER_X2                      = 12,
    qxSHADER_INTEGER_X3                      = 13,
    qxSHADER_INTEGER_X4                      = 14,
    qxSHADER_SAMPLER_1D                      = 15,
    qxSHADER_SAMPLER_2D                      = 16,
    qxSHADER_SAMPLER_3D                      = 17,
    qxSHADER_SAMPLER_CUBIC                   = 18,
    /* The non-square float matrices sit apart from the square ones at 4 to 6, so a matrix code
       cannot be computed from its sizes. The first digit is the column count and the second the
       row count, which is how the family tables index them: 2 columns of 3 rows is 31. */
    qxSHADER_FLOAT_2X3                       = 31,
    qxSHADER_FLOAT_2X4                       = 32,
    qxSHADER_FLOAT_3X2                       = 33,
    qxSHADER_FLOAT_3X4                       = 34,
    qxSHADER_FLOAT_4X2                       = 35,
    qxSHADER_FLOAT_4X3                       = 36,
    qxSHADER_ISAMPLER_2D                     = 37,
    qxSHADER_ISAMPLER_3D                     = 38,
    qxSHADER_ISAMPLER_CUBIC                  = 39,
    qxSHADER_USAMPLER_2D                     = 40,
    qxSHADER_USAMPLER_3D                     = 41,
    qxSHADER_USAMPLER_CUBIC                  = 42,
    qxSHADER_SAMPLER_EXTERNAL_OES            = 43,
    qxSHADER_UINT_X1                         = 44,
    qxSHADER_UINT_X2                         = 45,
    qxSHADER_UINT_X3                         = 46,
    qxSHADER_UINT_X4                         = 47,
    qxSHADER_SAMPLER_2D_SHADOW               = 48,
    qxSHADER_SAMPLER_CUBE_SHADOW             = 49,
    qxSHADER_SAMPLER_1D_ARRAY                = 50,
    qxSHADER_SAMPLER_1D_ARRAY_SHADOW         = 51,
    qxSHADER_SAMPLER_2D_ARRAY                = 52,
    qxSHADER_ISAMPLER_2D_ARRAY               = 53,
    qxSHADER_USAMPLER_2D_ARRAY               = 54,
    qxSHADER_SAMPLER_2D_ARRAY_SHADOW         = 55,
    qxSHADER_SAMPLER_2D_MS                   = 56,
    qxSHADER_ISAMPLER_2D_MS                  = 57,
    qxSHADER_USAMPLER_2D_MS                  = 58,
    qxSHADER_SAMPLER_2D_MS_ARRAY             = 59,
    qxSHADER_ISAMPLER_2D_MS_ARRAY            = 60,
    qxSHADER_USAMPLER_2D_MS_ARRAY            = 61,
    qxSHADER_IMAGE_2D                        = 62,
    qxSHADER_IIMAGE_2D                       = 63,
    qxSHADER_UIMAGE_2D                       = 64,
    qxSHADER_IMAGE_3D                        = 65,
    qxSHADER_IIMAGE_3D                       = 66,
    qxSHADER_UIMAGE_3D                       = 67,
    qxSHADER_IMAGE_CUBE                      = 68,
    qxSHADER_IIMAGE_CUBE                     = 69,
    qxSHADER_UIMAGE_CUBE                     = 70,
    qxSHADER_IMAGE_2D_ARRAY                  = 71,
    qxSHADER_IIMAGE_2D_ARRAY                 = 72,
    qxSHADER_UIMAGE_2D_ARRAY                 = 73,
    qxSHADER_ATOMIC_UINT                     = 75,
    qxSHADER_SAMPLER_CUBEMAP_ARRAY           = 76,
    qxSHADER_SAMPLER_CUBEMAP_ARRAY_SHADOW    = 77,
    qxSHADER_ISAMPLER_CUBEMAP_ARRAY          = 78,
    qxSHADER_USAMPLER_CUBEMAP_ARRAY          = 79,
    qxSHADER_IMAGE_CUBEMAP_ARRAY             = 80,
    qxSHADER_IIMAGE_CUBEMAP_ARRAY            = 81,
    qxSHADER_UIMAGE_CUBEMAP_ARRAY            = 82,
    qxSHADER_SAMPLER_BUFFER                  = 91,
    qxSHADER_ISAMPLER_BUFFER                 = 92,
    qxSHADER_USAMPLER_BUFFER                 = 93,
    qxSHADER_IMAGE_BUFFER                    = 94,
    qxSHADER_IIMAGE_BUFFER                   = 95,
    qxSHADER_UIMAGE_BUFFER                   = 96,
    qxSHADER_FLOAT16_X1                      = 98,
    qxSHADER_FLOAT16_X2                      = 99,
    qxSHADER_FLOAT16_X3                      = 100,
    qxSHADER_FLOAT16_X4                      = 101,
    qxSHADER_FLOAT64_X1                      = 182,
    qxSHADER_FLOAT64_X2                      = 183,
    qxSHADER_FLOAT64_X3                      = 184,
    qxSHADER_FLOAT64_X4                      = 185,
    qxSHADER_FLOAT64_2X2                     = 186,
    qxSHADER_FLOAT64_3X3                     = 187,
    qxSHADER_FLOAT64_4X4                     = 188,
    qxSHADER_FLOAT64_2X3                     = 189,
    qxSHADER_FLOAT64_2X4                     = 190,
    qxSHADER_FLOAT64_3X2                     = 191,
    qxSHADER_FLOAT64_3X4                     = 192,
    qxSHADER_FLOAT64_4X2                     = 193,
    qxSHADER_FLOAT64_4X3                     = 194,
    qxSHADER_SAMPLER_2D_RECT                 = 197,
    qxSHADER_ISAMPLER_2D_RECT                = 198,
    qxSHADER_USAMPLER_2D_RECT                = 199,
    qxSHADER_SAMPLER_2D_RECT_SHADOW          = 200,
    qxSHADER_ISAMPLER_1D_ARRAY               = 201,
    qxSHADER_USAMPLER_1D_ARRAY               = 202,
    qxSHADER_ISAMPLER_1D                     = 203,
    qxSHADER_USAMPLER_1D                     = 204,
    qxSHADER_SAMPLER_1D_SHADOW               = 205,
    /* These nine codes run in column-then-row order, with the square sizes in their natural
       places, whereas the FLOAT64 matrices list the three square sizes first. A formula that fits
       one family therefore gives wrong codes for the other. */
    qxSHADER_FLOAT16_2X2                     = 206,
    qxSHADER_FLOAT16_2X3                     = 207,
    qxSHADER_FLOAT16_2X4                     = 208,
    qxSHADER_FLOAT16_3X2                     = 209,
    qxSHADER_FLOAT16_3X3                     = 210,
    qxSHADER_FLOAT16_3X4                     = 211,
    qxSHADER_FLOAT16_4X2                     = 212,
    qxSHADER_FLOAT16_4X3                     = 213,
    qxSHADER_FLOAT16_4X4                     = 214,
};

/* Link of a circular doubly linked list whose head is itself a bare node. A walk ends when it
   comes back to the address of the head, not at NULL, so an empty list has a head that points to
   itself. Records that are cast from a node pointer must have the node as their first member. */
typedef struct slsLIST_NODE {
    struct slsLIST_NODE* prev;
    struct slsLIST_NODE* next;
} slsLIST_NODE;

/* Plain integers with no pointers, so a record can be copied by assignment and needs no release of
   its own. The compiler context embeds one by value in each of its default output and default
   input records. */
typedef struct slsLAYOUT_QUALIFIER {
    int32_t location;
    int32_t localSizeX;
    int32_t localSizeY;
    int32_t localSizeZ;
    int32_t binding;
    int32_t offset;
    int32_t imageFormat;
    int32_t tessPrimitiveMode;
    int32_t tessVertexSpacing;
    int32_t tessOrdering;
    int32_t tessPointMode;
    int32_t geometryPrimitive;
    int32_t invocations;
    int32_t stream;
    int32_t maxVertices;
    int32_t maxPatchVertices;
    int32_t vertices;
    uint32_t ids;
    uint32_t stageIds;
    int32_t blendIndex;
} slsLAYOUT_QUALIFIER;

/* The context holds only pointers to these records, so incomplete types are enough here and the
   header does not depend on their full definitions. */
struct slsNAME_SPACE;
struct sloIR_SET;

/* State shared by the whole front end; the services below take it as their first argument. The
   list heads inside it are embedded by value and their neighbours hold their addresses, so a
   context whose lists are in use must not be moved or copied as plain bytes. */
typedef struct sloCOMPILER {
    uint32_t tag;
    slsLIST_NODE generalPool;
    slsLIST_NODE privatePool;
    uint32_t patchId;
    uint32_t langVersion;
    uint32_t clientApiVersion;
    uint32_t shaderType;
    void* binary;
    char* log;
    uint32_t logBufferSize;
    uint32_t createDefaultUBO;
    struct slsNAME_SPACE* generalBuiltinSpace;
    /* Both counters are 16 bits wide and cannot hold more than 65535. */
    uint16_t errorCount;
    uint16_t warnCount;
    uint32_t compileFlags;
    uint32_t extension1;
    uint32_t extension2;
    /* Tested directly by slsDATA_TYPE_Dump before it gathers any text. The field has 16 bits while
       sloCOMPILER_Dump takes a 32-bit mask, so a dump category above bit 15 could never be
       switched on here. */
    uint16_t dumpFlags;
    uint16_t dumpOffset;
    void* switchScope;
    uint32_t currentLineNo;
    uint32_t currentStringNo;
    struct slsNAME_SPACE* unnamedSpace;
    struct slsNAME_SPACE* builtinSpace;
    struct slsNAME_SPACE* globalSpace;
    struct slsNAME_SPACE* auxGlobalSpace;
    struct slsNAME_SPACE* currentSpace;
    /* One unnamed struct type declares both members, so outputs and inputs keep separate defaults
       in the same shape, and a field added for one appears in the other too. */
    struct {
        slsLAYOUT_QUALIFIER layout;
        uint32_t varDeclared;
        uint32_t layoutStatementSeen;
        uint32_t storage;
    } defaultOutLayout, defaultInLayout;
    struct sloIR_SET* rootSet;
    uint32_t labelCount;
    uint32_t loadingGeneralBuiltIns;
    uint32_t loadingBuiltIns;
    uint32_t redeclaringPerVertex;
    slsLIST_NODE dataTypeNameStack;
} sloCOMPILER;

/* A negative status means failure, and callers hand it on unchanged. Callers do not count on the
   memory being cleared: a new data type is zeroed or overwritten in full before it is used. */
int32_t sloCOMPILER_Allocate(sloCOMPILER* compiler, size_t size, void** out);
/* Releases one block, so a record that owns a second block, such as a data type with its length
   list, needs one call for each. */
int32_t sloCOMPILER_Free(sloCOMPILER* compiler, void* p);
int32_t sloCOMPILER_AllocatePoolString(sloCOMPILER* compiler, const char* text, const char** pooled);
/* The attribute lets the compiler check the arguments against the format, which is parameter 5
   with its values starting at 6. Both positions must be changed if a parameter is added or removed
   before them. */
int32_t sloCOMPILER_Report(sloCOMPILER* compiler, uint32_t lineNo, uint32_t stringNo, uint32_t reportType,
                           const char* format, ...) __attribute__((format(printf, 5, 6)));
/* Here the format is parameter 3 and its values start at 4, and the attribute has to follow any
   change to the parameter list. */
int32_t sloCOMPILER_Dump(sloCOMPILER* compiler, uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t sloCOMPILER_IncrDumpOffset(sloCOMPILER* compiler);
int32_t sloCOMPILER_DecrDumpOffset(sloCOMPILER* compiler);

uint32_t sloCOMPILER_GetClientApiVersion(sloCOMPILER* compiler);
/* The data-type code relies on this answer twice: it selects the table of storage-qualifier texts,
   and it is one of the conditions for whole arrays to be assigned or compared. */
bool sloCOMPILER_IsVarnoVersion(sloCOMPILER* compiler);
bool sloCOMPILER_IsOGLVersion(sloCOMPILER* compiler);
/* Asked in addition to sloCOMPILER_IsVarnoVersion when whole-array assignment is decided, because
   a yes here refuses arrays even if that other query also says yes. */
bool sloCOMPILER_IsOGL11Version(sloCOMPILER* compiler);
bool sloCOMPILER_IsOGL40VersionOrAbove(sloCOMPILER* compiler, bool orAbove);
bool sloCOMPILER_Extension2Enabled(sloCOMPILER* compiler, uint32_t bits);
/* An array parameter is only a pointer in C, so the size 2 is not enforced and the caller must
   supply two readable words. */
bool sloCOMPILER_ExtensionEnabled(sloCOMPILER* compiler, const uint32_t pair[2]);
bool sloCOMPILER_ExtensionEnabledCheck(sloCOMPILER* compiler, const uint32_t pair[2], bool all);

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_CONTEXT_API_H */
