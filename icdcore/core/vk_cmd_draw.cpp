/* Draws, dispatches, barriers and events: handed to the chip table, which
 * validates the dirty state and writes the words. Draws of no instance and
 * dispatches of no group record nothing. */
#include "vk_cmd_internal.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"

namespace {

// Each entry point below turns its handle into the driver's object here and uses the result
// without a null check, so the handle must be a valid one.
__vkCommandBuffer *cmd(VkCommandBuffer commandBuffer) {
    return __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
}

} // namespace

void __vk_CmdDraw(VkCommandBuffer commandBuffer, uint32_t vertexCount, uint32_t instanceCount,
                  uint32_t firstVertex, uint32_t firstInstance) {
    // Returning ahead of the chip entry leaves the pending dirty state as it is, for the next draw
    // that does record. Only the instance count is tested: a draw of 0 vertices and 1 instance
    // still reaches the chip table.
    if (instanceCount == 0)
        return;
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // The entry is looked up through the command buffer on every call, and the arguments follow it
    // in the order the chip function takes them.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->draw, vertexCount, instanceCount, firstVertex,
                  firstInstance);
}

void __vk_CmdDrawIndexed(VkCommandBuffer commandBuffer, uint32_t indexCount, uint32_t instanceCount,
                         uint32_t firstIndex, int32_t vertexOffset, uint32_t firstInstance) {
    // As in __vk_CmdDraw, an indexCount of 0 is not filtered here.
    if (instanceCount == 0)
        return;
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // vertexOffset stays signed on its way through, since it is added to the fetched index and may
    // be negative: index 5 with offset -2 reads vertex 3.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->drawIndexed, indexCount, instanceCount, firstIndex,
                  vertexOffset, firstInstance);
}

void __vk_CmdDrawIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                          uint32_t drawCount, uint32_t stride) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // The instance counts lie in the buffer and are read when the GPU executes the draw, so the
    // early return of the direct draws has no counterpart here. A drawCount of 0 is passed on too.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->drawIndirect, buffer, offset, drawCount, stride);
}

void __vk_CmdDrawIndexedIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                 VkDeviceSize offset, uint32_t drawCount, uint32_t stride) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->drawIndexedIndirect, buffer, offset, drawCount,
                  stride);
}

void __vk_CmdDrawIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                               VkBuffer countBuffer, VkDeviceSize countOffset,
                               uint32_t maxDrawCount, uint32_t stride) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // The number of draws is read from countBuffer at execution and capped by maxDrawCount: a
    // stored 10 with a maximum of 4 gives 4 draws. Each offset follows the buffer it belongs to.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->drawIndirectCount, buffer, offset, countBuffer,
                  countOffset, maxDrawCount, stride);
}

void __vk_CmdDrawIndexedIndirectCount(VkCommandBuffer commandBuffer, VkBuffer buffer,
                                      VkDeviceSize offset, VkBuffer countBuffer,
                                      VkDeviceSize countOffset, uint32_t maxDrawCount,
                                      uint32_t stride) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->drawIndexedIndirectCount, buffer, offset, countBuffer,
                  countOffset, maxDrawCount, stride);
}

void __vk_CmdDispatchBase(VkCommandBuffer commandBuffer, uint32_t baseX, uint32_t baseY,
                          uint32_t baseZ, uint32_t countX, uint32_t countY, uint32_t countZ) {
    // The group total is the product of the three counts, so one zero is enough to make it empty:
    // 8 x 0 x 4 is no group. The base plays no part in the test.
    if (countX == 0 || countY == 0 || countZ == 0)
        return;
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->dispatch, baseX, baseY, baseZ, countX, countY,
                  countZ);
}

void __vk_CmdDispatch(VkCommandBuffer commandBuffer, uint32_t countX, uint32_t countY,
                      uint32_t countZ) {
    // Going through the base variant keeps the zero test in one place; counts 8, 8, 1 reach the
    // chip entry as 0, 0, 0, 8, 8, 1.
    __vk_CmdDispatchBase(commandBuffer, 0, 0, 0, countX, countY, countZ);
}

void __vk_CmdDispatchIndirect(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // The three counts are in the buffer, so the zero test of __vk_CmdDispatchBase cannot be made
    // while recording.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->dispatchIndirect, buffer, offset);
}

void __vk_CmdPipelineBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
                             VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
                             uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
                             uint32_t bufferBarrierCount,
                             const VkBufferMemoryBarrier *bufferBarriers,
                             uint32_t imageBarrierCount,
                             const VkImageMemoryBarrier *imageBarriers) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // A call whose three barrier counts are all 0 must still be passed on, because the two stage
    // masks alone form an execution dependency.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->pipelineBarrier, srcStageMask, dstStageMask,
                  dependencyFlags, memoryBarrierCount, memoryBarriers, bufferBarrierCount,
                  bufferBarriers, imageBarrierCount, imageBarriers);
}

void __vk_CmdPipelineBarrier2(VkCommandBuffer commandBuffer, const VkDependencyInfo *info) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // No stage masks are passed beside info: in this form each barrier carries its own.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->pipelineBarrier2, info);
}

void __vk_CmdSetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                      VkPipelineStageFlags stageMask) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // Set and reset share this chip entry; the last argument tells them apart, 1 to set and 0 to
    // reset.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->setEvent, event, stageMask, 1u);
}

void __vk_CmdResetEvent(VkCommandBuffer commandBuffer, VkEvent event,
                        VkPipelineStageFlags stageMask) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->setEvent, event, stageMask, 0u);
}

void __vk_CmdSetEvent2(VkCommandBuffer commandBuffer, VkEvent event, const VkDependencyInfo *info) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // Unlike the older pair, set and reset have separate entries here, as setting takes a whole
    // dependency and resetting only a stage mask.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->setEvent2, event, info);
}

void __vk_CmdResetEvent2(VkCommandBuffer commandBuffer, VkEvent event,
                         VkPipelineStageFlags2 stageMask) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // stageMask is a 64-bit type here; narrowing it to the older VkPipelineStageFlags would drop
    // the upper stages.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->resetEvent2, event, stageMask);
}

void __vk_CmdWaitEvents(VkCommandBuffer commandBuffer, uint32_t eventCount, const VkEvent *events,
                        VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
                        uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
                        uint32_t bufferBarrierCount, const VkBufferMemoryBarrier *bufferBarriers,
                        uint32_t imageBarrierCount, const VkImageMemoryBarrier *imageBarriers) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // eventCount sizes only the events array. The barriers have their own counts and belong to the
    // wait as a whole, not to single events.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->waitEvents, eventCount, events, srcStageMask,
                  dstStageMask, memoryBarrierCount, memoryBarriers, bufferBarrierCount,
                  bufferBarriers, imageBarrierCount, imageBarriers);
}

void __vk_CmdWaitEvents2(VkCommandBuffer commandBuffer, uint32_t eventCount, const VkEvent *events,
                         const VkDependencyInfo *infos) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // eventCount sizes both arrays, which run in parallel: infos[i] is the dependency for
    // events[i], so 3 events need 3 infos.
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->waitEvents2, eventCount, events, infos);
}
