// Vulkan 1.3 mandatory format features that no Vulkan row offers, each
// with its reason (the README's list of what the driver does not do). The
// format judges read this one list: a listed feature must stay
// unadvertised until it works (a listed one that is advertised again fails
// until the list loses it), and the mandatory features not listed must be
// advertised.
#pragma once

#include <vulkan/vulkan.h>

namespace formatgaps {

struct NotOffered {
    VkFormat format;
    VkFormatFeatureFlags optimal, buffer;
    const char *reason;
};

constexpr const char *kTwoParts =
    "128-bit texels are kept in images as two 64-bit parts, and a program's storage image "
    "binding does not reliably reach the second";
constexpr VkFormatFeatureFlags kTwoPartMissing = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;

inline const NotOffered kNotOffered[] = {
    {VK_FORMAT_R32G32B32A32_UINT, kTwoPartMissing, 0, kTwoParts},
    {VK_FORMAT_R32G32B32A32_SINT, kTwoPartMissing, 0, kTwoParts},
    {VK_FORMAT_R32G32B32A32_SFLOAT, kTwoPartMissing, 0, kTwoParts},
};

} // namespace formatgaps
