// Application compute programs through the Vulkan loader under the Khronos
// validation layer, on this driver (the chip row KAL_GPU_CHIP_ROW names)
// and on lavapipe, the judge, side by side: every buffer a dispatch binds
// (storage and uniform buffers, uniform and storage texel buffers) must
// hold the same bytes on both afterwards. A table of shaders covers each
// kind of binding, shared memory with barriers and atomics; random
// programs over storage buffers cover the arithmetic. A dispatch after an
// image blit runs the application's program, and a launch the GPU cannot
// execute is a lost device to the application.
#include <gtest/gtest.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_testctl.h"
#include "loader_judge_fixture.h"

namespace {

/* The module of a GLSL compute shader, as `glslangValidator -V` makes it;
 * empty with glslang's messages in *log when it is rejected. */
std::vector<uint32_t> compile(const std::string &source, std::string *log) {
    // A function-local static, so glslang's process-wide setup runs once, on the first call,
    // before the first shader object is made.
    static const bool initialised = glslang::InitializeProcess();
    (void)initialised;
    glslang::TShader shader(EShLangCompute);
    const char *text = source.c_str();
    // The shader keeps the pointer and does not copy the text, so source has to stay alive until
    // parse has run.
    shader.setStrings(&text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangCompute, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    // Stays empty until parsing and linking have both passed, so an empty result is the failure
    // signal that callers test before they read the log.
    std::vector<uint32_t> words;
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        *log = shader.getInfoLog();
        return words;
    }
    // Declared after the shader and therefore destroyed before it: glslang wants a linked program
    // gone before the shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        *log = program.getInfoLog();
        return words;
    }
    glslang::GlslangToSpv(*program.getIntermediate(EShLangCompute), words);
    return words;
}

/* One binding of set 0: its descriptor type, the bytes of its buffer
 * (their first values from seed, 0: zeros) and, for texel buffers, the
 * view's format. */
struct Binding {
    VkDescriptorType type;
    // The size of the whole buffer. With several elements they share it, so a binding of 3 * 1024
    // bytes and 3 elements gives each 1024. It is also the number of bytes compared at the end.
    uint32_t bytes;
    // The value picks the generator as well: from 1000 up, build fills the buffer with floats
    // whatever the format, so seeds for integer data have to stay below 1000.
    uint32_t seed;
    VkFormat format = VK_FORMAT_UNDEFINED;
    /* The buffer holds the device addresses (64-bit) of the other
     * bindings' buffers, in binding order: its bytes differ between
     * devices and are not compared. */
    bool addresses = false;
    /* An array of descriptors: element k is the k-th of as many equal
     * parts of the buffer (texel buffers: a view of it). */
    uint32_t elements = 1;
};

/* A dispatch of a program over its bindings, with push constants (the
 * words from byte 0) and specialisation constants (id, 32-bit value). */
struct Program {
    // A borrowed pointer: a name built at run time has to outlive the program that carries it.
    const char *name;
    std::string source;
    std::vector<Binding> bindings;
    // Counts of workgroups, not of invocations: 4 groups of a shader with local size 64 run 256
    // invocations. An indirect program has the same three values copied into its argument buffer.
    uint32_t groups[3];
    std::vector<uint32_t> push = {};
    std::vector<std::pair<uint32_t, uint32_t>> specs = {};
    /* The groups come from a buffer (vkCmdDispatchIndirect). */
    bool indirect = false;
};

using icdtest::Gpu;

/* What a run's submission and wait returned. */
struct Outcome {
    VkResult submitted = VK_SUCCESS;
    // When the submission fails there is no wait, and this repeats the submission's error. Testing
    // it alone therefore covers both steps.
    VkResult waited = VK_SUCCESS;
};

// A linear congruential sequence, one step a byte, of which bits 16 to 23 are kept because the low
// bits repeat after few steps. Seed 7 steps to 3429651764, whose bits 16 to 23 are 108, the first
// byte. Both devices get identical contents since the result depends on the arguments alone.
std::vector<uint8_t> seeded(uint32_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes, 0);
    uint32_t x = seed;
    // Seed 0 has to skip the loop: the added constant would otherwise lead the sequence away from
    // zero.
    for (uint32_t k = 0; k < bytes && seed != 0; ++k) {
        x = x * 1103515245u + 12345u;
        out[k] = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

/* Float buffers get small finite values, so that a comparison of bytes is
 * not one of NaN payloads. */
std::vector<uint8_t> seededFloats(uint32_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes, 0);
    uint32_t x = seed;
    // Whole floats only: if bytes is not a multiple of 4, the last one to three bytes stay zero.
    // Seed 0 is no special case here, its first value is 48 / 997.
    for (uint32_t k = 0; k + 4 <= bytes; k += 4) {
        x = x * 1103515245u + 12345u;
        // The shift leaves 24 bits, so the signed value cannot be negative and the remainder lies
        // in 0 to 19999, which gives floats from 0 to about 20.06. Seed 1001 steps to 812177518,
        // shifted 3172568, remainder 12568, and so starts with about 12.61.
        const float f = static_cast<float>(static_cast<int32_t>(x >> 8) % 20000) / 997.0f;
        std::memcpy(&out[k], &f, 4);
    }
    return out;
}

class ComputeJudge : public icdtest::LoaderJudge {
  protected:
    /* Programs reach buffers by device address: both devices are opened
     * with it, on Vulkan 1.2. */
    VkPhysicalDeviceBufferDeviceAddressFeatures address{};

    ComputeJudge() {
        // These settings are made in the constructor because googletest runs it before SetUp, so
        // they are in place when LoaderJudge::SetUp runs.
        validate = true;
        apiVersion = VK_API_VERSION_1_2;
        address.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
        address.bufferDeviceAddress = VK_TRUE;
        // A pointer into this fixture: the structure is a member, not a local of the constructor,
        // so that it is still there when the devices are opened.
        deviceFeatures = &address;
    }

    void SetUp() override {
        // The reset comes before the base class's set-up, so that the device fault judge looks for
        // is not one left by an earlier test.
        kal_gpu_testctl_reset();
        LoaderJudge::SetUp();
    }

    /* Objects of one run, released together. */
    struct Objects {
        // Entry b belongs to binding b. The argument buffer of an indirect dispatch is appended
        // after all of them, which keeps the indices of the bindings right.
        std::vector<VkBuffer> buffers;
        std::vector<VkDeviceMemory> memories;
        std::vector<VkBufferView> views;
        // One pointer a binding, in binding order, with none for the argument buffer. The memory
        // stays mapped for the whole run, and the pointers die when release frees it.
        std::vector<uint8_t *> mapped;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        VkShaderModule module = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        // Allocated from pool and freed with it, so release has no step of its own for the set.
        VkDescriptorSet set = VK_NULL_HANDLE;
        // A copy of the program's words, because dispatch is given these objects and not the
        // program.
        std::vector<uint32_t> push;
        VkBuffer args = VK_NULL_HANDLE; /* indirect dispatches: the groups */
    };

    /* The program's pipeline, buffers and descriptor set on g. */
    void build(const Gpu &g, const std::vector<uint32_t> &spirv, const Program &p, Objects *o) {
        // The order is: set layout, pool and set, then the pipeline, then each binding's buffer
        // with its descriptors, then the indirect arguments, and the device addresses last. A
        // failed ASSERT returns from this method alone, so the caller has to check for a fatal
        // failure before it uses the objects.
        const VkDevice d = g.device;
        const std::vector<Binding> &bindings = p.bindings;
        o->push = p.push;
        std::vector<VkDescriptorSetLayoutBinding> lb;
        // The binding number is the position in the program's list, so the order there has to
        // follow the numbers in the shader's layout qualifiers.
        for (uint32_t b = 0; b < bindings.size(); ++b)
            lb.push_back(
                {b, bindings[b].type, bindings[b].elements, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
        ASSERT_EQ(drawkit::createDescriptorSet(kit(g), static_cast<uint32_t>(lb.size()), lb.data(),
                                               &o->setLayout, &o->pool, &o->set),
                  VK_SUCCESS);
        // Without push constants the size here is 0, which Vulkan forbids in a range. The layout
        // is then created with a count of 0 ranges, and this one is not read.
        const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                        static_cast<uint32_t>(4 * p.push.size())};
        ASSERT_EQ(drawkit::createPipelineLayout(kit(g), 1, &o->setLayout, p.push.empty() ? 0u : 1u,
                                                &range, &o->pipelineLayout),
                  VK_SUCCESS);
        // The values are packed as 32-bit words in the order of the list: for the ids 0, 1 and 2
        // with the values 32, 13 and 1 the offsets are 0, 4 and 8 and the data is 12 bytes. A
        // boolean constant fits too, since Vulkan passes it as a 32-bit VkBool32.
        std::vector<VkSpecializationMapEntry> entries;
        std::vector<uint32_t> values;
        for (const auto &sc : p.specs) {
            entries.push_back({sc.first, static_cast<uint32_t>(4 * values.size()), 4});
            values.push_back(sc.second);
        }
        // Points into the two vectors above, so it is filled in after their last push_back and
        // they have to live until the pipeline is created.
        VkSpecializationInfo spec{};
        spec.mapEntryCount = static_cast<uint32_t>(entries.size());
        spec.pMapEntries = entries.data();
        spec.dataSize = 4 * values.size();
        spec.pData = values.data();
        ASSERT_EQ(drawkit::createShaderModule(kit(g), spirv.data(), spirv.size() * 4, &o->module),
                  VK_SUCCESS);
        // With no constants listed the pipeline gets no specialisation at all, and the defaults
        // written in the shader hold.
        ASSERT_EQ(drawkit::createComputePipeline(kit(g), o->module, o->pipelineLayout, &o->pipeline,
                                                 p.specs.empty() ? nullptr : &spec),
                  VK_SUCCESS);
        /* Room for every element's descriptor: the writes point into it. */
        std::vector<std::vector<VkDescriptorBufferInfo>> infos(bindings.size());
        std::vector<std::vector<VkBufferView>> views(bindings.size());
        std::vector<VkWriteDescriptorSet> writes;
        for (uint32_t b = 0; b < bindings.size(); ++b) {
            const Binding &bd = bindings[b];
            // A buffer whose usage includes the device address may only be bound to memory
            // allocated with this flag. Each buffer here has that usage, so each allocation
            // carries the flag.
            VkMemoryAllocateFlagsInfo flags{};
            flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
            flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
            VkBuffer buffer = VK_NULL_HANDLE;
            VkDeviceMemory memory = VK_NULL_HANDLE;
            // Each buffer gets the usages of all four descriptor types and of the device address,
            // so one path serves whatever type the binding names.
            const VkResult made = drawkit::createBoundBuffer(
                kit(g), g.memory, bd.bytes,
                VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                    VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
                    VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                    VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                kHostCoherent, &flags, &buffer, &memory);
            o->buffers.push_back(buffer);
            o->memories.push_back(memory);
            ASSERT_EQ(made, VK_SUCCESS);
            void *at = nullptr;
            // Mapped once and left so: the same pointer takes the initial bytes here, the
            // addresses further down and the comparison after the run. The memory is host
            // coherent, so neither side needs a flush or an invalidate.
            ASSERT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(d, memory, 0, VK_WHOLE_SIZE, 0, &at),
                      VK_SUCCESS);
            o->mapped.push_back(static_cast<uint8_t *>(at));
            // The format decides for float texel buffers. A storage buffer has no format to tell,
            // so a seed of 1000 or more marks its contents as floats.
            const bool floats = bd.format == VK_FORMAT_R32_SFLOAT || bd.seed >= 1000;
            const std::vector<uint8_t> init =
                floats ? seededFloats(bd.bytes, bd.seed) : seeded(bd.bytes, bd.seed);
            // Written before the submission, which makes earlier host writes visible to the device
            // by itself: the command buffer needs no barrier for them.
            std::memcpy(at, init.data(), bd.bytes);
            VkWriteDescriptorSet w{};
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = o->set;
            w.dstBinding = b;
            w.descriptorCount = bd.elements;
            w.descriptorType = bd.type;
            // A single descriptor covers the whole buffer. An array is cut into equal parts: 3072
            // bytes over 3 elements start at 0, 1024 and 2048. Each start has to meet the device's
            // offset alignment, which Vulkan lets be 256 at most, so parts should be multiples of
            // 256.
            const VkDeviceSize part = bd.elements > 1 ? bd.bytes / bd.elements : VK_WHOLE_SIZE;
            for (uint32_t k = 0; k < bd.elements; ++k) {
                if (bd.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                    bd.type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER) {
                    VkBufferViewCreateInfo vi{};
                    vi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
                    vi.buffer = buffer;
                    vi.format = bd.format;
                    vi.offset = bd.elements > 1 ? k * part : 0;
                    vi.range = part;
                    VkBufferView view = VK_NULL_HANDLE;
                    ASSERT_EQ(
                        fn<PFN_vkCreateBufferView>("vkCreateBufferView")(d, &vi, nullptr, &view),
                        VK_SUCCESS);
                    // Kept in two places: the list in o lets release destroy the view, and the
                    // list of this binding is the contiguous array the descriptor write points at.
                    o->views.push_back(view);
                    views[b].push_back(view);
                } else {
                    infos[b].push_back({buffer, bd.elements > 1 ? k * part : 0, part});
                }
            }
            // Exactly one of the two lists has been filled, by the binding's type. The pointer is
            // taken after the element loop because push_back may move a list that is still
            // growing; the outer vectors keep their size, so it stays good until the update.
            if (!views[b].empty())
                w.pTexelBufferView = views[b].data();
            else
                w.pBufferInfo = infos[b].data();
            writes.push_back(w);
        }
        // The update has to come before dispatch records the binding of the set: changing a set
        // that is already bound in a command buffer would make that command buffer invalid.
        fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(
            d, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
        if (p.indirect) {
            /* The groups at byte 16 of a buffer of their own. */
            VkDeviceMemory memory = VK_NULL_HANDLE;
            // 32 bytes hold 16 of padding and the three group counts, which Vulkan reads as three
            // consecutive 32-bit words.
            const VkResult made = drawkit::createBoundBuffer(
                kit(g), g.memory, 32, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, kHostCoherent, nullptr,
                &o->args, &memory);
            o->buffers.push_back(o->args);
            o->memories.push_back(memory);
            ASSERT_EQ(made, VK_SUCCESS);
            void *at = nullptr;
            ASSERT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(d, memory, 0, VK_WHOLE_SIZE, 0, &at),
                      VK_SUCCESS);
            // The words before the arguments are all ones, so a device that ignores the offset
            // reads counts of 0xFFFFFFFF and not a harmless zero or the right values.
            std::memset(at, 0xFF, 16);
            std::memcpy(static_cast<uint8_t *>(at) + 16, p.groups, 12);
        }
        // A second pass over the bindings, since an address can be asked for only once the other
        // binding's buffer exists and is bound to memory.
        for (uint32_t b = 0; b < bindings.size(); ++b) {
            if (!bindings[b].addresses)
                continue;
            uint32_t at = 0;
            for (uint32_t other = 0; other < bindings.size(); ++other) {
                // The binding's own buffer is left out, and addresses that no longer fit are
                // dropped. In the table's device address program binding 0 has 16 bytes: binding
                // 1's address goes to byte 0 and binding 2's to byte 8, where the shader's src and
                // dst are.
                if (other == b || at + 8 > bindings[b].bytes)
                    continue;
                VkBufferDeviceAddressInfo ai{};
                ai.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
                ai.buffer = o->buffers[other];
                const VkDeviceAddress address =
                    fn<PFN_vkGetBufferDeviceAddress>("vkGetBufferDeviceAddress")(d, &ai);
                ASSERT_NE(address, 0u);
                std::memcpy(o->mapped[b] + at, &address, 8);
                at += 8;
            }
        }
    }

    // To be called after the wait, when the device no longer uses the objects, and after the
    // comparison, since freeing the memory ends its mapping. Views go before their buffers and
    // buffers before their memory. Vulkan ignores null handles in these calls, so members that
    // were never set do no harm, and the final reset leaves no stale handle behind.
    void release(const Gpu &g, Objects *o) {
        const VkDevice d = g.device;
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, o->pool, nullptr);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, o->pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, o->module, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, o->pipelineLayout, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, o->setLayout,
                                                                             nullptr);
        for (VkBufferView v : o->views)
            fn<PFN_vkDestroyBufferView>("vkDestroyBufferView")(d, v, nullptr);
        for (VkBuffer b : o->buffers)
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(d, b, nullptr);
        for (VkDeviceMemory m : o->memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, m, nullptr);
        *o = Objects{};
    }

    /* Records the dispatch of o's pipeline, with what before records first
     * (an image blit, say), submits it with a fence and waits. */
    template <typename Before>
    Outcome dispatch(const Gpu &g, const Objects &o, const uint32_t groups[3], Before before) {
        // The checks in here are EXPECTs because ASSERT needs a function that returns void. The
        // results of submission and wait are handed back unchecked, for the caller to judge.
        Outcome out;
        const VkDevice d = g.device;
        VkCommandBufferAllocateInfo cai{};
        cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cai.commandPool = g.pool;
        cai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(d, &cai, &cb),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        EXPECT_EQ(fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                       o.pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.pipelineLayout, 0, 1, &o.set, 0, nullptr);
        // Vulkan does not allow a push of zero bytes, and a program without push constants has no
        // range in its layout either.
        if (!o.push.empty())
            fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                cb, o.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                static_cast<uint32_t>(4 * o.push.size()), o.push.data());
        // Runs after pipeline, set and push constants are bound and right before the dispatch, so
        // whatever it records has to leave those bindings in force for the application.
        before(cb);
        // The offset matches the place where build put the counts. The groups argument has no
        // effect on this path.
        if (o.args != VK_NULL_HANDLE)
            fn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(cb, o.args, 16);
        else
            fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups[0], groups[1], groups[2]);
        // Waiting on the fence shows that the work has ended but does not make shader writes
        // visible to the host. This barrier does, and the comparison reads the mapped memory
        // directly.
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
            nullptr, 0, nullptr);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        VkFenceCreateInfo fi{};
        fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateFence>("vkCreateFence")(d, &fi, nullptr, &fence), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        out.submitted = fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, fence);
        // A fence whose submission failed would never be signalled, and the wait has no time
        // limit, so it is skipped and the submission's error stands in for it.
        out.waited = out.submitted == VK_SUCCESS
                         ? fn<PFN_vkWaitForFences>("vkWaitForFences")(d, 1, &fence, VK_TRUE, ~0ull)
                         : out.submitted;
        // The fence and the command buffer may be released only when the device is done with them,
        // hence after the wait.
        fn<PFN_vkDestroyFence>("vkDestroyFence")(d, fence, nullptr);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d, g.pool, 1, &cb);
        return out;
    }

    /* Runs p on both devices and expects the same bytes in every buffer;
     * before(g, cb) records what comes between the binding of the
     * program and its dispatch. */
    void judge(const Program &p) {
        // The plain form records nothing extra and shares everything else with the general one.
        judge(p, [](const Gpu &, VkCommandBuffer) {});
    }
    template <typename Before> void judge(const Program &p, Before before) {
        // Adds the program's name to every failure reported below, which is how one entry of a
        // table or of a random series is told from the others.
        SCOPED_TRACE(p.name);
        std::string log;
        const std::vector<uint32_t> spirv = compile(p.source, &log);
        ASSERT_FALSE(spirv.empty()) << log << p.source;
        Objects mine, theirs;
        // An ASSERT inside build ends build alone. This wrapper ends judge as well, so no dispatch
        // is recorded with half-built objects.
        ASSERT_NO_FATAL_FAILURE(build(ours, spirv, p, &mine));
        ASSERT_NO_FATAL_FAILURE(build(lavapipe, spirv, p, &theirs));
        // Read after both builds and just before the dispatch, so that launches made earlier do
        // not count towards this one.
        const size_t launches = kal_shader_core_testctl_launches();
        const Outcome a =
            dispatch(ours, mine, p.groups, [&](VkCommandBuffer cb) { before(ours, cb); });
        const Outcome b =
            dispatch(lavapipe, theirs, p.groups, [&](VkCommandBuffer cb) { before(lavapipe, cb); });
        EXPECT_EQ(a.submitted, VK_SUCCESS);
        EXPECT_EQ(a.waited, VK_SUCCESS);
        // The submission on lavapipe needs no check of its own: if it failed, waited holds its
        // error.
        EXPECT_EQ(b.waited, VK_SUCCESS);
        // Equal bytes alone would not show that the work went through the shader core, so the
        // counter has to have risen. At least one is asked for, not exactly one, because the step
        // before the dispatch may launch work too.
        EXPECT_GE(kal_shader_core_testctl_launches(), launches + 1) << "the dispatch launched";
        EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr) << kal_shader_core_testctl_last_error();
        for (size_t k = 0; k < p.bindings.size(); ++k) {
            // Each device has its own addresses, so these bytes would differ even when both ran
            // the program correctly.
            if (p.bindings[k].addresses)
                continue;
            const uint32_t bytes = p.bindings[k].bytes;
            const bool same = std::memcmp(mine.mapped[k], theirs.mapped[k], bytes) == 0;
            // Ends at the first differing byte, or at bytes when there is none. In a buffer of
            // 32-bit values, byte 20 is element 5, which for many of the programs is the value
            // invocation 5 wrote.
            size_t first = 0;
            while (first < bytes && mine.mapped[k][first] == theirs.mapped[k][first])
                ++first;
            EXPECT_TRUE(same) << "binding " << k << " differs from lavapipe's from byte " << first;
        }
        // Comes last because the comparison above reads through the mappings that release ends.
        release(ours, &mine);
        release(lavapipe, &theirs);
    }
};

// Begins with the version line, which has to come first in GLSL. Programs that need an extension
// or another local size write their own opening in place of this one.
const char *const kHeader = "#version 450\nlayout(local_size_x = 64) in;\n";

/* The table: each kind of binding the executor maps, buffers reached by
 * device address, and what a compute program does beside its bindings. Buffers of 1024 bytes hold
 * 256 elements, one an invocation of 4 groups of 64. */
std::vector<Program> table() {
    using B = Binding;
    // Sizes follow from what the shader indexes. The structures take 16 bytes each from byte 8, so
    // 16 + 60 * 16 = 976 bytes hold the 60 it touches. The runtime array of the 404 byte buffer
    // has (404 - 4) / 4 = 100 elements: of 128 invocations the first 100 write, from 100 down to
    // 1. The indirect dispatch covers 24 by 20 invocations, 480 words or 1920 bytes.
    const VkDescriptorType kS = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // The parameter block of a uvec4 and a vec4 is 32 bytes, the size given for it. In the array
    // of uniform buffers each element has 1024 bytes though the shader reads the first 16 of it,
    // which keeps the offsets of the elements well aligned.
    const VkDescriptorType kU = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    // A 1024 byte buffer viewed as R32_SFLOAT has 256 texels. The shader fetches them in reverse,
    // texel 255 - i for invocation i, and writes a vec4 for each, so the output needs 256 * 16 =
    // 4096 bytes.
    const VkDescriptorType kUT = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    // The view's format has to agree with the format qualifier in the shader: r32ui with R32_UINT,
    // rgba8 with R8G8B8A8_UNORM. Both take 4 bytes a texel, so 1024 bytes again serve 256
    // invocations.
    const VkDescriptorType kST = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    // A std::string, because two string literals cannot be joined with a plus sign.
    const std::string h = kHeader;
    // Entries fill Program by position: name, source, bindings, groups, push constants,
    // specialisation constants, indirect. An entry that needs a later field has to write empty
    // braces for those it skips. Push constants are raw words, floats given by their bits: in the
    // first such entry invocation 1 writes 1 * 7 + 1000 + 15 + 22 = 1044.
    return {
        {"storage buffer read and write",
         h + "layout(binding = 0) readonly buffer In { uint v[]; } a;\n"
             "layout(binding = 1) writeonly buffer Out { uint v[]; } o;\n"
             "void main() { uint i = gl_GlobalInvocationID.x; o.v[i] = a.v[i] * 3u + i; }\n",
         {B{kS, 1024, 7}, B{kS, 1024, 0}},
         {4, 1, 1}},
        {"storage buffer updated in place",
         h + "layout(binding = 0) buffer Data { int v[]; } d;\n"
             "void main() { uint i = gl_GlobalInvocationID.x; d.v[i] = -(d.v[i] >> 3) ^ int(i); "
             "}\n",
         {B{kS, 1024, 11}},
         {4, 1, 1}},
        {"floats through storage buffers",
         h + "layout(binding = 0) readonly buffer In { float v[]; } a;\n"
             "layout(binding = 1) buffer Out { float v[]; } o;\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  o.v[i] = sin(a.v[i]) * 2.5 + sqrt(abs(a.v[i])) - o.v[i]; }\n",
         {B{kS, 1024, 1001}, B{kS, 1024, 1002}},
         {4, 1, 1}},
        {"uniform buffer parameters",
         h + "layout(binding = 0) uniform Params { uvec4 scale; vec4 bias; } p;\n"
             "layout(binding = 1) buffer Out { uint v[]; } o;\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  o.v[i] = i * p.scale[i & 3u] + uint(p.bias.x != p.bias.y); }\n",
         {B{kU, 32, 5}, B{kS, 1024, 0}},
         {4, 1, 1}},
        {"structures at a storage buffer's offsets",
         h + "struct S { uvec2 a; float f; uint b; };\n"
             "layout(std430, binding = 0) buffer Data { uint count; S s[]; } d;\n"
             "void main() { uint i = gl_GlobalInvocationID.x; if (i >= 60u) return;\n"
             "  d.s[i].b = d.s[i].a.x + d.s[i].a.y; d.s[i].a.x = uint(d.s[i].f != 0.0); }\n",
         {B{kS, 16 + 60 * 16, 13}},
         {1, 1, 1}},
        {"runtime array length",
         h + "layout(binding = 0) buffer Data { uint head; uint v[]; } d;\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  if (i < uint(d.v.length())) d.v[i] = uint(d.v.length()) - i; }\n",
         {B{kS, 404, 0}},
         {2, 1, 1}},
        {"uniform texel buffer",
         h + "layout(binding = 0) uniform samplerBuffer t;\n"
             "layout(binding = 1) buffer Out { vec4 v[]; } o;\n"
             "void main() { int i = int(gl_GlobalInvocationID.x);\n"
             "  o.v[i] = texelFetch(t, 255 - i) + vec4(textureSize(t)); }\n",
         {B{kUT, 1024, 1003, VK_FORMAT_R32_SFLOAT}, B{kS, 4096, 0}},
         {4, 1, 1}},
        {"storage texel buffer",
         h + "layout(binding = 0, r32ui) uniform uimageBuffer img;\n"
             "void main() { int i = int(gl_GlobalInvocationID.x);\n"
             "  imageStore(img, i, uvec4(imageLoad(img, i).x * 5u + uint(imageSize(img)))); }\n",
         {B{kST, 1024, 17, VK_FORMAT_R32_UINT}},
         {4, 1, 1}},
        {"storage texel buffer of RGBA8",
         h + "layout(binding = 0, rgba8) uniform writeonly imageBuffer img;\n"
             "void main() { int i = int(gl_GlobalInvocationID.x);\n"
             "  imageStore(img, i, vec4(float(i & 7) / 7.0, 0.5, 1.0, float(i) / 255.0)); }\n",
         {B{kST, 1024, 0, VK_FORMAT_R8G8B8A8_UNORM}},
         {4, 1, 1}},
        /* Arrays of descriptors. The device offers no dynamic indexing of
         * descriptor arrays: every index is a constant, chosen among by
         * values the same across a group (a uniform, the group). */
        {"storage buffer array indexed by constants",
         h + "layout(binding = 0) buffer Data { uint v[]; } d[3];\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  d[2].v[i] = d[0].v[i] * 3u + (d[1].v[i] >> 2) + d[2].v[i]; }\n",
         {B{kS, 3 * 1024, 59, VK_FORMAT_UNDEFINED, false, 3}},
         {4, 1, 1}},
        {"storage buffer array element chosen by a uniform value",
         h + "layout(binding = 0) uniform Pick { uint which; } pick;\n"
             "layout(binding = 1) buffer Data { uint v[]; } d[4];\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  uint sum = ((d[0].v[i] * 31u + d[1].v[i]) * 31u + d[2].v[i]) * 31u + d[3].v[i];\n"
             "  switch (pick.which & 3u) {\n"
             "  case 0u: d[0].v[i] = sum; break;\n"
             "  case 1u: d[1].v[i] = sum; break;\n"
             "  case 2u: d[2].v[i] = sum; break;\n"
             "  default: d[3].v[i] = sum; break; } }\n",
         {B{kU, 16, 61}, B{kS, 4 * 1024, 67, VK_FORMAT_UNDEFINED, false, 4}},
         {4, 1, 1}},
        {"uniform buffer array element chosen by the group",
         h + "layout(binding = 0) uniform Params { uvec4 scale; } p[4];\n"
             "layout(binding = 1) buffer Out { uint v[]; } o;\n"
             "void main() { uint i = gl_GlobalInvocationID.x, g = gl_WorkGroupID.x;\n"
             "  uvec4 s = g == 0u ? p[0].scale : g == 1u ? p[1].scale : g == 2u ? p[2].scale\n"
             "                                                            : p[3].scale;\n"
             "  o.v[i] = i * s[i & 3u] + p[3].scale.w; }\n",
         {B{kU, 4 * 1024, 71, VK_FORMAT_UNDEFINED, false, 4}, B{kS, 1024, 0}},
         {4, 1, 1}},
        {"uniform texel buffer array",
         h + "layout(binding = 0) uniform samplerBuffer t[2];\n"
             "layout(binding = 1) buffer Out { vec4 v[]; } o;\n"
             "void main() { int i = int(gl_GlobalInvocationID.x);\n"
             "  o.v[i] = texelFetch(t[0], i & 127) * 2.0 +\n"
             "           texelFetch(t[1], 255 - i) + vec4(textureSize(t[0])); }\n",
         {B{kUT, 2 * 1024, 1005, VK_FORMAT_R32_SFLOAT, false, 2}, B{kS, 4096, 0}},
         {4, 1, 1}},
        {"storage texel buffer array",
         h + "layout(binding = 0, r32ui) uniform uimageBuffer img[2];\n"
             "void main() { int i = int(gl_GlobalInvocationID.x);\n"
             "  imageStore(img[1], i, uvec4(imageLoad(img[0], i).x * 5u + imageLoad(img[1], i).x "
             "+\n"
             "                             uint(imageSize(img[1])))); }\n",
         {B{kST, 2 * 1024, 73, VK_FORMAT_R32_UINT, false, 2}},
         {4, 1, 1}},
        {"shared memory and barriers",
         h + "shared uint tile[64];\n"
             "layout(binding = 0) buffer Data { uint v[]; } d;\n"
             "void main() { uint l = gl_LocalInvocationID.x, i = gl_GlobalInvocationID.x;\n"
             "  tile[l] = d.v[i]; barrier();\n"
             "  uint sum = 0u; for (uint k = 0u; k <= l; ++k) sum += tile[k];\n"
             "  barrier(); d.v[i] = sum ^ tile[63u - l]; }\n",
         {B{kS, 1024, 19}},
         {4, 1, 1}},
        {"atomics on a storage buffer",
         h + "layout(binding = 0) readonly buffer In { uint v[]; } a;\n"
             "layout(binding = 1) buffer Hist { uint total; uint top; uint bins[16]; } h;\n"
             "void main() { uint x = a.v[gl_GlobalInvocationID.x];\n"
             "  atomicAdd(h.bins[x & 15u], 1u); atomicAdd(h.total, x >> 8);\n"
             "  atomicMax(h.top, x); }\n",
         {B{kS, 1024, 23}, B{kS, 72, 0}},
         {4, 1, 1}},
        {"buffers reached by device address",
         "#version 450\n#extension GL_EXT_buffer_reference : require\n"
         "layout(local_size_x = 64) in;\n"
         "layout(buffer_reference, std430) buffer Values { uint v[]; };\n"
         "layout(binding = 0) readonly buffer Root { Values src; Values dst; } root;\n"
         "void main() { uint i = gl_GlobalInvocationID.x;\n"
         "  root.dst.v[i] = root.src.v[i] * 9u + (root.dst.v[i] >> 4); }\n",
         {B{kS, 16, 0, VK_FORMAT_UNDEFINED, true}, B{kS, 1024, 43}, B{kS, 1024, 47}},
         {4, 1, 1}},
        {"push constants",
         h + "layout(push_constant) uniform P { uint scale; uint bias; vec2 f; uvec4 more; } pc;\n"
             "layout(binding = 0) buffer Out { uint v[]; } o;\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  o.v[i] = i * pc.scale + pc.bias + uint(pc.f.x * pc.f.y) + pc.more[i & 3u]; }\n",
         {B{kS, 1024, 0}},
         {4, 1, 1},
         {7u, 1000u, 0x40400000u /* 3.0 */, 0x40A00000u /* 5.0 */, 11u, 22u, 33u, 44u}},
        {"push constants of the largest range, 128 bytes",
         h + "layout(push_constant) uniform P { uvec4 v[8]; } pc;\n"
             "layout(binding = 0) buffer Out { uint v[]; } o;\n"
             "void main() { uint i = gl_GlobalInvocationID.x;\n"
             "  o.v[i] = pc.v[i & 7u][(i >> 3) & 3u] + pc.v[7u - (i & 7u)].w * i; }\n",
         {B{kS, 1024, 0}},
         {4, 1, 1},
         {3u,  5u,  7u,   11u,  13u,  17u,  19u,  23u,  29u,  31u,        37u,
          41u, 43u, 47u,  53u,  59u,  61u,  67u,  71u,  73u,  79u,        83u,
          89u, 97u, 101u, 103u, 107u, 109u, 113u, 127u, 131u, 0xFFFFFFF0u}},
        {"specialisation constants",
         "#version 450\nlayout(local_size_x_id = 0) in;\n"
         "layout(constant_id = 1) const uint kMul = 2u;\n"
         "layout(constant_id = 2) const bool kFlip = false;\n"
         "layout(binding = 0) buffer Data { uint v[]; } d;\n"
         "void main() { uint i = gl_GlobalInvocationID.x;\n"
         "  d.v[i] = kFlip ? ~(d.v[i] * kMul) : d.v[i] * kMul; }\n",
         {B{kS, 1024, 53}},
         {8, 1, 1},
         {},
         {{0u, 32u}, {1u, 13u}, {2u, 1u}}},
        {"indirect dispatch",
         "#version 450\nlayout(local_size_x = 8, local_size_y = 4) in;\n"
         "layout(binding = 0) buffer Out { uint v[]; } o;\n"
         "void main() { uvec3 g = gl_GlobalInvocationID, n = gl_NumWorkGroups;\n"
         "  o.v[g.x + 8u * n.x * g.y] = g.x * 1000u + g.y + n.x * n.y; }\n",
         {B{kS, 4 * 8 * 3 * 4 * 5, 0}},
         {3, 5, 1},
         {},
         {},
         true},
        {"three-dimensional dispatch",
         "#version 450\nlayout(local_size_x = 4, local_size_y = 2, local_size_z = 2) in;\n"
         "layout(binding = 0) buffer Out { uvec4 v[]; } o;\n"
         "void main() { uvec3 g = gl_GlobalInvocationID; uvec3 n = gl_NumWorkGroups;\n"
         "  uint i = g.x + 12u * (g.y + 6u * g.z);\n"
         "  o.v[i] = uvec4(g, n.x * 100u + n.y * 10u + n.z); }\n",
         {B{kS, 12 * 6 * 4 * 16, 0}},
         {3, 3, 2}},
    };
}

TEST_F(ComputeJudge, TableOfShadersMatchesLavapipe) {
    // The loop keeps the returned vector alive while it runs. A fatal failure returns from judge
    // alone, so the remaining programs are still tried.
    for (const Program &p : table())
        judge(p);
}

/* A random expression of unsigned integers over a, b and i. */
std::string randomUint(uint32_t *state, int depth) {
    // The state advances through the pointer, so the sequence carries on from one expression to
    // the next and the same start gives the same programs. The low 8 bits are dropped because they
    // repeat quickly in such a generator. From 0x5EED the first draw, next(4), is 3, so the first
    // expression is an operation and not a leaf.
    auto next = [&](uint32_t n) {
        *state = *state * 1664525u + 1013904223u;
        return (*state >> 8) % n;
    };
    // Depth 0 always ends in a leaf and makes no draw for it; above that one draw in four ends
    // early. This bounds the recursion whatever the sequence does.
    if (depth == 0 || next(4) == 0) {
        // The letters are variables that the random programs' main declares, so a name added here
        // has to be declared there too.
        static const char *const kLeaves[] = {"a", "b", "i", "7u", "0x9E3779B9u", "c"};
        return kLeaves[next(6)];
    }
    // Both operands are drawn in all cases, also where the operator uses x alone. As declarators
    // of one declaration they are evaluated left to right; as arguments of one call their order
    // would be up to the compiler, and the programs would differ between builds.
    const std::string x = randomUint(state, depth - 1), y = randomUint(state, depth - 1);
    // Each form has one defined result in GLSL, since any freedom left to a device would show up
    // as a false difference. Unsigned addition, subtraction and multiplication wrap modulo 2 to
    // the 32.
    switch (next(10)) {
    case 0:
        return "(" + x + " + " + y + ")";
    case 1:
        return "(" + x + " * " + y + ")";
    case 2:
        return "(" + x + " - " + y + ")";
    case 3:
        return "(" + x + " ^ " + y + ")";
    case 4:
        // A shift by 32 or more is undefined in GLSL; the mask keeps the count within 0 to 31.
        return "(" + x + " >> (" + y + " & 31u))";
    case 5:
        // Setting the lowest bit keeps the divisor from being zero, for which the result would be
        // undefined.
        return "(" + x + " / (" + y + " | 1u))";
    case 6:
        return "min(" + x + ", " + y + ")";
    case 7:
        return "(" + x + " > " + y + " ? " + x + " : ~" + y + ")";
    case 8:
        return "bitfieldReverse(" + x + ")";
    default:
        // The mask makes the float arithmetic exact: 65535 * 0.75 = 49151.25 needs 18 significant
        // bits and a float has 24. The conversion back then truncates the same value on both
        // devices, here to 49151.
        return "uint(float(" + x + " & 0xFFFFu) * 0.75)";
    }
}

TEST_F(ComputeJudge, RandomProgramsMatchLavapipe) {
    const VkDescriptorType kS = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // A fixed start, so every run tests the same 200 programs and a failure can be repeated.
    uint32_t state = 0x5EEDu;
    for (int n = 0; n < 200; ++n) {
        std::string body = "  uint c = a;\n";
        // Each statement may read the c that the one before it left, so three expressions of depth
        // 3 chain into a longer computation.
        for (int s = 0; s < 3; ++s)
            body += "  c = " + randomUint(&state, 3) + ";\n";
        const std::string source = std::string(kHeader) +
                                   "layout(binding = 0) readonly buffer A { uint v[]; } ina;\n"
                                   "layout(binding = 1) readonly buffer B { uint v[]; } inb;\n"
                                   "layout(binding = 2) buffer O { uint v[]; } o;\n"
                                   "void main() { uint i = gl_GlobalInvocationID.x;\n"
                                   "  uint a = ina.v[i], b = inb.v[i];\n" +
                                   body + "  o.v[i] = c;\n}\n";
        // Held in a variable of its own because the program stores just the pointer; it lives
        // until judge has returned.
        const std::string name = "random program " + std::to_string(n);
        // The seeds run from 31 to 230 and from 97 to 296. They stay below 1000, where the
        // contents would turn into floats, so the inputs are arbitrary bit patterns.
        judge(
            Program{name.c_str(),
                    source,
                    {Binding{kS, 1024, 31u + n}, Binding{kS, 1024, 97u + n}, Binding{kS, 1024, 0}},
                    {4, 1, 1}});
        // Stops at the first program that differs and prints its GLSL. The test's failure state
        // stays set once raised, so going on would report the later programs as well.
        if (HasFailure()) {
            ADD_FAILURE() << source;
            return;
        }
    }
}

/* Two 32 x 32 RGBA8 images of g with memory of their own, made ready
 * for a blit from the first into the second. */
struct BlitImages {
    // Element 0 is the source of the blit and element 1 its destination.
    VkImage image[2] = {};
    VkDeviceMemory memory[2] = {};
};

TEST_F(ComputeJudge, DispatchAfterBlitRunsTheApplicationsProgram) {
    BlitImages images[2];
    // The positions match those of images: 0 is this driver's device and 1 is lavapipe.
    const Gpu *gpus[2] = {&ours, &lavapipe};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 2; ++i) {
            images[k].image[i] =
                boundImage(*gpus[k],
                           drawkit::imageInfo2D(VK_FORMAT_R8G8B8A8_UNORM, 32, 32,
                                                VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                    VK_IMAGE_USAGE_TRANSFER_DST_BIT),
                           &images[k].memory[i]);
            // Ends the test before anything is recorded with an image that could not be made.
            ASSERT_FALSE(HasFailure()) << "the images to blit";
        }
    }
    /* The program runs once, then the blit (by the driver's own compute
     * kernel on rows without a BLT engine), then the program again with
     * nothing bound anew in between. */
    auto blit = [&](const Gpu &g, VkCommandBuffer cb) {
        // Tells the devices apart by address, which works because judge hands over the fixture's
        // own ours and lavapipe by reference. A copy would be taken for lavapipe.
        const BlitImages &im = images[&g == &ours ? 0 : 1];
        // Uses the pipeline and set that dispatch has already bound. With the dispatch that
        // follows the blit each value v becomes (v * 7 + i) * 7 + i = 49v + 8i, so v = 1 at i = 2
        // ends as 65. A second dispatch that ran something else would leave 9 there or another
        // wrong value.
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 4, 1, 1);
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        // The program updates its buffer in place, so the second dispatch both reads and
        // overwrites what the first one wrote and has to wait for it.
        mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
            &mb, 0, nullptr, 0, nullptr);
        // The old layout is undefined, so the images have no defined contents. That does not
        // matter, because only the storage buffer is compared and the blit is there for its effect
        // on the state around it.
        VkImageMemoryBarrier b[2] = {};
        for (int i = 0; i < 2; ++i)
            b[i] =
                drawkit::layoutBarrier(im.image[i], {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
                                       VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                                       VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                                             nullptr, 0, nullptr, 2, b);
        VkImageBlit region{};
        region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // The first corner of each region stays at zero from the initialisation. Going from 32 x
        // 32 to 16 x 16 makes it a scaling blit, which a plain copy could not carry out.
        region.srcOffsets[1] = {32, 32, 1};
        region.dstOffsets[1] = {16, 16, 1};
        fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, im.image[0], VK_IMAGE_LAYOUT_GENERAL,
                                                 im.image[1], VK_IMAGE_LAYOUT_GENERAL, 1, &region,
                                                 VK_FILTER_LINEAR);
        // The same structure serves again with its destination mask unchanged, so the last
        // dispatch waits for the blit as well as for earlier shader writes.
        mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    };
    const VkDescriptorType kS = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    judge(
        Program{"a dispatch after a blit",
                std::string(kHeader) +
                    "layout(binding = 0) buffer Data { uint v[]; } d;\n"
                    "void main() { uint i = gl_GlobalInvocationID.x; d.v[i] = d.v[i] * 7u + i; }\n",
                {Binding{kS, 1024, 41}},
                {4, 1, 1}},
        blit);
    // By now judge has waited for both devices, so the images are no longer in use. Each image
    // goes before the memory it is bound to.
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 2; ++i) {
            fn<PFN_vkDestroyImage>("vkDestroyImage")(gpus[k]->device, images[k].image[i], nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(gpus[k]->device, images[k].memory[i], nullptr);
        }
}

/* An array of descriptors whose length a specialisation constant gives
 * binds the length the pipeline specialised it with. */
TEST_F(ComputeJudge, ArraySizedBySpecialisation) {
    // The 3072 bytes split into three views of 1024 bytes, 256 texels each. Two groups of 64 touch
    // the first 128 texels of each, and the rest has to keep its seeded bytes on both devices.
    Program p{
        "an array sized by specialisation",
        std::string(kHeader) + "layout(constant_id = 0) const int kCount = 3;\n"
                               "layout(binding = 0, r32ui) uniform uimageBuffer img[kCount];\n"
                               "void main() { int i = int(gl_GlobalInvocationID.x);\n"
                               "  imageStore(img[2], i, imageLoad(img[0], i) + "
                               "imageLoad(img[1], i)); }\n",
        {Binding{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 3072, 5, VK_FORMAT_R32_UINT, false, 3}},
        {2, 1, 1}};
    // The value has to agree with the 3 elements of the binding above, since that is how many
    // descriptors build lays out and writes.
    p.specs = {{0, 3}};
    judge(p);
}

/* A program that reads an array of descriptors whose length is computed
 * from a specialisation constant, which the GPU's shader core does not
 * bind: the pipeline is refused at its creation, with the reason printed,
 * never created to lose the device at its launch. */
TEST_F(ComputeJudge, ProgramTheGpuCannotMapIsRefusedAtCreation) {
    std::string log;
    // The length is an expression on the constant and not the constant itself, which is what sets
    // this program apart from the one in the test before. With the default it comes to 1 + 1 = 2.
    const std::vector<uint32_t> spirv = compile(
        std::string(kHeader) + "layout(constant_id = 0) const int kBase = 1;\n"
                               "const int kCount = kBase + 1;\n"
                               "layout(binding = 0, r32ui) uniform uimageBuffer img[kCount];\n"
                               "void main() { int i = int(gl_GlobalInvocationID.x);\n"
                               "  imageStore(img[0], i, imageLoad(img[0], i) + 1u); }\n",
        &log);
    ASSERT_FALSE(spirv.empty()) << log;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // Two descriptors, the length the array has by default, so the layout fits the shader and
    // gives no reason of its own for a refusal.
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 2,
                                               VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    // The returned set is not kept: the pipeline needs the layout alone, and nothing is dispatched
    // here.
    descriptorSet(ours, {binding}, &setLayout, &pool);
    const VkPipelineLayout layout = pipelineLayout(ours, {setLayout});
    const VkShaderModule m = module(ours, spirv);
    // Capturing starts just before the creation and ends once the text has been fetched, so that
    // the text is about this pipeline.
    kal_testctl_capture_print(1);
    VkPipeline pipeline = VK_NULL_HANDLE;
    // A failed creation leaves the handle null, which is why no pipeline is destroyed below.
    EXPECT_NE(drawkit::createComputePipeline(kit(ours), m, layout, &pipeline), VK_SUCCESS);
    char *printed = kal_testctl_printed_text();
    // Copied before the buffer is freed, with a null pointer taken as no text. An empty text then
    // fails the search below and does not crash the test.
    const std::string said = printed != nullptr ? printed : "";
    std::free(printed);
    kal_testctl_capture_print(0);
    // The refusal alone is not enough: the message has to name the binding at fault, so that a
    // failure for some unrelated reason does not pass for the expected one.
    EXPECT_NE(said.find("binding 0"), std::string::npos) << said;
    // Nothing was launched, so the device must not have been marked as faulted.
    EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr);
    const VkDevice d = ours.device;
    fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, m, nullptr);
    fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
    fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
    fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
}

} // namespace
