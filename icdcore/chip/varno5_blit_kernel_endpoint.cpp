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

/* A storage binding's load carries its four image registers; the constants'
 * load the whole uniform block, a register per word. */
constexpr uint32_t kStorageRegs = 4u;
// The constants load is 42 words with its header and filler, so the block fills 40 registers, or
// 160 bytes.
constexpr uint32_t kConstantRegs = VARNO5_BLIT_PARAMS_BYTES / 4u;
// The writers place words by register count but move the cursor by these constants; if the two
// disagreed, the next command would start inside this one or after a gap.
static_assert(VARNO5_BLIT_STORAGE_LOAD_WORDS == 1u + kStorageRegs + 1u,
              "header, the registers and a filler");
static_assert(VARNO5_BLIT_CONST_LOAD_WORDS == 1u + kConstantRegs + 1u,
              "header, the registers and a filler");

uint32_t loadHeader(uint32_t count, uint32_t reg) {
    return HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(count) |
           hw_cmd_load_state_address(reg);
}

} // namespace

uint32_t varno5_blitEntryRegister(const varno5_computeBlitSlot *slot, uint32_t role) {
    if (slot == nullptr || role >= VARNO5_BLIT_RES_COUNT || slot->resources[role].present == 0)
        return 0;
    if (role == VARNO5_BLIT_RES_CONSTANTS)
        return HW_SH_CONSTANTS;
    // Each binding owns four consecutive registers, as many as one storage load writes, so
    // neighbours never overlap: binding 2 starts at HW_SH_IMAGE + 8.
    return (HW_SH_IMAGE + 4u * slot->resources[role].binding);
}

void varno5_blitStorageLoad(uint32_t **cursor, uint32_t reg, uint32_t address, uint32_t pitch,
                            uint32_t sizeWord, uint32_t formatWord) {
    uint32_t *w = *cursor;
    w[0] = loadHeader(kStorageRegs, reg);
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
    // With the slot cache feature the program is used without the slot's mutex, so the shared
    // PARAMS buffer must not be written and the block is packed on the stack. A null cb takes the
    // stack path too.
    const bool compiledIn = cb != nullptr &&
                            varno5_feature(cb->device->row3d, HW_FEATURE_BLIT_SLOT_CACHE) == 0 &&
                            slot->programMemory != nullptr;
    uint8_t *block = compiledIn ? static_cast<uint8_t *>(slot->programMemory) : local;
    varno5_packBlitParams(params, block);
    uint32_t *w = *cursor;
    // The register is not tested for 0 here, so the slot must already be built for a kernel whose
    // row has a constants binding.
    w[0] = loadHeader(kConstantRegs, varno5_blitEntryRegister(slot, VARNO5_BLIT_RES_CONSTANTS));
    std::memcpy(w + 1, block, VARNO5_BLIT_PARAMS_BYTES);
    w[1 + kConstantRegs] = HW_FILLER;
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
    // The sync goes out before the chip select narrows to one core; varno5_blitMultiGpuEnd mirrors
    // this by widening the selection first and syncing last.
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
    // The core mask that begin set to 0 is restored while the chip select is still narrowed.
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
    // Nothing has been copied or marked dirty yet, so a failed reservation leaves the command
    // buffer's bind state as it was.
    if (out == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(out, words, 4u * n);
    // The mask holds one byte per pair of words, which is why n must be even: 48 words fill 24
    // mask bytes.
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
