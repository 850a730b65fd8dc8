// perfscope: a full-screen text monitor for a Zev Dude GPU. It redraws one
// of six pages about once a second and switches pages on single keys.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "debugfs_dude.h"
#include "gpuinfo_dude.h"
#include "perf_pmu.h"

using namespace perfscope;

namespace {

// A macro rather than a constant, so that it joins neighbouring string literals at compile time,
// as in ESC "[1m".
#define ESC "\x1b"
// This is the highest page index, not the number of pages: there are six, and kPageTitles needs
// one title for each index from 0 to 5.
constexpr int kPageCount = 5; // pages 0..5; the header shows "n / 5"

const char *const kPageTitles[] = {
    "Main page ",       "GPU Info", "Kernel Memory Usage", "PID Based Process Memory Usage",
    "DVFS Utilization", "DDR",
};

// fd is -1 while the counter is not open; the display functions leave such counters out.
struct pmu_counter {
    int fd;
    const char *event;
};

struct perf_pmu_ddr {
    const char *pmu;
    pmu_counter counters[2];
};

// Not const, because lumv_configure_pmus stores the descriptors in it. The order of the two
// counters matters to the short display, which prints a comma after the first.
perf_pmu_ddr perf_pmu_ddrs[] = {
    {"kora9_ddr0", {{-1, "eddrtq_pm_rd_beat_filt0"}, {-1, "eddrtq_pm_wr_beat_filt"}}},
};

// A descriptor of 0 is a valid counter too (standard input may be closed).
bool in_use(const pmu_counter &c) {
    return c.fd >= 0;
}

// Set once setup was attempted, whether or not a counter could be opened.
bool g_pmus_started = false;
unsigned g_page = 0;
// The page drawn in the previous pass. 255 is no page number, so page 1 counts as not yet drawn at
// the start.
unsigned g_last_wait_page = 255;
// Bit 1 (value 2) turns on the CTX column of the process tables.
unsigned g_display_flags = 0;
bool g_info_only = false;
// Written by the signal handler and polled by run_loop; volatile sig_atomic_t is the type the
// language allows for that.
volatile sig_atomic_t g_quit = 0;
struct termios g_saved_tty;

char g_version_text[1024];
int g_version = 0; // release number of the driver, -1 when it cannot be read
// Kept between passes because each counter's difference needs the value of the pass before. Pages
// 0 and 4 both use it.
dvfs_usage g_usage;

// Does nothing but set the flag. Ending through run_loop lets main stop the counters and restore
// the terminal.
void sigint_handler(int, siginfo_t *, void *) {
    g_quit = 1;
}
// Empty on purpose: SIGWINCH is ignored by default and would not interrupt a wait. With a handler
// installed, pselect returns early and run_loop begins its next pass at once.
void sigresize_handler(int, siginfo_t *, void *) {}

// Called while the arguments are parsed, before main changes the terminal, so leaving through exit
// has nothing to restore.
[[noreturn]] void help() {
    std::fprintf(stderr, "Usage:\n");
    std::fprintf(stderr, "  %s   [-i ]  [-h ] \n", "perfscope");
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, " 4 pages, 0: Main page 1:performance statistics,kernel,drive and arch "
                         "info  2: kernel mem info  3: PID based process mem info\n");
    std::fprintf(stderr, "  4: gpu utilization  5: Perf DDR memory bandwidth\n");
    std::fprintf(stderr, "press key 0-5 to display different page or arrow key to rotate between "
                         "pages\n");
    std::fprintf(stderr, "press q or Esc key to quit\n");
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "  -i          display gpu info only\n");
    std::fprintf(stderr, "  -x         display with context\n");
    std::fprintf(stderr, "  -h         Show this help message\n");
    std::exit(1);
}

bool show_context() {
    return (g_display_flags & 2) != 0;
}

void lumv_set_display_flags(int which) {
    // The exclusive or makes this a toggle: pressing x twice brings the earlier table back. Other
    // values of which have no effect.
    if (which == 1)
        g_display_flags ^= 2;
}

void lumv_configure_pmus() {
    for (perf_pmu_ddr &ddr : perf_pmu_ddrs) {
        for (pmu_counter &c : ddr.counters) {
            // On a system without this PMU the descriptors stay -1, and no messages about missing
            // files are printed.
            if (!perf_event_pmu_exist(ddr.pmu))
                continue;
            uint32_t type = perf_event_pmu_get_type(ddr.pmu);
            uint32_t config = perf_event_pmu_get_event(ddr.pmu, c.event);
            // Both helpers report failure as 0, so a zero in either one means the event cannot be
            // opened.
            if (type != 0 && config != 0) {
                int fd = perf_event_pmu_ddr_config(type, config);
                c.fd = fd >= 0 ? fd : -1;
            }
        }
    }
}

// Called by both DDR displays on every draw; the flag limits the setup to the first one.
void lumv_start_pmus() {
    if (!g_pmus_started) {
        lumv_configure_pmus();
        for (perf_pmu_ddr &ddr : perf_pmu_ddrs)
            for (pmu_counter &c : ddr.counters)
                if (in_use(c)) {
                    // The events are opened disabled. Clearing the count before enabling makes the
                    // first figure start from zero.
                    perf_event_pmu_reset(c.fd);
                    perf_event_pmu_enable(c.fd);
                }
        // Set even when no counter opened; otherwise the setup and its error messages would repeat
        // on every redraw.
        g_pmus_started = true;
    }
    std::printf("\n");
}

void stop_pmus() {
    if (!g_pmus_started)
        return;
    for (perf_pmu_ddr &ddr : perf_pmu_ddrs)
        for (pmu_counter &c : ddr.counters)
            if (in_use(c))
                perf_event_pmu_disable(c.fd);
    g_pmus_started = false;
}

// Megabytes moved: beats of 32 bytes on the DDR controller's events, 16 on
// others.
double counter_megabytes(const pmu_counter &c, uint32_t beat_bytes_shift) {
    // A failed read counts as 0 beats. With a shift of 5, 65536 beats become 2097152 bytes, shown
    // as 2.00.
    uint64_t count = perf_event_pmu_read(c.fd);
    return static_cast<double>(count << beat_bytes_shift) / 1048576.0;
}

void lumv_display_perf_pmus_short() {
    lumv_start_pmus();
    for (perf_pmu_ddr &ddr : perf_pmu_ddrs) {
        char upper[1024];
        // Upper-casing works on a copy because the table points to a string literal, which must
        // not be written to.
        std::snprintf(upper, sizeof upper, "%s", ddr.pmu);
        for (char *p = upper; *p; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
        std::printf(ESC "[1m");
        std::printf("%s: ", upper);
        std::printf(ESC "[0m");
        for (int i = 0; i < 2; ++i) {
            pmu_counter &c = ddr.counters[i];
            if (!in_use(c))
                continue;
            // The shift is the exponent of the beat size: 5 for 32 bytes, 4 for 16.
            uint32_t shift = std::strncmp(c.event, "eddrtq", 6) == 0 ? 5 : 4;
            std::printf("%s:%.2f", c.event, counter_megabytes(c, shift));
            if (i == 0)
                std::printf(",");
            // Clearing after each read makes the next figure cover just the time since this draw,
            // about a second unless a key press shortens it.
            perf_event_pmu_reset(c.fd);
        }
    }
    std::printf("\n\n");
}

void read_driver_version() {
    // A number read successfully is kept for the rest of the run. The initial 0 and the failure
    // value -1 both lead to another attempt.
    if (g_version != 0 && g_version != -1)
        return;
    FILE *f = std::fopen("/sys/module/dude_kcore/version", "r");
    if (!f) {
        std::fprintf(stderr, "Failed to open dude version file\n");
        g_version = -1;
        return;
    }
    char line[1024];
    // The width in the format leaves room for the terminator in the 1024-byte text. An empty file
    // and a line of blanks both end up here as failures.
    if (!std::fgets(line, sizeof line, f) || std::sscanf(line, "%1023s\n", g_version_text) != 1) {
        std::fprintf(stderr, "Failed to sscanf dude kcore version\n");
        g_version = -1;
        std::fclose(f);
        return;
    }
    std::fclose(f);
    int number = 0;
    // Skips the leading letter and collects digits up to the "p": "r38p1" gives 3, then 38. The
    // condition on the first character keeps the pointer on the terminator of an empty text.
    for (const char *p = g_version_text + (g_version_text[0] ? 1 : 0); *p && *p != 'p'; ++p)
        number = number * 10 + (*p - '0');
    g_version = number;
}

// The per-process views use the newer profile after release 51; a version
// that cannot be read (-1, compared unsigned) counts as newer.
bool newer_profile() {
    return static_cast<unsigned>(g_version) > 51;
}

unsigned kb(uint32_t bytes) {
    // Integer division rounds down, so 1023 bytes are shown as 0.
    return bytes / 1024;
}

void lumv_display_dude_debugfs_info() {
    // Must come before newer_profile is asked below, since that function judges the stored release
    // number.
    read_driver_version();
    std::printf("GPU Dude driver version: %s\n", g_version_text);
    std::printf("\n");

    FILE *groups = debugfs_fopen("active_groups", "r");
    char line[1024];
    bool have = groups && std::fgets(line, sizeof line, groups);
    // Closed before the result is examined, so the early return leaves no open file behind. line
    // is used only if the read succeeded.
    if (groups)
        std::fclose(groups);
    if (!have) {
        std::fprintf(stderr, "Failed to get dude active group\n");
        return;
    }
    // The firmware version sits from column 35 up to the next ")"; a
    // shorter line has none.
    size_t len = std::strlen(line);
    // The length check keeps the pointer inside the text. A shorter line yields a pointer to its
    // terminator, so the version prints as empty.
    const char *fw = len > 35 ? line + 35 : line + len;
    int fw_len = static_cast<int>(std::strcspn(fw, ")"));
    std::printf("GPU Dude firmware version: %.*s\n", fw_len, fw);
    std::printf("\n");

    if (debugfs_get_gpu_usage(&g_usage, nullptr) != 0) {
        std::fprintf(stderr, "Failed to get gpu dvfc usages\n");
        return;
    }
    kctx_mem *kctx = nullptr;
    // This call also refreshes the value behind gpu_total_pages, which is printed further down;
    // the list itself is just released on this page.
    if (debugfs_get_gpu_kctx(&kctx, nullptr) != 0) {
        std::fprintf(stderr, "Failed to get gpu memory\n");
        release_kctx_list(&kctx);
        return;
    }
    // Updated once per draw, after the readers above succeeded. A second update in the same pass
    // would make the differences 0. On the first pass the previous value is 0, so the figure
    // covers the counter's whole reading.
    g_usage.busy.update();
    g_usage.idle.update();
    std::printf(ESC "[0m");
    unsigned mhz = static_cast<unsigned>(g_usage.clock_hz) / 1000000u;
    // A nonzero busy difference also rules out dividing by zero. Busy 30 and idle 70 since the
    // last update give 30.00%.
    if (g_usage.busy.diff != 0) {
        double util = static_cast<double>(g_usage.busy.diff) * 100.0 /
                      static_cast<double>(g_usage.busy.diff + g_usage.idle.diff);
        std::printf("GPU last render period frequency : %dMHz  utilization : %.2f%%\n", mhz, util);
    } else {
        std::printf("GPU last render period frequency : %dMHz  utilization  : %.2f%%\n", mhz, 0.0);
    }
    // Pages are converted at 4 KB each: 256 pages are shown as 1024KB.
    std::printf("gpu kernel Mem: %dKB total\n", gpu_total_pages() * 4);
    release_kctx_list(&kctx);

    // The list object is local but its records are not, so every way out from here on releases it.
    gpu_ctx_list list;
    if (newer_profile()) {
        if (debugfs_get_gpu_simple(&list, nullptr) != 0) {
            std::fprintf(stderr, "Failed to get gpu simple profile memory\n");
            release_gpu_ctx_list(&list);
            return;
        }
        if (list.total != 0) {
            std::printf("gpu user space Mem: %d kB total\n", kb(list.total));
            std::printf("\n");
            std::printf(ESC "[4m");
            if (show_context())
                std::printf(" %7s %6s%15s%16s%14s%16s%14s %16s %16s\n", "PID", "CTX", "Total(kB)",
                            "Explicit(kB)", "Commited(kB)", "UnCommited(kB)", "Implicit(kB)",
                            "Imported(kB)",
                            "         CMD                                                     ");
            else
                std::printf(" %7s%15s%16s%14s%16s%14s %16s %16s\n", "PID", "Total(kB)",
                            "Explicit(kB)", "Commited(kB)", "UnCommited(kB)", "Implicit(kB)",
                            "Imported(kB)",
                            "         CMD                                                      ");
        }
        // Ends the underline of the heading, and is sent even when no heading was printed.
        std::printf(ESC "[0m");
        for (gpu_ctx *c = list.head; c; c = c->next) {
            // Contexts without memory get no row; page 3 still lists them in this profile.
            if (c->total == 0)
                continue;
            std::printf("%1s%7u%1s", "", c->pid, "");
            // Has to follow the same flag as the heading, or the columns would shift against their
            // titles.
            if (show_context())
                std::printf("%1s%5u", "", c->ctx_id);
            std::printf("%3s%8u%7s%8u%8s%8u%6s%8u%8s%8u%8s%8u", "", kb(c->total), "",
                        kb(c->explicit_va), "", kb(c->committed), "", kb(c->uncommitted), "",
                        kb(c->implicit), "", kb(c->imported));
            std::printf("             %s", c->process_name);
            std::printf("\n");
        }
    } else {
        if (debugfs_get_gpu_ctx(&list, nullptr) != 0) {
            std::fprintf(stderr, "Failed to get gpu ctx memory\n");
            release_gpu_ctx_list(&list);
            return;
        }
        if (list.class_total != 0 || list.total != 0) {
            std::printf("\n");
            std::printf("class Mem: %d kB total    ", kb(list.class_total));
            std::printf("allocated gpu Mem: %d kB total\n", kb(list.total));
            std::printf(ESC "[4m");
            if (show_context())
                std::printf(
                    " %7s %7s%16s %20s %22s\n", "PID", "CTX", "Class MEM(kB)",
                    "   Allocated GPU MEM(kB)",
                    "      CMD                                                                   ");
            else
                std::printf(
                    " %7s %16s %20s %22s\n", "PID", "Class MEM(kB)", "   Allocated GPU MEM(kB)",
                    "      CMD                                                                   ");
        }
        std::printf(ESC "[0m");
        for (gpu_ctx *c = list.head; c; c = c->next) {
            // Rows are chosen by class memory alone, so a context with allocated memory but no
            // class memory is left out.
            if (c->class_total == 0)
                continue;
            std::printf("%1s%7u%1s", "", c->pid, "");
            if (show_context())
                std::printf("%1s%7u%1s", "", c->ctx_id, "");
            std::printf("%3s%8u%12s%8u", "", kb(c->class_total), "", kb(c->allocated));
            const char *cmd = c->cmdline ? c->cmdline : "";
            const char *slash = std::strrchr(cmd, '/');
            // A command that begins with a slash is cut to the part after its last one:
            // "/system/bin/app" becomes "app". Anything else is printed whole, even with a slash
            // inside.
            std::printf("                  %s", cmd[0] == '/' && slash ? slash + 1 : cmd);
            std::printf("\n");
        }
    }
    release_gpu_ctx_list(&list);
}

void lumv_display_dude_debugfs_ktx_info() {
    kctx_mem *kctx = nullptr;
    if (debugfs_get_gpu_kctx(&kctx, nullptr) != 0) {
        std::fprintf(stderr, "Failed to get gpu memory\n");
        release_kctx_list(&kctx);
        return;
    }
    std::printf("\n");
    std::printf(ESC "[4m");
    // The total comes from the read just made above, so this line must not move before it.
    std::printf("Gpu kernel Mem : %dKB total \n", gpu_total_pages() * 4);
    std::printf(ESC "[0m");
    for (kctx_mem *k = kctx; k; k = k->next)
        std::printf("    %s                %dKB\n", k->name, k->pages * 4);
    std::printf("\n");
    release_kctx_list(&kctx);
}

void lumv_display_dude_debugfs_pid_mem_info() {
    std::printf("\n");
    // This page can be reached while the version is still unread, and a stored release of 0 would
    // select the older profile.
    read_driver_version();
    gpu_ctx_list list;
    if (newer_profile()) {
        if (debugfs_get_gpu_simple(&list, nullptr) != 0) {
            std::fprintf(stderr, "Failed to get gpu ctx memory\n");
            release_gpu_ctx_list(&list);
            return;
        }
        if (list.total != 0) {
            std::printf("gpu user space  Mem: %d kB total\n", kb(list.total));
            std::printf("\n");
        }
        for (gpu_ctx *c = list.head; c; c = c->next) {
            char name[400];
            // The directory name holds at most 127 characters, so the path needs no more than 143
            // plus its terminator and fits the buffer.
            std::snprintf(name, sizeof name, "%s/%s/%s", "ctx", c->dir_name, "mem_profile");
            FILE *f = debugfs_fopen(name, "r");
            // A context can disappear between the listing and this open; it is passed over and the
            // next one is tried.
            if (!f)
                continue;
            char line[1024];
            // Takes the first line of the profile out of the way; its text is not printed, as the
            // PID line below identifies the process.
            if (!std::fgets(line, 128, f)) {
                std::fclose(f);
                break;
            }
            std::printf("PID %d  %s\n", c->pid, c->cmdline ? c->cmdline : "");
            std::printf("user space Mem: %d kB total\n", kb(c->total));
            std::printf("user space Explicit VA Mem: %d kB total\n", kb(c->explicit_va));
            std::printf("user space Implicit commited Mem: %d kB total\n", kb(c->implicit));
            std::printf("user space Imported Mem: %d kB total\n", kb(c->imported));
            while (std::fgets(line, sizeof line, f)) {
                const char *colon = std::strchr(line, ':');
                // Prints lines whose value, one blank after the colon, does not begin with 0:
                // "Name: 4096" is shown, "Name: 0" and lines without a colon are not. Testing
                // colon[1] first keeps colon[2] within the text.
                if (colon && colon[1] != '\0' && colon[2] != '0')
                    std::fputs(line, stdout);
            }
            std::printf("\n");
            std::fclose(f);
        }
    } else {
        if (debugfs_get_gpu_ctx(&list, nullptr) != 0) {
            std::fprintf(stderr, "Failed to get gpu ctx memory\n");
            release_gpu_ctx_list(&list);
            return;
        }
        if (list.class_total != 0)
            std::printf("class Mem: %d bytes  total ", list.class_total);
        // These totals are printed in bytes, unlike those of the newer profile, which go through
        // kb().
        if (list.total != 0)
            std::printf("     allocated gpu Mem: %d bytes total \n", list.total);
        for (gpu_ctx *c = list.head; c; c = c->next) {
            if (c->class_total == 0)
                continue;
            std::printf("\n");
            std::printf(ESC "[4m");
            if (show_context())
                std::printf("PID    %d   CTX   %d    %s \n", c->pid, c->ctx_id, c->cmdline);
            else
                std::printf("PID    %d   %s \n", c->pid, c->cmdline);
            std::printf(ESC "[0m");
            std::printf("class Mem: %d bytes total\n", c->class_total);
            // The index links the size in class_mem with its name, so both must use the same class
            // order. Classes of size 0 are left out to keep the list short.
            for (int i = 0; i < kMemClassCount; ++i)
                if (c->class_mem[i] != 0)
                    std::printf(" %s: %d bytes\n", mem_class_name(i), c->class_mem[i]);
            std::printf("allocated gpu Mem: %d bytes total\n", c->allocated);
            std::printf("\n");
        }
    }
    release_gpu_ctx_list(&list);
}

void lumv_display_dude_debugfs_dvfs_utilization_info() {
    std::printf("\n");
    if (debugfs_get_gpu_usage(&g_usage, nullptr) != 0) {
        std::fprintf(stderr, "Failed to get gpu dvfc usages\n");
        return;
    }
    dvfs_usage &u = g_usage;
    // All thirteen counters move on together, before any line is left out, so that the percentages
    // printed below cover the same interval as busy and idle.
    for (dvfs_counter *c :
         {&u.busy, &u.idle, &u.protected_, &u.fragment, &u.non_fragment, &u.tiler, &u.mcu, &u.idvs,
          &u.ceu, &u.lsu, &u.l2_ext_read, &u.l2_ext_write, &u.fragment_starving})
        c->update();
    std::printf("GPU last render period frequency :  %dMHz\n",
                static_cast<unsigned>(u.clock_hz) / 1000000u);
    const uint64_t sum = u.busy.diff + u.idle.diff;
    // Without busy time the percentages made by pct are shown as 0, which also avoids dividing by
    // a sum of 0.
    const bool zero = u.busy.diff == 0 || sum == 0;
    // Every counter is set against busy plus idle time, not against busy time: with busy 40, idle
    // 60 and tiler 10 the tiler shows 10.00%.
    auto pct = [&](const dvfs_counter &c) {
        return zero ? 0.0 : static_cast<double>(c.diff) * 100.0 / static_cast<double>(sum);
    };
    std::printf("GPU utilization : %.2f%%\n", pct(u.busy));
    std::printf("GPU protect mode utilization : %.2f%%\n", pct(u.protected_));
    if (!u.line2_missing) {
        std::printf("Fragment shader utilization : %.2f%%\n", pct(u.fragment));
        std::printf("Non Fragment shader utilization : %.2f%%\n", pct(u.non_fragment));
        std::printf("Tiler utilization : %.2f%%\n", pct(u.tiler));
    }
    // The remaining figures, the starving one included, are left out together when the third line
    // is missing.
    if (u.line3_missing)
        return;
    std::printf("Fragment Shader Starving : %.2f%%\n", pct(u.fragment_starving));
    // The MCU line keeps its formula while the GPU is idle: the MCU runs
    // without the shader cores.
    double mcu =
        sum == 0 ? 0.0 : static_cast<double>(u.mcu.diff) * 100.0 / static_cast<double>(sum);
    std::printf("MCU utilization : %.2f%%\n", mcu);
    std::printf("IDVS utilization : %.2f%%\n", pct(u.idvs));
    std::printf("LSU utilization : %.2f%%\n", pct(u.lsu));
    std::printf("CEU utilization : %.2f%%\n", pct(u.ceu));
    std::printf("L2 EXT Read utilization : %.2f%%\n", pct(u.l2_ext_read));
    std::printf("L2 EXT Write utilization : %.2f%%\n", pct(u.l2_ext_write));
}

void lumv_display_perf_pmus() {
    lumv_start_pmus();
    // The five blanks indent the heading; the row of values below starts with the same five, which
    // the padding relies on.
    std::printf("%s%5s", ESC "[4m", "");
    for (perf_pmu_ddr &ddr : perf_pmu_ddrs)
        for (pmu_counter &c : ddr.counters)
            if (in_use(c))
                std::printf("%s/%s%3s", ddr.pmu, c.event, "");
    std::printf("(MB)%s\n", ESC "[0m");
    std::printf("%5s", "");
    bool first = true;
    for (perf_pmu_ddr &ddr : perf_pmu_ddrs) {
        for (pmu_counter &c : ddr.counters) {
            if (!in_use(c))
                continue;
            // The shift is fixed because both events in the table are of the 32-byte kind. An
            // event with another beat size would need the choice that the short display makes.
            double x = counter_megabytes(c, 5);
            char heading[2048];
            // snprintf returns the length of the column title, which is the width the value has to
            // be aligned to.
            int n = std::snprintf(heading, sizeof heading, "%s/%s", ddr.pmu, c.event);
            // Counts the digits before the decimal point beyond the first: 123.45 gives 2.
            int e = (x > 10) + (x > 100) + (x > 1000);
            // Right-aligns the value under its title. A value takes 4 + e characters; later
            // columns also have a gap of 3 in front, so 4 - 3 = 1 is subtracted. For a title of 34
            // characters and 123.45 in the first column, the padding is 34 - 2 - 4 = 28, and 28 +
            // 6 = 34.
            int pad = n - e - (first ? 4 : 1);
            std::printf("%*s%.2f", pad > 0 ? pad : 0, "", x);
            perf_event_pmu_reset(c.fd);
            // Cleared after a value was really printed, not after the first table entry, so that a
            // skipped counter does not disturb the alignment.
            first = false;
        }
    }
    std::printf("\n");
}

void draw_page() {
    std::fflush(stdout);
    // Moves the cursor to the top left corner and erases from there to the end of the screen.
    std::printf(ESC "[H" ESC "[J");
    // g_page indexes the titles directly, so the key handling must keep it between 0 and 5.
    std::printf("%s | %u / %u \n ", kPageTitles[g_page], g_page, kPageCount);
    switch (g_page) {
    case 0:
        lumv_display_perf_pmus_short();
        lumv_display_dude_debugfs_info();
        break;
    case 1:
        lumv_display_dude_gpu_info();
        break;
    case 2:
        lumv_display_dude_debugfs_ktx_info();
        break;
    case 3:
        lumv_display_dude_debugfs_pid_mem_info();
        break;
    case 4:
        lumv_display_dude_debugfs_dvfs_utilization_info();
        break;
    case 5:
        lumv_display_perf_pmus();
        break;
    default:
        break;
    }
    // Output may still sit in the buffer, and the program now waits for up to a second; without
    // the flush the page would appear late.
    std::fflush(stdout);
}

void help_screen() {
    std::printf("%s\n", ESC "[H" ESC "[J");
    std::printf(" Arrows (<-|->) to navigate between pages         | Use 0-5 to switch directly\n");
    std::printf("\n Type any key to resume...");
    std::fflush(nullptr);
    char buf[4];
    // Waits for a key and throws it away. The four bytes hold a whole arrow sequence, so none of
    // its bytes is left to be taken as a command.
    if (read(STDIN_FILENO, buf, sizeof buf) < 0) {
        // nothing to do: the next pass redraws the page
    }
}

// Reads one key: a single byte, or the three bytes of an arrow sequence
// (first byte lowest). False at end of input or on a hang-up, so the
// program ends instead of spinning on a dead terminal.
bool read_key(uint64_t *key) {
    for (;;) {
        unsigned char bytes[8] = {};
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0) {
            // A signal during the read is no end of input; the read is simply repeated.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        if (n == 2)
            continue; // half an arrow sequence is discarded
        // The arrow-up bytes 1b 5b 41 become 0x415b1b, the form in which run_loop lists its arrow
        // keys.
        if (n == 3)
            *key = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
        else
            *key = bytes[0];
        return true;
    }
}

void run_loop() {
    while (!g_quit) {
        // The GPU description does not change, so page 1 is drawn on arrival and not again while
        // it stays selected. The other pages are redrawn on every pass.
        if (!(g_page == 1 && g_last_wait_page == 1))
            draw_page();
        // Recorded after the test above; setting it earlier would keep page 1 from being drawn at
        // all.
        g_last_wait_page = g_page;
        fd_set in;
        // Rebuilt on each pass because pselect overwrites the set with its result.
        FD_ZERO(&in);
        FD_SET(STDIN_FILENO, &in);
        struct timespec timeout = {1, 0};
        int ready = pselect(STDIN_FILENO + 1, &in, nullptr, nullptr, &timeout, nullptr);
        // 0 means that the second is over, a negative value includes a wait cut short by a signal.
        // Either way the next pass looks at g_quit before it redraws.
        if (ready <= 0)
            continue;
        uint64_t key = 0;
        if (!read_key(&key))
            return;
        switch (key) {
        case 27:
        case 'q':
            return;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
            g_page = static_cast<unsigned>(key - '0');
            break;
        case '?':
        case 'h':
            help_screen();
            break;
        case 'A':
        case 'C':
        case 0x415b1b:
        case 0x435b1b:
            // Going forward from page 5 leads back to page 0, which keeps the index inside the
            // title array.
            g_page = g_page >= static_cast<unsigned>(kPageCount) ? 0 : g_page + 1;
            break;
        case 'B':
        case 'D':
        case 0x425b1b:
        case 0x445b1b:
            g_page = g_page == 0 ? 0 : g_page - 1;
            break;
        case 'x':
            lumv_set_display_flags(1);
            break;
        default:
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    // Parsing stops at the first argument without a leading dash, and just the letter after the
    // dash counts.
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        if (argv[i][1] == 'i')
            g_info_only = true;
        else if (argv[i][1] == 'h')
            help();
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = sigint_handler;
    // Both signals use the same handler, so an outside termination request also leaves through the
    // clean-up at the end of main.
    if (sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0)
        return 1;
    sa.sa_sigaction = sigresize_handler;
    if (sigaction(SIGWINCH, &sa, nullptr) != 0)
        return 1;

    // The settings are saved before anything is changed, as they are needed at the end. The call
    // fails if standard input is not a terminal, and that ends the run in the -i mode too.
    if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) {
        std::fprintf(stderr, "Failed to get tty: %s\n", std::strerror(errno));
        return 1;
    }
    struct termios raw = g_saved_tty;
    // Without ICANON a key arrives without Enter, and without ECHO it does not show up in the
    // page. ISIG is left as it was, so Ctrl-C can still raise SIGINT.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // A read waits for at least one byte and has no time limit of its own; the one-second rhythm
    // comes from pselect.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        std::fprintf(stderr, "Failed to set tty: %s\n", std::strerror(errno));
        return 1;
    }

    // The information mode has nothing else to show: a GPU description that
    // cannot be obtained is a failed run. The console goes on, its page 1
    // shows the failure line.
    bool described = lumv_display_dude_gpu_info();
    // A signal may already have arrived while the description was being printed, in which case no
    // page is drawn.
    if (!g_quit && !g_info_only)
        run_loop();

    stop_pmus();
    std::fflush(stdout);
    // Comes after the last output and undoes the key mode set above; without it the shell would be
    // left without echo and line editing.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    return g_info_only && !described ? 1 : 0;
}
