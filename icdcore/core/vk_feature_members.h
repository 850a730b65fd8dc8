/* How many VkBool32 members each feature structure has, generated from the
 * Vulkan registry: a requested-feature check walks exactly these, never the
 * tail padding that follows an odd number of them. */
#ifndef VK_FEATURE_MEMBERS_H
#define VK_FEATURE_MEMBERS_H

#include <stdint.h>

#include <vulkan/vulkan.h>

typedef struct __vkFeatureMembers {
    VkStructureType sType;
    uint32_t count; /* VkBool32 members after sType and pNext */
} __vkFeatureMembers;

/* Members of VkPhysicalDeviceFeatures. */
extern const uint32_t __vkCoreFeatureMemberCount;
/* Every feature structure of the installed headers, by sType. */
extern const __vkFeatureMembers __vkFeatureMemberTable[];
extern const uint32_t __vkFeatureMemberTableCount;

/* The member count of a feature structure; 0 for an sType that is none. */
uint32_t __vki_FeatureMemberCount(VkStructureType sType);

#endif
