// Expression actions: the checks and their messages, and folding of
// constant operands (the parser dump shows which nodes were built).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_fixture.h"
#include "../log_lines.h"

namespace {

// Errors of the log other than the "not supported yet" of the statement
// and function actions around the expression.
std::string ExpressionErrors(const std::string &log) {
    std::string out;
    for (const std::string &line : LogLines(log))
        if (line.find("not supported yet") == std::string::npos)
            out += line + "\n";
    return out;
}

struct MessageCase {
    const char *expression;
    bool es300;
    const char *message; // "" when the expression is accepted
};

const MessageCase kMessages[] = {
    {"1 + 2 * 3", false, ""},
    {"1.5 * 2.0 - 1.0 / 4.0", false, ""},
    {"1 % 2", false, "reserved binary operator '%'"},
    {"7 % 2", true, ""},
    {"~1", false, "reserved unary operator '~'"},
    {"~1", true, ""},
    {"1 << 2", false, "reserved shift binary operator '<<'"},
    {"1u << 2", true, ""},
    {"1 & 2", false, "reserved bit-wise binary operator '&'"},
    {"1 | 2u", true, "require matching elemnet type of operands in expression"},
    {"1.0 & 2", true, "require an integer expression"},
    {"1 >> 2.0", true, "require an integer expression"},
    {"1.0 + 1", false, "require a float or vec or mat expression"},
    {"1 + 1.0", false, "require an integer typed expression"},
    {"!1", false, "require a scalar boolean expression"},
    {"-true", false, ""},
    {"!true && false", false, ""},
    {"1 && true", false, "require a scalar boolean expression"},
    {"true ^^ 2.0", false, "require a scalar boolean expression"},
    {"1 < 1.0", false, "require a scalar integer expression"},
    {"1.0 < 1", false, "require a scalar floating-point expression"},
    {"true < false", false, ""},
    {"1 == 1.0", false, "require a matching typed expression"},
    {"1.0 != 2.0", false, ""},
    {"1 ? 1.0 : 2.0", false, "require a scalar boolean expression"},
    {"true ? 1.0 : 2", false, "require a matching typed expression"},
    {"undefinedName + 1", false, "undefined identifier: 'undefinedName'"},
    {"1, 2.0", false, ""},
};

TEST(ExpressionMessages, Table) {
    for (const MessageCase &c : kMessages) {
        ParseContext ctx(kFragment);
        ASSERT_TRUE(ctx.ok());
        std::string source = std::string(c.es300 ? "#version 300 es\n" : "") + "void main() { " +
                             c.expression + "; }";
        EXPECT_EQ(ctx.Parse(source), 0) << c.expression << "\n" << ctx.Log();
        std::string errors = ExpressionErrors(ctx.Log());
        if (*c.message == '\0') {
            EXPECT_EQ(errors, "") << c.expression;
        } else {
            EXPECT_NE(errors.find(std::string(": error : ") + c.message + "\n"), std::string::npos)
                << c.expression << "\n"
                << ctx.Log();
            // One error is reported once.
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << c.expression << "\n" << errors;
        }
    }
}

// The action dump lines of the expression (parser dump without the parser's
// own trace and without the lines of the enclosing function's declaration and
// of the statement actions around the expression).
bool IsFunctionLine(const std::string &line) {
    return line.rfind("<DATA_TYPE ", 0) == 0 || line.rfind("<FUNCTION ", 0) == 0 ||
           line.rfind("</FUNCTION>", 0) == 0 || line.find("STATEMENT") != std::string::npos;
}

std::vector<std::string> ActionDump(const std::string &expression) {
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    std::vector<std::string> out;
    {
        ParseContext c(kFragment);
        c->dumpFlags = slvDUMP_PARSER;
        c.Parse("void main() { " + expression + "; }");
        for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
            int64_t n = kal_testctl_printed_line(i, nullptr, 0);
            std::string line(static_cast<size_t>(n) + 1, '\0');
            kal_testctl_printed_line(i, &line[0], line.size());
            line.resize(static_cast<size_t>(n));
            size_t b = line.find_first_not_of(' ');
            if (b != std::string::npos && line[b] == '<' && !IsFunctionLine(line.substr(b)))
                out.push_back(line.substr(b));
        }
    }
    kal_testctl_capture_print(0);
    return out;
}

TEST(ExpressionFolding, ConstantOperandsBuildNoNodes) {
    // The selection with a constant condition keeps the chosen operand only.
    std::vector<std::string> d = ActionDump("true ? 1.0 : 2.0");
    std::vector<std::string> expected = {
        "<BOOL_CONSTANT line=\"1\" string=\"0\" value=\"true\" />",
        "<FLOAT_CONSTANT line=\"1\" string=\"0\" value=\"1.000000\" />",
        "<FLOAT_CONSTANT line=\"1\" string=\"0\" value=\"2.000000\" />",
    };
    EXPECT_EQ(d, expected);
    // Arithmetic, unary and comparison of constants fold too.
    d = ActionDump("-(1 + 2 * 3) < 4");
    for (const std::string &line : d) {
        EXPECT_EQ(line.find("<BINARY_EXPR"), std::string::npos) << line;
        EXPECT_EQ(line.find("<UNARY_EXPR"), std::string::npos) << line;
    }
    EXPECT_EQ(d.size(), 4u);
}

TEST(ExpressionFolding, SequenceOfConstantsKeepsTheRight) {
    // ESSL 1.00: a constant left operand of "," is dropped.
    std::vector<std::string> d = ActionDump("1, 2.0");
    EXPECT_EQ(d.size(), 2u);
    for (const std::string &line : d)
        EXPECT_EQ(line.find("<BINARY_EXPR"), std::string::npos) << line;
}

} // namespace
