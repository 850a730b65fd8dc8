// Compile driver and library entry: the precompiled path, the lock, the
// cached compilers, initialisation and finalisation, allocation failures,
// the source dump, source replacement and the failure log.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kal_testctl.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "qx_glsl_name.h"
#include "tsc_testctl.h"

namespace {

// kVertexSource compiles as a vertex shader. kRefusedSource is a vertex
// shader the compiler refuses; its whole log is kRefusedMessage.
const char kRefusedSource[] = "#version 300 es\n"
                              "in vec4 position;\n"
                              "void main() { gl_Position = position * scale; }\n";
// The log gives a position as line and string: `scale` stands on the third line of string 0, hence
// (3:0). Tests compare the whole log with this text, so a change to the lines of kRefusedSource
// moves the number here too.
const char kRefusedMessage[] = "(3:0) : error : undefined identifier: 'scale'\n";
// A construct whose code generation is not part of the library.
const char kParserMessage[] = "internal error : code generation is not built into this library: "
                              "'variable of this storage qualifier'\n";
// Other stages reject the attribute declaration before that.
const char kNotVertexMessage[] = "error : 'attribute' is only for the vertex shaders\n";

// The size test comes first because the subtraction is unsigned: a text shorter than the tail
// would wrap to a huge start position, and compare would throw.
bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The log of kVertexSource in a stage other than the vertex shader.
bool IsOtherStageLog(const std::string &log) {
    // The code generation message has to end the log, while the attribute message may stand
    // anywhere in it, so a position in front of it or further diagnostics after it do not matter.
    return EndsWith(log, kParserMessage) || log.find(kNotVertexMessage) != std::string::npos;
}

// A compile of kVertexSource in another stage: rejected with such a log, or,
// where that kind shares the vertex shader's compiler, compiled.
bool IsOtherStageOutcome(qxeSTATUS status, const qxSHADER *shader, const char *log) {
    if (status == slvSTATUS_OK)
        return shader != nullptr;
    // The order of the tests matters: `log` is checked for null before it becomes a std::string
    // argument, which may not be built from a null pointer. A refusal that still hands out a
    // shader, or gives no log, does not pass.
    return status == slvSTATUS_COMPILE_ERROR && !shader && log && IsOtherStageLog(log);
}

const char kVertexSource[] = "attribute vec4 position;\n"
                             "void main() { gl_Position = position; }\n";

std::vector<std::string> PrintedLines() {
    std::vector<std::string> lines;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        // The first call, with no buffer, yields only the length. The second gets a buffer one
        // larger for the terminator, which the resize then drops. An empty line has n = 0 and
        // still gets a buffer of one byte.
        int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        std::string line(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &line[0], line.size());
        line.resize(static_cast<size_t>(n));
        lines.push_back(line);
    }
    return lines;
}

class Driver : public ::testing::Test {
  protected:
    // The environment variable goes first, so a value set in the calling shell cannot turn dumping
    // on in a test. Print capture comes after the resets, which could otherwise undo it.
    void SetUp() override {
        unsetenv("TLM_GLSL_DUMP");
        kal_testctl_reset();
        tsc_testctl_reset();
        kal_testctl_capture_print(1);
        // Read last, so that blocks still alive after the resets belong to the baseline and are
        // not taken for a leak of the test.
        baseBlocks_ = kal_testctl_live_blocks();
    }

    // The length comes from strlen, so this helper suits text only; data with zero bytes goes to
    // qxCompileShader directly. `*shader` is read as well as written: an object handed in is
    // destroyed by the compile, so callers start from null unless they test just that.
    qxeSTATUS Compile(uint32_t kind, const char *source, qxSHADER **shader, char **log) {
        return qxCompileShader(kind, static_cast<uint32_t>(std::strlen(source)), source, shader,
                               log);
    }

    // Live blocks before the test's first initialisation. The count must return to this value once
    // as many finalisations as initialisations have run; before that, cached compilers keep it
    // higher.
    int64_t baseBlocks_ = 0;
};

TEST_F(Driver, PrecompiledBinaryIsLoadedWithoutLockOrLog) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    tsc_testctl_set_dump_source(1); // the dump check sees the record
    // The zero in the third byte shows that the given size counts: a driver that took the data for
    // a string would copy two bytes instead of eight.
    const char binary[] = {1, 2, 0, 4, 5, 6, 7, 8};
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    ASSERT_EQ(qxCompileShader(5, sizeof binary, binary, &shader, &log), 0);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(log, nullptr);
    // Kind 5 does not enter the front end, so the lock that serialises the other kinds is not
    // taken even once.
    EXPECT_EQ(kal_testctl_fe_locks(), 0u);
    EXPECT_EQ(shader->type, 5u);
    // The upper half of the first word is the shader kind, here 5. It is the pair
    // sloCOMPILER_GetVersion gives for a null compiler, as there is no front end compiler on this
    // path to ask for a language version.
    EXPECT_EQ(shader->compilerVersion[0], 0x00055345u);
    EXPECT_EQ(shader->compilerVersion[1], 0x01010000u);
    EXPECT_EQ(shader->id, 0u); // no shader id is stamped
    ASSERT_EQ(shader->binarySize, sizeof binary);
    EXPECT_EQ(std::memcmp(shader->binary, binary, sizeof binary), 0);
    qxSHADER record;
    ASSERT_TRUE(tsc_testctl_last_patch_record(&record));
    EXPECT_EQ(record.sourceCrc, 0u); // not computed for kind 5
    EXPECT_EQ(qxSHADER_Destroy(shader), 0);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

TEST_F(Driver, EveryKindTakesOneLockPairAndReturnsTheLog) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // Kind 5 is left out because it takes no lock. 0 and 99 are no known kinds, yet they go
    // through the front end and must keep the lock pairing as well.
    const uint32_t kinds[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 0, 99};
    // Expected number of lock pairs so far. The two vertex kinds compile twice and the ten others
    // once, so the count ends at 14. Counting after each kind, not just at the end, shows which
    // kind broke the pairing.
    uint64_t compiles = 0;
    for (uint32_t kind : kinds) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        const bool vertex = kind == 1 || kind == 7;
        const qxeSTATUS status =
            Compile(kind, vertex ? kRefusedSource : kVertexSource, &shader, &log);
        ++compiles;
        if (vertex) {
            EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR) << kind;
            EXPECT_EQ(shader, nullptr);
            ASSERT_NE(log, nullptr) << kind;
            EXPECT_STREQ(log, kRefusedMessage) << kind;
        } else {
            // Kinds other than the vertex shader also reject the attribute.
            EXPECT_TRUE(IsOtherStageOutcome(status, shader, log)) << kind << " " << status;
        }
        qxSHADER_Destroy(shader);
        // A compile destroys the object it finds in `shader`, so a pointer left over from the
        // destroyed shader would be destroyed a second time by the compile below.
        shader = nullptr;
        qxoOS_Free(nullptr, log);
        // The vertex shader that code generation covers compiles.
        if (vertex) {
            EXPECT_EQ(Compile(kind, kVertexSource, &shader, &log), slvSTATUS_OK) << kind;
            ++compiles;
            EXPECT_NE(shader, nullptr);
            qxSHADER_Destroy(shader);
            qxoOS_Free(nullptr, log);
        }
        EXPECT_EQ(kal_testctl_fe_locks(), compiles);
        EXPECT_EQ(kal_testctl_fe_unlocks(), compiles);
        EXPECT_FALSE(kal_testctl_fe_held());
    }
    EXPECT_EQ(kal_testctl_fe_misuses(), 0u);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, PreprocessorDiagnosticsReachTheLog) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    const char source[] = "#version 300 es\n#error stop\nvoid main() {}\n";
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    EXPECT_EQ(Compile(1, source, &shader, &log), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(shader, nullptr);
    ASSERT_NE(log, nullptr);
    // Copied so that the log can be freed before the checks; the live block count at the end would
    // otherwise include it.
    std::string text = log;
    qxoOS_Free(nullptr, log);
    // Diagnostics carry their position (line 2 of string 0), in order, and the
    // parser's message (the preprocessor's error ended the input) comes last.
    EXPECT_EQ(text.rfind("(2:0) : error : ", 0), 0u) << text;
    EXPECT_NE(text.find("stop"), std::string::npos) << text;
    EXPECT_TRUE(EndsWith(text, ": error : syntax error\n")) << text;
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

TEST_F(Driver, KindsShareCachedCompilersBySlot) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // The order of the rows matters: kind 1 makes slot 0 and kind 2 makes slot 1, and the
    // shaderType checks after the loop rely on that. Kinds 4 and 99 fall into slot 0 beside the
    // vertex kinds. Kind 5 uses no cached compiler and has no row.
    struct Case {
        uint32_t kind;
        uint32_t slot;
    } cases[] = {{1, 0}, {7, 0}, {4, 0},  {99, 0}, {2, 1}, {8, 1},
                 {3, 2}, {9, 3}, {10, 4}, {11, 5}, {6, 6}};
    // The compiler seen first in each slot, null until a row reaches the slot. Later rows of the
    // same slot must find the same address, which proves reuse and not a new compiler of the same
    // kind.
    sloCOMPILER *first[slvCOMPILER_CACHE_SLOTS] = {};
    for (const auto &c : cases) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        Compile(c.kind, kVertexSource, &shader, &log);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
        // qxGetCompiler returns the address of the slot, not the compiler, so it is read anew
        // after each compile.
        sloCOMPILER *compiler = *qxGetCompiler(c.slot);
        ASSERT_NE(compiler, nullptr) << c.kind;
        if (!first[c.slot])
            first[c.slot] = compiler;
        EXPECT_EQ(compiler, first[c.slot]) << c.kind;
    }
    // The kind of a slot is the converted kind of the compile that made it.
    EXPECT_EQ((*qxGetCompiler(0))->shaderType, 1u);
    EXPECT_EQ((*qxGetCompiler(1))->shaderType, 2u);
    // The default uniform block mark comes from each compile's own kind.
    sloCOMPILER *slot0 = *qxGetCompiler(0);
    ASSERT_EQ(kal_testctl_fe_held(), 0);
    // Kind 7 runs on a compiler that kind 1 made: the default block mark follows the new kind,
    // while shaderType stays 1 from the making of the slot. Repeating it with kind 1 shows that
    // the mark is cleared again and does not stick.
    ASSERT_EQ(sloCOMPILER_Construct(7, 3, slot0), 0);
    EXPECT_EQ(slot0->createDefaultUBO, 1u);
    EXPECT_EQ(slot0->shaderType, 1u);
    // Ends the per-compile part only. The compiler itself stays in its slot, which is why the same
    // pointer can go into sloCOMPILER_Construct again on the next line.
    ASSERT_EQ(sloCOMPILER_Destroy(slot0), 0);
    ASSERT_EQ(sloCOMPILER_Construct(1, 3, slot0), 0);
    EXPECT_EQ(slot0->createDefaultUBO, 0u);
    ASSERT_EQ(sloCOMPILER_Destroy(slot0), 0);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

// Kinds 7 and 8 (a vertex or fragment shader with a default uniform block)
// share the slot of kinds 1 and 2: a slot that one of them made first
// holds its stage's built-ins, as one made by kind 1 or 2 does. Each step
// runs in order in one process, so the first compile makes the slot.
TEST_F(Driver, SlotMadeByADefaultBlockKindHasItsStagesBuiltIns) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // The expected results are those of ESSL; under the desktop API, 7 in the other tests, a
    // fragment shader has a default float precision and the last two steps would compile.
    ASSERT_EQ(qxSetClientApiVersion(4), 0);
    // Vertex only in ESSL 1.00: texture2DLod.
    const char lodVertex[] = "#version 100\nuniform sampler2D s;\n"
                             "void main() { gl_Position = texture2DLod(s, vec2(0.5), 0.0); }\n";
    // Fragment only: derivatives; and no default float precision.
    const char derivative[] = "#version 300 es\nprecision highp float;\nin vec2 v;\nout vec4 c;\n"
                              "void main() { c = vec4(dFdx(v.x)); }\n";
    // The output carries its own highp, so the plain `float x` is the one declaration without a
    // precision. A slot holding the vertex built-ins, where float has a default, would accept this
    // text, so the refusal tells the two stages apart.
    const char noPrecision[] = "#version 300 es\nout highp vec4 c;\n"
                               "void main() { float x = 1.0; c = vec4(x); }\n";
    // Kind 7 stands before 1, and 8 before 2, so that the default block kind makes the slot and
    // the plain kind reuses it. Swapping them would test the ordinary case instead.
    const struct {
        uint32_t kind;
        const char *source;
        qxeSTATUS expected;
    } steps[] = {{7, lodVertex, slvSTATUS_OK},
                 {1, lodVertex, slvSTATUS_OK},
                 {8, derivative, slvSTATUS_OK},
                 {2, derivative, slvSTATUS_OK},
                 {8, noPrecision, slvSTATUS_COMPILE_ERROR},
                 {2, noPrecision, slvSTATUS_COMPILE_ERROR}};
    for (const auto &step : steps) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        EXPECT_EQ(Compile(step.kind, step.source, &shader, &log), step.expected)
            << "kind " << step.kind << ": " << (log ? log : "");
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, InitTwiceFinalizeTwiceFreesEverything) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // These kinds fill slots 0, 1, 2 and 5, so finalisation has several compilers to free, with
    // empty slots between them.
    for (uint32_t kind : {1u, 2u, 3u, 11u}) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        Compile(kind, kVertexSource, &shader, &log);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
    }
    // Initialisations are counted: with two made, the first finalisation lowers the count to one
    // and keeps the cached compilers. The second reaches zero and frees them.
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_NE(*qxGetCompiler(0), nullptr); // one initialisation still counts
    EXPECT_GT(kal_testctl_live_blocks(), baseBlocks_);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    for (uint32_t slot = 0; slot < slvCOMPILER_CACHE_SLOTS; ++slot)
        EXPECT_EQ(*qxGetCompiler(slot), nullptr);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
    EXPECT_EQ(tsc_testctl_live_shaders(), 0);
    EXPECT_EQ(tsc_testctl_live_debug_contexts(), 0);
    EXPECT_EQ(tsc_testctl_recompilation_depth(), 0);
    EXPECT_EQ(kal_testctl_fe_locks(), kal_testctl_fe_unlocks());
}

TEST_F(Driver, TeardownKeepsOnlyTheGeneralPart) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // Live blocks after the first round. That round also makes the cached compiler and loads its
    // built-ins, so the baseline cannot be taken earlier; rounds 2 to 4 find all of this in place
    // and must end at exactly the same count.
    int64_t afterFirst = 0;
    for (int i = 0; i < 4; ++i) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        EXPECT_EQ(Compile(1, kVertexSource, &shader, &log), slvSTATUS_OK);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
        sloCOMPILER *compiler = *qxGetCompiler(0);
        ASSERT_NE(compiler, nullptr);
        // What belongs to a single compile must be gone while the cached compiler lives on. A
        // pointer kept here would reach the next compile as a dangling one.
        EXPECT_EQ(compiler->builtinSpace, nullptr);
        EXPECT_EQ(compiler->globalSpace, nullptr);
        EXPECT_EQ(compiler->unnamedSpace, nullptr);
        EXPECT_EQ(compiler->rootSet, nullptr);
        EXPECT_EQ(compiler->preprocessor, nullptr);
        EXPECT_EQ(compiler->log, nullptr);
        EXPECT_TRUE(slsLIST_IsEmpty(&compiler->privatePool));
        ASSERT_NE(compiler->generalBuiltinSpace, nullptr);
        // The per-compile built-in space left the general space's children;
        // only the parameter spaces of the general built-in functions stay.
        for (slsLIST_NODE *n = compiler->generalBuiltinSpace->subSpaces.next;
             n != &compiler->generalBuiltinSpace->subSpaces; n = n->next) {
            // The list links the spaces through their embedded nodes and ends at its own head. The
            // cast holds only as long as the node is the first member of slsNAME_SPACE.
            const slsNAME_SPACE *child = reinterpret_cast<const slsNAME_SPACE *>(n);
            EXPECT_EQ(child->spaceKind, static_cast<uint32_t>(slvNAME_SPACE_FUNCTION));
        }
        // Compiles do not accumulate memory.
        if (i == 0)
            afterFirst = kal_testctl_live_blocks();
        else
            EXPECT_EQ(kal_testctl_live_blocks(), afterFirst) << i;
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

// The general built-in functions a compile reaches are reset at its end:
// none keeps a mark or per-compile data for the next compile.
TEST_F(Driver, GeneralFunctionsLeaveEachCompileClean) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // The two texts call different built-ins, so in the second round the functions of the first
    // are still loaded but not called. They must be as clean as those just used.
    const char *sources[] = {
        "precision mediump float;\nuniform sampler2D s;\nvarying vec2 uv;\n"
        "void main() { gl_FragColor = texture2D(s, uv) * sin(uv.x) + vec4(dot(uv, uv)); }\n",
        "precision mediump float;\nvarying vec2 uv;\n"
        "void main() { gl_FragColor = vec4(clamp(uv, 0.0, 1.0), max(uv.x, uv.y), 1.0); }\n"};
    for (const char *source : sources) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        Compile(2, source, &shader, &log);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
        const sloCOMPILER *compiler = *qxGetCompiler(1);
        ASSERT_NE(compiler, nullptr);
        // The list threads through the functions themselves by touchedNext. An empty head alone
        // would not prove that the entries were unlinked, so the loop below checks each function's
        // own fields too.
        EXPECT_EQ(compiler->touchedGeneralFunctions, nullptr);
        std::set<std::string> functions;
        slmLIST_FOR_EACH(&compiler->generalBuiltinSpace->names, node) {
            const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
            if (name->type != slvNAME_FUNCTION)
                continue;
            // A set, since a built-in has one entry in the list per overload: `sin` appears
            // several times there but once here, which makes the count of 1 after the loop right.
            functions.insert(name->symbol);
            EXPECT_EQ(name->onTouchedList, 0u) << name->symbol;
            EXPECT_EQ(name->touchedNext, nullptr) << name->symbol;
            EXPECT_EQ(name->isCounted, 0u) << name->symbol;
            EXPECT_EQ(name->logicalRegs, nullptr) << name->symbol;
            EXPECT_EQ(name->u.funcInfo.funcObject, nullptr) << name->symbol;
            EXPECT_EQ(name->u.funcInfo.genData, nullptr) << name->symbol;
        }
        // The walk saw the functions the compiles reached.
        for (const char *called : {"texture2D", "sin", "dot"})
            EXPECT_EQ(functions.count(called), 1u) << called;
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

// The general built-in functions of a name load when a compile first looks
// the name up: a first compile makes only the functions it names, and a
// later one finds them and loads the names it adds.
TEST_F(Driver, GeneralFunctionsLoadByName) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // The sets grow from row to row because the steps share one cached compiler: the second text
    // does not call dot, yet dot stays loaded from the first. Reordering the rows changes the
    // expected sets.
    const struct {
        const char *source;
        std::set<std::string> loaded; // every function name of the general space
    } steps[] = {
        {"precision mediump float;\nvarying vec2 uv;\n"
         "void main() { gl_FragColor = vec4(sin(uv.x), dot(uv, uv), 0.0, 1.0); }\n",
         {"sin", "dot"}},
        {"precision mediump float;\nuniform sampler2D s;\nvarying vec2 uv;\n"
         "void main() { gl_FragColor = texture2D(s, uv) * sin(uv.y); }\n",
         {"sin", "dot", "texture2D"}},
        // A user function of a built-in's name is checked against its
        // overloads, which load for the check.
        {"precision mediump float;\nvarying vec2 uv;\n"
         "float cos(float x, float y) { return x - y; }\n"
         "void main() { gl_FragColor = vec4(cos(uv.x, uv.y)); }\n",
         {"sin", "dot", "texture2D", "cos"}},
    };
    // The number of `sin` entries after the first step. A later step that loaded the family again
    // would double it, giving 8 instead of 4, which the set of names alone cannot show.
    size_t sinRows = 0;
    for (const auto &step : steps) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        EXPECT_EQ(Compile(2, step.source, &shader, &log), slvSTATUS_OK) << (log ? log : "");
        EXPECT_NE(shader, nullptr);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
        const sloCOMPILER *compiler = *qxGetCompiler(1);
        ASSERT_NE(compiler, nullptr);
        // Names of all types go in, without the filter on functions used in the test above. A type
        // or variable that strayed into the general space would therefore fail the comparison as
        // well.
        std::set<std::string> loaded;
        size_t sin = 0;
        slmLIST_FOR_EACH(&compiler->generalBuiltinSpace->names, node) {
            const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
            loaded.insert(name->symbol);
            sin += std::strcmp(name->symbol, "sin") == 0;
        }
        EXPECT_EQ(loaded, step.loaded);
        // sin's overloads loaded once, whole: float and vec2 to vec4.
        EXPECT_EQ(sin, 4u);
        if (sinRows == 0)
            sinRows = sin;
        EXPECT_EQ(sin, sinRows);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

// A readable record of a data type, for comparing built-in functions.
std::string TypeText(const slsDATA_TYPE *type) {
    // A missing type gets a word of its own, so it cannot be confused with a type whose fields are
    // all zero, which reads "0/0/0x0/p0/q0/m0/a0,0".
    if (type == nullptr)
        return "none";
    return std::to_string(type->type) + "/" + std::to_string(type->elementType) + "/" +
           std::to_string(type->vectorSize) + "x" + std::to_string(type->matrixSize) + "/p" +
           std::to_string(type->precision) + "/q" + std::to_string(type->qualifier) + "/m" +
           std::to_string(type->memoryAccess) + "/a" + std::to_string(type->arrayLength) + "," +
           std::to_string(type->arrayLengthCount);
}

// Each function name's general built-ins, in the space's order, as text.
std::map<std::string, std::vector<std::string>> GeneralFunctions(const sloCOMPILER *compiler) {
    // Grouping by name keeps the order of overloads within a name but drops the order between
    // names. The latter depends on which family was loaded first and may differ between two
    // compilers that are otherwise equal.
    std::map<std::string, std::vector<std::string>> out;
    slmLIST_FOR_EACH(&compiler->generalBuiltinSpace->names, node) {
        const slsNAME *name = reinterpret_cast<const slsNAME *>(node);
        const slsNAME_FUNCTION_INFO &info = name->u.funcInfo;
        char pointers[128];
        // Function addresses are compared as text, so the records mean something only within one
        // process. With 64-bit pointers printed as 0x and up to 16 digits, three of them and two
        // blanks take at most 56 characters and fit the buffer.
        std::snprintf(
            pointers, sizeof pointers, "%p %p %p", reinterpret_cast<void *>(info.evaluateFunc),
            reinterpret_cast<void *>(info.genCodeFunc), reinterpret_cast<void *>(info.checkFunc));
        std::string text = std::to_string(name->type) + " " + TypeText(name->dataType) + " " +
                           std::to_string(name->extension.extension1) + ":" +
                           std::to_string(name->extension.extension2) + " " +
                           std::to_string(info.funcFlags) + " " +
                           std::to_string(info.intrinsicKind) + " " +
                           (info.libraryName ? info.libraryName : "-") + " " + pointers + " (";
        // A function without a local space keeps an empty pair of brackets. Where there is one,
        // its names follow in order, each closed by a semicolon, so that overloads differing in
        // number, order or type of parameters give different texts.
        if (info.localSpace) {
            slmLIST_FOR_EACH(&info.localSpace->names, p) {
                const slsNAME *param = reinterpret_cast<const slsNAME *>(p);
                text += TypeText(param->dataType) + " " + std::to_string(param->isBuiltIn) + " " +
                        std::to_string(param->extension.extension2) + "; ";
            }
        }
        out[name->symbol].push_back(text + ")");
    }
    return out;
}

// Every stage's general built-ins loaded name by name are the ones the
// tables give loaded at once, overload for overload in the same order.
TEST_F(Driver, GeneralFunctionsByNameEqualTheWholeTables) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // Seven kinds under two APIs make 14 pairs of compilers. Kinds 7 and 8 are left out, as they
    // convert to 1 and 2.
    for (uint32_t api : {4u, 7u}) {
        for (uint32_t kind : {1u, 2u, 3u, 6u, 9u, 10u, 11u}) {
            // Both compilers are made directly and never enter the cache, so finalisation does not
            // free them; each round has to destroy its own pair.
            sloCOMPILER *byName = nullptr;
            sloCOMPILER *whole = nullptr;
            ASSERT_EQ(sloCOMPILER_Construct_General(kind, api, &byName), 0);
            ASSERT_EQ(sloCOMPILER_Construct_General(kind, api, &whole), 0);
            ASSERT_EQ(slLoadAllBuiltInFunctionFamilies(byName), 0);
            // The whole tables as a general compiler used to load them: the
            // shared types first, in a space without default precisions.
            std::memset(whole->generalBuiltinSpace->defaultPrecision, 0,
                        sizeof whole->generalBuiltinSpace->defaultPrecision);
            ASSERT_EQ(sloCOMPILER_LoadGeneralBuiltIns(whole), 0);
            const auto expected = GeneralFunctions(whole);
            // Guards the comparison below: if loading did nothing, two empty maps would be equal
            // and the test would pass without having compared a function.
            EXPECT_GT(expected.size(), 100u) << kind;
            EXPECT_EQ(GeneralFunctions(byName), expected) << "kind " << kind << " api " << api;
            sloCOMPILER_Destroy_General(byName);
            sloCOMPILER_Destroy_General(whole);
        }
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

TEST_F(Driver, ExtraFinalizeDoesNotStopLaterCleanup) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    // The count must stop at zero. Were it to fall to -1, the next initialisation would bring it
    // only to 0, and the finalisation after that would not be the one that frees the cached
    // compilers.
    EXPECT_EQ(qxFinalizeCompiler(), 0); // one too many
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    EXPECT_EQ(Compile(1, kVertexSource, &shader, &log), slvSTATUS_OK);
    qxSHADER_Destroy(shader);
    qxoOS_Free(nullptr, log);
    ASSERT_NE(*qxGetCompiler(0), nullptr);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(*qxGetCompiler(0), nullptr);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

TEST_F(Driver, FailedAllocationAtEveryPointLeaksNothing) {
    // Every pool block its own allocation, so that each one can fail.
    slSetPoolBlockPerAllocation(1);
    // Count the allocations of one compile that also creates its cached
    // compiler.
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // Read after the initialisation, so that the difference covers the compile alone. The rounds
    // below arm the failure at the same place, which makes the nth allocation there the nth one
    // counted here.
    uint64_t before = kal_testctl_calls(KAL_SVC_ALLOCATE);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    ASSERT_EQ(Compile(1, kVertexSource, &shader, &log), slvSTATUS_OK);
    qxSHADER_Destroy(shader);
    qxoOS_Free(nullptr, log);
    const uint64_t points = kal_testctl_calls(KAL_SVC_ALLOCATE) - before;
    ASSERT_EQ(qxFinalizeCompiler(), 0);
    ASSERT_GT(points, 5u);
    ASSERT_EQ(kal_testctl_live_blocks(), baseBlocks_);

    uint64_t outOfMemory = 0;
    for (uint64_t nth = 1; nth <= points; ++nth) {
        // Each round starts without cached compilers, because the previous one finalised. The
        // allocations that make the compiler are therefore among the points that fail, and not
        // just those of a compile on a ready one.
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        kal_testctl_fail_call(KAL_SVC_ALLOCATE, nth, qxSTATUS_OUT_OF_MEMORY, 0);
        shader = nullptr;
        log = nullptr;
        qxeSTATUS status = Compile(1, kVertexSource, &shader, &log);
        // Disarmed right after the compile, so that a failure that was not reached cannot strike
        // the finalisation or a later round.
        kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
        // Losing a log line or the debug-information context does not fail a
        // compile (it succeeds); an allocation failure inside the parse ends it
        // with -2001 after "not enough memory"; every other allocation failure
        // ends it with -3.
        EXPECT_TRUE(status == slvSTATUS_OUT_OF_MEMORY || status == slvSTATUS_COMPILE_ERROR ||
                    status == slvSTATUS_OK)
            << nth << " " << status;
        if (status == slvSTATUS_OK) {
            EXPECT_NE(shader, nullptr) << nth;
            qxSHADER_Destroy(shader);
            shader = nullptr;
        }
        // Running out of memory shows in two ways, as a status of its own or as a compile error
        // whose log names it. Both count; a successful compile does not.
        if (status == slvSTATUS_OUT_OF_MEMORY)
            ++outOfMemory;
        if (status == slvSTATUS_COMPILE_ERROR && log && std::strstr(log, "not enough memory"))
            ++outOfMemory;
        EXPECT_EQ(shader, nullptr);
        qxoOS_Free(nullptr, log);
        EXPECT_FALSE(kal_testctl_fe_held()) << nth;
        // Finalisation must also cope with a cached compiler that was left unfinished or never
        // made, which is what the block count after it proves for this point of failure.
        ASSERT_EQ(qxFinalizeCompiler(), 0);
        EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_) << nth;
        EXPECT_EQ(tsc_testctl_live_debug_contexts(), 0) << nth;
    }
    // Shows that the failures really struck. If they were not injected, each round would compile
    // and leak nothing, and the checks in the loop would pass without testing anything.
    EXPECT_GT(outOfMemory, points / 2);
    EXPECT_EQ(kal_testctl_fe_locks(), kal_testctl_fe_unlocks());
}

TEST_F(Driver, EightThreadsCompileAtOnce) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    constexpr int kThreads = 8;
    constexpr int kCompiles = 12;
    // One counter per thread, sized before the threads start. Each thread writes its own element
    // only, so no lock is needed, and the results are checked on the main thread after the join.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable is captured by value because it changes while the threads run;
        // `failures` outlives them, as they are joined before it is read.
        threads.emplace_back([t, &failures] {
            const uint32_t kinds[] = {1, 2, 3, 5, 7, 8, 9, 11};
            for (int i = 0; i < kCompiles; ++i) {
                // The threads are shifted by one kind each: at i = 0 thread 0 takes kind 1 and
                // thread 3 takes kind 5. With eight threads and eight kinds each kind comes up
                // once per i, so different slots and the path without the lock mix all the time.
                uint32_t kind = kinds[(t + i) % 8];
                qxSHADER *shader = nullptr;
                char *log = nullptr;
                qxeSTATUS status =
                    qxCompileShader(kind, static_cast<uint32_t>(std::strlen(kVertexSource)),
                                    kVertexSource, &shader, &log);
                const bool vertex = kind == 1 || kind == 7;
                // The condition groups as (kind 5 or vertex) before the question mark. Kind 5
                // takes the source text as plain bytes and so succeeds; for these kinds the log
                // may be null or empty.
                bool ok = kind == 5 || vertex ? (status == 0 && shader && (!log || !*log))
                                              : IsOtherStageOutcome(status, shader, log);
                if (!ok)
                    failures[t]++;
                if (shader)
                    qxSHADER_Destroy(shader);
                qxoOS_Free(nullptr, log);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(kal_testctl_fe_misuses(), 0u);
    EXPECT_EQ(kal_testctl_fe_locks(), kal_testctl_fe_unlocks());
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

TEST_F(Driver, IncomingObjectIsAlwaysDestroyed) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // Only the address serves, as an engine that is not null; its value is not used here.
    int engine = 0;
    // The second row fails in the query for the client API with -77, while the first gets as far
    // as a refused source. The object handed in has to go on both ways out.
    struct Case {
        bool failApiQuery;
        qxeSTATUS expected;
    } cases[] = {{false, slvSTATUS_COMPILE_ERROR}, {true, -77}};
    for (const auto &c : cases) {
        kal_testctl_set_3d_engine(&engine, 4);
        if (c.failApiQuery)
            kal_testctl_fail_call(KAL_SVC_GETAPI, 1, -77, 0);
        qxSHADER *shader = nullptr;
        // The object handed in to the compile. The count of 1 after it proves that it exists, so
        // that the 0 after the compile means it was destroyed and not that there never was one.
        ASSERT_EQ(qxSHADER_Construct(1, &shader), 0);
        ASSERT_EQ(tsc_testctl_live_shaders(), 1);
        char *log = nullptr;
        EXPECT_EQ(Compile(1, kRefusedSource, &shader, &log), c.expected);
        EXPECT_EQ(shader, nullptr);
        EXPECT_EQ(tsc_testctl_live_shaders(), 0);
        qxoOS_Free(nullptr, log);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

// The cached compiler of a stage carries the built-ins of the client API it
// was made for: ESSL fragment shaders have no default float precision, desktop
// ones do. Each API, before and after the other, gets its own verdict.
TEST_F(Driver, EachClientApiKeepsItsOwnBuiltIns) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    const char desktop[] = "#version 130\nvoid main() { float x = 1.0; gl_FragColor = vec4(x); }\n";
    const char es[] =
        "#version 300 es\nout highp vec4 c;\nvoid main() { float x = 1.0; c = vec4(x); "
        "}\n";
    // All steps use kind 2 and so compete for one stage's compiler. A compiler kept across the
    // change of API would let the ESSL text compile with the desktop default, or refuse the
    // desktop text in the third step.
    const struct {
        uint32_t api;
        const char *source;
        qxeSTATUS expected;
    } steps[] = {{7, desktop, slvSTATUS_OK},
                 {4, es, slvSTATUS_COMPILE_ERROR},
                 {7, desktop, slvSTATUS_OK},
                 {4, es, slvSTATUS_COMPILE_ERROR}};
    for (const auto &step : steps) {
        ASSERT_EQ(qxSetClientApiVersion(step.api), 0);
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        EXPECT_EQ(Compile(2, step.source, &shader, &log), step.expected)
            << step.api << " " << (log ? log : "");
        EXPECT_EQ(shader != nullptr, step.expected == slvSTATUS_OK);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), baseBlocks_);
}

TEST_F(Driver, ClientApiComesFromTheEngineElseTheFallback) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    const char binary[] = "bin";
    int engine = 0;
    // The engine's 6 wins over the fallback 5 in the second row. The third row has no engine again
    // and expects the new fallback 7, so an answer remembered from the engine would show.
    struct Case {
        bool withEngine;
        uint32_t engineApi;
        uint32_t fallback;
        uint32_t expected;
    } cases[] = {{false, 0, 5, 5}, {true, 6, 5, 6}, {false, 0, 7, 7}};
    for (const auto &c : cases) {
        qxSetClientApiVersion(c.fallback);
        kal_testctl_set_3d_engine(c.withEngine ? &engine : nullptr, c.engineApi);
        qxSHADER *shader = nullptr;
        // The size 3 leaves out the terminator of the literal. Passing no place for a log is
        // allowed on this path.
        ASSERT_EQ(qxCompileShader(5, 3, binary, &shader, nullptr), 0);
        EXPECT_EQ(shader->clientApiVersion, c.expected);
        qxSHADER_Destroy(shader);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, SourceDumpPrintsLinesWithoutCarriageReturnsInPieces) {
    tsc_testctl_set_dump_source(1);
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // One text for several rules: a carriage return is dropped, an empty line is printed, the last
    // line needs no newline, and a line of 600 characters comes out as pieces of 511 and 89. It is
    // not valid GLSL, as only the dump matters here.
    std::string source = "line one\r\nline two\n\n" + std::string(600, 'a') + "\nend";
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    Compile(7, source.c_str(), &shader, &log);
    qxoOS_Free(nullptr, log);
    std::vector<std::string> expected = {
        "===== [ Incoming VS shader source (id:1) ] =====",
        "line one",
        "line two",
        "",
        std::string(511, 'a'),
        std::string(89, 'a'),
        "end",
    };
    EXPECT_EQ(PrintedLines(), expected);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, SourceDumpBannerNamesTheKind) {
    tsc_testctl_set_dump_source(1);
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    struct Case {
        uint32_t kind;
        const char *name;
    } cases[] = {{1, "VS"}, {7, "VS"}, {8, "FS"}, {6, "LIBRARY"}, {11, "GEO"}, {42, "??"}};
    // Each compile takes the next id, including those that are refused, so the rows expect 1 to 6
    // in turn.
    uint32_t id = 1;
    for (const auto &c : cases) {
        // Without this, the first line would still be the banner of the first row.
        kal_testctl_clear_printed();
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        Compile(c.kind, "x", &shader, &log);
        qxoOS_Free(nullptr, log);
        auto lines = PrintedLines();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], "===== [ Incoming " + std::string(c.name) +
                                " shader source (id:" + std::to_string(id++) + ") ] =====");
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, ReplacementTextIsCompiledUnderTheCallersCrc) {
    tsc_testctl_set_dump_source(1);
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    static const char replacement[] = "void main() {}\n";
    qxSOURCE_REPLACEMENT other = {77, 3, "xyz", 0, nullptr};
    // The node whose id matches comes first and links to one for id 77, which no compile here
    // reaches. The length leaves out the terminator, 15 characters in all.
    qxSOURCE_REPLACEMENT node = {1, static_cast<uint32_t>(sizeof replacement - 1), replacement, 0,
                                 &other};
    qxGetOptimizerOption()->replacements = &node; // the first compile gets id 1
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    Compile(1, kVertexSource, &shader, &log);
    qxSHADER_Destroy(shader);
    qxoOS_Free(nullptr, log);
    qxSHADER record;
    ASSERT_TRUE(tsc_testctl_last_patch_record(&record));
    // Compares the pointers, not the characters: the record refers to the replacement text itself.
    // The checksum below is still that of the text the caller passed.
    EXPECT_EQ(record.source, replacement);
    EXPECT_EQ(record.sourceLength, sizeof replacement - 1);
    EXPECT_EQ(record.sourceCrc,
              crc32(0, reinterpret_cast<const Bytef *>(kVertexSource), std::strlen(kVertexSource)));
    auto lines = PrintedLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "===== [ Incoming VS shader source (id:1) (replaced)] =====");
    EXPECT_EQ(lines[1], "void main() {}");
    // The list nodes live on this test's stack, so the option must let go of them before the
    // function returns.
    qxGetOptimizerOption()->replacements = nullptr;
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, FailureLogIsPrintedAndCutAt2047Characters) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxGetOptimizerOption()->printLogOnFailure = 1;
    // The front end's own log.
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    Compile(1, kRefusedSource, &shader, &log);
    qxoOS_Free(nullptr, log);
    auto lines = PrintedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], kRefusedMessage);

    // A failure before the front end prints the text the caller left in *log.
    struct Case {
        // The cut starts at 2048 characters, which lose one; 2047 are printed whole. The length 10
        // after the cut ones shows that a short text is not padded or mixed with an earlier one.
        size_t length;
        size_t printed;
    } cases[] = {{2047, 2047}, {2048, 2047}, {5000, 2047}, {10, 10}};
    for (const auto &c : cases) {
        kal_testctl_clear_printed();
        std::string text(c.length, 'L');
        // The text belongs to the std::string of this round. It must not go to qxoOS_Free, and the
        // driver may only read it.
        char *callerLog = const_cast<char *>(text.c_str());
        // Loading the binary fails with -9 on its first call, so the compile ends before a log of
        // its own could replace the caller's.
        tsc_testctl_fail_call(TSC_SVC_LOAD, 1, -9, 0);
        shader = nullptr;
        EXPECT_EQ(qxCompileShader(5, 3, "bin", &shader, &callerLog), -9);
        lines = PrintedLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), c.printed) << c.length;
        EXPECT_EQ(tsc_testctl_live_shaders(), 0);
    }
    // Without the buffer for the cut copy the log is not printed and the
    // status becomes -3.
    kal_testctl_clear_printed();
    // Longer than 2047 characters, so printing needs the buffer for the cut copy, and that
    // allocation is the one made to fail below.
    std::string text(3000, 'L');
    char *callerLog = const_cast<char *>(text.c_str());
    tsc_testctl_fail_call(TSC_SVC_LOAD, 1, -9, 0);
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, qxSTATUS_OUT_OF_MEMORY, 1);
    shader = nullptr;
    EXPECT_EQ(qxCompileShader(5, 3, "bin", &shader, &callerLog), slvSTATUS_OUT_OF_MEMORY);
    kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
    EXPECT_EQ(kal_testctl_printed_count(), 0u);
    qxGetOptimizerOption()->printLogOnFailure = 0;
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST_F(Driver, DumpSwitchSetsDumpFlagsExceptForLibraries) {
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    // A value of "0" counts as off, and "1x" as on, so the value need not be exactly "1". The
    // first two rows share slot 0 and differ in their flags, which shows that the switch is read
    // for each compile and not when the compiler is made. Kind 6 ignores it.
    struct Case {
        const char *env;
        uint32_t kind;
        uint32_t slot;
        uint16_t dumpFlags;
        bool dataFlow;
    } cases[] = {
        {nullptr, 1, 0, 0, true}, {"1", 1, 0, 0xEFFF, false},  {"1", 6, 6, 0, true},
        {"0", 2, 1, 0, true},     {"1x", 3, 2, 0xEFFF, false},
    };
    for (const auto &c : cases) {
        if (c.env)
            setenv("TLM_GLSL_DUMP", c.env, 1);
        else
            unsetenv("TLM_GLSL_DUMP");
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        Compile(c.kind, kVertexSource, &shader, &log);
        qxSHADER_Destroy(shader);
        qxoOS_Free(nullptr, log);
        sloCOMPILER *compiler = *qxGetCompiler(c.slot);
        ASSERT_NE(compiler, nullptr);
        // The flags are still readable here because they stay in the cached compiler after the
        // compile has ended.
        EXPECT_EQ(compiler->dumpFlags, c.dumpFlags) << c.kind << " " << (c.env ? c.env : "unset");
        EXPECT_EQ((compiler->compileFlags & slvOPTIMIZATION_DATA_FLOW) != 0, c.dataFlow);
    }
    // The environment belongs to the whole process, so the last row's value would otherwise
    // outlive the loop.
    unsetenv("TLM_GLSL_DUMP");
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST(Entry, ShaderNamesAndKindConversion) {
    // Kinds 7 and 8 have no name but convert to 1 and 2. Unknown kinds such as 0 and 12 also have
    // no name, and pass through the conversion unchanged.
    struct Case {
        uint32_t kind;
        const char *name;
        uint32_t converted;
    } cases[] = {{1, "VS", 1},          {2, "FS", 2},      {3, "CS", 3},    {4, "CL", 4},
                 {5, "PRECOMPILED", 5}, {6, "LIBRARY", 6}, {7, "??", 1},    {8, "??", 2},
                 {9, "TCS", 9},         {10, "TES", 10},   {11, "GEO", 11}, {0, "??", 0},
                 {12, "??", 12}};
    for (const auto &c : cases) {
        EXPECT_STREQ(qxmShaderName(c.kind), c.name) << c.kind;
        EXPECT_EQ(_convertShaderType(c.kind), c.converted) << c.kind;
    }
}

TEST(Entry, CompileFlagsFromOptions) {
    tsc_testctl_reset();
    qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
    // From the base 0xFFFF, normalisation adds 0x10000 if both its fields are 1, bit 11 adds
    // 0x20000 and bit 21 adds 0x40000; bit 12 clears 0x2 and kind 6 clears 0x10. The last row
    // joins them all: 0x7FFFF less 0x12 is 0x7FFED.
    struct Case {
        uint32_t normalizeFlags, normalizeMode, switches, kind, flags;
    } cases[] = {
        {0, 0, 0, 1, 0xFFFF},
        {1, 1, 0, 1, 0x1FFFF},
        {1, 2, 0, 1, 0xFFFF},
        {0, 1, 0, 1, 0xFFFF},
        {0, 0, 0, 6, 0xFFEF},
        {0, 0, 1u << 11, 2, 0x2FFFF},
        {0, 0, 1u << 21, 2, 0x4FFFF},
        {0, 0, 1u << 12, 2, 0xFFFD},
        {1, 1, (1u << 11) | (1u << 12) | (1u << 21), 6, 0x7FFED},
    };
    for (const auto &c : cases) {
        option->normalizeFlags = c.normalizeFlags;
        option->normalizeMode = c.normalizeMode;
        option->featureSwitches = c.switches;
        EXPECT_EQ(_GetOptions(c.kind), c.flags) << std::hex << c.switches << " kind " << c.kind;
    }
}

TEST(Entry, InitializeStoresRecordsAndDefaultExtensionLists) {
    kal_testctl_reset();
    tsc_testctl_reset();
    qxHW_CAPS hw;
    // Zeroes any padding too, as the record is later compared byte by byte with the stored one.
    std::memset(&hw, 0, sizeof hw);
    hw.chipModel = 0x8000;
    hw.config[5] = 1234;
    qxGLSL_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.limits[qxGLSL_MAX_PATCH_VERTICES] = 17;
    // One list is given and the other left null, so a single call shows that a given list is kept
    // and a missing one gets its default.
    caps.glExtensions = "GL_X_given";
    ASSERT_EQ(qxInitializeCompiler(42, &hw, &caps), 0);
    EXPECT_EQ(*qxGetPatchId(), 42u);
    EXPECT_EQ(std::memcmp(qxGetHWCaps(), &hw, sizeof hw), 0);
    EXPECT_EQ(qxGetGLSLCaps()->limits[qxGLSL_MAX_PATCH_VERTICES], 17u);
    EXPECT_STREQ(qxGetGLSLCaps()->glExtensions, "GL_X_given");
    ASSERT_NE(qxGetGLSLCaps()->esExtensions, nullptr);
    // The literal is exactly 50 characters long, so this checks the start of the default list and
    // leaves its remainder open.
    EXPECT_EQ(std::strncmp(qxGetGLSLCaps()->esExtensions,
                           "GL_OES_texture_storage_multisample_2d_array GL_KHR", 50),
              0);
    EXPECT_EQ(tsc_testctl_recompilation_depth(), 1);

    // Without records the back end's defaults, with the default lists.
    ASSERT_EQ(qxInitializeCompiler(7, nullptr, nullptr), 0);
    EXPECT_EQ(qxGetHWCaps()->chipModel, 0x7000u);
    EXPECT_STREQ(qxGetGLSLCaps()->glExtensions,
                 "GL_ARB_explicit_attrib_locationGL_ARB_uniform_buffer_objectGL_ARB_compatibility");

    // Caps alone: NULL changes nothing.
    qxGLSL_CAPS before = *qxGetGLSLCaps();
    EXPECT_EQ(qxInitializeCompilerCaps(nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, qxGetGLSLCaps(), sizeof before), 0);
    EXPECT_EQ(qxInitializeCompilerCaps(&caps), 0);
    EXPECT_EQ(qxGetGLSLCaps()->limits[qxGLSL_MAX_PATCH_VERTICES], 17u);
    EXPECT_EQ(tsc_testctl_recompilation_depth(), 2); // caps alone count nothing

    // A failing count changes nothing else.
    kal_testctl_fail_call(KAL_SVC_ATOM, 1, -55, 0);
    // The count is raised before any record is stored, so its failure leaves the patch id at 7 and
    // not at 9. It also leaves two initialisations to undo, which the two finalisations below do.
    EXPECT_EQ(qxInitializeCompiler(9, nullptr, nullptr), -55);
    EXPECT_EQ(*qxGetPatchId(), 7u);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

TEST(Entry, VersionPair) {
    // Without a compiler there is no language version to report, and the second word is a fixed
    // one. This is the pair that the precompiled shader carries in the first test.
    EXPECT_EQ(sloCOMPILER_GetVersion(nullptr, 5)[0], 0x00055345u);
    EXPECT_EQ(sloCOMPILER_GetVersion(nullptr, 5)[1], 0x01010000u);
    sloCOMPILER compiler;
    // Only langVersion is filled in afterwards; the function is given nothing else to go by but
    // the kind.
    std::memset(&compiler, 0, sizeof compiler);
    // The upper half of the first word follows the kind, 11 giving 0x000B. The lower half changes
    // with the language version: 0x03000000 gives another one than 0x01010100 and 0x04030100 do.
    // The second word is the language version unchanged.
    struct Case {
        uint32_t lang, kind, word0;
    } cases[] = {
        {0x01010100, 2, 0x00024C47}, {0x03000000, 1, 0x00015345}, {0x04030100, 11, 0x000B4C47}};
    for (const auto &c : cases) {
        compiler.langVersion = c.lang;
        const uint32_t *pair = sloCOMPILER_GetVersion(&compiler, c.kind);
        EXPECT_EQ(pair[0], c.word0);
        EXPECT_EQ(pair[1], c.lang);
    }
}

} // namespace
