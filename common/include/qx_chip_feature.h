/* Chip feature table: one 616-byte row per known chip, keyed by chip model,
 * revision, product id, ECO id and customer id.
 *
 * The same table (same rows, same bytes) is compiled into every library that
 * decides behaviour by chip capability: the Vulkan driver and the NPU cost
 * model and planner. It is linked as a static library with hidden symbols, so
 * each shared library carries a private copy; a write into one copy (the
 * Vulkan driver stores the core mask in capability word 34) is seen by that
 * library alone.
 *
 * Rows are read at fixed byte offsets in little-endian order. A flag bit is
 * named three ways by its readers, all mapped onto one bit index counted from
 * byte 508 (see QX_CHIP_BIT_W and QX_CHIP_BIT_B):
 *   - bit n of flag word k (the u32 at byte 508 + 4k),
 *   - bit b of the byte at offset B ("feature B.b"),
 *   - bit m of the 64-bit word at byte N. */
#ifndef QX_CHIP_FEATURE_H
#define QX_CHIP_FEATURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QX_CHIP_FEATURE_ROW_COUNT 27
#define QX_CHIP_CAP_WORD_COUNT 118
#define QX_CHIP_FLAG_WORD_COUNT 27
#define QX_CHIP_FLAG_BYTE_OFFSET 508
#define QX_CHIP_FLAG_BIT_COUNT (QX_CHIP_FLAG_WORD_COUNT * 32)

typedef struct qxsCHIP_FEATURE_RECORD {
    uint32_t chipModel;    /* key */
    uint32_t chipRevision; /* key; the second lookup pass compares bits 4-15 only */
    uint32_t productId;    /* key; bits 24-27 family, 4-23 model digits, 0-3 suffix */
    uint32_t ecoId;        /* key */
    uint32_t customerId;   /* key */
    uint32_t variant;      /* small number 0-9 telling package variants apart */
    const char *name;      /* row name, "" for most rows; never NULL */
    uint32_t exactMatch;   /* non-zero: matches only when all five keys are equal */
    uint32_t caps[QX_CHIP_CAP_WORD_COUNT];   /* capability word i at byte 36 + 4i */
    uint32_t flags[QX_CHIP_FLAG_WORD_COUNT]; /* flag word k at byte 508 + 4k */
} qxsCHIP_FEATURE_RECORD;

#ifdef __cplusplus
#define QX_CHIP_STATIC_ASSERT static_assert
#else
#define QX_CHIP_STATIC_ASSERT _Static_assert
#endif
QX_CHIP_STATIC_ASSERT(sizeof(qxsCHIP_FEATURE_RECORD) == 616, "chip row is 616 bytes");
QX_CHIP_STATIC_ASSERT(offsetof(qxsCHIP_FEATURE_RECORD, variant) == 20, "variant at 20");
QX_CHIP_STATIC_ASSERT(offsetof(qxsCHIP_FEATURE_RECORD, name) == 24, "name at 24");
QX_CHIP_STATIC_ASSERT(offsetof(qxsCHIP_FEATURE_RECORD, exactMatch) == 32, "exact flag at 32");
QX_CHIP_STATIC_ASSERT(offsetof(qxsCHIP_FEATURE_RECORD, caps) == 36, "capability words at 36");
QX_CHIP_STATIC_ASSERT(offsetof(qxsCHIP_FEATURE_RECORD, flags) == 508, "flag words at 508");

/* Capability words, by index (byte offset 36 + 4 * index). Users that know a
 * field by its byte offset read it with qxChipU32(). Words not listed are 0. */
enum qxeCHIP_CAP {
    /* Graphics core. */
    qxvCAP_PIXEL_PIPES = 0,        /* pixel pipes per shader core */
    qxvCAP_THREAD_COUNT = 1,       /* shader threads of all cores together */
    qxvCAP_SHADER_CORES = 2,       /* shader cores (byte 44) */
    qxvCAP_INSTRUCTION_SLOTS = 3,  /* instructions per shader stage */
    qxvCAP_CONSTANT_REGS = 4,      /* vec4 constant registers */
    qxvCAP_NN_CORES_TOTAL = 5,     /* NN cores of all clusters (byte 56) */
    qxvCAP_TEMP_REGS_LEGACY = 6,   /* temporaries without the unified register file */
    qxvCAP_REG_RESERVE_UNIT = 9,   /* registers taken per reservation step */
    qxvCAP_TEMP_REGS = 14,         /* temporaries of the unified register file */
    qxvCAP_CACHE_CONTROLLERS = 18, /* byte 108 */
    qxvCAP_CACHE_BANKS = 21,       /* byte 120 */
    qxvCAP_ADDRESS_BITS = 24,      /* GPU / NN virtual address bits (byte 132) */
    qxvCAP_VERTEX_STREAMS = 27,    /* vertex streams; also MAC units per NN lane group (byte 144) */
    qxvCAP_VARYINGS = 28,          /* varying vec4 slots */
    qxvCAP_LOCAL_STORAGE_KB = 29,  /* compute local storage in KiB */
    qxvCAP_L1_CACHE_KB = 31,       /* L1 cache in KiB */
    qxvCAP_UNIFORM_CACHE = 33,     /* uniform cache entries */
    qxvCAP_CORE_MASK = 34, /* mask of usable GPU cores (byte 172), rewritten from the group count */
    qxvCAP_SAMPLERS = 39,  /* samplers per stage */
    /* Neural-network engine. */
    qxvCAP_NN_LANES_PER_CONV = 43,      /* byte 208; 0 reads as 64 */
    qxvCAP_NN_CORES = 44,               /* byte 212 */
    qxvCAP_NN_CORES_INT8 = 46,          /* byte 220 */
    qxvCAP_NN_CORES_INT16 = 47,         /* byte 224 */
    qxvCAP_NN_CORES_FP16 = 49,          /* byte 232 */
    qxvCAP_NN_CORES_BF16 = 50,          /* byte 236, fifth data type */
    qxvCAP_NN_INPUT_BUFFER_DEPTH = 51,  /* byte 240 */
    qxvCAP_NN_ACCUM_BUFFER_DEPTH = 52,  /* byte 244 */
    qxvCAP_NN_SPARE0 = 54,              /* byte 252 */
    qxvCAP_NN_SPARE1 = 55,              /* byte 256 */
    qxvCAP_KIP_SRAM_SIZE = 56,          /* byte 260, bytes */
    qxvCAP_TP_CORES = 66,               /* byte 300 */
    qxvCAP_AXI_SRAM_SIZE = 67,          /* byte 304, bytes */
    qxvCAP_NN_SPARE2 = 68,              /* byte 308 */
    qxvCAP_NN_SPARE3 = 69,              /* byte 312 */
    qxvCAP_TP_LITE_CORES = 70,          /* byte 316 */
    qxvCAP_XBAR_SEGMENTS = 71,          /* byte 320, segments per cycle */
    qxvCAP_FP16_XYDP_X = 72,            /* byte 324 */
    qxvCAP_FP16_XYDP_Y = 73,            /* byte 328 */
    qxvCAP_FP16_ZDP = 74,               /* byte 332 */
    qxvCAP_INTERNAL_WRITE_BW = 75,      /* byte 336, bytes per cycle */
    qxvCAP_SP_CORES = 76,               /* byte 340, also activation-LUT lanes */
    qxvCAP_MAX_OUTSTANDING = 77,        /* byte 344, transfers */
    qxvCAP_KIP_SRAM_WIDTH_PHYS = 78,    /* byte 348, bytes */
    qxvCAP_KIP_SRAM_WIDTH_EQUIV = 79,   /* byte 352, bytes */
    qxvCAP_AXI_BUS_WIDTH = 84,          /* byte 372, bytes; below 16 reads as 16 */
    qxvCAP_DDR_BURST_SIZE = 91,         /* byte 400, bytes */
    qxvCAP_MIN_AXI_BURST = 92,          /* byte 404, bytes; 0 none */
    qxvCAP_MAX_TILE_SIZE = 104,         /* byte 452 */
    qxvCAP_INPUT_LINES_PER_CYCLE = 106, /* byte 460 */
    qxvCAP_INTERCONNECTS = 107,         /* byte 464; 0: all cores split together */
    qxvCAP_COEF_DECODE_RATE = 109       /* byte 472 */
};

/* Bit index of bit n of flag word k, and of bit b of the byte (or of the
 * wider little-endian word) at byte offset B of the row. */
#define QX_CHIP_BIT_W(k, n) ((unsigned)((k)*32 + (n)))
#define QX_CHIP_BIT_B(B, b) ((unsigned)(((B)-QX_CHIP_FLAG_BYTE_OFFSET) * 8 + (b)))

/* The graphics flag bits are named once, as HW_FEATURE_* of the GPU vocabulary
 * (gpu_hw.h); qxChipFlag takes those values. */

/* Keys of the chips that the graphics driver singles out. */
#define QX_CHIP_MODEL_M1 0x8000u /* SoC 3D core */
#define QX_CHIP_REV_R1 0x6220u
#define QX_CHIP_REV_R2 0x6200u
#define QX_CHIP_REV_R3 0x6300u
#define QX_CHIP_REV_R4 0x6210u
#define QX_CHIP_REV_R1_METAL_FIX 0x6221u
#define QX_CHIP_MODEL_ES31 0x5000u /* ES3.1 core with texture registers */
#define QX_CHIP_REV_ES31 0x5621u
#define QX_CHIP_MODEL_V7 0x7000u /* the first full Vulkan-class core */
#define QX_CHIP_REV_V7_FIRST 0x6009u
#define QX_CHIP_REV_V7_LS 0x6203u   /* sold as "QXV7000LS" */
#define QX_CHIP_REV_V7_AUTO 0x6214u /* the automotive part; the stand-in GPU's default */
#define QX_CHIP_REV_PLUS 0x6402u    /* of QX_CHIP_MODEL_PLUS */
#define QX_CHIP_MODEL_M2 0x0520u    /* SoC 2D core */
#define QX_CHIP_REV_R5 0x5341u
/* The 0x3000 core with the ASTC decoder fused on (row 5): its ASTC formats
 * are sampled without filtering. */
#define QX_CHIP_MODEL_ASTC_FUSED 0x3000u
#define QX_CHIP_REV_ASTC_FUSED 0x5451u
/* Model number shown for chips whose identity carries the "plus" chip flag. */
#define QX_CHIP_MODEL_PLUS 0x7200u

/* The table itself: QX_CHIP_FEATURE_ROW_COUNT rows, no padding between them.
 * Writable because the graphics driver records the core mask in it. */
qxsCHIP_FEATURE_RECORD *qxChipFeatureTable(void);

/* Two-pass lookup: first the rows marked exact whose five keys all equal the
 * given ones; then the other rows whose model, product, ECO and customer ids
 * are equal and whose revision agrees in bits 4-15. NULL when none matches. */
qxsCHIP_FEATURE_RECORD *findChipFeatureRecord(uint32_t chipModel, uint32_t chipRevision,
                                              uint32_t productId, uint32_t ecoId,
                                              uint32_t customerId);

/* Little-endian reads at a byte offset of a row; 0 past the row's end. */
uint32_t qxChipU32(const qxsCHIP_FEATURE_RECORD *row, size_t byteOffset);
uint64_t qxChipU64(const qxsCHIP_FEATURE_RECORD *row, size_t byteOffset);

/* One flag bit by index (QX_CHIP_BIT_W / QX_CHIP_BIT_B); 0 for a NULL row or
 * an index past the flag words. */
int qxChipFlag(const qxsCHIP_FEATURE_RECORD *row, unsigned bitIndex);

#ifdef __cplusplus
}
#endif

#endif
