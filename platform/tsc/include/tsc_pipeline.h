/* libTSC: the pipeline entry points. A SPIR-V stage is decoded into a stage
 * shader (its entry point and interface), compiled in place, and the
 * compiled stages of a pipeline are linked into one program whose
 * program-entry record names the program's outputs, descriptor entries and
 * default uniform size. Records passed in are the caller's; the stand-in
 * keeps deep copies for its test control (tsc_pipeline_testctl.h). */
#ifndef TSC_PIPELINE_H
#define TSC_PIPELINE_H

#include <stddef.h>
#include <stdint.h>

#include "tsc_caps.h"
#include "tsc_program.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface variables a stage shader keeps, per direction. */
#define TSC_STAGE_MAX_INTERFACE 32u
#define TSC_STAGE_MAX_NAME 64u
/* Stage slots: vertex, tessellation control and evaluation, geometry,
 * fragment, compute. */
#define TSC_STAGE_SLOTS 6u
/* Image and sampler pairs a stage shader keeps. */
#define TSC_STAGE_MAX_PAIRS 16u

/* Decode flags the caller may set (bits of the decode record's word 24). */
#define TSC_DECODE_BASE 0x2080u
#define TSC_DECODE_DOMAIN_LOWER_LEFT 0x8u
#define TSC_DECODE_DYNAMIC_RENDERING 0x20u
#define TSC_DECODE_FEATURE_1000 0x1000u
/* Bits of the two built-in libraries, with TSC_DECODE_BASE: the patch
 * library (a linkable module without an entry point) and the compute-blit
 * kernel library; what each bit does is the back end's own. */
#define TSC_DECODE_PATCH_LIBRARY 0x50u
#define TSC_DECODE_BLIT_KERNELS 0x13u

/* The pipeline layout as the back end reads it (32 bytes): per set its
 * binding entries, and the push-constant ranges. */
typedef struct tscRES_BINDING {
    uint32_t type; /* VkDescriptorType; an inline uniform block is 6 */
    uint32_t set;
    uint32_t binding;
    uint32_t count;
    uint32_t stageFlags;
} tscRES_BINDING;
typedef struct tscRES_SET {
    uint32_t bindingCount;
    uint32_t reserved;
    tscRES_BINDING *bindings;
} tscRES_SET;
typedef struct tscRES_RANGE {
    uint32_t offset;
    uint32_t size;
    uint32_t stageFlags;
} tscRES_RANGE;
typedef struct tscResLayout {
    uint32_t setCount;
    uint32_t reserved0;
    tscRES_SET *sets;
    uint32_t rangeCount;
    uint32_t reserved1;
    tscRES_RANGE *ranges;
} tscResLayout;

/* One stage's view of the layout (32 bytes): the entries and ranges whose
 * stage flags contain the stage. */
typedef struct tscSTAGE_BINDING {
    uint32_t type;
    uint32_t set;
    uint32_t binding;
    uint32_t count;
} tscSTAGE_BINDING;
typedef struct tscSTAGE_RANGE {
    uint32_t offset;
    uint32_t size;
} tscSTAGE_RANGE;
typedef struct tscSTAGE_RES_LAYOUT {
    uint32_t bindingCount;
    uint32_t reserved0;
    tscSTAGE_BINDING *bindings;
    uint32_t rangeCount;
    uint32_t reserved1;
    tscSTAGE_RANGE *ranges;
} tscSTAGE_RES_LAYOUT;

/* Decode record (80 bytes). */
typedef struct tscDECODE_PARAMS {
    uint64_t code; /* address of the SPIR-V words */
    uint32_t codeSize;
    uint32_t reserved0;
    uint64_t specList; /* tscSPEC_LIST * */
    uint32_t flags;
    uint8_t reserved28[12];
    uint32_t patchControlPoints;
    uint32_t reserved44;
    uint64_t preDecoded;   /* the caller's pre-decoded module */
    uint64_t renderTarget; /* tscRENDER_TARGET_INFO *, fragment stage only */
    uint32_t subpass;
    uint32_t extra;
    uint64_t resLayout;
} tscDECODE_PARAMS;

/* Specialisation list (24 bytes) and node (24 bytes). */
typedef struct tscSPEC_NODE {
    struct tscSPEC_NODE *next;
    uint32_t constantId;
    uint32_t size;
    const void *data;
} tscSPEC_NODE;
typedef struct tscSPEC_LIST {
    const char *entryName;
    uint32_t stage;
    uint32_t reserved;
    tscSPEC_NODE *first;
} tscSPEC_LIST;

/* Render-target info (48 bytes). */
typedef struct tscRT_ATTACHMENT {
    uint32_t imageFormatCode;
    uint32_t kind;
} tscRT_ATTACHMENT;
typedef struct tscRENDER_TARGET_INFO {
    uint32_t attachmentCount;
    uint32_t reserved0;
    const tscRT_ATTACHMENT *attachments;
    uint32_t subpassCount;
    uint32_t reserved1;
    const uint32_t (*inputAttachments)[6];
    uint64_t reserved2[2];
} tscRENDER_TARGET_INFO;

/* Compile record (72 bytes). */
typedef struct tscCOMPILE_PARAMS {
    uint32_t version; /* 10 */
    uint32_t applicationId;
    uint64_t reserved8;
    uint64_t context; /* the client's compiler context */
    uint64_t options;
    uint64_t optimize;
    uint64_t shader; /* tscSTAGE_SHADER *, compiled in place */
    uint64_t resLayout;
    uint64_t recompileList; /* tscRECOMPILE_LIST *, or 0 */
    uint64_t reserved64;
} tscCOMPILE_PARAMS;

/* One descriptor the compile is to assume differently from the stage's
 * declaration (168 bytes): kind 1, a bound format (its compiler format
 * code); kind 3, a null descriptor read as zero. */
#define TSC_RECOMPILE_FORMAT 1u
#define TSC_RECOMPILE_NULL_DESCRIPTOR 3u
typedef struct tscRECOMPILE_ENTRY {
    uint32_t kind;
    uint8_t reserved4[100];
    uint32_t one; /* 1 */
    uint32_t reserved108;
    uint32_t what; /* 7 for a format, 11 for a null descriptor */
    uint8_t reserved116[12];
    uint32_t set;
    uint32_t binding;
    uint32_t element;
    uint32_t formatCode;  /* kind 1 */
    uint32_t texelBuffer; /* kind 1: 1 for a storage texel buffer */
    uint8_t reserved148[20];
} tscRECOMPILE_ENTRY;
typedef struct tscRECOMPILE_LIST {
    uint32_t count;
    uint32_t reserved;
    const tscRECOMPILE_ENTRY *entries;
} tscRECOMPILE_LIST;

/* Parameter record of a library function (32 bytes). */
typedef struct tscLINK_PARAM {
    const char *name;
    uint8_t value[16];
    uint32_t type;
    uint32_t reserved;
} tscLINK_PARAM;

/* Library link entry (176 bytes). */
typedef struct tscLIBRARY_LINK {
    uint32_t kind; /* 4 */
    uint32_t reserved4;
    uint64_t library; /* the library's shader */
    uint8_t reserved16[64];
    uint64_t reserved80;
    uint32_t paramCount;
    uint32_t reserved92;
    const tscLINK_PARAM *params;
    uint32_t one; /* 1 */
    uint32_t reserved108;
    uint32_t mode;
    uint32_t reserved116;
    const char *function;
    uint32_t arg0; /* location, 1, or set */
    uint32_t arg1; /* part count or binding */
    uint32_t arg2;
    uint32_t row0;
    uint32_t row1;
    uint32_t reserved148;
    uint64_t extra;
    uint32_t row2;
    uint32_t reserved164;
    uint32_t stageMask;
    uint32_t reserved172;
} tscLIBRARY_LINK;
#ifdef __cplusplus
static_assert(sizeof(tscRECOMPILE_ENTRY) == 168, "recompile entry is 168 bytes");
#endif

typedef struct tscLINK_LIST {
    uint32_t count;
    uint32_t reserved;
    const tscLIBRARY_LINK *entries;
} tscLINK_LIST;

/* Link record (120 bytes). */
typedef struct tscLINK_PARAMS {
    uint32_t version;
    uint32_t applicationId;
    uint64_t reserved8;
    uint64_t context;
    uint64_t options;
    uint64_t optimize;
    uint64_t glslCaps;
    uint64_t shaders[TSC_STAGE_SLOTS];
    uint64_t resLayout;
    uint64_t linkList; /* tscLINK_LIST *, or 0 */
    uint64_t reserved112;
} tscLINK_PARAMS;

/* A decoded (and, after tscCompileShader, compiled) stage. */
typedef struct tscSTAGE_SHADER {
    uint32_t magic; /* TSC_STAGE_MAGIC */
    uint32_t id;
    uint32_t stage; /* slot */
    uint32_t compiled;
    uint32_t flags; /* decode flags */
    uint32_t specCount;
    uint64_t options; /* compile option word */
    char entry[TSC_STAGE_MAX_NAME];
    uint32_t inputCount;
    uint32_t inputLocations[TSC_STAGE_MAX_INTERFACE];
    uint32_t outputCount;
    uint32_t outputLocations[TSC_STAGE_MAX_INTERFACE];
    uint32_t builtinCount;    /* built-in interface variables */
    uint32_t descriptorCount; /* variables with a set and binding */
    uint32_t localSize[3];    /* compute: the LocalSize execution mode, else 0 */
    uint32_t readsGroupCount; /* compute: gl_NumWorkGroups is read */
    /* The set and binding of each of them (the first TSC_STAGE_MAX_INTERFACE). */
    uint32_t resourceCount;
    uint32_t resourceSets[TSC_STAGE_MAX_INTERFACE];
    uint32_t resourceBindings[TSC_STAGE_MAX_INTERFACE];
    /* Separate images and samplers the stage samples together (set and
     * binding of each), the first TSC_STAGE_MAX_PAIRS. */
    uint32_t pairCount;
    uint32_t pairImageSet[TSC_STAGE_MAX_PAIRS];
    uint32_t pairImageBinding[TSC_STAGE_MAX_PAIRS];
    uint32_t pairSamplerSet[TSC_STAGE_MAX_PAIRS];
    uint32_t pairSamplerBinding[TSC_STAGE_MAX_PAIRS];
    /* Storage images of 128-bit formats (set and binding of each), the
     * first TSC_STAGE_MAX_PAIRS: the chip keeps their texels as two parts
     * of 64 bits, each read and written through a descriptor of its own. */
    uint32_t wideImageCount;
    uint32_t wideImageSet[TSC_STAGE_MAX_PAIRS];
    uint32_t wideImageBinding[TSC_STAGE_MAX_PAIRS];
    /* Storage images of more than one layer (arrays, cubes and 3D images;
     * set and binding of each), the first TSC_STAGE_MAX_PAIRS: the program
     * reads their layer count and the bytes between layers. */
    uint32_t layeredImageCount;
    uint32_t layeredImageSet[TSC_STAGE_MAX_PAIRS];
    uint32_t layeredImageBinding[TSC_STAGE_MAX_PAIRS];
} tscSTAGE_SHADER;
#define TSC_STAGE_MAGIC 0x53475453u

/* One output of a linked program (32 bytes): bit 0 of flags = valid. */
typedef struct tscOUTPUT_REGISTER {
    uint8_t reserved[112];
    uint32_t hwRegister;
    uint32_t reserved116;
} tscOUTPUT_REGISTER;
typedef struct tscOUTPUT_ENTRY {
    uint8_t flags;
    uint8_t reserved1[7];
    const uint32_t *location;
    const tscOUTPUT_REGISTER *reg;
    uint64_t reserved24;
} tscOUTPUT_ENTRY;

/* A constant register the program reads the workgroup counts from: the
 * constant register index, its 16-bit register address, present flag. */
typedef struct tscCOUNT_CONSTANT {
    uint32_t index;
    uint32_t address;
    uint32_t present;
} tscCOUNT_CONSTANT;

/* What a linked compute program tells its client (all zero for graphics
 * programs). */
typedef struct tscCOMPUTE_PROGRAM {
    uint32_t workgroupSize[3]; /* invocations per workgroup in x, y, z */
    uint32_t localMemory;      /* bytes of workgroup-shared memory */
    uint32_t registers;        /* register-file class, bits 2..0 */
    uint32_t mode;             /* thread mode, bits 1..0 */
    uint64_t outputFlags;      /* the program's 64-bit output flag word */
    uint8_t reshapeA;          /* bit 2: the program forbids reshaped groups */
    uint8_t reshapeB;          /* bit 0: the program allows reshaped groups */
    uint16_t reshapeC;         /* bit 5: the program forbids reshaped groups */
    uint32_t constBase;        /* constant base address (register units) */
    /* Workgroup-count constants of kind 0 (gl_NumWorkGroups) and kind 25. */
    tscCOUNT_CONSTANT countConstants[2];
    /* Default uniform block member holding the workgroup counts: byte
     * offset, the block's address register, present flag. */
    uint32_t uniformCountOffset;
    uint32_t uniformRegister;
    uint32_t uniformPresent;
    /* Instance words: the program address, its control word, the register
     * count, the two program-placement flags. */
    uint32_t programAddress; /* P-ec8 */
    uint32_t control;        /* P-ec0 */
    uint32_t registerCount;  /* P-ed0 */
    uint32_t placement0;     /* P-f14 */
    uint32_t placement1;     /* P-f18 */
    /* Eight pre-baked state values, -1 for absent ones. */
    int32_t stateValues[8];
} tscCOMPUTE_PROGRAM;

/* Usage of one descriptor binding by the program: set and binding, the
 * descriptor kind (VkDescriptorType), the per-array-element usage words
 * and the program's six per-stage compiler format codes of the binding. */
#define TSC_USAGE_ELEMENTS 8u
#define TSC_MAX_RESOURCES 16u
typedef struct tscRESOURCE_USAGE {
    uint32_t set;
    uint32_t binding;
    uint32_t type;
    uint32_t elementCount; /* usage words given; 0: no usage array */
    uint32_t usage[TSC_USAGE_ELEMENTS];
    uint32_t formatCodes[TSC_STAGE_SLOTS];
} tscRESOURCE_USAGE;
/* Where a linked program reads its descriptors and push constants, per
 * stage slot. Textures are numbered sampler slots (relative to the stage's
 * sampler base); everything else lives in constant registers: a uniform
 * record's register is constantBase / 4 + baseIndex x 4 + registerBase,
 * plus 4 per array element. */
#define TSC_RES_MAX_ENTRIES 64u
#define TSC_RES_MAX_PUSH 8u
/* Derived-information records of an entry: two interleaved sets of four
 * (size, LOD range, levels and samples, the value one). */
#define TSC_RES_DERIVED 8u
#define TSC_RES_NO_SLOT 0xFFFFFFFFu

/* Kinds of a resource entry. */
#define TSC_RES_TEXTURE 1u          /* sampled through a texture unit */
#define TSC_RES_UNIFORM 2u          /* uniform buffer */
#define TSC_RES_STORAGE 3u          /* storage buffer, image or texel buffer */
#define TSC_RES_INPUT_ATTACHMENT 4u /* input attachment */
#define TSC_RES_DEPTH_TEXTURE 5u    /* the depth attachment, read as a texture */

/* How a uniform buffer reaches the program. */
#define TSC_RES_BY_ADDRESS 1u   /* the program loads through its address */
#define TSC_RES_IN_CONSTANTS 2u /* the block is copied into constant registers */
#define TSC_RES_WITH_COUNT 3u   /* storage buffer: address and element count */

/* Uniform register record: absent when arraySize is 0. */
typedef struct tscUNIFORM_RECORD {
    uint32_t arraySize;
    uint32_t baseIndex; /* vec4 rows */
    uint32_t registerBase;
} tscUNIFORM_RECORD;

typedef struct tscRESOURCE_ENTRY {
    uint32_t set;
    uint32_t binding;
    uint32_t kind;      /* TSC_RES_* */
    uint32_t stageMask; /* bit k: stage slot k reads it */
    uint32_t access;    /* uniform and storage buffers: TSC_RES_BY_ADDRESS ... */
    uint32_t flags;
    uint32_t blockVec4;                    /* TSC_RES_IN_CONSTANTS: the block's size in vec4 */
    uint32_t fixedSize;                    /* TSC_RES_WITH_COUNT: bytes before the runtime array */
    uint32_t arrayStride;                  /* TSC_RES_WITH_COUNT: bytes per element, 0 none */
    uint32_t samplerSlot[TSC_STAGE_SLOTS]; /* textures */
    uint32_t pairedSlot[TSC_STAGE_SLOTS];  /* second part of two-part formats */
    tscUNIFORM_RECORD uniform[TSC_STAGE_SLOTS];
    tscUNIFORM_RECORD derived[TSC_STAGE_SLOTS][TSC_RES_DERIVED];
    /* Storage images of 128-bit formats: the rows of the second part's
     * storage descriptors (absent when arraySize is 0). */
    tscUNIFORM_RECORD secondPart[TSC_STAGE_SLOTS];
    /* Storage images of more than one layer: the rows of their layer
     * words (the layer count, the bytes between layers; absent when
     * arraySize is 0). */
    tscUNIFORM_RECORD layers[TSC_STAGE_SLOTS];
} tscRESOURCE_ENTRY;

/* A push-constant range as the program reads it. */
typedef struct tscPUSH_ENTRY {
    uint32_t offset;
    uint32_t size;
    uint32_t stageMask;
    uint32_t kind; /* 0: constant registers, 1: memory through an address */
    tscUNIFORM_RECORD uniform[TSC_STAGE_SLOTS];
} tscPUSH_ENTRY;

/* A separate image and sampler the program samples together: the image
 * binding's elements [imageFirst, + imageCount) and the sampler binding's
 * [samplerFirst, + samplerCount); per stage, the texture slot of the
 * combination (sampler element i, image element j) is slot + i x
 * imageCount + j. */
#define TSC_RES_MAX_PAIRS 16u
typedef struct tscTEXTURE_PAIR {
    uint32_t imageSet, imageBinding, imageFirst, imageCount;
    uint32_t samplerSet, samplerBinding, samplerFirst, samplerCount;
    uint32_t stageMask;
    uint32_t slot[TSC_STAGE_SLOTS];
} tscTEXTURE_PAIR;

typedef struct tscPROGRAM_RESOURCES {
    uint32_t constantBase[TSC_STAGE_SLOTS]; /* bytes */
    uint32_t samplerBase[TSC_STAGE_SLOTS];
    uint32_t boundsCheckedStages; /* bit k: stage k checks buffer bounds */
    uint32_t entryCount;
    tscRESOURCE_ENTRY entries[TSC_RES_MAX_ENTRIES];
    uint32_t pushCount;
    tscPUSH_ENTRY push[TSC_RES_MAX_PUSH];
    uint32_t pairCount;
    tscTEXTURE_PAIR pairs[TSC_RES_MAX_PAIRS];
} tscPROGRAM_RESOURCES;

/* Default placement of a link: constant bases and sampler bases of the
 * stage slots. */
#define TSC_RES_CONSTANT_BASE 0x30000u  /* bytes, stage slot 0 */
#define TSC_RES_CONSTANT_STRIDE 0x2000u /* bytes between stage slots */

/* Constants only the driver can supply (draw parameters, sample
 * positions, the multisample flag) and the default uniform block. A
 * private entry (48 bytes) names its kind, whether the program uses it
 * (state 3: not used) and its mapping: the constant register index (byte
 * 32), the back end's second word (byte 36) and an offset (byte 76). */
#define TSC_PRIVATE_NOT_USED 3u
#define TSC_MAX_PRIVATE 16u
#define TSC_MAX_BLOCK_MEMBERS 16u
typedef struct tscCONSTANT_MAPPING {
    uint8_t reserved0[32];
    uint32_t registerIndex;
    uint32_t secondWord;
    uint8_t reserved40[36];
    uint32_t offset;
} tscCONSTANT_MAPPING;
typedef struct tscPRIVATE_ENTRY {
    uint32_t kind;
    uint8_t reserved4[20];
    uint32_t state;
    uint32_t reserved28;
    const tscCONSTANT_MAPPING *mapping;
    uint8_t reserved40[8];
} tscPRIVATE_ENTRY;
/* A member of the default uniform block: its uniform (index into the
 * uniform list, the combined list of a compute program), whether it lives
 * outside the block, and its byte offset in the block. */
typedef struct tscBLOCK_MEMBER {
    uint32_t uniformIndex;
    uint32_t notInBlock;
    uint32_t offset;
} tscBLOCK_MEMBER;
typedef struct tscPROGRAM_PRIVATES {
    /* Graphics: private constants and private uniforms; compute: one list
     * of both in privateConstants. */
    uint32_t privateConstantCount;
    tscPRIVATE_ENTRY privateConstants[TSC_MAX_PRIVATE];
    uint32_t privateUniformCount;
    tscPRIVATE_ENTRY privateUniforms[TSC_MAX_PRIVATE];
    int32_t defaultUniformIndex; /* -1: no default uniform block */
    uint32_t memberCount;
    tscBLOCK_MEMBER members[TSC_MAX_BLOCK_MEMBERS];
    /* Byte bases of the constant registers: graphics private constants,
     * uniforms and the default block, compute private constants. */
    uint32_t graphicsConstantBase;
    uint32_t uniformBase;
    uint32_t computeConstantBase;
    /* Storage of the mappings the entries point to. */
    tscCONSTANT_MAPPING mappings[2u * TSC_MAX_PRIVATE];
} tscPROGRAM_PRIVATES;

/* Hardware fields of a linked graphics or compute program that the
 * client reads beyond the compute record: spill memories, program limits
 * and the fields behind a graphics program's instance and pre-baked
 * words (their names in comments). A link fills neutral values (spill
 * none, limits 0, the -1 fields -1, the rest 0) unless a test scripted
 * them (tsc_pipe_testctl_set_program_fields). */
#define TSC_MAX_SPILL 6u
/* One entry of a linked program's colour output table (P-d48): its flags
 * (bit 1: the output is written as raw integer bits) and the output
 * locations it writes. */
#define TSC_OUTPUT_TABLE_ENTRIES 8u
#define TSC_OUTPUT_TABLE_LOCATIONS 4u
typedef struct tscOUTPUT_TABLE_ENTRY {
    uint32_t flags;
    uint32_t locationCount;
    uint32_t locations[TSC_OUTPUT_TABLE_LOCATIONS];
} tscOUTPUT_TABLE_ENTRY;
/* Render targets a program can write. */
#define TSC_RENDER_TARGETS 8u
typedef struct tscPROGRAM_FIELDS {
    uint32_t spillCount;                  /* spill memories the program uses */
    uint32_t spillAddress[TSC_MAX_SPILL]; /* their GPU addresses */
    uint32_t limit1, limit2;              /* program limits (0: none) */
    uint32_t programAddress;              /* P-ec8 */
    uint32_t control;                     /* P-ec0 */
    uint32_t registerCount;               /* P-ed0 */
    uint32_t placement0, placement1;      /* P-f14, P-f18 */
    uint32_t depthRegister;               /* P-da4 */
    uint32_t sampleFlags;                 /* P-f46 (a byte) */
    uint32_t inputFlags;                  /* P-a19c (16 bits) */
    int32_t sampleMaskRegister;           /* P-ff0, -1 none */
    uint32_t stateFlags;                  /* P-a0a8 */
    uint32_t outputControl, outputCount;  /* P-dbc (a byte), P-db8 */
    uint32_t a0c8, fec, ff4;              /* P-a0c8, P-fec, P-ff4 */
    int32_t stateValues[5][8];            /* P-a008 ... P-a088, -1 absent */
    uint16_t attributeCounts[4];          /* P-a194, P-a196, P-a198, P-a19a */
    uint64_t outputFlags;                 /* P-f44 */
    uint32_t shading;                     /* P-f4c */
    uint32_t sampleBits;                  /* P-fe4 */
    int32_t fe8;                          /* P-fe8, -1 none */
    uint32_t kill;                        /* P-kill */
    uint32_t pointBytes[2];               /* P-f54, P-f55 (bytes) */
    uint32_t patchPoints;                 /* P-34c4 */
    uint32_t tessControlPoints;           /* P-a164: the program's own count, 0 none */
    /* Colour outputs: the output table (P-d40 entries of P-d48), the
     * output of each colour attachment (P-ed4, -1 unused), the output
     * class bits (P-a140) and the pixel-shader output word. A link that
     * was not given fields builds the table and P-ed4 from the fragment
     * stage's outputs: one entry per output location, flags 0, and
     * P-ed4[location] = location. */
    uint32_t outputTableCount;
    tscOUTPUT_TABLE_ENTRY outputTable[TSC_OUTPUT_TABLE_ENTRIES];
    int32_t renderTargets[TSC_RENDER_TARGETS];
    uint32_t outputClass;
    uint32_t psOutputWord;
} tscPROGRAM_FIELDS;

/* The program a link leaves in the program-entry record (entries, count
 * 1); freed with the record by tscFinalizePEP. */
typedef struct tscLINKED_PROGRAM {
    uint32_t outputCount;
    uint32_t descriptorEntryCount; /* sizes the client's descriptor word cache */
    uint32_t defaultUniformSize;
    uint32_t libraryLinkCount;
    tscOUTPUT_ENTRY outputs[TSC_STAGE_MAX_INTERFACE];
    uint32_t locations[TSC_STAGE_MAX_INTERFACE];
    tscOUTPUT_REGISTER registers[TSC_STAGE_MAX_INTERFACE];
    tscCOMPUTE_PROGRAM compute;
    uint32_t resourceCount;
    tscRESOURCE_USAGE resources[TSC_MAX_RESOURCES];
    /* Built from the pipeline layout and the bindings each stage uses. */
    tscPROGRAM_RESOURCES resourceLayout;
    /* None by default (a test scripts them, tsc_pipeline_testctl.h). */
    tscPROGRAM_PRIVATES privates;
    tscPROGRAM_FIELDS fields;
} tscLINKED_PROGRAM;

/* The record a compile's or link's context member points to: the
 * hardware configuration record, then the back-end option word of the
 * call at byte 336 (its meaning is the back end's; 0: none). */
typedef struct tscCOMPILER_CONTEXT {
    qxHW_CAPS hwCaps;
    uint32_t reserved332;
    uint32_t backEndOptions;
} tscCOMPILER_CONTEXT;
#ifdef __cplusplus
static_assert(offsetof(tscCOMPILER_CONTEXT, backEndOptions) == 336, "option word at byte 336");
#endif

/* Decodes the SPIR-V stage of the record: 0 and a new stage shader, else
 * non-zero with *shader NULL (malformed words, no entry point of the
 * list's name for the list's stage, no memory). */
int32_t qxSPV_Decode(const tscDECODE_PARAMS *params, tscSTAGE_SHADER **shader);
/* Compiles the shader of the record in place: 0, else non-zero. */
int32_t tscCompileShader(const tscCOMPILE_PARAMS *params, uint32_t flags);
/* Links the compiled stages: 0 with both records filled, else non-zero
 * with both empty. */
int32_t tscLinkProgram(const tscLINK_PARAMS *params, tscPEP *pep,
                       tscHW_PIPELINE_SHADERS_STATES *states);
/* Serialised size of a stage shader; 0, -1 bad argument. */
int32_t tscQueryShaderBinarySize(const tscSTAGE_SHADER *shader, uint32_t *size);
/* Writes the serialised shader (exactly the size tscQueryShaderBinarySize
 * gives) / makes a new shader from one. A serialised shader carries
 * everything a link needs (the stage record and the program the stage
 * runs), so a shader loaded in any process links to a program of its own,
 * alive while the shader or one of its copies is. Loading checks the
 * whole: bytes damaged anywhere, a size that is not the one saved or the
 * form of another build are refused (-1), never loaded. */
int32_t tscSaveStageShader(const tscSTAGE_SHADER *shader, void *dst, uint32_t size);
int32_t tscLoadStageShader(const void *src, uint32_t size, tscSTAGE_SHADER **shader);
/* A deep copy of a stage shader; 0 or -1. */
int32_t tscCopyStageShader(const tscSTAGE_SHADER *shader, tscSTAGE_SHADER **copy);
/* Destroys a stage shader; NULL is accepted. */
int32_t tscDestroyStageShader(tscSTAGE_SHADER *shader);
/* Non-zero when the chip whose caps record is given supports image
 * load/store for the formats of the class (1: attachment formats). */
uint32_t tscQueryImgLdStSuppport(const void *hwCaps, uint32_t formatClass);
/* Process-wide option bits read by the next compiles. */
int32_t qxOPT_SetFeature(uint64_t bits);
int32_t qxOPT_ResetFeature(uint64_t bits);

#ifdef __cplusplus
}
#endif

#endif
