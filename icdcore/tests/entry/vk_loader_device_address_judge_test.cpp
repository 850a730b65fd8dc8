// Programs that reach their buffers by device address (vkGetBufferDeviceAddress,
// PhysicalStorageBuffer pointers), on this driver (the chip row
// KAL_GPU_CHIP_ROW names) and on lavapipe, the judge, through one loader:
// every buffer must hold the same bytes on both afterwards. Compute programs
// read and write blocks of every layout (std140, std430, scalar), arrays of
// two and three levels, row- and column-major matrices and 16-bit vectors
// through addresses given as push constants; a fragment program follows a
// chain of three addresses stored in memory and stores through an address
// converted from a uvec2. A program that reaches memory through addresses
// outside every buffer must neither end the process nor lose the device.
// Each case runs in a child process of its own: a program that crashes or
// hangs the process fails its case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// The limit is per bounded() call, not per program: the first test runs its whole table of
// programs on both devices within these seconds.
constexpr unsigned kCaseSeconds = 120;
/* Bytes of each buffer of a compute case: more than any of its blocks. */
constexpr uint32_t kBlockBytes = 1024;

/* What a case's programs need beside device addresses. */
enum Needs : uint32_t {
    // The values are bits, so that a program's needs can be tested against the offered mask with
    // one AND; a program with no bit set runs on every row.
    kNeedsNothing = 0,
    kNeedsScalar = 1,    /* scalarBlockLayout */
    kNeedsStorage16 = 2, /* storageBuffer16BitAccess */
};

/* A compute program over buffers of the sizes given (random bytes, or
 * small floats when floats is set), whose push constants hold the buffers'
 * device addresses in order. */
struct AddressProgram {
    const char *name;
    // The shader's body without the #version line and extensions, which run() puts in front. run()
    // also searches this text for "uint scale;" and "Link link" to decide how to fill the push
    // constants and the third buffer, so renaming those in a shader changes the data it is given.
    const char *source;
    // One entry per buffer, in the order in which the push constants list the addresses. buffers()
    // fills whole 4-byte words, so a size should be a multiple of four.
    std::vector<uint32_t> bytes;
    uint32_t needs;
    // Set for programs that do arithmetic on 32-bit floats: arbitrary bits could be NaN or
    // infinite, whose results need not have the same bits on two implementations.
    bool floats;
};

// Joined in front of each compute source, since #version has to come first. A local size of 8 with
// the single group dispatched gives exactly eight invocations, with i from 0 to 7, which is why
// the programs index arrays of eight with i.
const char *const kHeader = "#version 460\n"
                            "#extension GL_EXT_buffer_reference : require\n"
                            "#extension GL_EXT_scalar_block_layout : enable\n"
                            "#extension GL_EXT_shader_16bit_storage : enable\n"
                            "layout(local_size_x = 8) in;\n";

// Invocations run in no fixed order, so results must not depend on it. In the first program i
// below 6 gives six distinct pairs (i % 2, i % 3), so each matrix of m has one writer; i = 6 would
// meet (0, 0) again and is left out. Several invocations write the same r[b], but the value
// depends on b alone. In the std140 program the eight triples (a, b, c) are distinct too. Keep
// this when adding a program. The largest block here, the first Out, takes 288 + 96 + 128 = 512
// bytes under std430.
std::vector<AddressProgram> programs() {
    return {
        /* The last member of the push constants is an address: a block
         * that ends with one must be given all its bytes. */
        {"std430 blocks, matrices of both majors, two-level arrays",
         "layout(buffer_reference, std430) buffer In {\n"
         "  mat3 m[2][3]; layout(row_major) mat2x3 r[3]; vec3 v; int tail[8]; int back[8]; };\n"
         "layout(buffer_reference, std430) buffer Out {\n"
         "  layout(row_major) mat3 m[2][3]; mat2x3 r[3]; vec4 s[8]; };\n"
         "layout(push_constant) uniform P { In src; Out dst; } pc;\n"
         "void main() { uint i = gl_LocalInvocationID.x;\n"
         "  uint a = i % 2u, b = i % 3u;\n"
         "  if (i < 6u) pc.dst.m[a][b] = pc.src.m[a][b] * 2.0 + mat3(float(i));\n"
         "  pc.dst.r[b] = pc.src.r[b] - mat2x3(pc.src.v, pc.src.v);\n"
         "  pc.dst.s[i] = vec4(pc.src.m[a][b][b], float(pc.src.tail[i]));\n"
         "  pc.src.back[i] = pc.src.tail[7u - i] * 3 + int(i); }\n",
         {kBlockBytes, kBlockBytes},
         kNeedsNothing,
         true},
        {"std140 blocks, three-level arrays, row-major matrices",
         "layout(buffer_reference, std140) buffer In {\n"
         "  float x[2][2][3]; ivec2 y[2]; layout(row_major) mat4x2 m; };\n"
         "layout(buffer_reference, std140) buffer Out {\n"
         "  float x[2][2][3]; layout(row_major) mat2x4 t; uvec3 u[2]; };\n"
         "layout(push_constant) uniform P { uint scale; In src; Out dst; } pc;\n"
         "void main() { uint i = gl_LocalInvocationID.x;\n"
         "  uint a = i & 1u, b = (i >> 1) & 1u, c = i % 3u;\n"
         "  pc.dst.x[a][b][c] = pc.src.x[b][a][c] * float(pc.scale) + float(pc.src.y[a][b]);\n"
         "  if (i == 0u) pc.dst.t = transpose(pc.src.m) * 0.5;\n"
         "  if (i < 2u) pc.dst.u[i] = uvec3(pc.src.y[i], pc.scale) ^ uvec3(i); }\n",
         {kBlockBytes, kBlockBytes},
         kNeedsNothing,
         true},
        {"scalar blocks",
         "layout(buffer_reference, scalar) buffer In { vec3 a[4]; float b; mat3x2 c; };\n"
         "layout(buffer_reference, scalar) buffer Out { vec3 a[8]; layout(row_major) mat2x3 c; "
         "};\n"
         "layout(push_constant, scalar) uniform P { In src; Out dst; } pc;\n"
         "void main() { uint i = gl_LocalInvocationID.x;\n"
         "  pc.dst.a[i] = pc.src.a[i & 3u] * pc.src.b + vec3(float(i));\n"
         "  if (i == 5u) pc.dst.c = transpose(pc.src.c); }\n",
         {kBlockBytes, kBlockBytes},
         kNeedsScalar,
         true},
        {"16-bit vectors loaded and stored",
         "layout(buffer_reference, std430) buffer In { f16vec3 h[8]; i16vec2 s[8]; };\n"
         "layout(buffer_reference, std430) buffer Out { f16vec4 h[8]; i16vec2 s[8]; };\n"
         "layout(push_constant) uniform P { In src; Out dst; } pc;\n"
         "void main() { uint i = gl_LocalInvocationID.x;\n"
         "  vec3 h = vec3(pc.src.h[i]);\n"
         "  pc.dst.h[i] = f16vec4(vec4(h * 0.5, float(i)));\n"
         "  pc.dst.s[i] = pc.src.s[7u - i]; }\n",
         {kBlockBytes, kBlockBytes},
         kNeedsStorage16,
         false},
        {"an array of addresses, followed through a stored address",
         "layout(buffer_reference, std430) buffer Values { uint v[8]; };\n"
         "layout(buffer_reference, std430) buffer Link { Values next; };\n"
         "layout(push_constant) uniform P { Values b[2]; Link link; } pc;\n"
         "void main() { uint i = gl_LocalInvocationID.x;\n"
         "  pc.b[1].v[i] = pc.b[0].v[i] * 7u + pc.link.next.v[7u - i]; }\n",
         {32, 32, 8},
         kNeedsNothing,
         false},
    };
}

// The constructor asks for the features that all the tests need; a test whose programs need more
// calls openWithOffered() first. The helpers take the device as a parameter, so the same code path
// prepares and runs a program on either one.
class DeviceAddressJudge : public icdtest::BoundedJudge {
  protected:
    // These three structures are members because deviceFeatures and the pNext pointers refer to
    // them after the constructor has returned, and openWithOffered() changes them in place before
    // it passes the same chain on again.
    VkPhysicalDeviceVulkan12Features v12{};
    VkPhysicalDeviceVulkan11Features v11{};
    VkPhysicalDeviceFeatures2 features{};
    /* What this driver's row offers of Needs. */
    uint32_t offered = 0;

    DeviceAddressJudge() {
        validate = true;
        // bufferDeviceAddress as a core feature, and the Vulkan 1.1 and 1.2 feature structures
        // chained below, need at least this version.
        apiVersion = VK_API_VERSION_1_2;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // The chain runs features, v11, v12. The core features sit in the head structure, so
        // deviceFeatures points at the head and not at one of the links.
        features.pNext = &v11;
        v11.pNext = &v12;
        v12.bufferDeviceAddress = VK_TRUE;
        // The chain test's fragment shader writes to a buffer, which Vulkan permits only with this
        // feature enabled.
        features.features.fragmentStoresAndAtomics = VK_TRUE;
        deviceFeatures = &features;
    }

    /* Both devices opened again with what this driver's row offers of the
     * further features the cases use. */
    void openWithOffered() {
        // The query goes into structures of its own because it reports everything the driver
        // supports. Only the two wanted bits are copied to the members, so the devices are not
        // opened with features no case uses.
        VkPhysicalDeviceVulkan12Features o12{};
        o12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceVulkan11Features o11{};
        o11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        o11.pNext = &o12;
        VkPhysicalDeviceFeatures2 f{};
        f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        f.pNext = &o11;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &f);
        // A failure here returns from this function only, so a caller has to wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(o12.bufferDeviceAddress) << "every row running Vulkan 1.2 offers it";
        v12.scalarBlockLayout = o12.scalarBlockLayout;
        v11.storageBuffer16BitAccess = o11.storageBuffer16BitAccess;
        // Built from the same two answers that were just put into the chain, so a program passes
        // the mask only if its feature is also enabled on the devices. With scalar layout alone
        // offered this is 1, and the 16-bit program is skipped.
        offered = (o12.scalarBlockLayout ? kNeedsScalar : 0u) |
                  (o11.storageBuffer16BitAccess ? kNeedsStorage16 : 0u);
        // This has to follow the assignments above, because the enabled features are read from the
        // chain when a device is created. Call this function before creating buffers or other
        // objects on either device.
        reopen(&features);
    }

    // The two vectors run in parallel: addresses[k] is the address of host[k]. The memory stays
    // mapped for the life of the buffer, and release() below frees the set.
    struct Buffers {
        std::vector<HostBuffer> host;
        std::vector<VkDeviceAddress> addresses;
    };

    /* Buffers of the sizes, reachable by address, their bytes random from
     * seed (small floats when floats is set). */
    Buffers buffers(const Gpu &g, const std::vector<uint32_t> &bytes, uint32_t seed, bool floats) {
        // The checks are EXPECT and not ASSERT because the function returns a value. After a
        // failure it still returns one entry per requested size, whose bytes pointer may be null.
        Buffers out;
        for (size_t k = 0; k < bytes.size(); ++k) {
            HostBuffer b;
            // Vulkan wants the device address stated twice: as this flag on the memory and as a
            // usage bit on the buffer. Without either, asking for the address below is invalid.
            VkMemoryAllocateFlagsInfo flags{};
            flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
            flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
            EXPECT_EQ(drawkit::createBoundBuffer(kit(g), g.memory, bytes[k],
                                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                     VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                                 kHostCoherent, &flags, &b.buffer, &b.memory),
                      VK_SUCCESS);
            // Stays null if mapping fails, and the fill loop then does nothing.
            void *at = nullptr;
            EXPECT_EQ(
                fn<PFN_vkMapMemory>("vkMapMemory")(g.device, b.memory, 0, VK_WHOLE_SIZE, 0, &at),
                VK_SUCCESS);
            b.bytes = static_cast<uint8_t *>(at);
            // Each buffer gets its own stream, yet the same seed and index give the same bytes on
            // both devices, which the comparison afterwards rests on. Buffer 2 of seed 0 starts
            // from 1954, for example.
            icdtest::Lcg lcg{seed + static_cast<uint32_t>(k) * 977u};
            for (uint32_t i = 0; b.bytes != nullptr && i + 4 <= bytes[k]; i += 4) {
                const uint32_t x = lcg.next();
                // The remainder is made signed before 2000 is subtracted, as an unsigned
                // subtraction would wrap for small values. The range is -2000/64 to 2000/64, that
                // is -31.25 to 31.25 in steps of 1/64, and a float holds each of these values
                // exactly.
                const float f = static_cast<float>(static_cast<int32_t>(x % 4001u) - 2000) / 64.0f;
                /* 16-bit halves of small values: finite halves as well. */
                const uint32_t word = floats ? 0u : (x & 0x3BFF3BFFu);
                // For the other programs the mask clears the sign bit and two exponent bits of
                // each 16-bit half. The largest half left is 0x3BFF, just below 1.0, so neither
                // half can be an infinity or a NaN when read as a 16-bit float.
                std::memcpy(b.bytes + i, floats ? static_cast<const void *>(&f) : &word, 4);
            }
            VkBufferDeviceAddressInfo ai{};
            ai.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
            ai.buffer = b.buffer;
            // The address belongs to this device: the other one may place its buffer elsewhere, so
            // addresses themselves are not something the tests can compare.
            out.addresses.push_back(
                fn<PFN_vkGetBufferDeviceAddress>("vkGetBufferDeviceAddress")(g.device, &ai));
            EXPECT_NE(out.addresses.back(), 0u);
            out.host.push_back(b);
        }
        return out;
    }

    // Call this only once the submitted work has finished. The base class's release is named in
    // full because this overload hides it.
    void release(const Gpu &g, Buffers &b) {
        for (HostBuffer &h : b.host)
            LoaderJudge::release(g, h);
        // Clears the handles and addresses as well, so a caller that still needs an address has to
        // copy it out first.
        b = Buffers{};
    }

    /* Runs the program on g over its buffers; their bytes afterwards. */
    std::vector<std::vector<uint8_t>> run(const Gpu &g, const AddressProgram &p) {
        // The seed is fixed, so the two calls made for one program, one per device, start from
        // equal buffers.
        Buffers b = buffers(g, p.bytes, 0x5A17u, p.floats);
        /* The "std140" case's first push word is a scale; the addresses
         * follow at 8-byte alignment. */
        std::vector<uint8_t> push;
        // One word holding 3 and four bytes of padding. An address in the block is aligned to 8,
        // so scale lies at 0, src at 8 and dst at 16, which makes 24 bytes of push constants.
        if (std::strstr(p.source, "uint scale;") != nullptr)
            push.assign(8, 0), push[0] = 3;
        for (size_t k = 0; k < b.addresses.size(); ++k) {
            /* The link buffer of the last case holds the first buffer's
             * address. */
            if (std::strstr(p.source, "Link link") != nullptr && k == 2)
                std::memcpy(b.host[2].bytes, &b.addresses[0], 8);
            // Appends the eight raw bytes of the address. The order of the buffers therefore has
            // to match the order of the members in the shader's block P.
            const auto *a = reinterpret_cast<const uint8_t *>(&b.addresses[k]);
            push.insert(push.end(), a, a + 8);
        }
        // Taken after the loop, when the push data is complete: 16 bytes for two addresses, 24
        // with the scale or with a third buffer.
        const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                        static_cast<uint32_t>(push.size())};
        // The list of descriptor set layouts is empty: the shaders have no bindings, and the
        // pushed addresses are their only way to the buffers.
        const VkPipelineLayout layout = pipelineLayout(g, {}, {range});
        const VkShaderModule m = module(g, std::string(kHeader) + p.source, "comp");
        const VkPipeline pipeline = computePipeline(g, m, layout);
        const VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                       pipeline);
        fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                                         range.size, push.data());
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
        // Coherent memory spares the flush and invalidate calls but not this dependency: without
        // it the shader's writes need not be visible to the host even after the submission has
        // completed.
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
            nullptr, 0, nullptr);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        std::vector<std::vector<uint8_t>> out;
        for (size_t k = 0; k < b.host.size(); ++k) {
            /* A buffer holding an address differs between the devices. */
            const bool link = std::strstr(p.source, "Link link") != nullptr && k == 2;
            // The link buffer gives an empty vector on both devices, so the indices still agree
            // and the comparison has nothing to look at there. An unmapped buffer is returned
            // empty too. The bytes are copied because release() below frees the memory they are
            // in.
            out.emplace_back(
                link || b.host[k].bytes == nullptr
                    ? std::vector<uint8_t>()
                    : std::vector<uint8_t>(b.host[k].bytes, b.host[k].bytes + p.bytes[k]));
        }
        // The pipeline and its layout may be destroyed here because submitAndWait() came first;
        // destroying them while the commands run would be invalid.
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g.device, layout, nullptr);
        release(g, b);
        return out;
    }
};

TEST_F(DeviceAddressJudge, BlocksOfEveryLayoutThroughPushedAddresses) {
    bounded(kCaseSeconds, [&] {
        // Has to come before the loop, which reads offered: until this call it is 0, and the
        // programs that need a feature would be skipped.
        ASSERT_NO_FATAL_FAILURE(openWithOffered());
        size_t judged = 0;
        for (const AddressProgram &p : programs()) {
            // Keeps the needs that are not offered. A need of 2 with 1 offered leaves 2 and the
            // program is skipped; a need of 0 leaves nothing and it runs.
            if ((p.needs & ~offered) != 0)
                continue;
            SCOPED_TRACE(p.name);
            ++judged;
            const auto mine = run(ours, p);
            const auto theirs = run(lavapipe, p);
            // Checked for each program, so that a fault is reported under the name of the program
            // that raised it.
            EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr)
                << kal_shader_core_testctl_last_error();
            ASSERT_EQ(mine.size(), theirs.size());
            for (size_t k = 0; k < mine.size(); ++k) {
                SCOPED_TRACE("buffer " + std::to_string(k));
                // Whole buffers are compared, inputs and unwritten bytes included. Both sides
                // started equal, so a store that lands at a wrong offset shows up, not just a
                // wrong result.
                expectSameBytes(mine[k], theirs[k]);
            }
        }
        // Three programs in the table need no feature. The check keeps the test from passing with
        // nearly everything skipped; adjust it if the number of such programs changes.
        EXPECT_GE(judged, 3u) << "the cases every row offers";
    });
}

/* Addresses outside every buffer (none, one far past the buffers, one
 * beyond 32 bits, a buffer's freed since): reading and writing through them
 * is undefined, but must not end the process nor lose the device, and the
 * program's other stores land. lavapipe cannot judge this (it would crash):
 * the values are checked against the program's own rule. */
TEST_F(DeviceAddressJudge, AddressesOutsideEveryBufferDoNotEndTheProcess) {
    bounded(kCaseSeconds, [&] {
        // The value loaded through the bad address decides what is stored in good, so the load
        // cannot be dropped as unused. A load, a store and an atomic are each tried through the
        // bad address.
        const char *source = "layout(buffer_reference, std430) buffer Values { uint v[8]; };\n"
                             "layout(push_constant) uniform P { Values good; Values bad; } pc;\n"
                             "void main() { uint i = gl_LocalInvocationID.x;\n"
                             "  uint x = pc.bad.v[i];\n"
                             "  pc.bad.v[7u - i] = i;\n"
                             "  atomicAdd(pc.bad.v[0], 1u);\n"
                             "  pc.good.v[i] = x == 0x12345678u ? 99u : i * 3u; }\n";
        Buffers freed = buffers(ours, {64}, 0, false);
        // Computed before the release, which empties the address list. The result is 1 MiB beyond
        // the start of the buffer that is freed on the next line.
        const VkDeviceAddress stale = freed.addresses[0] + 0x100000u;
        release(ours, freed);
        // The third value has a low half of zero, so cutting it to 32 bits would turn it into
        // address 0. The last one straddles the 4 GiB boundary within the array: v[3] is at
        // 0xFFFFFFFC and v[4] at 0x100000000, which tests the carry in the address arithmetic.
        const VkDeviceAddress outside[] = {0, 0x10, 0xDEADBEEF00000000ull, stale, 0xFFFFFFF0ull};
        Buffers good = buffers(ours, {64}, 0, false);
        const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
        const VkPipelineLayout layout = pipelineLayout(ours, {}, {range});
        const VkShaderModule m = module(ours, std::string(kHeader) + source, "comp");
        const VkPipeline pipeline = computePipeline(ours, m, layout);
        // One pipeline and one good buffer serve all the addresses, since only the push constants
        // change. Later rounds also show that the device still works after the earlier ones.
        for (const VkDeviceAddress bad : outside) {
            SCOPED_TRACE(bad);
            // Wipes the previous round's results, which would otherwise satisfy the check below
            // even if this round stored nothing. The pattern equals none of the expected values 0
            // to 21.
            std::memset(good.host[0].bytes, 0xEE, 64);
            const VkDeviceAddress push[2] = {good.addresses[0], bad};
            const VkCommandBuffer cb = beginOne(ours);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                           pipeline);
            fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 16, push);
            fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
            submitAndWait(ours, cb);
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(ours.device, ours.pool, 1, &cb);
            EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr)
                << kal_shader_core_testctl_last_error();
            for (uint32_t i = 0; i < 8; ++i) {
                uint32_t v = 0;
                std::memcpy(&v, good.host[0].bytes + 4 * i, 4);
                EXPECT_EQ(v, i * 3u) << "invocation " << i;
            }
        }
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(ours.device, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(ours.device, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(ours.device, layout, nullptr);
        release(ours, good);
    });
}

/* A fragment program that follows three addresses: the push constants give
 * the first node, each node the next, and the last holds the output
 * buffer's address as a uvec2, through which each fragment stores. */
const char *const kChainVertex = "#version 450\n"
                                 "void main() {\n"
                                 "  vec2 p = vec2(float((gl_VertexIndex << 1) & 2),\n"
                                 "                float(gl_VertexIndex & 2));\n"
                                 "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                 "}\n";
// The nodes share one shape: eight bytes of address at offset 0 and the bias at offset 8, whether
// the address is declared as a reference or as a uvec2. With biases 11, 22 and 33 the stored value
// is 11022033 + i, so its digits tell which node was misread. The fragment at (3, 2) has i = 2 * 8
// + 3 = 19 and stores 11022052.
const char *const kChainFragment =
    "#version 450\n"
    "#extension GL_EXT_buffer_reference : require\n"
    "#extension GL_EXT_buffer_reference_uvec2 : require\n"
    "layout(buffer_reference, std430) buffer Out { uint v[]; };\n"
    "layout(buffer_reference, std430) buffer Last { uvec2 out_; uint bias; };\n"
    "layout(buffer_reference, std430) buffer Middle { Last next; uint bias; };\n"
    "layout(buffer_reference, std430) buffer First { Middle next; uint bias; };\n"
    "layout(push_constant) uniform P { First first; } pc;\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() {\n"
    "  First a = pc.first; Middle b = a.next; Last c = b.next;\n"
    "  Out o = Out(c.out_);\n"
    "  uint i = uint(gl_FragCoord.y) * 8u + uint(gl_FragCoord.x);\n"
    "  o.v[i] = a.bias * 1000000u + b.bias * 1000u + c.bias + i;\n"
    "  colour = vec4(float(i) / 64.0, float(c.bias & 255u) / 255.0, 0.5, 1.0);\n"
    "}\n";

TEST_F(DeviceAddressJudge, FragmentProgramFollowsAChainOfAddresses) {
    bounded(kCaseSeconds, [&] {
        // The shader has this width written into it as the factor 8u, so the two have to change
        // together.
        constexpr uint32_t kSide = 8;
        constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;
        std::vector<uint8_t> results[2], images[2];
        const Gpu *gpus[2] = {&ours, &lavapipe};
        for (int k = 0; k < 2; ++k) {
            const Gpu &g = *gpus[k];
            /* First, middle, last node and the output. */
            Buffers b = buffers(g, {16, 16, 16, kSide * kSide * 4}, 0, false);
            ASSERT_EQ(b.host.size(), 4u);
            for (int n = 0; n < 3; ++n) {
                // Node n gets the address of buffer n + 1, so node 2, the last, points at the
                // output. The biases become 11, 22 and 33. This overwrites the first 12 of the
                // node's 16 bytes.
                std::memcpy(b.host[n].bytes, &b.addresses[n + 1], 8);
                const uint32_t bias = 11u * (n + 1);
                std::memcpy(b.host[n].bytes + 8, &bias, 4);
            }
            // No fragment stores 0, so an element that is still 0 afterwards was not written.
            std::memset(b.host[3].bytes, 0, kSide * kSide * 4);
            VkDeviceMemory imageMemory = VK_NULL_HANDLE;
            const VkImage image =
                transferImage(g, kFormat, kSide, kSide, VK_IMAGE_TILING_OPTIMAL, &imageMemory, 0,
                              VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            const VkImageView view = view2D(g, image, kFormat, VK_IMAGE_ASPECT_COLOR_BIT);
            const VkRenderPass pass =
                renderPass(g, {drawkit::clearedAttachment(kFormat)}, 1, false, false);
            const VkFramebuffer fb = framebuffer(g, pass, {view}, kSide, kSide);
            const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 8};
            const VkPipelineLayout layout = pipelineLayout(g, {}, {range});
            drawkit::GraphicsPipelineState s;
            s.vertex = module(g, kChainVertex, "vert");
            s.fragment = module(g, kChainFragment, "frag");
            s.blends = {drawkit::writeWhole()};
            s.layout = layout;
            s.pass = pass;
            const VkPipeline pipeline = graphicsPipeline(g, s);
            const VkCommandBuffer cb = beginOne(g);
            beginClearedPass(cb, pass, fb, kSide, kSide, pipeline);
            // Only the first node's address is pushed; the shader has to load the others from
            // memory.
            fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 8, &b.addresses[0]);
            // The three vertices lie at (-1, -1), (3, -1) and (-1, 3), one triangle that covers
            // the whole target. Each pixel gets one fragment, so each element of the output has a
            // single writer.
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
            HostBuffer out = hostBuffer(g, kSide * kSide * 4, 0);
            copyToBuffer(cb, image, kSide, kSide, out.buffer);
            // One barrier covers both things the host reads: the fragment shader's stores and the
            // copy of the image into the readback buffer.
            VkMemoryBarrier mb{};
            mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
            images[k] = endAndRead(g, cb, out, kSide * kSide * 4);
            // Has to come after endAndRead(), which submits the commands; before that the buffer
            // still holds the zeros.
            results[k].assign(b.host[3].bytes, b.host[3].bytes + kSide * kSide * 4);
            LoaderJudge::release(g, out);
            const VkDevice d = g.device;
            fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, pipeline, nullptr);
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, s.vertex, nullptr);
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, s.fragment, nullptr);
            fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
            fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(d, fb, nullptr);
            fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(d, pass, nullptr);
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, view, nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(d, image, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, imageMemory, nullptr);
            release(g, b);
        }
        // Checked once, after both devices have run, and before the results are compared.
        EXPECT_EQ(kal_gpu_testctl_device_fault(), nullptr) << kal_shader_core_testctl_last_error();
        {
            // The inner block ends this trace, so that a difference in the image is not reported
            // under the stored values as well.
            SCOPED_TRACE("the values stored through the chain");
            expectSameBytes(results[0], results[1]);
        }
        SCOPED_TRACE("the colour target");
        expectSameBytes(images[0], images[1]);
    });
}

} // namespace
