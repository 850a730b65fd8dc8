/* The shader core's lavapipe device, shared by the compute launches and the
 * draws of the simulated GPU: one device per process, its work serialised by
 * one lock. */
#ifndef KAL_SIM_LAVAPIPE_H
#define KAL_SIM_LAVAPIPE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

#include "kal_shader_core.h"

#include <vulkan/vulkan.h>

namespace kal_sim {

struct LavapipeDevice {
    VkDevice device;
    VkQueue queue;
    uint32_t hostMemoryType; /* host-visible and coherent */
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;
    bool stencilExport; /* programs may write stencil (VK_EXT_shader_stencil_export) */
};

/* Whether every module handed to lavapipe is validated first: as
 * kal_shader_core_testctl_set_validation last set, else as the environment
 * variable KAL_SHADER_CORE_VALIDATE says (on unless empty or 0). */
bool validatingModules();
/* The module of count words as the SPIR-V validator judges it for
 * lavapipe's Vulkan 1.3: true when valid or when validation is off; false
 * with the validator's message in *why. */
bool moduleIsValid(const uint32_t *words, size_t count, std::string *why);

/* The lock every use of the device holds. */
std::unique_lock<std::mutex> lavapipeLock();

/* The device, set up at its first use (the caller holds the lock); false
 * with the reason when lavapipe cannot be had. */
bool lavapipeDevice(LavapipeDevice *out, std::string *why);

/* Everything the draws kept on the device (pipelines, render passes,
 * layouts, pools), destroyed before the device goes; the caller holds the
 * lock. */
void releaseDrawObjects(VkDevice device);
/* The draw pipelines of a graphics program, destroyed when it goes; and
 * how many draw pipelines are kept. Both take the lock. */
void forgetProgramPipelines(uint32_t program);
size_t keptDrawPipelines();
/* Graphics programs registered and not yet forgotten. */
size_t liveGraphicsPrograms();

/* One run of a compute program the simulated GPU registered under program
 * (its id), as kal_shader_core_run: what lavapipe compiled for it is kept
 * by that id, not found again from the module's words at every launch,
 * until forgetComputeProgram(program) when the program goes. Both take the
 * lock. */
int32_t runComputeProgram(uint32_t program, const uint32_t *code, size_t codeBytes,
                          const char *function, const kalScBinding *layout, uint32_t layoutCount,
                          const kalScResource *resources, uint32_t resourceCount, uint32_t groupsX,
                          uint32_t groupsY, uint32_t groupsZ, char *error, size_t errorSize);
void forgetComputeProgram(uint32_t program);

/* A set layout with the bindings (one descriptor each, seen by the stages)
 * and a pipeline layout of it with pushBytes of push constants; the caller
 * owns both. False when the device refuses them. */
bool makePipelineLayout(const kalScBinding *layout, uint32_t layoutCount, uint32_t pushBytes,
                        VkShaderStageFlags stages, VkDescriptorSetLayout *setLayout,
                        VkPipelineLayout *pipelineLayout);

/* The descriptor set of one run: images, buffers and samplers made from the
 * resources a run binds (bindings without one get a placeholder), the push
 * constants, and the texels and bytes that go back after the run. Used, and
 * destroyed, under the device's lock. */
class ResourceSet {
  public:
    ResourceSet();
    ~ResourceSet();
    ResourceSet(const ResourceSet &) = delete;
    ResourceSet &operator=(const ResourceSet &) = delete;

    /* Makes everything for the layout's bindings; KAL_SC_OK, or a
     * KAL_SC_* error with the message. The resources must outlive the set:
     * readBack writes into them. */
    int32_t make(const kalScBinding *layout, uint32_t layoutCount, const kalScResource *resources,
                 uint32_t resourceCount, VkShaderStageFlags stages, char *error, size_t errorSize);
    /* The same with a set layout and pipeline layout made for the layout
     * before (by makePipelineLayout, with the push constants' bytes and
     * the stages): the set is allocated from them, the caller keeps them. */
    int32_t make(const kalScBinding *layout, uint32_t layoutCount, const kalScResource *resources,
                 uint32_t resourceCount, VkShaderStageFlags stages, VkDescriptorSetLayout setLayout,
                 VkPipelineLayout pipelineLayout, char *error, size_t errorSize);
    /* A pipeline layout compatible with the set. */
    VkPipelineLayout pipelineLayout() const;
    /* Before the work: the images' texels copied in. */
    void recordUploads(VkCommandBuffer cb) const;
    /* The set and the push constants bound for the work. */
    void recordBind(VkCommandBuffer cb, VkPipelineBindPoint point) const;
    /* After the work: what storage images and buffers hold, made readable. */
    void recordDownloads(VkCommandBuffer cb) const;
    /* After the submission finished: storage images' texels and storage
     * buffers' bytes copied back into their resources. */
    int32_t readBack(char *error, size_t errorSize) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kal_sim

#endif
