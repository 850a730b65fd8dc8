// The debugfs and process-table readers over fixture trees of the Dude GPU
// stand-in. Each case runs in its own process (the debug root is kept per
// process).
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "debugfs_dude.h"
#include "fixture_tree.h"

using namespace perfscope;

namespace {

// Builds small debug and proc trees on disk, points the readers at them and compares the parsed
// lists and counters with figures that can be worked out from the file text. FixtureTree has to
// exist before a reader is called, because its constructor sets the environment variable that
// names the tree. Passing a null path makes a reader find its file under the debug root, which is
// then kept for the rest of the process. Lists filled by a reader belong to the test and go back
// through the matching release function.
constexpr const char *kGpu = "sys/kernel/debug/dude0/";

// Copies the directory names in list order into strings of their own, so the result does not
// depend on the list nodes staying alive.
std::vector<std::string> CtxNames(const gpu_ctx_list &list) {
    std::vector<std::string> names;
    for (gpu_ctx *c = list.head; c; c = c->next)
        names.push_back(c->dir_name);
    return names;
}

TEST(DebugRoot, MountsWhenMissingAndRetriesAfterAFailure) {
    FixtureTree t;
    t.Mkdir("sys/kernel/debug");
    t.Write("mount_fails", "");
    EXPECT_EQ(debugfs_init(), nullptr);
    EXPECT_EQ(t.Read("mount.log"), "mount debug /sys/kernel/debug debugfs\n");
    std::filesystem::remove(t.Path("mount_fails"));
    t.Mkdir(kGpu); // the mount made the GPU directory appear
    // dude0 exists now, so no second mount; the root is established.
    ASSERT_NE(debugfs_init(), nullptr);
    EXPECT_STREQ(debugfs_init(), "/sys/kernel/debug");
    // Still a single log line: neither of the two successful calls mounted again.
    EXPECT_EQ(t.Read("mount.log"), "mount debug /sys/kernel/debug debugfs\n");
}

TEST(DebugRoot, QxRootServesFilesButNotContextsOrClock) {
    FixtureTree t;
    // Both roots hold a gpu_memory file with different totals, 7 and 9, so the total read below
    // shows which root was used.
    t.Write("debug/qx/dude0/gpu_memory", "dude0  7\n");
    t.Write("sys/kernel/debug/dude0/gpu_memory", "dude0  9\n");
    ASSERT_STREQ(debugfs_init(), "/debug/qx");
    kctx_mem *list = nullptr;
    ASSERT_EQ(debugfs_get_gpu_kctx(&list, nullptr), 0);
    EXPECT_EQ(gpu_total_pages(), 7u);
    release_kctx_list(&list);
    // The context is created under the sys tree alone. Finding it while the root is /debug/qx
    // shows that the context search does not follow the chosen root.
    t.Mkdir(std::string(kGpu) + "ctx/10_1");
    gpu_ctx_list ctx;
    ASSERT_EQ(get_gpu_ctx_dir(&ctx), 0);
    EXPECT_EQ(CtxNames(ctx), std::vector<std::string>{"10_1"});
    release_gpu_ctx_list(&ctx);
}

TEST(KernelContexts, DeviceTotalAndReverseOrder) {
    FixtureTree t;
    t.Write(std::string(kGpu) + "gpu_memory",
            "dude0  4096\n  kctx-a         10\n  kctx-b         20\n");
    kctx_mem *list = nullptr;
    ASSERT_EQ(debugfs_get_gpu_kctx(&list, nullptr), 0);
    // The total comes from the device line, not from adding up the contexts, which would give 30.
    EXPECT_EQ(gpu_total_pages(), 4096u);
    ASSERT_NE(list, nullptr);
    // The last line of the file is the head of the list, so kctx-b comes before kctx-a.
    EXPECT_STREQ(list->name, "kctx-b");
    EXPECT_EQ(list->pages, 20);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name, "kctx-a");
    EXPECT_EQ(list->next->next, nullptr);
    release_kctx_list(&list);
}

TEST(KernelContexts, BadLinesFailAndLongTokensStayInBounds) {
    FixtureTree t;
    const std::string long_token(2000, 'k');
    struct Case {
        std::string file;
        int result;
    } cases[] = {
        {"dude0\n", -1},
        {"dude0  12\n  kctx-a\n", -1},
        {"dude" + long_token + "  3\n", -1},      // split by the line bound: no number follows
        {"  " + long_token + "         5\n", -1}, // the rest of the token reads as a bad line
    };
    for (const Case &c : cases) {
        // Write replaces the former content, so the cases can share one tree and one debug root.
        t.Write(std::string(kGpu) + "gpu_memory", c.file);
        kctx_mem *list = nullptr;
        EXPECT_EQ(debugfs_get_gpu_kctx(&list, nullptr), c.result) << c.file.substr(0, 40);
        // The list is released after a failed read too; the caller owns whatever the reader left
        // in it.
        release_kctx_list(&list);
    }
}

TEST(ContextDirectories, PidContextCommandLineAndSkippedEntries) {
    FixtureTree t;
    const std::string ctx = std::string(kGpu) + "ctx/";
    // The directory name carries both numbers: 1234_5 is process 1234 with context 5.
    t.Mkdir(ctx + "1234_5");
    t.Mkdir(ctx + "77_2");
    t.Mkdir(ctx + "88_3");
    // Neither a directory without the pid_context form nor a plain file may become a list entry,
    // hence the expected size of 3.
    t.Mkdir(ctx + "defaults");
    t.Write(ctx + "plain_file", "");
    // The explicit length of 17 keeps the embedded zero bytes: 12 for the path, 1 zero, 3 for the
    // argument, 1 zero. Without it the string would end at the first zero and the argument would
    // never reach the file.
    t.Write("proc/1234/cmdline", std::string("/usr/bin/app\0--x\0", 17));
    t.Write("proc/77/cmdline", "");   // exited: empty
    t.Write("proc/88/cmdline", "ab"); // no terminator, shorter than the path
    gpu_ctx_list list;
    ASSERT_EQ(get_gpu_ctx_dir(&list), 0);
    ASSERT_EQ(CtxNames(list).size(), 3u);
    // Entries are told apart by pid because directory iteration order is not fixed.
    for (gpu_ctx *c = list.head; c; c = c->next) {
        if (c->pid == 1234) {
            EXPECT_EQ(c->ctx_id, 5u);
            EXPECT_STREQ(c->cmdline, "/usr/bin/app");
        } else if (c->pid == 77) {
            EXPECT_EQ(c->ctx_id, 2u);
            // With nothing to read, the path of the cmdline file itself stands in for the command
            // line.
            EXPECT_STREQ(c->cmdline, "/proc/77/cmdline");
        } else {
            EXPECT_EQ(c->pid, 88u);
            // An exact match also rules out stray path text after the two bytes.
            EXPECT_STREQ(c->cmdline, "ab");
        }
    }
    release_gpu_ctx_list(&list);
}

TEST(OlderProfile, ClassSearchMovesForwardAndReportsUnmatchedChannels) {
    FixtureTree t;
    t.Write(std::string(kGpu) + "ctx/1_1/mem_profile", "app\n"
                                                       "Channel: Default Heap (Total memory: 100)\n"
                                                       "Channel: Texture (Total memory: 4096)\n"
                                                       "Channel: Surface (Total memory: 7)\n"
                                                       "Channel: Buffer (Total memory: 30)\n"
                                                       "Total allocated GPU memory: 9000\n"
                                                       "Channel: Tiler (Total memory: 5)\n");
    gpu_ctx_list list;
    // The reader reports an unmatched channel on stdout, so the output is captured before the
    // call.
    testing::internal::CaptureStdout();
    ASSERT_EQ(debugfs_get_gpu_ctx(&list, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error:Exceed Maximum class mem  Surface (Total memory: 7)\n \n");
    ASSERT_NE(list.head, nullptr);
    const gpu_ctx &c = *list.head;
    EXPECT_STREQ(c.process_name, "app\n");
    EXPECT_EQ(c.class_mem[1], 100u);
    EXPECT_EQ(c.class_mem[17], 4096u);
    // Texture matched at row 17 and the search goes forward from there, so Surface is not found
    // and its 7 is dropped.
    EXPECT_EQ(c.class_mem[11], 0u);
    EXPECT_EQ(c.class_mem[21], 30u); // searched again from row 1 after the miss
    EXPECT_EQ(c.class_mem[5], 0u);   // after the total line nothing is read
    // 100 + 4096 + 30 = 4226; the unmatched 7 and the 5 after the total line are left out.
    EXPECT_EQ(c.class_total, 4226u);
    EXPECT_EQ(c.allocated, 9000u);
    EXPECT_EQ(list.total, 9000u);
    EXPECT_EQ(list.class_total, 4226u);
    release_gpu_ctx_list(&list);
}

TEST(NewerProfile, SectionsAndProcessName) {
    FixtureTree t;
    t.Write(std::string(kGpu) + "ctx/2_9/mem_profile",
            "Process 2 (render) ctx 9\n"
            "Explicitly Committed GPU Memory:\n"
            "  Allocated VA: 1000\n  Other: 5\n  Uncommitted: 200\n  Committed: 800\n"
            "Implicitly Committed GPU Memory:\n  Something: 1\n"
            "Imported GPU Memory:\n  Allocated VA: 30\n"
            "Implicitly Committed GPU Memory:\n  Allocated VA: 999\n");
    gpu_ctx_list list;
    ASSERT_EQ(debugfs_get_gpu_simple(&list, nullptr), 0);
    ASSERT_NE(list.head, nullptr);
    const gpu_ctx &c = *list.head;
    // The name is taken from between the parentheses of the first line.
    EXPECT_STREQ(c.process_name, "render");
    EXPECT_EQ(c.explicit_va, 1000u);
    EXPECT_EQ(c.uncommitted, 200u);
    EXPECT_EQ(c.committed, 800u);
    // The first implicit section has no Allocated VA line, and the second one, with 999, stands
    // after the imported section where reading has stopped.
    EXPECT_EQ(c.implicit, 0u);
    EXPECT_EQ(c.imported, 30u); // the file ends at the imported section
    // 1000 explicit + 30 imported; the committed and uncommitted figures are not added.
    EXPECT_EQ(c.total, 1030u);
    EXPECT_EQ(list.total, 1030u);
    release_gpu_ctx_list(&list);
}

TEST(NewerProfile, EmptyProfileFailsMissingProfileIsSkipped) {
    FixtureTree t;
    t.Mkdir(std::string(kGpu) + "ctx/3_1");
    gpu_ctx_list list;
    EXPECT_EQ(debugfs_get_gpu_simple(&list, nullptr), 0); // no profile: zero values
    // Releasing here lets the same list object be filled afresh by the next read.
    release_gpu_ctx_list(&list);
    t.Write(std::string(kGpu) + "ctx/3_1/mem_profile", "");
    EXPECT_EQ(debugfs_get_gpu_simple(&list, nullptr), -1);
    release_gpu_ctx_list(&list);
}

// One dvfs_utilization text with the outcome expected from it. The flags and counters matter when
// result is 0; for a failing file they are placeholders that the test does not compare.
struct UsageCase {
    const char *label;
    const char *file;
    int result;
    bool line2_missing, line3_missing;
    uint64_t busy, tiler, lsu, starving;
};

// Cases print as their label, so test names and messages stay stable.
void PrintTo(const UsageCase &c, std::ostream *os) {
    *os << c.label;
}

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, LinesFlagsAndClock) {
    const UsageCase &c = GetParam();
    FixtureTree t;
    t.Write(std::string(kGpu) + "dvfs_utilization", c.file);
    // The clock file is valid for all cases, so a failure must come from the utilization lines.
    // Its leading spaces have to be skipped.
    t.Write("sys/kernel/debug/clk/gpu/clk_rate", "  650000000\n");
    dvfs_usage u;
    EXPECT_EQ(debugfs_get_gpu_usage(&u, nullptr), c.result);
    if (c.result != 0)
        return;
    EXPECT_EQ(u.line2_missing, c.line2_missing);
    EXPECT_EQ(u.line3_missing, c.line3_missing);
    EXPECT_EQ(u.busy.cur, c.busy);
    EXPECT_EQ(u.tiler.cur, c.tiler);
    EXPECT_EQ(u.lsu.cur, c.lsu);
    EXPECT_EQ(u.fragment_starving.cur, c.starving);
    EXPECT_EQ(u.clock_hz, 650000000);
}

// In FourLines, b 5 gives busy, t 3 tiler, l 4 lsu and s 9 starving. A file that stops early sets
// the flag of each absent line and leaves its counters at 0, but a line that is cut short fails
// the read. An empty file sets neither flag.
INSTANTIATE_TEST_SUITE_P(
    Files, Usage,
    ::testing::Values(
        UsageCase{"OneLine", "b 5 i 6 p 7\n", 0, true, true, 5, 0, 0, 0},
        UsageCase{"TwoLines", "b 5 i 6 p 7\nf 1 n 2 t 3\n", 0, false, true, 5, 3, 0, 0},
        UsageCase{"FourLines", "b 5 i 6 p 7\nf 1 n 2 t 3\nm 1 v 2 c 3 l 4\nr 1 w 2 s 9\n", 0, false,
                  false, 5, 3, 4, 9},
        UsageCase{"BadFirstLine", "b 5 i\n", -1, false, false, 0, 0, 0, 0},
        UsageCase{"BadThirdLine", "b 5 i 6 p 7\nf 1 n 2 t 3\nm 1 v\n", -1, false, false, 0, 0, 0,
                  0},
        UsageCase{"EmptyFileStillReadsClock", "", 0, false, false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<UsageCase> &info) { return info.param.label; });

TEST(UsageClock, MissingOrBadClockFails) {
    FixtureTree t;
    // The utilization line is good, so both failures below come from the clock: first the file is
    // absent, then it holds no number.
    t.Write(std::string(kGpu) + "dvfs_utilization", "b 5 i 6 p 7\n");
    dvfs_usage u;
    EXPECT_EQ(debugfs_get_gpu_usage(&u, nullptr), -1);
    t.Write("sys/kernel/debug/clk/gpu/clk_rate", "fast\n");
    EXPECT_EQ(debugfs_get_gpu_usage(&u, nullptr), -1);
}

} // namespace
