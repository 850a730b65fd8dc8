/* Dispatch validation and the dispatch words. */
#include "varno5_dispatch.h"

#include <math.h>

#include <algorithm>
#include <string.h>

#include "gpu_hw.h"
#include "varno5_chip.h"
#include "varno5_desc_bind.h"
#include "varno5_cmdbuf.h"
#include "varno5_draw.h"
#include "varno5_pipeline.h"
#include "varno5_prebake.h"
#include "varno5_tweak.h"
#include "varno5_variant.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_instance.h"
#include "vk_memory.h"
#include "vk_utils.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"

namespace {
/* The chip record's thread count per core, at this byte of the row. */
constexpr size_t kThreadCountByte = 0x2C;
/* Bytes of one indirect dispatch record: {x, y, z}. */
constexpr uint64_t kDispatchRecordBytes = 12;
constexpr uint32_t kComputeBindPoint = 1;
/* Bytes of one bank of default uniform blocks that carry workgroup
 * counts; each block is rounded up to this alignment. */
constexpr uint32_t kCountBankBytes = 4096;
constexpr uint32_t kCountBlockAlignment = 16;

/* The chip whose square dispatches of 1x1x1 workgroups run faster as
 * fewer, larger workgroups: the SoC's 3D core in its first silicon. */
constexpr uint32_t kReshapeModel = QX_CHIP_MODEL_M1;
constexpr uint32_t kReshapeRevision = QX_CHIP_REV_R2;

bool combinedMode(const __vkDevice *dev) {
    return dev->physicalDevice != nullptr && dev->physicalDevice->instance != nullptr &&
           dev->physicalDevice->instance->multiGpuMode == __VK_MGPU_COMBINED;
}

uint32_t coreMaskOf(const __vkDevice *dev) {
    return dev->chipModule != nullptr ? dev->chipModule->coreMask : 1u;
}

/* The combined-mode words before a dispatch (one core) and after it (all
 * cores again). */
void combinedPrefix(__vkCommandBuffer *cb, const varno5_cmdEnv &env, varno5_words *w) {
    varno5_emitMultiGpuSync(&env, w);
    varno5_chipSelect(w, 1);
    if (varno5_feature(env.row, HW_FEATURE_BLT_MULTI_CORE) != 0)
        varno5_load(w, HW_FE_CORE_ENABLE, 0);
    if (w->p != nullptr)
        cb->multiGpuRendering[0] = 1;
    varno5_load(w, HW_FE_RENDERING_MODE, 1);
}

void combinedSuffix(const varno5_cmdEnv &env, uint32_t coreMask, varno5_words *w) {
    if (varno5_feature(env.row, HW_FEATURE_BLT_MULTI_CORE) != 0)
        varno5_load(w, HW_FE_CORE_ENABLE, coreMask);
    varno5_chipSelect(w, HW_ALL_CORES);
    varno5_emitMultiGpuSync(&env, w);
}

/* Three consecutive registers from reg. */
void load3(varno5_words *w, uint32_t reg, uint32_t a, uint32_t b, uint32_t c) {
    varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(3) |
                      hw_cmd_load_state_address(reg));
    varno5_put(w, a);
    varno5_put(w, b);
    varno5_put(w, c);
}

const varno5_pipeline *computeChip(const __vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->computePipeline;
    return p != nullptr && p->kind == __VK_PIPELINE_KIND_COMPUTE ? p->chipPipeline : nullptr;
}

/* The workgroup-count constants of a program: their state loads. */
void countConstants(const tscCOMPUTE_PROGRAM &c, uint32_t x, uint32_t y, uint32_t z,
                    varno5_words *w) {
    for (const tscCOUNT_CONSTANT &k : c.countConstants)
        if (k.present != 0)
            load3(w, k.address, x, y, z);
}

/* A fresh, zeroed default uniform block of bytes for one dispatch in the
 * command buffer's bank: each dispatch recorded before a submission keeps
 * its own counts. The bank (a buffer with memory of its own) is released
 * when the command buffer is reset or freed. */
VkResult countBlock(__vkCommandBuffer *cb, uint32_t bytes, uint8_t **cpu, uint32_t *gpu) {
    varno5_commandBuffer *c = cb->chip;
    bytes = (bytes + kCountBlockAlignment - 1u) & ~(kCountBlockAlignment - 1u);
    if (bytes > kCountBankBytes)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    if (c->countBank == nullptr || bytes > kCountBankBytes - c->countBankUsed) {
        __vkBuffer *bank = nullptr;
        const VkResult r =
            varno5_ownedMappedBuffer(cb, kCountBankBytes, kCountBankBytes, &bank, nullptr);
        if (r != VK_SUCCESS)
            return r;
        c->countBank = bank;
        c->countBankUsed = 0;
    }
    const __vkBuffer *bank = static_cast<const __vkBuffer *>(c->countBank);
    *cpu = static_cast<uint8_t *>(bank->memory->cpuPointer) + c->countBankUsed;
    *gpu = bank->memory->gpuAddress + c->countBankUsed;
    memset(*cpu, 0, bytes);
    c->countBankUsed += bytes;
    return VK_SUCCESS;
}

bool reshapingChip(const __vkDevice *dev) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    if (row == nullptr || varno5_feature(row, HW_FEATURE_COMPUTE_NO_RECOMPUTE) != 0)
        return false;
    return qxChipU32(row, 0) == kReshapeModel && qxChipU32(row, 4) == kReshapeRevision;
}

bool reshapable(const tscCOMPUTE_PROGRAM &c, uint32_t countX, uint32_t countY) {
    return c.workgroupSize[0] == 1 && c.workgroupSize[1] == 1 && c.workgroupSize[2] == 1 &&
           ((c.outputFlags >> 58) & 0xFu) == 0 && c.localMemory == 0 && countX == countY &&
           (c.reshapeC & 0x20u) == 0 && (c.reshapeA & 0x4u) == 0 && (c.reshapeB & 0x1u) != 0;
}

/* Validation with the workgroup size in force, the workgroup counts of a
 * direct dispatch (NULL for an indirect one), then the dispatch words of
 * emit (between the combined-mode words when the instance is in that
 * mode), committed in one reservation; on a failure nothing is staged. */
template <typename Emit>
VkResult validatedDispatch(__vkCommandBuffer *cb, const uint32_t size[3], const uint32_t *counts,
                           Emit emit) {
    VkResult r = varno5_compute_validate(cb, size);
    if (r == VK_SUCCESS && counts != nullptr) {
        /* The program reads the counts from its default uniform block:
         * this dispatch gets a block of its own with the counts at their
         * member, and the block's register its address. */
        const varno5_pipeline *vp = cb->computePipeline->chipPipeline;
        const tscCOMPUTE_PROGRAM &c = vp->compute;
        uint8_t *cpu = nullptr;
        uint32_t gpu = 0;
        /* The block starts as the pipeline's default uniform buffer holds
         * it (what the driver wrote there at creation). */
        const __vkBuffer *ubo = __vk_FromHandle<const __vkBuffer>(vp->privConsts.defaultUbo);
        const uint8_t *seed =
            ubo != nullptr && ubo->memory != nullptr && ubo->memory->cpuPointer != nullptr
                ? static_cast<const uint8_t *>(ubo->memory->cpuPointer) + ubo->memoryOffset
                : nullptr;
        const uint64_t seedBytes = seed != nullptr ? ubo->createInfo.size : 0u;
        const uint64_t bytes = std::max(uint64_t{c.uniformCountOffset} + 12u, seedBytes);
        if (c.uniformPresent != 0) {
            r = bytes > kCountBankBytes ? VK_ERROR_INCOMPATIBLE_DRIVER
                                        : countBlock(cb, static_cast<uint32_t>(bytes), &cpu, &gpu);
            if (r == VK_SUCCESS) {
                if (seed != nullptr)
                    memcpy(cpu, seed, static_cast<size_t>(seedBytes));
                memcpy(cpu + c.uniformCountOffset, counts, 12);
                r = varno5_stage(cb,
                                 [&](varno5_words *w) { varno5_load(w, c.uniformRegister, gpu); });
            }
        }
    }
    if (r == VK_SUCCESS) {
        const __vkDevice *dev = cb->device;
        const bool combined = combinedMode(dev);
        varno5_cmdEnv env;
        varno5_cmdEnvOf(dev, &env);
        const uint32_t coreMask = coreMaskOf(dev);
        r = varno5_stage(cb, [&](varno5_words *w) {
            if (combined)
                combinedPrefix(cb, env, w);
            emit(w);
            if (combined)
                combinedSuffix(env, coreMask, w);
        });
    }
    if (r != VK_SUCCESS) {
        cb->stagedCount = 0;
        return r;
    }
    return varno5_commitStaged(cb);
}

} // namespace

VkResult varno5_commandBufferBlock(__vkCommandBuffer *cb, uint32_t bytes, uint8_t **cpu,
                                   uint32_t *gpu) {
    return countBlock(cb, bytes, cpu, gpu);
}

extern "C" uint32_t varno5_reshapeSide(uint32_t count, uint32_t maxSize, uint32_t maxInvocations) {
    uint32_t d = count;
    if (count < 5)
        d = 1;
    else if (count == 5)
        d = 5;
    else
        for (uint32_t k = 3; k <= count / 2; ++k)
            if (count % k == 0) {
                d = k;
                break;
            }
    /* A workgroup of d x d invocations must stay within the limits the
     * device reports. */
    if (d > maxSize || uint64_t{d} * d > maxInvocations)
        return 1;
    return d;
}

extern "C" void varno5_emitComputeConfig(const qxsCHIP_FEATURE_RECORD *row, uint32_t coreMask,
                                         const tscCOMPUTE_PROGRAM *c, const uint32_t size[3],
                                         varno5_words *w) {
    const uint64_t s64 =
        uint64_t{size[0] ? size[0] : 1u} * (size[1] ? size[1] : 1u) * (size[2] ? size[2] : 1u);
    /* Threads the cores run at once: N per core times four; a chip record
     * without the count is taken as one. */
    uint32_t n = qxChipU32(row, kThreadCountByte);
    if (n == 0)
        n = 1;
    const uint64_t lanes = uint64_t{n} * 4u;
    uint32_t t = 0;
    if (coreMask != 0) {
        const uint32_t d = ((c->outputFlags >> 18) & 0x3u) != 0 ? 1u : 0u;
        /* T = clamp((N * 4 << D) / S - 1, 0, 63) */
        const int64_t v = static_cast<int64_t>((lanes << d) / s64) - 1;
        t = static_cast<uint32_t>(v < 0 ? 0 : v > 63 ? 63 : v);
    }
    const uint32_t u = varno5_feature(row, HW_FEATURE_COMPUTE_SHARED_SIZE) != 0
                           ? ((c->localMemory + 15u) / 16u) & 0xFFFFu
                           : 0u;
    const uint32_t b = varno5_feature(row, HW_FEATURE_COMPUTE_GROUP_FLAG) != 0 &&
                               ((c->outputFlags >> 34) & 0x3u) == 0
                           ? 1u
                           : 0u;
    varno5_load(w, HW_SH_COMPUTE_CONTROL, (c->registers & 7u) << 24 | 3u);
    varno5_load(w, HW_SH_COMPUTE_CONFIG,
                hw_sh_compute_config_groups(t) | hw_sh_compute_config_shared_size(u) |
                    hw_sh_compute_config_group_flag(b) | hw_sh_compute_config_mode(c->mode));
    /* Waves of the workgroup over the cores' lanes: ceil(S / (N * 4)),
     * computed in single precision as the hardware's reference does. */
    const float waves = ceilf(static_cast<float>(s64) / static_cast<float>(lanes));
    varno5_load(w, HW_SH_COMPUTE_THREADS, static_cast<uint32_t>(waves));
    load3(w, HW_SH_WORKGROUP_SIZE, size[0] - 1u, size[1] - 1u, size[2] - 1u);
}

extern "C" VkResult varno5_compute_validate(__vkCommandBuffer *cb, const uint32_t size[3]) {
    __vkPipeline *p = cb->computePipeline;
    const varno5_pipeline *vp = computeChip(cb);
    if (vp == nullptr || cb->chip == nullptr)
        return VK_ERROR_UNKNOWN;
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    __vkDescriptorState &desc = cb->descriptors[kComputeBindPoint];
    const bool changed = (cb->bindDirty & __VK_BIND_DIRTY_COMPUTE) != 0;
    auto **program = reinterpret_cast<varno5_tscprogram_instance **>(&cb->chip->boundProgram[1]);
    uint32_t switched = 0;
    VkResult r = VK_SUCCESS;
    ++cb->chip->drawCounter;
    const bool descriptorsDirty = desc.boundMask != 0 || cb->pushConstantDirty != 0;
    if ((changed || desc.boundMask != 0) && vp->noPatching == 0) {
        if ((r = varno5_patch_pipeline(cb, p, &desc, program, &switched)) != VK_SUCCESS)
            return r;
    } else if (changed || *program == nullptr) {
        switched = *program != vp->masterProgram ? 1u : 0u;
        *program = vp->masterProgram;
    }
    if ((r = varno5_InitializeSpillVidMem(cb, *program)) != VK_SUCCESS)
        return r;
    if (cb->lastWork != 1) {
        if ((r = varno5_stage(cb, [](varno5_words *w) {
                 varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
             })) != VK_SUCCESS)
            return r;
        cb->lastWork = 1;
    }
    const auto *layout = __vk_FromHandle<__vkPipelineLayout>(p->layout);
    if ((changed || switched != 0) && layout != nullptr)
        desc.boundMask =
            layout->setLayoutCount >= 32 ? 0xFFFFFFFFu : (1u << layout->setLayoutCount) - 1u;
    const varno5_tscprogram_instance *prog = *program;
    if ((changed || switched != 0 || descriptorsDirty) &&
        (r = varno5_stageProgramLimits(cb, prog)) != VK_SUCCESS)
        return r;
    if ((changed || switched != 0) &&
        (r = varno5_stageWords(cb, prog->instanceStates, prog->instanceStateCount)) != VK_SUCCESS)
        return r;
    /* The program's own state words, as the back end made them (they name
     * the program the launch runs), as a kernel launch of the driver's
     * library emits its program's. */
    if ((changed || switched != 0) && prog->hwStates.stateBuffer != nullptr &&
        (r = varno5_stageWords(cb, static_cast<const uint32_t *>(prog->hwStates.stateBuffer),
                               prog->hwStates.stateBytes / 4u)) != VK_SUCCESS)
        return r;
    if (changed) {
        if ((r = varno5_stageWords(cb, vp->stateWords, vp->stateWordCount)) != VK_SUCCESS)
            return r;
        cb->bindDirty &= ~__VK_BIND_DIRTY_COMPUTE;
    }
    /* The bound sets, push constants and texture state of the compute
     * stage (they clear the bound mask). */
    if ((r = varno5_dispatchDescriptors(cb, changed || switched != 0 ? 1u : 0u)) != VK_SUCCESS)
        return r;
    const uint32_t coreMask = coreMaskOf(dev);
    r = varno5_stage(cb, [&](varno5_words *w) {
        varno5_emitComputeConfig(row, coreMask, &vp->compute, size, w);
        if (varno5_feature(row, HW_FEATURE_NO_FLUSH_AFTER_DRAW) != 0)
            varno5_load(w, HW_FE_FLUSH_AFTER_DRAW, 0);
    });
    if (r != VK_SUCCESS)
        return r;
    __vk_MarkLocalMemoryUsage(cb, vp->compute.localMemory != 0 ? 1u : 0u);
    return VK_SUCCESS;
}

extern "C" VkResult varno5_dispatch(__vkCommandBuffer *cb, uint32_t baseX, uint32_t baseY,
                                    uint32_t baseZ, uint32_t countX, uint32_t countY,
                                    uint32_t countZ) {
    const varno5_pipeline *vp = computeChip(cb);
    if (vp == nullptr)
        return VK_ERROR_UNKNOWN;
    varno5_tweak_setDispatch(cb, 0, countX, countY, countZ, VK_NULL_HANDLE, 0);
    __vkDevice *dev = cb->device;
    const tscCOMPUTE_PROGRAM &c = vp->compute;
    /* The workgroup size of this dispatch: the program's, or the reshaped
     * one (kept here, never written into the shared pipeline). */
    uint32_t size[3] = {c.workgroupSize[0], c.workgroupSize[1], c.workgroupSize[2]};
    uint32_t groupsX = countX, groupsY = countY;
    if (reshapingChip(dev) && reshapable(c, countX, countY)) {
        const VkPhysicalDeviceLimits &lim = dev->physicalDevice->properties.limits;
        const uint32_t maxSize = lim.maxComputeWorkGroupSize[0] < lim.maxComputeWorkGroupSize[1]
                                     ? lim.maxComputeWorkGroupSize[0]
                                     : lim.maxComputeWorkGroupSize[1];
        const uint32_t d = varno5_reshapeSide(countX, maxSize, lim.maxComputeWorkGroupInvocations);
        size[0] = size[1] = d;
        groupsX = groupsY = countX / d;
    }
    const uint32_t counts[3] = {countX, countY, countZ};
    return validatedDispatch(cb, size, counts, [&](varno5_words *w) {
        load3(w, HW_SH_GROUPS, groupsX - 1u, groupsY - 1u, countZ - 1u);
        varno5_load(w, HW_SH_GROUP_BASE_X, size[0] * baseX);
        varno5_load(w, HW_SH_GROUP_BASE_Y, size[1] * baseY);
        varno5_load(w, HW_SH_GROUP_BASE_Z, size[2] * baseZ);
        countConstants(c, countX, countY, countZ, w);
        varno5_load(w, HW_SH_LAUNCH, VARNO5_DISPATCH_KICKOFF);
        varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
    });
}

extern "C" VkResult varno5_dispatchIndirect(__vkCommandBuffer *cb, VkBuffer buffer,
                                            VkDeviceSize offset) {
    const varno5_pipeline *vp = computeChip(cb);
    if (vp == nullptr)
        return VK_ERROR_UNKNOWN;
    varno5_tweak_setDispatch(cb, 1, 0, 0, 0, buffer, offset);
    uint32_t address = 0;
    if (!varno5_indirectAddress(__vk_FromHandle<__vkBuffer>(buffer), offset, kDispatchRecordBytes,
                                &address))
        return VK_ERROR_UNKNOWN;
    const tscCOMPUTE_PROGRAM &c = vp->compute;
    return validatedDispatch(cb, c.workgroupSize, nullptr, [&](varno5_words *w) {
        for (const tscCOUNT_CONSTANT &k : c.countConstants)
            if (k.present != 0)
                varno5_load(w, HW_VS_CONSTANT_INDEX, c.constBase + k.index);
        varno5_put(w, VARNO5_DISPATCH_INDIRECT);
        varno5_put(w, address);
    });
}
