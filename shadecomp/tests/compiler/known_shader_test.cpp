// Known-shader substitution: the table, the text matcher (layout changes
// that keep the tokens match; comments, renamed identifiers, joined or split
// tokens and moved directive lines do not), the length gate, the shader
// kind, and the objects the builders hand back through qxCompileShader.
// The fixtures are the known sources as a caller would pass them; each is
// checked with glslangValidator.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kal_testctl.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "qx_glsl_known_shaders.h"
#include "tsc_testctl.h"

#ifndef SHADECOMP_KNOWN_DIR
#error "SHADECOMP_KNOWN_DIR must name the fixture folder"
#endif

namespace {

// One attribute or uniform a built shader must present. The compile test compares every field with
// the object, so these rows are exact expectations.
struct Symbol {
    const char *name;
    uint32_t type;
    uint32_t precision;
    uint32_t length; // array length, 1 for none
};

// Ties a fixture file to the table row it must match and to the object the row's builder must
// produce. The matcher tests use file, kind and row; the rest is for the compile tests.
struct Known {
    const char *file;
    // 1 for vertex, 2 for fragment. Tests add 6 to reach the second numbering, so 1 becomes 7 and
    // 2 becomes 8.
    uint32_t kind;
    int row;
    // Compared by index, so the order here must be the order in which the object lists its
    // symbols.
    std::vector<Symbol> attributes, uniforms;
    // An array output takes one entry per element, which is why v_half_direction appears twice in
    // mirada_lit.vert. The "#Position" or "#Color" entry has to come last, because the temp check
    // looks only at the final output.
    std::vector<const char *> outputs;
    uint32_t instructions;
    bool packed;
    // A negative value skips the check, as for procedural.frag.
    int32_t positionOrColorTemp; // of "#Position" / "#Color"; -1 not fixed
};

constexpr uint32_t M = qxSHADER_PRECISION_MEDIUM, H = qxSHADER_PRECISION_HIGH;
constexpr uint32_t F1 = qxSHADER_FLOAT_X1, F2 = qxSHADER_FLOAT_X2, F3 = qxSHADER_FLOAT_X3,
                   F4 = qxSHADER_FLOAT_X4, M3 = qxSHADER_FLOAT_3X3, M4 = qxSHADER_FLOAT_4X4,
                   CUBE = qxSHADER_SAMPLER_CUBIC;

// Used by both procedural vertex entries, whose rows share one builder and so must give the same
// interface.
const std::vector<Symbol> kProceduralVertexInputs = {
    {"myVertex", F4, H, 1},  {"myVertex1", F4, H, 1}, {"myVertex2", F4, H, 1},
    {"myVertex3", F4, H, 1}, {"myVertex4", F4, H, 1},
};
// The skinned shaders both begin with these inputs; the lit one appends its own through Join, so
// the order here fixes the first three indices of each.
const std::vector<Symbol> kSkin = {
    {"atrVertex", F4, M, 1}, {"atrBoneIndex", F4, H, 1}, {"atrBoneWeight", F4, H, 1}};
const std::vector<Symbol> kSkinUniforms = {
    {"uniModelViewProjectionMatrix", M4, H, 1}, {"uniBonesM", M3, H, 32}, {"uniBonesT", F3, H, 32}};

// Takes the first list by value and extends that copy, so the shared constants stay unchanged. The
// result keeps all of a before b, which the index-wise comparison depends on.
std::vector<Symbol> Join(std::vector<Symbol> a, const std::vector<Symbol> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The list is built once, on the first call, and handed out by reference, so references taken in
// the tests' loops stay valid. Each entry's row equals its position in the list.
const std::vector<Known> &Shaders() {
    static const std::vector<Known> shaders = {
        {"procedural_es.vert",
         1,
         0,
         kProceduralVertexInputs,
         {{"time", F1, M, 1}},
         {"vVertex", "vVertex1", "vVertex2", "vVertex3", "vVertex4", "#Position"},
         136,
         false,
         155},
        {"procedural_desktop.vert",
         1,
         1,
         kProceduralVertexInputs,
         {{"time", F1, M, 1}},
         {"vVertex", "vVertex1", "vVertex2", "vVertex3", "vVertex4", "#Position"},
         136,
         false,
         155},
        {"procedural.frag",
         2,
         2,
         {{"vVertex", F4, M, 1},
          {"vVertex1", F4, M, 1},
          {"vVertex2", F4, M, 1},
          {"vVertex3", F4, M, 1},
          {"vVertex4", F4, M, 1}},
         {{"time", F1, M, 1}},
         {"#Color"},
         125,
         false,
         -1},
        {"egypt_iris.frag",
         2,
         3,
         {},
         {{"uniSamplerCubeRad", CUBE, M, 1},
          {"uniSamplerCubeRad2", CUBE, M, 1},
          {"uniSamplerCubeDistance", F1, M, 1},
          {"uniSamplerCubeDistance2", F1, M, 1},
          {"uniViewDir", F3, M, 1}},
         {"#Color"},
         22,
         true,
         16},
        {"egypt_skinned.vert", 1, 4, kSkin, kSkinUniforms, {"#Position"}, 42, true, 41},
        {"egypt_skinned_lit.vert",
         1,
         5,
         Join(kSkin, {{"atrNormal", F3, M, 1},
                      {"atrTexcoordColor", F2, M, 1},
                      {"atrTexcoordBump", F2, M, 1},
                      {"atrTangent", F3, M, 1}}),
         Join(kSkinUniforms, {{"uniWorldModelMatrix", M4, H, 1},
                              {"uniWorldNormalMatrix", M3, H, 1},
                              {"uniWorldCameraPos", F4, H, 1},
                              {"uniSunShadowMatrix", M4, M, 1}}),
         {"varTexcoordColor", "varTexcoordBump", "varWorldNormal", "varWorldTangent",
          "varWorldBiTangent", "varWorldEyeDir", "varVertex2", "#Position"},
         81,
         true,
         43},
        {"mirada_lit.vert",
         1,
         6,
         {{"fm_position", F3, H, 1}, {"fm_normal", F3, M, 1}, {"fm_color", F3, M, 1}},
         {{"fm_local_to_clip_matrix", M4, H, 1},
          {"fm_local_to_world_matrix", M4, H, 1},
          {"fm_view_position", F4, H, 1},
          {"fm_light_position", F4, H, 2},
          {"fm_light_direction", F4, H, 2}},
         {"v_normal_v_distance", "v_half_direction", "v_half_direction", "v_color",
          "v_light_direction", "#Position"},
         30,
         true,
         5},
        {"shader2499.frag",
         2,
         7,
         {{"v_normal_v_distance", F4, M, 1},
          {"v_half_direction", F3, M, 2},
          {"v_color", F3, M, 1},
          {"v_light_direction", F3, M, 1}},
         {{"fm_exposure", F4, M, 1},
          {"fm_light_ambient_color", F4, M, 1},
          {"fm_light_color", F4, M, 2},
          {"fm_light_direction", F4, M, 2},
          {"fm_delta_diffuse_color", F4, M, 1},
          {"fm_delta_specular_color", F4, M, 1},
          {"fm_delta_specular_exponent", F4, M, 1},
          {"fm_ambient_diffuse_color", F4, M, 1},
          {"fm_render_pass_fog_parameters", F4, M, 1},
          {"fm_render_pass_fog_color", F4, M, 1}},
         {"#Color"},
         30,
         true,
         26},
    };
    return shaders;
}

// Binary mode keeps the bytes as stored, since length and line ends matter to the matcher and the
// CRC. A file that cannot be opened gives an empty string rather than an error, so callers that
// need the text must check for that.
std::string Fixture(const char *file) {
    std::ifstream in(std::string(SHADECOMP_KNOWN_DIR) + "/" + file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Swaps either every occurrence or, with all set to false, just the first. The search text must
// not be empty, because an empty string is found at every position and the loop would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to,
                    bool all = true) {
    // The next search starts after the inserted text. For "a\nb" with "\n" turned into "\r\n", the
    // hit is at 1 and the search resumes at 3; resuming at 1 or 2 would find the new "\n" again
    // and never finish.
    for (size_t at = text.find(from); at != std::string::npos;
         at = all ? text.find(from, at + to.size()) : std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Returns the row itself, so tests can compare addresses with compiledShaders entries and tell
// which row matched, not just that one did.
const slsCOMPILED_SHADER *Find(const std::string &text, uint32_t kind) {
    return slFindKnownShader(text.c_str(), static_cast<uint32_t>(text.size()), kind);
}

TEST(KnownShaderTable, RowsHaveTheirLengthsAndEndWithATerminator) {
    struct Row {
        uint32_t minLength;
        size_t stored, continuation;
        uint32_t kind;
    };
    // The minimum is larger than the stored text in every row: row 0 stores 685 + 1341 = 2026
    // characters against a minimum of 2115, and row 3 stores 572 against 604. The padding
    // arithmetic in ShorterThanTheRowMinimumIsNotTried relies on this.
    const Row rows[] = {{2115, 685, 1341, 1}, {2190, 754, 1341, 1}, {1795, 1705, 0, 2},
                        {604, 572, 0, 2},     {700, 661, 0, 1},     {1738, 1666, 0, 1},
                        {1683, 1575, 0, 1},   {2499, 2392, 0, 2}};
    for (size_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        const slsCOMPILED_SHADER &r = compiledShaders[i];
        // Stops here if the table ends early, before strlen would be given the terminator's null
        // source.
        ASSERT_NE(r.build, nullptr);
        EXPECT_EQ(r.minLength, rows[i].minLength);
        EXPECT_EQ(std::strlen(r.source), rows[i].stored);
        EXPECT_EQ(r.continuation ? std::strlen(r.continuation) : 0u, rows[i].continuation);
        EXPECT_EQ(r.kind, rows[i].kind);
    }
    // These compare pointers, not contents: the ES and desktop rows must share one tail and one
    // builder and differ only in their heads.
    EXPECT_EQ(compiledShaders[0].continuation, compiledShaders[1].continuation);
    EXPECT_EQ(compiledShaders[0].build, compiledShaders[1].build);
    // Row 8 is the terminator, so a ninth shader has to go before it and the row numbers in this
    // test have to move with it.
    EXPECT_EQ(compiledShaders[8].build, nullptr);
    EXPECT_EQ(compiledShaders[8].source, nullptr);
    EXPECT_EQ(compiledShaders[8].minLength, 0u);
}

TEST(KnownShaderFixtures, AreValidShadersForAnIndependentCompiler) {
    // The environment variable picks another binary; unset or empty falls back to the one on the
    // PATH.
    const char *tool = std::getenv("GLSLANG_VALIDATOR");
    if (!tool || !*tool)
        tool = "glslangValidator";
    // A missing tool fails the test instead of skipping it, so the fixtures cannot go unchecked
    // without notice.
    if (std::system((std::string(tool) + " --version > /dev/null 2>&1").c_str()) != 0)
        FAIL() << "glslangValidator is not installed";
    for (const Known &k : Shaders()) {
        SCOPED_TRACE(k.file);
        // The validator takes the shader stage from the file extension, so fixtures must keep
        // their .vert and .frag names.
        std::string cmd =
            std::string(tool) + " " + SHADECOMP_KNOWN_DIR + "/" + k.file + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

TEST(KnownShaderMatcher, EachSourceMatchesItsRowInAnyLayoutThatKeepsItsTokens) {
    for (const Known &k : Shaders()) {
        SCOPED_TRACE(k.file);
        const std::string text = Fixture(k.file);
        // An unreadable fixture stops the test here, rather than showing up as a series of failed
        // matches.
        ASSERT_FALSE(text.empty());
        const slsCOMPILED_SHADER *row = &compiledShaders[k.row];
        EXPECT_EQ(Find(text, k.kind), row);
        EXPECT_EQ(Find(Replace(text, "\n", "\r\n"), k.kind), row);
        EXPECT_EQ(Find(Replace(text, "\n", "\n\t \r\n"), k.kind), row);
        // The inner call runs first: "f(a, b)" becomes "f(a ,  b)" and then "f( a ,  b)". Space is
        // added only between tokens, so the row must still match.
        EXPECT_EQ(Find(Replace(Replace(text, ",", " , "), "(", "( "), k.kind), row);
        // Only an "=" with a space on both sides is touched, so "+=" stays whole and no two tokens
        // are joined into one.
        EXPECT_EQ(Find(Replace(text, " = ", "="), k.kind), row);
        EXPECT_EQ(Find("\n\n  " + text + " \r\n\t\n", k.kind), row);
        // Kinds 7 and 8 stand for vertex and fragment shaders.
        EXPECT_EQ(Find(text, k.kind + 6), row);
    }
}

// Each case edits one spot of a source that otherwise matches, and the lookup must then find no
// row at all, not merely a different one.
TEST(KnownShaderMatcher, ChangedTokensDoNotMatch) {
    struct Change {
        const char *file;
        const char *from, *to;
    };
    // The "t1me" case keeps the length of the text, so it is the token comparison and not the
    // length gate that has to reject it.
    const Change changes[] = {
        {"egypt_iris.frag", "void main()", "// known\nvoid main()"},
        {"egypt_iris.frag", "void main()", "/* known */ void main()"},
        {"egypt_iris.frag", "uniViewDir;", "uniViewDir; // view"},
        {"egypt_iris.frag", "uniViewDir", "uniViewDirection"},
        {"shader2499.frag", "fm_exposure", "fm_Exposure"},
        {"procedural.frag", "time", "t1me"},
        {"egypt_skinned.vert", "highp mat4", "highpmat4"},
        {"procedural_es.vert", "highp float", "highpfloat"},
        {"procedural_es.vert", "highp float", "high p float"},
        {"procedural_es.vert", "0.5", "0. 5"},
        {"procedural_es.vert", "h += ", "h + = "},
        {"mirada_lit.vert", "1.0", "1.00"},
        // Directive lines must stay lines of their own.
        {"procedural_es.vert", "GL_ES\n", "GL_ES "},
        {"procedural_es.vert", "#ifdef GL_ES", "#ifdef\nGL_ES"},
        {"procedural_es.vert", "float;\n#endif", "float; #endif"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.from + " -> " + c.to);
        const std::string text = Fixture(c.file);
        // Guards the table against edits that no longer apply. Without it the text would stay
        // unchanged and match, and the failure would look like a matcher that is too lenient.
        ASSERT_NE(text.find(c.from), std::string::npos);
        // Changes the first occurrence only, so a single differing token must be enough to lose
        // the match.
        const std::string changed = Replace(text, c.from, c.to, false);
        const slsCOMPILED_SHADER *row = nullptr;
        // Supplies the kind belonging to the file. A new case must name a file listed in
        // Shaders(), since otherwise no lookup runs and row simply stays null.
        for (const Known &k : Shaders())
            if (std::strcmp(k.file, c.file) == 0)
                row = Find(changed, k.kind);
        EXPECT_EQ(row, nullptr);
    }
}

TEST(KnownShaderMatcher, TrailingTextOtherThanWhitespaceDoesNotMatch) {
    const std::string text = Fixture("mirada_lit.vert");
    EXPECT_NE(Find(text + "   \n\n", 1), nullptr);
    EXPECT_EQ(Find(text + ";", 1), nullptr);
    EXPECT_EQ(Find(text + "x", 1), nullptr);
    EXPECT_EQ(Find(text.substr(0, text.size() - 3), 1), nullptr);
}

TEST(KnownShaderMatcher, TheDesktopVariantMatchesOnlyItsOwnRow) {
    const std::string es = Fixture("procedural_es.vert");
    const std::string desktop = Fixture("procedural_desktop.vert");
    EXPECT_EQ(Find(es, 1), &compiledShaders[0]);
    EXPECT_EQ(Find(desktop, 1), &compiledShaders[1]);
    // Calls the text comparison directly, so neither the length gate nor the kind can be what
    // keeps the desktop source off row 0.
    EXPECT_FALSE(slKnownShaderTextMatches(desktop.c_str(), desktop.size(),
                                          compiledShaders[0].source,
                                          compiledShaders[0].continuation));
}

// Row 0 stores a head of 685 characters, so 2000 added spaces give 2685, well past its minimum of
// 2115. The rejection therefore has to come from the missing tail.
TEST(KnownShaderMatcher, TheSharedTailIsRequired) {
    // The head alone, padded past the row's minimum length, is no shader.
    std::string head = std::string(slKnownProceduralVertexEsHead) + std::string(2000, ' ');
    EXPECT_EQ(Find(head, 1), nullptr);
    EXPECT_FALSE(slKnownShaderTextMatches(head.c_str(), head.size(), slKnownProceduralVertexEsHead,
                                          slKnownProceduralVertexTail));
}

TEST(KnownShaderMatcher, ShorterThanTheRowMinimumIsNotTried) {
    // The stored text itself is the shortest form of each source.
    for (int i = 2; i < 8; i++) {
        SCOPED_TRACE(i);
        const slsCOMPILED_SHADER &r = compiledShaders[i];
        const std::string text = r.source;
        // Shows that the text itself matches, so the null result on the next lookup can only come
        // from the length gate.
        EXPECT_TRUE(slKnownShaderTextMatches(text.c_str(), text.size(), r.source, nullptr));
        EXPECT_EQ(Find(text, r.kind), nullptr);
        // Newlines fill the gap up to exactly the minimum, for instance 604 - 572 = 32 of them for
        // row 3. The subtraction is unsigned, so the stored text must not be longer than the
        // minimum.
        std::string padded = text + std::string(r.minLength - text.size(), '\n');
        EXPECT_EQ(Find(padded, r.kind), &r);
        // The minimum is inclusive: 604 characters match row 3 and 603 do not, although both hold
        // the same tokens.
        EXPECT_EQ(Find(padded.substr(0, r.minLength - 1), r.kind), nullptr);
    }
}

TEST(KnownShaderMatcher, TheCallerKindMustBeTheBuildersKind) {
    for (const Known &k : Shaders()) {
        SCOPED_TRACE(k.file);
        const std::string text = Fixture(k.file);
        const uint32_t other = k.kind == 1 ? 2 : 1;
        // For a vertex source this tries 2, 8, 3, 9, 10 and 11. The first two are the fragment
        // numbers in both numberings, and the others belong to neither stage.
        for (uint32_t kind : {other, other + 6, 3u, 9u, 10u, 11u})
            EXPECT_EQ(Find(text, kind), nullptr) << kind;
    }
}

TEST(KnownShaderMatcher, TheSizeBoundsTheComparison) {
    const std::string text = Fixture("egypt_skinned.vert");
    std::string withTail = text + "garbage";
    // The buffer runs on past the given size, so the match must end at the size and not at the
    // terminating null.
    EXPECT_NE(slFindKnownShader(withTail.c_str(), static_cast<uint32_t>(text.size()), 1), nullptr);
}

// Gives each test a freshly initialized compiler with the patch check switched on, and the count
// of live shaders from which leaks are measured.
class KnownShaderCompile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps a value inherited from the caller's environment from influencing the compile.
        unsetenv("TLM_GLSL_DUMP");
        kal_testctl_reset();
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        // Must come after tsc_testctl_reset; tests that reset again also switch this on again
        // before compiling.
        tsc_testctl_set_do_patch(1);
        qxSetClientApiVersion(3);
        // Taken after initialization, so shaders alive by then do not count as leaks.
        baseShaders_ = tsc_testctl_live_shaders();
    }
    void TearDown() override { qxFinalizeCompiler(); }

    qxeSTATUS Compile(uint32_t kind, const std::string &text, qxSHADER **shader, char **log) {
        return qxCompileShader(kind, static_cast<uint32_t>(text.size()), text.c_str(), shader, log);
    }
    int64_t baseShaders_ = 0;
};

TEST_F(KnownShaderCompile, BuildersPresentTheirInterfaceWithoutTheLock) {
    for (const Known &k : Shaders()) {
        SCOPED_TRACE(k.file);
        // Compiles a form that differs from the fixture in its bytes but not in its tokens. The id
        // check below then shows that the CRC covers the caller's text and not the stored text.
        const std::string text = Replace(Fixture(k.file), "\n", "\r\n");
        // Read before the compile: an unchanged count afterwards is the evidence that the builder
        // path ran and the front end did not.
        const uint64_t locks = kal_testctl_fe_locks();
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        ASSERT_EQ(Compile(k.kind + 6, text, &shader, &log), 0);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(log, nullptr);
        EXPECT_EQ(kal_testctl_fe_locks(), locks);
        // Compiled as 7 or 8, but the object reports 1 or 2.
        EXPECT_EQ(shader->type, k.kind);
        // The shift binds tighter than the "or", so a vertex shader gives 0x00015345 and a
        // fragment shader 0x00025345.
        EXPECT_EQ(shader->compilerVersion[0], k.kind << 16 | 0x5345u);
        EXPECT_EQ(shader->compilerVersion[1], 0x01010000u);
        // The value SetUp passed to qxSetClientApiVersion.
        EXPECT_EQ(shader->clientApiVersion, 3u);
        EXPECT_EQ(shader->id,
                  static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(text.data()),
                                              static_cast<uInt>(text.size()))));
        EXPECT_EQ(shader->codeCount, k.instructions);
        EXPECT_EQ(shader->packed != 0, k.packed);
        // The counts are asserted, not just expected, because the loops index the object's arrays
        // by the expected sizes.
        ASSERT_EQ(shader->attributeCount, k.attributes.size());
        for (size_t i = 0; i < k.attributes.size(); i++) {
            EXPECT_STREQ(shader->attributes[i].name, k.attributes[i].name);
            EXPECT_EQ(shader->attributes[i].dataType, k.attributes[i].type) << i;
            EXPECT_EQ(shader->attributes[i].precision, k.attributes[i].precision) << i;
            EXPECT_EQ(shader->attributes[i].arrayLength, k.attributes[i].length) << i;
        }
        ASSERT_EQ(shader->uniformCount, k.uniforms.size());
        for (size_t i = 0; i < k.uniforms.size(); i++) {
            EXPECT_STREQ(shader->uniforms[i].name, k.uniforms[i].name);
            EXPECT_EQ(shader->uniforms[i].dataType, k.uniforms[i].type) << i;
            EXPECT_EQ(shader->uniforms[i].precision, k.uniforms[i].precision) << i;
            EXPECT_EQ(shader->uniforms[i].arraySize, k.uniforms[i].length) << i;
        }
        ASSERT_EQ(shader->outputCount, k.outputs.size());
        for (size_t i = 0; i < k.outputs.size(); i++)
            EXPECT_STREQ(shader->outputs[i].name, k.outputs[i]);
        // Safe from underflow because the count was just asserted equal to a list that has at
        // least one name in every entry.
        const qxOUTPUT &last = shader->outputs[shader->outputCount - 1];
        if (k.positionOrColorTemp >= 0) {
            EXPECT_EQ(last.tempIndex, static_cast<uint32_t>(k.positionOrColorTemp));
        }
        // Every instruction reads only symbols the object has.
        for (uint32_t i = 0; i < shader->codeCount; i++) {
            const qxSL_INSTRUCTION &c = shader->code[i];
            for (uint32_t s = 0; s < c.sourceCount; s++) {
                if (c.source[s].kind == qxSL_SOURCE_ATTRIBUTE) {
                    EXPECT_LT(c.source[s].index, shader->attributeCount) << i;
                }
                if (c.source[s].kind == qxSL_SOURCE_UNIFORM) {
                    EXPECT_LT(c.source[s].index, shader->uniformCount) << i;
                }
            }
        }
        // Each object is released inside the loop, so the final count returns to the baseline only
        // if no builder leaves one behind.
        EXPECT_EQ(qxSHADER_Destroy(shader), 0);
    }
    EXPECT_EQ(tsc_testctl_live_shaders(), baseShaders_);
}

TEST_F(KnownShaderCompile, ProceduralOutputsSitAtTheDefaultLocations) {
    qxSHADER *shader = nullptr;
    ASSERT_EQ(Compile(1, Fixture("procedural_es.vert"), &shader, nullptr), 0);
    ASSERT_EQ(shader->outputCount, 6u);
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(shader->outputs[i].location, static_cast<int32_t>(i));
        // The five varyings use temps 0 to 4, matching their locations. "#Position" is left out
        // since it has location 5 but temp 155.
        if (i < 5) {
            EXPECT_EQ(shader->outputs[i].tempIndex, i);
        }
    }
    qxSHADER_Destroy(shader);
}

TEST_F(KnownShaderCompile, WithoutThePatchCheckTheSourceIsCompiled) {
    tsc_testctl_set_do_patch(0);
    const uint64_t locks = kal_testctl_fe_locks();
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    // The front end compiles it (texture lookups included) into an object
    // of its own.
    EXPECT_EQ(Compile(2, Fixture("egypt_iris.frag"), &shader, &log), 0) << (log ? log : "");
    EXPECT_NE(shader, nullptr);
    // The rising lock count is what tells a real compile from a substitution, since both return 0
    // and an object.
    EXPECT_GT(kal_testctl_fe_locks(), locks);
    if (shader)
        qxSHADER_Destroy(shader);
    qxoOS_Free(nullptr, log);
}

TEST_F(KnownShaderCompile, AKnownSourceOfAnotherKindIsCompiled) {
    const uint64_t locks = kal_testctl_fe_locks();
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    // The front end takes the lock; the substitution would not.
    Compile(8, Fixture("procedural_es.vert"), &shader, &log);
    EXPECT_GT(kal_testctl_fe_locks(), locks);
    qxSHADER_Destroy(shader);
    qxoOS_Free(nullptr, log);
}

TEST_F(KnownShaderCompile, ABuilderFailureEndsTheCompileAndFreesTheObject) {
    // Fails at the start, in the middle and at the end of the build; 42 is the instruction count
    // expected for egypt_skinned.vert, so the last case leaves an almost finished object to free.
    for (uint64_t nth : {1u, 20u, 42u}) {
        SCOPED_TRACE(nth);
        // Clears the failure armed in the previous round and, with it, the patch setting, which is
        // why the next call sets it again.
        tsc_testctl_reset();
        tsc_testctl_set_do_patch(1);
        tsc_testctl_fail_call(TSC_SVC_ADD_CODE, nth, -7, 0);
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        // The builder's own code must come back unchanged. Falling back to the front end after a
        // failed build would return something else.
        EXPECT_EQ(Compile(1, Fixture("egypt_skinned.vert"), &shader, &log), -7);
        EXPECT_EQ(shader, nullptr);
        EXPECT_EQ(log, nullptr);
        EXPECT_EQ(tsc_testctl_live_shaders(), baseShaders_);
    }
    tsc_testctl_reset();
    tsc_testctl_set_do_patch(1);
    // Repeats the check for a failure while symbols are being added, with a different code so that
    // a result left from the loop above cannot pass for it.
    tsc_testctl_fail_call(TSC_SVC_ADD_SYMBOL, 3, -5, 0);
    qxSHADER *shader = nullptr;
    EXPECT_EQ(Compile(2, Fixture("shader2499.frag"), &shader, nullptr), -5);
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(tsc_testctl_live_shaders(), baseShaders_);
}

} // namespace
