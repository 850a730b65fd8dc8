/* Vertex input state words of both generations against words worked out
 * by hand from the register layouts. */
#include <gtest/gtest.h>

#include <vector>

#include "gpu_hw.h"
#include "varno5_test_words.h"
#include "varno5_vertex_input.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_vertex_input_test {

namespace {

using icdtest::Chip;
using icdtest::emit;
using icdtest::Loads;

// The bit pattern of 1.0f, expected as the default W of float inputs; integer formats get the
// plain number 1 instead.
constexpr uint32_t kOne = 0x3F800000u;

/* A pipeline's vertex input: bindings, attributes and the program's
 * inputs (one location each, register = 10 + location unless given). */
struct Pipeline {
    // These vectors own what the Vulkan structs point to. Adding an element can move the storage,
    // so pointers taken by an earlier get() hold only until the next change.
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::vector<varno5_programInput> inputs;
    std::vector<VkVertexInputBindingDivisorDescriptionEXT> divisors;
    VkPipelineVertexInputStateCreateInfo state{};
    // Serves as input and output: the emitters read the program's inputs from it and write the
    // instance mask and strides back into it, where they stay until cleared.
    varno5_vertexInput in{};

    // Returns the pipeline so that calls chain. Location 2 gets register 12, for example, and that
    // number is what the map words are checked for.
    Pipeline &input(uint32_t location, uint32_t flags = 0) {
        varno5_programInput p{};
        p.flags = flags;
        p.locationCount = 1;
        p.locations[0] = location;
        p.registers[0] = 10 + location;
        inputs.push_back(p);
        return *this;
    }
    // An index input has no location, so locationCount stays 0 and the register is given directly.
    Pipeline &indexInput(uint32_t reg) {
        varno5_programInput p{};
        p.kind = VARNO5_INPUT_VERTEX_INDEX;
        p.registers[0] = reg;
        inputs.push_back(p);
        return *this;
    }
    // Points the state at the vectors as they are now. It therefore runs again before each emit,
    // also after a Pipeline was copied, when the copied pointers still lead to the source's
    // vectors. Fields it does not set, such as dynamicStride, keep the value a test gave them.
    varno5_vertexInput *get() {
        state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        state.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
        state.pVertexBindingDescriptions = bindings.data();
        state.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
        state.pVertexAttributeDescriptions = attributes.data();
        in.state = &state;
        in.inputs = inputs.data();
        in.inputCount = static_cast<uint32_t>(inputs.size());
        in.divisors = divisors.data();
        in.divisorCount = static_cast<uint32_t>(divisors.size());
        return &in;
    }
};

// Packs a varno5 fetch word. The type is split: its low four bits go to bits 0-3 and its fifth bit
// to bit 7. For example, fetch5(8, 0, 2, 0, 8) is 8 | 2 << 12 | 8 << 16 = 0x82008.
uint32_t fetch5(uint32_t type, uint32_t binding, uint32_t code, uint32_t mode, uint32_t offset) {
    return (type & 0xFu) | ((type >> 4) & 1u) << 7 | binding << 8 | code << 12 | mode << 14 |
           offset << 16;
}

// The loads come back as register and value pairs in the order they were written, so comparing a
// whole list also checks the order and that nothing extra was loaded.
Loads run5(Chip &chip, Pipeline &s) {
    return emit([&](varno5_words *w) { return varno5_pip_emit_vsinput(&chip.row, w, s.get()); });
}
Loads run2(Chip &chip, Pipeline &s) {
    return emit([&](varno5_words *w) { return varno2_pip_emit_vsinput(&chip.row, w, s.get()); });
}

// The second attribute starts where the first ends, at 0 + 12 = 12, so both form one group and the
// last record alone is marked as its end. The running offset counts on through the group: 12, then
// 12 + 8 = 20.
TEST(VertexInput, PackedGroupOfOneBinding) {
    const VkVertexInputAttributeDescription a[2] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                    {1, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
    varno5_attribRecord r[2] = {};
    r[0].attribute = &a[0];
    r[1].attribute = &a[1];
    Chip chip;
    ASSERT_EQ(varno5_helper_convert_VertexAttribDesc(&chip.row, 2, r), VK_SUCCESS);
    EXPECT_EQ(r[0].runningOffset, 12u);
    EXPECT_EQ(r[1].runningOffset, 20u);
    EXPECT_EQ(r[0].endOfGroup, 0u);
    EXPECT_EQ(r[1].endOfGroup, 1u);
    EXPECT_EQ(r[0].fetchType, 8u);
    EXPECT_EQ(r[0].componentCode, 3u);
    EXPECT_EQ(r[1].componentCode, 2u);
}

/* Sorted by binding then offset; a gap ends a group; equal keys keep
 * their order. */
TEST(VertexInput, SortAndGroups) {
    const VkVertexInputAttributeDescription a[5] = {{0, 1, VK_FORMAT_R8G8B8A8_UNORM, 0},
                                                    {1, 0, VK_FORMAT_R16G16_SFLOAT, 8},
                                                    {2, 0, VK_FORMAT_R32_SFLOAT, 0},
                                                    {3, 0, VK_FORMAT_R8G8_UINT, 8},
                                                    {4, 0, VK_FORMAT_R8_SNORM, 2}};
    varno5_attribRecord r[5] = {};
    for (int i = 0; i < 5; ++i)
        r[i].attribute = &a[i];
    Chip chip;
    ASSERT_EQ(varno5_helper_convert_VertexAttribDesc(&chip.row, 5, r), VK_SUCCESS);
    const uint32_t order[5] = {2, 4, 1, 3, 0};
    // Each value is just the attribute's own size, because a new group starts the count afresh:
    // location 4 starts at 2 although location 2 ends at 4, locations 1 and 3 both start at 8, and
    // location 0 is in another binding.
    const uint32_t running[5] = {4, 1, 4, 2, 4};
    const uint32_t ends[5] = {1, 1, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].attribute->location, order[i]) << i;
        EXPECT_EQ(r[i].runningOffset, running[i]) << i;
        EXPECT_EQ(r[i].endOfGroup, ends[i]) << i;
    }
    EXPECT_EQ(cmpfunc(&r[2], &r[3]), 0) << "equal binding and offset";
    EXPECT_EQ(cmpfunc(&r[0], &r[1]), -1);
    // The binding outranks the offset: r[4] has offset 0 but binding 1, so it sorts after r[3],
    // which has offset 8 in binding 0.
    EXPECT_EQ(cmpfunc(&r[4], &r[3]), 1);
}

TEST(VertexInput, ProgrammedInBindingOffsetOrder) {
    Chip chip;
    Pipeline s;
    s.bindings = {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX}, {1, 4, VK_VERTEX_INPUT_RATE_VERTEX}};
    // Listed by location but programmed as locations 2, 1, 0, since binding 0 comes first and
    // offset 0 comes before 8. The map word follows that order with one register per byte: 12, 11,
    // 10.
    s.attributes = {{0, 1, VK_FORMAT_R8G8B8A8_UNORM, 0},
                    {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
                    {2, 0, VK_FORMAT_R32G32_UINT, 0}};
    s.input(0).input(1).input(2, 2);
    EXPECT_EQ(run5(chip, s), (Loads{{HW_VS_VERTEX_STRIDE, 16},
                                    {HW_VS_STEP_RATE, 0},
                                    {HW_VS_VERTEX_STRIDE + 1, 4},
                                    {HW_VS_STEP_RATE + 1, 0},
                                    {HW_VS_FETCH, fetch5(8, 0, 2, 0, 0)},
                                    {HW_VS_DEFAULT_W, 1},
                                    {HW_VS_FETCH + 1, fetch5(8, 0, 2, 0, 8)},
                                    {HW_VS_DEFAULT_W + 1, kOne},
                                    {HW_VS_FETCH + 2, fetch5(1, 1, 0, 2, 0)},
                                    {HW_VS_DEFAULT_W + 2, kOne},
                                    {HW_VS_INDEX_CONFIG, 0},
                                    {HW_VS_MAP, 12u | 11u << 8 | 10u << 16}}));
    /* The older generation: fetch descriptors with group end and running
     * offset (the two attributes of binding 0 are one 16-byte group), map
     * words from HW_VS_MAP_OLD, no index word. */
    EXPECT_EQ(run2(chip, s),
              (Loads{{HW_VS_VERTEX_STRIDE, 16},
                     {HW_VS_STEP_RATE, 0},
                     {HW_VS_VERTEX_STRIDE + 1, 4},
                     {HW_VS_STEP_RATE + 1, 0},
                     {HW_VS_FETCH_OLD, 8u | 0u << 7 | 2u << 12 | 8u << 24},
                     {HW_VS_DEFAULT_W, 1},
                     {HW_VS_FETCH_OLD + 1, 8u | 1u << 7 | 2u << 12 | 8u << 16 | 16u << 24},
                     {HW_VS_DEFAULT_W + 1, kOne},
                     {HW_VS_FETCH_OLD + 2, 1u | 1u << 7 | 1u << 8 | 2u << 14 | 4u << 24},
                     {HW_VS_DEFAULT_W + 2, kOne},
                     {HW_VS_MAP_OLD, 12u | 11u << 8 | 10u << 16}}));
}

TEST(VertexInput, InstanceRatesAndDivisors) {
    for (bool withDivisor : {true, false}) {
        Chip chip;
        Pipeline s;
        // Bindings 1 and 2 are not described and cause no loads, so l[2] and l[3] are already the
        // stride and step rate of binding 3.
        s.bindings = {{0, 12, VK_VERTEX_INPUT_RATE_VERTEX}, {3, 20, VK_VERTEX_INPUT_RATE_INSTANCE}};
        if (withDivisor)
            s.divisors = {{3, 4}};
        s.attributes = {{0, 3, VK_FORMAT_R32_SFLOAT, 0}};
        s.input(0);
        const Loads l = run5(chip, s);
        ASSERT_GE(l.size(), 4u);
        EXPECT_EQ(l[3], std::make_pair(HW_VS_STEP_RATE + 3, withDivisor ? 4u : 1u));
        EXPECT_EQ(s.in.instanceBindingMask, 1u << 3);
        EXPECT_EQ(s.in.instanceStrides[3], 20u);
        EXPECT_EQ(s.in.hasInstanceBindings, 1u);

        Pipeline old = s;
        // The copy carries what run5 wrote into this struct. Without clearing it, the mask check
        // below could pass on the earlier result.
        old.in = varno5_vertexInput{};
        const Loads l2 = run2(chip, old);
        EXPECT_EQ(l2[3], std::make_pair(HW_VS_STEP_RATE + 3, 1u))
            << "no divisors on the older generation";
        EXPECT_EQ(old.in.instanceBindingMask, 1u << 3);
        EXPECT_EQ(old.in.hasInstanceBindings, 0u);
    }
    /* A dynamic stride leaves the stride registers alone (varno5 only). */
    Chip chip;
    Pipeline s;
    s.bindings = {{2, 12, VK_VERTEX_INPUT_RATE_VERTEX}};
    // get() is called here to reach the struct. run5 calls it again, and the flag survives because
    // get() does not touch it.
    s.get()->dynamicStride = 1;
    const Loads l = run5(chip, s);
    EXPECT_EQ(l, (Loads{{HW_VS_STEP_RATE + 2, 0},
                        {HW_VS_NO_ATTRIBUTES, 1},
                        {HW_VS_INDEX_CONFIG, 0x10003u},
                        {HW_VS_MAP, 0}}));
    /* Bindings past the stream registers are not programmed. */
    Pipeline far;
    far.bindings = {{16, 4, VK_VERTEX_INPUT_RATE_INSTANCE}};
    EXPECT_EQ(run2(chip, far), Loads{});
}

TEST(VertexInput, IndexInputs) {
    const uint32_t r = 7;
    // The register appears twice, at bits 10 and 18. For r = 7 the word is 0x1C00 | 0x1C0000 |
    // 0x10003 = 0x1D1C03.
    const uint32_t indexWord = r << 10 | r << 18 | 0x10003u;
    {
        Chip chip;
        Pipeline s;
        s.indexInput(r);
        EXPECT_EQ(
            run5(chip, s),
            (Loads{{HW_VS_INDEX_CONFIG, indexWord}, {HW_VS_NO_ATTRIBUTES, 1}, {HW_VS_MAP, r}}));
        // Without ATTRIB_ID_REG the older generation loads one fetch word for the index and maps
        // its register in the second slot, r << 8. With the feature set below there is no fetch
        // word and the register is in the first slot.
        EXPECT_EQ(run2(chip, s), (Loads{{HW_VS_FETCH_OLD, 0x040000C0u}, {HW_VS_MAP_OLD, r << 8}}));
        chip.set(HW_FEATURE_ATTRIB_ID_REG);
        EXPECT_EQ(run2(chip, s), (Loads{{HW_VS_NO_ATTRIBUTES, 1}, {HW_VS_MAP_OLD, r}}));
    }
    {
        /* With records the index register takes the next map slot. */
        Chip chip;
        Pipeline s;
        s.bindings = {{0, 4, VK_VERTEX_INPUT_RATE_VERTEX}};
        s.attributes = {{0, 0, VK_FORMAT_R32_SFLOAT, 0}};
        s.input(0).indexInput(r);
        const Loads l = run5(chip, s);
        // Two loads for the binding, two for the attribute, then the index word and the map word,
        // 10 | 7 << 8 = 0x70A.
        ASSERT_EQ(l.size(), 6u);
        EXPECT_EQ(l[4], std::make_pair(HW_VS_INDEX_CONFIG, indexWord));
        EXPECT_EQ(l[5], std::make_pair(HW_VS_MAP, 10u | r << 8));
    }
    {
        /* No program inputs at all. */
        Chip chip;
        Pipeline s;
        EXPECT_EQ(
            run5(chip, s),
            (Loads{{HW_VS_NO_ATTRIBUTES, 1}, {HW_VS_INDEX_CONFIG, 0x10003u}, {HW_VS_MAP, 0}}));
        EXPECT_EQ(run2(chip, s), Loads{});
    }
}

TEST(VertexInput, FiveAttributesUseTwoMapRegisters) {
    Chip chip;
    Pipeline s;
    s.bindings = {{0, 20, VK_VERTEX_INPUT_RATE_VERTEX}};
    for (uint32_t i = 0; i < 5; ++i) {
        s.attributes.push_back({i, 0, VK_FORMAT_R32_SFLOAT, 4 * i});
        s.input(i);
    }
    const Loads l = run5(chip, s);
    // Two loads for the binding, two for each attribute, then two map words and the index word.
    // The first map word sits at 2 + 4 * 2 = 10, which puts the fifth attribute at 11 and 12.
    ASSERT_EQ(l.size(), 2u + 10u + 3u);
    /* The full map word follows the fourth attribute. */
    EXPECT_EQ(l[10], std::make_pair(HW_VS_MAP, 10u | 11u << 8 | 12u << 16 | 13u << 24));
    EXPECT_EQ(l[13], std::make_pair(HW_VS_INDEX_CONFIG, 0u));
    EXPECT_EQ(l[14], std::make_pair(HW_VS_MAP + 1, 14u));
}

/* Integer and raw inputs: the 0x222.5 table's own 32-bit integer fetch
 * type (bit 4 lands in bit 7), raw half floats fetched as type 15, and a
 * format without a row programmed with zero fields. */
TEST(VertexInput, FetchTypes) {
    Chip chip;
    Pipeline s;
    s.bindings = {{0, 32, VK_VERTEX_INPUT_RATE_VERTEX}};
    s.attributes = {{0, 0, VK_FORMAT_R32_UINT, 0},
                    {1, 0, VK_FORMAT_R16G16_SFLOAT, 4},
                    {2, 0, VK_FORMAT_R64_SFLOAT, 8}};
    // Flag 2 on location 1 asks for the raw fetch, so the half floats are expected as type 15.
    s.input(0).input(1, 2).input(2);
    const Loads plain = run5(chip, s);
    ASSERT_EQ(plain.size(), 2u + 6u + 2u);
    EXPECT_EQ(plain[2].second, fetch5(8, 0, 1, 0, 0));
    EXPECT_EQ(plain[3].second, 1u);
    EXPECT_EQ(plain[4].second, fetch5(15, 0, 2, 0, 4));
    EXPECT_EQ(plain[6].second, fetch5(0, 0, 0, 0, 8)) << "no row: zero fields";
    EXPECT_EQ(plain[7].second, kOne);
    // The same pipeline runs again with this feature set. The integer attribute moves from type 8
    // to type 16, whose low four bits are 0 and whose fifth bit lands in bit 7, giving 0x1080.
    chip.set(HW_FEATURE_BLT_MULTI_CORE);
    const Loads ints = run5(chip, s);
    EXPECT_EQ(ints[2].second, 0u | 1u << 7 | 1u << 12) << "fetch type 16";

    varno5_attribRecord r[1] = {};
    r[0].attribute = &s.attributes[2];
    // A stale value, so that the check below shows the failing conversion clearing the record.
    // Called directly, the conversion reports the error, whereas run5 above still loads words for
    // this attribute.
    r[0].runningOffset = 99;
    EXPECT_EQ(varno5_helper_convert_VertexAttribDesc(&chip.row, 1, r),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(r[0].fetchType, 0u);
    EXPECT_EQ(r[0].runningOffset, 0u);
}

} // namespace

} // namespace varno5_vertex_input_test
