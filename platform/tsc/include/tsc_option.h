/* libTSC: the optimizer option record qxOPTIMIZER_OPTION (process-wide,
 * reached through qxGetOptimizerOption()). Byte offsets in comments. */
#ifndef TSC_OPTION_H
#define TSC_OPTION_H

#include <stddef.h>
#include <stdint.h>

#include "tsc_caps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One node of the source replacement list: compiles whose shader id equals
 * shaderId take text (length bytes) instead of their source. */
typedef struct qxSOURCE_REPLACEMENT {
    uint32_t shaderId;
    uint32_t length;
    const char *text;
    uint64_t reserved;
    struct qxSOURCE_REPLACEMENT *next;
} qxSOURCE_REPLACEMENT;

/* Bits of qxOPTIMIZER_OPTION.featureSwitches that the compiler reads. */
#define qxOPT_FEATURE_CONST_ARRAY_INIT (1u << 11)
#define qxOPT_FEATURE_NO_LOOP_UNROLL (1u << 12)
#define qxOPT_FEATURE_BIT19 (1u << 19)
#define qxOPT_FEATURE_STRICT_ARITHMETIC (1u << 21)

/* Bit of normalizeFlags: normalize expansion requested (with mode 1). */
#define qxOPT_NORMALIZE_EXPAND 0x1u

/* Bit of compareFlags: float compare-and-branch evaluates the comparison
 * first, so NaN operands branch correctly. */
#define qxOPT_COMPARE_NAN_SAFE 0x80u

typedef struct qxOPTIMIZER_OPTION {
    uint32_t featureSwitches;         /* 0: single-bit switches (qxOPT_FEATURE_*) */
    uint32_t normalizeFlags;          /* 4: qxOPT_NORMALIZE_EXPAND */
    uint32_t normalizeMode;           /* 8: 1 = expand normalize() */
    uint32_t defaultUBO;              /* 12: non-zero: default uniform block */
    uint32_t printLogOnFailure;       /* 16: non-zero: print the log of failed compiles */
    uint32_t dumpPreprocessedText;    /* 20: non-zero: write the preprocessed text to a file */
    uint32_t reserveShadowImageNames; /* 24: non-zero: shadow image type names are reserved */
    uint32_t fragmentFpPrecision;     /* 28: 1 low, 2 medium, 3 high for fragment floats without
                                         precision; else none */
    uint32_t dual16;                  /* 32: non-zero: dual-16 lowering of highp fragment values */
    uint32_t imageTexelBuffers;       /* 36: non-zero: texel buffers are read as images */
    qxSOURCE_REPLACEMENT
        *replacements;           /* 40: head of the source replacement list, NULL when empty */
    uint8_t reserved48[138];     /* 48 */
    uint8_t compareFlags;        /* 186: qxOPT_COMPARE_NAN_SAFE */
    uint8_t reserved187[113];    /* 187 */
    uint32_t uniformBlockSource; /* 300: non-zero: read uniforms from the default uniform block */
    uint32_t reserved304[4];     /* 304 */
} qxOPTIMIZER_OPTION;

TSC_STATIC_ASSERT(offsetof(qxOPTIMIZER_OPTION, replacements) == 40, "replacement list at 40");
TSC_STATIC_ASSERT(offsetof(qxOPTIMIZER_OPTION, compareFlags) == 186, "compare flags at 186");
TSC_STATIC_ASSERT(offsetof(qxOPTIMIZER_OPTION, uniformBlockSource) == 300,
                  "uniform block source at 300");

qxOPTIMIZER_OPTION *qxGetOptimizerOption(void);

#ifdef __cplusplus
}
#endif

#endif
