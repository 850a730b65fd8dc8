/* Calls from the recording commands into the chip function table. A slot
 * that holds no operation yet, or that fails, leaves its error in the
 * command buffer (the first one is kept) and is returned so the command
 * can stop. A slot that answers a positive code recorded nothing (the
 * compute blit's VK_NOT_READY: no kernel serves the combination); the
 * command buffer then ends with VK_ERROR_FEATURE_NOT_PRESENT, so a
 * dropped copy or blit is never reported as recorded. */
#ifndef VK_CMD_INTERNAL_H
#define VK_CMD_INTERNAL_H

#include "vk_chip_table.h"
#include "vk_cmd_state.h"
#include "vk_command_buffer.h"

template <typename Slot, typename... Args>
VkResult __vki_CmdChip(__vkCommandBuffer *cb, Slot slot, Args... args) {
    if (slot == nullptr) {
        __vki_CmdRecordError(cb, VK_ERROR_UNKNOWN);
        return VK_ERROR_UNKNOWN;
    }
    const VkResult r = slot(cb, args...);
    if (r != VK_SUCCESS)
        __vki_CmdRecordError(cb, r > 0 ? VK_ERROR_FEATURE_NOT_PRESENT : r);
    return r;
}

/* The chip table of the command buffer's device. */
inline const __vkChipFuncTable *__vki_CmdChipTable(const __vkCommandBuffer *cb) {
    return cb->device->chipTable;
}

#endif
