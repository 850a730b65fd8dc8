/* Image views (type 7) and buffer views (type 5): the core's part of each
 * view; the chip layer builds the hardware descriptors into the last field
 * (through slots 22 to 25 of the device's chip table). Objects follow
 * create/destroy. An image view does not keep its image alive. */
#ifndef VK_VIEW_H
#define VK_VIEW_H

#include "vk_device.h"
#include "vk_format.h"

typedef struct __vkImageView {
    __vkObjectHeader header;
    __vkDevice *device;
    VkAllocationCallbacks allocator;
    /* Copy of the create info (pNext not kept); an undefined format is
     * replaced by the image's. */
    VkImageViewCreateInfo createInfo;
    VkSamplerYcbcrConversion conversion; /* from a chained conversion info, or null */
    /* The image's usage, or the chained VkImageViewUsageCreateInfo's. */
    VkImageUsageFlags usage;
    /* The view's format differs from its multi-planar image's: the view
     * reads one plane as a format of its own. */
    uint32_t reinterpretedPlane;
    const __vkFormatInfo *storageFormatInfo; /* record of the view's storage format */
    uint32_t minLodSet;
    float minLod;   /* relative to baseMipLevel */
    void *chipPart; /* the chip layer's view record; null until built */
} __vkImageView;

typedef struct __vkBufferView {
    __vkObjectHeader header;
    __vkDevice *device;
    VkAllocationCallbacks allocator;
    VkBufferViewCreateInfo createInfo; /* pNext not kept */
    /* The format's record with its storage-format field set to the view's
     * own format. */
    __vkFormatInfo formatInfo;
    void *chipPart; /* the chip layer's view record; null until built */
} __vkBufferView;

#endif
