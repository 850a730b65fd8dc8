// Inline-assembly statements: the mnemonic and modifier tables, the opcode
// record and operand modifiers of the nodes a parse builds, and the refusal
// of malformed statements (unknown names, values and opcodes, destinations
// that are not writable, the statement without its extension).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qx_glsl_ir.h"
#include "parse_fixture.h"
#include "../log_lines.h"

namespace {

// Runs small fragment shaders through the parser and checks what inline-assembly statements turn
// into. ParseBody wraps a statement list in a fixed shader, parses it and returns status, log,
// error count and the assembly nodes that Collect finds in the tree; Operands then lists the
// operands of one node. Table-driven tests put one statement on each source line, so the node
// index, the table row and the recorded line number must all agree. The other tests cover operand
// modifiers, refused statements, the parser trace and a source without the extension. The all-ones
// constant marks an opcode word or modifier that no source text filled; zero can't do so, because
// it is a real value such as f:FLOAT or rnd:DEFAULT.
constexpr uint32_t kUnset = 0xFFFFFFFFu;

// Five source lines, and the line numbers expected by the tests depend on that count. The
// declarations supply the read-only operands: a uniform, a varying and a constant.
const char kHead[] = "#extension GL_TLM_asm : enable\n"
                     "precision mediump float;\n"
                     "uniform vec4 u;\n"
                     "varying vec4 a;\n"
                     "const vec4 k = vec4(1.0);\n";

// Collects the inline-assembly nodes under a statement set, in order.
void Collect(sloIR_BASE *node, std::vector<sloIR_TLM_ASM *> *out) {
    // The root set is null when the context has none, so an empty tree gives an empty list.
    if (!node)
        return;
    uint32_t cls = sloIR_OBJECT_GetType(node);
    if (cls == slvIR_TLM_ASM) {
        out->push_back(reinterpret_cast<sloIR_TLM_ASM *>(node));
    } else if (cls == slvIR_SET) {
        sloIR_SET *set = reinterpret_cast<sloIR_SET *>(node);
        // The link is cast straight to a node, which holds only while the list link sits at the
        // very start of sloIR_BASE. Recursion goes through nested sets only; an assembly node
        // hanging under another kind of node would not be found.
        slmLIST_FOR_EACH(&set->members, link) {
            Collect(reinterpret_cast<sloIR_BASE *>(link), out);
        }
    }
}

// Result of one parse. The node pointers refer into the tree reached from the context's root set,
// so the ParseContext has to outlive their use; the tests declare it before the result.
struct Parsed {
    qxeSTATUS status = 0;
    std::string log;
    uint32_t errors = 0;
    std::vector<sloIR_TLM_ASM *> nodes;
};

// Parses kHead plus `void main() { body }` (the body starts on line 7).
Parsed ParseBody(ParseContext &c, const std::string &body, bool withHead = true) {
    Parsed p;
    std::string source = withHead ? std::string(kHead) : std::string();
    source += "void main() {\nvec4 r; vec4 b;\n" + body + "\n}\n";
    p.status = c.Parse(source);
    p.log = c.Log();
    p.errors = c->errorCount;
    Collect(c->rootSet ? &c->rootSet->base : nullptr, &p.nodes);
    return p;
}

// Returns operands in source order, destination first. A statement without operands has a null set
// rather than an empty one, and gives an empty vector here.
std::vector<sloIR_BASE *> Operands(sloIR_TLM_ASM *n) {
    std::vector<sloIR_BASE *> out;
    if (!n->operands)
        return out;
    slmLIST_FOR_EACH(&n->operands->members, link) {
        out.push_back(reinterpret_cast<sloIR_BASE *>(link));
    }
    return out;
}

// Every mnemonic with its back-end opcode number, as the instruction set
// lists them (numbers without a mnemonic are absent).
const char kMnemonics[] =
    "NOP 0 MOV 1 SAT 2 DP3 3 DP4 4 ABS 5 JMP 6 ADD 7 MUL 8 RCP 9 SUB 10 KILL 11 TEXLD 12 "
    "CALL 13 RET 14 NORM 15 MAX 16 MIN 17 POW 18 RSQ 19 LOG 20 FRAC 21 FLOOR 22 CEIL 23 "
    "CROSS 24 TEXLDPROJ 25 TEXBIAS 26 TEXGRAD 27 TEXLOD 28 SIN 29 COS 30 TAN 31 EXP 32 "
    "SIGN 33 STEP 34 SQRT 35 ACOS 36 ASIN 37 ATAN 38 SET 39 DSX 40 DSY 41 FWIDTH 42 DIV 43 "
    "MOD 44 AND_BITWISE 45 OR_BITWISE 46 XOR_BITWISE 47 NOT_BITWISE 48 LSHIFT 49 RSHIFT 50 "
    "ROTATE 51 BITSEL 52 LEADZERO 53 LOAD 54 STORE 55 BARRIER 56 STORE1 57 ATOMADD 58 "
    "ATOMSUB 59 ATOMXCHG 60 ATOMCMPXCHG 61 ATOMMIN 62 ATOMMAX 63 ATOMOR 64 ATOMAND 65 "
    "ATOMXOR 66 TEXLDPCF 67 TEXLDPCFPROJ 68 TEXLODQ 69 FLUSH 70 JMP_ANY 71 BITRANGE 72 "
    "BITRANGE1 73 BITEXTRACT 74 BITINSERT 75 FINDLSB 76 FINDMSB 77 IMAGE_OFFSET 78 "
    "IMAGE_ADDR 79 SINPI 80 COSPI 81 TANPI 82 ADDLO 83 MULLO 84 CONV 85 GETEXP 86 GETMANT 87 "
    "MULHI 88 CMP 89 I2F 90 F2I 91 ADDSAT 92 SUBSAT 93 MULSAT 94 DP2 95 UNPACK 96 IMAGE_WR 97 "
    "MOVA 99 IMAGE_RD 100 IMAGE_SAMPLER 101 NORM_MUL 102 NORM_DP2 103 NORM_DP3 104 "
    "NORM_DP4 105 PRE_DIV 106 PRE_LOG2 107 TEXGATHER 108 TEXFETCH_MS 109 POPCOUNT 110 "
    "BIT_REVERSAL 111 BYTE_REVERSAL 112 TEXPCF 113 UCARRY 114 TEXU 115 TEXU_LOD 116 "
    "MEM_BARRIER 117 SAMPLER_ASSIGN 118 GET_SAMPLER_IDX 119 IMAGE_RD_3D 120 IMAGE_WR_3D 121 "
    "FMA_MUL 123 FMA_ADD 124 ARCTRIG0 129 ARCTRIG1 130 MUL_Z 131 COPY 137 IMAGE_ADDR_3D 140 "
    "GET_SAMPLER_LMM 141 GET_SAMPLER_LBS 142 TEXLD_U 143 PARAM_CHAIN 144 INTRINSIC 145 "
    "INTRINSIC_ST 146 GET_IMAGE_INFO1 160 GET_SAMPLER_HW_LBS 161 GET_SAMPLER_BC 173";

TEST(AsmOpcodes, EveryMnemonicGivesItsOpcodeAndPosition) {
    std::istringstream in(kMnemonics);
    std::vector<std::pair<std::string, uint32_t>> table;
    std::string text;
    uint32_t number;
    // Reads name and number in pairs and stops at the first pair that doesn't parse, so a typing
    // slip in the string would quietly shorten the table. The count check below catches that.
    while (in >> text >> number)
        table.emplace_back(text, number);
    ASSERT_EQ(table.size(), 137u);
    std::string body;
    for (const auto &row : table)
        body += "_tlm_asm(" + row.first + ");\n";
    // All statements go through one parse, which lets the nodes be matched to the table by index.
    ParseContext c(kFragment);
    Parsed p = ParseBody(c, body);
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(p.errors, 0u) << p.log;
    ASSERT_EQ(p.nodes.size(), table.size());
    for (size_t i = 0; i < table.size(); i++) {
        const uint32_t *w = p.nodes[i]->asmOpcode.words;
        SCOPED_TRACE(table[i].first);
        EXPECT_EQ(w[slvASM_OPCODE], table[i].second);
        EXPECT_EQ(w[slvASM_LINE_NO], 8u + i);
        EXPECT_EQ(w[slvASM_STRING_NO], 0u);
        EXPECT_EQ(w[slvASM_ROUNDING_MODE], kUnset);
        EXPECT_EQ(w[slvASM_SATURATION], kUnset);
        EXPECT_EQ(w[slvASM_FORMAT], kUnset);
        EXPECT_EQ(w[slvASM_CONDITION], kUnset);
        EXPECT_EQ(p.nodes[i]->base.lineNo, 8u + i);
        EXPECT_EQ(p.nodes[i]->operands, nullptr);
    }
}

TEST(AsmOpcodes, UnknownMnemonicsAreRefused) {
    // Mnemonics are case-sensitive; numbers without a mnemonic have none.
    for (const char *bad : {"mov", "Mov", "SAMPLER_ADD", "CLAMP0MAX", "MAD", "NOPX"}) {
        SCOPED_TRACE(bad);
        ParseContext c(kFragment);
        Parsed p = ParseBody(c, std::string("_tlm_asm(") + bad + ", r, b);");
        EXPECT_EQ(p.errors, 1u) << p.log;
        EXPECT_NE(p.log.find("(8:0) : error : unknown opcode: '" + std::string(bad) + "'"),
                  std::string::npos)
            << p.log;
        // An unknown mnemonic still leaves a node in the tree, unlike an unwritable destination,
        // which drops the statement. Every opcode word stays unset, including the line number.
        ASSERT_EQ(p.nodes.size(), 1u);
        for (uint32_t w : p.nodes[0]->asmOpcode.words)
            EXPECT_EQ(w, kUnset);
    }
}

// One modifier spelling and its result. The slot is an index into kWordOfSlot, not itself an
// opcode word number.
struct ModifierCase {
    const char *name;
    const char *value;
    uint32_t slot; // opcode word the modifier lands in
    uint32_t expected;
};

// Slot of each opcode word: 0 condition, 1 format, 2 rounding, 3 saturation.
const uint32_t kWordOfSlot[4] = {slvASM_CONDITION, slvASM_FORMAT, slvASM_ROUNDING_MODE,
                                 slvASM_SATURATION};

// Row order matters, as nodes are matched by index. INTEGER and INT32 are two spellings of value
// 1, while p and c share slot 0. With t the value name makes no difference: t:LESS_ZERO gives 0,
// though c:LESS_ZERO gives 15. LESS_OREQUAL_ZERO must keep this spelling, because kBad expects
// LESS_OR_EQUAL_ZERO to be refused.
const ModifierCase kModifiers[] = {
    {"f", "FLOAT", 1, 0},         {"f", "INTEGER", 1, 1},
    {"f", "INT32", 1, 1},         {"f", "BOOLEAN", 1, 2},
    {"f", "UINT32", 1, 3},        {"f", "INT8", 1, 4},
    {"f", "UINT8", 1, 5},         {"f", "INT16", 1, 6},
    {"f", "UINT16", 1, 7},        {"f", "INT64", 1, 8},
    {"f", "UINT64", 1, 9},        {"f", "SNORM8", 1, 10},
    {"f", "UNORM8", 1, 11},       {"f", "FLOAT16", 1, 12},
    {"f", "FLOAT64", 1, 13},      {"f", "SNORM16", 1, 14},
    {"f", "UNORM16", 1, 15},      {"p", "DEFAULT", 0, 0},
    {"p", "LOW", 0, 1},           {"p", "MEDIUM", 0, 2},
    {"p", "HIGH", 0, 3},          {"c", "ALWAYS", 0, 0},
    {"c", "NOT_EQUAL", 0, 1},     {"c", "LESS_OR_EQUAL", 0, 2},
    {"c", "LESS", 0, 3},          {"c", "EQUAL", 0, 4},
    {"c", "GREATER", 0, 5},       {"c", "GREATER_OR_EQUAL", 0, 6},
    {"c", "AND", 0, 7},           {"c", "OR", 0, 8},
    {"c", "XOR", 0, 9},           {"c", "NOT_ZERO", 0, 10},
    {"c", "ZERO", 0, 11},         {"c", "GREATER_OR_EQUAL_ZERO", 0, 12},
    {"c", "GREATER_ZERO", 0, 13}, {"c", "LESS_OREQUAL_ZERO", 0, 14},
    {"c", "LESS_ZERO", 0, 15},    {"t", "ANYTHING", 0, 0},
    {"t", "LESS_ZERO", 0, 0},     {"rnd", "DEFAULT", 2, 0},
    {"rnd", "RTZ", 2, 1},         {"rnd", "RTNE", 2, 2},
    {"rnd", "RTP", 2, 3},         {"rnd", "RTN", 2, 4},
    {"sat", "NO_SATURATE", 3, 0}, {"sat", "SATURATE", 3, 1},
};

TEST(AsmModifiers, EveryNameAndValueFillsItsSlot) {
    std::string body;
    for (const ModifierCase &m : kModifiers)
        body += std::string("_tlm_asm(NOP!<") + m.name + ":" + m.value + ">);\n";
    ParseContext c(kFragment);
    Parsed p = ParseBody(c, body);
    ASSERT_EQ(p.status, 0) << p.log;
    EXPECT_EQ(p.errors, 0u) << p.log;
    ASSERT_EQ(p.nodes.size(), sizeof kModifiers / sizeof kModifiers[0]);
    for (size_t i = 0; i < p.nodes.size(); i++) {
        const ModifierCase &m = kModifiers[i];
        SCOPED_TRACE(std::string(m.name) + ":" + m.value);
        // Looks at all four slots, so a modifier that also wrote to a neighbour would fail. For
        // f:INT8, slot 1 must hold 4 and slots 0, 2 and 3 must stay unset.
        for (uint32_t slot = 0; slot < 4; slot++) {
            EXPECT_EQ(p.nodes[i]->asmOpcode.words[kWordOfSlot[slot]],
                      slot == m.slot ? m.expected : kUnset)
                << "slot " << slot;
        }
    }
}

// Modifiers after the mnemonic go into the opcode record and don't count as operands: three
// operands remain.
TEST(AsmModifiers, RoundingAndSaturationOnTheOpcode) {
    ParseContext c(kFragment);
    Parsed p = ParseBody(c, "_tlm_asm(ADD!<rnd:RTZ, sat:SATURATE>, r, a, b);");
    ASSERT_EQ(p.errors, 0u) << p.log;
    ASSERT_EQ(p.nodes.size(), 1u);
    const uint32_t *w = p.nodes[0]->asmOpcode.words;
    EXPECT_EQ(w[slvASM_OPCODE], 7u);
    EXPECT_EQ(w[slvASM_ROUNDING_MODE], 1u);
    EXPECT_EQ(w[slvASM_SATURATION], 1u);
    EXPECT_EQ(w[slvASM_FORMAT], kUnset);
    EXPECT_EQ(w[slvASM_CONDITION], kUnset);
    EXPECT_EQ(Operands(p.nodes[0]).size(), 3u);
}

TEST(AsmModifiers, OperandListsAreKeptPerOperandAndTheLaterOfASlotWins) {
    ParseContext c(kFragment);
    // On r, p:LOW first puts 1 in slot 0, then c:EQUAL replaces it with 4. On a, the two modifiers
    // use different slots, so both survive: UINT16 as 7 in slot 1 and HIGH as 3 in slot 0.
    Parsed p = ParseBody(c, "_tlm_asm(MOV, r!<p:LOW, c:EQUAL>, a!<f:UINT16, p:HIGH>, b);");
    ASSERT_EQ(p.errors, 0u) << p.log;
    ASSERT_EQ(p.nodes.size(), 1u);
    std::vector<sloIR_BASE *> ops = Operands(p.nodes[0]);
    ASSERT_EQ(ops.size(), 3u);
    auto *dst = static_cast<const slsASM_MODIFIERS *>(sloIR_AsExpr(ops[0])->asmModifiers);
    auto *src = static_cast<const slsASM_MODIFIERS *>(sloIR_AsExpr(ops[1])->asmModifiers);
    ASSERT_NE(dst, nullptr);
    ASSERT_NE(src, nullptr);
    // An operand written without modifiers has a null pointer, not a record full of unset slots.
    EXPECT_EQ(sloIR_AsExpr(ops[2])->asmModifiers, nullptr);
    EXPECT_EQ(dst->modifiers[0].kind, 0u);
    EXPECT_EQ(dst->modifiers[0].value, 4u);
    for (uint32_t slot = 1; slot < 4; slot++) {
        EXPECT_EQ(dst->modifiers[slot].kind, kUnset);
        EXPECT_EQ(dst->modifiers[slot].value, kUnset);
    }
    EXPECT_EQ(src->modifiers[0].value, 3u);
    EXPECT_EQ(src->modifiers[1].kind, 1u);
    EXPECT_EQ(src->modifiers[1].value, 7u);
    EXPECT_EQ(src->modifiers[2].value, kUnset);
}

TEST(AsmStatements, NopAndMoveBuildTheirNodes) {
    ParseContext c(kFragment);
    Parsed p = ParseBody(c, "_tlm_asm(NOP);\n  _tlm_asm(  MOV, r, a);");
    ASSERT_EQ(p.status, 0) << p.log;
    ASSERT_EQ(p.errors, 0u) << p.log;
    ASSERT_EQ(p.nodes.size(), 2u);
    EXPECT_EQ(p.nodes[0]->operands, nullptr);
    const uint32_t *w = p.nodes[1]->asmOpcode.words;
    EXPECT_EQ(w[slvASM_OPCODE], 1u);
    EXPECT_EQ(w[slvASM_LINE_NO], 9u);
    std::vector<sloIR_BASE *> ops = Operands(p.nodes[1]);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(sloIR_OBJECT_GetType(ops[0]), slvIR_VARIABLE);
    EXPECT_EQ(sloIR_OBJECT_GetType(ops[1]), slvIR_VARIABLE);
}

struct BadCase {
    const char *statement;
    const char *message; // expected error, at line 8
};

// The first group fails on the modifier name or its value, where case counts: F and saturate are
// refused. The names abs and neg are known, so the complaint is about their value. The second
// group has destinations that can't be written: uniform, constant, fragment varying, literal,
// computed sum, and r.xx, which names component x twice.
const BadCase kBad[] = {
    {"_tlm_asm(MOV!<x:FOO>, r, a);", "unknown type: 'x'"},
    {"_tlm_asm(MOV, r!<F:FLOAT>, a);", "unknown type: 'F'"},
    {"_tlm_asm(MOV!<f:DOUBLE>, r, a);", "unknown token: 'DOUBLE'"},
    {"_tlm_asm(MOV!<c:LESS_OR_EQUAL_ZERO>, r, a);", "unknown token: 'LESS_OR_EQUAL_ZERO'"},
    {"_tlm_asm(MOV!<sat:saturate>, r, a);", "unknown token: 'saturate'"},
    {"_tlm_asm(MOV, r!<abs:ON>, a);", "unknown token: 'ON'"},
    {"_tlm_asm(MOV, r!<neg:TRUE>, a);", "unknown token: 'TRUE'"},
    {"_tlm_asm(MOV, u, a);", "require a l-value expression"},
    {"_tlm_asm(MOV, k, a);", "require a l-value expression"},
    {"_tlm_asm(MOV, a, b);", "require a l-value expression"},
    {"_tlm_asm(MOV, 1.0, b);", "require a l-value expression"},
    {"_tlm_asm(MOV, r + b, a);", "require a l-value expression"},
    {"_tlm_asm(MOV, r.xx, a.xy);", "The l-value expression select repeated components or swizzles"},
};

TEST(AsmStatements, MalformedStatementsAreRefused) {
    for (const BadCase &bad : kBad) {
        SCOPED_TRACE(bad.statement);
        ParseContext c(kFragment);
        Parsed p = ParseBody(c, bad.statement);
        EXPECT_EQ(p.errors, 1u) << p.log;
        std::vector<std::string> lines = LogLines(p.log);
        // Exactly one log line means that the refusal sets off no follow-on errors.
        ASSERT_EQ(lines.size(), 1u) << p.log;
        EXPECT_NE(lines[0].find("(8:0) : error : " + std::string(bad.message)), std::string::npos)
            << p.log;
    }
}

TEST(AsmStatements, UnwritableDestinationDropsTheStatement) {
    ParseContext c(kFragment);
    Parsed p = ParseBody(c, "_tlm_asm(ADD, u, a, b);\n_tlm_asm(MOV, r, a);");
    EXPECT_EQ(p.errors, 1u) << p.log;
    ASSERT_EQ(p.nodes.size(), 1u);
    EXPECT_EQ(p.nodes[0]->asmOpcode.words[slvASM_LINE_NO], 9u);
}

TEST(AsmStatements, SourcesNeedNotBeWritable) {
    ParseContext c(kFragment);
    // Uses as sources what kBad refuses as destinations, including the repeated swizzle a.xx, a
    // literal and a sum.
    Parsed p = ParseBody(c, "_tlm_asm(ADD, r, u, k);\n_tlm_asm(MOV, r.xy, a.xx);\n"
                            "_tlm_asm(MUL, b, 1.0, r + b);");
    EXPECT_EQ(p.errors, 0u) << p.log;
    ASSERT_EQ(p.nodes.size(), 3u);
    EXPECT_EQ(Operands(p.nodes[0]).size(), 3u);
    EXPECT_EQ(Operands(p.nodes[1]).size(), 2u);
    EXPECT_EQ(Operands(p.nodes[2]).size(), 3u);
}

std::vector<std::string> PrintedLines() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        // The first call, with no buffer, only asks for the length. The second fills a buffer one
        // byte longer, for the terminator, which the resize then cuts off.
        int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        std::string line(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &line[0], line.size());
        line.resize(static_cast<size_t>(n));
        lines.push_back(line);
    }
    return lines;
}

TEST(AsmStatements, ParserTraceNamesTheOpcodeAndEachOperand) {
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    ParseContext c(kFragment);
    // Has to be set before the parse, since the trace is printed while parsing.
    c->dumpFlags = slvDUMP_PARSER;
    Parsed p = ParseBody(c, "_tlm_asm(ADD, r, a, b);");
    std::vector<std::string> lines = PrintedLines();
    // Capture is switched off before the first ASSERT, which would return from the test and leave
    // it on for later ones.
    kal_testctl_capture_print(0);
    ASSERT_EQ(p.errors, 0u) << p.log;
    size_t at = 0;
    while (at < lines.size() &&
           lines[at].find("<slParseAsmOpcode line=\"8\" string=\"0\" />") == std::string::npos)
        at++;
    ASSERT_LT(at, lines.size());
    int arguments = 0;
    // Counts argument lines between the opcode line and the next expression statement, so r, a and
    // b give 3. The check after the loop makes sure it ended at that statement and not at the end
    // of the output.
    for (at++; at < lines.size() && lines[at].find("<EXPRESSION_STATEMENT") == std::string::npos;
         at++)
        arguments += lines[at].find("<FUNC_CALL_ARGUMENT />") != std::string::npos;
    EXPECT_LT(at, lines.size());
    EXPECT_EQ(arguments, 3);
}

TEST(AsmStatements, WithoutTheExtensionTheKeywordIsAnIdentifier) {
    {
        ParseContext c(kFragment);
        Parsed p = ParseBody(c, "_tlm_asm(MOV, r, b);", false);
        EXPECT_GT(p.errors, 0u) << p.log;
        EXPECT_TRUE(p.nodes.empty());
        // The opcode message must be absent: the statement fails as ordinary source, without
        // reaching the mnemonic lookup.
        EXPECT_EQ(p.log.find("unknown opcode"), std::string::npos) << p.log;
    }
    {
        ParseContext c(kFragment);
        Parsed p = ParseBody(c, "_tlm_asm(MOV!<sat:SATURATE>, r, b);", false);
        EXPECT_TRUE(p.nodes.empty());
        // The modifier syntax is not valid in an ordinary call, so either a negative status or a
        // counted error is accepted.
        EXPECT_TRUE(p.status < 0 || p.errors > 0) << p.log;
    }
}

} // namespace
