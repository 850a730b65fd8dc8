/* Physical-device queries. They report what physical-device initialisation
 * computed and the per-format records, and compute image-format limits and
 * external-handle capabilities per call. None allocates, locks or talks to
 * the kernel driver. */
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu_hw.h"
#include "vk_android_format.h"
#include "vk_device.h"
#include "vk_dispatch.h"
#include "vk_dispatch_gen.h"
#include "vk_format.h"
#include "vk_instance.h"
#include "vk_physical_device_queries.h"
#include "vk_feature_members.h"
#include "vk_handle.h"

// Answers an application's questions about a physical device: extensions, features, properties,
// formats, image limits, queue families, memory and external handles. Stored structures are
// matched by sType against the caller's pNext chain and copied in with the caller's links kept,
// while both image-format queries fill an ImageFormatQuery that imageFormatLimits judges.
// Extension support is worked out afresh on each call, and the external-handle and DRM-modifier
// answers depend on it unless a caller passes a nonzero assumeAdvertised. The physical device is
// read and not written; __vk_EnumeratePhysicalDeviceGroups is the one query that stores results,
// in the instance. An entry's position in this table is the index __vki_DeviceExtensionAdvertised
// takes.
const VkExtensionProperties __vkDeviceExtensions[__VK_DEVICE_EXTENSION_COUNT] = {
    {"VK_KHR_16bit_storage", 1},
    {"VK_KHR_bind_memory2", 1},
    {"VK_KHR_descriptor_update_template", 1},
    {"VK_KHR_device_group", 4},
    {"VK_KHR_external_memory", 1},
    {"VK_KHR_get_memory_requirements2", 1},
    {"VK_KHR_maintenance1", 2},
    {"VK_KHR_maintenance2", 1},
    {"VK_KHR_maintenance3", 1},
    {"VK_KHR_variable_pointers", 1},
    {"VK_KHR_dedicated_allocation", 3},
    {"VK_EXT_queue_family_foreign", 1},
    {"VK_EXT_vertex_attribute_divisor", 3},
    {"VK_KHR_storage_buffer_storage_class", 1},
    {"VK_EXT_device_memory_report", 2},
    {"VK_KHR_shader_float_controls", 4},
    {"VK_KHR_spirv_1_4", 1},
    {"VK_EXT_image_view_min_lod", 1},
    {"VK_KHR_sampler_ycbcr_conversion", 14},
    {"VK_KHR_multiview", 1},
    {"VK_KHR_timeline_semaphore", 2},
    {"VK_KHR_draw_indirect_count", 1},
    {"VK_EXT_host_query_reset", 1},
    {"VK_KHR_synchronization2", 1},
    {"VK_EXT_private_data", 1},
    {"VK_KHR_dynamic_rendering", 1},
    {"VK_EXT_inline_uniform_block", 1},
    {"VK_EXT_pipeline_creation_cache_control", 3},
    {"VK_EXT_pipeline_creation_feedback", 1},
    {"VK_KHR_format_feature_flags2", 1},
    {"VK_EXT_extended_dynamic_state", 1},
    {"VK_EXT_tooling_info", 1},
    {"VK_KHR_maintenance4", 2},
    {"VK_EXT_texel_buffer_alignment", 1},
    {"VK_EXT_image_robustness", 1},
    {"VK_KHR_zero_initialize_workgroup_memory", 1},
    {"VK_EXT_extended_dynamic_state2", 1},
    {"VK_KHR_shader_integer_dot_product", 1},
    {"VK_KHR_shader_terminate_invocation", 1},
    {"VK_KHR_create_renderpass2", 1},
    {"VK_KHR_copy_commands2", 1},
    {"VK_KHR_external_semaphore_fd", 1},
    {"VK_KHR_external_fence_fd", 1},
    {"VK_KHR_external_memory_fd", 1},
    {"VK_EXT_external_memory_dma_buf", 1},
    {"VK_EXT_image_drm_format_modifier", 2},
    {"VK_ANDROID_native_buffer", 7},
    {"VK_ANDROID_external_memory_android_hardware_buffer", 5},
    {"VK_KHR_swapchain", 70},
};

namespace {

// Linear search by exact name. Callers must test for the -1 before they use the result as an
// unsigned table index.
int deviceExtensionIndex(const char *name) {
    for (uint32_t i = 0; i < __VK_DEVICE_EXTENSION_COUNT; ++i)
        if (std::strcmp(name, __vkDeviceExtensions[i].extensionName) == 0)
            return static_cast<int>(i);
    return -1;
}

/* Extensions required through more links than this are refused (the
 * registry's chains are a few links long). */
constexpr int kMaxRequireDepth = 8;

bool entriesBuilt(const __vkExtensionEntries *e) {
    return e->entriesBuilt != 0;
}

// An extension works when it has an entries record, its entries are built, and each name in the
// record's space-separated requires string passes as well. Required device extensions are checked
// by recursion: the outer call has depth 0, depth 8 is still examined and depth 9 is refused. The
// limit also ends a circle of requirements, which would otherwise recurse without end; such a
// circle comes out as not working.
bool deviceExtensionWorks(const char *name, int depth) {
    const __vkExtensionEntries *e = __vki_FindExtensionEntries(name);
    if (e == nullptr || !entriesBuilt(e) || depth > kMaxRequireDepth)
        return false;
    /* Each required extension the driver lists (device or instance) must
     * work too; one it does not list is core in the API version the device
     * reports. */
    const char *p = e->requires;
    // An empty requires string skips the loop, so an extension without requirements works as soon
    // as its entries are built.
    while (*p != '\0') {
        // A name runs to the next space, the last one to the terminator. For "VK_KHR_maintenance2
        // VK_KHR_multiview" the first turn finds the space and gets length 19; the second finds
        // none and strlen gives 16.
        const char *end = std::strchr(p, ' ');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        char required[VK_MAX_EXTENSION_NAME_SIZE] = {0};
        // memcpy adds no terminator. The strict comparison leaves at least one byte of the zeroed
        // array after the name, so the string functions called on it stop in time.
        if (len < sizeof required) {
            std::memcpy(required, p, len);
            // The index test comes first because the recursion would refuse a name without an
            // entries record, and a requirement that is not in the device table must not fail for
            // that reason alone.
            if (deviceExtensionIndex(required) >= 0 && !deviceExtensionWorks(required, depth + 1))
                return false;
            // Only a state of exactly 0 refuses the extension; with any other value the loop goes
            // on to the next name.
            if (__vki_InstanceExtensionState(required) == 0)
                return false;
        }
        p += len;
        // Skipping the whole run of spaces keeps doubled or trailing spaces from being read as an
        // empty name.
        while (*p == ' ')
            ++p;
    }
    return true;
}

__vkPhysicalDevice *physical(VkPhysicalDevice handle) {
    return __vk_FromHandle<__vkPhysicalDevice>(handle);
}

/* Any structure of a pNext chain. */
struct ChainLink {
    // Vulkan's chainable structures all begin with these two members, so a link can be read
    // through this type until its sType tells which structure it really is.
    VkStructureType sType;
    ChainLink *pNext;
};

/* Copies a stored structure into the caller's, keeping the caller's pNext. */
void copyKeepingChain(void *dst, const void *src, size_t size) {
    ChainLink *link = static_cast<ChainLink *>(dst);
    // The memcpy overwrites the whole destination, its pNext included, with the stored copy.
    // Without saving and restoring the link, the caller's chain would be cut here and fillChain,
    // which reads pNext after the copy, would walk off into the stored structure's chain.
    ChainLink *next = link->pNext;
    std::memcpy(dst, src, size);
    link->pNext = next;
}

/* Copies the members first..last of a stored structure to where the
 * caller's structure holds the same members in the same order. */
#define __VK_COPY_MEMBERS(dst, dstFirst, src, first, last)                                         \
    std::memcpy(&(dst).dstFirst, &(src).first,                                                     \
                offsetof(decltype(src), last) + sizeof((src).last) -                               \
                    offsetof(decltype(src), first))

// One entry of a lookup list: the sType to match, the stored structure and its full size. The data
// pointer is borrowed from the physical device, so a list must not outlive it.
struct StoredStruct {
    VkStructureType sType;
    const void *data;
    size_t size;
};

// Expects a variable named pd in scope. The key is read from the stored structure itself, so a
// stored member must have its sType set before it can be found by fillChain or
// __vki_RequestsMissingFeature.
#define __VK_STORED(member)                                                                        \
    { (pd)->member.sType, &(pd)->member, sizeof((pd)->member) }

/* Walks a chain and fills every structure found in the stored list. */
template <size_t N> void fillChain(void *pNext, const StoredStruct (&stored)[N]) {
    // Links whose sType is not in the list stay exactly as the caller passed them, which lets
    // another pass, such as the one in __vk_GetPhysicalDeviceProperties2, fill them.
    for (ChainLink *link = static_cast<ChainLink *>(pNext); link != nullptr; link = link->pNext) {
        for (const StoredStruct &s : stored) {
            if (s.sType == link->sType) {
                copyKeepingChain(link, s.data, s.size);
                break;
            }
        }
    }
}

// There is no stored Vulkan 1.1 structure; it is put together from the same per-topic structures
// that are handed out singly, so both ways of asking agree. The caller's sType and pNext are not
// touched, and the walk that called this can go on from the link.
void fillVulkan11Properties(const __vkPhysicalDevice *pd, VkPhysicalDeviceVulkan11Properties *p) {
    // The macro copies from the start of the first member to the end of the last. Here that is two
    // 16-byte UUIDs, the 8-byte LUID, the node mask and the valid flag: 16 + 16 + 8 + 4 + 4 = 48
    // bytes.
    __VK_COPY_MEMBERS(*p, deviceUUID, pd->idProperties, deviceUUID, deviceLUIDValid);
    // The Vulkan 1.1 structure gives the later members of this run other names, such as
    // subgroupSupportedStages. Types and order are the same, and the macro needs just the first
    // name on the destination side.
    __VK_COPY_MEMBERS(*p, subgroupSize, pd->subgroupProperties, subgroupSize,
                      quadOperationsInAllStages);
    p->pointClippingBehavior = pd->pointClippingProperties.pointClippingBehavior;
    p->maxMultiviewViewCount = pd->multiviewProperties.maxMultiviewViewCount;
    p->maxMultiviewInstanceIndex = pd->multiviewProperties.maxMultiviewInstanceIndex;
    p->protectedNoFault = pd->protectedMemoryProperties.protectedNoFault;
    p->maxPerSetDescriptors = pd->maintenance3Properties.maxPerSetDescriptors;
    p->maxMemoryAllocationSize = pd->maintenance3Properties.maxMemoryAllocationSize;
}

// Built like the Vulkan 1.1 structure: runs with the same layout are copied in one piece, single
// members are assigned. A run may be used only while both structures hold the same members in the
// same order, since the compiler checks neither.
void fillVulkan12Properties(const __vkPhysicalDevice *pd, VkPhysicalDeviceVulkan12Properties *p) {
    __VK_COPY_MEMBERS(*p, driverID, pd->driverProperties, driverID, conformanceVersion);
    // Two independence enums followed by fifteen VkBool32 members, five groups for 16, 32 and 64
    // bits: 17 * 4 = 68 bytes.
    __VK_COPY_MEMBERS(*p, denormBehaviorIndependence, pd->floatControlsProperties,
                      denormBehaviorIndependence, shaderRoundingModeRTZFloat64);
    __VK_COPY_MEMBERS(*p, maxUpdateAfterBindDescriptorsInAllPools, pd->descriptorIndexingProperties,
                      maxUpdateAfterBindDescriptorsInAllPools,
                      maxDescriptorSetUpdateAfterBindInputAttachments);
    __VK_COPY_MEMBERS(*p, supportedDepthResolveModes, pd->depthStencilResolveProperties,
                      supportedDepthResolveModes, independentResolve);
    p->filterMinmaxSingleComponentFormats =
        pd->filterMinmaxProperties.filterMinmaxSingleComponentFormats;
    p->filterMinmaxImageComponentMapping =
        pd->filterMinmaxProperties.filterMinmaxImageComponentMapping;
    p->maxTimelineSemaphoreValueDifference =
        pd->timelineSemaphoreProperties.maxTimelineSemaphoreValueDifference;
    // No stored structure supplies this limit, so it is a constant: integer colour attachments get
    // one sample.
    p->framebufferIntegerColorSampleCounts = VK_SAMPLE_COUNT_1_BIT;
}

void fillVulkan13Properties(const __vkPhysicalDevice *pd, VkPhysicalDeviceVulkan13Properties *p) {
    __VK_COPY_MEMBERS(*p, minSubgroupSize, pd->subgroupSizeControlProperties, minSubgroupSize,
                      requiredSubgroupSizeStages);
    // The run has to end at this last member: in the Vulkan 1.3 structure
    // maxInlineUniformTotalSize comes next, which the per-topic structure does not have, and it is
    // set separately below.
    __VK_COPY_MEMBERS(*p, maxInlineUniformBlockSize, pd->inlineUniformBlockProperties,
                      maxInlineUniformBlockSize,
                      maxDescriptorSetUpdateAfterBindInlineUniformBlocks);
    // Derived from the stored block limit so that the two move together; a block limit of 256
    // bytes would give a total of 16 * 256 = 4096.
    p->maxInlineUniformTotalSize = 16u * pd->inlineUniformBlockProperties.maxInlineUniformBlockSize;
    // Thirty VkBool32 members, fifteen plain and fifteen accumulating-saturating, copied as one
    // run of 120 bytes.
    __VK_COPY_MEMBERS(*p, integerDotProduct8BitUnsignedAccelerated, pd->integerDotProductProperties,
                      integerDotProduct8BitUnsignedAccelerated,
                      integerDotProductAccumulatingSaturating64BitMixedSignednessAccelerated);
    // VkDeviceSize and VkBool32 members alternate here, so the run can contain padding. It is
    // copied along harmlessly, because in both structures the run starts with the same
    // VkDeviceSize and the later members fall at the same distances.
    __VK_COPY_MEMBERS(*p, storageTexelBufferOffsetAlignmentBytes,
                      pd->texelBufferAlignmentProperties, storageTexelBufferOffsetAlignmentBytes,
                      uniformTexelBufferOffsetSingleTexelAlignment);
    p->maxBufferSize = pd->maintenance4Properties.maxBufferSize;
}

/* What decides whether an image can be made and how large: the arguments
 * of vkGetPhysicalDeviceImageFormatProperties2 and what of its chain the
 * answer depends on. A DRM-modifier tiling is given as the tiling of the
 * modifier's layout. */
struct ImageFormatQuery {
    // The "2" query may put another format here than the caller named, when it asks about an
    // Android hardware buffer.
    VkFormat format;
    VkImageType type;
    VkImageTiling tiling;
    VkImageUsageFlags usage;
    VkImageCreateFlags flags;
    /* A VkImageStencilUsageCreateInfo's usage of the stencil aspect. */
    bool hasStencilUsage;
    // Looked at only if hasStencilUsage is set and the format has a stencil aspect.
    VkImageUsageFlags stencilUsage;
    /* A VkImageFormatListCreateInfo's view formats (count 0: any of the
     * format's compatibility class). */
    uint32_t viewFormatCount;
    // Borrowed from the caller's chain and valid only during the query; null is treated like an
    // empty list.
    const VkFormat *viewFormats;
};

/* Usage bits the driver knows; any other bit (of an extension it does not
 * offer) makes an image it cannot make. */
constexpr VkImageUsageFlags kKnownUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT |
    VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
/* What a transient attachment may also be (it lives in no memory a
 * transfer, a sampler or a storage access could reach). */
constexpr VkImageUsageFlags kAttachmentUsage =
    VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
// Serves two purposes: as an "any of" mask in kUsageNeeds, and in imageFormatLimits to tell
// whether a format can be rendered to and so may have more than one sample.
constexpr VkFormatFeatureFlags kAnyAttachment =
    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
/* Creation flags the driver can honour. Sparse images (no sparseBinding),
 * protected images (no protectedMemory), split-instance bind regions (a
 * bind takes no device-group regions) and the flags of extensions the
 * driver does not offer are refused. */
constexpr VkImageCreateFlags kKnownFlags =
    VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT |
    VK_IMAGE_CREATE_ALIAS_BIT | VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT |
    VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT |
    VK_IMAGE_CREATE_DISJOINT_BIT;

/* Image usage bits and the format features each needs: all of them, or
 * (any) one of them. Transfers need the features of the image's own format;
 * the others those of a format its views may have. */
struct UsageNeed {
    VkImageUsageFlags usage;
    VkFormatFeatureFlags feature;
    bool any;
    bool viewed;
};
// usageServed checks a bit through its row here, so a bit added to kKnownUsage without a row would
// be accepted for formats that lack the feature. The two attachment rows need "any" because a
// format is a colour format or a depth/stencil format: asking for both features of kAnyAttachment
// would refuse them all.
const UsageNeed kUsageNeeds[] = {
    {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT, false, false},
    {VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_TRANSFER_DST_BIT, false, false},
    {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, false, true},
    {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, false, true},
    {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, false, true},
    {VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT,
     false, true},
    {VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, kAnyAttachment, true, true},
    {VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, kAnyAttachment, true, true},
};

/* Features of a tiling; none for a tiling this query does not take (a DRM
 * format modifier is checked by the "2" form with its modifier). */
uint32_t tilingFeatures(const __vkFormatInfo *info, VkImageTiling tiling) {
    switch (tiling) {
    case VK_IMAGE_TILING_LINEAR:
        return info->words[__VK_FI_LINEAR];
    case VK_IMAGE_TILING_OPTIMAL:
        return info->words[__VK_FI_OPTIMAL];
    // A DRM-modifier tiling ends here when it comes through the plain query, and 0 features make
    // imageFormatLimits refuse it. The "2" query has replaced it with linear tiling by then.
    default:
        return 0;
    }
}

/* Bit length of a value: the mip-level count of a largest dimension. */
uint32_t bitLength(uint32_t v) {
    uint32_t n = 0;
    // One turn for each halving down to 1: 8192 is 2 to the power 13 and gives 14 levels, 2048
    // gives 12. A value of 0 gives 0.
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Declared ahead because viewFeatures needs it before its definition further down.
bool knownFormat(VkFormat format);

/* The features a view of the image may have: those of the image's format,
 * and with EXTENDED_USAGE of a mutable image also those of every format of
 * its compatibility class it may be viewed as (the listed view formats, or
 * the whole class). Views of another class (block-texel views, the planes
 * of a multi-planar format) add nothing. */
uint32_t viewFeatures(const __vkPhysicalDevice *pd, const ImageFormatQuery &q, uint32_t own) {
    // The comparison with the whole mask asks for both flags; either one alone leaves the image
    // with its own features. Class 0 is turned away too, since comparing classes would otherwise
    // join formats that merely share that value.
    const VkImageCreateFlags extended =
        VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    const uint32_t cls = __vk_GetFormatCompatClass(q.format);
    if ((q.flags & extended) != extended || cls == 0)
        return own;
    uint32_t features = own;
    // Features are joined over all accepted formats, so one view format may supply the sampled bit
    // and another the storage bit. Formats of another class are passed over without failing the
    // query.
    auto add = [&](VkFormat v) {
        // knownFormat is tested first because a listed view format is whatever the caller wrote,
        // and the record lookup should see only formats in the two known ranges.
        if (knownFormat(v) && __vk_GetFormatCompatClass(v) == cls)
            features |= tilingFeatures(__vki_PhysicalDeviceFormatInfo(pd, v), q.tiling);
    };
    // A list counts only with both a count and a pointer; otherwise the whole class is searched,
    // as if no list had been chained.
    if (q.viewFormatCount != 0 && q.viewFormats != nullptr) {
        for (uint32_t i = 0; i < q.viewFormatCount; ++i)
            add(q.viewFormats[i]);
    } else {
        // Starts at 1 to leave out VK_FORMAT_UNDEFINED. The core formats are numbered without gaps
        // up to this last ASTC format, and the Y'CbCr formats form a second block far above them,
        // hence the second loop.
        for (uint32_t v = 1; v <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++v)
            add(static_cast<VkFormat>(v));
        for (uint32_t i = 0; i < __VK_YCBCR_FORMAT_COUNT; ++i)
            add(static_cast<VkFormat>(__VK_YCBCR_FORMAT_FIRST + i));
    }
    return features;
}

/* A usage (of the image, or of its stencil aspect) its format can serve:
 * only known bits, a transient attachment nothing but an attachment, and
 * every bit with the features it needs. */
bool usageServed(VkImageUsageFlags usage, uint32_t own, uint32_t viewed) {
    // Rejecting unknown bits first matters, because the table loop looks only at bits it has rows
    // for and would let others through unnoticed. A usage of 0 passes all the tests.
    if ((usage & ~kKnownUsage) != 0)
        return false;
    // For example, transient with colour attachment passes this test, while transient with sampled
    // is refused even if the format can be sampled.
    if ((usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT) && (usage & ~kAttachmentUsage) != 0)
        return false;
    for (const UsageNeed &need : kUsageNeeds) {
        if (!(usage & need.usage))
            continue;
        // Transfers are judged by the image's own format, the rest by what its views may have.
        // Asked about a colour format as input attachment, "have" holds the colour bit alone; that
        // is enough because the row says "any", where an exact comparison with both attachment
        // bits would fail.
        const uint32_t have = (need.viewed ? viewed : own) & need.feature;
        if (need.any ? have == 0 : have != need.feature)
            return false;
    }
    return true;
}

// Decides whether a separate stencil usage has a meaning; for other formats imageFormatLimits
// ignores one that was chained.
bool hasStencil(VkFormat format) {
    return format == VK_FORMAT_S8_UINT || format == VK_FORMAT_D16_UNORM_S8_UINT ||
           format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

/* Creation flags the image's format, type and features allow, by the
 * Vulkan rules for VkImageCreateInfo. */
bool flagsAllowed(const ImageFormatQuery &q, uint32_t own) {
    // "own" holds the features of the image's format for the tiling, not the wider set from
    // viewFeatures: whether planes can be bound separately is a matter of the image and not of its
    // views.
    const VkImageCreateFlags flags = q.flags;
    // Comes first so that the tests below deal only with flags the driver can honour.
    if ((flags & ~kKnownFlags) != 0)
        return false;
    const bool ycbcr = __vk_FormatNeedsYcbcrConversion(q.format) != 0;
    /* Cube views need six layers of a 2D image; a Y'CbCr image has one. */
    if ((flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) && (q.type != VK_IMAGE_TYPE_2D || ycbcr))
        return false;
    // The flag lets 2D views be made of the slices of a 3D image, so other image types are refused
    // with it.
    if ((flags & VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT) && q.type != VK_IMAGE_TYPE_3D)
        return false;
    /* Uncompressed views of a block-compressed image's blocks. */
    if ((flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
        (!(flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) ||
         __vk_GetVkFormatInfo(q.format)->words[__VK_FI_COMPRESSED] == 0 || ycbcr))
        return false;
    /* Planes bound to memory of their own. */
    if ((flags & VK_IMAGE_CREATE_DISJOINT_BIT) &&
        (__vk_GetYCbCrFormatInfo(q.format).planeCount < 2 ||
         !(own & VK_FORMAT_FEATURE_DISJOINT_BIT)))
        return false;
    // MUTABLE_FORMAT, ALIAS and EXTENDED_USAGE have no condition of their own and pass with any
    // format and type. What the first and last add together is worked out in viewFeatures.
    return true;
}

/* The limits of images of a query, by the format's features for the tiling
 * and the Vulkan rules for image creation: VK_SUCCESS, or
 * VK_ERROR_FORMAT_NOT_SUPPORTED with the properties zeroed when the
 * physical device cannot make such an image. */
VkResult imageFormatLimits(const __vkPhysicalDevice *pd, const ImageFormatQuery *query,
                           VkImageFormatProperties *props) {
    // Cleared before the first test, so that each early return below leaves zeros and not limits
    // from an earlier call.
    std::memset(props, 0, sizeof *props);
    const ImageFormatQuery &q = *query;
    // Must come before the record lookup, which is meant for the formats of the two known ranges.
    if (!knownFormat(q.format))
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const __vkFormatInfo *info = __vki_PhysicalDeviceFormatInfo(pd, q.format);
    const uint32_t f = tilingFeatures(info, q.tiling);
    // Without any feature for the tiling no image can be made, whatever the usage; a usage of 0
    // would otherwise get through usageServed. This is also where a tiling unknown to
    // tilingFeatures is refused.
    if (f == 0)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const bool ycbcr = __vk_FormatNeedsYcbcrConversion(q.format) != 0;
    /* Images sampled through a Y'CbCr conversion are 2D. */
    if (ycbcr && q.type != VK_IMAGE_TYPE_2D)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    if (!flagsAllowed(q, f))
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    // From here "f" is what the image's own format can do and "g" what its views can do. They
    // differ only for mutable images with extended usage.
    const uint32_t g = viewFeatures(pd, q, f);
    // Both usages must be served on their own. The stencil usage is tested against the same
    // features as the main one, and a failure of either refuses the image.
    const bool separateStencil = q.hasStencilUsage && hasStencil(q.format);
    if (!usageServed(q.usage, f, g) || (separateStencil && !usageServed(q.stencilUsage, f, g)))
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    // The sample counts must hold for both aspects, so the usages are joined. A depth/stencil
    // image whose stencil alone is sampled is therefore also narrowed by the sampled-image limits.
    const VkImageUsageFlags usage = q.usage | (separateStencil ? q.stencilUsage : 0u);

    // The chip's 8K texture flag picks the larger dimension. The same number then bounds width,
    // height, depth and array layers, and its bit length is the length of a full mip chain.
    const uint32_t d = qxChipFlag(pd->row3d, HW_FEATURE_TEXTURE_8K) ? __VK_IMAGE_DIMENSION_8K
                                                                    : __VK_IMAGE_DIMENSION_2K;
    const uint32_t levels = bitLength(d);
    const VkPhysicalDeviceLimits &l = pd->properties.limits;
    // Only an optimally tiled 2D image that is not cube compatible and whose format can be an
    // attachment may have more than one sample. This tests "f", the image's own features, so
    // attachment support gained through a view format does not count.
    if (q.type == VK_IMAGE_TYPE_2D && q.tiling == VK_IMAGE_TILING_OPTIMAL &&
        !(q.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) && (f & kAnyAttachment)) {
        props->maxExtent = {d, d, 1};
        props->maxMipLevels = levels;
        props->maxArrayLayers = d;
        // Starts with all bits set so that each usage can narrow it by AND. If colour attachments
        // allowed 1 and 4 samples (0x5) and storage images just 1 (0x1), an image with both usages
        // would get 0x5 & 0x1 = 0x1.
        VkSampleCountFlags counts = ~0u;
        bool constrained = false;
        const uint32_t fmt = static_cast<uint32_t>(q.format);
        // The range tests rely on how Vulkan numbers these formats: 124 to 126 have depth only,
        // 127 is S8_UINT, and 128 to 130 have depth and stencil.
        const bool depthOnly = fmt >= VK_FORMAT_D16_UNORM && fmt <= VK_FORMAT_D32_SFLOAT;
        const bool depthStencil =
            fmt >= VK_FORMAT_D16_UNORM_S8_UINT && fmt <= VK_FORMAT_D32_SFLOAT_S8_UINT;
        const bool stencilOnly = fmt == VK_FORMAT_S8_UINT;
        if (usage & VK_IMAGE_USAGE_STORAGE_BIT) {
            counts &= l.storageImageSampleCounts;
            constrained = true;
        }
        if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
            counts &= l.framebufferColorSampleCounts;
            constrained = true;
        }
        // A combined format must satisfy the depth limit and the stencil limit at once, because
        // both aspects share the image's sample count.
        if (usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            if (depthOnly)
                counts &= l.framebufferDepthSampleCounts;
            if (depthStencil)
                counts &= l.framebufferDepthSampleCounts & l.framebufferStencilSampleCounts;
            if (stencilOnly)
                counts &= l.framebufferStencilSampleCounts;
            constrained = true;
        }
        if (usage & VK_IMAGE_USAGE_SAMPLED_BIT) {
            // The depth and stencil cases come before the integer test, so that S8_UINT is held to
            // the stencil limit and not to the one for integer colour formats.
            const uint32_t cls = info->words[__VK_FI_CLASS];
            if (depthOnly)
                counts &= l.sampledImageDepthSampleCounts;
            else if (depthStencil)
                counts &= l.sampledImageDepthSampleCounts & l.sampledImageStencilSampleCounts;
            else if (stencilOnly)
                counts &= l.sampledImageStencilSampleCounts;
            else if (cls == __VK_FORMAT_CLASS_UINT || cls == __VK_FORMAT_CLASS_SINT)
                counts &= l.sampledImageIntegerSampleCounts;
            else
                counts &= l.sampledImageColorSampleCounts;
            constrained = true;
        }
        // With only transfer, input-attachment or transient usage nothing has narrowed the mask.
        // It would still be all ones, so one sample is reported in its place.
        props->sampleCounts =
            constrained ? counts : static_cast<VkSampleCountFlags>(VK_SAMPLE_COUNT_1_BIT);
    } else {
        // Images that can have a single sample only. The extent follows the type: {d, 1, 1} for
        // 1D, {d, d, 1} for 2D and {d, d, d} for 3D, where a 3D image has one layer because its
        // depth takes the place of layers.
        props->maxExtent.width = d;
        props->maxExtent.height = q.type == VK_IMAGE_TYPE_1D ? 1 : d;
        props->maxExtent.depth = q.type == VK_IMAGE_TYPE_3D ? d : 1;
        props->maxArrayLayers = q.type == VK_IMAGE_TYPE_3D ? 1 : d;
        props->sampleCounts = VK_SAMPLE_COUNT_1_BIT;
        // Linear images get a single level; other tilings get the full chain.
        props->maxMipLevels = q.tiling == VK_IMAGE_TILING_LINEAR ? 1 : levels;
    }
    /* A storage image's words describe one 2D surface: linear storage
     * images have one layer. */
    if ((usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0 && q.tiling == VK_IMAGE_TILING_LINEAR)
        props->maxArrayLayers = 1;
    /* One level, one layer and one sample for Y'CbCr images (the driver has
     * no Y'CbCr image arrays). */
    if (ycbcr) {
        props->maxMipLevels = 1;
        props->maxArrayLayers = 1;
        props->sampleCounts = VK_SAMPLE_COUNT_1_BIT;
    }
    // Set only on success, so a refused query reports a size of 0 like its other limits.
    props->maxResourceSize = __VK_MAX_RESOURCE_SIZE;
    return VK_SUCCESS;
}

/* What the driver can do with an external handle type: the features and
 * the two masks it reports, and the extension whose entries import and
 * export it. A type without a row, or whose extension is not advertised,
 * is not supported: everything 0. Handle types are single bits. */
struct ExternalRow {
    // Compared for equality in externalRow, so a mask that combines several types matches no row.
    uint32_t type;
    const char *extension;
    // For memory, Vulkan's bits are 1 for dedicated only, 2 for exportable and 4 for importable;
    // for semaphores and fences they are 1 for exportable and 2 for importable. So 7 means all
    // three, 6 means no dedicated allocation is required, and 3 is both directions.
    uint32_t features;
    // Handle types from which an imported object may be exported again as this type; 0 means that
    // an imported one cannot be.
    uint32_t exportFrom;
    uint32_t compatible; /* always includes the type itself */
};
// The masks use Vulkan's handle-type bits: 0x1 opaque fd, 0x200 dma-buf, 0x400 Android hardware
// buffer. Thus 0x201 says that a dma-buf image handle may be used together with an opaque fd.
const ExternalRow kExternalImageMemory[] = {
    {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, "VK_KHR_external_memory_fd", 7, 0x1, 0x1},
    {VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, "VK_EXT_external_memory_dma_buf", 7, 0x200,
     0x201},
    {VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID,
     "VK_ANDROID_external_memory_android_hardware_buffer", 7, 0, 0x400},
};
// Differs from the image table in two places: a dma-buf is compatible only with itself, and a
// hardware buffer does not demand a dedicated allocation.
const ExternalRow kExternalBufferMemory[] = {
    {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, "VK_KHR_external_memory_fd", 7, 0x1, 0x1},
    {VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, "VK_EXT_external_memory_dma_buf", 7, 0x200,
     0x200},
    {VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID,
     "VK_ANDROID_external_memory_android_hardware_buffer", 6, 0, 0x400},
};
/* Binary semaphores; a timeline semaphore cannot be a sync fd. An opaque
 * fd would share the semaphore itself, for every later wait and signal;
 * the driver's descriptors are sync files (one signal operation each), so
 * only that type is offered. */
const ExternalRow kExternalSemaphores[] = {
    {VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, "VK_KHR_external_semaphore_fd", 3, 0x10, 0x10},
};
// 0x8 is the sync-fd bit of the fence handle types, while the semaphore types use 0x10 for theirs.
// The masks of the two tables therefore cannot be exchanged.
const ExternalRow kExternalFences[] = {
    {VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, "VK_KHR_external_fence_fd", 3, 0x8, 0x8},
};

// The sign is tested before the cast, so a name outside the table counts as not advertised.
int deviceExtensionAdvertisedByName(const char *name) {
    const int i = deviceExtensionIndex(name);
    return i >= 0 && __vki_DeviceExtensionAdvertised(static_cast<uint32_t>(i));
}

/* The row of a handle type, or NULL when the driver does not support it. */
template <size_t N>
const ExternalRow *externalRow(const ExternalRow (&rows)[N], uint32_t type, int assumeAdvertised) {
    // A type has one row per table, so the first match settles the answer, even when its extension
    // is missing. A nonzero assumeAdvertised skips the extension check. The pointer returned
    // refers to the constant table.
    for (const ExternalRow &r : rows)
        if (r.type == type)
            return assumeAdvertised || deviceExtensionAdvertisedByName(r.extension) ? &r : nullptr;
    return nullptr;
}

// Returns the first link with the given sType, or null. The cast is not checked, so T has to be
// the structure that sType stands for.
template <typename T> const T *findInChain(const void *pNext, VkStructureType type) {
    for (const ChainLink *link = static_cast<const ChainLink *>(pNext); link != nullptr;
         link = link->pNext)
        if (link->sType == type)
            return reinterpret_cast<const T *>(link);
    return nullptr;
}

// The same search for output chains, whose structures the caller of this function fills in.
template <typename T> T *findInChain(void *pNext, VkStructureType type) {
    for (ChainLink *link = static_cast<ChainLink *>(pNext); link != nullptr; link = link->pNext)
        if (link->sType == type)
            return reinterpret_cast<T *>(link);
    return nullptr;
}

bool knownFormat(VkFormat format) {
    // As an unsigned number a negative value becomes very large and fails both ranges. The second
    // test subtracts first, so the last accepted value is the first Y'CbCr format plus the count
    // minus 1. VK_FORMAT_UNDEFINED, being 0, is accepted, and what it can do is left to its
    // record.
    const uint32_t f = static_cast<uint32_t>(format);
    return f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK ||
           (f >= __VK_YCBCR_FORMAT_FIRST && f - __VK_YCBCR_FORMAT_FIRST < __VK_YCBCR_FORMAT_COUNT);
}

/* The format's one DRM format modifier (a linear layout, with the features
 * of linear tiling) while VK_EXT_image_drm_format_modifier is advertised and
 * those features are not empty: a listed modifier is one that images can be
 * made with. Else __VK_INVALID_DRM_MODIFIER. */
uint64_t listedModifier(const __vkFormatInfo *info, int assumeAdvertised) {
    const uint64_t modifier = __vki_FormatDrmModifier(info);
    // The tests on the format's record come first; the extension check, which compares names and
    // follows requirements, runs only when they pass.
    if (modifier == __VK_INVALID_DRM_MODIFIER || info->words[__VK_FI_LINEAR] == 0 ||
        !(assumeAdvertised || deviceExtensionAdvertisedByName("VK_EXT_image_drm_format_modifier")))
        return __VK_INVALID_DRM_MODIFIER;
    return modifier;
}

/* Reads the stencil usage and the view-format list of a chain into a query. */
void readQueryChain(const void *pNext, ImageFormatQuery *query) {
    // Fields without a matching structure in the chain keep their values, so the query must have
    // been zeroed beforehand.
    if (const auto *stencil = findInChain<VkImageStencilUsageCreateInfo>(
            pNext, VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO)) {
        query->hasStencilUsage = true;
        query->stencilUsage = stencil->stencilUsage;
    }
    // Only the pointer is taken over; the array stays the caller's, which is enough because the
    // query does not outlive the call.
    if (const auto *list = findInChain<VkImageFormatListCreateInfo>(
            pNext, VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO)) {
        query->viewFormatCount = list->viewFormatCount;
        query->viewFormats = list->pViewFormats;
    }
}

} // namespace

// Puts all physical devices of the instance into one group. The group is stored in the instance
// and then copied to the first element of the caller's array, whose sType and pNext are left as
// they were.
VkResult __vk_EnumeratePhysicalDeviceGroups(
    VkInstance instance, uint32_t *pPhysicalDeviceGroupCount,
    VkPhysicalDeviceGroupProperties *pPhysicalDeviceGroupProperties) {
    __vkInstance *inst = __vk_FromHandle<__vkInstance>(instance);
    /* The count initialises the physical devices: a chip that cannot run
     * Vulkan has none, and then there is no group either. */
    uint32_t n = 0;
    // Asks for the count only, which is what fills in the instance's devices; their handles may be
    // taken from inst->physicalDevices after this and not before.
    const VkResult r = __vk_EnumeratePhysicalDevices(instance, &n, nullptr);
    if (r != VK_SUCCESS)
        return r;
    inst->groupCount = n != 0 ? 1 : 0;
    inst->group.physicalDeviceCount = n;
    if (pPhysicalDeviceGroupProperties == nullptr) {
        *pPhysicalDeviceGroupCount = inst->groupCount;
        return VK_SUCCESS;
    }
    // Read before the count is overwritten, because it is both the room in the caller's array and
    // what decides between VK_SUCCESS and VK_INCOMPLETE.
    const uint32_t given = *pPhysicalDeviceGroupCount;
    if (given != 0 && n != 0) {
        // The handles point at the instance's own device records, so they stay meaningful only as
        // long as the instance exists.
        for (uint32_t i = 0; i < n; ++i)
            inst->group.physicalDevices[i] = __vk_ToHandle(&inst->physicalDevices[i]);
        inst->group.subsetAllocation = VK_FALSE;
        VkPhysicalDeviceGroupProperties &out = pPhysicalDeviceGroupProperties[0];
        out.physicalDeviceCount = inst->group.physicalDeviceCount;
        // Copies the whole fixed-size array; only the first physicalDeviceCount entries have a
        // meaning for the caller.
        std::memcpy(out.physicalDevices, inst->group.physicalDevices, sizeof out.physicalDevices);
        out.subsetAllocation = inst->group.subsetAllocation;
    }
    *pPhysicalDeviceGroupCount = given < inst->groupCount ? given : inst->groupCount;
    // With one group, room for 0 writes a count of 0 and returns VK_INCOMPLETE, while room for 3
    // writes 1 and returns VK_SUCCESS. With no group any room is enough.
    return *pPhysicalDeviceGroupCount < inst->groupCount ? VK_INCOMPLETE : VK_SUCCESS;
}

// There are no device layers, so the count is 0 whether or not an array is passed, and the array
// is not touched.
VkResult __vk_EnumerateDeviceLayerProperties(VkPhysicalDevice, uint32_t *pPropertyCount,
                                             VkLayerProperties *) {
    *pPropertyCount = 0;
    return VK_SUCCESS;
}

// Gives 0 for an index past the table instead of reading beyond it. The requirement walk starts at
// depth 0 and nothing is cached, so the answer follows the entries records at the time of the
// call.
int __vki_DeviceExtensionAdvertised(uint32_t index) {
    return index < __VK_DEVICE_EXTENSION_COUNT &&
           deviceExtensionWorks(__vkDeviceExtensions[index].extensionName, 0);
}

VkResult __vk_EnumerateDeviceExtensionProperties(VkPhysicalDevice, const char *,
                                                 uint32_t *pPropertyCount,
                                                 VkExtensionProperties *pProperties) {
    // Collected locally first because the total must be known before the call can tell whether the
    // caller's array is too small. It has room for the whole table, so it cannot overflow, and
    // keeps the table's order.
    VkExtensionProperties offered[__VK_DEVICE_EXTENSION_COUNT];
    uint32_t total = 0;
    for (uint32_t i = 0; i < __VK_DEVICE_EXTENSION_COUNT; ++i)
        if (__vki_DeviceExtensionAdvertised(i))
            offered[total++] = __vkDeviceExtensions[i];
    if (pProperties == nullptr) {
        *pPropertyCount = total;
        return VK_SUCCESS;
    }
    // If 40 extensions were offered, room for 10 would copy the first 10 and return VK_INCOMPLETE;
    // room for 60 would copy 40, write 40 as the count and return VK_SUCCESS.
    const uint32_t given = *pPropertyCount;
    const uint32_t n = given < total ? given : total;
    std::memcpy(pProperties, offered, n * sizeof(VkExtensionProperties));
    *pPropertyCount = n;
    return given < total ? VK_INCOMPLETE : VK_SUCCESS;
}

void __vk_GetPhysicalDeviceFeatures(VkPhysicalDevice physicalDevice,
                                    VkPhysicalDeviceFeatures *pFeatures) {
    *pFeatures = physical(physicalDevice)->features;
}

namespace {

/* Every feature structure the features query fills, with the physical
 * device's stored copy. */
constexpr size_t kFeatureStructCount = 43;
// The features query and the check of a device's requested features share this list, so a feature
// structure added here is both reported and enforced.
void storedFeatures(const __vkPhysicalDevice *pd, StoredStruct (&out)[kFeatureStructCount]) {
    // The list and kFeatureStructCount must change together. One entry too many does not compile;
    // one too few leaves a zeroed entry whose null data pointer would be used for a link with
    // sType 0.
    const StoredStruct stored[kFeatureStructCount] = {
        __VK_STORED(features11),
        __VK_STORED(features12),
        __VK_STORED(features13),
        __VK_STORED(storage16Features),
        __VK_STORED(multiviewFeatures),
        __VK_STORED(protectedMemoryFeatures),
        __VK_STORED(ycbcrFeatures),
        __VK_STORED(variablePointersFeatures),
        __VK_STORED(drawParametersFeatures),
        __VK_STORED(storage8Features),
        __VK_STORED(atomicInt64Features),
        __VK_STORED(float16Int8Features),
        __VK_STORED(descriptorIndexingFeatures),
        __VK_STORED(scalarBlockLayoutFeatures),
        __VK_STORED(imagelessFramebufferFeatures),
        __VK_STORED(uniformStandardLayoutFeatures),
        __VK_STORED(subgroupExtendedTypesFeatures),
        __VK_STORED(separateDepthStencilFeatures),
        __VK_STORED(hostQueryResetFeatures),
        __VK_STORED(timelineSemaphoreFeatures),
        __VK_STORED(bufferDeviceAddressFeatures),
        __VK_STORED(memoryModelFeatures),
        __VK_STORED(robustness2Features),
        __VK_STORED(vertexDivisorFeatures),
        __VK_STORED(memoryReportFeatures),
        __VK_STORED(terminateInvocationFeatures),
        __VK_STORED(demoteToHelperFeatures),
        __VK_STORED(privateDataFeatures),
        __VK_STORED(cacheControlFeatures),
        __VK_STORED(synchronization2Features),
        __VK_STORED(zeroInitWorkgroupFeatures),
        __VK_STORED(imageRobustnessFeatures),
        __VK_STORED(subgroupSizeControlFeatures),
        __VK_STORED(inlineUniformBlockFeatures),
        __VK_STORED(astcHdrFeatures),
        __VK_STORED(dynamicRenderingFeatures),
        __VK_STORED(integerDotProductFeatures),
        __VK_STORED(maintenance4Features),
        __VK_STORED(extendedDynamicStateFeatures),
        __VK_STORED(extendedDynamicState2Features),
        __VK_STORED(texelBufferAlignmentFeatures),
        __VK_STORED(formats4444Features),
        __VK_STORED(imageViewMinLodFeatures),
    };
    // Arrays cannot be assigned, hence the copy. Just the entries are duplicated; their data
    // pointers still refer to the physical device.
    std::memcpy(out, stored, sizeof stored);
}

} // namespace

void __vk_GetPhysicalDeviceFeatures2(VkPhysicalDevice physicalDevice,
                                     VkPhysicalDeviceFeatures2 *pFeatures) {
    const __vkPhysicalDevice *pd = physical(physicalDevice);
    // The outer structure is filled by hand because its members sit in a nested struct; fillChain
    // then starts at the link after it.
    pFeatures->features = pd->features;
    StoredStruct stored[kFeatureStructCount];
    storedFeatures(pd, stored);
    fillChain(pFeatures->pNext, stored);
}

// Compares requested features with the ones the device reports and returns 1 at the first that is
// missing, else 0. Requests may come as a plain structure, as a VkPhysicalDeviceFeatures2 in the
// chain, or as per-topic structures there; all three are checked. Features that are supported but
// not requested do not matter.
int __vki_RequestsMissingFeature(const __vkPhysicalDevice *pd,
                                 const VkPhysicalDeviceFeatures *features, const void *pNext) {
    /* Each request is a run of VkBool32 members; a member asked for that
     * the physical device reports VK_FALSE is missing. */
    auto missing = [](const VkBool32 *want, const VkBool32 *have, size_t count) {
        // Wanting {1, 0, 1} where {1, 1, 0} is available fails at the third member. The second is
        // no problem, since it was not asked for.
        for (size_t i = 0; i < count; ++i)
            if (want[i] && !have[i])
                return true;
        return false;
    };
    // robustBufferAccess is the first member of VkPhysicalDeviceFeatures, so its address is used
    // as the start of an array of this many VkBool32 values.
    const size_t coreCount = __vkCoreFeatureMemberCount;
    if (features != nullptr &&
        missing(&features->robustBufferAccess, &pd->features.robustBufferAccess, coreCount))
        return 1;
    StoredStruct stored[kFeatureStructCount];
    storedFeatures(pd, stored);
    /* Members start after sType and pNext, at the same offset in every structure. */
    const size_t membersAt = sizeof(ChainLink);
    for (const ChainLink *link = static_cast<const ChainLink *>(pNext); link != nullptr;
         link = link->pNext) {
        // Handled apart because it is not in the stored list and its members lie in a nested
        // struct.
        if (link->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
            const auto *f2 = reinterpret_cast<const VkPhysicalDeviceFeatures2 *>(link);
            if (missing(&f2->features.robustBufferAccess, &pd->features.robustBufferAccess,
                        coreCount))
                return 1;
            continue;
        }
        // A link that matches no entry is passed over, since a device-creation chain may also
        // carry structures that have nothing to do with features.
        for (const StoredStruct &st : stored) {
            if (st.sType != link->sType)
                continue;
            /* The registry's member count: the structure's size would also
             * take in the tail padding after an odd number of members. */
            const size_t count = __vki_FeatureMemberCount(st.sType);
            // VkPhysicalDeviceMultiviewFeatures shows why the count is needed. On a 64-bit
            // platform its three members end at byte 28 and the structure is padded to 32, so
            // counting by size would give (32 - 16) / 4 = 4 and compare a padding word.
            const auto *want = reinterpret_cast<const VkBool32 *>(
                reinterpret_cast<const unsigned char *>(link) + membersAt);
            const auto *have = reinterpret_cast<const VkBool32 *>(
                static_cast<const unsigned char *>(st.data) + membersAt);
            if (missing(want, have, count))
                return 1;
        }
    }
    return 0;
}

void __vk_GetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                      VkPhysicalDeviceProperties *pProperties) {
    *pProperties = physical(physicalDevice)->properties;
}

void __vk_GetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                       VkPhysicalDeviceProperties2 *pProperties) {
    const __vkPhysicalDevice *pd = physical(physicalDevice);
    pProperties->properties = pd->properties;
    // Unlike the feature list, this one takes its length from the initialisers, so an entry can be
    // added without changing a count.
    const StoredStruct stored[] = {
        __VK_STORED(idProperties),
        __VK_STORED(subgroupProperties),
        __VK_STORED(pointClippingProperties),
        __VK_STORED(multiviewProperties),
        __VK_STORED(protectedMemoryProperties),
        __VK_STORED(maintenance3Properties),
        __VK_STORED(driverProperties),
        __VK_STORED(floatControlsProperties),
        __VK_STORED(descriptorIndexingProperties),
        __VK_STORED(depthStencilResolveProperties),
        __VK_STORED(filterMinmaxProperties),
        __VK_STORED(timelineSemaphoreProperties),
        __VK_STORED(inlineUniformBlockProperties),
        __VK_STORED(maintenance4Properties),
        __VK_STORED(integerDotProductProperties),
        __VK_STORED(subgroupSizeControlProperties),
        __VK_STORED(texelBufferAlignmentProperties),
        __VK_STORED(robustness2Properties),
        __VK_STORED(vertexDivisorProperties),
    };
    // The first pass copies the structures that are stored whole. The second builds the three
    // per-version structures, which have no stored copy; the first leaves them alone because their
    // sTypes are not in the list.
    fillChain(pProperties->pNext, stored);
    for (ChainLink *link = static_cast<ChainLink *>(pProperties->pNext); link != nullptr;
         link = link->pNext) {
        switch (link->sType) {
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES:
            fillVulkan11Properties(pd,
                                   reinterpret_cast<VkPhysicalDeviceVulkan11Properties *>(link));
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES:
            fillVulkan12Properties(pd,
                                   reinterpret_cast<VkPhysicalDeviceVulkan12Properties *>(link));
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES:
            fillVulkan13Properties(pd,
                                   reinterpret_cast<VkPhysicalDeviceVulkan13Properties *>(link));
            break;
        default:
            break;
        }
    }
}

void __vk_GetPhysicalDeviceFormatProperties(VkPhysicalDevice physicalDevice, VkFormat format,
                                            VkFormatProperties *pFormatProperties) {
    // Cleared first so that an unknown format reports no features at all.
    std::memset(pFormatProperties, 0, sizeof *pFormatProperties);
    if (!knownFormat(format))
        return;
    const __vkFormatInfo *info = __vki_PhysicalDeviceFormatInfo(physical(physicalDevice), format);
    pFormatProperties->linearTilingFeatures = info->words[__VK_FI_LINEAR];
    pFormatProperties->optimalTilingFeatures = info->words[__VK_FI_OPTIMAL];
    pFormatProperties->bufferFeatures = info->words[__VK_FI_BUFFER];
}

// Passes 0 for assumeAdvertised, so an application sees the DRM modifier only while its extension
// is really advertised.
void __vk_GetPhysicalDeviceFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                             VkFormatProperties2 *pFormatProperties) {
    __vki_GetFormatProperties2(physicalDevice, format, pFormatProperties, 0);
}

void __vki_GetFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                VkFormatProperties2 *pFormatProperties, int assumeAdvertised) {
    // The sType is written here, so a caller inside the driver need not set it; pNext must be
    // valid, because the chain is searched below.
    pFormatProperties->sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
    __vk_GetPhysicalDeviceFormatProperties(physicalDevice, format,
                                           &pFormatProperties->formatProperties);
    // The record is needed from here on. For an unknown format the call above has already zeroed
    // formatProperties.
    if (!knownFormat(format))
        return;
    const __vkFormatInfo *info = __vki_PhysicalDeviceFormatInfo(physical(physicalDevice), format);
    if (auto *p3 = findInChain<VkFormatProperties3>(pFormatProperties->pNext,
                                                    VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3)) {
        p3->linearTilingFeatures = __vki_FormatFeatures2(info, __VK_FI_LINEAR2);
        p3->optimalTilingFeatures = __vki_FormatFeatures2(info, __VK_FI_OPTIMAL2);
        p3->bufferFeatures = __vki_FormatFeatures2(info, __VK_FI_BUFFER2);
    }
    /* An array receives at most the caller's count of entries. */
    const uint64_t modifier = listedModifier(info, assumeAdvertised);
    // A format has at most one modifier to list, so the number available is 1 or 0.
    const uint32_t available = modifier != __VK_INVALID_DRM_MODIFIER ? 1u : 0u;
    const uint32_t planes = info->words[__VK_FI_MODIFIER_PLANES];
    if (auto *list = findInChain<VkDrmFormatModifierPropertiesListEXT>(
            pFormatProperties->pNext, VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT)) {
        // Usual two-call pattern: without an array the count reports what is available, with one
        // it is first read as the room and then overwritten with the number written.
        if (list->pDrmFormatModifierProperties == nullptr) {
            list->drmFormatModifierCount = available;
        } else {
            // Room for 5 with 1 available writes one entry and a count of 1; room for 0 writes
            // nothing and a count of 0.
            const uint32_t n = std::min(list->drmFormatModifierCount, available);
            for (uint32_t i = 0; i < n; ++i)
                list->pDrmFormatModifierProperties[i] = {modifier, planes,
                                                         info->words[__VK_FI_LINEAR]};
            list->drmFormatModifierCount = n;
        }
    }
    // Looked up independently of the first list, so a chain holding both gets both filled. The
    // entries differ only in the form of the feature flags.
    if (auto *list = findInChain<VkDrmFormatModifierPropertiesList2EXT>(
            pFormatProperties->pNext,
            VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT)) {
        if (list->pDrmFormatModifierProperties == nullptr) {
            list->drmFormatModifierCount = available;
        } else {
            const uint32_t n = std::min(list->drmFormatModifierCount, available);
            for (uint32_t i = 0; i < n; ++i)
                list->pDrmFormatModifierProperties[i] = {
                    modifier, planes, __vki_FormatFeatures2(info, __VK_FI_LINEAR2)};
            list->drmFormatModifierCount = n;
        }
    }
}

VkResult
__vk_GetPhysicalDeviceImageFormatProperties(VkPhysicalDevice physicalDevice, VkFormat format,
                                            VkImageType type, VkImageTiling tiling,
                                            VkImageUsageFlags usage, VkImageCreateFlags flags,
                                            VkImageFormatProperties *pImageFormatProperties) {
    // Zeroing stands for an empty chain: no separate stencil usage and no view-format list, so a
    // mutable image with extended usage is judged by its whole compatibility class.
    ImageFormatQuery q{};
    q.format = format;
    q.type = type;
    q.tiling = tiling;
    q.usage = usage;
    q.flags = flags;
    return imageFormatLimits(physical(physicalDevice), &q, pImageFormatProperties);
}

VkResult __vk_GetPhysicalDeviceImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceImageFormatInfo2 *pImageFormatInfo,
    VkImageFormatProperties2 *pImageFormatProperties) {
    return __vki_GetImageFormatProperties2(physicalDevice, pImageFormatInfo, pImageFormatProperties,
                                           0);
}

// Checks the external handle type, settles format and tiling, lets imageFormatLimits decide, and
// fills the output chain only if that succeeds. The input chain hangs on pImageFormatInfo and the
// output chain on pImageFormatProperties; the two are searched separately.
VkResult __vki_GetImageFormatProperties2(VkPhysicalDevice physicalDevice,
                                         const VkPhysicalDeviceImageFormatInfo2 *pImageFormatInfo,
                                         VkImageFormatProperties2 *pImageFormatProperties,
                                         int assumeAdvertised) {
    const auto *external = findInChain<VkPhysicalDeviceExternalImageFormatInfo>(
        pImageFormatInfo->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO);
    // A chained structure with handle type 0 is treated as if it were not there.
    const VkExternalMemoryHandleTypeFlagBits handleType =
        external != nullptr ? external->handleType
                            : static_cast<VkExternalMemoryHandleTypeFlagBits>(0);
    // Only the return value is used at this point; the three words are asked for again once the
    // image is known to be possible.
    uint32_t handleAnswer[3];
    if (handleType != 0 && !__vki_ExternalHandleAnswer(__VK_EXTERNAL_IMAGE_MEMORY, handleType,
                                                       assumeAdvertised, handleAnswer)) {
        /* An image that cannot be imported or exported as this handle type
         * is not supported with it. */
        std::memset(&pImageFormatProperties->imageFormatProperties, 0,
                    sizeof pImageFormatProperties->imageFormatProperties);
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    // A hardware buffer asked for as R8G8B8 is judged as R8G8B8A8. This happens before the
    // modifier and limit checks so that both look at the format actually used.
    VkFormat format = pImageFormatInfo->format;
    if (handleType == VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID &&
        format == VK_FORMAT_R8G8B8_UNORM)
        format = VK_FORMAT_R8G8B8A8_UNORM;
    VkImageTiling tiling = pImageFormatInfo->tiling;
    if (tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
        /* Only the format's listed modifier, and only while the extension
         * is advertised; its layout is linear, so are its features. */
        const auto *drm = findInChain<VkPhysicalDeviceImageDrmFormatModifierInfoEXT>(
            pImageFormatInfo->pNext,
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT);
        const uint64_t listed = listedModifier(
            __vki_PhysicalDeviceFormatInfo(physical(physicalDevice), format), assumeAdvertised);
        // Three ways to fail: no modifier structure in the chain, a format that lists no modifier,
        // or a modifier other than the listed one.
        if (drm == nullptr || listed == __VK_INVALID_DRM_MODIFIER ||
            drm->drmFormatModifier != listed) {
            std::memset(&pImageFormatProperties->imageFormatProperties, 0,
                        sizeof pImageFormatProperties->imageFormatProperties);
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        }
        // From here the image is judged as linear, so it gets one mip level, and one layer if it
        // is a storage image. tilingFeatures would return 0 for the modifier tiling itself.
        tiling = VK_IMAGE_TILING_LINEAR;
    }
    ImageFormatQuery q{};
    q.format = format;
    q.type = pImageFormatInfo->type;
    q.tiling = tiling;
    q.usage = pImageFormatInfo->usage;
    q.flags = pImageFormatInfo->flags;
    readQueryChain(pImageFormatInfo->pNext, &q);
    const VkResult r = imageFormatLimits(physical(physicalDevice), &q,
                                         &pImageFormatProperties->imageFormatProperties);
    // Returning here leaves the structures of the output chain untouched; the limits have already
    // been zeroed.
    if (r != VK_SUCCESS)
        return r;
    void *chain = pImageFormatProperties->pNext;
    // The count is the same for each format that gets this far, whether or not it needs a Y'CbCr
    // conversion.
    if (auto *ycbcr = findInChain<VkSamplerYcbcrConversionImageFormatProperties>(
            chain, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES))
        ycbcr->combinedImageSamplerDescriptorCount = 3;
    // Both helpers' bits are joined. The first gets the caller's own flags and usage, the second
    // the record of the format settled above. The linear argument compares the caller's tiling, so
    // it is false for a DRM-modifier image although that was judged as linear above.
    if (auto *android = findInChain<VkAndroidHardwareBufferUsageANDROID>(
            chain, VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_USAGE_ANDROID))
        android->androidHardwareBufferUsage =
            getAndroidHardwareBufferUsageFromVkUsage(pImageFormatInfo->flags,
                                                     pImageFormatInfo->usage) |
            getAndroidHardwareBufferGrallocUsage(
                physicalDevice, __vki_PhysicalDeviceFormatInfo(physical(physicalDevice), format),
                pImageFormatInfo->tiling == VK_IMAGE_TILING_LINEAR);
    auto *ext = findInChain<VkExternalImageFormatProperties>(
        chain, VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES);
    // Needs both sides: the output structure to fill and a handle type from the input chain to
    // answer for.
    if (ext != nullptr && handleType != 0) {
        uint32_t a[3];
        // The same question was answered with support at the top, so the return value is not
        // looked at again.
        __vki_ExternalHandleAnswer(__VK_EXTERNAL_IMAGE_MEMORY, handleType, assumeAdvertised, a);
        ext->externalMemoryProperties.externalMemoryFeatures = a[0];
        ext->externalMemoryProperties.exportFromImportedHandleTypes = a[1];
        ext->externalMemoryProperties.compatibleHandleTypes = a[2];
        // Has to follow imageFormatLimits, which would otherwise write its own layer limit over
        // this one.
        if (handleType == VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID)
            pImageFormatProperties->imageFormatProperties.maxArrayLayers = 1;
    }
    return VK_SUCCESS;
}

// There is a single queue family. Without an array the count becomes 1; with room for 0 nothing is
// written; with more room one entry is filled and the count is lowered to 1.
void __vk_GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice physicalDevice,
                                                 uint32_t *pQueueFamilyPropertyCount,
                                                 VkQueueFamilyProperties *pQueueFamilyProperties) {
    const __vkQueueFamilyRecord &q = physical(physicalDevice)->queueFamily;
    if (pQueueFamilyProperties == nullptr) {
        *pQueueFamilyPropertyCount = 1;
        return;
    }
    if (*pQueueFamilyPropertyCount == 0)
        return;
    *pQueueFamilyPropertyCount = 1;
    pQueueFamilyProperties[0].queueFlags = q.queueFlags;
    pQueueFamilyProperties[0].queueCount = q.queueCount;
    pQueueFamilyProperties[0].timestampValidBits = q.timestampValidBits;
    pQueueFamilyProperties[0].minImageTransferGranularity = q.minImageTransferGranularity;
}

void __vk_GetPhysicalDeviceQueueFamilyProperties2(
    VkPhysicalDevice physicalDevice, uint32_t *pQueueFamilyPropertyCount,
    VkQueueFamilyProperties2 *pQueueFamilyProperties) {
    if (pQueueFamilyProperties == nullptr) {
        *pQueueFamilyPropertyCount = 1;
        return;
    }
    // Tested before element 0 is touched, since the sType below is written ahead of the call that
    // would make the same test.
    if (*pQueueFamilyPropertyCount == 0)
        return;
    // Only sType and the nested properties are written; the element's pNext chain is left as it
    // is.
    pQueueFamilyProperties[0].sType = VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2;
    __vk_GetPhysicalDeviceQueueFamilyProperties(physicalDevice, pQueueFamilyPropertyCount,
                                                &pQueueFamilyProperties[0].queueFamilyProperties);
}

void __vk_GetPhysicalDeviceMemoryProperties(VkPhysicalDevice physicalDevice,
                                            VkPhysicalDeviceMemoryProperties *pMemoryProperties) {
    *pMemoryProperties = physical(physicalDevice)->memoryProperties;
}

void __vk_GetPhysicalDeviceMemoryProperties2(VkPhysicalDevice physicalDevice,
                                             VkPhysicalDeviceMemoryProperties2 *pMemoryProperties) {
    pMemoryProperties->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    pMemoryProperties->memoryProperties = physical(physicalDevice)->memoryProperties;
}

void __vk_GetPhysicalDeviceSparseImageFormatProperties(VkPhysicalDevice physicalDevice, VkFormat,
                                                       VkImageType, VkSampleCountFlagBits,
                                                       VkImageUsageFlags, VkImageTiling,
                                                       uint32_t *pPropertyCount,
                                                       VkSparseImageFormatProperties *) {
    /* No sparse images (sparseBinding is 0): nothing is written to an array,
     * and the count says so either way. */
    *pPropertyCount = physical(physicalDevice)->features.sparseBinding;
}

void __vk_GetPhysicalDeviceSparseImageFormatProperties2(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2 *,
    uint32_t *pPropertyCount, VkSparseImageFormatProperties2 *) {
    *pPropertyCount = physical(physicalDevice)->features.sparseBinding;
}

// The driver reports no tools, so the count is 0 with or without an array and the array is not
// written.
VkResult __vk_GetPhysicalDeviceToolProperties(VkPhysicalDevice, uint32_t *pToolCount,
                                              VkPhysicalDeviceToolProperties *) {
    *pToolCount = 0;
    return VK_SUCCESS;
}

// Writes features, export-from mask and compatible mask, in that order, and returns whether the
// type is supported. An unsupported type gets three zeros, so a caller may use the answer without
// looking at the return value, as the property queries below do.
int __vki_ExternalHandleAnswer(__vkExternalKind kind, uint32_t handleType, int assumeAdvertised,
                               uint32_t answer[3]) {
    const ExternalRow *row = nullptr;
    switch (kind) {
    case __VK_EXTERNAL_IMAGE_MEMORY:
        row = externalRow(kExternalImageMemory, handleType, assumeAdvertised);
        break;
    case __VK_EXTERNAL_BUFFER_MEMORY:
        row = externalRow(kExternalBufferMemory, handleType, assumeAdvertised);
        break;
    case __VK_EXTERNAL_BINARY_SEMAPHORE:
        row = externalRow(kExternalSemaphores, handleType, assumeAdvertised);
        break;
    case __VK_EXTERNAL_TIMELINE_SEMAPHORE:
        // A sync fd stands for one signal operation, which does not fit a timeline's counter. As
        // the table holds only the sync-fd row, each timeline query currently answers zeros; the
        // test begins to matter once another type gets a row.
        if (handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT)
            row = externalRow(kExternalSemaphores, handleType, assumeAdvertised);
        break;
    case __VK_EXTERNAL_FENCE:
        row = externalRow(kExternalFences, handleType, assumeAdvertised);
        break;
    }
    answer[0] = row != nullptr ? row->features : 0;
    answer[1] = row != nullptr ? row->exportFrom : 0;
    answer[2] = row != nullptr ? row->compatible : 0;
    return row != nullptr;
}

// Depends on the handle type alone; the buffer's flags and usage are not looked at.
void __vk_GetPhysicalDeviceExternalBufferProperties(
    VkPhysicalDevice, const VkPhysicalDeviceExternalBufferInfo *pExternalBufferInfo,
    VkExternalBufferProperties *pExternalBufferProperties) {
    uint32_t a[3];
    // The return value can be dropped because the answer is zeroed for an unsupported type, which
    // is how the query reports one.
    __vki_ExternalHandleAnswer(__VK_EXTERNAL_BUFFER_MEMORY, pExternalBufferInfo->handleType, 0, a);
    VkExternalMemoryProperties &p = pExternalBufferProperties->externalMemoryProperties;
    p.externalMemoryFeatures = a[0];
    p.exportFromImportedHandleTypes = a[1];
    p.compatibleHandleTypes = a[2];
}

void __vk_GetPhysicalDeviceExternalFenceProperties(
    VkPhysicalDevice, const VkPhysicalDeviceExternalFenceInfo *pExternalFenceInfo,
    VkExternalFenceProperties *pExternalFenceProperties) {
    uint32_t a[3];
    __vki_ExternalHandleAnswer(__VK_EXTERNAL_FENCE, pExternalFenceInfo->handleType, 0, a);
    pExternalFenceProperties->externalFenceFeatures = a[0];
    pExternalFenceProperties->exportFromImportedHandleTypes = a[1];
    pExternalFenceProperties->compatibleHandleTypes = a[2];
}

void __vk_GetPhysicalDeviceExternalSemaphoreProperties(
    VkPhysicalDevice, const VkPhysicalDeviceExternalSemaphoreInfo *pExternalSemaphoreInfo,
    VkExternalSemaphoreProperties *pExternalSemaphoreProperties) {
    const auto *typeInfo = findInChain<VkSemaphoreTypeCreateInfo>(
        pExternalSemaphoreInfo->pNext, VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    // Without a type structure in the chain the semaphore is binary, as Vulkan defines.
    const bool timeline =
        typeInfo != nullptr && typeInfo->semaphoreType == VK_SEMAPHORE_TYPE_TIMELINE;
    uint32_t a[3];
    __vki_ExternalHandleAnswer(timeline ? __VK_EXTERNAL_TIMELINE_SEMAPHORE
                                        : __VK_EXTERNAL_BINARY_SEMAPHORE,
                               pExternalSemaphoreInfo->handleType, 0, a);
    pExternalSemaphoreProperties->externalSemaphoreFeatures = a[0];
    pExternalSemaphoreProperties->exportFromImportedHandleTypes = a[1];
    pExternalSemaphoreProperties->compatibleHandleTypes = a[2];
}

// The answer is the same for each pair of valid device indices and each valid heap: copies in both
// directions and generic reads, but not generic writes. An index out of range gives no features.
void __vk_GetDeviceGroupPeerMemoryFeatures(VkDevice device, uint32_t heapIndex,
                                           uint32_t localDeviceIndex, uint32_t remoteDeviceIndex,
                                           VkPeerMemoryFeatureFlags *pPeerMemoryFeatures) {
    const __vkDevice *dev = __vk_FromHandle<const __vkDevice>(device);
    const __vkPhysicalDevice *pd = dev->physicalDevice;
    // The group built by __vk_EnumeratePhysicalDeviceGroups holds all devices of the instance, so
    // the instance's device count bounds the device indices.
    const uint32_t devices = pd->instance->physicalDeviceCount;
    const bool ok = localDeviceIndex < devices && remoteDeviceIndex < devices &&
                    heapIndex < pd->memoryProperties.memoryHeapCount;
    *pPeerMemoryFeatures =
        ok ? (VK_PEER_MEMORY_FEATURE_COPY_SRC_BIT | VK_PEER_MEMORY_FEATURE_COPY_DST_BIT |
              VK_PEER_MEMORY_FEATURE_GENERIC_SRC_BIT)
           : 0;
}
