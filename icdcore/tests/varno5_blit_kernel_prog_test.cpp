// Compute-blit program slots: the decode and link records given to the back
// end, the two caching models (compile once, or recompile on a format
// change with the old program retired until its command buffers are done),
// failures, one link per slot under racing threads, and the launch words.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu_hw.h"
#include "tsc_pipeline_testctl.h"
#include "tsc_program.h"
#include "varno5_blit_kernel.h"
#include "varno5_blit_kernel_prog.h"
#include "varno5_blt_fixture.h"
#include "varno5_texture.h"
#include "vk_cmd_transfer.h"
#include "vk_image.h"
#include "vk_physical_device.h"
#include "vk_utils.h"

namespace {

using icdtest::BltRecording;

// Tests flip chip features in a private copy of the device's feature row. SetUp points
// dev()->row3d at the copy and TearDown points it back, so the shared record stays unwritten and
// one test's bits don't reach the next.
class BlitProgram : public BltRecording {
  protected:
    // Must outlive the device's use of it: dev()->row3d holds the address of this member between
    // SetUp and TearDown.
    qxsCHIP_FEATURE_RECORD row{};
    // The row the device had before the swap, kept to be put back.
    const qxsCHIP_FEATURE_RECORD *own = nullptr;

    // The base class goes first because dev() is needed right after it. The back end's test
    // counters are then reset, so the tests can compare call counts with absolute numbers such as
    // 1u.
    void SetUp() override {
        BltRecording::SetUp();
        tsc_pipe_testctl_reset();
        own = dev()->row3d;
        // Copy before repointing: the tests start from the real chip's features and change a few
        // bits of them.
        std::memcpy(&row, own, sizeof row);
        dev()->row3d = &row;
    }
    void TearDown() override {
        // Restored before the base teardown, so that the device is torn down with its own features
        // and is not left pointing into a fixture object about to be destroyed.
        dev()->row3d = own;
        BltRecording::TearDown();
    }
    // Addresses a feature by byte offset into the record and bit number 0 to 7 within that byte.
    // For example (0x22d, 7, false) ands byte 0x22d with 0x7F, leaving its other seven bits alone.
    // The offset is not range-checked, so it must lie inside the record.
    void setFeature(unsigned byte, unsigned bit, bool on) {
        // Access through unsigned char is the one view of the record that the aliasing rules allow
        // whatever its field types are.
        auto *b = reinterpret_cast<unsigned char *>(&row);
        if (on)
            b[byte] |= static_cast<unsigned char>(1u << bit);
        else
            b[byte] &= static_cast<unsigned char>(~(1u << bit));
    }
    __vkCommandBuffer *cbObj() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    // Everything but the mask and the two formats stays zero; mask 15 sets the low four bits, one
    // for each colour channel.
    static varno5_blitParams formats(uint32_t src, uint32_t dst) {
        varno5_blitParams p{};
        p.writeMask = 15;
        p.srcFormat = src;
        p.dstFormat = dst;
        return p;
    }
    // The params come in by value, so what the callee writes through the pointer stays in this
    // call's copy, and a caller may pass the same params twice and mean the same request. A null
    // command buffer is accepted, as several tests show.
    varno5_computeBlitSlot *get(uint32_t kernel, varno5_blitParams p, __vkCommandBuffer *c) {
        return varno5_GetComputeBlitProg(dev(), c, kernel, nullptr, nullptr, &p, VK_FILTER_NEAREST);
    }
};

// Runs two passes, with the feature bit at 0x230 off and on, and reads back what the back end was
// given. Each pass asks for a different kernel, 34 and then 33, so the second finds a slot that
// has not been built and really decodes and links again.
TEST_F(BlitProgram, DecodeAndLinkRecords) {
    // With this bit clear the image formats are compiled into the program; with it set a slot is
    // compiled once without them. The format list checked below exists in the first model.
    setFeature(0x22d, 7, false);
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext);
        setFeature(0x230, 2, ext);
        // Clears the first pass's records too, so that index 0 in the queries below means this
        // pass's decode and link.
        tsc_pipe_testctl_reset();
        const uint32_t kernel = ext ? 33 : 34;
        varno5_computeBlitSlot *slot = get(kernel, formats(98, 98), nullptr);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_DECODE), 1u);
        tscDECODE_PARAMS dp{};
        tscSPEC_LIST list{};
        char entry[TSC_STAGE_MAX_NAME] = {};
        uint32_t specs = 0;
        // The return value must be checked before the outputs: they are zero-filled above, and
        // several expectations below are for zero and would pass on an unfilled record.
        ASSERT_EQ(tsc_pipe_testctl_decode(0, &dp, &list, entry, &specs), 0);
        EXPECT_EQ(dp.code, reinterpret_cast<uint64_t>(varno5_blitKernelWords));
        EXPECT_EQ(dp.codeSize, varno5_blitKernelWords_size) << "the module's own size";
        EXPECT_STREQ(entry, varno5_computeBlitKernel[kernel].name);
        EXPECT_EQ(list.stage, 5u);
        EXPECT_EQ(specs, 0u);
        // The feature bit shows up as 0x1000 in the flags: 0x2093 + 0x1000 = 0x3093.
        EXPECT_EQ(dp.flags, ext ? 0x3093u : 0x2093u);
        // The local size is three packed words in a field without a type of its own, hence the
        // memcpy. 16 x 16 x 1 has to agree with the LocalSize in the SPIR-V module and with the
        // group counts in the launch words.
        uint32_t local[3];
        std::memcpy(local, dp.reserved28, sizeof local);
        EXPECT_EQ(local[0], 16u);
        EXPECT_EQ(local[1], 16u);
        EXPECT_EQ(local[2], 1u);
        EXPECT_EQ(dp.patchControlPoints, 0u);
        EXPECT_EQ(dp.preDecoded, 0u);
        EXPECT_NE(dp.renderTarget, 0u) << "the image-format list";
        EXPECT_EQ(dp.subpass, 0xFFFFFFFFu);
        EXPECT_EQ(dp.extra, 0u);
        EXPECT_EQ(dp.resLayout, 0u);
        // The decoded shader runs the named function.
        ASSERT_NE(slot->decoded, nullptr);
        EXPECT_STREQ(slot->decoded->entry, varno5_computeBlitKernel[kernel].name);
        // The format list compiled in.
        const uint32_t code = varno5_toTscFormat(VK_FORMAT_R32_UINT);
        // A zero code means the compiler has no such format, which would make the comparison below
        // meaningless.
        ASSERT_NE(code, 0u);
        if (kernel == 34) {
            // The second word of a row is the binding: 22 and 13 are the source and destination
            // images of kernel 34, checked again by role further down. Both carry the same code
            // because format 98 is VK_FORMAT_R32_UINT.
            ASSERT_EQ(slot->formatCount, 2u);
            const uint32_t want[2][4] = {{0, 22, 1, code}, {0, 13, 1, code}};
            EXPECT_EQ(std::memcmp(slot->formats, want, sizeof want), 0);
        } else {
            // Kernel 33 gets one row, for its source at binding 21; its destination at binding 11
            // has no entry in the list.
            ASSERT_EQ(slot->formatCount, 1u);
            EXPECT_EQ(slot->formats[0][1], 21u);
        }

        tscLINK_PARAMS lp{};
        uint32_t links = 0;
        ASSERT_EQ(tsc_pipe_testctl_link(0, &lp, nullptr, 0, &links), 0);
        EXPECT_EQ(lp.version, 10u);
        EXPECT_EQ(lp.applicationId, __vki_DeviceApplicationId(dev()));
        // Bit 0x400 is masked out, so the test accepts it set or clear; the remaining option bits
        // must match exactly.
        EXPECT_EQ(lp.options & ~0x400ull, 0x8000040009Full);
        EXPECT_EQ(lp.optimize, 0xFFFFFull);
        EXPECT_EQ(lp.glslCaps, reinterpret_cast<uint64_t>(&dev()->physicalDevice->glslCaps));
        // Index 5 is the stage number the decode record carried, so the compute shader must sit in
        // that place with the other five empty.
        for (uint32_t s = 0; s < 6; ++s)
            EXPECT_EQ(lp.shaders[s] != 0, s == 5) << s;
        EXPECT_EQ(lp.linkList, 0u);
        // The link record carries the layout as an integer address, so it is cast back before use.
        // The null check and the counts are fatal because the lines after them index into the
        // layout.
        const auto *layout = reinterpret_cast<const tscResLayout *>(lp.resLayout);
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->setCount, 1u);
        ASSERT_EQ(layout->sets[0].bindingCount, 28u);
        EXPECT_EQ(std::memcmp(layout->sets[0].bindings, varno5_blitKernelLayout,
                              sizeof varno5_blitKernelLayout),
                  0);
        // Resource entries by role.
        EXPECT_EQ(slot->resources[VARNO5_BLIT_RES_SRC_IMAGE0].binding, kernel == 34 ? 22u : 21u);
        EXPECT_EQ(slot->resources[VARNO5_BLIT_RES_DST_IMAGE0].binding, kernel == 34 ? 13u : 11u);
        // These kernels load texels from an image or buffer view and use no sampler, so that role
        // must be marked absent rather than carry a stale binding.
        EXPECT_EQ(slot->resources[VARNO5_BLIT_RES_SAMPLER0].present, 0u);
        EXPECT_EQ(slot->resources[VARNO5_BLIT_RES_CONSTANTS].binding, 24u);
    }
}

// Checks which roles a slot marks as present against the kernel's row in the table, over kernels
// with samplers, with plain source images and with neither.
TEST_F(BlitProgram, ResourceEntriesFollowTheRows) {
    // Compile-once is needed here: format 0 is VK_FORMAT_UNDEFINED, which makes the build fail
    // when formats are compiled in, as the failure test shows.
    setFeature(0x22d, 7, true);
    struct Case {
        uint32_t kernel;
        // In the order of the VARNO5_BLIT_RES_ roles, because the loop below compares by index.
        bool sampler0, sampler1, src0, src1, dst0, dst1;
    } cases[] = {
        {0, true, true, false, false, true, true},    {2, true, true, false, false, true, false},
        {13, true, false, false, false, true, false}, {19, false, false, true, false, true, true},
        {29, false, false, true, true, true, true},   {36, false, false, false, false, true, false},
        {37, false, false, false, false, true, true}, {38, false, false, true, false, true, false},
        {39, false, false, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kernel);
        varno5_computeBlitSlot *slot = get(c.kernel, formats(0, 0), nullptr);
        ASSERT_NE(slot, nullptr);
        // The closing true is for the constants, which each kernel listed here must have. An added
        // role needs its entry in this array, or the loop would read past its end.
        const bool want[] = {c.sampler0, c.sampler1, c.src0, c.src1, c.dst0, c.dst1, true};
        for (uint32_t r = 0; r < VARNO5_BLIT_RES_COUNT; ++r)
            EXPECT_EQ(slot->resources[r].present != 0, want[r]) << r;
    }
}

// Goes through the ways a build can stop, at the index check, in decode, in link and at the format
// lookup, and checks after the back-end failures that nothing built so far is left over.
TEST_F(BlitProgram, FailuresReturnNullAndLeaveNothing) {
    // Formats compiled in, so that the undefined format further down reaches the format lookup.
    setFeature(0x22d, 7, false);
    // The first index past the table, then the largest value a uint32_t holds.
    EXPECT_EQ(get(VARNO5_BLIT_KERNEL_COUNT, formats(98, 98), nullptr), nullptr);
    EXPECT_EQ(get(0xFFFFFFFFu, formats(98, 98), nullptr), nullptr);
    // Baseline for the leak checks. A count equal to this one after a failure means that a shader
    // decoded on the way was destroyed again.
    const int64_t shaders = tsc_pipe_testctl_live_shaders();
    // With 1 the next decode fails and later ones go through; the link failure below depends on
    // that, since it needs a decoded shader to clean up.
    tsc_pipe_testctl_fail(TSC_PIPE_DECODE, 1);
    EXPECT_EQ(get(34, formats(98, 98), nullptr), nullptr);
    EXPECT_EQ(tsc_pipe_testctl_live_shaders(), shaders);
    tsc_pipe_testctl_fail(TSC_PIPE_LINK, 1);
    EXPECT_EQ(get(34, formats(98, 98), nullptr), nullptr);
    EXPECT_EQ(tsc_pipe_testctl_live_shaders(), shaders) << "the decoded shader is destroyed";
    // The slot must stay marked as not compiled. Otherwise the next request would be handed a
    // program that was not built, instead of trying again as the last call here does.
    EXPECT_EQ(dev()->chipModule->computeBlit[34].compiled, 0u);
    // A format the compiler has no code for builds nothing.
    EXPECT_EQ(get(34, formats(VK_FORMAT_UNDEFINED, 98), nullptr), nullptr);
    // The next good call builds.
    EXPECT_NE(get(34, formats(98, 98), nullptr), nullptr);
}

// Formats compiled in: the same formats reuse the program, others rebuild
// it; the old program stays on the device's list until the command buffer
// that used it is done with it.
TEST_F(BlitProgram, FormatChangeRebuildsAndRetires) {
    setFeature(0x22d, 7, false);
    begin();
    varno5_computeBlitSlot *slot = get(34, formats(98, 98), cbObj());
    ASSERT_NE(slot, nullptr);
    // The address of the first program's entries identifies it: a rebuild changes the slot's
    // pointer, and the retired record carries the old one as its key.
    void *first = slot->pep.entries;
    EXPECT_EQ(slot->useCount, 1u);
    // The slot pointer is the same through all three calls; it is the program inside that is
    // reused or replaced. A caller can't tell a rebuild from the return value.
    EXPECT_EQ(get(34, formats(98, 98), cbObj()), slot);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 1u) << "same formats: no relink";
    EXPECT_EQ(slot->useCount, 2u);
    EXPECT_EQ(get(34, formats(41, 41), cbObj()), slot);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 2u) << "new formats: relink";
    EXPECT_NE(slot->pep.entries, first);
    // The counts move with the program: two uses of formats 98/98 leave with the retired record,
    // and the 41/41 use starts the slot again at 1.
    EXPECT_EQ(slot->useCount, 1u) << "reset at recompilation, then this use";
    ASSERT_NE(dev()->computeBlitHead, nullptr);
    EXPECT_EQ(dev()->computeBlitHead->key, first);
    EXPECT_EQ(dev()->computeBlitHead->useCount, 2u);
    // Read while both programs exist, so a later count below it proves that the retired one's
    // memory went back.
    const int64_t live = tsc_testctl_live_program_allocations();
    // Ending and resetting the command buffer is enough to finish its uses. It was not submitted,
    // so there is no GPU work to wait for.
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    EXPECT_EQ(dev()->computeBlitHead, nullptr) << "freed once its command buffer is done";
    EXPECT_LT(tsc_testctl_live_program_allocations(), live);
    // The current program's use by this command buffer is released as well, though the program
    // stays in the slot.
    EXPECT_EQ(slot->useCount, 0u);
}

// On the rebuild chip model, with formats compiled in, the word-copy and
// part-split kernels (4, 29) are rebuilt at every use outside a blit even
// when their formats are unchanged; other kernels, other models, uses
// inside vkCmdBlitImage and the compile-once model keep the program.
TEST_F(BlitProgram, WordCopyKernelsRebuildOutsideBlitsOnTheRebuildModel) {
    struct Case {
        const char *what;
        uint32_t model, kernel;
        bool inBlit, compileOnce;
        uint32_t relinks; /* at a second use with the same formats */
    } cases[] = {
        {"kernel 4 in a copy", VARNO5_BLIT_REBUILD_CHIP_MODEL, 4, false, false, 1},
        {"kernel 29 in a copy", VARNO5_BLIT_REBUILD_CHIP_MODEL, 29, false, false, 1},
        {"kernel 4 in a blit", VARNO5_BLIT_REBUILD_CHIP_MODEL, 4, true, false, 0},
        {"kernel 29 in a blit", VARNO5_BLIT_REBUILD_CHIP_MODEL, 29, true, false, 0},
        {"another kernel", VARNO5_BLIT_REBUILD_CHIP_MODEL, 34, false, false, 0},
        {"another model", QX_CHIP_MODEL_M1, 4, false, false, 0},
        {"compiled once", VARNO5_BLIT_REBUILD_CHIP_MODEL, 4, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the caching model per case; the compile-once case must win over the rebuild rule of
        // the chip model.
        setFeature(0x22d, 7, c.compileOnce);
        // Takes effect at once because the device reads its features through row3d, which points
        // at this copy.
        row.chipModel = c.model;
        begin();
        // Stands in for being inside vkCmdBlitImage, so the rule can be tested without recording a
        // blit. It is cleared again before the command buffer ends.
        cbObj()->blitInProgress = c.inBlit ? 1u : 0u;
        const varno5_blitParams p = c.kernel == 29 ? formats(VK_FORMAT_R32G32B32A32_UINT, 98)
                                                   : formats(VK_FORMAT_R8G8B8A8_UINT, 98);
        varno5_computeBlitSlot *first = get(c.kernel, p, cbObj());
        ASSERT_NE(first, nullptr);
        // A difference is taken because the counter runs on across cases, and because the first
        // request may or may not link: kernel 4 with these formats may still be in its slot from
        // an earlier case.
        const uint32_t before = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
        EXPECT_EQ(get(c.kernel, p, cbObj()), first);
        EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK) - before, c.relinks);
        cbObj()->blitInProgress = 0;
        // Releases this case's uses and any retired programs, so the next case begins a fresh
        // recording.
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

// Through the commands: the regions of one vkCmdBlitImage share kernel 4's
// program on the rebuild model, while each copy handed to the compute path
// (as the image copies hand theirs) links it anew.
TEST_F(BlitProgram, BlitRegionsShareTheWordCopyProgramAndCopiesRebuildIt) {
    setFeature(0x22d, 7, false);
    row.chipModel = VARNO5_BLIT_REBUILD_CHIP_MODEL;
    // Each image serves as the source or destination of a command, so both usages are asked for on
    // both.
    const VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    __vkImage *src = imageOf(createInfo(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {32, 32, 1},
                                        VK_IMAGE_TILING_OPTIMAL, usage),
                             0x11);
    __vkImage *dst = imageOf(createInfo(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {32, 32, 1},
                                        VK_IMAGE_TILING_OPTIMAL, usage),
                             0);
    begin();
    VkImageBlit regions[2]{};
    // Both regions shrink the whole 32 x 32 source to 16 x 16. Region 0 writes x 0 to 16 and
    // region 1 writes x 16 to 32, so they don't overlap, and with equal formats they can share one
    // program.
    for (uint32_t i = 0; i < 2; ++i) {
        regions[i].srcSubresource =
            regions[i].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        regions[i].srcOffsets[1] = {32, 32, 1};
        regions[i].dstOffsets[0] = {static_cast<int32_t>(16 * i), 0, 0};
        regions[i].dstOffsets[1] = {static_cast<int32_t>(16 * i + 16), 16, 1};
    }
    __vk_CmdBlitImage(cb, __vk_ToHandle(src), VK_IMAGE_LAYOUT_GENERAL, __vk_ToHandle(dst),
                      VK_IMAGE_LAYOUT_GENERAL, 2, regions, VK_FILTER_NEAREST);
    // vkCmdBlitImage returns nothing; an error while recording is kept in the command buffer, and
    // without this check it would show up as a puzzling link count.
    ASSERT_EQ(cbObj()->recordedResult, VK_SUCCESS);
    EXPECT_EQ(dev()->chipModule->computeBlit[VARNO5_KERNEL_BLIT2D_UINT].compiled, 1u)
        << "the blit runs on the word-copy kernel";
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 1u) << "one link for both regions";
    // A flag left set would make the copies below look like blit regions, and they would then
    // reuse the program.
    EXPECT_EQ(cbObj()->blitInProgress, 0u) << "cleared after the blit";

    // Offsets stay zero, so these are 8 x 8 single-slice copies from origin to origin, calling the
    // compute path directly as an image copy would.
    __vkTransferLocation s{}, d{};
    s.kind = d.kind = __VK_TRANSFER_IMAGE;
    s.image = src;
    d.image = dst;
    s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    s.width = s.height = d.width = d.height = 8;
    s.depth = d.depth = 1;
    // The blit has already linked once, so the expected totals are 2 after the first copy and 3
    // after the second.
    for (uint32_t copy = 1; copy <= 2; ++copy) {
        ASSERT_EQ(varno5_computeBlit(cbObj(), &s, &d, 1, nullptr, VK_FILTER_NEAREST, 0),
                  VK_SUCCESS);
        EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 1u + copy) << "copy " << copy;
    }
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// Compiled once: one link for the slot however many threads ask at once,
// and every use counted.
TEST_F(BlitProgram, OneLinkPerSlotUnderRacingThreads) {
    setFeature(0x22d, 7, true);
    constexpr int kThreads = 8;
    // A start gate: each thread counts itself in and spins until the count reaches 8, so the
    // requests fall as close together as possible and a missing lock has a chance to show.
    std::atomic<int> ready{0};
    // Sized before the threads start. Each thread writes its own element, so the vector needs no
    // lock as long as it isn't resized.
    std::vector<varno5_computeBlitSlot *> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            // The threads ask for different source formats, 37 for t = 0 up to 44 for t = 7. In
            // this model a format change is no reason to link, so one link must serve them all.
            got[t] = get(4, formats(static_cast<uint32_t>(t) + 37, 81), nullptr);
        });
    }
    // The results and the plain counters are read after the joins, when no thread can still be
    // writing them.
    for (std::thread &th : threads)
        th.join();
    for (varno5_computeBlitSlot *s : got)
        EXPECT_EQ(s, &dev()->chipModule->computeBlit[4]);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 1u);
    // Eight requests count as eight uses, even though they came without a command buffer and
    // shared one program.
    EXPECT_EQ(dev()->chipModule->computeBlit[4].useCount, static_cast<uint32_t>(kThreads));
    EXPECT_EQ(dev()->chipModule->computeBlit[4].formatCount, 0u) << "no formats compiled in";
}

/* Value of the last load of reg in words, or -1. */
int64_t loaded(const std::vector<uint32_t> &words, size_t n, uint32_t reg) {
    // The stream is walked as pairs of header and value. A header has the register in its low 16
    // bits and 0x0801 in its high 16, so loading r looks like 0x08010000 | r. The result is 64
    // bits wide so that -1 can't be confused with a loaded 0xFFFFFFFF.
    int64_t v = -1;
    for (size_t i = 0; i + 1 < n; i += 2)
        if ((words[i] & 0xFFFFu) == reg && (words[i] >> 16) == 0x0801u)
            v = words[i + 1];
    return v;
}

// Records the launch of a compute program into a marked buffer and reads the register loads back
// out of it.
TEST_F(BlitProgram, LaunchWords) {
    setFeature(0x22d, 7, true);
    varno5_computeBlitSlot *slot = get(34, formats(98, 98), nullptr);
    ASSERT_NE(slot, nullptr);
    struct Case {
        uint32_t w, h, d;
        // Group counts minus one, for groups of 16 x 16 x 1. Width 17 needs two groups, giving 1;
        // height 33 needs three, giving 2; depth 4 gives 3; 4096 / 16 = 256 gives 255. A zero
        // extent must give 0 and not wrap around to 0xFFFFFFFF.
        int64_t x, y, z;
    } cases[] = {{17, 16, 1, 1, 0, 0},
                 {16, 16, 1, 0, 0, 0},
                 {1, 33, 4, 0, 2, 3},
                 {0, 0, 0, 0, 0, 0},
                 {4096, 1, 1, 255, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        varno5_blitParams p{};
        p.dstExtent[0] = c.w;
        p.dstExtent[1] = c.h;
        p.dstExtent[2] = c.d;
        // The fill pattern lets the last check see a write beyond the cursor.
        std::vector<uint32_t> words(256, 0xCDCDCDCDu);
        uint32_t *cursor = words.data();
        varno5_triggerComputeShader(dev(), &cursor, slot, &p);
        // The callee moves the cursor past what it wrote, so the distance is the number of words.
        const size_t n = static_cast<size_t>(cursor - words.data());
        ASSERT_GE(n, 2u);
        // Also makes words[n], read at the end of the pass, a valid element.
        ASSERT_LT(n, words.size());
        // The launch must be the last pair, because the registers it depends on have to be loaded
        // before the work starts.
        EXPECT_EQ(words[n - 2] & 0xFFFFu, HW_SH_LAUNCH);
        EXPECT_EQ(words[n - 1], VARNO5_COMPUTE_LAUNCH_VALUE);
        EXPECT_EQ(loaded(words, n, HW_SH_GROUPS), c.x);
        EXPECT_EQ(loaded(words, n, HW_SH_GROUPS + 1), c.y);
        EXPECT_EQ(loaded(words, n, HW_SH_GROUPS + 2), c.z);
        // The local size is stored minus one as well: 16, 16, 1 become 15, 15, 0.
        EXPECT_EQ(loaded(words, n, HW_SH_WORKGROUP_SIZE), 15);
        EXPECT_EQ(loaded(words, n, HW_SH_WORKGROUP_SIZE + 1), 15);
        EXPECT_EQ(loaded(words, n, HW_SH_WORKGROUP_SIZE + 2), 0);
        EXPECT_EQ(loaded(words, n, HW_SH_COMPUTE_CONTROL), 3);
        EXPECT_EQ(words[n], 0xCDCDCDCDu) << "nothing written past the cursor";
    }
}

} // namespace

// Declared between the two unnamed namespaces on purpose. Inside one of them it would name a
// different function with internal linkage, and the link would fail.
uint32_t varno5_isBlit3DImage(__vkDevice *device, const __vkImage *srcImage,
                              const __vkImage *dstImage, const __vkTransferLocation *src,
                              const __vkTransferLocation *dst, uint64_t invertXY, uint32_t invertZ);

namespace {

// Which 3D-to-3D blits go slice by slice through the compute path.
TEST_F(BlitProgram, SliceBySliceThreeDimensionalBlits) {
    // Creates the image through the driver's entry point and records its handle in the fixture's
    // list. The check is an EXPECT because a fatal gtest assertion can't be used in a function
    // that returns a value.
    auto make = [&](VkFormat f, VkImageType type) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = type;
        ci.format = f;
        // 3D images are 8 slices deep, so the depths of 2 and 4 used in the cases fit.
        ci.extent = {64, 64, type == VK_IMAGE_TYPE_3D ? 8u : 1u};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkImage h = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &h), VK_SUCCESS);
        images.push_back(h);
        return __vk_FromHandle<__vkImage>(h);
    };
    __vkImage *rgba3D = make(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D);
    __vkImage *r32f3D = make(VK_FORMAT_R32_SFLOAT, VK_IMAGE_TYPE_3D);
    __vkImage *r8_3D = make(VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_3D);
    __vkImage *rgba2D = make(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D);
    // z is left at zero, so the cases differ in x, y and size alone.
    auto at = [](int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t d) {
        __vkTransferLocation l{};
        l.x = x;
        l.y = y;
        l.width = w;
        l.height = h;
        l.depth = d;
        return l;
    };
    // With the BLT engine present, 1 comes from a difference between the sides: depth, mirroring
    // or format. Without it, position and size count too. Offsets (4, 8) with 16 x 4 texels pass
    // for RGBA8 but width 17 does not; for R8, width 16 is refused and width 32 accepted, so the
    // limit depends on the texel size.
    struct Case {
        const char *what;
        bool bltEngine;
        __vkImage *src, *dst;
        __vkTransferLocation s, d;
        uint64_t invertXY;
        uint32_t invertZ;
        uint32_t want;
    } cases[] = {
        {"2D source", false, rgba2D, rgba3D, at(0, 0, 16, 16, 1), at(0, 0, 16, 16, 1), 0, 0, 0},
        {"depths differ", true, rgba3D, rgba3D, at(0, 0, 16, 16, 4), at(0, 0, 16, 16, 2), 0, 0, 1},
        {"mirrored", true, rgba3D, rgba3D, at(0, 0, 16, 16, 4), at(0, 0, 16, 16, 4), 1, 0, 1},
        {"mirrored in z", true, rgba3D, rgba3D, at(0, 0, 16, 16, 4), at(0, 0, 16, 16, 4), 0, 1, 1},
        {"RGBA8 to R32_SFLOAT", true, rgba3D, r32f3D, at(0, 0, 16, 16, 4), at(0, 0, 16, 16, 4), 0,
         0, 1},
        {"BLT engine takes the rest", true, rgba3D, rgba3D, at(1, 0, 17, 16, 4),
         at(3, 0, 17, 16, 4), 0, 0, 0},
        {"no BLT: offsets differ", false, rgba3D, rgba3D, at(1, 0, 16, 16, 4), at(3, 0, 16, 16, 4),
         0, 0, 1},
        {"no BLT: aligned", false, rgba3D, rgba3D, at(4, 8, 16, 4, 4), at(4, 8, 16, 4, 4), 0, 0, 0},
        {"no BLT: width off the mask", false, rgba3D, rgba3D, at(4, 8, 17, 4, 4),
         at(4, 8, 17, 4, 4), 0, 0, 1},
        {"no BLT: 8-bit masks", false, r8_3D, r8_3D, at(0, 0, 16, 8, 4), at(0, 0, 16, 8, 4), 0, 0,
         1},
        {"no BLT: 8-bit aligned", false, r8_3D, r8_3D, at(0, 0, 32, 8, 4), at(0, 0, 32, 8, 4), 0, 0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set per case, because the same row stays in use through the whole loop.
        setFeature(0x217, 7, c.bltEngine);
        EXPECT_EQ(varno5_isBlit3DImage(dev(), c.src, c.dst, &c.s, &c.d, c.invertXY, c.invertZ),
                  c.want);
    }
}

} // namespace

namespace {

/* Numeric family of a class: integers by signedness, everything else
 * float (what vkCmdBlitImage lets meet). */
int family(uint32_t cls) {
    // Classes 6 and 7 are kept apart from each other as well as from the rest, since Vulkan lets
    // neither signed and unsigned integers nor integers and floats meet in a blit.
    return cls == 6 ? 1 : cls == 7 ? 2 : 0;
}

// Every combination the physical device advertises has a kernel: blits
// between formats with BLIT_SRC and BLIT_DST (NEAREST, and LINEAR where
// filtering is advertised), raw same-size copies of every colour format
// with transfer support, and resolves of every format that can be a
// multisampled colour attachment. Nothing advertised is dropped.
TEST_F(BlitProgram, EveryAdvertisedCombinationHasAKernel) {
    const __vkPhysicalDevice *pd = dev()->physicalDevice;
    struct Fmt {
        VkFormat format;
        // resident is the format the image memory is kept in, which may differ from the one the
        // application named.
        uint32_t resident, cls;
        VkFormatFeatureFlags features;
    };
    std::vector<Fmt> formats;
    // Walks the contiguous core format numbers, beginning after VK_FORMAT_UNDEFINED. Extension
    // formats have numbers far above this range and are not visited.
    for (uint32_t f = 1; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        VkFormatProperties props{};
        __vk_GetPhysicalDeviceFormatProperties(physical, static_cast<VkFormat>(f), &props);
        const __vkFormatInfo *info = __vki_PhysicalDeviceFormatInfo(pd, static_cast<VkFormat>(f));
        if (info == nullptr || props.optimalTilingFeatures == 0)
            continue;
        // A zero storage word means that the format is kept as itself.
        const uint32_t resident =
            info->words[__VK_FI_STORAGE] != 0 ? info->words[__VK_FI_STORAGE] : f;
        formats.push_back({static_cast<VkFormat>(f), resident, info->words[__VK_FI_CLASS],
                           props.optimalTilingFeatures});
    }
    ASSERT_FALSE(formats.empty());
    // Builds one side of a transfer the way the chooser sees it, with the stored format and the
    // application's format given separately. Zero initialisation leaves the 3D flags off, so these
    // are 2D images.
    auto side = [](const Fmt &f, uint32_t samples, uint32_t blit) {
        varno5_blitSide s{};
        s.isImage = 1;
        s.format = f.resident;
        s.ownFormat = f.format;
        s.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        s.samples = samples;
        s.blitFlag = blit;
        s.levelWidth = 64;
        s.levelHeight = 64;
        return s;
    };
    auto isColor = [](VkFormat f) {
        // The depth and stencil formats are consecutive, from D16_UNORM to D32_SFLOAT_S8_UINT, so
        // a range test is enough.
        return f < VK_FORMAT_D16_UNORM || f > VK_FORMAT_D32_SFLOAT_S8_UINT;
    };
    // Double rounding off; the choice table in the kernel test shows a case where it changes the
    // kernel.
    const varno5_blitChip chip{0};
    size_t blits = 0, copies = 0, resolves = 0;
    for (const Fmt &s : formats) {
        for (const Fmt &d : formats) {
            // The pair is skipped where Vulkan doesn't allow the blit or a side is not a colour
            // format, so a missing kernel below is a real gap.
            if ((s.features & VK_FORMAT_FEATURE_BLIT_SRC_BIT) == 0 ||
                (d.features & VK_FORMAT_FEATURE_BLIT_DST_BIT) == 0 || !isColor(s.format) ||
                !isColor(d.format) || family(s.cls) != family(d.cls))
                continue;
            for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
                if (filter == VK_FILTER_LINEAR &&
                    (s.features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0)
                    continue;
                varno5_blitSide a = side(s, 1, 1), b = side(d, 1, 1);
                // New params for each question, because the chooser writes its formats and mask
                // back into them.
                varno5_blitParams p{};
                p.writeMask = 15;
                // A negative result means no kernel. EXPECT keeps the loops going, so one run
                // lists the gaps together with their formats.
                EXPECT_GE(varno5_chooseComputeBlitKernel(&a, &b, 0, filter, 0, &chip, &p), 0)
                    << "blit " << s.format << " -> " << d.format << " filter " << filter;
                ++blits;
            }
        }
        // Source and destination have the same format here, so it needs both transfer bits.
        if ((s.features &
             (VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT)) ==
                (VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT) &&
            isColor(s.format)) {
            varno5_blitSide a = side(s, 1, 0), b = side(s, 1, 0);
            varno5_blitParams p{};
            p.writeMask = 15;
            EXPECT_GE(varno5_chooseComputeBlitKernel(&a, &b, 1, VK_FILTER_NEAREST, 0, &chip, &p), 0)
                << "copy " << s.format;
            ++copies;
        }
        if ((s.features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0) {
            // The mode can change the kernel: the choice table gives 9 and 10 for the same
            // R32_SFLOAT resolve.
            for (uint32_t mode : {0u, 1u}) {
                varno5_blitSide a = side(s, 4, 0), b = side(s, 1, 0);
                varno5_blitParams p{};
                p.writeMask = 15;
                EXPECT_GE(
                    varno5_chooseComputeBlitKernel(&a, &b, 0, VK_FILTER_NEAREST, mode, &chip, &p),
                    0)
                    << "resolve " << s.format << " mode " << mode;
                ++resolves;
            }
        }
    }
    // Without these counts the test would pass on a device that advertises nothing, having checked
    // nothing.
    EXPECT_GT(blits, 0u);
    EXPECT_GT(copies, 0u);
    EXPECT_GT(resolves, 0u);
}

} // namespace
