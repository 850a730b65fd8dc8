/* Logical devices: creation with the extension check and the enabled-
 * extension records, and destruction. Queues, the chip function table and
 * the device's GPU resources are added to this record where they are
 * built; until then a device carries its allocator, its object lists and
 * which extensions it enabled. */
#include <cstring>

#include "gpu_hw.h"

#include "vk_buffer.h"
#include "vk_chain.h"
#include "vk_device.h"
#include "vk_swapchain.h"
#include "vk_image_target.h"
#include "vk_sync.h"
#include "vk_chip_table.h"
#include "vk_state_buffer.h"
#include "vk_dispatch_gen.h"
#include "vk_instance.h"
#include "vk_utils.h"
#include "vk_handle.h"

namespace {

// The result is compared with 0, so a flag value other than 1 still counts as present and callers
// can combine the answers with && and ||.
bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature bit) {
    return qxChipFlag(row, bit) != 0;
}

/* Releases every kernel context id of the device (command 16). */
void releaseContexts(__vkDevice *dev) {
    // Contexts are closed in the reverse of the order they were opened. The control result is
    // dropped on purpose, so one failed close does not keep the remaining contexts from being
    // closed.
    for (uint32_t i = dev->contextCount; i-- > 0;) {
        hw_req_context_close req{};
        req.command = HW_REQ_CONTEXT_CLOSE_CODE;
        // Each close names the one kernel context kept from the first open, together with that
        // core's own context id.
        req.kernel_context = dev->kernelContext;
        req.context_id = dev->contextIds[i];
        (void)__vk_DeviceControl(&req, dev->contextCores[i], HW_REQ_CONTEXT_CLOSE_IN_SIZE,
                                 HW_REQ_CONTEXT_CLOSE_OUT_SIZE);
    }
    // With the count at zero, a second call finds nothing to close, and __vki_DeviceIsMultiGpu
    // answers 0 from here on.
    dev->contextCount = 0;
}

/* Opens one kernel context per GPU core in use (command 15): every GPU of
 * the instance when they are driven together; with one physical device per
 * GPU, the GPU of each physical device the device spans, in device-index
 * order; else the affinity core. */
VkResult openContexts(__vkDevice *dev) {
    const __vkPhysicalDevice *pd = dev->physicalDevice;
    const __vkInstance *inst = pd->instance;
    // Entry 0 starts as the affinity core and the count as 1, which is the complete answer when
    // neither multi-GPU mode below applies.
    uint32_t cores[__VK_MAX_DEVICE_CORES] = {inst->affinityCore};
    uint32_t count = 1;
    if (inst->multiGpuMode == __VK_MGPU_COMBINED) {
        // A GPU count of 0 is treated as one GPU, so a device has at least one context. The clamp
        // after it keeps the loop inside cores[], and GPUs past that limit get no context.
        count = inst->gpuCount == 0 ? 1 : inst->gpuCount;
        if (count > __VK_MAX_DEVICE_CORES)
            count = __VK_MAX_DEVICE_CORES;
        for (uint32_t i = 0; i < count; ++i)
            cores[i] = i;
    } else if (inst->multiGpuMode == __VK_MGPU_MULTI_DEVICE) {
        // groupDevices must already have run, since it fills the list and count read here. The
        // core number is the member's index in the instance's array: a member at physicalDevices +
        // 2 opens its context on core 2.
        count = dev->groupDeviceCount;
        for (uint32_t i = 0; i < count; ++i)
            cores[i] = static_cast<uint32_t>(dev->groupDevices[i] - inst->physicalDevices);
    }
    for (uint32_t i = 0; i < count; ++i) {
        hw_req_context_open req{};
        req.command = HW_REQ_CONTEXT_OPEN_CODE;
        const VkResult r = __vk_DeviceControl(&req, cores[i], HW_REQ_CONTEXT_OPEN_IN_SIZE,
                                              HW_REQ_CONTEXT_OPEN_OUT_SIZE);
        if (r != VK_SUCCESS) {
            // contextCount is raised only after an open succeeds, so the release closes exactly
            // the contexts made so far. If the open for i = 2 fails, the count is 2 and contexts 1
            // and 0 are closed.
            releaseContexts(dev);
            return r;
        }
        dev->contextIds[i] = req.context_id;
        dev->contextCores[i] = cores[i];
        // Kept up to date inside the loop rather than set once at the end, because the failure
        // path above depends on it.
        dev->contextCount = i + 1;
        if (i == 0)
            dev->kernelContext = req.kernel_context;
    }
    return VK_SUCCESS;
}

/* The physical devices the device spans: those of a chained
 * VkDeviceGroupDeviceCreateInfo (at most two distinct devices of the
 * creating one's instance, the creating one among them), else the creating
 * one. VK_ERROR_INITIALIZATION_FAILED for a group the driver cannot form. */
VkResult groupDevices(__vkDevice *dev, const VkDeviceCreateInfo *ci) {
    __vkPhysicalDevice *pd = dev->physicalDevice;
    // The single-device answer is stored first, so a missing or empty group structure can return
    // at once with a valid record.
    dev->groupDevices[0] = pd;
    dev->groupDeviceCount = 1;
    dev->multiDevice = 0;
    // The whole chain is walked, so if the structure appears more than once the last one is used.
    const VkDeviceGroupDeviceCreateInfo *group = nullptr;
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(ci->pNext);
         s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO)
            group = reinterpret_cast<const VkDeviceGroupDeviceCreateInfo *>(s);
    if (group == nullptr || group->physicalDeviceCount == 0)
        return VK_SUCCESS;
    const uint32_t n = group->physicalDeviceCount;
    // The limit is checked before the loop, because groupDevices[] is written at index i there.
    if (n > __VK_MAX_GROUP_DEVICES || group->pPhysicalDevices == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkInstance *inst = pd->instance;
    bool self = false;
    for (uint32_t i = 0; i < n; ++i) {
        __vkPhysicalDevice *member =
            __vk_FromHandle<__vkPhysicalDevice>(group->pPhysicalDevices[i]);
        // Membership is decided by address: the handle must point into this instance's array of
        // physical devices. This also makes the index subtraction in openContexts valid.
        const bool ours = member >= inst->physicalDevices &&
                          member < inst->physicalDevices + inst->physicalDeviceCount;
        if (!ours)
            return VK_ERROR_INITIALIZATION_FAILED;
        // Compares with the members already accepted, since two entries for one GPU would open two
        // contexts on the same core.
        for (uint32_t k = 0; k < i; ++k)
            if (dev->groupDevices[k] == member)
                return VK_ERROR_INITIALIZATION_FAILED;
        // Overwrites the default entry, so the order is the application's: when the second GPU
        // creates a device with the group {first, second}, groupDevices[0] becomes the first GPU
        // and physicalDevice still names the second.
        dev->groupDevices[i] = member;
        self = self || member == pd;
    }
    if (!self)
        return VK_ERROR_INITIALIZATION_FAILED;
    // The count changes only once the whole group has passed. A group of one member, the creating
    // device itself, is accepted and leaves multiDevice at 0.
    dev->groupDeviceCount = n;
    dev->multiDevice = n >= 2 ? 1u : 0u;
    return VK_SUCCESS;
}

} // namespace

// Derives the compression and tile-status switches from the chip's feature row. It clears them
// first, so it can be run again after row3d changes, and without a row they all stay 0.
void __vki_SetChipSwitches(__vkDevice *dev) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    dev->switchA = dev->compressedTileStatus = dev->tileStatus = 0;
    dev->compressionValue = 0;
    if (row == nullptr)
        return;
    dev->switchA = feature(row, HW_FEATURE_DEVICE_SWITCH_A) ? 1 : 0;
    const bool tileStatusBase =
        feature(row, HW_FEATURE_TS_FAST_CLEAR) && feature(row, HW_FEATURE_TS_SAMPLED);
    // Tile status needs its own flag and both base flags. HW_FEATURE_TS_ALWAYS with the same base
    // then takes over, so tileStatus and compressedTileStatus are never both 1.
    dev->tileStatus = (feature(row, HW_FEATURE_TILE_STATUS) && tileStatusBase) ? 1 : 0;
    if (feature(row, HW_FEATURE_TS_ALWAYS) && tileStatusBase) {
        dev->compressedTileStatus = 1;
        dev->tileStatus = 0;
    }
    const bool m1r2r4 =
        row->chipModel == QX_CHIP_MODEL_M1 &&
        (row->chipRevision == QX_CHIP_REV_R2 || row->chipRevision == QX_CHIP_REV_R4);
    // Once there is a row the value is 1 or 2, and 0 is left to mean that no row was given. Wide
    // tiles give 1, except on model M1 at revisions R2 and R4, which get 2 like chips without wide
    // tiles.
    dev->compressionValue = (feature(row, HW_FEATURE_WIDE_TILES) && !m1r2r4) ? 1 : 2;
}

// Copies the shared chip table into the device and lets bindChipVariants adjust that copy for the
// chip, so devices on different chips do not disturb each other. chipTable points into the device
// record itself, so the record must stay at its address, and row3d must be set before the call.
void __vki_BindChipTable(__vkDevice *dev) {
    dev->chipFuncs = __vkChipTable;
    __vkChipTable.bindChipVariants(dev->row3d, &dev->chipFuncs);
    dev->chipTable = &dev->chipFuncs;
}

// Gives the device its command-buffer operations and chip table, then runs the chip layer's own
// initialization through that table, so the binding has to come first. If that initialization
// fails, chipTable is already set, and __vk_DestroyDevice will still call finalizeChipModule.
VkResult __vkInitilizeChipModule(__vkPhysicalDevice *, __vkDevice *dev) {
    dev->cmdBufferOps = &__vkDefaultCmdBufferOps;
    __vki_BindChipTable(dev);
    return dev->chipTable->initializeChipModule(dev);
}

// The id selects the per-application settings, as in addressLimit. It is 0 when the device has no
// physical device or instance to take it from.
uint32_t __vki_DeviceApplicationId(const __vkDevice *dev) {
    if (dev->physicalDevice == nullptr || dev->physicalDevice->instance == nullptr)
        return 0;
    return dev->physicalDevice->instance->applicationId;
}

// Judges by the contexts actually open, not by the instance's mode or the group size, so the
// answer is meaningful only after openContexts has succeeded.
int __vki_DeviceIsMultiGpu(const __vkDevice *dev) {
    return dev->contextCount > 1 ? 1 : 0;
}

namespace {

/* Marks the requested extensions; VK_ERROR_EXTENSION_NOT_PRESENT for a name
 * the driver does not advertise. */
VkResult enabledExtensions(const VkDeviceCreateInfo *ci,
                           __vkExtensionEnable (&enabled)[__VK_DEVICE_EXTENSION_COUNT]) {
    for (uint32_t i = 0; i < ci->enabledExtensionCount; ++i) {
        const char *name = ci->ppEnabledExtensionNames[i];
        // A null name skips the inner loop, stays unknown and is refused like an unsupported one.
        bool known = false;
        for (uint32_t k = 0; k < __VK_DEVICE_EXTENSION_COUNT && name != nullptr; ++k) {
            if (std::strcmp(name, __vkDeviceExtensions[k].extensionName) == 0 &&
                __vki_DeviceExtensionAdvertised(k)) {
                enabled[k].enabled = 1;
                known = true;
            }
        }
        // The first unknown name ends the scan, and names before it stay marked in the array. The
        // caller must therefore discard the array on failure.
        if (!known)
            return VK_ERROR_EXTENSION_NOT_PRESENT;
    }
    return VK_SUCCESS;
}

/* With VK_EXT_device_memory_report enabled, the application's callback of
 * a chained VkDeviceDeviceMemoryReportCreateInfoEXT receives the device's
 * memory events. */
void keepMemoryReport(__vkDevice *dev, const VkDeviceCreateInfo *ci) {
    // Reads the device's own enabledExtensions, so those must be copied into the record before
    // this call.
    bool on = false;
    for (uint32_t k = 0; k < __VK_DEVICE_EXTENSION_COUNT; ++k)
        if (dev->enabledExtensions[k].enabled &&
            std::strcmp(__vkDeviceExtensions[k].extensionName, "VK_EXT_device_memory_report") == 0)
            on = true;
    const auto *report = __vki_FindInChain<VkDeviceDeviceMemoryReportCreateInfoEXT>(
        ci->pNext, VK_STRUCTURE_TYPE_DEVICE_DEVICE_MEMORY_REPORT_CREATE_INFO_EXT);
    // All three are needed: the extension enabled, the structure chained and a callback in it.
    // Otherwise the fields keep the zeros of the new record and reporting stays off.
    if (!on || report == nullptr || report->pfnUserCallback == nullptr)
        return;
    dev->memoryReportEnabled = 1;
    dev->memoryReportCallback = report->pfnUserCallback;
    dev->memoryReportUserData = report->pUserData;
}

/* The enabled robustBufferAccess: from pEnabledFeatures or a chained
 * VkPhysicalDeviceFeatures2; application 50 on chips with flag word 8 bit 24
 * and flag word 11 bit 8 turns it on, application 134 off. */
uint32_t addressLimit(const __vkDevice *dev, const VkDeviceCreateInfo *ci) {
    // The sources are read in order and later ones win: pEnabledFeatures, then a chained features
    // structure, then the per-application rules. A chained structure with the feature off thus
    // cancels a value of 1 from pEnabledFeatures.
    uint32_t on = 0;
    if (ci->pEnabledFeatures != nullptr)
        on = ci->pEnabledFeatures->robustBufferAccess;
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(ci->pNext);
         s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2)
            on =
                reinterpret_cast<const VkPhysicalDeviceFeatures2 *>(s)->features.robustBufferAccess;
    // Needs physicalDevice and row3d in place, which is why __vki_CreateDeviceRecord sets both
    // before it calls this function.
    const uint32_t app = __vki_DeviceApplicationId(dev);
    if (app == 50 && feature(dev->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) &&
        feature(dev->row3d, HW_FEATURE_ADDRESS_LIMIT_EXACT))
        on = 1;
    if (app == 134)
        on = 0;
    return on != 0 ? 1u : 0u;
}

/* The enabled robustImageAccess, from a chained image-robustness or Vulkan
 * 1.3 feature structure. */
uint32_t imageRobustness(const VkDeviceCreateInfo *ci) {
    // The two structures are combined with OR, so either one can turn the feature on and neither
    // can turn it off again.
    uint32_t on = 0;
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(ci->pNext);
         s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES)
            on |= reinterpret_cast<const VkPhysicalDeviceImageRobustnessFeatures *>(s)
                      ->robustImageAccess;
        else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES)
            on |= reinterpret_cast<const VkPhysicalDeviceVulkan13Features *>(s)->robustImageAccess;
    }
    return on != 0 ? 1u : 0u;
}

/* The internal staging buffer and its memory, which holds the slots of the
 * hardware-fence pool; a failure leaves what was made for destruction. */
VkResult createStaging(__vkDevice *dev) {
    VkDevice device = __vk_ToHandle(dev);
    const VkResult r =
        __vki_CreateBoundBuffer(device, __VK_STAGING_BUFFER_BYTES, __VK_STAGING_MEMORY_BYTES,
                                &dev->stagingBuffer, &dev->stagingMemory);
    if (r != VK_SUCCESS)
        return r;
    // Reported only after the allocation has succeeded. destroyStaging sends the matching free
    // event, so the application's callback sees both events for this memory.
    __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(dev->stagingMemory),
                                VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(device),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    return VK_SUCCESS;
}

// Undoes createStaging, including one that stopped halfway: the free event is sent only if the
// memory exists.
void destroyStaging(__vkDevice *dev) {
    VkDevice device = __vk_ToHandle(dev);
    if (dev->stagingMemory != VK_NULL_HANDLE) {
        // The free event is sent before the memory is released, because it still reads the memory
        // object.
        __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(dev->stagingMemory),
                                    VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(device),
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
        __vk_FreeMemory(device, dev->stagingMemory, nullptr);
    }
    __vk_DestroyBuffer(device, dev->stagingBuffer, nullptr);
    // The handles are cleared so that later code cannot mistake them for live objects.
    dev->stagingMemory = VK_NULL_HANDLE;
    dev->stagingBuffer = VK_NULL_HANDLE;
}

// Undoes __vki_AllocateAttributeGlobalMem. A null handle means the chip lacks the feature or
// creation stopped earlier, and then there is nothing to free or report.
void freeAttributeMemory(__vkDevice *dev) {
    if (dev->attributeMemory == VK_NULL_HANDLE)
        return;
    VkDevice device = __vk_ToHandle(dev);
    __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(dev->attributeMemory),
                                VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(device),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    __vk_FreeMemory(device, dev->attributeMemory, nullptr);
    dev->attributeMemory = VK_NULL_HANDLE;
    // The regions are addresses inside the freed memory, so they are cleared together with it.
    std::memset(dev->attributeRegions, 0, sizeof dev->attributeRegions);
}

} // namespace

// Allocates one block and cuts it into four equal regions, each with 32 KiB per chip core, whose
// GPU addresses go into attributeRegions. chipCoreCount must be final before the call; 0 counts as
// one core. With two cores a region is 65536 bytes and the block is 4 * 65536 + 4096 = 266240
// bytes.
VkResult __vki_AllocateAttributeGlobalMem(__vkDevice *dev) {
    constexpr uint32_t kRegionPerCore = 32u * 1024u;
    constexpr uint32_t kBaseAlign = 4096u;
    const uint32_t cores = dev->chipCoreCount > 1 ? dev->chipCoreCount : 1u;
    const uint32_t region = cores * kRegionPerCore;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The extra 4096 bytes pay for rounding the start up, which skips at most 4095 bytes, so the
    // fourth region still ends inside the block.
    info.allocationSize = 4ull * region + kBaseAlign;
    info.memoryTypeIndex = 0;
    VkDevice device = __vk_ToHandle(dev);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult r = __vk_AllocateMemory(device, &info, nullptr, &memory);
    if (r != VK_SUCCESS)
        return r;
    __vkDeviceMemory *mem = __vk_FromHandle<__vkDeviceMemory>(memory);
    // Stored on the device at once, so that freeAttributeMemory can find the block on destruction.
    dev->attributeMemory = memory;
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(device),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    // Rounds up to the next multiple of 4096 and leaves an aligned address alone. For example,
    // 0x10000100 becomes 0x10001000, and with one core the regions start at 0x10001000,
    // 0x10009000, 0x10011000 and 0x10019000.
    const uint32_t base = (mem->gpuAddress + kBaseAlign - 1u) & ~(kBaseAlign - 1u);
    for (uint32_t i = 0; i < 4; ++i)
        dev->attributeRegions[i] = base + i * region;
    return VK_SUCCESS;
}

// Allocates the texture table (640 entries of 4 bytes, 2560 in total) and the sampler table (80
// entries, 320 bytes) and keeps their GPU addresses on the device. It leaves either both tables or
// neither.
VkResult __vki_AllocateHwTxSamplerDescAddrTable(__vkDevice *dev) {
    constexpr VkDeviceSize kTextureTableBytes = 640u * 4u;
    constexpr VkDeviceSize kSamplerTableBytes = 80u * 4u;
    VkDevice device = __vk_ToHandle(dev);
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.memoryTypeIndex = 0;
    info.allocationSize = kTextureTableBytes;
    VkResult r = __vk_AllocateMemory(device, &info, nullptr, &dev->textureDescTableMemory);
    if (r == VK_SUCCESS) {
        // The same allocate info is reused with a new size, and the second allocation is tried
        // only if the first succeeded.
        info.allocationSize = kSamplerTableBytes;
        r = __vk_AllocateMemory(device, &info, nullptr, &dev->samplerDescTableMemory);
    }
    if (r != VK_SUCCESS) {
        // Releases the texture table when only the sampler table failed. The handles are null
        // afterwards, so the later __vk_DestroyDevice does not free it twice.
        __vki_FreeHwTxSamplerDescAddrTable(dev);
        return r;
    }
    dev->textureDescTableGpu =
        __vk_FromHandle<__vkDeviceMemory>(dev->textureDescTableMemory)->gpuAddress;
    dev->samplerDescTableGpu =
        __vk_FromHandle<__vkDeviceMemory>(dev->samplerDescTableMemory)->gpuAddress;
    return VK_SUCCESS;
}

// Handles either table being absent, which lets it serve both as the failure path of the
// allocation and as a step of device destruction. Clearing handles and addresses makes a repeated
// call do nothing.
void __vki_FreeHwTxSamplerDescAddrTable(__vkDevice *dev) {
    VkDevice device = __vk_ToHandle(dev);
    if (dev->textureDescTableMemory != VK_NULL_HANDLE)
        __vk_FreeMemory(device, dev->textureDescTableMemory, nullptr);
    if (dev->samplerDescTableMemory != VK_NULL_HANDLE)
        __vk_FreeMemory(device, dev->samplerDescTableMemory, nullptr);
    dev->textureDescTableMemory = VK_NULL_HANDLE;
    dev->samplerDescTableMemory = VK_NULL_HANDLE;
    dev->textureDescTableGpu = 0;
    dev->samplerDescTableGpu = 0;
}

// Creates a complete device in stages: checks of the request, the bare record with its kernel
// contexts, the chip module, the queues, then the GPU memory the driver keeps for itself. The
// checks come first so that a refused request has nothing to undo. Once the record exists, every
// failure is undone by __vk_DestroyDevice, and the caller receives the handle only at the end.
VkResult __vk_CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo *pCreateInfo,
                           const VkAllocationCallbacks *pAllocator, VkDevice *pDevice) {
    if (pDevice != nullptr)
        *pDevice = VK_NULL_HANDLE;
    const __vkPhysicalDevice *pd = __vk_FromHandle<const __vkPhysicalDevice>(physicalDevice);
    // This array serves just the check against the advertised extensions. __vki_CreateDeviceRecord
    // builds the one that is stored.
    __vkExtensionEnable enabled[__VK_DEVICE_EXTENSION_COUNT] = {};
    const VkResult r = enabledExtensions(pCreateInfo, enabled);
    if (r != VK_SUCCESS)
        return r;
    if (__vki_RequestsMissingFeature(pd, pCreateInfo->pEnabledFeatures, pCreateInfo->pNext))
        return VK_ERROR_FEATURE_NOT_PRESENT;
    const VkResult q = __vki_CheckQueueCreateInfos(pCreateInfo->queueCreateInfoCount,
                                                   pCreateInfo->pQueueCreateInfos);
    if (q != VK_SUCCESS)
        return q;
    VkDevice device = VK_NULL_HANDLE;
    // The record goes to a local handle, so *pDevice stays null while later stages can still fail.
    // If this call fails it has already cleaned up after itself.
    VkResult made = __vki_CreateDeviceRecord(physicalDevice, pCreateInfo, pAllocator, &device);
    if (made != VK_SUCCESS)
        return made;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    made = __vkInitilizeChipModule(dev->physicalDevice, dev);
    if (made != VK_SUCCESS) {
        // The allocator passed for creation is used again here, because the record must go back to
        // the callbacks it came from.
        __vk_DestroyDevice(device, pAllocator);
        return made;
    }
    /* Every device an application receives has the queues it asked for. */
    made = __vk_CreateDeviceQueues(dev, pCreateInfo->queueCreateInfoCount,
                                   pCreateInfo->pQueueCreateInfos);
    if (made != VK_SUCCESS) {
        __vk_DestroyDevice(device, pAllocator);
        return made;
    }
    // Each step runs only if the ones before it succeeded, so one check afterwards covers all
    // three. The two tables are made only on chips with the matching feature flag.
    made = createStaging(dev);
    if (made == VK_SUCCESS && feature(dev->row3d, HW_FEATURE_LOCAL_COUNTS))
        made = __vki_AllocateAttributeGlobalMem(dev);
    if (made == VK_SUCCESS && feature(dev->row3d, HW_FEATURE_TEXTURE_DESC_EXT))
        made = __vki_AllocateHwTxSamplerDescAddrTable(dev);
    if (made != VK_SUCCESS) {
        __vk_DestroyDevice(device, pAllocator);
        return made;
    }
    *pDevice = device;
    return VK_SUCCESS;
}

// Builds a device without chip module, queues or GPU memory: the record, its switches, the kernel
// contexts, the mutexes and the object lists. Extension names are matched against the driver's
// table alone; whether they are advertised is checked in __vk_CreateDevice. On failure it undoes
// its own work, since __vk_DestroyDevice expects a finished record.
VkResult __vki_CreateDeviceRecord(VkPhysicalDevice physicalDevice,
                                  const VkDeviceCreateInfo *pCreateInfo,
                                  const VkAllocationCallbacks *pAllocator, VkDevice *pDevice) {
    __vkPhysicalDevice *pd = __vk_FromHandle<__vkPhysicalDevice>(physicalDevice);
    __vkExtensionEnable enabled[__VK_DEVICE_EXTENSION_COUNT] = {};
    for (uint32_t i = 0; i < pCreateInfo->enabledExtensionCount; ++i) {
        const char *name = pCreateInfo->ppEnabledExtensionNames[i];
        bool known = false;
        for (uint32_t k = 0; k < __VK_DEVICE_EXTENSION_COUNT && name != nullptr; ++k) {
            if (std::strcmp(name, __vkDeviceExtensions[k].extensionName) == 0) {
                enabled[k].enabled = 1;
                known = true;
            }
        }
        if (!known)
            return VK_ERROR_EXTENSION_NOT_PRESENT;
    }

    // The instance's callbacks stand in when none are given. They are copied into the record
    // below, so the application's structure need not outlive this call.
    const VkAllocationCallbacks &a = pAllocator != nullptr ? *pAllocator : pd->instance->allocator;
    void *mem =
        a.pfnAllocation(a.pUserData, sizeof(__vkDevice), 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
    if (mem == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The zeros matter: null handles, a null chipTable and a context count of 0 are how the
    // destruction steps recognize what was never made.
    std::memset(mem, 0, sizeof(__vkDevice));
    __vkDevice *dev = static_cast<__vkDevice *>(mem);
    // The Vulkan loader requires its magic value in a dispatchable object that a driver returns.
    dev->loaderMagic = __VK_LOADER_MAGIC;
    dev->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE;
    dev->physicalDevice = pd;
    dev->allocator = a;
    std::memcpy(dev->enabledExtensions, enabled, sizeof enabled);
    // The feature rows must be in place before the calls below, which derive switches and limits
    // from them.
    dev->row3d = pd->row3d;
    dev->row2d = pd->row2d;
    __vki_SetChipSwitches(dev);
    dev->addressLimit = addressLimit(dev, pCreateInfo);
    dev->imageRobustness = imageRobustness(pCreateInfo);
    keepMemoryReport(dev, pCreateInfo);
    // The group is settled before the contexts are opened, because openContexts takes its cores
    // from it.
    VkResult r = groupDevices(dev, pCreateInfo);
    if (r == VK_SUCCESS)
        r = openContexts(dev);
    if (r != VK_SUCCESS) {
        // Freeing the record is enough here: groupDevices acquires nothing, and openContexts has
        // closed its own contexts if it failed.
        a.pfnFree(a.pUserData, dev);
        return r;
    }
    dev->hwFenceCursor = -1;
    qxeSTATUS st = qxoOS_CreateMutex(nullptr, &dev->computeBlitMutex);
    // Each block runs only if the previous mutex was made, and on failure deletes the earlier
    // ones. The shared exit below then has just the contexts and the record to release.
    if (!qxFAILED(st)) {
        st = qxoOS_CreateMutex(nullptr, &dev->mutex);
        if (qxFAILED(st))
            qxoOS_DeleteMutex(nullptr, dev->computeBlitMutex);
    }
    if (!qxFAILED(st)) {
        st = qxoOS_CreateMutex(nullptr, &dev->imageTargetMutex);
        if (qxFAILED(st)) {
            qxoOS_DeleteMutex(nullptr, dev->mutex);
            qxoOS_DeleteMutex(nullptr, dev->computeBlitMutex);
        }
    }
    if (qxFAILED(st)) {
        releaseContexts(dev);
        a.pfnFree(a.pUserData, dev);
        return st == qxSTATUS_OUT_OF_MEMORY ? VK_ERROR_OUT_OF_HOST_MEMORY
                                            : VK_ERROR_INITIALIZATION_FAILED;
    }
    // Done after the last step that can fail, so no error path above has to take the lists down.
    __vk_InitObjectLists(dev);
    *pDevice = __vk_ToHandle(dev);
    return VK_SUCCESS;
}

// Tears down both finished devices and those that __vk_CreateDevice gave up on after the record
// was made, so later stages may never have run. A null handle is ignored.
void __vk_DestroyDevice(VkDevice device, const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    if (dev == nullptr)
        return;
    destroyStaging(dev);
    freeAttributeMemory(dev);
    __vki_FreeHwTxSamplerDescAddrTable(dev);
    __vk_DestroyDeviceQueues(dev);
    /* After the queues are idle: no signal event can still reach the fd
     * signals of exported semaphores. */
    __vki_ReleaseExportedSemaphores(dev);
    __vki_ReleaseNativeFenceSignals(dev);
    // chipTable is null when the chip module was never bound, as in a device made by
    // __vki_CreateDeviceRecord alone.
    if (dev->chipTable != nullptr)
        dev->chipTable->finalizeChipModule(dev);
    __vki_DestroyComputeBlitProgList(dev);
    qxoOS_DeleteMutex(nullptr, dev->computeBlitMutex);
    qxoOS_DeleteMutex(nullptr, dev->mutex);
    // The image targets are released while imageTargetMutex still exists.
    __vki_FreeImageLevelTargets(dev);
    qxoOS_DeleteMutex(nullptr, dev->imageTargetMutex);
    __vk_FiniObjectLists(dev);
    // The kernel contexts are closed after the queues, the chip module and the device's memory are
    // gone, leaving only the host record to free.
    releaseContexts(dev);
    // Without callbacks from the caller, the copy inside the record is used. Its function and user
    // data are read before the call starts, so freeing the memory that holds them is fine.
    const VkAllocationCallbacks &a = pAllocator != nullptr ? *pAllocator : dev->allocator;
    a.pfnFree(a.pUserData, dev);
}
