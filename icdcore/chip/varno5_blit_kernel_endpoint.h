/* Storage-image endpoints and constants of compute-blit programs: the
 * register of a program's resource entry, the storage-descriptor load of
 * one image part and the constants load of the PARAMS block. */
#ifndef VARNO5_BLIT_KERNEL_ENDPOINT_H
#define VARNO5_BLIT_KERNEL_ENDPOINT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_chip.h"

struct __vkCommandBuffer;
struct varno5_blitParams;

/* Words of a storage-descriptor load and of the constants load. */
#define VARNO5_BLIT_STORAGE_LOAD_WORDS 6u
#define VARNO5_BLIT_CONST_LOAD_WORDS 42u

/* The first register of the slot's resource entry of role (a
 * VARNO5_BLIT_RES_* value); 0 when the program has no such entry. The
 * back end places binding b's image at the shader core's image registers
 * of b and the uniform block at its constant registers. */
uint32_t varno5_blitEntryRegister(const varno5_computeBlitSlot *slot, uint32_t role);

/* One storage-descriptor load: 0x08040000 | reg, GPU address, row pitch,
 * size word (width | height << 16), format word, filler. */
void varno5_blitStorageLoad(uint32_t **cursor, uint32_t reg, uint32_t address, uint32_t pitch,
                            uint32_t sizeWord, uint32_t formatWord);

/* The constants of every kernel: the PARAMS block of params in one load of
 * 40 registers at the constants entry. With the formats compiled into
 * programs the block is assembled in the slot's PARAMS buffer (the caller
 * holds the slot's mutex), else in storage of the call. */
VkResult varno5_program_blit_const(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                   uint32_t **cursor, varno5_blitParams *params);

struct __vkDevice;
struct varno5_words;

/* Combined multi-GPU mode: the words that put the launch on one core
 * before it (begin) and give the work back to every core after it (end);
 * nothing in other modes. */
void varno5_blitMultiGpuBegin(struct __vkDevice *device, struct varno5_words *w);
void varno5_blitMultiGpuEnd(struct __vkDevice *device, struct varno5_words *w);

/* Copies the n staged words of one compute-blit call into the command
 * buffer at once (every command of a call has an even word count), and
 * marks the bound pipelines to be emitted again before the application's
 * next draw or dispatch. VK_ERROR_OUT_OF_HOST_MEMORY when they cannot be
 * reserved. */
VkResult varno5_blitCommit(struct __vkCommandBuffer *cb, const uint32_t *words, uint32_t n);

#endif
