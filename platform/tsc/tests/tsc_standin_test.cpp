// The libTSC stand-in's own contract: record layouts, the recording shader
// object and its text dump, failure scripts and live counters.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu_hw.h"
#include "kal_testctl.h"
#include "tsc.h"
#include "tsc_testctl.h"

namespace {

// The default configuration is read back through the vocabulary's names: a
// field written at the wrong offset shows as a wrong named value, and bytes
// the default leaves alone are cleared, not left from before.
TEST(TscRecords, DefaultHwConfigByVocabularyNames) {
    EXPECT_EQ(HW_CAPS_HW_CORE_COUNT_OFFSET, 48u);
    EXPECT_EQ(HW_CAPS_HW_REGISTER_BUDGET_OFFSET, 192u);
    qxHW_CAPS caps;
    // Filling with 0xFF gives every byte a known non-zero start. If the query skipped
    // register_budget, it would read back as 0xFFFFFFFF and fail the check for 0 below.
    std::memset(&caps, 0xFF, sizeof caps);
    ASSERT_EQ(qxQueryShaderCompilerHwCfg(nullptr, &caps), 0);
    hw_caps_hw h;
    // The opaque record is copied into the struct with named fields, so each check below reads the
    // bytes at that field's own offset. hw_caps_hw must not be larger than qxHW_CAPS, or the copy
    // would read past the end of caps.
    std::memcpy(&h, &caps, sizeof h);
    EXPECT_EQ(h.chip_model, 0x7000u);
    EXPECT_EQ(h.max_core_count, 1u);
    EXPECT_EQ(h.core_count, 1u);
    EXPECT_EQ(h.threads_per_core, 512u);
    EXPECT_EQ(h.vertex_cache_size, 16u);
    EXPECT_EQ(h.max_varyings, 16u);
    EXPECT_EQ(h.constant_count, 256u * 1024u);
    EXPECT_EQ(h.register_budget, 0u);
    EXPECT_EQ(h.feature_flags[0], qxHW_CAPS_FEATURE_UNIFORM_BLOCK_SOURCE);
    // The first argument was null in the successful call too, so it is the null output record that
    // is refused here.
    EXPECT_EQ(qxQueryShaderCompilerHwCfg(nullptr, nullptr), -1);
}

TEST(TscRecords, LayoutsAndNames) {
    EXPECT_EQ(sizeof(qxHW_CAPS), 332u);
    EXPECT_EQ(sizeof(qxGLSL_CAPS), 544u);
    // The qxGLSL_MAX_ names are indices into limits, whose entries are 4 bytes wide, not byte
    // offsets. The two totals, 448 and 472, are 24 bytes apart, so clip distances sits 6 entries
    // after patch vertices.
    EXPECT_EQ(offsetof(qxGLSL_CAPS, limits) + 4 * qxGLSL_MAX_PATCH_VERTICES, 448u);
    EXPECT_EQ(offsetof(qxGLSL_CAPS, limits) + 4 * qxGLSL_MAX_CLIP_DISTANCES, 472u);
    // Type codes have holes: 19 lies between named codes and still has no name, so a lookup that
    // only tests the upper bound would be wrong. 215 is one past 214, the highest named code tried
    // here.
    struct Case {
        uint32_t code;
        const char *name;
    } types[] = {{0, "qxSHADER_FLOAT_X1"},
                 {33, "qxSHADER_FLOAT_3X2"},
                 {75, "qxSHADER_ATOMIC_UINT"},
                 {214, "qxSHADER_FLOAT16_4X4"},
                 {19, "Invalid"},
                 {215, "Invalid"}};
    for (const auto &c : types)
        EXPECT_STREQ(tscDataTypeName(c.code), c.name);
    EXPECT_STREQ(tscOpcodeName(0), "qxSL_NOP");
    EXPECT_STREQ(tscOpcodeName(173), "qxSL_GET_SAMPLER_BC");
    // 174 is one past the last opcode named above. The text for an unknown opcode differs from the
    // "Invalid" used for types, and qxSHADER_AddOpcode refuses the same number in the next test.
    EXPECT_STREQ(tscOpcodeName(174), "invalid opcode");
    // These pin the numeric values, so an entry added or lost earlier in the opcode list shows up
    // here.
    EXPECT_EQ(qxSL_TEXLD, 12);
    EXPECT_EQ(qxSL_DIV, 43);
}

TEST(TscShader, RecordsAndDumps) {
    // The live counts checked at the end are absolute, so both counters are reset before the first
    // object is made.
    kal_testctl_reset();
    tsc_testctl_reset();
    qxSHADER *s = nullptr;
    ASSERT_EQ(qxSHADER_Construct(1, &s), 0);
    qxATTRIBUTE *a = nullptr;
    ASSERT_EQ(qxSHADER_AddAttributeWithLocation(s, "position", qxSHADER_FLOAT_X4, 3, 1, 0, 0, 0, -1,
                                                0, 0, 0, &a),
              0);
    int16_t index = -1;
    // The dimensions are flattened into one element count: 2 * 3 = 6, which is checked as
    // arraySize and again as size=6 in the dump.
    const uint32_t dims[] = {2, 3};
    ASSERT_EQ(qxSHADER_AddUniformEx1(s, "mvp", qxSHADER_FLOAT_4X4, 3, -1, 0, -1, 2, dims, 0, 0, -1,
                                     -1, 0, &index, nullptr),
              0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(s->uniforms[0].arraySize, 6u);
    // The call reserves a run of registers and returns the first. Four registers from 0 take 0 to
    // 3, so the next request gets 4.
    uint32_t first = qxSHADER_NewTempRegs(s, 4, 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(qxSHADER_NewTempRegs(s, 1, 0), 4u);
    // This opens a new instruction, and the source calls that follow attach to it. Sources
    // therefore have to be added before the next opcode.
    ASSERT_EQ(qxSHADER_AddOpcode(s, qxSL_MOV, 1, qxSL_ENABLE_XYZW, qxSL_FLOAT, 3, 0), 0);
    ASSERT_EQ(qxSHADER_AddSourceIndexedWithPrecision(s, qxSL_SOURCE_ATTRIBUTE, 0, qxSL_SWIZZLE_XYZW,
                                                     0, 0, qxSL_FLOAT, 3),
              0);
    // 1.0f has the bit pattern 0x3f800000, which is what the dump prints for this constant.
    float one = 1.0f;
    ASSERT_EQ(qxSHADER_AddSourceConstantFormatted(s, &one, qxSL_FLOAT), 0);
    EXPECT_LT(qxSHADER_AddSourceConstantFormatted(s, &one, qxSL_FLOAT), 0); // two sources at most
    // The opcode number itself is checked, so an unknown one is refused instead of being recorded.
    EXPECT_LT(qxSHADER_AddOpcode(s, 174, 0, 1, 0, 0, 0), 0);
    // The dump is a heap buffer that the caller must free. It is copied into a string first, so
    // that failure messages can still print it afterwards.
    char *text = tsc_testctl_dump_shader(s);
    std::string dump = text;
    free(text);
    EXPECT_NE(dump.find("attribute 0 \"position\" qxSHADER_FLOAT_X4"), std::string::npos) << dump;
    EXPECT_NE(dump.find("uniform 0 \"mvp\" qxSHADER_FLOAT_4X4 precision=3 size=6"),
              std::string::npos)
        << dump;
    // The destination register 1 shows as r1 and the full write mask as 0xf. The leading 0000 is
    // the position of the instruction in the code.
    EXPECT_NE(dump.find("0000 qxSL_MOV cond=0 r1.enable=0xf"), std::string::npos) << dump;
    EXPECT_NE(dump.find("const 0x3f800000"), std::string::npos) << dump;
    // The shader has to be destroyed before the two counts are read, since it counts as live until
    // then.
    EXPECT_EQ(qxSHADER_Destroy(s), 0);
    EXPECT_EQ(tsc_testctl_live_shaders(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

// Instruction and source codes are held in bytes: a code that does not fit
// is refused, and leaves the instruction as it was, rather than being cut
// short (a format of 0x100 must not read back as qxSL_FLOAT).
TEST(TscShader, CodesWiderThanTheirFieldsAreRefused) {
    kal_testctl_reset();
    tsc_testctl_reset();
    qxSHADER *s = nullptr;
    ASSERT_EQ(qxSHADER_Construct(1, &s), 0);
    // A plain record on the stack, not one added to the shader. Only the uniform source case reads
    // it.
    qxUNIFORM uniform{};
    uniform.index = 0;
    const float one = 1.0f;
    // Each entry sends the tested value to one field and gives acceptable values for the rest, so
    // a refusal can only come from that field. The lambdas capture nothing, which lets them be
    // stored as function pointers, and for that reason the uniform and the constant are passed in
    // as parameters.
    struct Case {
        const char *what;
        int32_t (*add)(qxSHADER *, uint32_t, const qxUNIFORM *, const float *);
    } cases[] = {
        {"opcode format",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *) {
             return qxSHADER_AddOpcode(sh, qxSL_MOV, 2, qxSL_ENABLE_XYZW, v, 0, 0);
         }},
        {"opcode precision",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *) {
             return qxSHADER_AddOpcode(sh, qxSL_MOV, 2, qxSL_ENABLE_XYZW, qxSL_FLOAT, v, 0);
         }},
        {"source kind",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *) {
             return qxSHADER_AddSourceIndexedWithPrecision(sh, v, 0, qxSL_SWIZZLE_XYZW, 0, 0,
                                                           qxSL_FLOAT, 0);
         }},
        {"source swizzle",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *) {
             return qxSHADER_AddSourceIndexedWithPrecision(sh, qxSL_SOURCE_TEMP, 0, v, 0, 0,
                                                           qxSL_FLOAT, 0);
         }},
        {"source index mode",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *) {
             return qxSHADER_AddSourceIndexedWithPrecision(sh, qxSL_SOURCE_TEMP, 0,
                                                           qxSL_SWIZZLE_XYZW, v, 0, qxSL_FLOAT, 0);
         }},
        {"constant format",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *c) {
             return qxSHADER_AddSourceConstantFormattedWithPrecision(sh, c, v, 0);
         }},
        {"constant precision",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *, const float *c) {
             return qxSHADER_AddSourceConstantFormattedWithPrecision(sh, c, qxSL_FLOAT, v);
         }},
        {"uniform source format",
         [](qxSHADER *sh, uint32_t v, const qxUNIFORM *u, const float *) {
             // The building call takes a non-const uniform, while the signature shared by the
             // cases passes a const one.
             return qxSHADER_AddSourceUniformIndexedFormattedWithPrecision(
                 sh, const_cast<qxUNIFORM *>(u), qxSL_SWIZZLE_XYZW, 0, 0, 0, 0, v, 0);
         }},
        {"result type", [](qxSHADER *sh, uint32_t v, const qxUNIFORM *,
                           const float *) { return qxSHADER_UpdateResOpType(sh, v); }},
        {"rounding", [](qxSHADER *sh, uint32_t v, const qxUNIFORM *,
                        const float *) { return qxSHADER_AddRoundingMode(sh, v); }},
        {"saturation", [](qxSHADER *sh, uint32_t v, const qxUNIFORM *,
                          const float *) { return qxSHADER_AddSaturation(sh, v); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh instruction with room for one source each time.
        ASSERT_EQ(qxSHADER_AddOpcode(s, qxSL_MOV, 1, qxSL_ENABLE_XYZW, qxSL_FLOAT, 0, 0), 0);
        // The state is saved after the fresh instruction is added and before the refused calls, so
        // the comparison covers only what those calls did.
        const uint32_t count = s->codeCount;
        qxSL_INSTRUCTION before = s->code[count - 1];
        // Both values would look valid if cut to a byte: 0x100 would become 0 and 0xFFFFFFFF would
        // become 0xFF, which is accepted below. Only a check on the full 32 bits tells them apart.
        EXPECT_LT(c.add(s, 0x100u, &uniform, &one), 0);
        EXPECT_LT(c.add(s, 0xFFFFFFFFu, &uniform, &one), 0);
        // The opcode cases could go wrong by appending an instruction, the others by changing the
        // newest one. The count and the byte comparison cover both.
        EXPECT_EQ(s->codeCount, count);
        EXPECT_EQ(std::memcmp(&before, &s->code[count - 1], sizeof before), 0);
        // The largest code that fits is recorded as given.
        EXPECT_EQ(c.add(s, 0xFFu, &uniform, &one), 0);
    }
    // The saturation case runs last and changes the newest instruction in place, so its value is
    // found at the end of the code.
    const qxSL_INSTRUCTION &last = s->code[s->codeCount - 1];
    EXPECT_EQ(last.saturation, 0xFFu);
    EXPECT_EQ(s->code[1].format, 0xFFu); // after the first fresh instruction
    // The opcode cases append an instruction of their own. Case 0 uses slots 0 and 1, case 1 uses
    // 2 and 3, so the fresh instruction of the third case, source kind, is slot 4. Reordering the
    // cases moves these indices.
    EXPECT_EQ(s->code[4].source[0].kind, 0xFFu);
    EXPECT_EQ(qxSHADER_Destroy(s), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

TEST(TscShader, ScriptedFailuresAndBadObjects) {
    tsc_testctl_reset();
    // A non-null junk value shows that a failed construct writes null to the output. It must not
    // be dereferenced.
    qxSHADER *s = reinterpret_cast<qxSHADER *>(0x1);
    // The script targets the first construct call, and the scripted -9 comes back unchanged as the
    // result.
    tsc_testctl_fail_call(TSC_SVC_CONSTRUCT, 1, -9, 0);
    EXPECT_EQ(qxSHADER_Construct(2, &s), -9);
    EXPECT_EQ(s, nullptr);
    qxSHADER fake;
    std::memset(&fake, 0, sizeof fake); // a temporary record, not an object
    // A zero-filled record has the right type but did not come from qxSHADER_Construct, so calls
    // that need a real object must refuse it.
    EXPECT_LT(qxSHADER_Pack(&fake), 0);
    EXPECT_LT(qxSHADER_Load(&fake, "x", 1), 0);
    // Destroying null counts as success, so cleanup code needs no test of its own.
    EXPECT_EQ(qxSHADER_Destroy(nullptr), 0);
    void *ctx = nullptr;
    tsc_testctl_fail_call(TSC_SVC_DI_CONSTRUCT, 1, -5, 0);
    EXPECT_NE(tscDIConstructContext(nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    // The script failed one call only, so the same call now succeeds and the live context count
    // rises to 1.
    ASSERT_EQ(tscDIConstructContext(nullptr, nullptr, &ctx), 0);
    EXPECT_EQ(tsc_testctl_live_debug_contexts(), 1);
    EXPECT_EQ(tscDIDestroyContext(ctx), 0);
    EXPECT_EQ(tsc_testctl_live_debug_contexts(), 0);
    // Ids start at 1 and go up by one with each call.
    EXPECT_EQ(qxSHADER_NextId(), 1u);
    EXPECT_EQ(qxSHADER_NextId(), 2u);
    char dir[256];
    // The directory comes back with its trailing slash, so a file name can be appended directly.
    // The call is given no buffer length.
    ASSERT_EQ(tscGetTemporaryDir(dir), 0);
    EXPECT_EQ(dir[std::strlen(dir) - 1], '/');
}

} // namespace

namespace {

// The short building forms: default locations, array lengths, and operands
// that name a symbol with a register offset inside it.
TEST(TscShaderBuild, ShortFormsRecordLocationsLengthsAndOffsets) {
    tsc_testctl_reset();
    qxSHADER *s = nullptr;
    ASSERT_EQ(qxSHADER_Construct(1, &s), 0);
    // Starting from -1 proves that the 0 below was written by the call: with no outputs yet, the
    // default location is 0.
    int32_t location = -1;
    ASSERT_EQ(qxSHADER_GetOutputDefaultLocation(s, &location), 0);
    EXPECT_EQ(location, 0);
    // This output is given location 4, so the default location moves to the next one, 5.
    ASSERT_EQ(qxSHADER_AddOutputWithLocation(s, "a", qxSHADER_FLOAT_X4, 2, 0, 1, 3, 0, 4, -1, 0, 0,
                                             nullptr),
              0);
    // The short form takes no location and records -1. Such an output does not move the default,
    // which is still 5 afterwards.
    ASSERT_EQ(qxSHADER_AddOutput(s, "b", qxSHADER_FLOAT_X3, 2, 2, 7), 0);
    ASSERT_EQ(qxSHADER_GetOutputDefaultLocation(s, &location), 0);
    EXPECT_EQ(location, 5);
    EXPECT_EQ(s->outputs[1].location, -1);
    // No array flag was passed: the short form sets it from the length of 2.
    EXPECT_EQ(s->outputs[1].isArray, 1u);
    EXPECT_EQ(s->outputs[1].arrayLength, 2u);
    EXPECT_EQ(qxSHADER_GetOutputDefaultLocation(s, nullptr), -1);

    qxATTRIBUTE *attr = nullptr;
    qxUNIFORM *uni = nullptr;
    ASSERT_EQ(qxSHADER_AddAttribute(s, "v", qxSHADER_FLOAT_X3, 3, 2, 0, &attr), 0);
    ASSERT_EQ(qxSHADER_AddUniform(s, "m", qxSHADER_FLOAT_3X3, 3, 32, &uni), 0);
    EXPECT_EQ(attr->arrayLength, 2u);
    EXPECT_EQ(uni->arraySize, 32u);
    // A plain length is stored as a single dimension, so arraySize is simply 32.
    EXPECT_EQ(uni->dimensionCount, 1u);
    ASSERT_EQ(qxSHADER_AddOpcode(s, qxSL_MUL, 9, 0x7, qxSL_FLOAT, 3, 0), 0);
    // The last three arguments are an offset of 2 inside the uniform, the index mode and index
    // register 4. They come back below as indexLevel, indexMode and indexRegister.
    ASSERT_EQ(qxSHADER_AddSourceUniformIndexed(s, uni, 0xE4, 2, qxSL_INDEXED_Y, 4), 0);
    // Sources fill their slots in call order, so the uniform is source[0] and this attribute is
    // source[1].
    ASSERT_EQ(qxSHADER_AddSourceAttribute(s, attr, 0x00, 1), 0);
    ASSERT_EQ(qxSHADER_AddOpcode(s, qxSL_ADD, 9, 0x7, qxSL_FLOAT, 3, 0), 0);
    ASSERT_EQ(qxSHADER_AddSourceConstant(s, 2.5f), 0);
    ASSERT_EQ(qxSHADER_AddSourceUniform(s, uni, 0x55, 1), 0);
    ASSERT_EQ(s->codeCount, 2u);
    const qxSL_SOURCE &u0 = s->code[0].source[0];
    EXPECT_EQ(u0.kind, static_cast<uint32_t>(qxSL_SOURCE_UNIFORM));
    EXPECT_EQ(u0.index, uni->index);
    EXPECT_EQ(u0.indexLevel, 2u);
    EXPECT_EQ(u0.indexMode, static_cast<uint32_t>(qxSL_INDEXED_Y));
    EXPECT_EQ(u0.indexRegister, 4u);
    // The short form has no precision argument, yet 3 is recorded, the value that both the uniform
    // and the instruction were given.
    EXPECT_EQ(u0.precision, 3u);
    const qxSL_SOURCE &a1 = s->code[0].source[1];
    EXPECT_EQ(a1.kind, static_cast<uint32_t>(qxSL_SOURCE_ATTRIBUTE));
    EXPECT_EQ(a1.indexLevel, 1u);
    float value = 0;
    // The constant is held as raw bits, so it is copied back into a float. 2.5 is exact in binary,
    // which makes the equality check sound.
    std::memcpy(&value, &s->code[1].source[0].value, sizeof value);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(s->code[1].source[1].indexLevel, 1u);
    EXPECT_EQ(s->code[1].source[1].swizzle, 0x55u);
    EXPECT_EQ(qxSHADER_AddSourceUniform(s, nullptr, 0, 0), -1);
    EXPECT_EQ(qxSHADER_Destroy(s), 0);
}

} // namespace

namespace {

/* An object with something in every table the copy must own. */
qxSHADER *fullShader() {
    qxSHADER *s = nullptr;
    // EXPECT is used throughout because ASSERT returns without a value and cannot be used in a
    // function that returns a pointer.
    EXPECT_EQ(qxSHADER_Construct(4, &s), 0);
    qxATTRIBUTE *a = nullptr;
    EXPECT_EQ(qxSHADER_AddAttributeWithLocation(s, "position", qxSHADER_FLOAT_X4, 3, 1, 0, 0, 0, -1,
                                                0, 0, 0, &a),
              0);
    const uint32_t dims[] = {2, 3};
    int16_t index = -1;
    EXPECT_EQ(qxSHADER_AddUniformEx1(s, "mvp", qxSHADER_FLOAT_4X4, 3, -1, 0, -1, 2, dims, 0, 0, -1,
                                     -1, 0, &index, nullptr),
              0);
    qxUNIFORM_BLOCK *b = nullptr;
    // index still holds the index of "mvp" here. The later qxSHADER_AddVariableEx1 overwrites it,
    // so both blocks have to be added before the variable.
    EXPECT_EQ(qxSHADER_AddUniformBlock(s, "Block", 0x2, index, &b), 0);
    EXPECT_EQ(qxSHADER_AddStorageBlock(s, "Storage", 0x8, index, &b), 0);
    qxOUTPUT *o = nullptr;
    EXPECT_EQ(qxSHADER_AddOutputWithLocation(s, "colour", qxSHADER_FLOAT_X4, 3, 0, 1, 2, 0, 0, -1,
                                             0, 0, &o),
              0);
    EXPECT_EQ(qxSHADER_AddVariableEx1(s, "t", 5, qxSHADER_FLOAT_X4, 0, 0, 1, &index), 0);
    qxFUNCTION *f = nullptr;
    EXPECT_EQ(qxSHADER_AddFunction(s, "helper", &f), 0);
    EXPECT_EQ(qxFUNCTION_AddArgument(f, 0, 5, 0xF, 0, 3, 0), 0);
    EXPECT_EQ(qxSHADER_AddLabel(s, 7), 0);
    EXPECT_EQ(qxSHADER_AddOpcode(s, qxSL_MOV, 1, qxSL_ENABLE_XYZW, qxSL_FLOAT, 3, 0), 0);
    float one = 1.0f;
    EXPECT_EQ(qxSHADER_AddSourceConstantFormatted(s, &one, qxSL_FLOAT), 0);
    // New entries go to the head of the list, so after the second insert the key 6 comes first and
    // 3 follows. Here 3 is the key and 4 and 5 are the data.
    EXPECT_EQ(qxSHADER_InsertList(s, &s->wClipList, 3, 4, 5), 0);
    EXPECT_EQ(qxSHADER_InsertList(s, &s->wClipList, 6, 7, 8), 0);
    // The second list gets its own entry, so a copy that handled only wClipList would be noticed.
    EXPECT_EQ(qxSHADER_InsertList(s, &s->wClipForUniformList, 9, 10, 11), 0);
    const uint32_t constants[3] = {1, 2, 3};
    EXPECT_EQ(qxSHADER_SetConstantMemorySize(s, sizeof constants, constants), 0);
    // The length is 6, so the terminating zero of the literal is not part of the binary.
    EXPECT_EQ(qxSHADER_Load(s, "binary", 6), 0);
    return s;
}

// Takes the dump as a string and frees the heap buffer, so dumps can be compared and kept after
// the shader is gone.
std::string dumpOf(const qxSHADER *s) {
    char *text = tsc_testctl_dump_shader(s);
    std::string dump = text;
    free(text);
    return dump;
}

/* The copy dumps as the original did and still does once the original is
 * gone: nothing is shared. */
TEST(TscShaderCopy, DeepCopyOutlivesTheOriginal) {
    kal_testctl_reset();
    tsc_testctl_reset();
    qxSHADER *s = fullShader();
    const std::string dump = dumpOf(s);
    // The function table must appear in the dump, or comparing two dumps would say nothing about
    // it.
    ASSERT_NE(dump.find("function 0 \"helper\""), std::string::npos) << dump;
    qxSHADER *copy = nullptr;
    ASSERT_EQ(qxSHADER_Copy(s, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, s);
    EXPECT_EQ(tsc_testctl_live_shaders(), 2);
    // The original goes first, so that everything read from the copy below has to be the copy's
    // own memory.
    EXPECT_EQ(qxSHADER_Destroy(s), 0);
    EXPECT_EQ(dumpOf(copy), dump);
    // Each function points back to its shader. A field-by-field copy would leave this pointing at
    // the destroyed original.
    EXPECT_EQ(copy->functions[0]->shader, copy);
    ASSERT_EQ(copy->functions[0]->argumentCount, 1u);
    EXPECT_EQ(copy->functions[0]->arguments[0].tempIndex, 5u);
    EXPECT_EQ(copy->uniforms[0].dimensions[1], 3u);
    ASSERT_NE(copy->wClipList, nullptr);
    EXPECT_EQ(copy->wClipList->key, 6u); /* newest first, as inserted */
    ASSERT_NE(copy->wClipList->next, nullptr);
    EXPECT_EQ(copy->wClipList->next->data[1], 5u);
    ASSERT_NE(copy->wClipForUniformList, nullptr);
    EXPECT_EQ(copy->wClipForUniformList->key, 9u);
    // Three 32-bit constants make 12 bytes.
    ASSERT_EQ(copy->constantMemorySize, 12u);
    EXPECT_EQ(static_cast<const uint32_t *>(copy->constantMemory)[2], 3u);
    ASSERT_EQ(copy->binarySize, 6u);
    EXPECT_EQ(std::memcmp(copy->binary, "binary", 6), 0);
    EXPECT_EQ(qxSHADER_Destroy(copy), 0);
    EXPECT_EQ(tsc_testctl_live_shaders(), 0);
    // Both shaders are gone, so a remaining block would be something the copy allocated and did
    // not release.
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

/* Every allocation of the copy failing in turn: an error, no copy and
 * nothing left allocated; the original is untouched. */
TEST(TscShaderCopy, FailuresLeaveNothing) {
    kal_testctl_reset();
    tsc_testctl_reset();
    qxSHADER *s = fullShader();
    const std::string dump = dumpOf(s);
    // The original's own blocks are the baseline: a failed copy has to bring the count back to
    // exactly this number.
    const int64_t blocks = kal_testctl_live_blocks();
    struct Step {
        kal_service svc;
        uint64_t calls;
    };
    /* How many calls of each service a successful copy makes. */
    const uint64_t allocs = kal_testctl_calls(KAL_SVC_ALLOCATE);
    const uint64_t dups = kal_testctl_calls(KAL_SVC_STRDUP);
    qxSHADER *copy = nullptr;
    // A trial copy made without failures. The call counters only grow, so the difference before
    // and after it gives the number of calls to fail one by one.
    ASSERT_EQ(qxSHADER_Copy(s, &copy), 0);
    ASSERT_EQ(qxSHADER_Destroy(copy), 0);
    const Step steps[] = {{KAL_SVC_ALLOCATE, kal_testctl_calls(KAL_SVC_ALLOCATE) - allocs},
                          {KAL_SVC_STRDUP, kal_testctl_calls(KAL_SVC_STRDUP) - dups}};
    for (const Step &step : steps) {
        // With a single call there would be no failure halfway through the copy, which is the case
        // where cleanup matters.
        ASSERT_GT(step.calls, 1u);
        for (uint64_t n = 1; n <= step.calls; ++n) {
            kal_testctl_fail_call(step.svc, n, -3, 0);
            // A junk value instead of null, so the check below shows that the failed copy cleared
            // the output itself.
            copy = reinterpret_cast<qxSHADER *>(0x1);
            EXPECT_LT(qxSHADER_Copy(s, &copy), 0) << step.svc << " call " << n;
            EXPECT_EQ(copy, nullptr);
            // Disarming leaves nothing behind for the next round, which arms its own call number.
            kal_testctl_clear_failure(step.svc);
            EXPECT_EQ(kal_testctl_live_blocks(), blocks) << step.svc << " call " << n;
            EXPECT_EQ(tsc_testctl_live_shaders(), 1);
        }
    }
    EXPECT_EQ(dumpOf(s), dump);
    // A null source is refused and so is a null output.
    EXPECT_LT(qxSHADER_Copy(nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_LT(qxSHADER_Copy(s, nullptr), 0);
    EXPECT_EQ(qxSHADER_Destroy(s), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

} // namespace
