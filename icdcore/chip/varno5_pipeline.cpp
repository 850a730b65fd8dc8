/* Graphics pipeline creation of the chip layer: every stage is found in the
 * pipeline cache under the MD5 of what compiles it, or decoded and
 * compiled by the shader back end; the stages link into the master program
 * with the patch-library functions the attachments, topology, front face
 * and depth-bounds test need; then the static state becomes command words. */
#include "gpu_hw.h"
#include "varno5_pipeline.h"
#include "varno5_prebake.h"

#include <string.h>

#include <mutex>
#include <shared_mutex>

#include "kal_hash.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_patch_table.h"
#include "varno5_resource_layout.h"
#include "varno5_variant.h"
#include "varno5_tweak.h"
#include "vk_format.h"
#include "vk_host_alloc.h"
#include "vk_chain.h"
#include "vk_instance.h"
#include "vk_internal_shader.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_pipeline_cache.h"
#include "vk_render_pass.h"
#include "vk_shader_module.h"

namespace {

constexpr VkSystemAllocationScope kObject = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;
// Both graphics and compute links start from these bits on top of the compile option word; the
// per-application, instance and device switches are then OR-ed in, so none of them can clear one
// of these.
constexpr uint64_t kLinkOptionBits = VARNO5_LINK_STEPS;
/* Option bits: robust image access (compile and link); half-precision
 * pairs (the instance's dual-16 switch); uniform blocks in constant
 * registers (link). */
constexpr uint64_t kOptionImageRobustness = HW_SHADER_OPTIONS_IMAGE_ROBUSTNESS__MASK;
constexpr uint64_t kOptionAddressLimit = HW_SHADER_OPTIONS_ADDRESS_LIMIT__MASK;
constexpr uint64_t kLinkDual16 = HW_SHADER_OPTIONS_DUAL16__MASK;
constexpr uint64_t kLinkConstantRegisters = HW_SHADER_OPTIONS_CONSTANT_REGISTERS__MASK;
/* Application id 134 and process id 136 keep uniform blocks in constant
 * registers. */
constexpr uint32_t kAppConstantRegisters = 134;
constexpr uint32_t kProcessConstantRegisters = 136;
constexpr uint64_t kLinkDepthStencil = HW_SHADER_OPTIONS_DEPTH_STENCIL__MASK;
// This bit goes to the back end through qxOPT_SetFeature, which changes process-wide state, and
// not through the option word of the compile record; hence the lock that compileStage takes around
// it.
constexpr uint64_t kCompileFeature = HW_BACKEND_FEATURES_CHIP_ERRATUM__MASK;

/* Compiles that set the process-wide back-end option run alone; the others
 * share the lock, so the option never leaks into a compile that did not
 * ask for it. */
std::shared_mutex g_optionLock;

/* Chip identities (model, revision) whose compiles for applications 117 and
 * 50 run with the back end's chip-erratum option: the M1 revisions before R1's
 * metal fix and two V7 parts. */
struct ChipId {
    uint32_t model, revision;
};
const ChipId kOptionChips[] = {
    {QX_CHIP_MODEL_M1, QX_CHIP_REV_R2},           {QX_CHIP_MODEL_M1, QX_CHIP_REV_R4},
    {QX_CHIP_MODEL_M1, QX_CHIP_REV_R1_METAL_FIX}, {QX_CHIP_MODEL_V7, QX_CHIP_REV_V7_LS},
    {QX_CHIP_MODEL_V7, QX_CHIP_REV_V7_AUTO},
};

// Model and revision must match in the same row. A listed model with an unlisted revision gives
// false, and compileStage then compiles without the option.
bool optionChip(const __vkDevice *dev) {
    const __vkChipIdentity &id = dev->physicalDevice->chip3d;
    for (const ChipId &c : kOptionChips)
        if (c.model == id.model && c.revision == id.revision)
            return true;
    return false;
}

// Returns zero-filled memory, or null on failure. Callers rely on the zeroes: a new specialisation
// node already ends its list, unset link fields read as 0, and arrays of the chip part that were
// not reached are null at release. The memory must go back through __vki_HostFree with the same
// callbacks.
void *alloc(const VkAllocationCallbacks *a, uint64_t count, uint64_t size) {
    void *p = __vki_HostAlloc(a, count, size, kObject);
    if (p != nullptr)
        memset(p, 0, count * size);
    return p;
}

// Maps a stage bit to its index in the compiledStages, decodedStages and linkCopies arrays, in
// pipeline order. Any other bit, compute included, gives -1, which buildStages turns into
// VK_ERROR_INCOMPATIBLE_DRIVER; compute pipelines use VARNO5_COMPUTE_SLOT directly instead.
int32_t slotOfStage(VkShaderStageFlagBits bit) {
    switch (bit) {
    case VK_SHADER_STAGE_VERTEX_BIT:
        return 0;
    case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT:
        return 1;
    case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT:
        return 2;
    case VK_SHADER_STAGE_GEOMETRY_BIT:
        return 3;
    case VK_SHADER_STAGE_FRAGMENT_BIT:
        return 4;
    default:
        return -1;
    }
}

// The numbers are VkPrimitiveTopology values: triangle list, strip and fan (3 to 5) and the two
// triangle topologies with adjacency (8 and 9). Line topologies with adjacency (6 and 7) and patch
// lists (10) count as non-triangles.
bool triangleTopology(uint32_t t) {
    return t == 3 || t == 4 || t == 5 || t == 8 || t == 9;
}

/* Frees every node of a specialisation list and empties it. */
void freeSpecNodes(const VkAllocationCallbacks *a, tscSPEC_LIST *list) {
    for (tscSPEC_NODE *n = list->first; n != nullptr;) {
        // The successor is read before the node is freed. The constants themselves are not freed,
        // since node->data points into the application's specialisation data.
        tscSPEC_NODE *next = n->next;
        __vki_HostFree(a, n);
        n = next;
    }
    list->first = nullptr;
}

/* What one creation holds until it ends, released on any failure. */
struct Build {
    // The decode and compile records below store the addresses of other members of this struct as
    // integers, so a Build must stay in place once a stage has been prepared. createChipPipeline
    // keeps it on its stack for the whole creation.
    __vkDevice *dev;
    __vkPipeline *pipe;
    varno5_pipeline *vp;
    const VkAllocationCallbacks *a;
    // One reference per linked stage. The linker is handed these copies, while compiledStages
    // keeps the holders that a pipeline cache may share. They are released once the variants are
    // entered, or by createChipPipeline on a failure.
    VkShader *linkCopies[VARNO5_STAGE_SLOTS] = {};
    // The next five members describe the stage being built at the moment. They are refilled for
    // each stage, and what they own is dropped by freeStageTemporaries before the next one starts.
    tscSPEC_LIST spec = {};
    tscSTAGE_RES_LAYOUT stageLayout = {};
    tscDECODE_PARAMS dp = {};
    tscCOMPILE_PARAMS cp = {};
    char *name = nullptr;
    tscRENDER_TARGET_INFO *rt = nullptr;
    tscRT_ATTACHMENT *rtAttachments = nullptr;
    uint32_t (*rtInputs)[6] = nullptr;
    // Owned here until create or createCompute stores it as the master program and sets this to
    // null. If the creation fails earlier, it is passed to releasePipeline as the unlisted
    // program.
    varno5_tscprogram_instance *program = nullptr;
    const void *keyData[VARNO5_MAX_KEY_ITEMS] = {};
    uint32_t keySizes[VARNO5_MAX_KEY_ITEMS] = {};
    // Backing store for the draw-time key items, one 8-byte slot per item index, large enough for
    // both the 4-byte and the 8-byte items that buildLinks adds.
    uint64_t zeroItems[VARNO5_MAX_KEY_ITEMS] = {};
    // Scratch record that varno5_compilerContext fills when there is a back-end option word. Its
    // address may sit in the compile or link record, so it has to outlive those calls.
    tscCOMPILER_CONTEXT context = {};

    // Gives the address of the device's own record when vp->backEndOptions is 0, so that word must
    // be set before the first call; create and createCompute do so before they build a stage.
    uint64_t compilerContext() { return varno5_compilerContext(dev, vp->backEndOptions, &context); }

    // Runs after each stage and once more when the creation fails, possibly on a half-prepared
    // stage. The pointers are cleared so that the second run does not free them again. Afterwards
    // dp and cp still hold addresses of freed memory and must be refilled before use.
    void freeStageTemporaries() {
        freeSpecNodes(a, &spec);
        varno5_helper_freeTscShaderResLayout(pipe, &stageLayout);
        __vki_HostFree(a, name);
        name = nullptr;
        __vki_HostFree(a, rtAttachments);
        __vki_HostFree(a, rtInputs);
        __vki_HostFree(a, rt);
        rtAttachments = nullptr;
        rtInputs = nullptr;
        rt = nullptr;
    }
};

} // namespace

// Wraps a back-end shader in a holder with one reference. The holder owns the shader only when the
// call succeeds: on a null return the caller still has to destroy it. The holder comes from the C
// heap, so its release needs no allocation callbacks and does not depend on the pipeline that made
// it.
extern "C" VkShader *varno5_CreateVkShader(tscSTAGE_SHADER *shader) {
    if (shader == nullptr)
        return nullptr;
    auto *h = static_cast<VkShader *>(calloc(1, sizeof(VkShader)));
    if (h == nullptr)
        return nullptr;
    h->refCount = 1;
    h->shader = shader;
    return h;
}

// Makes an independent holder with its own count of 1, rather than another reference to the same
// shader. Returns null for a null input or a failed copy; if just the holder cannot be allocated,
// the copied shader is destroyed here.
extern "C" VkShader *varno5_CopyVkShader(const VkShader *shader) {
    tscSTAGE_SHADER *copy = nullptr;
    if (shader == nullptr || tscCopyStageShader(shader->shader, &copy) != 0)
        return nullptr;
    VkShader *h = varno5_CreateVkShader(copy);
    if (h == nullptr)
        tscDestroyStageShader(copy);
    return h;
}

extern "C" void varno5_RefVkShader(VkShader *shader) {
    if (shader != nullptr)
        __atomic_add_fetch(&shader->refCount, 1, __ATOMIC_ACQ_REL);
}

// The call that brings the count to 0 destroys the shader and the holder. Acquire-release ordering
// makes what other threads did before dropping their references visible to the thread that frees.
// Null is accepted, so cleanup code can pass empty slots.
extern "C" void varno5_ReleaseVkShader(VkShader *shader) {
    if (shader == nullptr || __atomic_sub_fetch(&shader->refCount, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    tscDestroyStageShader(shader->shader);
    free(shader);
}

namespace {

/* ---- What a pipeline-cache stage is: the chip layer's stage holders ---- */

int32_t cacheLoad(const void *binary, uint32_t size, void **holder) {
    *holder = nullptr;
    // Rebuilds a holder from a saved binary. The result has one reference that belongs to the
    // caller; on either failure *holder stays null and -1 is returned.
    tscSTAGE_SHADER *s = nullptr;
    if (tscLoadStageShader(binary, size, &s) != 0)
        return -1;
    VkShader *h = varno5_CreateVkShader(s);
    if (h == nullptr) {
        tscDestroyStageShader(s);
        return -1;
    }
    *holder = h;
    return 0;
}

// Counterpart of cacheLoad. cacheCompile reports the size from tscQueryShaderBinarySize, which
// tells how large the binary written here is.
int32_t cacheSave(void *holder, void *dst, uint32_t size) {
    const VkShader *h = static_cast<const VkShader *>(holder);
    return h == nullptr ? -1 : tscSaveStageShader(h->shader, dst, size);
}

void cacheRef(void *holder) {
    varno5_RefVkShader(static_cast<VkShader *>(holder));
}

void cacheRelease(void *holder) {
    varno5_ReleaseVkShader(static_cast<VkShader *>(holder));
}

/* The element counts and per-set arrays of the pipeline layout; appends
 * one key item per set with elements. */
VkResult prepareSets(Build &b) {
    varno5_pipeline *vp = b.vp;
    // A pipeline without a layout is valid here and gets no set items, so it may end up with no
    // key items at all.
    const auto *layout = __vk_FromHandle<__vkPipelineLayout>(b.pipe->layout);
    if (layout == nullptr)
        return VK_SUCCESS;
    const uint32_t sets =
        layout->setLayoutCount < VARNO5_MAX_SETS ? layout->setLayoutCount : VARNO5_MAX_SETS;
    for (uint32_t s = 0; s < sets; ++s) {
        // Empty sets take no key item, so set number and item number can differ. With 3, 0 and 5
        // elements in sets 0 to 2, setMask becomes 5 (bits 0 and 2), and key item 1 belongs to set
        // 2.
        const __vkDescriptorSetLayout &sl = layout->sets[s].layout;
        const uint32_t n = sl.descriptorCount;
        vp->elementCounts[s] = n;
        if (n == 0)
            continue;
        vp->keyMasks[s] = static_cast<uint32_t *>(alloc(b.a, n, 4));
        vp->textureUsage[s] = static_cast<uint32_t *>(alloc(b.a, n, 4));
        vp->texelBufferCodes[s] = static_cast<uint32_t *>(alloc(b.a, n, 4));
        // A partial failure frees nothing here: each array is already stored in the chip part, and
        // releaseSets frees whatever exists when the creation is abandoned.
        if (vp->keyMasks[s] == nullptr || vp->textureUsage[s] == nullptr ||
            vp->texelBufferCodes[s] == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        // The format-code arrays from here on exist just for sets that hold the matching
        // descriptor type. Elsewhere the pointer stays null, so a reader has to check it before
        // indexing.
        if (sl.storageImageCount != 0 &&
            (vp->storageImageCodes[s] = static_cast<uint32_t *>(alloc(b.a, n, 4))) == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        if (sl.samplerCount != 0) {
            vp->sampledImageCodes[s] = static_cast<uint32_t *>(alloc(b.a, n, 4));
            vp->combinedSamplerCodes[s] = static_cast<uint32_t *>(alloc(b.a, n, 4));
            vp->samplerPairs[s] =
                static_cast<varno5_samplerPair *>(alloc(b.a, n, sizeof(varno5_samplerPair)));
            if (vp->sampledImageCodes[s] == nullptr || vp->combinedSamplerCodes[s] == nullptr ||
                vp->samplerPairs[s] == nullptr)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        if (sl.storageTexelBufferCount != 0 &&
            (vp->storageTexelBufferCodes[s] = static_cast<uint32_t *>(alloc(b.a, n, 4))) == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        vp->setMask |= 1u << s;
        b.keyData[vp->keyItemCount] = vp->keyMasks[s];
        b.keySizes[vp->keyItemCount] = n * VARNO5_KEY_ELEMENT_BYTES;
        ++vp->keyItemCount;
    }
    // Records where the set items end. Items that buildLinks appends later, for dynamic topology,
    // front face and depth bounds, have indices from this value up.
    vp->setItemCount = vp->keyItemCount;
    return VK_SUCCESS;
}

/* Attachment analysis: formats, write masks and blending of the colour
 * attachments, and which of them need an output conversion. */
void analyseAttachments(Build &b, const VkGraphicsPipelineCreateInfo *info) {
    varno5_pipeline *vp = b.vp;
    __vkPipeline *p = b.pipe;
    // Starts from no colour writes, and a single attachment with a non-zero write mask clears it.
    // With rasterizer discard or no blend state the function leaves with this value and with no
    // attachments recorded.
    vp->noColorWrites = 1;
    if (p->rasterizerDiscardEnable || info->pColorBlendState == nullptr)
        return;
    uint32_t formats[VARNO5_MAX_COLOR_TARGETS] = {};
    uint32_t slots[VARNO5_MAX_COLOR_TARGETS] = {};
    uint32_t count = 0;
    const auto *rp = __vk_FromHandle<__vkRenderPass>(p->renderPass);
    if (rp != nullptr && p->subpass < rp->subpassCount) {
        const __vkSubpass &sp = rp->subpasses[p->subpass];
        for (uint32_t i = 0; i < sp.colorCount && count < VARNO5_MAX_COLOR_TARGETS; ++i) {
            const uint32_t at = sp.colorAttachments[i];
            // Unused attachments are skipped and the rest packed together, with the original slot
            // kept beside each format. For colour references {2, unused, 0} this gives count 2 and
            // slots {0, 2}; index 1 of the packed arrays is then output location 2.
            if (at == VK_ATTACHMENT_UNUSED || at >= rp->attachmentCount)
                continue;
            formats[count] = rp->attachments[at].format;
            slots[count++] = i;
        }
    } else if (p->rendering != nullptr) {
        for (uint32_t i = 0;
             i < p->rendering->colorAttachmentCount && count < VARNO5_MAX_COLOR_TARGETS; ++i) {
            if (p->rendering->pColorAttachmentFormats[i] == VK_FORMAT_UNDEFINED)
                continue;
            formats[count] = p->rendering->pColorAttachmentFormats[i];
            slots[count++] = i;
        }
    }
    const VkSampleCountFlagBits samples = info->pMultisampleState != nullptr
                                              ? info->pMultisampleState->rasterizationSamples
                                              : VK_SAMPLE_COUNT_1_BIT;
    uint32_t smallSingle = 0;
    for (uint32_t a = 0; a < count; ++a) {
        uint32_t resident = varno5_residentFormat(b.dev, static_cast<VkFormat>(formats[a]));
        const __vkFormatInfo *fi = __vk_GetVkFormatInfo(static_cast<VkFormat>(resident));
        /* Without multisampled wide formats (the device's wide-format MSAA
         * flag, feature 0x22B.7) a 4-sample 64-bit target is stored in its
         * two-part form, in a render pass as with dynamic rendering: the
         * program's output is split between both parts. */
        static const uint32_t kWide[6] = {
            VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SFLOAT,
            VK_FORMAT_R32G32_UINT,       VK_FORMAT_R32G32_SINT,       VK_FORMAT_R32G32_SFLOAT};
        static const uint32_t kTwoPart[6] = {HW_INTERNAL_FORMAT_R16G16B16A16_UINT_TWO_PART,
                                             HW_INTERNAL_FORMAT_R16G16B16A16_SINT_TWO_PART,
                                             HW_INTERNAL_FORMAT_R16G16B16A16_SFLOAT_TWO_PART,
                                             HW_INTERNAL_FORMAT_R32G32_UINT_TWO_PART,
                                             HW_INTERNAL_FORMAT_R32G32_SINT_TWO_PART,
                                             HW_INTERNAL_FORMAT_R32G32_SFLOAT_TWO_PART};
        // For example, a 4-sample R16G16B16A16_SFLOAT target on a device without the feature takes
        // the SFLOAT two-part format. The format info is fetched again, because the bit and part
        // counts read below must describe the form really stored.
        if (samples == VK_SAMPLE_COUNT_4_BIT &&
            varno5_feature(b.dev->row3d, HW_FEATURE_DEVICE_SWITCH_A) == 0 &&
            fi->words[__VK_FI_BITS] == 64)
            for (uint32_t k = 0; k < 6; ++k)
                if (resident == kWide[k]) {
                    resident = kTwoPart[k];
                    fi = __vk_GetVkFormatInfo(static_cast<VkFormat>(resident));
                }
        const uint32_t bits = fi->words[__VK_FI_BITS];
        // A part count of 0 in the format table stands for an ordinary one-part format.
        const uint32_t parts = fi->words[__VK_FI_PARTS] != 0 ? fi->words[__VK_FI_PARTS] : 1;
        /* The attachment's output location is its colour slot: a slot
         * after an unused one keeps its number. */
        vp->attachments[a] = {resident, slots[a], 0, parts};
        /* What the state helpers read of the attachment (the blend
         * constants are written per target): its format and its parts'
         * output location. */
        varno5_colorTarget &target = vp->state.colorTargets[a];
        // The state helpers get the format the application named, whereas vp->attachments keeps
        // the resident one that the conversion function is chosen by.
        target.format = static_cast<VkFormat>(formats[a]);
        target.locationCount = std::min(parts, VARNO5_MAX_TARGET_LOCATIONS);
        for (uint32_t l = 0; l < target.locationCount; ++l)
            target.locations[l] = slots[a];
        // Blend state is indexed by colour slot, not by the packed index. A slot beyond the blend
        // state's attachment count leaves the write and blend flags as they are.
        const uint32_t blendIndex = slots[a];
        if (blendIndex < info->pColorBlendState->attachmentCount &&
            info->pColorBlendState->pAttachments != nullptr) {
            const VkPipelineColorBlendAttachmentState &bs =
                info->pColorBlendState->pAttachments[blendIndex];
            if (bs.colorWriteMask != 0)
                vp->noColorWrites = 0;
            if (bs.colorWriteMask != 0xF)
                vp->partialWrites = 1;
            if (bs.blendEnable)
                vp->blending = 1;
        }
        if (bits <= 16)
            vp->smallAttachment = 1;
        if (bits == 8 && samples < 2)
            ++smallSingle;
        // Formats 70, 77 and 91 are R16_UNORM, R16G16_UNORM and R16G16B16A16_UNORM. They need the
        // output conversion even when stored in one part, as does each format with several parts.
        // The mask bit is the packed index, which buildLinks and create use again.
        if (parts > 1 || resident == 70 || resident == 77 || resident == 91) {
            vp->convertedAttachments |= 1u << a;
            ++vp->convertedCount;
        }
    }
    // Set when some, but not all, attachments are 8-bit single-sample ones: 1 of 3 sets it, while
    // 0 of 3 and 3 of 3 do not.
    vp->mixed8BitAttachments = smallSingle != 0 && smallSingle != count;
    vp->colorOutputPresent = count != 0 && !vp->noColorWrites;
    vp->state.colorTargetCount = count;
    vp->state.outputAnalysis = vp->colorOutputPresent;
}

/* The specialisation nodes of a stage, in map-entry order: 0, -1 when a
 * node cannot be allocated, -2 for an entry outside the data (the nodes
 * made so far are freed either way). */
int32_t setSpecConstantList(const VkAllocationCallbacks *a,
                            const VkPipelineShaderStageCreateInfo *stage, tscSPEC_LIST *list) {
    const VkSpecializationInfo *si = stage->pSpecializationInfo;
    if (si == nullptr || si->mapEntryCount == 0)
        return 0;
    // Appends through a pointer to the last link, which keeps map-entry order without walking the
    // list. It relies on list->first being null on entry, as startStage leaves it.
    tscSPEC_NODE **tail = &list->first;
    for (uint32_t i = 0; i < si->mapEntryCount; ++i) {
        // The offset is compared first, so the subtraction in the size test cannot wrap. With 12
        // bytes of data, offset 8 and size 4 pass, offset 8 and size 8 fail (8 > 4), and offset 13
        // fails at once.
        const VkSpecializationMapEntry &e = si->pMapEntries[i];
        /* An entry outside the data would make the back end read past it:
         * the stage cannot be specialised (-2). */
        if (si->pData == nullptr || e.offset > si->dataSize || e.size > si->dataSize - e.offset) {
            freeSpecNodes(a, list);
            return -2;
        }
        auto *n = static_cast<tscSPEC_NODE *>(alloc(a, 1, sizeof(tscSPEC_NODE)));
        if (n == nullptr) {
            freeSpecNodes(a, list);
            return -1;
        }
        n->constantId = e.constantID;
        n->size = static_cast<uint32_t>(e.size);
        // The node borrows the application's data instead of copying it, so the list is usable
        // just while the creation call runs.
        n->data = static_cast<const uint8_t *>(si->pData) + e.offset;
        *tail = n;
        tail = &n->next;
    }
    return 0;
}

/* The render-target info of the fragment stage (all zero with dynamic
 * rendering). */
VkResult buildRenderTargetInfo(Build &b) {
    // The three allocations belong to Build, so a failure part-way can simply return;
    // freeStageTemporaries frees what was made.
    b.rt = static_cast<tscRENDER_TARGET_INFO *>(alloc(b.a, 1, sizeof(tscRENDER_TARGET_INFO)));
    if (b.rt == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    const auto *rp = __vk_FromHandle<__vkRenderPass>(b.pipe->renderPass);
    // With dynamic rendering there is no render pass, and the zeroed record tells the back end of
    // no attachments and no subpasses.
    if (rp == nullptr)
        return VK_SUCCESS;
    if (rp->attachmentCount != 0) {
        b.rtAttachments = static_cast<tscRT_ATTACHMENT *>(
            alloc(b.a, rp->attachmentCount, sizeof(tscRT_ATTACHMENT)));
        if (b.rtAttachments == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // Decides about the second format group below: those formats are marked with kind 1 just when
    // this query answers no.
    const bool ldst = tscQueryImgLdStSuppport(&b.dev->physicalDevice->hwCaps, 1) != 0;
    for (uint32_t i = 0; i < rp->attachmentCount; ++i) {
        const __vkAttachment &at = rp->attachments[i];
        // The sample count is tested first, so a multisampled D16 attachment gets 3 and not 1. A
        // single-sample attachment outside both format groups keeps 0.
        uint32_t kind = 0;
        const uint32_t f = at.format;
        if (at.samples >= 2)
            kind = 3;
        else if (f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_X8_D24_UNORM_PACK32 ||
                 f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_A1R5G5B5_UNORM_PACK16 ||
                 f == VK_FORMAT_R8G8B8A8_SRGB || f == VK_FORMAT_B8G8R8A8_SRGB ||
                 f == VK_FORMAT_A8B8G8R8_SRGB_PACK32 || f == VK_FORMAT_A2R10G10B10_UNORM_PACK32 ||
                 f == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || f == VK_FORMAT_A2B10G10R10_UINT_PACK32)
            kind = 1;
        else if (!ldst && (f == VK_FORMAT_R16G16B16A16_UINT || f == VK_FORMAT_R16G16B16A16_SINT ||
                           f == VK_FORMAT_R16G16B16A16_SFLOAT || f == VK_FORMAT_R32G32B32A32_UINT ||
                           f == VK_FORMAT_R32G32B32A32_SINT || f == VK_FORMAT_R32G32B32A32_SFLOAT ||
                           f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_S8_UINT))
            kind = 1;
        /* The compiler image format codes come from the image-format table,
         * which this layer does not have yet: 0 means no row. */
        b.rtAttachments[i] = {0, kind};
    }
    if (rp->subpassCount != 0) {
        // 24 bytes are the six 32-bit input attachment indices of one subpass; stageKey hashes the
        // array with the same stride.
        b.rtInputs = static_cast<uint32_t(*)[6]>(alloc(b.a, rp->subpassCount, 24));
        if (b.rtInputs == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // Each row has exactly six entries. A subpass with two inputs gets both indices followed by
    // four VK_ATTACHMENT_UNUSED, and inputs past the sixth are not passed on.
    for (uint32_t s = 0; s < rp->subpassCount; ++s)
        for (uint32_t k = 0; k < 6; ++k)
            b.rtInputs[s][k] = k < rp->subpasses[s].inputCount
                                   ? rp->subpasses[s].inputAttachments[k]
                                   : VK_ATTACHMENT_UNUSED;
    b.rt->attachmentCount = rp->attachmentCount;
    b.rt->attachments = b.rtAttachments;
    b.rt->subpassCount = rp->subpassCount;
    b.rt->inputAttachments = b.rtInputs;
    return VK_SUCCESS;
}

/* The cache key of a stage: stage bit, SPIR-V, entry name, specialisation
 * data and, for the fragment stage, the multisampled flag. */
void stageKey(const Build &b, const VkPipelineShaderStageCreateInfo *st, const __vkShaderModule *m,
              uint8_t key[16]) {
    // Needs a prepared stage: the decode and compile records, the stage layout and, for a fragment
    // stage, the render-target info must be filled in before the key is taken.
    const __vkPipeline *p = b.pipe;
    qxsHASH_MD5CTX ctx;
    qxsHASH_MD5Init(&ctx);
    const uint32_t bit = st->stage;
    qxsHASH_MD5Update(&ctx, &bit, 4);
    qxsHASH_MD5Update(&ctx, m->code, m->codeSize);
    qxsHASH_MD5Update(&ctx, st->pName, strlen(st->pName));
    if (st->pSpecializationInfo != nullptr && st->pSpecializationInfo->pData != nullptr)
        qxsHASH_MD5Update(&ctx, st->pSpecializationInfo->pData, st->pSpecializationInfo->dataSize);
    if (st->stage == VK_SHADER_STAGE_FRAGMENT_BIT) {
        // Graphics stages are compiled with a different option word for multisampled pipelines,
        // and the fragment stage also gets the flag itself into its key.
        const uint32_t ms = p->multisampled;
        qxsHASH_MD5Update(&ctx, &ms, 4);
    }
    /* Then every other input of the decode and compile, so that a stage
     * compiled for another layout, render target, subpass or option set is
     * never taken for this one: decode flags, patch control points,
     * subpass, the extra decode word, the compile option and optimisation
     * words, the stage's bindings and ranges, and the render-target info. */
    const uint32_t words[4] = {b.dp.flags, b.dp.patchControlPoints, b.dp.subpass, b.dp.extra};
    qxsHASH_MD5Update(&ctx, words, sizeof words);
    const uint64_t options[2] = {b.cp.options, b.cp.optimize};
    qxsHASH_MD5Update(&ctx, options, sizeof options);
    // Layout and render target are hashed by content, because their addresses in the records
    // differ from one creation to the next and would defeat each lookup.
    const tscSTAGE_RES_LAYOUT &l = b.stageLayout;
    if (l.bindingCount != 0)
        qxsHASH_MD5Update(&ctx, l.bindings, l.bindingCount * sizeof(tscSTAGE_BINDING));
    if (l.rangeCount != 0)
        qxsHASH_MD5Update(&ctx, l.ranges, l.rangeCount * sizeof(tscSTAGE_RANGE));
    if (b.rt != nullptr) {
        if (b.rt->attachmentCount != 0)
            qxsHASH_MD5Update(&ctx, b.rt->attachments,
                              b.rt->attachmentCount * sizeof(tscRT_ATTACHMENT));
        if (b.rt->subpassCount != 0)
            qxsHASH_MD5Update(&ctx, b.rt->inputAttachments, b.rt->subpassCount * 24u);
    }
    qxsHASH_MD5Final(&ctx, key);
}

/* What the decode and compile records of every stage share: the entry
 * name and specialisation list, the module's words, the base decode flags
 * and the stage's resource layout; badShader is the failure of a
 * specialisation entry outside its data. */
VkResult startStage(Build &b, const VkPipelineShaderStageCreateInfo *st, const __vkShaderModule *m,
                    uint32_t slot, VkResult badShader) {
    // The name is copied with its terminator and stored in Build, where both the decode step and
    // the specialisation list refer to it until the stage's temporaries are freed.
    const size_t len = strlen(st->pName);
    b.name = static_cast<char *>(alloc(b.a, 1, len + 1));
    if (b.name == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    memcpy(b.name, st->pName, len + 1);
    // Starts an empty list for this slot, which setSpecConstantList needs because it appends from
    // list->first. Any nodes of an earlier stage must have been freed by now.
    b.spec = {b.name, slot, 0, nullptr};
    const int32_t specStatus = setSpecConstantList(b.a, st, &b.spec);
    if (specStatus != 0)
        return specStatus == -2 ? badShader : VK_ERROR_OUT_OF_HOST_MEMORY;
    tscDECODE_PARAMS &dp = b.dp;
    // Clearing the record keeps the render target, subpass and extra word of the previous stage
    // from carrying over into this one.
    dp = {};
    dp.code = reinterpret_cast<uint64_t>(m->code);
    dp.codeSize = static_cast<uint32_t>(m->codeSize);
    dp.specList = reinterpret_cast<uint64_t>(&b.spec);
    dp.flags = TSC_DECODE_BASE;
    if (varno5_feature(b.dev->row3d, HW_FEATURE_TEXTURE_DESC_EXT))
        dp.flags |= TSC_DECODE_FEATURE_1000;
    if (varno5_helper_createTscShaderResLayout(b.pipe, b.vp->resourceLayout, slot,
                                               &b.stageLayout) != 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The layout and the list are passed by address, so they must stay alive until the stage is
    // compiled or found in the cache.
    dp.resLayout = reinterpret_cast<uint64_t>(&b.stageLayout);
    return VK_SUCCESS;
}

/* The compile record of a prepared stage with the given option word and
 * the module's compile flags. */
void compileParams(Build &b, uint64_t options, const __vkShaderModule *m) {
    tscCOMPILE_PARAMS &cp = b.cp;
    // Clears the record of the previous stage. The shader field stays 0 until compileStage has a
    // decoded shader to put there.
    cp = {};
    cp.version = 10;
    cp.applicationId = __vki_DeviceApplicationId(b.dev);
    cp.context = reinterpret_cast<uint64_t>(&b.dev->physicalDevice->hwCaps);
    // The module may be shared between threads that create pipelines, so its flags are read
    // atomically. Relaxed order is enough, since no other data depends on the value. The resulting
    // word is part of the cache key.
    cp.options = options | __atomic_load_n(&m->compileFlags, __ATOMIC_RELAXED) |
                 (b.dev->imageRobustness != 0 ? kOptionImageRobustness : 0ull);
    // The application's request to disable optimisation gives an optimisation word of 0; the word
    // is part of the cache key, so the two forms of a stage are kept apart.
    cp.optimize =
        (b.pipe->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT) ? 0 : VARNO5_OPTIMIZE_ALL;
    cp.resLayout = reinterpret_cast<uint64_t>(&b.stageLayout);
}

/* The decode and compile records of a stage with what they point to (the
 * entry name, specialisation list, stage layout and render-target info). */
VkResult prepareStage(Build &b, const VkGraphicsPipelineCreateInfo *info,
                      const VkPipelineShaderStageCreateInfo *st, const __vkShaderModule *m,
                      uint32_t slot) {
    // Fills in what graphics stages need beyond startStage. On a failure the pieces made so far
    // stay in Build for createChipPipeline to free.
    __vkDevice *dev = b.dev;
    __vkPipeline *p = b.pipe;
    VkResult r = startStage(b, st, m, slot, VK_ERROR_INVALID_SHADER_NV);
    if (r != VK_SUCCESS)
        return r;
    tscDECODE_PARAMS &dp = b.dp;
    // The domain origin concerns the two tessellation stages alone. Without the chained structure,
    // or with the upper-left origin, the flag stays clear.
    if (slot == 1 || slot == 2) {
        const auto *dom =
            info->pTessellationState == nullptr
                ? nullptr
                : __vki_FindInChain<VkPipelineTessellationDomainOriginStateCreateInfo>(
                      info->pTessellationState->pNext,
                      VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO);
        if (dom != nullptr && dom->domainOrigin == VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT)
            dp.flags |= TSC_DECODE_DOMAIN_LOWER_LEFT;
    }
    if (slot == 4 && p->rendering != nullptr)
        dp.flags |= TSC_DECODE_DYNAMIC_RENDERING;
    dp.patchControlPoints = p->patchControlPoints;
    dp.preDecoded = reinterpret_cast<uint64_t>(m->decoded);
    // Render-target info is built for the fragment stage only. For the other slots dp.renderTarget
    // stays 0 and b.rt null, so their cache keys do not depend on the render pass attachments.
    if (slot == 4) {
        if ((r = buildRenderTargetInfo(b)) != VK_SUCCESS)
            return r;
        dp.renderTarget = reinterpret_cast<uint64_t>(b.rt);
    }
    dp.subpass = p->subpass;
    if (slot == 3 && b.vp->texelBufferFlag && __vki_DeviceApplicationId(dev) == 50)
        dp.extra = 34;
    // This has to follow the decode fields and the layout only in so far as it stores the layout's
    // address; the option word differs between multisampled and single-sample pipelines.
    compileParams(b, p->multisampled ? VARNO5_COMPILE_OPTIONS_MULTI : VARNO5_COMPILE_OPTIONS_SINGLE,
                  m);
    return VK_SUCCESS;
}

/* Decodes and compiles one prepared stage (cache miss). */
VkResult compileStage(Build &b, uint32_t slot, VkShader **out) {
    __vkDevice *dev = b.dev;
    const uint32_t appId = b.cp.applicationId;
    // The holder takes over the decoded shader, and the compiler then works on that same object.
    // On success the holder given out therefore contains the compiled stage.
    tscSTAGE_SHADER *decoded = nullptr;
    if (qxSPV_Decode(&b.dp, &decoded) != 0)
        return VK_ERROR_INVALID_SHADER_NV;
    VkShader *h = varno5_CreateVkShader(decoded);
    if (h == nullptr) {
        tscDestroyStageShader(decoded);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The decoded form is copied before compiling, because tscCompileShader is given the original.
    // The copy belongs to the chip part, even if the compile then fails. On a cache hit this
    // function does not run and the slot stays null.
    b.vp->decodedStages[slot] = varno5_CopyVkShader(h);
    if (b.vp->decodedStages[slot] == nullptr) {
        varno5_ReleaseVkShader(h);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    tscCOMPILE_PARAMS &cp = b.cp;
    cp.shader = reinterpret_cast<uint64_t>(decoded);
    // Both conditions must hold: application 117 on an unlisted chip, or another application on a
    // listed chip, takes the shared path.
    const bool toggle = (appId == 117 || appId == 50) && optionChip(dev);
    int32_t status;
    if (toggle) {
        // Exclusive ownership covers setting the option, the compile and the reset, and ends after
        // the reset with this block. Compiles holding the lock in shared mode therefore do not run
        // while the option is set.
        std::unique_lock<std::shared_mutex> lock(g_optionLock);
        qxOPT_SetFeature(kCompileFeature);
        status = tscCompileShader(&cp, 0);
        qxOPT_ResetFeature(kCompileFeature);
    } else {
        // Ordinary compiles may run side by side here; they exclude just the compiles that change
        // the process-wide option.
        std::shared_lock<std::shared_mutex> lock(g_optionLock);
        status = tscCompileShader(&cp, 0);
    }
    if (status != 0) {
        // The holder owns the decoded shader, so this one release frees both.
        varno5_ReleaseVkShader(h);
        return VK_ERROR_INVALID_SHADER_NV;
    }
    *out = h;
    return VK_SUCCESS;
}

/* A stage a cache lookup missed: the creation and the stage slot. */
struct StageCompile {
    // Points at the Build on the creating thread's stack. The record itself lives in fetchStage,
    // so it is valid only during the fetch call it is passed to.
    Build *b;
    uint32_t slot;
};

/* The cache's compile: decodes and compiles the prepared stage and gives
 * the size of its binary. */
VkResult cacheCompile(void *context, void **holder, uint32_t *binarySize) {
    const StageCompile *c = static_cast<const StageCompile *>(context);
    *holder = nullptr;
    // Works in a local so that *holder stays null unless both the compile and the size query
    // succeed. A stage whose size cannot be determined is released and counts as a failed compile.
    VkShader *h = nullptr;
    const VkResult r = compileStage(*c->b, c->slot, &h);
    if (r != VK_SUCCESS)
        return r;
    if (tscQueryShaderBinarySize(h->shader, binarySize) != 0) {
        varno5_ReleaseVkShader(h);
        return VK_ERROR_INVALID_SHADER_NV;
    }
    *holder = h;
    return VK_SUCCESS;
}

// The order of the entries must follow the fields of __vkPipelineCacheStageOps: compile, save,
// load, reference, release. The table holds no state, so one copy serves all devices.
const __vkPipelineCacheStageOps kCacheStageOps = {cacheCompile, cacheSave, cacheLoad, cacheRef,
                                                  cacheRelease};

/* The prepared stage of slot: through the cache when there is one (found,
 * or compiled and entered under key; *hit tells which), else compiled. */
VkResult fetchStage(Build &b, __vkPipelineCache *cache, const uint8_t key[16], uint32_t slot,
                    VkShader **out, bool *hit) {
    *hit = false;
    // Without a cache the key is not read, which is why the callers may leave it zeroed, and *hit
    // stays false.
    if (cache == nullptr)
        return compileStage(b, slot, out);
    // Carries the Build and slot through the cache to cacheCompile. The stage must be prepared
    // already, since that callback decodes and compiles from the records in Build.
    StageCompile c{&b, slot};
    void *h = nullptr;
    uint32_t found = 0;
    const VkResult r = __vkPipelineCacheFetch(cache, key, slot, &c, &h, &found);
    *out = static_cast<VkShader *>(h);
    *hit = found != 0;
    return r;
}

/* The device's empty fragment shader as a module of its own words. */
const __vkShaderModule &internalModule() {
    // Built once on first use; C++ makes this initialisation safe when several threads arrive
    // together. The members not set here are zero, so the module has no pre-decoded form and no
    // compile flags of its own.
    static const __vkShaderModule m = [] {
        __vkShaderModule x{};
        x.codeSize = sizeof __vkInternalFragmentShader;
        x.code = const_cast<uint32_t *>(__vkInternalFragmentShader);
        return x;
    }();
    return m;
}

/* The stages: from the cache or compiled, each with a link copy. */
VkResult buildStages(Build &b, const VkGraphicsPipelineCreateInfo *info, bool depthBounds,
                     uint32_t *hits, uint32_t *stages) {
    __vkPipeline *p = b.pipe;
    __vkPipelineCache *cache = __vk_FromHandle<__vkPipelineCache>(p->cache);
    VkPipelineShaderStageCreateInfo extra{};
    uint32_t total = info->stageCount;
    // The depth-bounds test is a library function linked into the fragment stage, so a vertex-only
    // pipeline that needs it gets an empty fragment stage. This happens for static and dynamic
    // bounds, provided there is a depth attachment.
    if (info->stageCount == 1 && info->pStages[0].stage == VK_SHADER_STAGE_VERTEX_BIT &&
        p->hasDepth && depthBounds) {
        extra.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        extra.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        extra.pName = "main";
        total = 2;
    }
    *stages = total;
    VkPipelineCreationFeedback *fb = nullptr;
    uint32_t fbCount = 0;
    if (p->feedback != nullptr && p->feedback->pipelineStageCreationFeedbackCount != 0) {
        fb = p->feedback->pPipelineStageCreationFeedbacks;
        fbCount = p->feedback->pipelineStageCreationFeedbackCount;
    }
    for (uint32_t i = 0; i < total; ++i) {
        const VkPipelineShaderStageCreateInfo *st =
            i < info->stageCount ? &info->pStages[i] : &extra;
        uint64_t start = 0;
        qxoOS_GetTime(&start);
        const int32_t slot = slotOfStage(st->stage);
        if (slot < 0)
            return VK_ERROR_INCOMPATIBLE_DRIVER;
        const __vkShaderModule *m = i < info->stageCount
                                        ? __vk_FromHandle<__vkShaderModule>(st->module)
                                        : &internalModule();
        // The last test rejects a second stage of the same kind: its slot was filled by the first,
        // and overwriting it would lose that reference.
        if (m == nullptr || st->pName == nullptr || b.vp->compiledStages[slot] != nullptr)
            return VK_ERROR_INVALID_SHADER_NV;
        VkResult r = prepareStage(b, info, st, m, static_cast<uint32_t>(slot));
        if (r != VK_SUCCESS)
            return r;
        // The key is computed after prepareStage because it covers the records filled there, and
        // it is skipped when there is no cache to look in.
        uint8_t key[16] = {};
        if (cache != nullptr)
            stageKey(b, st, m, key);
        VkShader *h = nullptr;
        bool hit = false;
        r = fetchStage(b, cache, key, static_cast<uint32_t>(slot), &h, &hit);
        if (hit)
            ++*hits;
        // Freed on success and failure alike, and before the next stage overwrites the pointers in
        // Build, which would otherwise leak.
        b.freeStageTemporaries();
        // Stored before the result is checked, so that a holder returned along with an error is
        // still released with the chip part.
        if (h != nullptr)
            b.vp->compiledStages[slot] = h;
        if (r != VK_SUCCESS)
            return r;
        // The linker gets this copy, while compiledStages keeps its own reference to the holder
        // that came from the cache or the compiler.
        b.linkCopies[slot] = varno5_CopyVkShader(h);
        if (b.linkCopies[slot] == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        // Feedback goes to the application's own stages; the added fragment stage has no entry,
        // and a shorter feedback array is not overrun.
        if (fb != nullptr && i < fbCount && i < info->stageCount) {
            uint64_t end = 0;
            qxoOS_GetTime(&end);
            fb[i].flags = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
            if (hit)
                fb[i].flags |= VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
            // Vulkan wants nanoseconds. The factor takes the clock's unit as microseconds, so a
            // difference of 250 is reported as 250000.
            fb[i].duration = (end - start) * 1000u;
        }
    }
    return VK_SUCCESS;
}

// Clears the entry first, so function, arguments and parameters are 0 unless the caller sets them
// afterwards. Setting them before this call would lose them. All entries made here apply to the
// fragment stage.
void fillLink(tscLIBRARY_LINK *e, void *library, uint32_t mode) {
    memset(e, 0, sizeof *e);
    e->kind = 4;
    e->library = reinterpret_cast<uint64_t>(library);
    e->one = 1;
    e->mode = mode;
    e->stageMask = VK_SHADER_STAGE_FRAGMENT_BIT;
}

/* The library link entries (step order: conversions, topology or front
 * face, depth bounds) and the matching key items. */
VkResult buildLinks(Build &b, bool staticDepthBounds, bool dynamicDepthBounds) {
    varno5_pipeline *vp = b.vp;
    __vkPipeline *p = b.pipe;
    // The patch library belongs to the device's chip module; without a module the entries carry a
    // null library.
    void *library = b.dev->chipModule != nullptr ? b.dev->chipModule->patchLibrary : nullptr;
    // The array is allocated at its full size even if no link is needed. It belongs to the chip
    // part rather than to Build, and is freed in releasePipeline.
    vp->libraryLinks = static_cast<tscLIBRARY_LINK *>(
        alloc(b.a, VARNO5_MAX_LIBRARY_LINKS, sizeof(tscLIBRARY_LINK)));
    if (vp->libraryLinks == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    const qxsCHIP_FEATURE_RECORD *row = b.dev->row3d;
    // True if the device has the first feature, or both of the other two; one of those alone is
    // not enough.
    const uint32_t texldU =
        varno5_feature(row, HW_FEATURE_TEXLD_U) || (varno5_feature(row, HW_FEATURE_TEXLD_U_ALT) &&
                                                    varno5_feature(row, HW_FEATURE_TEXLD_U_PAIR));
    uint32_t n = 0;
    // Walks the mask by packed attachment index. Each converted attachment gets its own entry, so
    // two targets of the same format give two links with different locations.
    for (uint32_t a = 0; a < VARNO5_MAX_COLOR_TARGETS; ++a) {
        if (!(vp->convertedAttachments & (1u << a)))
            continue;
        tscLIBRARY_LINK *e = &vp->libraryLinks[n++];
        fillLink(e, library, VARNO5_LINK_COLOR_CONVERT);
        // Kind 1 is the output conversion. View type 0 and the null outputs are passed because the
        // choice depends on the format and the row's numbers are not needed here.
        e->function = varno5_helper_patchFuc(vp->attachments[a].residentFormat, 1, 0, nullptr,
                                             nullptr, nullptr, texldU);
        e->arg0 = vp->attachments[a].location;
        e->arg1 = vp->attachments[a].partCount;
    }
    const uint32_t dyn = p->dynamicStateMask;
    const bool dynTopology = (dyn & __VK_DYNAMIC_PRIMITIVE_TOPOLOGY) != 0;
    const bool dynFront = (dyn & __VK_DYNAMIC_FRONT_FACE) != 0;
    // Static topology is resolved here: a triangle list with clockwise front adds nothing, the
    // same list with counter-clockwise front adds the CCW link, and a point list adds the
    // non-triangle link whatever the front face is. Dynamic topology adds no link and is left to
    // the key items below.
    if (!dynTopology) {
        if (triangleTopology(p->topology)) {
            if (!dynFront && p->frontFace != VK_FRONT_FACE_CLOCKWISE)
                fillLink(&vp->libraryLinks[n++], library, VARNO5_LINK_CCW_FRONT);
        } else {
            fillLink(&vp->libraryLinks[n++], library, VARNO5_LINK_NON_TRIANGLE);
        }
    }
    if (staticDepthBounds && p->hasDepth) {
        // The parameters live in the chip part because the link entry keeps a pointer to them, and
        // the entries outlast this function. The float bounds are copied bit for bit into the
        // value field.
        vp->depthBoundsParams[0].name = "minDepthBound";
        memcpy(vp->depthBoundsParams[0].value, &p->depthStencil.minDepthBounds, 4);
        vp->depthBoundsParams[0].type = 2;
        vp->depthBoundsParams[1].name = "maxDepthBound";
        memcpy(vp->depthBoundsParams[1].value, &p->depthStencil.maxDepthBounds, 4);
        vp->depthBoundsParams[1].type = 2;
        tscLIBRARY_LINK *e = &vp->libraryLinks[n++];
        fillLink(e, library, VARNO5_LINK_DEPTH_BOUNDS);
        e->function = VARNO5_PATCH_DEPTH_BOUND_TEST;
        e->arg0 = 1;
        e->paramCount = 2;
        e->params = vp->depthBoundsParams;
        vp->depthBoundsPatch = 1;
    }
    vp->libraryLinkCount = n;
    /* Key items of the draw-time state; all zero at creation. */
    const uint32_t items = dynTopology ? 2u : dynFront ? 1u : 0u;
    for (uint32_t k = 0; k < items; ++k) {
        b.keyData[vp->keyItemCount] = &b.zeroItems[vp->keyItemCount];
        b.keySizes[vp->keyItemCount++] = 4;
    }
    // Follows the topology items, so its index depends on them. The item is 8 bytes, the full
    // width of one zeroItems slot.
    if (dynamicDepthBounds && p->hasDepth) {
        b.keyData[vp->keyItemCount] = &b.zeroItems[vp->keyItemCount];
        b.keySizes[vp->keyItemCount++] = 8;
    }
    return VK_SUCCESS;
}

VkResult link(Build &b) {
    varno5_pipeline *vp = b.vp;
    __vkPipeline *p = b.pipe;
    __vkDevice *dev = b.dev;
    const uint32_t appId = __vki_DeviceApplicationId(dev);
    tscLINK_PARAMS lp{};
    lp.version = 10;
    lp.applicationId = appId;
    // With a non-zero back-end option word this is the address of the scratch record in Build,
    // which stays valid across the link call.
    lp.context = b.compilerContext();
    uint64_t options =
        (p->multisampled ? VARNO5_COMPILE_OPTIONS_MULTI : VARNO5_COMPILE_OPTIONS_SINGLE) |
        kLinkOptionBits;
    // These applications get both switches; the tests below can add either one for other
    // applications or through instance settings.
    if (appId == 126 || appId == 127 || appId == 128)
        options |= kLinkDual16 | kLinkConstantRegisters;
    const __vkInstance *inst = dev->physicalDevice->instance;
    if (inst->dual16 != 0)
        options |= kLinkDual16;
    if (inst->useConstRegForUbo != 0 || appId == kAppConstantRegisters ||
        inst->processId == kProcessConstantRegisters)
        options |= kLinkConstantRegisters;
    if (dev->addressLimit)
        options |= kOptionAddressLimit;
    if (dev->imageRobustness != 0)
        options |= kOptionImageRobustness;
    // The structure type is checked as well as the depth attachment, so a depth-stencil state that
    // was not filled in does not set the bit.
    if (p->depthStencil.sType == VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO &&
        p->hasDepth)
        options |= kLinkDepthStencil;
    lp.options = options;
    lp.optimize =
        (p->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT) ? 0 : VARNO5_OPTIMIZE_ALL;
    // A tweak's link flags replace the whole optimisation word, even when the application asked
    // for optimisation to be disabled.
    if (vp->linkFlags != 0)
        lp.optimize = vp->linkFlags;
    lp.glslCaps = reinterpret_cast<uint64_t>(&dev->physicalDevice->glslCaps);
    lp.resLayout = reinterpret_cast<uint64_t>(vp->resourceLayout);
    // Slots without a stage are passed as 0. The linker receives the back-end shaders, not the
    // holders, so the link copies must stay alive during the call.
    for (uint32_t s = 0; s < VARNO5_STAGE_SLOTS; ++s)
        lp.shaders[s] =
            b.linkCopies[s] != nullptr ? reinterpret_cast<uint64_t>(b.linkCopies[s]->shader) : 0;
    // The list header is on the stack and is needed for this call alone; the entries it points to
    // belong to the chip part.
    tscLINK_LIST list{vp->libraryLinkCount, 0, vp->libraryLinks};
    lp.linkList = vp->libraryLinkCount != 0 ? reinterpret_cast<uint64_t>(&list) : 0;
    // The results go straight into the program instance. On a failure the instance still belongs
    // to Build and is finalised on the way out.
    varno5_tscprogram_instance *prog = b.program;
    if (tscLinkProgram(&lp, &prog->pep, &prog->hwStates) != 0)
        return VK_ERROR_INVALID_SHADER_NV;
    const auto *linked = static_cast<const tscLINKED_PROGRAM *>(prog->pep.entries);
    // Without a linked program the counts stay 0 from the allocation. create then finds no output
    // registers and allocates no descriptor word cache. The outputs are taken over as a pointer,
    // so they depend on the linked program staying alive.
    if (linked != nullptr) {
        prog->outputs = linked->outputs;
        prog->outputCount = linked->outputCount;
        prog->descriptorEntryCount = linked->descriptorEntryCount;
        prog->defaultUniformSize = linked->defaultUniformSize;
    }
    return VK_SUCCESS;
}

/* The variant table with the master under the all-zero key, and the key
 * masks; nothing for a pipeline without key items. */
VkResult enterVariants(Build &b) {
    varno5_pipeline *vp = b.vp;
    // No key items means no descriptor element and no dynamic state that could call for another
    // variant. Such a pipeline has no variant table, and releasePipeline then finalises the master
    // program directly.
    vp->noPatching = vp->keyItemCount == 0;
    if (vp->noPatching)
        return VK_SUCCESS;
    // Needs vp->masterProgram set and the item sizes complete, so it runs after prepareSets,
    // buildLinks and the handover of the program. The key masks are built only once the master is
    // entered.
    const VkResult r = varno5_variant_enterMaster(b.pipe, b.keySizes, vp->keyItemCount);
    if (r == VK_SUCCESS)
        varno5_pip_build_patchKeyMask(b.pipe);
    return r;
}

// Works on a partly prepared chip part too: the part was zero-filled, so arrays that were not
// allocated are null pointers.
void releaseSets(const VkAllocationCallbacks *a, varno5_pipeline *vp) {
    for (uint32_t s = 0; s < VARNO5_MAX_SETS; ++s) {
        __vki_HostFree(a, vp->keyMasks[s]);
        __vki_HostFree(a, vp->textureUsage[s]);
        __vki_HostFree(a, vp->texelBufferCodes[s]);
        __vki_HostFree(a, vp->storageImageCodes[s]);
        __vki_HostFree(a, vp->sampledImageCodes[s]);
        __vki_HostFree(a, vp->combinedSamplerCodes[s]);
        __vki_HostFree(a, vp->samplerPairs[s]);
        __vki_HostFree(a, vp->storageTexelBufferCodes[s]);
    }
}

/* Reports the pipeline's default uniform buffer memory to the device's
 * memory report (allocation or free event), when there is one. */
void reportDefaultUbo(__vkPipeline *pipe, const varno5_pipeline *vp,
                      VkDeviceMemoryReportEventTypeEXT event) {
    // Pipelines without a default uniform buffer are skipped for both events, so allocation and
    // free reports stay in pairs.
    if (pipe->device == nullptr || vp->privConsts.defaultUboMemory == VK_NULL_HANDLE)
        return;
    __vki_SetDeviceMemoryReport(
        pipe->device, __vk_FromHandle<__vkDeviceMemory>(vp->privConsts.defaultUboMemory),
        VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(__vk_ToHandle(pipe)), event);
}

/* Frees a chip part whatever stage it reached. */
void releasePipeline(__vkPipeline *pipe, varno5_pipeline *vp,
                     varno5_tscprogram_instance *unlisted) {
    // The order below matters: the memory is reported before it is released, the programs go
    // before the arrays, and the chip part itself goes last.
    if (vp == nullptr)
        return;
    const VkAllocationCallbacks *a = &pipe->allocator;
    varno5_tweak_releaseRow(pipe);
    // Must come before varno5_releasePrivConsts, because the report still needs the memory handle.
    reportDefaultUbo(pipe, vp, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    varno5_releasePrivConsts(pipe->device, &vp->privConsts);
    varno5_helper_destroyTscResLayout(pipe, vp->resourceLayout);
    vp->resourceLayout = nullptr;
    // Once a variant table exists, the master is entered in it and goes with it; finalising it
    // here as well would free it twice. Without a table, the master is finalised directly, and
    // null is accepted if the creation did not get that far.
    if (vp->variantTable != nullptr)
        varno5_variant_destroy(pipe);
    else
        varno5_finalizeProgram(a, vp->masterProgram);
    // A program that the creation had not yet handed over to the chip part. The comparison
    // prevents a second free if it is the master after all.
    if (unlisted != nullptr && unlisted != vp->masterProgram)
        varno5_finalizeProgram(a, unlisted);
    // Drops the pipeline's references. A compiled stage that the cache or another pipeline still
    // refers to survives this.
    for (uint32_t s = 0; s < VARNO5_STAGE_SLOTS; ++s) {
        varno5_ReleaseVkShader(vp->compiledStages[s]);
        varno5_ReleaseVkShader(vp->decodedStages[s]);
    }
    releaseSets(a, vp);
    __vki_HostFree(a, vp->libraryLinks);
    __vki_HostFree(a, vp->descriptorWordCache);
    __vki_HostFree(a, vp);
}

/* Words of the static state: the vertex input of the linked program. */
VkResult emitState(Build &b, const VkGraphicsPipelineCreateInfo *info) {
    varno5_pipeline *vp = b.vp;
    __vkPipeline *p = b.pipe;
    // The writer starts at the beginning of the chip part's state words, and w.n counts the words
    // written so far.
    varno5_words w{vp->stateWords, 0};
    // The application's vertex input state and the local input array are lent to the emitter
    // through the chip part. They are cleared again after the call, because neither may be used
    // once this creation has returned.
    vp->vertexInput.state = info->pVertexInputState;
    vp->vertexInput.divisors = p->divisors;
    vp->vertexInput.divisorCount = p->divisorCount;
    vp->vertexInput.dynamicStride =
        (p->dynamicStateMask & __VK_DYNAMIC_VERTEX_INPUT_BINDING_STRIDE) != 0;
    /* The vertex inputs with their registers are not yet reported by the
     * back end's link: every attribute keeps its location as register. */
    varno5_programInput inputs[VARNO5_MAX_VERTEX_ATTRIBS] = {};
    uint32_t count = 0;
    const VkPipelineVertexInputStateCreateInfo *vi = info->pVertexInputState;
    // Checked before the loop, because the local input array has room for exactly
    // VARNO5_MAX_VERTEX_ATTRIBS entries.
    if (vi != nullptr && vi->vertexAttributeDescriptionCount > VARNO5_MAX_VERTEX_ATTRIBS)
        return VK_ERROR_INITIALIZATION_FAILED;
    // Each attribute becomes an input with one location, so an attribute at location 5 is fetched
    // into register 5.
    for (uint32_t i = 0; vi != nullptr && i < vi->vertexAttributeDescriptionCount; ++i) {
        inputs[count].locationCount = 1;
        inputs[count].locations[0] = vi->pVertexAttributeDescriptions[i].location;
        inputs[count].registers[0] = vi->pVertexAttributeDescriptions[i].location & 0x3Fu;
        ++count;
    }
    vp->vertexInput.inputs = inputs;
    vp->vertexInput.inputCount = count;
    const VkResult r = varno5_feature(b.dev->row3d, HW_FEATURE_VARNO5)
                           ? varno5_pip_emit_vsinput(b.dev->row3d, &w, &vp->vertexInput)
                           : varno2_pip_emit_vsinput(b.dev->row3d, &w, &vp->vertexInput);
    // The dynamicStride flag stays set in the chip part; the borrowed pointers and the input count
    // are reset.
    vp->vertexInput.inputs = nullptr;
    vp->vertexInput.inputCount = 0;
    vp->vertexInput.state = nullptr;
    vp->vertexInput.divisors = nullptr;
    vp->stateWordCount = w.n;
    return r;
}

VkResult create(Build &b, const VkGraphicsPipelineCreateInfo *info) {
    varno5_pipeline *vp = b.vp;
    __vkPipeline *p = b.pipe;
    __vkDevice *dev = b.dev;
    // Comes first because buildLinks chooses the conversion links from the attachment mask found
    // here.
    analyseAttachments(b, info);
    const uint32_t dyn = p->dynamicStateMask;
    // Either dynamic state, the bounds or the enable, makes the test dynamic. It then gets a key
    // item instead of a static link, and the enable flag given at creation is ignored.
    const bool dynDepthBounds =
        (dyn & (__VK_DYNAMIC_DEPTH_BOUNDS | __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE)) != 0;
    const bool staticDepthBounds = !dynDepthBounds && p->depthStencil.depthBoundsTestEnable;
    // Runs before buildLinks so that the set items come first in the key, followed by the items of
    // the draw-time state.
    VkResult r = prepareSets(b);
    if (r != VK_SUCCESS)
        return r;
    b.program = static_cast<varno5_tscprogram_instance *>(
        alloc(b.a, 1, sizeof(varno5_tscprogram_instance)));
    if (b.program == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    b.program->device = dev;
    // Stage preparation derives each stage's layout from vp->resourceLayout, so the pipeline's
    // layout has to exist before buildStages.
    if (varno5_helper_createTscResLayout(p) != 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    /* The first stage module with a back-end option word gives the link
     * its word. */
    for (uint32_t i = 0; i < info->stageCount && vp->backEndOptions == 0; ++i) {
        const auto *m = __vk_FromHandle<const __vkShaderModule>(info->pStages[i].module);
        if (m != nullptr)
            vp->backEndOptions = __atomic_load_n(&m->backEndOptions, __ATOMIC_RELAXED);
    }
    uint32_t hits = 0, stages = 0;
    r = buildStages(b, info, staticDepthBounds || dynDepthBounds, &hits, &stages);
    if (r != VK_SUCCESS)
        return r;
    /* Every stage, the added empty fragment stage too, from the cache:
     * nothing was compiled. */
    if (hits == stages)
        p->compileRequired = 0;
    r = buildLinks(b, staticDepthBounds, dynDepthBounds);
    if (r != VK_SUCCESS)
        return r;
    r = link(b);
    if (r != VK_SUCCESS)
        return r;
    varno5_tscprogram_instance *prog = b.program;
    // Finds the hardware register in which the linked program leaves each converted colour output.
    // Entries are matched by output location, so attachment 1 at colour slot 2 looks for location
    // 2. Without a match the register stays 0.
    for (uint32_t a = 0; a < VARNO5_MAX_COLOR_TARGETS; ++a) {
        if (!(vp->convertedAttachments & (1u << a)))
            continue;
        for (uint32_t o = 0; o < prog->outputCount; ++o)
            if ((prog->outputs[o].flags & 1) && prog->outputs[o].location != nullptr &&
                *prog->outputs[o].location == vp->attachments[a].location &&
                prog->outputs[o].reg != nullptr)
                vp->attachments[a].outputRegister = prog->outputs[o].reg->hwRegister;
    }
    if (prog->descriptorEntryCount != 0) {
        // Six 32-bit words per descriptor entry: 5 entries give 30 words, or 120 bytes. The length
        // is kept in words.
        vp->descriptorWordCache =
            static_cast<uint32_t *>(alloc(b.a, prog->descriptorEntryCount, 6 * 4));
        if (vp->descriptorWordCache == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        vp->descriptorWordCacheLength = prog->descriptorEntryCount * 6u;
    }
    // Ownership passes to the chip part here. Clearing b.program right after keeps a later failure
    // from releasing the program through Build as well.
    vp->masterProgram = vp->currentProgram = prog;
    b.program = nullptr;
    // Precedes the report, which does nothing until the default uniform buffer has its memory. The
    // last argument is 1 for graphics and 0 for compute.
    varno5_pip_process_defaultUbo(prog, vp, 1);
    reportDefaultUbo(p, vp, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    varno5_pip_process_priv_const(prog, vp, 1,
                                  info->pMultisampleState != nullptr
                                      ? info->pMultisampleState->rasterizationSamples
                                      : VK_SAMPLE_COUNT_1_BIT);
    r = enterVariants(b);
    if (r != VK_SUCCESS)
        return r;
    // The copies have served the link and are released early. The slots are cleared because the
    // steps below can still fail, and the cleanup in createChipPipeline would release them again.
    for (uint32_t s = 0; s < VARNO5_STAGE_SLOTS; ++s) {
        varno5_ReleaseVkShader(b.linkCopies[s]);
        b.linkCopies[s] = nullptr;
    }
    // The mask covers bits 4, 5, 6, 8 and 9: a stage word of 0x100 sets the flag, 0x80 does not.
    // One matching hardware stage is enough.
    for (uint32_t k = 0; k < TSC_HW_PIPELINE_STAGES; ++k)
        if (prog->hwStates.stageWords[k] & 0x370u)
            vp->currentProgram->stageFlag = 1;
    // The pre-baked state follows only if the vertex input words could be written; its result
    // becomes the result of the creation.
    r = emitState(b, info);
    return r == VK_SUCCESS ? varno5_pip_prebake(dev, p, info) : r;
}

/* The compute configuration the dispatch words read, and the instance and
 * pre-baked state words of a compute pipeline. */
void computeWords(Build &b) {
    varno5_pipeline *vp = b.vp;
    const qxsCHIP_FEATURE_RECORD *row = b.dev->row3d;
    varno5_tscprogram_instance *prog = vp->masterProgram;
    const auto *linked = static_cast<const tscLINKED_PROGRAM *>(prog->pep.entries);
    // Copies the linker's compute record by value. What follows overrides parts of this copy and
    // leaves the linked program as it is.
    if (linked != nullptr)
        vp->compute = linked->compute;
    /* The program's private constants name the workgroup-count registers
     * and the default-block member that holds the counts; where it lists
     * them they are the ones dispatches write. */
    const varno5_privConsts &pc = vp->privConsts;
    // An entry the program lists replaces the linker's constant of the same index; an absent one
    // leaves the linker's in place.
    const varno5_privConst *kinds[2] = {&pc.computeKind0, &pc.computeKind25};
    for (uint32_t k = 0; k < 2; ++k)
        if (kinds[k]->present != 0)
            vp->compute.countConstants[k] =
                tscCOUNT_CONSTANT{kinds[k]->index, kinds[k]->address, 1};
    if (pc.hasDefaultUbo != 0 && pc.computeDefaultBlock.present != 0) {
        vp->compute.uniformPresent = 1;
        vp->compute.uniformRegister = pc.computeDefaultBlock.address;
        vp->compute.uniformCountOffset = pc.computeMemberOffset;
    }
    // A dimension of 0 is taken as 1, so {8, 0, 0} becomes {8, 1, 1}. This happens before the
    // instance words are computed from the record.
    for (uint32_t &size : vp->compute.workgroupSize)
        if (size == 0)
            size = 1;
    varno5_compute_instanceWords(b.dev, prog, &vp->compute);
    // t is 1 on devices without the early-late-test feature and 0 on those with it; the loads
    // below reuse it.
    const uint32_t t = varno5_feature(row, HW_FEATURE_EARLY_LATE_TEST) == 0 ? 1u : 0u;
    varno5_words w{vp->stateWords, 0};
    if (varno5_feature(row, HW_FEATURE_SAMPLE_CONFIG_KEPT) == 0)
        varno5_load(&w, HW_PE_SAMPLE_CONFIG, 0);
    varno5_load(&w, HW_SH_OUTPUT_CONFIG, 0);
    varno5_load(&w, HW_VS_LATE_TEST, t);
    if (varno5_feature(row, HW_FEATURE_UNIFIED_SHADER_STATE) != 0) {
        varno5_load(&w, HW_SH_UNIFIED_CONTROL, 0);
        varno5_load(&w, HW_SH_UNIFIED_LATE, t);
        varno5_load(&w, HW_SH_UNIFIED_RESET, 0);
        varno5_load(&w, HW_SH_UNIFIED_RESET, 0);
        // The switch register gets t and then 0, in that order, so it ends at 0 whatever t is. The
        // legacy switch below follows the same pattern.
        varno5_load(&w, HW_SH_UNIFIED_SWITCH, t);
        varno5_load(&w, HW_SH_UNIFIED_SWITCH, 0);
    }
    if (varno5_feature(row, HW_FEATURE_LAYERED_TARGETS) != 0) {
        varno5_load(&w, HW_SH_LEGACY_CONTROL, 0);
        varno5_load(&w, HW_SH_LEGACY_SWITCH, t);
        varno5_load(&w, HW_SH_LEGACY_SWITCH, 0);
    }
    // The value -1 marks an entry that has nothing to load; 0 is a real value and is written.
    for (int32_t v : vp->compute.stateValues)
        if (v != -1)
            varno5_load(&w, HW_SH_STATE_VALUE4, static_cast<uint32_t>(v));
    vp->stateWordCount = w.n;
}

/* The decode and compile records of the compute stage: no render target,
 * no subpass, the module's pre-decoded form not passed. */
VkResult prepareComputeStage(Build &b, const VkPipelineShaderStageCreateInfo *st,
                             const __vkShaderModule *m) {
    // An invalid specialisation entry is reported as an incompatible driver, in line with the
    // other compute shader failures.
    const VkResult r = startStage(b, st, m, VARNO5_COMPUTE_SLOT, VK_ERROR_INCOMPATIBLE_DRIVER);
    if (r != VK_SUCCESS)
        return r;
    // All bits set stands for no subpass. Zero would name the first subpass of a render pass.
    b.dp.subpass = 0xFFFFFFFFu;
    // compileParams clears the record and points its context at the device's own capabilities, so
    // the replacement of the context has to come after it.
    compileParams(b, VARNO5_COMPILE_OPTIONS_COMPUTE, m);
    /* A compute stage is compiled with the module's back-end option word. */
    b.cp.context = b.compilerContext();
    return VK_SUCCESS;
}

/* The compute stage from the cache, or decoded and compiled (with a cache,
 * entered in it), with its link copy. */
VkResult buildComputeStage(Build &b, const VkComputePipelineCreateInfo *info) {
    __vkPipeline *p = b.pipe;
    const VkPipelineShaderStageCreateInfo *st = &info->stage;
    const auto *m = __vk_FromHandle<__vkShaderModule>(st->module);
    // The shader stage is checked here because compute does not go through slotOfStage.
    if (m == nullptr || st->pName == nullptr || st->stage != VK_SHADER_STAGE_COMPUTE_BIT)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    VkResult r = prepareComputeStage(b, st, m);
    if (r != VK_SUCCESS)
        return r;
    __vkPipelineCache *cache = __vk_FromHandle<__vkPipelineCache>(p->cache);
    uint8_t key[16] = {};
    if (cache != nullptr)
        stageKey(b, st, m, key);
    VkShader *h = nullptr;
    bool hit = false;
    r = fetchStage(b, cache, key, VARNO5_COMPUTE_SLOT, &h, &hit);
    // A compute pipeline has a single stage, so one hit is enough to say that nothing had to be
    // compiled.
    if (hit)
        p->compileRequired = 0;
    /* Compute shaders that do not build fail as an incompatible driver. */
    if (r == VK_ERROR_INVALID_SHADER_NV)
        r = VK_ERROR_INCOMPATIBLE_DRIVER;
    b.freeStageTemporaries();
    // Stored ahead of the result check, so that the chip part releases the holder in either case.
    if (h != nullptr)
        b.vp->compiledStages[VARNO5_COMPUTE_SLOT] = h;
    if (r != VK_SUCCESS)
        return r;
    b.linkCopies[VARNO5_COMPUTE_SLOT] = varno5_CopyVkShader(h);
    return b.linkCopies[VARNO5_COMPUTE_SLOT] != nullptr ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkResult linkCompute(Build &b) {
    varno5_pipeline *vp = b.vp;
    __vkDevice *dev = b.dev;
    const uint32_t appId = __vki_DeviceApplicationId(dev);
    tscLINK_PARAMS lp{};
    lp.version = 10;
    lp.applicationId = appId;
    lp.context = b.compilerContext();
    // Compute links take no library entries, and the dual-16 and depth-stencil switches of the
    // graphics link are not applied here.
    uint64_t options = VARNO5_COMPILE_OPTIONS_COMPUTE | kLinkOptionBits;
    if (dev->addressLimit)
        options |= kLinkOptionBits | kOptionAddressLimit;
    if (appId == 126 || appId == 127)
        options |= kLinkConstantRegisters;
    if (dev->imageRobustness != 0)
        options |= kOptionImageRobustness;
    lp.options = options;
    lp.optimize =
        (b.pipe->flags & VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT) ? 0 : VARNO5_OPTIMIZE_ALL;
    // As for graphics, a tweak's flags win over both the default and the application's request to
    // disable optimisation.
    if (vp->linkFlags != 0)
        lp.optimize = vp->linkFlags;
    lp.glslCaps = reinterpret_cast<uint64_t>(&dev->physicalDevice->glslCaps);
    lp.resLayout = reinterpret_cast<uint64_t>(vp->resourceLayout);
    // The other slots stay 0 from the initialisation. The copy is known to exist, since
    // buildComputeStage fails without one.
    lp.shaders[VARNO5_COMPUTE_SLOT] =
        reinterpret_cast<uint64_t>(b.linkCopies[VARNO5_COMPUTE_SLOT]->shader);
    varno5_tscprogram_instance *prog = b.program;
    if (tscLinkProgram(&lp, &prog->pep, &prog->hwStates) != 0)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    const auto *linked = static_cast<const tscLINKED_PROGRAM *>(prog->pep.entries);
    // Compute has no colour outputs to record, so only the descriptor and default-uniform sizes
    // are taken. Without a linked program they stay 0.
    if (linked != nullptr) {
        prog->descriptorEntryCount = linked->descriptorEntryCount;
        prog->defaultUniformSize = linked->defaultUniformSize;
    }
    return VK_SUCCESS;
}

VkResult createCompute(Build &b, const VkComputePipelineCreateInfo *info) {
    varno5_pipeline *vp = b.vp;
    // The patch shader setup comes before anything is allocated for this pipeline, so its failure
    // leaves just the chip part to release.
    VkResult r = varno5_initializePatchShader(b.dev);
    if (r != VK_SUCCESS)
        return r;
    if ((r = prepareSets(b)) != VK_SUCCESS)
        return r;
    b.program = static_cast<varno5_tscprogram_instance *>(
        alloc(b.a, 1, sizeof(varno5_tscprogram_instance)));
    if (b.program == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    b.program->device = b.dev;
    if (varno5_helper_createTscResLayout(b.pipe) != 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    const auto *module = __vk_FromHandle<const __vkShaderModule>(info->stage.module);
    // Must be set before buildComputeStage, because both the compile and the link take their
    // context from this word.
    if (module != nullptr)
        vp->backEndOptions = __atomic_load_n(&module->backEndOptions, __ATOMIC_RELAXED);
    if ((r = buildComputeStage(b, info)) != VK_SUCCESS)
        return r;
    if ((r = linkCompute(b)) != VK_SUCCESS)
        return r;
    varno5_tscprogram_instance *prog = b.program;
    if (prog->descriptorEntryCount != 0) {
        vp->descriptorWordCache =
            static_cast<uint32_t *>(alloc(b.a, prog->descriptorEntryCount, 6 * 4));
        if (vp->descriptorWordCache == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        vp->descriptorWordCacheLength = prog->descriptorEntryCount * 6u;
    }
    // From here the chip part owns the program, and Build must not release it.
    vp->masterProgram = vp->currentProgram = prog;
    b.program = nullptr;
    varno5_pip_process_defaultUbo(prog, vp, 0);
    reportDefaultUbo(b.pipe, vp, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    // Fills the private constants that computeWords reads below, so the two calls cannot change
    // places.
    varno5_pip_process_priv_const(prog, vp, 0, VK_SAMPLE_COUNT_1_BIT);
    if ((r = enterVariants(b)) != VK_SUCCESS)
        return r;
    // Cleared after the release, as createChipPipeline would go over the link copies again if a
    // later step were made to fail.
    varno5_ReleaseVkShader(b.linkCopies[VARNO5_COMPUTE_SLOT]);
    b.linkCopies[VARNO5_COMPUTE_SLOT] = nullptr;
    for (uint32_t k = 0; k < TSC_HW_PIPELINE_STAGES; ++k)
        if (prog->hwStates.stageWords[k] & 0x370u)
            prog->stageFlag = 1;
    // Comes last because it reads the master program and the private constants and writes the
    // finished state words.
    computeWords(b);
    return VK_SUCCESS;
}

} // namespace

namespace {

/* Allocates the chip part, builds it with build and, on a failure,
 * releases whatever the build reached and leaves no chip part. */
template <typename Info, typename BuildFn>
VkResult createChipPipeline(__vkDevice *device, const Info *info, __vkPipeline *pipeline,
                            BuildFn build) {
    // The allocator comes from the pipeline object, since releasePipeline uses that same one to
    // free everything, possibly long after this call.
    const VkAllocationCallbacks *a = &pipeline->allocator;
    auto *vp = static_cast<varno5_pipeline *>(alloc(a, 1, sizeof(varno5_pipeline)));
    if (vp == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Set before any building, because helpers that receive only the pipeline reach the chip part
    // through it. On failure it is cleared again, so that varno5_destroyPipeline finds nothing to
    // release.
    pipeline->chipPipeline = vp;
    Build b{device, pipeline, vp, a};
    // The tweak step and the link flags come before the build, which reads vp->linkFlags when it
    // links. If the tweak step fails, the build is skipped and the common cleanup below runs.
    VkResult r = varno5_pip_tweak(device, pipeline, info);
    vp->linkFlags = varno5_tweak_stageLinkFlags(info);
    if (r == VK_SUCCESS)
        r = build(b, info);
    if (r == VK_SUCCESS)
        varno5_tweak_collect(device, pipeline);
    if (r != VK_SUCCESS) {
        // Slots that were not used or are already released hold null, which the release accepts.
        for (VkShader *&c : b.linkCopies)
            varno5_ReleaseVkShader(c);
        // Has to run while the pipeline and its chip part still exist, because freeing the stage
        // layout is given the pipeline.
        b.freeStageTemporaries();
        // b.program is null once the program has been handed over; before that it is the one
        // object the chip part does not know about.
        releasePipeline(pipeline, vp, b.program);
        pipeline->chipPipeline = nullptr;
    }
    return r;
}

} // namespace

extern "C" VkResult varno5_createGraphicsPipeline(__vkDevice *device,
                                                  const VkGraphicsPipelineCreateInfo *info,
                                                  __vkPipeline *pipeline) {
    return createChipPipeline(device, info, pipeline, create);
}

extern "C" VkResult varno5_createComputePipeline(__vkDevice *device,
                                                 const VkComputePipelineCreateInfo *info,
                                                 __vkPipeline *pipeline) {
    return createChipPipeline(device, info, pipeline, createCompute);
}

// Safe to call for a pipeline whose creation failed or that was already destroyed, as the chip
// part pointer is null then.
extern "C" void varno5_destroyPipeline(__vkDevice *, __vkPipeline *pipeline) {
    if (pipeline == nullptr || pipeline->chipPipeline == nullptr)
        return;
    releasePipeline(pipeline, pipeline->chipPipeline, nullptr);
    pipeline->chipPipeline = nullptr;
}

// Finalises the program's back-end parts before freeing the instance and its key. The callbacks
// must be those the instance was allocated with. Null is accepted, which lets releasePipeline pass
// a master that was not created.
extern "C" void varno5_finalizeProgram(const VkAllocationCallbacks *callbacks,
                                       varno5_tscprogram_instance *p) {
    if (p == nullptr)
        return;
    tscFinalizePEP(&p->pep);
    // The hardware states need the device's capabilities to be finalised. Both creation paths set
    // the device right after allocating the instance, so a failed link is cleaned up here too.
    if (p->device != nullptr)
        tscFinalizeHwPipelineShadersStates(&p->device->physicalDevice->hwCaps, &p->hwStates);
    __vki_HostFree(callbacks, p->key);
    __vki_HostFree(callbacks, p);
}

// Returns the context address as an integer for the compile and link records. If the scratch
// record is used, the address is valid only as long as that record; otherwise it points into the
// physical device.
extern "C" uint64_t varno5_compilerContext(const __vkDevice *device, uint32_t backEndOptions,
                                           tscCOMPILER_CONTEXT *scratch) {
    // The capabilities inside the physical device are handed out as if they began a context
    // record. This holds only while the option word that follows them lies at the same distance as
    // in tscCOMPILER_CONTEXT.
    static_assert(offsetof(__vkPhysicalDevice, compilerContextOptions) -
                          offsetof(__vkPhysicalDevice, hwCaps) ==
                      offsetof(tscCOMPILER_CONTEXT, backEndOptions),
                  "the device's own context record has the option word at its place");
    if (backEndOptions == 0)
        return reinterpret_cast<uint64_t>(&device->physicalDevice->hwCaps);
    // Builds a private copy, so that one module's option word does not change the device's record,
    // which other creations use at the same time.
    scratch->hwCaps = device->physicalDevice->hwCaps;
    scratch->reserved332 = 0;
    scratch->backEndOptions = backEndOptions;
    return reinterpret_cast<uint64_t>(scratch);
}

extern "C" const __vkPipelineCacheStageOps *varno5_pipelineCacheStageOps(__vkDevice *) {
    return &kCacheStageOps;
}
