// Vulkan 1.3 mandatory format features that no Vulkan row offers, each
// with its reason (the README's list of what the driver does not do). The
// format judges read this one list: a listed feature must stay
// unadvertised until it works (a listed one that is advertised again fails
// until the list loses it), and the mandatory features not listed must be
// advertised.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

namespace formatgaps {

struct NotOffered {
    VkFormat format;
    VkFormatFeatureFlags optimal, buffer;
    const char *reason;
};

// Empty while every Vulkan row offers every mandatory feature.
inline const std::vector<NotOffered> kNotOffered = {};

} // namespace formatgaps
