/* GPU command words of the chip layer: the writers every chip operation
 * uses (state loads, semaphore/stall pairs, chip selects) and the shared
 * emitters for cache flushes (chip slot 44), the cross-core barrier (slot
 * 43) and the BLT-engine fill. Commands, registers and their fields are named in the
 * generated hardware vocabulary (gpu_hw.h): even word counts, opcode in
 * bits 31..27.
 *
 * Emitters write at *cursor and advance it; a NULL cursor only counts. None
 * checks space: the caller reserves the number the counting mode gives. */
#ifndef VARNO5_CMD_H
#define VARNO5_CMD_H

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"
#include "qx_chip_feature.h"

struct __vkDevice;

/* What the emitters read of a device, gathered once so that tests can give
 * any chip row and core list. */
typedef struct varno5_cmdEnv {
    const qxsCHIP_FEATURE_RECORD *row; /* 3D chip row; NULL reads every feature as clear */
    uint32_t coreMask;                 /* enabled GPU cores, bit per core */
    uint32_t combined;                 /* 1 in the combined multi-GPU mode */
    uint32_t coreCount;                /* GPU core list of the combined mode */
    uint32_t cores[8];
    uint32_t addressLimit; /* the enabled robustBufferAccess */
} varno5_cmdEnv;

/* The environment of a device's emitters. */
void varno5_cmdEnvOf(const struct __vkDevice *device, varno5_cmdEnv *env);
/* Whether a chip row has feature f (NULL reads every feature as clear). */
int varno5_feature(const qxsCHIP_FEATURE_RECORD *row, enum hw_feature f);

/* Fixed semaphore tokens: the semaphore register's target and source
 * units, and the multi-GPU barrier's prefix. */
#define VARNO5_SEMA_TOKEN(target, source)                                                          \
    ((HW_FE_SEMAPHORE_TARGET_##target << HW_FE_SEMAPHORE_TARGET__SHIFT) |                          \
     (HW_FE_SEMAPHORE_SOURCE_##source << HW_FE_SEMAPHORE_SOURCE__SHIFT))
#define VARNO5_SEMA_MGPU (HW_FE_SEMAPHORE_PREFIX_MULTI_GPU << HW_FE_SEMAPHORE_PREFIX__SHIFT)
#define VARNO5_TOKEN_FE_PE VARNO5_SEMA_TOKEN(PIXEL_ENGINE, FRONT_END)
#define VARNO5_TOKEN_FE_BLT VARNO5_SEMA_TOKEN(BLT_ENGINE, FRONT_END)
#define VARNO5_TOKEN_MGPU_FE_PE (VARNO5_SEMA_MGPU | VARNO5_TOKEN_FE_PE)
#define VARNO5_TOKEN_MGPU_FE_BLT (VARNO5_SEMA_MGPU | VARNO5_TOKEN_FE_BLT)
/* The second pair form's tokens (semaphore and its repeat). */
#define VARNO5_TOKEN_ALT_FE_PE VARNO5_SEMA_TOKEN(PIXEL_ENGINE, FRONT_END_ALT)
#define VARNO5_TOKEN_ALT_FE_BLT VARNO5_SEMA_TOKEN(BLT_ENGINE, FRONT_END_ALT)
/* Core-to-core token from core s to core t. */
#define VARNO5_TOKEN_CORES(s, t)                                                                   \
    (VARNO5_SEMA_TOKEN(CORE_TO_CORE, FRONT_END) |                                                  \
     ((uint32_t)(s) << HW_FE_SEMAPHORE_SOURCE_CORE__SHIFT) |                                       \
     ((uint32_t)(t) << HW_FE_SEMAPHORE_TARGET_CORE__SHIFT))

/* A word writer: p NULL counts only; n is the number of words so far. */
typedef struct varno5_words {
    uint32_t *p;
    uint32_t n;
} varno5_words;

/* One raw word (counted only while the writer has no words). Inline: every
 * recorded command is made of these. */
static inline void varno5_put(varno5_words *w, uint32_t word) {
    if (w->p != NULL)
        w->p[w->n] = word;
    ++w->n;
}
/* One single-register state load: two words. */
static inline void varno5_load(varno5_words *w, uint32_t reg, uint32_t value) {
    varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) |
                      hw_cmd_load_state_address(reg));
    varno5_put(w, value);
}
/* The value of a load of a masked register (a field changes only where its
 * keep bit is 0) that writes the fields in `fields` with `values` and leaves
 * every other field as it is: all other bits set, the written fields' keep
 * bits (`keep`) clear. */
static inline uint32_t varno5_maskedWord(uint32_t keep, uint32_t fields, uint32_t values) {
    return ~(keep | fields) | (values & fields);
}
/* Semaphore/stall pair with a token: 0x08010E02, token, 0x48000000, token. */
void varno5_semaStall(varno5_words *w, uint32_t token);
/* Second pair form: 0x08010E02, token, 0x08010F00, token. */
void varno5_semaStallAlt(varno5_words *w, uint32_t token);
/* Semaphore alone, and stall alone (two words each). */
void varno5_semaphore(varno5_words *w, uint32_t token);
void varno5_stall(varno5_words *w, uint32_t token);
/* Chip select of the cores in mask (0xFFFF all): two words. */
void varno5_chipSelect(varno5_words *w, uint32_t mask);

/* Cache masks (HW_CACHE_MASK_* bits) the chip layer's flushes use: the
 * pixel engine's caches (compute blits); those and the compute cache
 * (draws with a pending flush); colour and depth (resolve-engine copies);
 * depth and the resolve engine (depth-texture setup). */
#define VARNO5_FLUSH_PIXEL_ENGINE                                                                  \
    (HW_CACHE_MASK_PIXEL_COLOR__MASK | HW_CACHE_MASK_PIXEL_DEPTH__MASK)
#define VARNO5_FLUSH_DRAW (VARNO5_FLUSH_PIXEL_ENGINE | HW_CACHE_MASK_CORE__MASK)
#define VARNO5_FLUSH_COLOR_DEPTH (HW_CACHE_MASK_COLOR__MASK | HW_CACHE_MASK_DEPTH__MASK)
#define VARNO5_FLUSH_DEPTH_TEXTURE (HW_CACHE_MASK_RESOLVE__MASK | HW_CACHE_MASK_DEPTH__MASK)

/* The emitters on an environment; they return the words written (or
 * counted) and advance w. */
void varno5_emitFlushCache(const varno5_cmdEnv *env, varno5_words *w, uint32_t mask);
void varno5_emitMultiGpuSync(const varno5_cmdEnv *env, varno5_words *w);
/* BLT fill of [address + start, address + end) with value; end >= start. */
void varno5_emitFillLinear(const varno5_cmdEnv *env, varno5_words *w, uint32_t address,
                           uint32_t start, uint32_t end, uint32_t value);

/* Chip slot 44: writes the flush words at *cursor (NULL: counts only) and
 * advances it; the word count goes to *count when count is not NULL. */
VkResult varno5_flushCache(struct __vkDevice *device, uint32_t **cursor, uint32_t *count,
                           uint32_t mask);
/* Chip slot 43: the cross-core barrier, same cursor and count rules. */
VkResult varno5_setMultiGpuSync(struct __vkDevice *device, uint32_t **cursor, uint32_t *count);
/* BLT fill at *cursor, which advances. */
VkResult varno5_fillLinearVideoMemory(struct __vkDevice *device, uint32_t **cursor,
                                      uint32_t address, uint32_t start, uint32_t end,
                                      uint32_t value);

#endif
