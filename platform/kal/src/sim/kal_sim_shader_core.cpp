/* The simulated GPU's shader core on lavapipe: the software Vulkan device
 * is loaded from its ICD manifest with dlopen and driven through the ICD
 * interface (vk_icdGetInstanceProcAddr), so that it never meets the loader
 * that may have loaded the driver under test. One instance and device serve
 * the process; runs are serialised by a mutex. */
#include "kal_gpu_internal.h"
#include "kal_shader_core.h"
#include "kal_sim_lavapipe.h"

#include "kal_lasting.h"
#include "kal_lavapipe_alloc.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <glslang/SPIRV/spirv.hpp>
#include <vulkan/vulkan.h>

namespace {

// Carries one compute program with its resources through lavapipe, and reads and rewrites SPIR-V
// modules word by word for that purpose. runComputeProgram locks, sets the device up on first use
// and calls runLocked, which takes or derives the binding layout, gets a pipeline from
// compiledProgram's cache and passes it to dispatch; there a ResourceSet copies the caller's bytes
// in, records the commands and copies results back. gLvp, gCompiled and gRuns are shared and
// guarded by gMutex. The SPIR-V functions keep no state between calls. lavapipeDevice takes no
// lock itself; lavapipeLock hands the mutex out.
constexpr uint32_t kHeaderWords = 5;

// vsnprintf cuts a message that is too long at size - 1 characters and still terminates it. A null
// buffer or a size of 0 drops the text, so the return code alone then tells of the failure.
void say(char *error, size_t size, const char *fmt, ...) {
    if (error == nullptr || size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, size, fmt, ap);
    va_end(ap);
}

/* The string operand starting at word i of an instruction of n words. */
std::string literal(const uint32_t *w, uint32_t i, uint32_t n) {
    // SPIR-V packs a string four characters to a word, the first in the lowest byte, and ends it
    // with a zero byte. "main" is therefore the word 0x6E69616D followed by a zero word, and the
    // loop returns at the first byte of that second word.
    std::string s;
    for (; i < n; ++i) {
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>(w[i] >> (8 * b) & 0xFFu);
            if (c == '\0')
                return s;
            s.push_back(c);
        }
    }
    // Reached when the instruction ends before a zero byte was met: the characters read so far are
    // the result, and nothing past word n was touched.
    return s;
}

// One texel format the shader core can bind, with the size of its texel when texels are packed
// without gaps, as they are in the staging buffers.
struct Format {
    VkFormat format;
    uint32_t bytes;
};

// The table is also the list of what may be bound: kal_shader_core_texel_bytes answers 0 for a
// format that is not here, and ResourceSet::make refuses an image or texel buffer whose texel size
// is 0. A format added here must have an entry in aspectOf too if it is not a colour format.
constexpr Format kFormats[] = {
    {VK_FORMAT_R8_UNORM, 1},
    {VK_FORMAT_R8_UINT, 1},
    {VK_FORMAT_R8_SINT, 1},
    {VK_FORMAT_R8G8_UNORM, 2},
    {VK_FORMAT_R8G8_UINT, 2},
    {VK_FORMAT_R8G8_SINT, 2},
    {VK_FORMAT_R16_UNORM, 2},
    {VK_FORMAT_R16_SNORM, 2},
    {VK_FORMAT_R16_UINT, 2},
    {VK_FORMAT_R16_SINT, 2},
    {VK_FORMAT_R16_SFLOAT, 2},
    {VK_FORMAT_R5G6B5_UNORM_PACK16, 2},
    {VK_FORMAT_B4G4R4A4_UNORM_PACK16, 2},
    {VK_FORMAT_R5G5B5A1_UNORM_PACK16, 2},
    {VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2},
    {VK_FORMAT_R8_SNORM, 1},
    {VK_FORMAT_R8G8_SNORM, 2},
    {VK_FORMAT_R8G8B8A8_SNORM, 4},
    {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 4},
    {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4},
    {VK_FORMAT_R8G8B8A8_UNORM, 4},
    {VK_FORMAT_R8G8B8A8_SRGB, 4},
    {VK_FORMAT_R8G8B8A8_UINT, 4},
    {VK_FORMAT_R8G8B8A8_SINT, 4},
    {VK_FORMAT_B8G8R8A8_UNORM, 4},
    {VK_FORMAT_B8G8R8A8_SRGB, 4},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
    {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4},
    {VK_FORMAT_R16G16_UNORM, 4},
    {VK_FORMAT_R16G16_SNORM, 4},
    {VK_FORMAT_R16G16_UINT, 4},
    {VK_FORMAT_R16G16_SINT, 4},
    {VK_FORMAT_R16G16_SFLOAT, 4},
    {VK_FORMAT_R32_UINT, 4},
    {VK_FORMAT_R32_SINT, 4},
    {VK_FORMAT_R32_SFLOAT, 4},
    {VK_FORMAT_R16G16B16A16_UNORM, 8},
    {VK_FORMAT_R16G16B16A16_UINT, 8},
    {VK_FORMAT_R16G16B16A16_SINT, 8},
    {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
    {VK_FORMAT_R32G32_UINT, 8},
    {VK_FORMAT_R32G32_SINT, 8},
    {VK_FORMAT_R32G32_SFLOAT, 8},
    {VK_FORMAT_R32G32B32A32_UINT, 16},
    {VK_FORMAT_R32G32B32A32_SINT, 16},
    {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
    /* Depth sampled as depth: a comparison clamps its reference. */
    {VK_FORMAT_X8_D24_UNORM_PACK32, 4},
};

/* The aspect of an image of the format: its depth, or its colour. */
VkImageAspectFlags aspectOf(uint32_t format) {
    // One comparison is enough because X8_D24 is the single depth format of kFormats. Placeholder
    // images come here with format 0 and get the colour aspect, which fits the colour formats
    // placeholderFormat gives them.
    return format == VK_FORMAT_X8_D24_UNORM_PACK32 ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                   : VK_IMAGE_ASPECT_COLOR_BIT;
}

/* The lavapipe library named by its ICD manifest. */
std::string lavapipeLibrary() {
    // Candidates in order of preference: the one the environment names, then the system
    // directories. The first that yields a path wins, and unreadable ones are passed over.
    std::vector<std::string> manifests;
    // The variable may name a manifest or the library itself; the loop below tells them apart by
    // the ending.
    if (const char *env = std::getenv("KAL_LAVAPIPE_ICD"))
        manifests.push_back(env);
    // Eight candidates, two directories by four architectures, starting with
    // /usr/share/vulkan/icd.d/lvp_icd.x86_64.json.
    for (const char *dir : {"/usr/share/vulkan/icd.d/", "/etc/vulkan/icd.d/"})
        for (const char *arch : {"x86_64", "aarch64", "i686", "armv7l"})
            manifests.push_back(std::string(dir) + "lvp_icd." + arch + ".json");
    for (const std::string &m : manifests) {
        // A candidate ending in .so is taken without opening it, so a wrong path shows up later,
        // as the dlopen failure of setUp.
        if (m.size() > 3 && m.compare(m.size() - 3, 3, ".so") == 0)
            return m;
        std::ifstream in(m);
        if (!in)
            continue;
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        // The manifest is searched as text, not parsed as JSON: the value is what stands between
        // the next two quotes after the key's colon. From "library_path": "libvulkan_lvp.so" this
        // cuts libvulkan_lvp.so. Escape sequences inside the value are not decoded.
        const size_t key = text.find("\"library_path\"");
        if (key == std::string::npos)
            continue;
        const size_t open = text.find('"', text.find(':', key) + 1);
        const size_t close = text.find('"', open + 1);
        if (open != std::string::npos && close != std::string::npos)
            return text.substr(open + 1, close - open - 1);
    }
    // An empty path tells setUp that no candidate led to a library.
    return {};
}

// State of the one software device. setUp fills it and tearDown clears its device, queue-side and
// instance handles, but tried stays true, so a run after the teardown reports the reason in why
// and does not start a second device.
struct Lavapipe {
    // Set before the first step of setUp, so a setup that failed is not attempted again; later
    // runs get the same reason from why.
    bool tried = false;
    // Turned true by the last step of setUp. Until then handles may exist, because a failed setup
    // leaves what it made for tearDown.
    bool ready = false;
    // Why there is no usable device, copied into the error text of runs that are refused.
    std::string why;
    void *library = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    // Index of a memory type that is host-visible and host-coherent. Coherence is what lets the
    // code write and read mapped bytes without flush or invalidate calls.
    uint32_t hostMemoryType = 0;
    bool stencilExport = false; /* VK_EXT_shader_stencil_export enabled */
    /* The highest anisotropy ratio samplers may filter with: lavapipe's
     * limit when its anisotropic filtering is enabled, else 0. */
    float maxAnisotropy = 0;
    // Fetched from the instance. The pointers from vkGetDeviceQueue down to vkQueueWaitIdle come
    // from the device, and setUp fails when one of them is missing, so code that runs once ready
    // is true calls them without a null check.
    PFN_vkGetPhysicalDeviceMemoryProperties getMemoryProperties = nullptr;
    PFN_vkGetDeviceQueue vkGetDeviceQueue = nullptr;
    PFN_vkCreateBuffer vkCreateBuffer = nullptr;
    PFN_vkDestroyBuffer vkDestroyBuffer = nullptr;
    PFN_vkCreateImage vkCreateImage = nullptr;
    PFN_vkDestroyImage vkDestroyImage = nullptr;
    PFN_vkGetBufferMemoryRequirements vkGetBufferMemoryRequirements = nullptr;
    PFN_vkGetImageMemoryRequirements vkGetImageMemoryRequirements = nullptr;
    PFN_vkAllocateMemory vkAllocateMemory = nullptr;
    PFN_vkFreeMemory vkFreeMemory = nullptr;
    PFN_vkBindBufferMemory vkBindBufferMemory = nullptr;
    PFN_vkBindImageMemory vkBindImageMemory = nullptr;
    PFN_vkMapMemory vkMapMemory = nullptr;
    PFN_vkUnmapMemory vkUnmapMemory = nullptr;
    PFN_vkCreateImageView vkCreateImageView = nullptr;
    PFN_vkDestroyImageView vkDestroyImageView = nullptr;
    PFN_vkCreateBufferView vkCreateBufferView = nullptr;
    PFN_vkDestroyBufferView vkDestroyBufferView = nullptr;
    PFN_vkCreateSampler vkCreateSampler = nullptr;
    PFN_vkDestroySampler vkDestroySampler = nullptr;
    PFN_vkCreateDescriptorSetLayout vkCreateDescriptorSetLayout = nullptr;
    PFN_vkDestroyDescriptorSetLayout vkDestroyDescriptorSetLayout = nullptr;
    PFN_vkCreatePipelineLayout vkCreatePipelineLayout = nullptr;
    PFN_vkDestroyPipelineLayout vkDestroyPipelineLayout = nullptr;
    PFN_vkCreateShaderModule vkCreateShaderModule = nullptr;
    PFN_vkDestroyShaderModule vkDestroyShaderModule = nullptr;
    PFN_vkCreateComputePipelines vkCreateComputePipelines = nullptr;
    PFN_vkDestroyPipeline vkDestroyPipeline = nullptr;
    PFN_vkCreateDescriptorPool vkCreateDescriptorPool = nullptr;
    PFN_vkDestroyDescriptorPool vkDestroyDescriptorPool = nullptr;
    PFN_vkAllocateDescriptorSets vkAllocateDescriptorSets = nullptr;
    PFN_vkUpdateDescriptorSets vkUpdateDescriptorSets = nullptr;
    PFN_vkCreateCommandPool vkCreateCommandPool = nullptr;
    PFN_vkDestroyCommandPool vkDestroyCommandPool = nullptr;
    PFN_vkAllocateCommandBuffers vkAllocateCommandBuffers = nullptr;
    PFN_vkResetCommandPool vkResetCommandPool = nullptr;
    PFN_vkBeginCommandBuffer vkBeginCommandBuffer = nullptr;
    PFN_vkEndCommandBuffer vkEndCommandBuffer = nullptr;
    PFN_vkCmdPipelineBarrier vkCmdPipelineBarrier = nullptr;
    PFN_vkCmdCopyBufferToImage vkCmdCopyBufferToImage = nullptr;
    PFN_vkCmdCopyImageToBuffer vkCmdCopyImageToBuffer = nullptr;
    PFN_vkCmdBindPipeline vkCmdBindPipeline = nullptr;
    PFN_vkCmdBindDescriptorSets vkCmdBindDescriptorSets = nullptr;
    PFN_vkCmdDispatch vkCmdDispatch = nullptr;
    PFN_vkCmdPushConstants vkCmdPushConstants = nullptr;
    PFN_vkQueueSubmit vkQueueSubmit = nullptr;
    PFN_vkQueueWaitIdle vkQueueWaitIdle = nullptr;
    // Fetched on its own directly after the device exists, ahead of the long list, so that
    // tearDown can destroy the device even when a later step of setUp failed.
    PFN_vkDestroyDevice destroyDevice = nullptr;
    PFN_vkDestroyInstance destroyInstance = nullptr;
    // Kept so that lavapipeDevice can hand it on, letting users of the shared device look up entry
    // points that this struct does not hold.
    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;
    /* The command buffer compute runs record into, reset before each. */
    VkCommandPool runPool = VK_NULL_HANDLE;
    // Allocated from runPool and freed with it, which is why tearDown destroys the pool and merely
    // clears this handle.
    VkCommandBuffer runCommands = VK_NULL_HANDLE;
};

// Guards gLvp, gCompiled and gRuns, and with them the queue and the one command buffer. It is held
// for the whole of a run, the wait for the queue included. It is not recursive.
std::mutex gMutex;
/* The device and what runs keep on it stay until the library goes, not
 * only until the exit handlers of this library (kal_lasting.h): the
 * driver may forget its programs from an exit handler of the application. */
kal::Lasting<Lavapipe> gLavapipe;
Lavapipe &gLvp = *gLavapipe;

/* Every object a run creates, but its command pool, lives in memory of our
 * allocator (kal_lavapipe_alloc.h), so a forgotten one is reported
 * by the leak checker as ours. */
const VkAllocationCallbacks *const kObjects = kalLavapipeObjectAllocator();

/* Compute programs compiled for lavapipe, by what they are made of (the
 * function, the bindings, the bytes of push constants, and the module's
 * words or, for a program the simulated GPU registered, its id): a program
 * run again and again is compiled once, and the descriptor set of its last
 * run (its images, buffers, samplers and pool) serves the next one. At
 * most kCompiledLimit are kept, the least recently run going first; all go
 * with lavapipe's device, a registered program's with the program. Used
 * under gMutex. */
struct Compiled {
    // Owned by this entry. The entry's resource set allocates from this layout without owning it,
    // so the set has to go first.
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The set of the last run, empty before the first run and after one that failed.
    std::shared_ptr<kal_sim::ResourceSet> resources;
    // The value gRuns had at the last use; the entry with the smallest value is the one evicted.
    uint64_t lastRun = 0;
};
constexpr size_t kCompiledLimit = 64;
kal::Lasting<std::map<std::string, Compiled>> gCompiledPrograms;
std::map<std::string, Compiled> &gCompiled = *gCompiledPrograms;
// Counts uses of compiled programs, cache hits and new entries alike, and so serves as a clock for
// the eviction order. It says nothing about whether a run succeeded.
uint64_t gRuns = 0;

// The resource set is released before the layouts because its descriptor set was allocated for
// them. Null handles are skipped, so a program that failed halfway through compiling can be passed
// too. The Vulkan handles in c are not cleared, so the caller has to drop the entry or the local
// afterwards.
void destroyCompiled(Lavapipe &l, Compiled &c) {
    c.resources.reset();
    if (c.pipeline != VK_NULL_HANDLE)
        l.vkDestroyPipeline(l.device, c.pipeline, kObjects);
    if (c.pipelineLayout != VK_NULL_HANDLE)
        l.vkDestroyPipelineLayout(l.device, c.pipelineLayout, kObjects);
    if (c.setLayout != VK_NULL_HANDLE)
        l.vkDestroyDescriptorSetLayout(l.device, c.setLayout, kObjects);
}

// Has to run while the device still exists, as tearDown does it; the Vulkan objects cannot be
// destroyed later. Without a device the entries are dropped with no Vulkan calls for their own
// handles.
void freeCompiled(Lavapipe &l) {
    if (l.device != VK_NULL_HANDLE)
        for (auto &c : gCompiled)
            destroyCompiled(l, c.second);
    std::map<std::string, Compiled>().swap(gCompiled);
}

/* The device and instance are given back to lavapipe when this library is
 * unloaded (the Vulkan loader unloads the driver, and with it this library,
 * after its last instance) or at process exit, so that lavapipe's worker
 * threads and their state end with them. lavapipe itself stays loaded:
 * its own exit-time handlers must find it mapped. Registered programs stay
 * (the driver forgets them when the application destroys its pipelines);
 * a run after this fails with the reason. */
void tearDown() {
    // Holding the lock keeps the device from vanishing under a run on another thread, since runs
    // hold the same mutex until the queue is idle.
    std::lock_guard<std::mutex> g(gMutex);
    Lavapipe &l = gLvp;
    // The reason is replaced only when the device had been usable, so that the message of a failed
    // setup survives the teardown.
    if (l.ready)
        l.why = "the shader core's lavapipe device was given back (the library is unloaded or "
                "the process exits)";
    if (l.device != VK_NULL_HANDLE && l.destroyDevice != nullptr) {
        // Objects still in use by submitted work must not be destroyed, so the queue is drained
        // first. The pointer is null when setUp stopped before loading it, and then nothing was
        // submitted here.
        if (l.vkQueueWaitIdle != nullptr && l.queue != VK_NULL_HANDLE)
            l.vkQueueWaitIdle(l.queue);
        // Children go before their parent: the compiled programs, the objects of draws and the
        // command pool, then the device, and the instance last.
        freeCompiled(l);
        kal_sim::releaseDrawObjects(l.device);
        if (l.runPool != VK_NULL_HANDLE)
            l.vkDestroyCommandPool(l.device, l.runPool, nullptr);
        l.runPool = VK_NULL_HANDLE;
        l.runCommands = VK_NULL_HANDLE;
        l.destroyDevice(l.device, nullptr);
    }
    // Clearing the handles makes a second call do nothing. That matters because both the static
    // object made in setUp and the library's finaliser can get here.
    l.device = VK_NULL_HANDLE;
    l.ready = false;
    if (l.instance != VK_NULL_HANDLE && l.destroyInstance != nullptr)
        l.destroyInstance(l.instance, nullptr);
    l.instance = VK_NULL_HANDLE;
}

/* At exit, the teardown above runs before every exit handler that the
 * application registered before this library was loaded. While programs
 * are registered, the application still owns pipelines (and the device
 * the driver's own kernels belong to) and may run or destroy them from
 * such a handler: the device is then given back by the finaliser instead,
 * when the library is unloaded or after every exit handler. */
void tearDownUnlessInUse() {
    // A live program of either sort, compute or graphics, postpones the teardown to
    // tearDownAtFinalise. The counts are read before tearDown takes gMutex, so this function does
    // not call out with the lock held.
    if (kal_shader_core_live_programs() != 0 || kal_sim::liveGraphicsPrograms() != 0)
        return;
    tearDown();
}

// The unconditional teardown, run as the library's finaliser. When tearDownUnlessInUse already did
// the work, the null handles leave nothing to do.
__attribute__((destructor)) void tearDownAtFinalise() {
    tearDown();
}

// Goes from the library over instance, physical device and device to the entry points and the
// memory type, stopping at the first failure with its reason in why. What was made up to there
// stays in l for tearDown. Must run under gMutex, and callers check tried first so that it runs
// once.
bool setUp(Lavapipe &l) {
    l.tried = true;
    const std::string path = lavapipeLibrary();
    if (path.empty()) {
        l.why = "no lavapipe ICD manifest (package mesa-vulkan-drivers)";
        return false;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a run; RTLD_LOCAL
    // keeps lavapipe's symbols out of the lookups of libraries loaded later.
    l.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (l.library == nullptr) {
        l.why = "cannot load " + path;
        return false;
    }
    using Negotiate = VkResult (*)(uint32_t *);
    // The negotiation is optional: a library without the function is used as it stands. Neither
    // the result nor the version written back is looked at.
    if (auto negotiate = reinterpret_cast<Negotiate>(
            dlsym(l.library, "vk_icdNegotiateLoaderICDInterfaceVersion"))) {
        uint32_t version = 5;
        negotiate(&version);
    }
    auto gipa =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(l.library, "vk_icdGetInstanceProcAddr"));
    if (gipa == nullptr) {
        l.why = path + " has no vk_icdGetInstanceProcAddr";
        return false;
    }
    // vkCreateInstance is one of the few functions that can be looked up without an instance,
    // hence the null handle. Lookups after this one pass the new instance.
    auto createInstance =
        reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "kal shader core";
    // Version 1.2 makes the feature query and the buffer device address structure used below part
    // of the core API, with no extension to enable for them.
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    if (createInstance == nullptr || createInstance(&ici, nullptr, &l.instance) != VK_SUCCESS) {
        l.why = "lavapipe refused an instance";
        return false;
    }
    l.destroyInstance =
        reinterpret_cast<PFN_vkDestroyInstance>(gipa(l.instance, "vkDestroyInstance"));
    /* A static object's destructor is registered with this library's
     * handle, so it runs when the library is unloaded or, if it never is,
     * at exit before the libraries' own finalisers; made after lavapipe's
     * instance, it runs before lavapipe's exit-time handlers. A handler
     * registered by atexit would outlive an unloading under sanitizers,
     * which register it for the process. While programs are registered,
     * the device is left to the finaliser (tearDownAtFinalise). */
    struct TearDownAtUnload {
        ~TearDownAtUnload() { tearDownUnlessInUse(); }
    };
    static TearDownAtUnload atUnload;
    (void)atUnload;
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        gipa(l.instance, "vkEnumeratePhysicalDevices"));
    // Room for one device is offered, so the first one is taken. If there are more, Vulkan returns
    // VK_INCOMPLETE, which is positive; this is why only negative results count as errors below.
    uint32_t count = 1;
    if (enumerate == nullptr || enumerate(l.instance, &count, &l.physical) < 0 || count == 0) {
        l.why = "lavapipe has no physical device";
        return false;
    }
    l.getMemoryProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        gipa(l.instance, "vkGetPhysicalDeviceMemoryProperties"));
    auto createDevice = reinterpret_cast<PFN_vkCreateDevice>(gipa(l.instance, "vkCreateDevice"));
    auto gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(l.instance, "vkGetDeviceProcAddr"));
    // One queue of family 0 is requested, and vkGetDeviceQueue further down must ask for the same
    // family and index.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = 0;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    /* Programs may reach buffers by device address and compute with 64-bit
     * integers and floats, and 16-bit integers, and draws may shade per
     * sample: what lavapipe offers of that is enabled, nothing else (robust access would change
     * what an access out of range reads). */
    VkPhysicalDeviceBufferDeviceAddressFeatures offeredAddress{};
    // This structure receives the answer of the query. If the query function is missing, it and
    // the feature block chained to it stay zero, and the device is then created with none of the
    // optional features.
    offeredAddress.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
    VkPhysicalDeviceFeatures2 offered{};
    offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    offered.pNext = &offeredAddress;
    if (auto features2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(
            gipa(l.instance, "vkGetPhysicalDeviceFeatures2")))
        features2(l.physical, &offered);
    VkPhysicalDeviceBufferDeviceAddressFeatures address{};
    address.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
    address.bufferDeviceAddress = offeredAddress.bufferDeviceAddress;
    // Starts cleared and gets its bits one by one. Passing the queried structure straight on would
    // switch on everything offered, robust buffer access included.
    VkPhysicalDeviceFeatures2 enabled{};
    enabled.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    enabled.pNext = &address;
    enabled.features.shaderInt64 = offered.features.shaderInt64;
    enabled.features.shaderFloat64 = offered.features.shaderFloat64;
    enabled.features.shaderInt16 = offered.features.shaderInt16;
    /* Draws into multisampled targets shade per sample where the words ask,
     * and the executor writes and reads such targets sample by sample. */
    enabled.features.sampleRateShading = offered.features.sampleRateShading;
    /* Draws run tessellation and geometry stages where the program has
     * them, with the point size those stages may write. */
    enabled.features.geometryShader = offered.features.geometryShader;
    enabled.features.tessellationShader = offered.features.tessellationShader;
    enabled.features.shaderTessellationAndGeometryPointSize =
        offered.features.shaderTessellationAndGeometryPointSize;
    /* Samplers filter anisotropically where the words ask, up to
     * lavapipe's limit. */
    enabled.features.samplerAnisotropy = offered.features.samplerAnisotropy;
    // When the feature is missing, maxAnisotropy keeps its 0, and ResourceSet::make refuses
    // samplers that ask for a ratio above 1.
    if (offered.features.samplerAnisotropy) {
        VkPhysicalDeviceProperties properties{};
        if (auto getProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
                gipa(l.instance, "vkGetPhysicalDeviceProperties"))) {
            getProperties(l.physical, &properties);
            l.maxAnisotropy = properties.limits.maxSamplerAnisotropy;
        }
    }
    /* Multisampled depth-stencil targets get their stencil samples written
     * by a program: the stencil export extension, when lavapipe has it. */
    std::vector<const char *> extensions;
    auto enumerateExtensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        gipa(l.instance, "vkEnumerateDeviceExtensionProperties"));
    // The usual two calls: the first gives the count, the second fills an array of that size. A
    // failure of either leaves the extension off and does not fail the setup.
    uint32_t extensionCount = 0;
    if (enumerateExtensions != nullptr &&
        enumerateExtensions(l.physical, nullptr, &extensionCount, nullptr) == VK_SUCCESS) {
        std::vector<VkExtensionProperties> offeredExtensions(extensionCount);
        if (enumerateExtensions(l.physical, nullptr, &extensionCount, offeredExtensions.data()) ==
            VK_SUCCESS)
            for (const VkExtensionProperties &e : offeredExtensions)
                if (std::strcmp(e.extensionName, VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME) == 0)
                    extensions.push_back(VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME);
    }
    // Only one extension is ever pushed, so a list that is not empty means that this one was
    // found.
    l.stencilExport = !extensions.empty();
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.pNext = &enabled;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    dci.ppEnabledExtensionNames = extensions.data();
    // The null checks stand before the call in the same condition, so the call is made only with a
    // function to call. getMemoryProperties is checked here as well, since it is used without a
    // test after the entry points are loaded.
    if (createDevice == nullptr || gdpa == nullptr || l.getMemoryProperties == nullptr ||
        createDevice(l.physical, &dci, nullptr, &l.device) != VK_SUCCESS) {
        l.why = "lavapipe refused a device";
        return false;
    }
    l.destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(l.device, "vkDestroyDevice"));
    l.getDeviceProcAddr = gdpa;
    bool complete = true;
    // Looks up one device function and stores it with the type of its slot. Loading continues
    // after a miss, but why names just the first one missing, because complete is already false
    // for the others.
    auto load = [&](auto *slot, const char *name) {
        *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(gdpa(l.device, name));
        if (*slot == nullptr && complete) {
            complete = false;
            l.why = std::string("lavapipe lacks ") + name;
        }
    };
    load(&l.vkGetDeviceQueue, "vkGetDeviceQueue");
    load(&l.vkCreateBuffer, "vkCreateBuffer");
    load(&l.vkDestroyBuffer, "vkDestroyBuffer");
    load(&l.vkCreateImage, "vkCreateImage");
    load(&l.vkDestroyImage, "vkDestroyImage");
    load(&l.vkGetBufferMemoryRequirements, "vkGetBufferMemoryRequirements");
    load(&l.vkGetImageMemoryRequirements, "vkGetImageMemoryRequirements");
    load(&l.vkAllocateMemory, "vkAllocateMemory");
    load(&l.vkFreeMemory, "vkFreeMemory");
    load(&l.vkBindBufferMemory, "vkBindBufferMemory");
    load(&l.vkBindImageMemory, "vkBindImageMemory");
    load(&l.vkMapMemory, "vkMapMemory");
    load(&l.vkUnmapMemory, "vkUnmapMemory");
    load(&l.vkCreateImageView, "vkCreateImageView");
    load(&l.vkDestroyImageView, "vkDestroyImageView");
    load(&l.vkCreateBufferView, "vkCreateBufferView");
    load(&l.vkDestroyBufferView, "vkDestroyBufferView");
    load(&l.vkCreateSampler, "vkCreateSampler");
    load(&l.vkDestroySampler, "vkDestroySampler");
    load(&l.vkCreateDescriptorSetLayout, "vkCreateDescriptorSetLayout");
    load(&l.vkDestroyDescriptorSetLayout, "vkDestroyDescriptorSetLayout");
    load(&l.vkCreatePipelineLayout, "vkCreatePipelineLayout");
    load(&l.vkDestroyPipelineLayout, "vkDestroyPipelineLayout");
    load(&l.vkCreateShaderModule, "vkCreateShaderModule");
    load(&l.vkDestroyShaderModule, "vkDestroyShaderModule");
    load(&l.vkCreateComputePipelines, "vkCreateComputePipelines");
    load(&l.vkDestroyPipeline, "vkDestroyPipeline");
    load(&l.vkCreateDescriptorPool, "vkCreateDescriptorPool");
    load(&l.vkDestroyDescriptorPool, "vkDestroyDescriptorPool");
    load(&l.vkAllocateDescriptorSets, "vkAllocateDescriptorSets");
    load(&l.vkUpdateDescriptorSets, "vkUpdateDescriptorSets");
    load(&l.vkCreateCommandPool, "vkCreateCommandPool");
    load(&l.vkDestroyCommandPool, "vkDestroyCommandPool");
    load(&l.vkAllocateCommandBuffers, "vkAllocateCommandBuffers");
    load(&l.vkResetCommandPool, "vkResetCommandPool");
    load(&l.vkBeginCommandBuffer, "vkBeginCommandBuffer");
    load(&l.vkEndCommandBuffer, "vkEndCommandBuffer");
    load(&l.vkCmdPipelineBarrier, "vkCmdPipelineBarrier");
    load(&l.vkCmdCopyBufferToImage, "vkCmdCopyBufferToImage");
    load(&l.vkCmdCopyImageToBuffer, "vkCmdCopyImageToBuffer");
    load(&l.vkCmdBindPipeline, "vkCmdBindPipeline");
    load(&l.vkCmdBindDescriptorSets, "vkCmdBindDescriptorSets");
    load(&l.vkCmdDispatch, "vkCmdDispatch");
    load(&l.vkCmdPushConstants, "vkCmdPushConstants");
    load(&l.vkQueueSubmit, "vkQueueSubmit");
    load(&l.vkQueueWaitIdle, "vkQueueWaitIdle");
    // Checked once after the whole list. The device already exists at this point and stays in l
    // with its destroy function, so tearDown can give it back.
    if (!complete)
        return false;
    // Family 0, queue 0: the one queue requested in qci.
    l.vkGetDeviceQueue(l.device, 0, 0, &l.queue);
    VkPhysicalDeviceMemoryProperties mp{};
    l.getMemoryProperties(l.physical, &mp);
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // The first type with both properties is taken, and hostMemory later allocates from no other.
    // ready is set here, as the last step, because runs test nothing else.
    for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
        if ((mp.memoryTypes[i].propertyFlags & want) == want) {
            l.hostMemoryType = i;
            l.ready = true;
            return true;
        }
    }
    l.why = "lavapipe has no host-visible memory";
    return false;
}

/* What a set makes besides its descriptors' objects, destroyed with it:
 * its descriptor pool, and its own layouts when it shares none. */
struct Run {
    // Kept for the destructor, which needs the device and its functions; the referenced object has
    // to outlive the set.
    Lavapipe &l;
    // Filled when ResourceSet::make builds layouts of its own. With shared layouts this and the
    // next handle stay null, so the destructor leaves the shared ones to the compiled program that
    // owns them.
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;

    explicit Run(Lavapipe &lvp) : l(lvp) {}
    // Destroying the pool also frees the descriptor set allocated from it, so the set needs no
    // call of its own. Handles that were not made are null and skipped.
    ~Run() {
        const VkDevice d = l.device;
        if (pool != VK_NULL_HANDLE)
            l.vkDestroyDescriptorPool(d, pool, kObjects);
        if (pipelineLayout != VK_NULL_HANDLE)
            l.vkDestroyPipelineLayout(d, pipelineLayout, kObjects);
        if (setLayout != VK_NULL_HANDLE)
            l.vkDestroyDescriptorSetLayout(d, setLayout, kObjects);
    }
};

/* Host-visible memory for a resource; false when it cannot have any. */
bool hostMemory(Lavapipe &l, const VkMemoryRequirements &req, VkDeviceMemory *out) {
    // Bit i of memoryTypeBits says whether the resource may live in memory type i. With host type
    // 2, bits 0b0101 pass the test and 0b0011 fail it.
    if ((req.memoryTypeBits >> l.hostMemoryType & 1u) == 0)
        return false;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = l.hostMemoryType;
    if (l.vkAllocateMemory(l.device, &ai, kObjects, out) == VK_SUCCESS)
        return true;
    *out = VK_NULL_HANDLE;
    return false;
}

/* A buffer of the bytes in host memory, mapped for as long as it lives.
 * What it made is in the outputs even when a later step fails. */
bool mappedBuffer(Lavapipe &l, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer *buffer,
                  VkDeviceMemory *memory, void **mapped) {
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Vulkan does not allow a buffer of size 0, so an empty request becomes four bytes.
    bi.size = size != 0 ? size : 4;
    bi.usage = usage;
    if (l.vkCreateBuffer(l.device, &bi, kObjects, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    l.vkGetBufferMemoryRequirements(l.device, *buffer, &req);
    // A failure here or below leaves the buffer, and possibly its memory, in the caller's handles.
    // ResourceSet::make passes the handles of a Slot, so Slot::destroy cleans them up.
    if (!hostMemory(l, req, memory) ||
        l.vkBindBufferMemory(l.device, *buffer, *memory, 0) != VK_SUCCESS)
        return false;
    // The mapping is kept until the memory is freed, so later runs reach the bytes with a plain
    // memcpy.
    if (l.vkMapMemory(l.device, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
        *mapped = nullptr;
        return false;
    }
    return true;
}

/* What a descriptor's objects were made for: while it stays the same from
 * run to run, they serve again. Compared byte by byte (cleared first). */
struct SlotShape {
    // The binding's kind, which decides which of the following fields are filled; the others stay
    // zero from the memset in ResourceSet::make.
    uint32_t kind;
    // 1 when the caller gave no resource for the descriptor. It keeps a placeholder apart from a
    // real resource of the same format and size, so switching between the two makes new objects.
    uint32_t placeholder;
    uint32_t format;
    // Size of a buffer. It stays 0 for images, whose size follows from the extent, layers and
    // levels.
    uint32_t bytes;
    // The image's dimensions, for image kinds only. Depth is that of a 3D image and 1 otherwise;
    // array layers are counted in layers.
    uint32_t width, height, depth, layers, levels;
    // What the view depends on beyond the image: its type, and the packed component mapping in
    // components, which stays 0 for storage images and placeholders.
    uint32_t is3D, layered, components, is1D;
    // Filled for lone samplers and combined image samplers. Its pNext stays null, so the byte
    // comparison meets no address that could differ between equal samplers.
    VkSamplerCreateInfo sampler;
};

// The raw bytes include the padding between members, so two equal shapes give equal keys only
// because the caller clears the structure with memset before filling it.
std::string shapeKey(const SlotShape &shape) {
    return std::string(reinterpret_cast<const char *>(&shape), sizeof shape);
}

/* One descriptor's objects: a buffer (with its texel view), or an image
 * with its view, sampler and staging buffer, or a lone sampler. Buffers
 * and staging buffers stay mapped. */
struct Slot {
    std::string shape; /* empty while nothing is made */
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE; /* the buffer's or the image's */
    VkBufferView texelView = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    void *mapped = nullptr; /* the buffer's bytes, or the image's staging bytes */
    bool uploaded = false;  /* the image holds the staging buffer's texels */

    /* Freed memory is unmapped with it. */
    void destroy(Lavapipe &l) {
        // Views go before the image or buffer they look into, and images and buffers before the
        // memory bound to them. The final assignment empties the shape as well, so a slot whose
        // rebuilding fails afterwards matches no key and is built anew the next time.
        const VkDevice d = l.device;
        if (sampler != VK_NULL_HANDLE)
            l.vkDestroySampler(d, sampler, kObjects);
        if (view != VK_NULL_HANDLE)
            l.vkDestroyImageView(d, view, kObjects);
        if (texelView != VK_NULL_HANDLE)
            l.vkDestroyBufferView(d, texelView, kObjects);
        if (image != VK_NULL_HANDLE)
            l.vkDestroyImage(d, image, kObjects);
        if (staging != VK_NULL_HANDLE)
            l.vkDestroyBuffer(d, staging, kObjects);
        if (buffer != VK_NULL_HANDLE)
            l.vkDestroyBuffer(d, buffer, kObjects);
        if (memory != VK_NULL_HANDLE)
            l.vkFreeMemory(d, memory, kObjects);
        if (stagingMemory != VK_NULL_HANDLE)
            l.vkFreeMemory(d, stagingMemory, kObjects);
        *this = Slot{};
    }
};

// One image of the current run, with handles borrowed from its Slot. The list is cleared and
// refilled by each ResourceSet::make, and the record and read-back functions work from it.
struct BoundImage {
    uint32_t binding;
    VkImage image;
    VkBuffer staging;
    void *mapped;                  /* the staging buffer's bytes */
    const kalScResource *resource; /* NULL for a placeholder */
    // True for storage images, the ones a program can write. Those with a resource are copied back
    // after the run.
    bool storage;
    // The size of level 0; levelExtent derives the smaller levels from it.
    VkExtent3D extent;
    uint32_t layers;
    uint32_t levels = 1;
    bool upload = true; /* its texels go in before the work */
};

/* A storage buffer or storage texel buffer whose bytes go back. */
struct BoundBuffer {
    // Points into the slot's lasting mapping, so no copy command is needed for buffers; readBack
    // reads it directly.
    void *mapped;
    const kalScResource *resource;
};

VkFormat placeholderFormat(uint32_t numeric) {
    return numeric == KAL_SC_SINT   ? VK_FORMAT_R32G32B32A32_SINT
           : numeric == KAL_SC_UINT ? VK_FORMAT_R32G32B32A32_UINT
                                    : VK_FORMAT_R32G32B32A32_SFLOAT;
}

/* An image's layout change (its aspect: aspectOf the format), waiting for
 * all earlier work. */
void imageBarrier(Lavapipe &l, VkCommandBuffer cb, VkImage image, uint32_t format,
                  VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst) {
    // One barrier over the whole image. Both sides name the stage of all commands, which orders it
    // against uploads, dispatches and copies without the caller naming stages.
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    // The work stays on one queue family, so no ownership is transferred.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // Covers all levels and layers from 0 on, so an image's parts change their layout together and
    // one layout describes the whole image.
    b.subresourceRange = {aspectOf(format), 0, VK_REMAINING_MIP_LEVELS, 0,
                          VK_REMAINING_ARRAY_LAYERS};
    l.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                           VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

/* Mip levels of a sampled image: each level's extent, its texels packed
 * after the level before's. */
VkExtent3D levelExtent(VkExtent3D e, uint32_t level) {
    // Halves each side per level and rounds down, but not below 1. An 8x3x1 image has at level 2
    // the extent 2x1x1, as 3 >> 2 would be 0.
    return {std::max(1u, e.width >> level), std::max(1u, e.height >> level),
            std::max(1u, e.depth >> level)};
}

// Bytes of a tightly packed chain of levels. A 4x4 image with 4-byte texels, one layer and three
// levels needs 64 + 16 + 4 = 84. The product is formed in 64 bits from its first factor on, so
// large extents do not wrap at 32 bits. A texel size of 0 gives 0.
uint64_t levelBytes(uint32_t texel, VkExtent3D extent, uint32_t layers, uint32_t levels) {
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < levels; ++level) {
        const VkExtent3D e = levelExtent(extent, level);
        bytes += static_cast<uint64_t>(texel) * e.width * e.height * e.depth * layers;
    }
    return bytes;
}

/* The levels a resource brings: storage images and samplers one; a
 * sampled image its own count, 0 when it has more levels than its size
 * halves to (a count no image can have). */
uint32_t levelsOf(const kalScResource &res, const kalScBinding &lb) {
    // A sampled image alone, with or without its sampler, may carry mip levels. Storage images are
    // held to one level, which recordDownloads and readBack rely on when they copy level 0 alone.
    if (lb.kind != KAL_SC_SAMPLED && lb.kind != KAL_SC_SAMPLED_IMAGE)
        return 1u;
    // A count of 0 in the resource means the same as 1.
    const uint32_t levels = std::max(1u, res.levels);
    // Layers do not shrink from level to level, so depth takes part only for 3D images; in arrays
    // the same field holds the layer count.
    uint32_t largest = std::max(res.width, res.height);
    if (lb.is3D != 0)
        largest = std::max(largest, res.depth);
    uint32_t possible = 1;
    // Counts the halvings down to 1. For a largest side of 8 the shifts give 4, 2, 1 and 0, so
    // possible ends at 4, for the sizes 8, 4, 2 and 1. A fifth level would be refused with 0.
    while ((largest >> possible) != 0)
        ++possible;
    return levels <= possible ? levels : 0u;
}

/* The copies of every level of an image from its staging buffer. */
std::vector<VkBufferImageCopy> levelCopies(const BoundImage &bimg) {
    // One copy region per level, with offsets that follow the same packing as levelBytes. For a
    // 4x4 image of 4-byte texels and one layer the levels start at 0, 64 and 80.
    std::vector<VkBufferImageCopy> copies;
    VkDeviceSize offset = 0;
    for (uint32_t level = 0; level < bimg.levels; ++level) {
        // Row length and image height stay 0, which tells Vulkan that the rows and slices are
        // packed without gaps.
        VkBufferImageCopy copy{};
        copy.bufferOffset = offset;
        copy.imageSubresource = {aspectOf(bimg.resource != nullptr ? bimg.resource->vkFormat : 0u),
                                 level, 0, bimg.layers};
        copy.imageExtent = levelExtent(bimg.extent, level);
        copies.push_back(copy);
        // Advances by this level's bytes over its layers. For a placeholder the texel size of
        // format 0 is 0, which does no harm because placeholders have one level and its offset is
        // 0.
        offset += levelBytes(
            kal_shader_core_texel_bytes(bimg.resource != nullptr ? bimg.resource->vkFormat : 0u),
            copy.imageExtent, bimg.layers, 1);
    }
    return copies;
}

/* The level-of-detail state of a sampled image's sampler. Without mip
 * filtering the level of detail stays at level 0 (the clamp Vulkan
 * recommends for it), minification and magnification still chosen by
 * it. */
void samplerLod(const kalScResource *res, VkSamplerCreateInfo *si) {
    // A placeholder keeps the zeros of the cleared structure: no bias and a level of detail held
    // at 0.
    if (res == nullptr)
        return;
    si->mipLodBias = res->lodBias;
    si->minLod = res->minLod;
    si->maxLod = res->maxLod;
    // The nearest mode needs no branch, because samplerInfo already set it as the starting value.
    if (res->mipmap == KAL_SC_MIP_LINEAR) {
        si->mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    } else if (res->mipmap != KAL_SC_MIP_NEAREST) {
        // Here the resource wants no mip filtering. The range 0 to 0.25 rounds to level 0 in
        // nearest mode, while a level of detail above 0 still selects the minification filter; a
        // maximum of 0 would make every lookup count as magnified.
        si->mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si->minLod = 0.0f;
        si->maxLod = 0.25f;
    }
}

/* The sampler of a sampled image's or a lone sampler's resource word (a
 * placeholder samples nearest, clamped), filled into a cleared struct. */
void samplerInfo(const kalScResource *res, VkSamplerCreateInfo *si) {
    // The word comes in two forms. With the KAL_SC_SAMPLER_WORD bit it packs filters, address
    // modes, border colour and comparison into fields; without it the whole word is one VkFilter
    // used for both directions. A placeholder's 0 takes the second form and gives nearest
    // filtering.
    const uint32_t word = res != nullptr ? res->filter : 0u;
    si->sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    si->mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    if ((word & KAL_SC_SAMPLER_WORD) != 0) {
        // The shift binds tighter than the mask, so this moves the field down and then cuts it
        // out. The results are cast straight to Vulkan enums, so the fields must hold Vulkan's own
        // values.
        auto field = [&](uint32_t shift) { return word >> shift & KAL_SC_SAMPLER_FIELD; };
        si->magFilter = static_cast<VkFilter>(field(KAL_SC_SAMPLER_MAG_SHIFT));
        si->minFilter = static_cast<VkFilter>(field(KAL_SC_SAMPLER_MIN_SHIFT));
        si->addressModeU = static_cast<VkSamplerAddressMode>(field(KAL_SC_SAMPLER_U_SHIFT));
        si->addressModeV = static_cast<VkSamplerAddressMode>(field(KAL_SC_SAMPLER_V_SHIFT));
        si->addressModeW = static_cast<VkSamplerAddressMode>(field(KAL_SC_SAMPLER_W_SHIFT));
        si->borderColor = static_cast<VkBorderColor>(field(KAL_SC_SAMPLER_BORDER_SHIFT));
        // Stored one higher than Vulkan's value so that 0 can mean no comparison: a field of 1 is
        // VK_COMPARE_OP_NEVER (0), and 4 is VK_COMPARE_OP_LESS_OR_EQUAL (3).
        const uint32_t compare = field(KAL_SC_SAMPLER_COMPARE_SHIFT);
        if (compare != 0) {
            si->compareEnable = VK_TRUE;
            si->compareOp = static_cast<VkCompareOp>(compare - 1u);
        }
        // Must come before the unnormalized case below, which overrides the level-of-detail state
        // set here.
        samplerLod(res, si);
        /* Unnormalized coordinates sample level 0 alone, without
         * anisotropy. */
        if ((word & KAL_SC_SAMPLER_UNNORMALIZED) != 0) {
            si->unnormalizedCoordinates = VK_TRUE;
            si->mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            si->minLod = si->maxLod = 0.0f;
            si->mipLodBias = 0.0f;
            // Leaving here skips the anisotropy settings, which Vulkan does not allow together
            // with unnormalized coordinates.
            return;
        }
        // A ratio of 1 or less leaves anisotropic filtering off. Ratios above lavapipe's limit do
        // not get this far, because ResourceSet::make checks them before it calls this function.
        if (res != nullptr && res->maxAnisotropy > 1.0f) {
            si->anisotropyEnable = VK_TRUE;
            si->maxAnisotropy = res->maxAnisotropy;
        }
    } else {
        // The simple form clamps on all axes and keeps the cleared level-of-detail range, so it
        // samples level 0.
        si->magFilter = si->minFilter = static_cast<VkFilter>(word);
        si->addressModeU = si->addressModeV = si->addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
}

/* Descriptors of a binding: its array's elements, or one. */
uint32_t elementsOf(const kalScBinding &b) {
    // A count of 0 or 1 stands for a binding that is no array. Layout creation, slot numbering and
    // the checks go through this function, so they agree on the number of descriptors.
    return b.count > 1 ? b.count : 1u;
}

} // namespace

namespace kal_sim {

/* What one set holds: its pool and set, each descriptor's objects, and the
 * images and buffers whose contents travel to and from the device in the
 * current run. A set made again for the set layout it was made for keeps
 * its pool, its set and the objects of every descriptor whose shape did not
 * change, so that a program launched again and again reuses them. */
struct ResourceSet::Impl {
    explicit Impl(Lavapipe &lvp) : run(lvp) {}
    // The body runs before the members are destroyed, so the buffers and images go first and then
    // run releases the pool and its own layouts.
    ~Impl() {
        for (Slot &slot : slots)
            slot.destroy(run.l);
    }
    // Owns the descriptor pool and, when no layouts are shared, the layouts.
    Run run;
    /* The layouts the set is allocated from: the run's own, or shared. */
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    // Null until the first successful allocation. Once it is there, the vectors below have their
    // final size, since both happen in the same block of make.
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkShaderStageFlags stages = 0;
    // The push constants of the current run, pointing at the caller's resource. The bytes are read
    // when recordBind records them, so the resource must live until then.
    const kalScResource *push = nullptr;
    // Each keeps its objects from run to run as long as its shape stays the same.
    std::vector<Slot> slots; /* one for each descriptor */
    std::vector<BoundImage> bound;
    std::vector<BoundBuffer> written;
    // This and the next two vectors are indexed like slots. Descriptor writes point into them, so
    // they must not be resized between filling a write and vkUpdateDescriptorSets.
    std::vector<VkDescriptorImageInfo> imageInfos;
    std::vector<VkDescriptorBufferInfo> bufferInfos;
    std::vector<VkBufferView> texelViews;
};

// Constructor and destructor are defined here, after Impl, because destroying the owned Impl needs
// its complete type.
ResourceSet::ResourceSet() = default;
ResourceSet::~ResourceSet() = default;

// Null before the first make. Afterwards it is the shared layout or the set's own, whichever the
// descriptor set was allocated for.
VkPipelineLayout ResourceSet::pipelineLayout() const {
    return impl_ != nullptr ? impl_->pipelineLayout : VK_NULL_HANDLE;
}

// The form without shared layouts. Passing null handles makes the other overload discard the old
// contents, so a set made this way builds its objects anew each time.
int32_t ResourceSet::make(const kalScBinding *layout, uint32_t layoutCount,
                          const kalScResource *resources, uint32_t resourceCount,
                          VkShaderStageFlags stages, char *error, size_t errorSize) {
    return make(layout, layoutCount, resources, resourceCount, stages, VK_NULL_HANDLE,
                VK_NULL_HANDLE, error, errorSize);
}

// Checks the resources against the layout, creates or reuses each descriptor's objects and copies
// the caller's bytes into mapped memory; the GPU commands are left to the record functions. Needs
// a ready device and gMutex held. The resources and their data must stay valid until readBack.
// After an error the set may be half updated, so it has to be dropped, as runLocked does.
int32_t ResourceSet::make(const kalScBinding *layout, uint32_t layoutCount,
                          const kalScResource *resources, uint32_t resourceCount,
                          VkShaderStageFlags stages, VkDescriptorSetLayout sharedSetLayout,
                          VkPipelineLayout sharedPipelineLayout, char *error, size_t errorSize) {
    Lavapipe &l = gLvp;
    /* Every descriptor of the set, in binding order: the first of each
     * binding's. */
    std::vector<uint32_t> firstOf(layoutCount);
    // Arrays take one descriptor per element. For bindings of 1, 3 and 1 elements firstOf becomes
    // 0, 1, 4 and descriptors ends at 5.
    uint32_t descriptors = 0;
    for (uint32_t b = 0; b < layoutCount; ++b) {
        if (elementsOf(layout[b]) > KAL_SC_MAX_ELEMENTS) {
            say(error, errorSize, "binding %u: an array of %u descriptors cannot bind",
                layout[b].binding, layout[b].count);
            return KAL_SC_BAD_RESOURCE;
        }
        firstOf[b] = descriptors;
        descriptors += elementsOf(layout[b]);
    }
    // Reuse needs the same shared layouts, stages and number of descriptors. Anything else starts
    // from an empty Impl, as the old descriptor set would not fit the new layout.
    if (impl_ == nullptr || sharedSetLayout == VK_NULL_HANDLE ||
        impl_->setLayout != sharedSetLayout || impl_->pipelineLayout != sharedPipelineLayout ||
        impl_->stages != stages || impl_->slots.size() != descriptors)
        impl_.reset(new Impl(l));
    Impl &s = *impl_;
    s.stages = stages;
    s.push = nullptr;
    // The lists point at the previous run's resources, which may be gone by now, so they are
    // emptied before anything can fail.
    s.bound.clear();
    s.written.clear();
    for (uint32_t r = 0; r < resourceCount; ++r) {
        // Push constants arrive as a resource with a reserved binding number. They take no
        // descriptor, hence the continue. Vulkan wants their size in multiples of 4.
        if (resources[r].binding == KAL_SC_PUSH_BINDING) {
            if (resources[r].data == nullptr || resources[r].bytes > KAL_SC_PUSH_BYTES ||
                resources[r].bytes % 4 != 0) {
                say(error, errorSize, "push constants of %u bytes cannot bind", resources[r].bytes);
                return KAL_SC_BAD_RESOURCE;
            }
            s.push = &resources[r];
            continue;
        }
        // A resource has to name a binding of the layout and an element inside its array. This
        // catches a wrong number here, where otherwise it would be ignored and the program would
        // read a placeholder.
        bool known = false;
        for (uint32_t b = 0; b < layoutCount; ++b)
            known = known || (layout[b].binding == resources[r].binding &&
                              resources[r].element < elementsOf(layout[b]));
        if (!known) {
            say(error, errorSize, "binding %u element %u is not in the layout",
                resources[r].binding, resources[r].element);
            return KAL_SC_BAD_RESOURCE;
        }
    }
    Run &run = s.run;
    const VkDevice d = l.device;
    auto fail = [&](const char *what) {
        say(error, errorSize, "%s failed", what);
        return KAL_SC_DEVICE_FAILURE;
    };
    // Taken on the first make of an Impl. Later ones keep the set and rewrite only the descriptors
    // that changed.
    if (s.set == VK_NULL_HANDLE) {
        if (sharedSetLayout != VK_NULL_HANDLE) {
            // Borrowed, not stored in run, so that the destructor does not destroy layouts that
            // belong to the compiled program.
            s.setLayout = sharedSetLayout;
            s.pipelineLayout = sharedPipelineLayout;
        } else if (run.setLayout == VK_NULL_HANDLE) {
            // The handles land in run even when the second of the two creations fails, so its
            // destructor releases the first.
            if (!makePipelineLayout(layout, layoutCount, s.push != nullptr ? s.push->bytes : 0u,
                                    stages, &run.setLayout, &run.pipelineLayout))
                return fail("vkCreatePipelineLayout");
            s.setLayout = run.setLayout;
            s.pipelineLayout = run.pipelineLayout;
        }
        // Enough of every type for all descriptors to be of that type, so any mix fits without
        // counting kinds. The minimum of 1 covers an empty layout, since a pool size may not be 0.
        const uint32_t n = std::max(descriptors, 1u);
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLER, n},
                                              {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, n},
                                              {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, n},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, n},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, n},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, n},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, n},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, n}};
        VkDescriptorPoolCreateInfo dpi{};
        dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // The pool serves this one set; it has no flag for freeing sets singly, and the set goes
        // when the pool does.
        dpi.maxSets = 1;
        dpi.poolSizeCount = static_cast<uint32_t>(sizeof sizes / sizeof sizes[0]);
        dpi.pPoolSizes = sizes;
        if (run.pool == VK_NULL_HANDLE &&
            l.vkCreateDescriptorPool(d, &dpi, kObjects, &run.pool) != VK_SUCCESS)
            return fail("vkCreateDescriptorPool");
        VkDescriptorSetAllocateInfo dsai{};
        dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        dsai.descriptorPool = run.pool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &s.setLayout;
        if (l.vkAllocateDescriptorSets(d, &dsai, &s.set) != VK_SUCCESS) {
            s.set = VK_NULL_HANDLE;
            return fail("vkAllocateDescriptorSets");
        }
        // The sizes stay fixed from here on, because a different number of descriptors leads to a
        // new Impl above.
        s.slots.resize(descriptors);
        s.imageInfos.resize(descriptors);
        s.bufferInfos.resize(descriptors);
        s.texelViews.resize(descriptors);
    }
    const VkDescriptorSet set = s.set;

    std::vector<BoundImage> &bound = s.bound;
    std::vector<BoundBuffer> &written = s.written;
    std::vector<VkDescriptorImageInfo> &imageInfos = s.imageInfos;
    std::vector<VkDescriptorBufferInfo> &bufferInfos = s.bufferInfos;
    std::vector<VkBufferView> &texelViews = s.texelViews;
    std::vector<VkWriteDescriptorSet> writes;
    // Walks descriptors and bindings together: b moves on once at passes the last element of its
    // binding. With firstOf 0, 1, 4 and counts 1, 3, 1, descriptor 3 belongs to binding index 1 as
    // element 2.
    for (uint32_t at = 0, b = 0; at < descriptors; ++at) {
        while (at >= firstOf[b] + elementsOf(layout[b]))
            ++b;
        const uint32_t element = at - firstOf[b];
        const kalScBinding &lb = layout[b];
        const kalScResource *res = nullptr;
        // The loop does not stop at a match, so of two resources for the same element the later
        // one is used. None at all leaves null, and the descriptor gets a placeholder.
        for (uint32_t r = 0; r < resourceCount; ++r)
            if (resources[r].binding == lb.binding && resources[r].element == element)
                res = &resources[r];
        Slot &slot = s.slots[at];
        SlotShape shape;
        // Clears the padding too, which an initializer need not do; shapeKey compares the
        // structure byte by byte.
        std::memset(&shape, 0, sizeof shape);
        shape.kind = lb.kind;
        shape.placeholder = res == nullptr ? 1u : 0u;
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = lb.binding;
        w.dstArrayElement = element;
        w.descriptorCount = 1;
        // The kind is cast without a table, so the KAL_SC_ binding kinds have to carry the values
        // of VkDescriptorType.
        w.descriptorType = static_cast<VkDescriptorType>(lb.kind);
        if (lb.kind == KAL_SC_UNIFORM || lb.kind == KAL_SC_STORAGE_BUFFER ||
            lb.kind == KAL_SC_UNIFORM_TEXEL || lb.kind == KAL_SC_STORAGE_TEXEL) {
            // Buffers are handled first, in full, and end in continue; samplers come next, and
            // what remains below them is images.
            const bool texel = lb.kind == KAL_SC_UNIFORM_TEXEL || lb.kind == KAL_SC_STORAGE_TEXEL;
            const bool storage =
                lb.kind == KAL_SC_STORAGE_BUFFER || lb.kind == KAL_SC_STORAGE_TEXEL;
            /* A placeholder texel buffer holds one texel of the widest
             * format, so that any read of it stays inside. */
            const VkFormat format = res != nullptr && texel ? static_cast<VkFormat>(res->vkFormat)
                                                            : placeholderFormat(lb.numeric);
            // Plain buffers count as texels of one byte, so the size test below accepts any length
            // for them. A texel buffer must hold whole texels: 24 bytes pass for an 8-byte format
            // and fail for a 16-byte one.
            const uint32_t texelBytes = texel ? kal_shader_core_texel_bytes(format) : 1u;
            // A placeholder has 16 bytes, exactly one texel of the formats placeholderFormat
            // returns.
            const uint32_t bytes = res != nullptr ? res->bytes : 16u;
            if (texelBytes == 0 || bytes == 0 || bytes % texelBytes != 0 ||
                (res != nullptr && res->data == nullptr)) {
                say(error, errorSize, "binding %u: a buffer of %u bytes in format %u cannot bind",
                    lb.binding, bytes, static_cast<uint32_t>(format));
                return KAL_SC_BAD_RESOURCE;
            }
            shape.format = format;
            shape.bytes = bytes;
            const std::string key = shapeKey(shape);
            // An unchanged shape keeps the buffer and its descriptor, and only the bytes are
            // copied further down.
            if (slot.shape != key) {
                slot.destroy(l);
                const VkBufferUsageFlags usage =
                    lb.kind == KAL_SC_UNIFORM          ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                    : lb.kind == KAL_SC_STORAGE_BUFFER ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT
                    : lb.kind == KAL_SC_UNIFORM_TEXEL  ? VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT
                                                       : VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
                if (!mappedBuffer(l, bytes, usage, &slot.buffer, &slot.memory, &slot.mapped))
                    return fail("buffer memory");
                // Gives a new placeholder its zeros, including the uniform ones that no later line
                // clears.
                std::memset(slot.mapped, 0, bytes);
                if (texel) {
                    VkBufferViewCreateInfo bv{};
                    bv.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
                    bv.buffer = slot.buffer;
                    bv.format = format;
                    bv.range = VK_WHOLE_SIZE;
                    // A refused view is reported as a bad resource, not as a device failure, since
                    // the format is the caller's choice.
                    if (l.vkCreateBufferView(d, &bv, kObjects, &slot.texelView) != VK_SUCCESS) {
                        slot.texelView = VK_NULL_HANDLE;
                        say(error, errorSize,
                            "binding %u: lavapipe cannot view format %u as texels", lb.binding,
                            static_cast<uint32_t>(format));
                        return KAL_SC_BAD_RESOURCE;
                    }
                    // The write keeps a pointer to this element, not the handle itself, so the
                    // handle is stored where it lives until the update.
                    texelViews[at] = slot.texelView;
                    w.pTexelBufferView = &texelViews[at];
                } else {
                    bufferInfos[at] = {slot.buffer, 0, VK_WHOLE_SIZE};
                    w.pBufferInfo = &bufferInfos[at];
                }
                writes.push_back(w);
                // Recorded after everything succeeded. An earlier return leaves the shape empty,
                // and the objects made so far are destroyed with the slot.
                slot.shape = key;
            }
            /* The run's bytes; a placeholder the program may have written
             * before starts from zeros again. */
            if (res != nullptr)
                std::memcpy(slot.mapped, res->data, bytes);
            else if (storage)
                std::memset(slot.mapped, 0, bytes);
            // Bytes go back only for storage kinds that have a resource; what a program writes
            // into a placeholder is discarded.
            if (res != nullptr && storage)
                written.push_back({slot.mapped, res});
            continue;
        }
        // With filtering unavailable the limit is 0, so the first comparison keeps a ratio of
        // exactly 1 acceptable: it asks for no anisotropy.
        if ((lb.kind == KAL_SC_SAMPLER || lb.kind == KAL_SC_SAMPLED) && res != nullptr &&
            res->maxAnisotropy > 1.0f && res->maxAnisotropy > l.maxAnisotropy) {
            say(error, errorSize,
                "binding %u: a sampler of anisotropy %g, beyond the shader core's %g", lb.binding,
                static_cast<double>(res->maxAnisotropy), static_cast<double>(l.maxAnisotropy));
            return KAL_SC_BAD_RESOURCE;
        }
        // The sampler state becomes part of the shape. For a combined image sampler a changed
        // filter therefore rebuilds the whole slot, image included.
        if (lb.kind == KAL_SC_SAMPLER || lb.kind == KAL_SC_SAMPLED)
            samplerInfo(res, &shape.sampler);
        if (lb.kind == KAL_SC_SAMPLER) {
            const std::string key = shapeKey(shape);
            if (slot.shape != key) {
                slot.destroy(l);
                if (l.vkCreateSampler(d, &shape.sampler, kObjects, &slot.sampler) != VK_SUCCESS) {
                    slot.sampler = VK_NULL_HANDLE;
                    return fail("vkCreateSampler");
                }
                // A lone sampler has neither view nor layout; Vulkan reads just the sampler field
                // for this descriptor type.
                imageInfos[at] = {slot.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
                w.pImageInfo = &imageInfos[at];
                writes.push_back(w);
                slot.shape = key;
            }
            continue;
        }
        // From here on the binding is an image: sampled with its sampler, sampled alone, or
        // storage.
        const VkFormat format =
            res != nullptr ? static_cast<VkFormat>(res->vkFormat) : placeholderFormat(lb.numeric);
        const uint32_t texel = kal_shader_core_texel_bytes(format);
        VkExtent3D extent{1, 1, 1};
        // For images that are not 3D the resource's depth is a layer count, so the extent's depth
        // is 1, as Vulkan requires for them.
        if (res != nullptr)
            extent = {res->width, res->height, lb.is3D != 0 ? res->depth : 1u};
        /* Arrays and cubes: their layers one after another, as 3D slices. */
        const bool cube =
            lb.layered == KAL_SC_LAYERS_CUBE || lb.layered == KAL_SC_LAYERS_CUBE_ARRAY;
        const bool layerCount =
            lb.layered == KAL_SC_LAYERS_ARRAY || lb.layered == KAL_SC_LAYERS_CUBE_ARRAY;
        // A cube array with depth 12 gets 12 layers, two cubes, and a plain cube 6. Without a
        // resource an array falls back to 1 layer and a cube array to 6, the fewest a cube view
        // can have.
        const uint32_t layers = lb.is3D != 0                   ? 1u
                                : layerCount && res != nullptr ? res->depth
                                : cube                         ? 6u
                                                               : 1u;
        const uint32_t levels = res != nullptr ? levelsOf(*res, lb) : 1u;
        // Bytes of all levels and layers, packed. The resource may bring more but not less.
        const uint64_t bytes = levelBytes(texel, extent, layers, levels);
        // levelsOf reports an impossible level count as 0 and the format table an unknown format
        // as 0, so both are refused here, before any object is made.
        if (levels == 0 || texel == 0 || extent.width == 0 || extent.height == 0 ||
            extent.depth == 0 || (res != nullptr && (res->data == nullptr || res->bytes < bytes))) {
            say(error, errorSize, "binding %u: format %u, %ux%ux%u and %u bytes cannot bind",
                lb.binding, static_cast<uint32_t>(format), extent.width, extent.height,
                extent.depth, res != nullptr ? res->bytes : 0u);
            return KAL_SC_BAD_RESOURCE;
        }
        const bool storage = lb.kind == KAL_SC_STORAGE;
        shape.format = format;
        shape.width = extent.width;
        shape.height = extent.height;
        shape.depth = extent.depth;
        shape.layers = layers;
        shape.levels = levels;
        shape.is3D = lb.is3D;
        /* A 1D image of the module is one on the engine: its sampling code
         * follows the view's type, and a 2D view under a 1D sample reads
         * coordinates, offsets and gradients the program never gave. */
        const bool oneD =
            lb.is1D != 0 && lb.is3D == 0 && extent.height == 1 && lb.layered != KAL_SC_LAYERS_CUBE;
        // Part of the shape because it decides the image type and the view type.
        shape.is1D = oneD ? 1u : 0u;
        shape.layered = lb.layered;
        // The component mapping applies to sampled images; Vulkan demands the identity mapping for
        // storage image views, so it is left 0 here and out of the view below.
        shape.components = res != nullptr && !storage ? res->components : 0u;
        const std::string key = shapeKey(shape);
        if (slot.shape != key) {
            slot.destroy(l);
            VkImageCreateInfo ici{};
            ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            ici.imageType = lb.is3D != 0 ? VK_IMAGE_TYPE_3D
                            : oneD       ? VK_IMAGE_TYPE_1D
                                         : VK_IMAGE_TYPE_2D;
            ici.format = format;
            ici.extent = extent;
            ici.mipLevels = levels;
            ici.arrayLayers = layers;
            // Vulkan allows cube and cube array views only on images created with this flag.
            if (cube)
                ici.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
            ici.samples = VK_SAMPLE_COUNT_1_BIT;
            // The layout of optimal tiling in memory is up to the driver. That is why texels
            // travel through a staging buffer and copy commands although the image's memory is
            // host-visible.
            ici.tiling = VK_IMAGE_TILING_OPTIMAL;
            // Transfer destination is for the uploads; transfer source is what recordDownloads
            // needs for storage images.
            ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                        (storage ? VK_IMAGE_USAGE_STORAGE_BIT : VK_IMAGE_USAGE_SAMPLED_BIT);
            // Typically a format without support for this use, hence a bad resource. Failures of
            // memory and views below count as device failures.
            if (l.vkCreateImage(d, &ici, kObjects, &slot.image) != VK_SUCCESS) {
                slot.image = VK_NULL_HANDLE;
                say(error, errorSize, "binding %u: lavapipe cannot make a %s image of format %u",
                    lb.binding, storage ? "storage" : "sampled", static_cast<uint32_t>(format));
                return KAL_SC_BAD_RESOURCE;
            }
            VkMemoryRequirements req{};
            l.vkGetImageMemoryRequirements(d, slot.image, &req);
            if (!hostMemory(l, req, &slot.memory) ||
                l.vkBindImageMemory(d, slot.image, slot.memory, 0) != VK_SUCCESS)
                return fail("image memory");
            // Holds all levels in the packing of levelBytes. Both transfer directions are allowed
            // because storage images come back through the same buffer.
            if (!mappedBuffer(l, bytes,
                              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              &slot.staging, &slot.stagingMemory, &slot.mapped))
                return fail("staging buffer");
            // These zeros are a placeholder image's texels. A resource's own bytes overwrite them
            // below.
            std::memset(slot.mapped, 0, bytes);
            VkImageViewCreateInfo vi{};
            vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            vi.image = slot.image;
            vi.viewType = lb.is3D != 0                             ? VK_IMAGE_VIEW_TYPE_3D
                          : lb.layered == KAL_SC_LAYERS_CUBE_ARRAY ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY
                          : lb.layered == KAL_SC_LAYERS_CUBE       ? VK_IMAGE_VIEW_TYPE_CUBE
                          : oneD && lb.layered == KAL_SC_LAYERS_ARRAY ? VK_IMAGE_VIEW_TYPE_1D_ARRAY
                          : oneD                                      ? VK_IMAGE_VIEW_TYPE_1D
                          : lb.layered == KAL_SC_LAYERS_ARRAY         ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                                                      : VK_IMAGE_VIEW_TYPE_2D;
            vi.format = format;
            // Four VkComponentSwizzle values, one to a byte, red lowest. 0x06030405 gives red the
            // value 5 (B), green 4 (G), blue 3 (R) and alpha 6 (A), a view with red and blue
            // exchanged.
            if (res != nullptr && !storage) {
                constexpr uint32_t kByte = 8;
                vi.components.r = static_cast<VkComponentSwizzle>(res->components & 0xFFu);
                vi.components.g = static_cast<VkComponentSwizzle>(res->components >> kByte & 0xFFu);
                vi.components.b =
                    static_cast<VkComponentSwizzle>(res->components >> 2 * kByte & 0xFFu);
                vi.components.a =
                    static_cast<VkComponentSwizzle>(res->components >> 3 * kByte & 0xFFu);
            }
            vi.subresourceRange = {aspectOf(format), 0, levels, 0, layers};
            if (l.vkCreateImageView(d, &vi, kObjects, &slot.view) != VK_SUCCESS) {
                slot.view = VK_NULL_HANDLE;
                return fail("vkCreateImageView");
            }
            // Only the combined kind carries a sampler; for the others slot.sampler stays null in
            // the descriptor.
            if (lb.kind == KAL_SC_SAMPLED &&
                l.vkCreateSampler(d, &shape.sampler, kObjects, &slot.sampler) != VK_SUCCESS) {
                slot.sampler = VK_NULL_HANDLE;
                return fail("vkCreateSampler");
            }
            // The general layout serves sampling and storage access alike, and recordUploads
            // leaves images in it.
            imageInfos[at] = {slot.sampler, slot.view, VK_IMAGE_LAYOUT_GENERAL};
            w.pImageInfo = &imageInfos[at];
            writes.push_back(w);
            // The new image has no contents yet, so its texels must be uploaded even if they equal
            // those of the image before.
            slot.uploaded = false;
            slot.shape = key;
        }
        /* The texels go in when the image is new, when the program may
         * write it (a storage image starts from its surface, a placeholder
         * from zeros), and when a sampled image's texels changed. */
        bool upload = !slot.uploaded || storage;
        // When no upload is due yet, the staging buffer still holds the texels last sent, since
        // copies back touch storage images only, so comparing with it shows a change. Equal texels
        // save the upload. The comparison is skipped when the upload is due anyway.
        if (res != nullptr && (upload || std::memcmp(slot.mapped, res->data, bytes) != 0)) {
            std::memcpy(slot.mapped, res->data, bytes);
            upload = true;
        }
        // Set before the upload has been recorded or run. This holds because a set whose run fails
        // is dropped and not used again.
        slot.uploaded = true;
        bound.push_back({lb.binding, slot.image, slot.staging, slot.mapped, res, storage, extent,
                         layers, levels, upload});
    }
    // The update comes after the loop, when the info vectors are complete, and before the set is
    // bound. On a run where no shape changed there is nothing to write.
    if (!writes.empty())
        l.vkUpdateDescriptorSets(d, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                                 nullptr);
    return KAL_SC_OK;
}

// Records the copies from the staging buffers for the images that need them. Must come before the
// work that reads the images, in the same command buffer or an earlier one.
void ResourceSet::recordUploads(VkCommandBuffer cb) const {
    if (impl_ == nullptr)
        return;
    for (const BoundImage &bimg : impl_->bound) {
        // An image left out is still in the general layout from the run that uploaded it.
        if (!bimg.upload)
            continue;
        const uint32_t format = bimg.resource != nullptr ? bimg.resource->vkFormat : 0u;
        // Coming from the undefined layout discards the old contents, which is fine because all
        // levels and layers are written next. It also fits storage images, which recordDownloads
        // leaves in the transfer source layout.
        imageBarrier(impl_->run.l, cb, bimg.image, format, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        const std::vector<VkBufferImageCopy> copies = levelCopies(bimg);
        impl_->run.l.vkCmdCopyBufferToImage(cb, bimg.staging, bimg.image,
                                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                            static_cast<uint32_t>(copies.size()), copies.data());
        // Makes the copied texels visible to the program and puts the image into the layout its
        // descriptor names.
        imageBarrier(impl_->run.l, cb, bimg.image, format, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    }
}

// Binds the set as set 0, the one set a pipeline layout made here has, and records the push
// constants. vkCmdPushConstants copies the bytes while recording. The stages must be those of the
// layout's push range, which is why make stores them.
void ResourceSet::recordBind(VkCommandBuffer cb, VkPipelineBindPoint point) const {
    if (impl_ == nullptr)
        return;
    Lavapipe &l = impl_->run.l;
    l.vkCmdBindDescriptorSets(cb, point, impl_->pipelineLayout, 0, 1, &impl_->set, 0, nullptr);
    if (impl_->push != nullptr && impl_->push->bytes != 0)
        l.vkCmdPushConstants(cb, impl_->pipelineLayout, impl_->stages, 0, impl_->push->bytes,
                             impl_->push->data);
}

void ResourceSet::recordDownloads(VkCommandBuffer cb) const {
    if (impl_ == nullptr)
        return;
    Lavapipe &l = impl_->run.l;
    // Written buffers are mapped memory, so they need no copy, just a barrier that makes the
    // program's writes visible to the host before readBack.
    if (!impl_->written.empty()) {
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        l.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                               0, 1, &mb, 0, nullptr, 0, nullptr);
    }
    for (const BoundImage &bimg : impl_->bound) {
        // Sampled images cannot have changed, and a placeholder has nowhere to go.
        if (!bimg.storage || bimg.resource == nullptr)
            continue;
        // Waits for the program's writes and moves the image to the layout the copy reads from. It
        // stays there until the next run's upload, which storage images get each time.
        imageBarrier(l, cb, bimg.image, bimg.resource->vkFormat, VK_IMAGE_LAYOUT_GENERAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT);
        VkBufferImageCopy copy{};
        // One region is enough: levelsOf gives storage images a single level, and the layers
        // follow one another in the staging buffer.
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, bimg.layers};
        copy.imageExtent = bimg.extent;
        l.vkCmdCopyImageToBuffer(cb, bimg.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, bimg.staging,
                                 1, &copy);
    }
}

// Copies results from mapped memory to the caller's resources. Call it after the queue has
// finished the commands of recordDownloads; before that the bytes are not there yet. The error
// parameters are unused and the result is KAL_SC_OK.
int32_t ResourceSet::readBack(char *, size_t) const {
    if (impl_ == nullptr)
        return KAL_SC_OK;
    for (const BoundImage &bimg : impl_->bound) {
        if (!bimg.storage || bimg.resource == nullptr)
            continue;
        /* Every layer of arrays and cubes goes back (one level). */
        const uint64_t bytes =
            static_cast<uint64_t>(kal_shader_core_texel_bytes(bimg.resource->vkFormat)) *
            bimg.extent.width * bimg.extent.height * bimg.extent.depth * bimg.layers;
        // make refused resources smaller than the image, so this copies the image's bytes and
        // leaves any surplus at the end of the resource as it was.
        std::memcpy(bimg.resource->data, bimg.mapped,
                    std::min<uint64_t>(bytes, bimg.resource->bytes));
    }
    // The buffer was made with exactly resource->bytes, so the whole resource is overwritten, the
    // parts the program did not touch with the bytes they had.
    for (const BoundBuffer &buf : impl_->written)
        std::memcpy(buf.resource->data, buf.mapped, buf.resource->bytes);
    return KAL_SC_OK;
}

// Builds one set layout and a pipeline layout around it. On failure the set layout may already
// exist, so the caller owns whatever the outputs hold: compiledProgram destroys it through
// destroyCompiled, and a set through its Run. Needs a ready device.
bool makePipelineLayout(const kalScBinding *layout, uint32_t layoutCount, uint32_t pushBytes,
                        VkShaderStageFlags stages, VkDescriptorSetLayout *setLayout,
                        VkPipelineLayout *pipelineLayout) {
    Lavapipe &l = gLvp;
    const VkDevice d = l.device;
    std::vector<VkDescriptorSetLayoutBinding> dslb;
    for (uint32_t b = 0; b < layoutCount; ++b) {
        VkDescriptorSetLayoutBinding x{};
        x.binding = layout[b].binding;
        x.descriptorType = static_cast<VkDescriptorType>(layout[b].kind);
        // The array size has to agree with the slots of ResourceSet::make, which uses the same
        // function.
        x.descriptorCount = elementsOf(layout[b]);
        x.stageFlags = stages;
        dslb.push_back(x);
    }
    VkDescriptorSetLayoutCreateInfo dsl{};
    dsl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dsl.bindingCount = layoutCount;
    dsl.pBindings = dslb.data();
    if (l.vkCreateDescriptorSetLayout(d, &dsl, kObjects, setLayout) != VK_SUCCESS)
        return false;
    VkPipelineLayoutCreateInfo pli{};
    pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pli.setLayoutCount = 1;
    pli.pSetLayouts = setLayout;
    // One range from offset 0 for the same stages that recordBind passes; Vulkan requires the two
    // to match.
    const VkPushConstantRange pushRange{stages, 0, pushBytes};
    // A range of size 0 is not allowed, so a program without push constants gets no range at all.
    if (pushBytes != 0) {
        pli.pushConstantRangeCount = 1;
        pli.pPushConstantRanges = &pushRange;
    }
    return l.vkCreatePipelineLayout(d, &pli, kObjects, pipelineLayout) == VK_SUCCESS;
}

} // namespace kal_sim

namespace {

/* The compiled program of a run: from the cache, or compiled and kept.
 * KAL_SC_OK, or the error with its message. */
/* The start of the keys of a registered program's entries: a tag that no
 * function name (the start of the other keys) has, and the id. */
std::string programKey(uint32_t program) {
    std::string key(1, '\x01');
    // The id takes a fixed number of bytes, so the key start of one program cannot be the
    // beginning of another's, and forgetComputeProgram can find the entries by prefix.
    key.append(reinterpret_cast<const char *>(&program), sizeof program);
    return key;
}

// Returns the cached pipeline for the key, or builds one: retarget the module, guard its
// addresses, check, create the layouts and the pipeline, then insert. The pointer given out refers
// into gCompiled and stays valid until that entry is evicted or forgotten; evictions happen in
// this function alone, before the insertion. A failure leaves the cache unchanged.
int32_t compiledProgram(Lavapipe &l, uint32_t program, const uint32_t *code, size_t codeBytes,
                        const char *function, const kalScBinding *layout, uint32_t layoutCount,
                        uint32_t pushBytes, Compiled **out, char *error, size_t errorSize) {
    std::string key = program != 0 ? programKey(program) : std::string();
    // The zero byte ends the name, and the layout count comes before the layout's bytes, so two
    // different combinations cannot run together into the same key.
    key.append(function);
    key.push_back('\0');
    key.append(reinterpret_cast<const char *>(&pushBytes), sizeof pushBytes);
    key.append(reinterpret_cast<const char *>(&layoutCount), sizeof layoutCount);
    key.append(reinterpret_cast<const char *>(layout), sizeof(kalScBinding) * layoutCount);
    // For a registered program the id stands for the module, which keeps its keys short. Other
    // modules are told apart by their full contents.
    if (program == 0)
        key.append(reinterpret_cast<const char *>(code), codeBytes);
    const auto found = gCompiled.find(key);
    if (found != gCompiled.end()) {
        // A hit renews the entry's place in the eviction order.
        found->second.lastRun = ++gRuns;
        *out = &found->second;
        return KAL_SC_OK;
    }
    // A private copy of the module, since the caller's words are const and the next steps rewrite
    // them. kal_shader_core_retarget writes exactly this many words.
    std::vector<uint32_t> words(codeBytes / 4);
    if (kal_shader_core_retarget(code, codeBytes, function, words.data()) != KAL_SC_OK) {
        say(error, errorSize, "the module has no function %s", function);
        return KAL_SC_NO_FUNCTION;
    }
    // Gets the vector itself, so the module's size is read from words from here on, no longer from
    // codeBytes.
    if (!kal_gpu::guardDeviceAddresses(&words)) {
        say(error, errorSize, "the device addresses of %s cannot be guarded", function);
        return KAL_SC_BAD_RESOURCE;
    }
    // Compares with 0 and so refuses both a higher set and the -1 for words that are not SPIR-V. A
    // pipeline layout made here has set 0 alone; kal_shader_core_flatten_sets is what folds other
    // sets into it.
    if (kal_shader_core_highest_set(code, codeBytes) != 0) {
        say(error, errorSize, "the module reads descriptor sets other than 0");
        return KAL_SC_BAD_RESOURCE;
    }
    const VkDevice d = l.device;
    Compiled c;
    // Releases whatever c holds so far; until the insertion at the end nothing else owns these
    // objects.
    auto fail = [&](const char *what) {
        destroyCompiled(l, c);
        say(error, errorSize, "%s failed", what);
        return KAL_SC_DEVICE_FAILURE;
    };
    if (!kal_sim::makePipelineLayout(layout, layoutCount, pushBytes, VK_SHADER_STAGE_COMPUTE_BIT,
                                     &c.setLayout, &c.pipelineLayout))
        return fail("vkCreatePipelineLayout");
    std::string invalid;
    // Checked before lavapipe sees the module, so that an invalid one gives a message here.
    // vkCreateShaderModule is not required to detect it.
    if (!kal_sim::moduleIsValid(words.data(), words.size(), &invalid)) {
        destroyCompiled(l, c);
        say(error, errorSize, "%s", invalid.c_str());
        return KAL_SC_DEVICE_FAILURE;
    }
    VkShaderModuleCreateInfo smi{};
    smi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    smi.codeSize = words.size() * 4;
    smi.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (l.vkCreateShaderModule(d, &smi, kObjects, &module) != VK_SUCCESS)
        return fail("vkCreateShaderModule");
    VkComputePipelineCreateInfo cpi{};
    cpi.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cpi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpi.stage.module = module;
    /* An entry point runs by its name; a function retargeted runs as the
     * module's entry point ("main", as the compilers of the library name
     * it). */
    cpi.stage.pName = kal_shader_core_entry_named(code, codeBytes, function) ? function : "main";
    cpi.layout = c.pipelineLayout;
    const VkResult made =
        l.vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpi, kObjects, &c.pipeline);
    // A pipeline does not need its shader module once created, so the module goes on success and
    // on failure alike.
    l.vkDestroyShaderModule(d, module, kObjects);
    if (made != VK_SUCCESS) {
        // Makes sure that destroyCompiled does not destroy a handle from the failed call.
        c.pipeline = VK_NULL_HANDLE;
        return fail("vkCreateComputePipelines");
    }
    // Makes room for the new entry once it has compiled. The scan for the smallest lastRun is
    // linear, which is cheap for at most 64 entries.
    if (gCompiled.size() >= kCompiledLimit) {
        auto oldest = gCompiled.begin();
        for (auto it = gCompiled.begin(); it != gCompiled.end(); ++it)
            if (it->second.lastRun < oldest->second.lastRun)
                oldest = it;
        destroyCompiled(l, oldest->second);
        gCompiled.erase(oldest);
    }
    // c is copied into the map, handles and all, so the entry owns them now and the local must not
    // destroy them; it has no destructor that would.
    c.lastRun = ++gRuns;
    *out = &gCompiled.emplace(std::move(key), c).first->second;
    return KAL_SC_OK;
}

/* One run of a compiled program with its set: the set made for the
 * resources, the texels uploaded, the dispatch, what the program wrote
 * read back. */
int32_t dispatch(Lavapipe &l, kal_sim::ResourceSet &set, const Compiled &compiled,
                 const kalScBinding *layout, uint32_t layoutCount, const kalScResource *resources,
                 uint32_t resourceCount, uint32_t gx, uint32_t gy, uint32_t gz, char *error,
                 size_t errorSize) {
    // The layouts come from the compiled program, so the set of the last run fits as long as the
    // caller passes the entry's own set.
    const int32_t made =
        set.make(layout, layoutCount, resources, resourceCount, VK_SHADER_STAGE_COMPUTE_BIT,
                 compiled.setLayout, compiled.pipelineLayout, error, errorSize);
    if (made != KAL_SC_OK)
        return made;
    const VkDevice d = l.device;
    auto fail = [&](const char *what) {
        say(error, errorSize, "%s failed", what);
        return KAL_SC_DEVICE_FAILURE;
    };
    // Pool and command buffer are made on the first run and then kept. Later runs reset the pool,
    // which is allowed because each run waits for the queue before it ends and so the buffer is
    // not pending.
    if (l.runPool == VK_NULL_HANDLE) {
        VkCommandPoolCreateInfo cpci{};
        cpci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        if (l.vkCreateCommandPool(d, &cpci, nullptr, &l.runPool) != VK_SUCCESS) {
            l.runPool = VK_NULL_HANDLE;
            return fail("vkCreateCommandPool");
        }
        VkCommandBufferAllocateInfo cbai{};
        cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cbai.commandPool = l.runPool;
        cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cbai.commandBufferCount = 1;
        if (l.vkAllocateCommandBuffers(d, &cbai, &l.runCommands) != VK_SUCCESS) {
            // Without its command buffer the pool is useless, so both are undone. The next run
            // then starts from the beginning and does not take the reset branch with a null
            // command buffer.
            l.vkDestroyCommandPool(d, l.runPool, nullptr);
            l.runPool = VK_NULL_HANDLE;
            return fail("vkAllocateCommandBuffers");
        }
    } else if (l.vkResetCommandPool(d, l.runPool, 0) != VK_SUCCESS) {
        return fail("vkResetCommandPool");
    }
    const VkCommandBuffer cb = l.runCommands;
    /* Command buffers made by an ICD outside a loader carry the ICD's own
     * dispatch: nothing to set. */
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    if (l.vkBeginCommandBuffer(cb, &bi) != VK_SUCCESS)
        return fail("vkBeginCommandBuffer");
    // The order matters: uploads and their barriers ahead of the dispatch, pipeline and set bound
    // before it, and the copies back after it.
    set.recordUploads(cb);
    l.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, compiled.pipeline);
    set.recordBind(cb, VK_PIPELINE_BIND_POINT_COMPUTE);
    l.vkCmdDispatch(cb, gx, gy, gz);
    set.recordDownloads(cb);
    if (l.vkEndCommandBuffer(cb) != VK_SUCCESS)
        return fail("vkEndCommandBuffer");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    // No fence is used; waiting for the idle queue is enough because the mutex keeps other runs
    // from submitting meanwhile.
    if (l.vkQueueSubmit(l.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS ||
        l.vkQueueWaitIdle(l.queue) != VK_SUCCESS)
        return fail("the dispatch");
    // The wait above is what makes the mapped results complete.
    return set.readBack(error, errorSize);
}

// The body of a run, with gMutex held and the device ready. Settles the layout and the
// push-constant size, gets the compiled program and dispatches it with the program's own resource
// set.
int32_t runLocked(Lavapipe &l, uint32_t program, const uint32_t *code, size_t codeBytes,
                  const char *function, const kalScBinding *layout, uint32_t layoutCount,
                  const kalScResource *resources, uint32_t resourceCount, uint32_t gx, uint32_t gy,
                  uint32_t gz, char *error, size_t errorSize) {
    if (code == nullptr || function == nullptr) {
        say(error, errorSize, "the module has no function %s",
            function != nullptr ? function : "(none)");
        return KAL_SC_NO_FUNCTION;
    }
    // Holds a derived layout for the rest of the call, since layout is then pointed at its data.
    std::vector<kalScBinding> parsed;
    if (layout == nullptr) {
        // Called twice: with no room it returns the number of bindings, and the second call fills
        // them. A negative count means the words are not SPIR-V.
        const int32_t count = kal_shader_core_layout(code, codeBytes, nullptr, 0);
        if (count < 0) {
            say(error, errorSize, "the module is not SPIR-V");
            return KAL_SC_NO_FUNCTION;
        }
        parsed.resize(static_cast<size_t>(count));
        kal_shader_core_layout(code, codeBytes, parsed.data(), static_cast<uint32_t>(count));
        layout = parsed.data();
        layoutCount = static_cast<uint32_t>(count);
    }
    /* Push constants the set cannot bind are refused by the set; the
     * program is compiled only for those it can. */
    uint32_t pushBytes = 0;
    // Uses the same conditions as ResourceSet::make, and the last match wins in both. The size is
    // part of the cache key, so a program run with 16 and with 32 bytes is compiled twice.
    for (uint32_t r = 0; r < resourceCount; ++r)
        if (resources[r].binding == KAL_SC_PUSH_BINDING && resources[r].data != nullptr &&
            resources[r].bytes <= KAL_SC_PUSH_BYTES && resources[r].bytes % 4 == 0)
            pushBytes = resources[r].bytes;
    Compiled *compiled = nullptr;
    const int32_t st = compiledProgram(l, program, code, codeBytes, function, layout, layoutCount,
                                       pushBytes, &compiled, error, errorSize);
    if (st != KAL_SC_OK)
        return st;
    /* The set of the program's last run serves again; a run that fails
     * drops it, so that the next one starts from new objects. */
    if (compiled->resources == nullptr)
        compiled->resources = std::make_shared<kal_sim::ResourceSet>();
    // The reference stays valid through the dispatch, because nothing is evicted between here and
    // its end.
    kal_sim::ResourceSet &set = *compiled->resources;
    const int32_t st2 = dispatch(l, set, *compiled, layout, layoutCount, resources, resourceCount,
                                 gx, gy, gz, error, errorSize);
    if (st2 != KAL_SC_OK)
        compiled->resources.reset();
    return st2;
}

} // namespace

// Size of one packed texel, or 0 for a format outside kFormats. Callers take 0 as a format that
// cannot be bound.
extern "C" uint32_t kal_shader_core_texel_bytes(uint32_t vkFormat) {
    for (const Format &f : kFormats)
        if (static_cast<uint32_t>(f.format) == vkFormat)
            return f.bytes;
    return 0;
}

// Tells whether the module has an entry point of exactly this name. Returns 0 also for null
// arguments and for words that are not well-formed SPIR-V, so 0 alone does not prove the module
// valid.
extern "C" int kal_shader_core_entry_named(const uint32_t *code, size_t codeBytes,
                                           const char *function) {
    const size_t n = codeBytes / 4;
    if (code == nullptr || function == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return 0;
    for (size_t i = kHeaderWords; i < n;) {
        // The first word of an instruction has its length in words in the upper half and its
        // opcode in the lower. 0x0004002B is an instruction of 4 words with opcode 43, OpConstant.
        // The SPIR-V walks in this program step through modules this way.
        const uint32_t count = code[i] >> spv::WordCountShift;
        // A length of 0 would keep the loop on the same word for good, and one beyond the module's
        // end would lead reads outside it.
        if (count == 0 || i + count > n)
            return 0;
        // An entry point has its execution model in word 1, its function in word 2 and its name
        // from word 3 on.
        if ((code[i] & spv::OpCodeMask) == spv::OpEntryPoint && count >= 4 &&
            literal(code + i, 3, count) == function)
            return 1;
        i += count;
    }
    return 0;
}

// Copies the module to out and, if function is not an entry point already, makes the module's
// entry points run it. out needs room for codeBytes / 4 words and must not overlap code. Fails
// when neither an entry point nor a debug name matches.
extern "C" int32_t kal_shader_core_retarget(const uint32_t *code, size_t codeBytes,
                                            const char *function, uint32_t *out) {
    const size_t n = codeBytes / 4;
    if (code == nullptr || function == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return KAL_SC_NO_FUNCTION;
    std::memcpy(out, code, n * 4);
    // A function's debug name ends in an opening parenthesis here, except for main: "blur" is
    // looked up as "blur(". The comparison covers the whole name, so "blur2(" does not match.
    const std::string wanted =
        std::string(function) == "main" ? "main" : std::string(function) + "(";
    /* An entry point of the name is run as the module stands, by its own
     * name (a module may hold several); a function the source names is
     * found by its debug name, and the module's entry point moved to it. */
    uint32_t target = 0;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        const uint32_t op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > n)
            return KAL_SC_NO_FUNCTION;
        /* The whole stream is walked, so the second pass meets only
         * instructions of known length. */
        if (target == 0 && op == spv::OpName && count >= 3 && literal(code + i, 2, count) == wanted)
            target = code[i + 1];
        i += count;
    }
    // The copy made above is the result; the pipeline then selects the entry point by its own
    // name.
    if (kal_shader_core_entry_named(code, codeBytes, function))
        return KAL_SC_OK;
    if (target == 0)
        return KAL_SC_NO_FUNCTION;
    bool entry = false;
    // No length checks in this pass: the first one walked the same words to the end.
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        const uint32_t op = code[i] & spv::OpCodeMask;
        if (op == spv::OpEntryPoint && count >= 3) {
            // Word 2 of an entry point is its function's id. Its name stays, which is why
            // compiledProgram starts such a module by "main".
            out[i + 2] = target;
            entry = true;
        } else if ((op == spv::OpExecutionMode || op == spv::OpExecutionModeId) && count >= 3) {
            // Execution modes, such as the workgroup size, name the function of their entry point.
            // They have to move with it, or they would refer to a function that is no entry point.
            out[i + 1] = target;
        }
        i += count;
    }
    // Without an entry point there is nothing to redirect, even when the function exists.
    return entry ? KAL_SC_OK : KAL_SC_NO_FUNCTION;
}

namespace {

/* Each decorated variable's set and the words holding its set and binding
 * numbers; false for words that are not SPIR-V. */
struct SetDecorations {
    // Set number by variable id. A variable without a set decoration is missing here, and users
    // count it as set 0.
    std::map<uint32_t, uint32_t> set;
    // Positions in the module, not values, so kal_shader_core_flatten_sets can write the new
    // numbers in place.
    std::map<uint32_t, size_t> setWord, bindingWord;
};
// On false the maps may be partly filled, so callers leave without using them.
bool setDecorations(const uint32_t *code, size_t n, SetDecorations *out) {
    if (code == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return false;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        if (count == 0 || i + count > n)
            return false;
        // The words are the target's id, the decoration and its value, at 1, 2 and 3.
        if ((code[i] & spv::OpCodeMask) == spv::OpDecorate && count >= 4) {
            if (code[i + 2] == spv::DecorationDescriptorSet) {
                out->set[code[i + 1]] = code[i + 3];
                out->setWord[code[i + 1]] = i + 3;
            } else if (code[i + 2] == spv::DecorationBinding) {
                out->bindingWord[code[i + 1]] = i + 3;
            }
        }
        i += count;
    }
    return true;
}

} // namespace

// Rewrites the module in place so that all its descriptors lie in set 0, with each pair of set and
// binding mapped to one binding number. Returns -1 for words that are not SPIR-V and
// KAL_SC_BAD_RESOURCE when a number does not fit. Running it again changes nothing, as the sets
// are 0 by then.
extern "C" int32_t kal_shader_core_flatten_sets(uint32_t *code, size_t codeBytes) {
    const size_t n = codeBytes / 4;
    SetDecorations d;
    if (!setDecorations(code, n, &d))
        return -1;
    // This pass checks and writes nothing, so a refused module keeps its original words.
    for (const auto &b : d.bindingWord) {
        const auto s = d.set.find(b.first);
        const uint32_t set = s != d.set.end() ? s->second : 0u;
        // Bindings of the higher sets must stay below the stride, or they would run into the range
        // of the next set. Those of set 0 are not checked here, since they keep their numbers.
        if (set >= KAL_SC_SETS || (set != 0 && code[b.second] >= KAL_SC_SET_STRIDE))
            return KAL_SC_BAD_RESOURCE;
    }
    // Has to come before the sets are cleared in spirit only: it takes the set numbers from the
    // map d, so the order against the last loop does not change the result.
    for (const auto &b : d.bindingWord) {
        const auto s = d.set.find(b.first);
        if (s != d.set.end() && s->second != 0)
            code[b.second] = KAL_SC_SET_BINDING(s->second, code[b.second]);
    }
    for (const auto &s : d.setWord)
        code[s.second] = 0;
    return KAL_SC_OK;
}

// Finds out whether a run of the function could bind what it uses, and explains in why what stands
// in the way. It creates nothing and needs no device, so it can be asked ahead of a run.
extern "C" int32_t kal_shader_core_check(const uint32_t *code, size_t codeBytes,
                                         const char *function, char *why, size_t whySize) {
    const size_t n = codeBytes / 4;
    SetDecorations d;
    if (function == nullptr || !setDecorations(code, n, &d)) {
        say(why, whySize, "the module is not SPIR-V");
        return KAL_SC_NO_FUNCTION;
    }
    std::vector<uint32_t> used(KAL_SC_MAX_BINDINGS);
    // The return value counts all used bindings, also those beyond the room given, so the list may
    // be shorter than the count. The comparison further down refuses that case before the list is
    // used.
    const int32_t usedCount =
        kal_shader_core_used_bindings(code, codeBytes, function, used.data(), KAL_SC_MAX_BINDINGS);
    if (usedCount < 0) {
        say(why, whySize, "the module has no function %s", function);
        return KAL_SC_NO_FUNCTION;
    }
    // Covers the decorated variables of the whole module, used by the function or not. Sets that
    // kal_shader_core_flatten_sets could fold are already 0 at this point if it ran first.
    for (const auto &s : d.set)
        if (s.second != 0) {
            const auto b = d.bindingWord.find(s.first);
            say(why, whySize,
                "binding %u of descriptor set %u: the shader core binds sets below %u with "
                "bindings below %u",
                b != d.bindingWord.end() ? code[b->second] : 0u, s.second, KAL_SC_SETS,
                KAL_SC_SET_STRIDE);
            return KAL_SC_BAD_RESOURCE;
        }
    if (usedCount > static_cast<int32_t>(KAL_SC_MAX_BINDINGS)) {
        say(why, whySize, "%s uses %d bindings; the shader core binds %u", function, usedCount,
            KAL_SC_MAX_BINDINGS);
        return KAL_SC_BAD_RESOURCE;
    }
    used.resize(static_cast<size_t>(usedCount));
    std::vector<kalScBinding> layout(KAL_SC_MAX_BINDINGS);
    const int32_t declared =
        kal_shader_core_layout(code, codeBytes, layout.data(), KAL_SC_MAX_BINDINGS);
    // The layout function may return -1, or more than it had room for; clamping to 0 and the
    // maximum leaves exactly the entries it wrote.
    layout.resize(
        static_cast<size_t>(std::max(0, std::min<int32_t>(declared, KAL_SC_MAX_BINDINGS))));
    // Only bindings the function reaches are tested, so an unsupported declaration elsewhere in
    // the module does no harm.
    for (uint32_t b : used) {
        const auto l = std::find_if(layout.begin(), layout.end(),
                                    [&](const kalScBinding &x) { return x.binding == b; });
        // The layout leaves out variables of kinds it cannot map, so a used binding that is
        // missing from it cannot be bound.
        if (l == layout.end()) {
            say(why, whySize, "%s: binding %u is of a kind the shader core cannot bind", function,
                b);
            return KAL_SC_BAD_RESOURCE;
        }
        if (elementsOf(*l) > KAL_SC_MAX_ELEMENTS) {
            say(why, whySize,
                "%s: binding %u is an array of %u descriptors; the shader core "
                "binds at most %u",
                function, b, l->count, KAL_SC_MAX_ELEMENTS);
            return KAL_SC_BAD_RESOURCE;
        }
    }
    // The block is measured only when the function reaches it; a large block used by another
    // function is no obstacle.
    if (kal_shader_core_reads_push(code, codeBytes, function) == 1) {
        const int32_t bytes = kal_shader_core_push_bytes(code, codeBytes);
        // A negative size is the answer for a block whose size exceeds 31 bits.
        if (bytes < 0 || bytes > static_cast<int32_t>(KAL_SC_PUSH_BYTES)) {
            say(why, whySize, "%s: a push-constant block of %d bytes; the shader core holds %u",
                function, bytes, KAL_SC_PUSH_BYTES);
            return KAL_SC_BAD_RESOURCE;
        }
    }
    return KAL_SC_OK;
}

// Turns subpass inputs into 2D images read at the fragment's own position. A first pass collects
// ids, a second writes the changed module. Returns the number of words written, which can exceed
// the input's, or -1 for words that are not SPIR-V; capacity is counted in words.
// KAL_SC_BAD_RESOURCE reports multisampled inputs, too little room, or a module without a place
// for the new declarations.
extern "C" int32_t kal_shader_core_lower_subpass_inputs(const uint32_t *code, size_t codeBytes,
                                                        uint32_t *out, size_t capacity) {
    const size_t n = codeBytes / 4;
    if (code == nullptr || out == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return -1;
    /* What the module has: its subpass input types and the values loaded
     * from them, the types the fragment position needs, and a variable of
     * the fragment position. */
    std::set<uint32_t> subpassTypes, subpassValues;
    // Ids of declarations that can be reused, 0 while not found, as 0 is no valid id. Reuse is
    // needed, not just thrifty: SPIR-V forbids declaring the same scalar or vector type twice.
    uint32_t f32 = 0, i32 = 0, v4f = 0, v2f = 0, v2i = 0, inputV4f = 0, fragCoord = 0;
    bool readsWithoutFormat = false;
    // Filled from the decorations, which stand before the variables in a module, so one pass can
    // tell which input variable is the fragment position.
    std::map<uint32_t, uint32_t> builtIn;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > n)
            return -1;
        const uint32_t *w = code + i;
        // Word 3 of an image type is its dimensionality and word 6 its multisampling flag.
        if (op == spv::OpTypeImage && count >= 9 && w[3] == spv::DimSubpassData) {
            if (w[6] != 0)
                return KAL_SC_BAD_RESOURCE; /* multisampled */
            subpassTypes.insert(w[1]);
        } else if (op == spv::OpLoad && count >= 4 && subpassTypes.count(w[1]) != 0) {
            subpassValues.insert(w[2]);
        } else if (op == spv::OpTypeFloat && count >= 3 && w[2] == 32) {
            f32 = w[1];
        } else if (op == spv::OpTypeInt && count >= 4 && w[2] == 32 && w[3] == 1) {
            i32 = w[1];
        } else if (op == spv::OpTypeVector && count >= 4) {
            // Vectors follow their component type in a module, so f32 or i32 is known by now if
            // the vector uses it.
            if (w[2] == f32 && f32 != 0 && w[3] == 4)
                v4f = w[1];
            else if (w[2] == f32 && f32 != 0 && w[3] == 2)
                v2f = w[1];
            else if (w[2] == i32 && i32 != 0 && w[3] == 2)
                v2i = w[1];
        } else if (op == spv::OpTypePointer && count >= 4 && w[2] == spv::StorageClassInput &&
                   w[3] == v4f && v4f != 0) {
            inputV4f = w[1];
        } else if (op == spv::OpDecorate && count >= 4 && w[2] == spv::DecorationBuiltIn) {
            builtIn[w[1]] = w[3];
        } else if (op == spv::OpVariable && count >= 4 && w[3] == spv::StorageClassInput &&
                   w[1] == inputV4f && inputV4f != 0) {
            const auto b = builtIn.find(w[2]);
            if (b != builtIn.end() && b->second == spv::BuiltInFragCoord)
                fragCoord = w[2];
        } else if (op == spv::OpCapability && count >= 2 &&
                   w[1] == spv::CapabilityStorageImageReadWithoutFormat) {
            readsWithoutFormat = true;
        }
        i += count;
    }
    std::vector<uint32_t> o(code, code + kHeaderWords);
    // Nothing to lower: the words are copied unchanged.
    if (subpassTypes.empty()) {
        if (capacity < n)
            return KAL_SC_BAD_RESOURCE;
        std::copy(code, code + n, out);
        return static_cast<int32_t>(n);
    }
    // Word 3 of the header is the bound, greater than each id in use. New ids are taken from it
    // upwards, and the final value is written back at the end.
    uint32_t bound = code[3];
    // Gives an id to a declaration that was not found, and returns true for exactly those, so the
    // second pass knows which ones to write.
    auto fresh = [&](uint32_t *id) {
        const bool made = *id == 0;
        if (made)
            *id = bound++;
        return made;
    };
    const bool newF32 = fresh(&f32), newI32 = fresh(&i32), newV4f = fresh(&v4f),
               newV2f = fresh(&v2f), newV2i = fresh(&v2i), newPtr = fresh(&inputV4f),
               newVar = fresh(&fragCoord);
    // Appends one instruction given as opcode and operands. The length comes from the list, opcode
    // included: a float type with id and width is 3 words, and its first word is 3 << 16 | 22.
    auto put = [&](std::initializer_list<uint32_t> words) {
        o.push_back(static_cast<uint32_t>(words.size()) << spv::WordCountShift | *words.begin());
        o.insert(o.end(), words.begin() + 1, words.end());
    };
    // Mark the two insertion points, before the first decoration and before the first function, so
    // that each insertion happens once.
    bool decorated = false, typed = false;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        const uint32_t *w = code + i;
        // Advanced before the cases below, because many of them leave with continue. w still
        // points at the current instruction.
        i += count;
        // The capability for input attachments is replaced by the one for reading images whose
        // format is not declared. If the module has that already, the old one is just dropped.
        if (op == spv::OpCapability && count >= 2 && w[1] == spv::CapabilityInputAttachment) {
            if (!readsWithoutFormat)
                put({spv::OpCapability, spv::CapabilityStorageImageReadWithoutFormat});
            readsWithoutFormat = true;
            continue;
        }
        if (op == spv::OpEntryPoint && count >= 4 && w[1] == spv::ExecutionModelFragment &&
            newVar) {
            // An entry point must list the input variables it uses. The ids of its interface end
            // the instruction, so the new variable is appended and the length raised by one.
            o.push_back((count + 1) << spv::WordCountShift | op);
            o.insert(o.end(), w + 1, w + count);
            o.push_back(fragCoord);
            continue;
        }
        // Decorations have a section of their own, and writing ahead of the first one stays inside
        // it.
        if (op == spv::OpDecorate && !decorated) {
            decorated = true;
            if (newVar)
                put({spv::OpDecorate, fragCoord, spv::DecorationBuiltIn, spv::BuiltInFragCoord});
        }
        // The decoration belongs to subpass inputs, which these variables no longer are.
        if (op == spv::OpDecorate && count >= 3 && w[2] == spv::DecorationInputAttachmentIndex)
            continue;
        // The first function ends the section of types and global variables. The additions go
        // there in order of need: scalars, their vectors, the pointer to the vector, and the
        // variable of that pointer type.
        if (op == spv::OpFunction && !typed) {
            typed = true;
            if (newF32)
                put({spv::OpTypeFloat, f32, 32});
            if (newI32)
                put({spv::OpTypeInt, i32, 32, 1});
            if (newV4f)
                put({spv::OpTypeVector, v4f, f32, 4});
            if (newV2f)
                put({spv::OpTypeVector, v2f, f32, 2});
            if (newV2i)
                put({spv::OpTypeVector, v2i, i32, 2});
            if (newPtr)
                put({spv::OpTypePointer, inputV4f, spv::StorageClassInput, v4f});
            if (newVar)
                put({spv::OpVariable, inputV4f, fragCoord, spv::StorageClassInput});
        }
        if (op == spv::OpTypeImage && subpassTypes.count(w[1]) != 0) {
            o.insert(o.end(), w, w + count);
            // Changes word 3 of the instruction just appended. If it has 9 words and o now holds
            // 109, it starts at 100 and the index is 103.
            o[o.size() - count + 3] = spv::Dim2D;
            continue;
        }
        // Word 3 is the image value and word 4 the coordinate, which for a subpass input is an
        // offset relative to the fragment.
        if (op == spv::OpImageRead && count >= 5 && subpassValues.count(w[3]) != 0) {
            /* The input's offset from the fragment's own texel. */
            const uint32_t position = bound++, xy = bound++, texel = bound++, at = bound++;
            // For a fragment at (10.5, 4.5) the conversion to integers gives (10, 4). An offset of
            // (0, 0) then reads texel (10, 4), and (-1, 0) reads (9, 4).
            put({spv::OpLoad, v4f, position, fragCoord});
            put({spv::OpVectorShuffle, v2f, xy, position, position, 0, 1});
            put({spv::OpConvertFToS, v2i, texel, xy});
            put({spv::OpIAdd, v2i, at, texel, w[4]});
            // Keeps the original result id w[2], so later instructions that use the value need no
            // change.
            put({spv::OpImageRead, w[1], w[2], w[3], at});
            continue;
        }
        o.insert(o.end(), w, w + count);
    }
    if (!decorated || !typed)
        return KAL_SC_BAD_RESOURCE; /* no place for the fragment position */
    // Written after the loop, since each lowered read took four more ids.
    o[3] = bound;
    if (o.size() > capacity)
        return KAL_SC_BAD_RESOURCE;
    std::copy(o.begin(), o.end(), out);
    return static_cast<int32_t>(o.size());
}

// Replaces loads of the view index by a constant, giving a module for one fixed view. Returns the
// words written, -1 for words that are not SPIR-V, or KAL_SC_BAD_RESOURCE when capacity, counted
// in words, is too small. The variable and its decoration stay in the module.
extern "C" int32_t kal_shader_core_set_view_index(const uint32_t *code, size_t codeBytes,
                                                  uint32_t view, uint32_t *out, size_t capacity) {
    const size_t n = codeBytes / 4;
    if (code == nullptr || out == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return -1;
    /* The variables of the view index, and the types its loads give. */
    std::set<uint32_t> variables;
    // The constant for each result type of such loads, since a module may read the index as signed
    // and as unsigned. The ids are 0 here and handed out after the pass.
    std::map<uint32_t, uint32_t> constantOf;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > n)
            return -1;
        const uint32_t *w = code + i;
        // Decorations come before functions, so the variables are known when the first load is
        // met.
        if (op == spv::OpDecorate && count >= 4 && w[2] == spv::DecorationBuiltIn &&
            w[3] == spv::BuiltInViewIndex)
            variables.insert(w[1]);
        else if (op == spv::OpLoad && count == 4 && variables.count(w[3]) != 0)
            constantOf[w[1]] = 0;
        i += count;
    }
    uint32_t bound = code[3];
    for (auto &c : constantOf)
        c.second = bound++;
    std::vector<uint32_t> o(code, code + kHeaderWords);
    // With no load to replace there is no constant to place, and the module comes out word for
    // word the same.
    bool placed = constantOf.empty();
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift, op = code[i] & spv::OpCodeMask;
        const uint32_t *w = code + i;
        i += count;
        // Constants belong before the first function. This writes one for each type, with the view
        // as its value.
        if (op == spv::OpFunction && !placed) {
            placed = true;
            for (const auto &c : constantOf)
                o.insert(o.end(),
                         {4u << spv::WordCountShift | spv::OpConstant, c.first, c.second, view});
        }
        // The load becomes a copy of the constant under the same result id and type, so its users
        // stay as they are. Both instructions have 4 words.
        if (op == spv::OpLoad && count == 4 && variables.count(w[3]) != 0) {
            o.insert(o.end(),
                     {4u << spv::WordCountShift | spv::OpCopyObject, w[1], w[2], constantOf[w[1]]});
            continue;
        }
        o.insert(o.end(), w, w + count);
    }
    if (!placed)
        return KAL_SC_BAD_RESOURCE; /* loads outside every function */
    o[3] = bound;
    if (o.size() > capacity)
        return KAL_SC_BAD_RESOURCE;
    std::copy(o.begin(), o.end(), out);
    return static_cast<int32_t>(o.size());
}

// The highest descriptor set number the module names, 0 when it names none and -1 for words that
// are not SPIR-V. The value is capped at 0x7FFFFFFF so that a huge number cannot turn negative and
// look like the error.
extern "C" int32_t kal_shader_core_highest_set(const uint32_t *code, size_t codeBytes) {
    SetDecorations d;
    if (!setDecorations(code, codeBytes / 4, &d))
        return -1;
    uint32_t highest = 0;
    for (const auto &s : d.set)
        highest = std::max(highest, s.second);
    return static_cast<int32_t>(std::min<uint32_t>(highest, 0x7FFFFFFFu));
}

// Lists the descriptors a module declares in set 0, in the order of their variables. Returns how
// many there are even when max is smaller, and writes at most max of them; with max 0 it only
// counts and out may be null. -1 means the words are not SPIR-V. Variables of kinds that cannot be
// bound are left out silently.
extern "C" int32_t kal_shader_core_layout(const uint32_t *code, size_t codeBytes, kalScBinding *out,
                                          uint32_t max) {
    const size_t n = codeBytes / 4;
    if (code == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return -1;
    const uint32_t bound = code[3];
    if (bound == 0)
        return -1;
    /* Per id: what it is and its operands. */
    struct Id {
        // What a, b, c and d hold depends on op; the cases of the switch below define it.
        uint32_t op = 0, a = 0, b = 0, c = 0, d = 0;
        // -1 marks a variable without a binding. 64 bits hold that beside the full range of
        // unsigned binding numbers.
        int64_t binding = -1, set = 0;
        bool bufferBlock = false;
    };
    /* Ids in use only: the bound a module declares may be far larger. */
    std::map<uint32_t, Id> ids;
    // In module order, which becomes the order of the output.
    std::vector<uint32_t> variables;
    /* The variable a value is loaded, copied or indexed from, and the
     * (image, sampler) values each sampled image is made of. */
    std::map<uint32_t, uint32_t> variableOf;
    std::vector<std::pair<uint32_t, uint32_t>> combined;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        const uint32_t op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > n)
            return -1;
        const uint32_t *w = code + i;
        // Operands beyond the end of the instruction read as 0, so a short instruction cannot lead
        // into the next one.
        auto at = [&](uint32_t k) { return k < count ? w[k] : 0u; };
        if ((op == spv::OpLoad || op == spv::OpCopyObject || op == spv::OpAccessChain ||
             op == spv::OpInBoundsAccessChain) &&
            count >= 4) {
            // Each step stores the origin, not the step before: for a load from an access chain
            // into variable 7, the chain maps to 7 and so does the load. Values are defined before
            // use, so one lookup is enough.
            const auto from = variableOf.find(at(3));
            variableOf[at(2)] = from != variableOf.end() ? from->second : at(3);
        }
        // Words 3 and 4 are the image and the sampler. They are resolved after the pass, when
        // types and variables are complete.
        if (op == spv::OpSampledImage && count >= 5)
            combined.emplace_back(at(3), at(4));
        // Variables and constants have their type in word 1 and their id in word 2; types have
        // their id in word 1. For other instructions the number does not matter, since the switch
        // ignores them.
        const uint32_t result =
            op == spv::OpVariable || op == spv::OpConstant || op == spv::OpSpecConstant ? at(2)
                                                                                        : at(1);
        // Ids at or above the declared bound are not recorded.
        if (result < bound) {
            /* Decorations come first: keep them, set the rest. */
            Id &id = ids[result];
            // Assigns the operands and leaves binding, set and bufferBlock alone, which the
            // decorations filled earlier.
            auto set = [&](uint32_t a, uint32_t b, uint32_t c) {
                id.op = op;
                id.a = a;
                id.b = b;
                id.c = c;
            };
            switch (op) {
            case spv::OpTypeInt:
                set(at(2), at(3), 0);
                break;
            case spv::OpTypeFloat:
                set(at(2), 0, 0);
                break;
            case spv::OpTypeImage: /* sampled type, dim, sampled (1 sampled, 2 storage), arrayed */
                set(at(2), at(3), at(7));
                id.d = at(5);
                break;
            case spv::OpTypeSampledImage:
            case spv::OpTypeStruct:
                set(at(2), 0, 0);
                break;
            case spv::OpTypeSampler:
                set(0, 0, 0);
                break;
            case spv::OpTypePointer: /* pointee, storage class */
                set(at(3), at(2), 0);
                break;
            case spv::OpTypeArray: /* element type, the constant of its length */
                set(at(2), at(3), 0);
                break;
            case spv::OpConstant:     /* the first word of its value */
            case spv::OpSpecConstant: /* specialised by the back end before */
                set(at(3), 0, 0);
                break;
            case spv::OpVariable: /* pointer type, storage class */
                set(at(1), at(3), 0);
                variables.push_back(result);
                break;
            default:
                break;
            }
        }
        // Decorations are stored under the id they target, which at this point usually has no
        // other entry yet.
        if (op == spv::OpDecorate && at(1) < bound) {
            if (at(2) == spv::DecorationBinding)
                ids[at(1)].binding = at(3);
            else if (at(2) == spv::DecorationDescriptorSet)
                ids[at(1)].set = at(3);
            else if (at(2) == spv::DecorationBufferBlock)
                ids[at(1)].bufferBlock = true;
        }
        i += count;
    }
    // An unknown id gives an empty entry with opcode 0. Chains of lookups over a malformed module
    // thus end in a failed opcode test and add nothing to the map.
    auto get = [&](uint32_t id) -> const Id & {
        static const Id none;
        const auto it = ids.find(id);
        return it != ids.end() ? it->second : none;
    };
    /* A sampler's numeric kind: that of the images a program samples
     * through it (its border colours are integers for integer ones). */
    std::map<uint32_t, uint32_t> samplerNumeric;
    for (const auto &p : combined) {
        const auto image = variableOf.find(p.first), sampler = variableOf.find(p.second);
        if (image == variableOf.end() || sampler == variableOf.end())
            continue;
        // Three steps from the variable: its pointer type, the pointee, and that type's entry. An
        // array of images takes one more, to its element type.
        const Id *type = &get(get(get(image->second).a).a);
        if (type->op == spv::OpTypeArray)
            type = &get(type->a);
        const Id &component = get(type->a);
        // For an integer type b is the signedness. A sampler without an entry counts as float, and
        // one used with several integer images keeps the kind of the last.
        if (type->op == spv::OpTypeImage && component.op == spv::OpTypeInt)
            samplerNumeric[sampler->second] = component.b != 0 ? KAL_SC_SINT : KAL_SC_UINT;
    }
    uint32_t found = 0;
    for (uint32_t v : variables) {
        const Id &var = get(v);
        // Leaves out variables without a binding, such as stage inputs and push constants, and
        // those in other sets.
        if (var.binding < 0 || var.set != 0)
            continue;
        const Id &ptr = get(var.a);
        if (ptr.op != spv::OpTypePointer)
            continue;
        const Id *type = &get(ptr.a);
        kalScBinding b{static_cast<uint32_t>(var.binding), 0, 0, KAL_SC_FLOAT, KAL_SC_LAYERS_NONE};
        /* An array of descriptors of a length known in the module: each
         * element is a descriptor of the element type. A length given by
         * a specialisation constant is the value the module was
         * specialised with; arrays of arrays, and lengths computed from
         * specialisation constants, are not bound. */
        if (type->op == spv::OpTypeArray) {
            const Id &length = get(type->b);
            // A length of 0 cannot be bound. Other opcodes here mean a length computed from
            // constants.
            if ((length.op != spv::OpConstant && length.op != spv::OpSpecConstant) || length.a == 0)
                continue;
            // An array of 4 textures gives count 4 and goes on with the texture's type, as a
            // single texture would.
            b.count = length.a;
            type = &get(type->a);
        }
        if (type->op == spv::OpTypeStruct) {
            /* Storage blocks: the StorageBuffer class, or a BufferBlock
             * struct in the Uniform class (SPIR-V before 1.3). */
            b.kind = ptr.b == spv::StorageClassStorageBuffer || type->bufferBlock
                         ? KAL_SC_STORAGE_BUFFER
                         : KAL_SC_UNIFORM;
        } else if (type->op == spv::OpTypeSampler) {
            b.kind = KAL_SC_SAMPLER;
            const auto numeric = samplerNumeric.find(v);
            if (numeric != samplerNumeric.end())
                b.numeric = numeric->second;
        } else {
            bool sampled = false;
            // A combined image sampler wraps the image type; unwrapping it lets the image tests
            // below serve both.
            if (type->op == spv::OpTypeSampledImage) {
                sampled = true;
                type = &get(type->a);
            }
            if (type->op != spv::OpTypeImage)
                continue;
            // Buffer images become texel buffers, read-only when combined with a sampler or
            // declared as sampled (1), storage otherwise. They are tested first because the kinds
            // below are for true images.
            if (type->b == spv::DimBuffer)
                b.kind = sampled || type->c == 1 ? KAL_SC_UNIFORM_TEXEL : KAL_SC_STORAGE_TEXEL;
            else if (sampled)
                b.kind = KAL_SC_SAMPLED;
            else if (type->c == 2)
                b.kind = KAL_SC_STORAGE;
            else if (type->c == 1)
                b.kind = KAL_SC_SAMPLED_IMAGE;
            else
                continue;
            b.is3D = type->b == spv::Dim3D ? 1u : 0u;
            b.is1D = type->b == spv::Dim1D ? 1u : 0u;
            // The arrayed flag d alone tells a cube from a cube array, and a plain image from an
            // array of them.
            b.layered = type->b == spv::DimCube && type->d != 0 ? KAL_SC_LAYERS_CUBE_ARRAY
                        : type->b == spv::DimCube               ? KAL_SC_LAYERS_CUBE
                        : type->d != 0                          ? KAL_SC_LAYERS_ARRAY
                                                                : KAL_SC_LAYERS_NONE;
            // The type of a sampled component decides which placeholder format and which border
            // colours fit; float is the default set above.
            const Id &component = get(type->a);
            if (component.op == spv::OpTypeInt)
                b.numeric = component.b != 0 ? KAL_SC_SINT : KAL_SC_UINT;
        }
        // Entries past max are counted but not written.
        if (found < max)
            out[found] = b;
        ++found;
    }
    return static_cast<int32_t>(found);
}

namespace {

/* The operands of an instruction inside a function that may be pointers
 * to a module-scope variable: what the memory, atomic and image-pointer
 * instructions read or write through, the arguments of a call, and the
 * pointers copied, selected or merged (variable pointers) or compared. */
void pointerOperands(uint32_t op, const uint32_t *w, uint32_t count, std::vector<uint32_t> *out) {
    // Appends the words from first to last, cut off at the instruction's end, so callers need not
    // check lengths. Ids that are no pointers may be listed as well; reachedVariables keeps just
    // those of module-scope variables.
    auto from = [&](uint32_t first, uint32_t last) {
        for (uint32_t k = first; k < count && k <= last; ++k)
            out->push_back(w[k]);
    };
    switch (op) {
    // Stores have no result, so the pointer is the very first operand.
    case spv::OpStore:
    case spv::OpAtomicStore:
        from(1, 1);
        break;
    // Word 1 is the target and word 2 the source; both are pointers.
    case spv::OpCopyMemory:
    case spv::OpCopyMemorySized:
        from(1, 2);
        break;
    // These have a result type and a result id in words 1 and 2, so the pointer is word 3.
    case spv::OpLoad:
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain:
    case spv::OpPtrAccessChain:
    case spv::OpInBoundsPtrAccessChain:
    case spv::OpImageTexelPointer:
    case spv::OpArrayLength:
    case spv::OpCopyObject:
    case spv::OpAtomicLoad:
    case spv::OpAtomicExchange:
    case spv::OpAtomicCompareExchange:
    case spv::OpAtomicCompareExchangeWeak:
    case spv::OpAtomicIIncrement:
    case spv::OpAtomicIDecrement:
    case spv::OpAtomicIAdd:
    case spv::OpAtomicISub:
    case spv::OpAtomicSMin:
    case spv::OpAtomicUMin:
    case spv::OpAtomicSMax:
    case spv::OpAtomicUMax:
    case spv::OpAtomicAnd:
    case spv::OpAtomicOr:
    case spv::OpAtomicXor:
    case spv::OpAtomicFAddEXT:
    case spv::OpAtomicFMinEXT:
    case spv::OpAtomicFMaxEXT:
        from(3, 3);
        break;
    case spv::OpPtrEqual:
    case spv::OpPtrNotEqual:
    case spv::OpPtrDiff:
        from(3, 4);
        break;
    // Word 3 is the condition; the two values chosen from follow it.
    case spv::OpSelect:
        from(4, 5);
        break;
    // Word 3 is the called function, which reachedVariables records separately, and the arguments
    // run to the end.
    case spv::OpFunctionCall:
        from(4, count);
        break;
    case spv::OpPhi:
        // A phi lists pairs of a value and the block it comes from, so the values are words 3, 5,
        // 7 and so on.
        for (uint32_t k = 3; k < count; k += 2)
            out->push_back(w[k]);
        break;
    default:
        break;
    }
}

/* What a function reaches, directly or through the functions it calls:
 * the module-scope variables it names through pointers, with each
 * variable's set, binding and storage class. False when the module is not
 * SPIR-V or has no such function. */
struct Reached {
    // The variables reached, each once, in the order the walk met them.
    std::vector<uint32_t> variables;
    // By variable id, for the whole module and not just for what was reached; a variable without a
    // decoration has no entry.
    std::map<uint32_t, uint32_t> bindingOf, setOf, storageOf;
};
// One pass notes for each function the ids it names and the functions it calls; then the call
// graph is walked from the wanted function. An access chain names its variable itself, so accesses
// to parts of a variable are found without following the chains.
bool reachedVariables(const uint32_t *code, size_t n, const char *function, Reached *out) {
    if (code == nullptr || function == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return false;
    const std::string wanted =
        std::string(function) == "main" ? std::string("main") : std::string(function) + "(";
    // Keyed by the id of the function the instructions belong to.
    std::map<uint32_t, std::vector<uint32_t>> named, calls;
    // current is the function being read, 0 between functions. It separates module-scope
    // variables, which are recorded in storageOf, from the local ones, which are not.
    uint32_t target = 0, entry = 0, current = 0;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        const uint32_t op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > n)
            return false;
        const uint32_t *w = code + i;
        if (op == spv::OpName && count >= 3 && target == 0 && literal(w, 2, count) == wanted)
            target = w[1];
        else if (op == spv::OpEntryPoint && count >= 4 && entry == 0 &&
                 literal(w, 3, count) == std::string(function))
            entry = w[2];
        else if (op == spv::OpDecorate && count >= 4 && w[2] == spv::DecorationBinding)
            out->bindingOf[w[1]] = w[3];
        else if (op == spv::OpDecorate && count >= 4 && w[2] == spv::DecorationDescriptorSet)
            out->setOf[w[1]] = w[3];
        else if (op == spv::OpVariable && count >= 4 && current == 0)
            out->storageOf[w[2]] = w[3];
        else if (op == spv::OpFunction && count >= 3)
            current = w[2];
        else if (op == spv::OpFunctionEnd)
            current = 0;
        else if (current != 0) {
            // Reached for instructions inside a body that no earlier case took. Decorations and
            // names stand outside functions, so those cases take nothing away from it.
            pointerOperands(op, w, count, &named[current]);
            if (op == spv::OpFunctionCall && count >= 4)
                calls[current].push_back(w[3]);
        }
        i += count;
    }
    /* The entry point of the name comes first; a function the source
     * names is found by its debug name. */
    if (entry != 0)
        target = entry;
    if (target == 0)
        return false;
    // Functions to visit, starting with the wanted one. seen keeps a function called from several
    // places, or recursively, from being visited twice.
    std::vector<uint32_t> todo{target}, seen;
    while (!todo.empty()) {
        const uint32_t f = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), f) != seen.end())
            continue;
        seen.push_back(f);
        // The filter by storageOf drops local variables, temporaries and other ids that
        // pointerOperands listed.
        for (uint32_t v : named[f])
            if (out->storageOf.count(v) != 0 &&
                std::find(out->variables.begin(), out->variables.end(), v) == out->variables.end())
                out->variables.push_back(v);
        for (uint32_t c : calls[f])
            todo.push_back(c);
    }
    return true;
}

} // namespace

// The distinct binding numbers in set 0 that the function reaches. Returns their total even when
// it exceeds max, and writes no more than max. -1 means not SPIR-V or no such function.
extern "C" int32_t kal_shader_core_used_bindings(const uint32_t *code, size_t codeBytes,
                                                 const char *function, uint32_t *bindings,
                                                 uint32_t max) {
    Reached r;
    if (!reachedVariables(code, codeBytes / 4, function, &r))
        return -1;
    std::vector<uint32_t> used;
    for (uint32_t v : r.variables) {
        const auto b = r.bindingOf.find(v);
        // A variable without a set decoration gets 0 from the map's default. Two variables on the
        // same binding are listed once.
        if (b != r.bindingOf.end() && r.setOf[v] == 0 &&
            std::find(used.begin(), used.end(), b->second) == used.end())
            used.push_back(b->second);
    }
    for (size_t k = 0; k < used.size() && k < max; ++k)
        bindings[k] = used[k];
    return static_cast<int32_t>(used.size());
}

// 1 when the function reaches a push-constant variable, 0 when not, and -1 for words that are not
// SPIR-V or a missing function.
extern "C" int32_t kal_shader_core_reads_push(const uint32_t *code, size_t codeBytes,
                                              const char *function) {
    Reached r;
    if (!reachedVariables(code, codeBytes / 4, function, &r))
        return -1;
    return std::any_of(r.variables.begin(), r.variables.end(),
                       [&](uint32_t v) { return r.storageOf[v] == spv::StorageClassPushConstant; })
               ? 1
               : 0;
}

// Size in bytes of the module's push-constant block, 0 without one. -1 stands for words that are
// not SPIR-V and for a size beyond 31 bits.
extern "C" int32_t kal_shader_core_push_bytes(const uint32_t *code, size_t codeBytes) {
    const size_t n = codeBytes / 4;
    if (code == nullptr || n < kHeaderWords || code[0] != spv::MagicNumber)
        return -1;
    struct Type {
        // The opcode, with the words after the result id in operands: operands[0] is word 2 of the
        // instruction.
        uint32_t op = 0;
        std::vector<uint32_t> operands;
    };
    std::map<uint32_t, Type> types;
    std::map<uint32_t, uint32_t> constants;
    // Byte offset of a struct's member, by the struct's id and the member's index.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> offsets; /* (struct, member) */
    std::map<uint32_t, uint32_t> strides;
    uint32_t block = 0;
    for (size_t i = kHeaderWords; i < n;) {
        const uint32_t count = code[i] >> spv::WordCountShift;
        const uint32_t op = code[i] & spv::OpCodeMask;
        if (count == 0 || i + count > n)
            return -1;
        const uint32_t *w = code + i;
        if ((op == spv::OpTypeStruct || op == spv::OpTypePointer || op == spv::OpTypeInt ||
             op == spv::OpTypeFloat || op == spv::OpTypeVector || op == spv::OpTypeMatrix ||
             op == spv::OpTypeArray) &&
            count >= 2)
            types[w[1]] = Type{op, std::vector<uint32_t>(w + 2, w + count)};
        else if (op == spv::OpConstant && count >= 4)
            constants[w[2]] = w[3];
        else if (op == spv::OpMemberDecorate && count >= 5 && w[3] == spv::DecorationOffset)
            offsets[{w[1], w[2]}] = w[4];
        else if (op == 71 && count >= 4 &&
                 (w[2] == spv::DecorationArrayStride || w[2] == spv::DecorationMatrixStride))
            strides[w[1]] = w[3];
        else if (op == spv::OpVariable && count >= 4 && w[3] == spv::StorageClassPushConstant) {
            // A pointer type's operands are its storage class and the type it points to, so
            // operands[1] is the block. Types precede variables, so the lookup finds it.
            const auto ptr = types.find(w[1]);
            if (ptr != types.end() && ptr->second.operands.size() >= 2)
                block = ptr->second.operands[1];
        }
        i += count;
    }
    if (block == 0)
        return 0;
    /* Bytes of a type: scalars and vectors by their width, arrays by their
     * stride, matrices by their columns, structs to their last member,
     * device addresses by their 64 bits. */
    std::function<uint64_t(uint32_t, int)> size = [&](uint32_t id, int depth) -> uint64_t {
        // Unknown ids count as 0 bytes, and the depth limit ends the recursion on a module whose
        // types refer to each other in a circle.
        const auto it = types.find(id);
        if (it == types.end() || depth > 16)
            return 0;
        const Type &t = it->second;
        const std::vector<uint32_t> &o = t.operands;
        switch (t.op) {
        case spv::OpTypeInt:
        case spv::OpTypeFloat:
            // Operand 0 is the width in bits: 32 gives 4 bytes.
            return o.empty() ? 0 : o[0] / 8;
        case spv::OpTypeVector:
        case spv::OpTypeMatrix:
            // Component size times count. A vector of three floats is 12, and a matrix of four
            // columns with 16 bytes each is 64.
            return o.size() < 2 ? 0 : size(o[0], depth + 1) * o[1];
        case spv::OpTypeArray: {
            const auto stride = strides.find(id);
            // A missing operand and a length that is no plain constant both end at
            // constants.end(), and the array then counts as 0 bytes.
            const auto length = o.size() < 2 ? constants.end() : constants.find(o[1]);
            if (length == constants.end())
                return 0;
            // The stride includes the padding between elements: four floats at stride 16 take 64
            // bytes, not 16. The product is formed in 64 bits so that a large length does not
            // wrap.
            return uint64_t{length->second} *
                   (stride != strides.end() ? stride->second : size(o[0], depth + 1));
        }
        case spv::OpTypePointer:
            /* A device address: 64 bits wherever it is stored. */
            return !o.empty() && o[0] == spv::StorageClassPhysicalStorageBuffer ? 8 : 0;
        case spv::OpTypeStruct: {
            uint64_t end = 0;
            for (uint32_t m = 0; m < o.size(); ++m) {
                const auto off = offsets.find({id, m});
                // The end of the member that reaches farthest, whatever their order. A vector of
                // 16 bytes at offset 0 and a float at 16 give max(16, 20) = 20.
                end = std::max(end,
                               (off != offsets.end() ? off->second : 0u) + size(o[m], depth + 1));
            }
            return end;
        }
        default:
            return 0;
        }
    };
    const uint64_t bytes = size(block, 0);
    return bytes > 0x7FFFFFFF ? -1 : static_cast<int32_t>(bytes);
}

// Runs a module that is not registered. The program id 0 tells the cache to identify it by its
// words.
extern "C" int32_t kal_shader_core_run(const uint32_t *code, size_t codeBytes, const char *function,
                                       const kalScBinding *layout, uint32_t layoutCount,
                                       const kalScResource *resources, uint32_t resourceCount,
                                       uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ,
                                       char *error, size_t errorSize) {
    return kal_sim::runComputeProgram(0, code, codeBytes, function, layout, layoutCount, resources,
                                      resourceCount, groupsX, groupsY, groupsZ, error, errorSize);
}

// The number of pipelines in the cache, registered programs and others together.
extern "C" size_t kal_shader_core_testctl_compute_pipelines(void) {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCompiled.size();
}

namespace kal_sim {

// The entry to a compute run. The lock is held from the setup check to the copy back of the
// results, so calls from several threads run one after another. program is the id of a registered
// program or 0. A null layout is derived from the module.
int32_t runComputeProgram(uint32_t program, const uint32_t *code, size_t codeBytes,
                          const char *function, const kalScBinding *layout, uint32_t layoutCount,
                          const kalScResource *resources, uint32_t resourceCount, uint32_t groupsX,
                          uint32_t groupsY, uint32_t groupsZ, char *error, size_t errorSize) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gLvp.tried)
        setUp(gLvp);
    // why holds either the failure of the one setup or the notice that the device was given back.
    if (!gLvp.ready) {
        say(error, errorSize, "%s", gLvp.why.c_str());
        return KAL_SC_NO_DEVICE;
    }
    return runLocked(gLvp, program, code, codeBytes, function, layout, layoutCount, resources,
                     resourceCount, groupsX, groupsY, groupsZ, error, errorSize);
}

// Destroys what the cache holds for a registered program. Id 0 is ignored, since it stands for
// modules cached by their contents.
void forgetComputeProgram(uint32_t program) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Without a device there is nothing to destroy, as tearDown empties the cache before it clears
    // the handle.
    if (program == 0 || gLvp.device == VK_NULL_HANDLE)
        return;
    const std::string prefix = programKey(program);
    // The map is ordered by key, so the entries that start with the prefix lie next to each other
    // from lower_bound on. A program can have several, for its functions, layouts and
    // push-constant sizes.
    for (auto it = gCompiled.lower_bound(prefix);
         it != gCompiled.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        destroyCompiled(gLvp, it->second);
        it = gCompiled.erase(it);
    }
}

// Gives the caller the mutex, already locked, for work on the shared device. The thread must
// release it before calling runComputeProgram or forgetComputeProgram, which lock the same mutex
// and would wait for it without end.
std::unique_lock<std::mutex> lavapipeLock() {
    return std::unique_lock<std::mutex>(gMutex);
}

// Sets the device up if that was not tried and copies out its handles. Takes no lock, so the
// caller has to hold lavapipeLock here and while it uses the queue. On false out is left alone and
// why, which must not be null, gets the reason. The handles stay owned by this code and end with
// tearDown.
bool lavapipeDevice(LavapipeDevice *out, std::string *why) {
    if (!gLvp.tried)
        setUp(gLvp);
    if (!gLvp.ready) {
        *why = gLvp.why;
        return false;
    }
    *out = LavapipeDevice{gLvp.device, gLvp.queue, gLvp.hostMemoryType, gLvp.getDeviceProcAddr,
                          gLvp.stencilExport};
    return true;
}

} // namespace kal_sim
