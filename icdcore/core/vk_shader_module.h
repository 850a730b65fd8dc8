/* Shader modules (type 8): an owned copy of the SPIR-V words and the
 * pre-decoded module of the SPIR-V reader. Objects follow create/destroy. */
#ifndef VK_SHADER_MODULE_H
#define VK_SHADER_MODULE_H

#include "vk_device.h"
#include "vk_handle.h"
#include "vk_spirv.h"

typedef struct __vkShaderModule {
    __vkObjectHeader header;
    uint64_t codeSize; /* bytes */
    uint32_t *code;    /* owned copy (scope VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, 8-aligned) */
    uint32_t reserved; /* 0 */
    /* The reader's pre-decoded module; NULL when the words did not decode
     * (the module is still created: the compiler reports the fault). */
    qxSPV_MODULE *decoded;
} __vkShaderModule;

__VK_OBJECT_KIND(__vkShaderModule, VkShaderModule, __VK_OBJECT_SHADER_MODULE, __VK_LAYOUT_HEADER);

VkResult __vk_CreateShaderModule(VkDevice device, const VkShaderModuleCreateInfo *pCreateInfo,
                                 const VkAllocationCallbacks *pAllocator,
                                 VkShaderModule *pShaderModule);
void __vk_DestroyShaderModule(VkDevice device, VkShaderModule shaderModule,
                              const VkAllocationCallbacks *pAllocator);

#endif
