/* What an entry that is not built writes into its outputs before it fails:
 * handles become VK_NULL_HANDLE, counts, sizes, flags and pointers 0, file
 * descriptors -1, and structures 0 apart from their sType and pNext (the
 * caller's chain stays intact). */
#ifndef VK_UNBUILT_H
#define VK_UNBUILT_H

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

template <typename T, typename = void> struct __vkHasChain : std::false_type {};
template <typename T>
struct __vkHasChain<T, decltype((void)std::declval<T &>().sType, (void)std::declval<T &>().pNext)>
    : std::true_type {};

/* Clears count elements at out; a null out is left alone. */
template <typename T> void __vki_ClearOutput(T *out, uint64_t count) {
    if (out == nullptr)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        if constexpr (std::is_same<T, int>::value) {
            out[i] = -1;
        } else if constexpr (__vkHasChain<T>::value) {
            const auto sType = out[i].sType;
            const auto pNext = out[i].pNext;
            std::memset(static_cast<void *>(&out[i]), 0, sizeof(T));
            out[i].sType = sType;
            out[i].pNext = pNext;
        } else {
            std::memset(static_cast<void *>(&out[i]), 0, sizeof(T));
        }
    }
}

#endif
