// A device with one resettable command buffer, memory that stays mapped,
// and the objects a test makes on it, released at the end; for the tests
// of transfers on the simulated BLT engine.
#ifndef VARNO5_BLT_FIXTURE_H
#define VARNO5_BLT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kal_gpu_testctl.h"
#include "varno5_blt.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_tile_status.h"

namespace icdtest {

class BltRecording : public DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;

    void SetUp() override {
        DeviceTest::SetUp();
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pi, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
    }
    void TearDown() override {
        __vk_FreeCommandBuffers(device, pool, 1, &cb);
        __vk_DestroyCommandPool(device, pool, nullptr);
        for (VkImage i : images)
            __vk_DestroyImage(device, i, nullptr);
        for (VkBuffer b : buffers)
            __vk_DestroyBuffer(device, b, nullptr);
        for (VkDeviceMemory m : memories) {
            __vk_UnmapMemory(device, m);
            __vk_FreeMemory(device, m, nullptr);
        }
        DeviceTest::TearDown();
    }

    /* Host-visible memory of size bytes, mapped, filled with fill. */
    unsigned char *memory(VkDeviceSize size, VkDeviceMemory *out, uint8_t fill) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        ai.memoryTypeIndex = 0;
        EXPECT_EQ(__vk_AllocateMemory(device, &ai, nullptr, out), VK_SUCCESS);
        memories.push_back(*out);
        void *p = nullptr;
        EXPECT_EQ(__vk_MapMemory(device, *out, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        std::memset(p, fill, size);
        return static_cast<unsigned char *>(p);
    }

    void begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    /* Ends, submits and waits; the engine has run when it returns. */
    void submit() {
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        run(cb);
    }
    /* Submits an executable command buffer and waits. */
    void run(VkCommandBuffer which) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &which;
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    }

    struct Img {
        VkImage handle;
        __vkImage *image;
        unsigned char *bytes; /* mapped memory at the image's start */
    };
    Img image(VkFormat format, uint32_t w, uint32_t h, VkImageTiling tiling,
              VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT, uint32_t layers = 1,
              VkImageUsageFlags extraUsage = 0) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w, h, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = layers;
        ci.samples = samples;
        ci.tiling = tiling;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                   (samples != VK_SAMPLE_COUNT_1_BIT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0) |
                   extraUsage;
        Img out{};
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &out.handle), VK_SUCCESS);
        images.push_back(out.handle);
        out.image = __vk_FromHandle<__vkImage>(out.handle);
        VkDeviceMemory mem;
        out.bytes = memory(out.image->memorySize, &mem, 0xCD);
        EXPECT_EQ(__vk_BindImageMemory(device, out.handle, mem, 0), VK_SUCCESS);
        return out;
    }

    /* The create info of a single-sampled image of one level and layer. */
    static VkImageCreateInfo createInfo(VkImageType type, VkFormat format, VkExtent3D extent,
                                        VkImageTiling tiling, VkImageUsageFlags usage,
                                        VkImageCreateFlags flags = 0) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.flags = flags;
        ci.imageType = type;
        ci.format = format;
        ci.extent = extent;
        ci.mipLevels = ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = tiling;
        ci.usage = usage;
        return ci;
    }

    /* An image of any create info, bound to memory filled with fill
     * (mapped at *bytes when bytes is not null). */
    __vkImage *imageOf(const VkImageCreateInfo &ci, uint8_t fill, unsigned char **bytes = nullptr) {
        VkImage h = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &h), VK_SUCCESS);
        images.push_back(h);
        __vkImage *img = __vk_FromHandle<__vkImage>(h);
        VkDeviceMemory mem;
        unsigned char *p = memory(img->memorySize, &mem, fill);
        if (bytes != nullptr)
            *bytes = p;
        EXPECT_EQ(__vk_BindImageMemory(device, h, mem, 0), VK_SUCCESS);
        return img;
    }

    /* A 32 x 32 D24S8 depth target, bound to zeroed memory. */
    __vkImage *depthImage() {
        return imageOf(createInfo(VK_IMAGE_TYPE_2D, VK_FORMAT_D24_UNORM_S8_UINT, {32, 32, 1},
                                  VK_IMAGE_TILING_OPTIMAL,
                                  VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
                       0);
    }

    struct Buf {
        VkBuffer handle;
        unsigned char *bytes;
    };
    Buf buffer(VkDeviceSize size, uint8_t fill) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        Buf out{};
        EXPECT_EQ(__vk_CreateBuffer(device, &ci, nullptr, &out.handle), VK_SUCCESS);
        buffers.push_back(out.handle);
        VkDeviceMemory mem;
        out.bytes = memory(size, &mem, fill);
        EXPECT_EQ(__vk_BindBufferMemory(device, out.handle, mem, 0), VK_SUCCESS);
        return out;
    }

    /* Bytes of sample (x, y) of layer 0 in the engine's layout. */
    static const unsigned char *sample(const Img &i, uint32_t bpp, uint32_t x, uint32_t y) {
        const __vkImageLevel &lv = i.image->levels[0];
        uint32_t tiled = 0, superTiled = 0;
        varno5_helper_configTiling(i.image, &tiled, &superTiled);
        const uint32_t config = static_cast<uint32_t>(lv.rowPitch) | (tiled ? 1u << 29 : 0u) |
                                (superTiled ? 1u << 30 : 0u);
        return i.bytes + lv.levelOffset + kal_gpu_testctl_texel_offset(config, bpp, x, y);
    }

    /* Samples of layer 0 (w x h samples) that differ from `inside` within
     * the rectangle [x0, x1) x [y0, y1) or from `outside` elsewhere. */
    static size_t mismatches(const Img &i, uint32_t bpp, uint32_t w, uint32_t h, uint32_t x0,
                             uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t *inside,
                             const uint8_t *outside) {
        size_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                wrong += std::memcmp(sample(i, bpp, x, y), in ? inside : outside, bpp) != 0;
            }
        return wrong;
    }

    /* A 32 x 16 RGBA8 render target whose layer-0 tile status marks every
     * block as holding the fast-clear value `value` (its samples stale). */
    struct FastCleared {
        Img img;
        __vkTileStatusEntry *entry;
        unsigned char *status;
        uint32_t blocks; /* one status byte per KAL_GPU_BLT_TS_BLOCK bytes of the surface */
    };
    void fastCleared(uint32_t value, FastCleared *out) {
        out->img = image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, VK_IMAGE_TILING_OPTIMAL,
                         VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        __vkTileStatus *ts = out->img.image->tileStatus;
        ASSERT_NE(ts, nullptr) << "render targets have tile status on the default chip row";
        out->entry = &ts->entries[0];
        ASSERT_NE(out->entry->gpuAddress, 0u);
        out->status =
            static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(out->entry->gpuAddress));
        ASSERT_NE(out->status, nullptr);
        out->blocks =
            static_cast<uint32_t>((out->img.image->levels[0].sliceSize + KAL_GPU_BLT_TS_BLOCK - 1) /
                                  KAL_GPU_BLT_TS_BLOCK);
        ASSERT_LE(out->blocks, out->entry->size);
        std::memset(out->status, 1, out->blocks);
        out->entry->fastClearValue[0] = out->entry->fastClearValue[1] = value;
    }

    std::string lastFault() {
        char text[128];
        kal_gpu_testctl_blt_last_fault(text, sizeof text);
        return text;
    }
};

} // namespace icdtest

#endif
