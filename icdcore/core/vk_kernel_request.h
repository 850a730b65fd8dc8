/* Requests of a device to the kernel GPU driver: a request record of the GPU
 * vocabulary (hw_req_*), its command code and the device's kernel context
 * filled, sent to the device's first core through __vk_DeviceControl. The
 * reply is read from the same record. */
#ifndef VK_KERNEL_REQUEST_H
#define VK_KERNEL_REQUEST_H

#include <stdint.h>

#include "gpu_hw.h"
#include "vk_device.h"
#include "vk_physical_device.h"

/* The core a device's memory requests go to: its first context's. */
inline uint32_t __vki_FirstCore(const __vkDevice *dev) {
    return dev->contextCount > 0 ? dev->contextCores[0] : 0;
}

/* Sends req (an hw_req_* record whose other members the caller filled) with
 * command code; inSize and outSize are the record's HW_REQ_*_IN_SIZE and
 * _OUT_SIZE, which its struct always holds. */
template <typename Record>
VkResult __vki_SendKernelRequest(const __vkDevice *dev, Record &req, uint32_t code, uint32_t inSize,
                                 uint32_t outSize) {
    static_assert(offsetof(Record, command) == HW_REC_REQUEST_COMMAND_OFFSET &&
                      offsetof(Record, kernel_context) == HW_REC_REQUEST_KERNEL_CONTEXT_OFFSET,
                  "a request record starts with the request header");
    req.command = code;
    req.kernel_context = dev->kernelContext;
    return __vk_DeviceControl(&req, __vki_FirstCore(dev), inSize, outSize);
}

#endif
