/* Lookup in the generated table of feature-structure member counts. */
#include "vk_feature_members.h"

uint32_t __vki_FeatureMemberCount(VkStructureType sType) {
    for (uint32_t i = 0; i < __vkFeatureMemberTableCount; ++i)
        if (__vkFeatureMemberTable[i].sType == sType)
            return __vkFeatureMemberTable[i].count;
    return 0;
}
