// Calls of every dispatch slot whose function the driver does not have yet
// (generated from the slot list and the registry): each is called with its
// outputs filled with 0x5A bytes, and the record says what it returned and
// whether it cleared exactly the outputs it must clear.
#ifndef VK_UNBUILT_CALLS_H
#define VK_UNBUILT_CALLS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "vk_unbuilt.h"

struct __vktUnbuiltCall {
    const char *slot;
    const char *command; // the registry's name of the slot's command
    int returnsResult;   // the command returns a VkResult
    int32_t result;      // what it returned
    int outputsCleared;  // every output element it must clear is cleared
    int restUntouched;   // everything else it was given stays as it was
};

std::vector<__vktUnbuiltCall> __vkt_CallUnbuiltEntries();

// Cleared as a caller may rely on: an int (a file descriptor) is -1; a
// structure with a chain has its sType and pNext untouched (still 0x5A) and
// every other byte 0; anything else is all zero bytes.
template <typename T> bool __vkt_Cleared(const T *p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&p[i]);
        size_t from = 0;
        if constexpr (std::is_same<T, int>::value) {
            if (p[i] != -1)
                return false;
            continue;
        } else if constexpr (__vkHasChain<T>::value) {
            from = offsetof(T, pNext) + sizeof(void *);
            for (size_t k = 0; k < from; ++k)
                if (k < sizeof(p[i].sType) && b[k] != 0x5A)
                    return false;
        }
        for (size_t k = from; k < sizeof(T); ++k)
            if (b[k] != 0)
                return false;
    }
    return true;
}

inline bool __vkt_Untouched(const void *p, size_t bytes) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t k = 0; k < bytes; ++k)
        if (b[k] != 0x5A)
            return false;
    return true;
}

#endif
