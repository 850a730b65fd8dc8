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

inline const NotOffered kNotOffered[] = {
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 0, VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT,
     "no image format word names it, and texel buffers are read through those words"},
};

} // namespace formatgaps
