/* Private constants and the default uniform block of a linked program. */
#include "varno5_priv_const.h"

#include <algorithm>
#include <cstring>

#include "tsc_pipeline.h"
#include "varno5_chip.h"
#include "varno5_pipeline.h"
#include "vk_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_memory.h"

namespace {

/* Private-constant and private-uniform kinds the driver routes. */
enum : uint32_t {
    // Matched only on the compute path, as is kind 25; the graphics path skips entries of either
    // kind.
    kComputeKind0 = 0,
    kKind5 = 5,
    kSamplePositions = 6,
    kMultisampleFlag = 7,
    kComputeKind25 = 25,
    kKind26 = 26,
    kKind30 = 30,
};
/* Bytes the sample positions take in the block: four float pairs padded
 * to vec4 each. */
constexpr uint32_t kSamplePositionBytes = 64;

// A null program gives a null result, so callers test only the returned pointer before they touch
// the program.
const tscLINKED_PROGRAM *linkedOf(const varno5_tscprogram_instance *program) {
    return program != nullptr ? static_cast<const tscLINKED_PROGRAM *>(program->pep.entries)
                              : nullptr;
}

// Guards record(), which dereferences the mapping without a test of its own.
bool used(const tscPRIVATE_ENTRY &e) {
    return e.state != TSC_PRIVATE_NOT_USED && e.mapping != nullptr;
}

// The base is shifted down from bytes to 32-bit words, each register counts as four words, and
// offset is added unscaled, so it has to be in words already. With base 0x1000, register 3 and
// offset 2 the address is 0x400 + 12 + 2 = 0x40E.
varno5_privConst record(const tscPRIVATE_ENTRY &e, uint32_t base, uint32_t offset) {
    return varno5_privConst{e.mapping->registerIndex, e.mapping->secondWord,
                            (base >> 2) + e.mapping->registerIndex * 4u + offset, 1u};
}

/* The uniform a member refers to, or NULL when the index is outside the
 * list. */
const tscPRIVATE_ENTRY *uniformOf(const tscPROGRAM_PRIVATES &p, const tscBLOCK_MEMBER &m,
                                  bool graphics) {
    // Member indices refer to the uniform list in a graphics program but to the constant list in a
    // compute program, so the flag must match the pipeline type.
    const uint32_t count = graphics ? p.privateUniformCount : p.privateConstantCount;
    const tscPRIVATE_ENTRY *list = graphics ? p.privateUniforms : p.privateConstants;
    // The second test bounds the index by the array's capacity, since the count comes from the
    // linked program and may be larger.
    if (m.uniformIndex >= count || m.uniformIndex >= TSC_MAX_PRIVATE)
        return nullptr;
    return &list[m.uniformIndex];
}

} // namespace

// Has to run before varno5_pip_process_priv_const, which reads the flag and the memory handle set
// here. Handles already held are overwritten without being freed, so a repeated call for one
// pipeline needs varno5_releasePrivConsts first.
void varno5_pip_process_defaultUbo(varno5_tscprogram_instance *program, varno5_pipeline *pipeline,
                                   int) {
    const tscLINKED_PROGRAM *linked = linkedOf(program);
    varno5_privConsts &pc = pipeline->privConsts;
    // Cleared up front so that every early return reports no block; it becomes 1 only once the
    // memory is bound.
    pc.hasDefaultUbo = 0;
    if (linked == nullptr || linked->defaultUniformSize == 0 || program->device == nullptr)
        return;
    VkDevice device = __vk_ToHandle(program->device);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = linked->defaultUniformSize;
    bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (__vk_CreateBuffer(device, &bci, nullptr, &pc.defaultUbo) != VK_SUCCESS) {
        pc.defaultUbo = VK_NULL_HANDLE;
        return;
    }
    VkMemoryRequirements req{};
    __vk_GetBufferMemoryRequirements(device, pc.defaultUbo, &req);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The size comes from the requirements because a buffer may need more memory than its own
    // size.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = 0;
    VkResult r = __vk_AllocateMemory(device, &ai, nullptr, &pc.defaultUboMemory);
    if (r == VK_SUCCESS)
        r = __vk_BindBufferMemory(device, pc.defaultUbo, pc.defaultUboMemory, 0);
    // Reached with the buffer created and the memory perhaps allocated; the release call frees
    // whichever handles are set and nulls them.
    if (r != VK_SUCCESS) {
        varno5_releasePrivConsts(program->device, &pc);
        return;
    }
    pc.hasDefaultUbo = 1;
}

// Records are only filled, never cleared: one whose constant the program lacks keeps its earlier
// contents, so present must start at 0. When a list holds several entries of one kind, the last
// one wins.
void varno5_pip_process_priv_const(varno5_tscprogram_instance *program, varno5_pipeline *pipeline,
                                   int graphics, uint32_t rasterizationSamples) {
    const tscLINKED_PROGRAM *linked = linkedOf(program);
    if (linked == nullptr)
        return;
    const tscPROGRAM_PRIVATES &p = linked->privates;
    varno5_privConsts &pc = pipeline->privConsts;
    const uint32_t constants = std::min(p.privateConstantCount, TSC_MAX_PRIVATE);
    const uint32_t uniforms = std::min(p.privateUniformCount, TSC_MAX_PRIVATE);
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(pc.defaultUboMemory);
    const uint32_t blockBytes = linked->defaultUniformSize;
    const uint32_t members = std::min(p.memberCount, TSC_MAX_BLOCK_MEMBERS);
    // The sign test comes first because the index is later cast to unsigned for its range check.
    const bool block = pc.hasDefaultUbo != 0 && p.defaultUniformIndex >= 0;
    if (graphics != 0) {
        for (uint32_t i = 0; i < constants; ++i) {
            const tscPRIVATE_ENTRY &e = p.privateConstants[i];
            if (!used(e))
                continue;
            if (e.kind == kKind30)
                pc.kind30 = record(e, p.graphicsConstantBase, 0);
            else if (e.kind == kKind26)
                pc.kind26 = record(e, p.graphicsConstantBase, e.mapping->offset);
            else if (e.kind == kKind5)
                pc.kind5 = record(e, p.graphicsConstantBase, 0);
        }
        // Runs after the constants, so a kind 26 entry found in both lists ends up with the
        // uniform's record.
        for (uint32_t i = 0; i < uniforms; ++i) {
            const tscPRIVATE_ENTRY &e = p.privateUniforms[i];
            if (!used(e))
                continue;
            const varno5_privConst rec = record(e, p.uniformBase, e.mapping->offset);
            if (e.kind == kSamplePositions)
                pc.samplePositions = rec;
            else if (e.kind == kKind26)
                pc.kind26 = rec;
            else if (e.kind == kMultisampleFlag)
                pc.multisampleFlag = rec;
        }
        // The records above stay valid without a block; only the block's own record and its
        // contents are skipped.
        if (!block || static_cast<uint32_t>(p.defaultUniformIndex) >= uniforms)
            return;
        const tscPRIVATE_ENTRY &d = p.privateUniforms[p.defaultUniformIndex];
        if (d.mapping != nullptr) {
            pc.defaultBlock = record(d, p.uniformBase, d.mapping->offset);
        }
        /* Members the driver supplies, written through the memory's host
         * view; a member that would reach past the block is left out. */
        auto *cpu = mem != nullptr ? static_cast<uint8_t *>(mem->cpuPointer) : nullptr;
        // Reading the device relies on the block flag, which is set only after the device was
        // found non-null.
        const varno5_chipModule *chip = program->device->chipModule;
        for (uint32_t i = 0; i < members && cpu != nullptr; ++i) {
            const tscBLOCK_MEMBER &m = p.members[i];
            const tscPRIVATE_ENTRY *u = uniformOf(p, m, true);
            if (m.notInBlock != 0 || u == nullptr)
                continue;
            // Testing the offset against the block size first keeps the unsigned subtraction from
            // wrapping. In a 96-byte block an offset of 32 leaves exactly 64 bytes and is written,
            // while 48 leaves 48 and is skipped.
            if (u->kind == kSamplePositions && chip != nullptr && m.offset <= blockBytes &&
                blockBytes - m.offset >= kSamplePositionBytes) {
                std::memcpy(cpu + m.offset, chip->samplePositions, kSamplePositionBytes);
            } else if (u->kind == kMultisampleFlag && m.offset <= blockBytes &&
                       blockBytes - m.offset >= 4u) {
                // Stored as a full 32-bit word: 1 sample gives 0, 4 samples give 1.
                const uint32_t on = rasterizationSamples > 1 ? 1u : 0u;
                std::memcpy(cpu + m.offset, &on, 4);
            }
        }
        return;
    }
    // The compute path reads the constant list alone, for its records, its default block and its
    // members.
    for (uint32_t i = 0; i < constants; ++i) {
        const tscPRIVATE_ENTRY &e = p.privateConstants[i];
        if (!used(e))
            continue;
        if (e.kind == kComputeKind0)
            pc.computeKind0 = record(e, p.computeConstantBase, 0);
        else if (e.kind == kComputeKind25)
            pc.computeKind25 = record(e, p.computeConstantBase, 0);
    }
    if (!block || static_cast<uint32_t>(p.defaultUniformIndex) >= constants)
        return;
    const tscPRIVATE_ENTRY &d = p.privateConstants[p.defaultUniformIndex];
    // The block's address is built on the uniform base, unlike the compute constants above.
    if (d.mapping != nullptr)
        pc.computeDefaultBlock = record(d, p.uniformBase, d.mapping->offset);
    // Nothing is written to the block here; only the offset is kept, and a later match replaces an
    // earlier one.
    for (uint32_t i = 0; i < members; ++i) {
        const tscBLOCK_MEMBER &m = p.members[i];
        const tscPRIVATE_ENTRY *u = uniformOf(p, m, false);
        if (m.notInBlock == 0 && u != nullptr &&
            (u->kind == kComputeKind25 || u->kind == kComputeKind0))
            pc.computeMemberOffset = m.offset;
    }
}

// Touches only the buffer, its memory and the flag; the constant records stay as they are. The GPU
// must have finished with the buffer before this runs.
void varno5_releasePrivConsts(__vkDevice *device, varno5_privConsts *consts) {
    if (device == nullptr || consts == nullptr)
        return;
    VkDevice handle = __vk_ToHandle(device);
    if (consts->defaultUboMemory != VK_NULL_HANDLE)
        __vk_FreeMemory(handle, consts->defaultUboMemory, nullptr);
    if (consts->defaultUbo != VK_NULL_HANDLE)
        __vk_DestroyBuffer(handle, consts->defaultUbo, nullptr);
    // Nulling the handles makes a second call harmless.
    consts->defaultUbo = VK_NULL_HANDLE;
    consts->defaultUboMemory = VK_NULL_HANDLE;
    consts->hasDefaultUbo = 0;
}
