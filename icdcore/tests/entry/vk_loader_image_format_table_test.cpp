// The image-format query through the loader on one chip row
// (KAL_GPU_CHIP_ROW): every format of the registry, both tilings, the three
// image types, usages and creation flags, asked through both forms. Each
// answer is worked out here from the same row's format features
// (vkGetPhysicalDeviceFormatProperties) and the Vulkan rules for image
// creation, with the registry's format classes (gen_format_classes.py):
//   - a format without features for the tiling makes no image;
//   - transfer source and destination need those features of the format;
//   - sampled, storage, colour and depth/stencil attachment usage need the
//     feature of that name, input and transient attachments a colour or
//     depth/stencil attachment feature, of the format or, with
//     EXTENDED_USAGE on a mutable image, of a format of its class it may be
//     viewed as (the listed view formats, or the whole class);
//   - a transient attachment is nothing but an attachment, and no usage or
//     flag of an extension the device does not offer is taken;
//   - CUBE_COMPATIBLE needs a 2D image, 2D_ARRAY_COMPATIBLE a 3D one,
//     BLOCK_TEXEL_VIEW_COMPATIBLE a mutable block-compressed one, DISJOINT a
//     multi-planar format with the DISJOINT feature, sparse flags the
//     sparse features, PROTECTED protected memory;
//   - a Y'CbCr format (one that needs a sampler conversion) makes 2D images
//     of one level, one layer and one sample;
//   - linear images have one level, 3D images one layer, and only 2D
//     optimal images of an attachment format without CUBE_COMPATIBLE more
//     than one sample.
// Images the query answers VK_SUCCESS for are made, bound and viewed as
// their usage asks. (vkCreateImage does not repeat the query: making an image
// the query refuses is the application's invalid usage.)
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loader_format_classes_gen.h"

namespace {

using formatclasses::Format;
using formatclasses::kFormats;

constexpr VkImageUsageFlags kTransferSrc = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
constexpr VkImageUsageFlags kTransferDst = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
constexpr VkImageUsageFlags kSampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags kStorage = VK_IMAGE_USAGE_STORAGE_BIT;
constexpr VkImageUsageFlags kColour = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kDepth = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kTransient = VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kInput = VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kCoreUsage = 0xFF;
constexpr VkFormatFeatureFlags kAnyAttachment =
    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;

constexpr VkImageCreateFlags kMutable = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
constexpr VkImageCreateFlags kExtended = VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
constexpr VkImageCreateFlags kCube = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
constexpr VkImageCreateFlags kArray2D = VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
constexpr VkImageCreateFlags kBlockView = VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;

// Usages asked with every flag set (with no flag, every usage of the eight
// core bits is asked): each bit alone, the attachment and view groups, all
// of them, and bits of extensions the device does not offer.
const VkImageUsageFlags kFlagUsages[] = {kTransferSrc,
                                         kTransferDst,
                                         kSampled,
                                         kStorage,
                                         kColour,
                                         kDepth,
                                         kTransient,
                                         kInput,
                                         kSampled | kStorage,
                                         kColour | kInput | kTransient,
                                         kDepth | kInput | kTransient,
                                         kTransferSrc | kTransferDst | kSampled,
                                         kCoreUsage,
                                         VK_IMAGE_USAGE_FRAGMENT_DENSITY_MAP_BIT_EXT,
                                         VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR,
                                         kSampled |
                                             VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT};

// Creation flags asked: alone and in the combinations the rules tie together.
struct FlagCase {
    VkImageCreateFlags flags;
    const char *extension; // the device extension that brings it; null: core
};
const FlagCase kFlagCases[] = {
    {kMutable, nullptr},
    {kCube, nullptr},
    {kArray2D, nullptr},
    {kMutable | kBlockView, nullptr},
    {kBlockView, nullptr},
    {kMutable | kExtended, nullptr},
    {kExtended, nullptr},
    {kMutable | kCube, nullptr},
    {VK_IMAGE_CREATE_ALIAS_BIT, nullptr},
    {VK_IMAGE_CREATE_DISJOINT_BIT, nullptr},
    {VK_IMAGE_CREATE_SPARSE_BINDING_BIT, nullptr},
    {VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT, nullptr},
    {VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_ALIASED_BIT, nullptr},
    {VK_IMAGE_CREATE_PROTECTED_BIT, nullptr},
    {VK_IMAGE_CREATE_CORNER_SAMPLED_BIT_NV, "VK_NV_corner_sampled_image"},
    {VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT, "VK_EXT_sample_locations"},
    {VK_IMAGE_CREATE_SUBSAMPLED_BIT_EXT, "VK_EXT_fragment_density_map"},
    {VK_IMAGE_CREATE_2D_VIEW_COMPATIBLE_BIT_EXT, "VK_EXT_image_2d_view_of_3d"},
};

const VkImageType kTypes[] = {VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D};
const VkImageTiling kTilings[] = {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL};

// A structure of the type, zeroed.
template <typename T> T typed(VkStructureType type) {
    T v{};
    v.sType = type;
    return v;
}

const char *typeName(VkImageType t) {
    return t == VK_IMAGE_TYPE_1D ? "1D" : t == VK_IMAGE_TYPE_2D ? "2D" : "3D";
}

class ImageFormatTable : public ::testing::Test {
  protected:
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceFeatures features{};
    VkBool32 protectedMemory = VK_FALSE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memory{};
    std::vector<std::string> extensions;
    // The row's features of each format of kFormats: linear, optimal.
    std::vector<VkFormatProperties> formatProperties;

    void SetUp() override {
        VkApplicationInfo app = typed<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo ici =
            typed<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        ici.pApplicationInfo = &app;
        ASSERT_EQ(vkCreateInstance(&ici, nullptr, &instance), VK_SUCCESS);
        uint32_t n = 1;
        ASSERT_GE(vkEnumeratePhysicalDevices(instance, &n, &pd), 0);
        ASSERT_EQ(n, 1u);
        VkPhysicalDeviceProtectedMemoryFeatures prot =
            typed<VkPhysicalDeviceProtectedMemoryFeatures>(
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES);
        VkPhysicalDeviceFeatures2 f2 =
            typed<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
        f2.pNext = &prot;
        vkGetPhysicalDeviceFeatures2(pd, &f2);
        features = f2.features;
        protectedMemory = prot.protectedMemory;
        vkGetPhysicalDeviceProperties(pd, &properties);
        ASSERT_NE(std::string(properties.deviceName).find("llvmpipe"), 0u)
            << "the loader found lavapipe, not this driver";
        vkGetPhysicalDeviceMemoryProperties(pd, &memory);
        uint32_t count = 0;
        vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> ext(count);
        vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, ext.data());
        for (const VkExtensionProperties &e : ext)
            extensions.push_back(e.extensionName);
        for (const Format &f : kFormats) {
            VkFormatProperties p{};
            vkGetPhysicalDeviceFormatProperties(pd, f.format, &p);
            formatProperties.push_back(p);
        }
        const float priority = 1;
        VkDeviceQueueCreateInfo q =
            typed<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci = typed<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        ASSERT_EQ(vkCreateDevice(pd, &dci, nullptr, &device), VK_SUCCESS);
    }
    void TearDown() override {
        if (device != VK_NULL_HANDLE)
            vkDestroyDevice(device, nullptr);
        if (instance != VK_NULL_HANDLE)
            vkDestroyInstance(instance, nullptr);
    }

    bool offered(const char *extension) const {
        return extension != nullptr &&
               std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
    }
    VkFormatFeatureFlags featuresOf(size_t i, VkImageTiling tiling) const {
        return tiling == VK_IMAGE_TILING_LINEAR ? formatProperties[i].linearTilingFeatures
                                                : formatProperties[i].optimalTilingFeatures;
    }

    // What an image may be asked to be, beyond its format, type, tiling,
    // usage and flags: a stencil usage of its own, and its view formats.
    struct Chain {
        bool hasStencilUsage = false;
        VkImageUsageFlags stencilUsage = 0;
        std::vector<VkFormat> viewFormats;
    };

    // The features of formats a view of image i may have (see the top).
    VkFormatFeatureFlags viewFeatures(size_t i, VkImageTiling tiling, VkImageCreateFlags flags,
                                      const Chain &chain) const {
        VkFormatFeatureFlags f = featuresOf(i, tiling);
        if ((flags & (kMutable | kExtended)) != (kMutable | kExtended))
            return f;
        for (size_t k = 0; k < sizeof kFormats / sizeof kFormats[0]; ++k) {
            if (kFormats[k].compatClass != kFormats[i].compatClass)
                continue;
            if (!chain.viewFormats.empty() &&
                std::find(chain.viewFormats.begin(), chain.viewFormats.end(), kFormats[k].format) ==
                    chain.viewFormats.end())
                continue;
            f |= featuresOf(k, tiling);
        }
        return f;
    }

    // Whether a usage can be served by formats of these features: own,
    // the image format's; viewed, a view's.
    static bool served(VkImageUsageFlags usage, VkFormatFeatureFlags own,
                       VkFormatFeatureFlags viewed) {
        if (usage & ~kCoreUsage)
            return false;
        if ((usage & kTransient) && (usage & ~(kTransient | kColour | kDepth | kInput)))
            return false;
        const struct {
            VkImageUsageFlags usage;
            VkFormatFeatureFlags need;
            bool any, view;
        } rules[] = {
            {kTransferSrc, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT, false, false},
            {kTransferDst, VK_FORMAT_FEATURE_TRANSFER_DST_BIT, false, false},
            {kSampled, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, false, true},
            {kStorage, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, false, true},
            {kColour, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, false, true},
            {kDepth, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, false, true},
            {kInput, kAnyAttachment, true, true},
            {kTransient, kAnyAttachment, true, true},
        };
        for (const auto &r : rules) {
            if (!(usage & r.usage))
                continue;
            const VkFormatFeatureFlags have = (r.view ? viewed : own) & r.need;
            if (r.any ? have == 0 : have != r.need)
                return false;
        }
        return true;
    }

    // The answer the Vulkan rules give on this row.
    bool expected(size_t i, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
                  VkImageCreateFlags flags, const Chain &chain, const char *flagExtension) const {
        const Format &fmt = kFormats[i];
        const VkFormatFeatureFlags own = featuresOf(i, tiling);
        if (own == 0)
            return false;
        if (fmt.ycbcr && type != VK_IMAGE_TYPE_2D)
            return false;
        if (flagExtension != nullptr && !offered(flagExtension))
            return false;
        if ((flags & kCube) && (type != VK_IMAGE_TYPE_2D || fmt.ycbcr))
            return false;
        if ((flags & kArray2D) && type != VK_IMAGE_TYPE_3D)
            return false;
        if ((flags & kBlockView) && (!(flags & kMutable) || !fmt.compressed))
            return false;
        if ((flags & VK_IMAGE_CREATE_DISJOINT_BIT) &&
            (fmt.planes < 2 || !(own & VK_FORMAT_FEATURE_DISJOINT_BIT)))
            return false;
        if ((flags & VK_IMAGE_CREATE_SPARSE_BINDING_BIT) && !features.sparseBinding)
            return false;
        if ((flags & VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT) &&
            !(type == VK_IMAGE_TYPE_2D
                  ? features.sparseResidencyImage2D
                  : type == VK_IMAGE_TYPE_3D && features.sparseResidencyImage3D))
            return false;
        if ((flags & VK_IMAGE_CREATE_SPARSE_ALIASED_BIT) && !features.sparseResidencyAliased)
            return false;
        if ((flags & VK_IMAGE_CREATE_PROTECTED_BIT) && !protectedMemory)
            return false;
        const VkFormatFeatureFlags viewed = viewFeatures(i, tiling, flags, chain);
        if (!served(usage, own, viewed))
            return false;
        if (chain.hasStencilUsage && fmt.stencil && !served(chain.stencilUsage, own, viewed))
            return false;
        return true;
    }

    // The limits of an answered image that the rules fix.
    static std::string limitsFault(const Format &fmt, VkImageType type, VkImageTiling tiling,
                                   VkImageCreateFlags flags, VkFormatFeatureFlags own,
                                   const VkImageFormatProperties &p) {
        std::ostringstream out;
        if (p.maxExtent.width < 1 || (type == VK_IMAGE_TYPE_1D) != (p.maxExtent.height == 1) ||
            (type == VK_IMAGE_TYPE_3D) != (p.maxExtent.depth > 1))
            out << " extent " << p.maxExtent.width << "x" << p.maxExtent.height << "x"
                << p.maxExtent.depth;
        if ((tiling == VK_IMAGE_TILING_LINEAR || fmt.ycbcr) && p.maxMipLevels != 1)
            out << " levels " << p.maxMipLevels;
        if ((type == VK_IMAGE_TYPE_3D || fmt.ycbcr) && p.maxArrayLayers != 1)
            out << " layers " << p.maxArrayLayers;
        const bool multisample = type == VK_IMAGE_TYPE_2D && tiling == VK_IMAGE_TILING_OPTIMAL &&
                                 !(flags & kCube) && (own & kAnyAttachment) && !fmt.ycbcr;
        if (!(p.sampleCounts & VK_SAMPLE_COUNT_1_BIT) ||
            (!multisample && p.sampleCounts != VK_SAMPLE_COUNT_1_BIT))
            out << " samples " << p.sampleCounts;
        return out.str();
    }

    // Asks both forms; reports a difference between them as a fault.
    VkResult ask(const Format &fmt, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
                 VkImageCreateFlags flags, const Chain &chain, VkImageFormatProperties *p,
                 std::string *fault) {
        VkImageStencilUsageCreateInfo stencil{VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO,
                                              nullptr, chain.stencilUsage};
        VkImageFormatListCreateInfo list{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO,
                                         chain.hasStencilUsage ? &stencil : nullptr,
                                         static_cast<uint32_t>(chain.viewFormats.size()),
                                         chain.viewFormats.data()};
        VkPhysicalDeviceImageFormatInfo2 info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                                              &list,
                                              fmt.format,
                                              type,
                                              tiling,
                                              usage,
                                              flags};
        VkImageFormatProperties2 p2 =
            typed<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
        const VkResult r2 = vkGetPhysicalDeviceImageFormatProperties2(pd, &info, &p2);
        *p = p2.imageFormatProperties;
        if (chain.hasStencilUsage || !chain.viewFormats.empty())
            return r2;
        VkImageFormatProperties p1{};
        const VkResult r1 = vkGetPhysicalDeviceImageFormatProperties(pd, fmt.format, type, tiling,
                                                                     usage, flags, &p1);
        if (r1 != r2 || std::memcmp(&p1, p, sizeof p1) != 0)
            *fault =
                " (the two forms differ: " + std::to_string(r1) + ", " + std::to_string(r2) + ")";
        return r2;
    }

    // Asks one combination and records a fault against the rules.
    void check(size_t i, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
               VkImageCreateFlags flags, const Chain &chain, const char *flagExtension,
               std::vector<std::string> *faults, size_t *asked) {
        const Format &fmt = kFormats[i];
        VkImageFormatProperties p{};
        std::string fault;
        const VkResult r = ask(fmt, type, tiling, usage, flags, chain, &p, &fault);
        ++*asked;
        const bool want = expected(i, type, tiling, usage, flags, chain, flagExtension);
        if (r != VK_SUCCESS && r != VK_ERROR_FORMAT_NOT_SUPPORTED)
            fault += " result " + std::to_string(r);
        else if ((r == VK_SUCCESS) != want)
            fault += want ? " refused" : " answered VK_SUCCESS";
        else if (r == VK_SUCCESS)
            fault += limitsFault(fmt, type, tiling, flags, featuresOf(i, tiling), p);
        if (fault.empty())
            return;
        std::ostringstream what;
        what << fmt.name << " " << typeName(type) << " "
             << (tiling == VK_IMAGE_TILING_LINEAR ? "linear" : "optimal") << " usage 0x" << std::hex
             << usage << " flags 0x" << flags;
        if (chain.hasStencilUsage)
            what << " stencil usage 0x" << chain.stencilUsage;
        if (!chain.viewFormats.empty())
            what << " " << std::dec << chain.viewFormats.size() << " view formats";
        faults->push_back(what.str() + ":" + fault);
    }

    // Makes the image of the create info and binds memory of its own to
    // it: "" when both worked, else what failed. The caller destroys both
    // (either may be null).
    std::string makeAndBind(const VkImageCreateInfo &ci, VkImage *image, VkDeviceMemory *mem) {
        *image = VK_NULL_HANDLE;
        *mem = VK_NULL_HANDLE;
        const VkResult r = vkCreateImage(device, &ci, nullptr, image);
        if (r != VK_SUCCESS)
            return "not made, result " + std::to_string(r);
        VkMemoryRequirements req{};
        vkGetImageMemoryRequirements(device, *image, &req);
        VkMemoryAllocateInfo mai =
            typed<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        mai.allocationSize = req.size;
        while (mai.memoryTypeIndex < memory.memoryTypeCount &&
               !(req.memoryTypeBits >> mai.memoryTypeIndex & 1u))
            ++mai.memoryTypeIndex;
        if (req.size == 0 || mai.memoryTypeIndex == memory.memoryTypeCount ||
            vkAllocateMemory(device, &mai, nullptr, mem) != VK_SUCCESS ||
            vkBindImageMemory(device, *image, *mem, 0) != VK_SUCCESS)
            return "not bound";
        return "";
    }

    // Fails with the first 40 faults, after what was asked.
    static void report(const std::vector<std::string> &faults, const std::string &asked) {
        std::ostringstream out;
        for (size_t k = 0; k < faults.size() && k < 40; ++k)
            out << "\n  " << faults[k];
        EXPECT_EQ(faults.size(), 0u) << asked << ":" << out.str();
    }
};

TEST_F(ImageFormatTable, AnswersFollowTheRowsFeatures) {
    std::vector<std::string> faults;
    size_t asked = 0;
    const Chain none;
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i)
        for (VkImageTiling tiling : kTilings)
            for (VkImageType type : kTypes) {
                for (VkImageUsageFlags usage = 1; usage <= kCoreUsage; ++usage)
                    check(i, type, tiling, usage, 0, none, nullptr, &faults, &asked);
                for (const FlagCase &f : kFlagCases)
                    for (VkImageUsageFlags usage : kFlagUsages)
                        check(i, type, tiling, usage, f.flags, none, f.extension, &faults, &asked);
            }
    report(faults, "of " + std::to_string(asked) + " combinations asked");
}

// The stencil aspect's usage of a VkImageStencilUsageCreateInfo is checked
// as the usage is, for formats with stencil; view formats listed with
// EXTENDED_USAGE bound the features views may bring.
TEST_F(ImageFormatTable, StencilUsageAndViewFormatLists) {
    std::vector<std::string> faults;
    size_t asked = 0;
    const size_t n = sizeof kFormats / sizeof kFormats[0];
    for (size_t i = 0; i < n; ++i)
        for (VkImageTiling tiling : kTilings) {
            for (VkImageUsageFlags stencilUsage : kFlagUsages) {
                Chain c;
                c.hasStencilUsage = true;
                c.stencilUsage = stencilUsage;
                check(i, VK_IMAGE_TYPE_2D, tiling, kDepth, 0, c, nullptr, &faults, &asked);
                check(i, VK_IMAGE_TYPE_2D, tiling, kSampled, 0, c, nullptr, &faults, &asked);
            }
            // Each format of the class alone as the view format.
            for (size_t k = 0; k < n; ++k) {
                if (kFormats[k].compatClass != kFormats[i].compatClass)
                    continue;
                Chain c;
                c.viewFormats = {kFormats[i].format, kFormats[k].format};
                for (VkImageUsageFlags usage : {kSampled, kStorage, kColour, kInput})
                    check(i, VK_IMAGE_TYPE_2D, tiling, usage, kMutable | kExtended, c, nullptr,
                          &faults, &asked);
            }
        }
    report(faults, "of " + std::to_string(asked) + " combinations asked");
}

// Every format with features in a tiling has the transfer features among
// them (Vulkan asks them of any format with features), and every DRM format
// modifier a format lists is one that images can be made with: it has
// features, the transfers among them, as many memory planes as the format
// has planes, the same in both list forms, and the image-format query with
// that modifier answers a transfer image, which is made and bound.
TEST_F(ImageFormatTable, FeaturesHaveTransfersAndListedModifiersAreUsable) {
    constexpr VkFormatFeatureFlags kTransfer =
        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    std::vector<std::string> faults;
    size_t listed = 0;
    for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
        const Format &fmt = kFormats[i];
        for (VkImageTiling tiling : kTilings) {
            const VkFormatFeatureFlags f = featuresOf(i, tiling);
            if (f != 0 && (f & kTransfer) != kTransfer)
                faults.push_back(std::string(fmt.name) +
                                 (tiling == VK_IMAGE_TILING_LINEAR ? " linear" : " optimal") +
                                 ": features without the transfers");
        }
        VkDrmFormatModifierPropertiesList2EXT list2{
            VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT, nullptr, 0, nullptr};
        VkDrmFormatModifierPropertiesListEXT list{
            VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT, &list2, 0, nullptr};
        VkFormatProperties2 p2 = typed<VkFormatProperties2>(VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2);
        p2.pNext = &list;
        vkGetPhysicalDeviceFormatProperties2(pd, fmt.format, &p2);
        std::vector<VkDrmFormatModifierPropertiesEXT> mods(list.drmFormatModifierCount);
        std::vector<VkDrmFormatModifierProperties2EXT> mods2(list2.drmFormatModifierCount);
        list.pDrmFormatModifierProperties = mods.data();
        list2.pDrmFormatModifierProperties = mods2.data();
        vkGetPhysicalDeviceFormatProperties2(pd, fmt.format, &p2);
        if (mods.size() != mods2.size()) {
            faults.push_back(std::string(fmt.name) + ": the two lists differ in length");
            continue;
        }
        for (size_t k = 0; k < mods.size(); ++k) {
            ++listed;
            const VkDrmFormatModifierPropertiesEXT &m = mods[k];
            std::ostringstream what;
            what << fmt.name << " modifier 0x" << std::hex << m.drmFormatModifier << ":";
            if ((m.drmFormatModifierTilingFeatures & kTransfer) != kTransfer)
                what << " features 0x" << m.drmFormatModifierTilingFeatures
                     << " without the transfers";
            if (m.drmFormatModifierPlaneCount != std::max(fmt.planes, 1u))
                what << " " << std::dec << m.drmFormatModifierPlaneCount << " planes";
            if (mods2[k].drmFormatModifier != m.drmFormatModifier ||
                (mods2[k].drmFormatModifierTilingFeatures & 0xFFFFFFFFu) !=
                    m.drmFormatModifierTilingFeatures ||
                mods2[k].drmFormatModifierPlaneCount != m.drmFormatModifierPlaneCount)
                what << " the second form differs";
            VkPhysicalDeviceImageDrmFormatModifierInfoEXT drm{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT,
                nullptr,
                m.drmFormatModifier,
                VK_SHARING_MODE_EXCLUSIVE,
                0,
                nullptr};
            VkPhysicalDeviceImageFormatInfo2 info{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                &drm,
                fmt.format,
                VK_IMAGE_TYPE_2D,
                VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT,
                kTransferSrc | kTransferDst,
                0};
            VkImageFormatProperties2 props =
                typed<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
            if (vkGetPhysicalDeviceImageFormatProperties2(pd, &info, &props) != VK_SUCCESS) {
                what << " no transfer image";
            } else {
                VkImageDrmFormatModifierListCreateInfoEXT chosen{
                    VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT, nullptr, 1,
                    &m.drmFormatModifier};
                VkImageCreateInfo ci =
                    typed<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
                ci.pNext = &chosen;
                ci.imageType = VK_IMAGE_TYPE_2D;
                ci.format = fmt.format;
                ci.extent = {24, 24, 1};
                ci.mipLevels = ci.arrayLayers = 1;
                ci.samples = VK_SAMPLE_COUNT_1_BIT;
                ci.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
                ci.usage = kTransferSrc | kTransferDst;
                VkImage image = VK_NULL_HANDLE;
                VkDeviceMemory mem = VK_NULL_HANDLE;
                const std::string fault = makeAndBind(ci, &image, &mem);
                if (!fault.empty())
                    what << " " << fault;
                vkDestroyImage(device, image, nullptr);
                vkFreeMemory(device, mem, nullptr);
            }
            if (what.str().back() != ':')
                faults.push_back(what.str());
        }
    }
    report(faults, "of " + std::to_string(listed) + " modifiers listed");
    if (offered("VK_EXT_image_drm_format_modifier")) {
        EXPECT_GT(listed, 0u) << "no format lists a modifier";
    }
}

// What the query answers VK_SUCCESS for is made, takes memory, is bound and,
// for a usage of views (sampled, storage, attachments), gets a view of its
// format and type with that usage. Each format, tiling and type with each
// usage bit alone and with every usage bit it is answered for at once.
TEST_F(ImageFormatTable, AnsweredImagesAreMadeBoundAndViewed) {
    std::vector<std::string> faults;
    size_t made = 0, viewed = 0;
    const VkImageUsageFlags viewUsage = kSampled | kStorage | kColour | kDepth | kInput;
    for (const Format &fmt : kFormats)
        for (VkImageTiling tiling : kTilings)
            for (VkImageType type : kTypes) {
                VkImageUsageFlags all = 0;
                std::vector<VkImageUsageFlags> usages;
                for (VkImageUsageFlags bit = 1; bit <= kInput; bit <<= 1) {
                    VkImageFormatProperties p{};
                    if (vkGetPhysicalDeviceImageFormatProperties(pd, fmt.format, type, tiling, bit,
                                                                 0, &p) == VK_SUCCESS) {
                        all |= bit;
                        usages.push_back(bit);
                    }
                }
                // A transient attachment is nothing but an attachment.
                if (all & kTransient)
                    all &= kTransient | kColour | kDepth | kInput;
                if (all != 0)
                    usages.push_back(all);
                for (VkImageUsageFlags usage : usages) {
                    VkImageFormatProperties p{};
                    std::ostringstream what;
                    what << fmt.name << " " << typeName(type) << " "
                         << (tiling == VK_IMAGE_TILING_LINEAR ? "linear" : "optimal") << " usage 0x"
                         << std::hex << usage << ": ";
                    if (vkGetPhysicalDeviceImageFormatProperties(pd, fmt.format, type, tiling,
                                                                 usage, 0, &p) != VK_SUCCESS) {
                        faults.push_back(what.str() + "the bits answered alone are refused");
                        continue;
                    }
                    VkImageCreateInfo ci =
                        typed<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
                    ci.imageType = type;
                    ci.format = fmt.format;
                    // Two blocks of the largest block (12 x 12) either way.
                    ci.extent = {24, type == VK_IMAGE_TYPE_1D ? 1u : 24u,
                                 type == VK_IMAGE_TYPE_3D ? 2u : 1u};
                    ci.mipLevels = 1;
                    ci.arrayLayers = 1;
                    ci.samples = VK_SAMPLE_COUNT_1_BIT;
                    ci.tiling = tiling;
                    ci.usage = usage;
                    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                    VkImage image = VK_NULL_HANDLE;
                    VkDeviceMemory mem = VK_NULL_HANDLE;
                    const std::string fault = makeAndBind(ci, &image, &mem);
                    const bool bound = fault.empty();
                    ++made;
                    if (!bound)
                        faults.push_back(what.str() + fault);
                    // Views of a Y'CbCr format need a conversion; its
                    // sampling is judged by the Y'CbCr judges.
                    if (bound && (usage & viewUsage) && !fmt.ycbcr) {
                        VkImageViewCreateInfo vci =
                            typed<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
                        vci.image = image;
                        vci.viewType = type == VK_IMAGE_TYPE_1D   ? VK_IMAGE_VIEW_TYPE_1D
                                       : type == VK_IMAGE_TYPE_2D ? VK_IMAGE_VIEW_TYPE_2D
                                                                  : VK_IMAGE_VIEW_TYPE_3D;
                        vci.format = fmt.format;
                        const VkImageAspectFlags aspect = fmt.depth ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                          : fmt.stencil
                                                              ? VK_IMAGE_ASPECT_STENCIL_BIT
                                                              : VK_IMAGE_ASPECT_COLOR_BIT;
                        vci.subresourceRange = {aspect, 0, 1, 0, 1};
                        VkImageView view = VK_NULL_HANDLE;
                        const VkResult rv = vkCreateImageView(device, &vci, nullptr, &view);
                        ++viewed;
                        if (rv != VK_SUCCESS)
                            faults.push_back(what.str() + "no view, result " + std::to_string(rv));
                        vkDestroyImageView(device, view, nullptr);
                    }
                    vkDestroyImage(device, image, nullptr);
                    vkFreeMemory(device, mem, nullptr);
                }
            }
    report(faults, std::to_string(made) + " made, " + std::to_string(viewed) + " viewed");
    EXPECT_GT(made, 500u) << "the row answers for few images";
    EXPECT_GT(viewed, 200u) << "the row answers for few views";
}

} // namespace
