// Pipelines made from saved pipeline-cache data, on this driver (the chip
// row KAL_GPU_CHIP_ROW names) and on lavapipe, the judge, through the real
// loader. An application keeps what vkGetPipelineCacheData gave it and
// creates its pipelines from that data later: in the same process once the
// pipelines and the cache the data came from are gone (with and without
// other programs run before), in another process, after merging it into
// another cache, several pipelines from one cache, and one blob in two
// devices in turn. A compute program and a graphics program whose draws
// switch the front face (a program variant chosen at draw time) must give
// exactly lavapipe's bytes. On this driver every
// pipeline made from the data must report a cache hit in its creation
// feedback, so that a case cannot pass by compiling again; data that is
// damaged (a flipped byte, a binary cut short, random bytes) or made by
// another row or another driver is ignored: no hit, and the pipelines run
// as compiled without a cache. The shader back end this driver loads (the
// libTSC stand-in, whose counters this program reads) must neither decode
// nor compile for a hit, and must link the draw-time variant of a pipeline
// made from saved data at its first counter-clockwise draw.
//
// Every application runs in a child process of its own, forked before
// anything of the loader is loaded here: a fresh process is what an
// application sees on its next run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "../glsl_spirv.h"
#include "loader_child.h"
#include "tsc_pipeline_testctl.h"
#include "vk_draw_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kValues = 256;
constexpr uint32_t kSide = 32;
constexpr VkFormat kTargetFormat = VK_FORMAT_R8G8B8A8_UNORM;

/* Two compute programs over x (binding 0) into y (binding 1). */
const char *const kComputeA = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer X { float x[]; };
layout(set = 0, binding = 1) buffer Y { float y[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    y[i] = fma(x[i], -1.25, float(i & 7u) * 0.5);
}
)";
const char *const kComputeB = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer X { float x[]; };
layout(set = 0, binding = 1) buffer Y { float y[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    y[i] = x[i] * abs(x[i]) - 3.0;
}
)";
/* Four triangles, each vertex its own colour: in each half of the target
 * (vertices 0..5 and 6..11) one wound each way, so that with back faces
 * culled a draw of a half shows the one its front face names. */
const char *const kVertex = R"(#version 450
layout(location = 0) out vec4 colour;
const vec2 kAt[12] = vec2[](vec2(-0.9, -0.9), vec2(-0.1, -0.85), vec2(-0.5, -0.1),
                            vec2(0.1, -0.9), vec2(0.55, -0.1), vec2(0.9, -0.8),
                            vec2(-0.85, 0.1), vec2(-0.1, 0.15), vec2(-0.45, 0.9),
                            vec2(0.1, 0.1), vec2(0.5, 0.95), vec2(0.9, 0.1));
void main() {
    gl_Position = vec4(kAt[gl_VertexIndex], 0.0, 1.0);
    float k = float(gl_VertexIndex);
    colour = vec4(fract(k * 0.37), fract(k * 0.61 + 0.2), fract(k * 0.13 + 0.5), 1.0);
}
)";
const char *const kFragmentG = R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 target;
void main() { target = colour; }
)";
const char *const kFragmentH = R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 target;
void main() { target = vec4(colour.b, 1.0 - colour.r, colour.g * 0.5, 1.0); }
)";

/* The programs: two compute, two graphics (the vertex program with one of
 * the two fragment programs). */
enum Program { kA, kB, kG, kH };

/* Statuses a child exits with besides 0 (the case fails with them; a crash
 * shows as a signal). */
constexpr int kSetUpFailed = 3;
constexpr int kRunFailed = 4;
constexpr int kNoCacheHit = 5;    /* a pipeline made from saved data compiled again */
constexpr int kUnexpectedHit = 6; /* a pipeline made from refused data hit the cache */
constexpr int kDataRefused = 7;   /* vkGetPipelineCacheData or vkMergePipelineCaches failed */
constexpr int kCompiledOnHit = 8; /* a cache hit decoded or compiled a stage */
constexpr int kNoVariant = 9;     /* a draw did not link the variant it needs */

struct Spirv {
    std::vector<uint32_t> words[5]; /* A, B, vertex, fragment G, fragment H */
};

/* One device of the application and the objects its programs use. */
struct Device {
    drawkit::Device kit;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkBuffer buffers[3] = {}; /* x, y, the image's read-back */
    VkDeviceMemory memories[3] = {};
    uint8_t *mapped[3] = {};
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE;
    VkPipelineLayout graphicsLayout = VK_NULL_HANDLE;
    VkShaderModule modules[5] = {};
    VkRenderPass pass = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory imageMemory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;

    template <typename F> F fn(const char *name) const { return kit.get<F>(name); }
};

/* The application of one child process: the loader, one instance over one
 * driver, and whether that driver is this one (whose pipelines made from
 * saved data must report a cache hit). */
struct App {
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    bool ours = false;

    template <typename F> F fn(const char *name) const {
        return reinterpret_cast<F>(gipa(instance, name));
    }
};

bool openApp(App &a, const char *manifest, bool ours) {
    a.ours = ours;
    a.loader = icdtest::openLoader(manifest, &a.gipa);
    if (a.loader == nullptr)
        return false;
    return icdtest::openInstance(a.gipa, VK_API_VERSION_1_3, &a.instance, &a.pd, &a.memory);
}

void closeApp(App &a) {
    if (a.instance != VK_NULL_HANDLE)
        a.fn<PFN_vkDestroyInstance>("vkDestroyInstance")(a.instance, nullptr);
    a.instance = VK_NULL_HANDLE;
}

constexpr VkMemoryPropertyFlags kHost =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

bool openDevice(const App &a, const Spirv &spirv, Device &d) {
    d.kit = drawkit::Device{a.gipa, a.instance, VK_NULL_HANDLE};
    if (drawkit::openDevice(a.gipa, a.instance, a.pd, nullptr, 0, nullptr, &d.kit.device, &d.queue,
                            &d.pool) != VK_SUCCESS)
        return false;
    const VkDeviceSize sizes[3] = {kValues * 4, kValues * 4, kSide * kSide * 4};
    for (int k = 0; k < 3; ++k) {
        void *at = nullptr;
        if (drawkit::createBoundBuffer(
                d.kit, a.memory, sizes[k],
                VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, kHost,
                nullptr, &d.buffers[k], &d.memories[k]) != VK_SUCCESS ||
            d.fn<PFN_vkMapMemory>("vkMapMemory")(d.kit.device, d.memories[k], 0, VK_WHOLE_SIZE, 0,
                                                 &at) != VK_SUCCESS)
            return false;
        d.mapped[k] = static_cast<uint8_t *>(at);
    }
    for (uint32_t i = 0; i < kValues; ++i) {
        const float v = static_cast<float>(i % 29) / 6.0f - 2.25f;
        std::memcpy(d.mapped[0] + 4 * i, &v, 4);
    }
    const VkDescriptorSetLayoutBinding bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (drawkit::createDescriptorSet(d.kit, 2, bindings, &d.setLayout, &d.descriptorPool, &d.set) !=
            VK_SUCCESS ||
        drawkit::createPipelineLayout(d.kit, 1, &d.setLayout, 0, nullptr, &d.computeLayout) !=
            VK_SUCCESS ||
        drawkit::createPipelineLayout(d.kit, 0, nullptr, 0, nullptr, &d.graphicsLayout) !=
            VK_SUCCESS)
        return false;
    for (uint32_t k = 0; k < 2; ++k) {
        const VkDescriptorBufferInfo range{d.buffers[k], 0, VK_WHOLE_SIZE};
        drawkit::writeDescriptor(d.kit, d.set, k, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
                                 &range);
    }
    for (int k = 0; k < 5; ++k)
        if (drawkit::createShaderModule(d.kit, spirv.words[k].data(), spirv.words[k].size() * 4,
                                        &d.modules[k]) != VK_SUCCESS)
            return false;
    const VkAttachmentDescription target = drawkit::clearedAttachment(kTargetFormat);
    if (drawkit::createRenderPass(d.kit, 1, &target, 1, false, false, &d.pass) != VK_SUCCESS)
        return false;
    const VkImageCreateInfo ici =
        drawkit::imageInfo2D(kTargetFormat, kSide, kSide,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    if (d.fn<PFN_vkCreateImage>("vkCreateImage")(d.kit.device, &ici, nullptr, &d.image) !=
        VK_SUCCESS)
        return false;
    VkMemoryRequirements req{};
    d.fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(d.kit.device, d.image,
                                                                           &req);
    const uint32_t type = drawkit::memoryTypeOf(a.memory, req.memoryTypeBits, 0);
    return type != drawkit::kNoMemoryType &&
           drawkit::bindImageMemory(d.kit, d.image, type, &d.imageMemory) == VK_SUCCESS &&
           drawkit::createView2D(d.kit, d.image, kTargetFormat, VK_IMAGE_ASPECT_COLOR_BIT,
                                 &d.view) == VK_SUCCESS &&
           drawkit::createFramebuffer(d.kit, d.pass, 1, &d.view, kSide, kSide, &d.framebuffer) ==
               VK_SUCCESS;
}

void closeDevice(Device &d) {
    const VkDevice dev = d.kit.device;
    if (dev == VK_NULL_HANDLE)
        return;
    d.fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(dev);
    d.fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, d.framebuffer, nullptr);
    d.fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, d.view, nullptr);
    d.fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, d.image, nullptr);
    d.fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, d.imageMemory, nullptr);
    d.fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, d.pass, nullptr);
    for (VkShaderModule m : d.modules)
        d.fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
    d.fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, d.graphicsLayout, nullptr);
    d.fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, d.computeLayout, nullptr);
    d.fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, d.descriptorPool, nullptr);
    d.fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, d.setLayout,
                                                                           nullptr);
    for (int k = 0; k < 3; ++k) {
        d.fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(dev, d.buffers[k], nullptr);
        d.fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, d.memories[k], nullptr);
    }
    d.fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(dev, d.pool, nullptr);
    d.fn<PFN_vkDestroyDevice>("vkDestroyDevice")(dev, nullptr);
    d.kit.device = VK_NULL_HANDLE;
}

/* A pipeline cache of the device holding the data (none: empty). */
VkPipelineCache makeCache(const Device &d, const Bytes *data) {
    VkPipelineCacheCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    if (data != nullptr) {
        ci.initialDataSize = data->size();
        ci.pInitialData = data->data();
    }
    VkPipelineCache c = VK_NULL_HANDLE;
    d.fn<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(d.kit.device, &ci, nullptr, &c);
    return c;
}

void destroyCache(const Device &d, VkPipelineCache c) {
    d.fn<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(d.kit.device, c, nullptr);
}

/* *cache merged into a new empty cache, which replaces it; the source is
 * destroyed. False when the merge failed. */
bool mergeAway(const Device &d, VkPipelineCache *cache) {
    const VkPipelineCache merged = makeCache(d, nullptr);
    const VkResult r =
        d.fn<PFN_vkMergePipelineCaches>("vkMergePipelineCaches")(d.kit.device, merged, 1, cache);
    destroyCache(d, *cache);
    *cache = merged;
    return r == VK_SUCCESS;
}

/* The cache's data, as an application keeps it: the size asked first.
 * Given one byte less room than that (short), a driver that holds more
 * than its header writes what fits, its last entry left out, and says
 * VK_INCOMPLETE (strict: this driver, whose data always holds entries). */
bool cacheData(const Device &d, VkPipelineCache c, Bytes *out, bool shortRoom = false,
               bool strict = false) {
    auto get = d.fn<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
    size_t size = 0;
    if (get(d.kit.device, c, &size, nullptr) != VK_SUCCESS || size == 0)
        return false;
    const size_t whole = size;
    size -= shortRoom ? 1 : 0;
    out->assign(size, 0);
    const VkResult r = get(d.kit.device, c, &size, out->data());
    if (shortRoom && strict && (r != VK_INCOMPLETE || size >= whole))
        return false;
    if (r != VK_SUCCESS && (!shortRoom || r != VK_INCOMPLETE))
        return false;
    out->resize(size);
    return true;
}

/* What a pipeline's creation reported: whether every stage came from the
 * cache. */
enum class Hit { kNo, kYes };

/* The program's pipeline on the device with the cache (VK_NULL_HANDLE
 * when creation failed); *hit from its creation feedback. */
VkPipeline makePipeline(const Device &d, Program p, VkPipelineCache cache, Hit *hit) {
    VkPipelineCreationFeedback whole{};
    VkPipelineCreationFeedback stages[2]{};
    VkPipelineCreationFeedbackCreateInfo feedback{};
    feedback.sType = VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO;
    feedback.pPipelineCreationFeedback = &whole;
    feedback.pipelineStageCreationFeedbackCount = p == kA || p == kB ? 1 : 2;
    feedback.pPipelineStageCreationFeedbacks = stages;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkResult r;
    if (p == kA || p == kB) {
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.pNext = &feedback;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = d.modules[p];
        ci.stage.pName = "main";
        ci.layout = d.computeLayout;
        r = d.fn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(d.kit.device, cache, 1,
                                                                           &ci, nullptr, &pipeline);
    } else {
        drawkit::GraphicsPipelineState s;
        s.vertex = d.modules[2];
        s.fragment = d.modules[p == kG ? 3 : 4];
        s.blends = {drawkit::writeWhole()};
        s.layout = d.graphicsLayout;
        s.pass = d.pass;
        s.next = &feedback;
        s.cache = cache;
        /* The front face is chosen at each draw: a counter-clockwise one
         * needs another program variant than the clockwise one. */
        s.raster.cullMode = VK_CULL_MODE_BACK_BIT;
        s.moreDynamic = {VK_DYNAMIC_STATE_FRONT_FACE};
        r = drawkit::createGraphicsPipeline(d.kit, s, &pipeline);
    }
    const VkPipelineCreationFeedbackFlags kHitBits =
        VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT |
        VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
    bool every = (whole.flags & kHitBits) == kHitBits;
    for (uint32_t k = 0; k < feedback.pipelineStageCreationFeedbackCount; ++k)
        every = every && (stages[k].flags & kHitBits) == kHitBits;
    *hit = every ? Hit::kYes : Hit::kNo;
    return r == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
}

void destroyPipeline(const Device &d, VkPipeline p) {
    d.fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d.kit.device, p, nullptr);
}

bool submit(const Device &d, VkCommandBuffer cb) {
    if (d.fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb) != VK_SUCCESS)
        return false;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    const bool ran =
        d.fn<PFN_vkQueueSubmit>("vkQueueSubmit")(d.queue, 1, &si, VK_NULL_HANDLE) == VK_SUCCESS &&
        d.fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(d.queue) == VK_SUCCESS;
    d.fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d.kit.device, d.pool, 1, &cb);
    return ran;
}

VkCommandBuffer begin(const Device &d) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = d.pool;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    d.fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(d.kit.device, &ai, &cb);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    d.fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi);
    return cb;
}

/* Runs the program's pipeline on the device and appends what it wrote (y
 * for a compute program, the target's texels for a graphics one). */
bool run(const Device &d, Program p, VkPipeline pipeline, Bytes *out) {
    if (pipeline == VK_NULL_HANDLE)
        return false;
    VkCommandBuffer cb = begin(d);
    if (p == kA || p == kB) {
        std::memset(d.mapped[1], 0xCD, kValues * 4);
        d.fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                         pipeline);
        d.fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_COMPUTE, d.computeLayout, 0, 1, &d.set, 0, nullptr);
        d.fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kValues / 64, 1, 1);
    } else {
        VkClearValue clear{};
        /* Whole multiples of 1/255: no rounding to tell the drivers apart. */
        clear.color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = d.pass;
        rbi.framebuffer = d.framebuffer;
        rbi.renderArea = {{0, 0}, {kSide, kSide}};
        rbi.clearValueCount = 1;
        rbi.pClearValues = &clear;
        d.fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi,
                                                               VK_SUBPASS_CONTENTS_INLINE);
        d.fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                         pipeline);
        const VkViewport viewport{0, 0, float(kSide), float(kSide), 0, 1};
        const VkRect2D scissor{{0, 0}, {kSide, kSide}};
        d.fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &viewport);
        d.fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
        auto frontFace = d.fn<PFN_vkCmdSetFrontFace>("vkCmdSetFrontFace");
        auto draw = d.fn<PFN_vkCmdDraw>("vkCmdDraw");
        frontFace(cb, VK_FRONT_FACE_CLOCKWISE);
        draw(cb, 6, 1, 0, 0);
        frontFace(cb, VK_FRONT_FACE_COUNTER_CLOCKWISE);
        draw(cb, 6, 1, 6, 0);
        d.fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kSide, kSide, 1};
        d.fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, d.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d.buffers[2], 1, &region);
    }
    if (!submit(d, cb))
        return false;
    const uint8_t *from = p == kA || p == kB ? d.mapped[1] : d.mapped[2];
    const size_t size = p == kA || p == kB ? kValues * 4 : kSide * kSide * 4;
    out->insert(out->end(), from, from + size);
    return true;
}

/* How a case makes its data and where it uses it. */
enum class Flow {
    kSameProcess,        /* saved and used in one process */
    kAfterOthers,        /* the same, with other programs made and run first */
    kAnotherProcess,     /* saved in one process, used in another */
    kAnotherAfterOthers, /* used in another process that ran other programs first */
    kMerged,             /* merged into another cache, the source gone, then used */
    kMergedSaved,        /* the merged cache's data used in another process */
    kSeveral,            /* four pipelines of one cache's data */
    kTwoDevices,         /* one blob in two devices in turn */
    kIncomplete,         /* the data vkGetPipelineCacheData fits in one byte too few */
    kRefused,            /* refused data: the pipelines compile as without a cache */
};

/* What makes refused data out of this driver's saved data. */
enum class Damage {
    kNone,
    kFlipInBinaryHead, /* a byte of the first entry's binary, at its start */
    kFlipInBinary,     /* a byte in the middle of the first entry's binary */
    kFlipInBinaryEnd,  /* the last byte of the first entry's binary */
    kBinaryCutShort,   /* the first entry's binary 8 bytes shorter, its sizes agreeing */
    kRandomBinary,     /* the first entry's binary replaced by random bytes */
    kRandomBlob,       /* random bytes of the blob's size after its header */
    kOtherVersion,     /* the driver version text of another build */
    kOtherRow,         /* saved on another chip row */
    kOtherDriver,      /* lavapipe's data */
};

struct Case {
    const char *name;
    Flow flow;
    Damage damage;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const Case kCases[] = {
    {"same_process", Flow::kSameProcess, Damage::kNone},
    {"same_process_after_other_programs", Flow::kAfterOthers, Damage::kNone},
    {"another_process", Flow::kAnotherProcess, Damage::kNone},
    {"another_process_after_other_programs", Flow::kAnotherAfterOthers, Damage::kNone},
    {"merged_source_destroyed", Flow::kMerged, Damage::kNone},
    {"merged_saved_another_process", Flow::kMergedSaved, Damage::kNone},
    {"several_pipelines_one_cache", Flow::kSeveral, Damage::kNone},
    {"two_devices_in_turn", Flow::kTwoDevices, Damage::kNone},
    {"data_cut_by_vk_incomplete", Flow::kIncomplete, Damage::kNone},
    {"flipped_byte_binary_head", Flow::kRefused, Damage::kFlipInBinaryHead},
    {"flipped_byte_binary_middle", Flow::kRefused, Damage::kFlipInBinary},
    {"flipped_byte_binary_end", Flow::kRefused, Damage::kFlipInBinaryEnd},
    {"binary_cut_short", Flow::kRefused, Damage::kBinaryCutShort},
    {"random_binary", Flow::kRefused, Damage::kRandomBinary},
    {"random_blob", Flow::kRefused, Damage::kRandomBlob},
    {"another_driver_version", Flow::kRefused, Damage::kOtherVersion},
    {"another_chip_row", Flow::kRefused, Damage::kOtherRow},
    {"another_driver", Flow::kRefused, Damage::kOtherDriver},
};

/* The programs a flow saves and uses. */
std::vector<Program> programsOf(Flow f) {
    if (f == Flow::kSeveral)
        return {kA, kB, kG, kH};
    return {kA, kG};
}

/* Saves: the programs' pipelines made with an empty cache (and run, so
 * that their programs reached the device), the pipelines destroyed, for a
 * merge whose data is saved the cache merged into a new one and destroyed,
 * then the data of what is left, that cache destroyed too. */
int save(const App &a, const Device &d, Flow flow, Bytes *data) {
    VkPipelineCache cache = makeCache(d, nullptr);
    if (cache == VK_NULL_HANDLE)
        return kSetUpFailed;
    std::vector<VkPipeline> made;
    int status = 0;
    for (Program p : programsOf(flow)) {
        Hit hit;
        made.push_back(makePipeline(d, p, cache, &hit));
        Bytes ignored;
        if (!run(d, p, made.back(), &ignored))
            status = kRunFailed;
    }
    for (VkPipeline p : made)
        destroyPipeline(d, p);
    if (flow == Flow::kMergedSaved && !mergeAway(d, &cache))
        status = kDataRefused;
    if (status == 0 && !cacheData(d, cache, data, flow == Flow::kIncomplete, a.ours))
        status = kDataRefused;
    destroyCache(d, cache);
    return status;
}

/* Decodes and compiles this process's shader back end has done (this
 * driver's; lavapipe's are its own). */
uint64_t backEndCompiles() {
    return tsc_pipe_testctl_calls(TSC_PIPE_DECODE) + tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
}

/* Uses: the programs' pipelines made from a cache of the data (which on
 * this driver must, or for refused data must not, report a hit; of data
 * cut short by VK_INCOMPLETE, some must) and run; their bytes appended to
 * out. For a merge, the cache of the data is
 * merged into an empty one and destroyed, and the pipelines are made from
 * the merged cache, which goes before they run. */
int use(const App &a, const Device &d, Flow flow, const Bytes &data, Bytes *out) {
    VkPipelineCache cache = makeCache(d, &data);
    if (cache == VK_NULL_HANDLE)
        return kSetUpFailed;
    int status = 0;
    if (flow == Flow::kMerged && !mergeAway(d, &cache))
        status = kDataRefused;
    std::vector<std::pair<Program, VkPipeline>> made;
    /* Several pipelines: made in the reverse order of their saving. */
    const std::vector<Program> saved = programsOf(flow);
    std::vector<Program> programs = saved;
    if (flow == Flow::kSeveral)
        programs.assign(saved.rbegin(), saved.rend());
    uint32_t hits = 0;
    for (Program p : programs) {
        Hit hit;
        const uint64_t compiles = backEndCompiles();
        made.emplace_back(p, makePipeline(d, p, cache, &hit));
        hits += hit == Hit::kYes;
        if (!a.ours || status != 0)
            continue;
        if (flow != Flow::kIncomplete && hit != (flow == Flow::kRefused ? Hit::kNo : Hit::kYes))
            status = flow == Flow::kRefused ? kUnexpectedHit : kNoCacheHit;
        else if (hit == Hit::kYes && backEndCompiles() != compiles)
            status = kCompiledOnHit;
    }
    if (a.ours && status == 0 && flow == Flow::kIncomplete && hits == 0)
        status = kNoCacheHit;
    if (flow == Flow::kMerged) {
        destroyCache(d, cache);
        cache = VK_NULL_HANDLE;
    }
    for (auto &m : made) {
        const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
        if (!run(d, m.first, m.second, out) && status == 0)
            status = kRunFailed;
        /* The first draw of a graphics pipeline links its
         * counter-clockwise variant from the stages it was made of. */
        if (a.ours && status == 0 && (m.first == kG || m.first == kH) &&
            tsc_pipe_testctl_calls(TSC_PIPE_LINK) != links + 1)
            status = kNoVariant;
    }
    for (auto &m : made)
        destroyPipeline(d, m.second);
    destroyCache(d, cache);
    return status;
}

/* Programs B and H made without a cache and run; their pipelines stay
 * (destroyed by the caller), their bytes appended to out. */
int runOthers(const Device &d, std::vector<VkPipeline> *kept, Bytes *out) {
    for (Program p : {kB, kH}) {
        Hit hit;
        kept->push_back(makePipeline(d, p, VK_NULL_HANDLE, &hit));
        if (!run(d, p, kept->back(), out))
            return kRunFailed;
    }
    return 0;
}

/* What a child does. */
enum class Part {
    kSave,    /* writes the data it saved */
    kUse,     /* uses the data given, writes what the pipelines wrote */
    kAll,     /* saves and uses in one process */
    kNoCache, /* runs the programs without a cache (the judge of refused data) */
};

int application(const char *manifest, bool ours, Part part, const Case &c, const Spirv &spirv,
                const Bytes &given, int fd) {
    App a;
    Device d;
    if (!openApp(a, manifest, ours) || !openDevice(a, spirv, d))
        return kSetUpFailed;
    Bytes data = given, out;
    int status = 0;
    std::vector<VkPipeline> others;
    if (part == Part::kSave || part == Part::kAll)
        status = save(a, d, c.flow, &data);
    if (status == 0 && part == Part::kNoCache) {
        for (Program p : programsOf(c.flow)) {
            Hit hit;
            const VkPipeline made = makePipeline(d, p, VK_NULL_HANDLE, &hit);
            if (!run(d, p, made, &out))
                status = kRunFailed;
            destroyPipeline(d, made);
        }
    }
    if (status == 0 && (part == Part::kUse || part == Part::kAll)) {
        if (c.flow == Flow::kAfterOthers || c.flow == Flow::kAnotherAfterOthers)
            status = runOthers(d, &others, &out);
        if (status == 0)
            status = use(a, d, c.flow, data, &out);
        if (status == 0 && c.flow == Flow::kTwoDevices) {
            /* The first device's pipelines ran; a second device makes its
             * own from the same data while the first is open, then runs
             * them again once the first is gone. */
            Device second;
            if (!openDevice(a, spirv, second))
                status = kSetUpFailed;
            VkPipelineCache cache = makeCache(second, &data);
            std::vector<VkPipeline> made;
            for (Program p : programsOf(c.flow)) {
                Hit hit;
                made.push_back(makePipeline(second, p, cache, &hit));
                if (a.ours && hit != Hit::kYes && status == 0)
                    status = kNoCacheHit;
                if (!run(second, p, made.back(), &out) && status == 0)
                    status = kRunFailed;
            }
            closeDevice(d);
            for (size_t k = 0; k < made.size(); ++k)
                if (!run(second, programsOf(c.flow)[k], made[k], &out) && status == 0)
                    status = kRunFailed;
            for (VkPipeline p : made)
                destroyPipeline(second, p);
            destroyCache(second, cache);
            closeDevice(second);
        }
    }
    for (VkPipeline p : others)
        destroyPipeline(d, p);
    closeDevice(d);
    closeApp(a);
    const Bytes &written = part == Part::kSave ? data : out;
    return icdtest::writeAll(fd, written.data(), written.size()) ? status : kRunFailed;
}

using Ending = icdtest::ChildEnding;

/* Runs the application part in a child process on the chip row given
 * (nullptr: this process's). */
Ending runChild(const char *manifest, bool ours, Part part, const Case &c, const Spirv &spirv,
                const Bytes &given, const char *row = nullptr) {
    return icdtest::runInChild([&](int fd) {
        if (row != nullptr)
            setenv("KAL_GPU_CHIP_ROW", row, 1);
        return application(manifest, ours, part, c, spirv, given, fd);
    });
}

/* How the child ended, with what its exit status says. */
std::string describe(const Ending &e) {
    const char *what = !e.exited                    ? ""
                       : e.status == kSetUpFailed   ? "set-up failed"
                       : e.status == kRunFailed     ? "a run failed (device lost?)"
                       : e.status == kNoCacheHit    ? "a pipeline from saved data compiled again"
                       : e.status == kUnexpectedHit ? "refused data gave a cache hit"
                       : e.status == kDataRefused   ? "the cache data could not be saved"
                       : e.status == kCompiledOnHit ? "a cache hit decoded or compiled a stage"
                       : e.status == kNoVariant     ? "a draw linked no program variant"
                                                    : "";
    return e.describe() + " " + what;
}

/* The byte at the offset of the blob's first entry's binary (the 96-byte
 * headers, then the 40-byte entry header; its binary size at byte 16). */
constexpr size_t kFirstBinary = 96 + 40;
uint32_t firstBinarySize(const Bytes &b) {
    uint32_t size = 0;
    if (b.size() >= 96 + 20)
        std::memcpy(&size, &b[96 + 16], 4);
    return size;
}

Bytes random(size_t size, uint32_t seed) {
    Bytes b(size);
    for (uint8_t &v : b) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

/* This driver's good data damaged as the case says (data of another row
 * or driver is made by the caller, and left as it is here); nothing when
 * the data holds no entry to damage. */
Bytes damaged(Bytes b, Damage damage) {
    const uint32_t binary = firstBinarySize(b);
    if (binary < 16 || b.size() < kFirstBinary + binary)
        return {};
    switch (damage) {
    case Damage::kFlipInBinaryHead:
        b[kFirstBinary + 1] ^= 0x10;
        break;
    case Damage::kFlipInBinary:
        b[kFirstBinary + binary / 2] ^= 0x01;
        break;
    case Damage::kFlipInBinaryEnd:
        b[kFirstBinary + binary - 1] ^= 0x80;
        break;
    case Damage::kBinaryCutShort: {
        const uint32_t shorter = binary - 8;
        std::memcpy(&b[96 + 16], &shorter, 4);
        break;
    }
    case Damage::kRandomBinary: {
        const Bytes r = random(binary, 0x5EED);
        std::copy(r.begin(), r.end(), b.begin() + kFirstBinary);
        break;
    }
    case Damage::kRandomBlob: {
        const Bytes r = random(b.size() - 96, 0xB10B);
        std::copy(r.begin(), r.end(), b.begin() + 96);
        break;
    }
    case Damage::kOtherVersion:
        b[64] ^= 0x01;
        break;
    case Damage::kNone:
    case Damage::kOtherRow:
    case Damage::kOtherDriver:
        break;
    }
    return b;
}

class PipelineCacheJudge : public ::testing::TestWithParam<Case> {
  protected:
    Spirv spirv;
    void SetUp() override {
        const char *sources[5] = {kComputeA, kComputeB, kVertex, kFragmentG, kFragmentH};
        const char *stages[5] = {"comp", "comp", "vert", "frag", "frag"};
        for (int k = 0; k < 5; ++k) {
            spirv.words[k] = icdtest::glslToSpirv(sources[k], stages[k]);
            ASSERT_FALSE(spirv.words[k].empty()) << "glslangValidator is needed";
        }
    }

    /* The bytes the case's application gives on the driver. */
    Ending runCase(const char *manifest, bool ours, const Case &c) {
        const Bytes none;
        switch (c.flow) {
        case Flow::kSameProcess:
        case Flow::kAfterOthers:
        case Flow::kMerged:
        case Flow::kSeveral:
            return runChild(manifest, ours, Part::kAll, c, spirv, none);
        default:
            break;
        }
        const Ending saved = runChild(manifest, ours, Part::kSave, c, spirv, none);
        /* This driver's data holds at least its headers (lavapipe's may
         * hold nothing when cut short). */
        if (!saved.succeeded() || (ours && saved.bytes.size() <= 96)) {
            ADD_FAILURE() << "saving the data: " << describe(saved);
            return saved;
        }
        return runChild(manifest, ours, Part::kUse, c, spirv, saved.bytes);
    }
};

TEST_P(PipelineCacheJudge, PipelinesFromSavedDataRunAsOnLavapipe) {
    const Case &c = GetParam();
    if (c.flow == Flow::kRefused) {
        /* Refused data runs as no cache does: judged by lavapipe without
         * one. */
        const Bytes none;
        const Ending judge = runChild(LAVAPIPE_MANIFEST, false, Part::kNoCache, c, spirv, none);
        ASSERT_TRUE(judge.succeeded()) << "lavapipe: " << describe(judge);
        /* This driver's data: saved on another row (rows 13 and 7 have
         * other device ids) or damaged afterwards. */
        const char *row = std::getenv("KAL_GPU_CHIP_ROW");
        const char *other = row != nullptr && std::string(row) == "13" ? "7" : "13";
        const Ending saved = runChild(ICDCORE_MANIFEST, true, Part::kSave, c, spirv, none,
                                      c.damage == Damage::kOtherRow ? other : nullptr);
        ASSERT_TRUE(saved.succeeded()) << describe(saved);
        Bytes data = damaged(saved.bytes, c.damage);
        if (c.damage == Damage::kOtherDriver) {
            /* lavapipe's data may hold no more than its header: that
             * header, the rest this driver's. */
            const Ending theirs = runChild(LAVAPIPE_MANIFEST, false, Part::kSave, c, spirv, none);
            ASSERT_TRUE(theirs.succeeded()) << describe(theirs);
            ASSERT_GE(theirs.bytes.size(), 32u);
            std::copy(theirs.bytes.begin(), theirs.bytes.begin() + 32, data.begin());
        }
        ASSERT_GT(data.size(), 96u) << "no data to refuse";
        const Ending ours = runChild(ICDCORE_MANIFEST, true, Part::kUse, c, spirv, data);
        ASSERT_TRUE(ours.succeeded()) << describe(ours);
        EXPECT_EQ(ours.bytes, judge.bytes) << "refused data runs as without a cache";
        return;
    }
    const Ending judge = runCase(LAVAPIPE_MANIFEST, false, c);
    ASSERT_TRUE(judge.succeeded()) << "lavapipe: " << describe(judge);
    const Ending ours = runCase(ICDCORE_MANIFEST, true, c);
    ASSERT_TRUE(ours.succeeded()) << describe(ours);
    ASSERT_FALSE(judge.bytes.empty());
    ASSERT_EQ(ours.bytes.size(), judge.bytes.size());
    for (size_t at = 0; at < judge.bytes.size(); ++at)
        if (ours.bytes[at] != judge.bytes[at]) {
            ADD_FAILURE() << "first difference at byte " << at << ": " << int(ours.bytes[at])
                          << " where lavapipe wrote " << int(judge.bytes[at]);
            break;
        }
}

INSTANTIATE_TEST_SUITE_P(Loader, PipelineCacheJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
