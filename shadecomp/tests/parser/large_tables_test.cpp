// Lookups in large name spaces and macro tables, which are indexed by name:
// the same names are found, hidden and refused as in small ones.
#include <gtest/gtest.h>

#include <string>

#include "../log_lines.h"
#include "parse_fixture.h"

namespace {

// Names run from 0 to 2999, and the tests use g2999 and M2999, so a smaller count breaks them. The
// sources start with a #version line and then give each name one line, which puts the first text
// appended after them on line kMany + 2 = 3002.
constexpr int kMany = 3000;

// Only the first message is compared, so errors that follow from it do not matter. An empty log
// gives "".
std::string FirstLine(const std::string &log) {
    std::vector<std::string> lines = LogLines(log);
    return lines.empty() ? "" : lines.front();
}

// Each call builds its own compiler, so no name carries over to the next call. The parse status is
// dropped; the tests judge by the log.
std::string Parse(const std::string &source, uint32_t kind = kVertex) {
    ParseContext ctx(kind, kApiES2);
    EXPECT_TRUE(ctx.ok());
    ctx.Parse(source);
    return ctx.Log();
}

std::string ManyGlobals() {
    std::string s = "#version 300 es\n";
    for (int i = 0; i < kMany; ++i)
        s += "float g" + std::to_string(i) + ";\n"; // g<i> on line i + 2
    return s;
}

TEST(LargeTables, RedeclaredGlobalIsFoundAmongThousands) {
    std::string log = Parse(ManyGlobals() + "int g1234;\nvoid main() {}\n");
    EXPECT_EQ(FirstLine(log), "(" + std::to_string(kMany + 2) +
                                  ":0) : error : redefined "
                                  "identifier: 'g1234'");
}

TEST(LargeTables, LocalHidesGlobalAndGlobalsStayVisible) {
    // The local int g10 must win over the float global: with the global, g10 + 1 would mix float
    // and int and be reported.
    std::string log = Parse(ManyGlobals() + "void main() {\n  int g10 = 3;\n  int k = g10 + 1;\n"
                                            "  gl_Position = vec4(g2999 + g0, float(k), 0.0, "
                                            "1.0);\n}\n");
    EXPECT_EQ(log, "");
}

TEST(LargeTables, OverloadsBindAndSecondBodiesAreRefused) {
    std::string s = "#version 300 es\n";
    for (int i = 0; i < kMany; ++i)
        s += "float f" + std::to_string(i) + "(float x) { return x; }\n";
    std::string ok = s + "int f7(int x) { return x; }\nvoid main() { int a = f7(2); float b = "
                         "f7(2.0); gl_Position = vec4(float(a) + b); }\n";
    EXPECT_EQ(Parse(ok), "");
    // The parameter name does not make an overload: f2500(float y) has the signature of
    // f2500(float x), which already has a body.
    std::string twice = s + "float f2500(float y) { return y; }\nvoid main() {}\n";
    EXPECT_EQ(FirstLine(Parse(twice)),
              "(" + std::to_string(kMany + 2) + ":0) : error : Function: 'f2500' redefined.");
}

TEST(LargeTables, MacrosDefinedUndefinedAndRedefined) {
    std::string s = "#version 300 es\n";
    for (int i = 0; i < kMany; ++i)
        s += "#define M" + std::to_string(i) + " " + std::to_string(i) + "\n";
    // #undef takes one macro out; the others stay; an identical redefinition
    // is accepted, a different one refused.
    std::string ok = s + "#undef M100\n#ifdef M100\n#error M100 is still defined\n#endif\n"
                         "#define M5 5\n#if M2999 != 2999 || defined(M100) || !defined(M101)\n"
                         "#error lookup\n#endif\nvoid main() {}\n";
    EXPECT_EQ(Parse(ok), "");
    std::string redefined = s + "#define M42 43\nvoid main() {}\n";
    EXPECT_NE(Parse(redefined).find("Can not redefine defined macro M42."), std::string::npos);
}

} // namespace
