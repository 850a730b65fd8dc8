/* Storage-image endpoints and constants of compute-blit programs. */
#include "varno5_blit_kernel_endpoint.h"

#include <cstring>

#include "kal_cmdstream.h"
#include "kal_shader_core.h"
#include "varno5_blit_kernel.h"
#include "varno5_cmd.h"
#include "vk_command_buffer.h"
#include "vk_device.h"

namespace {

constexpr uint32_t kLoadStorage = 0x08040000u;   /* four registers */
constexpr uint32_t kLoadConstants = 0x08280000u; /* forty registers */

} // namespace

uint32_t varno5_blitEntryRegister(const varno5_computeBlitSlot *slot, uint32_t role) {
    if (slot == nullptr || role >= VARNO5_BLIT_RES_COUNT || slot->resources[role].present == 0)
        return 0;
    if (role == VARNO5_BLIT_RES_CONSTANTS)
        return KAL_REG_SC_CONSTANTS;
    return KAL_REG_SC_IMAGE(slot->resources[role].binding);
}

void varno5_blitStorageLoad(uint32_t **cursor, uint32_t reg, uint32_t address, uint32_t pitch,
                            uint32_t sizeWord, uint32_t formatWord) {
    uint32_t *w = *cursor;
    w[0] = kLoadStorage | (reg & 0xFFFFu);
    w[1] = address;
    w[2] = pitch;
    w[3] = sizeWord;
    w[4] = formatWord;
    w[5] = KAL_CMD_FILLER;
    *cursor = w + VARNO5_BLIT_STORAGE_LOAD_WORDS;
}

VkResult varno5_program_blit_const(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                   uint32_t **cursor, varno5_blitParams *params) {
    uint8_t local[VARNO5_BLIT_PARAMS_BYTES];
    const bool compiledIn = cb != nullptr && varno5_feature(cb->device->row3d, 0x22d, 7) == 0 &&
                            slot->programMemory != nullptr;
    uint8_t *block = compiledIn ? static_cast<uint8_t *>(slot->programMemory) : local;
    varno5_packBlitParams(params, block);
    uint32_t *w = *cursor;
    w[0] = kLoadConstants | (varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_CONSTANTS) & 0xFFFFu);
    std::memcpy(w + 1, block, VARNO5_BLIT_PARAMS_BYTES);
    w[41] = KAL_CMD_FILLER;
    *cursor = w + VARNO5_BLIT_CONST_LOAD_WORDS;
    return VK_SUCCESS;
}
