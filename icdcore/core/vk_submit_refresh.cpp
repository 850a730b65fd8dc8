/* Refresh records of recorded words: memory content copied into a
 * command buffer's state buffers at each submission. */
#include <cstring>

#include "vk_command_buffer.h"
#include "vk_state_buffer.h"

namespace {

/* Records one command buffer can hold: a draw copies a handful of blocks,
 * and the bound keeps a runaway recording from growing without limit. */
constexpr uint32_t kMaxRecords = 1u << 20;

} // namespace

VkResult __vki_AddSubmitRefresh(__vkCommandBuffer *cb, uint32_t *location,
                                const __vkDeviceMemory *memory, uint64_t offset, uint32_t bytes) {
    if (cb->submitRefreshCount == cb->submitRefreshCapacity) {
        if (cb->submitRefreshCapacity >= kMaxRecords)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        const uint32_t capacity =
            cb->submitRefreshCapacity == 0 ? 16u : 2u * cb->submitRefreshCapacity;
        auto *grown = static_cast<__vkSubmitRefresh *>(
            __vki_PoolAlloc(cb->commandPool, sizeof(__vkSubmitRefresh) * capacity));
        if (grown == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        if (cb->submitRefreshCount != 0)
            std::memcpy(grown, cb->submitRefresh,
                        sizeof(__vkSubmitRefresh) * cb->submitRefreshCount);
        __vki_PoolFree(cb->commandPool, cb->submitRefresh);
        cb->submitRefresh = grown;
        cb->submitRefreshCapacity = capacity;
    }
    cb->submitRefresh[cb->submitRefreshCount++] =
        __vkSubmitRefresh{location, memory, offset, bytes};
    return VK_SUCCESS;
}

void __vki_ApplySubmitRefresh(const __vkCommandBuffer *cb) {
    for (uint32_t i = 0; i < cb->submitRefreshCount; ++i) {
        const __vkSubmitRefresh &r = cb->submitRefresh[i];
        const auto *src = static_cast<const uint8_t *>(r.memory->cpuPointer);
        if (src != nullptr)
            std::memcpy(r.location, src + r.offset, r.bytes);
    }
}

void __vki_ResetSubmitRefresh(__vkCommandBuffer *cb, int release) {
    cb->submitRefreshCount = 0;
    if (release != 0 || cb->commandPool == nullptr) {
        if (cb->commandPool != nullptr)
            __vki_PoolFree(cb->commandPool, cb->submitRefresh);
        cb->submitRefresh = nullptr;
        cb->submitRefreshCapacity = 0;
    }
}
