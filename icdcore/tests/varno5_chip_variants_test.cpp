// Chip-table slots bound by chip row: engine-less transfers, direct draws
// and the split indexed draw, each taken only where the row needs it.
#include <gtest/gtest.h>

#include "qx_chip_feature.h"
#include "varno5_chip.h"
#include "vk_chip_table.h"

namespace {

// The stubs do no work, and N serves only to give each instantiation its own address. Comparing
// the pointer left in a slot with clearFn<0>, drawFn<1> or copyFn<2> therefore shows which entry
// the binding chose, without a command buffer or a call.
template <int N>
VkResult clearFn(__vkCommandBuffer *, __vkImage *, const __vkClearRange *, const VkClearValue *,
                 const VkRect2D *) {
    return VK_SUCCESS;
}
template <int N>
VkResult copyFn(__vkCommandBuffer *, const __vkTransferLocation *, const __vkTransferLocation *,
                uint32_t, VkFilter, uint32_t, uint32_t) {
    return VK_SUCCESS;
}
template <int N>
VkResult fillFn(__vkCommandBuffer *, __vkBuffer *, VkDeviceSize, VkDeviceSize, uint32_t) {
    return VK_SUCCESS;
}
template <int N>
VkResult copyBufferFn(__vkCommandBuffer *, const __vkTransferLocation *,
                      const __vkTransferLocation *, VkDeviceSize) {
    return VK_SUCCESS;
}
template <int N>
VkResult updateFn(__vkCommandBuffer *, __vkBuffer *, VkDeviceSize, VkDeviceSize, const void *) {
    return VK_SUCCESS;
}
template <int N> VkResult drawFn(__vkCommandBuffer *, uint32_t, uint32_t, uint32_t, uint32_t) {
    return VK_SUCCESS;
}
template <int N>
VkResult drawIndexedFn(__vkCommandBuffer *, uint32_t, uint32_t, uint32_t, int32_t, uint32_t) {
    return VK_SUCCESS;
}

/* Generic entries (0), direct draws in slots 13 and 14 (1). */
__vkChipFuncTable genericTable() {
    // Value-initialised, so a slot not assigned below is null rather than garbage.
    __vkChipFuncTable t{};
    t.clearImage = clearFn<0>;
    t.copyImage = copyFn<0>;
    t.fillBuffer = fillFn<0>;
    t.copyBuffer = copyBufferFn<0>;
    t.updateBuffer = updateFn<0>;
    t.draw = drawFn<0>;
    t.drawIndexed = drawIndexedFn<0>;
    // The direct draws are carried by the table itself, not by the variants struct, so a row that
    // wants them gets the entries tagged 1 even when kAllVariants is passed.
    t.drawDirect = drawFn<1>;
    t.drawIndexedDirect = drawIndexedFn<1>;
    return t;
}

/* Every variant built (2). */
const varno5_chipVariants kAllVariants = {clearFn<2>,      copyFn<2>,   fillFn<2>,
                                          copyBufferFn<2>, updateFn<2>, drawIndexedFn<2>};

struct RowCase {
    int row;
    // Inverted sense: true means the flag reads zero.
    bool engineLess; // flag word 6 bit 31 clear
    bool direct;     // flag word 11 bit 12 set
    // Unlike the two fields above, this one is not asserted against the row's flags; it only
    // steers the drawIndexed expectation.
    bool split;      // flag word 10 bit 5 clear, no direct draws
};

TEST(ChipVariants, SlotsFollowTheRow) {
    const RowCase cases[] = {
        {0, true, false, false},  // oldest: no BLT engine
        {4, true, true, false},   // direct draws without the BLT engine
        {13, false, true, false}, // the stand-in's default chip
        {17, false, true, false}, // BLT engine
        {22, true, false, true},  // split indexed draw
        {26, true, false, true},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.row);
        const qxsCHIP_FEATURE_RECORD *row = &qxChipFeatureTable()[c.row];
        // These two assertions check the case list against the feature table first, so a changed
        // row stops the test here instead of showing up as a wrong binding.
        ASSERT_EQ(qxChipFlag(row, QX_CHIP_BIT_W(6, 31)) == 0, c.engineLess);
        ASSERT_EQ(qxChipFlag(row, QX_CHIP_BIT_W(11, 12)) != 0, c.direct);
        // A fresh table for each row keeps one row's bindings from leaking into the next.
        __vkChipFuncTable t = genericTable();
        varno5_bindChipVariants(row, &kAllVariants, &t);
        EXPECT_EQ(t.clearImage, c.engineLess ? clearFn<2> : clearFn<0>);
        EXPECT_EQ(t.copyImage, c.engineLess ? copyFn<2> : copyFn<0>);
        EXPECT_EQ(t.fillBuffer, c.engineLess ? fillFn<2> : fillFn<0>);
        EXPECT_EQ(t.copyBuffer, c.engineLess ? copyBufferFn<2> : copyBufferFn<0>);
        EXPECT_EQ(t.updateBuffer, c.engineLess ? updateFn<2> : updateFn<0>);
        EXPECT_EQ(t.draw, c.direct ? drawFn<1> : drawFn<0>);
        // Direct is tested before split: row 4 expects entry 1, row 22 entry 2, and row 0, with
        // neither, stays on 0.
        EXPECT_EQ(t.drawIndexed, c.direct  ? drawIndexedFn<1>
                                 : c.split ? drawIndexedFn<2>
                                           : drawIndexedFn<0>);
        // Binding the same chip again changes nothing.
        const __vkChipFuncTable once = t;
        varno5_bindChipVariants(row, &kAllVariants, &t);
        EXPECT_EQ(t.drawIndexed, once.drawIndexed);
        EXPECT_EQ(t.clearImage, once.clearImage);
    }
}

TEST(ChipVariants, UnbuiltVariantsAndNoRowKeepTheGenericEntries) {
    const int rows[] = {0, 4, 22};
    __vkChipFuncTable t = genericTable();
    // With these null and the variants empty, row 4 asks for direct draws and row 22 for a split
    // draw that nobody supplies. One table serves all rows, since no binding may alter it.
    t.drawDirect = nullptr;
    t.drawIndexedDirect = nullptr;
    const varno5_chipVariants none{};
    for (int r : rows) {
        SCOPED_TRACE(r);
        varno5_bindChipVariants(&qxChipFeatureTable()[r], &none, &t);
        EXPECT_EQ(t.clearImage, clearFn<0>);
        EXPECT_EQ(t.fillBuffer, fillFn<0>);
        EXPECT_EQ(t.draw, drawFn<0>);
        EXPECT_EQ(t.drawIndexed, drawIndexedFn<0>);
    }
    // Every variant is supplied here, so only the null row can account for the copy and indexed
    // draw slots staying generic.
    varno5_bindChipVariants(nullptr, &kAllVariants, &t);
    EXPECT_EQ(t.copyImage, copyFn<0>);
    EXPECT_EQ(t.drawIndexed, drawIndexedFn<0>);
}

} // namespace
