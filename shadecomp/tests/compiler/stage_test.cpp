// Compiler record operations that need no front end: the stage extension
// check, the stage-layout words and the constant buffer.
#include <gtest/gtest.h>

#include <string>

#include "compiler_fixture.h"
#include "tsc_testctl.h"

namespace {

// Each row is judged only through side effects: the check returns 0 whether it accepts or refuses,
// and a refusal shows up in the log and in errorCount. The version word carries major, minor and a
// desktop flag in its top three bytes, so 0x03010000 is ES 3.10 and 0x01050100 is desktop 1.50.
TEST(StageCheck, ExtensionNeededByVersionAndKind) {
    struct Case {
        uint32_t kind, langVersion, extension1, extension2;
        const char *message; // nullptr: accepted
    } cases[] = {
        // ES below 3.20: the geometry row owns 0x104000, tessellation 0x1C000.
        {11, 0x03010000, 0x40, 0, "GEOMETRY extension is not enabled."},
        {11, 0x03010000, 0x4000, 0, nullptr},
        {11, 0x03010000, 0x100000, 0, nullptr},
        {9, 0x03010000, 0x40, 0, "TESSELLATION extension is not enabled."},
        {10, 0x03010000, 0x8000, 0, nullptr},
        {11, 0x03020000, 0, 0, nullptr},
        {9, 0x03020000, 0, 0, nullptr},
        // Desktop below 1.50: geometry by 0x40 or 0x80, tessellation by 0x4.
        {11, 0x01040100, 0, 0, "GEOMETRY extension is not enabled."},
        {11, 0x01040100, 0, 0x80, nullptr},
        {10, 0x01040100, 0, 0x4, nullptr},
        // Desktop 1.50 to below 4.00: geometry always, tessellation by 0x4.
        {11, 0x01050100, 0, 0, nullptr},
        {9, 0x03030100, 0, 0, "TESSELLATION extension is not enabled."},
        {9, 0x04000100, 0, 0, nullptr},
        // Other kinds are not checked.
        {1, 0x01010000, 0, 0, nullptr},
        {2, 0x03010000, 0, 0, nullptr},
    };
    for (const auto &c : cases) {
        // A new compiler for each row keeps the log and the error count of one row from leaking
        // into the next, as both are compared whole.
        BareCompiler compiler;
        compiler->shaderType = c.kind;
        compiler->langVersion = c.langVersion;
        compiler->extension1 = c.extension1;
        compiler->extension2 = c.extension2;
        EXPECT_EQ(sloCOMPILER_CheckProcessorSupported(compiler.get()), 0);
        // The match is exact, so a second message or a missing newline fails as well. An accepted
        // row needs an empty log.
        std::string expected = c.message ? std::string("error : ") + c.message + "\n" : "";
        EXPECT_EQ(compiler.Log(), expected) << c.kind << " " << std::hex << c.langVersion;
        EXPECT_EQ(compiler->errorCount, c.message ? 1 : 0);
    }
}

// Every kind gets the same layout values, so the shader kind alone decides which of them reach the
// five words. Kind 11 gives 5, 16, 3, 6: invocations, maxVertices, then the input and output
// primitive.
TEST(StageLayout, WordsPerKind) {
    tsc_testctl_reset();
    struct Case {
        uint32_t kind;
        uint32_t words[5];
    } cases[] = {
        {3, {8, 4, 2, 0, 0}},   {9, {3, 0, 21, 22, 0}}, {10, {1, 0, 0, 1, 0}},
        {11, {5, 16, 3, 6, 0}}, {1, {0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        BareCompiler compiler;
        compiler->shaderType = c.kind;
        slsLAYOUT_QUALIFIER &in = compiler->defaultInLayout.layout;
        slsLAYOUT_QUALIFIER &out = compiler->defaultOutLayout.layout;
        in.ids = 0x200000; // a local size is declared
        in.localSizeX = 8;
        in.localSizeY = 4;
        in.localSizeZ = 2;
        in.reserved[1] = 21;
        in.reserved[2] = 22;
        in.tessPrimitiveMode = 1;
        in.tessVertexSpacing = -1; // undeclared: 0 for evaluation shaders
        in.tessOrdering = -1;
        // Kind 10 expects the words 1, 0, 0, 1, 0; none of them is 7, so a nonzero point mode is
        // stored as 1 instead of being copied.
        in.tessPointMode = 7;
        in.invocations = 5;
        in.geometryPrimitive = 3;
        out.vertices = 3;
        out.maxVertices = 16;
        out.geometryPrimitive = 6;
        // The layout words are stored in the binary, so it has to exist before
        // sloCOMPILER_SetLayout runs.
        ASSERT_EQ(qxSHADER_Construct(c.kind, &compiler->binary), 0);
        EXPECT_EQ(sloCOMPILER_SetLayout(compiler.get()), 0);
        for (int w = 0; w < 5; ++w)
            EXPECT_EQ(compiler->binary->stageLayout[w], c.words[w]) << c.kind << " word " << w;
        // The test built this binary and gives it back itself. Clearing the pointer leaves no
        // dangling reference in the record when the compiler goes out of scope.
        qxSHADER_Destroy(compiler->binary);
        compiler->binary = nullptr;
    }
    // A compute shader without a declared local size keeps its words.
    BareCompiler compiler;
    compiler->shaderType = 3;
    compiler->defaultInLayout.layout.localSizeX = 9;
    ASSERT_EQ(qxSHADER_Construct(3, &compiler->binary), 0);
    // 77 is a marker: it differs from the local size 9 and from 0, so finding it afterwards shows
    // that the word was not written at all.
    compiler->binary->stageLayout[0] = 77;
    sloCOMPILER_SetLayout(compiler.get());
    EXPECT_EQ(compiler->binary->stageLayout[0], 77u);
    qxSHADER_Destroy(compiler->binary);
    compiler->binary = nullptr;
}

// The two constants are packed back to back without padding: three words from the first, then one
// from the second.
TEST(ConstantBuffer, ValuesInListOrder) {
    BareCompiler compiler;
    const uint32_t a[] = {1, 2, 3};
    const uint32_t b[] = {0x3f800000};
    slsCONSTANT_VARIABLE first = {};
    first.valueCount = 3;
    first.values = a;
    slsCONSTANT_VARIABLE second = {};
    second.valueCount = 1;
    second.values = b;
    slsLIST_InsertLast(&compiler->constantVariables, &first.node);
    slsLIST_InsertLast(&compiler->constantVariables, &second.node);
    // The size is in bytes: 16 bytes are the 4 words of both constants, which leaves the fifth
    // element of the buffer as a guard.
    compiler->constantBufferSize = 16;
    uint32_t buffer[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(sloCOMPILER_InitializeConstantBuffer(compiler.get(), buffer), 0);
    const uint32_t expected[] = {1, 2, 3, 0x3f800000, 9}; // nothing beyond the buffer size
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buffer[i], expected[i]) << i;
    // The nodes sit inside first and second, which are destroyed before the compiler because they
    // were declared after it. Emptying the list keeps it from pointing at dead stack objects.
    slsLIST_Initialize(&compiler->constantVariables);
}

} // namespace
