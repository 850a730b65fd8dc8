// Judge of the application's allocation callbacks: objects created with a
// pAllocator take their host memory from it, on this driver as on
// lavapipe. An allocator that counts its blocks is called by the creation
// and gets every block back by the destruction; an allocator that refuses
// every block makes the creation return VK_ERROR_OUT_OF_HOST_MEMORY.
#include <cstdlib>
#include <functional>
#include <string>

#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* An allocator of the process's heap that counts the blocks it holds, or
 * refuses every request when failing is set. */
struct Counting {
    // Read at each request, so it can be set after construction. Freeing works regardless of it.
    bool failing = false;
    // Two separate measures: calls counts requests, refused ones included, and held counts live
    // blocks. An allocation followed by a reallocation of the same block leaves calls at 2 and
    // held at 1.
    size_t calls = 0, held = 0;
    // Passed to Vulkan by address. It points back to this object through pUserData, so a copy of
    // the object would still count into the original.
    VkAllocationCallbacks callbacks{};

    Counting() {
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void *user, size_t size, size_t alignment,
                                     VkSystemAllocationScope) -> void * {
            auto *c = static_cast<Counting *>(user);
            ++c->calls;
            if (c->failing)
                return nullptr;
            void *p = nullptr;
            // posix_memalign needs an alignment of at least the pointer size, so smaller ones are
            // raised. A request for 0 bytes becomes 1, so that success yields a real block which
            // can be counted and freed.
            if (posix_memalign(&p, alignment < sizeof(void *) ? sizeof(void *) : alignment,
                               size != 0 ? size : 1) != 0)
                return nullptr;
            // Counted only once the block exists, so a failed request leaves held unchanged.
            ++c->held;
            return p;
        };
        callbacks.pfnReallocation = [](void *user, void *original, size_t size, size_t alignment,
                                       VkSystemAllocationScope scope) -> void * {
            auto *c = static_cast<Counting *>(user);
            // Vulkan defines a reallocation without an original as a plain allocation. Handing it
            // on before calls is raised here keeps it from being counted twice.
            if (original == nullptr)
                return c->callbacks.pfnAllocation(user, size, alignment, scope);
            // Size 0 means free, so this lowers held and does not count as a request.
            if (size == 0) {
                c->callbacks.pfnFree(user, original);
                return nullptr;
            }
            ++c->calls;
            // held stays as it is either way: on success one block takes the place of another, and
            // on refusal the original remains valid and owned by the driver.
            return c->failing ? nullptr : std::realloc(original, size);
        };
        callbacks.pfnFree = [](void *user, void *p) {
            // Drivers may pass null to the free callback. Counting it would take held, which is
            // unsigned, from 0 to a huge number.
            if (p == nullptr)
                return;
            --static_cast<Counting *>(user)->held;
            std::free(p);
        };
    }
};

class AllocJudge : public icdtest::LoaderJudge {
  protected:
    /* One kind of object: made with the callbacks (into *made, the
     * handle), and destroyed with them. */
    struct Kind {
        // Shown in the trace of each failure, so the output tells which kind failed.
        const char *name;
        // Takes the device as an argument, so one entry serves both drivers. The handle is widened
        // to 64 bits so that kinds with different handle types fit into one list.
        std::function<VkResult(const Gpu &, const VkAllocationCallbacks *, uint64_t *)> create;
        std::function<void(const Gpu &, const VkAllocationCallbacks *, uint64_t)> destroy;
    };

    /* The objects the kinds are made from, of each device. */
    struct Base {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory bufferMemory = VK_NULL_HANDLE;
    };
    // Index 0 belongs to ours and index 1 to lavapipe.
    Base bases[2];
    // Tells the devices apart by address, not by content. The argument must therefore be a
    // reference to the fixture's own member; a copy of ours would be given lavapipe's objects.
    Base &base(const Gpu &g) { return bases[&g == &ours ? 0 : 1]; }

    void SetUp() override {
        // The parent's set-up makes the devices used below. A fatal failure in it only returns
        // from that function, so without this wrapper the loop would go on without them.
        ASSERT_NO_FATAL_FAILURE(icdtest::LoaderJudge::SetUp());
        for (const Gpu *g : {&ours, &lavapipe}) {
            Base &b = base(*g);
            // The colour attachment usage is needed because the view of this image is put into a
            // framebuffer. The image also serves the image view kind.
            b.image = transferImage(*g, VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_OPTIMAL,
                                    &b.memory, 0, VK_SAMPLE_COUNT_1_BIT,
                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            b.view = view2D(*g, b.image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
            b.pass = renderPass(*g, {drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM)}, 1,
                                false, false);
            // The texel buffer usage is what allows a buffer view to be made on it.
            HostBuffer h = hostBuffer(*g, 256, 0, 0, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
            // The contents play no part in the test, so the mapping is given up at once.
            fn<PFN_vkUnmapMemory>("vkUnmapMemory")(g->device, h.memory);
            b.buffer = h.buffer;
            b.bufferMemory = h.memory;
        }
    }
    void TearDown() override {
        for (const Gpu *g : {&ours, &lavapipe}) {
            Base &b = base(*g);
            // Users go before what they use: the view before its image, and the image and the
            // buffer before their memory. The parent's tear-down comes last because the devices
            // are still needed here.
            fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g->device, b.pass, nullptr);
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g->device, b.view, nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(g->device, b.image, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g->device, b.memory, nullptr);
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g->device, b.buffer, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g->device, b.bufferMemory, nullptr);
        }
        icdtest::LoaderJudge::TearDown();
    }

    // Wraps a typed pair of create and destroy commands in the untyped form of Kind. The names are
    // captured as bare pointers, so they must be string literals or live as long. The lambdas also
    // capture the fixture, so a Kind must not outlive it.
    template <typename Handle, typename Info, typename Create, typename Destroy>
    Kind kind(const char *name, const char *createName, const char *destroyName,
              std::function<Info(const Gpu &)> info) {
        Kind k;
        k.name = name;
        k.create = [this, createName, info](const Gpu &g, const VkAllocationCallbacks *a,
                                            uint64_t *made) {
            // Starts as null so that a creation which fails without writing a handle reports 0,
            // the value the test checks for after a refusal.
            Handle h = VK_NULL_HANDLE;
            // Built anew for each creation, so it can refer to objects of the device in use. The
            // structure is returned by value, and anything it points to must still be alive after
            // info has returned.
            const Info ci = info(g);
            const VkResult r = fn<Create>(createName)(g.device, &ci, a, &h);
            *made = reinterpret_cast<uint64_t>(h);
            return r;
        };
        k.destroy = [this, destroyName](const Gpu &g, const VkAllocationCallbacks *a, uint64_t h) {
            // The callbacks must be compatible with those used at creation, so the caller passes
            // the same set again.
            fn<Destroy>(destroyName)(g.device, reinterpret_cast<Handle>(h), a);
        };
        return k;
    }

    // Builds the list the test walks through. Arrays and structures that a create info points to
    // are static locals here, because the creations run after this function has returned. Kinds
    // that need an existing object take it from base() when they are created.
    std::vector<Kind> kinds() {
        std::vector<Kind> v;
        v.push_back(kind<VkFramebuffer, VkFramebufferCreateInfo, PFN_vkCreateFramebuffer,
                         PFN_vkDestroyFramebuffer>(
            "framebuffer", "vkCreateFramebuffer", "vkDestroyFramebuffer", [this](const Gpu &g) {
                VkFramebufferCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
                ci.renderPass = base(g).pass;
                ci.attachmentCount = 1;
                // Points into the fixture's own bases, so the address is still good when the
                // framebuffer is created.
                ci.pAttachments = &base(g).view;
                // Matches the 8x8 image behind the view; a framebuffer must not be larger than its
                // attachments.
                ci.width = ci.height = 8;
                ci.layers = 1;
                return ci;
            }));
        // The subpass refers to attachment 0, which is this single description. All three are
        // static because the create info leads to them only through pointers.
        static const VkAttachmentDescription attachment =
            drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM);
        static const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        // The zeroed bind point is the graphics one, so only the colour attachment has to be
        // filled in.
        static VkSubpassDescription subpass{};
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &reference;
        v.push_back(kind<VkRenderPass, VkRenderPassCreateInfo, PFN_vkCreateRenderPass,
                         PFN_vkDestroyRenderPass>(
            "render pass", "vkCreateRenderPass", "vkDestroyRenderPass", [](const Gpu &) {
                VkRenderPassCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
                ci.attachmentCount = 1;
                ci.pAttachments = &attachment;
                ci.subpassCount = 1;
                ci.pSubpasses = &subpass;
                return ci;
            }));
        // Compiled once, on the first call, and shared by both devices.
        static const std::vector<uint32_t> code =
            icdtest::glslToSpirv("#version 450\nvoid main() {}\n", "frag");
        v.push_back(kind<VkShaderModule, VkShaderModuleCreateInfo, PFN_vkCreateShaderModule,
                         PFN_vkDestroyShaderModule>(
            "shader module", "vkCreateShaderModule", "vkDestroyShaderModule", [](const Gpu &) {
                VkShaderModuleCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
                // The size is in bytes and the vector holds 4-byte words: 50 words give 200.
                ci.codeSize = code.size() * 4;
                ci.pCode = code.data();
                return ci;
            }));
        v.push_back(kind<VkFence, VkFenceCreateInfo, PFN_vkCreateFence, PFN_vkDestroyFence>(
            "fence", "vkCreateFence", "vkDestroyFence", [](const Gpu &) {
                // No flags, so the fence starts unsignalled; it can be destroyed at once because
                // it is never submitted.
                VkFenceCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
                return ci;
            }));
        v.push_back(
            kind<VkSemaphore, VkSemaphoreCreateInfo, PFN_vkCreateSemaphore, PFN_vkDestroySemaphore>(
                "semaphore", "vkCreateSemaphore", "vkDestroySemaphore", [](const Gpu &) {
                    // With no type structure chained this is a binary semaphore.
                    VkSemaphoreCreateInfo ci{};
                    ci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
                    return ci;
                }));
        v.push_back(kind<VkEvent, VkEventCreateInfo, PFN_vkCreateEvent, PFN_vkDestroyEvent>(
            "event", "vkCreateEvent", "vkDestroyEvent", [](const Gpu &) {
                VkEventCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
                return ci;
            }));
        v.push_back(
            kind<VkQueryPool, VkQueryPoolCreateInfo, PFN_vkCreateQueryPool, PFN_vkDestroyQueryPool>(
                "query pool", "vkCreateQueryPool", "vkDestroyQueryPool", [](const Gpu &) {
                    VkQueryPoolCreateInfo ci{};
                    ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
                    // Occlusion queries need no device feature, unlike pipeline statistics.
                    ci.queryType = VK_QUERY_TYPE_OCCLUSION;
                    ci.queryCount = 4;
                    return ci;
                }));
        v.push_back(kind<VkSampler, VkSamplerCreateInfo, PFN_vkCreateSampler, PFN_vkDestroySampler>(
            "sampler", "vkCreateSampler", "vkDestroySampler", [](const Gpu &) {
                // The zeroed fields are valid values: nearest filtering, repeat addressing, and no
                // anisotropy or comparison.
                VkSamplerCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
                return ci;
            }));
        static const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                                          VK_SHADER_STAGE_ALL, nullptr};
        v.push_back(kind<VkDescriptorSetLayout, VkDescriptorSetLayoutCreateInfo,
                         PFN_vkCreateDescriptorSetLayout, PFN_vkDestroyDescriptorSetLayout>(
            "descriptor set layout", "vkCreateDescriptorSetLayout", "vkDestroyDescriptorSetLayout",
            [](const Gpu &) {
                VkDescriptorSetLayoutCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
                ci.bindingCount = 1;
                ci.pBindings = &binding;
                return ci;
            }));
        // The pool's total, not a share per set: 4 descriptors for at most 2 sets. No set is
        // allocated, so only the pool's own memory is judged.
        static const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4};
        v.push_back(kind<VkDescriptorPool, VkDescriptorPoolCreateInfo, PFN_vkCreateDescriptorPool,
                         PFN_vkDestroyDescriptorPool>(
            "descriptor pool", "vkCreateDescriptorPool", "vkDestroyDescriptorPool",
            [](const Gpu &) {
                VkDescriptorPoolCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
                ci.maxSets = 2;
                ci.poolSizeCount = 1;
                ci.pPoolSizes = &size;
                return ci;
            }));
        v.push_back(kind<VkPipelineLayout, VkPipelineLayoutCreateInfo, PFN_vkCreatePipelineLayout,
                         PFN_vkDestroyPipelineLayout>(
            "pipeline layout", "vkCreatePipelineLayout", "vkDestroyPipelineLayout",
            [](const Gpu &) {
                // A layout without sets or push constants is valid, so nothing else has to be made
                // first.
                VkPipelineLayoutCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
                return ci;
            }));
        v.push_back(kind<VkPipelineCache, VkPipelineCacheCreateInfo, PFN_vkCreatePipelineCache,
                         PFN_vkDestroyPipelineCache>(
            "pipeline cache", "vkCreatePipelineCache", "vkDestroyPipelineCache", [](const Gpu &) {
                // No initial data, so the cache starts empty.
                VkPipelineCacheCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
                return ci;
            }));
        v.push_back(kind<VkBuffer, VkBufferCreateInfo, PFN_vkCreateBuffer, PFN_vkDestroyBuffer>(
            "buffer", "vkCreateBuffer", "vkDestroyBuffer", [](const Gpu &) {
                // Only the buffer object is judged; memory is never bound to it.
                VkBufferCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
                ci.size = 256;
                ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
                return ci;
            }));
        v.push_back(kind<VkBufferView, VkBufferViewCreateInfo, PFN_vkCreateBufferView,
                         PFN_vkDestroyBufferView>(
            "buffer view", "vkCreateBufferView", "vkDestroyBufferView", [this](const Gpu &g) {
                VkBufferViewCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
                // Uses the prepared buffer, because a view needs one with texel usage and bound
                // memory.
                ci.buffer = base(g).buffer;
                ci.format = VK_FORMAT_R8G8B8A8_UNORM;
                // Covers the buffer from offset 0 to its end: 256 bytes at 4 bytes per texel make
                // 64 texels.
                ci.range = VK_WHOLE_SIZE;
                return ci;
            }));
        v.push_back(kind<VkImage, VkImageCreateInfo, PFN_vkCreateImage, PFN_vkDestroyImage>(
            "image", "vkCreateImage", "vkDestroyImage", [](const Gpu &) {
                return drawkit::imageInfo2D(VK_FORMAT_R8G8B8A8_UNORM, 8, 8,
                                            VK_IMAGE_USAGE_TRANSFER_DST_BIT);
            }));
        v.push_back(
            kind<VkImageView, VkImageViewCreateInfo, PFN_vkCreateImageView, PFN_vkDestroyImageView>(
                "image view", "vkCreateImageView", "vkDestroyImageView", [this](const Gpu &g) {
                    VkImageViewCreateInfo ci{};
                    ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
                    // The prepared image already has memory bound, which a view requires; the
                    // image made by the kind above has none.
                    ci.image = base(g).image;
                    ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
                    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
                    // One mip level from level 0 and one layer from layer 0. The zeroed component
                    // mapping means identity.
                    ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                    return ci;
                }));
        v.push_back(kind<VkCommandPool, VkCommandPoolCreateInfo, PFN_vkCreateCommandPool,
                         PFN_vkDestroyCommandPool>(
            "command pool", "vkCreateCommandPool", "vkDestroyCommandPool", [](const Gpu &) {
                // The queue family is left at 0. No command buffer is allocated, so the pool is
                // created and destroyed empty.
                VkCommandPoolCreateInfo ci{};
                ci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
                return ci;
            }));
        return v;
    }
};

/* Every kind lavapipe makes from the application's callbacks is made from
 * them here too: created with a counting allocator, it calls it and gets
 * every block back by the destruction; with a refusing one, it fails with
 * VK_ERROR_OUT_OF_HOST_MEMORY and holds nothing. */
TEST_F(AllocJudge, CreationsUseTheApplicationsCallbacks) {
    // Counts the kinds that were really compared, for the check after the loop.
    size_t judged = 0;
    for (const Kind &k : kinds()) {
        SCOPED_TRACE(k.name);
        // New counters for each kind, so blocks left over by one cannot hide or spoil the result
        // of the next.
        Counting judgeCount, ourCount;
        uint64_t judgeMade = 0, ourMade = 0;
        // lavapipe goes first because its behaviour decides whether the kind is judged at all.
        // These are assertions: without a working reference the comparison means nothing, so the
        // test ends.
        ASSERT_EQ(k.create(lavapipe, &judgeCount.callbacks, &judgeMade), VK_SUCCESS);
        k.destroy(lavapipe, &judgeCount.callbacks, judgeMade);
        ASSERT_EQ(judgeCount.held, 0u) << "lavapipe gave back every block";
        // Vulkan does not oblige a driver to call the callbacks for every object, so a kind for
        // which lavapipe never does sets no expectation.
        if (judgeCount.calls == 0) {
            std::printf("%s: lavapipe does not use the callbacks, not judged\n", k.name);
            continue;
        }
        ++judged;
        EXPECT_EQ(k.create(ours, &ourCount.callbacks, &ourMade), VK_SUCCESS);
        EXPECT_GT(ourCount.calls, 0u) << "the creation called the application's allocator";
        // Checked while the object is alive. A call alone could have been for scratch memory freed
        // before the creation returned; a held block shows that the object itself lives in the
        // application's memory.
        EXPECT_GT(ourCount.held, 0u) << "the object holds blocks of the application's allocator";
        k.destroy(ours, &ourCount.callbacks, ourMade);
        EXPECT_EQ(ourCount.held, 0u) << "the destruction gave every block back";
        Counting refusing;
        // Refuses from the first request on, so this tries the failure of the first allocation and
        // not of later ones.
        refusing.failing = true;
        uint64_t none = 0;
        EXPECT_EQ(k.create(ours, &refusing.callbacks, &none), VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(none, 0u) << "no object is returned";
        // Shows that the allocator was asked, so the error came from its refusal and not from some
        // other cause.
        EXPECT_GT(refusing.calls, 0u);
        // Reached only when the creation wrongly returned an object. The expectations above do not
        // stop the test, so the object is destroyed here and not left on the device.
        if (none != 0)
            k.destroy(ours, &refusing.callbacks, none);
    }
    // Guards against a run that passes by skipping: of the 17 kinds in the list, at most 7 may go
    // unjudged.
    EXPECT_GE(judged, 10u) << "kinds lavapipe makes from the application's callbacks";
}

} // namespace
