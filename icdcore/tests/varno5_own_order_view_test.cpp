/* The format the texture units read a sampled 8-bit RGBA image in, on a
 * device of each chip generation: rows 4, 6 and 7 keep tiled R8G8B8A8
 * images blue first (as B8G8R8A8), row 13 in their own order. A linear
 * image is mapped by the application in Vulkan's layout, red first, so its
 * views must be read red first on every row; a tiled one is read in the
 * order the row keeps it, and a storage descriptor of the view writes in
 * the order its texture descriptor reads. On the older generations the unit's registers
 * carry the classic format code the simulated texture unit reads (9: red
 * first, 7: blue first, with the sRGB bit for the sRGB forms). */
#include <gtest/gtest.h>

#include <vector>

#include "kal_gpu_testctl.h"
#include "varno5_tex_older.h"
#include "varno5_texture_internal.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_view.h"

namespace {

struct Row {
    const char *name;
    int row;
    bool blueFirst; /* keeps tiled RGBA8 images as B8G8R8A8 */
    VkResult (*older)(__vkDevice *, __vkImageView *, __vkBufferView *, HwTxDesc *);
};
const Row kRows[] = {
    {"varno2", 4, true, varno2_helper_convertHwTxDesc},
    {"varno3", 6, true, varno3_helper_convertHwTxDesc},
    {"varno5Classic", 7, true, nullptr},
    {"varno5Ext", 13, false, nullptr},
};

void PrintTo(const Row &r, std::ostream *os) {
    *os << r.name;
}

class OwnOrderViews : public icdtest::DeviceTest, public ::testing::WithParamInterface<Row> {
  protected:
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memories;
    std::vector<VkImageView> views;

    void configure() override { ASSERT_EQ(kal_gpu_testctl_set_chip_rows(GetParam().row, 1), 0); }
    void TearDown() override {
        for (VkImageView v : views)
            __vk_DestroyImageView(device, v, nullptr);
        for (VkImage i : images)
            __vk_DestroyImage(device, i, nullptr);
        for (VkDeviceMemory m : memories)
            __vk_FreeMemory(device, m, nullptr);
        icdtest::DeviceTest::TearDown();
    }

    /* A sampled view of a new bound 16 x 8 image of the format. */
    __vkImageView *sampledView(VkFormat format, VkImageTiling tiling, VkImageCreateFlags flags) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.flags = flags;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {16, 8, 1};
        ci.mipLevels = ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = tiling;
        ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        const VkImage img = icdtest::createBoundImage(device, ci, &images, &memories);
        if (img == VK_NULL_HANDLE)
            return nullptr;
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = img;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &vci, nullptr, &v), VK_SUCCESS);
        if (v == VK_NULL_HANDLE)
            return nullptr;
        views.push_back(v);
        return __vk_FromHandle<__vkImageView>(v);
    }
};

TEST_P(OwnOrderViews, LinearImagesAreReadRedFirst) {
    constexpr VkImageCreateFlags kMutable = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    struct Case {
        VkFormat format;
        VkImageTiling tiling;
        VkImageCreateFlags flags;
        bool redFirst; /* on a row that keeps tiled RGBA8 blue first */
        bool srgb;
    };
    const Case cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR, 0, true, false},
        {VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_TILING_LINEAR, 0, true, true},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR, kMutable, true, false},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, 0, false, false},
        {VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_TILING_OPTIMAL, 0, false, true},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, kMutable, true, false},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TILING_LINEAR, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " tiling " << c.tiling << " flags " << c.flags);
        __vkImageView *view = sampledView(c.format, c.tiling, c.flags);
        ASSERT_NE(view, nullptr);
        const bool redFirst =
            c.format != VK_FORMAT_B8G8R8A8_UNORM && (c.redFirst || !GetParam().blueFirst);
        const uint32_t want = redFirst
                                  ? (c.srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM)
                                  : (c.srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM);
        varno5_tex::Plan plan;
        ASSERT_EQ(varno5_tex::planView(dev(), view, nullptr, &plan), VK_SUCCESS);
        EXPECT_EQ(plan.format, want);
        if (!c.srgb) {
            /* A storage descriptor of the view writes in the same order. */
            HwImgDesc storage{};
            ASSERT_EQ(
                varno5_helper_convertHwImgDesc(dev(), view, nullptr, nullptr, &storage, nullptr),
                VK_SUCCESS);
            EXPECT_EQ(storage.plane[0].vkFormat, want);
        }
        if (GetParam().older != nullptr) {
            HwTxDesc tx[VARNO5_MAX_FORMAT_PARTS]{};
            ASSERT_EQ(GetParam().older(dev(), view, nullptr, tx), VK_SUCCESS);
            EXPECT_EQ(tx[0].unitRegs[VARNO2_TX_T4000] >> 13 & 0x1Fu, redFirst ? 9u : 7u);
            EXPECT_EQ(tx[0].unitRegs[VARNO2_TX_T4040] >> 31, c.srgb ? 1u : 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnOrderViews, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
