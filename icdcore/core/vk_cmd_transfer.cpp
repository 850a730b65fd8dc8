/* Copies, blits, resolves, updates, fills and image clears. Each region is
 * turned into per-layer (or per-slice) transfer locations and handed to the
 * chip table; nothing of the Vulkan valid usage is checked here, but every
 * level and layer index is kept inside the image so that no record past an
 * image's level table is read. The first failure ends the command and stays
 * in the command buffer. */
#include "vk_cmd_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu_hw.h"
#include "vk_buffer.h"
#include "vk_cmd_internal.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_utils.h"

namespace {

// The conversion goes through __vk_FromHandle and the result is used without a null test, so the
// entry points below rely on a valid handle from their caller.
__vkCommandBuffer *cmd(VkCommandBuffer commandBuffer) {
    return __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
}

/* Formats that copies of blocks go through viewed as texels. */
constexpr VkFormat kBlockView128 = VK_FORMAT_R32G32B32A32_SFLOAT;
// vk_CmdCopyBufferToCompatileImage picks between the two by the shadow image's bits per block: 128
// bits take the four-component 32-bit format, other sizes the four-component 16-bit one, so that
// one texel of the view has the size of one block.
constexpr VkFormat kBlockView64 = VK_FORMAT_R16G16B16A16_UINT;
/* Storage format that needs the compute blit against any other. */
constexpr uint32_t kComputeOnlyStorage = 96;
/* Usage of the temporary images and of the image-fill staging buffer. */
constexpr VkImageUsageFlags kTempImageUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

// Reads one word of the image's format record. The field is one of the __VK_FI_* indices and is
// not range checked here.
uint32_t fi(const __vkImage *image, uint32_t field) {
    return image->formatInfo.words[field];
}

// Rounds up, so a partly covered block counts as a whole one: 10 texels in blocks of 4 give (10 +
// 3) / 4 = 3. A divisor of 0, which a format record without a block size would supply, leaves the
// value unchanged instead of dividing by zero.
uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

/* Layer count of a subresource, VK_REMAINING_ARRAY_LAYERS resolved and
 * kept inside the image. */
uint32_t layerCount(const __vkImage *image, uint32_t base, uint32_t count) {
    // VK_REMAINING_ARRAY_LAYERS is the largest uint32_t, so the minimum below resolves it without
    // a case of its own: with 6 layers, base 4 and that count the result is 2. The test of base
    // comes first because layers - base would wrap for a base beyond the last layer.
    const uint32_t layers = image->createInfo.arrayLayers;
    if (base >= layers)
        return 0;
    return std::min(count, layers - base);
}

// Guards the use of a level index taken from a region. imageSide and blitRegion turn a false
// result into zero steps, so nothing is recorded for such a level there.
bool isLevel(const __vkImage *image, uint32_t level) {
    return level < image->createInfo.mipLevels;
}

// Decides how a layer step is read throughout the transfers: for a 3D image it is a depth slice,
// for the other types an array layer.
bool is3D(const __vkImage *image) {
    return image->createInfo.imageType == VK_IMAGE_TYPE_3D;
}

/* An image stored in a format other than its own (one part only). */
bool restored(const __vkImage *image) {
    // A storage word of 0 means that the image is stored in its own format, the same reading as in
    // storageOf, so it does not count as restored. An image split into several parts does not
    // count either, whatever its storage word holds.
    const uint32_t storage = fi(image, __VK_FI_STORAGE);
    return fi(image, __VK_FI_PARTS) == 1 && storage != 0 &&
           storage != static_cast<uint32_t>(image->createInfo.format);
}

// Gives the format the texels really have in memory. Two images can share a Vulkan format and
// still differ here, which is why copyImageLayer compares both values before it copies directly.
uint32_t storageOf(const __vkImage *image) {
    const uint32_t storage = fi(image, __VK_FI_STORAGE);
    return storage != 0 ? storage : static_cast<uint32_t>(image->createInfo.format);
}

/* An image side of a transfer and its number of layer steps. */
__vkTransferLocation imageSide(__vkImage *image, const VkImageSubresourceLayers &sub,
                               VkOffset3D offset, VkExtent3D extent, uint32_t *steps) {
    // The braces zero the whole record, so fields not set below, such as slice, sliceWeight and
    // layerSize, start at 0. Callers that need them fill them in afterwards.
    __vkTransferLocation loc{};
    loc.kind = __VK_TRANSFER_IMAGE;
    loc.image = image;
    loc.aspectMask = sub.aspectMask;
    loc.mipLevel = sub.mipLevel;
    loc.x = offset.x;
    loc.y = offset.y;
    loc.z = offset.z;
    loc.width = extent.width;
    loc.height = extent.height;
    loc.depth = extent.depth;
    // A 3D image is walked slice by slice: arrayLayer starts at the z offset, each step covers a
    // depth of 1, and the depth of the region becomes the step count. With z offset 2 and depth 3
    // the steps use arrayLayer 2, 3 and 4. A blit that needs the whole depth sets loc.depth again.
    if (is3D(image)) {
        loc.arrayLayer = static_cast<uint32_t>(offset.z);
        loc.depth = 1;
        *steps = extent.depth;
    } else {
        loc.arrayLayer = sub.baseArrayLayer;
        *steps = layerCount(image, sub.baseArrayLayer, sub.layerCount);
    }
    // A level outside the image keeps its location but gets zero steps, so the loops over the
    // steps record nothing for that region.
    if (!isLevel(image, sub.mipLevel))
        *steps = 0;
    return loc;
}

// A row length or image height of 0 is passed on as it is and stands for the extent of the region,
// as in VkBufferImageCopy. The layer size stays 0 here; callers that step through several layers
// compute it themselves.
__vkTransferLocation bufferSide(__vkBuffer *buffer, VkDeviceSize offset, uint32_t rowLength,
                                uint32_t imageHeight) {
    __vkTransferLocation loc{};
    loc.kind = __VK_TRANSFER_BUFFER;
    loc.buffer = buffer;
    loc.offset = offset;
    loc.rowLength = rowLength;
    loc.imageHeight = imageHeight;
    return loc;
}

// The common path to the chip table's copyImage entry. It takes both locations by address and
// gives back the result of the call, which the loops above it use to stop. The meaning of copyMode
// and flag belongs to the chip layer; this code only chooses their values.
VkResult copySlot(__vkCommandBuffer *cb, const __vkTransferLocation &src,
                  const __vkTransferLocation &dst, uint32_t copyMode, VkFilter filter,
                  uint32_t flag, uint32_t resolveMode) {
    return __vki_CmdChip(cb, __vki_CmdChipTable(cb)->copyImage, &src, &dst, copyMode, filter, flag,
                         resolveMode);
}

/* Hands an object to the command buffer's internal resources, released at
 * its reset or free. Without a node the object is released at once. */
bool keepUntilReset(__vkCommandBuffer *cb, uint32_t kind, void *object) {
    __vkDevice *dev = cb->device;
    // The node comes from the device's allocator with object scope, because it has to outlive the
    // recording call and stay until the command buffer lets go of its resources.
    auto *node = static_cast<__vkInternalResNode *>(
        dev->allocator.pfnAllocation(dev->allocator.pUserData, sizeof(__vkInternalResNode), 8,
                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    // On false nothing has been attached and the object still belongs to the caller, which must
    // destroy it. All callers here do so in their error paths.
    if (node == nullptr)
        return false;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    node->kind = kind;
    node->object = object;
    __vk_utils_insertInternalResNode(dev, cb, node);
    return true;
}

/* A linear one-level, one-layer image like like, of extent, with memory it
 * owns; kept until the command buffer's reset. */
VkResult makeTempImage(__vkCommandBuffer *cb, const __vkImage *like, VkExtent3D extent,
                       __vkImage **out) {
    *out = nullptr;
    VkDevice device = __vk_ToHandle(cb->device);
    // Starting from the create info of the model keeps its format, image type and sample count.
    // The fields that would tie the copy to the original, its pNext chain and its queue family
    // array, are cleared below, so the new create info carries no borrowed pointers.
    VkImageCreateInfo ci = like->createInfo;
    ci.pNext = nullptr;
    ci.extent = extent;
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.tiling = VK_IMAGE_TILING_LINEAR;
    ci.usage = kTempImageUsage;
    ci.queueFamilyIndexCount = 0;
    ci.pQueueFamilyIndices = nullptr;
    VkImage handle = VK_NULL_HANDLE;
    VkResult r = __vk_CreateImage(device, &ci, nullptr, &handle);
    if (r != VK_SUCCESS)
        return r;
    __vkImage *image = __vk_FromHandle<__vkImage>(handle);
    // The size is known only after the image has been created, as memorySize is read from the new
    // object. That fixes the order: create, allocate, bind at offset 0.
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = image->memorySize;
    ai.memoryTypeIndex = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    r = __vk_AllocateMemory(device, &ai, nullptr, &memory);
    if (r == VK_SUCCESS)
        r = __vk_BindImageMemory(device, handle, memory, 0);
    // Ownership changes hands here. Once bound, the memory belongs to the image, and the error
    // path below has just the image to destroy. If the bind failed, the image does not own the
    // memory yet, so it is freed separately. If the allocation failed, the handle is still null
    // and there is nothing to free.
    if (r == VK_SUCCESS)
        image->ownsMemory = 1;
    else if (memory != VK_NULL_HANDLE)
        __vk_FreeMemory(device, memory, nullptr);
    // Registration comes last, so that the command buffer's list never holds an image without
    // memory. When it fails, the image is destroyed by the block below like after any other
    // failure.
    if (r == VK_SUCCESS && !keepUntilReset(cb, __VK_INTERNAL_RES_IMAGE, image))
        r = VK_ERROR_OUT_OF_HOST_MEMORY;
    if (r != VK_SUCCESS) {
        __vk_DestroyImage(device, handle, nullptr);
        return r;
    }
    *out = image;
    return VK_SUCCESS;
}

/* The barrier between writing a temporary image and reading it. */
VkResult tempImageBarrier(__vkCommandBuffer *cb, __vkImage *image) {
    // Both sides of the barrier are the transfer stage: the write that fills the temporary image
    // must be finished and visible before the next copy reads it. Without it the second copy of a
    // pair could read texels that are not there yet.
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = __vk_ToHandle(image);
    // One level and one layer are the whole image, because makeTempImage creates its images with
    // exactly those counts.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return __vki_CmdChip(cb, __vki_CmdChipTable(cb)->pipelineBarrier,
                         VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT),
                         VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT), VkDependencyFlags(0),
                         0u, static_cast<const VkMemoryBarrier *>(nullptr), 0u,
                         static_cast<const VkBufferMemoryBarrier *>(nullptr), 1u, &b);
}

/* The image side of a whole temporary image. */
__vkTransferLocation tempSide(__vkImage *image, uint32_t aspectMask, VkExtent3D extent) {
    // The offsets, level and layer stay 0. A temporary image holds just the region being copied,
    // so its content starts at the origin wherever the region lies in the real image.
    __vkTransferLocation loc{};
    loc.kind = __VK_TRANSFER_IMAGE;
    loc.image = image;
    loc.aspectMask = aspectMask;
    loc.width = extent.width;
    loc.height = extent.height;
    loc.depth = 1;
    return loc;
}

/* A direct copy between two images of one format and storage. */
VkResult directCopy(__vkCommandBuffer *cb, const __vkTransferLocation &src,
                    const __vkTransferLocation &dst) {
    // If either side is block compressed, the copy is made with mode 1 and flag 0. The sample
    // counts are not looked at in that case.
    if (fi(src.image, __VK_FI_COMPRESSED) != 0 || fi(dst.image, __VK_FI_COMPRESSED) != 0)
        return copySlot(cb, src, dst, 1, VK_FILTER_NEAREST, 0, 0);
    // Mode 0 is chosen for a multisampled source with a single-sampled destination, for example 4
    // samples to 1. Equal sample counts, and a single-sampled source, take mode 1.
    const uint32_t mode = (src.image->sampleCount >= 2 && dst.image->sampleCount == 1) ? 0 : 1;
    return copySlot(cb, src, dst, mode, VK_FILTER_NEAREST, 1, 0);
}

/* One layer of an image copy, through temporary images where a side is
 * stored in a format of its own. */
VkResult copyImageLayer(__vkCommandBuffer *cb, const __vkTransferLocation &src,
                        const __vkTransferLocation &dst, VkExtent3D extent) {
    // Both the Vulkan format and the storage format must agree for the short way. If one of them
    // differs, each side is looked at on its own below, and a side that is not restored is still
    // used directly.
    if (static_cast<uint32_t>(src.image->createInfo.format) ==
            static_cast<uint32_t>(dst.image->createInfo.format) &&
        storageOf(src.image) == storageOf(dst.image))
        return directCopy(cb, src, dst);
    const VkExtent3D one = {extent.width, extent.height, 1};
    __vkTransferLocation from = src;
    __vkTransferLocation to = dst;
    VkResult r = VK_SUCCESS;
    // The source is first copied out of its storage format into a temporary image. With both sides
    // restored the full chain is: source to first temporary, barrier, first to second temporary,
    // barrier, second temporary to destination. Early returns need no cleanup, as the temporaries
    // already belong to the command buffer.
    if (restored(src.image)) {
        __vkImage *temp = nullptr;
        r = makeTempImage(cb, src.image, one, &temp);
        if (r != VK_SUCCESS)
            return r;
        const __vkTransferLocation t = tempSide(temp, src.aspectMask, one);
        r = copySlot(cb, src, t, 0, VK_FILTER_NEAREST, 1, 0);
        if (r == VK_SUCCESS)
            r = tempImageBarrier(cb, temp);
        if (r != VK_SUCCESS)
            return r;
        from = t;
    }
    __vkImage *tempDst = nullptr;
    // The destination's temporary is only created here and named as the target. It receives its
    // texels from directCopy and is copied into the real destination afterwards.
    if (restored(dst.image)) {
        r = makeTempImage(cb, dst.image, one, &tempDst);
        if (r != VK_SUCCESS)
            return r;
        to = tempSide(tempDst, dst.aspectMask, one);
    }
    r = directCopy(cb, from, to);
    // Without a destination temporary the direct copy has already written the real image, so the
    // work ends here in success as well as in failure.
    if (r != VK_SUCCESS || tempDst == nullptr)
        return r;
    r = tempImageBarrier(cb, tempDst);
    if (r == VK_SUCCESS)
        r = copySlot(cb, to, dst, 0, VK_FILTER_NEAREST, 1, 0);
    return r;
}

/* Records the layers of one region pair with per-layer, advancing both
 * sides' layers after each step. */
template <typename PerLayer>
VkResult walkLayers(__vkTransferLocation src, __vkTransferLocation dst, uint32_t steps,
                    PerLayer perLayer) {
    // Both locations are parameters passed by value, so advancing their layers leaves the caller's
    // copies untouched. For a 3D image arrayLayer counts slices, which lets a 3D side and an array
    // side advance together.
    for (uint32_t s = 0; s < steps; ++s) {
        const VkResult r = perLayer(src, dst);
        if (r != VK_SUCCESS)
            return r;
        ++src.arrayLayer;
        ++dst.arrayLayer;
    }
    return VK_SUCCESS;
}

/* Records every layer step of every region pair with perLayer; stops at
 * the first failure. */
template <typename Region, typename PerLayer>
void walkRegions(__vkImage *src, __vkImage *dst, uint32_t count, const Region *regions,
                 PerLayer perLayer) {
    for (uint32_t i = 0; i < count; ++i) {
        const Region &rg = regions[i];
        uint32_t srcSteps = 0;
        uint32_t dstSteps = 0;
        const __vkTransferLocation s =
            imageSide(src, rg.srcSubresource, rg.srcOffset, rg.extent, &srcSteps);
        const __vkTransferLocation d =
            imageSide(dst, rg.dstSubresource, rg.dstOffset, rg.extent, &dstSteps);
        // The smaller step count limits the pair, so neither side runs past its own layers.
        // Copying 4 slices of a 3D image into an array with only 3 layers left from the base gives
        // 3 steps. A bad level on one side gives 0 for both.
        const VkResult r =
            walkLayers(s, d, std::min(srcSteps, dstSteps),
                       [&](const __vkTransferLocation &a, const __vkTransferLocation &b) {
                           return perLayer(a, b, rg.extent);
                       });
        if (r != VK_SUCCESS)
            return;
    }
}

// A template because VkImageCopy and VkImageCopy2 name the fields used here alike. Both command
// forms therefore pass their regions through without conversion. The same holds for the resolve
// and blit templates below.
template <typename Region>
void copyImageRegions(__vkCommandBuffer *cb, __vkImage *src, __vkImage *dst, uint32_t count,
                      const Region *regions) {
    walkRegions(src, dst, count, regions,
                [&](const __vkTransferLocation &a, const __vkTransferLocation &b,
                    VkExtent3D extent) { return copyImageLayer(cb, a, b, extent); });
}

template <typename Region>
void resolveRegions(__vkCommandBuffer *cb, __vkImage *src, __vkImage *dst, uint32_t count,
                    const Region *regions) {
    __vkDevice *dev = cb->device;
    // The order of the tests matters: __vkDoImageFill records commands when it succeeds, so it
    // must run only for a 128-bit source on a device that fails the feature and switch test. If it
    // returns 0 it has recorded no copy into the destination, and the regions are resolved one by
    // one below.
    if (fi(src, __VK_FI_BITS) == 128 &&
        !(qxChipFlag(dev->row3d, HW_FEATURE_WIDE_TILES) && dev->switchA != 0) &&
        __vkDoImageFill(cb, dst) == 1)
        return;
    // Mode 1 needs both a texel of 64 bits or more and different sample counts. A 32-bit source
    // uses mode 0 whatever the counts are.
    const uint32_t mode =
        (fi(src, __VK_FI_BITS) >= 64 && src->sampleCount != dst->sampleCount) ? 1 : 0;
    walkRegions(src, dst, count, regions,
                [&](const __vkTransferLocation &a, const __vkTransferLocation &b, VkExtent3D) {
                    return copySlot(cb, a, b, mode, VK_FILTER_NEAREST, 1, 0);
                });
}

/* One axis of a blit: the smaller offset, the extent, and whether the
 * offsets run downwards. */
struct Axis {
    int32_t offset;
    uint32_t extent;
    bool reversed;
};

// Turns a pair of blit corners into a start and a length. The corners 8 and 2 give offset 2,
// extent 6, reversed. Equal corners give extent 0, not reversed. Subtracting the smaller from the
// larger keeps the result positive before the cast to unsigned.
Axis axis(int32_t a, int32_t b) {
    return Axis{std::min(a, b), static_cast<uint32_t>(a < b ? b - a : a - b), b < a};
}

/* Source depth coordinate (in slices) under the centre of destination
 * slice j of a 3D compute blit. */
float sourceDepth(uint32_t j, const Axis &s, const Axis &d, bool mirrorZ) {
    // The destination extent must not be 0. blitRegion guarantees that, since it calls this once
    // per destination slice and an empty axis has none. Example: 8 source slices onto 4 have ratio
    // 2, so slice 0 has its centre at 0.5 and reads depth 1.0; mirrored it reads 8 - 1 = 7.0.
    const float ratio = static_cast<float>(s.extent) / static_cast<float>(d.extent);
    const float centre = static_cast<float>(static_cast<int32_t>(j) - d.offset) + 0.5f;
    if (mirrorZ)
        return static_cast<float>(s.extent) - ratio * centre + static_cast<float>(s.offset);
    return ratio * centre + static_cast<float>(s.offset);
}

/* The source slices destination slice j of a 3D compute blit reads. NEAREST:
 * the slice under its centre. LINEAR: the slice below the centre's depth
 * (counted from slice centres) and the weight of the one above it, as a
 * sampler clamped to the level's edge filters them; the weight is 0 where
 * the depth lies beyond the first or last slice's centre. */
void sourceSlices(__vkTransferLocation *loc, uint32_t j, const Axis &s, const Axis &d, bool mirrorZ,
                  VkFilter filter) {
    // At least 1, so that depth - 1 below cannot wrap to a huge slice index when the level record
    // holds 0.
    const uint32_t depth = std::max(loc->image->levels[loc->mipLevel].layersOrDepth, 1u);
    const float z = sourceDepth(j, s, d, mirrorZ);
    loc->sliceWeight = 0.0f;
    if (filter != VK_FILTER_LINEAR) {
        const float below = std::floor(z);
        // The comparison with 0 comes before the cast, because converting a negative float to an
        // unsigned integer is undefined. The upper end is clamped to the last slice.
        loc->slice = below <= 0.0f ? 0u : std::min(static_cast<uint32_t>(below), depth - 1u);
        return;
    }
    // Slice centres lie at half coordinates, hence the shift by 0.5. With 8 source slices onto 4,
    // destination slice 0 has z = 1.0, so slice 0 is read with weight 0.5 and slice 1 supplies the
    // other half. With 2 onto 4, z = 0.25 gives -1 after rounding down, and slice 0 is read alone.
    const float below = std::floor(z - 0.5f);
    if (below < 0.0f) {
        loc->slice = 0;
    } else if (below >= static_cast<float>(depth - 1u)) {
        // From the last slice's centre on there is no slice above to blend with, so the weight
        // stays 0. With 2 source slices and z = 1.75 the rounded value is 1, which is the last
        // slice.
        loc->slice = depth - 1u;
    } else {
        loc->slice = static_cast<uint32_t>(below);
        loc->sliceWeight = z - 0.5f - below;
    }
}

// Chooses between three ways for one region: a plain copy when size, direction and format handling
// allow it, a compute blit for each destination slice between two 3D images, or a compute blit for
// each array layer. Corners are normalised first, and direction travels separately in the mirror
// record.
template <typename Region>
VkResult blitRegion(__vkCommandBuffer *cb, __vkImage *src, __vkImage *dst, const Region &rg,
                    VkFilter filter) {
    const Axis sx = axis(rg.srcOffsets[0].x, rg.srcOffsets[1].x);
    const Axis sy = axis(rg.srcOffsets[0].y, rg.srcOffsets[1].y);
    const Axis sz = axis(rg.srcOffsets[0].z, rg.srcOffsets[1].z);
    const Axis dx = axis(rg.dstOffsets[0].x, rg.dstOffsets[1].x);
    const Axis dy = axis(rg.dstOffsets[0].y, rg.dstOffsets[1].y);
    const Axis dz = axis(rg.dstOffsets[0].z, rg.dstOffsets[1].z);
    // An axis is mirrored only when exactly one side runs backwards. Source 0 to 64 with
    // destination 64 to 0 gives mirror.x = 1; if both run backwards the reversals cancel and the
    // blit is an ordinary one.
    const __vkBlitMirror mirror = {sx.reversed != dx.reversed ? 1u : 0u,
                                   sy.reversed != dy.reversed ? 1u : 0u,
                                   sz.reversed != dz.reversed ? 1u : 0u};
    const VkExtent3D srcExtent = {sx.extent, sy.extent, sz.extent};
    const VkExtent3D dstExtent = {dx.extent, dy.extent, dz.extent};
    uint32_t srcSteps = 0;
    uint32_t dstSteps = 0;
    __vkTransferLocation s =
        imageSide(src, rg.srcSubresource, {sx.offset, sy.offset, sz.offset}, srcExtent, &srcSteps);
    __vkTransferLocation d =
        imageSide(dst, rg.dstSubresource, {dx.offset, dy.offset, dz.offset}, dstExtent, &dstSteps);
    const bool extentsDiffer = srcExtent.width != dstExtent.width ||
                               srcExtent.height != dstExtent.height ||
                               srcExtent.depth != dstExtent.depth;
    const bool mirrored = mirror.x != 0 || mirror.y != 0 || mirror.z != 0;
    // True when exactly one of the two images has that storage format. If both have it, the
    // comparison is false and the plain copy stays possible.
    const bool storageOnly =
        (storageOf(src) == kComputeOnlyStorage) != (storageOf(dst) == kComputeOnlyStorage);
    /* A blit from block-compressed texels into another format decodes
     * them through the texture unit, at any size: never a copy of the
     * blocks. */
    const bool decodes = src->formatInfo.words[__VK_FI_COMPRESSED] != 0 &&
                         dst->formatInfo.words[__VK_FI_COMPRESSED] == 0;
    // The plain copy needs all four conditions to be false. The filter is still handed over,
    // although source and destination texels match one to one here.
    if (!extentsDiffer && !mirrored && !storageOnly && !decodes)
        return walkLayers(s, d, std::min(srcSteps, dstSteps),
                          [&](const __vkTransferLocation &a, const __vkTransferLocation &b) {
                              return copySlot(cb, a, b, 0, filter, 1, 0);
                          });
    // Shared by the slice loop and the layer walk. The lambda captures the mirror record by
    // reference and passes its address, so it must not be used after this function returns.
    auto computeBlit = [&](const __vkTransferLocation &a, const __vkTransferLocation &b) {
        return __vki_CmdChip(cb, __vki_CmdChipTable(cb)->computeBlit, &a, &b, 0u, &mirror, filter,
                             0u);
    };
    if (is3D(src) && is3D(dst) && (extentsDiffer || mirrored)) {
        /* Slice by slice: each destination slice samples the source slice
         * under its centre, or with LINEAR the two around it. */
        s.depth = srcExtent.depth;
        d.depth = dstExtent.depth;
        // Runs over the absolute slice numbers of the destination, from its offset on; sourceDepth
        // subtracts that offset again. With offset 2 and extent 3 it visits 2, 3 and 4. An extent
        // of 0 skips the loop and with it the division by that extent.
        for (uint32_t j = static_cast<uint32_t>(dz.offset);
             j < static_cast<uint32_t>(dz.offset) + dz.extent; ++j) {
            sourceSlices(&s, j, sz, dz, mirror.z != 0, filter);
            d.slice = j;
            const VkResult r = computeBlit(s, d);
            if (r != VK_SUCCESS)
                return r;
        }
        return VK_SUCCESS;
    }
    // With a 3D image on one side, one step is recorded. Otherwise the count comes from the
    // source's subresource, with VK_REMAINING_ARRAY_LAYERS resolved.
    const uint32_t steps =
        (is3D(src) || is3D(dst))
            ? 1
            : layerCount(src, rg.srcSubresource.baseArrayLayer, rg.srcSubresource.layerCount);
    // The step counts from imageSide are not used on this path, so the levels are tested again
    // here; a level outside either image records nothing.
    return walkLayers(s, d, isLevel(src, s.mipLevel) && isLevel(dst, d.mipLevel) ? steps : 0,
                      computeBlit);
}

template <typename Region>
void blitRegions(__vkCommandBuffer *cb, __vkImage *src, __vkImage *dst, uint32_t count,
                 const Region *regions, VkFilter filter) {
    /* The compute-blit programs tell a blit's regions from other copies. */
    cb->blitInProgress = 1;
    // A failing region leaves the loop with break instead of return, so that the flag is cleared
    // below on both ways out. If it stayed set, later copies in this command buffer would pass for
    // blits.
    for (uint32_t i = 0; i < count; ++i)
        if (blitRegion(cb, src, dst, regions[i], filter) != VK_SUCCESS)
            break;
    cb->blitInProgress = 0;
}

// Reduces a second-form region to the first form by copying the shared fields; sType and pNext are
// dropped. The helpers behind both command forms then need to handle a single region type.
template <typename Region> VkBufferImageCopy plainRegion(const Region &rg) {
    VkBufferImageCopy out{};
    out.bufferOffset = rg.bufferOffset;
    out.bufferRowLength = rg.bufferRowLength;
    out.bufferImageHeight = rg.bufferImageHeight;
    out.imageSubresource = rg.imageSubresource;
    out.imageOffset = rg.imageOffset;
    out.imageExtent = rg.imageExtent;
    return out;
}

// An image with a shadow takes the route that writes both the shadow and the image itself; the
// other images need one pass. The result is dropped here, so callers that must stop on an error
// look at the command buffer's recordedResult.
void bufferToImage(__vkCommandBuffer *cb, __vkBuffer *buffer, __vkImage *image, uint32_t count,
                   const VkBufferImageCopy *regions) {
    if (image->shadowImage != nullptr)
        vk_CmdCopyBufferToCompatileImage(cb, buffer, image, count, regions);
    else
        __vk_CmdCopyBufferToImage_helper(cb, buffer, image, count, regions);
}

void imageToBuffer(__vkCommandBuffer *cb, __vkImage *image, __vkBuffer *buffer, uint32_t count,
                   const VkBufferImageCopy *regions) {
    // This test also protects the access to regions[0] below.
    if (count == 0)
        return;
    const uint32_t bits = fi(image, __VK_FI_BITS);
    const auto tweak = __vki_CmdChipTable(cb)->tweakCopy;
    // The chip's own copy rule is tried first for these texel sizes. The entry may be missing from
    // the table, so it is tested before the call.
    if ((bits == 8 || bits == 16 || bits == 128) && cb->device->switchA == 0 && tweak != nullptr) {
        /* The rule writes at the buffer's memory offset: point it at the
         * first region for the call. */
        const VkDeviceSize saved = buffer->memoryOffset;
        buffer->memoryOffset += regions[0].bufferOffset;
        const uint32_t done = tweak(cb, image, buffer);
        // The offset is restored before the result is looked at, so both outcomes leave the buffer
        // as it was. A lasting change would shift all later uses of this buffer.
        buffer->memoryOffset = saved;
        if (done != 0)
            return;
    }
    // If there is a shadow image, the texels are read from it. The layer size below is computed
    // from the same image, so that the step through the buffer matches the format actually copied.
    __vkImage *source = image->shadowImage != nullptr ? image->shadowImage : image;
    for (uint32_t i = 0; i < count; ++i) {
        const VkBufferImageCopy &rg = regions[i];
        uint32_t steps = 0;
        const __vkTransferLocation s =
            imageSide(source, rg.imageSubresource, rg.imageOffset, rg.imageExtent, &steps);
        __vkTransferLocation d =
            bufferSide(buffer, rg.bufferOffset, rg.bufferRowLength, rg.bufferImageHeight);
        d.layerSize =
            __vki_TransferLayerSize(source, rg.imageSubresource.aspectMask, rg.bufferRowLength,
                                    rg.bufferImageHeight, rg.imageExtent);
        __vkTransferLocation from = s;
        for (uint32_t step = 0; step < steps; ++step) {
            if (copySlot(cb, from, d, 0, VK_FILTER_NEAREST, 1, 0) != VK_SUCCESS)
                return;
            ++from.arrayLayer;
            // Layers lie one after the other in the buffer, each taking layerSize bytes. With a
            // size of 48 and an offset of 256, the second layer is written at 304.
            d.offset += d.layerSize;
        }
    }
}

/* Regions of the second command forms, converted in bounded batches. */
constexpr uint32_t kRegionBatch = 32;

template <typename In, typename Out, typename Convert, typename Record>
void inBatches(uint32_t count, const In *regions, Convert convert, Record record) {
    // A fixed array on the stack, so recording allocates nothing however many regions arrive. 70
    // regions are recorded as 32, 32 and 6. The array is overwritten by each batch, so record must
    // be done with it when it returns.
    Out batch[kRegionBatch];
    for (uint32_t first = 0; first < count; first += kRegionBatch) {
        const uint32_t n = std::min(kRegionBatch, count - first);
        for (uint32_t i = 0; i < n; ++i)
            batch[i] = convert(regions[first + i]);
        // The callback reports whether to go on. The callers answer from the command buffer's
        // recorded result, which keeps the remaining batches from being recorded after an error.
        if (!record(n, batch))
            return;
    }
}

} // namespace

uint32_t __vki_TransferLayerSize(const __vkImage *image, VkImageAspectFlags aspectMask,
                                 uint32_t rowLength, uint32_t imageHeight, VkExtent3D extent) {
    // An aspect may select one plane of the image with a block size and bit count of its own. If
    // there is no record for it, the image's own format applies.
    const __vkFormatInfo *plane = __vk_GetPlaneFormatInfo(image, aspectMask);
    const __vkFormatInfo &f = plane != nullptr ? *plane : image->formatInfo;
    const uint32_t w = rowLength != 0 ? rowLength : extent.width;
    const uint32_t h = imageHeight != 0 ? imageHeight : extent.height;
    // Sizes are counted in blocks. For a 4x4 block of 64 bits and an extent of 10x6 without row
    // length or height, across is 3 and rows is 2; a row takes 3 * 64 / 8 = 24 bytes and the layer
    // 48.
    const uint32_t across = ceilDiv(w, f.words[__VK_FI_BLOCK_WIDTH]);
    const uint32_t rows = ceilDiv(h, f.words[__VK_FI_BLOCK_HEIGHT]);
    // A stencil copy has one byte per texel in the buffer, whatever the size of a combined depth
    // and stencil texel in the image.
    const uint32_t rowBytes =
        aspectMask == VK_IMAGE_ASPECT_STENCIL_BIT ? across : across * f.words[__VK_FI_BITS] / 8;
    return rowBytes * rows;
}

VkResult __vk_CmdCopyBufferToImage_helper(__vkCommandBuffer *cb, __vkBuffer *buffer,
                                          __vkImage *image, uint32_t regionCount,
                                          const VkBufferImageCopy *regions) {
    for (uint32_t i = 0; i < regionCount; ++i) {
        const VkBufferImageCopy &rg = regions[i];
        uint32_t steps = 0;
        __vkTransferLocation s =
            bufferSide(buffer, rg.bufferOffset, rg.bufferRowLength, rg.bufferImageHeight);
        // Computed once per region, since it is the same for all its layers. The buffer offset
        // grows by it after each step while the image moves on by one layer.
        s.layerSize =
            __vki_TransferLayerSize(image, rg.imageSubresource.aspectMask, rg.bufferRowLength,
                                    rg.bufferImageHeight, rg.imageExtent);
        __vkTransferLocation d =
            imageSide(image, rg.imageSubresource, rg.imageOffset, rg.imageExtent, &steps);
        for (uint32_t step = 0; step < steps; ++step) {
            const VkResult r = copySlot(cb, s, d, 0, VK_FILTER_NEAREST, 1, 0);
            if (r != VK_SUCCESS)
                return r;
            s.offset += s.layerSize;
            ++d.arrayLayer;
        }
    }
    return VK_SUCCESS;
}

VkResult vk_CmdCopyBufferToCompatileImage(__vkCommandBuffer *cb, __vkBuffer *buffer,
                                          __vkImage *image, uint32_t regionCount,
                                          const VkBufferImageCopy *regions) {
    // The shadow is written first, in the format of the regions as given. The same buffer data is
    // then copied into the image itself, as plain texels of block size. The caller must have
    // checked that there is a shadow.
    __vkImage *shadow = image->shadowImage;
    VkResult r = __vk_CmdCopyBufferToImage_helper(cb, buffer, shadow, regionCount, regions);
    if (r != VK_SUCCESS)
        return r;
    // At least 1, because the offsets, row length and height below are divided by these values.
    const uint32_t bw = std::max(1u, fi(shadow, __VK_FI_BLOCK_WIDTH));
    const uint32_t bh = std::max(1u, fi(shadow, __VK_FI_BLOCK_HEIGHT));
    const uint32_t viewBits = fi(shadow, __VK_FI_BITS) == 128 ? 128 : 64;
    /* The image itself seen as one texel per block of the shadow. */
    const VkFormat saved = image->createInfo.format;
    // The locations passed to the chip point at the image, so the call sees this format for as
    // long as it is set. Between here and the restoring line there must be no return; the loops
    // therefore end through r on a failure.
    image->createInfo.format = viewBits == 128 ? kBlockView128 : kBlockView64;
    for (uint32_t i = 0; i < regionCount && r == VK_SUCCESS; ++i) {
        const VkBufferImageCopy &rg = regions[i];
        // Converts texels to blocks. Extents round up, so that a level smaller than a block still
        // copies one: with 4x4 blocks, offset 8 and width 10 become offset 2 and width 3.
        const VkOffset3D offset = {rg.imageOffset.x / static_cast<int32_t>(bw),
                                   rg.imageOffset.y / static_cast<int32_t>(bh), rg.imageOffset.z};
        const VkExtent3D extent = {ceilDiv(rg.imageExtent.width, bw),
                                   ceilDiv(rg.imageExtent.height, bh), rg.imageExtent.depth};
        const uint32_t rowBlocks = rg.bufferRowLength / bw;
        const uint32_t heightBlocks = rg.bufferImageHeight / bh;
        uint32_t steps = 0;
        __vkTransferLocation s = bufferSide(buffer, rg.bufferOffset, rowBlocks, heightBlocks);
        /* A row length or height under one block counts as the extent. */
        const uint32_t w = rowBlocks != 0 ? rowBlocks : extent.width;
        const uint32_t h = heightBlocks != 0 ? heightBlocks : extent.height;
        // Bytes of one layer, counted in blocks. An extent of 10x8 texels with 4x4 blocks of 64
        // bits is 3x2 blocks, so the next layer starts 3 * 2 * 8 = 48 bytes further on.
        s.layerSize = w * h * (viewBits / 8);
        __vkTransferLocation d = imageSide(image, rg.imageSubresource, offset, extent, &steps);
        for (uint32_t step = 0; step < steps && r == VK_SUCCESS; ++step) {
            r = copySlot(cb, s, d, 0, VK_FILTER_NEAREST, 1, 0);
            s.offset += s.layerSize;
            ++d.arrayLayer;
        }
    }
    image->createInfo.format = saved;
    return r;
}

// Returns 1 when it has handed over a copy from a staging buffer into the image, and 0 when the
// caller has to do the work itself. Errors while creating the buffer also give 0 and are not
// recorded, as the caller still has another way.
uint32_t __vkDoImageFill(__vkCommandBuffer *cb, __vkImage *image) {
    const auto tweak = __vki_CmdChipTable(cb)->tweakCopy;
    /* Without a rule that fills the staging buffer nothing could be copied
     * but uninitialised memory: leave the image to the usual resolve. */
    if (cb->graphicsPipeline == nullptr || tweak == nullptr)
        return 0;
    VkDevice device = __vk_ToHandle(cb->device);
    const VkExtent3D extent = image->createInfo.extent;
    // Computed in 64 bits, because a large image overflows 32: 16384 x 16384 texels of 16 bytes
    // are already 4294967296 bytes, which would become 0.
    const uint64_t bytes = uint64_t{extent.width} * extent.height * image->createInfo.arrayLayers *
                           (fi(image, __VK_FI_BITS) / 8);
    if (bytes == 0)
        return 0;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer handle = VK_NULL_HANDLE;
    if (__vk_CreateBuffer(device, &bi, nullptr, &handle) != VK_SUCCESS)
        return 0;
    __vkBuffer *buffer = __vk_FromHandle<__vkBuffer>(handle);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = bytes;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (__vk_AllocateMemory(device, &ai, nullptr, &memory) != VK_SUCCESS) {
        __vk_DestroyBuffer(device, handle, nullptr);
        return 0;
    }
    // The memory is attached by setting the fields directly. The offset is 0 because the
    // allocation serves this buffer alone.
    buffer->memory = __vk_FromHandle<__vkDeviceMemory>(memory);
    buffer->memoryOffset = 0;
    if (!keepUntilReset(cb, __VK_INTERNAL_RES_BUFFER, buffer)) {
        __vk_FreeMemory(device, memory, nullptr);
        // The pointer is cleared between the two calls, so that the buffer no longer refers to
        // freed memory when it is destroyed.
        buffer->memory = nullptr;
        __vk_DestroyBuffer(device, handle, nullptr);
        return 0;
    }
    /* Only what the rule wrote may reach the image. */
    if (tweak(cb, image, buffer) == 0)
        return 0;
    // The zeroed region starts at buffer offset 0 and image origin. Row length and height equal to
    // the extent make the layers follow each other without gaps, which matches the size computed
    // above.
    VkBufferImageCopy region{};
    region.bufferRowLength = extent.width;
    region.bufferImageHeight = extent.height;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, image->createInfo.arrayLayers};
    region.imageExtent = extent;
    bufferToImage(cb, buffer, image, 1, &region);
    return 1;
}

void __vk_CmdCopyBuffer(VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkBuffer dstBuffer,
                        uint32_t regionCount, const VkBufferCopy *regions) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // One pair of locations serves all regions; just the offsets change in the loop. Row length
    // and height have no meaning for a copy between buffers and stay 0.
    __vkTransferLocation s = bufferSide(__vk_FromHandle<__vkBuffer>(srcBuffer), 0, 0, 0);
    __vkTransferLocation d = bufferSide(__vk_FromHandle<__vkBuffer>(dstBuffer), 0, 0, 0);
    for (uint32_t i = 0; i < regionCount; ++i) {
        s.offset = regions[i].srcOffset;
        d.offset = regions[i].dstOffset;
        if (__vki_CmdChip(cb, __vki_CmdChipTable(cb)->copyBuffer, &s, &d, regions[i].size) !=
            VK_SUCCESS)
            return;
    }
}

void __vk_CmdCopyBuffer2(VkCommandBuffer commandBuffer, const VkCopyBufferInfo2 *info) {
    inBatches<VkBufferCopy2, VkBufferCopy>(
        info->regionCount, info->pRegions,
        [](const VkBufferCopy2 &r) {
            return VkBufferCopy{r.srcOffset, r.dstOffset, r.size};
        },
        [&](uint32_t n, const VkBufferCopy *batch) {
            __vk_CmdCopyBuffer(commandBuffer, info->srcBuffer, info->dstBuffer, n, batch);
            // VkResult errors are negative, so success and informative codes let the next batch
            // through. __vk_CmdCopyBuffer returns nothing, which is why the command buffer is
            // asked instead.
            return cmd(commandBuffer)->recordedResult >= 0;
        });
}

void __vk_CmdUpdateBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer, VkDeviceSize offset,
                          VkDeviceSize size, const void *data) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->updateBuffer, __vk_FromHandle<__vkBuffer>(dstBuffer),
                  offset, size, data);
}

void __vk_CmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer, VkDeviceSize offset,
                        VkDeviceSize size, uint32_t data) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkBuffer *buffer = __vk_FromHandle<__vkBuffer>(dstBuffer);
    /* VK_WHOLE_SIZE: up to the end, in whole words. */
    if (size == VK_WHOLE_SIZE) {
        const VkDeviceSize total = buffer->createInfo.size;
        // With 1023 bytes in total and offset 4, the 1019 remaining bytes are rounded down to
        // 1016. An offset at or past the end gives 0, because the subtraction would otherwise
        // wrap. Other sizes are passed on unchanged.
        size = offset < total ? (total - offset) & ~VkDeviceSize{3} : 0;
    }
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->fillBuffer, buffer, offset, size, data);
}

// The layouts are unnamed because nothing in this path uses them; the other commands on images
// here ignore theirs too.
void __vk_CmdCopyImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                       VkImage dstImage, VkImageLayout, uint32_t regionCount,
                       const VkImageCopy *regions) {
    copyImageRegions(cmd(commandBuffer), __vk_FromHandle<__vkImage>(srcImage),
                     __vk_FromHandle<__vkImage>(dstImage), regionCount, regions);
}

void __vk_CmdCopyImage2(VkCommandBuffer commandBuffer, const VkCopyImageInfo2 *info) {
    copyImageRegions(cmd(commandBuffer), __vk_FromHandle<__vkImage>(info->srcImage),
                     __vk_FromHandle<__vkImage>(info->dstImage), info->regionCount, info->pRegions);
}

void __vk_CmdResolveImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                          VkImage dstImage, VkImageLayout, uint32_t regionCount,
                          const VkImageResolve *regions) {
    resolveRegions(cmd(commandBuffer), __vk_FromHandle<__vkImage>(srcImage),
                   __vk_FromHandle<__vkImage>(dstImage), regionCount, regions);
}

void __vk_CmdResolveImage2(VkCommandBuffer commandBuffer, const VkResolveImageInfo2 *info) {
    resolveRegions(cmd(commandBuffer), __vk_FromHandle<__vkImage>(info->srcImage),
                   __vk_FromHandle<__vkImage>(info->dstImage), info->regionCount, info->pRegions);
}

void __vk_CmdBlitImage(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                       VkImage dstImage, VkImageLayout, uint32_t regionCount,
                       const VkImageBlit *regions, VkFilter filter) {
    blitRegions(cmd(commandBuffer), __vk_FromHandle<__vkImage>(srcImage),
                __vk_FromHandle<__vkImage>(dstImage), regionCount, regions, filter);
}

void __vk_CmdBlitImage2(VkCommandBuffer commandBuffer, const VkBlitImageInfo2 *info) {
    blitRegions(cmd(commandBuffer), __vk_FromHandle<__vkImage>(info->srcImage),
                __vk_FromHandle<__vkImage>(info->dstImage), info->regionCount, info->pRegions,
                info->filter);
}

void __vk_CmdCopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer srcBuffer, VkImage dstImage,
                               VkImageLayout, uint32_t regionCount,
                               const VkBufferImageCopy *regions) {
    bufferToImage(cmd(commandBuffer), __vk_FromHandle<__vkBuffer>(srcBuffer),
                  __vk_FromHandle<__vkImage>(dstImage), regionCount, regions);
}

void __vk_CmdCopyBufferToImage2(VkCommandBuffer commandBuffer,
                                const VkCopyBufferToImageInfo2 *info) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // The regions are converted to the first form, since bufferToImage takes that type. The second
    // forms for images to images need no such step, as their helpers are templates.
    inBatches<VkBufferImageCopy2, VkBufferImageCopy>(
        info->regionCount, info->pRegions, plainRegion<VkBufferImageCopy2>,
        [&](uint32_t n, const VkBufferImageCopy *batch) {
            bufferToImage(cb, __vk_FromHandle<__vkBuffer>(info->srcBuffer),
                          __vk_FromHandle<__vkImage>(info->dstImage), n, batch);
            return cb->recordedResult >= 0;
        });
}

void __vk_CmdCopyImageToBuffer(VkCommandBuffer commandBuffer, VkImage srcImage, VkImageLayout,
                               VkBuffer dstBuffer, uint32_t regionCount,
                               const VkBufferImageCopy *regions) {
    imageToBuffer(cmd(commandBuffer), __vk_FromHandle<__vkImage>(srcImage),
                  __vk_FromHandle<__vkBuffer>(dstBuffer), regionCount, regions);
}

void __vk_CmdCopyImageToBuffer2(VkCommandBuffer commandBuffer,
                                const VkCopyImageToBufferInfo2 *info) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    inBatches<VkBufferImageCopy2, VkBufferImageCopy>(
        info->regionCount, info->pRegions, plainRegion<VkBufferImageCopy2>,
        [&](uint32_t n, const VkBufferImageCopy *batch) {
            imageToBuffer(cb, __vk_FromHandle<__vkImage>(info->srcImage),
                          __vk_FromHandle<__vkBuffer>(info->dstBuffer), n, batch);
            return cb->recordedResult >= 0;
        });
}

namespace {

/* Rows of a 128-bit clear value copied at once (see clearByCopy). */
constexpr uint32_t kClearRows = 64;

/* Whether a level of the image keeps 128-bit texels in one part: the copy
 * engines clear with patterns of 64 bits and the shader core stores no
 * 128-bit texel, so such a level is cleared by copies. */
bool wholeWideTexels(const __vkImage *image, uint32_t level) {
    // Reads the level record by index, so the level must lie inside the image; clearImage makes
    // sure of that before it asks. Compressed formats are excluded although their blocks can have
    // 128 bits too.
    return fi(image, __VK_FI_BITS) == 128 && fi(image, __VK_FI_COMPRESSED) == 0 &&
           image->levels[level].partCount <= 1;
}

/* Clears layer (a slice of a 3D image) of a level of 128-bit texels: rows
 * of the value, written once into a buffer kept until the command
 * buffer's reset, copied over the level a band of rows at a time. */
VkResult clearByCopy(__vkCommandBuffer *cb, __vkImage *image, const VkClearValue &value,
                     VkImageAspectFlags aspects, uint32_t level, uint32_t layer) {
    VkDevice device = __vk_ToHandle(cb->device);
    const __vkImageLevel &lv = image->levels[level];
    // The buffer holds at most kClearRows rows, which bounds its size for tall levels. A 256x100
    // level needs 256 * 64 * 16 = 262144 bytes.
    const uint32_t rows = std::min(lv.height, kClearRows);
    const uint64_t bytes = uint64_t{lv.width} * rows * 16u;
    // Leaves early for an empty level. It also keeps rows from being 0 in the band loop below,
    // which advances by rows and would otherwise not move on.
    if (bytes == 0)
        return VK_SUCCESS;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = bytes;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer handle = VK_NULL_HANDLE;
    VkResult r = __vk_CreateBuffer(device, &bi, nullptr, &handle);
    if (r != VK_SUCCESS)
        return r;
    __vkBuffer *buffer = __vk_FromHandle<__vkBuffer>(handle);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = bytes;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    r = __vk_AllocateMemory(device, &ai, nullptr, &memory);
    void *mapped = nullptr;
    if (r == VK_SUCCESS)
        r = __vk_MapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    // Reached when either the allocation or the mapping failed. The handle tells them apart: it is
    // null if there was no allocation, and otherwise the memory has to be freed before the buffer
    // is destroyed.
    if (r != VK_SUCCESS) {
        if (memory != VK_NULL_HANDLE)
            __vk_FreeMemory(device, memory, nullptr);
        __vk_DestroyBuffer(device, handle, nullptr);
        return r;
    }
    // One texel is 16 bytes, the whole of color.uint32. Copying raw bytes serves float and integer
    // formats alike, as the members of the union share their storage.
    for (uint64_t at = 0; at < bytes; at += 16)
        std::memcpy(static_cast<uint8_t *>(mapped) + at, value.color.uint32, 16);
    __vk_UnmapMemory(device, memory);
    buffer->memory = __vk_FromHandle<__vkDeviceMemory>(memory);
    buffer->memoryOffset = 0;
    if (!keepUntilReset(cb, __VK_INTERNAL_RES_BUFFER, buffer)) {
        __vk_FreeMemory(device, memory, nullptr);
        buffer->memory = nullptr;
        __vk_DestroyBuffer(device, handle, nullptr);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const bool slices = is3D(image);
    // Each band reads the same buffer from its start. For height 100 the first band covers rows 0
    // to 63 and the second rows 64 to 99; the minimum in the extent keeps the last one inside the
    // level.
    for (uint32_t y = 0; y < lv.height; y += rows) {
        VkBufferImageCopy region{};
        region.bufferRowLength = lv.width;
        region.bufferImageHeight = rows;
        // A slice of a 3D image is addressed by the z offset with array layer 0, while other
        // images use the array layer and z offset 0.
        region.imageSubresource = {aspects, level, slices ? 0u : layer, 1};
        region.imageOffset = {0, static_cast<int32_t>(y), slices ? static_cast<int32_t>(layer) : 0};
        region.imageExtent = {lv.width, std::min(rows, lv.height - y), 1};
        bufferToImage(cb, buffer, image, 1, &region);
        if (cb->recordedResult < 0)
            return VK_SUCCESS; /* the copy recorded its own error */
    }
    return VK_SUCCESS;
}

void clearImage(__vkCommandBuffer *cb, __vkImage *image, const VkClearValue &value,
                uint32_t rangeCount, const VkImageSubresourceRange *ranges) {
    const uint32_t levels = image->createInfo.mipLevels;
    for (uint32_t i = 0; i < rangeCount; ++i) {
        const VkImageSubresourceRange &rg = ranges[i];
        // The test must precede the subtraction below, which would wrap for a base level past the
        // end. A range that starts outside the image is skipped and the next one is still handled.
        if (rg.baseMipLevel >= levels)
            continue;
        // VK_REMAINING_MIP_LEVELS is the largest uint32_t and is resolved by the minimum: with 10
        // levels and base 7 the end is 10, so levels 7, 8 and 9 are cleared.
        const uint32_t levelEnd =
            rg.baseMipLevel + std::min(rg.levelCount, levels - rg.baseMipLevel);
        for (uint32_t level = rg.baseMipLevel; level < levelEnd; ++level) {
            const __vkImageLevel &lv = image->levels[level];
            const VkRect2D rect = {{0, 0}, {lv.width, lv.height}};
            uint32_t first = 0;
            uint32_t count = 0;
            if (is3D(image)) {
                // The slices of this level are all cleared, and the layer fields of the range are
                // not used. The count comes from the level record, because the depth of a 3D image
                // shrinks from level to level.
                count = lv.layersOrDepth;
            } else {
                first = rg.baseArrayLayer;
                count = layerCount(image, rg.baseArrayLayer, rg.layerCount);
            }
            for (uint32_t layer = first; layer < first + count; ++layer) {
                if (wholeWideTexels(image, level)) {
                    const VkResult r = clearByCopy(cb, image, value, rg.aspectMask, level, layer);
                    if (r != VK_SUCCESS) {
                        // clearByCopy returns errors from creating its buffer, which have not
                        // passed through a chip call. They are recorded here so that
                        // vkEndCommandBuffer can report them.
                        __vki_CmdRecordError(cb, r);
                        return;
                    }
                    continue;
                }
                const __vkClearRange cr = {rg.aspectMask, level, layer};
                const VkClearValue v = value;
                if (__vki_CmdChip(cb, __vki_CmdChipTable(cb)->clearImage, image, &cr, &v, &rect) !=
                    VK_SUCCESS)
                    return;
            }
        }
    }
}

} // namespace

void __vk_CmdClearColorImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout,
                             const VkClearColorValue *color, uint32_t rangeCount,
                             const VkImageSubresourceRange *ranges) {
    // Wraps the colour in the union that both clear commands share, so that clearImage needs no
    // knowledge of which one was called. The four components are copied as they are, without a
    // look at the image format.
    VkClearValue v{};
    v.color = *color;
    clearImage(cmd(commandBuffer), __vk_FromHandle<__vkImage>(image), v, rangeCount, ranges);
}

void __vk_CmdClearDepthStencilImage(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout,
                                    const VkClearDepthStencilValue *depthStencil,
                                    uint32_t rangeCount, const VkImageSubresourceRange *ranges) {
    // The union is zeroed first, as the depth and stencil pair fills just the first 8 of its 16
    // bytes.
    VkClearValue v{};
    v.depthStencil = *depthStencil;
    clearImage(cmd(commandBuffer), __vk_FromHandle<__vkImage>(image), v, rangeCount, ranges);
}
