/* VkFormat numbers in the chip layer's tables, written as number and name:
 * the build fails when a number is not the registry's value of that name.
 * For C++ sources. */
#ifndef VARNO5_VKFORMAT_H
#define VARNO5_VKFORMAT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

template <uint32_t N, VkFormat F> constexpr uint32_t varno5_checkedFormat() {
    static_assert(N == static_cast<uint32_t>(F), "table number differs from the VkFormat value");
    return N;
}

#define VARNO5_VKF(n, name) varno5_checkedFormat<(n), VK_FORMAT_##name>()

#endif
