/* Reading the pNext chains of create and allocate infos. */
#ifndef VK_CHAIN_H
#define VK_CHAIN_H

#include <vulkan/vulkan.h>

/* The last structure of the given sType in a chain, or NULL. */
inline const void *__vki_FindLastInChain(const void *pNext, VkStructureType sType) {
    const void *found = nullptr;
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(pNext); s != nullptr;
         s = s->pNext)
        if (s->sType == sType)
            found = s;
    return found;
}

/* The same, cast to the structure's type. */
template <typename T> inline const T *__vki_FindInChain(const void *pNext, VkStructureType sType) {
    return static_cast<const T *>(__vki_FindLastInChain(pNext, sType));
}

#endif
