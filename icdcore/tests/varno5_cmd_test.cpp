/* The chip layer's command words: cache flushes, cross-core barriers and
 * BLT fills against hand-worked word lists, each stream also accepted by
 * the simulated GPU's decoder. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_cmdstream.h"
#include "varno5_cmd.h"

namespace {

using Words = std::vector<uint32_t>;

/* A chip row whose features the test sets one by one (all clear at start). */
struct Chip {
    qxsCHIP_FEATURE_RECORD row;
    Chip() {
        std::memcpy(&row, qxChipFeatureTable(), sizeof row);
        std::memset(reinterpret_cast<unsigned char *>(&row) + QX_CHIP_FLAG_BYTE_OFFSET, 0,
                    QX_CHIP_FLAG_WORD_COUNT * 4);
    }
    Chip &set(unsigned byteOffset, unsigned bit) {
        reinterpret_cast<unsigned char *>(&row)[byteOffset] |=
            static_cast<unsigned char>(1u << bit);
        return *this;
    }
};

varno5_cmdEnv envOf(const Chip &chip, std::vector<uint32_t> cores = {0}, uint32_t combined = 0) {
    varno5_cmdEnv env{};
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
    varno5_words counter{nullptr, 0};
    f(&counter);
    Words out(counter.n + 1, 0xA5A5A5A5u);
    varno5_words w{out.data(), 0};
    f(&w);
    EXPECT_EQ(w.n, counter.n);
    EXPECT_EQ(out.back(), 0xA5A5A5A5u) << "wrote past the counted words";
    out.pop_back();
    size_t at = 0;
    EXPECT_EQ(kal_cmdstream_decode(out.data(), out.size(), nullptr, 0, nullptr, 0, nullptr, &at),
              KAL_CMDSTREAM_OK)
        << "at word " << at;
    return out;
}

/* Hand-written words. */
Words L(uint32_t reg, uint32_t v) {
    return {0x08010000u | reg, v};
}
Words pair(uint32_t token) {
    return {0x08010E02u, token, 0x48000000u, token};
}
Words sema(uint32_t token) {
    return L(0x0E02, token);
}
Words stall(uint32_t token) {
    return {0x48000000u, token};
}
Words sel(uint32_t mask) {
    return {0x68000000u | mask, 0};
}
Words cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Varno5CmdWords, CacheFlushSequences) {
    const Chip pixelOnly = Chip().set(0x217, 5).set(0x21B, 3);
    const Chip blt = Chip().set(0x217, 5).set(0x217, 7).set(0x222, 5);
    const Chip bltKeptOff = Chip().set(0x217, 7).set(0x228, 4);
    const struct {
        const char *name;
        const Chip *chip;
        uint32_t mask;
        Words expected;
    } cases[] = {
        {"nothing", &pixelOnly, 0, {}},
        {"all, pixel engine", &pixelOnly, ~0u,
         cat({pair(0x701), L(0x0E03, 0x4 | 0xC20 | 0x40 | 0x3), L(0x0E03, 0x10), L(0x0594, 1),
              L(0x022C, 0x1F), L(0x5311, 0), L(0x7003, 1), pair(0x701)})},
        {"all, BLT engine", &blt, ~0u,
         cat({pair(0x701), L(0x0E03, 0xC20 | 0x40 | 0x3 | 0x4000), L(0x0E03, 0x10), L(0x502E, 1),
              L(0x502B, 1), L(0x502E, 0), L(0x022C, 0x1F), L(0x5311, 0), L(0x502E, 1),
              L(0x50CE, 0x3), pair(0x1001), L(0x502E, 0)})},
        {"all, BLT kept off flushes", &bltKeptOff, ~0u,
         cat({pair(0x701), L(0x0E03, 0x4 | 0xC20 | 0x40 | 0x3), L(0x0E03, 0x10), L(0x0594, 1),
              pair(0x701)})},
        {"draw flush", &pixelOnly, 0x7,
         cat({pair(0x701), L(0x0E03, 0x4), L(0x5311, 0), pair(0x701)})},
        {"resolve-engine clear", &pixelOnly, 0x200, cat({L(0x0594, 1), pair(0x701)})},
        {"resolve-engine copy", &pixelOnly, 0x180, L(0x0E03, 0x3)},
        {"compute-blit invalidate", &pixelOnly, 0x40, L(0x0E03, 0xC20)},
        {"compute blit", &pixelOnly, 0x3, cat({pair(0x701), L(0x0E03, 0x4), pair(0x701)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const varno5_cmdEnv env = envOf(*c.chip, {0, 1});
        EXPECT_EQ(emit([&](varno5_words *w) { varno5_emitFlushCache(&env, w, c.mask); }),
                  c.expected);
    }
}

TEST(Varno5CmdWords, CrossCoreBarriers) {
    const Chip chained = Chip().set(0x225, 4);
    const Chip selected = Chip().set(0x219, 1);
    const Chip plain;
    const Chip bltPrefix = Chip().set(0x225, 4).set(0x217, 7).set(0x222, 5);
    const Words prefix = pair(0x30000701);
    const struct {
        const char *name;
        const Chip *chip;
        std::vector<uint32_t> cores;
        Words expected;
    } cases[] = {
        {"chained [0,1]",
         &chained,
         {0, 1},
         cat({prefix, sema(0x01000F01), stall(0x00100F01), stall(0x01000F01), sema(0x00100F01)})},
        {"chained [0,1,2]",
         &chained,
         {0, 1, 2},
         cat({prefix, sema(0x01000F01), stall(0x00100F01), stall(0x01000F01), sema(0x02100F01),
              stall(0x01200F01), sema(0x00100F01), stall(0x02100F01), sema(0x01200F01)})},
        {"chip selects [0,1]",
         &selected,
         {0, 1},
         cat({prefix, sel(1), sema(0x01000F01), stall(0x00100F01), sel(2), stall(0x01000F01),
              sema(0x00100F01), sel(0xFFFF)})},
        {"fixed exchange",
         &plain,
         {0, 1},
         cat({prefix, sel(1), sema(0x01000F01), stall(0x00000F01), sel(2), sema(0x00100F01),
              stall(0x01000F01), sel(0xFFFF)})},
        {"BLT prefix",
         &bltPrefix,
         {0, 1},
         cat({L(0x502E, 1), L(0x50CE, 0x3), pair(0x30001001), L(0x502E, 0), sema(0x01000F01),
              stall(0x00100F01), stall(0x01000F01), sema(0x00100F01)})},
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
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            if (words[i] == (0x08010000u | reg))
                out.push_back(words[i + 1]);
        return out;
    }
};

TEST(Varno5CmdWords, LinearFills) {
    const Chip chip;
    const uint32_t base = 0x10000;
    const varno5_cmdEnv one = envOf(chip);
    const auto fill = [&](const varno5_cmdEnv &env, uint32_t start, uint32_t end) {
        return Fill{emit([&](varno5_words *w) {
            varno5_emitFillLinear(&env, w, base, start, end, 0x12345678u);
        })};
    };
    {
        SCOPED_TRACE("128 bytes: one row of 32 dwords");
        const Fill f = fill(one, 0x40, 0xC0);
        EXPECT_EQ(f.loads(0x500C), (std::vector<uint32_t>{1u << 16 | 32}));
        EXPECT_EQ(f.loads(0x5000), (std::vector<uint32_t>{base + 0x40}));
        EXPECT_EQ(f.loads(0x503D), (std::vector<uint32_t>{base + 0x40 + 127}));
        EXPECT_EQ(f.loads(0x5011), (std::vector<uint32_t>{0x12345678u}));
        EXPECT_EQ(f.loads(0x5018).size(), 1u);
        EXPECT_EQ(f.loads(0x502E), (std::vector<uint32_t>{1, 0}));
        EXPECT_TRUE(f.loads(0x006B).empty());
    }
    {
        SCOPED_TRACE("4100 bytes: a row of 1024 dwords and a 4-byte remainder");
        const Fill f = fill(one, 0, 4100);
        EXPECT_EQ(f.loads(0x500C), (std::vector<uint32_t>{1u << 16 | 1024, 0x10001}));
        EXPECT_EQ(f.loads(0x5000), (std::vector<uint32_t>{base, base + 4096}));
        EXPECT_EQ(f.loads(0x503D), (std::vector<uint32_t>{base + 4099, base + 4099}));
        EXPECT_EQ(f.loads(0x5018).size(), 2u);
    }
    {
        SCOPED_TRACE("two cores split a row of 1024 dwords");
        const varno5_cmdEnv two = envOf(chip, {0, 1}, 1);
        const Fill f = fill(two, 0, 4096);
        EXPECT_EQ(f.loads(0x500B), (std::vector<uint32_t>{0, 512}));
        EXPECT_EQ(f.loads(0x500C), (std::vector<uint32_t>{1u << 16 | 512, 1u << 16 | 512}));
    }
    {
        SCOPED_TRACE("three cores: slices rounded up to 64 dwords");
        const varno5_cmdEnv three = envOf(chip, {0, 1, 2}, 1);
        const Fill f = fill(three, 0, 8192);
        /* W 1024, G 341: core 0 takes roundup64(1024 - 682) = 384, core 1
         * roundup64(384 + 341) - 384 = 384, core 2 the 256 left. */
        EXPECT_EQ(f.loads(0x500B), (std::vector<uint32_t>{0, 384, 768}));
        EXPECT_EQ(f.loads(0x500C),
                  (std::vector<uint32_t>{2u << 16 | 384, 2u << 16 | 384, 2u << 16 | 256}));
    }
    {
        SCOPED_TRACE("address limit");
        varno5_cmdEnv limited = one;
        limited.addressLimit = 1;
        EXPECT_EQ(fill(limited, 0, 4100).loads(0x006B),
                  (std::vector<uint32_t>{0xDFFFFFFFu, 0xDFFFFFFFu}));
    }
}

} // namespace
