// Language version words, client API, extension masks and default
// extensions of a compiler context.
#include <gtest/gtest.h>

#include "../param_names.h"
#include "../compiler/compiler_fixture.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_language.h"
#include "tsc.h"

namespace {

// These tests work on a compiler context directly, mostly without any shader text: they write its
// fields, call the sloCOMPILER functions and read back fields, return values and statuses. The
// version rows start from preset masks, so they show which bits a version clears as well as which
// it sets. Extension checks compare a requirement with the two mask words extension1 and
// extension2. Optimizer options, capability lists and hardware flags are shared between contexts,
// so a test that changes them puts them back before it ends.
struct VersionRow {
    uint32_t number;
    bool desktop;
    uint32_t shaderType;
    // Mask held before the call. The ES 1.00 row starts with all bits set, so its result
    // 0xFC62085F shows directly which bits that version removes.
    uint32_t ext1Before;
    // In the word, 310 es is 0x03010000 and desktop 330 is 0x03030100; the desktop words carry
    // 0x100 in addition. Version 100 es is stored as 0x01010000.
    uint32_t word, api, ext1, ext2;
    int32_t status;
};

void PrintTo(const VersionRow &c, std::ostream *os) {
    *os << "#version " << c.number << (c.desktop ? "" : " es") << ", kind " << c.shaderType;
}

class VersionRows : public ::testing::TestWithParam<VersionRow> {};

TEST_P(VersionRows, SetWordApiAndMasks) {
    const VersionRow &v = GetParam();
    BareCompiler c;
    // Starting at 4 makes changes visible: the ES rows move it to 3, 4, 5 or 6 according to the
    // version, while the desktop rows leave it at 4.
    c->clientApiVersion = 4;
    c->shaderType = v.shaderType;
    c->extension1 = v.ext1Before;
    // Bit 0x1 is a marker for what the call does to extension2. The ES rows keep the word as it
    // is, and the desktop rows add their bits to it.
    c->extension2 = 0x1u;
    EXPECT_EQ(sloCOMPILER_SetLanguageVersion(c.get(), v.number, v.desktop), v.status);
    EXPECT_EQ(c->langVersion, v.word);
    EXPECT_EQ(c->clientApiVersion, v.api);
    EXPECT_EQ(c->extension1, v.ext1);
    EXPECT_EQ(c->extension2, v.ext2);
}

// Refused versions return -17 but still change the context: 200 es ends with word 0x01010000 and
// loses bit 0x20 (0x60 becomes 0x40), and desktop 450 ends with 0x01010100. Shader kind matters as
// well: at desktop 400, kind 6 has 0x20000000 set and 0x00400000 clear compared with kind 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionRows,
    ::testing::Values(VersionRow{100, false, 1, 0xFFFFFFFFu, 0x01010000u, 3, 0xFC62085Fu, 0x1u, 0},
                      VersionRow{300, false, 1, 0x00000240u, 0x03000000u, 4, 0x20u, 0x1u, 0},
                      VersionRow{310, false, 1, 0x00000040u, 0x03010000u, 5, 0x20000220u, 0x1u, 0},
                      VersionRow{320, false, 1, 0x000007C0u, 0x03020000u, 6, 0x239DF7A0u, 0x1u, 0},
                      VersionRow{200, false, 1, 0x00000060u, 0x01010000u, 4, 0x40u, 0x1u, -17},
                      VersionRow{100, true, 1, 0, 0x01010100u, 4, 0x10000040u, 0x101u, 0},
                      VersionRow{110, true, 1, 0, 0x01010100u, 4, 0x10000040u, 0x101u, 0},
                      VersionRow{120, true, 1, 0, 0x01020100u, 4, 0x10400040u, 0x40101u, 0},
                      VersionRow{130, true, 1, 0, 0x01030100u, 4, 0x10400260u, 0x101u, 0},
                      VersionRow{140, true, 1, 0, 0x01040100u, 4, 0x10C00260u, 0x4001u, 0},
                      VersionRow{150, true, 1, 0, 0x01050100u, 4, 0x10F04260u, 0x4021u, 0},
                      VersionRow{330, true, 1, 0, 0x03030100u, 4, 0x10F04260u, 0x4021u, 0},
                      VersionRow{400, true, 1, 0, 0x04000100u, 4, 0x18F3E260u, 0x24021u, 0},
                      VersionRow{400, true, 6, 0, 0x04000100u, 4, 0x38B3E260u, 0x24021u, 0},
                      VersionRow{430, true, 1, 0, 0x04030100u, 4, 0x18F3E260u, 0x4001u, 0},
                      VersionRow{430, true, 6, 0, 0x04030100u, 4, 0x38B3E260u, 0x4001u, 0},
                      VersionRow{450, true, 1, 0, 0x01010100u, 4, 0x10000040u, 0x1u, -17}),
    [](const ::testing::TestParamInfo<VersionRow> &info) {
        // The same number occurs in several rows, for example 400 with kinds 1 and 6, so kind and
        // row index go into the name to keep test names unique.
        return CaseName(std::to_string(info.param.number) +
                            (info.param.desktop ? "_desktop" : "_es") + "_kind" +
                            std::to_string(info.param.shaderType),
                        info.index);
    });

TEST(Version, FourThirtyExtrasFollowFeatureSwitchBit19) {
    BareCompiler c;
    qxGetOptimizerOption()->featureSwitches |= qxOPT_FEATURE_BIT19;
    EXPECT_EQ(sloCOMPILER_SetLanguageVersion(c.get(), 430, true), 0);
    // The 430 rows above show 0x4000 besides their marker bit, so 0x28000 of this value comes with
    // the switch.
    EXPECT_EQ(c->extension2, 0x2C000u);
    // The options outlive this compiler. With the bit left on, a version row run later in the same
    // process would see the extra extension2 bits.
    qxGetOptimizerOption()->featureSwitches &= ~qxOPT_FEATURE_BIT19;
}

TEST(Version, Predicates) {
    BareCompiler c;
    // A null context is answered as if it were ES 1.00, whose word is 0x01010000.
    EXPECT_TRUE(sloCOMPILER_IsES20Version(nullptr));
    EXPECT_FALSE(sloCOMPILER_IsOGLVersion(nullptr));
    EXPECT_EQ(sloCOMPILER_GetLanguageVersion(nullptr), 0x01010000u);
    c->langVersion = slmVERSION_GL120;
    EXPECT_TRUE(sloCOMPILER_IsVarnoVersion(c.get()));
    EXPECT_TRUE(sloCOMPILER_IsOGL12Version(c.get()));
    c->langVersion = slmVERSION_ES100;
    EXPECT_FALSE(sloCOMPILER_IsVarnoVersion(c.get()));
    c->langVersion = slmVERSION_GL150;
    // The second argument says whether later versions count. 330 is refused by the 1.5 check with
    // false and accepted with true, while an exact match passes with false.
    EXPECT_TRUE(sloCOMPILER_IsOGL15VersionOrAbove(c.get(), false));
    c->langVersion = slmVERSION_GL330;
    EXPECT_FALSE(sloCOMPILER_IsOGL15VersionOrAbove(c.get(), false));
    EXPECT_TRUE(sloCOMPILER_IsOGL15VersionOrAbove(c.get(), true));
    EXPECT_TRUE(sloCOMPILER_IsOGL33VersionOrAbove(c.get(), false));
    EXPECT_FALSE(sloCOMPILER_IsOGL40VersionOrAbove(c.get(), true));
    c->langVersion = slmVERSION_GL400; // "or above" includes the version itself
    EXPECT_TRUE(sloCOMPILER_IsOGL40VersionOrAbove(c.get(), true));
    EXPECT_TRUE(sloCOMPILER_IsOGL33VersionOrAbove(c.get(), true));
    EXPECT_FALSE(sloCOMPILER_IsOGL42VersionOrAbove(c.get(), true));
    c->langVersion = slmVERSION_ES320;
    EXPECT_TRUE(sloCOMPILER_IsES31VersionOrAbove(c.get()));
    EXPECT_TRUE(sloCOMPILER_IsES32VersionOrAbove(c.get()));
    c->langVersion = slmVERSION_ES310;
    EXPECT_FALSE(sloCOMPILER_IsES32VersionOrAbove(c.get()));
    EXPECT_TRUE(sloCOMPILER_IsES30VersionOrAbove(c.get()));
    // This predicate has no "or above" in its name and means exactly 3.00, so 3.10 does not
    // satisfy it.
    EXPECT_FALSE(sloCOMPILER_IsES30Version(c.get()));
}

TEST(Extensions, AnyAndAllOfAPair) {
    BareCompiler c;
    // Element 0 of a pair is compared with extension1 and element 1 with extension2. The geometry
    // mask 0x104000 consists of the two bits 0x100000 and 0x4000.
    const uint32_t none[2] = {0, 0}, geometry[2] = {0x104000u, 0};
    c->extension1 = 0x4000u;
    // An empty requirement passes both the any and the all check, although no bit of it can be
    // found in the masks.
    EXPECT_TRUE(sloCOMPILER_ExtensionEnabled(c.get(), none));
    EXPECT_TRUE(sloCOMPILER_ExtensionAllEnabled(c.get(), none));
    EXPECT_TRUE(sloCOMPILER_ExtensionEnabled(c.get(), geometry));
    EXPECT_FALSE(sloCOMPILER_ExtensionAllEnabled(c.get(), geometry));
    // With true as last argument the check wants both bits, so the single bit 0x4000 that
    // satisfied ExtensionEnabled is not enough here.
    EXPECT_FALSE(sloCOMPILER_ExtensionEnabledCheck(c.get(), geometry, true));
    c->extension1 = 0x104000u;
    EXPECT_TRUE(sloCOMPILER_ExtensionAllEnabled(c.get(), geometry));
    EXPECT_EQ(sloCOMPILER_ExtensionRequirementEnabled(c.get(), 0), 0);
    // A 64-bit requirement keeps the extension1 bits in its low half and the extension2 bits in
    // its high half. -13 means that none of the wanted bits is on.
    EXPECT_EQ(sloCOMPILER_ExtensionRequirementEnabled(c.get(), (uint64_t)0x8u << 32), -13);
    c->extension2 = 0x8u;
    // One bit is enough: 0x1 is still missing from extension1, but 0x8 in extension2 satisfies the
    // requirement.
    EXPECT_EQ(sloCOMPILER_ExtensionRequirementEnabled(c.get(), (uint64_t)0x8u << 32 | 0x1u), 0);
    const uint32_t both[2] = {0x1u, 0x8u};
    // With false the call switches off the bits of the pair in both words.
    EXPECT_EQ(sloCOMPILER_EnableExtension(c.get(), both, false), 0);
    EXPECT_EQ(c->extension2, 0u);
    EXPECT_EQ(c->extension1 & 0x1u, 0u);
}

TEST(Extensions, BuiltinFunctionFollowsItsTableRequirement) {
    BareCompiler c;
    c->extension1 = 0;
    c->extension2 = 0;
    // A function every version has needs nothing.
    EXPECT_EQ(slGetBuiltinFunctionExtension("sin"), 0u);
    EXPECT_EQ(sloCOMPILER_BuiltinFuncEnabled(c.get(), "sin"), 0);
    // A function behind an extension is refused until one of its bits is on.
    const char *gated = nullptr;
    uint64_t requirement = 0;
    // The loop settles on the first name that has a requirement, so the test does not depend on
    // which of the four functions the table gates. The assertion after it fails if none does.
    for (const char *name : {"imageAtomicAdd", "texture2DLodEXT", "dFdx", "textureGather"}) {
        requirement = slGetBuiltinFunctionExtension(name);
        if (requirement != 0) {
            gated = name;
            break;
        }
    }
    ASSERT_NE(gated, nullptr);
    EXPECT_EQ(sloCOMPILER_BuiltinFuncEnabled(c.get(), gated), -13) << gated;
    // Turning on just one half of the requirement must be enough. The low half is used when it has
    // bits, otherwise the high half goes into extension2.
    if ((requirement & 0xFFFFFFFFu) != 0) {
        c->extension1 = (uint32_t)(requirement & 0xFFFFFFFFu);
    } else {
        c->extension2 = (uint32_t)(requirement >> 32);
    }
    EXPECT_EQ(sloCOMPILER_BuiltinFuncEnabled(c.get(), gated), 0) << gated;
}

TEST(Extensions, DefaultsComeFromTheCapabilityLists) {
    BareCompiler c;
    qxGetGLSLCaps()->esExtensions = "GL_EXT_geometry_shader GL_OES_standard_derivatives";
    // The names stand here without separators, and the uniform buffer and compatibility entries
    // are still recognized. The check below expects exactly their two bits, 0x8 and 0x100.
    qxGetGLSLCaps()->glExtensions =
        "GL_ARB_explicit_attrib_locationGL_ARB_uniform_buffer_objectGL_ARB_compatibility";
    // The preset bit must survive, which shows that defaults are added to the mask and do not
    // replace it.
    c->extension1 = 0x40u;
    EXPECT_EQ(sloCOMPILER_EnableDefaultExtensions(c.get()), 0);
    // Geometry is enabled; standard derivatives are not among the default rows.
    EXPECT_EQ(c->extension1, 0x40u | 0x104000u);
    // Explicit attribute locations wait for the shader's #extension directive.
    EXPECT_EQ(c->extension2, 0x8u | 0x100u);
    qxGetGLSLCaps()->esExtensions = nullptr;
    qxGetGLSLCaps()->glExtensions = nullptr;
}

TEST(Extensions, HardwareInverseTrigonometry) {
    BareCompiler c;
    // The saved value is a full copy of the shared capabilities and is written back at the end of
    // the test.
    qxHW_CAPS saved = *qxGetHWCaps();
    // Both flags 0x8 and 0x20 are needed for bit 0x80000000; with 0x8 alone, as set below, the bit
    // stays off.
    qxGetHWCaps()->featureFlags[4] = 0x8u | 0x20u;
    sloCOMPILER_EnableDefaultExtensions(c.get());
    EXPECT_NE(c->extension1 & 0x80000000u, 0u);
    // A second compiler is needed because the first already carries the bit in its own mask.
    BareCompiler d;
    qxGetHWCaps()->featureFlags[4] = 0x8u;
    sloCOMPILER_EnableDefaultExtensions(d.get());
    EXPECT_EQ(d->extension1 & 0x80000000u, 0u);
    *qxGetHWCaps() = saved;
}

TEST(Extensions, TablesHaveTheirRowsOnce) {
    // Rows are addressed by index, so inserting one ahead of these positions breaks the test even
    // when the contents are right.
    EXPECT_STREQ(slExtensionTableES[0].extension, "all");
    EXPECT_EQ(slExtensionTableES[0].bit, 0x4000159Fu);
    EXPECT_STREQ(slExtensionTableES[24].extension, "GL_ANDROID_extension_pack_es31a");
    EXPECT_STREQ(slExtensionTableDesktop[18].extension, "GL_TLM_default_tcs");
    // Desktop bit 0x4 stands for three ES bits, 0x10000, 0x8000 and 0x4000. A bit without a
    // companion, such as 0x2, gives 0.
    EXPECT_EQ(slGetDesktopExtensionCompanionES(0x4u), 0x1C000u);
    EXPECT_EQ(slGetDesktopExtensionCompanionES(0x2u), 0u);
}

TEST(Switches, SetAndRead) {
    BareCompiler c;
    sloCOMPILER_SetOutputInvariant(c.get(), 1);
    EXPECT_EQ(sloCOMPILER_GetOutputInvariant(c.get()), 1u);
    sloCOMPILER_SetScannerState(c.get(), 3);
    EXPECT_EQ(sloCOMPILER_GetScannerState(c.get()), 3u);
    // ExpandNorm has no setter in this test; it follows bit 0x10000 of compileFlags.
    c->compileFlags = 0x10000u;
    EXPECT_TRUE(sloCOMPILER_ExpandNorm(c.get()));
    // Passing false selects the compatibility profile, which sets state bit 0x10 and extension2
    // bit 0x100. Passing true clears the state bit again.
    EXPECT_EQ(sloCOMPILER_SetVersionProfile(c.get(), false), 0);
    EXPECT_NE(c->stateFlags & 0x10u, 0u);
    EXPECT_NE(c->extension2 & 0x100u, 0u);
    sloCOMPILER_SetVersionProfile(c.get(), true);
    EXPECT_EQ(c->stateFlags & 0x10u, 0u);
}

} // namespace
