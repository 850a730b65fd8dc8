/* The chip layer's command words: cache flushes, cross-core barriers and
 * BLT fills against hand-worked word lists, each stream also accepted by
 * the simulated GPU's decoder. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw_stream.h"
#include "kal_cmdstream.h"
#include "varno5_cmd.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_cmd_test {

namespace {

using Words = std::vector<uint32_t>;

/* A chip row whose features the test sets one by one (all clear at start). */
struct Chip {
    // A copy of the first table row, so that tests can change its flags without touching the
    // shared table. Only the flag words are cleared; the other fields keep that row's values.
    qxsCHIP_FEATURE_RECORD row;
    Chip() {
        std::memcpy(&row, qxChipFeatureTable(), sizeof row);
        std::memset(reinterpret_cast<unsigned char *>(&row) + QX_CHIP_FLAG_BYTE_OFFSET, 0,
                    QX_CHIP_FLAG_WORD_COUNT * 4);
    }
    // The byte offset counts from the start of the row, not from the start of the flag words.
    Chip &set(unsigned byteOffset, unsigned bit) {
        reinterpret_cast<unsigned char *>(&row)[byteOffset] |=
            static_cast<unsigned char>(1u << bit);
        // Allows chains such as Chip().set(a).set(b). The reference points into the temporary, so
        // the result must be copied into a Chip, as the tests do, and not bound to a reference.
        return *this;
    }
    /* Sets a feature bit by its name in the hardware vocabulary. */
    Chip &set(enum hw_feature f) {
        // A name that hwFeatureBit cannot place leaves the row unchanged.
        unsigned byte = 0, bit = 0;
        return icdtest::hwFeatureBit(f, &byte, &bit) ? set(byte, bit) : *this;
    }
};

// Builds the emitter's environment from a list of core numbers. The order of the list is kept in
// cores, and each number also sets its bit in coreMask, so {0, 1} gives the mask 0x3.
varno5_cmdEnv envOf(const Chip &chip, std::vector<uint32_t> cores = {0}, uint32_t combined = 0) {
    varno5_cmdEnv env{};
    // Only a pointer is stored, so the chip must outlive the environment; a temporary Chip must
    // not be kept this way.
    env.row = &chip.row;
    env.combined = combined;
    env.coreCount = static_cast<uint32_t>(cores.size());
    for (size_t i = 0; i < cores.size(); ++i) {
        env.cores[i] = cores[i];
        env.coreMask |= 1u << cores[i];
    }
    return env;
}

/* Writes through an emitter once counting and once for real; the two counts
 * must agree and the stream must decode. */
template <typename Emit> Words emit(Emit f) {
    // A null word pointer makes the emitter count without storing. The callback runs twice, so it
    // must emit the same words both times.
    varno5_words counter{nullptr, 0};
    f(&counter);
    // One word more than counted, holding a marker that shows whether the second run wrote past
    // its count.
    Words out(counter.n + 1, 0xA5A5A5A5u);
    varno5_words w{out.data(), 0};
    f(&w);
    EXPECT_EQ(w.n, counter.n);
    EXPECT_EQ(out.back(), 0xA5A5A5A5u) << "wrote past the counted words";
    // The marker is not a command and has to go before the words are decoded and compared.
    out.pop_back();
    size_t at = 0;
    // These checks use EXPECT because ASSERT cannot be used in a function that returns a value;
    // the caller still gets the words to compare.
    EXPECT_EQ(kal_cmdstream_decode(out.data(), out.size(), nullptr, 0, nullptr, 0, nullptr, &at),
              KAL_CMDSTREAM_OK)
        << "at word " << at;
    return out;
}

/* Hand-written words. */
constexpr uint32_t kLoadOne = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
// Loads one register: a header with a count of 1 and the register number, then the value. All the
// helpers here yield an even number of words.
Words L(uint32_t reg, uint32_t v) {
    return {kLoadOne | reg, v};
}
// A complete wait: the semaphore is armed with the token, and the stall that follows holds the
// front end on the same token.
Words pair(uint32_t token) {
    return {kLoadOne | HW_FE_SEMAPHORE, token, HW_CMD_STALL_HEADER, token};
}
Words sema(uint32_t token) {
    return L(HW_FE_SEMAPHORE, token);
}
Words stall(uint32_t token) {
    return {HW_CMD_STALL_HEADER, token};
}
// The low bits of the header are a mask of cores, not a core number: sel(1) is core 0 and sel(2)
// is core 1.
Words sel(uint32_t mask) {
    return {HW_CMD_CHIP_SELECT_HEADER | mask, 0};
}

/* Semaphore tokens: the front end and the unit it waits for. */
uint32_t token(uint32_t target) {
    return hw_fe_semaphore_target(target) |
           hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END);
}
const uint32_t kPe = token(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE);
const uint32_t kBlt = token(HW_FE_SEMAPHORE_TARGET_BLT_ENGINE);
/* The multi-GPU barrier's prefix. */
const uint32_t kPrefix = hw_fe_semaphore_prefix(3);
/* A core-to-core token from core `from` to core `to`. */
uint32_t cores(uint32_t from, uint32_t to) {
    // Direction matters, so cores(0, 1) and cores(1, 0) are different tokens. A core-to-core
    // semaphore in the chained lists is matched by a stall with the same token.
    return hw_fe_semaphore_source_core(from) | hw_fe_semaphore_target_core(to) |
           token(HW_FE_SEMAPHORE_TARGET_CORE_TO_CORE);
}

/* Cache-flush bits. */
const uint32_t kFlushPe = hw_fe_cache_flush_pixel_engine(1);
// The three shader bits are expected as a group wherever the shader caches are flushed.
const uint32_t kFlushShader = hw_fe_cache_flush_shader_l1(1) | hw_fe_cache_flush_shader_l1_alt(1) |
                              hw_fe_cache_flush_shader(1);
const uint32_t kFlushDesc = hw_fe_cache_flush_texture_desc(1);
const uint32_t kFlushTexture = hw_fe_cache_flush_texture(1);
const uint32_t kFlushColorDepth = hw_fe_cache_flush_color(1) | hw_fe_cache_flush_depth(1);
// Expected only when the BLT engine takes part in the flush; the pixel-engine bit is then absent.
const uint32_t kFlushTileStatus = hw_fe_cache_flush_tile_status(1);

/* The BLT engine's size word. */
uint32_t bltSize(uint32_t width, uint32_t height) {
    return hw_blt_size_width(width) | hw_blt_size_height(height);
}
// Joins command pieces in order, so that an expected stream reads as a list of steps.
Words cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Varno5CmdWords, CacheFlushSequences) {
    // Each chip picks one route through the flush: without a BLT engine, with one, and with one
    // that is kept out of flushes. The last must take the HW_RS_FLUSH route like the first, but
    // without the loads that depend on the two features it lacks.
    const Chip pixelOnly = Chip().set(HW_FEATURE_VARNO5).set(HW_FEATURE_L2_FLUSH);
    const Chip blt =
        Chip().set(HW_FEATURE_VARNO5).set(HW_FEATURE_BLT_ENGINE).set(HW_FEATURE_BLT_MULTI_CORE);
    const Chip bltKeptOff = Chip().set(HW_FEATURE_BLT_ENGINE).set(HW_FEATURE_BLT_NO_FLUSH);
    // The mask picks the steps, and the order of the expected words matters. On the first chip 0x3
    // gives a wait, the pixel-engine flush and a second wait; adding 0x4 puts the HW_FE_CORE_CACHE
    // load before that second wait.
    const struct {
        const char *name;
        const Chip *chip;
        uint32_t mask;
        Words expected;
    } cases[] = {
        {"nothing", &pixelOnly, 0, {}},
        {"all, pixel engine", &pixelOnly, ~0u,
         cat({pair(kPe),
              L(HW_FE_CACHE_FLUSH, kFlushPe | kFlushShader | kFlushDesc | kFlushColorDepth),
              L(HW_FE_CACHE_FLUSH, kFlushTexture), L(HW_RS_FLUSH, 1),
              L(HW_FE_SHADER_FLUSH, HW_FE_SHADER_FLUSH_ALL), L(HW_FE_CORE_CACHE, 0),
              L(HW_FE_L2_FLUSH, 1), pair(kPe)})},
        {"all, BLT engine", &blt, ~0u,
         cat({pair(kPe),
              L(HW_FE_CACHE_FLUSH, kFlushShader | kFlushDesc | kFlushColorDepth | kFlushTileStatus),
              L(HW_FE_CACHE_FLUSH, kFlushTexture), L(HW_BLT_LOCK, 1), L(HW_BLT_FLUSH, 1),
              L(HW_BLT_LOCK, 0), L(HW_FE_SHADER_FLUSH, HW_FE_SHADER_FLUSH_ALL),
              L(HW_FE_CORE_CACHE, 0), L(HW_BLT_LOCK, 1), L(HW_BLT_CORE_MASK, 0x3), pair(kBlt),
              L(HW_BLT_LOCK, 0)})},
        {"all, BLT kept off flushes", &bltKeptOff, ~0u,
         cat({pair(kPe),
              L(HW_FE_CACHE_FLUSH, kFlushPe | kFlushShader | kFlushDesc | kFlushColorDepth),
              L(HW_FE_CACHE_FLUSH, kFlushTexture), L(HW_RS_FLUSH, 1), pair(kPe)})},
        {"draw flush", &pixelOnly, 0x7,
         cat({pair(kPe), L(HW_FE_CACHE_FLUSH, kFlushPe), L(HW_FE_CORE_CACHE, 0), pair(kPe)})},
        {"resolve-engine clear", &pixelOnly, 0x200, cat({L(HW_RS_FLUSH, 1), pair(kPe)})},
        {"resolve-engine copy", &pixelOnly, 0x180, L(HW_FE_CACHE_FLUSH, kFlushColorDepth)},
        {"compute-blit invalidate", &pixelOnly, 0x40, L(HW_FE_CACHE_FLUSH, kFlushShader)},
        {"compute blit", &pixelOnly, 0x3,
         cat({pair(kPe), L(HW_FE_CACHE_FLUSH, kFlushPe), pair(kPe)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two cores, which is where the 0x3 in the expected HW_BLT_CORE_MASK load comes from.
        const varno5_cmdEnv env = envOf(*c.chip, {0, 1});
        EXPECT_EQ(emit([&](varno5_words *w) { varno5_emitFlushCache(&env, w, c.mask); }),
                  c.expected);
    }
}

TEST(Varno5CmdWords, CrossCoreBarriers) {
    // The two chip-select features choose between the forms of the barrier. A chip with neither
    // gets the fixed exchange.
    const Chip chained = Chip().set(HW_FEATURE_MGPU_NO_CHIP_SELECT);
    const Chip selected = Chip().set(HW_FEATURE_MGPU_CHIP_SELECT);
    const Chip plain;
    const Chip bltPrefix = Chip()
                               .set(HW_FEATURE_MGPU_NO_CHIP_SELECT)
                               .set(HW_FEATURE_BLT_ENGINE)
                               .set(HW_FEATURE_BLT_MULTI_CORE);
    // The wait that opens the barrier carries the multi-GPU prefix on top of the pixel-engine
    // token. On the BLT chip it targets that engine instead, and its words sit inside a lock.
    const Words prefix = pair(kPrefix | kPe);
    // With three cores only neighbours exchange tokens: 0 with 1, and 1 with 2. Each of the four
    // tokens appears once as a semaphore and once as a stall. The chip-select forms end by
    // selecting all cores, so that later words are not confined to the last core chosen.
    const struct {
        const char *name;
        const Chip *chip;
        std::vector<uint32_t> cores;
        Words expected;
    } cases[] = {
        {"chained [0,1]",
         &chained,
         {0, 1},
         cat({prefix, sema(cores(0, 1)), stall(cores(1, 0)), stall(cores(0, 1)),
              sema(cores(1, 0))})},
        {"chained [0,1,2]",
         &chained,
         {0, 1, 2},
         cat({prefix, sema(cores(0, 1)), stall(cores(1, 0)), stall(cores(0, 1)), sema(cores(1, 2)),
              stall(cores(2, 1)), sema(cores(1, 0)), stall(cores(1, 2)), sema(cores(2, 1))})},
        {"chip selects [0,1]",
         &selected,
         {0, 1},
         cat({prefix, sel(1), sema(cores(0, 1)), stall(cores(1, 0)), sel(2), stall(cores(0, 1)),
              sema(cores(1, 0)), sel(HW_ALL_CORES)})},
        {"fixed exchange",
         &plain,
         {0, 1},
         cat({prefix, sel(1), sema(cores(0, 1)), stall(cores(0, 0)), sel(2), sema(cores(1, 0)),
              stall(cores(0, 1)), sel(HW_ALL_CORES)})},
        {"BLT prefix",
         &bltPrefix,
         {0, 1},
         cat({L(HW_BLT_LOCK, 1), L(HW_BLT_CORE_MASK, 0x3), pair(kPrefix | kBlt), L(HW_BLT_LOCK, 0),
              sema(cores(0, 1)), stall(cores(1, 0)), stall(cores(0, 1)), sema(cores(1, 0))})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const varno5_cmdEnv env = envOf(*c.chip, c.cores, 1);
        EXPECT_EQ(emit([&](varno5_words *w) { varno5_emitMultiGpuSync(&env, w); }), c.expected);
    }
}

/* The words of a linear fill, for comparing the parts a case names. */
struct Fill {
    Words words;
    /* Values loaded into a register, in order. */
    std::vector<uint32_t> loads(uint32_t reg) const {
        // Steps two words at a time, which relies on the fill using two-word commands. A value
        // that happens to look like a header is then never taken for one, but a load of several
        // registers at once would not be found.
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            if (words[i] == (kLoadOne | reg))
                out.push_back(words[i + 1]);
        return out;
    }
};

TEST(Varno5CmdWords, LinearFills) {
    const Chip chip;
    const uint32_t base = 0x10000;
    const varno5_cmdEnv one = envOf(chip);
    // Start and end are byte offsets from base, with the end exclusive: 0x40 to 0xC0 is 128 bytes,
    // or 32 dwords.
    const auto fill = [&](const varno5_cmdEnv &env, uint32_t start, uint32_t end) {
        return Fill{emit([&](varno5_words *w) {
            varno5_emitFillLinear(&env, w, base, start, end, 0x12345678u);
        })};
    };
    {
        SCOPED_TRACE("128 bytes: one row of 32 dwords");
        const Fill f = fill(one, 0x40, 0xC0);
        EXPECT_EQ(f.loads(HW_BLT_SIZE), (std::vector<uint32_t>{bltSize(32, 1)}));
        EXPECT_EQ(f.loads(HW_BLT_SRC_ADDRESS), (std::vector<uint32_t>{base + 0x40}));
        // The end address is inclusive, so it names the last byte filled.
        EXPECT_EQ(f.loads(HW_BLT_SRC_END), (std::vector<uint32_t>{base + 0x40 + 127}));
        EXPECT_EQ(f.loads(HW_BLT_CLEAR_VALUE), (std::vector<uint32_t>{0x12345678u}));
        EXPECT_EQ(f.loads(HW_BLT_COMMAND).size(), 1u);
        EXPECT_EQ(f.loads(HW_BLT_LOCK), (std::vector<uint32_t>{1, 0}));
        EXPECT_TRUE(f.loads(HW_FE_ADDRESS_LIMIT).empty());
    }
    {
        SCOPED_TRACE("4100 bytes: a row of 1024 dwords and a 4-byte remainder");
        const Fill f = fill(one, 0, 4100);
        EXPECT_EQ(f.loads(HW_BLT_SIZE), (std::vector<uint32_t>{bltSize(1024, 1), bltSize(1, 1)}));
        EXPECT_EQ(f.loads(HW_BLT_SRC_ADDRESS), (std::vector<uint32_t>{base, base + 4096}));
        // Both rectangles carry the end of the whole fill, 4099, and not the end of their own
        // part.
        EXPECT_EQ(f.loads(HW_BLT_SRC_END), (std::vector<uint32_t>{base + 4099, base + 4099}));
        EXPECT_EQ(f.loads(HW_BLT_COMMAND).size(), 2u);
    }
    {
        SCOPED_TRACE("two cores split a row of 1024 dwords");
        const varno5_cmdEnv two = envOf(chip, {0, 1}, 1);
        const Fill f = fill(two, 0, 4096);
        // The stream holds the loads of both cores in turn. Each starts at its own column and
        // takes half of the 1024 dwords.
        EXPECT_EQ(f.loads(HW_BLT_DST_ORIGIN), (std::vector<uint32_t>{0, 512}));
        EXPECT_EQ(f.loads(HW_BLT_SIZE), (std::vector<uint32_t>{bltSize(512, 1), bltSize(512, 1)}));
    }
    {
        SCOPED_TRACE("three cores: slices rounded up to 64 dwords");
        const varno5_cmdEnv three = envOf(chip, {0, 1, 2}, 1);
        const Fill f = fill(three, 0, 8192);
        /* W 1024, G 341: core 0 takes roundup64(1024 - 682) = 384, core 1
         * roundup64(384 + 341) - 384 = 384, core 2 the 256 left. */
        EXPECT_EQ(f.loads(HW_BLT_DST_ORIGIN), (std::vector<uint32_t>{0, 384, 768}));
        // 8192 bytes are two rows of 1024 dwords, so each slice is two rows high, and the widths
        // 384 + 384 + 256 add up to the full row.
        EXPECT_EQ(f.loads(HW_BLT_SIZE),
                  (std::vector<uint32_t>{bltSize(384, 2), bltSize(384, 2), bltSize(256, 2)}));
    }
    {
        SCOPED_TRACE("address limit");
        varno5_cmdEnv limited = one;
        limited.addressLimit = 1;
        // The 4100-byte fill needs two rectangles, and the limit is loaded once for each.
        EXPECT_EQ(fill(limited, 0, 4100).loads(HW_FE_ADDRESS_LIMIT),
                  (std::vector<uint32_t>{HW_FE_ADDRESS_LIMIT_ROBUST, HW_FE_ADDRESS_LIMIT_ROBUST}));
    }
}

} // namespace

} // namespace varno5_cmd_test
