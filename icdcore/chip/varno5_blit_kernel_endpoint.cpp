/* Storage-image endpoints and constants of compute-blit programs. */
#include "varno5_blit_kernel_endpoint.h"

#include <cstring>

#include "gpu_hw.h"
#include "kal_shader_core.h"
#include "varno5_blit_kernel.h"
#include "varno5_cmd.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_instance.h"
#include "vk_physical_device.h"

namespace {

constexpr uint32_t kLoadStorage = 0x08040000u;   /* four registers */
constexpr uint32_t kLoadConstants = 0x08280000u; /* forty registers */

} // namespace

uint32_t varno5_blitEntryRegister(const varno5_computeBlitSlot *slot, uint32_t role) {
    if (slot == nullptr || role >= VARNO5_BLIT_RES_COUNT || slot->resources[role].present == 0)
        return 0;
    if (role == VARNO5_BLIT_RES_CONSTANTS)
        return HW_SH_CONSTANTS;
    return (HW_SH_IMAGE + 4u * slot->resources[role].binding);
}

void varno5_blitStorageLoad(uint32_t **cursor, uint32_t reg, uint32_t address, uint32_t pitch,
                            uint32_t sizeWord, uint32_t formatWord) {
    uint32_t *w = *cursor;
    w[0] = kLoadStorage | (reg & 0xFFFFu);
    w[1] = address;
    w[2] = pitch;
    w[3] = sizeWord;
    w[4] = formatWord;
    w[5] = HW_FILLER;
    *cursor = w + VARNO5_BLIT_STORAGE_LOAD_WORDS;
}

VkResult varno5_program_blit_const(__vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                   uint32_t **cursor, varno5_blitParams *params) {
    uint8_t local[VARNO5_BLIT_PARAMS_BYTES];
    const bool compiledIn = cb != nullptr &&
                            varno5_feature(cb->device->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0 &&
                            slot->programMemory != nullptr;
    uint8_t *block = compiledIn ? static_cast<uint8_t *>(slot->programMemory) : local;
    varno5_packBlitParams(params, block);
    uint32_t *w = *cursor;
    w[0] = kLoadConstants | (varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_CONSTANTS) & 0xFFFFu);
    std::memcpy(w + 1, block, VARNO5_BLIT_PARAMS_BYTES);
    w[41] = HW_FILLER;
    *cursor = w + VARNO5_BLIT_CONST_LOAD_WORDS;
    return VK_SUCCESS;
}

namespace {

bool combinedMode(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->multiGpuMode == __VK_MGPU_COMBINED;
}

} // namespace

void varno5_blitMultiGpuBegin(__vkDevice *dev, varno5_words *w) {
    if (!combinedMode(dev))
        return;
    varno5_cmdEnv env{};
    varno5_cmdEnvOf(dev, &env);
    varno5_emitMultiGpuSync(&env, w);
    varno5_chipSelect(w, 1);
    if (varno5_feature(dev->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0)
        varno5_load(w, HW_FE_CORE_ENABLE, 0);
    varno5_load(w, HW_FE_RENDERING_MODE, 1);
}

void varno5_blitMultiGpuEnd(__vkDevice *dev, varno5_words *w) {
    if (!combinedMode(dev))
        return;
    varno5_cmdEnv env{};
    varno5_cmdEnvOf(dev, &env);
    if (varno5_feature(dev->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0)
        varno5_load(w, HW_FE_CORE_ENABLE, dev->chipModule->coreMask);
    varno5_chipSelect(w, HW_ALL_CORES);
    varno5_emitMultiGpuSync(&env, w);
}

VkResult varno5_blitCommit(__vkCommandBuffer *cb, const uint32_t *words, uint32_t n) {
    __vkDevice *dev = cb->device;
    uint32_t *out = nullptr;
    uint8_t *mask = nullptr;
    dev->cmdBufferOps->acquire(cb, n, &out, &mask);
    if (out == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(out, words, 4u * n);
    if (mask != nullptr)
        std::memset(mask, static_cast<int>(cb->deviceMask), n / 2);
    dev->cmdBufferOps->release(cb, n);
    /* The call's kernel replaced the compute program, its resources and
     * the texture units: the application's pipelines are emitted again
     * before its next draw or dispatch, so that each launch runs the
     * program its own state words name. */
    if (cb->computePipeline != nullptr)
        cb->bindDirty |= __VK_BIND_DIRTY_COMPUTE;
    if (cb->graphicsPipeline != nullptr)
        cb->bindDirty |= __VK_BIND_DIRTY_GRAPHICS;
    return VK_SUCCESS;
}
