/* Indexed patch-list draws of chips that drop a patch whose last index lies
 * at a 64-byte boundary of the index stream (slot 12 without feature
 * 0x224.5): the indices are copied in chunks, each starting at a 64-byte
 * boundary, so that in the copy no patch ends on a boundary, and each chunk
 * is drawn on its own. */
#include "varno5_draw_split.h"

#include <cstring>
#include <vector>

#include "kal_cmdstream.h"
#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_desc_bind.h"
#include "varno5_draw.h"
#include "varno5_dynamic.h"
#include "varno5_tweak.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_instance.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_utils.h"

namespace {

// Rewrites an indexed patch-list draw into smaller ones over a private copy of the indices.
// varno5_splitDrawIndexed decides: it tests the draw's conditions, asks varno5_splitNeeded about
// the GPU address, and passes other draws on to varno5_drawIndexed. The split path plans its
// chunks with varno5_splitChunks, gets a buffer from ownedBuffer, then copies, binds and draws
// chunk after chunk between one open and one close part. Meanwhile it borrows the command buffer's
// index binding and puts it back, and the words are committed together at the end.
constexpr uint32_t kSplitApplication = 50u;
constexpr uint64_t kBoundary = 64u;

// The mask works because the boundary is a power of two: 60 becomes 64, 64 stays 64 and 65 becomes
// 128.
uint64_t roundup64(uint64_t v) {
    return (v + kBoundary - 1u) & ~(kBoundary - 1u);
}

// Other index types count as two bytes here; varno5_setIndexBuffer refuses types above
// VK_INDEX_TYPE_UINT32 before a chunk's draw is staged.
uint32_t indexBytes(uint32_t indexType) {
    return indexType == VK_INDEX_TYPE_UINT32 ? 4u : 2u;
}

uint32_t topologyOf(const __vkCommandBuffer *cb, const __vkPipeline *p) {
    return (p->dynamicStateMask & __VK_DYNAMIC_PRIMITIVE_TOPOLOGY) != 0
               ? cb->dynamic.primitiveTopology
               : p->topology;
}

bool combined(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->multiGpuMode == __VK_MGPU_COMBINED;
}

bool splitApplication(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->applicationId == kSplitApplication;
}

VkResult fail(__vkCommandBuffer *cb, VkResult r) {
    cb->stagedCount = 0;
    (void)varno5_resolveConstantCopies(cb, nullptr);
    return r;
}

/* A command-buffer-owned buffer of bytes (host visible), released when the
 * command buffer is reset or freed: no later draw or recording can
 * overwrite indices a pending submission still reads. */
VkResult ownedBuffer(__vkCommandBuffer *cb, uint64_t bytes, __vkBuffer **out) {
    __vkDevice *dev = cb->device;
    const VkDevice device = __vk_ToHandle(dev);
    auto *node = static_cast<__vkInternalResNode *>(
        dev->allocator.pfnAllocation(dev->allocator.pUserData, sizeof(__vkInternalResNode), 8,
                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (node == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult r = __vki_CreateBoundBuffer(device, bytes, bytes, &buffer, &memory);
    // The memory handle is looked up only after a successful creation. The memory must also be
    // mapped, because the chunks are written through cpuPointer.
    if (r != VK_SUCCESS || __vk_FromHandle<__vkDeviceMemory>(memory)->cpuPointer == nullptr) {
        if (memory != VK_NULL_HANDLE)
            __vk_FreeMemory(device, memory, nullptr);
        __vk_DestroyBuffer(device, buffer, nullptr);
        dev->allocator.pfnFree(dev->allocator.pUserData, node);
        return r != VK_SUCCESS ? r : VK_ERROR_MEMORY_MAP_FAILED;
    }
    node->kind = __VK_INTERNAL_RES_BUFFER;
    node->object = __vk_FromHandle<__vkBuffer>(buffer);
    // From here on the node and its buffer belong to the command buffer, so a later failure in the
    // caller must not free them.
    __vk_utils_insertInternalResNode(dev, cb, node);
    *out = __vk_FromHandle<__vkBuffer>(buffer);
    return VK_SUCCESS;
}

} // namespace

bool varno5_splitNeeded(uint64_t address, uint32_t indexCount, uint32_t indexSize,
                        uint32_t controlPoints) {
    if (controlPoints == 0 || indexSize == 0)
        return false;
    const uint64_t patch = uint64_t{controlPoints} * indexSize;
    const uint64_t last = patch - indexSize;
    // In an aligned stream an even patch size cannot hit a boundary: counted from 0, a patch's
    // last index has an odd number, while boundaries fall on even ones (multiples of 32 for
    // two-byte indices, 16 for four-byte ones).
    if (last == kBoundary || ((address % kBoundary) == 0 && (controlPoints & 1u) == 0))
        return false;
    const uint64_t bytes = uint64_t{indexCount} * indexSize;
    // Walks the boundaries as byte offsets into the stream. At address 0x1004 the first is at 60;
    // with patches of three two-byte indices (6 bytes, last index at 4) 60 % 6 is 0, but the next
    // one, 124, gives 4, so a split is needed if the stream reaches that far.
    for (uint64_t o = roundup64(address) - address; o < bytes; o += kBoundary)
        if (o % patch == last)
            return true;
    return false;
}

std::vector<varno5_splitChunk> varno5_splitChunks(uint32_t indexCount, uint32_t indexSize,
                                                  uint32_t controlPoints) {
    std::vector<varno5_splitChunk> chunks;
    const uint64_t bytes = uint64_t{indexCount} * indexSize;
    const uint64_t patch = uint64_t{controlPoints} * indexSize;
    const uint64_t last = patch - indexSize;
    for (uint64_t o = 0; o < bytes;) {
        const uint64_t rest = bytes - o;
        /* The chunk ends before the first patch j >= 1 whose last index
         * lands on a boundary of the copy. When the chunk's first patch
         * would itself end on one (its last index a multiple of 64 bytes
         * in), the chunk starts one index past the boundary instead, so no
         * chunk is ever empty. */
        uint32_t pad = last != 0 && last % kBoundary == 0 && last < rest ? indexSize : 0u;
        uint64_t length = rest;
        // With three two-byte control points and no pad, patch 10 is the first to hit a boundary
        // (10 * 6 + 4 = 64), so the chunk holds 10 patches, 60 bytes. If no patch does, the chunk
        // takes all that is left.
        for (uint64_t j = 1; j * patch + last < rest; ++j) {
            if ((pad + j * patch + last) % kBoundary == 0) {
                length = j * patch;
                break;
            }
        }
        // With 33 four-byte control points the last index lies 128 bytes in, so pad is 4 and the
        // chunk ends after 15 patches, 1980 bytes.
        chunks.push_back(varno5_splitChunk{o, length, pad});
        o += length;
    }
    return chunks;
}

VkResult varno5_splitDrawIndexedPatchList(__vkCommandBuffer *cb, uint32_t indexCount,
                                          uint32_t instanceCount, int32_t vertexOffset,
                                          uint32_t firstInstance) {
    __vkPipeline *p = cb->graphicsPipeline;
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    __vkIndexBinding &ib = cb->indexBinding;
    if (p == nullptr || pd == nullptr || cb->chip == nullptr || ib.buffer == nullptr ||
        ib.buffer->memory == nullptr)
        return VK_ERROR_UNKNOWN;
    const uint32_t s = indexBytes(ib.indexType);
    const uint64_t bytes = uint64_t{indexCount} * s;
    const __vkBuffer *source = ib.buffer;
    const auto *sourceCpu = static_cast<const uint8_t *>(source->memory->cpuPointer);
    /* The indices are read at recording: they must lie inside the buffer
     * and its memory must be mapped. */
    if (sourceCpu == nullptr)
        return VK_ERROR_MEMORY_MAP_FAILED;
    // The offset is tested first so that the subtraction cannot wrap. In a 100-byte buffer bound
    // at offset 40, 30 two-byte indices fit and 31 do not.
    if (ib.offset > source->createInfo.size || bytes > source->createInfo.size - ib.offset)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;

    varno5_tweak_setDraw(cb, 1, 0, static_cast<uint32_t>(vertexOffset), indexCount, firstInstance,
                         instanceCount);
    // varno5_setVertexBuffers adds lastFirstInstance times the stride to per-instance bindings, so
    // a new first instance makes those dirty. This has to come before varno5_draw_validate, which
    // stages what the dirty flags ask for.
    if (pd->alwaysRebind != 0 || firstInstance != cb->chip->lastFirstInstance) {
        cb->chip->lastFirstInstance = firstInstance;
        cb->vertexBindings.dirty |= pd->perInstanceMask;
    }
    if (vertexOffset < 0 && pd->baseVertexReg != 0)
        return VK_ERROR_FEATURE_NOT_PRESENT;
    VkResult r = varno5_draw_validate(cb);
    if (r != VK_SUCCESS)
        return fail(cb, r);

    const std::vector<varno5_splitChunk> chunks =
        varno5_splitChunks(indexCount, s, p->patchControlPoints);
    uint64_t size = kBoundary; /* room to reach the first boundary */
    // A chunk takes whole 64-byte blocks, pad included: 60 bytes take 64. The copy loop advances
    // by the same amount, so the two must change together.
    for (const varno5_splitChunk &c : chunks)
        size += roundup64(c.pad + c.length);
    __vkBuffer *split = nullptr;
    if ((r = ownedBuffer(cb, size, &split)) != VK_SUCCESS)
        return fail(cb, r);
    const uint32_t splitAddress = split->memory->gpuAddress;
    // Distance to the first boundary: 48 for address 0x1010. It is at most 63, which the spare
    // kBoundary in size covers.
    uint64_t offset = roundup64(splitAddress) - splitAddress;
    auto *splitCpu = static_cast<uint8_t *>(split->memory->cpuPointer);
    const uint8_t *indices = sourceCpu + source->memoryOffset + ib.offset;

    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    const bool sync = combined(dev) && cb->multiGpuRendering[0] == 0;
    const uint32_t coreMask = dev->chipModule != nullptr ? dev->chipModule->coreMask : 1u;
    const uint32_t primitive = varno5_primitiveCode(topologyOf(cb, p));
    varno5_cmdEnv env;
    varno5_cmdEnvOf(dev, &env);
    r = varno5_stage(cb, [&](varno5_words *w) {
        varno5_emitDrawOpen(&env, row, sync, w);
        // Base instance and base vertex are the same for the whole draw, so they are loaded once,
        // ahead of the first chunk.
        if (pd->baseInstanceReg != 0)
            varno5_load(w, pd->baseInstanceReg, firstInstance);
        if (pd->baseVertexReg != 0)
            varno5_load(w, pd->baseVertexReg, static_cast<uint32_t>(vertexOffset));
    });
    /* Each chunk's index-buffer words come from the index binding pointed
     * at the copy for the moment; the application's binding is restored
     * and programmed again by the next draw. */
    const __vkIndexBinding saved = ib;
    for (size_t i = 0; i < chunks.size() && r == VK_SUCCESS; ++i) {
        const varno5_splitChunk &c = chunks[i];
        // Copied now, at recording, so later changes to the application's index buffer do not
        // reach this draw.
        std::memcpy(splitCpu + offset + c.pad, indices + c.offset, c.length);
        ib.buffer = split;
        ib.offset = offset + c.pad;
        // The chunk's start is already in ib.offset; a first index left in the binding would shift
        // it again.
        ib.varno5_firstIndex = 0;
        ib.varno5_indexEndAlign = 0;
        r = varno5_setIndexBuffer(cb);
        // Restored before r is looked at, so the application's binding comes back on failure too.
        ib = saved;
        offset += roundup64(c.pad + c.length);
        if (r == VK_SUCCESS)
            r = varno5_stage(cb, [&](varno5_words *w) {
                // The length is in bytes but the command counts indices: 60 bytes of two-byte
                // indices draw 30.
                varno5_emitDrawCommand(w, 1, primitive, instanceCount,
                                       static_cast<uint32_t>(c.length / s),
                                       static_cast<uint32_t>(vertexOffset));
            });
    }
    ib.dirty = 1;
    if (r == VK_SUCCESS)
        r = varno5_stage(
            cb, [&](varno5_words *w) { varno5_emitDrawClose(&env, row, sync, coreMask, w); });
    if (r != VK_SUCCESS)
        return fail(cb, r);
    return varno5_commitStaged(cb);
}

VkResult varno5_splitDrawIndexed(__vkCommandBuffer *cb, uint32_t indexCount, uint32_t instanceCount,
                                 uint32_t firstIndex, int32_t vertexOffset,
                                 uint32_t firstInstance) {
    const __vkPipeline *p = cb->graphicsPipeline;
    const __vkIndexBinding &ib = cb->indexBinding;
    // The split path reads from the start of the binding and stages its draws once, so a first
    // index other than 0 or more than one view has to go the ordinary way.
    const bool candidate =
        p != nullptr && ib.buffer != nullptr && ib.buffer->memory != nullptr && firstIndex == 0 &&
        topologyOf(cb, p) == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST && splitApplication(cb->device) &&
        varno5_viewCount(cb) == 1 && varno5_feature(cb->device->row3d, 0x224, 5) == 0;
    if (candidate) {
        // The same sum varno5_setIndexBuffer makes for a first index of 0, so the test sees the
        // address the chip would fetch from.
        const uint64_t address =
            uint64_t{ib.buffer->memory->gpuAddress} + ib.buffer->memoryOffset + ib.offset;
        if (varno5_splitNeeded(address, indexCount, indexBytes(ib.indexType),
                               p->patchControlPoints)) {
            // An earlier draw may have left its first index in the binding. It is cleared before
            // the split path validates and saves the binding, since this draw starts at 0.
            if (ib.varno5_firstIndex != 0) {
                cb->indexBinding.varno5_firstIndex = 0;
                cb->indexBinding.dirty = 1;
            }
            return varno5_splitDrawIndexedPatchList(cb, indexCount, instanceCount, vertexOffset,
                                                    firstInstance);
        }
    }
    return varno5_drawIndexed(cb, indexCount, instanceCount, firstIndex, vertexOffset,
                              firstInstance);
}
