// The simulated texture unit's block decoders against independent
// decoders: every fixture of platform/kal/tests/texblocks (made by
// scripts/make-texblock-fixtures.py) holds blocks of a real encoder over a
// real image, or hand-built blocks of every mode, and the texels that
// astcenc (ASTC) or PVRTexToolCLI (ETC2, EAC) decode them into. The texels
// must be the same, texel for texel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/kal_sim_texblocks.h"
#include "texblock_fixture.h"

namespace {

using kal_sim::BlockFormat;
using texblocks::Fixture;

/* Texels must match exactly: 8-bit ones byte for byte, 16-bit EAC ones in
 * the reference decoder's 8-bit steps (texblocks::eacStep). */
void expectSame(const Fixture &f, const std::vector<uint8_t> &ours) {
    ASSERT_EQ(ours.size(), f.reference.size());
    const bool eac = texblocks::isEac(f.vkFormat);
    const size_t unit = eac ? 2 : 1;
    size_t bad = 0, first = ours.size();
    for (size_t i = 0; i + unit <= ours.size(); i += unit) {
        bool same = ours[i] == f.reference[i];
        if (eac) {
            uint16_t a = 0, b = 0;
            std::memcpy(&a, &ours[i], 2);
            std::memcpy(&b, &f.reference[i], 2);
            same = texblocks::eacStep(f.vkFormat, a) == texblocks::eacStep(f.vkFormat, b);
        }
        if (!same) {
            ++bad;
            first = std::min(first, i);
        }
    }
    EXPECT_EQ(bad, 0u) << "first difference at byte " << first << " (texel "
                       << first / f.decodedBytes << ")";
}

TEST(TexBlocks, EveryFixtureDecodesAsTheIndependentDecoderDoes) {
    const std::vector<std::string> names = texblocks::fixtureNames();
    /* Every format family and every ASTC block size has its fixtures. */
    ASSERT_GE(names.size(), 70u) << "the fixtures are missing: " << TEXBLOCKS_DIR;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Fixture f;
        ASSERT_TRUE(texblocks::load(name, &f));
        std::vector<uint8_t> ours;
        ASSERT_TRUE(kal_sim::decodeBlockImage(f.format, f.blockWidth, f.blockHeight, f.srgb,
                                              f.blocks.data(), f.blocks.size(), f.width, f.height,
                                              &ours));
        expectSame(f, ours);
    }
}

/* What no format has is refused, and never read past the bytes given. */
TEST(TexBlocks, RefusesSizesAndShortData) {
    std::vector<uint8_t> blocks(16 * 4, 0x5A), out;
    EXPECT_FALSE(kal_sim::decodeBlockImage(BlockFormat::Astc, 7, 7, false, blocks.data(),
                                           blocks.size(), 8, 8, &out));
    EXPECT_FALSE(kal_sim::decodeBlockImage(BlockFormat::Astc, 4, 4, false, blocks.data(),
                                           blocks.size(), 12, 12, &out))
        << "nine blocks of 16 bytes from 64 bytes";
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(kal_sim::decodeBlockImage(BlockFormat::Etc2Rgb8, 8, 8, false, blocks.data(),
                                           blocks.size(), 8, 8, &out));
    EXPECT_FALSE(kal_sim::decodeBlockImage(BlockFormat::EacR11, 4, 4, false, blocks.data(),
                                           blocks.size(), 0, 4, &out));
    EXPECT_TRUE(kal_sim::decodeBlockImage(BlockFormat::EacR11, 4, 4, false, blocks.data(),
                                          blocks.size(), 5, 10, &out))
        << "two by three blocks of 8 bytes, cropped";
    EXPECT_EQ(out.size(), 5u * 10u * 2u);
}

} // namespace
