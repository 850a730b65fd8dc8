// The tests' store of compiled SPIR-V modules: an entry is used only when it
// is whole and was made from the very source asked for, and nothing is taken
// from it when a judge tool is missing.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "glsl_spirv.h"

namespace {

/* A fragment program no other process has compiled: the case's name and
 * this process's id are in its text. */
std::string freshSource() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("#version 450\n// ") + t->test_suite_name() + "." + t->name() + " " +
           std::to_string(getpid()) +
           "\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(0.25); }\n";
}

std::string bytesOf(const std::vector<uint32_t> &w) {
    return std::string(reinterpret_cast<const char *>(w.data()), w.size() * 4);
}

void write(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(SpirvCache, EntryHoldsTheSourceAndTheModuleCompiled) {
    const std::string source = freshSource();
    const icdtest::spirvcache::Entry e = icdtest::spirvcache::entry(source.c_str(), "frag");
    ASSERT_TRUE(e.cacheable) << "glslangValidator and spirv-val must be on PATH";
    ASSERT_FALSE(e.path.empty()) << "the test program lies in a build folder";
    const std::vector<uint32_t> words = icdtest::glslToSpirv(source.c_str(), "frag");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], icdtest::spirvcache::kSpirvMagic);
    bool found = false;
    EXPECT_EQ(icdtest::spirvcache::readFile(e.path + ".src", &found), e.key);
    EXPECT_TRUE(found);
    EXPECT_EQ(icdtest::spirvcache::readFile(e.path + ".spv", &found), bytesOf(words));
    EXPECT_TRUE(found);
    EXPECT_EQ(icdtest::glslToSpirv(source.c_str(), "frag"), words) << "the kept module";
}

/* Entries a reader must not trust: the module planted under the source's
 * name is never returned, the program is compiled again instead. */
struct Planted {
    const char *name;
    bool sourceMatches;
    std::string module;
};

class BadEntries : public ::testing::TestWithParam<Planted> {};

TEST_P(BadEntries, AreCompiledAgain) {
    const Planted &p = GetParam();
    const std::string source = freshSource();
    const icdtest::spirvcache::Entry e = icdtest::spirvcache::entry(source.c_str(), "frag");
    ASSERT_TRUE(e.cacheable && !e.path.empty());
    write(e.path + ".spv", p.module);
    write(e.path + ".src", p.sourceMatches ? e.key : std::string("frag") + '\0' + "void main() {}");
    const std::vector<uint32_t> words = icdtest::glslToSpirv(source.c_str(), "frag");
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(words[0], icdtest::spirvcache::kSpirvMagic);
    EXPECT_NE(bytesOf(words), p.module) << "the planted module was used";
    bool found = false;
    EXPECT_EQ(icdtest::spirvcache::readFile(e.path + ".spv", &found), bytesOf(words))
        << "the entry is made again";
}

/* A module of another program: a whole SPIR-V header with the magic word. */
const std::string kOtherModule =
    std::string("\x03\x02\x23\x07\x00\x00\x01\x00", 8) + std::string(12, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cache, BadEntries,
    ::testing::Values(Planted{"OtherSource", false, kOtherModule},
                      Planted{"TornModule", true, std::string("\x03\x02\x23", 3)},
                      Planted{"WrongMagic", true, std::string(20, '\0')},
                      Planted{"EmptyModule", true, std::string()}),
    [](const ::testing::TestParamInfo<Planted> &i) { return std::string(i.param.name); });

/* With the judge gone, a program compiled and kept before fails again. */
TEST(SpirvCache, MissingToolFailsEvenForAKeptProgram) {
    const std::string source = freshSource();
    ASSERT_FALSE(icdtest::glslToSpirv(source.c_str(), "frag").empty());
    const char *was = std::getenv("PATH");
    const std::string path = was != nullptr ? was : "";
    setenv("PATH", "/nonexistent", 1);
    ::testing::TestPartResultArray failures;
    std::vector<uint32_t> words;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        words = icdtest::glslToSpirv(source.c_str(), "frag");
    }
    setenv("PATH", path.c_str(), 1);
    bool named = false;
    for (int i = 0; i < failures.size(); ++i)
        named = named || std::string(failures.GetTestPartResult(i).message())
                                 .find("glslangValidator must be installed") != std::string::npos;
    EXPECT_TRUE(named) << "the case fails on the missing tool";
    EXPECT_TRUE(words.empty()) << "no module without the tools";
}

} // namespace
