/* Samplers (type 12) and sampler YCbCr conversions (type 24). The chip
 * layer builds a sampler's hardware state into its last field (slot 21 of
 * the device's chip table). Objects follow create/destroy. */
#ifndef VK_SAMPLER_H
#define VK_SAMPLER_H

#include "vk_device.h"

typedef struct __vkSampler {
    __vkObjectHeader header;
    VkSamplerCreateInfo createInfo;      /* pNext not kept */
    VkSamplerYcbcrConversion conversion; /* from a chained conversion info, or null */
    VkAllocationCallbacks allocator;
    VkSamplerReductionMode reductionMode; /* weighted average unless chained */
    void *chipData;                       /* allocated with the sampler's allocator */
} __vkSampler;

typedef struct __vkSamplerYcbcrConversion {
    __vkObjectHeader header;
    VkSamplerYcbcrConversionCreateInfo createInfo; /* pNext not kept */
    VkAllocationCallbacks allocator;
} __vkSamplerYcbcrConversion;

#endif
