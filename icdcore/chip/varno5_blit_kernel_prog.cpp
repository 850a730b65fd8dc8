/* Compute-blit program slots: decode and link of one kernel of the library,
 * the two caching models, retirement of rebuilt programs, and the launch
 * words. */
#include "gpu_hw.h"
#include "varno5_blit_kernel_prog.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "varno5_cmd.h"
#include "varno5_texture.h"
#include "vk_cmd_transfer.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_utils.h"

static_assert(offsetof(varno5_computeBlitSlot, useCount) ==
                      offsetof(__vkComputeBlitSlotRef, useCount) &&
                  offsetof(varno5_computeBlitSlot, mutex) ==
                      offsetof(__vkComputeBlitSlotRef, mutex),
              "a slot starts with the core's view of it");
static_assert(sizeof(varno5_blitFormatList) == 48, "the decoder's format list is 48 bytes");
static_assert(sizeof(varno5_blitLayoutRecord) == sizeof(tscRES_BINDING),
              "layout records are the linker's binding records");

// The equal sizes asserted above are what allow this cast, but they don't check field order, so a
// change to the layout record has to follow tscRES_BINDING field by field.
const tscRES_SET varno5_blitKernelSet = {
    VARNO5_BLIT_LAYOUT_BINDINGS, 0,
    reinterpret_cast<tscRES_BINDING *>(
        const_cast<varno5_blitLayoutRecord *>(varno5_blitKernelLayout))};
// One layout with a single set serves every kernel; build passes it to each link, so a binding
// number means the same in all programs.
const tscResLayout varno5_blitKernelResLayout = {
    1, 0, const_cast<tscRES_SET *>(&varno5_blitKernelSet), 0, 0, nullptr};

namespace {

// Used both as the stage given to the decoder and as the index into the linker's shader array; the
// two have to agree.
constexpr uint32_t kComputeSlot = 5;
constexpr uint32_t kDecodeFlags = TSC_DECODE_BASE | TSC_DECODE_BLIT_KERNELS;
constexpr uint32_t kDecodeFlagsExt = kDecodeFlags | TSC_DECODE_FEATURE_1000;
/* A blit kernel links as a compute stage against its helper library, with
 * uniform blocks in constant registers and every optimisation pass. */
constexpr uint64_t kLinkOptions =
    HW_SHADER_OPTIONS_LIBRARY__MASK | HW_SHADER_OPTIONS_CONSTANT_REGISTERS__MASK |
    HW_SHADER_OPTIONS_SPIRV__MASK | HW_SHADER_OPTIONS_STEPS_LINK << HW_SHADER_OPTIONS_STEPS__SHIFT;
constexpr uint64_t kLinkOptimize = HW_SHADER_OPTIMIZE_ALL;

// Chooses the caching model. With the feature, a kernel has one program without compiled-in
// formats, kept for good; without it, the slot holds a program for one set of formats and is
// rebuilt when they change. varno5_program_blit_const tests the same feature to decide where it
// packs the constants.
bool compilesOnce(const __vkDevice *dev) {
    return varno5_feature(dev->row3d, HW_FEATURE_BLIT_SLOT_CACHE) != 0;
}

/* Kernels 4 and 29 keep no program across copies on the rebuild model:
 * only the regions of one vkCmdBlitImage reuse them while their formats
 * stay the same. */
bool rebuildsEveryCopy(const __vkDevice *dev, const __vkCommandBuffer *cb, uint32_t kernel) {
    // A null command buffer counts as being outside a blit, so on this chip model these two
    // kernels are rebuilt then as well, even if the formats match.
    return (kernel == VARNO5_KERNEL_BLIT2D_UINT ||
            kernel == VARNO5_KERNEL_COPY_2LAYERS_IMG_TO_BUF) &&
           dev->row3d != nullptr && dev->row3d->chipModel == VARNO5_BLIT_REBUILD_CHIP_MODEL &&
           (cb == nullptr || cb->blitInProgress == 0);
}

// Returns zeroed memory or null. The zeroing matters to callers that fill in only some fields,
// such as the retired-program record and the use node.
void *deviceAlloc(__vkDevice *dev, size_t size) {
    void *p = dev->allocator.pfnAllocation(dev->allocator.pUserData, size, 8,
                                           VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

void deviceFree(__vkDevice *dev, void *p) {
    if (p != nullptr)
        dev->allocator.pfnFree(dev->allocator.pUserData, p);
}

/* The resource entries a kernel's program has (by role), from its row. */
void findResources(uint32_t kernel, varno5_computeBlitSlot *slot) {
    const varno5_computeBlitKernelRow &row = varno5_computeBlitKernel[kernel];
    varno5_blitResEntry *r = slot->resources;
    // Clearing first drops the entries of an earlier build; a role left at present 0 makes
    // varno5_blitEntryRegister return 0.
    std::memset(r, 0, sizeof slot->resources);
    // A binding of VARNO5_BLIT_NONE in the row leaves the role absent, so a case may name a role
    // that the kernel's row does not fill.
    auto set = [&](uint32_t role, uint32_t binding) {
        if (binding != VARNO5_BLIT_NONE)
            r[role] = {1, binding};
    };
    switch (kernel) {
    case 29:
    case 30:
        set(VARNO5_BLIT_RES_SRC_IMAGE0, row.src0);
        set(VARNO5_BLIT_RES_SRC_IMAGE1, row.src1);
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        set(VARNO5_BLIT_RES_DST_IMAGE1, row.dst1);
        break;
    case 19:
        set(VARNO5_BLIT_RES_SRC_IMAGE0, row.src0);
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        set(VARNO5_BLIT_RES_DST_IMAGE1, row.dst1);
        break;
    // These kernels read their source through a sampler, so the row's src0 is filed under the
    // sampler role rather than the image role used by the groups around it.
    case 14:
    case 16:
    case 17:
    case 18:
    case 20:
    case 21:
        set(VARNO5_BLIT_RES_SAMPLER0, row.src0);
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        break;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 38:
        set(VARNO5_BLIT_RES_SRC_IMAGE0, row.src0);
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        break;
    // No source role is set: this kernel only has a destination and its constants, and kernel 37
    // below differs just by a second destination.
    case 36:
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        break;
    case VARNO5_KERNEL_COUNT_DRAW_RECORDS:
        set(VARNO5_BLIT_RES_SRC_IMAGE0, row.src0);
        set(VARNO5_BLIT_RES_SRC_IMAGE1, row.src1);
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        break;
    case 37:
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        set(VARNO5_BLIT_RES_DST_IMAGE1, row.dst1);
        break;
    // Covers the remaining kernels, kernel 4 among them, with up to two sampled sources and two
    // destination parts.
    default:
        set(VARNO5_BLIT_RES_SAMPLER0, row.src0);
        set(VARNO5_BLIT_RES_SAMPLER1, row.src1);
        set(VARNO5_BLIT_RES_DST_IMAGE0, row.dst0);
        set(VARNO5_BLIT_RES_DST_IMAGE1, row.dst1);
        break;
    }
    set(VARNO5_BLIT_RES_CONSTANTS, row.constants);
}

/* Hands the slot's program to the device's retired list with the uses
 * recorded so far; the list frees it once no submission uses it. The
 * decoded shader is not needed to run the program and goes now. */
bool retireProgram(__vkDevice *dev, varno5_computeBlitSlot *slot) {
    // The record is allocated before the slot is touched, so on failure the slot still holds its
    // old program intact.
    auto *res =
        static_cast<__vkComputeBlitProgRes *>(deviceAlloc(dev, sizeof(__vkComputeBlitProgRes)));
    if (res == nullptr)
        return false;
    res->useCount = slot->useCount;
    res->pep = slot->pep;
    res->hwStates = slot->hwStates;
    // This is the same pointer that recordUse stores in each node's object, so recorded uses can
    // still be tied to the program after the slot has moved on. It has to be read before pep is
    // cleared below.
    res->key = slot->pep.entries;
    // The record now owns what these structures point to. Clearing the slot's copies keeps the
    // next build from sharing or releasing the same objects.
    std::memset(&slot->pep, 0, sizeof slot->pep);
    std::memset(&slot->hwStates, 0, sizeof slot->hwStates);
    tscDestroyStageShader(slot->decoded);
    slot->decoded = nullptr;
    slot->compiled = 0;
    // The count has moved to the record with the program: after three recorded uses the record
    // carries 3 and the slot starts again from 0.
    slot->useCount = 0;
    if (res->useCount == 0) {
        /* Nothing recorded uses it: release it at once. */
        tscFinalizePEP(&res->pep);
        void *sysContext = dev->physicalDevice != nullptr ? &dev->physicalDevice->hwCaps : nullptr;
        tscFinalizeHwPipelineShadersStates(sysContext, &res->hwStates);
        deviceFree(dev, res);
    } else {
        __vk_utils_insertComputeBlitProgRes(dev, res);
    }
    // The PARAMS buffer stays with the slot and is only cleared, so the next build uses it again
    // without a new allocation.
    if (slot->programMemory != nullptr)
        std::memset(slot->programMemory, 0, VARNO5_BLIT_PARAMS_BYTES);
    return true;
}

/* Records that cb uses the slot's current program. */
bool recordUse(__vkDevice *dev, __vkCommandBuffer *cb, varno5_computeBlitSlot *slot) {
    // Without a command buffer there is no list to hold a node, so the use is not counted and a
    // later retirement may release the program at once.
    if (cb == nullptr)
        return true;
    auto *node = static_cast<__vkInternalResNode *>(deviceAlloc(dev, sizeof(__vkInternalResNode)));
    if (node == nullptr)
        return false;
    node->kind = __VK_INTERNAL_RES_COMPUTE_BLIT_PROG;
    node->object = slot->pep.entries;
    node->owner = slot;
    __vk_utils_insertInternalResNode(dev, cb, node);
    // Raised once per inserted node and only after the node exists, so a failed allocation leaves
    // the count unchanged. Three regions of one blit that share a program add three nodes and
    // raise it by 3.
    ++slot->useCount;
    return true;
}

/* Decodes and links kernel into the slot. */
bool build(__vkDevice *dev, uint32_t kernel, varno5_computeBlitSlot *slot,
           const uint32_t entries[VARNO5_BLIT_FORMAT_ENTRIES][4], uint32_t count) {
    // All kernels live in one SPIR-V module, varno5_blitKernelWords; the row's name picks the
    // entry point to decode.
    const char *name = varno5_computeBlitKernel[kernel].name;
    tscSPEC_LIST specialisation{};
    specialisation.entryName = name;
    specialisation.stage = kComputeSlot;
    varno5_blitFormatList formats{};
    formats.count = count;
    formats.entries = entries;

    tscDECODE_PARAMS dp{};
    dp.code = reinterpret_cast<uint64_t>(varno5_blitKernelWords);
    dp.codeSize = varno5_blitKernelWords_size;
    // The decoder receives plain addresses of locals, here and for the format list, so both must
    // stay alive until qxSPV_Decode returns.
    dp.specList = reinterpret_cast<uint64_t>(&specialisation);
    dp.flags = varno5_feature(dev->row3d, HW_FEATURE_TEXTURE_DESC_EXT) != 0 ? kDecodeFlagsExt
                                                                            : kDecodeFlags;
    // The same constants form wg in varno5_triggerComputeShader; a size changed in only one place
    // would launch groups of another shape than the program was decoded for.
    const uint32_t local[3] = {VARNO5_BLIT_LOCAL_SIZE, VARNO5_BLIT_LOCAL_SIZE, 1};
    std::memcpy(dp.reserved28, local, sizeof local);
    dp.renderTarget = reinterpret_cast<uint64_t>(&formats);
    dp.subpass = 0xFFFFFFFFu;
    tscSTAGE_SHADER *decoded = nullptr;
    if (qxSPV_Decode(&dp, &decoded) != 0 || decoded == nullptr)
        return false;

    tscLINK_PARAMS lp{};
    lp.version = 10;
    lp.applicationId = __vki_DeviceApplicationId(dev);
    lp.context = reinterpret_cast<uint64_t>(&dev->physicalDevice->hwCaps);
    lp.options =
        kLinkOptions | (dev->addressLimit != 0 ? HW_SHADER_OPTIONS_ADDRESS_LIMIT__MASK : 0ull);
    lp.optimize = kLinkOptimize;
    lp.glslCaps = reinterpret_cast<uint64_t>(&dev->physicalDevice->glslCaps);
    lp.shaders[kComputeSlot] = reinterpret_cast<uint64_t>(decoded);
    lp.resLayout = reinterpret_cast<uint64_t>(&varno5_blitKernelResLayout);
    // On failure the decoded shader is still owned here and has to be destroyed. The slot's
    // compiled flag stays 0, as both call paths enter with it clear, so the next request tries
    // again.
    if (tscLinkProgram(&lp, &slot->pep, &slot->hwStates) != 0) {
        tscDestroyStageShader(decoded);
        return false;
    }
    findResources(kernel, slot);
    slot->decoded = decoded;
    slot->compiled = 1;
    slot->kernel = kernel;
    slot->useCount = 0;
    // The whole table is kept, unused rows included, because the reuse test compares all of it
    // with memcmp.
    std::memcpy(slot->formats, entries, sizeof slot->formats);
    slot->formatCount = count;
    return true;
}

} // namespace

uint32_t varno5_blitProgramFormats(uint32_t kernel, const varno5_blitParams *p,
                                   uint32_t entries[VARNO5_BLIT_FORMAT_ENTRIES][4],
                                   uint32_t *count) {
    // Unused rows must be zero, or two calls with equal formats could differ in leftover bytes and
    // force a rebuild.
    std::memset(entries, 0, sizeof(uint32_t) * 4 * VARNO5_BLIT_FORMAT_ENTRIES);
    *count = 0;
    const varno5_computeBlitKernelRow &row = varno5_computeBlitKernel[kernel];
    bool ok = true;
    // A format without a code still takes a row; only the final result turns to 0, and the caller
    // then drops the whole list.
    auto add = [&](uint32_t binding, uint32_t format) {
        const uint32_t code = varno5_toTscFormat(static_cast<VkFormat>(format));
        if (code == 0)
            ok = false;
        uint32_t *e = entries[*count];
        e[0] = 0;
        e[1] = binding;
        e[2] = 1;
        e[3] = code;
        ++*count;
    };
    switch (kernel) {
    case 29:
    case 30: {
        /* The source is read through the per-part view its programming
         * function describes: 64-bit texels for 128-bit ones, 32-bit
         * texels for 64-bit ones split in two; the split side (the source
         * of 29, the destination of 30) decides the size. */
        const __vkFormatInfo *split =
            __vk_GetVkFormatInfo(static_cast<VkFormat>(kernel == 29 ? p->srcFormat : p->dstFormat));
        // For example, a 128-bit source of kernel 29 enters both source bindings as
        // R16G16B16A16_UINT, and a 64-bit one as R8G8B8A8_UINT. Kernel 30 goes by its
        // destination's size and adds src0 alone. An unknown format counts as 0 bits and gives
        // UNDEFINED.
        const uint32_t bits = split != nullptr ? split->words[__VK_FI_BITS] : 0u;
        const uint32_t view = bits == 128                  ? VK_FORMAT_R16G16B16A16_UINT
                              : bits == 64 && kernel == 29 ? VK_FORMAT_R8G8B8A8_UINT
                                                           : VK_FORMAT_UNDEFINED;
        add(row.src0, view);
        if (kernel == 29)
            add(row.src1, view);
        break;
    }
    case 19:
    case 31:
    case 32:
    case 33:
    case 34:
    case 38:
        add(row.src0, p->srcFormat);
        // Kernel 34 is the only one of this group whose program also depends on the destination
        // format, so for the others a new destination format causes no rebuild.
        if (kernel == 34)
            add(row.dst0, p->dstFormat);
        break;
    case 35:
        add(row.src0, p->srcFormat);
        break;
    case VARNO5_KERNEL_COUNT_DRAW_RECORDS:
        add(row.src0, p->srcFormat);
        add(row.src1, p->srcFormat);
        break;
    case 36:
        add(row.dst0, p->dstFormat);
        break;
    case 4: {
        /* 16-bit UNORM destinations are written through their UINT forms. */
        uint32_t d = p->dstFormat;
        // The UINT form has the same channel layout, so UNORM and UINT destinations of one layout
        // give the same entry and can share a program.
        if (d == VK_FORMAT_R16_UNORM)
            d = VK_FORMAT_R16_UINT;
        else if (d == VK_FORMAT_R16G16_UNORM)
            d = VK_FORMAT_R16G16_UINT;
        else if (d == VK_FORMAT_R16G16B16A16_UNORM || d == VK_FORMAT_R16G16B16A16_UINT)
            d = VK_FORMAT_R16G16B16A16_UINT;
        /* A destination kept in two parts is written part by part. */
        add(row.dst0, varno5_partFormat(d));
        // Both parts get the same part format; the extra row also raises the count, so one-part
        // and two-part destinations never match the same cached program.
        if (p->dstParts > 1)
            add(row.dst1, varno5_partFormat(d));
        break;
    }
    // No formats are compiled in for these kernels: the count stays 0 and the table all zero, so
    // the first program built matches every later call.
    default:
        break;
    }
    return ok ? 1u : 0u;
}

varno5_computeBlitSlot *varno5_GetComputeBlitProg(__vkDevice *dev, __vkCommandBuffer *cb,
                                                  uint32_t kernel, const __vkTransferLocation *,
                                                  const __vkTransferLocation *,
                                                  varno5_blitParams *params, VkFilter) {
    // The kernel number indexes the slot array and the row table, so it is checked before either
    // is read.
    if (kernel >= VARNO5_BLIT_KERNEL_COUNT || dev == nullptr || dev->chipModule == nullptr)
        return nullptr;
    varno5_computeBlitSlot *slot = &dev->chipModule->computeBlit[kernel];
    if (compilesOnce(dev)) {
        /* Compiled once and never changed after: the program may be used
         * after the mutex is let go. The first compilation and the use
         * count are under the mutex all the same. */
        qxoOS_AcquireMutex(nullptr, slot->mutex, qxINFINITE);
        bool ok = slot->compiled != 0;
        if (!ok) {
            // This model compiles no formats in, so params is not looked at and may be null; the
            // kernel learns about the images from the state words and constants instead.
            const uint32_t none[VARNO5_BLIT_FORMAT_ENTRIES][4] = {};
            // The buffer stays in the slot even if the build after it fails, so a retry does not
            // allocate a second one.
            ok = slot->programMemory != nullptr ||
                 (slot->programMemory = deviceAlloc(dev, VARNO5_BLIT_PARAMS_BYTES)) != nullptr;
            ok = ok && build(dev, kernel, slot, none, 0);
        }
        // Only the count is raised, with no node in the command buffer, because a program of this
        // model is never retired here. build sets the count to 0, so the first successful call
        // leaves it at 1.
        if (ok)
            ++slot->useCount;
        qxoOS_ReleaseMutex(nullptr, slot->mutex);
        return ok ? slot : nullptr;
    }

    /* The formats of the call are compiled in (the caller holds the mutex). */
    uint32_t entries[VARNO5_BLIT_FORMAT_ENTRIES][4];
    uint32_t count = 0;
    if (params == nullptr || varno5_blitProgramFormats(kernel, params, entries, &count) == 0)
        return nullptr;
    // Three outcomes: the same formats as last time reuse the program, different ones retire it
    // and build anew, and an empty slot goes straight to building. A copy to format A, again to A,
    // then to B builds, reuses, then retires and builds.
    if (slot->compiled != 0) {
        if (slot->formatCount == count &&
            std::memcmp(slot->formats, entries, sizeof slot->formats) == 0 &&
            !rebuildsEveryCopy(dev, cb, kernel))
            return recordUse(dev, cb, slot) ? slot : nullptr;
        // If retirement fails the call gives up, but the old program remains in the slot and can
        // serve a later call with its formats.
        if (!retireProgram(dev, slot))
            return nullptr;
    } else if (slot->programMemory == nullptr) {
        slot->programMemory = deviceAlloc(dev, VARNO5_BLIT_PARAMS_BYTES);
        if (slot->programMemory == nullptr)
            return nullptr;
    }
    // A failure here leaves the slot empty but with its PARAMS buffer, so the next call skips both
    // branches above and builds directly.
    if (!build(dev, kernel, slot, entries, count))
        return nullptr;
    // If the use cannot be recorded, the caller gets null, since it must not run a program whose
    // use is untracked; the program itself stays cached.
    return recordUse(dev, cb, slot) ? slot : nullptr;
}

void varno5_triggerComputeShader(__vkDevice *dev, uint32_t **cursor,
                                 const varno5_computeBlitSlot *slot,
                                 const varno5_blitParams *params) {
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    uint32_t *out = *cursor;
    /* The program's own state words first. */
    const uint32_t stateWords = slot->hwStates.stateBytes / 4;
    if (stateWords != 0 && slot->hwStates.stateBuffer != nullptr)
        std::memcpy(out, slot->hwStates.stateBuffer, 4u * stateWords);
    // The loads are counted from just behind the copied state words, so the final cursor is the
    // sum of both lengths. The caller must have reserved room for both, as nothing here checks it.
    varno5_words w{out + stateWords, 0};
    /* The back end's per-program state values: this back end reports none
     * (all read as 0, the eight optional values as absent). */
    const uint32_t A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, G = 0, H = 0, I = 0, J = 0, K = 0,
                   L = 0, M = 0, N = 0;
    // All ones marks a value as absent, so the loop further down emits no load for these eight.
    const uint32_t optional[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                  0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint32_t programFlags = 0, sharedBytes = 0;
    const uint32_t wg[3] = {VARNO5_BLIT_LOCAL_SIZE, VARNO5_BLIT_LOCAL_SIZE, 1};

    uint32_t control = hw_sh_program_control_control(A) | hw_sh_program_control_register_count(B) |
                       hw_sh_program_control_placed(C != 0 ? 1u : 0u) |
                       hw_sh_program_control_bits_12_8(HW_SH_PROGRAM_CONTROL_BITS_12_8_ALL);
    if (varno5_feature(row, HW_FEATURE_PROGRAM_FLAGS_EXT) != 0)
        control |= hw_sh_program_control_placement1_one(D == 1 ? 1u : 0u) |
                   hw_sh_program_control_placement0_one(C == 1 ? 1u : 0u);
    varno5_load(&w, HW_SH_PROGRAM_CONTROL, control);
    varno5_load(&w, HW_SH_PROGRAM_ADDRESS, E);
    varno5_load(&w, HW_SH_OUTPUT_CONFIG, 0);
    // The late-test registers take the inverse of the feature: 1 on chips without it, 0 on chips
    // with it. The switch registers below get this value first and are then set back to 0.
    const uint32_t b = varno5_feature(row, HW_FEATURE_EARLY_LATE_TEST) != 0 ? 0u : 1u;
    varno5_load(&w, HW_VS_LATE_TEST, b);
    varno5_load(&w, HW_SH_UNIFIED_CONTROL, 0);
    varno5_load(&w, HW_SH_UNIFIED_LATE, b);
    varno5_load(&w, HW_SH_UNIFIED_RESET, 0);
    varno5_load(&w, HW_SH_UNIFIED_RESET, 0);
    varno5_load(&w, HW_SH_UNIFIED_SWITCH, b);
    varno5_load(&w, HW_SH_UNIFIED_SWITCH, 0);
    varno5_load(&w, HW_SH_LEGACY_CONTROL, 0);
    varno5_load(&w, HW_SH_LEGACY_SWITCH, b);
    varno5_load(&w, HW_SH_LEGACY_SWITCH, 0);
    varno5_load(&w, HW_PA_MODULE_OUTPUT_MAX, F & 0x3F);
    varno5_load(&w, HW_PA_VARYING_CONFIG, (G & 0xF) << 8);
    varno5_load(&w, HW_PE_DEPTH_REGISTER, H & 0x7F);
    varno5_load(&w, HW_SH_OUTPUT_CLASS, 0);
    varno5_load(&w, HW_PE_OUTPUT_REGISTERS,
                (I & 0x7F) << 8 | (J & 0x1F) << 2 | (K & 0x7F) << 16 | (L & 0x7F) << 24);
    varno5_load(&w, HW_PE_SAMPLE_CONFIG, 0);
    for (uint32_t v : optional)
        if (v != 0xFFFFFFFFu)
            varno5_load(&w, HW_SH_STATE_VALUE4, v);
    varno5_load(&w, HW_SH_COMPUTE_CONTROL, (M & 7) << 24 | 3);
    // Falls back to one core when the row is missing or reports none, which keeps the divisor
    // cores * 4 in the thread computation below from being 0.
    const uint32_t cores =
        row != nullptr && row->caps[qxvCAP_SHADER_CORES] != 0 ? row->caps[qxvCAP_SHADER_CORES] : 1u;
    const uint32_t threads = wg[0] * wg[1] * wg[2];
    uint32_t config = hw_sh_compute_config_mode(N);
    // The shared size is given in units of 16 bytes, rounded up: 17 bytes would give 2, and the
    // present 0 gives 0.
    if (varno5_feature(row, HW_FEATURE_COMPUTE_SHARED_SIZE) != 0)
        config |= hw_sh_compute_config_shared_size((sharedBytes + 15) / 16);
    if (dev->chipModule != nullptr && dev->chipModule->coreMask != 0) {
        const uint32_t lanes = cores * 4 * ((programFlags & 0xC) != 0 ? 2u : 1u);
        // The field holds the group count less one, limited to 0 to 63. The signed type matters:
        // with fewer lanes than threads the quotient is 0, and the resulting -1 must clamp to 0
        // instead of wrapping to a huge value.
        const int32_t groups = static_cast<int32_t>(lanes / threads) - 1;
        config |= hw_sh_compute_config_groups(static_cast<uint32_t>(groups < 0    ? 0
                                                                    : groups > 63 ? 63
                                                                                  : groups));
    }
    if (varno5_feature(row, HW_FEATURE_COMPUTE_GROUP_FLAG) != 0 && (programFlags & 0xC) == 0)
        config |= hw_sh_compute_config_group_flag(1);
    varno5_load(&w, HW_SH_COMPUTE_CONFIG, config);
    // Threads divided by lanes, rounded up: 100 threads on 8 cores would give (100 + 31) / 32 = 4.
    varno5_load(&w, HW_SH_COMPUTE_THREADS, (threads + cores * 4 - 1) / (cores * 4));
    varno5_load(&w, HW_SH_GROUP_BASE_X, 0);
    varno5_load(&w, HW_SH_GROUP_BASE_Y, 0);
    varno5_load(&w, HW_SH_GROUP_BASE_Z, 0);
    /* Single-precision group counts; an empty extent launches nothing
     * beyond one group rather than wrapping. */
    auto groupsOf = [](uint32_t extent) {
        // The registers take the count less one. An extent of 1920 is 120 groups and gives 119; 17
        // rounds up to 2 groups and gives 1; 0 gives 0.
        const float g = std::ceil(static_cast<float>(extent) / 16.0f);
        return g >= 1.0f ? static_cast<uint32_t>(g) - 1u : 0u;
    };
    varno5_load(&w, HW_SH_GROUPS, groupsOf(params->dstExtent[0]));
    varno5_load(&w, (HW_SH_GROUPS + 1), groupsOf(params->dstExtent[1]));
    // The depth is not divided because a group is one layer deep: 3 layers give 2, and 0 is kept
    // from wrapping.
    varno5_load(&w, (HW_SH_GROUPS + 2), params->dstExtent[2] != 0 ? params->dstExtent[2] - 1 : 0u);
    varno5_load(&w, HW_SH_WORKGROUP_SIZE, wg[0] - 1);
    varno5_load(&w, (HW_SH_WORKGROUP_SIZE + 1), wg[1] - 1);
    varno5_load(&w, (HW_SH_WORKGROUP_SIZE + 2), wg[2] - 1);
    // The launch has to stay the last load, since it starts the work with the state loaded before
    // it.
    varno5_load(&w, HW_SH_LAUNCH, VARNO5_COMPUTE_LAUNCH_VALUE);
    *cursor = out + stateWords + w.n;
}
