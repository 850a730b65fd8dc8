// The other process of the fd export/import test: creates its own instance
// and device on its own stand-in GPU, imports the memory fd given on the
// command line as a dedicated allocation, checks the bytes the exporter
// wrote, writes its answer and frees the import.
//
//   vk_memory_fd_peer <fd> <bytes> <seed>
// Exit status: 0 when every byte matched, 2 for a bad command line, 3 when
// the import failed, 4 when a byte differed, 5 when something stayed alive.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kal_gpu_testctl.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_instance.h"
#include "vk_memory.h"

namespace {

int run(int fd, uint64_t bytes, uint32_t seed) {
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    if (__vk_CreateInstance(&ici, nullptr, &instance) != VK_SUCCESS)
        return 3;
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    int status = 3;
    if (__vk_EnumeratePhysicalDevices(instance, &n, &pd) == VK_SUCCESS &&
        __vki_CreateDeviceRecord(pd, &dci, nullptr, &device) == VK_SUCCESS) {
        VkImportMemoryFdInfoKHR import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, nullptr,
                                       VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, fd};
        VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
                                                &import, VK_NULL_HANDLE, VK_NULL_HANDLE};
        VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated, bytes, 0};
        VkDeviceMemory mem = VK_NULL_HANDLE;
        if (__vk_AllocateMemory(device, &mai, nullptr, &mem) == VK_SUCCESS) {
            void *p = nullptr;
            __vk_MapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &p);
            unsigned char *b = static_cast<unsigned char *>(p);
            status = 0;
            for (uint64_t i = 0; i < bytes && status == 0; ++i)
                if (b[i] != static_cast<unsigned char>(seed + i * 7))
                    status = 4;
            // The answer: the same bytes, complemented.
            for (uint64_t i = 0; i < bytes; ++i)
                b[i] = static_cast<unsigned char>(~b[i]);
            __vk_UnmapMemory(device, mem);
            __vk_FreeMemory(device, mem, nullptr);
        }
        __vk_DestroyDevice(device, nullptr);
    }
    __vk_DestroyInstance(instance, nullptr);
    if (status == 0 && kal_gpu_testctl_live_vidmem_nodes() != 0)
        status = 5;
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4)
        return 2;
    return run(std::atoi(argv[1]), std::strtoull(argv[2], nullptr, 0),
               static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
}
