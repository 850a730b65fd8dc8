/* The shader core's lavapipe device, shared by the compute launches and the
 * draws of the simulated GPU: one device per process, its work serialised by
 * one lock. */
#ifndef KAL_SIM_LAVAPIPE_H
#define KAL_SIM_LAVAPIPE_H

#include <stdint.h>

#include <mutex>
#include <string>

#include <vulkan/vulkan.h>

namespace kal_sim {

struct LavapipeDevice {
    VkDevice device;
    VkQueue queue;
    uint32_t hostMemoryType; /* host-visible and coherent */
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;
};

/* The lock every use of the device holds. */
std::unique_lock<std::mutex> lavapipeLock();

/* The device, set up at its first use (the caller holds the lock); false
 * with the reason when lavapipe cannot be had. */
bool lavapipeDevice(LavapipeDevice *out, std::string *why);

} // namespace kal_sim

#endif
