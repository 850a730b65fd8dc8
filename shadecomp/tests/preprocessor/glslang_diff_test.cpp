// Differential test: the token stream of the preprocessor against
// glslangValidator -E on shaders without version-specific behaviour. Both
// outputs are split into tokens the same way (blanks dropped), so only the
// token sequence is compared. A second table lists inputs on which this
// preprocessor differs from glslang on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../glslang_tool.h"
#include "pp_fixture.h"

namespace {

// Each test puts a shader body after one shared ES 3.10 header and preprocesses the result twice,
// once with glslangValidator and once with a PPContext. Glslang() and Ours() each return plain
// text, which Lex() cuts into tokens by the same rules. SameAsGlslang demands equal token lists,
// while DiffersFromGlslang pins our exact list and also demands that the reference list is a
// different one. Both tests stop early when glslang fails or our status is not 0, so a partial
// output is not compared.
std::vector<std::string> Lex(const std::string &text) {
    std::vector<std::string> out;
    size_t i = 0;
    auto alnum = [](char c) { return isalnum((unsigned char)c) || c == '_'; };
    auto digit = [](char c) { return isdigit((unsigned char)c) != 0; };
    while (i < text.size()) {
        char c = text[i];
        size_t j = i + 1;
        if (isspace((unsigned char)c)) {
            i++;
            continue;
        }
        // A dot starts a number only when a digit follows: ".25" is one token, but "c.x" gives
        // "c", "." and "x". A sign belongs to the number only directly after e or E, so "1.5e-3"
        // stays whole while "1-3" becomes three tokens.
        if (digit(c) || (c == '.' && i + 1 < text.size() && digit(text[i + 1]))) {
            // A number with its fraction, exponent sign and suffix letters.
            while (j < text.size() && (alnum(text[j]) || text[j] == '.' ||
                                       ((text[j] == '+' || text[j] == '-') &&
                                        (text[j - 1] == 'e' || text[j - 1] == 'E'))))
                j++;
        } else if (alnum(c)) {
            while (j < text.size() && alnum(text[j]))
                j++;
        }
        // A character that matched neither branch still has j == i + 1 and becomes a token by
        // itself. Operators are therefore compared character by character: "<<" gives two "<"
        // tokens, and an unpasted "##" gives two "#" tokens.
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// glslangValidator -E output without its directive lines (#version,
// #extension, #pragma and #line are passed through by glslang).
std::string Glslang(const std::string &source, bool *ok) {
    // On a failed run the output text is still returned, because the callers print it as the
    // message of ASSERT_TRUE(ok).
    std::string out;
    *ok = RunGlslang("-E", source, "frag", &out) == 0;
    std::stringstream in(out), kept;
    std::string line;
    while (std::getline(in, line)) {
        // Leading blanks are skipped so that an indented directive is dropped as well. An empty
        // line gives npos and is kept, which is harmless because Lex ignores white space.
        size_t b = line.find_first_not_of(" \t");
        if (b != std::string::npos && line[b] == '#')
            continue;
        kept << line << "\n";
    }
    return kept.str();
}

std::string Ours(const std::string &source, int32_t *status) {
    // The API matches the "310 es" of kHeader. The context lives only for this call, and Joined()
    // returns a copy of the texts, so nothing refers to it afterwards.
    PPContext ctx(kApiES31);
    PPRun r = ctx.Run(source);
    *status = r.status;
    return r.Joined();
}

// The precision line is ordinary text and not a directive, so it appears in both outputs. This is
// why the expected strings of the Difference rows start with "precision mediump float ;".
const char *const kHeader = "#version 310 es\nprecision mediump float;\n";

struct Shader {
    const char *name;
    const char *body;
};

// GoogleTest finds this overload through the namespace of Shader and prints the row's name instead
// of the raw bytes of the struct.
void PrintTo(const Shader &shader, std::ostream *os) {
    *os << shader.name;
}

class SameAsGlslang : public ::testing::TestWithParam<Shader> {};

TEST_P(SameAsGlslang, TokenStreamsMatch) {
    std::string source = std::string(kHeader) + GetParam().body;
    bool ok = false;
    std::string reference = Glslang(source, &ok);
    ASSERT_TRUE(ok) << reference;
    int32_t status = 0;
    std::string ours = Ours(source, &status);
    // A failed run may already have handed out some tokens, and comparing those would only bury
    // the real cause under a long list of differences.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Lex(ours), Lex(reference)) << "ours:\n" << ours << "\nglslang:\n" << reference;
}

// The bodies are only preprocessed, so they need not compile. In NestedAndRecursive, A becomes "A
// * 2" and the inner A is left alone, which turns the declaration into "float A * 2 = 1.0".
// F(F(1.0)) becomes 1.0 + 1 + 1. Row names serve as test names, so they must be unique and consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Shaders, SameAsGlslang,
    ::testing::Values(
        Shader{"ObjectMacros",
               "#define N 4\n#define TWICE(x) ((x) + (x))\nuniform float k[N];\nout vec4 c;\n"
               "void main() { c = vec4(TWICE(k[0]), k[1]+k[2], float(N), 1.0); }\n"},
        Shader{"Conditionals",
               "#define LEVEL 2\nout vec4 c;\nvoid main() {\n#if LEVEL > 1 && defined(LEVEL)\n  c "
               "= vec4(1.0);\n"
               "#elif LEVEL == 1\n  c = vec4(0.5);\n#else\n  c = vec4(0.0);\n#endif\n"
               "#ifdef MISSING\n  c.x = 2.0;\n#endif\n#ifndef MISSING\n  c.y = 3.0;\n#endif\n}\n"},
        Shader{"NestedAndRecursive",
               "#define F(x) x + 1\n#define A A * 2\n#define G(a, b) F(a) - F(b)\nout vec4 c;\n"
               "void main() { float A = 1.0; c = vec4(F(F(1.0)), G(2.0, 3.0), A, 0.0); }\n"},
        Shader{"ArgumentsAcrossLinesAndComments",
               "#define SUM(a, b, c) (a + b + c)\nout vec4 c; // result\n/* block\n comment */\n"
               "void main() { c = vec4(SUM(1.0,\n 2.0,\n 3.0), 0.0, 0.0, 1.0); }\n"},
        Shader{"UndefAndRedefine", "#define V 1.0\nout vec4 c;\nvoid main() { c.x = V;\n#undef "
                                   "V\n#define V 2.0\n c.y = V; }\n"},
        Shader{"Numbers", "out vec4 c;\nvoid main() { int i = 0x1F + 017 + 9; uint u = 3u; c = "
                          "vec4(1.5e3, .25, 2.0, float(i + int(u))); }\n"},
        Shader{"IfArithmetic", "out vec4 c;\nvoid main() {\n#if (1 << 4) == 16 && (-7 / 2) == -3 "
                               "&& (7 % 3) == 1 && !(0) && ~0 == -1\n c = vec4(1.0);\n"
                               "#else\n c = vec4(0.0);\n#endif\n}\n"}),
    [](const ::testing::TestParamInfo<Shader> &info) { return std::string(info.param.name); });

struct Difference {
    const char *name;
    const char *body;
    const char *expected; // our token stream, tokens joined by one blank
};

// The blank goes in before each token but the first, so an empty list gives an empty string and
// there is no trailing blank to upset the comparison with the expected text.
std::string JoinTokens(const std::vector<std::string> &tokens) {
    std::string s;
    for (const std::string &t : tokens)
        s += (s.empty() ? "" : " ") + t;
    return s;
}

void PrintTo(const Difference &difference, std::ostream *os) {
    *os << difference.name;
}

class DiffersFromGlslang : public ::testing::TestWithParam<Difference> {};

// Each of these differs by design: comments leave no blank, "##" is not
// pasting under ES, __FILE__ is the source string number rather than glslang's.
TEST_P(DiffersFromGlslang, ByDesign) {
    std::string source = std::string(kHeader) + GetParam().body;
    bool ok = false;
    std::string reference = Glslang(source, &ok);
    ASSERT_TRUE(ok) << reference;
    int32_t status = 0;
    std::string ours = Ours(source, &status);
    ASSERT_EQ(status, 0);
    // Two checks are needed. The first pins our own stream, and the second proves that the row is
    // a real difference; a row on which glslang gives the same tokens fails here and belongs in
    // the Shader table.
    EXPECT_EQ(JoinTokens(Lex(ours)), GetParam().expected);
    EXPECT_NE(Lex(ours), Lex(reference)) << "ours:\n" << ours << "\nglslang:\n" << reference;
}

INSTANTIATE_TEST_SUITE_P(
    Designs, DiffersFromGlslang,
    ::testing::Values(Difference{"CommentJoinsTokens",
                                 "out vec4 c;\nvoid main() { float/**/x = 1.0; c = vec4(x); }\n",
                                 "precision mediump float ; out vec4 c ; void main ( ) { floatx = "
                                 "1.0 ; c = vec4 ( x ) ; }"},
                      Difference{"NoPastingUnderES",
                                 "#define CAT(a,b) a##b\nout vec4 c;\nvoid main() { float CAT(x,1) "
                                 "= 1.0; c = vec4(1.0); }\n",
                                 "precision mediump float ; out vec4 c ; void main ( ) { float x # "
                                 "# 1 = 1.0 ; c = vec4 ( 1.0 ) ; }"}),
    [](const ::testing::TestParamInfo<Difference> &info) { return std::string(info.param.name); });

} // namespace
