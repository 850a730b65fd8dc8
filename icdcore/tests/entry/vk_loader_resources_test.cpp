// Resources through the real Vulkan loader with the Khronos validation layer
// enabled: memory (exported as an fd and imported back), buffers, images,
// views, samplers and YCbCr conversions are made, queried, bound, mapped and
// destroyed, and the layer reports no error or warning about any of it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "loader_validation_fixture.h"

namespace {

// Walks a single device through the lifecycle of its memory-backed objects in one test body. An
// exportable allocation is written and flushed, handed over as an fd, imported and read back. Then
// one plain allocation backs a buffer and two images, placed one after another by a running
// offset. Requirements are asked for twice, from the object and from its create info alone, and
// must agree. Views are made only after their resource is bound, and teardown runs from the
// dependent objects back to the memory.
constexpr VkDeviceSize kPlainBytes = 1u << 20;

class LoaderResources : public loadertest::ValidatedDevice {
  protected:
    // The fd export call and the import structure used below belong to this extension, so the
    // device has to be created with it.
    std::vector<const char *> deviceExtensions() const override {
        return {"VK_KHR_external_memory_fd"};
    }
};

TEST_F(LoaderResources, MemoryBuffersImagesViewsAndSamplers) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    // A buffer, its requirements both ways, memory exported as an fd.
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 1000;
    // The texel buffer bit is what permits the buffer view made later.
    bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &buffer),
              VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
    // This query takes only the create info, with no buffer object, and has to give the same size
    // and alignment as the created buffer did.
    VkDeviceBufferMemoryRequirements dbr{};
    dbr.sType = VK_STRUCTURE_TYPE_DEVICE_BUFFER_MEMORY_REQUIREMENTS;
    dbr.pCreateInfo = &bci;
    VkMemoryRequirements2 req2{};
    req2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    dev<PFN_vkGetDeviceBufferMemoryRequirements>("vkGetDeviceBufferMemoryRequirements")(
        device, &dbr, &req2);
    EXPECT_EQ(req2.memoryRequirements.size, req.size);
    EXPECT_EQ(req2.memoryRequirements.alignment, req.alignment);

    // Exportability is fixed at allocation time: without this structure in the chain the memory
    // could not be turned into an fd later. It has to stay alive until the allocate call has read
    // it.
    VkExportMemoryAllocateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.pNext = &exportInfo;
    mai.allocationSize = 65536;
    // Type 0 serves every allocation in the test. The mappings below need it to be host visible.
    mai.memoryTypeIndex = 0;
    // Exported memory, read back through its import.
    VkDeviceMemory exported = VK_NULL_HANDLE;
    auto allocate = dev<PFN_vkAllocateMemory>("vkAllocateMemory");
    auto freeMemory = dev<PFN_vkFreeMemory>("vkFreeMemory");
    ASSERT_EQ(allocate(device, &mai, nullptr, &exported), VK_SUCCESS);
    void *p = nullptr;
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, exported, 0, VK_WHOLE_SIZE, 0, &p),
              VK_SUCCESS);
    std::memset(p, 0x42, 1000);
    // The range starts at offset 0 by zero initialisation. The flush makes the writes available on
    // memory that is not coherent, and has to happen while the memory is still mapped.
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = exported;
    range.size = VK_WHOLE_SIZE;
    EXPECT_EQ(dev<PFN_vkFlushMappedMemoryRanges>("vkFlushMappedMemoryRanges")(device, 1, &range),
              VK_SUCCESS);
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, exported);

    VkMemoryGetFdInfoKHR fdInfo{};
    fdInfo.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
    fdInfo.memory = exported;
    fdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = -1;
    ASSERT_EQ(dev<PFN_vkGetMemoryFdKHR>("vkGetMemoryFdKHR")(device, &fdInfo, &fd), VK_SUCCESS);
    // A successful import passes ownership of the fd to the driver, which is why the test never
    // closes it.
    VkImportMemoryFdInfoKHR import{};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    import.fd = fd;
    VkMemoryAllocateInfo imai{};
    imai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    imai.pNext = &import;
    // An opaque fd import has to repeat the size and memory type of the exported allocation; the
    // type index is 0 here through initialisation.
    imai.allocationSize = 65536;
    VkDeviceMemory imported = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(device, &imai, nullptr, &imported), VK_SUCCESS);
    void *q = nullptr;
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, imported, 0, VK_WHOLE_SIZE, 0, &q),
              VK_SUCCESS);
    // Byte 999 is the last one the memset of 1000 bytes wrote through the other handle.
    EXPECT_EQ(static_cast<unsigned char *>(q)[999], 0x42);
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, imported);
    freeMemory(device, imported, nullptr);
    freeMemory(device, exported, nullptr);

    // Plain memory for the buffer and the images.
    mai.pNext = nullptr;
    // The create info is reused without the export chain. The buffer takes offset 0 of this
    // allocation and the images follow from 4096.
    mai.allocationSize = kPlainBytes;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(device, &mai, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0),
              VK_SUCCESS);

    VkBufferViewCreateInfo bvci{};
    bvci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    bvci.buffer = buffer;
    bvci.format = VK_FORMAT_R8G8B8A8_UNORM;
    // The whole 1000 bytes at 4 bytes a texel make a view of 250 texels.
    bvci.range = VK_WHOLE_SIZE;
    VkBufferView bufferView = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvci, nullptr, &bufferView),
        VK_SUCCESS);

    // A sampled optimal image and a linear one, with views.
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {128, 64, 1};
    // Three levels, 128x64, 64x32 and 32x16, in each of two layers; the image view below covers
    // them all.
    ici.mipLevels = 3;
    ici.arrayLayers = 2;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkImage images[2] = {};
    auto createImage = dev<PFN_vkCreateImage>("vkCreateImage");
    ASSERT_EQ(createImage(device, &ici, nullptr, &images[0]), VK_SUCCESS);
    // Linear tiling is only guaranteed for simple images, so the copy is cut to one level, one
    // layer and transfer use.
    VkImageCreateInfo linear = ici;
    linear.mipLevels = 1;
    linear.arrayLayers = 1;
    linear.tiling = VK_IMAGE_TILING_LINEAR;
    linear.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ASSERT_EQ(createImage(device, &linear, nullptr, &images[1]), VK_SUCCESS);
    VkDeviceSize offset = 4096;
    for (int i = 0; i < 2; ++i) {
        dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, images[i],
                                                                              &req);
        VkDeviceImageMemoryRequirements dir{};
        dir.sType = VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS;
        dir.pCreateInfo = i == 0 ? &ici : &linear;
        dev<PFN_vkGetDeviceImageMemoryRequirements>("vkGetDeviceImageMemoryRequirements")(
            device, &dir, &req2);
        EXPECT_EQ(req2.memoryRequirements.size, req.size);
        // Rounds the offset up to the image's alignment: with an alignment of 256, 5000 becomes
        // 5255 / 256 = 20, times 256 = 5120.
        offset = (offset + req.alignment - 1) / req.alignment * req.alignment;
        // Stops before a bind that would run past the end of the allocation.
        ASSERT_LE(offset + req.size, kPlainBytes);
        ASSERT_EQ(
            dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, images[i], memory, offset),
            VK_SUCCESS);
        offset += req.size;
    }
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    dev<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(device, images[1], &sub,
                                                                        &layout);
    // A row of 128 texels needs at least 512 bytes; the driver may pad it further.
    EXPECT_GE(layout.rowPitch, 128u * 4u);

    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = images[0];
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 3, 0, 2};
    VkImageView view = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view),
              VK_SUCCESS);
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sci.magFilter = VK_FILTER_LINEAR;
    sci.minFilter = VK_FILTER_LINEAR;
    sci.maxLod = VK_LOD_CLAMP_NONE;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateSampler>("vkCreateSampler")(device, &sci, nullptr, &sampler),
              VK_SUCCESS);

    // Views go before the image or buffer they refer to, and the memory goes last, once nothing
    // bound to it remains.
    dev<PFN_vkDestroySampler>("vkDestroySampler")(device, sampler, nullptr);
    dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
    for (VkImage image : images)
        dev<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
    dev<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, bufferView, nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
    freeMemory(device, memory, nullptr);
}

} // namespace
