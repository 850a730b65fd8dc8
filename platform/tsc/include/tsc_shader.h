/* libTSC: the shader object qxSHADER and its records.
 *
 * An object is created with qxSHADER_Construct and destroyed with
 * qxSHADER_Destroy (the object allocates itself). Every symbol and
 * instruction given to it is recorded and can be dumped as text
 * (tsc_testctl.h). A caller may also build a zero-filled qxSHADER on its
 * stack as a temporary descriptor for qxSHADER_DumpSource and
 * qxSHADER_DoPatch; such a record owns nothing. */
#ifndef TSC_SHADER_H
#define TSC_SHADER_H

#include <stddef.h>
#include <stdint.h>

#include "tsc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tscSTATUS;

/* Object tag "SHDR" as stored in memory. */
#define qxSHADER_TAG 0x52444853u

/* Bits of qxSHADER.flags set by the compiler. */
#define qxSHADER_FLAG_INTERPOLATE_AT 0x00000200u
/* The shader keeps shared variables in local memory. */
#define qxSHADER_FLAG_LOCAL_MEMORY 0x00000800u
#define qxSHADER_FLAG_OUTPUT_INVARIANT 0x00200000u
#define qxSHADER_FLAG_HAS_MAIN 0x00800000u
#define qxSHADER_FLAG_COMPATIBILITY 0x08000000u

/* Built-in name code of attributes that are not built-in variables. */
#define qxSHADER_BUILTIN_NONE 0

typedef struct qxATTRIBUTE {
    char *name;
    uint32_t dataType;
    uint32_t precision;
    uint32_t arrayLength;
    uint32_t arrayLengthCount;
    uint32_t isTexture;
    uint32_t shaderMode;
    int32_t location;
    int32_t extraIndex;
    uint32_t invariant;
    uint32_t precise;
    int32_t builtinNameCode; /* negative codes mark built-in inputs */
    uint32_t index;
    uint32_t flags; /* set by the compiler (0x20000: statically used) */
} qxATTRIBUTE;

typedef struct qxUNIFORM {
    char *name;
    uint32_t dataType;
    uint32_t precision;
    int32_t location;
    int32_t binding;
    int32_t offset;
    uint32_t dimensionCount;
    uint32_t *dimensions;
    uint32_t arraySize; /* product of the dimensions, 1 when none */
    uint8_t category;   /* kind of the symbol (3: block member) */
    uint32_t flags;
    int16_t blockIndex;  /* -1 when not a block member */
    int16_t parent;      /* -1 none */
    int16_t prevSibling; /* -1 none */
    uint16_t memberCount;
    uint16_t imageFormat;
    uint32_t format;
    uint32_t index;
    uint32_t hasInitializer;
    uint32_t initializer[16];
    int16_t extraIndex; /* companion uniform (for an image-size uniform, its
                         * image's uniform), -1 none */
    /* Atomic counters: bytes between array elements (0 for one counter)
     * and between matrix columns, and the index of the counter with the
     * smallest offset on the same binding (-1 until the compiler sets it). */
    uint32_t arrayStride;
    uint32_t matrixStride;
    int32_t baseBindingUniform;
} qxUNIFORM;

typedef struct qxUNIFORM_BLOCK {
    char *name;
    uint8_t memoryLayout; /* 0x1 shared, 0x2 std140, 0x8 std430 */
    int16_t uniformIndex; /* the block's own uniform */
    uint32_t index;
    uint32_t flags; /* set by the compiler (8: a member is statically used;
                     * qxUNIFORM_BLOCK_DYNAMICALLY_INDEXED) */
} qxUNIFORM_BLOCK;

/* Flag of a uniform block a member of which is read at a run-time offset. */
#define qxUNIFORM_BLOCK_DYNAMICALLY_INDEXED 0x10u

typedef struct qxOUTPUT {
    char *name;
    uint32_t dataType;
    uint32_t precision;
    uint32_t isArray;
    uint32_t arrayLength;
    uint32_t tempIndex;
    uint32_t shaderMode;
    int32_t location;
    int32_t extraIndex;
    uint32_t invariant;
    uint32_t precise;
    uint32_t layoutQualifier;
    uint32_t index;
    uint32_t flags; /* set by the compiler (0x10000: statically used) */
} qxOUTPUT;

typedef struct qxVARIABLE {
    char *name;
    uint32_t tempIndex;
    uint32_t dataType;
    uint32_t kind;
    uint32_t flags;
    uint32_t arrayLength;
    uint32_t index;
} qxVARIABLE;

/* Source operand kinds of an instruction. */
#define qxSL_SOURCE_NONE 0
#define qxSL_SOURCE_TEMP 1
#define qxSL_SOURCE_ATTRIBUTE 2
#define qxSL_SOURCE_UNIFORM 3
#define qxSL_SOURCE_CONSTANT 4
#define qxSL_SOURCE_SAMPLER 5
#define qxSL_SOURCE_OUTPUT 6

/* An instruction and its sources hold small codes in bytes: a compile holds
 * its instructions in one array, which the back end grows while the
 * compiler's own records are all alive. The adders refuse a code that does
 * not fit its field. */
typedef struct qxSL_SOURCE {
    uint32_t index; /* register, attribute, uniform or sampler index */
    uint32_t indexLevel;
    uint32_t value;  /* constant bits */
    uint32_t offset; /* register inside an attribute, uniform or output */
    uint16_t indexRegister;
    uint8_t kind; /* qxSL_SOURCE_* */
    uint8_t swizzle;
    uint8_t indexMode; /* qxSL_INDEXED */
    uint8_t format;
    uint8_t precision;
} qxSL_SOURCE;

typedef struct qxSL_INSTRUCTION {
    uint8_t opcode;         /* qxSL_OPCODE */
    uint8_t condition;      /* qxSL_CONDITION */
    uint16_t indexRegister; /* of an indexed target */
    uint32_t targetRegister;
    uint32_t srcLoc; /* source line in the high 16 bits, string in the low 16 */
    uint32_t label;  /* jump or call label (branch instructions) */
    uint8_t control; /* bits 0-3 enable, bits 4-6 index mode of the target */
    uint8_t format;
    uint8_t precision;
    uint8_t resOpType;
    uint8_t sourceCount;
    uint8_t rounding;   /* rounding mode given by qxSHADER_AddRoundingMode, 0 none */
    uint8_t saturation; /* saturation given by qxSHADER_AddSaturation, 0 none */
    qxSL_SOURCE source[2];
} qxSL_INSTRUCTION;

/* One entry of a keyed list that the back end keeps for the compiler (the
 * W-clip lists): a key and two data words. Newer entries come first. */
typedef struct qxSHADER_LIST {
    struct qxSHADER_LIST *next;
    uint32_t key;
    uint32_t data[2];
} qxSHADER_LIST;

/* A label: the instruction position it marks. */
typedef struct qxSL_LABEL {
    uint32_t label;
    uint32_t code; /* index of the instruction that follows the label */
} qxSL_LABEL;

/* One argument register of a function. */
typedef struct qxFUNCTION_ARGUMENT {
    uint32_t variableIndex;
    uint32_t tempIndex;
    uint32_t enable;
    uint32_t qualifier; /* 0 input, 1 output, 2 inout */
    uint32_t precision;
    uint32_t flags;
} qxFUNCTION_ARGUMENT;

/* Uniform flag: the uniform holds the size of the image uniform that its
 * extraIndex names, filled by the driver from the bound image. */
#define qxUNIFORM_FLAG_IMAGE_SIZE 0x400000u

/* A function of the object: its label (from the label space above
 * qxFUNCTION_LABEL_BASE, so it never meets the compiler's labels) and its
 * argument registers. */
#define qxFUNCTION_LABEL_BASE 0x40000000u
typedef struct qxFUNCTION {
    char *name;
    uint32_t index;
    uint32_t label;
    uint32_t argumentCount;
    uint32_t argumentCapacity;
    qxFUNCTION_ARGUMENT *arguments;
    struct qxSHADER *shader; /* owner */
    /* Instructions [codeStart, codeEnd) are the function's body, set by
     * Begin and End (hasBody is 1 once both ran). */
    uint32_t codeStart;
    uint32_t codeEnd;
    uint32_t hasBody;
    /* Set by the compiler for a function that has no body in this shader:
     * qxFUNCTION_FLAG_EXTERNAL for one resolved when the program links, and
     * the intrinsic kind of a library function (0 for others). */
    uint32_t flags;
    uint32_t intrinsicKind;
} qxFUNCTION;

#define qxFUNCTION_FLAG_EXTERNAL 0x800u

typedef struct qxSHADER {
    uint32_t tag;  /* qxSHADER_TAG */
    uint32_t type; /* shader kind */
    uint32_t clientApiVersion;
    uint32_t id;        /* shader id */
    uint32_t sourceCrc; /* CRC-32 of the caller's source (temporary records) */
    uint32_t compilerVersion[2];
    uint32_t flags; /* qxSHADER_FLAG_* */
    uint32_t defaultUBO;
    uint32_t earlyFragTest;
    uint32_t notStagesRelatedLinkError;
    uint32_t stageLayout[5]; /* tessellation, geometry and compute layout words */
    uint32_t sourceLength;   /* bytes of source, for a kept copy including the terminator */
    char *source;            /* the source text (a temporary record: the caller's) */

    uint32_t attributeCount;
    uint32_t attributeCapacity;
    qxATTRIBUTE *attributes;
    uint32_t uniformCount;
    uint32_t uniformCapacity;
    qxUNIFORM *uniforms;
    uint32_t uniformBlockCount;
    uint32_t uniformBlockCapacity;
    qxUNIFORM_BLOCK *uniformBlocks;
    uint32_t outputCount;
    uint32_t outputCapacity;
    qxOUTPUT *outputs;
    uint32_t variableCount;
    uint32_t variableCapacity;
    qxVARIABLE *variables;
    uint32_t codeCount;
    uint32_t codeCapacity;
    qxSL_INSTRUCTION *code;
    uint32_t tempRegCount;           /* temporaries handed out */
    uint32_t outputLayoutQualifiers; /* OR of every output's layout qualifier */

    uint32_t constantMemorySize;
    void *constantMemory; /* copy of the constant buffer */
    void *debugInfo;      /* kept debug-information context */
    uint32_t binarySize;
    void *binary;    /* loaded precompiled binary */
    uint32_t packed; /* qxSHADER_Pack was called */
    uint32_t arraysOfArraysExpanded;
    uint32_t functionsAnalyzed;
    qxSHADER_LIST *wClipList;           /* W-clip list, owned */
    qxSHADER_LIST *wClipForUniformList; /* W-clip-for-uniform list, owned */

    uint32_t storageBlockCount;
    uint32_t storageBlockCapacity;
    qxUNIFORM_BLOCK *storageBlocks;
    /* Non-zero when the fragment outputs were written through gl_FragData
     * (set by the back end; read by the compiler's post-generation step). */
    uint32_t fragDataSwitch;
    /* The instruction that the opcode and source adders write: an opcode
     * call fills the current slot when no part of it is written yet
     * (currentSource 0), else it moves to the next slot (appending at the
     * end). currentSource is the next operand position of the current
     * instruction: 0 nothing written, 1 opcode written, 2 and 3 after the
     * first and second source. A zeroed object starts at slot 0. */
    int32_t currentCode;
    uint32_t currentSource;
    /* Labels in the order they were set; a label set twice keeps its first
     * position (later ones are recorded but never found). */
    uint32_t labelCount;
    uint32_t labelCapacity;
    qxSL_LABEL *labels;
    /* Functions; each owns its name and argument array. */
    uint32_t functionCount;
    uint32_t functionCapacity;
    qxFUNCTION **functions;
} qxSHADER;

/* Ids of compiled objects come from this counter (starts at 1). */
uint32_t qxSHADER_NextId(void);

/* Non-zero when the incoming source of record is to be printed: the stand-in
 * answers what tsc_testctl.h set (off by default). */
int32_t qxSHADER_DumpSource(const qxSHADER *record);
/* Non-zero when the back end's patch check accepts record for known-shader
 * substitution (tsc_testctl.h; off by default). */
int32_t qxSHADER_DoPatch(const qxSHADER *record);

/* Life of an object. Destroy accepts NULL. */
tscSTATUS qxSHADER_Construct(uint32_t kind, qxSHADER **out);
tscSTATUS qxSHADER_Destroy(qxSHADER *shader);
/* A deep copy of an object into *copy: every record, instruction, label,
 * function, list, constant buffer, binary and kept source is the copy's
 * own (a kept debug-information context is not copied: the copy has
 * none). On failure *copy is NULL and nothing is left allocated. */
tscSTATUS qxSHADER_Copy(const qxSHADER *shader, qxSHADER **copy);
/* Loads a precompiled binary (copied). */
tscSTATUS qxSHADER_Load(qxSHADER *shader, const void *data, uint32_t size);

/* Setters. */
tscSTATUS qxSHADER_SetCompilerVersion(qxSHADER *shader, const uint32_t *pair);
tscSTATUS qxSHADER_SetClientApiVersion(qxSHADER *shader, uint32_t api);
tscSTATUS qxSHADER_SetShaderID(qxSHADER *shader, uint32_t id);
tscSTATUS qxSHADER_SetDefaultUBO(qxSHADER *shader, uint32_t on);
tscSTATUS qxSHADER_SetEarlyFragTest(qxSHADER *shader, uint32_t on);
tscSTATUS qxSHADER_SetNotStagesRelatedLinkError(qxSHADER *shader, uint32_t on);
/* Copies size bytes of data as the object's constant memory. */
tscSTATUS qxSHADER_SetConstantMemorySize(qxSHADER *shader, uint32_t size, const void *data);
/* The object keeps ctx and destroys it with itself. */
tscSTATUS qxSHADER_SetDebugInfo(qxSHADER *shader, void *ctx);
tscSTATUS qxSHADER_ExpandArraysOfArrays(qxSHADER *shader);
tscSTATUS qxSHADER_Pack(qxSHADER *shader);
tscSTATUS qxSHADER_AnalyzeFunctions(qxSHADER *shader, uint32_t flag);

/* Contents. NewTempRegs returns the first of count new temporaries. */
uint32_t qxSHADER_NewTempRegs(qxSHADER *shader, uint32_t count, uint32_t type);
tscSTATUS qxSHADER_AddAttributeWithLocation(qxSHADER *shader, const char *name, uint32_t dataType,
                                            uint32_t precision, uint32_t length,
                                            uint32_t lengthCount, uint32_t isTexture,
                                            uint32_t shaderMode, int32_t location,
                                            int32_t extraIndex, uint32_t invariant,
                                            uint32_t precise, qxATTRIBUTE **out);
tscSTATUS qxSHADER_AddUniformBlock(qxSHADER *shader, const char *name, uint8_t memoryLayout,
                                   int16_t uniformIndex, qxUNIFORM_BLOCK **out);
tscSTATUS qxSHADER_AddUniformEx1(qxSHADER *shader, const char *name, uint32_t dataType,
                                 uint32_t precision, int32_t location, int32_t binding,
                                 int32_t offset, uint32_t dimensionCount,
                                 const uint32_t *dimensions, uint32_t kind, uint16_t memberCount,
                                 int16_t parent, int16_t prevSibling, uint16_t imageFormat,
                                 int16_t *index, qxUNIFORM **out);
tscSTATUS qxSHADER_AddOutputWithLocation(qxSHADER *shader, const char *name, uint32_t dataType,
                                         uint32_t precision, uint32_t isArray, uint32_t length,
                                         uint32_t tempRegister, uint32_t shaderMode,
                                         int32_t location, int32_t extraIndex, uint32_t invariant,
                                         uint32_t precise, qxOUTPUT **out);
tscSTATUS qxSHADER_AddOutputIndexed(qxSHADER *shader, const char *name, uint32_t index,
                                    uint32_t tempRegister);
tscSTATUS qxSHADER_AddVariableEx1(qxSHADER *shader, const char *name, uint32_t tempRegister,
                                  uint32_t dataType, uint32_t kind, uint32_t flags,
                                  uint32_t arrayLength, int16_t *index);
/* Keyed lists: InsertList puts (key, data0, data1) at the front of *root
 * (one of the object's lists); FindList returns 1 and the newest entry with
 * key in *entry (if given) when there is one, else 0. */
tscSTATUS qxSHADER_InsertList(qxSHADER *shader, qxSHADER_LIST **root, uint32_t key, uint32_t data0,
                              uint32_t data1);
int32_t qxSHADER_FindList(qxSHADER *shader, qxSHADER_LIST *root, uint32_t key,
                          qxSHADER_LIST **entry);
/* Records of the object's tables by index: -1 for a NULL argument or an
 * index at or beyond the table's count. */
tscSTATUS qxSHADER_GetUniformBlockCount(qxSHADER *shader, uint32_t *count);
tscSTATUS qxSHADER_GetUniformBlock(qxSHADER *shader, uint32_t index, qxUNIFORM_BLOCK **out);
tscSTATUS qxSHADER_GetUniform(qxSHADER *shader, uint32_t index, qxUNIFORM **out);
/* Storage blocks: the same record as a uniform block (memoryLayout 0x1
 * shared, 0x2 std140, 0x8 std430; the block's own uniform). */
tscSTATUS qxSHADER_AddStorageBlock(qxSHADER *shader, const char *name, uint8_t memoryLayout,
                                   int16_t uniformIndex, qxUNIFORM_BLOCK **out);
tscSTATUS qxSHADER_GetStorageBlockCount(qxSHADER *shader, uint32_t *count);
tscSTATUS qxSHADER_GetStorageBlock(qxSHADER *shader, uint32_t index, qxUNIFORM_BLOCK **out);
/* Index of a uniform or attribute in its object's table. */
tscSTATUS qxUNIFORM_GetIndex(const qxUNIFORM *uniform, uint32_t *index);
tscSTATUS qxATTRIBUTE_GetIndex(const qxATTRIBUTE *attribute, uint32_t *index);
tscSTATUS qxOUTPUT_SetLayoutQualifier(qxOUTPUT *output, uint32_t layoutQualifier);
/* The value format of a uniform (qxSL_FORMAT); isPointer is recorded by
 * nothing in this back end. */
tscSTATUS qxUNIFORM_SetFormat(qxUNIFORM *uniform, uint32_t format, uint32_t isPointer);

/* Instructions: an opcode call starts an instruction (in the current slot,
 * see qxSHADER.currentCode), source calls append its operands (at most
 * two). */
tscSTATUS qxSHADER_AddOpcodeConditionIndexedWithPrecision(qxSHADER *shader, uint32_t opcode,
                                                          uint32_t condition,
                                                          uint32_t targetRegister, uint32_t enable,
                                                          uint32_t indexMode,
                                                          uint16_t indexRegister, uint32_t format,
                                                          uint32_t precision, uint32_t srcLoc);
tscSTATUS qxSHADER_AddOpcode(qxSHADER *shader, uint32_t opcode, uint32_t targetRegister,
                             uint32_t enable, uint32_t format, uint32_t precision, uint32_t srcLoc);
tscSTATUS qxSHADER_AddSourceIndexedWithPrecision(qxSHADER *shader, uint32_t kind, uint32_t index,
                                                 uint32_t swizzle, uint32_t indexMode,
                                                 uint16_t indexRegister, uint32_t format,
                                                 uint32_t precision);
tscSTATUS qxSHADER_AddSourceConstantFormattedWithPrecision(qxSHADER *shader, const void *value,
                                                           uint32_t format, uint32_t precision);
tscSTATUS qxSHADER_AddSourceConstantFormatted(qxSHADER *shader, const void *value, uint32_t format);
tscSTATUS qxSHADER_UpdateResOpType(qxSHADER *shader, uint32_t type);
/* Modifiers of the instruction under construction. */
tscSTATUS qxSHADER_AddRoundingMode(qxSHADER *shader, uint32_t rounding);
tscSTATUS qxSHADER_AddSaturation(qxSHADER *shader, uint32_t saturation);
/* Sources naming a symbol: reg is the register inside the symbol. */
tscSTATUS qxSHADER_AddSourceAttributeIndexedFormattedWithPrecision(
    qxSHADER *shader, qxATTRIBUTE *attribute, uint32_t swizzle, uint32_t reg, uint32_t indexMode,
    uint16_t indexRegister, uint32_t format, uint32_t precision);
tscSTATUS qxSHADER_AddSourceUniformIndexedFormattedWithPrecision(
    qxSHADER *shader, qxUNIFORM *uniform, uint32_t swizzle, uint32_t reg, uint32_t indexMode,
    uint32_t indexLevel, uint16_t indexRegister, uint32_t format, uint32_t precision);
tscSTATUS qxSHADER_AddSourceOutputIndexedFormattedWithPrecision(
    qxSHADER *shader, qxOUTPUT *output, uint32_t swizzle, uint32_t reg, uint32_t indexMode,
    uint16_t indexRegister, uint32_t format, uint32_t precision);
/* Branches and calls: an instruction naming a label; the formatted form is
 * followed by the compared sources. */
tscSTATUS qxSHADER_AddOpcodeConditional(qxSHADER *shader, uint32_t opcode, uint32_t condition,
                                        uint32_t label, uint32_t srcLoc);
tscSTATUS qxSHADER_AddOpcodeConditionalFormatted(qxSHADER *shader, uint32_t opcode,
                                                 uint32_t condition, uint32_t format,
                                                 uint32_t label, uint32_t srcLoc);
/* Marks the position of the next instruction with label. */
tscSTATUS qxSHADER_AddLabel(qxSHADER *shader, uint32_t label);
/* Index of the instruction the label marks; -1 when it was never set. */
int32_t qxSHADER_FindLabel(const qxSHADER *shader, uint32_t label);
/* Instructions written so far (an instruction under construction counts). */
uint32_t qxSHADER_GetInstructionCount(const qxSHADER *shader);
/* Sizing hints: the tables hold at least count entries afterwards. */
tscSTATUS qxSHADER_ReallocateAttributes(qxSHADER *shader, uint32_t count);
tscSTATUS qxSHADER_ReallocateUniforms(qxSHADER *shader, uint32_t count);
tscSTATUS qxSHADER_ReallocateVariables(qxSHADER *shader, uint32_t count);
tscSTATUS qxSHADER_ReallocateOutputs(qxSHADER *shader, uint32_t count);
tscSTATUS qxSHADER_ReallocateFunctions(qxSHADER *shader, uint32_t count);
/* Functions: AddFunction creates one (its label is fixed then); Begin sets
 * its label at the next instruction, End closes it. */
tscSTATUS qxSHADER_AddFunction(qxSHADER *shader, const char *name, qxFUNCTION **out);
tscSTATUS qxSHADER_BeginFunction(qxSHADER *shader, qxFUNCTION *function);
tscSTATUS qxSHADER_EndFunction(qxSHADER *shader, qxFUNCTION *function);
tscSTATUS qxFUNCTION_GetLabel(const qxFUNCTION *function, uint32_t *label);
tscSTATUS qxFUNCTION_AddArgument(qxFUNCTION *function, uint32_t variableIndex, uint32_t tempIndex,
                                 uint32_t enable, uint32_t qualifier, uint32_t precision,
                                 uint32_t flags);
/* Inserts count NOP instructions before the instruction at index (index may
 * equal the instruction count); later instructions move up by count, and so
 * does the current slot when it lies at or after index. Jumps and calls name
 * labels, not instruction positions, so retargetJumps and mergeLabels have
 * nothing to adjust in this back end; they are accepted for the caller's
 * contract. -1 for a bad object, count 0 or index past the end. */
tscSTATUS qxSHADER_InsertNOP2BeforeCode(qxSHADER *shader, uint32_t index, uint32_t count,
                                        uint32_t retargetJumps, uint32_t mergeLabels);

#ifdef __cplusplus
}
#endif

#endif
