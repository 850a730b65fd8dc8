/* The SPIR-V reader's pre-decoding: checks a module's words against the
 * SPIR-V physical layout (header, instruction word counts, string operands)
 * and records what the driver asks of a module before compiling it (its
 * entry points). */
#ifndef VK_SPIRV_H
#define VK_SPIRV_H

#include <stddef.h>
#include <stdint.h>

/* Words of the module header: magic, version, generator, bound, schema
 * (reserved; not checked, as the SPIR-V tools do not either). */
#define QX_SPV_HEADER_WORDS 5u
/* Longest entry-point name kept, bytes with the terminating zero. */
#define QX_SPV_MAX_NAME 64u
/* Entry points kept per module; a module with more is refused. */
#define QX_SPV_MAX_ENTRY_POINTS 32u
/* Flags of the pre-decode record the driver passes. */
#define QX_SPV_DECODE_FLAGS 0x2080u

/* The pre-decode record: 80 bytes, zeroed by the caller. */
typedef struct qxSPV_DECODE_INFO {
    uint64_t code;     /* address of the words */
    uint32_t codeSize; /* bytes */
    uint32_t reserved0[3];
    uint32_t flags; /* QX_SPV_DECODE_FLAGS */
    uint32_t reserved1[13];
} qxSPV_DECODE_INFO;
static_assert(sizeof(qxSPV_DECODE_INFO) == 80, "the pre-decode record is 80 bytes");

typedef struct qxSPV_ENTRY_POINT {
    uint32_t executionModel; /* SPIR-V ExecutionModel */
    uint32_t id;             /* result id of the entry function */
    char name[QX_SPV_MAX_NAME];
} qxSPV_ENTRY_POINT;

typedef struct qxSPV_MODULE {
    uint32_t version; /* SPIR-V version word (0x00MMmm00) */
    uint32_t generator;
    uint32_t bound; /* every id is below it */
    uint32_t instructionCount;
    uint32_t entryPointCount;
    qxSPV_ENTRY_POINT entryPoints[QX_SPV_MAX_ENTRY_POINTS];
} qxSPV_MODULE;

/* Decodes the words the record points to. 0 and a new module in *module,
 * or -1 (malformed words or no memory) with *module NULL. */
int32_t qxSPV_PreDecode(const qxSPV_DECODE_INFO *info, qxSPV_MODULE **module);
/* Frees a module of qxSPV_PreDecode; NULL is ignored. Returns 0. */
int32_t qxSPV_PostDecode(qxSPV_MODULE *module);

#endif
