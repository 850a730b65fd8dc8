/* Draws on the shader core's lavapipe device: graphics programs registered
 * by the back end, pipelines made from a draw's state and kept by that state
 * (a program with many draws is built once), and one draw per call into
 * images that start with the targets' texels. */
#include "kal_sim_shader_draw.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <type_traits>

#include <glslang/SPIRV/spirv.hpp>

#include "kal_gpu_internal.h"
#include "kal_lasting.h"
#include "kal_shader_core.h"
#include "kal_sim_lavapipe.h"
#include "kal_lavapipe_alloc.h"

/* The helper programs of multisampled targets (SPIR-V compiled at build). */
#include "kal_ms_fill_frag.h"
#include "kal_ms_fill_vert.h"
#include "kal_ms_read_comp.h"
#include "kal_ms_depth_fill_frag.h"
#include "kal_ms_depth_read_comp.h"

namespace kal_sim {
namespace {

// The id counter and the program map share one mutex. Readers such as graphicsProgram copy a
// program out while holding it, so the lock is held for a lookup or an insertion and not for the
// length of a draw.
struct Registry {
    std::mutex mutex;
    // Ids start at 1 because the register functions return 0 for a refusal. The counter goes up by
    // one with each registration and unregistering does not turn it back, so a later program does
    // not take over the id that an earlier one had in pipeline keys.
    uint32_t next = 1;
    std::map<uint32_t, GraphicsProgram> programs;
};

/* Programs stay registered until the driver forgets them, which may be
 * from an exit handler of the application (kal_lasting.h). */
Registry &registry() {
    static kal::Lasting<Registry> r;
    return *r;
}

/* SPIR-V words of the inputs walk. */
constexpr uint32_t kHeaderWords = 5;

/* Device functions of the draws, loaded once. */
struct Functions {
    bool loaded = false;
// The list below is expanded twice with two meanings of KAL_DRAW_FN: here each name becomes a null
// function pointer member, and in loadFunctions each becomes a lookup by the same name. A new
// device function needs one line in the list and nothing else.
#define KAL_DRAW_FN(name) PFN_##name name = nullptr;
#define KAL_DRAW_FNS                                                                               \
    KAL_DRAW_FN(vkCreateBuffer)                                                                    \
    KAL_DRAW_FN(vkDestroyBuffer)                                                                   \
    KAL_DRAW_FN(vkCreateImage)                                                                     \
    KAL_DRAW_FN(vkDestroyImage)                                                                    \
    KAL_DRAW_FN(vkGetBufferMemoryRequirements)                                                     \
    KAL_DRAW_FN(vkGetImageMemoryRequirements)                                                      \
    KAL_DRAW_FN(vkAllocateMemory)                                                                  \
    KAL_DRAW_FN(vkFreeMemory)                                                                      \
    KAL_DRAW_FN(vkBindBufferMemory)                                                                \
    KAL_DRAW_FN(vkBindImageMemory)                                                                 \
    KAL_DRAW_FN(vkMapMemory)                                                                       \
    KAL_DRAW_FN(vkCreateImageView)                                                                 \
    KAL_DRAW_FN(vkDestroyImageView)                                                                \
    KAL_DRAW_FN(vkCreateRenderPass)                                                                \
    KAL_DRAW_FN(vkCreateFramebuffer)                                                               \
    KAL_DRAW_FN(vkDestroyFramebuffer)                                                              \
    KAL_DRAW_FN(vkCreatePipelineLayout)                                                            \
    KAL_DRAW_FN(vkCreateShaderModule)                                                              \
    KAL_DRAW_FN(vkDestroyShaderModule)                                                             \
    KAL_DRAW_FN(vkCreateGraphicsPipelines)                                                         \
    KAL_DRAW_FN(vkCreateCommandPool)                                                               \
    KAL_DRAW_FN(vkDestroyCommandPool)                                                              \
    KAL_DRAW_FN(vkAllocateCommandBuffers)                                                          \
    KAL_DRAW_FN(vkBeginCommandBuffer)                                                              \
    KAL_DRAW_FN(vkEndCommandBuffer)                                                                \
    KAL_DRAW_FN(vkCmdPipelineBarrier)                                                              \
    KAL_DRAW_FN(vkCmdCopyBufferToImage)                                                            \
    KAL_DRAW_FN(vkCmdCopyImageToBuffer)                                                            \
    KAL_DRAW_FN(vkCmdBeginRenderPass)                                                              \
    KAL_DRAW_FN(vkCmdEndRenderPass)                                                                \
    KAL_DRAW_FN(vkCmdBindPipeline)                                                                 \
    KAL_DRAW_FN(vkCmdBindVertexBuffers)                                                            \
    KAL_DRAW_FN(vkCmdBindIndexBuffer)                                                              \
    KAL_DRAW_FN(vkCmdSetViewport)                                                                  \
    KAL_DRAW_FN(vkCmdSetScissor)                                                                   \
    KAL_DRAW_FN(vkCmdSetBlendConstants)                                                            \
    KAL_DRAW_FN(vkCmdDraw)                                                                         \
    KAL_DRAW_FN(vkCmdDrawIndexed)                                                                  \
    KAL_DRAW_FN(vkCreateQueryPool)                                                                 \
    KAL_DRAW_FN(vkCmdResetQueryPool)                                                               \
    KAL_DRAW_FN(vkCmdBeginQuery)                                                                   \
    KAL_DRAW_FN(vkCmdEndQuery)                                                                     \
    KAL_DRAW_FN(vkGetQueryPoolResults)                                                             \
    KAL_DRAW_FN(vkQueueSubmit)                                                                     \
    KAL_DRAW_FN(vkCreateDescriptorSetLayout)                                                       \
    KAL_DRAW_FN(vkCreateDescriptorPool)                                                            \
    KAL_DRAW_FN(vkDestroyDescriptorPool)                                                           \
    KAL_DRAW_FN(vkAllocateDescriptorSets)                                                          \
    KAL_DRAW_FN(vkUpdateDescriptorSets)                                                            \
    KAL_DRAW_FN(vkCreateSampler)                                                                   \
    KAL_DRAW_FN(vkCreateComputePipelines)                                                          \
    KAL_DRAW_FN(vkCmdBindDescriptorSets)                                                           \
    KAL_DRAW_FN(vkCmdPushConstants)                                                                \
    KAL_DRAW_FN(vkCmdDispatch)                                                                     \
    KAL_DRAW_FN(vkQueueWaitIdle)                                                                   \
    KAL_DRAW_FN(vkDestroyPipeline)                                                                 \
    KAL_DRAW_FN(vkDestroyRenderPass)                                                               \
    KAL_DRAW_FN(vkDestroyPipelineLayout)                                                           \
    KAL_DRAW_FN(vkDestroyDescriptorSetLayout)                                                      \
    KAL_DRAW_FN(vkDestroySampler)                                                                  \
    KAL_DRAW_FN(vkDestroyQueryPool)
    KAL_DRAW_FNS
#undef KAL_DRAW_FN
};

/* A draw pipeline kept by its state, and when a draw last used it. */
struct KeptPipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The value of Cache::uses at the last hit or at creation. It orders the pipelines by use and
    // is not a time.
    uint64_t lastUse = 0;
};
/* Draw pipelines kept at most: the least recently used goes first. */
constexpr size_t kPipelineLimit = 64;

/* Pipelines and render passes made so far, by their state. They live until
 * lavapipe's device goes (releaseDrawObjects). */
struct Cache {
    // Loaded for the device the rest of the cache was made on, so the pointers and the handles are
    // dropped together in releaseDrawObjects.
    Functions fn;
    // Keyed by passKey, that is by attachment formats and sample count. Draws that differ in
    // blend, topology or program share a pass as long as their targets look the same.
    std::map<std::string, VkRenderPass> passes;
    std::map<std::string, KeptPipeline> pipelines;
    // Goes up by one on each pipeline hit and each pipeline made, so no two kept pipelines carry
    // the same lastUse and the oldest one is unambiguous.
    uint64_t uses = 0;
    // The empty pipeline layout, made at the first pipeline that is built and used for draws that
    // have neither bindings nor push constants.
    VkPipelineLayout layout = VK_NULL_HANDLE;
    /* Set and pipeline layouts of programs with bindings or push
     * constants, by what they bind. */
    struct ResourceLayout {
        // The set layout is kept beside the pipeline layout made from it, so that both can be
        // destroyed when the device goes.
        VkDescriptorSetLayout set = VK_NULL_HANDLE;
        VkPipelineLayout pipeline = VK_NULL_HANDLE;
    };
    std::map<std::string, ResourceLayout> resourceLayouts;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkQueryPool occlusion = VK_NULL_HANDLE; /* one query: the samples of a draw */
    /* Writing and reading the samples of multisampled targets: the fill
     * pass (by the unsigned format the target is viewed in) and the read
     * dispatch, their set layouts and pipeline layouts. */
    VkDescriptorSetLayout fillSet = VK_NULL_HANDLE, readSet = VK_NULL_HANDLE;
    VkPipelineLayout fillLayout = VK_NULL_HANDLE, readLayout = VK_NULL_HANDLE;
    // Made last of the objects in sampleHelpers, which takes a handle here as the sign that the
    // layouts and the sampler exist too.
    VkPipeline read = VK_NULL_HANDLE;
    VkSampler nearest = VK_NULL_HANDLE;
    // Keyed by the unsigned format alone, without the sample count. That is enough because
    // drawLocked accepts a single multisampled count, kMultisampleCount. Taking a second count
    // would mean adding it to the keys of the fill passes and fill pipelines, colour and depth
    // alike.
    std::map<uint32_t, VkRenderPass> fillPasses;
    std::map<uint32_t, VkPipeline> fills;
    /* The same for multisampled depth-stencil targets (by depth format;
     * the fill takes the colour fill's set layout). */
    VkDescriptorSetLayout depthReadSet = VK_NULL_HANDLE;
    VkPipelineLayout depthReadLayout = VK_NULL_HANDLE;
    VkPipeline depthRead = VK_NULL_HANDLE;
    std::map<uint32_t, VkRenderPass> depthFillPasses;
    std::map<uint32_t, VkPipeline> depthFills;
};

/* Made at the first draw and freed with the objects it keeps when the
 * device goes (which may be after this file's statics are destroyed).
 * Used under the lavapipe lock. */
Cache *g_cache = nullptr;

Cache &cache() {
    // After releaseDrawObjects has cleared the pointer, the next draw gets a fresh, empty cache
    // here, whose functions are then loaded again from the device of that time.
    if (g_cache == nullptr)
        g_cache = new Cache;
    return *g_cache;
}

// Fills the function table through the device's own lookup. The table counts as loaded when no
// name was missing, so after a failure the next draw walks the whole list again. Callers must not
// use any pointer of the table when this returns false.
bool loadFunctions(const LavapipeDevice &dev, Functions &fn, std::string *why) {
    if (fn.loaded)
        return true;
    bool complete = true;
    auto load = [&](auto *slot, const char *name) {
        *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(
            dev.getDeviceProcAddr(dev.device, name));
        // The first missing name is the one reported; later ones leave the message alone while the
        // walk goes on to the end of the list.
        if (*slot == nullptr && complete) {
            complete = false;
            *why = std::string("lavapipe lacks ") + name;
        }
    };
#define KAL_DRAW_FN(name) load(&fn.name, #name);
    KAL_DRAW_FNS
#undef KAL_DRAW_FN
    fn.loaded = complete;
    return complete;
}

/* Bytes of one texel of a target format; 0 for formats the draws do not
 * take. */
uint32_t targetBytes(uint32_t format) {
    // The sizes serve three uses: checking the length of a target's texels, choosing the unsigned
    // format for a multisampled target, and stepping through its samples. drawLocked refuses a
    // format of size 0 before anything divides by the result. A format added here must have a size
    // that rawFormatOf knows, or its multisampled draws are refused.
    switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
    case VK_FORMAT_A2B10G10R10_SINT_PACK32:
        return 4;
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8_SINT:
        return 1;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R5G6B5_UNORM_PACK16:
    case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
        return 2;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT:
        return 8;
    default:
        return 0;
    }
}

/* A buffer with memory of its own, mapped, the bytes copied in. */
struct HostBuffer {
    // Plain handles without a destructor, so copies are cheap and own nothing. Run keeps the copy
    // that is freed; the others are good for as long as that Run lives.
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t *bytes = nullptr;
};

/* Everything one draw makes, destroyed at the end. */
struct Run {
    // Holds references to the device and the function table, so it must not outlive the drawLocked
    // call that made it. Objects are added to the lists as soon as they exist, which lets any
    // failing step simply return and leave the cleanup to the destructor.
    const LavapipeDevice &dev;
    const Functions &fn;
    std::vector<HostBuffer> buffers;
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkDeviceMemory> memories;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> fillFramebuffers;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    Run(const LavapipeDevice &d, const Functions &f) : dev(d), fn(f) {}
    // Goes from users to what they use: framebuffers before the views they name, views before
    // images, and images and buffers before the memory bound to them. Descriptor sets need no step
    // of their own as they go with the pool. Mapped memory is unmapped by freeing it. The queue
    // must be done with the draw by now, which the wait in drawLocked sees to.
    ~Run() {
        if (framebuffer != VK_NULL_HANDLE)
            fn.vkDestroyFramebuffer(dev.device, framebuffer, kalLavapipeObjectAllocator());
        for (VkFramebuffer f : fillFramebuffers)
            fn.vkDestroyFramebuffer(dev.device, f, kalLavapipeObjectAllocator());
        if (pool != VK_NULL_HANDLE)
            fn.vkDestroyDescriptorPool(dev.device, pool, kalLavapipeObjectAllocator());
        for (VkImageView v : views)
            fn.vkDestroyImageView(dev.device, v, kalLavapipeObjectAllocator());
        for (VkImage i : images)
            fn.vkDestroyImage(dev.device, i, kalLavapipeObjectAllocator());
        for (HostBuffer &b : buffers)
            fn.vkDestroyBuffer(dev.device, b.buffer, kalLavapipeObjectAllocator());
        for (HostBuffer &b : buffers)
            fn.vkFreeMemory(dev.device, b.memory, kalLavapipeObjectAllocator());
        for (VkDeviceMemory m : memories)
            fn.vkFreeMemory(dev.device, m, kalLavapipeObjectAllocator());
    }
    // Makes a mapped buffer of `size` bytes, zeroes it and copies in at most `size` of the given
    // bytes. The two lengths are separate so that a caller can pass no bytes and fill the buffer
    // itself through out->bytes, as the multisampled targets do. On false, `out` is untouched and
    // whatever was made is freed, here or by the destructor.
    bool buffer(const std::vector<uint8_t> &bytes, VkDeviceSize size, VkBufferUsageFlags usage,
                HostBuffer *out) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        // Vulkan does not allow a buffer of size 0, so an empty vertex or index buffer becomes
        // four zero bytes.
        ci.size = size == 0 ? 4 : size;
        ci.usage = usage;
        HostBuffer b;
        if (fn.vkCreateBuffer(dev.device, &ci, kalLavapipeObjectAllocator(), &b.buffer) !=
            VK_SUCCESS)
            return false;
        VkMemoryRequirements req{};
        fn.vkGetBufferMemoryRequirements(dev.device, b.buffer, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = dev.hostMemoryType;
        if (fn.vkAllocateMemory(dev.device, &ai, kalLavapipeObjectAllocator(), &b.memory) !=
            VK_SUCCESS) {
            fn.vkDestroyBuffer(dev.device, b.buffer, kalLavapipeObjectAllocator());
            return false;
        }
        // From here the destructor owns both handles, so the failures below return without
        // freeing. Before this line the buffer had to be destroyed by hand when its memory was
        // refused.
        buffers.push_back(b);
        void *at = nullptr;
        if (fn.vkBindBufferMemory(dev.device, b.buffer, b.memory, 0) != VK_SUCCESS ||
            fn.vkMapMemory(dev.device, b.memory, 0, VK_WHOLE_SIZE, 0, &at) != VK_SUCCESS)
            return false;
        buffers.back().bytes = static_cast<uint8_t *>(at);
        // The zeroes matter beyond the copied bytes: packSamples writes just the first bytes of
        // each eight-byte slot and counts on the rest being zero already.
        std::memset(at, 0, static_cast<size_t>(ci.size));
        if (!bytes.empty())
            std::memcpy(at, bytes.data(), std::min<size_t>(bytes.size(), ci.size));
        *out = buffers.back();
        return true;
    }
    // Makes an image, its memory and its view, and with `rawView` a second view of the same texels
    // in `rawFormat`. The transfer usages are added for the copies in and out. `aspect` applies to
    // both views, so raw views are for colour images. `samples` is passed on as the Vulkan flag
    // bit, whose value equals the count, for instance 4 for four samples.
    bool image(uint32_t format, uint32_t w, uint32_t h, VkImage *out, VkImageView *view,
               VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
               VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT, uint32_t samples = 1,
               uint32_t rawFormat = 0, VkImageView *rawView = nullptr, uint32_t layers = 1) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = static_cast<VkFormat>(format);
        ci.extent = {w, h, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = layers;
        ci.samples = static_cast<VkSampleCountFlagBits>(samples);
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (rawView != nullptr) {
            /* Also viewed as unsigned integers of its texel size, which the
             * helper programs write and read bit for bit. */
            ci.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
            ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
        }
        if (fn.vkCreateImage(dev.device, &ci, kalLavapipeObjectAllocator(), out) != VK_SUCCESS)
            return false;
        // Recorded before the memory is asked for, so that an image whose allocation or binding
        // fails is still destroyed with the Run.
        images.push_back(*out);
        VkMemoryRequirements req{};
        fn.vkGetImageMemoryRequirements(dev.device, *out, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = dev.hostMemoryType;
        VkDeviceMemory m = VK_NULL_HANDLE;
        if (fn.vkAllocateMemory(dev.device, &ai, kalLavapipeObjectAllocator(), &m) != VK_SUCCESS)
            return false;
        memories.push_back(m);
        if (fn.vkBindImageMemory(dev.device, *out, m, 0) != VK_SUCCESS)
            return false;
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = *out;
        // A framebuffer of several layers needs views that cover them, so a layered target is seen
        // as a 2D array. With one layer the view is plain 2D.
        vci.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        vci.format = ci.format;
        vci.subresourceRange = {aspect, 0, 1, 0, layers};
        if (fn.vkCreateImageView(dev.device, &vci, kalLavapipeObjectAllocator(), view) !=
            VK_SUCCESS)
            return false;
        views.push_back(*view);
        if (rawView == nullptr)
            return true;
        // The second view reuses the create info of the first and changes nothing but the format:
        // same image, same aspect, same layers. It relies on the mutable-format flag set above.
        vci.format = static_cast<VkFormat>(rawFormat);
        if (fn.vkCreateImageView(dev.device, &vci, kalLavapipeObjectAllocator(), rawView) !=
            VK_SUCCESS)
            return false;
        views.push_back(*rawView);
        return true;
    }
};

/* The depth-stencil attachment: both aspects loaded and stored. */
VkAttachmentDescription depthAttachment(uint32_t format, uint32_t samples) {
    VkAttachmentDescription a{};
    a.format = static_cast<VkFormat>(format);
    a.samples = static_cast<VkSampleCountFlagBits>(samples);
    // Loading both aspects is what makes the draw test against the depth and stencil values the
    // caller handed in. depthFillPipeline takes this description too and replaces the load
    // operations and the initial layout.
    a.loadOp = a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    return a;
}

/* Bytes of one texel of the depth aspect as copied to a buffer; 0 for
 * formats the draws do not take as depth targets. */
uint32_t depthBytes(uint32_t format) {
    // These are the sizes of the depth aspect in a buffer copy, where stencil travels separately.
    // D24 with stencil therefore takes 4 bytes a texel here, depth in the low 24 bits, and one
    // more byte in the stencil data. drawLocked refuses a depth format of size 0 before
    // unpackDepthSamples divides by it.
    switch (format) {
    case VK_FORMAT_D16_UNORM:
        return 2;
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT:
        return 4;
    default:
        return 0;
    }
}

bool hasStencil(uint32_t format) {
    // Of the formats depthBytes accepts, this is the one with a stencil aspect. A new combined
    // format has to be added in both places and in the depth conversions further down.
    return format == VK_FORMAT_D24_UNORM_S8_UINT;
}

VkStencilOpState stencilFace(const DrawStencilFace &f) {
    // The values are given by position, so their order has to stay that of VkStencilOpState: fail,
    // pass, depth fail, compare, then the two masks and the reference.
    return {static_cast<VkStencilOp>(f.failOp),
            static_cast<VkStencilOp>(f.passOp),
            static_cast<VkStencilOp>(f.depthFailOp),
            static_cast<VkCompareOp>(f.compareOp),
            f.compareMask,
            f.writeMask,
            f.reference};
}

// Formats in target order, then the depth format and the sample count. One R8G8B8A8_UNORM target
// (format 37) with a D16 depth target (format 124) and one sample gives "37,d124x1". Without a
// depth target the format is 0, which gives "37,d0x1".
std::string passKey(const DrawDescription &d) {
    std::ostringstream k;
    for (const DrawTarget &t : d.targets)
        k << t.vkFormat << ',';
    k << 'd' << d.depth.vkFormat << 'x' << d.samples;
    return k.str();
}

// Finds or makes the pass with one subpass in which target i is colour attachment i and the depth
// target, if any, comes last. Loads and layouts are the same for each pass made here, so they are
// not part of the key.
bool renderPass(const LavapipeDevice &dev, Cache &c, const DrawDescription &d, VkRenderPass *out) {
    const std::string key = passKey(d);
    const auto it = c.passes.find(key);
    if (it != c.passes.end()) {
        *out = it->second;
        return true;
    }
    std::vector<VkAttachmentDescription> att(d.targets.size());
    std::vector<VkAttachmentReference> refs(d.targets.size());
    for (size_t i = 0; i < d.targets.size(); ++i) {
        att[i].format = static_cast<VkFormat>(d.targets[i].vkFormat);
        att[i].samples = static_cast<VkSampleCountFlagBits>(d.samples);
        // Loading keeps the texels that were uploaded or filled in before the pass, so pixels the
        // draw does not touch come back unchanged. It also fixes the layout in which the images
        // must arrive.
        att[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        att[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att[i].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att[i].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        att[i].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        refs[i] = {static_cast<uint32_t>(i), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = static_cast<uint32_t>(refs.size());
    sp.pColorAttachments = refs.data();
    // The depth attachment's index is the number of colour targets, taken before it is appended.
    // drawLocked pushes the depth view after the colour views to match. The reference lives
    // outside the `if` because the subpass keeps a pointer to it until the pass is created.
    const VkAttachmentReference depthRef{static_cast<uint32_t>(att.size()),
                                         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (d.depth.vkFormat != 0) {
        att.push_back(depthAttachment(d.depth.vkFormat, d.samples));
        sp.pDepthStencilAttachment = &depthRef;
    }
    VkRenderPassCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    ci.attachmentCount = static_cast<uint32_t>(att.size());
    ci.pAttachments = att.data();
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    if (c.fn.vkCreateRenderPass(dev.device, &ci, nullptr, out) != VK_SUCCESS)
        return false;
    c.passes[key] = *out;
    return true;
}

/* The stages that see a draw's bindings and push constants: every
 * graphics stage. */
constexpr VkShaderStageFlags kDrawStages = VK_SHADER_STAGE_ALL_GRAPHICS;

/* Bytes of a draw's push-constant block; 0 when it has none. */
uint32_t pushBytesOf(const DrawDescription &d) {
    // Push constants come in the list of resources under a reserved binding number. The first such
    // entry decides; an entry of 0 bytes counts the same as having none.
    for (const kalScResource &r : d.resources)
        if (r.binding == KAL_SC_PUSH_BINDING)
            return r.bytes;
    return 0;
}

/* What a draw binds, as its pipeline layout sees it. */
std::string resourceKey(const DrawDescription &d) {
    std::ostringstream k;
    /* Everything the layout is made of: a program that binds an array where
     * an earlier one bound a single descriptor needs a layout of its own. */
    for (const kalScBinding &b : d.layout)
        k << b.binding << ':' << b.kind << 'x' << (b.count > 1 ? b.count : 1u) << ',';
    k << "push " << pushBytesOf(d);
    return k.str();
}

/* The pipeline layout of a draw's bindings and push constants (the empty
 * one when it has none); false when lavapipe refuses it. */
bool resourceLayout(Cache &c, const DrawDescription &d, VkPipelineLayout *out) {
    // Returns true without touching `out`, so the caller must have put the empty layout there
    // beforehand, as pipeline() does.
    if (d.layout.empty() && pushBytesOf(d) == 0)
        return true;
    const std::string key = resourceKey(d);
    const auto it = c.resourceLayouts.find(key);
    if (it != c.resourceLayouts.end()) {
        *out = it->second.pipeline;
        return true;
    }
    Cache::ResourceLayout made;
    const bool ok = makePipelineLayout(d.layout.data(), static_cast<uint32_t>(d.layout.size()),
                                       pushBytesOf(d), kDrawStages, &made.set, &made.pipeline);
    /* Whatever was made is kept, so that it goes with the rest. */
    c.resourceLayouts[key] = made;
    *out = made.pipeline;
    return ok && made.pipeline != VK_NULL_HANDLE;
}

/* The depth-stencil state a pipeline is made with. */
std::string depthKey(const DrawDepth &z) {
    // Written out for each draw, also for one without a depth target. The stencil reference and
    // masks and the depth bias are part of the text because they are fixed in the pipeline and are
    // not set while recording.
    std::ostringstream k;
    k << "|z" << z.test << ':' << z.write << ':' << z.compare << ':' << z.bias << ':'
      << z.biasConstant << ':' << z.biasSlope << ":s" << z.stencilTest;
    for (const DrawStencilFace *f : {&z.front, &z.back})
        k << ':' << f->failOp << ':' << f->passOp << ':' << f->depthFailOp << ':' << f->compareOp
          << ':' << f->compareMask << ':' << f->writeMask << ':' << f->reference;
    return k.str();
}

// Spells out the state that pipeline() bakes in. Whatever is added to the create infos there must
// be added here as well, or a draw would be given a pipeline made for another state. Viewport,
// scissor and blend constants are left out because they are dynamic. The program's id has to stay
// first, followed by a bar, since forgetProgramPipelines finds a program's entries by that
// beginning.
std::string pipelineKey(const DrawDescription &d) {
    std::ostringstream k;
    k << d.program << '|' << passKey(d) << '|' << d.topology << ',' << d.cullMode << ','
      << d.frontFace << ',' << d.rasterizerDiscard << ',' << d.restart << ',' << d.patchSize << '|';
    for (const DrawBinding &b : d.bindings)
        k << b.binding << ':' << b.stride << ':' << b.perInstance << ',';
    k << '|';
    for (const DrawAttribute &a : d.attributes)
        k << a.location << ':' << a.binding << ':' << a.vkFormat << ':' << a.offset << ',';
    k << '|';
    for (const DrawTarget &t : d.targets)
        k << t.writeMask << ':' << t.blend << ':' << t.srcColor << ':' << t.dstColor << ':'
          << t.colorOp << ':' << t.srcAlpha << ':' << t.dstAlpha << ':' << t.alphaOp << ',';
    k << '|' << resourceKey(d);
    k << depthKey(d.depth);
    // The view index is written into the program's words before compilation, so the same program
    // drawn for another view is another pipeline.
    k << "|v" << d.viewIndex;
    k << "|m" << d.samples << ':' << d.sampleMask << ':' << d.alphaToCoverage << ':'
      << d.shadedSamples;
    return k.str();
}

// Looks the draw's state up and, on a miss, builds the stages, the fixed state and the pipeline,
// then makes room in the cache and stores it. `why` must be empty on entry: the code below takes
// any text in it as a sign that a stage failed. A failed build leaves the cache's pipelines as
// they were.
bool pipeline(const LavapipeDevice &dev, Cache &c, const DrawDescription &d,
              const GraphicsProgram &prog, VkRenderPass pass, VkPipeline *out, std::string *why) {
    const std::string key = pipelineKey(d);
    const auto it = c.pipelines.find(key);
    if (it != c.pipelines.end()) {
        it->second.lastUse = ++c.uses;
        *out = it->second.pipeline;
        return true;
    }
    // Made the first time any pipeline is built, also when this draw goes on to use a layout with
    // bindings.
    if (c.layout == VK_NULL_HANDLE) {
        VkPipelineLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        if (c.fn.vkCreatePipelineLayout(dev.device, &li, nullptr, &c.layout) != VK_SUCCESS) {
            *why = "lavapipe refused a pipeline layout";
            return false;
        }
    }
    // Starts as the empty layout; resourceLayout replaces it when the draw binds something.
    VkPipelineLayout layout = c.layout;
    if (!resourceLayout(c, d, &layout)) {
        *why = "lavapipe refused the layout of the draw's bindings";
        return false;
    }
    /* The stages in pipeline order: vertex, the middle ones, fragment. */
    constexpr uint32_t kStages = 2 + kMiddleStages;
    // Indexed by stage and null where a stage is absent or was not reached, while `stages` is
    // filled without gaps. The cleanup below walks the modules and skips the nulls, so it works
    // after a break at any point.
    VkShaderModule modules[kStages] = {};
    VkPipelineShaderStageCreateInfo stages[kStages]{};
    uint32_t stageCount = 0;
    const MiddleStage &control = prog.middle[kTessControl];
    const MiddleStage &evaluation = prog.middle[kTessEvaluation];
    const MiddleStage &geometry = prog.middle[kGeometry];
    const std::vector<uint32_t> *codes[kStages] = {&prog.vertex, &control.code, &evaluation.code,
                                                   &geometry.code, &prog.fragment};
    const std::string *entries[kStages] = {&prog.vertexEntry, &control.entry, &evaluation.entry,
                                           &geometry.entry, &prog.fragmentEntry};
    const VkShaderStageFlagBits kinds[kStages] = {
        VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
        VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
        VK_SHADER_STAGE_FRAGMENT_BIT};
    for (uint32_t s = 0; s < kStages; ++s) {
        // A program need not have each stage: a missing middle stage or a missing fragment program
        // is an empty word list and simply takes no part in the pipeline.
        if (codes[s]->empty())
            continue;
        /* The draw's view read by the program as a constant. */
        std::vector<uint32_t> viewed(codes[s]->size() + 16);
        // The rewritten program may be longer than the registered one, so the buffer has 16 words
        // more and its capacity is passed along in words, while the input length is in bytes. The
        // result is the number of words written; zero or less means it could not be done.
        const int32_t words = kal_shader_core_set_view_index(
            codes[s]->data(), codes[s]->size() * 4, d.viewIndex, viewed.data(), viewed.size());
        if (words <= 0) {
            *why = "a program whose view index cannot be set";
            break;
        }
        viewed.resize(static_cast<size_t>(words));
        if (!kal_gpu::guardDeviceAddresses(&viewed)) {
            *why = "a program whose device addresses cannot be guarded";
            break;
        }
        std::string invalid;
        // Checked after both rewrites, so what is validated is exactly what lavapipe compiles. The
        // validator's own text becomes the reason for the refusal.
        if (!moduleIsValid(viewed.data(), viewed.size(), &invalid)) {
            *why = invalid;
            break;
        }
        VkShaderModuleCreateInfo mi{};
        mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mi.codeSize = viewed.size() * 4;
        mi.pCode = viewed.data();
        if (c.fn.vkCreateShaderModule(dev.device, &mi, kalLavapipeObjectAllocator(), &modules[s]) !=
            VK_SUCCESS) {
            *why = "lavapipe refused a shader module";
            break;
        }
        // The entry name points into `prog`, which therefore has to live until the pipeline has
        // been created.
        VkPipelineShaderStageCreateInfo &st = stages[stageCount++];
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.stage = kinds[s];
        st.module = modules[s];
        st.pName = entries[s]->c_str();
    }
    std::vector<VkVertexInputBindingDescription> bindings;
    for (const DrawBinding &b : d.bindings)
        bindings.push_back(
            {b.binding, b.stride,
             b.perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    // Formats and offsets are passed on as the draw gives them. The binding numbers here must be
    // those of d.bindings, as drawLocked binds one vertex buffer for each of these.
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (const DrawAttribute &a : d.attributes)
        attributes.push_back({a.location, a.binding, static_cast<VkFormat>(a.vkFormat), a.offset});
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vi.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vi.pVertexBindingDescriptions = bindings.data();
    vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vi.pVertexAttributeDescriptions = attributes.data();
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = static_cast<VkPrimitiveTopology>(d.topology);
    ia.primitiveRestartEnable = d.restart ? VK_TRUE : VK_FALSE;
    VkPipelineTessellationStateCreateInfo ts{};
    ts.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
    ts.patchControlPoints = d.patchSize;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are fixed at one while the rectangles themselves are set during recording, so the
    // pointers stay null.
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.cullMode = d.cullMode;
    rs.rasterizerDiscardEnable = d.rasterizerDiscard ? VK_TRUE : VK_FALSE;
    rs.frontFace = static_cast<VkFrontFace>(d.frontFace);
    rs.lineWidth = 1.0f;
    rs.depthBiasEnable = d.depth.bias ? VK_TRUE : VK_FALSE;
    rs.depthBiasConstantFactor = d.depth.biasConstant;
    rs.depthBiasSlopeFactor = d.depth.biasSlope;
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    ds.depthTestEnable = d.depth.test ? VK_TRUE : VK_FALSE;
    ds.depthWriteEnable = d.depth.write ? VK_TRUE : VK_FALSE;
    ds.depthCompareOp = static_cast<VkCompareOp>(d.depth.compare);
    ds.stencilTestEnable = d.depth.stencilTest ? VK_TRUE : VK_FALSE;
    ds.front = stencilFace(d.depth.front);
    ds.back = stencilFace(d.depth.back);
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(d.samples);
    // Copied to a local because the create info takes the address of a VkSampleMask, which must
    // last until the pipeline is created.
    const VkSampleMask sampleMask = d.sampleMask;
    // With one sample the mask pointer stays null, which Vulkan reads as no masking, and alpha to
    // coverage stays off, whatever the description says about them.
    if (d.samples > 1) {
        ms.pSampleMask = &sampleMask;
        ms.alphaToCoverageEnable = d.alphaToCoverage ? VK_TRUE : VK_FALSE;
        // Vulkan takes the shading rate as a fraction of the samples. Two shaded samples out of
        // four give 0.5, so at least two are shaded separately in each pixel. With a count of 0 or
        // 1 the program runs at the ordinary rate.
        if (d.shadedSamples > 1) {
            ms.sampleShadingEnable = VK_TRUE;
            ms.minSampleShading =
                static_cast<float>(d.shadedSamples) / static_cast<float>(d.samples);
        }
    }
    // One entry for each target in the same order as the pass's attachments. The count has to
    // equal that of the subpass, also when there is no target at all.
    std::vector<VkPipelineColorBlendAttachmentState> blends(d.targets.size());
    for (size_t i = 0; i < d.targets.size(); ++i) {
        const DrawTarget &t = d.targets[i];
        VkPipelineColorBlendAttachmentState &b = blends[i];
        b.colorWriteMask = t.writeMask;
        b.blendEnable = t.blend ? VK_TRUE : VK_FALSE;
        b.srcColorBlendFactor = static_cast<VkBlendFactor>(t.srcColor);
        b.dstColorBlendFactor = static_cast<VkBlendFactor>(t.dstColor);
        b.colorBlendOp = static_cast<VkBlendOp>(t.colorOp);
        b.srcAlphaBlendFactor = static_cast<VkBlendFactor>(t.srcAlpha);
        b.dstAlphaBlendFactor = static_cast<VkBlendFactor>(t.dstAlpha);
        b.alphaBlendOp = static_cast<VkBlendOp>(t.alphaOp);
    }
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = static_cast<uint32_t>(blends.size());
    cb.pAttachments = blends.data();
    // Keeping these three out of the pipeline lets draws that move the viewport or change the
    // blend colour share it. In return drawLocked must set each of them before it draws.
    const VkDynamicState dynamics[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                        VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dynamics;
    VkGraphicsPipelineCreateInfo gi{};
    gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gi.stageCount = stageCount;
    gi.pStages = stages;
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    // The patch size is part of the key in any case, but the state is handed over just for
    // programs with tessellation stages.
    gi.pTessellationState = prog.tessellated() ? &ts : nullptr;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pColorBlendState = &cb;
    // May be null because a pass without a depth format has no depth-stencil attachment.
    gi.pDepthStencilState = d.depth.vkFormat != 0 ? &ds : nullptr;
    gi.pDynamicState = &dy;
    gi.layout = layout;
    gi.renderPass = pass;
    /* In memory of our allocator: a pipeline the cache forgets is reported
     * as ours by the leak checker. */
    bool made = why->empty() &&
                c.fn.vkCreateGraphicsPipelines(dev.device, VK_NULL_HANDLE, 1, &gi,
                                               kalLavapipeObjectAllocator(), out) == VK_SUCCESS;
    // Reached with an empty reason when the stages were fine and the pipeline itself was refused.
    // A reason already given by a stage is kept, as it says more.
    if (!made && why->empty())
        *why = "lavapipe refused the draw's pipeline";
    // Vulkan needs the modules only while the pipeline is being created, so they go on success and
    // on failure alike.
    for (VkShaderModule m : modules)
        if (m != VK_NULL_HANDLE)
            c.fn.vkDestroyShaderModule(dev.device, m, kalLavapipeObjectAllocator());
    if (!made)
        return false;
    /* Every draw before this one has finished: the least recently used
     * pipeline can go. */
    if (c.pipelines.size() >= kPipelineLimit) {
        // A linear search over at most 64 entries. It runs after the new pipeline exists, so a
        // refused draw evicts nothing, and one removal before the insertion below keeps the count
        // at the limit.
        auto oldest = c.pipelines.begin();
        for (auto i = c.pipelines.begin(); i != c.pipelines.end(); ++i)
            if (i->second.lastUse < oldest->second.lastUse)
                oldest = i;
        c.fn.vkDestroyPipeline(dev.device, oldest->second.pipeline, kalLavapipeObjectAllocator());
        c.pipelines.erase(oldest);
    }
    c.pipelines[key] = {*out, ++c.uses};
    return true;
}

// Moves an image between layouts and orders the work around it. Both stage masks name all
// commands, which is coarser than needed but lets one helper serve copies, passes and dispatches;
// the callers give the accesses that matter. The barrier covers mip level 0 and all layers. For a
// format with depth and stencil `aspect` must name both.
void imageBarrier(const Functions &fn, VkCommandBuffer cb, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
                  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, VK_REMAINING_ARRAY_LAYERS};
    fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

/* The descriptor set of a draw's bindings and push constants. */
bool makeDrawResources(const DrawDescription &d, ResourceSet &set, std::string *why) {
    // The test is the same as in resourceLayout and at the bind in drawLocked. The three have to
    // agree, or a draw would bind a set that its pipeline layout does not have.
    if (d.layout.empty() && pushBytesOf(d) == 0)
        return true; /* nothing to bind: the set stays empty */
    char error[256] = {};
    // The same binding list and stage mask went into the pipeline layout, which is what makes this
    // set compatible with it.
    if (set.make(d.layout.data(), static_cast<uint32_t>(d.layout.size()), d.resources.data(),
                 static_cast<uint32_t>(d.resources.size()), kDrawStages, error,
                 sizeof error) != KAL_SC_OK) {
        *why = std::string("the draw's bindings: ") + error;
        return false;
    }
    return true;
}
/* The depth-stencil image of a draw and the staging buffers of its
 * aspects. */
struct DepthImage {
    // Null when the draw has no depth target. Upload, download and read test it, so drawLocked can
    // call them without asking first.
    VkImage image = VK_NULL_HANDLE;
    // The view used as attachment, of both aspects when the format has stencil.
    VkImageView view = VK_NULL_HANDLE;
    HostBuffer depth, stencil;
    VkImageAspectFlags aspects = 0;
    /* A multisampled target: its aspects' own views (the stencil's a
     * stand-in image's for formats without stencil), the buffer of its
     * samples and the sets and framebuffer of its fill and read. */
    bool multi = false;
    VkImage stencilStandIn = VK_NULL_HANDLE;
    VkImageView depthView = VK_NULL_HANDLE, stencilView = VK_NULL_HANDLE;
    HostBuffer samples;
    VkDescriptorSet fillSet = VK_NULL_HANDLE, readSet = VK_NULL_HANDLE;
    VkFramebuffer fillFramebuffer = VK_NULL_HANDLE;

    // For draws of a single sample, layered or not. The staging buffers are made with both
    // transfer usages since the same ones carry the texels in and bring the results back. Without
    // stencil the stencil buffer stays null, and the later steps go by that.
    bool make(Run &run, const DrawDescription &d) {
        const uint32_t f = d.depth.vkFormat;
        if (d.samples > 1)
            return false; /* multisampledDepth makes those */
        aspects = VK_IMAGE_ASPECT_DEPTH_BIT |
                  (hasStencil(f) ? VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u);
        const VkBufferUsageFlags usage =
            VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        return run.image(f, d.width, d.height, &image, &view,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, aspects, 1, 0, nullptr,
                         d.layers) &&
               run.buffer(d.depth.depth, d.depth.depth.size(), usage, &depth) &&
               (!hasStencil(f) ||
                run.buffer(d.depth.stencil, d.depth.stencil.size(), usage, &stencil));
    }
    /* The copy of one aspect between its buffer and the image. */
    static VkBufferImageCopy region(const DrawDescription &d, VkImageAspectFlags aspect) {
        // One aspect at a time, as Vulkan requires for these copies. Row length and image height
        // are left 0, which means tightly packed texels, layer after layer, as in the
        // description's vectors.
        VkBufferImageCopy r{};
        r.imageSubresource = {aspect, 0, 0, d.layers};
        r.imageExtent = {d.width, d.height, 1};
        return r;
    }
    // Records the copies before the render pass. The first barrier starts from the undefined
    // layout because the image is new and the copy overwrites all of it; the second leaves it in
    // the layout the pass loads from. Multisampled images cannot be copied from buffers and go
    // through recordDepthFill.
    void upload(const Functions &fn, VkCommandBuffer cb, const DrawDescription &d) const {
        if (image == VK_NULL_HANDLE || multi)
            return;
        imageBarrier(fn, cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     0, VK_ACCESS_TRANSFER_WRITE_BIT, aspects);
        const VkBufferImageCopy z = region(d, VK_IMAGE_ASPECT_DEPTH_BIT);
        fn.vkCmdCopyBufferToImage(cb, depth.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                  &z);
        // A stencil buffer exists just when the format has that aspect, so the handle serves as
        // the test.
        if (stencil.buffer != VK_NULL_HANDLE) {
            const VkBufferImageCopy s = region(d, VK_IMAGE_ASPECT_STENCIL_BIT);
            fn.vkCmdCopyBufferToImage(cb, stencil.buffer, image,
                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &s);
        }
        imageBarrier(fn, cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                     aspects);
    }
    // The way back, recorded after the render pass: the results land in the same staging buffers
    // that brought the texels in, and read() takes them from there once the queue is idle.
    // Multisampled targets use recordDepthRead.
    void download(const Functions &fn, VkCommandBuffer cb, const DrawDescription &d) const {
        if (image == VK_NULL_HANDLE || multi)
            return;
        imageBarrier(fn, cb, image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                     aspects);
        const VkBufferImageCopy z = region(d, VK_IMAGE_ASPECT_DEPTH_BIT);
        fn.vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth.buffer, 1,
                                  &z);
        if (stencil.buffer != VK_NULL_HANDLE) {
            const VkBufferImageCopy s = region(d, VK_IMAGE_ASPECT_STENCIL_BIT);
            fn.vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                      stencil.buffer, 1, &s);
        }
    }
    void read(DrawDescription &d) const;
};

// Declared ahead because DepthImage::read needs it, while its definition depends on the slot size
// and depth conversions that follow.
void unpackDepthSamples(const uint8_t *slots, DrawDepth *z);

void DepthImage::read(DrawDescription &d) const {
    if (image == VK_NULL_HANDLE)
        return;
    // Samples come back in slots of a float and a stencil value and have to be converted to the
    // format; the other case is a plain copy.
    if (multi) {
        unpackDepthSamples(samples.bytes, &d.depth);
        return;
    }
    // The sizes are those of the description, which drawLocked has checked against area and
    // format, and the staging buffers were made with the same sizes.
    std::memcpy(d.depth.depth.data(), depth.bytes, d.depth.depth.size());
    if (stencil.bytes != nullptr)
        std::memcpy(d.depth.stencil.data(), stencil.bytes, d.depth.stencil.size());
}

/* Multisampled targets travel through buffers of one uvec2 a sample (the
 * sample's bytes from the first, the rest zero): a fill pass writes them
 * into the target before the draw and a dispatch reads them back after
 * it, both through a view of the target as unsigned integers of its texel
 * size, so every bit arrives as it was. */
constexpr uint32_t kSampleSlotBytes = 8;
struct SampleExtent {
    // Pushed to the helper programs as it stands, 12 bytes, so the order of the three fields is
    // part of what those programs expect.
    uint32_t width, height, count;
};

/* The unsigned format of a texel size, 0 for none. */
uint32_t rawFormatOf(uint32_t bytes) {
    // Covers the sizes targetBytes can return apart from 0. The widest, 8 bytes, just fills one
    // sample slot, so a larger texel would need larger slots as well.
    switch (bytes) {
    case 1:
        return VK_FORMAT_R8_UINT;
    case 2:
        return VK_FORMAT_R16_UINT;
    case 4:
        return VK_FORMAT_R32_UINT;
    case 8:
        return VK_FORMAT_R32G32_UINT;
    default:
        return 0;
    }
}

// Takes the length in bytes, as sizeof gives it for the built-in arrays, and validates it in
// words. Returns null on any failure; a module that is returned belongs to the caller, who
// destroys it once the pipeline is made.
VkShaderModule helperModule(const LavapipeDevice &dev, const Functions &fn, const uint32_t *words,
                            size_t bytes) {
    if (!moduleIsValid(words, bytes / 4, nullptr))
        return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo mi{};
    mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    mi.codeSize = bytes;
    mi.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (fn.vkCreateShaderModule(dev.device, &mi, kalLavapipeObjectAllocator(), &m) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return m;
}

/* A compute pipeline of one of the executor's own programs. */
bool helperComputePipeline(const LavapipeDevice &dev, const Functions &fn, const uint32_t *words,
                           size_t bytes, VkPipelineLayout layout, VkPipeline *out) {
    const VkShaderModule m = helperModule(dev, fn, words, bytes);
    if (m == VK_NULL_HANDLE)
        return false;
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = m;
    ci.stage.pName = "main";
    ci.layout = layout;
    const bool made =
        fn.vkCreateComputePipelines(dev.device, VK_NULL_HANDLE, 1, &ci, nullptr, out) == VK_SUCCESS;
    fn.vkDestroyShaderModule(dev.device, m, kalLavapipeObjectAllocator());
    return made;
}

/* A set layout of the given descriptor kinds at bindings 0, 1, ... and a
 * pipeline layout of it with the extent as push constants. */
bool helperLayout(const LavapipeDevice &dev, const Functions &fn,
                  const std::vector<VkDescriptorType> &kinds, VkShaderStageFlags stage,
                  VkDescriptorSetLayout *set, VkPipelineLayout *layout) {
    // The position in `kinds` is the binding number, so the order of the list at the call has to
    // match the bindings in the helper program.
    std::vector<VkDescriptorSetLayoutBinding> b(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
        b[i] = {static_cast<uint32_t>(i), kinds[i], 1, stage, nullptr};
    VkDescriptorSetLayoutCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    si.bindingCount = static_cast<uint32_t>(b.size());
    si.pBindings = b.data();
    if (fn.vkCreateDescriptorSetLayout(dev.device, &si, nullptr, set) != VK_SUCCESS)
        return false;
    // The range is visible to the one stage given, and the push commands that use this layout name
    // the same stage.
    const VkPushConstantRange push{stage, 0, sizeof(SampleExtent)};
    VkPipelineLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    li.setLayoutCount = 1;
    li.pSetLayouts = set;
    li.pushConstantRangeCount = 1;
    li.pPushConstantRanges = &push;
    return fn.vkCreatePipelineLayout(dev.device, &li, nullptr, layout) == VK_SUCCESS;
}

/* The read dispatch and the layouts of both helpers, made once. */
bool sampleHelpers(const LavapipeDevice &dev, Cache &c) {
    const Functions &fn = c.fn;
    // The dispatch is created last, so its handle proves that the steps before it succeeded. After
    // a failure the handles made so far stay in the cache and the next multisampled draw continues
    // with what is still missing.
    if (c.read != VK_NULL_HANDLE)
        return true;
    if (c.fillLayout == VK_NULL_HANDLE &&
        !helperLayout(dev, fn, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, VK_SHADER_STAGE_FRAGMENT_BIT,
                      &c.fillSet, &c.fillLayout))
        return false;
    if (c.readLayout == VK_NULL_HANDLE &&
        !helperLayout(
            dev, fn, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
            VK_SHADER_STAGE_COMPUTE_BIT, &c.readSet, &c.readLayout))
        return false;
    if (c.nearest == VK_NULL_HANDLE) {
        // Zero-filled create info means nearest filtering and no comparison, so nothing is blended
        // between texels. The depth read uses the same sampler, which is why multisampledDepth
        // relies on this function having run first.
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        if (fn.vkCreateSampler(dev.device, &si, nullptr, &c.nearest) != VK_SUCCESS)
            return false;
    }
    return helperComputePipeline(dev, fn, kal_ms_read_comp, sizeof kal_ms_read_comp, c.readLayout,
                                 &c.read);
}

/* A fill pipeline of the one-attachment pass `pass`: the helper vertex
 * program's full-target triangle, the fragment program `frag` and every
 * sample rasterised; depth and stencil state only for a depth fill. */
VkPipeline fillPipelineOf(const LavapipeDevice &dev, const Functions &fn, VkPipelineLayout layout,
                          VkRenderPass pass, const uint32_t *frag, size_t fragBytes,
                          uint32_t samples, const VkPipelineColorBlendStateCreateInfo &cb,
                          const VkPipelineDepthStencilStateCreateInfo *ds) {
    // Both modules are requested before either is checked. If one is null the pipeline is not
    // attempted, and the other is still destroyed at the end.
    VkShaderModule modules[2] = {helperModule(dev, fn, kal_ms_fill_vert, sizeof kal_ms_fill_vert),
                                 helperModule(dev, fn, frag, fragBytes)};
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = modules[i];
        stages[i].pName = "main";
    }
    // No bindings and no attributes: the corners come from the vertex program itself, so the
    // fill's draw needs no vertex buffer.
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo ia{};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Sample shading is not turned on in this state, and the sample mask stays null so that none
    // of the samples is held back.
    ms.rasterizationSamples = static_cast<VkSampleCountFlagBits>(samples);
    const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{};
    dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dynamics;
    VkGraphicsPipelineCreateInfo gi{};
    gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gi.stageCount = 2;
    gi.pStages = stages;
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pDepthStencilState = ds;
    gi.pColorBlendState = &cb;
    gi.pDynamicState = &dy;
    gi.layout = layout;
    gi.renderPass = pass;
    VkPipeline pipe = VK_NULL_HANDLE;
    const bool made = modules[0] != VK_NULL_HANDLE && modules[1] != VK_NULL_HANDLE &&
                      fn.vkCreateGraphicsPipelines(dev.device, VK_NULL_HANDLE, 1, &gi, nullptr,
                                                   &pipe) == VK_SUCCESS;
    for (VkShaderModule m : modules)
        if (m != VK_NULL_HANDLE)
            fn.vkDestroyShaderModule(dev.device, m, kalLavapipeObjectAllocator());
    return made ? pipe : VK_NULL_HANDLE;
}

/* The fill pass and pipeline of an unsigned format, made once. */
bool fillPipeline(const LavapipeDevice &dev, Cache &c, uint32_t rawFormat, uint32_t samples) {
    const Functions &fn = c.fn;
    // A pipeline found here was made for the same sample count, because drawLocked lets just one
    // multisampled count through. The pass is entered in the cache before the pipeline, so the
    // pipeline's presence means that both exist.
    if (c.fills.count(rawFormat) != 0)
        return true;
    VkAttachmentDescription att{};
    att.format = static_cast<VkFormat>(rawFormat);
    att.samples = static_cast<VkSampleCountFlagBits>(samples);
    // The old contents can be dropped, and the image may come from the undefined layout, because
    // the triangle covers the whole target and writes each sample. The final layout is the one the
    // draw's own pass expects.
    att.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (fn.vkCreateRenderPass(dev.device, &rci, nullptr, &pass) != VK_SUCCESS)
        return false;
    c.fillPasses[rawFormat] = pass;
    VkPipelineColorBlendAttachmentState blend{};
    // Blending stays off and the channels are written as they are, so the integer bits arrive
    // unchanged. Channels the format lacks are ignored.
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    VkPipeline pipe = fillPipelineOf(dev, fn, c.fillLayout, pass, kal_ms_fill_frag,
                                     sizeof kal_ms_fill_frag, samples, cb, nullptr);
    if (pipe == VK_NULL_HANDLE)
        return false;
    c.fills[rawFormat] = pipe;
    return true;
}

/* One multisampled target's way in and out: its view as unsigned
 * integers, the buffer of its samples and the two descriptor sets. */
struct SampleTraffic {
    // A view of the same image that the draw sees in its real format. The fill renders into it and
    // the read samples from it.
    VkImageView raw = VK_NULL_HANDLE;
    uint32_t rawFormat = 0;
    HostBuffer samples;
    VkDescriptorSet fill = VK_NULL_HANDLE, read = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
};

/* Texels (bpp bytes a sample) into a buffer of one uvec2 a sample, and
 * back. */
void packSamples(const std::vector<uint8_t> &texels, uint32_t bpp, uint8_t *slots) {
    // Sample i starts at byte i * 8 of the slots. For a 4-byte format sample 3 is copied from byte
    // 12 of the texels to byte 24 of the slots, where bytes 28 to 31 stay zero from the buffer's
    // creation. `bpp` must not be 0 or more than 8.
    for (size_t i = 0; i < texels.size() / bpp; ++i)
        std::memcpy(slots + i * kSampleSlotBytes, &texels[i * bpp], bpp);
}
void unpackSamples(const uint8_t *slots, uint32_t bpp, std::vector<uint8_t> *texels) {
    // The length of `texels` decides how many samples are taken, so the vector must already have
    // its full size. The unused bytes of each slot are dropped.
    for (size_t i = 0; i < texels->size() / bpp; ++i)
        std::memcpy(&(*texels)[i * bpp], slots + i * kSampleSlotBytes, bpp);
}

/* A depth-stencil sample as the helper programs see it: the depth as a
 * float's bits, the stencil beside it. The depth travels as a float (the
 * value lavapipe's depth tests compare) and comes back rounded to the
 * format's nearest step. */
float depthValue(const DrawDepth &z, size_t i) {
    // A D16 value of 65535 becomes 1.0 and 16384 becomes about 0.250004. The division is done in
    // double and rounded to float once.
    if (z.vkFormat == VK_FORMAT_D16_UNORM) {
        uint16_t h = 0;
        std::memcpy(&h, &z.depth[i * 2], 2);
        return static_cast<float>(h / 65535.0);
    }
    uint32_t v = 0;
    std::memcpy(&v, &z.depth[i * 4], 4);
    // The top byte of the word is masked off, as the 24 depth bits sit below it. Between 0.5 and 1
    // floats are 2^-24 apart, slightly finer than the format's step of 1/16777215, so the rounding
    // in setDepthValue finds the original step again.
    if (z.vkFormat == VK_FORMAT_D24_UNORM_S8_UINT)
        return static_cast<float>((v & 0xFFFFFFu) / 16777215.0);
    float f = 0;
    std::memcpy(&f, &v, 4);
    return f;
}
// The inverse of depthValue. Rounding to nearest rather than truncating matters: a value that came
// out a hair below its step would otherwise drop to the step beneath. For D24 the top byte of the
// word is written as 0. The depth is expected to lie between 0 and 1 for the two integer formats.
void setDepthValue(DrawDepth *z, size_t i, float f) {
    if (z->vkFormat == VK_FORMAT_D16_UNORM) {
        const uint16_t h = static_cast<uint16_t>(std::lround(static_cast<double>(f) * 65535.0));
        std::memcpy(&z->depth[i * 2], &h, 2);
    } else if (z->vkFormat == VK_FORMAT_D24_UNORM_S8_UINT) {
        const uint32_t v = static_cast<uint32_t>(std::lround(static_cast<double>(f) * 16777215.0));
        std::memcpy(&z->depth[i * 4], &v, 4);
    } else {
        std::memcpy(&z->depth[i * 4], &f, 4);
    }
}
// Writes whole slots, the float in bytes 0 to 3 and the stencil in bytes 4 to 7, so sample 2 fills
// bytes 16 to 23. An empty stencil vector stands for a format without stencil and gives 0.
void packDepthSamples(const DrawDepth &z, size_t count, uint8_t *slots) {
    for (size_t i = 0; i < count; ++i) {
        const float f = depthValue(z, i);
        const uint32_t stencil = z.stencil.empty() ? 0u : z.stencil[i];
        std::memcpy(slots + i * kSampleSlotBytes, &f, 4);
        std::memcpy(slots + i * kSampleSlotBytes + 4, &stencil, 4);
    }
}
void unpackDepthSamples(const uint8_t *slots, DrawDepth *z) {
    // The count follows from the vector that is written to, which must keep the size it had when
    // the samples were packed.
    const size_t count = z->depth.size() / depthBytes(z->vkFormat);
    for (size_t i = 0; i < count; ++i) {
        float f = 0;
        uint32_t stencil = 0;
        std::memcpy(&f, slots + i * kSampleSlotBytes, 4);
        std::memcpy(&stencil, slots + i * kSampleSlotBytes + 4, 4);
        setDepthValue(z, i, f);
        // Without a stencil vector the second half of the slot is ignored. With one, its low byte
        // is the stencil value.
        if (!z->stencil.empty())
            z->stencil[i] = static_cast<uint8_t>(stencil);
    }
}

/* The depth read dispatch and its layout, made once. */
bool depthHelpers(const LavapipeDevice &dev, Cache &c) {
    const Functions &fn = c.fn;
    // Same scheme as sampleHelpers: the pipeline is made last, so its handle stands for the layout
    // as well.
    if (c.depthRead != VK_NULL_HANDLE)
        return true;
    if (c.depthReadLayout == VK_NULL_HANDLE &&
        !helperLayout(dev, fn,
                      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                      VK_SHADER_STAGE_COMPUTE_BIT, &c.depthReadSet, &c.depthReadLayout))
        return false;
    return helperComputePipeline(dev, fn, kal_ms_depth_read_comp, sizeof kal_ms_depth_read_comp,
                                 c.depthReadLayout, &c.depthRead);
}

/* The depth fill pass and pipeline of a depth format, made once: every
 * sample's depth and stencil written from the buffer whatever they held. */
bool depthFillPipeline(const LavapipeDevice &dev, Cache &c, uint32_t format, uint32_t samples) {
    const Functions &fn = c.fn;
    if (c.depthFills.count(format) != 0)
        return true;
    VkAttachmentDescription att = depthAttachment(format, samples);
    // Each sample is about to be overwritten, so the loads of the shared description are replaced
    // and the image may start undefined. The stores and the final layout are kept, since the
    // draw's pass loads what the fill wrote.
    att.loadOp = att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.pDepthStencilAttachment = &ref;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (fn.vkCreateRenderPass(dev.device, &rci, nullptr, &pass) != VK_SUCCESS)
        return false;
    c.depthFillPasses[format] = pass;
    // Replace is set for the three outcomes, so a sample takes the new stencil value whatever the
    // tests say. The fixed reference is 0; with shader stencil export, which multisampledDepth
    // demands of the device, a fragment program can supply the value itself.
    const VkStencilOpState replace{VK_STENCIL_OP_REPLACE,
                                   VK_STENCIL_OP_REPLACE,
                                   VK_STENCIL_OP_REPLACE,
                                   VK_COMPARE_OP_ALWAYS,
                                   0xFF,
                                   0xFF,
                                   0};
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Vulkan writes depth only while the depth test is enabled, so the test is on and made to pass
    // by the compare operation below.
    ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
    ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    ds.stencilTestEnable = hasStencil(format) ? VK_TRUE : VK_FALSE;
    ds.front = ds.back = replace;
    // Zero attachments, as the pass has no colour target, but the pipeline helper takes the state
    // by reference in either case.
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    VkPipeline pipe = fillPipelineOf(dev, fn, c.fillLayout, pass, kal_ms_depth_fill_frag,
                                     sizeof kal_ms_depth_fill_frag, samples, cb, &ds);
    if (pipe == VK_NULL_HANDLE)
        return false;
    c.depthFills[format] = pipe;
    return true;
}

/* A multisampled depth-stencil target: the image, its aspects' views, its
 * samples' buffer (the texels packed in) and its fill's and read's sets. */
bool multisampledDepth(const LavapipeDevice &dev, Cache &c, Run &run, const DrawDescription &d,
                       DepthImage &z, std::string *why) {
    const Functions &fn = c.fn;
    const uint32_t f = d.depth.vkFormat;
    *why = "lavapipe refused the draw's multisampled depth target";
    // The depth fill uses the colour fill's layout, and the sets below come from the Run's pool
    // and use the shared sampler. sampleHelpers and multisampledTargets must therefore have run
    // before this, also for a draw without colour targets.
    if (!dev.stencilExport || !depthHelpers(dev, c) || !depthFillPipeline(dev, c, f, d.samples))
        return false;
    z.multi = true;
    z.aspects = VK_IMAGE_ASPECT_DEPTH_BIT |
                (hasStencil(f) ? VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u);
    if (!run.image(f, d.width, d.height, &z.image, &z.view,
                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   z.aspects, d.samples))
        return false;
    // The sampled views need one aspect each, because a descriptor may not read depth and stencil
    // through one view. The combined view made above remains the attachment.
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = z.image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = static_cast<VkFormat>(f);
    vci.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    if (fn.vkCreateImageView(dev.device, &vci, kalLavapipeObjectAllocator(), &z.depthView) !=
        VK_SUCCESS)
        return false;
    // Handing each view to the Run at once keeps it from being lost when a later step fails.
    run.views.push_back(z.depthView);
    if (hasStencil(f)) {
        vci.subresourceRange.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
        if (fn.vkCreateImageView(dev.device, &vci, kalLavapipeObjectAllocator(), &z.stencilView) !=
            VK_SUCCESS)
            return false;
        run.views.push_back(z.stencilView);
    } else if (!run.image(VK_FORMAT_R8_UINT, 1, 1, &z.stencilStandIn, &z.stencilView,
                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                          VK_IMAGE_ASPECT_COLOR_BIT, d.samples)) {
        return false;
    }
    // One slot for each sample of each pixel, taken from the depth vector whose length drawLocked
    // has checked.
    const size_t count = d.depth.depth.size() / depthBytes(f);
    if (!run.buffer({}, count * kSampleSlotBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &z.samples))
        return false;
    packDepthSamples(d.depth, count, z.samples.bytes);
    const VkDescriptorSetLayout layouts[2] = {c.fillSet, c.depthReadSet};
    VkDescriptorSet sets[2] = {};
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    // multisampledTargets made this pool with room for two sets beyond those of the colour
    // targets, and these are the two.
    ai.descriptorPool = run.pool;
    ai.descriptorSetCount = 2;
    ai.pSetLayouts = layouts;
    if (fn.vkAllocateDescriptorSets(dev.device, &ai, sets) != VK_SUCCESS)
        return false;
    z.fillSet = sets[0];
    z.readSet = sets[1];
    // The same buffer is bound to both sets: the fill reads the samples from it and the read
    // dispatch later writes the results over them.
    const VkDescriptorBufferInfo buffer{z.samples.buffer, 0, VK_WHOLE_SIZE};
    const VkDescriptorImageInfo depthImage{c.nearest, z.depthView,
                                           VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
    // The layout named here must be the one the image is in when the dispatch runs.
    // recordDepthRead moves the depth image, or the small image in place of the stencil, to
    // exactly these layouts.
    const VkDescriptorImageInfo stencilImage{c.nearest, z.stencilView,
                                             hasStencil(f)
                                                 ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                 : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w[4]{};
    // The defaults describe an image of the read set at binding 0, and the lines below change what
    // differs. The outcome is the buffer at binding 0 of the fill set, and depth, stencil and
    // buffer at bindings 0, 1 and 2 of the read set.
    for (VkWriteDescriptorSet &x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.descriptorCount = 1;
        x.dstSet = z.readSet;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    w[0].dstSet = z.fillSet;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[0].pBufferInfo = &buffer;
    w[1].pImageInfo = &depthImage;
    w[2].dstBinding = 1;
    w[2].pImageInfo = &stencilImage;
    w[3].dstBinding = 2;
    w[3].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[3].pBufferInfo = &buffer;
    fn.vkUpdateDescriptorSets(dev.device, 4, w, 0, nullptr);
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    // Present since depthFillPipeline succeeded above for this format. recordDepthFill begins the
    // same pass with this framebuffer.
    fi.renderPass = c.depthFillPasses[f];
    fi.attachmentCount = 1;
    fi.pAttachments = &z.view;
    fi.width = d.width;
    fi.height = d.height;
    fi.layers = 1;
    if (fn.vkCreateFramebuffer(dev.device, &fi, kalLavapipeObjectAllocator(), &z.fillFramebuffer) !=
        VK_SUCCESS)
        return false;
    run.fillFramebuffers.push_back(z.fillFramebuffer);
    // The reason was written in advance to cover each early return above, so it has to be cleared
    // once nothing has failed.
    why->clear();
    return true;
}

/* Before the draw: every depth and stencil sample written from the
 * buffer. */
void recordDepthFill(const Cache &c, VkCommandBuffer cb, const DrawDescription &d,
                     const DepthImage &z) {
    const Functions &fn = c.fn;
    const SampleExtent extent{d.width, d.height, d.samples};
    // The full depth range from 0 to 1 over the whole target. The fill uses its own rectangles,
    // and drawLocked sets the draw's after it.
    const VkViewport viewport{0, 0, float(d.width), float(d.height), 0, 1};
    const VkRect2D all{{0, 0}, {d.width, d.height}};
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = c.depthFillPasses.at(d.depth.vkFormat);
    rb.framebuffer = z.fillFramebuffer;
    rb.renderArea = all;
    fn.vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, c.depthFills.at(d.depth.vkFormat));
    fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, c.fillLayout, 0, 1, &z.fillSet,
                               0, nullptr);
    fn.vkCmdPushConstants(cb, c.fillLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof extent,
                          &extent);
    fn.vkCmdSetViewport(cb, 0, 1, &viewport);
    fn.vkCmdSetScissor(cb, 0, 1, &all);
    // Three vertices without a buffer: the single triangle of the helper vertex program that
    // covers the whole target.
    fn.vkCmdDraw(cb, 3, 1, 0, 0);
    fn.vkCmdEndRenderPass(cb);
    // The layout stays the same; the barrier is there for the memory. Without it the draw's load
    // and depth tests could run before the fill's writes are visible to them.
    imageBarrier(fn, cb, z.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                 VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                 VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                 z.aspects);
}

/* After the draw: every depth and stencil sample read into the buffer. */
void recordDepthRead(const Cache &c, VkCommandBuffer cb, const DrawDescription &d,
                     const DepthImage &z) {
    const Functions &fn = c.fn;
    const SampleExtent extent{d.width, d.height, d.samples};
    constexpr uint32_t kGroup = 8; /* ms_depth_read.comp's workgroup side */
    // Waits for the draw's depth writes and moves the image to the layout that its descriptors
    // name for sampling.
    imageBarrier(fn, cb, z.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                 VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                 z.aspects);
    // A format without stencil still needs something at the stencil binding. The image put there
    // was never written, so it comes from the undefined layout and its contents mean nothing; its
    // result is dropped when the samples are unpacked.
    if (z.stencilStandIn != VK_NULL_HANDLE)
        imageBarrier(fn, cb, z.stencilStandIn, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT);
    fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.depthRead);
    fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.depthReadLayout, 0, 1,
                               &z.readSet, 0, nullptr);
    fn.vkCmdPushConstants(cb, c.depthReadLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof extent,
                          &extent);
    // Rounds up so that the edges are covered: a width of 10 gives (10 + 7) / 8 = 2 groups, where
    // plain division would leave out the last two columns.
    fn.vkCmdDispatch(cb, (d.width + kGroup - 1) / kGroup, (d.height + kGroup - 1) / kGroup, 1);
    // The mapped buffer is read by the CPU after the wait, and this makes the dispatch's writes
    // available to the host.
    VkMemoryBarrier m{};
    m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    m.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                            1, &m, 0, nullptr, 0, nullptr);
}

/* The multisampled images of a draw's targets, each with its view as
 * unsigned integers, its buffer of samples (the texels packed in) and the
 * descriptor sets and framebuffer of its fill and read. */
bool multisampledTargets(const LavapipeDevice &dev, Cache &c, Run &run, const DrawDescription &d,
                         std::vector<VkImage> &images, std::vector<VkImageView> &views,
                         std::vector<SampleTraffic> &traffic, std::string *why) {
    const Functions &fn = c.fn;
    const uint32_t n = static_cast<uint32_t>(d.targets.size());
    /* Two sets a target and two for the depth-stencil target: a buffer
     * each, and up to two images of the reads. */
    const uint32_t sets = 2 * n + 2;
    // With three colour targets this is 8 sets. Each set has one buffer, so the buffers fit
    // exactly. Images are fewer: one for each colour read and two for the depth read, 5 in this
    // case. Keeping room for the depth target also makes the pool valid when there are no colour
    // targets.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, sets},
                                          {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = sets;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (fn.vkCreateDescriptorPool(dev.device, &pi, kalLavapipeObjectAllocator(), &run.pool) !=
        VK_SUCCESS) {
        *why = "lavapipe refused the descriptors of multisampled targets";
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const DrawTarget &t = d.targets[i];
        SampleTraffic &tr = traffic[i];
        const uint32_t bpp = targetBytes(t.vkFormat);
        tr.rawFormat = rawFormatOf(bpp);
        // drawLocked has already refused formats of size 0, so the division is defined here.
        const size_t count = t.texels.size() / bpp;
        if (tr.rawFormat == 0 || !fillPipeline(dev, c, tr.rawFormat, d.samples) ||
            !run.image(t.vkFormat, d.width, d.height, &images[i], &views[i],
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT, d.samples,
                       tr.rawFormat, &tr.raw) ||
            !run.buffer({}, count * kSampleSlotBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                        &tr.samples)) {
            *why = "lavapipe refused the draw's multisampled targets";
            return false;
        }
        // Written straight into mapped memory. Submitting the command buffer later makes these
        // writes visible to the device, so no barrier is recorded for them.
        packSamples(t.texels, bpp, tr.samples.bytes);
        const VkDescriptorSetLayout layouts[2] = {c.fillSet, c.readSet};
        VkDescriptorSet sets[2] = {};
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = run.pool;
        ai.descriptorSetCount = 2;
        ai.pSetLayouts = layouts;
        if (fn.vkAllocateDescriptorSets(dev.device, &ai, sets) != VK_SUCCESS) {
            *why = "lavapipe refused the descriptors of multisampled targets";
            return false;
        }
        tr.fill = sets[0];
        tr.read = sets[1];
        const VkDescriptorBufferInfo buffer{tr.samples.buffer, 0, VK_WHOLE_SIZE};
        // recordReads must bring the image to this layout before its dispatch.
        const VkDescriptorImageInfo image{c.nearest, tr.raw,
                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w[3]{};
        for (VkWriteDescriptorSet &x : w) {
            x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            x.descriptorCount = 1;
        }
        // The fill set has the buffer at binding 0. The read set has the image at binding 0 and
        // the same buffer at binding 1, in the order the layouts were made with in sampleHelpers.
        w[0].dstSet = tr.fill;
        w[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[0].pBufferInfo = &buffer;
        w[1].dstSet = tr.read;
        w[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w[1].pImageInfo = &image;
        w[2].dstSet = tr.read;
        w[2].dstBinding = 1;
        w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[2].pBufferInfo = &buffer;
        fn.vkUpdateDescriptorSets(dev.device, 3, w, 0, nullptr);
        VkFramebufferCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        // The framebuffer is built on the view as unsigned integers, since the fill pass has that
        // format; the draw's own framebuffer uses the typed view of the same image.
        fi.renderPass = c.fillPasses[tr.rawFormat];
        fi.attachmentCount = 1;
        fi.pAttachments = &tr.raw;
        fi.width = d.width;
        fi.height = d.height;
        fi.layers = 1;
        if (fn.vkCreateFramebuffer(dev.device, &fi, kalLavapipeObjectAllocator(),
                                   &tr.framebuffer) != VK_SUCCESS) {
            *why = "lavapipe refused the framebuffer of a multisampled target";
            return false;
        }
        run.fillFramebuffers.push_back(tr.framebuffer);
    }
    return true;
}

/* Before the draw: every sample of each multisampled target written from
 * its buffer, the target left ready to be drawn into. */
void recordFills(const Cache &c, VkCommandBuffer cb, const DrawDescription &d,
                 const std::vector<VkImage> &images, const std::vector<SampleTraffic> &traffic) {
    const Functions &fn = c.fn;
    const SampleExtent extent{d.width, d.height, d.samples};
    const VkViewport viewport{0, 0, float(d.width), float(d.height), 0, 1};
    const VkRect2D all{{0, 0}, {d.width, d.height}};
    // One pass for each target rather than one for all, because the targets may differ in texel
    // size and so in pass and pipeline. `traffic` and `images` run in step.
    for (size_t i = 0; i < traffic.size(); ++i) {
        const SampleTraffic &tr = traffic[i];
        VkRenderPassBeginInfo rb{};
        rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rb.renderPass = c.fillPasses.at(tr.rawFormat);
        rb.framebuffer = tr.framebuffer;
        rb.renderArea = all;
        fn.vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
        fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, c.fills.at(tr.rawFormat));
        fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, c.fillLayout, 0, 1,
                                   &tr.fill, 0, nullptr);
        fn.vkCmdPushConstants(cb, c.fillLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof extent,
                              &extent);
        fn.vkCmdSetViewport(cb, 0, 1, &viewport);
        fn.vkCmdSetScissor(cb, 0, 1, &all);
        fn.vkCmdDraw(cb, 3, 1, 0, 0);
        fn.vkCmdEndRenderPass(cb);
        // Same layout on both sides, again for the memory alone: the draw loads and may blend with
        // what was just written through the other view.
        imageBarrier(fn, cb, images[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    }
}

/* After the draw: every sample of each multisampled target read into its
 * buffer, made visible to the host. */
void recordReads(const Cache &c, VkCommandBuffer cb, const DrawDescription &d,
                 const std::vector<VkImage> &images, const std::vector<SampleTraffic> &traffic) {
    const Functions &fn = c.fn;
    const SampleExtent extent{d.width, d.height, d.samples};
    constexpr uint32_t kGroup = 8; /* ms_read.comp's workgroup side */
    for (size_t i = 0; i < traffic.size(); ++i) {
        // The draw's pass leaves the image as a colour attachment. This waits for its writes and
        // moves it to the layout the read set expects.
        imageBarrier(fn, cb, images[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_ACCESS_SHADER_READ_BIT);
        fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.read);
        fn.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, c.readLayout, 0, 1,
                                   &traffic[i].read, 0, nullptr);
        fn.vkCmdPushConstants(cb, c.readLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof extent,
                              &extent);
        fn.vkCmdDispatch(cb, (d.width + kGroup - 1) / kGroup, (d.height + kGroup - 1) / kGroup, 1);
    }
    // One barrier after the loop covers the whole batch. None is needed between the dispatches, as
    // each writes the buffer of its own target.
    VkMemoryBarrier m{};
    m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    m.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    fn.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                            1, &m, 0, nullptr, 0, nullptr);
}

// The whole draw, with the lavapipe lock held by the caller. It checks the description, finds or
// makes the kept objects, makes the draw's own objects, then records uploads, the pass and the
// downloads, submits, waits and copies the results into `d`. Targets and depth are written at the
// very end, so they keep their old contents on any failure. `why` has to arrive empty, since
// pipeline() depends on it.
bool drawLocked(const LavapipeDevice &dev, Cache &c, DrawDescription &d,
                const GraphicsProgram &prog, std::string *why) {
    if (d.width == 0 || d.height == 0) {
        *why = "a draw without an area";
        return false;
    }
    // Layers and samples are not combined: the multisampled images, views and framebuffers are
    // made with a single layer.
    if (d.layers == 0 || (d.layers > 1 && d.samples > 1)) {
        *why = "a layered draw the shader core does not take (" + std::to_string(d.layers) +
               " layers of " + std::to_string(d.samples) + " samples)";
        return false;
    }
    const uint32_t zBytes = depthBytes(d.depth.vkFormat);
    // Widened before multiplying, so large targets do not overflow 32 bits. A 64 by 64 target of
    // one layer, four samples and 4 bytes a texel needs 64 * 64 * 4 * 4 = 65536 bytes; a stencil
    // of the same extent needs 16384.
    const size_t area = static_cast<size_t>(d.width) * d.height * d.layers;
    if (d.depth.vkFormat != 0 &&
        (zBytes == 0 || d.depth.depth.size() != area * d.samples * zBytes ||
         (hasStencil(d.depth.vkFormat) && d.depth.stencil.size() != area * d.samples))) {
        *why = "a depth target the shader core does not take";
        return false;
    }
    // Restricting the counts to 1 and kMultisampleCount is what allows the fill passes and
    // pipelines to be kept by format alone.
    if (d.samples != 1 && d.samples != kMultisampleCount) {
        *why = "a multisampled draw the shader core does not take";
        return false;
    }
    // The exact size is demanded because the same lengths are used later for the staging buffers
    // and for the copies back into these vectors.
    for (const DrawTarget &t : d.targets) {
        const uint32_t bpp = targetBytes(t.vkFormat);
        if (bpp == 0) {
            *why = "a render-target format the shader core does not draw into";
            return false;
        }
        if (t.texels.size() != area * d.samples * bpp) {
            *why = "target texels of the wrong size";
            return false;
        }
    }
    const bool multi = d.samples > 1;
    if (multi && !sampleHelpers(dev, c)) {
        *why = "lavapipe refused the programs of multisampled targets";
        return false;
    }
    // The pass and pipeline come before any image or buffer, so a state that lavapipe refuses
    // costs little. Both are kept for later draws.
    VkRenderPass pass = VK_NULL_HANDLE;
    if (!renderPass(dev, c, d, &pass)) {
        *why = "lavapipe refused the draw's render pass";
        return false;
    }
    VkPipeline pipe = VK_NULL_HANDLE;
    if (!pipeline(dev, c, d, prog, pass, &pipe, why))
        return false;
    // Created once and kept in the cache; the draws share it, which the lavapipe lock makes
    // possible.
    if (c.pool == VK_NULL_HANDLE) {
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        if (c.fn.vkCreateCommandPool(dev.device, &pi, nullptr, &c.pool) != VK_SUCCESS) {
            *why = "lavapipe refused a command pool";
            return false;
        }
    }
    if (c.occlusion == VK_NULL_HANDLE) {
        VkQueryPoolCreateInfo qi{};
        qi.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qi.queryType = VK_QUERY_TYPE_OCCLUSION;
        qi.queryCount = 1;
        if (c.fn.vkCreateQueryPool(dev.device, &qi, nullptr, &c.occlusion) != VK_SUCCESS) {
            *why = "lavapipe refused an occlusion query";
            return false;
        }
    }
    // From here on each return destroys what the draw has made. `resources` is declared after it
    // and so goes first.
    Run run(dev, c.fn);
    const Functions &fn = c.fn;
    ResourceSet resources;
    if (!makeDrawResources(d, resources, why))
        return false;
    // Sized for the colour targets in any case. `staging` is filled for single-sampled draws and
    // `traffic` for multisampled ones; the unused one stays empty or null.
    std::vector<VkImage> images(d.targets.size());
    std::vector<VkImageView> views(d.targets.size());
    std::vector<HostBuffer> staging(d.targets.size());
    std::vector<SampleTraffic> traffic(multi ? d.targets.size() : 0);
    for (size_t i = 0; i < d.targets.size() && !multi; ++i)
        if (!run.image(d.targets[i].vkFormat, d.width, d.height, &images[i], &views[i],
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT, 1, 0,
                       nullptr, d.layers) ||
            !run.buffer(d.targets[i].texels, d.targets[i].texels.size(),
                        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                        &staging[i])) {
            *why = "lavapipe refused the draw's targets";
            return false;
        }
    // Also called when a multisampled draw has no colour target, because it makes the descriptor
    // pool from which the depth target takes its sets.
    if (multi && !multisampledTargets(dev, c, run, d, images, views, traffic, why))
        return false;
    DepthImage depth;
    if (d.depth.vkFormat != 0 && multi) {
        if (!multisampledDepth(dev, c, run, d, depth, why))
            return false;
    } else if (d.depth.vkFormat != 0 && !depth.make(run, d)) {
        *why = "lavapipe refused the draw's depth target";
        return false;
    }
    // One buffer for each binding entry, in the same order, so that the loop that binds them can
    // use the entry's binding number with the buffer at the same index.
    std::vector<HostBuffer> vertex(d.bindings.size());
    for (size_t i = 0; i < d.bindings.size(); ++i)
        if (!run.buffer(d.bindings[i].bytes, d.bindings[i].bytes.size(),
                        VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertex[i])) {
            *why = "lavapipe refused a vertex buffer";
            return false;
        }
    HostBuffer index;
    if (d.indexed &&
        !run.buffer(d.indices, d.indices.size(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &index)) {
        *why = "lavapipe refused the index buffer";
        return false;
    }
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = pass;
    // The depth view goes last, at the index that renderPass gave the depth attachment. `views` is
    // used for nothing but the framebuffer after this, so its length is the attachment count.
    if (depth.view != VK_NULL_HANDLE)
        views.push_back(depth.view);
    fi.attachmentCount = static_cast<uint32_t>(views.size());
    fi.pAttachments = views.data();
    fi.width = d.width;
    fi.height = d.height;
    fi.layers = d.layers;
    if (fn.vkCreateFramebuffer(dev.device, &fi, kalLavapipeObjectAllocator(), &run.framebuffer) !=
        VK_SUCCESS) {
        *why = "lavapipe refused the framebuffer";
        return false;
    }
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = c.pool;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (fn.vkAllocateCommandBuffers(dev.device, &ai, &cb) != VK_SUCCESS) {
        *why = "lavapipe refused a command buffer";
        return false;
    }
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    fn.vkBeginCommandBuffer(cb, &bi);
    // Covers the full extent and all layers with tightly packed rows, which is how the texel
    // vectors are laid out. The same region serves the upload and the download.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, d.layers};
    region.imageExtent = {d.width, d.height, 1};
    // Fills and uploads have to be recorded before the draw's pass begins: the fills are passes of
    // their own, and copies are not allowed inside one.
    if (multi)
        recordFills(c, cb, d, images, traffic);
    if (depth.multi)
        recordDepthFill(c, cb, d, depth);
    for (size_t i = 0; i < images.size() && !multi; ++i) {
        imageBarrier(fn, cb, images[i], VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        fn.vkCmdCopyBufferToImage(cb, staging[i].buffer, images[i],
                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        imageBarrier(fn, cb, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    }
    resources.recordUploads(cb);
    depth.upload(fn, cb, d);
    // A query must be reset before each use, and Vulkan allows the reset only outside a render
    // pass, so it stands here and not beside the begin.
    fn.vkCmdResetQueryPool(cb, c.occlusion, 0, 1);
    VkRenderPassBeginInfo rb{};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = pass;
    rb.framebuffer = run.framebuffer;
    rb.renderArea = {{0, 0}, {d.width, d.height}};
    fn.vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
    fn.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    // Skipped for draws that use the empty layout, for which makeDrawResources made no set.
    if (!d.layout.empty() || pushBytesOf(d) != 0)
        resources.recordBind(cb, VK_PIPELINE_BIND_POINT_GRAPHICS);
    // Begun and ended within the same pass, as Vulkan requires. It encloses just the one draw, so
    // the fills do not count.
    fn.vkCmdBeginQuery(cb, c.occlusion, 0, 0);
    const VkViewport viewport{d.viewport[0], d.viewport[1], d.viewport[2],
                              d.viewport[3], d.viewport[4], d.viewport[5]};
    fn.vkCmdSetViewport(cb, 0, 1, &viewport);
    // The offset stays signed while width and height are converted to unsigned; a negative size
    // would turn into a huge one, so the description must not contain any.
    const VkRect2D scissor{
        {d.scissor[0], d.scissor[1]},
        {static_cast<uint32_t>(d.scissor[2]), static_cast<uint32_t>(d.scissor[3])}};
    fn.vkCmdSetScissor(cb, 0, 1, &scissor);
    fn.vkCmdSetBlendConstants(cb, d.blendConstants);
    // The offset is 0 because each buffer holds just the bytes of its own binding. Any offset
    // belongs in the bytes the caller supplies.
    for (size_t i = 0; i < d.bindings.size(); ++i) {
        const VkDeviceSize zero = 0;
        fn.vkCmdBindVertexBuffers(cb, d.bindings[i].binding, 1, &vertex[i].buffer, &zero);
    }
    // Anything other than 4 index bytes is taken as 16-bit indices. The first index is 0, so
    // `indices` must begin with the first one to draw.
    if (d.indexed) {
        fn.vkCmdBindIndexBuffer(cb, index.buffer, 0,
                                d.indexBytes == 4 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
        fn.vkCmdDrawIndexed(cb, d.count, d.instances, 0, d.vertexOffset, d.firstInstance);
    } else {
        // Without indices the same field serves as the first vertex, converted to unsigned.
        fn.vkCmdDraw(cb, d.count, d.instances, static_cast<uint32_t>(d.vertexOffset),
                     d.firstInstance);
    }
    fn.vkCmdEndQuery(cb, c.occlusion, 0);
    fn.vkCmdEndRenderPass(cb);
    // Recorded after the pass has ended, ahead of the target reads; nothing of it can be seen by
    // the host until the wait below.
    resources.recordDownloads(cb);
    if (multi)
        recordReads(c, cb, d, images, traffic);
    if (depth.multi)
        recordDepthRead(c, cb, d, depth);
    // The texels go back into the buffers they came from. The images end as transfer sources and
    // are destroyed afterwards, so they need no further transition.
    for (size_t i = 0; i < images.size() && !multi; ++i) {
        imageBarrier(fn, cb, images[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT);
        fn.vkCmdCopyImageToBuffer(cb, images[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                  staging[i].buffer, 1, &region);
    }
    depth.download(fn, cb, d);
    if (fn.vkEndCommandBuffer(cb) != VK_SUCCESS) {
        *why = "lavapipe could not record the draw";
        return false;
    }
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    // Waiting for the queue takes the place of a fence. It is what makes it valid to read the
    // mapped buffers below, to destroy the draw's objects on return, to use the single query
    // again, and to evict a kept pipeline in a later draw.
    if (fn.vkQueueSubmit(dev.queue, 1, &si, VK_NULL_HANDLE) != VK_SUCCESS ||
        fn.vkQueueWaitIdle(dev.queue) != VK_SUCCESS) {
        *why = "lavapipe failed the draw";
        return false;
    }
    uint64_t samples = 0;
    // The result is asked for as one 64-bit value. The queue is idle already, so the wait flag
    // causes no real delay.
    if (fn.vkGetQueryPoolResults(dev.device, c.occlusion, 0, 1, sizeof samples, &samples,
                                 sizeof samples,
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) != VK_SUCCESS) {
        *why = "lavapipe gave no occlusion count";
        return false;
    }
    d.samplesPassed = samples;
    char error[256] = {};
    // Taken before the targets are copied, so a failure here leaves the target texels and depth of
    // `d` as they were.
    if (resources.readBack(error, sizeof error) != KAL_SC_OK) {
        *why = error;
        return false;
    }
    // The copies run from mapped memory into vectors that already have the right length, as
    // checked at the start.
    for (size_t i = 0; i < d.targets.size(); ++i) {
        if (multi)
            unpackSamples(traffic[i].samples.bytes, targetBytes(d.targets[i].vkFormat),
                          &d.targets[i].texels);
        else
            std::memcpy(d.targets[i].texels.data(), staging[i].bytes, d.targets[i].texels.size());
    }
    depth.read(d);
    return true;
}

} // namespace

// Hands out a copy, words and all. The draw can then work without the registry's mutex, and
// unregistering the program meanwhile does not pull the words from under it.
bool graphicsProgram(uint32_t id, GraphicsProgram *out) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.programs.find(id);
    if (it == r.programs.end())
        return false;
    *out = it->second;
    return true;
}

namespace {

/* Most locations one interface variable spans: every location a stage
 * may have (a malformed length is refused, not walked). */
constexpr uint64_t kMaxInterfaceLocations = 64;

/* The located variables of the storage class in the interface of the entry
 * point of the execution model: location and component kind, one entry
 * for each location a variable spans (each element of an array, each
 * column of a matrix, two for 64-bit vectors of more than two
 * components). False for words that are not such a module. */
bool interfaceOf(const std::vector<uint32_t> &code, const std::string &entry, uint32_t model,
                 uint32_t storage, std::vector<ShaderInput> *out) {
    out->clear();
    // The comparison with the magic number also refuses words in the other byte order. `out` has
    // been cleared by then, so a refusal leaves it empty.
    if (code.size() < kHeaderWords || code[0] != spv::MagicNumber)
        return false;
    std::map<uint32_t, uint32_t> location, pointee, component, varType, constant, width;
    /* Arrays and matrices: what they hold and how many. */
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> repeated;
    std::map<uint32_t, uint32_t> arrayLength; /* array type -> its length's id */
    std::map<uint32_t, InputKind> scalar;
    std::vector<uint32_t> interface;
    std::map<uint32_t, bool> builtin;
    bool found = false;
    // A single pass that just notes ids; what an interface variable is gets worked out after the
    // loop. Decorations name their targets before those are declared, so they could not be
    // resolved on the way.
    for (size_t i = kHeaderWords; i < code.size();) {
        const uint32_t op = code[i] & spv::OpCodeMask, n = code[i] >> spv::WordCountShift;
        // A length of 0 would keep the loop in place for ever, and one past the end would read
        // outside the words. With this check, testing `n` is enough before an operand is used.
        if (n == 0 || i + n > code.size())
            return false;
        const uint32_t *w = &code[i];
        if (op == spv::OpEntryPoint && n >= 4 && w[1] == model) {
            const char *name = reinterpret_cast<const char *>(&w[3]);
            // The name fills at most the rest of the instruction, and a name without its final
            // zero inside that space is not accepted as a match.
            const size_t maxLen = (n - 3) * 4;
            const size_t len = strnlen(name, maxLen);
            if (len < maxLen && entry == std::string(name, len)) {
                found = true;
                // The name takes len / 4 + 1 words including its final zero. For "main" that is 2,
                // so the interface ids start at operand word 5.
                for (uint32_t k = 3 + static_cast<uint32_t>(len / 4 + 1); k < n; ++k)
                    interface.push_back(w[k]);
            }
        } else if (op == spv::OpDecorate && n >= 4 && w[2] == spv::DecorationLocation) {
            location[w[1]] = w[3];
        } else if (op == spv::OpDecorate && n >= 3 && w[2] == spv::DecorationBuiltIn) {
            builtin[w[1]] = true;
        } else if (op == spv::OpTypeFloat && n >= 3) {
            scalar[w[1]] = InputKind::Float;
            width[w[1]] = w[2];
        } else if (op == spv::OpTypeInt && n >= 4) {
            // The last operand is the signedness, so any non-zero value means a signed integer.
            scalar[w[1]] = w[3] != 0 ? InputKind::Int : InputKind::Uint;
            width[w[1]] = w[2];
        } else if (op == spv::OpTypeVector && n >= 4) {
            component[w[1]] = w[2];
            // 128 is a mark for a vector that spans two locations and not a real width. A 64-bit
            // vector of three components gets it, one of two components does not. The component's
            // width is known here because SPIR-V declares a type before using it.
            width[w[1]] = width.count(w[2]) != 0 && width[w[2]] == 64 && w[3] > 2 ? 128 : 0;
        } else if (op == spv::OpTypeMatrix && n >= 4) {
            repeated[w[1]] = {w[2], w[3]};
        } else if (op == spv::OpTypeArray && n >= 4) {
            repeated[w[1]] = {w[2], 0};
            arrayLength[w[1]] = w[3];
        } else if (op == spv::OpConstant && n >= 4) {
            // Keeps the first word of the value by the constant's id, which is enough for array
            // lengths.
            constant[w[2]] = w[3];
        } else if (op == spv::OpTypePointer && n >= 4 && w[2] == storage) {
            // Pointers and variables of other storage classes are left out, so an output of the
            // vertex stage cannot turn up among its inputs.
            pointee[w[1]] = w[3];
        } else if (op == spv::OpVariable && n >= 4 && w[3] == storage) {
            varType[w[2]] = w[1];
        }
        i += n;
    }
    if (!found)
        return false;
    for (uint32_t id : interface) {
        const auto t = varType.find(id);
        const auto l = location.find(id);
        // Built-in values and variables without a location take nothing from the vertex buffers or
        // targets. Interface blocks whose locations sit on their members are passed over too, as
        // those decorations are not collected.
        if (t == varType.end() || l == location.end() || builtin.count(id) != 0)
            continue;
        uint32_t type = pointee.count(t->second) != 0 ? pointee[t->second] : 0;
        /* Arrays (of arrays) and matrix columns repeat the element's
         * locations. */
        uint64_t elements = 1;
        // Peels off one level of array or matrix a round and multiplies the counts, up to four
        // levels. An array of 3 matrices of 4 columns gives 3 * 4 = 12 elements.
        for (uint32_t depth = 0; depth < 4; ++depth) {
            const auto r = repeated.find(type);
            if (r == repeated.end())
                break;
            uint64_t count = r->second.second;
            if (arrayLength.count(type) != 0) {
                // An array whose length is not a plain constant, such as a specialisation
                // constant, makes the whole query fail rather than guess a length.
                const auto c = constant.find(arrayLength[type]);
                if (c == constant.end())
                    return false;
                count = c->second;
            }
            // Cannot overflow: the product was at most 64 before this round and a count fits in 32
            // bits. Checking in each round also keeps a huge length from reaching the loop that
            // appends the entries.
            elements *= count;
            if (elements == 0 || elements > kMaxInterfaceLocations)
                return false;
            type = r->second.first;
        }
        // The distance between the locations of two elements. An array of two 64-bit vectors of
        // three components at location 4 yields entries at 4 and 6.
        const uint32_t span = width.count(type) != 0 && width[type] == 128 ? 2u : 1u;
        if (component.count(type) != 0)
            type = component[type];
        const auto k = scalar.find(type);
        // A type that does not end in a known integer or float is reported as Float.
        const InputKind kind = k != scalar.end() ? k->second : InputKind::Float;
        for (uint64_t e = 0; e < elements; ++e)
            out->push_back({l->second + static_cast<uint32_t>(e) * span, kind});
    }
    return true;
}

} // namespace

// Gives the vertex attributes a program reads, so that a caller can match them with what its
// buffers supply. An unknown entry name returns false; a program without attributes returns true
// with an empty list.
bool vertexInputsOf(const std::vector<uint32_t> &code, const std::string &entry,
                    std::vector<ShaderInput> *out) {
    return interfaceOf(code, entry, spv::ExecutionModelVertex, spv::StorageClassInput, out);
}

// The same walk for the other end of the pipeline: the locations and kinds are those of the render
// targets the fragment program writes.
bool fragmentOutputsOf(const std::vector<uint32_t> &code, const std::string &entry,
                       std::vector<ShaderInput> *out) {
    return interfaceOf(code, entry, spv::ExecutionModelFragment, spv::StorageClassOutput, out);
}

// Goes by the declarations alone: the program counts as writing the layer when a variable or a
// block member carries the Layer built-in. Malformed words give false.
bool writesLayer(const std::vector<uint32_t> &code) {
    if (code.size() < kHeaderWords || code[0] != spv::MagicNumber)
        return false;
    for (size_t i = kHeaderWords; i < code.size();) {
        const uint32_t op = code[i] & spv::OpCodeMask, n = code[i] >> spv::WordCountShift;
        if (n == 0 || i + n > code.size())
            return false;
        // The member form has the member's index as an extra operand, so decoration and built-in
        // sit one word further along than for a plain variable.
        if ((op == spv::OpDecorate && n >= 4 && code[i + 2] == spv::DecorationBuiltIn &&
             code[i + 3] == spv::BuiltInLayer) ||
            (op == spv::OpMemberDecorate && n >= 5 && code[i + 3] == spv::DecorationBuiltIn &&
             code[i + 4] == spv::BuiltInLayer))
            return true;
        i += n;
    }
    return false;
}

// Entry point of a draw. The program is copied first, so an unknown id is refused without waiting
// for the device. The results, including the count of samples passed, are written into `d`.
bool runDraw(DrawDescription &d, std::string *why) {
    GraphicsProgram prog;
    if (!graphicsProgram(d.program, &prog)) {
        *why = "no registered graphics program";
        return false;
    }
    // Held to the end of the call, wait included. Draws therefore run one at a time, which the
    // shared queue, command pool, query and cache depend on.
    std::unique_lock<std::mutex> lock = lavapipeLock();
    LavapipeDevice dev{};
    if (!lavapipeDevice(&dev, why))
        return false;
    Cache &c = cache();
    if (!loadFunctions(dev, c.fn, why))
        return false;
    return drawLocked(dev, c, d, prog, why);
}

// Destroys the pipelines a program left behind in any state. Passes and layouts stay, since other
// programs may share them. Taking the lock waits for a running draw, so no pipeline is destroyed
// while it is in use. Without a cache or loaded functions there is nothing to destroy.
void forgetProgramPipelines(uint32_t program) {
    std::unique_lock<std::mutex> lock = lavapipeLock();
    if (g_cache == nullptr || !g_cache->fn.loaded)
        return;
    LavapipeDevice dev{};
    std::string why;
    if (!lavapipeDevice(&dev, &why))
        return;
    /* A pipeline's key starts with its program. */
    const std::string prefix = std::to_string(program) + '|';
    auto &kept = g_cache->pipelines;
    for (auto it = kept.begin(); it != kept.end();) {
        // The bar in the prefix keeps ids apart: "3|" does not match the keys of program 31, which
        // begin with "31|".
        if (it->first.compare(0, prefix.size(), prefix) != 0) {
            ++it;
            continue;
        }
        g_cache->fn.vkDestroyPipeline(dev.device, it->second.pipeline,
                                      kalLavapipeObjectAllocator());
        it = kept.erase(it);
    }
}

// Counts registrations and not pipelines: a program is counted from its registration until it is
// unregistered, whether or not it was ever drawn.
size_t liveGraphicsPrograms() {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.programs.size();
}

// Does not create the cache, so asking before the first draw gives 0 and leaves nothing behind.
// The result never exceeds kPipelineLimit.
size_t keptDrawPipelines() {
    std::unique_lock<std::mutex> lock = lavapipeLock();
    return g_cache != nullptr ? g_cache->pipelines.size() : 0u;
}

// Empties the cache while `device` still exists. It takes no lock itself, unlike the other
// functions here that touch the cache, and may be called when no draw was ever made.
void releaseDrawObjects(VkDevice device) {
    if (g_cache == nullptr)
        return;
    std::unique_ptr<Cache> kept(g_cache);
    // Cleared before the objects go, so nothing can find handles of the old device, and the next
    // draw starts with an empty cache and loads its functions anew.
    g_cache = nullptr;
    Cache &c = *kept;
    const Functions &fn = c.fn;
    // Without functions no object was made. With a null device the handles are just forgotten
    // together with the cache's memory.
    if (!fn.loaded || device == VK_NULL_HANDLE)
        return;
    const VkAllocationCallbacks *objects = kalLavapipeObjectAllocator();
    // Vulkan wants an object destroyed with callbacks that match those it was created with. Draw
    // pipelines were made with this allocator; the helper pipelines, passes and pool below were
    // made with none and so get null.
    for (const auto &p : c.pipelines)
        fn.vkDestroyPipeline(device, p.second.pipeline, objects);
    for (VkPipeline p : {c.read, c.depthRead})
        if (p != VK_NULL_HANDLE)
            fn.vkDestroyPipeline(device, p, nullptr);
    for (const auto *fills : {&c.fills, &c.depthFills})
        for (const auto &p : *fills)
            fn.vkDestroyPipeline(device, p.second, nullptr);
    for (const auto &p : c.passes)
        fn.vkDestroyRenderPass(device, p.second, nullptr);
    for (const auto *passes : {&c.fillPasses, &c.depthFillPasses})
        for (const auto &p : *passes)
            fn.vkDestroyRenderPass(device, p.second, nullptr);
    // An entry may hold just one of the two handles, since resourceLayout stores whatever was made
    // even when the call failed. Each is therefore tested on its own.
    for (const auto &l : c.resourceLayouts) {
        if (l.second.pipeline != VK_NULL_HANDLE)
            fn.vkDestroyPipelineLayout(device, l.second.pipeline, objects);
        if (l.second.set != VK_NULL_HANDLE)
            fn.vkDestroyDescriptorSetLayout(device, l.second.set, objects);
    }
    for (VkPipelineLayout l : {c.layout, c.fillLayout, c.readLayout, c.depthReadLayout})
        if (l != VK_NULL_HANDLE)
            fn.vkDestroyPipelineLayout(device, l, nullptr);
    for (VkDescriptorSetLayout l : {c.fillSet, c.readSet, c.depthReadSet})
        if (l != VK_NULL_HANDLE)
            fn.vkDestroyDescriptorSetLayout(device, l, nullptr);
    if (c.nearest != VK_NULL_HANDLE)
        fn.vkDestroySampler(device, c.nearest, nullptr);
    if (c.occlusion != VK_NULL_HANDLE)
        fn.vkDestroyQueryPool(device, c.occlusion, nullptr);
    if (c.pool != VK_NULL_HANDLE)
        fn.vkDestroyCommandPool(device, c.pool, nullptr);
}

} // namespace kal_sim

// Registers a vertex program and, if given, a fragment program, and returns the id for later
// draws, or 0 when an argument is refused. Nothing is compiled or validated here: a bad program
// shows up at its first draw. Words and names are copied, so the caller may free them afterwards.
extern "C" uint32_t kal_shader_core_register_graphics(const uint32_t *vertex, size_t vertexBytes,
                                                      const char *vertexEntry,
                                                      const uint32_t *fragment,
                                                      size_t fragmentBytes,
                                                      const char *fragmentEntry) {
    // A null fragment program is allowed and means that the pipeline has no fragment stage; a
    // given one must come with its entry name. The vertex program is always required.
    if (vertex == nullptr || vertexBytes < 4 || vertexEntry == nullptr ||
        (fragment != nullptr && fragmentEntry == nullptr))
        return 0;
    kal_sim::GraphicsProgram p;
    // Lengths arrive in bytes and are cut down to whole words, so 4 is the least that gives a
    // word.
    p.vertex.assign(vertex, vertex + vertexBytes / 4);
    p.vertexEntry = vertexEntry;
    if (fragment != nullptr) {
        p.fragment.assign(fragment, fragment + fragmentBytes / 4);
        p.fragmentEntry = fragmentEntry;
    }
    kal_sim::Registry &r = kal_sim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Taken and stored under one lock, so two threads registering at once get different ids.
    const uint32_t id = r.next++;
    r.programs[id] = std::move(p);
    return id;
}

// Registers as above and then attaches the slot lists of the two stages. The registry's mutex is
// taken twice, once inside the plain registration and once here, because it cannot be locked again
// by the thread that already holds it.
extern "C" uint32_t kal_shader_core_register_graphics_slots(
    const uint32_t *vertex, size_t vertexBytes, const char *vertexEntry, const uint32_t *fragment,
    size_t fragmentBytes, const char *fragmentEntry, const kalScSlot *vertexSlots,
    uint32_t vertexSlotCount, const kalScSlot *fragmentSlots, uint32_t fragmentSlotCount) {
    // A null list is fine with a count of 0. This is checked before registering, so a refusal does
    // not leave a program behind.
    if ((vertexSlots == nullptr && vertexSlotCount != 0) ||
        (fragmentSlots == nullptr && fragmentSlotCount != 0))
        return 0;
    const uint32_t id = kal_shader_core_register_graphics(vertex, vertexBytes, vertexEntry,
                                                          fragment, fragmentBytes, fragmentEntry);
    if (id == 0)
        return 0;
    kal_sim::Registry &r = kal_sim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    kal_sim::GraphicsProgram &p = r.programs[id];
    p.vertexSlots.assign(vertexSlots, vertexSlots + vertexSlotCount);
    p.fragmentSlots.assign(fragmentSlots, fragmentSlots + fragmentSlotCount);
    return id;
}

// Gives a registered program one of its middle stages; `stage` is the index into
// GraphicsProgram::middle. Returns 0 on success and -1 for a bad argument or an unknown id.
// Pipeline keys hold the program's id and not its stages, so stages have to be added before the
// program's first draw.
extern "C" int kal_shader_core_add_graphics_stage(uint32_t id, uint32_t stage, const uint32_t *code,
                                                  size_t bytes, const char *entry,
                                                  const kalScSlot *slots, uint32_t slotCount) {
    // The bound is tested first because the number is used directly as an array index below.
    if (stage >= kal_sim::kMiddleStages || code == nullptr || bytes < 4 || entry == nullptr ||
        (slots == nullptr && slotCount != 0))
        return -1;
    kal_sim::Registry &r = kal_sim::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.programs.find(id);
    if (it == r.programs.end())
        return -1;
    kal_sim::MiddleStage &m = it->second.middle[stage];
    // Assigning replaces whatever the stage held, so adding the same stage twice keeps the second.
    m.code.assign(code, code + bytes / 4);
    m.entry = entry;
    m.slots.assign(slots, slots + slotCount);
    return 0;
}

// Removes the program first and its pipelines second, so a draw that starts in between already
// finds the id unknown. An id that was never registered does no harm.
extern "C" void kal_shader_core_unregister_graphics(uint32_t id) {
    {
        // The inner block releases the registry's mutex before the lavapipe lock is taken. A draw
        // also holds the two one after the other and not together, so they cannot block each other
        // in opposite order.
        kal_sim::Registry &r = kal_sim::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.programs.erase(id);
    }
    kal_sim::forgetProgramPipelines(id);
}

// Lets tests watch the pipeline cache through the C interface, for instance to see that a repeated
// state adds no pipeline.
extern "C" size_t kal_shader_core_testctl_draw_pipelines(void) {
    return kal_sim::keptDrawPipelines();
}
