/* Reproduction of a LeakSanitizer report inside lavapipe (Mesa's software
 * Vulkan driver), built and run by scripts/lavapipe-leak-repro.sh.
 *
 * Through the Vulkan loader and nothing but valid API calls (the
 * validation layer reports nothing), it makes one compute pipeline from
 * repro.comp, binds a NEAREST-sampled 64 x 64 texture, a storage image and
 * the kernel's parameter block, dispatches once, waits, and destroys every
 * object, the device and the instance. LeakSanitizer then reports
 * "indirect leak" groups allocated inside libvulkan_lvp.so and
 * llvm::RTDyldMemoryManager::registerEHFrames, no direct leak: the driver's
 * JIT state of the pipeline is not given back. The same program with the
 * parameter block left zero (the kernel leaves at once) reports nothing.
 * Seen with lavapipe of Mesa 22.3.6 (Debian 12) on LLVM 15.
 *
 * Like the simulated GPU's shader core, it creates every object but the
 * command pool with our lavapipe object allocation callbacks
 * (common/lavapipealloc/kal_lavapipe_alloc.cpp). With
 * --forget-objects it leaves the kernel's parameter buffer and the sampler
 * alive: the sanitizer runs' suppressions must not hide those two. */
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "setup.h"
#include "kal_lavapipe_alloc.h"

namespace {

// Feeds one compute dispatch with an uploaded source image, a destination image and a parameter
// buffer, then tears it all down in main. Device gathers each buffer and memory block as it is
// made, makeImage builds an image on top of it, and main records the uploads and the dispatch into
// one command buffer. These callbacks go to every create and allocate call that is made here, and
// the matching destroy or free call must pass them too, as Vulkan requires. Instance, device and
// command pool come from setup.h without callbacks and so are destroyed with null.
const VkAllocationCallbacks *const objects = kalLavapipeObjectAllocator();

/* repro.comp's parameter block (std140): a 2:1 NEAREST blit of 32 x 32
 * source texels at (16, 0) into 16 x 16 destination texels at (4, 1). */
std::vector<uint32_t> parameters() {
    // 40 words make 160 bytes, ten std140 slots of four words. A three-component vector starts at
    // a multiple of 4 and the scalar after it takes the slot's fourth word, as words 0 to 2 and 3
    // show. Words that are not set stay zero.
    std::vector<uint32_t> w(40, 0);
    // Copies the float's bits into the word: 2.0f is stored as 0x40000000, where a plain
    // assignment would convert it to the integer 2.
    auto f = [&](size_t i, float v) { std::memcpy(&w[i], &v, 4); };
    // The scale is source extent over destination extent, 32 / 16 = 2; it has to change together
    // with words 12, 13, 20 and 21.
    f(0, 2.0f); // scale
    f(1, 2.0f);
    f(2, 1.0f);
    w[3] = 15; // writeMask
    w[8] = 4;  // dstOffset
    w[9] = 1;
    w[11] = 1;  // srcParts
    w[12] = 16; // dstExtent
    w[13] = 16;
    w[14] = 1;
    w[15] = 1;    // dstParts
    f(16, 16.0f); // srcOffset
    f(20, 32.0f); // srcExtent
    f(21, 32.0f);
    f(22, 1.0f);
    f(24, 64.0f); // srcSize
    f(25, 64.0f);
    f(26, 1.0f);
    return w;
}

// The device together with lists of what was allocated on it. There is no destructor: main walks
// both lists at the end, so a buffer or memory block made without these methods has to be released
// separately.
struct Device {
    VkDevice d = VK_NULL_HANDLE;
    uint32_t hostType = 0;
    std::vector<VkDeviceMemory> memory;
    std::vector<VkBuffer> buffers;

    // Allocates memory that fits req and records it for teardown, but does not attach it; the
    // caller does that with the bind call for its buffer or image. Returns VK_NULL_HANDLE on
    // failure, and nothing is recorded then.
    VkDeviceMemory bind(const VkMemoryRequirements &req) {
        VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = hostType;
        VkDeviceMemory m = VK_NULL_HANDLE;
        if (vkAllocateMemory(d, &mai, objects, &m) == VK_SUCCESS)
            memory.push_back(m);
        return m;
    }
    /* A host-visible buffer holding bytes (zero when data is null). */
    VkBuffer buffer(VkDeviceSize bytes, VkBufferUsageFlags usage, const void *data) {
        VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bi.size = bytes;
        bi.usage = usage;
        VkBuffer b = VK_NULL_HANDLE;
        if (vkCreateBuffer(d, &bi, objects, &b) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        // Recorded before the memory steps, so the buffer is in the list even when one of them
        // fails and the caller gets a null handle.
        buffers.push_back(b);
        VkMemoryRequirements req{};
        vkGetBufferMemoryRequirements(d, b, &req);
        VkDeviceMemory m = bind(req);
        void *p = nullptr;
        // The order matters: a failed allocation stops the chain before its null handle is bound,
        // and the memory is mapped only once it is bound.
        if (m == VK_NULL_HANDLE || vkBindBufferMemory(d, b, m, 0) != VK_SUCCESS ||
            vkMapMemory(d, m, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        if (data != nullptr)
            std::memcpy(p, data, bytes);
        else
            std::memset(p, 0, bytes);
        // The memory type is host-coherent, so the bytes need no flush before unmapping.
        vkUnmapMemory(d, m);
        return b;
    }
};

// An image with its view and the buffer that holds its initial texels. The staging buffer is also
// in Device::buffers and is destroyed through that list; only the view and the image are destroyed
// from here.
struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkBuffer staging = VK_NULL_HANDLE;
    VkExtent3D extent{1, 1, 1};
};

// Creates the image, its memory, a filled staging buffer and a view, and returns 0, or 1 at the
// first failure. The image itself has no contents yet: it is still in the undefined layout until
// main's command buffer copies the staging buffer in. Four bytes per texel match the R8G8B8A8
// format, so 64 x 64 takes 16384 bytes and 20 x 17 takes 1360.
int makeImage(Device &dev, uint32_t w, uint32_t h, VkImageUsageFlags usage, Image *out) {
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
    // A repeatable pattern that wraps at 256: byte 37 is 259 - 256 = 3. It repeats every 256
    // bytes, which is one row of the 64-wide image, so all rows of that image are alike.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i * 7);
    out->extent = {w, h, 1};
    VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = out->extent;
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The transfer destination usage is what permits main's copy from the staging buffer.
    ici.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    CHECK(vkCreateImage(dev.d, &ici, objects, &out->image));
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(dev.d, out->image, &req);
    VkDeviceMemory m = dev.bind(req);
    if (m == VK_NULL_HANDLE)
        return 1;
    CHECK(vkBindImageMemory(dev.d, out->image, m, 0));
    out->staging = dev.buffer(texels.size(),
                              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                              texels.data());
    if (out->staging == VK_NULL_HANDLE)
        return 1;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = out->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = ici.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    CHECK(vkCreateImageView(dev.d, &vi, objects, &out->view));
    return 0;
}

// Moves the image's single mip level and layer from one layout to another. Both stage masks cover
// all commands, so everything recorded before it finishes before anything after it starts; callers
// choose only the layouts and the accesses.
void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
             VkAccessFlags src, VkAccessFlags dst) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    // No change of queue family ownership: one queue does all the work.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &b);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s repro.spv [--zero-parameters | --forget-objects]\n",
                     argv[0]);
        return 2;
    }
    // Both options are looked for in argv[2] only, so they cannot be combined, and an unknown
    // option gives the plain run.
    const bool zeroParameters = argc > 2 && std::strcmp(argv[2], "--zero-parameters") == 0;
    const bool forgetObjects = argc > 2 && std::strcmp(argv[2], "--forget-objects") == 0;
    const std::vector<char> code = readSpirv(argv[1]);
    if (code.empty())
        return 2;

    VkInstance instance = VK_NULL_HANDLE;
    if (createInstance(VK_API_VERSION_1_1, &instance) != 0)
        return 1;
    /* The loader unloads the driver with the instance; kept loaded, the
     * leak report names libvulkan_lvp.so instead of "<unknown module>". */
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    Gpu gpu;
    if (createDevice(instance, nullptr, &gpu) != 0)
        return 1;
    Device dev;
    dev.d = gpu.device;
    dev.hostType = gpu.hostType;
    VkDevice d = dev.d;
    VkQueue queue = gpu.queue;

    // The binding numbers have gaps and must equal those declared in the shader; the descriptor
    // writes below repeat 0, 9 and 24.
    VkDescriptorSetLayoutBinding bindings[3] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {9, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {24, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo dsl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dsl.bindingCount = 3;
    dsl.pBindings = bindings;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    CHECK(vkCreateDescriptorSetLayout(d, &dsl, objects, &setLayout));
    VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &setLayout;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    CHECK(vkCreatePipelineLayout(d, &pli, objects, &pipelineLayout));
    VkShaderModuleCreateInfo smi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    smi.codeSize = code.size();
    smi.pCode = reinterpret_cast<const uint32_t *>(code.data());
    VkShaderModule module = VK_NULL_HANDLE;
    CHECK(vkCreateShaderModule(d, &smi, objects, &module));
    VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpi.stage.module = module;
    cpi.stage.pName = "main";
    cpi.layout = pipelineLayout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The pipeline is compiled without a cache, and it is created and destroyed with the same
    // callbacks.
    CHECK(vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpi, objects, &pipeline));

    Image src, dst;
    // The sizes follow from parameters(): the destination needs 4 + 16 = 20 columns and 1 + 16 =
    // 17 rows, and the source region ends at column 16 + 32 = 48 and row 32, inside 64 x 64.
    if (makeImage(dev, 64, 64, VK_IMAGE_USAGE_SAMPLED_BIT, &src) != 0 ||
        makeImage(dev, 20, 17, VK_IMAGE_USAGE_STORAGE_BIT, &dst) != 0)
        return 1;
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler = VK_NULL_HANDLE;
    CHECK(vkCreateSampler(d, &si, objects, &sampler));
    const std::vector<uint32_t> params = parameters();
    // The size is 160 bytes either way; a null pointer makes Device::buffer fill it with zeros, so
    // both variants differ in contents alone.
    VkBuffer uniform = dev.buffer(params.size() * 4, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                                  zeroParameters ? nullptr : params.data());
    if (uniform == VK_NULL_HANDLE)
        return 1;

    VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                     {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpi.maxSets = 1;
    dpi.poolSizeCount = 3;
    dpi.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    CHECK(vkCreateDescriptorPool(d, &dpi, objects, &pool));
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    CHECK(vkAllocateDescriptorSets(d, &dsai, &set));
    // The layout named here must be the one the images are in when the dispatch runs. Storage
    // images need GENERAL, and the upload loop below leaves both images in it.
    const VkDescriptorImageInfo srcInfo{sampler, src.view, VK_IMAGE_LAYOUT_GENERAL};
    const VkDescriptorImageInfo dstInfo{VK_NULL_HANDLE, dst.view, VK_IMAGE_LAYOUT_GENERAL};
    const VkDescriptorBufferInfo uniformInfo{uniform, 0, VK_WHOLE_SIZE};
    // Zeroed so that the array element is 0 and unused pointers are null; the descriptor type
    // decides which of the pointers Vulkan reads.
    VkWriteDescriptorSet writes[3] = {};
    for (VkWriteDescriptorSet &w : writes) {
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.descriptorCount = 1;
    }
    writes[0].dstBinding = 0;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &srcInfo;
    writes[1].dstBinding = 9;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &dstInfo;
    writes[2].dstBinding = 24;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[2].pBufferInfo = &uniformInfo;
    vkUpdateDescriptorSets(d, 3, writes, 0, nullptr);

    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (beginCommands(d, &commandPool, &cb) != 0)
        return 1;
    for (const Image *img : {&src, &dst}) {
        // Coming from UNDEFINED drops any old contents, which is fine as the copy overwrites the
        // whole image. No earlier access has to be waited for, hence the 0.
        barrier(cb, img->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT);
        // Row length and image height stay 0, which means tightly packed rows, just as makeImage
        // lays out the texels.
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = img->extent;
        vkCmdCopyBufferToImage(cb, img->staging, img->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               1, &copy);
        // Makes the copied texels visible to the shader and switches to the layout promised in the
        // descriptors. Without it the dispatch could run before the copy is done.
        barrier(cb, img->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    }
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0,
                            nullptr);
    // A single workgroup; the shader's local size sets how many invocations that is.
    vkCmdDispatch(cb, 1, 1, 1);
    if (submitAndWait(queue, cb) != 0)
        return 1;

    // beginCommands created the pool with null callbacks, so it is destroyed the same way. The
    // queue is idle by now, and the command buffer goes with its pool.
    vkDestroyCommandPool(d, commandPool, nullptr);
    vkDestroyDescriptorPool(d, pool, objects);
    vkDestroyPipeline(d, pipeline, objects);
    vkDestroyShaderModule(d, module, objects);
    vkDestroyPipelineLayout(d, pipelineLayout, objects);
    vkDestroyDescriptorSetLayout(d, setLayout, objects);
    if (!forgetObjects)
        vkDestroySampler(d, sampler, objects);
    // A view goes before the image it refers to.
    for (const Image *img : {&src, &dst}) {
        vkDestroyImageView(d, img->view, objects);
        vkDestroyImage(d, img->image, objects);
    }
    // The list holds both staging buffers and the parameter buffer; only the last is skipped with
    // --forget-objects.
    for (VkBuffer b : dev.buffers)
        if (!forgetObjects || b != uniform)
            vkDestroyBuffer(d, b, objects);
    // Runs after the images and buffers bound to these blocks are destroyed. It has no exception
    // for --forget-objects: the parameter buffer's memory is freed, and only the buffer object
    // itself remains.
    for (VkDeviceMemory m : dev.memory)
        vkFreeMemory(d, m, objects);
    vkDestroyDevice(d, nullptr);
    vkDestroyInstance(instance, nullptr);
    std::printf(forgetObjects ? "the parameter buffer and the sampler left alive\n"
                              : "every object destroyed\n");
    return 0;
}
