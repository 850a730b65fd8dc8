/* GPU command words: the shared writers and emitters of the chip layer. */
#include "varno5_cmd.h"

#include "gpu_hw.h"
#include "vk_device.h"
#include "vk_instance.h"
#include "vk_physical_device.h"

namespace {

// Builds GPU command words for cache flushes, the barrier between cores and linear memory fills.
// The three cursor-based entry points gather a varno5_cmdEnv from the device, wrap the caller's
// cursor in a varno5_words writer, run one emitter and then move the cursor past what was written.
// The emitters choose their register sequences by chip feature. Without memory behind the writer
// the same code runs and just counts, so a counting call and a writing call with equal arguments
// agree on the length.
constexpr uint32_t kStall = HW_CMD_STALL_HEADER;
constexpr uint32_t kChipSelect = HW_CMD_CHIP_SELECT_HEADER;
/* Cache-mask groups: the caches whose flush first waits for the pixel
 * engine, the two texture-cache bits, the two compute-cache bits. */
constexpr uint32_t kCoreCaches = HW_CACHE_MASK_CORE__MASK | HW_CACHE_MASK_CORE_ALT__MASK;
constexpr uint32_t kTextureCaches = HW_CACHE_MASK_TEXTURE__MASK | HW_CACHE_MASK_TEXTURE_ALT__MASK;
constexpr uint32_t kStallBefore =
    VARNO5_FLUSH_PIXEL_ENGINE | kCoreCaches | kTextureCaches | HW_CACHE_MASK_SHADER_PROGRAM__MASK;
/* Rows of a linear fill are 4096 bytes (1024 dwords); slices over cores are
 * rounded up to 64 dwords. */
constexpr uint32_t kRowBytes = 4096u;
constexpr uint32_t kSliceAlign = 64u;
/* BLT registers of the linear fill: 32-bit pixels, linear rows of BLT
 * format code 6. */
const uint32_t kBltFillConfig = hw_blt_engine_config_pixel_bytes(sizeof(uint32_t) - 1);
const uint32_t kBltLinearConfig = hw_blt_dst_config_format(HW_BLT_SRC_CONFIG_FORMAT_A8R8G8B8) |
                                  hw_blt_dst_config_stride(kRowBytes);
constexpr uint32_t kBltLatch = HW_BLT_FLUSH_LATCH;

void put(varno5_words *w, uint32_t word) {
    if (w->p != nullptr)
        w->p[w->n] = word;
    ++w->n;
}

bool feature(const varno5_cmdEnv *env, enum hw_feature f) {
    return varno5_feature(env->row, f) != 0;
}

/* BLT engine used for cache flushes: a chip with the BLT engine (0x217.7)
 * that does not keep flushes on the pixel engine (0x228.4). */
bool bltFlushes(const varno5_cmdEnv *env) {
    return feature(env, HW_FEATURE_BLT_ENGINE) && !feature(env, HW_FEATURE_BLT_NO_FLUSH);
}

/* The front end to BLT engine pair inside a BLT enable window. */
void bltPair(const varno5_cmdEnv *env, varno5_words *w, uint32_t token) {
    // The lock register is set before the pair and cleared after it, so a call made inside another
    // lock window would close that window early. The pair takes 8 words, or 10 with the core mask
    // load.
    varno5_load(w, HW_BLT_LOCK, 1);
    if (feature(env, HW_FEATURE_BLT_MULTI_CORE))
        varno5_load(w, HW_BLT_CORE_MASK, env->coreMask & 0xFFu);
    varno5_semaStall(w, token);
    varno5_load(w, HW_BLT_LOCK, 0);
}

uint32_t roundUp64(uint32_t v) {
    return (v + kSliceAlign - 1) / kSliceAlign * kSliceAlign;
}

/* One core's group of the chained barrier: core c[i] exchanges with its
 * neighbours in the list. */
void chainGroup(const varno5_cmdEnv *env, varno5_words *w, uint32_t i) {
    // Signals run up the list and back down. With cores 0, 1 and 2, core 0 signals 1 and waits for
    // it; core 1 waits for 0, signals 2, waits for 2 and then signals 0; core 2 waits for 1 and
    // signals it back. So core 0 goes on only after the last core has arrived. A stall needs the
    // same token as its semaphore, sender first. At least two cores are required, since core 0
    // reads c[1].
    const uint32_t *c = env->cores;
    const uint32_t last = env->coreCount - 1;
    if (i == 0) {
        varno5_semaphore(w, VARNO5_TOKEN_CORES(c[0], c[1]));
        varno5_stall(w, VARNO5_TOKEN_CORES(c[1], c[0]));
    } else if (i == last) {
        varno5_stall(w, VARNO5_TOKEN_CORES(c[last - 1], c[last]));
        varno5_semaphore(w, VARNO5_TOKEN_CORES(c[last], c[last - 1]));
    } else {
        varno5_stall(w, VARNO5_TOKEN_CORES(c[i - 1], c[i]));
        varno5_semaphore(w, VARNO5_TOKEN_CORES(c[i], c[i + 1]));
        varno5_stall(w, VARNO5_TOKEN_CORES(c[i + 1], c[i]));
        varno5_semaphore(w, VARNO5_TOKEN_CORES(c[i], c[i - 1]));
    }
}

/* The BLT address registers of one pass over [base, base + bytes). */
void fillAddresses(const varno5_cmdEnv *env, varno5_words *w, uint32_t base, uint32_t bytes) {
    varno5_load(w, HW_BLT_DST_ADDRESS, base);
    varno5_load(w, HW_BLT_SRC_ADDRESS, base);
    if (env->addressLimit != 0)
        varno5_load(w, HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST);
    // The end registers take the address of the last byte, not the one after it: base 0x1000 with
    // 4096 bytes gives 0x1FFF.
    varno5_load(w, HW_BLT_SRC_END, base + bytes - 1);
    varno5_load(w, HW_BLT_DST_END, base + bytes - 1);
}

void fillStart(varno5_words *w) {
    varno5_load(w, HW_BLT_FLUSH, kBltLatch);
    varno5_load(w, HW_BLT_COMMAND, 1);
    varno5_load(w, HW_BLT_FLUSH, kBltLatch);
}

varno5_words wordsAt(uint32_t **cursor) {
    return varno5_words{cursor != nullptr ? *cursor : nullptr, 0};
}

// The cursor moves by words, not bytes, and stays put after a counting run; the count is handed
// over in both cases.
void advance(uint32_t **cursor, const varno5_words &w, uint32_t *count) {
    if (cursor != nullptr && *cursor != nullptr)
        *cursor += w.n;
    if (count != nullptr)
        *count = w.n;
}

} // namespace

int varno5_feature(const qxsCHIP_FEATURE_RECORD *row, enum hw_feature f) {
    return qxChipFlag(row, f);
}

void varno5_cmdEnvOf(const __vkDevice *dev, varno5_cmdEnv *env) {
    *env = varno5_cmdEnv{};
    env->row = dev->row3d;
    const __vkInstance *inst =
        dev->physicalDevice != nullptr ? dev->physicalDevice->instance : nullptr;
    env->combined = (inst != nullptr && inst->multiGpuMode == __VK_MGPU_COMBINED) ? 1u : 0u;
    /* The cores the device opened contexts on are its enabled cores and, in
     * the combined mode, its core list. */
    for (uint32_t i = 0; i < dev->contextCount && i < 8; ++i) {
        // Contexts on cores 0 and 2 give the mask 0x5 and the list 0, 2. The limit of 8 in the
        // loop is the size of env->cores.
        env->coreMask |= 1u << dev->contextCores[i];
        env->cores[i] = dev->contextCores[i];
    }
    // Outside the combined mode the count is 1 even when the mask names several cores, which keeps
    // a fill from being sliced.
    env->coreCount = env->combined != 0 ? dev->contextCount : 1u;
    env->addressLimit = dev->addressLimit;
}

void varno5_semaphore(varno5_words *w, uint32_t token) {
    varno5_load(w, HW_FE_SEMAPHORE, token);
}

void varno5_stall(varno5_words *w, uint32_t token) {
    put(w, kStall);
    put(w, token);
}

void varno5_semaStall(varno5_words *w, uint32_t token) {
    varno5_semaphore(w, token);
    varno5_stall(w, token);
}

void varno5_semaStallAlt(varno5_words *w, uint32_t token) {
    varno5_semaphore(w, token);
    varno5_load(w, HW_FE_SEMAPHORE_ALT, token);
}

void varno5_chipSelect(varno5_words *w, uint32_t mask) {
    // The core mask sits in the header word itself; the zero word after it keeps the command at an
    // even number of words. The selection holds until the next chip select, so a caller that
    // narrows it has to widen it again.
    put(w, kChipSelect | hw_cmd_chip_select_core_mask(mask));
    put(w, 0);
}

// Works in three stages: an optional wait for the pixel engine, the flush loads picked by mask
// bits and chip features, and a closing wait. Bits for the front end's flush register are gathered
// in f, apart from the texture caches, which get a second load of it. A mask of 0 writes nothing.
void varno5_emitFlushCache(const varno5_cmdEnv *env, varno5_words *w, uint32_t m) {
    const bool fast = feature(env, HW_FEATURE_BLT_MULTI_CORE);
    if ((m & kStallBefore) != 0)
        varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
    uint32_t f = 0;
    if ((m & VARNO5_FLUSH_PIXEL_ENGINE) != 0 && !fast)
        f |= hw_fe_cache_flush_pixel_engine(1);
    if ((m & HW_CACHE_MASK_SHADER__MASK) != 0)
        f |= HW_FE_CACHE_FLUSH_SHADER_L1__MASK | HW_FE_CACHE_FLUSH_SHADER_L1_ALT__MASK |
             HW_FE_CACHE_FLUSH_SHADER__MASK;
    if ((m & HW_CACHE_MASK_TEXTURE_DESC__MASK) != 0)
        f |= hw_fe_cache_flush_texture_desc(1);
    f |= hw_fe_cache_flush_depth(hw_cache_mask_depth_get(m)) |
         hw_fe_cache_flush_color(hw_cache_mask_color_get(m));
    if ((m & HW_CACHE_MASK_TILE_STATUS__MASK) != 0 && fast)
        f |= hw_fe_cache_flush_tile_status(1);
    if (f != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, f);
    if ((m & kTextureCaches) != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, hw_fe_cache_flush_texture(1));
    // The flush goes to the engine that bltFlushes picks, and the closing wait makes the same
    // choice, so that it covers the engine that was told to flush.
    if ((m & HW_CACHE_MASK_RESOLVE__MASK) != 0) {
        if (!bltFlushes(env)) {
            varno5_load(w, HW_RS_FLUSH, 1);
        } else {
            varno5_load(w, HW_BLT_LOCK, 1);
            varno5_load(w, HW_BLT_FLUSH, 1);
            varno5_load(w, HW_BLT_LOCK, 0);
        }
    }
    if ((m & HW_CACHE_MASK_SHADER_PROGRAM__MASK) != 0 && feature(env, HW_FEATURE_VARNO5))
        varno5_load(w, HW_FE_SHADER_FLUSH, HW_FE_SHADER_FLUSH_ALL);
    if ((m & kCoreCaches) != 0 && feature(env, HW_FEATURE_VARNO5))
        varno5_load(w, HW_FE_CORE_CACHE, 0);
    if ((m & HW_CACHE_MASK_L2__MASK) != 0 && feature(env, HW_FEATURE_L2_FLUSH))
        varno5_load(w, HW_FE_L2_FLUSH, 1);
    if ((m & (kStallBefore | HW_CACHE_MASK_RESOLVE__MASK)) != 0) {
        if (!bltFlushes(env))
            varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
        else
            bltPair(env, w, VARNO5_TOKEN_FE_BLT);
    }
}

void varno5_emitMultiGpuSync(const varno5_cmdEnv *env, varno5_words *w) {
    if (feature(env, HW_FEATURE_BLT_ENGINE))
        bltPair(env, w, VARNO5_TOKEN_MGPU_FE_BLT);
    else
        varno5_semaStall(w, VARNO5_TOKEN_MGPU_FE_PE);
    // Chaining without chip selects wins when a chip has both features. Either form needs two
    // listed cores; with fewer, the barrier ends after the first pair.
    const bool chained = feature(env, HW_FEATURE_MGPU_NO_CHIP_SELECT);
    const bool selected = !chained && feature(env, HW_FEATURE_MGPU_CHIP_SELECT);
    if ((chained || selected) && env->coreCount >= 2) {
        for (uint32_t i = 0; i < env->coreCount; ++i) {
            if (selected)
                varno5_chipSelect(w, 1u << env->cores[i]);
            chainGroup(env, w, i);
        }
        // Later words are meant for all cores again; without this they would reach just the last
        // core selected in the loop.
        if (selected)
            varno5_chipSelect(w, HW_ALL_CORES);
        return;
    }
    if (chained || selected)
        return;
    /* Two cores without a core list: core 0 signals core 1 and waits on
     * its own token, then core 1 signals core 0 and waits on core 0's. */
    varno5_chipSelect(w, 1u << 0);
    varno5_semaphore(w, VARNO5_TOKEN_CORES(0, 1));
    varno5_stall(w, VARNO5_TOKEN_CORES(0, 0));
    varno5_chipSelect(w, 1u << 1);
    varno5_semaphore(w, VARNO5_TOKEN_CORES(1, 0));
    varno5_stall(w, VARNO5_TOKEN_CORES(0, 1));
    varno5_chipSelect(w, HW_ALL_CORES);
}

// Treats the range as a rectangle 4096 bytes wide: whole rows first, cut into column slices when
// several cores share the work, then the bytes left over as one short row.
void varno5_emitFillLinear(const varno5_cmdEnv *env, varno5_words *w, uint32_t address,
                           uint32_t start, uint32_t end, uint32_t value) {
    const uint32_t size = end - start;
    const uint32_t base = address + start;
    // A size of 10000 gives 2 rows of 1024 dwords and a remainder of 1808 bytes. Up to 4096 bytes
    // there is one row of size / 4 dwords and no remainder.
    const uint32_t rows = size <= kRowBytes ? 1u : size >> 12;
    const uint32_t width = size <= kRowBytes ? size / 4 : kRowBytes / 4;
    const uint32_t remainder = size <= kRowBytes ? 0u : size & (kRowBytes - 1);
    const uint32_t cores = (env->combined != 0 && env->coreCount >= 2) ? env->coreCount : 1u;

    // The flush and the barrier may open and close a BLT lock window of their own, so they stay
    // outside the one opened below.
    varno5_emitFlushCache(env, w, HW_CACHE_MASK_ALL);
    if (cores >= 2)
        varno5_emitMultiGpuSync(env, w);
    varno5_load(w, HW_BLT_LOCK, 1);
    varno5_load(w, HW_BLT_ENGINE_CONFIG, kBltFillConfig);
    varno5_load(w, HW_BLT_DST_CONFIG, kBltLinearConfig);
    varno5_load(w, HW_BLT_DST_TS_CONFIG, 0);
    varno5_load(w, HW_BLT_SRC_CONFIG, kBltLinearConfig);
    varno5_load(w, HW_BLT_SRC_TS_CONFIG, 0);
    fillAddresses(env, w, base, size);
    /* Slices: core 0 takes the rounded-up share left after C - 1 even
     * shares, each further core its rounded-up share of what is left. */
    const uint32_t share = width / cores;
    uint32_t x = 0;
    for (uint32_t k = 0; k < cores && x < width; ++k) {
        uint32_t slice;
        if (k == 0)
            slice = roundUp64(width - share * (cores - 1));
        else
            slice = roundUp64(x + share) - x;
        if (slice > width - x)
            slice = width - x;
        if (cores >= 2)
            varno5_chipSelect(w, 1u << k);
        varno5_load(w, HW_BLT_DST_ORIGIN, hw_blt_dst_origin_x(x));
        varno5_load(w, HW_BLT_SIZE, hw_blt_size_height(rows) | hw_blt_size_width(slice));
        x += slice;
    }
    // Back to all cores, because the clear value and the start command below serve every slice.
    if (cores >= 2)
        varno5_chipSelect(w, HW_ALL_CORES);
    if (feature(env, HW_FEATURE_TS_ALWAYS)) {
        varno5_load(w, HW_BLT_DST_TS_ADDRESS, 0);
        varno5_load(w, HW_BLT_SRC_TS_ADDRESS, 0);
    }
    varno5_load(w, HW_BLT_CLEAR_VALUE, value);
    varno5_load(w, HW_BLT_CLEAR_MASK, HW_BLT_CLEAR_MASK_ALL);
    fillStart(w);
    // The second pass keeps the configuration and clear value of the first and changes just
    // addresses, origin and size. The origin has to return to 0, since the slices left their own x
    // in it. For 10000 bytes it starts 8192 bytes in and covers 452 dwords.
    if (remainder != 0) {
        const uint32_t base2 = base + rows * kRowBytes;
        fillAddresses(env, w, base2, remainder);
        varno5_load(w, HW_BLT_DST_ORIGIN, 0);
        varno5_load(w, HW_BLT_SIZE, hw_blt_size_height(1) | hw_blt_size_width(remainder >> 2));
        fillStart(w);
    }
    varno5_load(w, HW_BLT_LOCK, 0);
    if (cores >= 2)
        varno5_emitMultiGpuSync(env, w);
}

VkResult varno5_flushCache(__vkDevice *device, uint32_t **cursor, uint32_t *count, uint32_t mask) {
    varno5_cmdEnv env;
    varno5_cmdEnvOf(device, &env);
    varno5_words w = wordsAt(cursor);
    varno5_emitFlushCache(&env, &w, mask);
    advance(cursor, w, count);
    return VK_SUCCESS;
}

VkResult varno5_setMultiGpuSync(__vkDevice *device, uint32_t **cursor, uint32_t *count) {
    varno5_cmdEnv env;
    varno5_cmdEnvOf(device, &env);
    varno5_words w = wordsAt(cursor);
    varno5_emitMultiGpuSync(&env, &w);
    advance(cursor, w, count);
    return VK_SUCCESS;
}

VkResult varno5_fillLinearVideoMemory(__vkDevice *device, uint32_t **cursor, uint32_t address,
                                      uint32_t start, uint32_t end, uint32_t value) {
    varno5_cmdEnv env;
    varno5_cmdEnvOf(device, &env);
    varno5_words w = wordsAt(cursor);
    varno5_emitFillLinear(&env, &w, address, start, end, value);
    advance(cursor, w, nullptr);
    return VK_SUCCESS;
}
