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
    /* Options for the shader back end, 0 at creation; only the chip layer's
     * application rules set them, and they stay for the module's life.
     * Pipeline creation hands them on: the link flags to the linker, the
     * compile flags with the compile options, the back-end options as a
     * back-end setting. */
    uint64_t linkFlags;
    uint64_t compileFlags;
    uint32_t backEndOptions;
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
