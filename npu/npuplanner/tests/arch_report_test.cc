// Report texts: the name tables, the NN command dump and the component
// breakdown, read back from everything the planner printed.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <string>

#include <gtest/gtest.h>

#include "arch_graph_internal.h"
#include "arch_report.h"
#include "npucost_fake.h"

namespace {

TEST(ReportNames, Tables) {
    EXPECT_STREQ(archnneGetOperatorTypeName(1), "VXNNE_OPERATOR_CONVOLUTION");
    EXPECT_STREQ(archnneGetOperatorTypeName(87), "VXNNE_OPERATOR_DEPTH_WISE_MERGE_REVERSE_CONV");
    EXPECT_STREQ(archnneGetOperatorTypeName(102), "VXNNE_OPERATOR_GEMM_GEMV");
    EXPECT_STREQ(archnneGetOperatorTypeName(8), "unkown operation type");
    EXPECT_STREQ(archnneGetOperatorTypeName(0), "unkown operation type");
    EXPECT_STREQ(archTargetName(1), "VXNNE_OPERATION_TARGET_SH");
    EXPECT_STREQ(archTargetName(6), "VXNNE_OPERATION_TARGET_NBG");
    EXPECT_STREQ(archTargetName(0), "unkown operation target");
    EXPECT_STREQ(archTargetName(7), "unkown operation target");
    EXPECT_STREQ(archCacheModeName(3), "VXNNE_SRAM_CACHE_MODE_STREAM_CACHE");
    EXPECT_STREQ(archCacheModeName(4), "unkown cache mode");
    EXPECT_STREQ(archBufferName(0), "DDR");
    EXPECT_STREQ(archBufferName(1), "AXI_SRAM");
    EXPECT_STREQ(archBufferName(2), "KIP_SRAM");
    EXPECT_STREQ(archBufferName(5), "SP_REGS");
    EXPECT_STREQ(archBottleneckName(0), "COMPUTE");
    EXPECT_STREQ(archBottleneckName(32), "Transpose");
    EXPECT_STREQ(archGetLayerName(0), "Unknown");
    EXPECT_STREQ(archGetLayerName(50), "Unknown");
}

TEST(NNCommandDump, EightWordsALineAndACounter) {
    uint32_t words[64];
    for (uint32_t i = 0; i < 64; ++i)
        words[i] = i * 0x01010101u;
    std::string body;
    for (uint32_t i = 0; i < 64; ++i) {
        char w[16];
        snprintf(w, sizeof(w), "0x%08x ", words[i]);
        body += w;
        if (i % 8 == 7)
            body += "\n";
    }
    const std::string tail = "===============================\n"
                             "******* NN Command End *******\n"
                             "===============================\n";
    for (int call = 0; call < 2; ++call) {
        npucost_fake::reset();
        archShowNNCommand(2, 2, words);
        EXPECT_EQ(npucost_fake::printed(), "===============================\n"
                                           "****** " +
                                               std::to_string(call) +
                                               " NN Command [2] ******\n"
                                               "===============================\n" +
                                               body + tail);
    }
    npucost_fake::reset();
    archShowNNCommand(1, 2, words);
    archShowNNCommand(2, 0, words);
    archShowNNCommand(2, 2, nullptr);
    EXPECT_EQ(npucost_fake::printed(), "");
    archShowNNCommand(2, 1, words);
    EXPECT_NE(npucost_fake::printed().find("****** 2 NN Command [1] ******\n"), std::string::npos);
}

TEST(BottleneckDetail, ComponentLinesInOrder) {
    static _arch_perf_s perf;
    memset(&perf, 0, sizeof(perf));
    perf.result.bottleneck = 8;
    perf.result.computeCC = 1.5;
    perf.result.overallCC = 42.25;
    perf.result.BottleneckRestTileRestVzgroup0 = 7;
    npucost_fake::reset();
    archBottleneckDetail(&perf);
    const std::string out = npucost_fake::printed();
    EXPECT_EQ(out.rfind("Bottleneck : [8]DDRRead\n\nArch Detail is:\ncomputeCC is 1.500000.\n"
                        "ddrRdCC is 0.000000.\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("TransposeCC is 0.000000.\noverallCC is 42.250000.\n"
                       "cyclesTile0Vzgroup0 is 0.000000.\n"),
              std::string::npos);
    EXPECT_NE(out.find("cyclesRestTileRestVzgroup0 is 0.000000.\nBottleneckTile0Vzgroup0 is 0\n"
                       "BottleneckTile0RestVzgroup0 is 0\nBottleneckRestTileVzgroup0 is 0\n"
                       "BottleneckRestTileRestVzgroup0 is 7\n"),
              std::string::npos);
    EXPECT_EQ(out.find("CommandCount"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 + 31 + 4);

    perf.target = ARCH_TARGET_NN;
    perf.op = 2; // reshuffle runs as a transpose
    perf.commandCount = 5;
    npucost_fake::reset();
    archBottleneckDetail(&perf);
    EXPECT_NE(
        npucost_fake::printed().find("BottleneckRestTileRestVzgroup0 is 7\nCommandCount: 5\n"),
        std::string::npos);
}

} // namespace
