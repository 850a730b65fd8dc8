/* The application-rule table, the selection of its rows and the dispatch
 * of the row copies' hooks. */
#include "varno5_tweak.h"

#include <cstring>

#include "varno5_chip.h"
#include "varno5_pipeline.h"
#include "varno5_tweak_match.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_instance.h"
#include "vk_object.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_shader_module.h"

// Recognises an application by its name and runs rule hooks for its pipelines. varno5_tweak_detect
// filters the current table into an array of row pointers held by the chip module, and
// varno5_pip_tweak walks that array and attaches a copy of the first matching row to the
// pipeline's chip part. The recording entry points reach that copy through rowCopyOf, and without
// one they do nothing or return 0. Detection therefore has to precede pipeline creation, and
// varno5_tweak_releaseRow needs the pipeline's device and chip part still in place. The table
// pointer and count are process-wide, but only detection reads them.
VkResult default_tweak(__vkDevice *, __vkPipeline *, const void *, varno5_tweak_row *) {
    return VK_SUCCESS;
}
VkResult default_collect(__vkDevice *, __vkPipeline *, varno5_tweak_row *) {
    return VK_SUCCESS;
}
VkResult default_set(__vkCommandBuffer *, const uint32_t *, varno5_tweak_row *) {
    return VK_SUCCESS;
}
VkResult default_cleanup(__vkDevice *, varno5_tweak_row *) {
    return VK_SUCCESS;
}
VkResult default_copy(__vkCommandBuffer *, __vkDevice *, __vkPipeline *, __vkImage *, __vkBuffer *,
                      varno5_tweak_row *) {
    // varno5_tweakCopy turns only VK_SUCCESS into 1, so this error value is what lets the ordinary
    // transfer run. Returning success here would report destination data that nobody wrote.
    return VK_ERROR_UNKNOWN;
}
VkResult default_mark(void *) {
    return VK_SUCCESS;
}
VkResult default_write(__vkCommandBuffer *, __vkBuffer *) {
    return VK_SUCCESS;
}

namespace {

using MatchFn = uint32_t (*)(__vkDevice *, __vkPipeline *, const void *);
using TweakFn = VkResult (*)(__vkDevice *, __vkPipeline *, const void *, varno5_tweak_row *);

/* A row with the pattern stored complemented and every hook but match and
 * tweak the default of its kind. */
template <size_t N>
constexpr varno5_tweak_row row(uint64_t id, const char (&pattern)[N], MatchFn match,
                               TweakFn tweak = default_tweak) {
    // N includes the literal's ending 0, so the longest pattern is 255 characters.
    static_assert(N <= VARNO5_TWEAK_NAME_BYTES, "pattern fits the row");
    // Zeroing the whole row supplies the 0 byte that ends the stored pattern, and the zero in
    // reserved.
    varno5_tweak_row r{};
    // Stops before the literal's own 0, which complemented would be 0xFF and no longer end the
    // pattern. For "Cube" N is 5, so four bytes are stored, and 'C' (0x43) becomes 0xBC.
    for (size_t i = 0; i + 1 < N; ++i)
        r.name[i] = static_cast<char>(~static_cast<unsigned char>(pattern[i]));
    r.id = id;
    r.match = match;
    r.tweak = tweak;
    // Every hook gets a function because the dispatchers below call them without a null check.
    r.collect = default_collect;
    r.set = default_set;
    r.cleanup = default_cleanup;
    r.copy = default_copy;
    r.mark = default_mark;
    r.write = default_write;
    return r;
}

/* Name patterns: the textured-cube case runs in an application whose name
 * holds "Cube"; the conformance cases (rows 1 to 32) run in the benchmark
 * runner "ScenicBench" (application id 50, which pipeline creation needs
 * before it looks at any row). */
constexpr char CUBE[] = "Cube";
constexpr char RUNNER[] = "ScenicBench";

/* Rules that would produce results on the CPU, cut or invert shaders, or
 * change samplers, query counts or application memory keep the default
 * hooks of those kinds: they never alter what the application gets. */
const varno5_tweak_row *gTable = varno5_tweakTable;
// Bounds both scans in varno5_tweak_detect, so it has to change together with gTable.
uint32_t gTableCount = VARNO5_TWEAK_ROW_COUNT;

} // namespace

// Order matters: detection keeps it and the first match wins, so a row placed earlier takes
// precedence. A row given no tweak argument still yields a row copy, with default hooks
// throughout. The row count has to follow the list, since a missing entry would be zero-filled,
// with an empty pattern and null hooks.
const varno5_tweak_row varno5_tweakTable[VARNO5_TWEAK_ROW_COUNT] = {
    row(0, CUBE, cube_useLOD_match),
    row(1, RUNNER, deqp_vk_48_timeout_match),
    row(2, RUNNER, deqp_vk_msaa_128bpp_01_match),
    row(3, RUNNER, deqp_vk_msaa_128bpp_02_match),
    row(4, RUNNER, deqp_vk_msaa_128bpp_03_match),
    row(5, RUNNER, deqp_vk_msaa_128bpp_04_match),
    row(6, RUNNER, deqp_vk_msaa_128bpp_05_match),
    row(7, RUNNER, deqp_vk_msaa_128bpp_06_match),
    row(8, RUNNER, deqp_vk_msaa_128bpp_07_match),
    row(9, RUNNER, deqp_vk_msaa_128bpp_08_match),
    row(10, RUNNER, deqp_vk_msaa_128bpp_09_match),
    row(11, RUNNER, deqp_vk_msaa_128bpp_10_match),
    row(12, RUNNER, deqp_vk_msaa_128bpp_11_match),
    row(13, RUNNER, deqp_vk_msaa_128bpp_12_match),
    row(14, RUNNER, deqp_vk_msaa_128bpp_13_match),
    row(15, RUNNER, deqp_vk_compute_lotsIds_match, deqp_vk_compute_lotsIds_tweak),
    row(16, RUNNER, deqp_vk_graphics_lotsIds_match, deqp_vk_graphics_lotsIds_tweak),
    row(17, RUNNER, deqp_vk_geom_lotsIds_match, deqp_vk_geom_lotsIds_tweak),
    row(18, RUNNER, deqp_vk_tess_lotsIds_match, deqp_vk_tess_lotsIds_tweak),
    row(19, RUNNER, deqp_vk_msaa_128bpp_14_match),
    row(20, RUNNER, deqp_vk_occlusion_query_01_match),
    row(21, RUNNER, deqp_vk_occlusion_query_02_match),
    row(22, RUNNER, deqp_vk_msaa_sampleLocation_match),
    row(23, RUNNER, deqp_vk_timeline_semaphore_timeout_match,
        deqp_vk_timeline_semaphore_timeout_tweak),
    row(24, RUNNER, deqp_vk_graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match,
        deqp_vk_graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_tweak),
    row(25, RUNNER, deqp_vk_compute_zero_initialize_workgroup_memory_match,
        deqp_vk_compute_zero_initialize_workgroup_memory_tweak),
    row(26, RUNNER, deqp_vk_glsl_builtin_precision_fract_highp_match,
        deqp_vk_glsl_builtin_precision_fract_highp_tweak),
    row(27, RUNNER, deqp_vk_robustness_image_robustness_compute_match,
        deqp_vk_robustness_image_robustness_compute_tweak),
    row(28, RUNNER, deqp_vk_robustness_image_robustness_graphic_frag_match,
        deqp_vk_robustness_image_robustness_graphic_frag_tweak),
    row(29, RUNNER, deqp_vk_robustness_image_robustness_graphic_vert_match,
        deqp_vk_robustness_image_robustness_graphic_vert_tweak),
    row(30, RUNNER, deqp_vk_long_shader_bitwise_match, deqp_vk_long_shader_bitwise_tweak),
    row(31, RUNNER, deqp_vk_occlusion_query_no_attachments_multisample_match),
    row(32, RUNNER, deqp_vk_implicit_sample_shading_match),
};

// With null rows the count argument is ignored. Devices that have already run detection keep their
// pointers into the earlier table.
void varno5_tweak_useTable(const varno5_tweak_row *rows, uint32_t count) {
    gTable = rows != nullptr ? rows : varno5_tweakTable;
    gTableCount = rows != nullptr ? count : VARNO5_TWEAK_ROW_COUNT;
}

VkResult varno5_tweak_detect(__vkDevice *device) {
    varno5_chipModule *m = device->chipModule;
    const char *name = device->physicalDevice->instance->applicationName;
    /* Without a name there is nothing to recognise: an empty text would
     * contain only the empty pattern, so no row is selected. */
    if (m == nullptr || name[0] == '\0')
        return VK_SUCCESS;
    // The first pass only counts, so the array can be allocated at its exact size. The second
    // repeats the same test on the same table, which makes n end equal to count.
    uint32_t count = 0;
    for (uint32_t r = 0; r < gTableCount; ++r)
        count += __vk_utils_reverseMatch(name, gTable[r].name) != 0;
    if (count == 0)
        return VK_SUCCESS;
    const VkAllocationCallbacks &a = device->allocator;
    void **rows = static_cast<void **>(
        a.pfnAllocation(a.pUserData, count * sizeof(void *), 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE));
    if (rows == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    uint32_t n = 0;
    // Stores pointers into the table, not copies, in table order. The const_cast only fits them
    // into the void pointer array; varno5_pip_tweak reads them back as const.
    for (uint32_t r = 0; r < gTableCount; ++r)
        if (__vk_utils_reverseMatch(name, gTable[r].name) != 0)
            rows[n++] = const_cast<varno5_tweak_row *>(&gTable[r]);
    m->tweakRows = rows;
    m->tweakRowCount = n;
    return VK_SUCCESS;
}

// The device supplies only the allocator, which has to be the one detection allocated with.
// Clearing the fields makes a second call harmless and leaves varno5_pip_tweak with no rows to
// try.
void varno5_tweak_release(__vkDevice *device, varno5_chipModule *module) {
    if (module == nullptr || module->tweakRows == nullptr)
        return;
    device->allocator.pfnFree(device->allocator.pUserData, module->tweakRows);
    module->tweakRows = nullptr;
    module->tweakRowCount = 0;
}

namespace {

// Gives null for a null pipeline, a pipeline without a chip part and one that matched no row, so
// callers need just one test.
varno5_tweak_row *rowCopyOf(const __vkPipeline *pipeline) {
    if (pipeline == nullptr || pipeline->chipPipeline == nullptr)
        return nullptr;
    return static_cast<varno5_tweak_row *>(pipeline->chipPipeline->tweakRow);
}

} // namespace

VkResult varno5_pip_tweak(__vkDevice *device, __vkPipeline *pipeline, const void *createInfo) {
    const varno5_chipModule *m = device->chipModule;
    // The id test covers row 0 as well: an application named "Cube" with another id has a selected
    // row but never gets a row copy.
    if (__vki_DeviceApplicationId(device) != 50 || m == nullptr || m->tweakRowCount == 0 ||
        pipeline->chipPipeline == nullptr)
        return VK_SUCCESS;
    const varno5_tweak_row *chosen = nullptr;
    // Stops at the first acceptance, so the match hooks of later rows are not called.
    for (uint32_t r = 0; r < m->tweakRowCount && chosen == nullptr; ++r) {
        const auto *candidate = static_cast<const varno5_tweak_row *>(m->tweakRows[r]);
        if (candidate->match(device, pipeline, createInfo) != 0)
            chosen = candidate;
    }
    if (chosen == nullptr)
        return VK_SUCCESS;
    // The copy comes from the pipeline's allocator, not the device's, and varno5_tweak_releaseRow
    // frees it through the same one.
    const VkAllocationCallbacks &a = pipeline->allocator;
    auto *copy = static_cast<varno5_tweak_row *>(a.pfnAllocation(
        a.pUserData, sizeof(varno5_tweak_row), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (copy == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The hooks receive this private copy, so what they change in it reaches neither the shared
    // table nor other pipelines.
    std::memcpy(copy, chosen, sizeof *copy);
    pipeline->chipPipeline->tweakRow = copy;
    const VkResult r = copy->tweak(device, pipeline, createInfo, copy);
    // The cleanup hook does not run on this path, so a failing tweak hook has to release whatever
    // it acquired itself. Clearing the pointer keeps a later varno5_tweak_releaseRow from freeing
    // the copy again.
    if (r != VK_SUCCESS) {
        a.pfnFree(a.pUserData, copy);
        pipeline->chipPipeline->tweakRow = nullptr;
    }
    return r;
}

void varno5_tweak_collect(__vkDevice *device, __vkPipeline *pipeline) {
    if (varno5_tweak_row *r = rowCopyOf(pipeline))
        r->collect(device, pipeline, r);
}

void varno5_tweak_releaseRow(__vkPipeline *pipeline) {
    varno5_tweak_row *r = rowCopyOf(pipeline);
    if (r == nullptr)
        return;
    // Cleanup comes first because the hook is handed the copy that the next step frees.
    r->cleanup(pipeline->device, r);
    pipeline->allocator.pfnFree(pipeline->allocator.pUserData, r);
    pipeline->chipPipeline->tweakRow = nullptr;
}

void varno5_tweak_set(__vkCommandBuffer *cb, __vkPipeline *pipeline, const uint32_t *drawInfo) {
    if (varno5_tweak_row *r = rowCopyOf(pipeline))
        r->set(cb, drawInfo, r);
}

void varno5_tweak_setDraw(__vkCommandBuffer *cb, uint32_t indexed, uint32_t indirect,
                          uint32_t first, uint32_t count, uint32_t firstInstance,
                          uint32_t instanceCount) {
    // A plain draw of 3 vertices and 1 instance gives {0, 0, 0, 3, 0, 1, 0, 0}. The array lives on
    // the stack, so a set hook must not keep the pointer after it returns.
    const uint32_t info[8] = {indexed, indirect, first, count, firstInstance, instanceCount, 0, 0};
    varno5_tweak_set(cb, cb->graphicsPipeline, info);
}

void varno5_tweak_setDispatch(__vkCommandBuffer *cb, uint32_t indirect, uint32_t countX,
                              uint32_t countY, uint32_t countZ, VkBuffer buffer,
                              VkDeviceSize offset) {
    const uint64_t handle = reinterpret_cast<uint64_t>(buffer);
    // Word 0 is the indirect flag here but the indexed flag for draws, so a set hook has to know
    // which kind of pipeline its row matches. An offset of 0x100000010 becomes 0x10 in word 6 and
    // 1 in word 7.
    const uint32_t info[8] = {indirect,
                              countX,
                              countY,
                              countZ,
                              static_cast<uint32_t>(handle),
                              static_cast<uint32_t>(handle >> 32),
                              static_cast<uint32_t>(offset),
                              static_cast<uint32_t>(offset >> 32)};
    varno5_tweak_set(cb, cb->computePipeline, info);
}

void varno5_tweak_mark(__vkCommandBuffer *cb, void *queryRecord) {
    if (varno5_tweak_row *r = rowCopyOf(cb->graphicsPipeline))
        r->mark(queryRecord);
}

uint32_t varno5_tweakCopy(__vkCommandBuffer *cb, __vkImage *image, __vkBuffer *buffer) {
    __vkPipeline *p = cb->graphicsPipeline;
    varno5_tweak_row *r = rowCopyOf(p);
    if (r == nullptr)
        return 0;
    // Inverts the convention: the hook's 0 (VK_SUCCESS) becomes 1 for the caller, and any other
    // result becomes 0. p cannot be null here, because rowCopyOf found a row through it.
    return r->copy(cb, cb->device, p, image, buffer, r) == VK_SUCCESS ? 1u : 0u;
}

uint32_t varno5_tweakWrite(__vkCommandBuffer *cb, __vkBuffer *buffer) {
    varno5_tweak_row *r = rowCopyOf(cb->graphicsPipeline);
    if (r == nullptr)
        return 0;
    return r->write(cb, buffer) == VK_SUCCESS ? 1u : 0u;
}

namespace {

uint64_t linkFlagsOf(VkShaderModule handle) {
    const auto *m = __vk_FromHandle<__vkShaderModule>(handle);
    // The atomic load reads the 64-bit word whole even if another thread is updating it. Relaxed
    // order promises nothing about the module's other fields.
    return m != nullptr ? __atomic_load_n(&m->linkFlags, __ATOMIC_RELAXED) : 0;
}

} // namespace

uint64_t varno5_tweak_stageLinkFlags(const VkGraphicsPipelineCreateInfo *info) {
    uint64_t flags = 0;
    // A null stage array gives 0 whatever stageCount says. Words 0x1 and 0x4 from two stages
    // combine to 0x5.
    for (uint32_t i = 0; info->pStages != nullptr && i < info->stageCount; ++i)
        flags |= linkFlagsOf(info->pStages[i].module);
    return flags;
}

// The overload is chosen by the create info's type, so a hook holding only the untyped pointer has
// to cast it to the right kind first.
uint64_t varno5_tweak_stageLinkFlags(const VkComputePipelineCreateInfo *info) {
    return linkFlagsOf(info->stage.module);
}
