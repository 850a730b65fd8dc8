/* Physical devices: the GPU as the Vulkan API sees it, its chip identity
 * and row of the chip feature table, its features, limits and properties,
 * and the compiler capability records made from them. Also the device
 * control routines that every request to the kernel GPU driver goes
 * through. */
#ifndef VK_PHYSICAL_DEVICE_H
#define VK_PHYSICAL_DEVICE_H

#include <vulkan/vulkan.h>

#include "kal_gpu.h"
#include "vk_display.h"
#include "vk_format.h"
#include "qx_chip_feature.h"
#include "tsc_caps.h"

struct __vkInstance;

/* Request block size of the identity and configuration queries. */
#define __VK_DEVICE_CONTROL_BLOCK 384
/* Bytes 40 to 287 of the chip configuration reply. */
#define __VK_CHIP_CONFIG_BYTES 248

typedef struct __vkChipIdentity {
    uint32_t model;
    uint32_t revision;
    uint32_t productId;
    uint32_t ecoId;
    uint32_t customerId;
    uint32_t chipFlags;
    uint32_t groupCount; /* 3D identity only */
} __vkChipIdentity;

/* Bit of the chip flags that marks the "plus" variant of a chip. */
#define __VK_CHIP_FLAG_PLUS 0x2u

typedef struct __vkQueueFamilyRecord {
    uint32_t familyCount;
    VkQueueFlags queueFlags;
    uint32_t queueCount;
    uint32_t timestampValidBits;
    VkExtent3D minImageTransferGranularity;
} __vkQueueFamilyRecord;

typedef struct __vkPhysicalDevice {
    uint64_t loaderMagic; /* __VK_LOADER_MAGIC */
    uint32_t tag;         /* 44010 */
    qxMUTEX mutex;        /* non-null once initialised */
    struct __vkInstance *instance;

    VkPhysicalDeviceFeatures features;
    VkPhysicalDeviceVulkan11Features features11;
    VkPhysicalDeviceVulkan12Features features12;
    VkPhysicalDeviceVulkan13Features features13;

    /* Extension feature structures, sType filled, pNext null. */
    VkPhysicalDevice16BitStorageFeatures storage16Features;
    VkPhysicalDeviceMultiviewFeatures multiviewFeatures;
    VkPhysicalDeviceProtectedMemoryFeatures protectedMemoryFeatures;
    VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcrFeatures;
    VkPhysicalDeviceVariablePointersFeatures variablePointersFeatures;
    VkPhysicalDeviceShaderDrawParametersFeatures drawParametersFeatures;
    VkPhysicalDevice8BitStorageFeatures storage8Features;
    VkPhysicalDeviceShaderAtomicInt64Features atomicInt64Features;
    VkPhysicalDeviceShaderFloat16Int8Features float16Int8Features;
    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexingFeatures;
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockLayoutFeatures;
    VkPhysicalDeviceImagelessFramebufferFeatures imagelessFramebufferFeatures;
    VkPhysicalDeviceUniformBufferStandardLayoutFeatures uniformStandardLayoutFeatures;
    VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures subgroupExtendedTypesFeatures;
    VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures separateDepthStencilFeatures;
    VkPhysicalDeviceHostQueryResetFeatures hostQueryResetFeatures;
    VkPhysicalDeviceTimelineSemaphoreFeatures timelineSemaphoreFeatures;
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddressFeatures;
    VkPhysicalDeviceVulkanMemoryModelFeatures memoryModelFeatures;
    VkPhysicalDeviceRobustness2FeaturesEXT robustness2Features;
    VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT vertexDivisorFeatures;
    VkPhysicalDeviceDeviceMemoryReportFeaturesEXT memoryReportFeatures;
    VkPhysicalDeviceShaderTerminateInvocationFeatures terminateInvocationFeatures;
    VkPhysicalDeviceShaderDemoteToHelperInvocationFeatures demoteToHelperFeatures;
    VkPhysicalDevicePrivateDataFeatures privateDataFeatures;
    VkPhysicalDevicePipelineCreationCacheControlFeatures cacheControlFeatures;
    VkPhysicalDeviceSynchronization2Features synchronization2Features;
    VkPhysicalDeviceZeroInitializeWorkgroupMemoryFeatures zeroInitWorkgroupFeatures;
    VkPhysicalDeviceImageRobustnessFeatures imageRobustnessFeatures;
    VkPhysicalDeviceSubgroupSizeControlFeatures subgroupSizeControlFeatures;
    VkPhysicalDeviceInlineUniformBlockFeatures inlineUniformBlockFeatures;
    VkPhysicalDeviceTextureCompressionASTCHDRFeatures astcHdrFeatures;
    VkPhysicalDeviceDynamicRenderingFeatures dynamicRenderingFeatures;
    VkPhysicalDeviceShaderIntegerDotProductFeatures integerDotProductFeatures;
    VkPhysicalDeviceMaintenance4Features maintenance4Features;
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT extendedDynamicStateFeatures;
    VkPhysicalDeviceExtendedDynamicState2FeaturesEXT extendedDynamicState2Features;
    VkPhysicalDeviceTexelBufferAlignmentFeaturesEXT texelBufferAlignmentFeatures;
    VkPhysicalDevice4444FormatsFeaturesEXT formats4444Features;
    VkPhysicalDeviceImageViewMinLodFeaturesEXT imageViewMinLodFeatures;

    VkPhysicalDeviceProperties properties;
    VkPhysicalDeviceMemoryProperties memoryProperties;

    /* Property structures, sType filled, pNext null. */
    VkPhysicalDeviceIDProperties idProperties;
    VkPhysicalDeviceSubgroupProperties subgroupProperties;
    VkPhysicalDevicePointClippingProperties pointClippingProperties;
    VkPhysicalDeviceMultiviewProperties multiviewProperties;
    VkPhysicalDeviceProtectedMemoryProperties protectedMemoryProperties;
    VkPhysicalDeviceMaintenance3Properties maintenance3Properties;
    VkPhysicalDeviceDriverProperties driverProperties;
    VkPhysicalDeviceFloatControlsProperties floatControlsProperties;
    VkPhysicalDeviceDescriptorIndexingProperties descriptorIndexingProperties;
    VkPhysicalDeviceDepthStencilResolveProperties depthStencilResolveProperties;
    VkPhysicalDeviceSamplerFilterMinmaxProperties filterMinmaxProperties;
    VkPhysicalDeviceTimelineSemaphoreProperties timelineSemaphoreProperties;
    VkPhysicalDeviceInlineUniformBlockProperties inlineUniformBlockProperties;
    VkPhysicalDeviceMaintenance4Properties maintenance4Properties;
    VkPhysicalDeviceShaderIntegerDotProductProperties integerDotProductProperties;
    VkPhysicalDeviceSubgroupSizeControlProperties subgroupSizeControlProperties;
    VkPhysicalDeviceTexelBufferAlignmentProperties texelBufferAlignmentProperties;
    VkPhysicalDeviceRobustness2PropertiesEXT robustness2Properties;
    VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT vertexDivisorProperties;

    __vkQueueFamilyRecord queueFamily;

    qxGLSL_CAPS glslCaps;

    __vkChipIdentity chip3d;
    qxsCHIP_FEATURE_RECORD *row3d;
    /* Bytes 40 to 287 of the chip configuration reply, as returned. */
    uint8_t chipConfig[__VK_CHIP_CONFIG_BYTES];
    qxHW_CAPS hwCaps; /* also the back end's system context */
    /* The rest of the compiler context record the back end reads through
     * a pointer to hwCaps (tscCOMPILER_CONTEXT): the back-end option word
     * stays 0 here; a call with an option word passes its own copy. */
    uint32_t compilerContextReserved;
    uint32_t compilerContextOptions;
    /* 1: programs' limit fields are loaded at draw and dispatch; set at
     * initialisation on chips with feature 0x225.5. */
    uint32_t programLimit;
    /* 1: vertex and fragment programs share one bank of texture units
     * (read on chips with feature 0x225.5); 0 by default. */
    uint32_t unifiedSampler;
    uint32_t coreCount;
    void *privateData; /* back end's private data */

    __vkChipIdentity chip2d;
    qxsCHIP_FEATURE_RECORD *row2d;

    /* Displays and framebuffer planes, from the first display query to the
     * instance's destruction (instance allocator). */
    struct __vkDisplay *displays[__VK_MAX_DISPLAYS];
    uint32_t displayCount;
    struct __vkDisplayPlane *planes[__VK_MAX_DISPLAY_PLANES];
    uint32_t planeCount;

    /* The core format records this physical device answers with: the
     * generated defaults with its chip's and its application's adjustments,
     * fixed at initialisation, so that another instance (another chip row or
     * application) never changes them. */
    __vkFormatInfo formats[__VK_CORE_FORMAT_COUNT];
    /* Set when initialisation found a chip that cannot run Vulkan (not
     * Vulkan-class, or no row): the instance then has no physical device. */
    uint32_t unsupportedChip;
    /* Bytes of device memory allocated from the heap, under mutex. */
    VkDeviceSize heapUsed;
} __vkPhysicalDevice;

/* Sends a request to the 3D (or 2D) core through device control: writes the
 * hardware type, the core index and the fixed flag into the block, then
 * maps the status (-3 out of host memory, other negative device lost). */
VkResult __vk_DeviceControl(void *block, uint32_t core, uint32_t inSize, uint32_t outSize);
VkResult __vk_DeviceControl2D(void *block, uint32_t core, uint32_t inSize, uint32_t outSize);
/* Maps a status of the abstraction library or the kernel driver. */
VkResult __vki_MapStatus(int32_t status);

VkResult __vk_EnumeratePhysicalDevices(VkInstance instance, uint32_t *count,
                                       VkPhysicalDevice *physicalDevices);
/* Computes the physical device's state once; its instance must be set. */
VkResult __vki_InitializePhysicalDevice(__vkPhysicalDevice *physicalDevice);

/* Looks a chip identity up in the chip feature table. */
qxsCHIP_FEATURE_RECORD *__vki_FindChipRow(const __vkChipIdentity *identity);

/* Fills the device name (at most VK_MAX_PHYSICAL_DEVICE_NAME_SIZE bytes with
 * the terminator) from the 3D identity and row. */
void __vki_ComposeDeviceName(const __vkChipIdentity *chip, const qxsCHIP_FEATURE_RECORD *row,
                             char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE]);

/* Fills the two compiler capability records of an initialised physical
 * device from its row, its chip configuration reply and its limits. */
void __vki_FillCompilerCaps(__vkPhysicalDevice *physicalDevice);

/* Releases what initialisation made (compiler, mutex, private data). */
void __vki_FinalizePhysicalDevice(__vkPhysicalDevice *physicalDevice);

/* Format records for this physical device's chip and the application id:
 * the generated defaults with the chip's and the application's adjustments
 * (__VK_CORE_FORMAT_COUNT records into table). */
void __vki_ComputeFormatTable(struct __vkFormatInfo *table, const __vkPhysicalDevice *pd,
                              uint32_t applicationId);
/* The chip's compressed-texture bits: ETC2 (flag word 5 bit 16) and ASTC
 * LDR (w5 b13 and w9 b25, not w7 b25). */
int __vki_ChipHasEtc2(const qxsCHIP_FEATURE_RECORD *row);
int __vki_ChipHasAstcLdr(const qxsCHIP_FEATURE_RECORD *row);
/* Reports the features that formats must back only where the physical
 * device's format records do: the compressed-texture features need every
 * format of their family sampled, blitted from and linearly filtered;
 * samplerFilterMinmax (and filterMinmaxSingleComponentFormats) needs the
 * min/max filter on the formats Vulkan names for it. */
void __vki_DeriveFormatFeatures(__vkPhysicalDevice *pd);
/* The record of a format as the physical device answers it: its own core
 * records, the YCbCr records, else the record of VK_FORMAT_UNDEFINED. A
 * null physical device reads the generated defaults. Never NULL. */
const __vkFormatInfo *__vki_PhysicalDeviceFormatInfo(const __vkPhysicalDevice *pd, VkFormat format);

#endif
