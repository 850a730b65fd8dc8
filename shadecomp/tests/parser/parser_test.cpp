// Parser: the generated tables, the parse driver's results and errors,
// stack exhaustion, and parser traces (dump flag 0x200) saved as goldens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../golden.h"
#include "parse_fixture.h"
#include "qx_glsl_parser.h"

#ifndef SHADECOMP_PARSER_GOLDEN_DIR
#error "SHADECOMP_PARSER_GOLDEN_DIR must name the golden folder"
#endif

namespace {

// Each line is fetched in two calls: one without a buffer for its length n, one that fills n + 1
// characters. The extra character takes the terminator, which the resize cuts off again.
std::vector<std::string> PrintedLines() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        std::string line(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &line[0], line.size());
        line.resize(static_cast<size_t>(n));
        lines.push_back(line);
    }
    return lines;
}

// The reductions of a parser trace, one "rule N: lhs" line each, in order.
std::string Reductions(const std::vector<std::string> &trace) {
    // A reduction is spread over two trace lines: the first gives the rule number, a later one the
    // left-hand side. The number waits in rule until that second line arrives.
    std::string out, rule;
    for (const std::string &raw : trace) {
        // The indentation is cut off before the prefixes are compared. A line that is empty or all
        // blanks has no first non-blank, so it is taken from position 0 and matches neither
        // prefix.
        std::string line = raw.substr(
            raw.find_first_not_of(' ') == std::string::npos ? 0 : raw.find_first_not_of(' '));
        if (line.rfind("Reducing stack by rule ", 0) == 0 ||
            line.rfind("Reducing stack 0 by rule ", 0) == 0) {
            size_t at = line.find("rule ") + 5;
            rule = line.substr(at, line.find(' ', at) - at);
        } else if (line.rfind("-> $$ = nterm ", 0) == 0) {
            // 14 is the length of the prefix "-> $$ = nterm "; the name ends at the blank before
            // whatever the trace prints after it.
            std::string lhs = line.substr(14);
            lhs = lhs.substr(0, lhs.find(' '));
            out += "rule " + rule + ": " + lhs + "\n";
        }
    }
    return out;
}

void CheckGolden(const std::string &name, const std::string &text) {
    ExpectGoldenFile(SHADECOMP_PARSER_GOLDEN_DIR, name, text);
}

std::string Traced(const std::string &source, std::string *log = nullptr,
                   qxeSTATUS *status = nullptr) {
    // The reset comes before the capture is switched on, so lines printed by an earlier test do
    // not get into this trace.
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    ParseContext c(kFragment);
    c->dumpFlags = slvDUMP_PARSER;
    qxeSTATUS s = c.Parse(source);
    if (status)
        *status = s;
    if (log)
        *log = c.Log();
    // The printed lines are read before the capture is switched off and while the compiler still
    // exists.
    std::string r = Reductions(PrintedLines());
    kal_testctl_capture_print(0);
    return r;
}

// Any change to the grammar shows up here first. The rule numbers 385 and 386 in the trace tests
// and the numbers in the golden files depend on the same grammar, so they have to be checked along
// with these figures.
TEST(Grammar, TablesHaveTheDesignedShape) {
    uint32_t states = 0, productions = 0, nonterminals = 0;
    slGetGrammarFigures(&states, &productions, &nonterminals);
    EXPECT_EQ(states, 604u);
    EXPECT_EQ(productions, 419u);
    EXPECT_EQ(nonterminals, 122u);
}

TEST(Parse, MissingSemicolonIsASyntaxError) {
    ParseContext c(kFragment);
    EXPECT_EQ(c.Parse("float a\nfloat b;"), -2001);
    EXPECT_NE(c.Log().find("(2:0) : error : syntax error at 'float'"), std::string::npos)
        << c.Log();
}

TEST(Parse, SyntaxErrorAtTheEndHasNoLexeme) {
    ParseContext c(kFragment);
    EXPECT_EQ(c.Parse("float a"), -2001);
    // The newline directly after "syntax error" in the searched text proves that no "at '...'"
    // part follows.
    EXPECT_NE(c.Log().find(": error : syntax error\n"), std::string::npos) << c.Log();
}

TEST(Parse, EmptyInputIsNotATranslationUnit) {
    ParseContext c(kFragment);
    EXPECT_EQ(c.Parse(""), -2001);
}

TEST(Parse, ReservedWordEndsTheInput) {
    ParseContext c(kFragment);
    // The scanner reports goto and ends the token stream, so the parser meets the end of input
    // right after float and fails with the syntax error status.
    EXPECT_EQ(c.Parse("#version 300 es\nfloat goto;"), -2001);
    EXPECT_NE(c.Log().find("reserved keyword : 'goto'"), std::string::npos);
}

TEST(Parse, InlineAssemblyWithAConstantDestinationIsRefused) {
    ParseContext c(kFragment);
    EXPECT_EQ(c.Parse("#extension GL_TLM_asm : enable\nvoid main() { _tlm_asm(MOV, 1.0, 2.0); }"),
              0);
    EXPECT_NE(c.Log().find("(2:0) : error : require a l-value expression"), std::string::npos)
        << c.Log();
    EXPECT_EQ(c->errorCount, 1u);
}

TEST(Parse, LayoutErrorRecoversAtTheParenthesis) {
    ParseContext c(kFragment);
    EXPECT_EQ(c.Parse("#version 310 es\nlayout(location = = 1) uniform float u;"), 0);
    EXPECT_NE(c.Log().find("syntax error"), std::string::npos) << c.Log();
    // A layout list leaves the scanner in state 2, where words such as uniform come out as
    // identifiers. Recovery has to bring the state back to 0, or the rest of the source would be
    // scanned wrongly.
    EXPECT_EQ(sloCOMPILER_GetScannerState(c.get()), 0u);
}

TEST(Parse, BlockMemberErrorEndsTheParse) {
    // The error production of a block body follows an empty action, so the
    // error token is never shifted there: the parse stops at the error.
    ParseContext c(kFragment);
    EXPECT_EQ(c.Parse("#version 300 es\nuniform B { float float; } b;\nfloat x;"), -2001);
    EXPECT_NE(c.Log().find("syntax error at 'float'"), std::string::npos) << c.Log();
}

TEST(Parse, NestingBeyondTheStackIsMemoryExhausted) {
    // Counted before the compiler is built and compared after the inner scope has destroyed it, so
    // blocks still held by a living compiler do not disturb the result.
    int64_t before = kal_testctl_live_blocks();
    {
        ParseContext c(kFragment);
        // An opening parenthesis stays on the parser stack until its partner is read, so 12000 of
        // them must be held at once.
        std::string deep =
            "float f = " + std::string(12000, '(') + "1.0" + std::string(12000, ')') + ";";
        EXPECT_EQ(c.Parse(deep), -2001);
        EXPECT_NE(c.Log().find("memory exhausted"), std::string::npos);
    }
    // Nothing of the parse outlives the compiler.
    EXPECT_EQ(kal_testctl_live_blocks(), before);
}

TEST(Parse, FailedStackGrowthIsMemoryExhausted) {
    std::string deep = "float f = " + std::string(300, '(') + "1.0" + std::string(300, ')') + ";";
    // Every allocation of the parse (the stack's growth among them) fails in
    // turn: the parse ends cleanly and leaves nothing behind.
    uint64_t calls = 0;
    {
        ParseContext c(kFragment);
        // Only the allocations made inside Parse are counted, not those of the constructor. The
        // count of this undisturbed run is the upper bound of the loop below.
        uint64_t start = kal_testctl_calls(KAL_SVC_ALLOCATE);
        c.Parse(deep);
        calls = kal_testctl_calls(KAL_SVC_ALLOCATE) - start;
    }
    // Taken after the counting run, so anything that the first parse keeps for the process is
    // already part of the baseline.
    int64_t before = kal_testctl_live_blocks();
    for (uint64_t nth = 1; nth <= calls; nth++) {
        {
            ParseContext c(kFragment);
            // Armed after the constructor, so the set-up is not hit, and cleared before the
            // destructor runs. The injected status -3 may come back as it is, turn into the parse
            // error -2001, or be absorbed with status 0.
            kal_testctl_fail_call(KAL_SVC_ALLOCATE, nth, -3, 0);
            qxeSTATUS status = c.Parse(deep);
            kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
            EXPECT_TRUE(status == 0 || status == -2001 || status == -3) << nth;
        }
        EXPECT_EQ(kal_testctl_live_blocks(), before) << nth;
    }
}

TEST(Trace, ElseBindsToTheInnerIf) {
    std::string log;
    qxeSTATUS status = 0;
    std::string r = Traced("void main() { if (a) if (b) x = 1; else y = 2; }", &log, &status);
    // The names a, b, x and y are not declared; such errors go to the log and leave the status at
    // 0.
    EXPECT_EQ(status, 0) << log;
    CheckGolden("dangling_else.txt", r);
    // The first selection_rest_statement reduced is the inner one, with its
    // else (the longer production, listed first).
    size_t first = r.find(": selection_rest_statement");
    ASSERT_NE(first, std::string::npos);
    // The line start is one past the preceding newline. If the match is on the first line, rfind
    // gives npos and adding 1 wraps to 0, which is the right start.
    size_t lineStart = r.rfind('\n', first) + 1;
    EXPECT_EQ(r.substr(lineStart, first - lineStart), "rule 385");
    size_t second = r.find(": selection_rest_statement", first + 1);
    ASSERT_NE(second, std::string::npos);
    lineStart = r.rfind('\n', second) + 1;
    // The outer if is reduced last and has no else, hence the other rule. If the else were bound
    // to the outer if, 386 would come before 385.
    EXPECT_EQ(r.substr(lineStart, second - lineStart), "rule 386");
}

TEST(Trace, QualifiedConstructorIsACall) {
    std::string log;
    qxeSTATUS status = 0;
    std::string r = Traced("#version 300 es\nvoid main() { v = highp vec4(1.0); }", &log, &status);
    EXPECT_EQ(status, 0) << log;
    CheckGolden("qualified_constructor.txt", r);
    // The newline in the searched text ends the name, so a longer nonterminal with the same
    // beginning does not match.
    EXPECT_NE(r.find(": function_identifier\n"), std::string::npos);
    EXPECT_NE(r.find(": function_call_header_with_parameters\n"), std::string::npos);
}

TEST(Trace, VoidArgumentListEqualsEmptyParentheses) {
    std::string a = Traced("void main() { f(void); }");
    std::string b = Traced("void main() { f(); }");
    // Both reduce to a call without arguments; f(void) has the one extra
    // reduction of the header that takes the void keyword.
    EXPECT_NE(a.find(": function_call_header_no_parameters\n"), std::string::npos);
    EXPECT_EQ(a.find(": function_call_header_with_parameters\n"), std::string::npos);
    EXPECT_NE(b.find(": function_call_header_no_parameters\n"), std::string::npos);
    // Drops the header reductions from both traces, whatever their number, so the one extra line
    // of f(void) does not count. The other lines, rule numbers included, must then be equal and in
    // the same order.
    auto stripHeaders = [](std::string s) {
        std::string out;
        std::istringstream in(s);
        for (std::string line; std::getline(in, line);)
            if (line.find("function_call_header_no_parameters") == std::string::npos)
                out += line + "\n";
        return out;
    };
    EXPECT_EQ(stripHeaders(a), stripHeaders(b));
    CheckGolden("void_arguments.txt", a);
}

TEST(Fuzz, MalformedInputNeverCrashes) {
    const char *pieces[] = {
        "float", "x",     "(",        ")",      "{",       "}",    ";",    "=",
        "1.0",   "if",    "else",     "layout", "uniform", "[",    "]",    ",",
        ".",     "xyz",   "length()", "struct", "S",       "+",    "*",    "?",
        ":",     "while", "for",      "return", "void",    "main", "vec4", "#version 300 es\n",
        "\n",    "highp", "in"};
    // The fixed seed gives the same 150 sources on every run, so a failure can be repeated; the
    // failing source is printed as well.
    std::mt19937 rng(12);
    for (int round = 0; round < 150; round++) {
        std::string source;
        // Between 0 and 39 pieces, so an empty source can occur too.
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; i++) {
            source += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            source += ' ';
        }
        ParseContext c(rng() % 2 ? kVertex : kFragment, rng() % 2 ? kApiES2 : kApiGL);
        qxeSTATUS status = c.Parse(source);
        // Only a finished parse or a syntax error is accepted; other statuses would mean that bad
        // input had caused a different kind of failure.
        EXPECT_TRUE(status == 0 || status == -2001) << source;
    }
}

} // namespace
