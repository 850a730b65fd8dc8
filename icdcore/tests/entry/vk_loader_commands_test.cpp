// Through the real loader, on every chip row: a device created with every
// device extension the driver advertises enabled at once, and every
// device-level command the registry (vk.xml) requires of it — the core
// commands of the API version the device reports and the commands of each
// enabled extension — handed out by vkGetDeviceProcAddr. The command list is
// generated from vk.xml at build time. Then, on the default row, the
// commands of the extensions that were long withheld are used for real.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

// Must come before vulkan.h is first included. The header declares the Android structures and
// function types used below only when this macro is defined, and its include guard stops a later
// include from adding them.
#define VK_USE_PLATFORM_ANDROID_KHR 1
#include <android/hardware_buffer.h>
#include <cutils/properties.h>
#include <hardware/gralloc.h>
#include <tlm_hardwarebuffer_testctl.h>
#include <tlm_property_testctl.h>
#include <vulkan/vulkan.h>

#include "gpu_hw.h"
#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "loader_required_commands_gen.h"
#include "qx_chip_feature.h"

namespace {

// The registry's condition on versions and extensions: names joined by ','
// (or) and '+' (and), with parentheses. A name holds when it is a version
// up to the device's or an enabled extension.
class Condition {
  public:
    // The text is copied but the set is held by reference, so the set must outlive the object. The
    // test builds a temporary Condition on a set that lives in the fixture.
    Condition(const std::string &text, const std::set<std::string> &have)
        : text_(text), have_(have) {}
    // Parses and evaluates in one pass from left to right. An empty condition holds. The position
    // starts over on each call, so value can be asked again. With only X in the set, "X,Y+Z" is
    // true: '+' binds tighter than ',', so Y+Z is false and X alone decides.
    bool value() {
        if (text_.empty())
            return true;
        pos_ = 0;
        return anyOf();
    }

  private:
    bool anyOf() {
        bool v = allOf();
        while (pos_ < text_.size() && text_[pos_] == ',') {
            ++pos_;
            // The call stands on the left of || so that the alternative is parsed even when v is
            // already true. If it were skipped, the position would stay behind: in "(A,B)+C" with
            // only A present, the step over ')' would land on B's place, the '+' would not be
            // seen, and the result would be true without C.
            v = allOf() || v;
        }
        return v;
    }
    bool allOf() {
        bool v = term();
        while (pos_ < text_.size() && text_[pos_] == '+') {
            ++pos_;
            // The same order matters here: the term has to be read to move the position on, even
            // when an earlier name was missing and the result is already false.
            v = term() && v;
        }
        return v;
    }
    bool term() {
        if (pos_ < text_.size() && text_[pos_] == '(') {
            ++pos_;
            // A group is a whole condition again, so parentheses may nest to any depth. anyOf
            // returns at the closing parenthesis because that is neither ',' nor '+'. The text is
            // expected to be balanced.
            const bool v = anyOf();
            ++pos_; // ')'
            return v;
        }
        const size_t end = text_.find_first_of(",+()", pos_);
        // The name runs up to the next separator or to the end of the text. In "A+B" the first
        // call takes one character and leaves the position on '+'. The last call finds no
        // separator, takes the rest, and sets the position to the length of the text, which ends
        // the loops above.
        const std::string name = text_.substr(pos_, end == std::string::npos ? end : end - pos_);
        pos_ = end == std::string::npos ? text_.size() : end;
        return have_.count(name) != 0;
    }
    std::string text_;
    const std::set<std::string> &have_;
    // The read position shared by the three parsing methods. Each of them leaves it just behind
    // what it has consumed.
    size_t pos_ = 0;
};

// Spells a version the way the registry does, so 1 and 3 give VK_VERSION_1_3. The result can then
// sit in the same set as extension names.
std::string versionName(uint32_t major, uint32_t minor) {
    return "VK_VERSION_" + std::to_string(major) + "_" + std::to_string(minor);
}

// Whether the chip data says the row's GPU runs Vulkan.
bool rowRunsVulkan(int row) {
    // The row is used as an index without a check, so it must lie in the range that the test suite
    // below is instantiated with. Either one of the two flags is enough.
    const qxsCHIP_FEATURE_RECORD &r = qxChipFeatureTable()[row];
    return qxChipFlag(&r, HW_FEATURE_VARNO5) || qxChipFlag(&r, HW_FEATURE_ES31_CLASS);
}

// One trip through the loader, shared by the fixtures below. The order is open, then
// createDeviceWithEverything if pd is not null, then close. The chip row has to be chosen in the
// environment before open, since the driver is loaded in the course of it.
class LoaderWorld {
  public:
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    // Null until createDeviceWithEverything has fetched it, so device_fn must not be used before
    // that.
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    // Stays null when the selected row offers no device. This is an expected outcome of open and
    // not a failure.
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t apiVersion = 0;
    std::set<std::string> enabled; // versions and extensions in force

    // Loads the loader, creates an instance with every instance extension
    // offered; false when the row has no physical device.
    void open() {
        // The assertions in this method only leave the method itself. The caller goes on, so it
        // has to look at pd before it uses anything else.
        loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(loader, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);
        auto enumerateExt = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
            gipa(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"));
        ASSERT_NE(enumerateExt, nullptr);
        uint32_t n = 0;
        ASSERT_EQ(enumerateExt(nullptr, &n, nullptr), VK_SUCCESS);
        std::vector<VkExtensionProperties> exts(n);
        ASSERT_EQ(enumerateExt(nullptr, &n, exts.data()), VK_SUCCESS);
        std::vector<const char *> names;
        for (const VkExtensionProperties &e : exts) {
            // Extensions of the loader's debugging and portability machinery
            // change nothing the driver answers; skip them.
            if (std::strstr(e.extensionName, "portability") != nullptr ||
                std::strstr(e.extensionName, "debug_utils") != nullptr)
                continue;
            // These are pointers into exts, not copies. The vector must keep its storage until
            // vkCreateInstance has returned.
            names.push_back(e.extensionName);
            // Instance extensions go into the same set as versions and device extensions, because
            // a condition in the registry may name any of them.
            enabled.insert(e.extensionName);
        }
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        ci.enabledExtensionCount = static_cast<uint32_t>(names.size());
        ci.ppEnabledExtensionNames = names.data();
        auto create =
            reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        ASSERT_NE(create, nullptr);
        ASSERT_EQ(create(&ci, nullptr, &instance), VK_SUCCESS);
        auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
            gipa(instance, "vkEnumeratePhysicalDevices"));
        ASSERT_NE(enumerate, nullptr);
        // Asks for one device only. With several present the loader answers VK_INCOMPLETE, which
        // is accepted below since the first one is enough.
        uint32_t count = 1;
        const VkResult r = enumerate(instance, &count, &pd);
        // The loader fails the enumeration when no driver has a device.
        ASSERT_TRUE(r == VK_SUCCESS || r == VK_INCOMPLETE || r == VK_ERROR_INITIALIZATION_FAILED)
            << r;
        // Both ways of having no device, the loader's error and an empty list, end in a null pd,
        // so callers have one thing to test.
        if (r == VK_ERROR_INITIALIZATION_FAILED || count == 0)
            pd = VK_NULL_HANDLE;
    }

    // A device with every advertised device extension enabled; the names
    // enabled are returned.
    std::vector<std::string> createDeviceWithEverything() {
        // Needs a valid pd from open. The method returns a value, so it cannot use fatal
        // assertions: it records failures and leaves early by hand if a command is missing.
        // Callers check device afterwards.
        auto props = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
            gipa(instance, "vkGetPhysicalDeviceProperties"));
        auto enumerateExt = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
            gipa(instance, "vkEnumerateDeviceExtensionProperties"));
        auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(instance, "vkCreateDevice"));
        gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(instance, "vkGetDeviceProcAddr"));
        EXPECT_NE(props, nullptr);
        EXPECT_NE(enumerateExt, nullptr);
        EXPECT_NE(create, nullptr);
        EXPECT_NE(gdpa, nullptr);
        if (props == nullptr || enumerateExt == nullptr || create == nullptr || gdpa == nullptr)
            return {};
        VkPhysicalDeviceProperties p{};
        props(pd, &p);
        apiVersion = p.apiVersion;
        // Every minor version up to the reported one goes in, because the registry lists a command
        // under the version that introduced it. A 1.3 device yields VK_VERSION_1_0 through
        // VK_VERSION_1_3.
        for (uint32_t minor = 0; minor <= VK_API_VERSION_MINOR(apiVersion); ++minor)
            enabled.insert(versionName(VK_API_VERSION_MAJOR(apiVersion), minor));
        uint32_t n = 0;
        EXPECT_EQ(enumerateExt(pd, nullptr, &n, nullptr), VK_SUCCESS);
        std::vector<VkExtensionProperties> exts(n);
        EXPECT_EQ(enumerateExt(pd, nullptr, &n, exts.data()), VK_SUCCESS);
        std::vector<std::string> out;
        std::vector<const char *> names;
        for (uint32_t i = 0; i < n; ++i) {
            // The returned list holds copies of the names, since exts ends with this method. The
            // array for Vulkan keeps pointers into exts and is used only before that.
            out.push_back(exts[i].extensionName);
            names.push_back(exts[i].extensionName);
            enabled.insert(exts[i].extensionName);
        }
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkPhysicalDeviceVulkan13Features f13{};
        f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        // Switched on for the private data test, which creates slots on this device. Vulkan allows
        // that only with the feature enabled.
        f13.privateData = VK_TRUE;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.pNext = &f13;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ci.enabledExtensionCount = static_cast<uint32_t>(names.size());
        ci.ppEnabledExtensionNames = names.data();
        EXPECT_EQ(create(pd, &ci, nullptr, &device), VK_SUCCESS);
        return out;
    }

    // Fetches a device command by name. A missing one is recorded as a failure and still returned
    // as null, so tests that need several commands assert on them before the first call.
    template <typename F> F device_fn(const char *name) {
        F f = reinterpret_cast<F>(gdpa(device, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // Tears down in reverse order of creation. The loader goes last because the destroy functions
    // live in it or are reached through it. Each step is skipped if its object was never made, so
    // a partly opened world can be closed too. The members are not cleared, so call it once.
    void close() {
        if (device != VK_NULL_HANDLE) {
            auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(device, "vkDestroyDevice"));
            if (destroy != nullptr)
                destroy(device, nullptr);
        }
        if (instance != VK_NULL_HANDLE)
            reinterpret_cast<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"))(instance,
                                                                                         nullptr);
        if (loader != nullptr)
            dlclose(loader);
    }
};

// Runs once for each chip row, with the row number as the parameter. Each run opens its own loader
// and instance.
class LoaderCommands : public ::testing::TestWithParam<int> {
  protected:
    LoaderWorld w;
    void SetUp() override {
        // The row is set before the loader is opened and replaces the value left by the previous
        // run.
        setenv("KAL_GPU_CHIP_ROW", std::to_string(GetParam()).c_str(), 1);
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
        w.open();
    }
    void TearDown() override { w.close(); }
};

TEST_P(LoaderCommands, EveryRequiredCommandOfADeviceWithEveryExtension) {
    const int row = GetParam();
    // Compares in both directions: a row that runs Vulkan must show a device, and a row that does
    // not must show none.
    ASSERT_EQ(w.pd != VK_NULL_HANDLE, rowRunsVulkan(row)) << "row " << row;
    if (w.pd == VK_NULL_HANDLE)
        return; // the row's GPU has no Vulkan: nothing to enable
    const std::vector<std::string> extensions = w.createDeviceWithEverything();
    ASSERT_NE(w.device, VK_NULL_HANDLE) << "every advertised extension enabled together";
    // The low 12 bits of a version are the patch number. They are cleared, so any 1.3 patch level
    // is accepted.
    EXPECT_EQ(w.apiVersion & ~0xFFFu, VK_API_VERSION_1_3) << "the device reports Vulkan 1.3";
    // The extensions that were once withheld because a command of theirs
    // was missing are among them.
    for (const char *name : {"VK_KHR_get_memory_requirements2", "VK_KHR_dedicated_allocation",
                             "VK_KHR_sampler_ycbcr_conversion", "VK_EXT_private_data",
                             "VK_EXT_extended_dynamic_state2", "VK_EXT_image_drm_format_modifier",
                             "VK_EXT_device_memory_report", "VK_ANDROID_native_buffer",
                             "VK_ANDROID_external_memory_android_hardware_buffer"})
        EXPECT_EQ(w.enabled.count(name), 1u) << name;
    size_t checked = 0;
    for (const RequiredCommand &c : kRequiredCommands) {
        // A command counts only when the version or extension that owns it is in force on this
        // device.
        if (w.enabled.count(c.owner) == 0)
            continue;
        // Some commands of an extension are required only together with another extension or
        // version. The condition is evaluated against the same set that was filled while the
        // instance and device were made.
        if (!Condition(c.condition, w.enabled).value())
            continue;
        // A missing command does not end the loop, so one run names every gap of the row together
        // with the owner and the condition that call for it.
        EXPECT_NE(w.gdpa(w.device, c.command), nullptr)
            << c.command << " of " << c.owner << " (" << c.condition << ")";
        ++checked;
    }
    // Guards against an empty pass. If the generated list were empty or its names did not match
    // those in the set, the loop would check nothing and still succeed.
    EXPECT_GT(checked, 190u) << "the core commands of Vulkan 1.0 to 1.3 at least";
}

// Range leaves out its upper end, so the rows run from 0 to QX_CHIP_FEATURE_ROW_COUNT - 1.
INSTANTIATE_TEST_SUITE_P(Rows, LoaderCommands, ::testing::Range(0, QX_CHIP_FEATURE_ROW_COUNT));

// The commands once withheld, used through the loader on the default row.
class LoaderWithheld : public ::testing::Test {
  protected:
    LoaderWorld w;
    void SetUp() override {
        // The row tests set this variable and leave it set. They may run earlier in the same
        // process, so it is removed here to get the default row.
        unsetenv("KAL_GPU_CHIP_ROW");
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
        w.open();
        // The default row must have a device. The assertion stands before the device creation,
        // which would otherwise be called with a null handle.
        ASSERT_NE(w.pd, VK_NULL_HANDLE);
        w.createDeviceWithEverything();
        ASSERT_NE(w.device, VK_NULL_HANDLE);
    }
    void TearDown() override { w.close(); }

    // Makes a plain 2D image with one level and one layer. The next pointer becomes the head of
    // the chain and only has to live through this call. A failure is recorded without ending the
    // test, and the caller destroys the image.
    VkImage makeImage(const void *next, VkImageTiling tiling, VkFormat format, uint32_t w_,
                      uint32_t h_) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.pNext = next;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w_, h_, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = tiling;
        ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(w.device_fn<PFN_vkCreateImage>("vkCreateImage")(w.device, &ci, nullptr, &image),
                  VK_SUCCESS);
        return image;
    }
};

// Values set on objects of several types come back per object and per
// slot; an object never set reads 0; a second set replaces the value.
TEST_F(LoaderWithheld, PrivateDataRoundTripOnSeveralObjectTypes) {
    auto createSlot = w.device_fn<PFN_vkCreatePrivateDataSlot>("vkCreatePrivateDataSlot");
    auto destroySlot = w.device_fn<PFN_vkDestroyPrivateDataSlot>("vkDestroyPrivateDataSlot");
    auto set = w.device_fn<PFN_vkSetPrivateData>("vkSetPrivateData");
    auto get = w.device_fn<PFN_vkGetPrivateData>("vkGetPrivateData");
    // The extension's name for the set command. Slot b is written through it and read back through
    // the core command, so the two names have to reach the same storage.
    auto setExt = w.device_fn<PFN_vkSetPrivateDataEXT>("vkSetPrivateDataEXT");
    ASSERT_TRUE(createSlot && destroySlot && set && get && setExt);
    VkPrivateDataSlotCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_PRIVATE_DATA_SLOT_CREATE_INFO;
    VkPrivateDataSlot a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
    ASSERT_EQ(createSlot(w.device, &sci, nullptr, &a), VK_SUCCESS);
    ASSERT_EQ(createSlot(w.device, &sci, nullptr, &b), VK_SUCCESS);

    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 256;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(w.device_fn<PFN_vkCreateBuffer>("vkCreateBuffer")(w.device, &bci, nullptr, &buffer),
              VK_SUCCESS);
    VkSamplerCreateInfo smp{};
    smp.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(
        w.device_fn<PFN_vkCreateSampler>("vkCreateSampler")(w.device, &smp, nullptr, &sampler),
        VK_SUCCESS);
    VkImage image = makeImage(nullptr, VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM, 8, 8);
    VkQueue queue = VK_NULL_HANDLE;
    w.device_fn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(w.device, 0, 0, &queue);

    // The values differ in every row and between the slots, so a mix-up shows itself. If both
    // slots shared one place, reading the buffer's slot a would give 0xA1 instead of 0x1111.
    const struct {
        VkObjectType type;
        uint64_t handle;
        uint64_t inA, inB;
    } objects[] = {
        {VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(buffer), 0x1111, 0xA1},
        {VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(sampler), 0x2222, 0xA2},
        {VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(image), 0x3333, 0xA3},
        {VK_OBJECT_TYPE_QUEUE, reinterpret_cast<uint64_t>(queue), 0x4444, 0xA4},
        {VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(w.device), 0x5555, 0xA5},
    };
    // All values are written before the first is read. Reading each one right after its write
    // would not notice a later object overwriting an earlier one.
    for (const auto &o : objects) {
        EXPECT_EQ(set(w.device, o.type, o.handle, a, o.inA), VK_SUCCESS);
        EXPECT_EQ(setExt(w.device, o.type, o.handle, b, o.inB), VK_SUCCESS);
    }
    for (const auto &o : objects) {
        // Starts at a value that no object was given, so a call that writes nothing is noticed.
        uint64_t got = 7;
        get(w.device, o.type, o.handle, a, &got);
        EXPECT_EQ(got, o.inA) << o.type;
        get(w.device, o.type, o.handle, b, &got);
        EXPECT_EQ(got, o.inB) << o.type;
    }
    // Same handle value under another type is another object.
    uint64_t other = 7;
    get(w.device, VK_OBJECT_TYPE_FENCE, objects[0].handle, a, &other);
    // The buffer's handle was stored under the buffer type only. Asked for as a fence, the pair
    // has never been set, and that reads as 0.
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(set(w.device, VK_OBJECT_TYPE_BUFFER, objects[0].handle, a, 0x9999), VK_SUCCESS);
    get(w.device, VK_OBJECT_TYPE_BUFFER, objects[0].handle, a, &other);
    EXPECT_EQ(other, 0x9999u);

    // The slots are destroyed while the objects still carry values in them, and the objects are
    // destroyed after that.
    destroySlot(w.device, a, nullptr);
    destroySlot(w.device, b, nullptr);
    w.device_fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(w.device, buffer, nullptr);
    w.device_fn<PFN_vkDestroySampler>("vkDestroySampler")(w.device, sampler, nullptr);
    w.device_fn<PFN_vkDestroyImage>("vkDestroyImage")(w.device, image, nullptr);
}

// An image made with a DRM-modifier tiling reports the modifier it was made
// with, for each modifier the format lists.
TEST_F(LoaderWithheld, DrmModifierOfAnImageIsTheOneItWasCreatedWith) {
    // This is a query on the physical device, so it is fetched through the instance and not with
    // device_fn.
    auto formatProps2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties2>(
        w.gipa(w.instance, "vkGetPhysicalDeviceFormatProperties2"));
    ASSERT_NE(formatProps2, nullptr);
    auto query = w.device_fn<PFN_vkGetImageDrmFormatModifierPropertiesEXT>(
        "vkGetImageDrmFormatModifierPropertiesEXT");
    ASSERT_NE(query, nullptr);
    size_t imagesMade = 0;
    for (VkFormat format :
         {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16}) {
        VkDrmFormatModifierPropertiesEXT mods[4]{};
        VkDrmFormatModifierPropertiesListEXT list{};
        list.sType = VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT;
        VkFormatProperties2 fp{};
        fp.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
        fp.pNext = &list;
        // The list has no array yet, so this call only fills in the count.
        formatProps2(w.pd, format, &fp);
        if (list.drmFormatModifierCount == 0)
            continue;
        // The array has room for four entries and the next call writes as many as the count says,
        // so a larger count must stop the test here.
        ASSERT_LE(list.drmFormatModifierCount, 4u);
        list.pDrmFormatModifierProperties = mods;
        formatProps2(w.pd, format, &fp);
        for (uint32_t i = 0; i < list.drmFormatModifierCount; ++i) {
            VkImageDrmFormatModifierListCreateInfoEXT mci{};
            mci.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT;
            // The create info offers a single modifier, which leaves the driver no choice. The
            // modifier reported for the image then has one right answer.
            mci.drmFormatModifierCount = 1;
            mci.pDrmFormatModifiers = &mods[i].drmFormatModifier;
            VkImage image =
                makeImage(&mci, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, format, 32, 16);
            ASSERT_NE(image, VK_NULL_HANDLE);
            VkImageDrmFormatModifierPropertiesEXT got{};
            got.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT;
            // Filled with the bitwise complement, which differs from the expected value for any
            // modifier. The comparison can succeed only if the query writes the field.
            got.drmFormatModifier = ~mods[i].drmFormatModifier;
            EXPECT_EQ(query(w.device, image, &got), VK_SUCCESS);
            EXPECT_EQ(got.drmFormatModifier, mods[i].drmFormatModifier) << format;
            w.device_fn<PFN_vkDestroyImage>("vkDestroyImage")(w.device, image, nullptr);
            ++imagesMade;
        }
    }
    // Formats without modifiers are skipped above, so without this check the test would pass when
    // no format lists one.
    EXPECT_GT(imagesMade, 0u) << "some format lists a modifier";
}

// Dedicated allocations: the requirements query says whether an image
// prefers one, and memory allocated for that image alone binds to it; a
// YCbCr conversion is created and used in a sampler.
TEST_F(LoaderWithheld, DedicatedAllocationAndYcbcrConversion) {
    VkImage image = makeImage(nullptr, VK_IMAGE_TILING_OPTIMAL, VK_FORMAT_R8G8B8A8_UNORM, 64, 64);
    auto req2 =
        w.device_fn<PFN_vkGetImageMemoryRequirements2KHR>("vkGetImageMemoryRequirements2KHR");
    ASSERT_NE(req2, nullptr);
    VkMemoryDedicatedRequirements ded{};
    ded.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    // 0x5A is neither VK_TRUE nor VK_FALSE. A result of at most 1 therefore shows that the driver
    // wrote the field, whichever answer it gave.
    ded.prefersDedicatedAllocation = 0x5A;
    ded.requiresDedicatedAllocation = 0x5A;
    VkMemoryRequirements2 mr{};
    mr.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    mr.pNext = &ded;
    VkImageMemoryRequirementsInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
    info.image = image;
    req2(w.device, &info, &mr);
    EXPECT_GT(mr.memoryRequirements.size, 0u);
    EXPECT_LE(ded.prefersDedicatedAllocation, 1u) << "written";
    EXPECT_LE(ded.requiresDedicatedAllocation, 1u) << "written";
    auto sparse2 = w.device_fn<PFN_vkGetImageSparseMemoryRequirements2KHR>(
        "vkGetImageSparseMemoryRequirements2KHR");
    ASSERT_NE(sparse2, nullptr);
    // Starts away from 0 for the same reason: the expected answer is 0 and has to be written by
    // the call.
    uint32_t sparseCount = 99;
    VkImageSparseMemoryRequirementsInfo2 sinfo{};
    sinfo.sType = VK_STRUCTURE_TYPE_IMAGE_SPARSE_MEMORY_REQUIREMENTS_INFO_2;
    sinfo.image = image;
    sparse2(w.device, &sinfo, &sparseCount, nullptr);
    EXPECT_EQ(sparseCount, 0u) << "no sparse image";

    uint32_t type = 0;
    // Finds the lowest memory type the image accepts: with the bits 0110 it stops at type 1. The
    // bound is tested first, because shifting a 32-bit value by 32 is undefined.
    while (type < 32 && (mr.memoryRequirements.memoryTypeBits & (1u << type)) == 0)
        ++type;
    ASSERT_LT(type, 32u);
    VkMemoryDedicatedAllocateInfo dai{};
    dai.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    dai.image = image;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.pNext = &dai;
    // A dedicated allocation has to be exactly as large as the image's requirements, and the image
    // is bound at offset 0 below.
    ai.allocationSize = mr.memoryRequirements.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(w.device_fn<PFN_vkAllocateMemory>("vkAllocateMemory")(w.device, &ai, nullptr, &mem),
              VK_SUCCESS);
    EXPECT_EQ(w.device_fn<PFN_vkBindImageMemory>("vkBindImageMemory")(w.device, image, mem, 0),
              VK_SUCCESS);

    auto createConv =
        w.device_fn<PFN_vkCreateSamplerYcbcrConversionKHR>("vkCreateSamplerYcbcrConversionKHR");
    auto destroyConv =
        w.device_fn<PFN_vkDestroySamplerYcbcrConversionKHR>("vkDestroySamplerYcbcrConversionKHR");
    ASSERT_TRUE(createConv && destroyConv);
    VkSamplerYcbcrConversionCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
    cci.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    cci.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601;
    cci.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
    cci.xChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
    cci.yChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
    cci.chromaFilter = VK_FILTER_NEAREST;
    VkSamplerYcbcrConversion conv = VK_NULL_HANDLE;
    ASSERT_EQ(createConv(w.device, &cci, nullptr, &conv), VK_SUCCESS);
    EXPECT_NE(conv, VK_NULL_HANDLE);
    // The conversion is chained into the sampler's create info. The sampler's filters stay at
    // zero, which is VK_FILTER_NEAREST and so agrees with the chroma filter of the conversion.
    VkSamplerYcbcrConversionInfo convInfo{};
    convInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
    convInfo.conversion = conv;
    VkSamplerCreateInfo smp{};
    smp.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    smp.pNext = &convInfo;
    VkSampler sampler = VK_NULL_HANDLE;
    EXPECT_EQ(
        w.device_fn<PFN_vkCreateSampler>("vkCreateSampler")(w.device, &smp, nullptr, &sampler),
        VK_SUCCESS);
    // Users go before what they use: the sampler before its conversion, and the image before the
    // memory bound to it.
    w.device_fn<PFN_vkDestroySampler>("vkDestroySampler")(w.device, sampler, nullptr);
    destroyConv(w.device, conv, nullptr);
    w.device_fn<PFN_vkDestroyImage>("vkDestroyImage")(w.device, image, nullptr);
    w.device_fn<PFN_vkFreeMemory>("vkFreeMemory")(w.device, mem, nullptr);
}

// The device memory report: an allocation and its free reach the callback
// of a device made with one, with the same id and the allocated size.
TEST_F(LoaderWithheld, MemoryReportSeesAllocateAndFree) {
    // Collects the reports in order of arrival. It is declared ahead of the device and outlives
    // it, so a report made while the device is destroyed still has a place to go.
    struct Seen {
        std::vector<VkDeviceMemoryReportCallbackDataEXT> events;
    } seen;
    VkDeviceDeviceMemoryReportCreateInfoEXT report{};
    report.sType = VK_STRUCTURE_TYPE_DEVICE_DEVICE_MEMORY_REPORT_CREATE_INFO_EXT;
    report.pfnUserCallback = [](const VkDeviceMemoryReportCallbackDataEXT *d, void *user) {
        // The record is copied because the pointer is good only during the callback.
        static_cast<Seen *>(user)->events.push_back(*d);
    };
    report.pUserData = &seen;
    const char *ext = "VK_EXT_device_memory_report";
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkPhysicalDeviceDeviceMemoryReportFeaturesEXT feature{};
    feature.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEVICE_MEMORY_REPORT_FEATURES_EXT;
    // The chain runs from the device info to the feature and on to the report. The fixture's own
    // device was made without a callback, so this test makes a second device beside it.
    feature.pNext = &report;
    feature.deviceMemoryReport = VK_TRUE;
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.pNext = &feature;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = &ext;
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(reinterpret_cast<PFN_vkCreateDevice>(w.gipa(w.instance, "vkCreateDevice"))(
                  w.pd, &ci, nullptr, &device),
              VK_SUCCESS);
    // Creating the device may already have reported allocations of its own. The test therefore
    // counts from here instead of assuming an empty list.
    const size_t atCreate = seen.events.size();
    auto allocate = reinterpret_cast<PFN_vkAllocateMemory>(w.gdpa(device, "vkAllocateMemory"));
    auto freeMem = reinterpret_cast<PFN_vkFreeMemory>(w.gdpa(device, "vkFreeMemory"));
    ASSERT_TRUE(allocate && freeMem);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = 12345;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(device, &ai, nullptr, &mem), VK_SUCCESS);
    freeMem(device, mem, nullptr);
    // Exactly two events may follow, one for the allocation and one for the free. The assertion is
    // fatal because both are read by index next.
    ASSERT_EQ(seen.events.size(), atCreate + 2);
    const VkDeviceMemoryReportCallbackDataEXT &a = seen.events[atCreate];
    const VkDeviceMemoryReportCallbackDataEXT &f = seen.events[atCreate + 1];
    EXPECT_EQ(a.type, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    EXPECT_EQ(f.type, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    EXPECT_EQ(a.memoryObjectId, f.memoryObjectId);
    // The driver may round the size up, so the report may give more than the 12345 bytes asked for
    // but not less.
    EXPECT_GE(a.size, 12345u);
    EXPECT_EQ(a.objectType, VK_OBJECT_TYPE_DEVICE_MEMORY);
    // The fixture closes only its own device, so this one must be destroyed here, before TearDown
    // destroys the instance.
    reinterpret_cast<PFN_vkDestroyDevice>(w.gdpa(device, "vkDestroyDevice"))(device, nullptr);
}

// An application's Android hardware buffers: one the application made is
// imported (its properties first), mapped and read with the bytes it
// wrote through the buffer's own lock; memory allocated for export is
// handed back as a buffer that holds what the application wrote through
// Vulkan.
class LoaderHardwareBuffer : public LoaderWithheld {
  protected:
    // Path of the temporary file that the property names as the graphics device. It is kept so
    // that TearDown can remove the file.
    std::string node;
    void SetUp() override {
        tlm_property_reset();
        // mkstemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/icd-loader-ahb-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node = tmpl;
        // The property is set before the base class opens the loader, so that it is already in
        // place when the driver or gralloc first reads it.
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node.c_str()));
        LoaderWithheld::SetUp();
    }
    void TearDown() override {
        // The base class closes the device and the loader first, while the file still exists.
        LoaderWithheld::TearDown();
        unlink(node.c_str());
    }
    // Gives 3, 32, 61 and so on, wrapped to a byte: index 9 gives 264, which becomes 8. As 29 is
    // odd, all 256 byte values occur before the sequence repeats, so zeroed or shifted data does
    // not match.
    static uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 29 + 3); }
};

TEST_F(LoaderHardwareBuffer, ImportedAndExportedByTheApplication) {
    auto properties = w.device_fn<PFN_vkGetAndroidHardwareBufferPropertiesANDROID>(
        "vkGetAndroidHardwareBufferPropertiesANDROID");
    auto getBuffer = w.device_fn<PFN_vkGetMemoryAndroidHardwareBufferANDROID>(
        "vkGetMemoryAndroidHardwareBufferANDROID");
    auto allocate = w.device_fn<PFN_vkAllocateMemory>("vkAllocateMemory");
    auto freeMem = w.device_fn<PFN_vkFreeMemory>("vkFreeMemory");
    auto map = w.device_fn<PFN_vkMapMemory>("vkMapMemory");
    auto unmap = w.device_fn<PFN_vkUnmapMemory>("vkUnmapMemory");
    ASSERT_TRUE(properties && getBuffer && allocate && freeMem && map && unmap);

    // Import: a 64 x 16 RGBA8 buffer the application filled.
    AHardwareBuffer_Desc d{};
    d.width = 64;
    d.height = 16;
    d.layers = 1;
    d.format = AHARDWAREBUFFER_FORMAT_R8G8B8A8_UNORM;
    d.usage = AHARDWAREBUFFER_USAGE_CPU_READ_OFTEN | AHARDWAREBUFFER_USAGE_CPU_WRITE_OFTEN |
              AHARDWAREBUFFER_USAGE_GPU_SAMPLED_IMAGE;
    AHardwareBuffer *made = nullptr;
    ASSERT_EQ(0, AHardwareBuffer_allocate(&d, &made));
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);
    // 64 pixels of 4 bytes in 16 rows make 4096 bytes. The fill and the comparison both treat the
    // mapping as one flat run of that length.
    const size_t bytes = 64 * 4 * 16;
    void *cpu = nullptr;
    ASSERT_EQ(
        0, module->lock(module, AHardwareBuffer_getNativeHandle(made), 0x30, 0, 0, 64, 16, &cpu));
    ASSERT_NE(cpu, nullptr);
    for (size_t i = 0; i < bytes; ++i)
        static_cast<uint8_t *>(cpu)[i] = pattern(i);
    // The lock is given up before Vulkan touches the buffer, so that the CPU's writes are complete
    // by then.
    ASSERT_EQ(0, module->unlock(module, AHardwareBuffer_getNativeHandle(made)));

    VkAndroidHardwareBufferFormatPropertiesANDROID format{};
    format.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_FORMAT_PROPERTIES_ANDROID;
    VkAndroidHardwareBufferPropertiesANDROID props{};
    props.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_PROPERTIES_ANDROID;
    props.pNext = &format;
    // The properties come first because the import below takes its allocation size from them.
    ASSERT_EQ(properties(w.device, made, &props), VK_SUCCESS);
    EXPECT_GE(props.allocationSize, bytes);
    EXPECT_NE(props.memoryTypeBits, 0u);
    EXPECT_EQ(format.format, VK_FORMAT_R8G8B8A8_UNORM);

    VkImportAndroidHardwareBufferInfoANDROID import{};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_ANDROID_HARDWARE_BUFFER_INFO_ANDROID;
    import.buffer = made;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.pNext = &import;
    ai.allocationSize = props.allocationSize;
    VkDeviceMemory imported = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(w.device, &ai, nullptr, &imported), VK_SUCCESS);
    void *p = nullptr;
    ASSERT_EQ(map(w.device, imported, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
    // Counts the matching bytes, so a mismatch gives one failure with a number instead of up to
    // 4096 separate ones.
    size_t same = 0;
    for (size_t i = 0; i < bytes; ++i)
        same += static_cast<uint8_t *>(p)[i] == pattern(i);
    EXPECT_EQ(same, bytes) << "the imported memory holds the buffer's bytes";
    unmap(w.device, imported);
    // Freeing the memory drops the reference that the import took. The application's own reference
    // from AHardwareBuffer_allocate remains and is released separately.
    freeMem(w.device, imported, nullptr);
    AHardwareBuffer_release(made);

    // Export: memory allocated for a hardware buffer comes back as one.
    VkExportMemoryAllocateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exportInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID;
    VkMemoryAllocateInfo ei{};
    ei.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ei.pNext = &exportInfo;
    // No image is named for this allocation, so the buffer that comes back is a plain run of
    // bytes: the blob format, with the size in bytes as its width.
    ei.allocationSize = 4096;
    VkDeviceMemory exported = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(w.device, &ei, nullptr, &exported), VK_SUCCESS);
    ASSERT_EQ(map(w.device, exported, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
    for (size_t i = 0; i < 4096; ++i)
        static_cast<uint8_t *>(p)[i] = pattern(i);
    // Everything is written and unmapped before the buffer is asked for, so the later lock has to
    // show data that came through Vulkan.
    unmap(w.device, exported);
    VkMemoryGetAndroidHardwareBufferInfoANDROID get{};
    get.sType = VK_STRUCTURE_TYPE_MEMORY_GET_ANDROID_HARDWARE_BUFFER_INFO_ANDROID;
    get.memory = exported;
    AHardwareBuffer *back = nullptr;
    // The call hands the application a reference of its own, which has to be released in addition
    // to freeing the memory.
    ASSERT_EQ(getBuffer(w.device, &get, &back), VK_SUCCESS);
    ASSERT_NE(back, nullptr);
    AHardwareBuffer_Desc bd{};
    AHardwareBuffer_describe(back, &bd);
    EXPECT_EQ(bd.format, static_cast<uint32_t>(AHARDWAREBUFFER_FORMAT_BLOB));
    EXPECT_EQ(bd.width, 4096u);
    // Cleared because it still holds the address from the first lock, which would satisfy the null
    // check below even if this lock wrote nothing.
    cpu = nullptr;
    ASSERT_EQ(
        0, module->lock(module, AHardwareBuffer_getNativeHandle(back), 0x3, 0, 0, 4096, 1, &cpu));
    ASSERT_NE(cpu, nullptr);
    same = 0;
    for (size_t i = 0; i < 4096; ++i)
        same += static_cast<uint8_t *>(cpu)[i] == pattern(i);
    EXPECT_EQ(same, 4096u) << "the buffer holds what was written through Vulkan";
    ASSERT_EQ(0, module->unlock(module, AHardwareBuffer_getNativeHandle(back)));
    AHardwareBuffer_release(back);
    freeMem(w.device, exported, nullptr);
    // Reads 0 only if both buffers have lost all their references, those of the application as
    // well as those held by the imported and the exported memory.
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
}

} // namespace
