/* Physical devices: device control, enumeration, and the one-time
 * initialisation that derives features, limits and properties from the
 * chip's row of the chip feature table. */
#include <cstring>
#include <mutex>

#include "gpu_hw.h"

#include "qx_glsl_entry.h"
#include "tsc_privdata.h"
#include "vk_instance.h"
#include "vk_object.h"
#include "vk_handle.h"

namespace {

// Reads a 32-bit word at a byte offset through memcpy, so the block may have any alignment and no
// aliasing rule is broken. The offset is not checked: offset + 4 must lie within the block. The
// word is taken in host byte order.
uint32_t get32(const uint8_t *block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, block + offset, 4);
    return v;
}

// The writing counterpart of get32, with the same precondition on the offset. deviceControl uses
// the pair to reach the common request words without knowing which request type the block holds.
void put32(uint8_t *block, size_t offset, uint32_t v) {
    std::memcpy(block + offset, &v, 4);
}

// Sends one request to the kernel driver. The caller fills in the command and its arguments; this
// adds the hardware type, the core and the fixed word at their common offsets. The block must be
// large enough for both inSize and outSize, since the reply is written over the request.
VkResult deviceControl(void *block, uint32_t hardwareType, uint32_t core, uint32_t inSize,
                       uint32_t outSize) {
    uint8_t *b = static_cast<uint8_t *>(block);
    put32(b, HW_REC_REQUEST_HARDWARE_TYPE_OFFSET, hardwareType);
    put32(b, HW_REC_REQUEST_CORE_OFFSET, core);
    put32(b, HW_REC_REQUEST_FIXED_OFFSET, 1);
    // The same block is input and output, so the status word read after this call is the one the
    // reply left there. A call status other than qxSTATUS_OK takes precedence, and the request's
    // status is then not consulted.
    const qxeSTATUS s = qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, block, inSize, block, outSize);
    /* The call's own status when it has one, else the request's. */
    return __vki_MapStatus(
        s != qxSTATUS_OK ? s : static_cast<int32_t>(get32(b, HW_REC_REQUEST_STATUS_OFFSET)));
}

// Guards the memcpy in initializePhysicalDevice, which copies __VK_CHIP_CONFIG_BYTES starting at
// config.vertex_streams. If the request structure grew or shrank without the constant following,
// that copy would run past the reply or drop its tail.
static_assert(HW_REQ_CHIP_CONFIG_OUT_SIZE - HW_REQ_CHIP_CONFIG_VERTEX_STREAMS_OFFSET ==
                  __VK_CHIP_CONFIG_BYTES,
              "the physical device keeps the configuration reply from its first word on");

// Asks one core for its identity and copies the reply into *id. The request starts zeroed, so a
// call that writes nothing back yields an identity of zeros rather than stack contents.
VkResult queryIdentity(bool is2d, __vkChipIdentity *id) {
    hw_req_chip_identity req{};
    req.command = HW_REQ_CHIP_IDENTITY_CODE;
    const VkResult r = is2d ? __vk_DeviceControl2D(&req, 0, HW_REQ_CHIP_IDENTITY_IN_SIZE,
                                                   HW_REQ_CHIP_IDENTITY_OUT_SIZE)
                            : __vk_DeviceControl(&req, 0, HW_REQ_CHIP_IDENTITY_IN_SIZE,
                                                 HW_REQ_CHIP_IDENTITY_OUT_SIZE);
    // The fields are copied before the result is looked at, so *id is overwritten on failure too.
    // The 3D caller ignores the result and relies on *id holding definite values for its row
    // lookup.
    id->model = req.model;
    id->revision = req.revision;
    id->productId = req.product_id;
    id->chipFlags = req.chip_flags;
    id->ecoId = req.eco_id;
    id->customerId = req.customer_id;
    // The 2D core is given no group count, whatever the reply says. Only the 3D count is used
    // later, to build the core mask.
    id->groupCount = is2d ? 0 : req.group_count;
    return r;
}

// Reduces a chip flag to true or false, so that assigning it to a VkBool32 stores exactly 1 or 0.
// The row is handed straight to qxChipFlag, and initializePhysicalDevice rejects a missing row
// before anything here is called on it.
bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature bit) {
    return qxChipFlag(row, bit) != 0;
}

/* Anisotropic filtering: the chip has the filter, and its sampler state
 * carries the ratio. The varno2 generation's texture states have no
 * anisotropy register, so a sampler there would filter isotropically
 * whatever the application asks: the filter is not offered on it. */
bool anisotropicFilter(const qxsCHIP_FEATURE_RECORD *row) {
    // HW_FEATURE_VARNO5 is enough by itself; HW_FEATURE_VARNO3 counts only together with the V3
    // texture descriptor. A row with VARNO3 but no V3 descriptor therefore gets no anisotropy,
    // even when its filter bit is set.
    const bool ratioInWords =
        feature(row, HW_FEATURE_VARNO5) ||
        (feature(row, HW_FEATURE_VARNO3) && feature(row, HW_FEATURE_TEXTURE_DESC_V3));
    // HW_FEATURE_NO_ANISOTROPIC is a veto: it wins over HW_FEATURE_ANISOTROPIC when a row carries
    // both.
    return feature(row, HW_FEATURE_ANISOTROPIC) && !feature(row, HW_FEATURE_NO_ANISOTROPIC) &&
           ratioInWords;
}

// Clears a Vulkan structure and stamps its type. The clearing also sets pNext to null and every
// feature or property to zero, so the fill functions below name only what is supported. T must be
// a plain structure with an sType member, as memset writes over all of it.
template <typename T> void initStruct(T *s, VkStructureType type) {
    std::memset(s, 0, sizeof *s);
    s->sType = type;
}

/* Fixed bytes of the identifiers; the same in every build, so pipeline
 * caches stay valid across builds. */
const uint8_t kPipelineCacheUuidTail[12] = {0x42, 0x46, 0x56, 0x4B, 0x03, 0x07,
                                            0x02, 0x00, 0x70, 0x63, 0x01, 0x00};
// Follows three bytes taken from the chip row, so 3 + 13 fills the 16 bytes of VK_UUID_SIZE.
// Changing the length of either part would leave bytes unset or overrun deviceUUID.
const uint8_t kDeviceUuidTail[13] = {0x42, 0x46, 0x44, 0x45, 0x56, 0x03, 0x07,
                                     0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kDriverUuid[VK_UUID_SIZE] = {0x42, 0x52, 0x49, 0x47, 0x48, 0x54, 0x46, 0x4F,
                                           0x4C, 0x44, 0x03, 0x07, 0x02, 0x04, 0x44, 0x71};
const uint8_t kDeviceLuid[VK_LUID_SIZE] = {0x42, 0x46, 0x4C, 0x55, 0x49, 0x44, 0x00, 0x01};

// Derives the core Vulkan 1.0 features from the chip row. Members not assigned here stay VK_FALSE
// from the memset, shaderStorageImageMultisample among them. This must run before fillLimits,
// which reads several of these flags to size its limits.
void fillCoreFeatures(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row, uint32_t appId) {
    VkPhysicalDeviceFeatures &f = pd->features;
    std::memset(&f, 0, sizeof f);
    f.robustBufferAccess = VK_TRUE;
    f.fullDrawIndexUint32 = VK_FALSE;
    f.imageCubeArray = feature(row, HW_FEATURE_VARNO5);
    f.independentBlend = feature(row, HW_FEATURE_VARNO5);
    f.geometryShader = feature(row, HW_FEATURE_LAYERED_TARGETS);
    f.tessellationShader = feature(row, HW_FEATURE_UNIFIED_SHADER_STATE);
    f.sampleRateShading = feature(row, HW_FEATURE_NO_DESC_TWEAK);
    f.drawIndirectFirstInstance = feature(row, HW_FEATURE_INDIRECT_FIRST_INSTANCE);
    f.depthBounds = VK_TRUE;
    f.wideLines = feature(row, HW_FEATURE_WIDE_LINES);
    f.largePoints = VK_TRUE;
    f.samplerAnisotropy = anisotropicFilter(row);
    f.textureCompressionETC2 = feature(row, HW_FEATURE_ES31_CLASS);
    // ASTC needs both the format bit and the codec bit, and HW_FEATURE_NO_ASTC withdraws it again.
    // A row with only one of the two positive bits does not offer it.
    f.textureCompressionASTC_LDR = feature(row, HW_FEATURE_ASTC) &&
                                   feature(row, HW_FEATURE_ASTC_CODEC) &&
                                   !feature(row, HW_FEATURE_NO_ASTC);
    f.occlusionQueryPrecise = VK_TRUE;
    f.vertexPipelineStoresAndAtomics = feature(row, HW_FEATURE_ES31_CLASS);
    f.fragmentStoresAndAtomics = feature(row, HW_FEATURE_ES31_CLASS);
    f.shaderTessellationAndGeometryPointSize = feature(row, HW_FEATURE_UNIFIED_SHADER_STATE);
    f.shaderClipDistance = VK_TRUE;
    f.shaderCullDistance = feature(row, HW_FEATURE_CULL_DISTANCE);
    // Comes after the chip-derived assignment above so that it overrides it: for this application
    // id the feature reads VK_TRUE whatever the row's bits say.
    if (appId == 125)
        f.samplerAnisotropy = VK_TRUE;
}

// Fills one structure per extension or promoted feature. Many of these flags appear again in the
// per-version structures of fillVersionFeatures, and Vulkan expects both views to agree, so a
// change here needs the same change there. A structure that is only initialised, with no
// assignment after it, reports its features as unsupported.
void fillExtensionFeatures(__vkPhysicalDevice *pd) {
    initStruct(&pd->storage16Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
    pd->storage16Features.storageBuffer16BitAccess = VK_TRUE;
    pd->storage16Features.uniformAndStorageBuffer16BitAccess = VK_TRUE;
    pd->storage16Features.storagePushConstant16 = VK_TRUE;
    pd->storage16Features.storageInputOutput16 = VK_TRUE;
    initStruct(&pd->multiviewFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES);
    pd->multiviewFeatures.multiview = VK_TRUE;
    // Left all false, which matches protectedMemory staying false in features11.
    initStruct(&pd->protectedMemoryFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES);
    initStruct(&pd->ycbcrFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
    pd->ycbcrFeatures.samplerYcbcrConversion = VK_TRUE;
    initStruct(&pd->variablePointersFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VARIABLE_POINTERS_FEATURES);
    pd->variablePointersFeatures.variablePointersStorageBuffer = VK_TRUE;
    pd->variablePointersFeatures.variablePointers = VK_TRUE;
    // shaderDrawParameters stays false here and in features11. The 8-bit storage, 64-bit atomic
    // and float16/int8 structures that follow are likewise only initialised, and their members in
    // features12 are not set either.
    initStruct(&pd->drawParametersFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES);
    initStruct(&pd->storage8Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES);
    initStruct(&pd->atomicInt64Features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_INT64_FEATURES);
    initStruct(&pd->float16Int8Features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES);
    // No descriptor indexing feature is offered, update-after-bind included. The matching
    // properties are filled all the same in fillPropertyStructs, because layouts are measured
    // against them.
    initStruct(&pd->descriptorIndexingFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES);
    initStruct(&pd->scalarBlockLayoutFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES);
    pd->scalarBlockLayoutFeatures.scalarBlockLayout = VK_TRUE;
    initStruct(&pd->imagelessFramebufferFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES);
    pd->imagelessFramebufferFeatures.imagelessFramebuffer = VK_TRUE;
    initStruct(&pd->uniformStandardLayoutFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_UNIFORM_BUFFER_STANDARD_LAYOUT_FEATURES);
    pd->uniformStandardLayoutFeatures.uniformBufferStandardLayout = VK_TRUE;
    initStruct(&pd->subgroupExtendedTypesFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_EXTENDED_TYPES_FEATURES);
    pd->subgroupExtendedTypesFeatures.shaderSubgroupExtendedTypes = VK_TRUE;
    initStruct(&pd->separateDepthStencilFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SEPARATE_DEPTH_STENCIL_LAYOUTS_FEATURES);
    pd->separateDepthStencilFeatures.separateDepthStencilLayouts = VK_TRUE;
    initStruct(&pd->hostQueryResetFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES);
    pd->hostQueryResetFeatures.hostQueryReset = VK_TRUE;
    initStruct(&pd->timelineSemaphoreFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES);
    pd->timelineSemaphoreFeatures.timelineSemaphore = VK_TRUE;
    initStruct(&pd->bufferDeviceAddressFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES);
    pd->bufferDeviceAddressFeatures.bufferDeviceAddress = VK_TRUE;
    initStruct(&pd->memoryModelFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES);
    pd->memoryModelFeatures.vulkanMemoryModel = VK_TRUE;
    pd->memoryModelFeatures.vulkanMemoryModelDeviceScope = VK_TRUE;
    // The robustness2 features stay false, null descriptors included, although fillPropertyStructs
    // reports access size alignments for the extension.
    initStruct(&pd->robustness2Features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    initStruct(&pd->vertexDivisorFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
    /* Only the varno5 generation's vertex input words carry a divisor (the
     * older ones step a stream by vertex or by instance). */
    pd->vertexDivisorFeatures.vertexAttributeInstanceRateDivisor =
        pd->row3d != nullptr && feature(pd->row3d, HW_FEATURE_VARNO5) ? VK_TRUE : VK_FALSE;
    initStruct(&pd->memoryReportFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEVICE_MEMORY_REPORT_FEATURES_EXT);
    pd->memoryReportFeatures.deviceMemoryReport = VK_TRUE;
    initStruct(&pd->terminateInvocationFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_TERMINATE_INVOCATION_FEATURES);
    pd->terminateInvocationFeatures.shaderTerminateInvocation = VK_TRUE;
    initStruct(&pd->demoteToHelperFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES);
    pd->demoteToHelperFeatures.shaderDemoteToHelperInvocation = VK_TRUE;
    initStruct(&pd->privateDataFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIVATE_DATA_FEATURES);
    pd->privateDataFeatures.privateData = VK_TRUE;
    initStruct(&pd->cacheControlFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_CREATION_CACHE_CONTROL_FEATURES);
    pd->cacheControlFeatures.pipelineCreationCacheControl = VK_TRUE;
    initStruct(&pd->synchronization2Features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES);
    pd->synchronization2Features.synchronization2 = VK_TRUE;
    initStruct(&pd->zeroInitWorkgroupFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ZERO_INITIALIZE_WORKGROUP_MEMORY_FEATURES);
    pd->zeroInitWorkgroupFeatures.shaderZeroInitializeWorkgroupMemory = VK_TRUE;
    initStruct(&pd->imageRobustnessFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES);
    pd->imageRobustnessFeatures.robustImageAccess = VK_TRUE;
    initStruct(&pd->subgroupSizeControlFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES);
    pd->subgroupSizeControlFeatures.subgroupSizeControl = VK_TRUE;
    pd->subgroupSizeControlFeatures.computeFullSubgroups = VK_TRUE;
    initStruct(&pd->inlineUniformBlockFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_FEATURES);
    pd->inlineUniformBlockFeatures.inlineUniformBlock = VK_TRUE;
    pd->inlineUniformBlockFeatures.descriptorBindingInlineUniformBlockUpdateAfterBind = VK_TRUE;
    // HDR ASTC is not offered; features13 states the same explicitly.
    initStruct(&pd->astcHdrFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXTURE_COMPRESSION_ASTC_HDR_FEATURES);
    initStruct(&pd->dynamicRenderingFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES);
    pd->dynamicRenderingFeatures.dynamicRendering = VK_TRUE;
    initStruct(&pd->integerDotProductFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES);
    pd->integerDotProductFeatures.shaderIntegerDotProduct = VK_TRUE;
    initStruct(&pd->maintenance4Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES);
    pd->maintenance4Features.maintenance4 = VK_TRUE;
    initStruct(&pd->extendedDynamicStateFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
    pd->extendedDynamicStateFeatures.extendedDynamicState = VK_TRUE;
    initStruct(&pd->extendedDynamicState2Features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT);
    pd->extendedDynamicState2Features.extendedDynamicState2 = VK_TRUE;
    initStruct(&pd->texelBufferAlignmentFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_FEATURES_EXT);
    pd->texelBufferAlignmentFeatures.texelBufferAlignment = VK_TRUE;
    initStruct(&pd->formats4444Features,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT);
    initStruct(&pd->imageViewMinLodFeatures,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT);
    pd->imageViewMinLodFeatures.minLod = VK_TRUE;
}

// Fills the aggregate structures that Vulkan 1.1, 1.2 and 1.3 applications query. Each flag that
// also has a structure of its own must carry the value fillExtensionFeatures gave it, or an
// application would see different answers depending on which structure it chained.
void fillVersionFeatures(__vkPhysicalDevice *pd) {
    VkPhysicalDeviceVulkan11Features &f11 = pd->features11;
    initStruct(&f11, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
    f11.storageBuffer16BitAccess = f11.uniformAndStorageBuffer16BitAccess = VK_TRUE;
    f11.storagePushConstant16 = f11.storageInputOutput16 = VK_TRUE;
    f11.multiview = VK_TRUE;
    f11.variablePointersStorageBuffer = f11.variablePointers = VK_TRUE;
    f11.samplerYcbcrConversion = VK_TRUE;

    VkPhysicalDeviceVulkan12Features &f12 = pd->features12;
    initStruct(&f12, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    // These two have no separate structure in fillExtensionFeatures, so this is the one place
    // where they are announced. The same holds for subgroupBroadcastDynamicId below.
    f12.drawIndirectCount = f12.samplerFilterMinmax = VK_TRUE;
    /* Mirror-clamp addressing is not offered: the texture units clamp to
     * the edge and the shader mirrors the coordinates, which the back end
     * does for nearest filtering only (linear filtering of a mirrored
     * sampler would take the wrong texels). */
    f12.samplerMirrorClampToEdge = VK_FALSE;
    f12.scalarBlockLayout = f12.imagelessFramebuffer = f12.uniformBufferStandardLayout = VK_TRUE;
    f12.shaderSubgroupExtendedTypes = f12.separateDepthStencilLayouts = VK_TRUE;
    f12.hostQueryReset = f12.timelineSemaphore = f12.bufferDeviceAddress = VK_TRUE;
    f12.vulkanMemoryModel = f12.vulkanMemoryModelDeviceScope = VK_TRUE;
    f12.subgroupBroadcastDynamicId = VK_TRUE;

    VkPhysicalDeviceVulkan13Features &f13 = pd->features13;
    initStruct(&f13, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    f13.robustImageAccess = f13.inlineUniformBlock = VK_TRUE;
    f13.descriptorBindingInlineUniformBlockUpdateAfterBind = VK_TRUE;
    f13.pipelineCreationCacheControl = f13.privateData = VK_TRUE;
    f13.shaderDemoteToHelperInvocation = f13.shaderTerminateInvocation = VK_TRUE;
    f13.subgroupSizeControl = f13.computeFullSubgroups = f13.synchronization2 = VK_TRUE;
    f13.textureCompressionASTC_HDR = VK_FALSE;
    f13.shaderZeroInitializeWorkgroupMemory = f13.dynamicRendering = VK_TRUE;
    f13.shaderIntegerDotProduct = f13.maintenance4 = VK_TRUE;
}

// Reinterprets an IEEE 754 bit pattern as a float. Going through memcpy keeps the exact bits
// without a cast between pointer types, which would break the aliasing rules.
float floatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Fills properties.limits from the chip row and from the features already decided, so
// fillCoreFeatures has to come first. fillPropertyStructs copies many of these values afterwards,
// so it has to come later. Limits that are not assigned stay 0 from the memset.
void fillLimits(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row) {
    const VkPhysicalDeviceFeatures &f = pd->features;
    VkPhysicalDeviceLimits &l = pd->properties.limits;
    std::memset(&l, 0, sizeof l);
    // Counts the shader stages a descriptor set can serve: six with everything, less one without
    // geometry and less two (control and evaluation) without tessellation. With neither, 6 - 1 - 2
    // = 3 stages remain: vertex, fragment and compute.
    const uint32_t stages = 6u - (f.geometryShader ? 0u : 1u) - (f.tessellationShader ? 0u : 2u);
    const uint32_t dim = feature(row, HW_FEATURE_TEXTURE_8K) ? 8192 : 2048;
    l.maxImageDimension1D = l.maxImageDimension2D = l.maxImageDimensionCube = dim;
    l.maxImageDimension3D = 512;
    l.maxImageArrayLayers = 512;
    l.maxTexelBufferElements = 65536;
    l.maxUniformBufferRange = 16384;
    l.maxStorageBufferRange = 134217728;
    l.maxPushConstantsSize = 128;
    l.maxMemoryAllocationCount = 4096;
    l.maxSamplerAllocationCount = 4000;
    l.bufferImageGranularity = 4096;
    l.sparseAddressSpaceSize = 0;
    l.maxBoundDescriptorSets = 4;
    l.maxPerStageDescriptorSamplers = l.maxPerStageDescriptorUniformBuffers = 16;
    l.maxPerStageDescriptorSampledImages = 16;
    l.maxPerStageDescriptorStorageBuffers = 12;
    l.maxPerStageDescriptorStorageImages = l.maxPerStageDescriptorInputAttachments = 4;
    l.maxPerStageResources = 128;
    // The per-set limits are the per-stage limits times the stage count, so that each stage can
    // use its full share from one set. With 3 stages this gives 48 samplers, with all 6 it gives
    // 96. If a per-stage value above changes, the factor here has to change with it.
    l.maxDescriptorSetSamplers = l.maxDescriptorSetUniformBuffers = 16 * stages;
    l.maxDescriptorSetSampledImages = 16 * stages;
    l.maxDescriptorSetUniformBuffersDynamic = 8;
    // The factor 12 repeats maxPerStageDescriptorStorageBuffers: 36 buffers for 3 stages, 72 for
    // 6. The 4 used for storage images below repeats the per-stage image limit in the same way.
    l.maxDescriptorSetStorageBuffers = 12 * stages;
    l.maxDescriptorSetStorageBuffersDynamic = l.maxDescriptorSetInputAttachments = 4;
    l.maxDescriptorSetStorageImages = 4 * stages;
    l.maxVertexInputAttributes = 16;
    l.maxVertexInputBindings = row->caps[qxvCAP_VERTEX_STREAMS];
    l.maxVertexInputAttributeOffset = feature(row, HW_FEATURE_ATTRIB_OFFSET_2047) ? 2047 : 255;
    l.maxVertexInputBindingStride = feature(row, HW_FEATURE_ATTRIB_ID_REG) ? 2048 : 256;
    // Four components for each varying plus one further vector. A row with 15 varyings would give
    // 4 * 16 = 64 output components here, against 4 * 15 = 60 fragment inputs further down.
    l.maxVertexOutputComponents = 4 * (row->caps[qxvCAP_VARYINGS] + 1);
    // Without the feature these limits keep the 0 of the memset, which is what Vulkan reports for
    // an unsupported stage. The geometry block below works the same way.
    if (f.tessellationShader) {
        l.maxTessellationGenerationLevel = 64;
        l.maxTessellationPatchSize = 32;
        l.maxTessellationControlPerVertexInputComponents = 128;
        l.maxTessellationControlPerVertexOutputComponents = 128;
        l.maxTessellationControlPerPatchOutputComponents = 120;
        l.maxTessellationControlTotalOutputComponents = 2048;
        l.maxTessellationEvaluationInputComponents = 128;
        l.maxTessellationEvaluationOutputComponents = 128;
    }
    if (f.geometryShader) {
        l.maxGeometryShaderInvocations = 32;
        l.maxGeometryInputComponents = 64;
        l.maxGeometryOutputComponents = 128;
        l.maxGeometryOutputVertices = 256;
        l.maxGeometryTotalOutputComponents = 1024;
    }
    l.maxFragmentInputComponents = 4 * row->caps[qxvCAP_VARYINGS];
    l.maxFragmentOutputAttachments = 4;
    l.maxFragmentDualSrcAttachments = 0;
    l.maxFragmentCombinedOutputResources = 20;
    l.maxComputeSharedMemorySize = 32768;
    l.maxComputeWorkGroupCount[0] = l.maxComputeWorkGroupCount[1] = l.maxComputeWorkGroupCount[2] =
        65535;
    l.maxComputeWorkGroupInvocations = 128;
    l.maxComputeWorkGroupSize[0] = 128;
    l.maxComputeWorkGroupSize[1] = 128;
    l.maxComputeWorkGroupSize[2] = 64;
    l.subPixelPrecisionBits = 4;
    // The first matching bit decides, so a chip with both bits gets 8. The value is the number of
    // fraction bits between two texels: 8 bits give 256 steps, 6 give 64 and 5 give 32.
    const uint32_t texel = feature(row, HW_FEATURE_FILTER_LINEAR_BIT) ? 8
                           : feature(row, HW_FEATURE_TEXTURE_DESC_V3) ? 6
                                                                      : 5;
    l.subTexelPrecisionBits = l.mipmapPrecisionBits = texel;
    // fillCoreFeatures sets fullDrawIndexUint32 to VK_FALSE, so the second value applies:
    // 16777215, which is 2^24 - 1. The test keeps the limit right should the feature be turned on.
    l.maxDrawIndexedIndexValue = f.fullDrawIndexUint32 ? 0xFFFFFFFFu : 16777215u;
    l.maxDrawIndirectCount = 1;
    // The bit pattern is about 15.996, just under 16. It is written as bits so that no decimal
    // rounding can change it.
    l.maxSamplerLodBias = floatFromBits(0x417FEF9Eu);
    // Uses the same test as the samplerAnisotropy feature, so a chip whose sampler words carry no
    // ratio reports 1.0, meaning no anisotropy.
    l.maxSamplerAnisotropy = anisotropicFilter(row) ? 16.0f : 1.0f;
    l.maxViewports = 1;
    // The order of the tests matters: HW_FEATURE_VARNO3 gives 8192 even when the 8064 bit is also
    // set. The result serves as the viewport limit, the framebuffer limit and the base of the
    // viewport bounds.
    const uint32_t v = feature(row, HW_FEATURE_VARNO3)          ? 8192
                       : feature(row, HW_FEATURE_VIEWPORT_8064) ? 8064
                                                                : 2048;
    l.maxViewportDimensions[0] = l.maxViewportDimensions[1] = v;
    l.maxFramebufferWidth = l.maxFramebufferHeight = v;
    // The bounds reach twice the viewport size to either side, as Vulkan requires at least: for v
    // = 8192 they run from -16384 to 16384. They have to be derived from the same v as the
    // dimensions.
    l.viewportBoundsRange[0] = -2.0f * static_cast<float>(v);
    l.viewportBoundsRange[1] = 2.0f * static_cast<float>(v);
    l.viewportSubPixelBits = 2;
    l.minMemoryMapAlignment = 64;
    l.minTexelBufferOffsetAlignment = l.minUniformBufferOffsetAlignment = 256;
    l.minStorageBufferOffsetAlignment = 256;
    l.minTexelOffset = -8;
    l.maxTexelOffset = 7;
    l.minTexelGatherOffset = -8;
    l.maxTexelGatherOffset = 7;
    l.minInterpolationOffset = -0.5f;
    l.maxInterpolationOffset = 0.5f;
    l.subPixelInterpolationOffsetBits = 4;
    l.maxFramebufferLayers = 512;
    // A mask of VkSampleCountFlagBits, not a count: 5 is the 1-sample bit plus the 4-sample bit.
    // Two samples are not offered on any chip.
    const VkSampleCountFlags s = feature(row, HW_FEATURE_MSAA_4X) ? 5u : 1u;
    l.framebufferColorSampleCounts = l.framebufferDepthSampleCounts = s;
    l.framebufferStencilSampleCounts = l.framebufferNoAttachmentsSampleCounts = s;
    l.sampledImageColorSampleCounts = l.sampledImageDepthSampleCounts = s;
    l.sampledImageStencilSampleCounts = s;
    // Integer formats are held to one sample even where the chip has 4x multisampling.
    l.sampledImageIntegerSampleCounts = 1;
    l.maxSampleMaskWords = 1;
    // fillCoreFeatures leaves shaderStorageImageMultisample false, so storage images report one
    // sample.
    l.storageImageSampleCounts = f.shaderStorageImageMultisample ? s : 1u;
    l.maxColorAttachments = 4;
    /* The front end writes timestamps from the GPU clock, in nanoseconds,
     * on every queue. */
    l.timestampComputeAndGraphics = VK_TRUE;
    l.timestampPeriod = 1.0f;
    l.maxClipDistances = l.maxCullDistances = l.maxCombinedClipAndCullDistances = 8;
    l.discreteQueuePriorities = 2;
    l.pointSizeRange[0] = 1.0f;
    l.pointSizeRange[1] = 511.0f;
    l.lineWidthRange[0] = 1.0f;
    // Tied to the same bit as the wideLines feature. Without it the range collapses to the single
    // width 1.0.
    l.lineWidthRange[1] = feature(row, HW_FEATURE_WIDE_LINES) ? 8.0f : 1.0f;
    l.pointSizeGranularity = 1.0f;
    l.lineWidthGranularity = 0.125f;
    l.strictLines = VK_FALSE;
    l.standardSampleLocations = VK_TRUE;
    l.optimalBufferCopyOffsetAlignment = l.optimalBufferCopyRowPitchAlignment = 256;
    l.nonCoherentAtomSize = 256;
}

// Fills the chained property structures. It reads pd->queueFamily, properties.apiVersion and
// properties.limits, so those three must already be set; fillProperties and
// initializePhysicalDevice keep that order.
void fillPropertyStructs(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row) {
    VkPhysicalDeviceIDProperties &id = pd->idProperties;
    initStruct(&id, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    // Each cast keeps one byte of a row value. A row with model 0x1234, revision 0x5678 and
    // customer 0x9A0000 would give 0x34, 0x56, 0x9A. The values come from the matched table row,
    // not from the identity the chip reported.
    id.deviceUUID[0] = static_cast<uint8_t>(row->chipModel);
    id.deviceUUID[1] = static_cast<uint8_t>(row->chipRevision >> 8);
    id.deviceUUID[2] = static_cast<uint8_t>(row->customerId >> 16);
    std::memcpy(id.deviceUUID + 3, kDeviceUuidTail, sizeof kDeviceUuidTail);
    std::memcpy(id.driverUUID, kDriverUuid, VK_UUID_SIZE);
    std::memcpy(id.deviceLUID, kDeviceLuid, VK_LUID_SIZE);
    id.deviceNodeMask = 1;
    id.deviceLUIDValid = VK_TRUE;

    // The subgroup support is derived from the queue flags instead of being written out twice. As
    // the single family has the compute bit, compute is the stage reported and the basic
    // operations are offered.
    const VkQueueFlags q = pd->queueFamily.queueFlags;
    initStruct(&pd->subgroupProperties, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
    pd->subgroupProperties.subgroupSize = 1;
    pd->subgroupProperties.supportedStages =
        (q & VK_QUEUE_COMPUTE_BIT) ? VK_SHADER_STAGE_COMPUTE_BIT : 0;
    pd->subgroupProperties.supportedOperations =
        (q & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ? VK_SUBGROUP_FEATURE_BASIC_BIT : 0;
    pd->subgroupProperties.quadOperationsInAllStages = VK_FALSE;

    initStruct(&pd->pointClippingProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_POINT_CLIPPING_PROPERTIES);
    pd->pointClippingProperties.pointClippingBehavior = VK_POINT_CLIPPING_BEHAVIOR_ALL_CLIP_PLANES;
    initStruct(&pd->multiviewProperties, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_PROPERTIES);
    pd->multiviewProperties.maxMultiviewViewCount = 6;
    pd->multiviewProperties.maxMultiviewInstanceIndex = 134217727;
    initStruct(&pd->protectedMemoryProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_PROPERTIES);
    initStruct(&pd->maintenance3Properties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES);
    pd->maintenance3Properties.maxPerSetDescriptors = 1024;
    // 1 GiB for one allocation. maxBufferSize further down has the same value, so a buffer of the
    // largest size can still be backed by one allocation; keep the two together.
    pd->maintenance3Properties.maxMemoryAllocationSize = 1073741824;

    VkPhysicalDeviceDriverProperties &d = pd->driverProperties;
    initStruct(&d, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    d.driverID = static_cast<VkDriverId>(3);
    qxoOS_StrCopySafe(d.driverName, VK_MAX_DRIVER_NAME_SIZE, "BRIGHTFOLD");
    qxoOS_StrCopySafe(d.driverInfo, VK_MAX_DRIVER_INFO_SIZE, "3.7.2.p4.4471023");
    // The major and minor numbers follow the reported API version, which fillProperties therefore
    // has to write before it calls this function.
    d.conformanceVersion.major =
        static_cast<uint8_t>(VK_API_VERSION_MAJOR(pd->properties.apiVersion));
    d.conformanceVersion.minor =
        static_cast<uint8_t>(VK_API_VERSION_MINOR(pd->properties.apiVersion));
    d.conformanceVersion.subminor = 6;
    d.conformanceVersion.patch = 0;

    VkPhysicalDeviceFloatControlsProperties &fc = pd->floatControlsProperties;
    initStruct(&fc, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES);
    fc.denormBehaviorIndependence = VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE;
    fc.roundingModeIndependence = VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE;
    // One chip bit switches twelve flags together: signed zero/inf/nan, flush to zero, and both
    // rounding modes, each for 16, 32 and 64 bits. The three denorm-preserve flags are not
    // assigned and stay false.
    const VkBool32 fcBit = feature(row, HW_FEATURE_FLOAT_CONTROLS);
    fc.shaderSignedZeroInfNanPreserveFloat16 = fc.shaderSignedZeroInfNanPreserveFloat32 =
        fc.shaderSignedZeroInfNanPreserveFloat64 = fcBit;
    fc.shaderDenormFlushToZeroFloat16 = fc.shaderDenormFlushToZeroFloat32 =
        fc.shaderDenormFlushToZeroFloat64 = fcBit;
    fc.shaderRoundingModeRTEFloat16 = fc.shaderRoundingModeRTEFloat32 =
        fc.shaderRoundingModeRTEFloat64 = fcBit;
    fc.shaderRoundingModeRTZFloat16 = fc.shaderRoundingModeRTZFloat32 =
        fc.shaderRoundingModeRTZFloat64 = fcBit;

    initStruct(&pd->descriptorIndexingProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_PROPERTIES);
    {
        /* Pipeline layouts are held to these limits whether or not their
         * sets use update-after-bind (which is not offered): they mirror the
         * ordinary per-stage and per-set limits, so that a layout within
         * those is within these. */
        VkPhysicalDeviceDescriptorIndexingProperties &di = pd->descriptorIndexingProperties;
        // Refers to the limits that fillLimits has just written. If it ran before fillLimits,
        // zeros would be copied and layouts checked against these values would have no room for
        // descriptors.
        const VkPhysicalDeviceLimits &lim = pd->properties.limits;
        // Four times the per-stage resource limit, so 128 * 4 = 512 descriptors over all pools.
        di.maxUpdateAfterBindDescriptorsInAllPools = lim.maxPerStageResources * 4u;
        di.maxPerStageDescriptorUpdateAfterBindSamplers = lim.maxPerStageDescriptorSamplers;
        di.maxPerStageDescriptorUpdateAfterBindUniformBuffers =
            lim.maxPerStageDescriptorUniformBuffers;
        di.maxPerStageDescriptorUpdateAfterBindStorageBuffers =
            lim.maxPerStageDescriptorStorageBuffers;
        di.maxPerStageDescriptorUpdateAfterBindSampledImages =
            lim.maxPerStageDescriptorSampledImages;
        di.maxPerStageDescriptorUpdateAfterBindStorageImages =
            lim.maxPerStageDescriptorStorageImages;
        di.maxPerStageDescriptorUpdateAfterBindInputAttachments =
            lim.maxPerStageDescriptorInputAttachments;
        di.maxPerStageUpdateAfterBindResources = lim.maxPerStageResources;
        di.maxDescriptorSetUpdateAfterBindSamplers = lim.maxDescriptorSetSamplers;
        di.maxDescriptorSetUpdateAfterBindUniformBuffers = lim.maxDescriptorSetUniformBuffers;
        di.maxDescriptorSetUpdateAfterBindUniformBuffersDynamic =
            lim.maxDescriptorSetUniformBuffersDynamic;
        di.maxDescriptorSetUpdateAfterBindStorageBuffers = lim.maxDescriptorSetStorageBuffers;
        di.maxDescriptorSetUpdateAfterBindStorageBuffersDynamic =
            lim.maxDescriptorSetStorageBuffersDynamic;
        di.maxDescriptorSetUpdateAfterBindSampledImages = lim.maxDescriptorSetSampledImages;
        di.maxDescriptorSetUpdateAfterBindStorageImages = lim.maxDescriptorSetStorageImages;
        di.maxDescriptorSetUpdateAfterBindInputAttachments = lim.maxDescriptorSetInputAttachments;
    }
    initStruct(&pd->depthStencilResolveProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES);
    // Only sample zero can be resolved, for depth and for stencil alike. The independentResolve
    // flags are not set, so applications may not mix modes for the two aspects.
    pd->depthStencilResolveProperties.supportedDepthResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    pd->depthStencilResolveProperties.supportedStencilResolveModes =
        VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    initStruct(&pd->filterMinmaxProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_FILTER_MINMAX_PROPERTIES);
    pd->filterMinmaxProperties.filterMinmaxSingleComponentFormats = VK_TRUE;
    initStruct(&pd->timelineSemaphoreProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_PROPERTIES);
    pd->timelineSemaphoreProperties.maxTimelineSemaphoreValueDifference = 0x7FFFFFFF;
    VkPhysicalDeviceInlineUniformBlockProperties &iub = pd->inlineUniformBlockProperties;
    initStruct(&iub, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_PROPERTIES);
    iub.maxInlineUniformBlockSize = 256;
    iub.maxPerStageDescriptorInlineUniformBlocks = 4;
    iub.maxPerStageDescriptorUpdateAfterBindInlineUniformBlocks = 4;
    iub.maxDescriptorSetInlineUniformBlocks = 4;
    iub.maxDescriptorSetUpdateAfterBindInlineUniformBlocks = 4;
    initStruct(&pd->maintenance4Properties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
    pd->maintenance4Properties.maxBufferSize = 1073741824;

    VkPhysicalDeviceShaderIntegerDotProductProperties &dp = pd->integerDotProductProperties;
    initStruct(&dp, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES);
    /* Every member after sType and pNext is a VkBool32 (30 of them). */
    VkBool32 *members = &dp.integerDotProduct8BitUnsignedAccelerated;
    // Takes the bytes from the first flag to the end of the structure and divides by four. With
    // 64-bit pointers that is (136 - 16) / 4 = 30. It works because the flags are contiguous and
    // no padding follows them.
    const size_t memberCount =
        (sizeof dp - offsetof(VkPhysicalDeviceShaderIntegerDotProductProperties,
                              integerDotProduct8BitUnsignedAccelerated)) /
        sizeof(VkBool32);
    for (size_t i = 0; i < memberCount; ++i)
        members[i] = VK_TRUE;

    initStruct(&pd->subgroupSizeControlProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES);
    pd->subgroupSizeControlProperties.minSubgroupSize = 1;
    pd->subgroupSizeControlProperties.maxSubgroupSize = 4;
    initStruct(&pd->texelBufferAlignmentProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_PROPERTIES);
    pd->texelBufferAlignmentProperties.storageTexelBufferOffsetAlignmentBytes = 256;
    // With the single-texel flag set, Vulkan lets an offset be aligned to the texel size when that
    // is smaller than the byte value. A view with 4-byte texels thus needs 4-byte alignment, not
    // 256.
    pd->texelBufferAlignmentProperties.storageTexelBufferOffsetSingleTexelAlignment = VK_TRUE;
    pd->texelBufferAlignmentProperties.uniformTexelBufferOffsetAlignmentBytes = 256;
    pd->texelBufferAlignmentProperties.uniformTexelBufferOffsetSingleTexelAlignment = VK_TRUE;
    initStruct(&pd->robustness2Properties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_PROPERTIES_EXT);
    pd->robustness2Properties.robustStorageBufferAccessSizeAlignment = 4;
    pd->robustness2Properties.robustUniformBufferAccessSizeAlignment = 4;
    initStruct(&pd->vertexDivisorProperties,
               VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT);
    // Reported on every chip, including those where fillExtensionFeatures leaves the divisor
    // feature off; applications have to test the feature, not this number.
    pd->vertexDivisorProperties.maxVertexAttribDivisor = 65535;
}

// Fills the core properties and then everything derived from them. The order is fixed: apiVersion
// first, because fillPropertyStructs reads it; then the limits, because the property structures
// copy them.
void fillProperties(__vkPhysicalDevice *pd, const __vkInstance *inst) {
    VkPhysicalDeviceProperties &p = pd->properties;
    // Besides being reported, a non-zero apiVersion marks this physical device as initialised.
    // Both finalizePhysicalDevice and the enumeration test it, so it must not be written on a path
    // that can still fail before the compiler is set up.
    p.apiVersion = __VK_API_VERSION;
    p.driverVersion = 0x00C07002u;
    // Either the engine id or the application id is enough to select the other vendor id, but
    // process id 120 keeps the usual one whatever the other two are.
    const bool altVendor =
        (inst->engineId == 134 || inst->applicationId == 134) && inst->processId != 120;
    p.vendorID = altVendor ? 0x1D18u : 0x1D17u;
    // The model goes in the high half and the low 16 bits of the revision in the low half: model
    // 0x1234 with revision 0x5678 gives 0x12345678. The mask keeps a wider revision from running
    // into the model.
    p.deviceID = (pd->chip3d.model << 16) | (pd->chip3d.revision & 0xFFFFu);
    p.deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    __vki_ComposeDeviceName(&pd->chip3d, pd->row3d, p.deviceName);
    // Writes the device id into the first four bytes, lowest byte first, so 0x12345678 becomes 78
    // 56 34 12. The fixed tail fills the other twelve. A pipeline cache saved on a chip with
    // another device id therefore has a different UUID and is not taken as compatible.
    for (int i = 0; i < 4; ++i)
        p.pipelineCacheUUID[i] = static_cast<uint8_t>(p.deviceID >> (8 * i));
    std::memcpy(p.pipelineCacheUUID + 4, kPipelineCacheUuidTail, sizeof kPipelineCacheUuidTail);
    std::memset(&p.sparseProperties, 0, sizeof p.sparseProperties);
    fillLimits(pd, pd->row3d);
    fillPropertyStructs(pd, pd->row3d);
}

} // namespace

// Translates a kernel status into a Vulkan result. Codes that are neither the out-of-memory one
// nor negative count as success, so informational statuses do not fail a call.
VkResult __vki_MapStatus(int32_t status) {
    // Tested ahead of the general case, so that lack of memory keeps its own result and is not
    // reported as a lost device.
    if (status == qxSTATUS_OUT_OF_MEMORY)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    if (status < 0)
        return VK_ERROR_DEVICE_LOST;
    return VK_SUCCESS;
}

// Addresses the 3D hardware; __vk_DeviceControl2D below differs only in the hardware type. In
// both, the block is overwritten by the reply, so a request that is sent again needs its fields
// set again.
VkResult __vk_DeviceControl(void *block, uint32_t core, uint32_t inSize, uint32_t outSize) {
    return deviceControl(block, qxHARDWARE_3D, core, inSize, outSize);
}

VkResult __vk_DeviceControl2D(void *block, uint32_t core, uint32_t inSize, uint32_t outSize) {
    return deviceControl(block, qxHARDWARE_2D, core, inSize, outSize);
}

// Looks up the row for all five identity values and returns it writable, because initialisation
// stores the core mask in it. The row belongs to a process-wide table and must not be freed. The
// caller has to handle a null result, which means the chip is unknown.
qxsCHIP_FEATURE_RECORD *__vki_FindChipRow(const __vkChipIdentity *id) {
    return findChipFeatureRecord(id->model, id->revision, id->productId, id->ecoId, id->customerId);
}

namespace {

/* Family prefixes by bits 24-27 of the product id, and model suffixes by
 * bits 0-3 (0: none). */
const char *const kFamilyPrefixes[6] = {"QX", "KDC", "QXV", "QXN", "BFX", "BFN"};
// Sixteen entries, one for each value of a four-bit index, so the masked index cannot run off the
// table. Index 0 stays empty to stand for no suffix.
const char *const kModelSuffixes[16] = {"",   "L",  "LS", "LXS", "UL", "ULX", "XS", "XSV",
                                        "MC", "MP", "NE", "NX",  "VE", "VX",  "SE", "PRO"};
/* Bound of the suffix concatenation, in bytes. */
constexpr size_t kSuffixBound = 32;

/* Appends the digits of v (most significant first, no leading zeros),
 * each written as '0' plus its value. */
void appendDigits(char *out, size_t size, uint32_t v) {
    // Collects four bits at a time, lowest first. A 32-bit value has at most eight such digits,
    // and the ninth byte is the terminator. The do-while writes a single 0 for v = 0, which is why
    // the caller skips the call when there are no digits to show.
    char digits[9] = {0};
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + (v & 0xFu));
        v >>= 4;
    } while (v != 0 && n < 8);
    // Reverses the collected digits. For v = 0x7000 the first loop stored 0, 0, 0, 7, and this one
    // produces the text 7000.
    char text[9] = {0};
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    qxoOS_StrCatSafe(out, size, text);
}

} // namespace

// Builds the name in one of two ways. Chips without HW_FEATURE_PRODUCT_NAMED are named by chip
// model and return early; the others are decoded from the product id. Every append is bounded by
// the size of the name array, so a long name is cut and not overrun.
void __vki_ComposeDeviceName(const __vkChipIdentity *chip, const qxsCHIP_FEATURE_RECORD *row,
                             char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE]) {
    std::memset(name, 0, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
    qxoOS_StrCopySafe(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, "Brightfold ");
    if (!qxChipFlag(row, HW_FEATURE_PRODUCT_NAMED)) {
        // A chip with the plus flag is shown under the fixed model QX_CHIP_MODEL_PLUS and a
        // trailing plus sign, not under the model it reported.
        const bool plus = (chip->chipFlags & __VK_CHIP_FLAG_PLUS) != 0;
        qxoOS_StrCatSafe(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, "QX");
        appendDigits(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE,
                     plus ? QX_CHIP_MODEL_PLUS : chip->model);
        if (plus)
            qxoOS_StrCatSafe(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, "+");
        return;
    }
    // The product id packs three fields: family in bits 24-27, digits in bits 4-23, suffix in bits
    // 0-3. For example 0x01080002 gives family 1, digits 0x08000, printed as 8000 without the
    // leading zero, and suffix index 2.
    const uint32_t product = chip->productId;
    const uint32_t family = (product >> 24) & 0xFu;
    if (family < 6) {
        qxoOS_StrCatSafe(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, kFamilyPrefixes[family]);
    } else {
        // Families 6 to 15 have no prefix. The name gets a placeholder and the rest is still
        // appended, so an unknown product affects only the name and does not fail the
        // initialisation.
        qxoOS_StrCatSafe(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, "??");
        qxoOS_Print("VK: Invalid product type");
    }
    const uint32_t digits = (product >> 4) & 0xFFFFFu;
    if (digits != 0)
        appendDigits(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, digits);
    const uint32_t suffix = product & 0xFu;
    if (suffix != 0) {
        /* Bounded append: at most kSuffixBound bytes of the suffix. */
        char bounded[kSuffixBound + 1] = {0};
        qxoOS_StrCopySafe(bounded, sizeof bounded, kModelSuffixes[suffix]);
        qxoOS_StrCatSafe(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, bounded);
    }
}

namespace {

/* Serialises the initialisation and finalisation of physical devices across
 * instances and threads: both write process-wide state (the chip row's core
 * mask) and initialise or finalise the shading-language compiler and the
 * back end's private data, whose libraries count and set up process-wide
 * state of their own. */
std::mutex g_physicalDeviceLock;

// Declared ahead because the public wrappers below come before the bodies. These two do not take
// g_physicalDeviceLock themselves; whoever calls them must hold it.
VkResult initializePhysicalDevice(__vkPhysicalDevice *pd);
void finalizePhysicalDevice(__vkPhysicalDevice *pd);

} // namespace

// The locking entry point. Code that already holds the lock, such as the enumeration, has to call
// initializePhysicalDevice directly: std::mutex is not recursive, and taking it twice in one
// thread is undefined behaviour and typically a deadlock.
VkResult __vki_InitializePhysicalDevice(__vkPhysicalDevice *pd) {
    std::lock_guard<std::mutex> guard(g_physicalDeviceLock);
    return initializePhysicalDevice(pd);
}

// The locking counterpart for finalisation, under the same rule: not to be called with the lock
// held.
void __vki_FinalizePhysicalDevice(__vkPhysicalDevice *pd) {
    std::lock_guard<std::mutex> guard(g_physicalDeviceLock);
    finalizePhysicalDevice(pd);
}

namespace {

// Brings one physical device from zeroed memory to usable. It expects pd->instance to be set and
// the lock to be held. The path is mutex, fixed properties, chip identity, chip row, features,
// limits and properties, compiler, format table. A failure leaves what was done so far in place,
// for finalizePhysicalDevice to undo.
VkResult initializePhysicalDevice(__vkPhysicalDevice *pd) {
    __vkInstance *inst = pd->instance;
    if (qxFAILED(qxoOS_CreateMutex(nullptr, &pd->mutex))) {
        // A non-null mutex is the sign that there is something to finalise, so it is reset in case
        // the failed call left a value behind.
        pd->mutex = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The physical device is embedded in the instance and is not made by __vk_CreateObject, so its
    // header words are written by hand. The loader needs the magic at the start of each
    // dispatchable handle.
    pd->loaderMagic = __VK_LOADER_MAGIC;
    pd->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_PHYSICAL_DEVICE;

    // One family with a single queue that does graphics, compute and transfer. It is set up this
    // early because fillPropertyStructs reads the flags.
    pd->queueFamily.familyCount = 1;
    pd->queueFamily.queueFlags =
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    pd->queueFamily.queueCount = 1;
    pd->queueFamily.timestampValidBits = 64;
    pd->queueFamily.minImageTransferGranularity = {1, 1, 1};

    VkPhysicalDeviceMemoryProperties &mem = pd->memoryProperties;
    std::memset(&mem, 0, sizeof mem);
    // Both memory types draw on the same heap. Only type 0 can be mapped; type 1 is for memory the
    // host never touches.
    mem.memoryTypeCount = 2;
    mem.memoryTypes[0].propertyFlags =
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    mem.memoryTypes[0].heapIndex = 0;
    mem.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    mem.memoryTypes[1].heapIndex = 0;
    mem.memoryHeapCount = 1;
    mem.memoryHeaps[0].flags = VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    // Starts at 0 so that a query that writes nothing yields an empty heap and not a random size.
    // A quarter of the system memory is offered: 4 GiB of memory gives a heap of 1 GiB.
    uint64_t physical = 0;
    qxoOS_GetPhysicalSystemMemorySize(&physical);
    mem.memoryHeaps[0].size = physical / 4;

    /* The 2D core: a failed query leaves no 2D row. */
    pd->row2d = nullptr;
    // The 2D core is optional. If it does not answer, row2d stays null and the initialisation goes
    // on, so users of row2d must test it.
    if (queryIdentity(true, &pd->chip2d) == VK_SUCCESS)
        pd->row2d = __vki_FindChipRow(&pd->chip2d);

    /* The 3D core: the query's result is not acted on; a missing row is. */
    queryIdentity(false, &pd->chip3d);
    pd->row3d = __vki_FindChipRow(&pd->chip3d);
    if (pd->row3d != nullptr && pd->chip3d.groupCount != 0) {
        /* Mask of the group count's low bits; a count above 8 is taken as 8. */
        const uint32_t n = pd->chip3d.groupCount > 8 ? 8 : pd->chip3d.groupCount;
        // Writes into the shared chip table, not into this device, so every user of the row in the
        // process sees the new mask. This is one reason why the lock must be held.
        pd->row3d->caps[qxvCAP_CORE_MASK] = 0xFFu >> (8 - n);
    }

    hw_req_chip_config config{};
    // The request was zeroed by its initialiser, so fields the reply does not fill are copied into
    // chipConfig as 0.
    config.command = HW_REQ_CHIP_CONFIG_CODE;
    __vk_DeviceControl(&config, 0, HW_REQ_CHIP_CONFIG_IN_SIZE, HW_REQ_CHIP_CONFIG_OUT_SIZE);
    std::memcpy(pd->chipConfig, &config.vertex_streams, __VK_CHIP_CONFIG_BYTES);

    const qxsCHIP_FEATURE_RECORD *row = pd->row3d;
    /* Nothing below may read a row the table does not have. */
    if (row == nullptr ||
        !(feature(row, HW_FEATURE_VARNO5) || feature(row, HW_FEATURE_ES31_CLASS))) {
        // Tells a chip that cannot run Vulkan apart from other failures that return the same code.
        // The enumeration looks at this flag and reports zero devices in place of an error. The
        // return comes before apiVersion is written, so the finalisation leaves the compiler
        // alone.
        pd->unsupportedChip = 1;
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    // The features come before fillProperties because the limits depend on them. The application
    // id is passed on since it can override a feature.
    fillCoreFeatures(pd, row, inst->applicationId);
    fillExtensionFeatures(pd);
    fillVersionFeatures(pd);

    // An override for one application on three revisions of one model. It must follow the general
    // heap size above, which it replaces with 0x9000000 bytes, or 144 MiB. mem refers to
    // pd->memoryProperties, so the assignment takes effect in the device.
    if (inst->applicationId == 50 && pd->chip3d.model == QX_CHIP_MODEL_M1 &&
        (pd->chip3d.revision == QX_CHIP_REV_R2 || pd->chip3d.revision == QX_CHIP_REV_R4 ||
         pd->chip3d.revision == QX_CHIP_REV_R1))
        mem.memoryHeaps[0].size = 0x9000000;

    // Writes apiVersion, after which finalizePhysicalDevice will also finalise the compiler. No
    // step from here to qxInitializeCompiler returns early; a new failure path in between would
    // make the finalisation undo an initialisation that never took place.
    fillProperties(pd, inst);
    /* Programs' limit fields are loaded wherever the chip takes them
     * (feature 0x225.5). */
    pd->programLimit = (reinterpret_cast<const uint8_t *>(row)[0x225] >> 5) & 1u;
    // Comes before the compiler and private data calls below, which are given the address of the
    // capabilities.
    __vki_FillCompilerCaps(pd);
    qxInitializeCompiler(0, &pd->hwCaps, &pd->glslCaps);
    tscCreatePrivateData(&pd->hwCaps, &pd->privateData, 0);
    /* Both the chip's and the application's format changes, into this
     * physical device's own records. */
    __vki_ComputeFormatTable(pd->formats, pd, inst->applicationId);
    // Runs after the format table has been computed into pd->formats, as the features are to be
    // derived from the finished table with its chip and application changes.
    __vki_DeriveFormatFeatures(pd);
    return VK_SUCCESS;
}

// Undoes initializePhysicalDevice, for a complete device as well as for one that failed half way.
// The lock must be held. It leaves the other fields alone, so a device to be initialised again has
// to be cleared afterwards, as the enumeration does.
void finalizePhysicalDevice(__vkPhysicalDevice *pd) {
    if (pd->mutex != nullptr) {
        /* Only a device that reached the compiler initialisation finalises it. */
        if (pd->row3d != nullptr && pd->properties.apiVersion != 0)
            qxFinalizeCompiler();
        qxoOS_DeleteMutex(nullptr, pd->mutex);
    }
    // Cleared so that a second finalisation neither deletes the mutex again nor finalises the
    // compiler a second time.
    pd->mutex = nullptr;
    __vkDeInitializePhysicalDeviceDisplays(pd);
    tscDestroyPrivateData(&pd->hwCaps, pd->privateData);
    pd->privateData = nullptr;
}

} // namespace

// Follows the usual Vulkan two-call pattern: without an array it returns the number of devices,
// with one it takes *count as the capacity and returns the number written. Initialisation happens
// here and not at instance creation, and both kinds of call go through it.
VkResult __vk_EnumeratePhysicalDevices(VkInstance instance, uint32_t *count,
                                       VkPhysicalDevice *physicalDevices) {
    __vkInstance *inst = __vk_FromHandle<__vkInstance>(instance);
    // Several devices are shown only in multi-device mode; in any other mode the application sees
    // one, however many GPUs there are. The clamp keeps the index within the instance's fixed
    // array.
    uint32_t n = inst->multiGpuMode == __VK_MGPU_MULTI_DEVICE ? inst->gpuCount : 1;
    if (n > __VK_MAX_PHYSICAL_DEVICES)
        n = __VK_MAX_PHYSICAL_DEVICES;
    {
        /* Every enumeration initialises what is not initialised yet (the
         * count depends on whether the chip can run Vulkan at all); threads
         * enumerating the same instance take turns. */
        std::lock_guard<std::mutex> guard(g_physicalDeviceLock);
        // Goes through every slot of the array, not just the n that will be reported.
        for (uint32_t i = 0; i < __VK_MAX_PHYSICAL_DEVICES; ++i) {
            __vkPhysicalDevice &pd = inst->physicalDevices[i];
            // All three signs are needed. A device that failed at the chip check already has its
            // mutex and magic, but its apiVersion is still 0, so it is not mistaken for a finished
            // one.
            if (pd.mutex != nullptr && pd.loaderMagic == __VK_LOADER_MAGIC &&
                pd.properties.apiVersion != 0)
                continue;
            // The order matters: finalizePhysicalDevice reads the mutex, the row and apiVersion to
            // decide what to release, so the slot may be cleared only afterwards. Clearing first
            // would leak the mutex.
            if (pd.mutex != nullptr || pd.unsupportedChip) {
                /* A device whose initialisation failed earlier is tried again from scratch. */
                finalizePhysicalDevice(&pd);
                std::memset(static_cast<void *>(&pd), 0, sizeof pd);
            }
            // Set after the memset, which wipes it, and before the initialisation, which reads the
            // application id through it.
            pd.instance = inst;
            const VkResult r = initializePhysicalDevice(&pd);
            if (r != VK_SUCCESS && pd.unsupportedChip) {
                /* A chip that cannot run Vulkan has no physical device for
                 * this driver: zero devices, not a failure, so that the
                 * loader keeps the other drivers' devices. */
                n = 0;
                // One unsupported slot sets the count to zero for the whole instance, so the
                // remaining slots need no attempt.
                break;
            }
            // Other failures are returned as they are, with *count and the array untouched; the
            // guard releases the lock. The slot keeps its partial state, and the next enumeration
            // cleans it up and tries again.
            if (r != VK_SUCCESS)
                return r;
        }
        inst->physicalDeviceCount = n;
    }
    if (physicalDevices == nullptr) {
        *count = n;
        return VK_SUCCESS;
    }
    // The smaller of the capacity and the number of devices. With room for 1 and 2 devices
    // present, one handle is written, *count becomes 1 and the result is VK_INCOMPLETE. With zero
    // devices nothing is written and the result is VK_SUCCESS.
    const uint32_t written = *count < n ? *count : n;
    // The handles refer to slots inside the instance, so repeated enumerations return the same
    // ones, and they stay valid only as long as the instance.
    for (uint32_t i = 0; i < written; ++i)
        physicalDevices[i] = __vk_ToHandle(&inst->physicalDevices[i]);
    *count = written;
    return written < n ? VK_INCOMPLETE : VK_SUCCESS;
}
