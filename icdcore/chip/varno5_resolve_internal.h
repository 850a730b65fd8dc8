/* Chip-layer internals of the resolve-engine transfers, shared by the
 * fills and the image clear and copy. C++ only. */
#ifndef VARNO5_RESOLVE_INTERNAL_H
#define VARNO5_RESOLVE_INTERNAL_H

#include "gralloc_talmora_handle.h"
#include "varno5_blt_internal.h"
#include "varno5_resolve.h"
#include "vk_android_memory.h"

struct __vkTileStatusEntry;

namespace varno2_rs {

/* How the engine's reach is bounded on a device: flag is the device's
 * address-limit flag with feature 0x21F.0; endRegisters adds feature
 * 0x229.0 (end registers instead of the global limit). */
struct AddressLimit {
    bool flag;
    bool endRegisters;
};
AddressLimit addressLimitOf(const struct __vkDevice *device);
/* The bound of one surface before the kick: its end register (the last
 * byte) or the global limit 0xCFFFFFFF. */
void loadEnd(varno5_blt::Words &w, const AddressLimit &l, uint32_t reg, uint32_t lastByte);
/* The global limit restored after the kick when it was lowered. */
void afterKick(varno5_blt::Words &w, const AddressLimit &l);
/* 0x58C and 0x58D := 0xFFFFFFFF. */
void dither(varno5_blt::Words &w);
/* Semaphore and stall of the front end on the pixel engine. */
void semaStall(varno5_blt::Words &w);
/* Cache flush (chip slot 44) of mask. */
VkResult flush(struct __vkDevice *device, varno5_blt::Words &w, uint32_t mask);
/* The linear fill of [offset, end) at address (see
 * varno2_fillLinearVideoMemWithRS). */
VkResult fillLinear(varno5_blt::Words &w, const AddressLimit &l, uint32_t address, uint32_t offset,
                    uint32_t end, uint32_t value);
/* Fill from tile status of one level and layer. */
VkResult fillFromTs(struct __vkDevice *device, struct __vkImage *image, uint32_t level,
                    uint32_t layer, const __vkTileStatusEntry &entry, varno5_blt::Words &w);

} // namespace varno2_rs

/* The allocator's buffer-object record behind a native buffer handle, or
 * NULL: a handle whose version or magic is wrong is logged (tag "vulkan")
 * and refused; the record is returned only with its own magic. */
const gralloc_talmora_bo_t *gralloc_talmora_bo_from_handle(const native_handle_t *handle);

#endif
