#include "kal_lavapipe_alloc.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

/* aligned_alloc(alignment, size), called with the frame pointer cleared, so
 * that a stack walk by frame pointers (the sanitizers' at every allocation)
 * ends at this frame instead of running on into lavapipe's frames. Outside
 * x86-64 it is a plain call and the walk goes on. */
extern "C" void *kal_lavapipe_object_alloc(size_t alignment, size_t size);

#if defined(__x86_64__)
asm(R"(
    .pushsection .text
    .p2align 4
    .globl kal_lavapipe_object_alloc
    .hidden kal_lavapipe_object_alloc
    .type kal_lavapipe_object_alloc, @function
kal_lavapipe_object_alloc:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    xorl %ebp, %ebp
    call aligned_alloc@PLT
    popq %rbp
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size kal_lavapipe_object_alloc, .-kal_lavapipe_object_alloc
    .popsection
)");
#else
extern "C" void *kal_lavapipe_object_alloc(size_t alignment, size_t size) {
    return aligned_alloc(alignment, size);
}
#endif

namespace {

/* Blocks handed out and not given back yet. */
std::atomic<size_t> gLive{0};

void *allocate(void *, size_t size, size_t alignment, VkSystemAllocationScope) {
    if (size == 0)
        return nullptr;
    if (alignment < alignof(std::max_align_t))
        alignment = alignof(std::max_align_t);
    /* aligned_alloc takes whole multiples of the alignment, a power of two. */
    if ((alignment & (alignment - 1)) != 0 || size > SIZE_MAX - alignment)
        return nullptr;
    void *block = kal_lavapipe_object_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
    if (block != nullptr)
        gLive.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void *, void *block) {
    if (block == nullptr)
        return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void *reallocate(void *user, void *original, size_t size, size_t alignment,
                 VkSystemAllocationScope scope) {
    if (original == nullptr)
        return allocate(user, size, alignment, scope);
    if (size == 0) {
        release(user, original);
        return nullptr;
    }
    void *block = allocate(user, size, alignment, scope);
    if (block == nullptr)
        return nullptr; /* the original stays valid, as Vulkan requires */
    const size_t old = malloc_usable_size(original);
    std::memcpy(block, original, old < size ? old : size);
    release(user, original);
    return block;
}

const VkAllocationCallbacks kCallbacks{nullptr, allocate, reallocate, release, nullptr, nullptr};

} // namespace

const VkAllocationCallbacks *kalLavapipeObjectAllocator() {
    return &kCallbacks;
}

size_t kalLavapipeObjectBlocks() {
    return gLive.load(std::memory_order_relaxed);
}
