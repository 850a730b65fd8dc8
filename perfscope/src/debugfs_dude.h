// Readers of what the Dude kernel driver publishes in debugfs and of the
// process table: kernel memory per kernel context, the GPU contexts of user
// processes with their memory profiles (the per-class profile of driver
// releases up to r51 and the committed/imported summary of later ones), the
// utilisation counters and the GPU clock. Each reader returns 0 or -1 and
// prints nothing but its error messages (to standard error).
#ifndef PERFSCOPE_DEBUGFS_DUDE_H
#define PERFSCOPE_DEBUGFS_DUDE_H

#include <cstdint>
#include <cstdio>

namespace perfscope {

constexpr int kMemClassCount = 92;

// One kernel context of "gpu_memory": pages in use and its name.
struct kctx_mem {
    int pages = 0;
    char name[128] = {};
    kctx_mem *next = nullptr;
};

// One GPU context of a user process. Sizes are bytes.
struct gpu_ctx {
    char dir_name[128] = {};     // "<pid>_<ctx id>"
    char process_name[128] = {}; // from the first line of the memory profile
    char *cmdline = nullptr;     // owned, 1,024-byte buffer
    uint32_t pid = 0;
    uint32_t ctx_id = 0;
    uint32_t total = 0;       // newer profile: explicit + implicit + imported
    uint32_t allocated = 0;   // older profile
    uint32_t class_total = 0; // older profile: sum of class_mem
    uint32_t class_mem[kMemClassCount] = {};
    uint32_t explicit_va = 0, committed = 0, uncommitted = 0, implicit = 0, imported = 0;
    gpu_ctx *next = nullptr;
};

// Contexts in the opposite order of the directory (new records go first).
struct gpu_ctx_list {
    uint32_t class_total = 0;
    uint32_t total = 0;
    gpu_ctx *head = nullptr;
};

// A utilisation counter: the value last read, the one before, and their
// difference (maintained by the pages, not by the reader).
struct dvfs_counter {
    uint64_t cur = 0, prev = 0, diff = 0;
    // diff = cur - prev; prev = cur.
    void update() {
        diff = cur - prev;
        prev = cur;
    }
};

struct dvfs_usage {
    dvfs_counter busy, idle, protected_;                       // line 1
    dvfs_counter fragment, non_fragment, tiler;                // line 2
    dvfs_counter mcu, idvs, ceu, lsu;                          // line 3
    dvfs_counter l2_ext_read, l2_ext_write, fragment_starving; // line 4
    bool line2_missing = false;
    bool line3_missing = false;
    int clock_hz = 0;
};

// Name of memory class i (0..91) as the per-process page prints it.
const char *mem_class_name(int i);

// The debug root ("/debug/qx", else "/sys/kernel/debug", mounted when
// needed), or null. Established once; a failed attempt is repeated.
const char *debugfs_init();
// Opens <root>/dude0/<name>; null when no root or the file does not open.
FILE *debugfs_fopen(const char *name, const char *mode);

// The GPU's total page count read by the last debugfs_get_gpu_kctx.
uint32_t gpu_total_pages();

int debugfs_get_gpu_kctx(kctx_mem **list, const char *path);
int get_gpu_ctx_dir(gpu_ctx_list *list);
int debugfs_get_gpu_ctx(gpu_ctx_list *list, const char *path);
int debugfs_get_gpu_simple(gpu_ctx_list *list, const char *path);
int debugfs_get_gpu_usage(dvfs_usage *usage, const char *path);

// The parsers of one context's memory profile (older per-class and newer
// summary format), adding to the list's totals; 0, or -1 when the file has
// no first line.
int read_class_profile(FILE *f, gpu_ctx *ctx, gpu_ctx_list *list);
int read_summary_profile(FILE *f, gpu_ctx *ctx, gpu_ctx_list *list);

void release_kctx_list(kctx_mem **list);
void release_gpu_ctx_list(gpu_ctx_list *list);

} // namespace perfscope

#endif
