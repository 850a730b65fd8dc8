// Preprocessor: tokenizer, macros, directives, #if evaluation, the token
// hand-out to the scanner, bounds on hostile input and the text dump.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../param_names.h"
#include "kal_testctl.h"
#include "pp_fixture.h"
#include "qx_glsl_expression.h"

namespace {

// The cases feed short sources through a PPContext and compare token texts, status, line numbers
// and log. Tables drive the tokenizer, macro, directive and #if groups, and the log text is
// checked because many different errors share status -2000. Later tests call the evaluator's
// arithmetic and the driver functions directly, feed in hostile input, and read the dump file
// written during preprocessing. Capability lists and optimizer options are shared between
// contexts, so a test that sets them also resets them.
bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---- tokenizer ----------------------------------------------------------

struct TokenCase {
    const char *source;
    // Exact texts as handed out, including the single leading space that stands for white space in
    // front of a token.
    std::vector<std::string> texts;
};

// PrintToString escapes newlines and tabs, so a multi-line source stays readable on one line of
// the test report.
void PrintTo(const TokenCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.source));
}

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

// The raw texts are compared, not Words(), because the blanks are part of what is tested: "a\nb"
// must give "a" and " b".
TEST_P(Tokenizer, SplitsAndJoinsAsWritten) {
    PPContext ctx(kApiES2);
    PPRun r = ctx.Run(GetParam().source);
    EXPECT_EQ(r.status, 0) << ctx.Log();
    EXPECT_EQ(r.texts, GetParam().texts) << GetParam().source;
}

// Operators take the longest match, so "a<<=b" has "<<=" as one token. The suffix of "1.0f" is
// split off under ES 1.00. In ".5e-3 .x" the first dot starts a number, since a digit follows, and
// the second is a token by itself.
INSTANTIATE_TEST_SUITE_P(Cases, Tokenizer,
                         ::testing::Values(
                             // A comment yields no token and no blank of its own.
                             TokenCase{"int/**/x;", {"int", "x", ";"}},
                             TokenCase{"int /**/x;", {"int", " x", ";"}},
                             // Octal roll-back at the first 8 or 9 unless a float follows.
                             TokenCase{"0129", {"012", "9"}}, TokenCase{"0129.5", {"0129.5"}},
                             TokenCase{"09e1", {"09e1"}}, TokenCase{"08", {"0", "8"}},
                             TokenCase{"0x1F 0", {"0x1F", " 0"}}, TokenCase{"1.0f", {"1.0", "f"}},
                             TokenCase{".5e-3 .x", {".5e-3", " .", "x"}},
                             TokenCase{"a<<=b>>c", {"a", "<<=", "b", ">>", "c"}},
                             TokenCase{"a^^b||c&=d", {"a", "^^", "b", "||", "c", "&=", "d"}},
                             TokenCase{"a\nb", {"a", " b"}},
                             // A line continuation outside comments joins the lines.
                             TokenCase{"ab\\\ncd", {"abcd"}},
                             TokenCase{"a // x \\\nb", {"a", " b"}},
                             // Continuations inside numbers and after a CR LF; blanks
                             // of every kind before a token.
                             TokenCase{"ab\\\r\ncd 12\\\n34 0x1\\\nF", {"abcd", " 1234", " 0x1F"}},
                             TokenCase{"a \t\v\f b\t\n c", {"a", " b", " c"}},
                             TokenCase{"a\r\nb\rc", {"a", " b", " c"}}),
                         [](const ::testing::TestParamInfo<TokenCase> &info) {
                             // Many sources contain few characters that a test name may hold, so
                             // the row index is passed along to keep the names distinct.
                             return CaseName(info.param.source, info.index);
                         });

TEST(TokenizerErrors, LoneHexPrefixIsUnclassified) {
    PPContext ctx;
    PPRun r = ctx.Run("int a = 0x;");
    EXPECT_EQ(r.status, -2000);
    // The message is matched literally, including its spelling, so rewording it in the
    // preprocessor means changing this string as well.
    EXPECT_TRUE(Contains(ctx.Log(),
                         "internal error : ppoBYTE_INPUT_STREAM_GetToken : Unhandle the type "
                         "of the token genetated : 0x"))
        << ctx.Log();
}

TEST(TokenizerErrors, OverlongIdentifierIsSplitWithAnError) {
    PPContext ctx;
    // Of the 1050 characters the first 1048 fill one token and the remaining two form the next.
    // The error goes to the log, yet both pieces are still delivered.
    PPRun r = ctx.Run(std::string(1050, 'a'));
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].size(), 1048u);
    EXPECT_EQ(r.texts[1], "aa");
    EXPECT_TRUE(Contains(ctx.Log(),
                         "error : The limitation of the length of one token inputStream : "
                         "1048, please contact your compiler provider to get help."));
}

TEST(TokenizerErrors, IllegalCharacterOnlyInProcessedText) {
    {
        PPContext ctx;
        // The same character is an error here in live text but is ignored in the second block,
        // where it stands in comments and in a skipped #if section.
        PPRun r = ctx.Run("int $x;");
        EXPECT_EQ(r.status, -2000);
        EXPECT_TRUE(
            Contains(ctx.Log(), "(1:0) : error : illegal character : '$', hex value is 24h"))
            << ctx.Log();
    }
    {
        PPContext ctx;
        PPRun r = ctx.Run("/* $ */ int x; // $\n#if 0\n$ x $\n#endif\n");
        EXPECT_EQ(r.status, 0) << ctx.Log();
        EXPECT_EQ(r.Words(), "int x ;");
    }
}

TEST(TokenizerErrors, ByteFFInsideSourceIsAnErrorNotTheEnd) {
    PPContext ctx;
    // Stored in a signed char, byte 0xFF equals -1, the usual end-of-file value. Confusing the two
    // would end the source silently after "int a;". The blank after \xff also keeps the escape
    // from taking in more characters.
    PPRun r = ctx.Run(std::string("int a;\xff int b;"));
    EXPECT_EQ(r.status, -2000);
    EXPECT_TRUE(Contains(ctx.Log(), "hex value is ffh")) << ctx.Log();
}

TEST(TokenizerErrors, UnterminatedBlockComment) {
    PPContext ctx;
    // Reaching the end inside a comment must fail; otherwise the rest of a shader could vanish
    // without a word.
    PPRun r = ctx.Run("int a; /* open");
    EXPECT_EQ(r.status, -2000);
    EXPECT_TRUE(Contains(ctx.Log(), "error : Unexpected end of file, maybeyou forget */."));
}

TEST(Tokenizer, LineContinuationInLineCommentDependsOnVersion) {
    // The backslash decides whether the second line belongs to the comment. At 1.00 the comment
    // ends at the newline and "int x;" survives with a warning; at 3.00 the comment goes on and
    // nothing is left.
    const std::string src = "// note \\\nint x;";
    {
        PPContext ctx(kApiES2);
        PPRun r = ctx.Run(src);
        EXPECT_EQ(r.Words(), "int x ;");
        EXPECT_TRUE(Contains(ctx.Log(), "warning : single-line comment contains line-continuation "
                                        "character, ignore the line-continuation character"));
    }
    {
        PPContext ctx(kApiES3);
        // Set by hand because the fixture starts each ES context at version 1.00, whatever API it
        // is given.
        ctx.c->langVersion = slmVERSION_ES300;
        PPRun r = ctx.Run(src);
        EXPECT_TRUE(r.texts.empty()) << r.Joined();
    }
}

TEST(Tokenizer, LinesCountedAcrossStringsAndLoneCarriageReturn) {
    PPContext ctx;
    PPRun r = ctx.Run(std::vector<std::string>{"a\n", "", "b\rc\nd"});
    EXPECT_TRUE(Contains(ctx.Log(), "warning : file string : 1's length is zero"));
    ASSERT_EQ(r.Words(), "a b c d");
    EXPECT_EQ(r.lines, (std::vector<uint32_t>{1, 2, 2, 3}));
}

// ---- macros ---------------------------------------------------------------

struct MacroCase {
    uint32_t api;
    const char *source;
    const char *words;   // expected tokens joined by blanks
    int32_t status;      // expected Parse status
    const char *logPart; // expected part of the log, or ""
};

void PrintTo(const MacroCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.source));
}

class Macros : public ::testing::TestWithParam<MacroCase> {};

TEST_P(Macros, Expand) {
    const MacroCase &m = GetParam();
    PPContext ctx(m.api);
    PPRun r = ctx.Run(m.source);
    EXPECT_EQ(r.status, m.status) << m.source << "\n" << ctx.Log();
    // Words are compared only on success, because a failing run may have handed out tokens before
    // the error.
    if (m.status == 0) {
        EXPECT_EQ(r.Words(), m.words) << m.source;
    }
    // An empty logPart is found in any text, so rows without an expected message pass this check.
    EXPECT_TRUE(Contains(ctx.Log(), m.logPart)) << m.source << "\n" << ctx.Log();
}

// An expansion is scanned again with the source behind it: G(F) leaves F, which then takes "(2)"
// and gives "( 2 )". A name under expansion is not expanded again, so F(1) passes through G and
// stops at "F ( 1 )". A macro declared with empty parentheses expands even without them, while
// F(x) without arguments stays as F. Redefinition is accepted when only the blanks differ. Text
// behind the name in #undef comes out as ordinary tokens, hence "Y X".
INSTANTIATE_TEST_SUITE_P(
    Cases, Macros,
    ::testing::Values(
        MacroCase{kApiES2, "#define A A + 1\nA", "A + 1", 0, ""},
        MacroCase{kApiES2, "#define F(x) G(x)\n#define G(y) F(y)\nF(1)", "F ( 1 )", 0, ""},
        MacroCase{kApiES2, "#define F() 7\nF() F", "7 7", 0, ""},
        MacroCase{kApiES2, "#define F() 7\nF(1)", "", -2000,
                  "too many actual parameters for macro 'F'."},
        MacroCase{kApiES2, "#define F(a,b) a b\nF(1)", "1", 0,
                  "warning : not enough actual parameters for macro 'F'."},
        MacroCase{kApiES2, "#define F(a,b) a b\nF()", "", 0, "not enough actual parameters"},
        MacroCase{kApiES2, "#define F(a,b) a b\nF(1,2,3)", "", -2000,
                  "too many actual parameters for macro 'F'."},
        MacroCase{kApiES2, "#define F(a,b) a-b\nF(1,\n2)", "1 - 2", 0, ""},
        MacroCase{kApiES2, "#define F(x) x\nF", "F", 0, ""},
        MacroCase{kApiES2, "#define F(x) x + 1\nF(F(1))", "1 + 1 + 1", 0, ""},
        MacroCase{kApiES2, "#define F(x) (x)\n#define G(y) y\nG(F)(2)", "( 2 )", 0, ""},
        MacroCase{kApiGL, "#define CAT(a,b) a##b\nCAT(x,1)", "x1", 0, ""},
        MacroCase{kApiES2, "#define CAT(a,b) a##b\nCAT(x,1)", "x # # 1", 0, ""},
        MacroCase{kApiGL, "#define CAT(a,b) a ## b\nCAT(x,1)", "x1", 0, ""},
        MacroCase{kApiGL, "#define CAT(a,b) [a ## b]\nCAT(,y)", "[ y ]", 0, ""},
        MacroCase{kApiGL, "#define L(x) ## x\nL(a)", "", -2000,
                  "'##' cannot appear at either end of a macro expansion."},
        MacroCase{kApiES2, "#define M a   b\tc\nM", "a b c", 0, ""},
        MacroCase{kApiES2, "#define F(x) x\nF(1", "", -2000, "unexpected end of file"},
        MacroCase{kApiES2, "#define E\nint E x;", "int x ;", 0, ""},
        MacroCase{kApiES2, "#define A 1\n#define A 1 \n#define A  1\nA", "1", 0, ""},
        MacroCase{kApiES2, "#define A 1\n#define A 2\n", "", -2000,
                  "Can not redefine defined macro A."},
        MacroCase{kApiES2, "#define GL_X 1\n", "", -2000, "GL_ is reserved to used by feature."},
        MacroCase{kApiES2, "#define __LINE__ 1\n", "", -2000,
                  "Can not #redefine a builtin marcro __LINE__."},
        MacroCase{kApiES2, "#define S(x) #x\n", "", -2000, "GLSL not support stringification."},
        MacroCase{kApiES2, "#define F(a,a) a\n", "", -2000,
                  "The formal para name should not be the same.a."},
        MacroCase{kApiES2, "#define X 1\n#undef X Y\nX", "Y X", 0, ""},
        MacroCase{kApiES2, "#undef Q\n", "", 0, "warning : #undef a undefined id."},
        MacroCase{kApiES2, "#undef GL_ES\n", "", -2000, "Can not #undef builtin marcro GL_ES."},
        MacroCase{kApiES2, "return __LINE__;\n__FILE__ __VERSION__", "return 1 ; 0 100", 0, ""},
        MacroCase{kApiES2, "#define L __LINE__\nL", "2", 0, ""},
        MacroCase{kApiES2, "GL_ES GL_FRAGMENT_PRECISION_HIGH", "1 1", 0, ""},
        MacroCase{kApiGL, "GL_ES", "GL_ES", 0, ""}),
    [](const ::testing::TestParamInfo<MacroCase> &info) {
        return CaseName(info.param.source, info.index);
    });

TEST(Macros, ReplacementBlanksBecomeOneLeadingSpaceEach) {
    PPContext ctx;
    PPRun r = ctx.Run("#define M a    b\nM");
    // The four blanks inside the macro shrink to one, and the first token has a space because a
    // newline stands before the use of M.
    EXPECT_EQ(r.texts, (std::vector<std::string>{" a", " b"}));
}

TEST(Macros, PasteOverTheLimitFailsWithMinusTen) {
    PPContext ctx(kApiGL);
    // The pasted name would have 200 + 60 = 260 characters, which is over the limit. This failure
    // returns -10, not the usual -2000, so callers cannot test for a single error value.
    std::string src =
        "#define P(a,b) a##b\nP(" + std::string(200, 'x') + "," + std::string(60, 'y') + ")";
    PPRun r = ctx.Run(src);
    EXPECT_EQ(r.status, -10);
    EXPECT_TRUE(Contains(ctx.Log(), "error : Error in parsing."));
}

// ---- directives -------------------------------------------------------------

struct DirectiveCase {
    uint32_t api;
    const char *source;
    const char *words;
    int32_t status;
    const char *logPart;
};

void PrintTo(const DirectiveCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.source));
}

class Directives : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(Directives, Run) {
    const DirectiveCase &d = GetParam();
    PPContext ctx(d.api);
    PPRun r = ctx.Run(d.source);
    EXPECT_EQ(r.status, d.status) << d.source << "\n" << ctx.Log();
    // As with macros, tokens before a failure are not compared; for "#if 1\na\n" the a may already
    // be out when the missing #endif is noticed.
    if (d.status == 0) {
        EXPECT_EQ(r.Words(), d.words) << d.source;
    }
    EXPECT_TRUE(Contains(ctx.Log(), d.logPart)) << d.source << "\n" << ctx.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Directives,
    ::testing::Values(
        DirectiveCase{kApiES2, "#if 0\na\n#else\nb\n#endif\n", "b", 0, ""},
        DirectiveCase{kApiES2, "#if 1\na\n#elif 1/0\nb\n#endif\n", "a", 0, ""},
        DirectiveCase{kApiES2, "#if 0\na\n#elif 2\nb\n#elif 3\nc\n#else\nd\n#endif\n", "b", 0, ""},
        DirectiveCase{kApiES2, "#ifdef GL_ES\nes\n#endif\n#ifndef GL_ES\ngl\n#endif\n", "es", 0,
                      ""},
        DirectiveCase{kApiGL, "#ifdef GL_ES\nes\n#endif\n#ifndef GL_ES\ngl\n#endif\n", "gl", 0, ""},
        DirectiveCase{kApiES2, "#if GL_ES\nyes\n#else\nno\n#endif\n", "yes", 0, ""},
        // Under desktop GL GL_ES is an undefined name, and undefined names are 0.
        DirectiveCase{kApiGL, "#if GL_ES\nyes\n#else\nno\n#endif\n", "no", 0, ""},
        DirectiveCase{kApiGL, "#if defined(GL_ES)\nyes\n#else\nno\n#endif\n", "no", 0, ""},
        DirectiveCase{kApiES2, "#else\n", "", -2000, "Not expected symbol here \"else\""},
        DirectiveCase{kApiES2, "#endif\n", "", -2000, "Not expected symbol here \"endif\""},
        DirectiveCase{kApiES2, "#if 1\n#else\n#else\n#endif\n", "", -2000,
                      "Not expected symbol here \"else\""},
        DirectiveCase{kApiES2, "#if 1\na\n", "", -2000, "This symbol should be #."},
        DirectiveCase{kApiES2, "#if 1\n#endif x\n", "", -2000, "Error in parsing."},
        DirectiveCase{kApiES2, "#foo\n", "", -2000, "Not expected symbol here \"foo\""},
        DirectiveCase{kApiES2, "#if 0\n#foo\n#endif\nx", "x", 0, ""},
        DirectiveCase{kApiES2, "#\nx", "x", 0, ""},
        DirectiveCase{kApiES2, "#error message text\n", "", -2000,
                      "error : Error(str:0,lin:1): Meet #error with:\n(1:0) : error : message "
                      "\n(1:0) : error : text \n(2:0) : error : \n"},
        DirectiveCase{kApiES2, "#line 10\n__LINE__", "10", 0, ""},
        DirectiveCase{kApiES2, "#line 10 3\n__FILE__ __LINE__", "3 10", 0, ""},
        DirectiveCase{kApiES2, "#line -1\n", "", -2000,
                      "Expect positive integer-line-number after #line."},
        DirectiveCase{kApiES2, "#pragma foo bar\nx", "x", 0, ""},
        DirectiveCase{kApiES2, "#pragma optimize(\n", "", -2000,
                      "Expect a ) after debug\\optimize(id ."},
        DirectiveCase{kApiES3, "#version 300 es\nx", "x", 0, ""},
        DirectiveCase{kApiES3, "#define A\n#version 300 es\n", "", -2000,
                      "The version statement should appear before any other statement except space "
                      "and comment."},
        DirectiveCase{kApiES3, "#version 300 es\n#version 300 es\n", "", -2000,
                      "The version statement should appear only once."},
        DirectiveCase{kApiES3, "#version 300\n", "", -2000,
                      "Expect 'es' afer the #version directive."},
        DirectiveCase{kApiES3, "#version 150\n", "", -2000, "Can not support version 150."},
        DirectiveCase{kApiGL, "#version 150 foo\n", "", -2000, "'foo' is an illegal profile name."},
        DirectiveCase{kApiES3, "#version 300 es", "", -2000,
                      "The #version directive must be followed by a newline"},
        DirectiveCase{kApiES2, "#version 100\n__VERSION__", "100", 0, ""},
        DirectiveCase{kApiES2, "x\n#extension GL_OES_texture_3D : enable\n", "", -2000,
                      "Extension directives must occur before any non-preprrocessor tokens."},
        DirectiveCase{kApiES2, "#extension all : enable\n", "", -2000,
                      "Expect all's behavior should be warn or disable."},
        DirectiveCase{
            kApiES2, "#extension GL_OES_sample_variables : require\n", "", -2000,
            "error : Extension : GL_OES_sample_variables is not provided by this compiler."},
        DirectiveCase{kApiES2, "#extension GL_FOO : enable\nx", "x", 0,
                      "warning : Extension : GL_FOO is not provided by this compiler."},
        DirectiveCase{kApiES2, "#extension GL_OES_texture_3D enable\n", "", -2000,
                      "Expect : here."}),
    [](const ::testing::TestParamInfo<DirectiveCase> &info) {
        return CaseName(info.param.source, info.index);
    });

TEST(DirectiveState, ExtensionAllWarnSwitchesEveryBitOfTheRow) {
    PPContext ctx;
    PPRun r = ctx.Run("#extension all : warn\n");
    EXPECT_EQ(r.status, 0);
    // 0x4000159F is the mask of the "all" row in the ES extension table. The whole mask is
    // compared, so a single missing bit fails.
    EXPECT_EQ(ctx.c->extension1 & 0x4000159Fu, 0x4000159Fu);
    EXPECT_TRUE(Contains(ctx.Log(), "warning : Extension : all is used."));
    PPContext off;
    // Starting with all bits on makes it visible that disable clears each bit of the row.
    off.c->extension1 = 0xFFFFFFFFu;
    off.Run("#extension all : disable\n");
    EXPECT_EQ(off.c->extension1 & 0x4000159Fu, 0u);
}

TEST(DirectiveState, ExtensionRequireSwitchesTheRowBit) {
    PPContext ctx;
    // This extension may be enabled but not required at ES 1.00, so the run fails although the
    // name is known.
    EXPECT_EQ(ctx.Run("#extension GL_OES_texture_3D : require\n").status,
              -2000); // require not allowed
    PPContext es3(kApiES3);
    EXPECT_EQ(es3.Run("#extension GL_OES_standard_derivatives : require\n").status, 0);
    EXPECT_NE(es3.c->extension1 & 0x1u, 0u);
    // Supported through the capability text and ESSL 3.00 or later.
    qxGetGLSLCaps()->esExtensions = "GL_OES_sample_variables";
    PPContext sv(kApiES3);
    EXPECT_EQ(sv.Run("#version 300 es\n#extension GL_OES_sample_variables : require\n").status, 0)
        << sv.Log();
    EXPECT_NE(sv.c->extension1 & 0x40000u, 0u);
    qxGetGLSLCaps()->esExtensions = nullptr;
}

TEST(DirectiveState, DesktopTessellationAlsoSwitchesTheESBits) {
    qxGetGLSLCaps()->esExtensions = "GL_ARB_tessellation_shader";
    PPContext ctx(kApiGL);
    // The version line must come first, since a #version after any other statement is an error.
    PPRun r = ctx.Run("#version 150\n#extension GL_ARB_tessellation_shader : enable\n");
    EXPECT_EQ(r.status, 0) << ctx.Log();
    EXPECT_NE(ctx.c->extension2 & 0x4u, 0u);
    // 0x1C000 is the companion mask that the desktop table gives for extension2 bit 0x4, so one
    // directive changes both words.
    EXPECT_EQ(ctx.c->extension1 & 0x1C000u, 0x1C000u);
    qxGetGLSLCaps()->esExtensions = nullptr;
}

TEST(DirectiveState, PragmasSetTheSwitches) {
    PPContext ctx;
    PPRun r = ctx.Run("#pragma STDGL invariant(all)\n#pragma optimize(off)\n#pragma debug(on)\nx");
    EXPECT_EQ(r.status, 0) << ctx.Log();
    EXPECT_EQ(ctx.c->outputInvariant, 1u);
    EXPECT_EQ(ctx.c->optimize, 0u);
    EXPECT_EQ(ctx.c->debug, 1u);
}

TEST(DirectiveState, MalformedPragmasReportWhereTheyStop) {
    struct Case {
        const char *source;
        const char *message;
    } cases[] = {
        {"#pragma debug on)\nx", "Expect ( after identifier: debug\\optimize."},
        {"#pragma optimize(off\nx", "Expect a ) after debug\\optimize(id ."},
        {"#pragma STDGL invariant all)\nx", "Expect ( after identifier: STDGL."},
        {"#pragma STDGL invariant(some)\nx", "Expect all after identifier: invariant."},
        {"#pragma STDGL invariant(all\nx", "Expect a ) after invariant(all ."},
        {"#pragma STDGL invariant(all) x\nx", "Not Expect argument after )."},
    };
    for (const auto &c : cases) {
        PPContext ctx;
        PPRun r = ctx.Run(c.source);
        EXPECT_LT(r.status, 0) << c.source;
        EXPECT_NE(ctx.Log().find(c.message), std::string::npos) << c.source << "\n" << ctx.Log();
        // The switch must stay off even when "invariant(all" was read correctly and the fault
        // comes later, as with the extra x after the closing parenthesis. It may therefore be set
        // only once the whole line has been accepted.
        EXPECT_EQ(ctx.c->outputInvariant, 0u) << c.source;
    }
}

TEST(DirectiveState, VersionSetsLanguageAndProfile) {
    PPContext es(kApiES3);
    EXPECT_EQ(es.Run("#version 310 es\nx").status, 0);
    EXPECT_EQ(es.c->langVersion, slmVERSION_ES310);
    // The context began with API 4, and the 310 es line raised it to 5.
    EXPECT_EQ(es.c->clientApiVersion, 5u);
    PPContext gl(kApiGL);
    EXPECT_EQ(gl.Run("#version 430 core\nx").status, 0);
    EXPECT_EQ(gl.c->langVersion, slmVERSION_GL430);
    // The core profile leaves the compatibility state bit off. In the third context
    // "compatibility" sets it, together with extension2 bit 0x100.
    EXPECT_EQ(gl.c->stateFlags & slmSTATE_COMPATIBILITY_PROFILE, 0u);
    PPContext compat(kApiGL);
    EXPECT_EQ(compat.Run("#version 150 compatibility\nx").status, 0);
    EXPECT_NE(compat.c->stateFlags & slmSTATE_COMPATIBILITY_PROFILE, 0u);
    EXPECT_NE(compat.c->extension2 & 0x100u, 0u);
}

// ---- #if evaluation ---------------------------------------------------------

struct IfCase {
    uint32_t api;
    const char *expr;
    int taken; // 1 taken, 0 not, -1 error
    const char *logPart;
};

void PrintTo(const IfCase &c, std::ostream *os) {
    *os << ::testing::PrintToString(std::string(c.expr));
}

class IfValues : public ::testing::TestWithParam<IfCase> {};

TEST_P(IfValues, Evaluate) {
    const IfCase &c = GetParam();
    PPContext ctx(c.api);
    // The expression controls an #if with an #else, so a successful run yields exactly one of the
    // two words and shows which way the condition went.
    std::string src = std::string("#if ") + c.expr + "\nyes\n#else\nno\n#endif\n";
    PPRun r = ctx.Run(src);
    if (c.taken < 0) {
        EXPECT_EQ(r.status, -2000) << c.expr;
    } else {
        EXPECT_EQ(r.status, 0) << c.expr << "\n" << ctx.Log();
        EXPECT_EQ(r.Words(), c.taken ? "yes" : "no") << c.expr;
    }
    // The log is checked for successful rows too: "1 2" takes the branch and still reports the
    // second number as an unexpected token.
    EXPECT_TRUE(Contains(ctx.Log(), c.logPart)) << c.expr << "\n" << ctx.Log();
}

// Values are 32-bit and wrap: 2147483648 is read as the smallest integer, and dividing that by -1
// gives it back. Only the low five bits of a shift count are used, so 1 << 33 is 1 << 1 = 2. In
// "!~-1", ~-1 is 0 and its negation is 1. An undefined name is an error under ES but 0 under
// desktop GL. Where the left operand already settles && or ||, the right one may be undefined or
// divide by zero without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, IfValues,
    ::testing::Values(
        IfCase{kApiES2, "010 == 8", 1, ""}, IfCase{kApiES2, "0x10 == 16 && 0X10 == 16", 1, ""},
        IfCase{kApiES2, "(1 + 2) * 3 == 9", 1, ""}, IfCase{kApiES2, "1 + 2 * 3 == 7", 1, ""},
        IfCase{kApiES2, "-1 >> 1 == -1", 1, ""}, IfCase{kApiES2, "1 << 33 == 2", 1, ""},
        IfCase{kApiES2, "2147483647 + 1 == -2147483647 - 1", 1, ""},
        IfCase{kApiES2, "2147483648 == -2147483647 - 1", 1, ""},
        IfCase{kApiES2, "(-2147483647 - 1) / -1 == -2147483647 - 1", 1, ""},
        IfCase{kApiES2, "(-2147483647 - 1) % -1 == 0", 1, ""},
        IfCase{kApiES2, "-7 / 2 == -3 && -7 % 2 == -1", 1, ""},
        IfCase{kApiES2, "!~-1 && - -3 == 3", 1, ""},
        IfCase{kApiES2, "1/0", -1, "Can not divided by 0"},
        IfCase{kApiES2, "1%0", -1, "Can mod with 0"},
        IfCase{kApiES2, "FOO", -1, "Integer is expected."}, IfCase{kApiGL, "FOO", 0, ""},
        IfCase{kApiES2, "defined(FOO) || defined FOO", 0, ""}, IfCase{kApiES2, "1 || X", 1, ""},
        IfCase{kApiES2, "0 && X", 0, ""}, IfCase{kApiES2, "0 || X", -1, "Integer is expected."},
        // The operand that cannot change the result reports no evaluation error.
        IfCase{kApiES2, "0 && 1/0", 0, ""}, IfCase{kApiES2, "defined(N) && 10/N > 1", 0, ""},
        IfCase{kApiGL, "defined(N) && 10/N > 1", 0, ""},
        IfCase{kApiES2, "1.0", -1, "Integer is expected."},
        IfCase{kApiES2, "1 2", 1, "Not expected token('2') in  expression."},
        IfCase{kApiES2, "defined ( 1 )", -1, "Expect and id after the defined(."},
        IfCase{kApiES2, "(1", -1, ""},
        IfCase{kApiES2, "__LINE__ == 1 && __VERSION__ == 100", 1, ""},
        IfCase{kApiES2, "GL_FRAGMENT_PRECISION_HIGH", 1, ""}),
    [](const ::testing::TestParamInfo<IfCase> &info) {
        return CaseName(info.param.expr, info.index);
    });

TEST(IfValues, ShortCircuitDoesNotLeakIntoLaterDirectives) {
    PPContext ctx(kApiES2);
    // In the first line the right operand is evaluated with errors held back. If that state were
    // still on at the second #if, the undefined X would pass unnoticed, so the run has to fail
    // here.
    PPRun r = ctx.Run("#if 1 || 2\n#endif\n#if X\n#endif\n");
    EXPECT_EQ(r.status, -2000);
    EXPECT_TRUE(Contains(ctx.Log(), "Integer is expected.")) << ctx.Log();
}

TEST(IfValues, MacrosExpandInExpressions) {
    PPContext ctx;
    // The argument is expanded as well: ADD(TWO, 3) becomes ((2)+(3)), which equals 5.
    PPRun r =
        ctx.Run("#define TWO 2\n#define ADD(a,b) ((a)+(b))\n#if ADD(TWO, 3) == 5\nok\n#endif\n");
    EXPECT_EQ(r.Words(), "ok") << ctx.Log();
}

// The evaluator's arithmetic against a 64-bit reference wrapped to 32 bits.
TEST(IfArithmetic, MatchesWideReference) {
    // A fixed seed makes each run use the same operands, so a failure can be repeated.
    std::mt19937 rng(12345);
    const int32_t edge[] = {
        0, 1, -1, 2, -2, 31, 32, 33, INT32_MAX, INT32_MIN, INT32_MIN + 1, 12345, -98765};
    // Every third index draws from the edge table and the others are random. Since b uses i + 1,
    // at most one operand of a round comes from the table; INT32_MIN with -1 is covered by rows of
    // IfValues.
    auto pick = [&](int i) -> int32_t {
        return i % 3 == 0 ? edge[rng() % (sizeof(edge) / sizeof(edge[0]))] : (int32_t)rng();
    };
    // Keeps the low 32 bits: INT32_MAX + 1 is 2147483648 in 64 bits and wraps to INT32_MIN. Going
    // through unsigned types avoids signed overflow in the reference itself.
    auto wrap = [](int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; };
    for (int i = 0; i < 20000; i++) {
        int32_t a = pick(i), b = pick(i + 1);
        ASSERT_EQ(ppoEvalAdd(a, b), wrap((int64_t)a + b));
        ASSERT_EQ(ppoEvalSub(a, b), wrap((int64_t)a - b));
        ASSERT_EQ(ppoEvalMul(a, b), wrap((int64_t)a * b));
        ASSERT_EQ(ppoEvalNeg(a), wrap(-(int64_t)a));
        // The reference reduces the count as the evaluator must: 33 becomes 1 and -1 becomes 31.
        int s = b & 31;
        // The shift is done on an unsigned value, because shifting a negative number left is not
        // defined in older C++ standards.
        ASSERT_EQ(ppoEvalShl(a, b), wrap((int64_t)((uint64_t)(uint32_t)a << s)));
        int64_t p = (int64_t)1 << s;
        // A right shift rounds down, while C++ division rounds toward zero. For a = -5 and s = 1,
        // p is 2 and -((5 + 2 - 1) / 2) is -3, where plain -5 / 2 would give -2.
        int64_t floorDiv = a >= 0 ? a / p : -((-(int64_t)a + p - 1) / p);
        ASSERT_EQ(ppoEvalShr(a, b), wrap(floorDiv)) << a << " >> " << s;
        // Zero divisors are left out since the reference could not compute them either; the
        // IfValues rows check the error that #if reports for them.
        if (b != 0) {
            ASSERT_EQ(ppoEvalDiv(a, b), wrap((int64_t)a / b)) << a << " / " << b;
            ASSERT_EQ(ppoEvalMod(a, b), wrap((int64_t)a % b)) << a << " % " << b;
        }
    }
}

// ---- driver -------------------------------------------------------------------

TEST(Driver, BufferSizeLimit) {
    PPContext ctx;
    ctx.SetSources({"x"});
    char buffer[2048];
    int32_t length = 0;
    // 1049 is refused and 1050 is accepted, so 1050 is the smallest valid size, although the
    // message says "more than". The refused call uses up no input: the next one still returns x.
    EXPECT_EQ(sloPREPROCESSOR_Parse(ctx.pp, 1049, buffer, &length), -2000);
    EXPECT_TRUE(Contains(ctx.Log(),
                         "internal error : sloPREPROCESSOR_Parse : The output buffer is too "
                         "small.please set to more than 1050"));
    EXPECT_EQ(sloPREPROCESSOR_Parse(ctx.pp, 1050, buffer, &length), 0);
    // Building the string from the bare buffer relies on the terminating zero that Parse writes
    // after the text.
    EXPECT_EQ(std::string(buffer), "x");
}

TEST(Driver, FacadeRefusesBadArguments) {
    PPContext ctx;
    char *none = nullptr;
    // Bad arguments give -1, which keeps them apart from the -2000 of preprocessing errors.
    EXPECT_EQ(sloPREPROCESSOR_SetSourceStrings(ctx.pp, 0, &none), -1);
    EXPECT_EQ(sloPREPROCESSOR_SetSourceStrings(nullptr, 1, &none), -1);
    int32_t length;
    EXPECT_EQ(sloPREPROCESSOR_Parse(ctx.pp, 2048, nullptr, &length), -1);
    // The real preprocessor is not touched by this call, so the destructor of ctx can still
    // release it.
    EXPECT_EQ(sloPREPROCESSOR_Destroy(ctx.c.get(), nullptr), -1);
}

TEST(Driver, DirectivesOnlySourceLoadsNoBuiltIns) {
    PPContext ctx;
    // 77 is only a marker. If it is still there afterwards, no load of the built-ins was
    // completed.
    ctx.c->loadingBuiltIns = 77; // only a completed load clears it
    PPRun r = ctx.Run("#define X 1\n// only a comment\n#if X\n#endif\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.texts.empty());
    // Directives, a comment and an empty #if section hand no token to the scanner, and the
    // built-ins are not loaded. In the second context the single token "1" is enough to trigger
    // the load.
    EXPECT_EQ(ctx.c->loadingBuiltIns, 77u);

    PPContext with;
    with.c->loadingBuiltIns = 77;
    PPRun t = with.Run("#define X 1\nX");
    EXPECT_EQ(t.Words(), "1");
    EXPECT_EQ(with.c->loadingBuiltIns, 0u);
}

TEST(Driver, ScannerInputPullsOneTokenTextPerCall) {
    PPContext ctx;
    char *strings[] = {const_cast<char *>("int  a;\nfloat b;")};
    // slInput takes no context argument, so the compiler has to be made current first.
    ASSERT_EQ(sloCOMPILER_MakeCurrent(ctx.c.get(), 1, strings), 0);
    char buffer[8192];
    std::vector<std::string> got;
    // A count of 0 ends the input. The length is used for each text, so the loop does not depend
    // on a terminating zero.
    for (uint32_t n; (n = slInput(sizeof buffer, buffer)) != 0;)
        got.emplace_back(buffer, n);
    EXPECT_EQ(got, (std::vector<std::string>{"int", " a", ";", " float", " b", ";"}));
    // The field still holds the line of the last token after the input has ended.
    EXPECT_EQ(ctx.c->currentLineNo, 2u);
}

TEST(Driver, SupportedExtensionMacrosFollowTheCapabilityText) {
    // The capability text names only the extension pack, yet names that it does not contain
    // themselves expand to 1. The desktop extension name stays as it is in this ES context.
    qxGetGLSLCaps()->esExtensions = "GL_ANDROID_extension_pack_es31a";
    PPContext ctx;
    PPRun r = ctx.Run(
        "GL_EXT_geometry_shader GL_OES_sample_variables GL_EXT_texture_array x GL_ARB_gpu_shader5");
    EXPECT_EQ(r.Words(), "1 1 x GL_ARB_gpu_shader5") << ctx.Log();
    qxGetGLSLCaps()->esExtensions = nullptr;
}

// ---- hostile input ------------------------------------------------------------

TEST(Hostile, DeepConditionalNestingEndsWithAnError) {
    PPContext ctx;
    std::string src;
    // 5000 levels are far beyond the limit of 128. No #endif follows, so the message also proves
    // that the limit was hit before the end of the source was reached.
    for (int i = 0; i < 5000; i++)
        src += "#if 1\n";
    PPRun r = ctx.Run(src);
    EXPECT_EQ(r.status, -2000);
    EXPECT_TRUE(
        Contains(ctx.Log(), "Conditional sections are nested too deeply, the limit is 128."));
}

TEST(Hostile, DeepMacroArgumentNestingEndsWithAnError) {
    PPContext ctx;
    std::string src = "#define F(x) x\n";
    // The call is well formed with 20000 nested arguments, so only the depth limit of 64 can
    // reject it. Without one, recursion of this depth could exhaust the stack.
    for (int i = 0; i < 20000; i++)
        src += "F(";
    src += "1";
    for (int i = 0; i < 20000; i++)
        src += ")";
    PPRun r = ctx.Run(src);
    EXPECT_EQ(r.status, -2000);
    // Only the start of the log is printed on failure, to keep the report readable.
    EXPECT_TRUE(Contains(ctx.Log(), "is nested too deeply, the limit is 64."))
        << ctx.Log().substr(0, 400);
}

TEST(Hostile, ExponentialMacroGrowthEndsWithAnError) {
    PPContext ctx;
    std::string src = "#define A0 x x\n";
    // Each macro uses the one before it twice. A0 has 2 tokens, A1 has 4, and A40 would have 2 to
    // the power of 41, about 2.2 million million, so expansion has to be cut off by a count and
    // not by memory running out.
    for (int i = 1; i <= 40; i++)
        src += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
               std::to_string(i - 1) + "\n";
    src += "A40\n";
    PPRun r = ctx.Run(src);
    EXPECT_EQ(r.status, -2000);
    EXPECT_TRUE(Contains(ctx.Log(), "macro expansion produces more than"));
}

TEST(Hostile, DeepExpressionNestingEndsWithAnError) {
    // Parentheses and the three prefix operators are tried separately, because a depth check in
    // one of these paths would not prove that the others have it.
    for (const char *unit : {"( ", "- ", "! ", "~"}) {
        PPContext ctx;
        std::string src = "#if ";
        for (int i = 0; i < 100000; i++)
            src += unit;
        src += "1\n#endif\n";
        PPRun r = ctx.Run(src);
        EXPECT_EQ(r.status, -2000) << unit;
        EXPECT_TRUE(Contains(ctx.Log(), "Expression is nested too deeply")) << unit;
    }
}

TEST(Hostile, SeededRandomInputNeverCrashes) {
    static const char *pieces[] = {
        "#",       "define",    "if",     "ifdef",    "else",  "elif", "endif", "undef", "line",
        "version", "extension", "pragma", "error",    "(",     ")",    ",",     "##",    "\n",
        " ",       "\\\n",      "/*",     "*/",       "//",    "F",    "G",     "x",     "0",
        "09",      "0x",        "1.5e",   "defined",  "&&",    "||",   "/",     "%",     "<<",
        ">>",      "-",         "!",      "__LINE__", "GL_ES", "\r",   "\t",    "$",     "\xff",
        ":",       "all",       "enable", "300",      "es"};
    // The fixed seed keeps the 300 inputs the same from run to run, and a failing source is
    // printed with the message.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 300; round++) {
        PPContext ctx(round % 2 ? kApiGL : kApiES2);
        // Every third round starts with macros whose bodies are awkward: F ends in an open call of
        // itself and G passes its argument twice. Since the API alternates by round, this prefix
        // is tried with and without pasting.
        std::string src = round % 3 == 0 ? "#define F(a,b) a##b F(a\n#define G(x) F(x,x) G\n" : "";
        int n = 1 + (int)(rng() % 120);
        for (int i = 0; i < n; i++)
            src += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        PPRun r = ctx.Run(src);
        // Either the input is preprocessed or it fails with the preprocessor's
        // own status, and a failure always leaves its diagnostic in the log.
        EXPECT_TRUE(r.status == 0 || r.status == slvSTATUS_PREPROCESSOR_ERROR)
            << r.status << " for " << src;
        if (r.status < 0) {
            EXPECT_TRUE(Contains(ctx.Log(), " : error : ")) << src << "\n" << ctx.Log();
        }
        for (const std::string &text : r.texts)
            EXPECT_FALSE(text.empty()) << src;
    }
}

// ---- preprocessed-text dump ----------------------------------------------------

class DumpFile : public ::testing::Test {
  protected:
    // Each test gets its own directory, so the dump files of different tests cannot meet even
    // though they share a name.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/tlm_ppdump_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        setenv("TMPDIR", dir_.c_str(), 1);
        qxGetOptimizerOption()->dumpPreprocessedText = 1;
        // Clears the call counters and planned failures of earlier tests; the exact count of opens
        // below depends on it.
        kal_testctl_reset();
    }
    // Runs after a failed test as well, so the shared dump option is off again for the tests that
    // follow.
    void TearDown() override {
        qxGetOptimizerOption()->dumpPreprocessedText = 0;
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!system(cmd.c_str());
    }
    std::string dir_;
};

TEST_F(DumpFile, WritesOwnerOnlyFileWithLines) {
    PPContext ctx;
    kal_testctl_fail_call(KAL_SVC_GETTIME, 1, -1, 1); // time 0: a known file name
    PPRun r = ctx.Run("int a;\nfloat b;\n");
    ASSERT_EQ(r.status, 0);
    std::string path = dir_ + "/tlm_gl_0.log";
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link at this path would not pass as a regular
    // file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The dump holds shader text in a temporary directory, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[256] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // The context is still alive here, so the text must be written when the input ends and not
    // when the preprocessor is destroyed. A new source line starts with a newline and the token's
    // own blank, and nothing follows the last token.
    EXPECT_EQ(std::string(text, n), "int a;\n float b;");
}

TEST_F(DumpFile, LongShaderIsWrittenInSeveralFlushesToOneFile) {
    std::string src, expected;
    for (int i = 0; i < 200; i++) {
        src += "float value" + std::to_string(i) + ";\n";
        // The separator stands before each line except the first. The whole text comes to 3288
        // characters.
        expected += std::string(i ? "\n " : "") + "float value" + std::to_string(i) + ";";
    }
    kal_testctl_fail_call(KAL_SVC_GETTIME, 1, -1, 1);
    PPContext ctx;
    PPRun r = ctx.Run(src);
    ASSERT_EQ(r.status, 0);
    // More than one write with a single open shows that later flushes continue the same file
    // instead of starting it again. The final comparison then shows that no text is lost or
    // doubled between them.
    EXPECT_GT(kal_testctl_calls(KAL_SVC_WRITE), 1u);
    EXPECT_EQ(kal_testctl_calls(KAL_SVC_OPEN), 1u);
    FILE *f = fopen((dir_ + "/tlm_gl_0.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, n);
    fclose(f);
    EXPECT_EQ(text, expected);
}

TEST_F(DumpFile, DoesNotFollowASymbolicLink) {
    std::string victim = dir_ + "/victim";
    FILE *v = fopen(victim.c_str(), "w");
    ASSERT_NE(v, nullptr);
    fputs("keep", v);
    fclose(v);
    std::string path = dir_ + "/tlm_gl_0.log";
    // The link sits at the very name the dump will use with time 0, so an open that follows links
    // would overwrite the victim file.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    kal_testctl_fail_call(KAL_SVC_GETTIME, 1, -1, 1);
    PPContext ctx;
    PPRun r = ctx.Run("int a;\n");
    EXPECT_EQ(r.status, 0); // a lost dump does not stop preprocessing
    FILE *f = fopen(victim.c_str(), "r");
    char text[16] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // The old content proves that the file was neither truncated nor written through the link.
    EXPECT_EQ(std::string(text, n), "keep");
}

} // namespace
