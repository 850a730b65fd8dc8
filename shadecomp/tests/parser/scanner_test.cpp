// Scanner: keyword selection by language version and extension, literals
// and their overflow checks, start conditions, the scanner state word and
// the per-language keyword hash tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "parse_fixture.h"
#include "tsc_option.h"

namespace {

// Renders a token stream compactly: identifiers and field names by text,
// literals by value, keywords and operators by number.
std::string Render(const std::vector<Token> &tokens) {
    // Tokens are joined by single blanks, without one at the start or the end, so the result can
    // be compared as a whole: "float x;" gives "T261 ID:x ;".
    std::string s;
    char buf[64];
    for (const Token &t : tokens) {
        if (!s.empty())
            s += ' ';
        switch (t.token) {
        case T_IDENTIFIER:
            s += std::string("ID:") + t.value.u.identifier;
            break;
        case T_FIELD_SELECTION:
            s += std::string("FIELD:") + t.value.u.identifier;
            break;
        case T_TYPE_NAME:
            // The name itself is left out, so two different type names render alike.
            s += "TYPE";
            break;
        case T_INTCONSTANT:
            // Printed as signed, so a literal with the top bit set shows up negative: 4294967295
            // and 0xFFFFFFFF both give INT:-1.
            std::snprintf(buf, sizeof buf, "INT:%d", t.value.u.intValue);
            s += buf;
            break;
        case T_UINTCONSTANT:
            std::snprintf(buf, sizeof buf, "UINT:%u", t.value.u.uintValue);
            s += buf;
            break;
        case T_FLOATCONSTANT:
            // %g drops the spelling of the literal: 2e2 gives 200 and 1.5e-1 gives 0.15.
            std::snprintf(buf, sizeof buf, "FLOAT:%g", t.value.u.floatValue);
            s += buf;
            break;
        case T_BOOLCONSTANT:
            std::snprintf(buf, sizeof buf, "BOOL:%d", t.value.u.boolValue);
            s += buf;
            break;
        case T_LENGTH_METHOD:
            s += "LENGTH";
            break;
        default:
            // Tokens below 256 are the character codes of single-character operators and are shown
            // as that character. Others appear by number, so the expected strings have to follow
            // when the token numbers of the grammar change.
            if (t.token < 256) {
                s += static_cast<char>(t.token);
            } else {
                std::snprintf(buf, sizeof buf, "T%d", t.token);
                s += buf;
            }
        }
    }
    return s;
}

// ---- Keyword matrix ----------------------------------------------------------

struct Version {
    // Ends with a newline where it is not empty, because a word on the same line would belong to
    // the directive. An empty string leaves the language at ES 1.00.
    const char *directive;
    uint32_t api;
};
// The order matters: entry v is matched with letter v of each row's expected string. A new version
// needs a new letter at the same place in every row.
const Version kVersions[] = {
    {"", kApiES2},                  // ES 1.00
    {"#version 300 es\n", kApiES2}, // ES 3.00
    {"#version 310 es\n", kApiES2}, // ES 3.10
    {"#version 320 es\n", kApiES2}, // ES 3.20
    {"#version 110\n", kApiGL},     // desktop 1.10
    {"#version 130\n", kApiGL},     // desktop 1.30
    {"#version 430\n", kApiGL},     // desktop 4.30
};

// One letter per version above: K the word's keyword token, I identifier,
// R reserved word.
struct KeywordRow {
    const char *word;
    // Compared only where the letter is K. It is 0 for words such as goto and texture, which have
    // no K in any column.
    int32_t token;
    // One letter per entry of kVersions, so seven. For switch, "RKKKRKK" means reserved in ES 1.00
    // and desktop 1.10 and a keyword in the other five.
    const char *expected;
};
// Spellings may share a token: mat3x3 is expected to give T_MAT3. A word can also change class
// more than once, as sample does: identifier in ES 1.00, reserved in 3.00 and 3.10, keyword in
// 3.20.
const KeywordRow kKeywordRows[] = {
    {"attribute", T_ATTRIBUTE, "KRRRKKK"},
    {"varying", T_VARYING, "KRRRKKK"},
    {"switch", T_SWITCH, "RKKKRKK"},
    {"default", T_DEFAULT, "RKKKRKK"},
    {"uint", T_UINT, "IKKKIKK"},
    {"layout", T_LAYOUT, "IKKKIKK"},
    {"centroid", T_CENTROID, "IKKKIKK"},
    {"sample", T_SAMPLE, "IRRKIII"},
    {"buffer", T_BUFFER, "IIKKIKK"},
    {"shared", T_SHARED, "IIKKIKK"},
    {"image2D", T_IMAGE2D, "IRKKIKK"},
    {"coherent", T_COHERENT, "IRKKIKK"},
    {"double", T_DOUBLE, "RRRRRRK"},
    {"dvec3", T_DVEC3, "RRRRRRK"},
    {"precise", T_PRECISE, "IIIKIIK"},
    {"mat2x3", T_MAT2X3, "IKKKKKK"},
    {"mat3x3", T_MAT3, "IKKKKKK"},
    {"noperspective", T_NOPERSPECTIVE, "IRRRRKK"},
    {"flat", T_FLAT, "RKKKRKK"},
    {"active", 0, "IRRRIRR"},
    {"goto", 0, "RRRRRRR"},
    {"unsigned", 0, "RRRRRRR"},
    {"highp", T_HIGHP, "KKKKKKK"},
    {"while", T_WHILE, "KKKKKKK"},
    {"half", T_HALF, "RKKKRKK"},
    {"sampler1D", T_SAMPLER1D, "RRRRKKK"},
    {"sampler2DShadow", T_SAMPLER2DSHADOW, "RKKKKKK"},
    {"samplerBuffer", T_SAMPLERBUFFER, "IRRKRRK"},
    {"isampler2DMSArray", T_ISAMPLER2DMSARRAY, "IRRKRRR"},
    {"texture", 0, "IIIIIII"},
};

TEST(KeywordMatrix, EachWordByVersion) {
    for (size_t v = 0; v < sizeof kVersions / sizeof kVersions[0]; v++) {
        for (const KeywordRow &row : kKeywordRows) {
            // A new compiler for each pair of word and version, because the log must hold only
            // what this word caused.
            ParseContext c(kVertex, kVersions[v].api);
            ASSERT_TRUE(c.ok());
            // The semicolon shows that scanning goes on behind the word: a keyword or an
            // identifier gives two tokens, a reserved word none.
            std::vector<Token> tokens =
                c.Scan(std::string(kVersions[v].directive) + row.word + ";");
            SCOPED_TRACE(std::string(row.word) + " under '" + kVersions[v].directive + "'");
            switch (row.expected[v]) {
            case 'K':
                ASSERT_EQ(tokens.size(), 2u) << c.Log();
                EXPECT_EQ(tokens[0].token, row.token);
                EXPECT_EQ(c.Log(), "");
                break;
            case 'I':
                ASSERT_EQ(tokens.size(), 2u) << c.Log();
                EXPECT_EQ(tokens[0].token, T_IDENTIFIER);
                EXPECT_EQ(c.Log(), "");
                break;
            // Stands for R, the only letter left; the size check of the other cases would fail
            // here.
            default:
                // A reserved word is reported and ends the token stream.
                EXPECT_EQ(tokens.size(), 0u);
                EXPECT_NE(c.Log().find(std::string("reserved keyword : '") + row.word + "'"),
                          std::string::npos)
                    << c.Log();
            }
        }
    }
}

TEST(KeywordMatrix, TablesHaveEveryRowOnce) {
    for (slvKEYWORD_TABLE table : {slvKEYWORDS_DESKTOP, slvKEYWORDS_ES}) {
        uint32_t count = 0;
        const slsKEYWORD *rows = slGetKeywordTable(table, &count);
        // The ES figure of 200 returns in the failed build test below, both as the last allocation
        // to fail and as the number of blocks of a built table. Adding a row means changing it
        // there too.
        EXPECT_EQ(count, table == slvKEYWORDS_DESKTOP ? 210u : 200u);
        // Each pair is compared once, which for 200 rows makes 19900 comparisons. A word listed
        // twice would leave open which of its rows a lookup finds.
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t j = i + 1; j < count; j++)
                EXPECT_STRNE(rows[i].text, rows[j].text);
    }
}

TEST(KeywordMatrix, ShadowImageNamesFollowTheOptimizerSwitch) {
    qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
    for (uint32_t reserve : {0u, 1u}) {
        // The switch is set before the compiler is built, so the whole scan runs under one value.
        option->reserveShadowImageNames = reserve;
        ParseContext c(kFragment);
        std::vector<Token> tokens = c.Scan("#version 300 es\nimage2DShadow x;");
        if (reserve) {
            EXPECT_TRUE(tokens.empty());
            EXPECT_NE(c.Log().find("reserved keyword : 'image2DShadow'"), std::string::npos);
        } else {
            ASSERT_FALSE(tokens.empty());
            EXPECT_EQ(tokens[0].token, T_IDENTIFIER);
        }
    }
    // The option outlives the compilers of this test, so it is put back to 0 for the tests that
    // follow.
    option->reserveShadowImageNames = 0;
}

// ---- One keyword table per language -------------------------------------------

TEST(KeywordTables, EachCompileUsesItsOwnLanguage) {
    // Two cached compilers of one process, one per language, compile in turn:
    // the desktop compile after the first ESSL compile must still see the
    // desktop words, and the ESSL compile after it the ESSL words.
    ParseContext es(kFragment, kApiES2), gl(kFragment, kApiGL);
    ASSERT_TRUE(es.ok() && gl.ok());
    std::vector<Token> t = es.Scan("#version 300 es\nsampler1D s;");
    EXPECT_TRUE(t.empty());
    EXPECT_NE(es.Log().find("reserved keyword : 'sampler1D'"), std::string::npos);
    t = gl.Scan("#version 430\nsampler1D s; double d;");
    // T358 and T263 are sampler1D and double, which the ES compiler refuses as reserved words
    // before and after this scan.
    EXPECT_EQ(Render(t), "T358 ID:s ; T263 ID:d ;") << gl.Log();
    EXPECT_EQ(gl.Log(), "");
    t = es.Scan("#version 300 es\ndouble d;");
    EXPECT_TRUE(t.empty());
    EXPECT_NE(es.Log().find("reserved keyword : 'double'"), std::string::npos);
    EXPECT_TRUE(slKeywordTableBuilt(slvKEYWORDS_ES));
    EXPECT_TRUE(slKeywordTableBuilt(slvKEYWORDS_DESKTOP));
    // One call frees the tables of both languages, although each was built by a different
    // compiler.
    EXPECT_EQ(slCleanupKeywords(), 0);
    EXPECT_FALSE(slKeywordTableBuilt(slvKEYWORDS_ES));
    EXPECT_FALSE(slKeywordTableBuilt(slvKEYWORDS_DESKTOP));
}

TEST(KeywordTables, FailedBuildLeavesNoHalfTableAndWordsStayKeywords) {
    ParseContext c(kFragment, kApiES2);
    ASSERT_TRUE(c.ok());
    // The version is set by hand because _SearchKeyword is called here without a scan, so no
    // #version directive is read.
    ASSERT_EQ(sloCOMPILER_SetLanguageVersion(c.get(), 300, false), 0);
    // Tables left by earlier tests are freed first. With a table already built, the lookup would
    // allocate nothing and the injected failure would not be reached.
    slCleanupKeywords();
    int64_t before = kal_testctl_live_blocks();
    // The first, a middle and the last of the 200 row allocations, so the build is broken off with
    // no rows, with 119 rows and with 199 rows to give back.
    for (uint64_t nth : {1u, 120u, 200u}) {
        // The nth node allocation fails: the rows inserted so far are freed and
        // the lookup still answers from the rows themselves.
        kal_testctl_fail_call(KAL_SVC_ALLOCATE, nth, -3, 0);
        EXPECT_EQ(_SearchKeyword(c.get(), "switch"), T_SWITCH) << nth;
        kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
        EXPECT_EQ(kal_testctl_failures(KAL_SVC_ALLOCATE), 1u);
        EXPECT_FALSE(slKeywordTableBuilt(slvKEYWORDS_ES));
        // Checked before the next lookup, since that one runs without a failure and may build the
        // table, which would raise the count.
        EXPECT_EQ(kal_testctl_live_blocks(), before);
        // attribute is reserved in ES 3.00, so the lookup answers 0 and not a keyword token.
        EXPECT_EQ(_SearchKeyword(c.get(), "attribute"), 0);
        kal_testctl_reset();
        // Frees what the last lookup may have built, so the next round again starts without a
        // table.
        slCleanupKeywords();
    }
    // Without a failure the lookup builds the table: one block per row.
    EXPECT_EQ(_SearchKeyword(c.get(), "while"), T_WHILE);
    EXPECT_TRUE(slKeywordTableBuilt(slvKEYWORDS_ES));
    EXPECT_EQ(kal_testctl_live_blocks(), before + 200);
    EXPECT_EQ(slCleanupKeywords(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), before);
}

TEST(KeywordTables, CleanupStopsAtAFailingFreeAndKeepsTheTable) {
    ParseContext c(kFragment, kApiES2);
    // The scan is there to build the table; its tokens are not used.
    c.Scan("float x;");
    ASSERT_TRUE(slKeywordTableBuilt(slvKEYWORDS_ES));
    // The first two frees go through and the third fails, so cleanup is interrupted in the middle
    // of the table. Its status -7 is handed to the caller unchanged.
    kal_testctl_fail_call(KAL_SVC_FREE, 3, -7, 0);
    EXPECT_EQ(slCleanupKeywords(), -7);
    kal_testctl_clear_failure(KAL_SVC_FREE);
    // The table must still count as built: otherwise the next lookup would build a new one, and
    // the blocks not yet freed would be lost.
    EXPECT_TRUE(slKeywordTableBuilt(slvKEYWORDS_ES));
    // The table still answers, and a second cleanup frees it.
    EXPECT_EQ(Render(c.Scan("float x;")), "T261 ID:x ;");
    EXPECT_EQ(slCleanupKeywords(), 0);
    EXPECT_FALSE(slKeywordTableBuilt(slvKEYWORDS_ES));
}

// ---- Token streams ----------------------------------------------------------------

struct StreamCase {
    // Used only to name the case when a comparison fails.
    const char *name;
    const char *source;
    uint32_t api;
    const char *tokens;
    const char *log; // expected log text ("" none)
};

// On overflow from ES 3.00 on, the literal keeps the value it had before the digit that did not
// fit. 4294967296 stops at 429496729, octal 4 with ten zeros at 4 * 8^9 = 536870912, and
// 0x100000000 at 0x10000000 = 268435456. The message shows the digits without the 0 or 0x prefix.
// ES 1.00 reports nothing and wraps modulo 2^32, so 4294967297 becomes 1. In "09" the 9 is no
// octal digit, so the literal ends after the 0 and a decimal one begins.
const StreamCase kStreams[] = {
    {"true alone and inside a word", "true trueX false", kApiES2, "BOOL:1 ID:trueX BOOL:0", ""},
    {"octal then decimal", "09", kApiES2, "INT:0 INT:9", ""},
    {"1f in ES 1.00 splits", "1f", kApiES2, "INT:1 ID:f", ""},
    {"Lf suffix", "#version 300 es\n1.0Lf", kApiES2, "FLOAT:1 ID:Lf", ""},
    {"float forms", "#version 300 es\n1.5 .5 2e2 1.5e-1 3.0f 4.0lf 1e1F", kApiES2,
     "FLOAT:1.5 FLOAT:0.5 FLOAT:200 FLOAT:0.15 FLOAT:3 FLOAT:4 FLOAT:10", ""},
    {"largest decimal", "#version 300 es\n4294967295", kApiES2, "INT:-1", ""},
    {"decimal overflow", "#version 300 es\n4294967296", kApiES2, "INT:429496729",
     "(2:0) : error : too large decimal integer: 4294967296\n"},
    {"octal overflow", "#version 300 es\n040000000000", kApiES2, "INT:536870912",
     "(2:0) : error : too large octal integer: 40000000000\n"},
    {"hex overflow", "#version 300 es\n0x100000000", kApiES2, "INT:268435456",
     "(2:0) : error : too large hexadecimal integer: 100000000\n"},
    {"hex and octal", "#version 300 es\n0xFFFFFFFF 0Xab 017", kApiES2, "INT:-1 INT:171 INT:15", ""},
    {"overflow wraps in ES 1.00", "4294967297", kApiES2, "INT:1", ""},
    {"unsigned literals", "#version 300 es\n10u 0x1FU 017u 4294967295u", kApiES2,
     "UINT:10 UINT:31 UINT:15 UINT:4294967295", ""},
    {"unsigned overflow", "#version 300 es\n4294967296u", kApiES2, "UINT:429496729",
     "(2:0) : error : too large decimal integer: 4294967296\n"},
    {"u suffix ignored in ES 1.00", "10u", kApiES2, "INT:10", ""},
    {"f suffix ends the stream in ES 1.00", "1.0 2.0f 3.0", kApiES2, "FLOAT:1",
     "(1:0) : error : invalid syntax: '2.0f'\n"},
    {"double underscore ES 1.00", "a__b c", kApiES2, "",
     "(1:0) : error : reserved keyword : 'a__b'\n"},
    {"double underscore ES 3.00", "#version 300 es\nx a__b", kApiES2, "ID:x",
     "(2:0) : error : reserved keyword : 'a__b'\n"},
    {"double underscore desktop", "#version 430\n__x", kApiGL, "",
     "(2:0) : error : reserved keyword : '__x'\n"},
    {"length method", "#version 300 es\nv.length()", kApiES2, "ID:v . LENGTH", ""},
    {"length with a blank", "#version 300 es\nv.length ()", kApiES2, "ID:v . FIELD:length ( )", ""},
    {"length in ES 1.00", "v.length()", kApiES2, "ID:v .",
     "(1:0) : error : unrecognizable syntax: 'length()'\n"},
    {"swizzle and field", "a.xyz.w", kApiES2, "ID:a . FIELD:xyz . FIELD:w", ""},
    {"unsigned int ES 3.00", "#version 300 es\nunsigned int x", kApiES2, "T299 ID:x",
     "(2:0) : error : invalid syntax: 'int'\n"},
    {"unsigned int ES 1.00", "unsigned int x", kApiES2, "T299 ID:x", ""},
    {"operators longest match",
     "<<= >>= << >> ++ -- <= >= == != && || ^^ *= /= += %= &= ^= |= -=", kApiES2,
     "T431 T432 T416 T417 T418 T419 T420 T421 T422 T423 T424 T425 T426 T427 T428 T429 T430 T433 "
     "T434 T435 T436",
     ""},
    {"single characters", "(){}[],:=;!-~+*/%<>|^&?", kApiES2,
     "( ) { } [ ] , : = ; ! - ~ + * / % < > | ^ & ?", ""},
    {"asm modifier without its extension", "a !< b", kApiES2, "ID:a", ""},
    {"layout words are identifiers until the parser ends the list",
     "#version 310 es\nlayout(shared, binding = 2) uniform B", kApiES2,
     "T407 ( ID:shared , ID:binding = INT:2 ) ID:uniform ID:B", ""},
    {"layout in ES 1.00", "layout(x) uniform", kApiES2, "ID:layout ( ID:x ) T295", ""},
    {"after a dot only a name is recognised", "a . + b", kApiES2, "ID:a . FIELD:b",
     "(1:0) : error : unexpected character: '+'\n"},
    {"attribute in a fragment shader", "attribute vec4 a;", kApiES2, "T258 T282 ID:a ;",
     "(1:0) : error : 'attribute' is only for the vertex shaders\n"},
};

TEST(TokenStreams, Table) {
    for (const StreamCase &c : kStreams) {
        // The shader kind is fragment for every row, which is why the attribute row expects an
        // error besides its tokens.
        ParseContext ctx(kFragment, c.api);
        ASSERT_TRUE(ctx.ok());
        std::vector<Token> t = ctx.Scan(c.source);
        EXPECT_EQ(Render(t), c.tokens) << c.name;
        EXPECT_EQ(ctx.Log(), c.log) << c.name;
    }
}

// The line of each token, as runs "line x count": a refill hands the scanner
// the waiting token texts of one line together, and every token must still
// carry the line the scanner read last when it returned it (the next token's
// line when it had to look past the end of its text).
std::string LineRuns(const std::vector<Token> &tokens) {
    std::string s;
    char buf[32];
    for (size_t i = 0; i < tokens.size();) {
        size_t j = i;
        // The comparison starts with token i itself, so a run has at least one token and the outer
        // loop moves on. A line number that comes back later opens a new run and is not added to
        // the earlier one.
        while (j < tokens.size() && tokens[j].value.lineNo == tokens[i].value.lineNo)
            j++;
        std::snprintf(buf, sizeof buf, "%s%ux%zu", s.empty() ? "" : " ", tokens[i].value.lineNo,
                      j - i);
        s += buf;
        i = j;
    }
    return s;
}

TEST(TokenStreams, LinesOfTokensAcrossRefills) {
    // A line of 4,000 "ab + " groups (20,000 bytes) takes several refills.
    std::string longLine;
    for (int i = 0; i < 4000; i++)
        longLine += "ab + ";
    struct Case {
        const char *name;
        std::string source;
        const char *runs;
    } cases[] = {
        {"words and punctuation", "#version 310 es\nfloat a = b;\nc(d, e)\n;\n\n  f . x\ng",
         "2x4 3x6 4x1 6x3 7x2"},
        {"macro expansion and line directives",
         "#define F(x) (x + q)\nF(1) r\n#line 40\ns F(t)\nu\n#line 7\nv w", "2x5 40x6 41x1 7x3"},
        {"a line longer than a refill", "x\n" + longLine + "y\nz", "2x8001 3x2"},
    };
    for (const Case &c : cases) {
        ParseContext ctx(kFragment);
        ASSERT_TRUE(ctx.ok());
        std::vector<Token> t = ctx.Scan(c.source);
        EXPECT_EQ(LineRuns(t), c.runs) << c.name;
        EXPECT_EQ(ctx.Log(), "") << c.name;
    }
}

TEST(TokenStreams, IdentifierLengthLimit) {
    ParseContext c(kFragment);
    // One identifier exactly at the limit and one a single character above it. The second ends the
    // token stream, so only the first is returned and the x behind it is not reached.
    std::string ok(1024, 'a'), tooLong(1025, 'b');
    std::vector<Token> t = c.Scan("#version 300 es\n" + ok + " " + tooLong + " x");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(std::string(t[0].value.u.identifier), ok);
    EXPECT_NE(c.Log().find("The maximum length of an identifier is 1024 characters'"),
              std::string::npos);
}

TEST(TokenStreams, QualifierFieldsOfKeywords) {
    ParseContext c(kVertex);
    std::vector<Token> t =
        c.Scan("#version 310 es\nvarying flat centroid highp coherent invariant buffer");
    ASSERT_EQ(t.size(), 0u); // varying is reserved in ES 3.10
    // The same compiler scans again under another version: the new #version line replaces 310, and
    // the error of the first scan does not stop the second.
    t = c.Scan("#version 320 es\nflat centroid highp coherent invariant buffer out patch precise");
    ASSERT_EQ(t.size(), 9u) << c.Log();
    // Each keyword fills only the fields of its own qualifier group, in the order of the source:
    // flat is token 0 and precise is token 8. The flag values of the different words do not
    // overlap, so they can be told apart when combined.
    EXPECT_EQ(t[0].value.interpolation, 1u);
    EXPECT_EQ(t[0].value.qualifierFlags, 0x2u);
    EXPECT_EQ(t[1].value.auxiliary, 1u);
    EXPECT_EQ(t[2].value.precision, 3u);
    // highp sets two flag bits, 0x4000 and 0x8, in addition to its precision value.
    EXPECT_EQ(t[2].value.qualifierFlags, 0x4008u);
    EXPECT_EQ(t[3].value.memoryAccess, 1u);
    EXPECT_EQ(t[4].value.qualifierFlags, 0x40u);
    EXPECT_EQ(t[5].value.storage, 16u);
    EXPECT_EQ(t[6].value.storage, 11u);
    EXPECT_EQ(t[7].value.qualifierFlags, 0x80u);
    EXPECT_EQ(t[8].value.qualifierFlags, 0x100u);
    EXPECT_EQ(t[0].value.lineNo, 2u);
}

TEST(TokenStreams, VaryingStorageByShaderKind) {
    for (uint32_t kind : {1u, 2u}) {
        ParseContext c(kind);
        std::vector<Token> t = c.Scan("varying");
        ASSERT_EQ(t.size(), 1u);
        // The same word gives a different storage value for each shader kind: 6 in a vertex shader
        // (kind 1) and 7 in a fragment shader (kind 2).
        EXPECT_EQ(t[0].value.storage, kind == 1 ? 6u : 7u);
    }
}

TEST(TokenStreams, Sampler2DRectNeedsTheHardwareFeature) {
    for (int available : {0, 1}) {
        // The feature is set before the compiler is built, so construction and scan see the same
        // answer.
        kal_testctl_set_feature(62, available);
        ParseContext c(kFragment, kApiGL);
        std::vector<Token> t = c.Scan("#version 140\nsampler2DRect s;");
        ASSERT_EQ(t.size(), 3u);
        // The keyword token is returned with or without the feature. Only the log differs, so the
        // parser can go on after the message.
        EXPECT_EQ(t[0].token, T_SAMPLER2DRECT);
        EXPECT_EQ(c.Log().find("unsupported in this chip") != std::string::npos, available == 0)
            << c.Log();
    }
}

// Scans the first n tokens of source and returns the state word after them.
uint32_t StateAfter(ParseContext &c, const std::string &source, int n) {
    // The scanner takes writable strings, so it works on a copy, which lives until the buffer has
    // been deleted.
    std::string text = source;
    char *strings[1] = {&text[0]};
    sloCOMPILER_MakeCurrent(c.get(), 1, strings);
    slScanRestart(c.get());
    for (int i = 0; i < n; i++) {
        slsTOKEN_VALUE v{};
        yylex(&v, c.get());
    }
    // The state is read before the clean-up. It is then set to 0, since a scan stopped after n
    // tokens can leave a state behind that would change the next call on the same compiler.
    uint32_t state = sloCOMPILER_GetScannerState(c.get());
    slScanDeleteBuffer(c.get());
    sloCOMPILER_SetScannerState(c.get(), 0);
    return state;
}

TEST(ScannerState, TypesAndLayouts) {
    ParseContext c(kFragment);
    // A type keyword leaves state 1, and the name after it brings the state back to 0. A keyword
    // that is no type, such as while, leaves it at 0.
    EXPECT_EQ(StateAfter(c, "float", 1), 1u);
    EXPECT_EQ(StateAfter(c, "float x", 2), 0u);
    EXPECT_EQ(StateAfter(c, "vec3", 1), 1u);
    EXPECT_EQ(StateAfter(c, "while", 1), 0u);
    // In ES 1.00 layout is an ordinary word.
    EXPECT_EQ(StateAfter(c, "layout (", 2), 0u);
    // A compiler of its own, so the ES 1.00 checks above and the ES 3.10 check do not share a
    // language version.
    ParseContext es31(kFragment);
    // In ES 3.10 layout keeps state 2 until the parser resets it.
    EXPECT_EQ(StateAfter(es31, "#version 310 es\nlayout ( location = 1 )", 6), 2u);
}

} // namespace
