// Runs one compute shader (SPIR-V) on Mesa's software Vulkan driver
// (lavapipe, package mesa-vulkan-drivers) through the Khronos loader: one
// workgroup over one storage buffer at set 0, binding 0; or draws a small
// area with a vertex and a fragment shader whose fragments write that
// buffer. The test's
// environment points VK_DRIVER_FILES at lavapipe's manifest; when the
// loader, the driver or a call fails, the run fails with the reason (a
// judge that cannot run proves nothing).
#ifndef SHADECOMP_TESTS_CODEGEN_LAVAPIPE_RUNNER_H
#define SHADECOMP_TESTS_CODEGEN_LAVAPIPE_RUNNER_H

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compute_spirv.h"
#include "glslang_tool.h"
#include "kal_lavapipe_alloc.h"

namespace lavapipe {

// Executes SPIR-V on lavapipe and hands the storage words back to the caller. A public run method
// clears the error, has Open load Vulkan and make the device if there is none yet, then goes
// through Dispatch, or DispatchImages for storage images. Those copy the caller's words into a
// mapped buffer, build layout, pipeline and descriptors, submit, wait for the queue and copy the
// results out. Per-run handles sit in Objects or ImageObjects, whose destructors free them on
// success and failure alike. The device, its function pointers and the last plain compute pipeline
// outlive a run, so a Runner's runs must not overlap.
class Runner {
  public:
    // Objects and ImageObjects live inside a single call, so what is left to free here is the kept
    // pipeline, the device, the instance and the loader handle. The runner made by SharedRunner
    // does not come this way, as it is not deleted.
    ~Runner() { Reset(); }

    // A byte range of the data that one descriptor of binding 0 covers.
    struct Range {
        // Both are in bytes, while the data itself is counted in 32-bit words: words 64 to 79 are
        // offset 256, size 64. Dispatch refuses a range that ends beyond the buffer, but the
        // offset alignment is left to the caller.
        size_t offset, size;
    };

    // Dispatches one workgroup of spirv (entry "main") over data in place.
    // With ranges, binding 0 is an array of that many descriptors, each over
    // its range of the one buffer (an array of blocks); offsets must be
    // multiples of the device's storage-buffer offset alignment.
    bool Run(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data, std::string *error,
             const std::vector<Range> &ranges = {}) {
        // The message is kept in a member shared by all runs, so without this a run that succeeds
        // would report the text of an earlier failure. After a success *error is the empty string.
        error_.clear();
        const bool ok = Open() && Dispatch(spirv, data, ranges, nullptr);
        *error = error_;
        // On false, *data still holds what the caller passed in, because the copy back is the last
        // step of Dispatch and comes after everything that can fail.
        return ok;
    }

    // A sampled image with its sampler at set 0, binding 1: texels of four
    // 32-bit words (one for VK_FORMAT_D32_SFLOAT, a depth image), level
    // after level, each level layer after layer (cube faces +x -x +y -y +z
    // -z), rows of width texels.
    struct Texture {
        // The type, the view and the sizes have to agree by Vulkan's rules, as they go into the
        // create infos unchanged: a cube view needs a 2D image with equal width and height and 6
        // layers, a cube array a multiple of 6, and a 3D image uses depth with layers left at 1.
        VkImageType type = VK_IMAGE_TYPE_2D;
        VkImageViewType view = VK_IMAGE_VIEW_TYPE_2D;
        VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
        uint32_t width = 1, height = 1, depth = 1, layers = 1, levels = 1;
        // Must hold the words of all levels and layers without gaps. The staging buffer is made
        // exactly this large, while the copy offsets are worked out from width, height, depth,
        // layers and levels, so the two have to match.
        std::vector<uint32_t> texels;
        // Serves for both magnification and minification; the sampler has no separate setting for
        // them here.
        VkFilter filter = VK_FILTER_NEAREST;
        VkSamplerMipmapMode mip = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        // The modes for the U, V and W coordinates, in that order.
        VkSamplerAddressMode wrap[3] = {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};
        // Turns the sampler into a depth-comparison one. While it is false, compareOp is still
        // passed on but has no effect.
        bool compare = false;
        VkCompareOp compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        // The default upper limit lies far above the level count of a real image, so it does not
        // clamp; lower it to test clamping of the level of detail.
        float minLod = 0.0f, maxLod = 1000.0f;
    };

    // As Run, with texture bound at binding 1.
    bool RunWithTexture(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data,
                        const Texture &texture, std::string *error) {
        error_.clear();
        // The empty range list gives binding 0 one descriptor over the whole buffer. A run with a
        // texture builds its pipeline anew and leaves the kept one as it was.
        const bool ok = Open() && Dispatch(spirv, data, {}, &texture);
        *error = error_;
        return ok;
    }

    // Draws a width x height rectangle (no attachments) with the fragment
    // shader of fragmentSpirv and the vertex shader of vertexSpirv (which
    // covers it: a triangle from gl_VertexIndex 0..2), the storage buffer
    // and texture bound as for RunWithTexture. The fragment shader writes
    // its results to the buffer (fragment stores).
    bool DrawWithTexture(const std::vector<uint32_t> &vertexSpirv,
                         const std::vector<uint32_t> &fragmentSpirv, uint32_t width,
                         uint32_t height, std::vector<uint32_t> *data, const Texture &texture,
                         std::string *error) {
        error_.clear();
        // Draw stores the address of vertexSpirv and copies no words. That holds because the
        // pipeline is made, and the draw finished, before this call returns.
        const Draw draw{&vertexSpirv, width, height};
        const bool ok = Open() && Dispatch(fragmentSpirv, data, {}, &texture, &draw);
        *error = error_;
        return ok;
    }

    // A storage image at set 0, binding 1 + its position: texels in the
    // format's own layout as 32-bit words (wordsPerTexel a texel), layer
    // after layer (cube faces +x -x +y -y +z -z), rows of width texels; a
    // buffer image (view VK_IMAGE_VIEW_TYPE_MAX_ENUM) is a storage texel
    // buffer of width texels. The run leaves the image's final texels here.
    struct StorageImage {
        // There is no level count, since a storage image is made with a single level. For a buffer
        // image just the format and the texels are used; type, height, depth and layers are
        // ignored.
        VkImageType type = VK_IMAGE_TYPE_2D;
        VkImageViewType view = VK_IMAGE_VIEW_TYPE_2D;
        VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
        uint32_t width = 1, height = 1, depth = 1, layers = 1;
        // Input and output in one: a successful run overwrites the words in place and keeps the
        // vector's size. For an image the size must cover width x height x depth x layers texels
        // of the format, because the copies in both directions move the whole image.
        std::vector<uint32_t> texels;
    };

    // As Run, with images bound at bindings 1, 2, ...
    bool RunWithImages(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data,
                       std::vector<StorageImage> *images, std::string *error) {
        // The images pointer must not be null, even for a run without images; an empty vector is
        // fine and leaves binding 0 alone in the layout.
        error_.clear();
        const bool ok = Open() && DispatchImages(spirv, data, images);
        *error = error_;
        return ok;
    }

  private:
// An X-macro list: it is expanded once to declare a member for each name and once in Open to load
// it, so a further instance-level call needs just its name here. vkGetDeviceProcAddr has to stay
// in this list, because the device list below is loaded through it.
#define LAVAPIPE_FUNCTIONS(X)                                                                      \
    X(vkDestroyInstance)                                                                           \
    X(vkEnumeratePhysicalDevices)                                                                  \
    X(vkGetPhysicalDeviceProperties)                                                               \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                    \
    X(vkGetPhysicalDeviceMemoryProperties)                                                         \
    X(vkGetPhysicalDeviceFeatures)                                                                 \
    X(vkCreateDevice)                                                                              \
    X(vkGetDeviceProcAddr)
// Calls on the device, its queue or its command buffers, fetched for the one device in use. A name
// left out here does not compile where it is used, as VK_NO_PROTOTYPES removes the header's own
// declarations.
#define LAVAPIPE_DEVICE_FUNCTIONS(X)                                                               \
    X(vkDestroyDevice)                                                                             \
    X(vkGetDeviceQueue)                                                                            \
    X(vkCreateBuffer)                                                                              \
    X(vkDestroyBuffer)                                                                             \
    X(vkGetBufferMemoryRequirements)                                                               \
    X(vkAllocateMemory)                                                                            \
    X(vkFreeMemory)                                                                                \
    X(vkBindBufferMemory)                                                                          \
    X(vkMapMemory)                                                                                 \
    X(vkCreateShaderModule)                                                                        \
    X(vkDestroyShaderModule)                                                                       \
    X(vkCreateDescriptorSetLayout)                                                                 \
    X(vkDestroyDescriptorSetLayout)                                                                \
    X(vkCreatePipelineLayout)                                                                      \
    X(vkDestroyPipelineLayout)                                                                     \
    X(vkCreateComputePipelines)                                                                    \
    X(vkDestroyPipeline)                                                                           \
    X(vkCreateDescriptorPool)                                                                      \
    X(vkDestroyDescriptorPool)                                                                     \
    X(vkAllocateDescriptorSets)                                                                    \
    X(vkUpdateDescriptorSets)                                                                      \
    X(vkCreateCommandPool)                                                                         \
    X(vkDestroyCommandPool)                                                                        \
    X(vkAllocateCommandBuffers)                                                                    \
    X(vkBeginCommandBuffer)                                                                        \
    X(vkEndCommandBuffer)                                                                          \
    X(vkCmdBindPipeline)                                                                           \
    X(vkCmdBindDescriptorSets)                                                                     \
    X(vkCmdDispatch)                                                                               \
    X(vkCmdPipelineBarrier)                                                                        \
    X(vkQueueSubmit)                                                                               \
    X(vkQueueWaitIdle)                                                                             \
    X(vkCreateImage)                                                                               \
    X(vkDestroyImage)                                                                              \
    X(vkGetImageMemoryRequirements)                                                                \
    X(vkBindImageMemory)                                                                           \
    X(vkCreateImageView)                                                                           \
    X(vkDestroyImageView)                                                                          \
    X(vkCreateSampler)                                                                             \
    X(vkDestroySampler)                                                                            \
    X(vkCmdCopyBufferToImage)                                                                      \
    X(vkCmdCopyImageToBuffer)                                                                      \
    X(vkCreateBufferView)                                                                          \
    X(vkDestroyBufferView)                                                                         \
    X(vkCreateRenderPass)                                                                          \
    X(vkDestroyRenderPass)                                                                         \
    X(vkCreateFramebuffer)                                                                         \
    X(vkDestroyFramebuffer)                                                                        \
    X(vkCreateGraphicsPipelines)                                                                   \
    X(vkCmdBeginRenderPass)                                                                        \
    X(vkCmdEndRenderPass)                                                                          \
    X(vkCmdDraw)
// Makes a member named like the Vulkan function: vkCmdDraw becomes "PFN_vkCmdDraw vkCmdDraw =
// nullptr;". The method bodies can then call it as if it were the ordinary function.
#define LAVAPIPE_MEMBER(name) PFN_##name name = nullptr;
    LAVAPIPE_FUNCTIONS(LAVAPIPE_MEMBER)
    LAVAPIPE_DEVICE_FUNCTIONS(LAVAPIPE_MEMBER)

    void *loader_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    // Index of the queue family of queue_. The command pools must be made for this same family, or
    // their buffers could not be submitted to the queue.
    uint32_t family_ = 0;
    // What Open found out about the device for draws. Compute runs do not need either of them;
    // Dispatch turns a draw down when one is missing.
    bool fragmentStores_ = false, graphics_ = false;
    std::string error_;
    // The objects a run creates (not the device, nor its command pools) are
    // allocated through our callbacks, so one never destroyed is reported by
    // the leak checker instead of hidden among lavapipe's own blocks.
    const VkAllocationCallbacks *const objects_ = kalLavapipeObjectAllocator();

    // A draw instead of a dispatch: the vertex module and the area.
    struct Draw {
        // Borrowed from the caller of DrawWithTexture, not owned.
        const std::vector<uint32_t> *vertex;
        uint32_t width, height;
    };

    // Returns false so that a caller can record the reason and leave in one statement. With a
    // result code the text becomes, for instance, "vkCreateInstance failed: VkResult -3"; with the
    // default VK_SUCCESS it is what alone, for failures that have no Vulkan code.
    bool Fail(const std::string &what, VkResult r = VK_SUCCESS) {
        error_ = what + (r != VK_SUCCESS ? " failed: VkResult " + std::to_string((int)r) : "");
        return false;
    }

    // Brings up the loader, the instance, the physical device, the queue family, the device and
    // the queue in that order, since each step needs handles or function pointers from those
    // before it. It is the first step of the public run methods.
    bool Open() {
        // A later run finds the device already made and returns at once, so the cost of starting
        // lavapipe is paid on the first run.
        if (device_)
            return true;
        loader_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!loader_)
            return Fail("the Vulkan loader (libvulkan.so.1) does not load");
        // The one symbol looked up by name in the library. All other entry points are reached
        // through it, so the program needs no link against the Vulkan loader.
        auto gipa =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader_, "vkGetInstanceProcAddr"));
        // Before an instance exists, Vulkan allows this query with a null instance for a few
        // global functions, vkCreateInstance among them. The instance-level list therefore has to
        // wait until the instance is made.
        auto create =
            gipa ? reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"))
                 : nullptr;
        if (!create)
            return Fail("the loader has no vkCreateInstance");
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ici.pApplicationInfo = &app;
        VkResult r = create(&ici, nullptr, &instance_);
        if (r != VK_SUCCESS)
            return Fail("vkCreateInstance", r);
// Returns from Open at the first function that is missing, naming it with the stringised macro
// argument, for example "no vkCreateDevice". It relies on the local gipa and can be used in this
// method alone.
#define LAVAPIPE_LOAD(name)                                                                        \
    name = reinterpret_cast<PFN_##name>(gipa(instance_, #name));                                   \
    if (!name)                                                                                     \
        return Fail("no " #name);
        LAVAPIPE_FUNCTIONS(LAVAPIPE_LOAD)
        uint32_t count = 1;
        // With room for one handle, a system with several devices answers VK_INCOMPLETE and still
        // writes the first one, which is why that code is accepted below. Just this first device
        // is considered, so the loader has to list lavapipe first.
        r = vkEnumeratePhysicalDevices(instance_, &count, &physical_);
        if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0)
            return Fail("no Vulkan device (is mesa-vulkan-drivers installed?)", r);
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(physical_, &props);
        // Lavapipe gives its device a name containing "llvmpipe". The check keeps a run from being
        // judged by a hardware driver that happens to be installed, whose results could differ.
        if (std::strstr(props.deviceName, "llvmpipe") == nullptr)
            return Fail(std::string("the device is not lavapipe: ") + props.deviceName);
        // A lavapipe draw leaves two small blocks referenced from lavapipe's
        // own data, which it does not free when the loader unloads it with
        // the instance; LeakSanitizer would then report them as leaks of
        // an unknown module (scripts/lavapipe-leak-repro.sh shows it).
        // Kept loaded, the blocks stay reachable and the process's own
        // leaks are the only ones reported.
        if (dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
            return Fail("lavapipe (libvulkan_lvp.so) is not loaded");
        uint32_t families = 0;
        // The usual two calls of Vulkan: the first, with a null array, asks for the count, the
        // second fills an array of that size.
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, nullptr);
        std::vector<VkQueueFamilyProperties> fp(families);
        vkGetPhysicalDeviceQueueFamilyProperties(physical_, &families, fp.data());
        // The count itself stands for "not found", as valid indices end one below it. The loop
        // stops at the first family with compute: with two families of which the second has it,
        // family_ goes from 2 to 1 and the test below passes.
        family_ = families;
        for (uint32_t i = 0; i < families && family_ == families; ++i)
            if (fp[i].queueFlags & VK_QUEUE_COMPUTE_BIT)
                family_ = i;
        if (family_ == families)
            return Fail("no compute queue");
        // The create info keeps just a pointer to this value, so it has to live until
        // vkCreateDevice returns.
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo qci{};
        qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        qci.queueFamilyIndex = family_;
        qci.queueCount = 1;
        qci.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &qci;
        // Fragment shaders of the draw judge write their results to the
        // storage buffer.
        VkPhysicalDeviceFeatures supported{}, enabled{};
        // Asking for a feature the device lacks makes vkCreateDevice fail. Copying the supported
        // value into the request enables it where it exists and still lets plain compute runs work
        // where it does not.
        vkGetPhysicalDeviceFeatures(physical_, &supported);
        enabled.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
        // Storage images of the cube-array kind need the feature enabled.
        enabled.imageCubeArray = supported.imageCubeArray;
        fragmentStores_ = supported.fragmentStoresAndAtomics == VK_TRUE;
        // Tested on the family picked for compute, because dispatches and draws go through the
        // same queue. No other family is searched for graphics.
        graphics_ = (fp[family_].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
        dci.pEnabledFeatures = &enabled;
        if ((r = vkCreateDevice(physical_, &dci, nullptr, &device_)) != VK_SUCCESS)
            return Fail("vkCreateDevice", r);
// Like LAVAPIPE_LOAD, but it asks the device instead of the instance, so it can be expanded only
// after vkCreateDevice has succeeded.
#define LAVAPIPE_LOAD_DEVICE(name)                                                                 \
    name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(device_, #name));                      \
    if (!name)                                                                                     \
        return Fail("no " #name);
        LAVAPIPE_DEVICE_FUNCTIONS(LAVAPIPE_LOAD_DEVICE)
        vkGetDeviceQueue(device_, family_, 0, &queue_);
        return true;
    }

    // The pipeline of the last plain dispatch and what it was made of.
    struct Kept {
        // A full copy of the words, compared word by word in Dispatch. A match therefore means the
        // same module, and the caller may change or free its own vector between runs.
        std::vector<uint32_t> spirv;
        // Part of the key besides the words, because the descriptor count of binding 0 is fixed in
        // the set layout: the same module run with 1 and then with 3 ranges needs a new layout and
        // pipeline. Offsets and sizes of the ranges are not part of it; they are written afresh
        // for each run.
        uint32_t descriptors = 0;
        VkShaderModule module = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    } kept_;

    // Needs a live device, as the destroy calls go through it. Clearing the struct at the end
    // makes a second call harmless and gives Dispatch null handles to swap into its Objects.
    void ReleaseKept() {
        if (kept_.pipeline)
            vkDestroyPipeline(device_, kept_.pipeline, objects_);
        if (kept_.layout)
            vkDestroyPipelineLayout(device_, kept_.layout, objects_);
        if (kept_.setLayout)
            vkDestroyDescriptorSetLayout(device_, kept_.setLayout, objects_);
        if (kept_.module)
            vkDestroyShaderModule(device_, kept_.module, objects_);
        kept_ = Kept();
    }

    // Works from the inside out: the pipeline objects belong to the device, the device to the
    // instance, and the code of both comes from the loaded library, so dlclose must be last. The
    // tests on the handles let it run after an Open that stopped half way, or that was not called
    // at all.
    void Reset() {
        if (device_)
            ReleaseKept();
        // The null allocator matches the one given to vkCreateDevice; Vulkan requires create and
        // destroy to use compatible callbacks.
        if (device_)
            vkDestroyDevice(device_, nullptr);
        if (instance_)
            vkDestroyInstance(instance_, nullptr);
        if (loader_)
            dlclose(loader_);
        device_ = VK_NULL_HANDLE;
        instance_ = VK_NULL_HANDLE;
        loader_ = nullptr;
    }

    // Every object of one dispatch, destroyed in reverse order.
    struct Objects {
        // The owner supplies the device, the function pointers and the allocator for the
        // destructor, so it has to outlive this object. That holds for the locals of Dispatch and
        // DispatchImages.
        explicit Objects(Runner *owner) : r(owner) {}
        Runner *r;
        // All handles start out null and are filled in as the objects are made. The destructor
        // skips the null ones, so a method may return at any point of the setup and what exists by
        // then is freed.
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkShaderModule module = VK_NULL_HANDLE;
        VkShaderModule vertexModule = VK_NULL_HANDLE;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkCommandPool commands = VK_NULL_HANDLE;
        VkBuffer staging = VK_NULL_HANDLE;
        VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;
        // Views go before their image, and images and buffers before the memory they are bound to.
        // The GPU must be done with them: after a successful submit the callers wait for the queue
        // to become idle before they leave.
        ~Objects() {
            VkDevice d = r->device_;
            if (sampler)
                r->vkDestroySampler(d, sampler, r->objects_);
            if (view)
                r->vkDestroyImageView(d, view, r->objects_);
            if (image)
                r->vkDestroyImage(d, image, r->objects_);
            if (imageMemory)
                r->vkFreeMemory(d, imageMemory, r->objects_);
            if (staging)
                r->vkDestroyBuffer(d, staging, r->objects_);
            if (stagingMemory)
                r->vkFreeMemory(d, stagingMemory, r->objects_);
            // The pool was created with a null allocator, unlike its neighbours, and so must be
            // destroyed with one. Its command buffer is freed along with it.
            if (commands)
                r->vkDestroyCommandPool(d, commands, nullptr);
            if (pool)
                r->vkDestroyDescriptorPool(d, pool, r->objects_);
            if (pipeline)
                r->vkDestroyPipeline(d, pipeline, r->objects_);
            if (layout)
                r->vkDestroyPipelineLayout(d, layout, r->objects_);
            if (setLayout)
                r->vkDestroyDescriptorSetLayout(d, setLayout, r->objects_);
            if (framebuffer)
                r->vkDestroyFramebuffer(d, framebuffer, r->objects_);
            if (renderPass)
                r->vkDestroyRenderPass(d, renderPass, r->objects_);
            if (vertexModule)
                r->vkDestroyShaderModule(d, vertexModule, r->objects_);
            if (module)
                r->vkDestroyShaderModule(d, module, r->objects_);
            if (buffer)
                r->vkDestroyBuffer(d, buffer, r->objects_);
            // The memory is still mapped at this point; freeing it also ends the mapping, so there
            // is no separate unmap.
            if (memory)
                r->vkFreeMemory(d, memory, r->objects_);
        }
    };

    // A host-visible coherent memory type of bits; false when none.
    bool HostMemory(uint32_t bits, VkMemoryPropertyFlags want, uint32_t *type) {
        VkPhysicalDeviceMemoryProperties mp;
        vkGetPhysicalDeviceMemoryProperties(physical_, &mp);
        // Takes the first type that is allowed by bits and has all the flags of want. With bits 6
        // (types 1 and 2) and flags that only type 2 offers, it yields 2. A want of 0 demands
        // nothing and gives the first allowed type, which is how the images ask for memory.
        for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want) {
                *type = i;
                return true;
            }
        return false;
    }

    // A mapped host-visible buffer holding words.
    bool MappedBuffer(VkBufferUsageFlags usage, const void *words, VkDeviceSize size,
                      VkBuffer *buffer, VkDeviceMemory *memory, void **mapped) {
        // The handles are written straight into the caller's owner struct, so a failure half way
        // leaves nothing for this method to free. The size must not be 0, as Vulkan has no empty
        // buffers; callers thus need at least one word of data.
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = size;
        bci.usage = usage;
        VkResult r = vkCreateBuffer(device_, &bci, objects_, buffer);
        if (r != VK_SUCCESS)
            return Fail("vkCreateBuffer", r);
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device_, *buffer, &req);
        uint32_t type = 0;
        // Coherent memory spares explicit flushes and invalidations: what the memcpy below writes
        // is seen by work submitted later. Results going the other way still need the barrier to
        // the host stage that the dispatch methods record.
        if (!HostMemory(req.memoryTypeBits,
                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        &type))
            return Fail("no host-visible coherent memory");
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // The size the driver asks for, which may be larger than the buffer's because of
        // alignment.
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = type;
        if ((r = vkAllocateMemory(device_, &mai, objects_, memory)) != VK_SUCCESS)
            return Fail("vkAllocateMemory", r);
        if ((r = vkBindBufferMemory(device_, *buffer, *memory, 0)) != VK_SUCCESS)
            return Fail("vkBindBufferMemory", r);
        if ((r = vkMapMemory(device_, *memory, 0, size, 0, mapped)) != VK_SUCCESS)
            return Fail("vkMapMemory", r);
        // The mapping stays open after this, and the caller reads the results through the same
        // pointer once the queue is idle.
        std::memcpy(*mapped, words, size);
        return true;
    }

    // D32_SFLOAT is the one format treated as depth; any other is taken as colour. View, barriers
    // and copies must name the same aspect, so all of them ask here.
    static VkImageAspectFlags Aspect(const Texture &t) {
        return t.format == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                : VK_IMAGE_ASPECT_COLOR_BIT;
    }

    // The image, its view and sampler of t, its texels in a staging buffer
    // that the command buffer copies in (RecordUpload).
    bool MakeTexture(const Texture &t, Objects *o) {
        const VkDeviceSize bytes = t.texels.size() * sizeof(uint32_t);
        void *mapped = nullptr;
        // The image uses optimal tiling, whose memory layout is the driver's own, so the texels
        // cannot be written into it directly and have to pass through this buffer.
        if (!MappedBuffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, t.texels.data(), bytes, &o->staging,
                          &o->stagingMemory, &mapped))
            return false;
        const bool cube =
            t.view == VK_IMAGE_VIEW_TYPE_CUBE || t.view == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        // Vulkan allows cube views only on images created with this flag.
        ici.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
        ici.imageType = t.type;
        ici.format = t.format;
        ici.extent = {t.width, t.height, t.depth};
        ici.mipLevels = t.levels;
        ici.arrayLayers = t.layers;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Sampling for the shader, transfer destination for the copy from the staging buffer. The
        // texels are not read back, unlike those of a storage image.
        ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkResult r = vkCreateImage(device_, &ici, objects_, &o->image);
        if (r != VK_SUCCESS)
            return Fail("vkCreateImage", r);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device_, o->image, &req);
        uint32_t type = 0;
        // No flags are asked for, since the host does not touch the image's memory itself.
        if (!HostMemory(req.memoryTypeBits, 0, &type))
            return Fail("no memory type for the image");
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = type;
        if ((r = vkAllocateMemory(device_, &mai, objects_, &o->imageMemory)) != VK_SUCCESS)
            return Fail("vkAllocateMemory", r);
        if ((r = vkBindImageMemory(device_, o->image, o->imageMemory, 0)) != VK_SUCCESS)
            return Fail("vkBindImageMemory", r);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = o->image;
        vci.viewType = t.view;
        vci.format = t.format;
        // Covers all levels and layers, so that the shader can reach the whole mip chain and each
        // array layer or cube face.
        vci.subresourceRange = {Aspect(t), 0, t.levels, 0, t.layers};
        if ((r = vkCreateImageView(device_, &vci, objects_, &o->view)) != VK_SUCCESS)
            return Fail("vkCreateImageView", r);
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.magFilter = sci.minFilter = t.filter;
        sci.mipmapMode = t.mip;
        sci.addressModeU = t.wrap[0];
        sci.addressModeV = t.wrap[1];
        sci.addressModeW = t.wrap[2];
        sci.compareEnable = t.compare ? VK_TRUE : VK_FALSE;
        sci.compareOp = t.compareOp;
        sci.minLod = t.minLod;
        sci.maxLod = t.maxLod;
        if ((r = vkCreateSampler(device_, &sci, objects_, &o->sampler)) != VK_SUCCESS)
            return Fail("vkCreateSampler", r);
        return true;
    }

    // Copies every level of t from the staging buffer and leaves the image
    // ready for sampling.
    void RecordUpload(VkCommandBuffer cmd, const Texture &t, const Objects &o) {
        // One barrier struct is filled in here and used twice, with its layouts and access masks
        // changed in between; image and range stay the same for both.
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = o.image;
        b.subresourceRange = {Aspect(t), 0, t.levels, 0, t.layers};
        // Starting from UNDEFINED lets the driver drop the old contents, which is fine as the
        // copies below write all levels. There is no earlier access to wait for, hence the empty
        // source mask and the top of the pipe.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             0, 0, nullptr, 0, nullptr, 1, &b);
        std::vector<VkBufferImageCopy> copies;
        VkDeviceSize offset = 0;
        // Walks the staging buffer in the order Texture describes, with one region for each level
        // that takes in all its layers. The row length and image height in the region stay 0,
        // which tells Vulkan that the rows lie tightly packed.
        for (uint32_t level = 0; level < t.levels; ++level) {
            VkBufferImageCopy c{};
            c.bufferOffset = offset;
            c.imageSubresource = {Aspect(t), level, 0, t.layers};
            // Halves each size per level and stops at 1: a 4 x 1 image has levels of 4 x 1, 2 x 1
            // and 1 x 1. Without the max the height of level 1 would come out as 0, which is not a
            // valid extent.
            c.imageExtent = {std::max(t.width >> level, 1u), std::max(t.height >> level, 1u),
                             std::max(t.depth >> level, 1u)};
            copies.push_back(c);
            // Bytes of this level: 4 a texel for depth, 16 for four 32-bit words. A 4 x 2 colour
            // image with one layer and two levels puts level 0 at 0 (8 texels, 128 bytes) and
            // level 1 at 128 (2 texels, 32 bytes), so texels must hold 40 words. A format with
            // another texel size would give wrong offsets.
            offset += (VkDeviceSize)c.imageExtent.width * c.imageExtent.height *
                      c.imageExtent.depth * t.layers *
                      (Aspect(t) == VK_IMAGE_ASPECT_DEPTH_BIT ? 4 : 16);
        }
        vkCmdCopyBufferToImage(cmd, o.staging, o.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               (uint32_t)copies.size(), copies.data());
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        // The descriptor written in Dispatch names this same layout; the two have to be changed
        // together.
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &b);
    }

    // A shader module of the words of spirv.
    bool MakeModule(const std::vector<uint32_t> &spirv, VkShaderModule *module) {
        VkShaderModuleCreateInfo smci{};
        smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan takes the size in bytes although pCode points to 32-bit words.
        smci.codeSize = spirv.size() * sizeof(uint32_t);
        smci.pCode = spirv.data();
        const VkResult r = vkCreateShaderModule(device_, &smci, objects_, module);
        // Fail returns false, so the expression is true on success and otherwise records the
        // reason and gives false.
        return r == VK_SUCCESS || Fail("vkCreateShaderModule", r);
    }

    // The render pass (one subpass, no attachments), its framebuffer of the
    // draw's area and the graphics pipeline of o.module's fragment shader.
    bool MakeDrawPipeline(const Draw &draw, Objects *o) {
        // Expects o->module, the fragment shader, and o->layout to exist already, so Dispatch
        // calls it after making both. Whatever it creates goes into o and is freed there.
        VkResult r = VK_SUCCESS;
        if (!MakeModule(*draw.vertex, &o->vertexModule))
            return false;
        // With no attachments the subpass has no colour or depth output; the fragments' stores to
        // the storage buffer are the only result of the draw.
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        VkRenderPassCreateInfo rpci{};
        rpci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rpci.subpassCount = 1;
        rpci.pSubpasses = &subpass;
        if ((r = vkCreateRenderPass(device_, &rpci, objects_, &o->renderPass)) != VK_SUCCESS)
            return Fail("vkCreateRenderPass", r);
        // Without attachments there is no image to take a size from, so the width and height given
        // here bound the area. Viewport, scissor and the render area in Dispatch use the same
        // values.
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = o->renderPass;
        fci.width = draw.width;
        fci.height = draw.height;
        fci.layers = 1;
        if ((r = vkCreateFramebuffer(device_, &fci, objects_, &o->framebuffer)) != VK_SUCCESS)
            return Fail("vkCreateFramebuffer", r);
        VkPipelineShaderStageCreateInfo stages[2] = {};
        for (int i = 0; i < 2; ++i) {
            stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
            stages[i].module = i == 0 ? o->vertexModule : o->module;
            // Both modules must have an entry point of this name, as the compute modules do.
            stages[i].pName = "main";
        }
        // Left without bindings or attributes: the vertex shader gets its positions from
        // gl_VertexIndex, and no vertex buffer is bound.
        VkPipelineVertexInputStateCreateInfo vertexInput{};
        vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Viewport and scissor are fixed in the pipeline and no dynamic state is declared, so the
        // command buffer does not set them.
        const VkViewport viewport{0.0f, 0.0f, (float)draw.width, (float)draw.height, 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {draw.width, draw.height}};
        VkPipelineViewportStateCreateInfo viewportState{};
        viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewportState.viewportCount = 1;
        viewportState.pViewports = &viewport;
        viewportState.scissorCount = 1;
        viewportState.pScissors = &scissor;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // No culling, so the covering triangle may have either winding; with culling, one of the
        // two would draw nothing and leave the buffer unchanged.
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        // One sample a pixel, in keeping with a subpass that has no attachments to resolve.
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // Zero attachments to match the subpass. The depth-stencil state is not given at all,
        // which Vulkan permits when the subpass has no such attachment.
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        VkGraphicsPipelineCreateInfo gpci{};
        gpci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        gpci.stageCount = 2;
        gpci.pStages = stages;
        gpci.pVertexInputState = &vertexInput;
        gpci.pInputAssemblyState = &assembly;
        gpci.pViewportState = &viewportState;
        gpci.pRasterizationState = &raster;
        gpci.pMultisampleState = &multisample;
        gpci.pColorBlendState = &blend;
        gpci.layout = o->layout;
        gpci.renderPass = o->renderPass;
        if ((r = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &gpci, objects_,
                                           &o->pipeline)) != VK_SUCCESS)
            return Fail("vkCreateGraphicsPipelines", r);
        return true;
    }

    // The objects of the storage images of one dispatch.
    struct ImageObjects {
        // Holds one storage image or one texel buffer; depending on which, either image,
        // imageMemory and view or bufferView stay null. The owner must outlive it, as for Objects.
        explicit ImageObjects(Runner *owner) : r(owner) {}
        Runner *r;
        // For an image this is the buffer its texels travel through both ways; for a buffer image
        // it is the storage the shader itself reads and writes.
        VkBuffer staging = VK_NULL_HANDLE;
        VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
        // Stays valid until stagingMemory is freed. DispatchImages reads the final texels through
        // it for both kinds.
        void *mapped = nullptr;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkBufferView bufferView = VK_NULL_HANDLE;
        // Views are destroyed before the buffer or image they look at, and these before their
        // memory.
        ~ImageObjects() {
            VkDevice d = r->device_;
            if (bufferView)
                r->vkDestroyBufferView(d, bufferView, r->objects_);
            if (view)
                r->vkDestroyImageView(d, view, r->objects_);
            if (image)
                r->vkDestroyImage(d, image, r->objects_);
            if (imageMemory)
                r->vkFreeMemory(d, imageMemory, r->objects_);
            if (staging)
                r->vkDestroyBuffer(d, staging, r->objects_);
            if (stagingMemory)
                r->vkFreeMemory(d, stagingMemory, r->objects_);
        }
    };

    // MAX_ENUM is not a view type that can be passed to Vulkan, so it is free to mark a texel
    // buffer. The test has to come before any use of t.view in a create info.
    static bool IsBufferImage(const StorageImage &t) {
        return t.view == VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }

    // The image (or texel buffer) of t with its view; an image's texels wait
    // in the staging buffer for the copy the command buffer records.
    bool MakeStorageImage(const StorageImage &t, ImageObjects *o) {
        const VkDeviceSize bytes = t.texels.size() * sizeof(uint32_t);
        VkResult r = VK_SUCCESS;
        if (IsBufferImage(t)) {
            // The mapped buffer is bound to the shader as it is, so this kind needs no upload, no
            // layout change and no copy back; the loops in DispatchImages skip it.
            if (!MappedBuffer(VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT, t.texels.data(), bytes,
                              &o->staging, &o->stagingMemory, &o->mapped))
                return false;
            VkBufferViewCreateInfo bvci{};
            bvci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
            bvci.buffer = o->staging;
            bvci.format = t.format;
            bvci.range = VK_WHOLE_SIZE;
            if ((r = vkCreateBufferView(device_, &bvci, objects_, &o->bufferView)) != VK_SUCCESS)
                return Fail("vkCreateBufferView", r);
            return true;
        }
        // Source for the copy into the image before the dispatch and destination for the copy out
        // of it afterwards, so the buffer needs both usages.
        if (!MappedBuffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                          t.texels.data(), bytes, &o->staging, &o->stagingMemory, &o->mapped))
            return false;
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.flags = t.view == VK_IMAGE_VIEW_TYPE_CUBE || t.view == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY
                        ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT
                        : 0;
        ici.imageType = t.type;
        ici.format = t.format;
        ici.extent = {t.width, t.height, t.depth};
        ici.mipLevels = 1;
        ici.arrayLayers = t.layers;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Both transfer directions besides storage, for the same two copies seen from the image's
        // side.
        ici.usage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if ((r = vkCreateImage(device_, &ici, objects_, &o->image)) != VK_SUCCESS)
            return Fail("vkCreateImage", r);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device_, o->image, &req);
        uint32_t type = 0;
        if (!HostMemory(req.memoryTypeBits, 0, &type))
            return Fail("no memory type for the image");
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = type;
        if ((r = vkAllocateMemory(device_, &mai, objects_, &o->imageMemory)) != VK_SUCCESS)
            return Fail("vkAllocateMemory", r);
        if ((r = vkBindImageMemory(device_, o->image, o->imageMemory, 0)) != VK_SUCCESS)
            return Fail("vkBindImageMemory", r);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = o->image;
        vci.viewType = t.view;
        vci.format = t.format;
        // One level and the colour aspect, as in ImageBarrier and WholeImage. Depth formats are
        // not catered for here.
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, t.layers};
        if ((r = vkCreateImageView(device_, &vci, objects_, &o->view)) != VK_SUCCESS)
            return Fail("vkCreateImageView", r);
        return true;
    }

    // Moves the image of o between layouts.
    void ImageBarrier(VkCommandBuffer cmd, const StorageImage &t, const ImageObjects &o,
                      VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst,
                      VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
        // Acts on the whole image: work in srcStage with src accesses is finished and visible
        // before dstStage begins its dst accesses. The layout given as from must be the one the
        // image is in, or UNDEFINED to give up its contents.
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = o.image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, t.layers};
        b.oldLayout = from;
        b.newLayout = to;
        b.srcAccessMask = src;
        b.dstAccessMask = dst;
        vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
    }

    // The same region serves the upload and the copy back, so a texel returns to the word it came
    // from. The buffer offset and row length stay 0: the texels start at the front of the buffer
    // and are tightly packed.
    static VkBufferImageCopy WholeImage(const StorageImage &t) {
        VkBufferImageCopy c{};
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, t.layers};
        c.imageExtent = {t.width, t.height, t.depth};
        return c;
    }

    bool DispatchImages(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data,
                        std::vector<StorageImage> *images) {
        Objects o(this);
        // Declared after o and therefore destroyed before it, also on an early return. The
        // unique_ptr keeps each ImageObjects at one address while the vector grows, and so its
        // handles are destroyed just once.
        std::vector<std::unique_ptr<ImageObjects>> io;
        const VkDeviceSize size = data->size() * sizeof(uint32_t);
        void *mapped = nullptr;
        if (!MappedBuffer(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, data->data(), size, &o.buffer,
                          &o.memory, &mapped))
            return false;
        // The index in io equals the index in *images, and binding 1 + i follows from it; the
        // loops below depend on this, so an entry must be made for buffer images too.
        for (const StorageImage &t : *images) {
            io.emplace_back(new ImageObjects(this));
            if (!MakeStorageImage(t, io.back().get()))
                return false;
        }
        if (!MakeModule(spirv, &o.module))
            return false;
        const uint32_t n = (uint32_t)images->size();
        // The vector zero-initialises its elements, so bindings[0].binding is 0 without being set.
        std::vector<VkDescriptorSetLayoutBinding> bindings(1 + n);
        bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[0].descriptorCount = 1;
        bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        for (uint32_t i = 0; i < n; ++i) {
            bindings[1 + i].binding = 1 + i;
            // Has to agree with how the shader declares the binding: an image and a texel buffer
            // are different descriptor types even when the format is the same.
            bindings[1 + i].descriptorType = IsBufferImage((*images)[i])
                                                 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
                                                 : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            bindings[1 + i].descriptorCount = 1;
            bindings[1 + i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo dslci{};
        dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        dslci.bindingCount = 1 + n;
        dslci.pBindings = bindings.data();
        VkResult r = VK_SUCCESS;
        if ((r = vkCreateDescriptorSetLayout(device_, &dslci, objects_, &o.setLayout)) !=
            VK_SUCCESS)
            return Fail("vkCreateDescriptorSetLayout", r);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        plci.setLayoutCount = 1;
        plci.pSetLayouts = &o.setLayout;
        if ((r = vkCreatePipelineLayout(device_, &plci, objects_, &o.layout)) != VK_SUCCESS)
            return Fail("vkCreatePipelineLayout", r);
        VkComputePipelineCreateInfo cpci{};
        cpci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        cpci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cpci.stage.module = o.module;
        cpci.stage.pName = "main";
        cpci.layout = o.layout;
        if ((r = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &cpci, objects_,
                                          &o.pipeline)) != VK_SUCCESS)
            return Fail("vkCreateComputePipelines", r);
        // Vulkan does not accept a pool size of 0 descriptors, hence at least 1 of each type.
        // Reserving n of both kinds spares counting them: two images and one buffer image give 3
        // and 3, of which 2 and 1 are used.
        const VkDescriptorPoolSize poolSizes[3] = {
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
            {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, n ? n : 1},
            {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, n ? n : 1}};
        VkDescriptorPoolCreateInfo dpci{};
        dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpci.maxSets = 1;
        dpci.poolSizeCount = 3;
        dpci.pPoolSizes = poolSizes;
        if ((r = vkCreateDescriptorPool(device_, &dpci, objects_, &o.pool)) != VK_SUCCESS)
            return Fail("vkCreateDescriptorPool", r);
        VkDescriptorSetAllocateInfo dsai{};
        dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        dsai.descriptorPool = o.pool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &o.setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if ((r = vkAllocateDescriptorSets(device_, &dsai, &set)) != VK_SUCCESS)
            return Fail("vkAllocateDescriptorSets", r);
        const VkDescriptorBufferInfo dbi{o.buffer, 0, VK_WHOLE_SIZE};
        // Sized in full before the loop, because the writes keep pointers to its elements until
        // vkUpdateDescriptorSets; growing it with push_back could move them.
        std::vector<VkDescriptorImageInfo> dii(n);
        std::vector<VkWriteDescriptorSet> writes(1 + n);
        writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[0].dstSet = set;
        writes[0].descriptorCount = 1;
        writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[0].pBufferInfo = &dbi;
        for (uint32_t i = 0; i < n; ++i) {
            VkWriteDescriptorSet &w = writes[1 + i];
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = set;
            w.dstBinding = 1 + i;
            w.descriptorCount = 1;
            w.descriptorType = bindings[1 + i].descriptorType;
            if (IsBufferImage((*images)[i])) {
                w.pTexelBufferView = &io[i]->bufferView;
            } else {
                // Storage images are accessed in the GENERAL layout, the one the barrier after the
                // upload puts them in. A storage image has no sampler, so that handle is null.
                dii[i] =
                    VkDescriptorImageInfo{VK_NULL_HANDLE, io[i]->view, VK_IMAGE_LAYOUT_GENERAL};
                w.pImageInfo = &dii[i];
            }
        }
        vkUpdateDescriptorSets(device_, 1 + n, writes.data(), 0, nullptr);
        VkCommandPoolCreateInfo cpoolci{};
        cpoolci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        cpoolci.queueFamilyIndex = family_;
        if ((r = vkCreateCommandPool(device_, &cpoolci, nullptr, &o.commands)) != VK_SUCCESS)
            return Fail("vkCreateCommandPool", r);
        VkCommandBufferAllocateInfo cbai{};
        cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cbai.commandPool = o.commands;
        cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cbai.commandBufferCount = 1;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        if ((r = vkAllocateCommandBuffers(device_, &cbai, &cmd)) != VK_SUCCESS)
            return Fail("vkAllocateCommandBuffers", r);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        if ((r = vkBeginCommandBuffer(cmd, &begin)) != VK_SUCCESS)
            return Fail("vkBeginCommandBuffer", r);
        const VkPipelineStageFlags compute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                   transfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
        // Uploads are recorded ahead of the dispatch in the same command buffer, so one submit
        // does upload, shader and copy back, with barriers keeping the three in order.
        for (uint32_t i = 0; i < n; ++i) {
            const StorageImage &t = (*images)[i];
            if (IsBufferImage(t))
                continue;
            ImageBarrier(cmd, t, *io[i], VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, transfer);
            const VkBufferImageCopy c = WholeImage(t);
            vkCmdCopyBufferToImage(cmd, io[i]->staging, io[i]->image,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
            // Both read and write access, since the shader may load from the image as well as
            // store to it. The dispatch waits in the compute stage until the copy is visible.
            ImageBarrier(cmd, t, *io[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, transfer, compute);
        }
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, o.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, o.layout, 0, 1, &set, 0,
                                nullptr);
        vkCmdDispatch(cmd, 1, 1, 1);
        for (uint32_t i = 0; i < n; ++i) {
            const StorageImage &t = (*images)[i];
            if (IsBufferImage(t))
                continue;
            // Waits for the shader's stores and moves the image to a layout it can be copied from.
            // The source layout must be GENERAL here; UNDEFINED would allow the driver to discard
            // the results.
            ImageBarrier(cmd, t, *io[i], VK_IMAGE_LAYOUT_GENERAL,
                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                         VK_ACCESS_TRANSFER_READ_BIT, compute, transfer);
            const VkBufferImageCopy c = WholeImage(t);
            // Overwrites the initial texels in the staging buffer, which is where the host picks
            // up the final ones.
            vkCmdCopyImageToBuffer(cmd, io[i]->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   io[i]->staging, 1, &c);
        }
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        // Two kinds of writes are read by the host: those of the shader to the data buffer and the
        // texel buffers, and those of the copies to the staging buffers. Leaving one out would let
        // the memcpy calls below see stale words.
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, compute | transfer, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                             nullptr, 0, nullptr);
        if ((r = vkEndCommandBuffer(cmd)) != VK_SUCCESS)
            return Fail("vkEndCommandBuffer", r);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        if ((r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE)) != VK_SUCCESS)
            return Fail("vkQueueSubmit", r);
        // There is no fence on the submit; waiting for the idle queue is what makes it correct to
        // read the mapped memory and to destroy the objects on return.
        if ((r = vkQueueWaitIdle(queue_)) != VK_SUCCESS)
            return Fail("vkQueueWaitIdle", r);
        // The first change to the caller's vectors. All calls that can fail lie behind, so a
        // failed run leaves both data and images as they were.
        std::memcpy(data->data(), mapped, size);
        for (uint32_t i = 0; i < n; ++i) {
            StorageImage &t = (*images)[i];
            // The byte count comes from the vector that sized the buffer in MakeStorageImage, and
            // nothing resizes it in between, so the two match.
            std::memcpy(t.texels.data(), io[i]->mapped, t.texels.size() * sizeof(uint32_t));
        }
        return true;
    }

    // Runs spirv as a compute shader, or as the fragment shader when draw is given. An empty
    // ranges means the whole buffer, a null texture leaves binding 1 out of the layout. The work
    // before and after the pipeline is the same for both kinds.
    bool Dispatch(const std::vector<uint32_t> &spirv, std::vector<uint32_t> *data,
                  const std::vector<Range> &ranges, const Texture *texture,
                  const Draw *draw = nullptr) {
        Objects o(this);
        // Stops before anything is created, with a reason that names the device instead of an
        // error from a later pipeline call.
        if (draw && (!graphics_ || !fragmentStores_))
            return Fail("lavapipe offers no graphics queue with fragment stores");
        const VkShaderStageFlags stages =
            draw ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_COMPUTE_BIT;
        // Becomes both the array size of binding 0 in the layout and the number of buffer infos
        // written below: no ranges give 1, three ranges give 3.
        const uint32_t descriptors = ranges.empty() ? 1u : (uint32_t)ranges.size();
        const VkDeviceSize size = data->size() * sizeof(uint32_t);
        void *mapped = nullptr;
        if (!MappedBuffer(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, data->data(), size, &o.buffer,
                          &o.memory, &mapped))
            return false;
        if (texture && !MakeTexture(*texture, &o))
            return false;
        VkResult r = VK_SUCCESS;

        // A plain dispatch of the module the previous one ran reuses its
        // pipeline: a case runs the same shader on several inputs, and
        // compiling it is most of lavapipe's work.
        const bool keep = !texture && !draw;
        // Rebuilds unless the run is plain and both parts of the key match. The spirv comparison
        // stands last, so the words are compared only when the cheaper tests have passed.
        if (!(keep && kept_.pipeline && kept_.descriptors == descriptors && kept_.spirv == spirv)) {
            if (!MakeModule(spirv, &o.module))
                return false;
            // Both bindings are filled in, but bindingCount tells Vulkan to look at the second one
            // only when there is a texture.
            VkDescriptorSetLayoutBinding bindings[2] = {};
            bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            bindings[0].descriptorCount = descriptors;
            bindings[0].stageFlags = stages;
            bindings[1].binding = 1;
            bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            bindings[1].descriptorCount = 1;
            bindings[1].stageFlags = stages;
            VkDescriptorSetLayoutCreateInfo dslci{};
            dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            dslci.bindingCount = texture ? 2u : 1u;
            dslci.pBindings = bindings;
            if ((r = vkCreateDescriptorSetLayout(device_, &dslci, objects_, &o.setLayout)) !=
                VK_SUCCESS)
                return Fail("vkCreateDescriptorSetLayout", r);
            VkPipelineLayoutCreateInfo plci{};
            plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
            plci.setLayoutCount = 1;
            plci.pSetLayouts = &o.setLayout;
            if ((r = vkCreatePipelineLayout(device_, &plci, objects_, &o.layout)) != VK_SUCCESS)
                return Fail("vkCreatePipelineLayout", r);
            // By now o.module and o.layout are set, which both kinds of pipeline need.
            if (draw) {
                if (!MakeDrawPipeline(*draw, &o))
                    return false;
            } else {
                VkComputePipelineCreateInfo cpci{};
                cpci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
                cpci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
                cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
                cpci.stage.module = o.module;
                cpci.stage.pName = "main";
                cpci.layout = o.layout;
                if ((r = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &cpci, objects_,
                                                  &o.pipeline)) != VK_SUCCESS)
                    return Fail("vkCreateComputePipelines", r);
            }
            if (keep) {
                // Done only after the new pipeline exists, so a module that fails to compile
                // leaves the kept one usable. Releasing sets the kept handles to null; the swaps
                // then hand the new ones over and leave nulls in o, whose destructor would
                // otherwise destroy the pipeline just kept.
                ReleaseKept();
                kept_.spirv = spirv;
                kept_.descriptors = descriptors;
                std::swap(kept_.module, o.module);
                std::swap(kept_.setLayout, o.setLayout);
                std::swap(kept_.layout, o.layout);
                std::swap(kept_.pipeline, o.pipeline);
            }
        }
        // After a plain run these handles belong to kept_, whether reused or just swapped in, and
        // those in o are null. For textures and draws it is the other way round.
        const VkDescriptorSetLayout setLayout = keep ? kept_.setLayout : o.setLayout;
        const VkPipelineLayout layout = keep ? kept_.layout : o.layout;
        const VkPipeline pipeline = keep ? kept_.pipeline : o.pipeline;
        VkDescriptorPoolSize poolSizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, descriptors},
                                             {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
        VkDescriptorPoolCreateInfo dpci{};
        dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpci.maxSets = 1;
        dpci.poolSizeCount = texture ? 2u : 1u;
        dpci.pPoolSizes = poolSizes;
        // Pool, set and command pool are made again for each run, even with a kept pipeline, since
        // the set points to this run's buffer.
        if ((r = vkCreateDescriptorPool(device_, &dpci, objects_, &o.pool)) != VK_SUCCESS)
            return Fail("vkCreateDescriptorPool", r);
        VkDescriptorSetAllocateInfo dsai{};
        dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        dsai.descriptorPool = o.pool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if ((r = vkAllocateDescriptorSets(device_, &dsai, &set)) != VK_SUCCESS)
            return Fail("vkAllocateDescriptorSets", r);
        // The default is one descriptor over the whole buffer; ranges replace it with an info for
        // each of them, in their order, which is the array index in the shader.
        std::vector<VkDescriptorBufferInfo> dbi(1,
                                                VkDescriptorBufferInfo{o.buffer, 0, VK_WHOLE_SIZE});
        if (!ranges.empty()) {
            dbi.clear();
            for (const Range &range : ranges) {
                // In bytes, and ending exactly at the buffer's end is allowed: with 64 words (256
                // bytes), offset 128 and size 128 pass, while offset 192 and size 128 reach 320
                // and fail.
                if (range.offset + range.size > size)
                    return Fail("a descriptor range lies outside the buffer");
                dbi.push_back(VkDescriptorBufferInfo{o.buffer, range.offset, range.size});
            }
        }
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        // One write covers the whole descriptor array, starting at element 0 of binding 0, so dbi
        // must hold this many entries; the code above fills it to match.
        write.descriptorCount = descriptors;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = dbi.data();
        vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
        if (texture) {
            // The layout must be the one RecordUpload leaves the image in. The struct need only
            // live until the update below has read it.
            VkDescriptorImageInfo dii{o.sampler, o.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            VkWriteDescriptorSet image{};
            image.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            image.dstSet = set;
            image.dstBinding = 1;
            image.descriptorCount = 1;
            image.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            image.pImageInfo = &dii;
            vkUpdateDescriptorSets(device_, 1, &image, 0, nullptr);
        }

        VkCommandPoolCreateInfo cpoolci{};

        cpoolci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        cpoolci.queueFamilyIndex = family_;
        if ((r = vkCreateCommandPool(device_, &cpoolci, nullptr, &o.commands)) != VK_SUCCESS)
            return Fail("vkCreateCommandPool", r);
        VkCommandBufferAllocateInfo cbai{};
        cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cbai.commandPool = o.commands;
        cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cbai.commandBufferCount = 1;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        if ((r = vkAllocateCommandBuffers(device_, &cbai, &cmd)) != VK_SUCCESS)
            return Fail("vkAllocateCommandBuffers", r);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        if ((r = vkBeginCommandBuffer(cmd, &begin)) != VK_SUCCESS)
            return Fail("vkBeginCommandBuffer", r);
        // Recorded ahead of the render pass, because Vulkan does not allow copies from a buffer to
        // an image inside one.
        if (texture)
            RecordUpload(cmd, *texture, o);
        // Pipeline and descriptor set have to be bound to the same bind point, and it must be the
        // one the draw or dispatch reads from.
        const VkPipelineBindPoint point =
            draw ? VK_PIPELINE_BIND_POINT_GRAPHICS : VK_PIPELINE_BIND_POINT_COMPUTE;
        vkCmdBindPipeline(cmd, point, pipeline);
        vkCmdBindDescriptorSets(cmd, point, layout, 0, 1, &set, 0, nullptr);
        if (draw) {
            VkRenderPassBeginInfo rpbi{};
            rpbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rpbi.renderPass = o.renderPass;
            rpbi.framebuffer = o.framebuffer;
            // The offset stays 0, so the area is the full framebuffer. No clear values are given,
            // as there are no attachments to clear.
            rpbi.renderArea.extent = {draw->width, draw->height};
            vkCmdBeginRenderPass(cmd, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
            // Three vertices, one instance: the single triangle whose corners the vertex shader
            // derives from indices 0 to 2. To cover the rectangle it has to reach beyond it.
            vkCmdDraw(cmd, 3, 1, 0, 0);
            vkCmdEndRenderPass(cmd);
        } else {
            vkCmdDispatch(cmd, 1, 1, 1);
        }
        // Waiting for the queue is not enough for the host to read the shader's writes; they must
        // also be made available to the host stage, which this does. The source stage below is the
        // one whose shader wrote the buffer.
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd,
                             draw ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT
                                  : VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        if ((r = vkEndCommandBuffer(cmd)) != VK_SUCCESS)
            return Fail("vkEndCommandBuffer", r);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        if ((r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE)) != VK_SUCCESS)
            return Fail("vkQueueSubmit", r);
        // Besides finishing the results, this lets o destroy the buffer, the pools and any texture
        // when the method returns, as none of them is in use any longer.
        if ((r = vkQueueWaitIdle(queue_)) != VK_SUCCESS)
            return Fail("vkQueueWaitIdle", r);
        // Copies the whole buffer back, inputs included, so words the shader did not write keep
        // the values they were given.
        std::memcpy(data->data(), mapped, size);
        return true;
    }
};

// The glslangValidator step that makes the modules this runner executes.
using ::CompileSpirv;

// The runner the cases of a test program share: lavapipe's instance and
// device (with LLVM behind them) cost a good part of a second to make, and
// a program's cases run several to a process. It is made on first use and
// kept for the life of the process, never destroyed at exit, where
// lavapipe's own static objects may already be gone; what it holds stays
// reachable, so the leak checker does not count it.
inline Runner &SharedRunner() {
    // Initialised on the first call, which C++11 makes safe among threads. The runs themselves are
    // not locked: they share error_ and kept_, so calls on this runner have to follow one another.
    // No device is made here; that waits for the first run.
    static Runner *const runner = new Runner();
    return *runner;
}

} // namespace lavapipe

#endif
