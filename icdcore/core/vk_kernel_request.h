/* Request blocks of a device to the kernel GPU driver: the command and the
 * device's kernel context filled, fields put and read at their byte
 * offsets, sent to the device's first core through __vk_DeviceControl. */
#ifndef VK_KERNEL_REQUEST_H
#define VK_KERNEL_REQUEST_H

#include <stdint.h>
#include <string.h>

#include "vk_device.h"
#include "vk_physical_device.h"

/* Bytes of the largest request these blocks carry (the wrap request). */
#define __VK_KERNEL_REQUEST_BYTES 96u

struct __vkKernelRequest {
    uint8_t bytes[__VK_KERNEL_REQUEST_BYTES] = {};
    __vkKernelRequest(const __vkDevice *dev, uint32_t command) {
        memcpy(bytes, &command, 4);
        memcpy(bytes + 32, &dev->kernelContext, 8);
    }
    void put32(size_t off, uint32_t v) { memcpy(bytes + off, &v, 4); }
    void put64(size_t off, uint64_t v) { memcpy(bytes + off, &v, 8); }
    uint32_t get32(size_t off) const {
        uint32_t v;
        memcpy(&v, bytes + off, 4);
        return v;
    }
    uint64_t get64(size_t off) const {
        uint64_t v;
        memcpy(&v, bytes + off, 8);
        return v;
    }
};

/* The core a device's memory requests go to: its first context's. */
inline uint32_t __vki_FirstCore(const __vkDevice *dev) {
    return dev->contextCount > 0 ? dev->contextCores[0] : 0;
}

/* inSize and outSize at most __VK_KERNEL_REQUEST_BYTES. */
inline VkResult __vki_SendKernelRequest(const __vkDevice *dev, __vkKernelRequest &req,
                                        uint32_t inSize, uint32_t outSize) {
    return __vk_DeviceControl(req.bytes, __vki_FirstCore(dev), inSize, outSize);
}

#endif
