// The draw-time view of a chip pipeline is filled once, at first use, even
// when command buffers on several threads meet the pipeline at the same
// time; every thread sees it complete.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "varno5_cmdbuf.h"
#include "varno5_pipeline.h"
#include "vk_pipeline.h"

namespace {

TEST(PipelineDrawView, FilledOnceForAllThreads) {
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<varno5_pipeline> chip{new varno5_pipeline{}};
        chip->stateWordCount = 4;
        chip->stateWords[3] = 0x5A5A0000u + static_cast<uint32_t>(round);
        chip->state.stencilMode = 3;
        chip->vertexInput.instanceBindingMask = 0x5;
        chip->vertexInput.instanceStrides[2] = 48;
        __vkPipeline pipeline{};
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.chipPipeline = chip.get();
        std::atomic<int> go{0};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                while (go.load() == 0) {
                }
                const varno5_pipelineDraw *d = varno5_pipelineDrawOf(&pipeline);
                if (d != &chip->draw || d->stateWordCount != 4 ||
                    d->stateWords[3] != 0x5A5A0000u + static_cast<uint32_t>(round) ||
                    d->state.stencilMode != 3 || d->perInstanceMask != 0x5 || d->strides[2] != 48)
                    ++bad;
            });
        go = 1;
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(bad.load(), 0) << "round " << round;
    }
    EXPECT_EQ(varno5_pipelineDrawOf(nullptr), nullptr);
    __vkPipeline bare{};
    EXPECT_EQ(varno5_pipelineDrawOf(&bare), nullptr) << "no chip part";
}

} // namespace
