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

// Each lookup is probed at named entries and at numbers without one. The operator and target
// tables have no name for 0, while in the buffer and bottleneck tables 0 is a real entry. Operator
// 8 lies between named numbers and still gives the fallback, so the operator numbering has gaps.
// The comparison is by characters, so the exact spelling of each fallback is part of what callers
// may rely on.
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
    // Word i holds the byte i four times, from 0x00000000 to 0x3f3f3f3f, so a skipped, repeated or
    // misplaced word changes the text.
    for (uint32_t i = 0; i < 64; ++i)
        words[i] = i * 0x01010101u;
    std::string body;
    for (uint32_t i = 0; i < 64; ++i) {
        // A formatted word is 11 characters, "0x", eight digits and a space, so 16 bytes leave
        // room for the terminator. The space stays before each line break as well.
        char w[16];
        snprintf(w, sizeof(w), "0x%08x ", words[i]);
        body += w;
        if (i % 8 == 7)
            body += "\n";
    }
    const std::string tail = "===============================\n"
                             "******* NN Command End *******\n"
                             "===============================\n";
    // The banner number counts the dumps printed in this process and reset() does not restart it.
    // The expected 0 and 1 therefore hold only while nothing dumps a command before this test.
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
    // A first argument of 1, a zero second argument and null words each suppress the dump. The
    // next banner carries the number 2, which shows that these calls did not advance the counter
    // either.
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
    // Static storage outlives the test body, so the record is cleared here for a repeated run in
    // the same process too.
    memset(&perf, 0, sizeof(perf));
    perf.result.bottleneck = 8;
    perf.result.computeCC = 1.5;
    perf.result.overallCC = 42.25;
    perf.result.BottleneckRestTileRestVzgroup0 = 7;
    npucost_fake::reset();
    archBottleneckDetail(&perf);
    const std::string out = npucost_fake::printed();
    // rfind with position 0 can match only at the start, so this is a prefix check; the full text
    // is printed on failure.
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
    // Three header line breaks (the blank line is one), 31 figures from computeCC to
    // cyclesRestTileRestVzgroup0, and four bottleneck entries. The total catches a line added or
    // lost between the fragments searched for above.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 + 31 + 4);

    // The rest of the record is kept, so the 7 set above still precedes the new line. Target,
    // operation and count change together; the test does not tell which of them brings the line
    // out.
    perf.target = ARCH_TARGET_NN;
    perf.op = 2; // reshuffle runs as a transpose
    perf.commandCount = 5;
    npucost_fake::reset();
    archBottleneckDetail(&perf);
    EXPECT_NE(
        npucost_fake::printed().find("BottleneckRestTileRestVzgroup0 is 7\nCommandCount: 5\n"),
        std::string::npos);
}

// One operation record with its performance record, and the configuration
// the report prints.
struct Report {
    _archHAL_CHIPIDENTITY chip;
    _arch_nn_config c;
    _arch_drv_option o;
    _archNN_DATABASE_FEATURE f;
    _archModelOpInfo rec;
    // The pointer refers to this object's own record, so a copied Report would still point into
    // the one it was copied from.
    _archModelOpInfo *ops[1] = {&rec};
    Report() {
        // These members have no values of their own until cleared, and the report prints from
        // them. The pointer array is already set when the constructor body runs and must not be
        // cleared with them.
        memset(&chip, 0, sizeof(chip));
        memset(&c, 0, sizeof(c));
        memset(&o, 0, sizeof(o));
        memset(&f, 0, sizeof(f));
        memset(&rec, 0, sizeof(rec));
        chip.chipModel = 0x9000;
        c.NumNNCores = 2;
        c.KIPSRAMSize = 1000;
        rec.layer_id = 4;
        rec.layer_name = "conv4";
        rec.operation_id = 7;
        rec.abs_op_id = 3;
        rec.uid = 11;
        rec.perf.a_id = 4;
    }
    // Clearing the fake first makes the returned text that of this call alone. The performance
    // record is passed apart from the operation record, so a test can give null; a status of 0 is
    // expected even then.
    std::string run(_arch_perf_s *perf) {
        npucost_fake::reset();
        EXPECT_EQ(showArchPerformanceLib(&chip, &c, &o, &f, ops, 0, perf), 0);
        return npucost_fake::printed();
    }
};

// The numbers and the layer name come from Report's constructor, the operation, target and
// upstream entries from the test below. A change in either place has to be repeated here.
const char kIdentity[] =
    "\n===========================\n**********Show Perf********\n"
    "===========================\n"
    "layer_id:4 layer_name:conv4\noperation_id:7 operation_name:VXNNE_OPERATOR_POOLING "
    "operation_target:VXNNE_OPERATION_TARGET_SH\n"
    "abs_op_id:3\nuid:11\na_id:4\n"
    "upstream_layer_num:1 upstream_opertaion_num:1\n"
    "0) upstream_operation_id:6 uptream_operation_name:VXNNE_OPERATOR_CONVOLUTION "
    "(upstream_layer_id:3 upstream_layer_name:ConvolutionLayer)\n"
    "downstream_layer_num:0 downstream_opertaion_num:0\n";

// The configuration block comes once per profile type, then the shader
// report ends without closing lines.
TEST(OperationReport, ConfigurationOncePerProfileTypeAndTheShaderReport) {
    Report r;
    r.rec.op = 5;
    r.rec.target = ARCH_TARGET_SH;
    r.rec.upLayerCount = r.rec.upOpCount = 1;
    r.rec.upOpIds[0] = 6;
    r.rec.upOperators[0] = 1;
    r.rec.upLayerIds[0] = 3;
    r.rec.upLayerTypes[0] = 10;
    _arch_perf_s &p = r.rec.perf;
    p.inImageX = 8;
    p.inImageY = 9;
    p.inImageZ = 10;
    p.outImageX = 4;
    p.outImageY = 5;
    p.outImageZ = 6;
    p.srcBuf = 0;
    p.dstBuf = 2;
    p.kernelBuf = 5;
    p.inputDataSize = p.outputDataSize = 8;
    // The fractions show that the report truncates: 10.9 prints as 10 and 300.7 as 300, where
    // rounding would give 11 and 301.
    p.readBW = 10.9;
    p.writeBW = 20.1;
    p.cycleCount = 300.7;
    const std::string shader = "OrigInImageX: 8\nOrigInImageY: 9\nOrigInImageZ: 10\nOutImageX: 4\n"
                               "OutImageY: 5\nOutImageZ: 6\n"
                               "SrcBuf: DDR\nDstBuf: KIP_SRAM\nKernelBuf: KIP_SRAM\n"
                               "inputDataSize:8\noutputDataSize: 8\n"
                               "ReadBW: 10\nWriteBW: 20\nCycleCount: 300\n\n";
    // A profile type no other report uses, so the block is due whatever ran
    // before in this process.
    r.o.collectPerfType = 0x42;
    const std::string first = r.run(&p);
    const size_t cut = first.find(kIdentity);
    // This has to stop the test: with no match, the later first.substr(cut) would throw.
    ASSERT_NE(cut, std::string::npos) << first;
    const std::string config = first.substr(0, cut);
    EXPECT_EQ(config.rfind("\nArchModelVersion: ", 0), 0u);
    EXPECT_NE(config.find("ProfileMode: 0\nchipModel: 0x9000\n"), std::string::npos);
    EXPECT_NE(config.find("\nKIPSRAMSize: 11240\n"), std::string::npos); // 1000 + 2 x 1024 + 8192
    EXPECT_NE(config.find("\nTPWithFCLayer: 1\n"), std::string::npos);
    // The last 31 characters are the final setting and a blank line, so the configuration ends
    // directly before the identity text.
    EXPECT_EQ(config.substr(config.size() - 31), "packed_non_pooling_1x1conv: 0\n\n");
    EXPECT_EQ(first.substr(cut), std::string(kIdentity) + shader);

    EXPECT_EQ(r.run(&p), std::string(kIdentity) + shader); // same profile type: no block
    // Another type makes the block due again. ProfileMode was 0 for type 0x42 and is 1 for type 1,
    // so it is not a plain copy of collectPerfType.
    r.o.collectPerfType = 1;
    const std::string third = r.run(&p);
    EXPECT_NE(third.find("ProfileMode: 1\n"), std::string::npos);
    EXPECT_NE(third.find("HANDLE_BRANCH: 1\n"), std::string::npos);
    // The exact comparison works because the call before it already printed the block for type 1.
    EXPECT_EQ(r.run(nullptr), kIdentity); // shader without a record: identity only
    r.rec.target = ARCH_TARGET_SW;
    const std::string sw = r.run(&p);
    EXPECT_EQ(sw.find("OrigInImageX"), std::string::npos);
}

TEST(OperationReport, RepairsOutputSizesAndEstimatesKernels) {
    Report r;
    r.o.collectPerfType = 0;
    r.rec.op = 5;
    r.rec.target = ARCH_TARGET_TP;
    // This refers to the record handed to run(), so sizes filled in during the report can be read
    // back here.
    _arch_perf_s &p = r.rec.perf;
    p.op = 5;
    p.target = ARCH_TARGET_TP;
    p.convOutX = 13;
    p.convOutY = 9;
    p.poolingSize = 3;
    p.poolingStride = 2;
    p.subOutImageZ = 8;
    p.pooledOutX = 6;
    p.pooledOutY = 4;
    p.coefCompression = 1.0;
    p.kernelX = p.kernelY = 3;
    p.kernelZ = 4;
    p.numUsedNNCores = 3;
    const std::string out = r.run(&p);
    EXPECT_EQ(p.outImageX, 6u); // (13 + 2 - 3 - 1) / 2 + 1
    // (9 + 2 - 3 - 1) / 2 + 1 is 4 in integer division. The pooledOutX and pooledOutY set above
    // hold the same 6 and 4, so the test does not tell which source the repair uses.
    EXPECT_EQ(p.outImageY, 4u);
    EXPECT_EQ(p.outImageZ, 8u);
    EXPECT_EQ(p.subOutImageX, 6u);
    EXPECT_EQ(p.archModelKernelSize, 0u); // TP, not fully connected
    EXPECT_NE(out.find("OrigInImageX: 13 (sub: 0)\nOrigInImageY: 9 (sub: 0)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("archModel_kernelSize: 0\n"), std::string::npos);
    EXPECT_NE(out.find("Bottleneck:0\n\nBottleneck : [0]COMPUTE\n\n"), std::string::npos);
    // Three closing lines of 31 characters and a line break each make 96.
    EXPECT_EQ(out.substr(out.size() - 96), "===============================\n"
                                           "**********Show Perf End********\n"
                                           "===============================\n");

    // Fully connected on TP: 3 x 3 x 4 x ceil(8 / 3) x 3 = 324; ratio 1: x 1.05.
    p.op = r.rec.op = 3;
    r.run(&p);
    // 324 x 1.05 is 340.2, and the fraction is dropped.
    EXPECT_EQ(p.archModelKernelSize, 340u);
    // Ratio 1 is a case apart: this formula would give it a factor of about 1.254, hence 406
    // instead of 340.
    p.coefCompression = 0.5; // (0.5 x 0.2 / 0.98 + 1.05) x 0.5 x 324 = 186.63
    r.run(&p);
    EXPECT_EQ(p.archModelKernelSize, 186u);
}
} // namespace
