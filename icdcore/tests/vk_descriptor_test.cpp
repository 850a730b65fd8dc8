// Descriptor-set layouts, pools, sets, updates and update templates.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vk_alloc_failure.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_descriptor.h"
#include "vk_device_fixture.h"

namespace {

using icdtest::DeviceTest;

// Fills one layout binding that is visible to all stages. The immutable array is only pointed to,
// so it must outlive the layout's creation. For an inline uniform block the count is a size in
// bytes, not a number of descriptors.
VkDescriptorSetLayoutBinding binding(uint32_t n, VkDescriptorType type, uint32_t count,
                                     const VkSampler *immutable = nullptr) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = n;
    b.descriptorType = type;
    b.descriptorCount = count;
    b.stageFlags = VK_SHADER_STAGE_ALL;
    b.pImmutableSamplers = immutable;
    return b;
}

// Makes distinct non-null handles, such as 0x1010 for 1 and 0x1020 for 2. No sampler object stands
// behind them, so they suit only code that stores or compares handles without reading through
// them.
VkSampler fakeSampler(uintptr_t n) {
    return reinterpret_cast<VkSampler>(0x1000 + n * 0x10);
}

// Wraps the create calls for the tests, which own what they get back and destroy it themselves,
// the pool before the layout. The static helpers turn handles into the driver's objects so that a
// test can look at offsets, counters and records directly.
class DescriptorTest : public DeviceTest {
  protected:
    VkDescriptorSetLayout makeLayout(const std::vector<VkDescriptorSetLayoutBinding> &bindings) {
        VkDescriptorSetLayoutCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        ci.bindingCount = static_cast<uint32_t>(bindings.size());
        ci.pBindings = bindings.data();
        VkDescriptorSetLayout l = VK_NULL_HANDLE;
        // EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a
        // value; after a failure the test carries on with the handle as the call left it.
        EXPECT_EQ(__vk_CreateDescriptorSetLayout(device, &ci, nullptr, &l), VK_SUCCESS);
        return l;
    }
    VkDescriptorPool makePool(uint32_t maxSets, const std::vector<VkDescriptorPoolSize> &sizes,
                              const void *next = nullptr) {
        VkDescriptorPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // The chain carries the inline uniform block limit for pools that hold such blocks; other
        // pools pass null.
        ci.pNext = next;
        ci.maxSets = maxSets;
        ci.poolSizeCount = static_cast<uint32_t>(sizes.size());
        ci.pPoolSizes = sizes.data();
        VkDescriptorPool p = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateDescriptorPool(device, &ci, nullptr, &p), VK_SUCCESS);
        return p;
    }
    // Allocates n sets of the same layout in one call. The result is returned unchecked because
    // several tests expect a failure, and out must have room for n handles.
    VkResult allocate(VkDescriptorPool pool, VkDescriptorSetLayout layout, uint32_t n,
                      VkDescriptorSet *out) {
        std::vector<VkDescriptorSetLayout> layouts(n, layout);
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = n;
        ai.pSetLayouts = layouts.data();
        return __vk_AllocateDescriptorSets(device, &ai, out);
    }
    static __vkDescriptorSet *set(VkDescriptorSet s) { return __vk_DescriptorSetFromHandle(s); }
    static __vkDescriptorPool *pool(VkDescriptorPool p) {
        return __vk_FromHandle<__vkDescriptorPool>(p);
    }
    /* Bytes of an inline uniform block's buffer. */
    std::vector<uint8_t> inlineBytes(VkDescriptorSet s, uint32_t binding) {
        __vkDescriptorSet *ds = set(s);
        // inlineBindings and inlineBuffers run in step, so the index found for the binding number
        // also selects its buffer.
        for (uint32_t i = 0; i < ds->inlineBufferCount; ++i) {
            if (ds->inlineBindings[i] != binding)
                continue;
            __vkBuffer *b = __vk_FromHandle<__vkBuffer>(ds->inlineBuffers[i]);
            // Reads from the start of the memory without adding an offset, so it counts on the
            // block's buffer beginning there.
            const uint8_t *p = static_cast<const uint8_t *>(b->memory->cpuPointer);
            return std::vector<uint8_t>(p, p + b->createInfo.size);
        }
        // A set without that block yields an empty vector, which makes the caller's comparison
        // fail instead of reading a null pointer.
        return {};
    }
};

TEST_F(DescriptorTest, LayoutPlacesBindingsAndCountsKinds) {
    const VkSampler imm[2] = {fakeSampler(1), fakeSampler(2)};
    // The binding numbers are deliberately out of order. The layout is expected to keep the order
    // given here, with binding 5 second, and offsets follow that order rather than the numbers.
    VkDescriptorSetLayout l =
        makeLayout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2),
                    binding(5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, imm),
                    binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 3),
                    binding(2, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 16),
                    binding(3, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 0),
                    binding(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1),
                    binding(6, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1)});
    const __vkDescriptorSetLayout *ly = __vk_FromHandle<__vkDescriptorSetLayout>(l);
    ASSERT_EQ(ly->bindingCount, 7u);
    // Offsets worked by hand: resource bytes 32 per record, sampler bytes 8.
    struct Row {
        uint32_t binding;
        __vkRegion offset, size;
    };
    // In each pair x counts resource bytes and y sampler bytes, and size is per descriptor.
    // Binding 0 takes 2 * 32 = 64, so binding 5 starts at {64, 0}. Its two combined descriptors
    // move binding 1 to {128, 16}, and three samplers add 24, giving {128, 40}. The 16-byte inline
    // block takes a single record, and the empty block takes none, so bindings 3 and 4 both start
    // at 160.
    const Row rows[] = {{0, {0, 0}, {32, 0}},    {5, {64, 0}, {32, 8}},   {1, {128, 16}, {0, 8}},
                        {2, {128, 40}, {32, 0}}, {3, {160, 40}, {32, 0}}, {4, {160, 40}, {32, 0}},
                        {6, {192, 40}, {32, 0}}};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ly->bindings[i].binding, rows[i].binding);
        EXPECT_EQ(ly->bindings[i].offset.x, rows[i].offset.x);
        EXPECT_EQ(ly->bindings[i].offset.y, rows[i].offset.y);
        EXPECT_EQ(ly->bindings[i].size.x, rows[i].size.x);
        EXPECT_EQ(ly->bindings[i].size.y, rows[i].size.y);
    }
    // The last binding starts at 192 and adds one record of 32. The sampler side is 2 * 8 + 3 * 8
    // = 40.
    EXPECT_EQ(ly->size.x, 224);
    EXPECT_EQ(ly->size.y, 40);
    EXPECT_EQ(ly->bindings[1].immutableSamplers[1], imm[1]);
    EXPECT_EQ(ly->bindings[0].immutableSamplers, nullptr);
    // Combined image samplers count here too: two from binding 5 and three from binding 1.
    EXPECT_EQ(ly->samplerCount, 5u);
    EXPECT_EQ(ly->bufferCount, 4u); // two uniform buffers and one per inline block
    EXPECT_EQ(ly->inlineUniformBlockCount, 2u);
    EXPECT_EQ(ly->dynamicBufferCount, 1u);
    EXPECT_EQ(ly->inputAttachmentCount, 1u);
    // The terms follow the order of the bindings. A block of 16 bytes counts as one descriptor and
    // the empty block as none, although the empty one still counts among the inline blocks and
    // buffers above.
    EXPECT_EQ(ly->descriptorCount, 2u + 2 + 3 + 1 + 0 + 1 + 1);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
    // Destroying a null handle is allowed by Vulkan and must do nothing.
    __vk_DestroyDescriptorSetLayout(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(DescriptorTest, LayoutTooLargeForThePairIsRefused) {
    // 0x8000000 records of 32 bytes make exactly 2^32 bytes. A 32-bit size would wrap to 0 and
    // describe a tiny layout, so the call has to fail instead.
    VkDescriptorSetLayoutBinding b = binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0x8000000u);
    VkDescriptorSetLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    ci.bindingCount = 1;
    ci.pBindings = &b;
    // Starts as a non-null marker, so the null check below proves that the failing call wrote the
    // handle.
    VkDescriptorSetLayout l = reinterpret_cast<VkDescriptorSetLayout>(0x1);
    EXPECT_EQ(__vk_CreateDescriptorSetLayout(device, &ci, nullptr, &l),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(l, VK_NULL_HANDLE);
}

TEST_F(DescriptorTest, PoolTooLargeForThePairIsRefused) {
    // 0x4000000 records of 32 bytes make 2^31, one more than the largest signed 32-bit number.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 0x4000000u};
    VkDescriptorPoolCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    ci.maxSets = 1;
    ci.poolSizeCount = 1;
    ci.pPoolSizes = &size;
    VkDescriptorPool p = reinterpret_cast<VkDescriptorPool>(0x1);
    EXPECT_EQ(__vk_CreateDescriptorPool(device, &ci, nullptr, &p), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(p, VK_NULL_HANDLE);
}

TEST_F(DescriptorTest, LayoutSupportFollowsTheDescriptorLimit) {
    const uint32_t limit = 1024; // maxPerSetDescriptors of the device
    for (uint32_t total : {limit, limit + 1}) {
        // The limit applies to the sum over the bindings: 1023 images and one sampler are 1024 and
        // fit, while 1024 images and one sampler are refused.
        VkDescriptorSetLayoutBinding b[2] = {
            binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, total - 1),
            binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 1)};
        VkDescriptorSetLayoutCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        ci.bindingCount = 2;
        ci.pBindings = b;
        // Zeroed, which reads as VK_FALSE, so VK_TRUE in the first round must have been written by
        // the call.
        VkDescriptorSetLayoutSupport s{};
        s.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_SUPPORT;
        __vk_GetDescriptorSetLayoutSupport(device, &ci, &s);
        EXPECT_EQ(s.supported, total <= limit ? VK_TRUE : VK_FALSE) << total;
    }
}

TEST_F(DescriptorTest, ExhaustedSlotsFailTheWholeCallAndLeaveFreeSlotsFree) {
    VkDescriptorSetLayout l = makeLayout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1)});
    // There are descriptors for sixteen sets but slots for only four, so the slots run out first
    // and not the pool memory.
    VkDescriptorPool p = makePool(4, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16}});
    VkDescriptorSet two[2];
    ASSERT_EQ(allocate(p, l, 2, two), VK_SUCCESS);
    VkDescriptorSet three[3];
    // Fills the handles with a non-null pattern, so that the nulls expected after the failure must
    // come from the call, for the whole array.
    std::memset(three, 0x5A, sizeof three);
    EXPECT_EQ(allocate(p, l, 3, three), VK_ERROR_OUT_OF_POOL_MEMORY);
    for (VkDescriptorSet s : three)
        EXPECT_EQ(s, VK_NULL_HANDLE);
    EXPECT_EQ(pool(p)->allocatedCount, 2u);
    // Two sets of one 32-byte record each; the failed call must not leave any of its own memory
    // counted.
    EXPECT_EQ(pool(p)->used.x, 64);
    // Three sets were asked for with two slots left. Whatever the call took on the way, both slots
    // must be free again.
    EXPECT_EQ(pool(p)->slots[2].inUse, 0u);
    EXPECT_EQ(pool(p)->slots[3].inUse, 0u);
    // The two free slots still serve.
    ASSERT_EQ(allocate(p, l, 2, three), VK_SUCCESS);
    EXPECT_EQ(pool(p)->allocatedCount, 4u);
    // Freeing a set twice lowers the count once.
    EXPECT_EQ(__vk_FreeDescriptorSets(device, p, 1, &three[1]), VK_SUCCESS);
    // The first call released the slot, so the second finds it unused and must succeed without
    // lowering the count again.
    EXPECT_EQ(__vk_FreeDescriptorSets(device, p, 1, &three[1]), VK_SUCCESS);
    EXPECT_EQ(pool(p)->allocatedCount, 3u);
    __vk_DestroyDescriptorPool(device, p, nullptr);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
}

TEST_F(DescriptorTest, PoolMemoryComesBackOnlyForTheLastSetOrOnReset) {
    VkDescriptorSetLayout l =
        makeLayout({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2)});
    // Exactly two sets' worth of descriptors, room for more sets.
    VkDescriptorPool p = makePool(8, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4}});
    VkDescriptorSet s[2];
    ASSERT_EQ(allocate(p, l, 2, s), VK_SUCCESS);
    VkDescriptorSet again = VK_NULL_HANDLE;
    EXPECT_EQ(allocate(p, l, 1, &again), VK_ERROR_OUT_OF_POOL_MEMORY);

    // The first set's block lies below the second's. Pool memory is handed out from a rising mark,
    // so freeing this block releases its slot but no bytes.
    ASSERT_EQ(__vk_FreeDescriptorSets(device, p, 1, &s[0]), VK_SUCCESS);
    EXPECT_EQ(allocate(p, l, 1, &again), VK_ERROR_OUT_OF_POOL_MEMORY) << "first block not last";
    EXPECT_EQ(again, VK_NULL_HANDLE);

    // Now the block at the end is freed and the mark falls from 128 to 64. That leaves room for
    // one more set, though both have been freed.
    ASSERT_EQ(__vk_FreeDescriptorSets(device, p, 1, &s[1]), VK_SUCCESS);
    EXPECT_EQ(pool(p)->used.x, 64) << "the last block came back, the first did not";
    ASSERT_EQ(allocate(p, l, 1, &again), VK_SUCCESS);

    // A reset returns the whole pool at once, including the hole left by the first set, which the
    // full two-set allocation below confirms.
    ASSERT_EQ(__vk_ResetDescriptorPool(device, p, 0), VK_SUCCESS);
    EXPECT_EQ(pool(p)->used.x, 0);
    EXPECT_EQ(pool(p)->allocatedCount, 0u);
    EXPECT_EQ(allocate(p, l, 2, s), VK_SUCCESS);
    __vk_DestroyDescriptorPool(device, p, nullptr);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
}

TEST_F(DescriptorTest, WritesFillRecordsAndKeepImmutableSamplers) {
    const VkSampler imm[2] = {fakeSampler(1), fakeSampler(2)};
    VkDescriptorSetLayout l =
        makeLayout({binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2),
                    binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, imm),
                    binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1),
                    binding(3, VK_DESCRIPTOR_TYPE_SAMPLER, 1),
                    binding(4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1)});
    // The sizes are exactly twice what one set of the layout needs, for example 2 * (2 + 1) = 6
    // combined image samplers.
    VkDescriptorPool p = makePool(2, {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4},
                                      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 6},
                                      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 2},
                                      {VK_DESCRIPTOR_TYPE_SAMPLER, 2}});
    VkDescriptorSet s[2];
    // The two sets come from one call on a fresh pool, so their records lie side by side; the
    // overrun check near the end depends on that.
    ASSERT_EQ(allocate(p, l, 2, s), VK_SUCCESS);
    __vkDescriptorSet *ds = set(s[0]);
    EXPECT_EQ(ds->samplers[0].sampler, imm[0]) << "immutable samplers written at allocation";
    EXPECT_EQ(ds->samplers[1].sampler, imm[1]);

    // These handles are plain numbers with no objects behind them. The records are only expected
    // to store them.
    const VkBuffer buf = reinterpret_cast<VkBuffer>(0xB0);
    const VkImageView view = reinterpret_cast<VkImageView>(0x1E0);
    const VkBufferView texel = reinterpret_cast<VkBufferView>(0x7E0);
    VkDescriptorBufferInfo bi[2] = {{buf, 16, 64}, {buf, 128, VK_WHOLE_SIZE}};
    // Sampler 9 is also offered to binding 1, which has immutable samplers. If the write did not
    // ignore it, it would replace imm[0] and imm[1].
    VkDescriptorImageInfo ii[2] = {
        {fakeSampler(9), view, VK_IMAGE_LAYOUT_GENERAL},
        {fakeSampler(9), view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet w[5] = {};
    for (auto &x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.dstSet = s[0];
    }
    w[0].dstBinding = 0, w[0].descriptorCount = 2, w[0].pBufferInfo = bi;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[1].dstBinding = 1, w[1].descriptorCount = 2, w[1].pImageInfo = ii;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w[2].dstBinding = 2, w[2].descriptorCount = 1, w[2].pTexelBufferView = &texel;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    w[3].dstBinding = 3, w[3].descriptorCount = 1, w[3].pImageInfo = ii;
    w[3].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    w[4].dstBinding = 4, w[4].descriptorCount = 1, w[4].pImageInfo = &ii[1];
    w[4].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    __vk_UpdateDescriptorSets(device, 5, w, 0, nullptr);

    // Records are numbered across the whole set. Binding 0 has resources 0 and 1, binding 1 has 2
    // and 3, binding 2 has 4 and binding 4 has 5; the plain sampler of binding 3 has none. Sampler
    // records 0 and 1 belong to binding 1, 2 to binding 3 and 3 to binding 4.
    const __vkDescriptorResource *r = ds->resources;
    EXPECT_EQ(r[1].kind, __VK_DESCRIPTOR_KIND_BUFFER);
    EXPECT_EQ(r[1].object, reinterpret_cast<void *>(buf));
    EXPECT_EQ(r[1].u.buffer.offset, 128u);
    // The special value is stored as given and not replaced by the buffer's remaining size.
    EXPECT_EQ(r[1].u.buffer.range, VK_WHOLE_SIZE);
    EXPECT_EQ(r[3].kind, __VK_DESCRIPTOR_KIND_IMAGE);
    EXPECT_EQ(r[3].u.imageLayout, uint32_t(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
    EXPECT_EQ(r[4].kind, __VK_DESCRIPTOR_KIND_TEXEL_BUFFER);
    EXPECT_EQ(r[4].object, reinterpret_cast<void *>(texel));
    EXPECT_EQ(ds->samplers[0].sampler, imm[0]) << "immutable samplers survive writes";
    EXPECT_EQ(ds->samplers[1].sampler, imm[1]);
    EXPECT_EQ(ds->samplers[2].sampler, fakeSampler(9)); // binding 3
    EXPECT_EQ(ds->samplers[3].sampler, fakeSampler(9)); // binding 4
    EXPECT_EQ(r[5].kind, __VK_DESCRIPTOR_KIND_IMAGE);
    EXPECT_EQ(w[0].pBufferInfo, bi) << "caller's structures unchanged";

    // Copy binding 0 and 4 of set 0 into set 1.
    VkCopyDescriptorSet c[2] = {};
    // Binding and element numbers not set below stay 0, so the first copy goes from binding 0 to
    // binding 0.
    for (auto &x : c) {
        x.sType = VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET;
        x.srcSet = s[0];
        x.dstSet = s[1];
    }
    c[0].srcArrayElement = 1, c[0].descriptorCount = 1; // element 1 to element 0
    c[1].srcBinding = c[1].dstBinding = 4, c[1].descriptorCount = 1;
    __vk_UpdateDescriptorSets(device, 0, nullptr, 2, c);
    const __vkDescriptorSet *d1 = set(s[1]);
    // Offset 128 belongs to source element 1; 16 would mean that element 0 had been copied.
    EXPECT_EQ(d1->resources[0].u.buffer.offset, 128u);
    // Only one element was copied, so the second record of this binding is still unwritten and has
    // kind 0.
    EXPECT_EQ(d1->resources[1].kind, 0u);
    EXPECT_EQ(d1->resources[5].object, reinterpret_cast<void *>(view));
    EXPECT_EQ(d1->samplers[3].sampler, fakeSampler(9));

    // A write running past the set's end stops at the end: set 1 (right
    // after set 0 in the pool) keeps its records.
    VkDescriptorImageInfo many[8];
    for (auto &x : many)
        x = ii[0];
    // Binding 4 is the last of the set and holds one descriptor. Eight infos would therefore run
    // seven records into whatever follows.
    VkWriteDescriptorSet over = w[4];
    over.descriptorCount = 8;
    over.pImageInfo = many;
    // Taken as a copy, because the pointer alone would show the changed record if the write ran
    // over.
    const __vkDescriptorResource before = d1->resources[0];
    __vk_UpdateDescriptorSets(device, 1, &over, 0, nullptr);
    EXPECT_EQ(std::memcmp(&d1->resources[0], &before, sizeof before), 0);
    EXPECT_EQ(d1->samplers[0].sampler, imm[0]);
    __vk_DestroyDescriptorPool(device, p, nullptr);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
}

TEST_F(DescriptorTest, InlineUniformBlockWritesAndCopiesBytes) {
    VkDescriptorSetLayout l = makeLayout({binding(0, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 32),
                                          binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1)});
    VkDescriptorPoolInlineUniformBlockCreateInfo iub{};
    iub.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO;
    iub.maxInlineUniformBlockBindings = 2;
    VkDescriptorPool p = makePool(
        2, {{VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 64}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}},
        &iub);
    // The pool counts one 32-byte record for each inline block and each uniform buffer, 128 bytes
    // in all. The 64 bytes of block contents are not part of this sum.
    EXPECT_EQ(pool(p)->total.x, 2 * 32 + 2 * 32);
    VkDescriptorSet s[2];
    ASSERT_EQ(allocate(p, l, 2, s), VK_SUCCESS);
    ASSERT_EQ(set(s[0])->inlineBufferCount, 1u);

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VkWriteDescriptorSetInlineUniformBlock block{};
    block.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK;
    block.dataSize = 8;
    block.pData = data;
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.pNext = &block;
    w.dstSet = s[0];
    // For an inline uniform block the array element is a byte offset and the count is a number of
    // bytes, so this writes bytes 4 to 11.
    w.dstArrayElement = 4;
    w.descriptorCount = 8;
    w.descriptorType = VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
    // The bytes around the written range are expected to be zero, so the block's buffer has to
    // start out cleared.
    std::vector<uint8_t> expect(32, 0);
    std::memcpy(&expect[4], data, 8);
    // The second round passes the same structures again. It would land elsewhere if the first call
    // had moved the caller's offset or data pointer.
    for (int round = 0; round < 2; ++round) {
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
        EXPECT_EQ(inlineBytes(s[0], 0), expect) << "round " << round;
    }
    EXPECT_EQ(set(s[0])->resources[0].kind, __VK_DESCRIPTOR_KIND_BUFFER);
    EXPECT_EQ(set(s[0])->resources[0].object,
              reinterpret_cast<void *>(set(s[0])->inlineBuffers[0]));

    // A write past the block's end keeps to the block.
    w.dstArrayElement = 28;
    __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
    // Of the eight bytes only four fit, since 28 + 4 reaches the block's 32 bytes; the rest must
    // be dropped.
    std::memcpy(&expect[28], data, 4);
    EXPECT_EQ(inlineBytes(s[0], 0), expect);

    VkCopyDescriptorSet c{};
    c.sType = VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET;
    c.srcSet = s[0];
    c.dstSet = s[1];
    // Copies bytes 4 to 11 of the first set to bytes 10 to 17 of the second. The different offsets
    // show that source and destination are applied separately.
    c.srcArrayElement = 4;
    c.dstArrayElement = 10;
    c.descriptorCount = 8;
    __vk_UpdateDescriptorSets(device, 0, nullptr, 1, &c);
    std::vector<uint8_t> copied(32, 0);
    std::memcpy(&copied[10], data, 8);
    EXPECT_EQ(inlineBytes(s[1], 0), copied);
    // The copy must move the contents and not the record. Otherwise the second set would point at
    // the first set's buffer, which goes away when that set is freed.
    EXPECT_EQ(set(s[1])->resources[0].object,
              reinterpret_cast<void *>(set(s[1])->inlineBuffers[0]));

    ASSERT_EQ(__vk_FreeDescriptorSets(device, p, 2, s), VK_SUCCESS);
    // The object may still be inspected after the free because the slot belongs to the pool, which
    // is destroyed only on the next line.
    EXPECT_EQ(set(s[0])->inlineBufferCount, 0u);
    __vk_DestroyDescriptorPool(device, p, nullptr);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
}

TEST_F(DescriptorTest, TemplatesReadEachInfoAtOffsetPlusStride) {
    VkDescriptorSetLayout l = makeLayout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3),
                                          binding(1, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 2),
                                          binding(2, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 8)});
    VkDescriptorPoolInlineUniformBlockCreateInfo iub{};
    iub.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO;
    iub.maxInlineUniformBlockBindings = 1;
    VkDescriptorPool p = makePool(1,
                                  {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 2},
                                   {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 8}},
                                  &iub);
    VkDescriptorSet s;
    ASSERT_EQ(allocate(p, l, 1, &s), VK_SUCCESS);

    // Buffer infos every 40 bytes from 8; texel views packed at odd offsets
    // (132 and 144); 4 inline bytes at 116.
    alignas(8) uint8_t data[160];
    // The filler makes a read from a wrong place visible, as 0xEE bytes would then turn up in a
    // handle or in the block.
    std::memset(data, 0xEE, sizeof data);
    for (uint32_t i = 0; i < 3; ++i) {
        VkDescriptorBufferInfo bi{reinterpret_cast<VkBuffer>(uintptr_t(0x100 + i)), 16u * i, 4};
        // Each info is 24 bytes, so the three lie at 8, 48 and 88 and end at 112, before the
        // inline bytes at 116.
        std::memcpy(data + 8 + 40 * i, &bi, sizeof bi);
    }
    const VkBufferView views[2] = {reinterpret_cast<VkBufferView>(0x700),
                                   reinterpret_cast<VkBufferView>(0x701)};
    // Offset 132 is not a multiple of 8, so the template code cannot rely on a view handle being
    // aligned in the caller's data.
    std::memcpy(data + 132, &views[0], 8);
    std::memcpy(data + 144, &views[1], 8);
    const uint8_t bytes[4] = {9, 8, 7, 6};
    std::memcpy(data + 116, bytes, 4);

    VkDescriptorUpdateTemplateEntry e[3] = {};
    // The fields are binding, first element, count, type, offset and stride. Info i is read at
    // offset + i * stride: 8, 48 and 88 here, and 132 and 144 for the texel views below.
    e[0] = {0, 0, 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8, 40};
    e[1] = {1, 0, 2, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 132, 12};
    // For the inline block, element 2 and count 4 are bytes. The data is contiguous, so the stride
    // plays no part.
    e[2] = {2, 2, 4, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 116, 0};
    VkDescriptorUpdateTemplateCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO;
    ci.descriptorUpdateEntryCount = 3;
    ci.pDescriptorUpdateEntries = e;
    ci.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
    ci.descriptorSetLayout = l;
    VkDescriptorUpdateTemplate t;
    ASSERT_EQ(__vk_CreateDescriptorUpdateTemplate(device, &ci, nullptr, &t), VK_SUCCESS);
    __vk_UpdateDescriptorSetWithTemplate(device, s, t, data);

    const __vkDescriptorResource *r = set(s)->resources;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].kind, __VK_DESCRIPTOR_KIND_BUFFER);
        EXPECT_EQ(r[i].object, reinterpret_cast<void *>(uintptr_t(0x100 + i)));
        EXPECT_EQ(r[i].u.buffer.offset, 16u * i);
    }
    // The texel views follow the three uniform buffers, so their records are 3 and 4.
    EXPECT_EQ(r[3].object, reinterpret_cast<void *>(views[0]));
    EXPECT_EQ(r[4].object, reinterpret_cast<void *>(views[1]));
    // Four bytes land at offset 2 of the eight-byte block; the rest keeps its initial zeros.
    const std::vector<uint8_t> expect = {0, 0, 9, 8, 7, 6, 0, 0};
    EXPECT_EQ(inlineBytes(s, 2), expect);
    const __vkDescriptorUpdateTemplate *tp = __vk_FromHandle<__vkDescriptorUpdateTemplate>(t);
    EXPECT_EQ(tp->entries[1].offset, 132u) << "the template's entries stay as created";
    __vk_DestroyDescriptorUpdateTemplate(device, t, nullptr);
    __vk_DestroyDescriptorUpdateTemplate(device, VK_NULL_HANDLE, nullptr);
    __vk_DestroyDescriptorPool(device, p, nullptr);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
}

/* A chip layer whose set records fail from the nth call on, counting calls. */
int gAllocCalls = 0, gFreeCalls = 0, gFailFrom = 0;
// Counts the failing calls too. With gFailFrom at 3 the first two calls succeed and later ones
// fail until it is changed; 0 turns failing off.
VkResult chipAlloc(__vkDevice *, __vkDescriptorSet *) {
    ++gAllocCalls;
    return gFailFrom != 0 && gAllocCalls >= gFailFrom ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_SUCCESS;
}
VkResult chipFree(__vkDevice *, __vkDescriptorSet *, uint32_t) {
    ++gFreeCalls;
    return VK_SUCCESS;
}

TEST_F(DescriptorTest, ChipFailureUndoesTheSetsOfTheCall) {
    dev()->chipTable->allocDescriptorSet = chipAlloc;
    dev()->chipTable->freeDescriptorSet = chipFree;
    // The set allocated alone is call 1. In the following request for three, call 2 succeeds and
    // call 3 fails, so the third set never reaches the chip layer.
    gFailFrom = 3;
    VkDescriptorSetLayout l = makeLayout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1)});
    VkDescriptorPool p = makePool(4, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}});
    VkDescriptorSet first;
    ASSERT_EQ(allocate(p, l, 1, &first), VK_SUCCESS);
    VkDescriptorSet s[3];
    EXPECT_EQ(allocate(p, l, 3, s), VK_ERROR_OUT_OF_HOST_MEMORY);
    for (VkDescriptorSet x : s)
        EXPECT_EQ(x, VK_NULL_HANDLE);
    EXPECT_EQ(gFreeCalls, 2) << "the set made before the failure and the failing one";
    EXPECT_EQ(pool(p)->allocatedCount, 1u);
    // Only the first set's single 32-byte record may remain counted.
    EXPECT_EQ(pool(p)->used.x, 32) << "pool memory of the undone sets given back";
    gFailFrom = 0;
    // The pool has four slots and room for four records, so this succeeds only if the failed call
    // gave back everything it took.
    EXPECT_EQ(allocate(p, l, 3, s), VK_SUCCESS);
    __vk_DestroyDescriptorPool(device, p, nullptr);
    // Destroying the pool must release the chip records of the four live sets, on top of the two
    // undone before.
    EXPECT_EQ(gFreeCalls, 2 + 4);
    __vk_DestroyDescriptorSetLayout(device, l, nullptr);
    // Takes the counting stubs out of the table again, so that the fixture's teardown cannot reach
    // them.
    dev()->chipTable->allocDescriptorSet = nullptr;
    dev()->chipTable->freeDescriptorSet = nullptr;
}

TEST_F(DescriptorTest, HostAllocationFailuresLeaveNothingBehind) {
    const VkSampler imm[1] = {fakeSampler(1)};
    const VkDescriptorSetLayoutBinding b[3] = {
        binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, imm),
        binding(1, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 16),
        binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2)};
    VkDescriptorPoolInlineUniformBlockCreateInfo iub{};
    iub.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO;
    iub.maxInlineUniformBlockBindings = 2;
    // Exactly enough for two sets: 2 * 1 combined samplers, 2 * 16 inline bytes and 2 * 2 uniform
    // buffers.
    const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2},
                                           {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 32},
                                           {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
    VkDescriptorSetLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    lci.bindingCount = 3;
    lci.pBindings = b;
    VkDescriptorPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pci.pNext = &iub;
    pci.maxSets = 2;
    pci.poolSizeCount = 3;
    pci.pPoolSizes = sizes;
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    VkDescriptorPool p = VK_NULL_HANDLE;
    VkDescriptorSet s[2] = {};
    icdtest::expectCleanAllocationFailures(
        alloc, 200,
        [&] {
            // The handles are cleared on each run, because a step that is not reached would
            // otherwise leave the previous run's handle to be destroyed again.
            l = VK_NULL_HANDLE;
            p = VK_NULL_HANDLE;
            // A non-null marker, so that null after a failed allocation shows the call cleared
            // both handles.
            s[0] = s[1] = reinterpret_cast<VkDescriptorSet>(0x1);
            VkResult r = __vk_CreateDescriptorSetLayout(device, &lci, nullptr, &l);
            if (r == VK_SUCCESS)
                r = __vk_CreateDescriptorPool(device, &pci, nullptr, &p);
            if (r == VK_SUCCESS)
                r = allocate(p, l, 2, s);
            // A failure with a pool present can only come from the set allocation. If an earlier
            // step failed, the markers were never touched and are not checked.
            if (r != VK_SUCCESS && p != VK_NULL_HANDLE) {
                EXPECT_EQ(s[0], VK_NULL_HANDLE);
                EXPECT_EQ(s[1], VK_NULL_HANDLE);
            }
            return r;
        },
        [&](bool succeeded) {
            if (p != VK_NULL_HANDLE) {
                // Either both sets exist or none does; a failure halfway must not leave one
                // counted.
                EXPECT_EQ(pool(p)->allocatedCount, succeeded ? 2u : 0u);
            }
            // Either handle may be null here, depending on which step failed, and both destroy
            // calls have to accept that.
            __vk_DestroyDescriptorPool(device, p, nullptr);
            __vk_DestroyDescriptorSetLayout(device, l, nullptr);
        });
}

} // namespace
