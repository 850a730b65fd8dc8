// A lit, textured, depth-tested cube drawn through the Khronos loader on this
// driver and on lavapipe from the same SPIR-V: both images are written as
// PPM files into the given folder and must agree texel for texel.
//   icdcore_cube <output folder>
// Exit status 0 when they agree; 1 when they differ, when the simulated GPU
// refused the draw (it says so and why) or when a Vulkan call failed.
#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cube_frag.h"
#include "cube_vert.h"
#include "kal_shader_core.h"
#include "vk_draw_kit.h"

namespace {

// Side of the square target. With 4 bytes per texel the readback buffer holds 128 x 128 x 4 =
// 65536 bytes, and the buffers, viewport, comparison and PPM header all use this one constant.
constexpr uint32_t kSize = 128;
constexpr uint32_t kTexels = 8;
// Used for both the render target and the texture. Its four bytes in R, G, B, A order are what
// checkerboard writes and writePpm reads.
constexpr VkFormat kColor = VK_FORMAT_R8G8B8A8_UNORM;

// Set once in run from the loader library. Every fn lookup goes through it, so no Vulkan command
// can be called before that.
PFN_vkGetInstanceProcAddr gipa = nullptr;
// Both devices belong to this one instance, so it must outlive both Gpu objects.
VkInstance instance = VK_NULL_HANDLE;

// Looks the command up by name at each call, so nothing links against the loader. The cast is
// unchecked: F must be the PFN type that belongs to the name.
template <typename F> F fn(const char *name) {
    return reinterpret_cast<F>(gipa(instance, name));
}

// Usable only inside functions returning bool, since a failure returns false from the caller.
// Handles already stored in the Gpu by then are released by its destructor. The loop form makes
// the macro a single statement, and the call is evaluated once.
#define VK(call)                                                                                   \
    do {                                                                                           \
        const VkResult r_ = (call);                                                                \
        if (r_ != VK_SUCCESS) {                                                                    \
            std::fprintf(stderr, "cube: %s failed: %d\n", #call, r_);                              \
            return false;                                                                          \
        }                                                                                          \
    } while (0)

// Eight floats without padding, 32 bytes in all. pipelineFor takes the stride and the offsets 0,
// 12 and 24 from this type, so a change here carries over, but a change of a field's size also
// needs its format changed there.
struct Vertex {
    float pos[3], normal[3], uv[2];
};

/* Six faces of four vertices, each face with its own normal and the whole
 * texture. */
std::vector<Vertex> cubeVertices() {
    // Each face needs its own four vertices, because a corner shared by three faces has three
    // normals and three texture positions. That makes 24 vertices rather than 8.
    const float faces[6][3][3] = {
        /* normal, right, up */
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
        {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
    };
    // The corners go round the square, which cubeIndices relies on: 0, 1, 2 and 0, 2, 3 then share
    // the diagonal from 0 to 2.
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::vector<Vertex> v;
    for (const auto &f : faces)
        for (const auto &c : corners) {
            Vertex x{};
            for (int k = 0; k < 3; ++k) {
                // The normal leads to the centre of the face, and the corner signs move along
                // right and up, so each coordinate ends at -1 or 1. On the first face, corner (1,
                // -1) gives (0, 0, -1) + (1, 0, 0) - (0, -1, 0) = (1, 1, -1).
                x.pos[k] = f[0][k] + c[0] * f[1][k] + c[1] * f[2][k];
                x.normal[k] = f[0][k];
            }
            // Maps the corner range -1 to 1 onto 0 to 1, so each face shows the texture once:
            // corner (1, -1) gets (1, 0).
            x.uv[0] = (c[0] + 1) / 2;
            x.uv[1] = (c[1] + 1) / 2;
            v.push_back(x);
        }
    return v;
}

std::vector<uint16_t> cubeIndices() {
    std::vector<uint16_t> i;
    // Two triangles per face make 36 indices. Face 2 starts at vertex 8 and gives 8, 9, 10, 8, 10,
    // 11; the highest index is 23, well within 16 bits.
    for (uint16_t f = 0; f < 6; ++f)
        for (uint16_t k : {0, 1, 2, 0, 2, 3})
            i.push_back(static_cast<uint16_t>(f * 4 + k));
    return i;
}

/* A checkerboard of two colours with a red texel in one corner, so that a
 * turned or mirrored texture shows. */
std::vector<uint8_t> checkerboard() {
    std::vector<uint8_t> t(kTexels * kTexels * 4);
    for (uint32_t y = 0; y < kTexels; ++y)
        for (uint32_t x = 0; x < kTexels; ++x) {
            uint8_t *p = &t[(y * kTexels + x) * 4];
            // The lowest bit of x ^ y is set when one coordinate is odd and the other even, so
            // neighbours in a row or column alternate.
            const bool light = ((x ^ y) & 1u) != 0;
            p[0] = light ? 240 : 40;
            p[1] = light ? 220 : 90;
            p[2] = light ? 160 : 200;
            p[3] = 255;
            if (x == 0 && y == 0) {
                p[0] = 255;
                p[1] = p[2] = 0;
            }
        }
    return t;
}

/* One driver's device and everything the cube needs, released by the
 * destructor. */
struct Gpu {
    const char *name = "";
    // Filled in by run before draw is called; null means the loader did not list this driver.
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    // Memories, buffers, images and views are listed as they are made, so the destructor can
    // release them however far draw got.
    std::vector<VkDeviceMemory> memories;
    std::vector<VkBuffer> buffers;
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkShaderModule modules[2] = {};
    VkPipeline pipeline = VK_NULL_HANDLE;

    ~Gpu() {
        // Without a device nothing else was created, so there is nothing to release. This covers a
        // driver that was not found or never drew.
        if (device == VK_NULL_HANDLE)
            return;
        // An early return from draw can leave work on the queue, and objects still in use must not
        // be destroyed.
        fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
        // Vulkan's destroy functions ignore null handles, so a Gpu that failed half-way can run
        // through the whole list.
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
        for (VkShaderModule m : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
        // Destroying the pool also frees the descriptor set allocated from it, which is why the
        // set is not kept as a member.
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, descriptorPool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(device, sampler, nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
        for (VkImage i : images)
            fn<PFN_vkDestroyImage>("vkDestroyImage")(device, i, nullptr);
        for (VkBuffer b : buffers)
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr);
        // Memory goes after the buffers and images bound to it. Freeing it also ends the mappings
        // made in buffer, so there is no separate unmap.
        for (VkDeviceMemory m : memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
        // The command buffer recorded in draw is freed with its pool. The device comes last
        // because everything above belongs to it.
        fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
        fn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
    }

    bool open() {
        // Needs pd to be set. It yields the device, the queue and the command pool, and the memory
        // properties read next are what allocate and buffer use to pick a memory type.
        VK(drawkit::openDevice(gipa, instance, pd, nullptr, 0, nullptr, &device, &queue, &pool));
        fn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd,
                                                                                           &memory);
        return true;
    }

    /* This device's commands for the draw objects it makes alike with the
     * judges. */
    drawkit::Device kit() const {
        // Filled anew at each call, because the device handle is null until open has run.
        drawkit::Device d;
        d.gipa = gipa;
        d.instance = instance;
        d.device = device;
        return d;
    }

    /* Memory of the requirements with the properties, or false. */
    bool allocate(const VkMemoryRequirements &req, VkMemoryPropertyFlags want,
                  VkDeviceMemory *out) {
        const uint32_t type = drawkit::memoryTypeOf(memory, req.memoryTypeBits, want);
        if (type != drawkit::kNoMemoryType) {
            VkMemoryAllocateInfo ai{};
            ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            ai.allocationSize = req.size;
            ai.memoryTypeIndex = type;
            VK(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, out));
            // Recorded at once, so the memory is released even if a later step such as the bind
            // fails.
            memories.push_back(*out);
            return true;
        }
        std::fprintf(stderr, "cube: %s has no memory type for a resource\n", name);
        return false;
    }

    /* A host-visible buffer of the usage holding the bytes; its mapping. */
    bool buffer(const void *bytes, size_t size, VkBufferUsageFlags usage, VkBuffer *out,
                void **mapped = nullptr) {
        VkDeviceMemory m = VK_NULL_HANDLE;
        const VkResult made = drawkit::createBoundBuffer(kit(), memory, size, usage,
                                                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                             VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                                         nullptr, out, &m);
        // Both handles are recorded before the result is checked, so whatever a failed call did
        // create is still released. Handles that stayed null do no harm in the destructor.
        buffers.push_back(*out);
        memories.push_back(m);
        if (made != VK_SUCCESS) {
            std::fprintf(stderr, "cube: %s: a host buffer of %zu bytes failed: %d\n", name, size,
                         made);
            return false;
        }
        void *at = nullptr;
        // The mapping stays until the memory is freed, which lets draw read the result through the
        // pointer it got before the GPU wrote it. The memory is host-coherent, so neither
        // direction needs a flush or an invalidate.
        VK(fn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, &at));
        // The readback buffer passes null here, as the GPU is the one to fill it.
        if (bytes != nullptr)
            std::memcpy(at, bytes, size);
        if (mapped != nullptr)
            *mapped = at;
        return true;
    }

    /* An optimal-tiling 2D image in device memory and a view of it. */
    bool image(VkFormat format, uint32_t size, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage *out, VkImageView *view) {
        const VkImageCreateInfo ci = drawkit::imageInfo2D(format, size, size, usage);
        VK(fn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, out));
        images.push_back(*out);
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, *out, &req);
        VkDeviceMemory m = VK_NULL_HANDLE;
        // No memory property is asked for, because the host never maps an image: texels pass
        // through the staging and readback buffers.
        if (!allocate(req, 0, &m))
            return false;
        // Vulkan requires the image to be bound to memory before a view of it is created.
        VK(fn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, *out, m, 0));
        VK(drawkit::createView2D(kit(), *out, format, aspect, view));
        views.push_back(*view);
        return true;
    }

    bool pipelineFor(VkFormat depthFormat) {
        // sizeof gives the byte count of the SPIR-V because the generated header declares an
        // array; it would not for a pointer.
        VK(drawkit::createShaderModule(kit(), cube_vert, sizeof cube_vert, &modules[0]));
        VK(drawkit::createShaderModule(kit(), cube_frag, sizeof cube_frag, &modules[1]));
        // Attachment 0 is colour and 1 is depth; the framebuffer's views and the clear values in
        // draw follow the same order. The pass must leave the colour image in
        // TRANSFER_SRC_OPTIMAL, since draw copies from that layout without a barrier of its own.
        VkAttachmentDescription att[2] = {drawkit::clearedAttachment(kColor),
                                          drawkit::clearedAttachment(depthFormat)};
        // Depth matters only while the cube is drawn and is never read back, so its contents may
        // be dropped when the pass ends.
        att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VK(drawkit::createRenderPass(kit(), 2, att, 1, false, true, &pass));

        drawkit::GraphicsPipelineState st;
        st.vertex = modules[0];
        st.fragment = modules[1];
        const VkVertexInputBindingDescription binding{0, sizeof(Vertex),
                                                      VK_VERTEX_INPUT_RATE_VERTEX};
        // Locations 0, 1 and 2 must match the inputs of the vertex program, and all three read
        // from binding 0.
        const VkVertexInputAttributeDescription attributes[3] = {
            {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(Vertex, pos)},
            {1, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(Vertex, normal)},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(Vertex, uv)}};
        st.vertexInput.vertexBindingDescriptionCount = 1;
        st.vertexInput.pVertexBindingDescriptions = &binding;
        st.vertexInput.vertexAttributeDescriptionCount = 3;
        st.vertexInput.pVertexAttributeDescriptions = attributes;
        // The viewport is fixed in the pipeline, and draw records no command to set one.
        st.fixedExtent = {kSize, kSize};
        st.raster.cullMode = VK_CULL_MODE_NONE; /* the depth test hides the back faces */
        st.hasDepthStencil = true;
        st.depthStencil.depthTestEnable = st.depthStencil.depthWriteEnable = VK_TRUE;
        // Together with the depth clear of 1.0, LESS lets the nearest surface win whatever order
        // the faces are drawn in.
        st.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
        st.blends = {drawkit::writeWhole()};
        // Layout and pass must exist by now: draw creates the layout before it calls this method,
        // and the pass was made above.
        st.layout = layout;
        st.pass = pass;
        VK(drawkit::createGraphicsPipeline(kit(), st, &pipeline));
        return true;
    }

    /* The cube's image (RGBA8, kSize x kSize) into pixels. */
    bool draw(VkFormat depthFormat, std::vector<uint8_t> *pixels) {
        // Everything below needs the device. The order after it is buffers, images, sampler and
        // descriptor set, pipeline, framebuffer, then one command buffer that uploads, draws and
        // copies back. Each step uses handles from the ones before.
        if (!open())
            return false;
        const std::vector<Vertex> vertices = cubeVertices();
        const std::vector<uint16_t> indices = cubeIndices();
        const std::vector<uint8_t> texels = checkerboard();
        VkBuffer vb = VK_NULL_HANDLE, ib = VK_NULL_HANDLE, staging = VK_NULL_HANDLE,
                 readback = VK_NULL_HANDLE;
        // Points into the mapped readback buffer and holds the image only after the queue has gone
        // idle.
        void *readbackBytes = nullptr;
        // The || chain stops at the first failure, and the failing call has already printed its
        // reason.
        if (!buffer(vertices.data(), vertices.size() * sizeof(Vertex),
                    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vb) ||
            !buffer(indices.data(), indices.size() * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &ib) ||
            !buffer(texels.data(), texels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging) ||
            !buffer(nullptr, kSize * kSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readback,
                    &readbackBytes))
            return false;
        VkImage color = VK_NULL_HANDLE, depth = VK_NULL_HANDLE, texture = VK_NULL_HANDLE;
        VkImageView colorView = VK_NULL_HANDLE, depthView = VK_NULL_HANDLE,
                    textureView = VK_NULL_HANDLE;
        // The usage flags follow each image's part: the colour target is drawn to and then copied
        // from, depth is only attached, and the texture is copied into and then sampled.
        if (!image(kColor, kSize,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT, &color, &colorView) ||
            !image(depthFormat, kSize, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                   VK_IMAGE_ASPECT_DEPTH_BIT, &depth, &depthView) ||
            !image(kColor, kTexels, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT, &texture, &textureView))
            return false;

        /* Nearest texels, clamped: the texture's squares stay sharp. */
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = VK_FILTER_NEAREST;
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        VK(fn<PFN_vkCreateSampler>("vkCreateSampler")(device, &si, nullptr, &sampler));
        const VkDescriptorSetLayoutBinding lb{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                              VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSet set = VK_NULL_HANDLE;
        VK(drawkit::createDescriptorSet(kit(), 1, &lb, &setLayout, &descriptorPool, &set));
        // Names the layout the texture will have when the draw runs, after the second barrier
        // below, and not the one it has now.
        const VkDescriptorImageInfo ii{sampler, textureView,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        drawkit::writeDescriptor(kit(), set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &ii,
                                 nullptr);
        VK(drawkit::createPipelineLayout(kit(), 1, &setLayout, 0, nullptr, &layout));
        if (!pipelineFor(depthFormat))
            return false;
        // Same order as the attachment descriptions in pipelineFor: colour first, then depth.
        const VkImageView attachments[2] = {colorView, depthView};
        VK(drawkit::createFramebuffer(kit(), pass, 2, attachments, kSize, kSize, &framebuffer));

        VkCommandBufferAllocateInfo cai{};
        cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cai.commandPool = pool;
        cai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        VK(fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &cai, &cb));
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        VK(fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi));
        /* The texture: uploaded, then read by the fragment program. */
        const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // Starting from UNDEFINED discards the old contents, which is fine as the upload
        // overwrites the whole texture. There is no earlier access to wait for, hence the empty
        // source mask.
        VkImageMemoryBarrier b = drawkit::layoutBarrier(texture, whole, VK_IMAGE_LAYOUT_UNDEFINED,
                                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                        VK_ACCESS_TRANSFER_WRITE_BIT);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                                             nullptr, 0, nullptr, 1, &b);
        // The row length stays 0, which means tightly packed rows. That matches checkerboard,
        // whose rows are 8 x 4 = 32 bytes.
        VkBufferImageCopy upload{};
        upload.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        upload.imageExtent = {kTexels, kTexels, 1};
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, staging, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &upload);
        // Makes the fragment program wait until the upload is finished and visible; without it the
        // draw could sample texels not yet written.
        b = drawkit::layoutBarrier(texture, whole, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                             0, 0, nullptr, 0, nullptr, 1, &b);

        VkClearValue clears[2]{};
        clears[0].color = {{0.1f, 0.1f, 0.15f, 1.0f}};
        // The far end of the depth range, so that the first fragment at each texel passes the LESS
        // test.
        clears[1].depthStencil = {1.0f, 0};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = framebuffer;
        rbi.renderArea = {{0, 0}, {kSize, kSize}};
        rbi.clearValueCount = 2;
        rbi.pClearValues = clears;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
        const VkDeviceSize zero = 0;
        fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vb, &zero);
        // The index type must match the uint16_t of cubeIndices and the 2 bytes per index used for
        // the buffer's size.
        fn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, ib, 0, VK_INDEX_TYPE_UINT16);
        fn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, static_cast<uint32_t>(indices.size()), 1,
                                                     0, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        // Tightly packed again: texel (x, y) lands at byte (y x 128 + x) x 4, which the comparison
        // in run and writePpm both rely on.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kSize, kSize, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &region);
        VK(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb));
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        VK(fn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &submit, VK_NULL_HANDLE));
        // The submit has no fence, so this wait is what guarantees that the copy has finished
        // before the mapping is read.
        VK(fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue));
        const auto *p = static_cast<const uint8_t *>(readbackBytes);
        // Copied out because the mapping ends with this Gpu.
        pixels->assign(p, p + kSize * kSize * 4);
        return true;
    }
};

/* The first depth format both drivers render to with optimal tiling. */
VkFormat depthFormatOf(const Gpu &a, const Gpu &b) {
    auto props = fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
    // In order of preference. Both drivers must use the same format, since a different depth
    // precision could decide close fragments differently and make the images disagree.
    for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D16_UNORM}) {
        bool both = true;
        for (const Gpu *g : {&a, &b}) {
            VkFormatProperties p{};
            props(g->pd, f, &p);
            both = both &&
                   (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
        }
        if (both)
            return f;
    }
    // run reports this as a failure and draws nothing.
    return VK_FORMAT_UNDEFINED;
}

bool writePpm(const std::string &path, const std::vector<uint8_t> &rgba) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // P6 is the binary form of PPM: width, height and highest value as text, then three bytes per
    // texel. The size is taken from kSize, so rgba must hold exactly kSize x kSize texels.
    std::fprintf(f, "P6\n%u %u\n255\n", kSize, kSize);
    bool ok = true;
    // Writes red, green and blue and skips alpha, which PPM does not have. The loop ends at the
    // first short write.
    for (size_t i = 0; i < rgba.size() && ok; i += 4)
        ok = std::fwrite(&rgba[i], 1, 3, f) == 3;
    // The file is closed even after a failed write. The result of fclose counts too, because
    // buffered bytes may be written only at that point.
    return std::fclose(f) == 0 && ok;
}

int run(const std::string &folder) {
    const std::string files = std::string(ICDCORE_MANIFEST) + ":" + LAVAPIPE_MANIFEST;
    // Limits the loader to these two drivers, so others installed on the machine are not listed.
    // It has to be set before the instance is created, and it replaces a value the user may have
    // set.
    setenv("VK_DRIVER_FILES", files.c_str(), 1);
    // Keeps implicitly enabled layers out, so that nothing sits between the program and the
    // drivers.
    setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
    void *library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cube: no Vulkan loader (libvulkan.so.1)\n");
        return 1;
    }
    gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "icdcore-cube";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    // vkCreateInstance is one of the commands that can be looked up with a null instance, as none
    // exists yet.
    if (reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"))(
            &ci, nullptr, &instance) != VK_SUCCESS) {
        std::fprintf(stderr, "cube: vkCreateInstance failed\n");
        return 1;
    }
    // Stays 1 on each failing path below and becomes 0 in one place, where the images agree.
    int status = 1;
    {
        // Declared in an inner block so that both destructors run before the instance is destroyed
        // and the library closed; they still call through both.
        Gpu ours, lavapipe;
        ours.name = "this driver";
        lavapipe.name = "lavapipe";
        drawkit::findDriverPair(gipa, instance, &ours.pd, &lavapipe.pd);
        for (const Gpu *g : {&ours, &lavapipe})
            if (g->pd != VK_NULL_HANDLE) {
                VkPhysicalDeviceProperties p{};
                fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(g->pd, &p);
                std::printf("cube: %s is %s\n", g->name, p.deviceName);
            }
        const VkFormat depthFormat = ours.pd != VK_NULL_HANDLE && lavapipe.pd != VK_NULL_HANDLE
                                         ? depthFormatOf(ours, lavapipe)
                                         : VK_FORMAT_UNDEFINED;
        std::vector<uint8_t> expected, got;
        // The draw can succeed as far as Vulkan is concerned and still be refused by the simulated
        // GPU, so a change in this count is checked after drawing.
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        if (ours.pd == VK_NULL_HANDLE || lavapipe.pd == VK_NULL_HANDLE) {
            std::fprintf(stderr, "cube: the loader lists %s\n",
                         ours.pd == VK_NULL_HANDLE ? "no device of this driver" : "no lavapipe");
        } else if (depthFormat == VK_FORMAT_UNDEFINED) {
            std::fprintf(stderr, "cube: no depth format both drivers render to\n");
        } else if (lavapipe.draw(depthFormat, &expected) && ours.draw(depthFormat, &got)) {
            const std::string oursPath = folder + "/cube.ppm";
            const std::string judgePath = folder + "/cube-lavapipe.ppm";
            // The images are written before the refusal and the comparison are looked at, so they
            // are there to inspect when the run fails.
            if (!writePpm(oursPath, got) || !writePpm(judgePath, expected)) {
                std::fprintf(stderr, "cube: cannot write the images into %s\n", folder.c_str());
            } else if (kal_shader_core_testctl_refused_draws() != refusedBefore) {
                std::fprintf(stderr, "cube: refused: the simulated GPU did not run the draw (%s)\n",
                             kal_shader_core_testctl_last_refusal());
            } else {
                size_t differ = 0, first = 0;
                // Compares three bytes per texel, leaving out alpha as the files do. The counter
                // is raised only for a texel that differs, so first is set once. Texel 300 is
                // reported as (300 % 128, 300 / 128) = (44, 2).
                for (size_t i = 0; i < got.size(); i += 4)
                    if (std::memcmp(&got[i], &expected[i], 3) != 0 && differ++ == 0)
                        first = i / 4;
                if (differ != 0) {
                    std::fprintf(stderr,
                                 "cube: %zu of %u texels differ from lavapipe's, the first at "
                                 "(%zu, %zu); see %s and %s\n",
                                 differ, kSize * kSize, first % kSize, first / kSize,
                                 oursPath.c_str(), judgePath.c_str());
                } else {
                    std::printf("cube: %s agrees with lavapipe texel for texel (%ux%u)\n",
                                oursPath.c_str(), kSize, kSize);
                    status = 0;
                }
            }
        }
    }
    // Comes after both devices are gone, and before dlclose, which would unload the code this call
    // runs.
    fn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
    dlclose(library);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // A wrong command line exits with 2, which keeps it apart from the 1 of a failed run.
    if (argc != 2) {
        std::fprintf(stderr, "usage: icdcore_cube <output folder>\n");
        return 2;
    }
    // The folder must already exist, because opening a file for writing does not create
    // directories.
    return run(argv[1]);
}
