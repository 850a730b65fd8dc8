// Leveled printing, flag-bit helpers and the feature-block dump.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "apm_internal.h"

// Formats leveled text messages and sends each to one destination, offers two helpers that read
// and write a single bit of a 32-bit word, and prints a feature block field by field. The messages
// share this path pointer: while it is null they go to the console, otherwise they are appended to
// the named file. The feature dump writes straight to standard output, so the path does not divert
// it.
TLM_EXPORT char *g_Print2FileName = nullptr;

namespace {
// The log path is fixed for the process at load time.
__attribute__((constructor)) void apmReadPrintPath() {
    // The pointer from getenv is kept without copying the text, so it refers to the process
    // environment itself. A change to the variable after load is not looked up again.
    g_Print2FileName = getenv("CARCH_PRINT_PATH");
}

// Longest message: the buffer is 2048 bytes and one byte is kept spare, so
// at most 2046 characters reach the output.
constexpr size_t kPrintBuffer = 2048;
constexpr size_t kPrintLimit = kPrintBuffer - 1;
} // namespace

extern "C" TLM_EXPORT int archPRINT(unsigned int level, const char *format, ...) {
    if (level == 0)
        return -1;
    char buf[kPrintBuffer];
    va_list ap;
    va_start(ap, format);
    // vsnprintf counts the terminating zero within its limit, so a limit of 2047 leaves 2046
    // characters. A longer message is cut there, still terminated, and the call still returns 0.
    vsnprintf(buf, kPrintLimit, format, ap);
    va_end(ap);
    if (g_Print2FileName) {
        // Opening in append mode and closing again on each call keeps earlier messages and leaves
        // no handle open between calls. A set path takes precedence over the level, so levels 3
        // and up go to the file as well.
        FILE *f = fopen(g_Print2FileName, "a+");
        if (!f)
            return 0; // the message is dropped when the log cannot be opened
        // The finished text is passed as an argument, not as the format, so a percent sign in it
        // is not expanded a second time.
        fprintf(f, "%s", buf);
        fflush(f);
        fclose(f);
        return 0;
    }
    FILE *f = level >= 3 ? stderr : stdout;
    fprintf(f, "%s", buf);
    fflush(f);
    return 0;
}

extern "C" TLM_EXPORT unsigned int archGetFlagBits(unsigned int word, unsigned int n) {
    // The remainder keeps the shift below the word width, where a shift by 32 or more would be
    // undefined. Bit number 35 therefore reads bit 3.
    return (word >> (n % 32)) & 1u;
}

extern "C" TLM_EXPORT unsigned int archSetFlagBits(unsigned int word, unsigned int n,
                                                   unsigned int on) {
    unsigned int mask = 1u << (n % 32);
    return on ? (word | mask) : (word & ~mask);
}

extern "C" TLM_EXPORT void dump_bug_features(const _apm_hwbug_features *b) {
    if (!b)
        return;
// The field name becomes the printed label, so renaming a field changes the dump text. U suits
// unsigned int fields and D suits double fields, since printf does not convert between them.
#define U(f) printf(#f ": %u\n", b->f)
#define D(f) printf(#f ": %.1f\n", b->f)
    U(lanes_per_conv);
    U(nnCoreCount);
    U(TPEngine_CoreCount);
    U(TPLite_CoreCount);
    U(kipSramSize);
    U(USC_CACHE_CONTROLLERS);
    U(USC_NUM_OF_BANKS);
    U(small_batch_enable);
    U(tp_small_batch_enable);
    U(IMG_POP_PIPELINE_PAUSE_BUG2029);
    U(PER_3DTILE_BUBBLE_BUG1912);
    U(CACHELINE_MODE_PERF_BUG1914);
    U(ASYNC_COPY_PERF_BUG1928);
    U(IMAGE_PARTIAL_CACHE);
    U(slow_nn_req_arbitration_BUG1966);
    U(FULLCACHE_KERNELHEAD_BUG1968);
    U(LOW_EFFICIENCY_JD_WR_IMGBUF_BUG1992);
    U(COEF_ZERO_POINT_AREA_OPTIMIZATION);
    U(IMAGE_NOT_PACKED_IN_SRAM_BUG1980);
    U(INTERNAL_KERNEL_READ_BOTTLENECK_BUG1998);
    U(KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118);
    D(Internal_Kernel_Read_BYTE_PER_CYCLE);
    D(kernelReadBWInBytePerCycle);
    D(inImageReadBWInBytePerCycle);
    U(kipDDRBurstSize);
    U(PREFETCH_NN_COMMAND_KERNEL_HEADER);
    U(NO_NARROW_POST_PROCESS_PIPE);
    U(disableDRArbBottleNeck);
    U(PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007);
    U(Full_KERNEL_CACHE_INTERLEAVE_BUG_2033);
    U(Accumulation_Read_Out_Bubbles_BUG_2044);
    U(NEIGHBOR_IMG_TRAN_NOT_EFFICIENT_BUG2045);
    U(TP_KIPSRAM_OT1_BUG2050);
    U(Burst_Collect_Dummy_Data_Waste_Cycles_BUG_2111);
    U(CORE_IMG_TRANSFER_NOT_EFFICIENT_BETWEEN_PARTITION_BUG_2139);
    U(NN_LARGE_BURST_SIZE);
    U(Bug_2035);
    U(BURST_COLLECTOR_CONSUME_VSBANK_DW_PER_CYCLE_BUG_2141);
    U(TP_INDIV_READ_CUT_SHORT_BUG_2151);
    U(STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING);
    U(IMGRD_ROW_NUMBER_FIX);
    U(equivalent_kipsram_width_inbyte);
    U(NN_Switch_Bus_Width);
    U(coef_decode_perf);
    U(Non_Pooling_Pack_1x1);
    U(MxN_interleave_pooling);
    U(KIPSRAM_ASYNC_FIFO);
    U(nn_conv_stride);
    U(transposePhase2);
    U(LUT_ACT_LANES);
    U(singlePortKipSram);
    U(maxOTNumber);
    U(socOTNumber);
    U(tileAccessCapability);
    U(fastDP3PreProcess);
    D(KIPSRAM_CLK_DOMAIN_RATIO);
    U(PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE);
    U(XBAR_Segment_Per_Cycle);
    U(axiBusWidth);
    U(maxReturnedBufferSize);
    U(nn_singleport_accumbuffer);
    U(nnfp16_xydp_x);
    U(nnfp16_xydp_y);
    U(nnfp16_zdp);
    U(nn_zdp3);
    U(nn_zdp6);
    U(nn_zdp3_no_compress_bug);
    U(nn_conv1x1_perf_bug);
    U(nn_zxdp3_kernel_read_conflict_bug);
    U(zrl_8bit);
    U(zrl_7bit);
    U(nnaccumbufferdepth);
    U(nn_convout_fifo_depth_bug);
    U(tp_reorder_bug);
    U(in_lines_per_cycle);
    U(inter_connect);
    U(enable_v9_split);
    U(winograd2D);
    U(numOfKIP);
    U(numOfNN);
    U(zellArch);
    U(kip_version);
    U(kip_virtual_address_bits);
    U(stream_processer);
    U(sp_exec_core_count);
    U(FASTXDP3_ONLY_IN_DEPTHWISE_FIX);
    U(conv_core_bypass);
    U(kip_4bit_nn_phase1);
    U(min_axi_burst_size_enable);
    printf("min_axi_burst_size: skipping\n");
    U(multi_axi_id);
    U(fastxdp3_nn_command);
    U(IMG_REQ_ONLY_4_ROW_BUG2377);
#undef U
#undef D
    printf("\n");
    fflush(stdout);
}
