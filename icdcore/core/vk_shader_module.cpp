/* Shader modules: the SPIR-V copy and its pre-decoding. */
#include "vk_shader_module.h"

#include <cstring>

#include "vk_dispatch_gen.h"
#include "vk_host_alloc.h"

// Creates and destroys shader modules, each owning a copy of the caller's SPIR-V and, when the
// words decode, the reader's record of its entry points. Creation makes the object, copies the
// words, then pre-decodes the copy; the handle is written last, so a failed call leaves it null.
// Destruction releases both parts before the object that points to them.
VkResult __vk_CreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo *pCreateInfo,
                                 const VkAllocationCallbacks *pAllocator,
                                 VkShaderModule *pShaderModule) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pShaderModule = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_SHADER_MODULE,
                                       sizeof(__vkShaderModule), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkShaderModule *m = static_cast<__vkShaderModule *>(object);
    m->codeSize = pCreateInfo->codeSize;
    if (pCreateInfo->codeSize != 0) {
        m->code = static_cast<uint32_t *>(__vki_HostAlloc(&dev->allocator, pCreateInfo->codeSize, 1,
                                                          VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE));
        if (m->code == nullptr) {
            __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SHADER_MODULE, m);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        std::memcpy(m->code, pCreateInfo->pCode, pCreateInfo->codeSize);
    }
    /* A module whose words do not decode is still created: the pipeline
     * that uses it fails to compile. Sizes past 32 bits do not decode. */
    qxSPV_DECODE_INFO info{};
    info.code = reinterpret_cast<uintptr_t>(m->code);
    // A size past 32 bits is passed as 1, which the decoder refuses as not a multiple of 4. Plain
    // truncation would turn 0x100000014 into 20 bytes, a bare header that could decode as an empty
    // module.
    info.codeSize = pCreateInfo->codeSize <= UINT32_MAX ? static_cast<uint32_t>(m->codeSize) : 1u;
    info.flags = QX_SPV_DECODE_FLAGS;
    qxSPV_MODULE *decoded = nullptr;
    if (m->code != nullptr && qxSPV_PreDecode(&info, &decoded) == 0)
        m->decoded = decoded;
    *pShaderModule = __vk_ToHandle(m);
    return VK_SUCCESS;
}

void __vk_DestroyShaderModule(VkDevice device, VkShaderModule shaderModule,
                              const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkShaderModule *m = __vk_FromHandle<__vkShaderModule>(shaderModule);
    if (m == nullptr)
        return;
    if (m->decoded != nullptr)
        qxSPV_PostDecode(m->decoded);
    // The copy was made with the device's allocator, not pAllocator, so it goes back there.
    __vki_HostFree(&dev->allocator, m->code);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SHADER_MODULE, m);
}
