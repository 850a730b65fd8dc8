// vkCreateDevice's check of requested features: every feature structure the
// driver fills is walked member by member as the registry counts them, so
// garbage in the tail padding after an odd number of members is not read
// as a request, while every member the device reports VK_FALSE is refused.
#include <cstring>
#include <vector>

#include "vk_device_fixture.h"
#include "vk_feature_members.h"
#include "vk_physical_device.h"
#include "vk_physical_device_queries.h"

namespace {

using FeatureCheck = icdtest::DeviceTest;

constexpr size_t kMembersAt = 16; /* after sType and pNext */

uint32_t member(const std::vector<uint8_t> &s, uint32_t i) {
    uint32_t v;
    std::memcpy(&v, s.data() + kMembersAt + 4 * i, 4);
    return v;
}

void setMember(std::vector<uint8_t> &s, uint32_t i, uint32_t v) {
    std::memcpy(s.data() + kMembersAt + 4 * i, &v, 4);
}

TEST_F(FeatureCheck, WalksTheRegistryMembersNotThePadding) {
    const __vkPhysicalDevice *pd = __vk_FromHandle<__vkPhysicalDevice>(physical);
    uint32_t known = 0, odd = 0;
    for (uint32_t t = 0; t < __vkFeatureMemberTableCount; ++t) {
        const __vkFeatureMembers &e = __vkFeatureMemberTable[t];
        SCOPED_TRACE(e.sType);
        /* Members, then padding to 8 bytes and 8 bytes more: all garbage. */
        const size_t members = kMembersAt + 4 * size_t(e.count);
        std::vector<uint8_t> s((members + 7) / 8 * 8 + 8, 0xFF);
        const VkBaseOutStructure head{e.sType, nullptr};
        std::memcpy(s.data(), &head, sizeof head);
        VkPhysicalDeviceFeatures2 f2{};
        f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        f2.pNext = s.data();
        __vk_GetPhysicalDeviceFeatures2(physical, &f2);
        if (e.count == 0 || member(s, 0) == 0xFFFFFFFFu)
            continue; /* a structure the driver does not fill */
        ++known;
        odd += e.count % 2;
        std::memset(s.data() + members, 0xFF, s.size() - members);
        /* Exactly what the device reports, with garbage after it: accepted. */
        EXPECT_EQ(__vki_RequestsMissingFeature(pd, nullptr, s.data()), 0);
        /* Each member the device lacks, asked for alone: refused. */
        for (uint32_t i = 0; i < e.count; ++i) {
            if (member(s, i) != VK_FALSE)
                continue;
            setMember(s, i, VK_TRUE);
            EXPECT_EQ(__vki_RequestsMissingFeature(pd, nullptr, s.data()), 1) << "member " << i;
            setMember(s, i, VK_FALSE);
        }
    }
    EXPECT_GT(known, 0u);
    EXPECT_GT(odd, 0u) << "structures with padding after their members were checked";
}

TEST_F(FeatureCheck, HostQueryResetWithGarbagePaddingCreatesADevice) {
    /* One member: 4 bytes of padding follow it. */
    static_assert(sizeof(VkPhysicalDeviceHostQueryResetFeatures) == kMembersAt + 8, "padded");
    EXPECT_EQ(__vki_FeatureMemberCount(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES),
              1u);
    VkPhysicalDeviceHostQueryResetFeatures reset;
    std::memset(&reset, 0xFF, sizeof reset);
    reset.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES;
    reset.pNext = nullptr;
    reset.hostQueryReset = VK_TRUE;
    VkDevice second = VK_NULL_HANDLE;
    ASSERT_EQ(createDevice(&second, nullptr, &reset), VK_SUCCESS);
    __vk_DestroyDevice(second, nullptr);
}

} // namespace
