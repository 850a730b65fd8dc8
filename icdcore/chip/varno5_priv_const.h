/* What a linked program expects only the driver to supply: the private
 * constants (draw and dispatch parameters, sample positions, the
 * multisample flag) and memory for its default uniform block. After
 * linking, the pipeline keeps one record per constant the chip layer
 * writes later, and a uniform buffer holding the default block. */
#ifndef VARNO5_PRIV_CONST_H
#define VARNO5_PRIV_CONST_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct varno5_pipeline;
struct varno5_tscprogram_instance;

#ifdef __cplusplus
extern "C" {
#endif

/* One constant the program reads: its register index, the back end's
 * second word, the register address and whether the program has it. */
typedef struct varno5_privConst {
    uint32_t index;
    uint32_t secondWord;
    uint32_t address;
    uint32_t present;
} varno5_privConst;

/* Private constants of a pipeline; the graphics records live only in a
 * graphics pipeline's, the compute ones in a compute pipeline's. */
typedef struct varno5_privConsts {
    varno5_privConst kind5;
    varno5_privConst kind30;
    varno5_privConst kind26;
    varno5_privConst samplePositions;
    varno5_privConst multisampleFlag;
    varno5_privConst defaultBlock;
    varno5_privConst computeKind0;
    varno5_privConst computeKind25;
    varno5_privConst computeDefaultBlock;
    uint32_t computeMemberOffset; /* byte offset of the last kind-0 or kind-25 member */
    /* The default uniform buffer, bound at offset 0 to memory of its own
     * (memory type 0); VK_NULL_HANDLE when the program has no block. */
    VkBuffer defaultUbo;
    VkDeviceMemory defaultUboMemory;
    uint32_t hasDefaultUbo;
} varno5_privConsts;

/* Creates the default uniform buffer when the program's default-uniform
 * size is not 0; any failure leaves nothing and the flag 0. */
void varno5_pip_process_defaultUbo(struct varno5_tscprogram_instance *program,
                                   struct varno5_pipeline *pipeline, int graphics);
/* Fills the private-constant records from the linked program and writes
 * the default block's members the driver supplies (graphics: the sample
 * positions and the multisample flag of rasterizationSamples). */
void varno5_pip_process_priv_const(struct varno5_tscprogram_instance *program,
                                   struct varno5_pipeline *pipeline, int graphics,
                                   uint32_t rasterizationSamples);
/* Frees the default uniform buffer and its memory; none is fine. */
void varno5_releasePrivConsts(struct __vkDevice *device, varno5_privConsts *consts);

#ifdef __cplusplus
}
#endif

#endif
