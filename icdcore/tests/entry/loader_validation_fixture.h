// A device made through the real Vulkan loader with the Khronos validation
// layer enabled: every warning or error the layer reports about the test's
// calls fails the test at tear-down, as does video memory left behind.
#ifndef LOADER_VALIDATION_FIXTURE_H
#define LOADER_VALIDATION_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"

namespace loadertest {

// Gives each test a device of its own and collects the layer's messages while the test runs, to
// turn them into failures at the end. A derived fixture shapes the set-up by overriding the
// virtual methods, which SetUp() calls while it builds the instance and the device. Messages go
// from the layer through onMessage() into complaints, by way of the user pointer. TearDown()
// destroys the device, the messenger and the instance first and reads the list afterwards, so what
// the layer says about the destruction counts too.
class ValidatedDevice : public ::testing::Test {
  protected:
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    std::vector<std::string> complaints;

    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT type,
                                                    const VkDebugUtilsMessengerCallbackDataEXT *d,
                                                    void *user) {
        // Severity bits grow with seriousness, so this keeps warnings and errors. The type is a
        // mask and may hold several bits; the validation bit alone decides.
        if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT &&
            (type & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT))
            static_cast<std::vector<std::string> *>(user)->push_back(d->pMessage);
        return VK_FALSE;
    }

    /* False: no layer, so the application's handles are the driver's own. */
    virtual bool validated() const { return true; }
    /* Feature structures chained to the device create info (NULL: none). */
    virtual const void *deviceFeatures() const { return nullptr; }
    /* Device extensions the test enables. */
    virtual std::vector<const char *> deviceExtensions() const { return {}; }
    /* The application's name (NULL: none). */
    virtual const char *applicationName() const { return nullptr; }

    /* Settings of the simulated GPU made before the instance exists. */
    virtual void configure() {}

    void SetUp() override {
        // The simulated state is shared by the whole process, so it is reset before configure()
        // runs; resetting later would undo the test's settings.
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        configure();
        loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(loader, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);

        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
        app.pApplicationName = applicationName();
        const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
        const char *extensions[] = {"VK_EXT_debug_utils"};
        VkDebugUtilsMessengerCreateInfoEXT mci{};
        mci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        // The layer's verdicts; the loader's own notes about its set-up are
        // general messages and not about the resources.
        mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        mci.pfnUserCallback = onMessage;
        // The layer keeps this address until the instance is gone, so complaints has to be a
        // member and not a local.
        mci.pUserData = &complaints;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        // The chained structure catches messages from creating and destroying the instance itself,
        // when no messenger object exists. Without the layer the extension is not enabled either,
        // so the structure must be left out. validated() is asked several times and has to give
        // the same answer each time.
        ci.pNext = validated() ? &mci : nullptr;
        ci.pApplicationInfo = &app;
        ci.enabledLayerCount = validated() ? 1 : 0;
        ci.ppEnabledLayerNames = layers;
        ci.enabledExtensionCount = validated() ? 1 : 0;
        ci.ppEnabledExtensionNames = extensions;
        auto createInstance =
            reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        ASSERT_EQ(createInstance(&ci, nullptr, &instance), VK_SUCCESS);
        if (validated()) {
            auto createMessenger =
                get<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT");
            ASSERT_EQ(createMessenger(instance, &mci, nullptr, &messenger), VK_SUCCESS);
        }

        // Room for a single handle, so the first device listed is used even when there are more.
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
        ASSERT_NE(pd, VK_NULL_HANDLE);
        float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        const std::vector<const char *> enabled = deviceExtensions();
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        // The pointer is read by vkCreateDevice further down, so an override must return a
        // structure that outlives its own call, such as a member or a static.
        dci.pNext = deviceFeatures();
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        dci.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
        dci.ppEnabledExtensionNames = enabled.data();
        ASSERT_EQ(get<PFN_vkCreateDevice>("vkCreateDevice")(pd, &dci, nullptr, &device),
                  VK_SUCCESS);
        gdpa = get<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    }
    void TearDown() override {
        // Uses the instance's lookup, so it does not depend on gdpa. The null checks cover a
        // SetUp() that stopped early.
        if (device != VK_NULL_HANDLE)
            get<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
        if (messenger != VK_NULL_HANDLE)
            get<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
                instance, messenger, nullptr);
        if (instance != VK_NULL_HANDLE)
            get<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        // Read only after the instance is gone, because its destruction can still add messages.
        for (const std::string &c : complaints)
            ADD_FAILURE() << c;
        // Counted after the device is destroyed, so memory released by that destruction is not
        // taken for a leak.
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        if (loader != nullptr)
            dlclose(loader);
    }
    template <typename F> F get(const char *name) {
        F f = reinterpret_cast<F>(gipa(instance, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    template <typename F> F dev(const char *name) {
        F f = reinterpret_cast<F>(gdpa(device, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
};

} // namespace loadertest

#endif
