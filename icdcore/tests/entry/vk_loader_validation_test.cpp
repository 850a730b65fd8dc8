// A client of the real Vulkan loader with the Khronos validation layer: it
// creates a device, gets its queue both ways, records an empty command
// buffer, submits it with a fence and waits, waits idle and tears down, and
// the layer reports no error or warning. Without the layer the instance cannot be made and the test
// fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "loader_commands.h"
#include "loader_device_group.h"

namespace {

// State shared by the callback and the tests: collect appends to it, openLoader empties it at the
// start of a test, and expectCleanTeardown turns what is left into failures. It holds copies
// because the message text is only valid while the callback runs, and it outlives the instance, so
// messages from vkDestroyInstance can still land here.
std::vector<std::string> g_messages;

/* Validation messages of warning severity and up, and errors of any kind
 * (the loader's own warnings about its set-up are not the driver's). */
VKAPI_ATTR VkBool32 VKAPI_CALL collect(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                       VkDebugUtilsMessageTypeFlagsEXT type,
                                       const VkDebugUtilsMessengerCallbackDataEXT *data, void *) {
    // Severity bits grow with gravity (warning 0x100, error 0x1000), so >= works as a threshold. A
    // general warning fails both tests and is dropped, a validation warning passes by its type,
    // and a general error passes by its severity.
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ||
        (type & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0)
        g_messages.emplace_back(data->pMessage != nullptr ? data->pMessage : "");
    // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would make the layer
    // abort it and change the results under test.
    return VK_FALSE;
}

/* An instance of the given API version with the validation layer and a
 * messenger that collects into g_messages; VK_NULL_HANDLE on failure. */
VkInstance validatedInstance(PFN_vkGetInstanceProcAddr gipa, uint32_t apiVersion,
                             VkDebugUtilsMessengerCreateInfoEXT *messenger) {
    *messenger = {};
    // The filled structure serves twice: chained to the instance below, and handed back so that
    // the caller can create a lasting messenger from the same settings.
    messenger->sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // Verbose and info messages are not requested, so what reaches collect through these settings
    // is a warning or an error.
    messenger->messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // The general type is asked for because errors of that type count too; its warnings arrive as
    // well, and collect filters them out.
    messenger->messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    messenger->pfnUserCallback = collect;
    const char *layer = "VK_LAYER_KHRONOS_validation";
    const char *extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    // Decides which commands count as core for the instance: the callers pass 1.1 for
    // vkGetDeviceQueue2 and device groups, and 1.2 for timeline semaphores and the host query
    // reset.
    app.apiVersion = apiVersion;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // A messenger object needs an instance to exist, so it cannot see vkCreateInstance or
    // vkDestroyInstance. Chaining the settings here covers those two calls.
    ci.pNext = messenger;
    ci.pApplicationInfo = &app;
    ci.enabledLayerCount = 1;
    ci.ppEnabledLayerNames = &layer;
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = &extension;
    VkInstance instance = VK_NULL_HANDLE;
    // With a null instance only global commands such as vkCreateInstance can be looked up, which
    // is why the tests fetch their other commands after this function has returned an instance.
    auto createInstance =
        reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    // A missing entry point and a refused creation, for instance because the layer is not
    // installed, give the caller the same null handle.
    if (createInstance == nullptr || createInstance(&ci, nullptr, &instance) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return instance;
}

/* Resets the stand-in and the collected messages and opens the loader: its
 * vkGetInstanceProcAddr, or NULL (*loader NULL too when it cannot open). */
PFN_vkGetInstanceProcAddr openLoader(void **loader) {
    // The resets come before the library is opened, so that the live counts read by
    // expectCleanTeardown start afresh for this test.
    kal_testctl_reset();
    kal_gpu_testctl_reset();
    g_messages.clear();
    *loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    // The caller prints dlerror() in this case, so no other dl call may slip in between and
    // replace the text.
    if (*loader == nullptr)
        return nullptr;
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so this one is fetched by
    // handle and the other commands are reached through it.
    return reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(*loader, "vkGetInstanceProcAddr"));
}

/* After the client tore everything down: the layer said nothing and the
 * stand-in holds nothing the driver made. */
void expectCleanTeardown() {
    // Each leftover message becomes a failure of its own with its full text. ADD_FAILURE does not
    // stop the function, so the live counts below are still checked.
    for (const std::string &m : g_messages)
        ADD_FAILURE() << m;
    // Must run after the device and instance are destroyed, or objects still in use would be
    // counted as leaks. EXPECT rather than ASSERT lets one run show the leaks of all four kinds.
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_shared_memory(), 0);
}

// Runs one command buffer through begin, end, submit, wait and reset, then commits one deliberate
// misuse with a second buffer to prove that the silence so far came from a layer that was
// listening. The wanted message is removed before teardown, so messages from there on still fail
// the test.
TEST(LoaderValidation, QueuesAndAnEmptyRecordingRunClean) {
    void *loader = nullptr;
    const PFN_vkGetInstanceProcAddr gipa = openLoader(&loader);
    ASSERT_NE(loader, nullptr) << dlerror();
    ASSERT_NE(gipa, nullptr);

    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    // Version 1.1 is enough here: vkGetDeviceQueue2 became core with it.
    VkInstance instance = validatedInstance(gipa, VK_API_VERSION_1_1, &messenger);
    ASSERT_NE(instance, VK_NULL_HANDLE) << "the Khronos validation layer must be installed";
// Declares a local function pointer named after the command. GET(vkCreateFence) becomes auto
// vkCreateFence = reinterpret_cast<PFN_vkCreateFence>(gipa(instance, "vkCreateFence")), so the
// local name hides the header's prototype and later calls go through the loader.
#define GET(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
    GET(vkCreateDebugUtilsMessengerEXT);
    GET(vkDestroyDebugUtilsMessengerEXT);
    GET(vkEnumeratePhysicalDevices);
    GET(vkCreateDevice);
    GET(vkDestroyDevice);
    GET(vkDestroyInstance);
    GET(vkGetDeviceQueue);
    GET(vkGetDeviceQueue2);
    GET(vkQueueWaitIdle);
    GET(vkDeviceWaitIdle);
    GET(vkCreateCommandPool);
    GET(vkDestroyCommandPool);
    GET(vkResetCommandPool);
    GET(vkAllocateCommandBuffers);
    GET(vkFreeCommandBuffers);
    GET(vkBeginCommandBuffer);
    GET(vkEndCommandBuffer);
    GET(vkResetCommandBuffer);
    GET(vkCreateFence);
    GET(vkDestroyFence);
    GET(vkWaitForFences);
    GET(vkQueueSubmit);
#undef GET
    // An extension command: the lookup yields null unless VK_EXT_debug_utils was enabled on the
    // instance, so it is checked before it is called.
    ASSERT_NE(vkCreateDebugUtilsMessengerEXT, nullptr);
    VkDebugUtilsMessengerEXT watcher = VK_NULL_HANDLE;
    // From here on this object reports the commands between instance creation and destruction,
    // which the structure chained to the instance does not cover.
    ASSERT_EQ(vkCreateDebugUtilsMessengerEXT(instance, &messenger, nullptr, &watcher), VK_SUCCESS);
    // On input the capacity of the array, so at most one handle is written to pd.
    uint32_t count = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    // VK_SUCCESS is 0, errors are negative and VK_INCOMPLETE is 5. Comparing with >= accepts a
    // system with more than one device, where a capacity of 1 gives VK_INCOMPLETE, and still
    // rejects errors.
    ASSERT_GE(vkEnumeratePhysicalDevices(instance, &count, &pd), VK_SUCCESS);
    const float priority = 1.0f;
    // queueFamilyIndex stays 0 from the zero initialisation, so the device gets one queue of
    // family 0; the queue lookups below must use family 0 and index 0 to match.
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(pd, &dci, nullptr, &device), VK_SUCCESS);

    VkQueue queue = VK_NULL_HANDLE, queue2 = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);
    VkDeviceQueueInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
    // The zeroed flags, family and index in info describe the same queue as the call above, so
    // both routes must return the same handle.
    vkGetDeviceQueue2(device, &info, &queue2);
    EXPECT_NE(queue, VK_NULL_HANDLE);
    EXPECT_EQ(queue, queue2);
    // Nothing has been submitted yet: waiting on an idle queue has to succeed at once.
    EXPECT_EQ(vkQueueWaitIdle(queue), VK_SUCCESS);

    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Allows single buffers to be reset. The second vkBeginCommandBuffer in the loop does so
    // implicitly and vkResetCommandBuffer does so explicitly; without this flag both would be
    // invalid use.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // The first buffer goes through the whole life cycle. The second is never begun, which keeps
    // it in the initial state for the deliberate misuse near the end.
    ai.commandBufferCount = 2;
    VkCommandBuffer cbs[2] = {};
    ASSERT_EQ(vkAllocateCommandBuffers(device, &ai, cbs), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Fits the use below, where the recording is submitted exactly once; submitting it again would
    // need a new recording.
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
    // The second round begins a buffer that already holds a finished recording, so it exercises
    // the implicit reset; the first starts from a fresh buffer.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(vkBeginCommandBuffer(cbs[0], &bi), VK_SUCCESS);
        EXPECT_EQ(vkEndCommandBuffer(cbs[0]), VK_SUCCESS);
    }
    /* The empty recording goes to the GPU with the fence, and is waited. */
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cbs[0];
    // Taken just before the submission, so that earlier commits, such as any from device creation,
    // do not enter the comparison below.
    const size_t commits = kal_gpu_testctl_commit_count();
    EXPECT_EQ(vkQueueSubmit(queue, 1, &si, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    // The empty command buffer and its fence must together cost exactly one commit: none would
    // mean the submission was swallowed, two that the fence went separately.
    EXPECT_EQ(kal_gpu_testctl_commit_count(), commits + 1);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // A fence may only be destroyed once the submission that uses it has finished, which the wait
    // above guarantees.
    vkDestroyFence(device, fence, nullptr);
    // Also depends on that wait, since a buffer still pending on the GPU must not be reset. The
    // flag asks for its memory to go back to the pool.
    EXPECT_EQ(vkResetCommandBuffer(cbs[0], VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT),
              VK_SUCCESS);
    // Puts all buffers of the pool back to the initial state, so cbs[1] is certain not to be
    // recording when it is ended below.
    EXPECT_EQ(vkResetCommandPool(device, pool, 0), VK_SUCCESS);
    /* The judge is awake: ending a buffer that is not recording is
     * reported, once. */
    ASSERT_TRUE(g_messages.empty()) << g_messages.front();
    // The result is ignored on purpose: the call is invalid, and only the layer's report of it
    // matters.
    vkEndCommandBuffer(cbs[1]);
    // ASSERT, because the next check indexes element 0 and an empty vector must stop the test
    // first.
    ASSERT_EQ(g_messages.size(), 1u);
    // Matching the rule's identifier makes sure that this misuse was reported, not some unrelated
    // problem that happened to give one message.
    EXPECT_NE(g_messages[0].find("VUID-vkEndCommandBuffer-commandBuffer-00059"), std::string::npos)
        << g_messages[0];
    // Without this, expectCleanTeardown would report the wanted message as a failure. It must come
    // before the teardown calls, so that their messages are kept.
    g_messages.clear();
    vkFreeCommandBuffers(device, pool, 2, cbs);
    vkDestroyCommandPool(device, pool, nullptr);
    EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
    vkDestroyDevice(device, nullptr);
    // Children go before their parent: the device and the messenger must both be gone before the
    // instance. After this line only the structure chained at creation still feeds collect.
    vkDestroyDebugUtilsMessengerEXT(instance, watcher, nullptr);
    vkDestroyInstance(instance, nullptr);
    // The function pointers lead into this library, so it is closed only after the last Vulkan
    // call.
    dlclose(loader);

    expectCleanTeardown();
}

} // namespace

namespace {

// Binary and timeline semaphores and an event through the loader under the
// validation layer: a submission signals both semaphores, a second waits on
// the binary one with a fence, and the host sees the timeline value the GPU
// wrote. The layer reports nothing; nothing stays alive.
TEST(LoaderValidation, SemaphoresAndEventsRunClean) {
    void *loader = nullptr;
    const PFN_vkGetInstanceProcAddr gipa = openLoader(&loader);
    ASSERT_NE(loader, nullptr) << dlerror();
    ASSERT_NE(gipa, nullptr);
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    // Version 1.2 makes the timeline semaphore commands core, so their unsuffixed names can be
    // looked up.
    VkInstance instance = validatedInstance(gipa, VK_API_VERSION_1_2, &messenger);
    ASSERT_NE(instance, VK_NULL_HANDLE);
#define GET(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
    GET(vkEnumeratePhysicalDevices);
    GET(vkCreateDevice);
    GET(vkDestroyDevice);
    GET(vkDestroyInstance);
    GET(vkGetDeviceQueue);
    GET(vkCreateFence);
    GET(vkDestroyFence);
    GET(vkWaitForFences);
    GET(vkQueueSubmit);
    GET(vkCreateSemaphore);
    GET(vkDestroySemaphore);
    GET(vkWaitSemaphores);
    GET(vkGetSemaphoreCounterValue);
    GET(vkSignalSemaphore);
    GET(vkCreateEvent);
    GET(vkDestroyEvent);
    GET(vkSetEvent);
    GET(vkResetEvent);
    GET(vkGetEventStatus);
#undef GET
    uint32_t count = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_GE(vkEnumeratePhysicalDevices(instance, &count, &pd), VK_SUCCESS);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(pd, &dci, nullptr, &device), VK_SUCCESS);
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);

    VkSemaphoreTypeCreateInfo type{};
    type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    // A start value other than the default 0 lets the first counter read show that the chained
    // structure was honoured.
    type.initialValue = 1;
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore binary = VK_NULL_HANDLE, timeline = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(device, &sci, nullptr, &binary), VK_SUCCESS);
    // Added only now: the same create info without the chain made a binary semaphore above, and
    // with it makes a timeline one.
    sci.pNext = &type;
    ASSERT_EQ(vkCreateSemaphore(device, &sci, nullptr, &timeline), VK_SUCCESS);
    uint64_t value = 0;
    EXPECT_EQ(vkGetSemaphoreCounterValue(device, timeline, &value), VK_SUCCESS);
    EXPECT_EQ(value, 1u);

    const VkSemaphore signals[2] = {binary, timeline};
    // Runs parallel to signals, so the binary semaphore needs an entry although its value is
    // ignored. The timeline goes from 1 to 5: a signal must raise the value but may skip numbers.
    const uint64_t signalValues[2] = {0, 5};
    VkTimelineSemaphoreSubmitInfo tv{};
    tv.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    tv.signalSemaphoreValueCount = 2;
    tv.pSignalSemaphoreValues = signalValues;
    // Carries no command buffer; its whole effect is the two signals.
    VkSubmitInfo first{};
    first.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    first.pNext = &tv;
    first.signalSemaphoreCount = 2;
    first.pSignalSemaphores = signals;
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // The other half of the pair: it only waits, and the wait uses up the binary semaphore's
    // signal, leaving it unsignalled when it is destroyed.
    VkSubmitInfo second{};
    second.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    second.waitSemaphoreCount = 1;
    second.pWaitSemaphores = &binary;
    second.pWaitDstStageMask = &stage;
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
    // The signalling submission goes first, because a wait on a binary semaphore needs its signal
    // already submitted. The fence hangs on the second one only, so its signal implies that the
    // first one's binary signal was seen.
    EXPECT_EQ(vkQueueSubmit(queue, 1, &first, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(vkQueueSubmit(queue, 1, &second, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    const uint64_t five = 5;
    VkSemaphoreWaitInfo wi{};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &timeline;
    wi.pValues = &five;
    // Satisfied once the counter is at least 5. Waiting on the timeline itself means the read
    // below does not lean on the fence.
    EXPECT_EQ(vkWaitSemaphores(device, &wi, UINT64_MAX), VK_SUCCESS);
    EXPECT_EQ(vkGetSemaphoreCounterValue(device, timeline, &value), VK_SUCCESS);
    EXPECT_EQ(value, 5u) << "written by the GPU";
    VkSemaphoreSignalInfo ssi{};
    ssi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    ssi.semaphore = timeline;
    ssi.value = 6;
    // Moves the counter from the host. The new value must be above the current one, so 6 follows
    // the 5 written by the submission.
    EXPECT_EQ(vkSignalSemaphore(device, &ssi), VK_SUCCESS);
    EXPECT_EQ(vkGetSemaphoreCounterValue(device, timeline, &value), VK_SUCCESS);
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes(), 0u);

    VkEventCreateInfo eci{};
    eci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateEvent(device, &eci, nullptr, &event), VK_SUCCESS);
    // Event states are success codes that differ from VK_SUCCESS, so each check compares with the
    // exact state. The event starts reset and is driven from the host alone, without a queue.
    EXPECT_EQ(vkGetEventStatus(device, event), VK_EVENT_RESET);
    EXPECT_EQ(vkSetEvent(device, event), VK_SUCCESS);
    EXPECT_EQ(vkGetEventStatus(device, event), VK_EVENT_SET);
    EXPECT_EQ(vkResetEvent(device, event), VK_SUCCESS);
    EXPECT_EQ(vkGetEventStatus(device, event), VK_EVENT_RESET);

    vkDestroyEvent(device, event, nullptr);
    vkDestroyFence(device, fence, nullptr);
    vkDestroySemaphore(device, binary, nullptr);
    vkDestroySemaphore(device, timeline, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    dlclose(loader);
    expectCleanTeardown();
}

/* Sync files of fences and semaphores, and a query pool reset from the
 * host: the device chains VkPhysicalDeviceHostQueryResetFeatures, whose one
 * member is followed by padding that the layer's copy leaves as it finds. */
TEST(LoaderValidation, SyncFilesAndQueryPoolsRunClean) {
    void *loader = nullptr;
    const PFN_vkGetInstanceProcAddr gipa = openLoader(&loader);
    ASSERT_NE(loader, nullptr) << dlerror();
    ASSERT_NE(gipa, nullptr);
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    VkInstance instance = validatedInstance(gipa, VK_API_VERSION_1_2, &messenger);
    ASSERT_NE(instance, VK_NULL_HANDLE);
#define GET(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
    GET(vkEnumeratePhysicalDevices);
    GET(vkGetPhysicalDeviceExternalFenceProperties);
    GET(vkGetPhysicalDeviceExternalSemaphoreProperties);
    GET(vkCreateDevice);
    GET(vkDestroyDevice);
    GET(vkDestroyInstance);
    GET(vkGetDeviceProcAddr);
#undef GET
    uint32_t count = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_GE(vkEnumeratePhysicalDevices(instance, &count, &pd), VK_SUCCESS);
    VkPhysicalDeviceExternalFenceInfo efi{};
    efi.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_FENCE_INFO;
    efi.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
    VkExternalFenceProperties efp{};
    efp.sType = VK_STRUCTURE_TYPE_EXTERNAL_FENCE_PROPERTIES;
    vkGetPhysicalDeviceExternalFenceProperties(pd, &efi, &efp);
    // 3 is the exportable bit (1) together with the importable bit (2): both directions are used
    // below, so both must be offered.
    EXPECT_EQ(efp.externalFenceFeatures, 3u);
    VkPhysicalDeviceExternalSemaphoreInfo esi{};
    esi.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO;
    esi.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
    VkExternalSemaphoreProperties esp{};
    esp.sType = VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES;
    vkGetPhysicalDeviceExternalSemaphoreProperties(pd, &esi, &esp);
    // The same two bits as for fences: 1 for export and 2 for import.
    EXPECT_EQ(esp.externalSemaphoreFeatures, 3u);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkPhysicalDeviceHostQueryResetFeatures reset{};
    reset.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES;
    // vkResetQueryPool is valid only on a device created with this feature enabled.
    reset.hostQueryReset = VK_TRUE;
    // The commands that export and import file descriptors belong to these device extensions and
    // can be looked up only when they are enabled.
    const char *extensions[] = {VK_KHR_EXTERNAL_FENCE_FD_EXTENSION_NAME,
                                VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME};
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.pNext = &reset;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    dci.enabledExtensionCount = 2;
    dci.ppEnabledExtensionNames = extensions;
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(pd, &dci, nullptr, &device), VK_SUCCESS);
// Redefined to ask the device instead of the instance, so these pointers are specific to this
// device and must not be used with another.
#define GET(name) auto name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device, #name))
    GET(vkGetDeviceQueue);
    GET(vkCreateFence);
    GET(vkDestroyFence);
    GET(vkWaitForFences);
    GET(vkQueueSubmit);
    GET(vkCreateSemaphore);
    GET(vkDestroySemaphore);
    GET(vkGetFenceFdKHR);
    GET(vkImportFenceFdKHR);
    GET(vkGetSemaphoreFdKHR);
    GET(vkImportSemaphoreFdKHR);
    GET(vkGetFenceStatus);
    GET(vkResetFences);
    GET(vkCreateQueryPool);
    GET(vkDestroyQueryPool);
    GET(vkResetQueryPool);
    GET(vkGetQueryPoolResults);
#undef GET
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);

    /* A semaphore exported as a sync file, signalled by one submit; a
     * fence imports the sync file of another fence signalled by that
     * submit. */
    VkExportSemaphoreCreateInfo esci{};
    // The handle types a semaphore may be exported as have to be declared at creation. Only the
    // exported semaphore gets this chain; it is removed before the importing one is made.
    esci.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO;
    esci.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    sci.pNext = &esci;
    VkSemaphore exported = VK_NULL_HANDLE, imported = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(device, &sci, nullptr, &exported), VK_SUCCESS);
    sci.pNext = nullptr;
    ASSERT_EQ(vkCreateSemaphore(device, &sci, nullptr, &imported), VK_SUCCESS);
    VkExportFenceCreateInfo efci{};
    efci.sType = VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO;
    // The same rule as for semaphores: the source declares its export type, while the follower,
    // which only imports, needs no declaration.
    efci.handleTypes = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    fci.pNext = &efci;
    VkFence source = VK_NULL_HANDLE, follower = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &source), VK_SUCCESS);
    fci.pNext = nullptr;
    ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &follower), VK_SUCCESS);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &exported;
    // One submission without command buffers signals both payloads that are exported below, the
    // semaphore's and the fence's.
    ASSERT_EQ(vkQueueSubmit(queue, 1, &si, source), VK_SUCCESS);
    ASSERT_EQ(vkWaitForFences(device, 1, &source, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    VkFenceGetFdInfoKHR fgi{};
    fgi.sType = VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR;
    fgi.fence = source;
    fgi.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
    int fenceFd = -1;
    // A sync file takes a copy of the payload, and exporting it also resets the fence it came
    // from. The source is therefore not queried again.
    ASSERT_EQ(vkGetFenceFdKHR(device, &fgi, &fenceFd), VK_SUCCESS);
    VkImportFenceFdInfoKHR ifi{};
    ifi.sType = VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR;
    ifi.fence = follower;
    // Sync files can only be imported temporarily: the payload replaces the follower's own until
    // the next reset.
    ifi.flags = VK_FENCE_IMPORT_TEMPORARY_BIT;
    ifi.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
    // A successful import hands the descriptor over to the driver, so the test must not close it.
    ifi.fd = fenceFd;
    ASSERT_EQ(vkImportFenceFdKHR(device, &ifi), VK_SUCCESS);
    EXPECT_EQ(vkGetFenceStatus(device, follower), VK_SUCCESS) << "the source had signalled";
    // Drops the imported payload and brings back the fence's own, unsignalled one. This is also
    // what allows the follower to be used for a submission again below.
    EXPECT_EQ(vkResetFences(device, 1, &follower), VK_SUCCESS);
    EXPECT_EQ(vkGetFenceStatus(device, follower), VK_NOT_READY);

    VkSemaphoreGetFdInfoKHR sgi{};
    sgi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR;
    sgi.semaphore = exported;
    sgi.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
    int semaphoreFd = -1;
    // Exporting a sync file needs a signal that is pending or done, which the submission above
    // supplied. It has the effect of a wait on the semaphore, so the signal now lives in the
    // descriptor alone.
    ASSERT_EQ(vkGetSemaphoreFdKHR(device, &sgi, &semaphoreFd), VK_SUCCESS);
    VkImportSemaphoreFdInfoKHR isi{};
    isi.sType = VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR;
    isi.semaphore = imported;
    isi.flags = VK_SEMAPHORE_IMPORT_TEMPORARY_BIT;
    isi.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
    // Ownership passes to the driver on success here too, so there is no close.
    isi.fd = semaphoreFd;
    ASSERT_EQ(vkImportSemaphoreFdKHR(device, &isi), VK_SUCCESS);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo waiting{};
    waiting.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    waiting.waitSemaphoreCount = 1;
    waiting.pWaitSemaphores = &imported;
    waiting.pWaitDstStageMask = &stage;
    // Waits on the imported payload. The semaphore it came from is never waited on, so completion
    // shows that the signal travelled through the sync file. The wait also ends the temporary
    // import.
    ASSERT_EQ(vkQueueSubmit(queue, 1, &waiting, follower), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device, 1, &follower, VK_TRUE, UINT64_MAX), VK_SUCCESS);

    VkQueryPoolCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qci.queryCount = 4;
    VkQueryPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateQueryPool(device, &qci, nullptr, &pool), VK_SUCCESS);
    // New queries are in an undefined state and must be reset before they are read; this does it
    // from the host, with no command buffer.
    vkResetQueryPool(device, pool, 0, 4);
    // Two 64-bit words for each of the 4 queries: the value and then its availability.
    uint64_t results[8] = {};
    // The stride of 16 bytes is one pair of 64-bit words, and 4 pairs fill the 64 bytes of
    // results. Without the wait flag the call does not block, and queries that were reset but
    // never written give VK_NOT_READY.
    EXPECT_EQ(vkGetQueryPoolResults(device, pool, 0, 4, sizeof results, results, 16,
                                    VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    // The availability words sit at the odd places 1, 3, 5 and 7.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(results[2 * i + 1], 0u) << "query " << i << " is not available";

    vkDestroyQueryPool(device, pool, nullptr);
    vkDestroyFence(device, source, nullptr);
    vkDestroyFence(device, follower, nullptr);
    vkDestroySemaphore(device, exported, nullptr);
    vkDestroySemaphore(device, imported, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    dlclose(loader);
    expectCleanTeardown();
}

} // namespace

namespace {

/* Whether a GPU's commits since commit first carried value as a word. */
bool gpuGot(uint32_t core, uint32_t value, size_t first) {
    // Starting at a count taken before a submission limits the search to what came after it. If
    // nothing was committed since then, the loop does not run and the answer is false.
    for (size_t i = first; i < kal_gpu_testctl_commit_count(); ++i) {
        kal_gpu_commit c{};
        kal_gpu_testctl_commit(i, &c);
        // Matches commits addressed to this one GPU: core 0 needs mask 1 and core 1 needs mask 2.
        // A commit with mask 3 would be skipped for both.
        if (c.coreMask != 1u << core)
            continue;
        // The first call, without a buffer, only gives the number of words; the second fills a
        // vector of that size.
        std::vector<uint32_t> w(
            static_cast<size_t>(kal_gpu_testctl_commit_words(i, 0, nullptr, 0)));
        kal_gpu_testctl_commit_words(i, 0, w.data(), w.size());
        // Compares raw words without decoding them, so callers should look for distinctive values
        // such as 0x11111111 that are unlikely to occur as a header or an address.
        for (uint32_t x : w)
            if (x == value)
                return true;
    }
    return false;
}

/* A validated instance on two GPUs with one physical device per GPU, and a
 * device of their group with its queue. */
struct GroupWorld {
    // The null defaults tell closeGroupWorld which objects were made.
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT watcher = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    // Looks the command up on each call, and instance must already be set. F has to be the pointer
    // type of the named command, as the cast checks nothing.
    template <typename F> F get(const char *name) const {
        return reinterpret_cast<F>(gipa(instance, name));
    }
};

/* Opens the world of API version apiVersion with the device's feature
 * structures next (none when NULL); check for fatal failures after it. */
void openGroupWorld(uint32_t apiVersion, const void *next, GroupWorld *w) {
    w->gipa = openLoader(&w->loader);
    // A failed ASSERT leaves only this function, not the test that called it, which is why the
    // callers look at HasFatalFailure before using the world.
    ASSERT_NE(w->loader, nullptr) << dlerror();
    ASSERT_NE(w->gipa, nullptr);
    // The setting is process-wide and is made before the instance exists; closeGroupWorld removes
    // it.
    setenv("TLM_VK_USE_MULTI_DEVICE", "1", 1);
    // Both GPUs must be in place before the instance is created and its physical devices are
    // enumerated.
    kal_gpu_testctl_set_gpu_count(2);
    VkDebugUtilsMessengerCreateInfoEXT messenger{};
    w->instance = validatedInstance(w->gipa, apiVersion, &messenger);
    ASSERT_NE(w->instance, VK_NULL_HANDLE) << "the Khronos validation layer must be installed";
    ASSERT_EQ(w->get<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                  w->instance, &messenger, nullptr, &w->watcher),
              VK_SUCCESS);
    uint32_t groups = 1;
    VkPhysicalDeviceGroupProperties group{};
    group.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
    // Asks for exact success, unlike the >= used when devices are enumerated: with room for one
    // group, a second group would give VK_INCOMPLETE and fail here.
    ASSERT_EQ(w->get<PFN_vkEnumeratePhysicalDeviceGroups>("vkEnumeratePhysicalDeviceGroups")(
                  w->instance, &groups, &group),
              VK_SUCCESS);
    ASSERT_EQ(group.physicalDeviceCount, 2u);
    ASSERT_EQ(loadertest::createGroupDevice(w->get<PFN_vkCreateDevice>("vkCreateDevice"), group,
                                            nullptr, &w->device, next),
              VK_SUCCESS);
    // One logical device over two GPUs has to hold two contexts.
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 2);
    w->get<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(w->device, 0, 0, &w->queue);
}

/* Destroys what openGroupWorld made and checks that the layer said nothing
 * and nothing stays alive. */
void closeGroupWorld(GroupWorld *w) {
    // Tears down in reverse order of creation and skips null handles, so it also copes with a
    // world that was only partly opened.
    if (w->device != VK_NULL_HANDLE)
        w->get<PFN_vkDestroyDevice>("vkDestroyDevice")(w->device, nullptr);
    if (w->watcher != VK_NULL_HANDLE)
        w->get<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
            w->instance, w->watcher, nullptr);
    if (w->instance != VK_NULL_HANDLE)
        w->get<PFN_vkDestroyInstance>("vkDestroyInstance")(w->instance, nullptr);
    // Comes after the last use of get, whose pointers lead into the library.
    if (w->loader != nullptr)
        dlclose(w->loader);
    // Keeps the group setting from reaching later tests in the same process.
    unsetenv("TLM_VK_USE_MULTI_DEVICE");
    expectCleanTeardown();
}

/* A transfer buffer of size bytes bound to memory of its own, of the first
 * memory type it allows (every type is host visible). */
void makeBoundBuffer(const GroupWorld &w, VkDeviceSize size, VkBuffer *buffer,
                     VkDeviceMemory *memory) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    // Both directions are requested because fills and copies write to these buffers and a copy
    // reads from one of them.
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    ASSERT_EQ(w.get<PFN_vkCreateBuffer>("vkCreateBuffer")(w.device, &bci, nullptr, buffer),
              VK_SUCCESS);
    VkMemoryRequirements req{};
    w.get<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(w.device, *buffer,
                                                                              &req);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's required size, which may be larger than the size asked for.
    mai.allocationSize = req.size;
    // The index of the lowest set bit: for memoryTypeBits of binary 110 it is 1. The builtin is
    // undefined for 0, but Vulkan guarantees at least one allowed type.
    mai.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(req.memoryTypeBits));
    ASSERT_EQ(w.get<PFN_vkAllocateMemory>("vkAllocateMemory")(w.device, &mai, nullptr, memory),
              VK_SUCCESS);
    // The caller owns both objects from here and destroys the buffer before it frees the memory.
    ASSERT_EQ(w.get<PFN_vkBindBufferMemory>("vkBindBufferMemory")(w.device, *buffer, *memory, 0),
              VK_SUCCESS);
}

// A device of a group of two GPUs (one physical device per GPU) under the
// validation layer: a command buffer fills a buffer under device mask 1 and
// under device mask 2, is submitted to both devices with a fence, and each
// GPU gets only its own fill. The layer reports nothing; nothing stays alive.
TEST(LoaderValidation, DeviceGroupRunsClean) {
    GroupWorld world;
    openGroupWorld(VK_API_VERSION_1_1, nullptr, &world);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const PFN_vkGetInstanceProcAddr gipa = world.gipa;
    const VkInstance instance = world.instance;
    const VkDevice device = world.device;
    const VkQueue queue = world.queue;
#define GET(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
    GET(vkGetDeviceProcAddr);
    GET(vkDeviceWaitIdle);
    GET(vkDestroyBuffer);
    GET(vkFreeMemory);
    GET(vkDestroyCommandPool);
    GET(vkEndCommandBuffer);
    GET(vkCmdSetDeviceMask);
    GET(vkCmdFillBuffer);
    GET(vkCreateFence);
    GET(vkDestroyFence);
    GET(vkWaitForFences);
    GET(vkQueueSubmit);
#undef GET
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    makeBoundBuffer(world, 256, &buffer, &memory);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    loadertest::beginPrimary(vkGetDeviceProcAddr, device, &pool, &cb);
    // The helper returns no status, so a handle left null is how its failure shows.
    ASSERT_NE(cb, VK_NULL_HANDLE);
    // Bit n of the mask stands for device n of the group, so 1 selects the first GPU. The mask
    // applies to the commands that follow until it is set again.
    vkCmdSetDeviceMask(cb, 1);
    vkCmdFillBuffer(cb, buffer, 0, VK_WHOLE_SIZE, 0x11111111u);
    vkCmdSetDeviceMask(cb, 2);
    // Covers the same range as the first fill, so the two GPUs can be told apart only by the value
    // in their commits.
    vkCmdFillBuffer(cb, buffer, 0, VK_WHOLE_SIZE, 0x22222222u);
    ASSERT_EQ(vkEndCommandBuffer(cb), VK_SUCCESS);

    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
    // Bits 0 and 1 together. The masks set while recording, 1 and 2, must both lie within the mask
    // the buffer is submitted with.
    const uint32_t both = 3;
    VkDeviceGroupSubmitInfo gsi{};
    gsi.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    gsi.commandBufferCount = 1;
    gsi.pCommandBufferDeviceMasks = &both;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.pNext = &gsi;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    const size_t commits = kal_gpu_testctl_commit_count();
    ASSERT_EQ(vkQueueSubmit(queue, 1, &si, fence), VK_SUCCESS);
    EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
    // Each GPU is checked both ways: its own value must be present and the other GPU's absent.
    // Presence alone would also pass if both fills went to both GPUs.
    EXPECT_TRUE(gpuGot(0, 0x11111111u, commits));
    EXPECT_FALSE(gpuGot(0, 0x22222222u, commits));
    EXPECT_TRUE(gpuGot(1, 0x22222222u, commits));
    EXPECT_FALSE(gpuGot(1, 0x11111111u, commits));
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);

    vkDestroyFence(device, fence, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, memory, nullptr);
    closeGroupWorld(&world);
}

// On a device of a group of two GPUs, under the validation layer: a batch
// whose two GPUs each fill one half of a buffer signals a binary and a
// timeline semaphore, and a second submission copies the buffer on the
// first GPU after waiting on the binary one, with a fence. While the
// stand-in holds the second GPU, the application sees neither semaphore
// signalled, the fence unsignalled and nothing copied; once it is released
// both are signalled and the copy holds both halves. The layer reports
// nothing; nothing stays alive.
TEST(LoaderValidation, GroupSemaphoresWaitForEveryGpu) {
    VkPhysicalDeviceVulkan12Features features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    // Enables timeline semaphores on the group device; openGroupWorld passes the structure on when
    // it creates the device.
    features.timelineSemaphore = VK_TRUE;
    GroupWorld world;
    openGroupWorld(VK_API_VERSION_1_2, &features, &world);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const PFN_vkGetInstanceProcAddr gipa = world.gipa;
    const VkInstance instance = world.instance;
    const VkDevice device = world.device;
    const VkQueue queue = world.queue;
#define GET(name) auto name = reinterpret_cast<PFN_##name>(gipa(instance, #name))
    GET(vkGetDeviceProcAddr);
    GET(vkDeviceWaitIdle);
    GET(vkDestroyBuffer);
    GET(vkFreeMemory);
    GET(vkMapMemory);
    GET(vkUnmapMemory);
    GET(vkDestroyCommandPool);
    GET(vkEndCommandBuffer);
    GET(vkCmdSetDeviceMask);
    GET(vkCmdFillBuffer);
    GET(vkCmdCopyBuffer);
    GET(vkCreateFence);
    GET(vkDestroyFence);
    GET(vkGetFenceStatus);
    GET(vkWaitForFences);
    GET(vkQueueSubmit);
    GET(vkCreateSemaphore);
    GET(vkDestroySemaphore);
    GET(vkGetSemaphoreCounterValue);
    GET(vkWaitSemaphores);
#undef GET

    /* Two mapped buffers of 512 bytes: the produced one, and its copy. */
    VkBuffer buffers[2] = {};
    VkDeviceMemory memories[2] = {};
    uint32_t *words[2] = {};
    for (int i = 0; i < 2; ++i) {
        makeBoundBuffer(world, 512, &buffers[i], &memories[i]);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        void *p = nullptr;
        ASSERT_EQ(vkMapMemory(device, memories[i], 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        words[i] = static_cast<uint32_t *>(p);
        // Zeroed so that a half not yet filled or copied reads as 0, which the checks made during
        // the hold depend on.
        std::memset(p, 0, 512);
    }
    // Checks 64 words, which is 256 bytes or one half of a buffer: first is 0 for the half of the
    // first GPU and 64 for that of the second.
    const auto holds = [](const uint32_t *w, uint32_t first, uint32_t value) {
        for (uint32_t i = first; i < first + 64; ++i)
            if (w[i] != value)
                return false;
        return true;
    };

    VkCommandPool pools[2] = {};
    VkCommandBuffer producer = VK_NULL_HANDLE, consumer = VK_NULL_HANDLE;
    loadertest::beginPrimary(vkGetDeviceProcAddr, device, &pools[0], &producer);
    loadertest::beginPrimary(vkGetDeviceProcAddr, device, &pools[1], &consumer);
    ASSERT_TRUE(producer != VK_NULL_HANDLE && consumer != VK_NULL_HANDLE);
    // The first GPU fills bytes 0 to 255 and the second bytes 256 to 511, so the source is
    // complete only when both have run.
    vkCmdSetDeviceMask(producer, 1);
    vkCmdFillBuffer(producer, buffers[0], 0, 256, 0xA0A0A0A0u);
    vkCmdSetDeviceMask(producer, 2);
    vkCmdFillBuffer(producer, buffers[0], 256, 256, 0xA1A1A1A1u);
    ASSERT_EQ(vkEndCommandBuffer(producer), VK_SUCCESS);
    const VkBufferCopy whole{0, 0, 512};
    // No device mask is set in this recording; the mask given at submission confines the copy to
    // the first GPU.
    vkCmdCopyBuffer(consumer, buffers[0], buffers[1], 1, &whole);
    ASSERT_EQ(vkEndCommandBuffer(consumer), VK_SUCCESS);

    VkSemaphoreTypeCreateInfo type{};
    type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    // initialValue stays 0, which is the value expected while the second GPU is held.
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore binary = VK_NULL_HANDLE, timeline = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(device, &sci, nullptr, &binary), VK_SUCCESS);
    sci.pNext = &type;
    ASSERT_EQ(vkCreateSemaphore(device, &sci, nullptr, &timeline), VK_SUCCESS);
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);

    // Placed before the submissions, so that the second GPU's part cannot slip through ahead of
    // the checks.
    kal_gpu_testctl_hold_gpu(1, 1);
    const VkSemaphore signals[2] = {binary, timeline};
    const uint64_t signalValues[2] = {0, 1};
    // Both signals are assigned to device 0, the GPU that is not held. A driver that signalled as
    // soon as that GPU finished would fail the checks below.
    const uint32_t onFirst[2] = {0, 0};
    const uint32_t both = 3, first = 1;
    VkTimelineSemaphoreSubmitInfo tv{};
    tv.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    tv.signalSemaphoreValueCount = 2;
    tv.pSignalSemaphoreValues = signalValues;
    VkDeviceGroupSubmitInfo produce{};
    produce.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    // The chain runs from si through the group masks to the timeline values; without the last link
    // the timeline semaphore would have no value to signal.
    produce.pNext = &tv;
    produce.commandBufferCount = 1;
    produce.pCommandBufferDeviceMasks = &both;
    produce.signalSemaphoreCount = 2;
    produce.pSignalSemaphoreDeviceIndices = onFirst;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.pNext = &produce;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &producer;
    si.signalSemaphoreCount = 2;
    si.pSignalSemaphores = signals;
    // Submitted without a fence: the first GPU's signals are the only way to learn that this batch
    // is done.
    EXPECT_EQ(vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    VkDeviceGroupSubmitInfo consume{};
    consume.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    consume.waitSemaphoreCount = 1;
    consume.pWaitSemaphoreDeviceIndices = onFirst;
    consume.commandBufferCount = 1;
    consume.pCommandBufferDeviceMasks = &first;
    // Holds back the transfer stage, which is where the copy runs.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si2{};
    si2.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si2.pNext = &consume;
    si2.waitSemaphoreCount = 1;
    si2.pWaitSemaphores = &binary;
    si2.pWaitDstStageMask = &stage;
    si2.commandBufferCount = 1;
    si2.pCommandBuffers = &consumer;
    // Returns although the wait cannot be met yet, so the submission must queue the dependency and
    // not block on it.
    EXPECT_EQ(vkQueueSubmit(queue, 1, &si2, fence), VK_SUCCESS);

    /* The second GPU held: its half is missing and nothing is signalled. */
    EXPECT_TRUE(holds(words[0], 0, 0xA0A0A0A0u));
    // The half of the second GPU still shows the zeros written through the mapping. The memory is
    // read right after the submissions with no wait, so the check above relies on the first GPU's
    // fill being done by then.
    EXPECT_TRUE(holds(words[0], 64, 0));
    // Starts at a value the semaphore never has, so the 0 expected below must have been written by
    // the call.
    uint64_t value = 7;
    EXPECT_EQ(vkGetSemaphoreCounterValue(device, timeline, &value), VK_SUCCESS);
    EXPECT_EQ(value, 0u);
    const uint64_t one = 1;
    VkSemaphoreWaitInfo wi{};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &timeline;
    wi.pValues = &one;
    // A timeout of 0 turns the wait into a poll: VK_TIMEOUT means that the counter has not reached
    // 1.
    EXPECT_EQ(vkWaitSemaphores(device, &wi, 0), VK_TIMEOUT);
    EXPECT_EQ(vkGetFenceStatus(device, fence), VK_NOT_READY);
    EXPECT_TRUE(holds(words[1], 0, 0) && holds(words[1], 64, 0)) << "the copy started";

    EXPECT_EQ(kal_gpu_testctl_hold_gpu(1, 0), 0u);
    // The fence belongs to the copy, which waits on the binary semaphore, so its signal means that
    // the whole chain from both fills to the copy has finished.
    EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    // The same poll as before now has to succeed at once: the timeline belongs to the batch the
    // copy waited for.
    EXPECT_EQ(vkWaitSemaphores(device, &wi, 0), VK_SUCCESS);
    EXPECT_TRUE(holds(words[1], 0, 0xA0A0A0A0u));
    // The decisive check: the first GPU could have copied its own half at any time, but this value
    // is there only if the copy ran after the second GPU's fill.
    EXPECT_TRUE(holds(words[1], 64, 0xA1A1A1A1u)) << "a stale half was copied";
    EXPECT_EQ(vkDeviceWaitIdle(device), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_hung_waits(), 0u);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);

    vkDestroyFence(device, fence, nullptr);
    vkDestroySemaphore(device, binary, nullptr);
    vkDestroySemaphore(device, timeline, nullptr);
    // By now the device is idle, so nothing is still in use. Each buffer is destroyed before the
    // memory it is bound to is freed.
    for (int i = 0; i < 2; ++i) {
        vkDestroyCommandPool(device, pools[i], nullptr);
        vkUnmapMemory(device, memories[i]);
        vkDestroyBuffer(device, buffers[i], nullptr);
        vkFreeMemory(device, memories[i], nullptr);
    }
    closeGroupWorld(&world);
}

} // namespace
