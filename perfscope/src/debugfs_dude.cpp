// debugfs and process-table readers of the monitor.
#include "debugfs_dude.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace perfscope {
namespace {

// Collects GPU memory, utilisation and clock figures from debugfs, and command lines from /proc,
// into the monitor's structures. debugfs_init() finds or mounts the debugfs root once, and
// debugfs_fopen() opens files below the GPU directory found there. The context readers first list
// the context directories, then parse one profile per context in either of two text layouts,
// adding up context and list totals. A path argument puts an ordinary file in place of the debugfs
// one. The lists are heap-allocated and remain the caller's to release, even after a failed read.
constexpr const char *kQxRoot = "/debug/qx";
constexpr const char *kSysRoot = "/sys/kernel/debug";
constexpr const char *kCtxDir = "/sys/kernel/debug/dude0/ctx";
constexpr const char *kClockFile = "/sys/kernel/debug/clk/gpu/clk_rate";
// The %1023s widths in the sscanf formats are this size less the terminator, so both must change
// together.
constexpr size_t kLineMax = 1024; // lines are read up to 1,023 characters
// Sizes both the cmdline field and the buffer copied over it whole, so the two have to stay equal.
constexpr size_t kCmdlineSize = 1024;

char g_root[128];
char g_gpu_dir[256];
// Set only after the GPU directory has been found, so a failed debugfs_init() is tried afresh on
// the next call.
bool g_established = false;
// Total of the last "dude" line that debugfs_get_gpu_kctx() read, and 0 until then.
uint32_t g_total_pages = 0;

// A row's index is also its slot in class_mem, and read_class_profile() searches forward from the
// last match, so rows must keep the order in which the profile prints them. Every slot needs a
// name: a missing one would be a null pointer handed to strlen(). Trailing blanks are for display
// and are ignored in matching.
const char *const kMemClasses[kMemClassCount] = {
    "Unnamed",
    "Default Heap ",
    "Base Internal",
    "Framepool",
    "Frame Internal",
    "Tiler",
    "GPU Program",
    "EGL Color Plane",
    "EGL Color Plane Imported",
    "GLES Vertex Array Object",
    "Image Descriptor",
    "Surface",
    "Internal Surface ",
    "Coherent Surface ",
    "Protected Surface",
    "Protected Coherent Surface",
    "CPU Cached Surface To Read Pixels",
    "Texture",
    "Coherent Texture",
    "EGL Depth/stencil or Multisample Surface ",
    "EGL Protected Depth/stencil or Multisample Surface",
    "Buffer",
    "Inner-Shareable Buffer",
    "Generic Buffer",
    "Persistently Mapped Generic Buffer",
    "Pixel Unpack Buffer",
    "Persistently Mapped Pixel Unpack Buffer",
    "Shader Storage Buffer",
    "Persistently Mapped Shader Storage Buffer",
    "CRC Buffer",
    "CPOM Host Memory",
    "CPOM Render State",
    "CPOM Compute Shader",
    "CPOM Static Data",
    "CFRAME Host Memory",
    "CFRAME Sample Position",
    "CFRAME Discardable FBD",
    "CFRAME Tessellation/Geometry",
    "COBJ Host Memory",
    "CMAR Host Memory",
    "CMAR Profiling/Dumping",
    "CBLEND Host Memory",
    "GLES Host Memory",
    "GLES Query/XFB/Unroll ",
    "GLES Query/XFB/Unroll Host",
    "GLES Query/XFB/Unroll coherent",
    "GLES Multiview",
    "CDEPS Host Memory",
    "CMEM Sub-allocators",
    "CMEM Hoard",
    "CMEM Registry",
    "CL Command Payloads",
    "CL Workgroup/Thread",
    "CL Host Memory ",
    "CL Shared Virtual Memory ",
    "CL Protected Memory ",
    "CINSTR Memory",
    "GFX Device Memory CPU Uncached",
    "GFX Device Memory CPU Uncached Fixable",
    "GFX Device Memory CPU Uncached Fixed",
    "GFX Device Memory CPU Uncached Same VA",
    "GFX Device Memory CPU Cached",
    "GFX Device Memory CPU Cached Coherent",
    "GFX Device Memory CPU Cached Coherent Fixable",
    "GFX Device Memory CPU Cached Coherent Fixed",
    "GFX Device Memory Transient",
    "GFX Device Memory Protected",
    "GFX Device External Memory",
    "GFX Device External Swapchain Memory",
    "GFX Device Internal Memory",
    "GFX Device Internal Plane/Surface Descriptor Memory",
    "GFX Device Internal CSF Sync Event Memory",
    "GFX Device Internal TLS Memory",
    "GFX Device Internal Host Memory",
    "GFX Device Internal Protected Memory",
    "GFX Device Internal Transient Memory",
    "GFX Descriptor Pool Memory",
    "GFX Descriptor Pool Memory Cached",
    "GFX Command Allocator Memory",
    "GFX Command Allocator Memory Cached Growable",
    "GFX Command Allocator Memory Cached",
    "GFX Command Allocator Host Memory",
    "GFX Command Allocator Protected Memory",
    "GFX Command Allocator JIT Memory",
    "GFX Graph internal host",
    "GFX Graph internal device",
    "GFX Graph internal device transient",
    "Vulkan Bound Buffer Memory",
    "Vulkan Bound Image Memory",
    "CMAR Signal Memory",
    "CMAR Flush Chain Memory",
    "CMAR Metadata List Memory",
};

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A root is a mount point when it and its parent entry can be stat'ed and
// lie on different devices.
bool is_mount_point(const char *root) {
    struct stat self, parent;
    char up[160];
    std::snprintf(up, sizeof up, "%s/..", root);
    if (stat(root, &self) != 0 || stat(up, &parent) != 0)
        return false;
    // With debugfs mounted, /sys/kernel/debug lies on another device than its parent in sysfs;
    // unmounted, both are on the same one.
    return self.st_dev != parent.st_dev;
}

// Reads the first line of the newer profile's "(name)" into out.
void parenthesised(const char *line, char *out, size_t size) {
    // Stays empty when either bracket is missing.
    out[0] = '\0';
    const char *open = std::strchr(line, '(');
    if (!open)
        return;
    const char *close = std::strchr(open + 1, ')');
    if (!close)
        return;
    // For "x (demo)" the brackets are five characters apart, which gives n = 4. The first closing
    // bracket ends the name, and a longer name is cut to fit.
    size_t n = static_cast<size_t>(close - open - 1);
    if (n >= size)
        n = size - 1;
    std::memcpy(out, open + 1, n);
    out[n] = '\0';
}

// Returns a pointer to the terminator when there is no letter. The cast matters because isalpha()
// is undefined for negative char values.
const char *skip_non_letters(const char *s) {
    while (*s && !std::isalpha(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

// The number after label in a value line (judged from its first letter),
// or false when the line is not that label's line.
bool labelled_value(const char *line, const char *label, uint32_t *value) {
    // Matching from the first letter keeps "Committed: " from being found inside an "Uncommitted:
    // " line.
    const char *s = skip_non_letters(line);
    if (!starts_with(s, label))
        return false;
    int v = 0;
    // A matching label without a number still returns true and leaves *value as it was.
    if (std::sscanf(s + std::strlen(label), "%d", &v) == 1)
        *value = static_cast<uint32_t>(v);
    return true;
}

// With a path, every context reads that same file. The caller closes the stream, and null means
// that it could not be opened.
FILE *open_profile(const gpu_ctx *ctx, const char *path) {
    if (path)
        return std::fopen(path, "r");
    char name[400];
    std::snprintf(name, sizeof name, "%s/%s/%s", "ctx", ctx->dir_name, "mem_profile");
    return debugfs_fopen(name, "r");
}

} // namespace

// An index out of range gives an empty string, not null, so the result can be printed directly.
const char *mem_class_name(int i) {
    return i >= 0 && i < kMemClassCount ? kMemClasses[i] : "";
}

uint32_t gpu_total_pages() {
    return g_total_pages;
}

// Returns the root, or null on failure; once it has succeeded, later calls return at once.
// /debug/qx is preferred when it exists, and /sys/kernel/debug is the fallback.
const char *debugfs_init() {
    if (g_established)
        return g_root;
    struct stat st;
    const char *root = kQxRoot;
    if (stat(kQxRoot, &st) != 0) {
        root = kSysRoot;
        char gpu[160];
        std::snprintf(gpu, sizeof gpu, "%s/dude0", kSysRoot);
        // Mounting is tried only when the GPU directory is absent and nothing is mounted here. A
        // mounted debugfs without that directory passes this point and fails at the stat below.
        if (stat(gpu, &st) != 0 && !is_mount_point(kSysRoot)) {
            std::fprintf(stderr, "debufs is not mounted yet\n");
            if (mount("debug", kSysRoot, "debugfs", 0, nullptr) != 0) {
                std::fprintf(stderr, "Failed to mount debugfs. Make sure you are root!\n");
                std::fprintf(stderr, "Failed to mount debugfs!\n");
                return nullptr;
            }
        }
    }
    if (std::strlen(root) + 1 > sizeof g_root) {
        std::fprintf(stderr, "debug root length too long!\n");
        return nullptr;
    }
    std::snprintf(g_root, sizeof g_root, "%s", root);
    std::snprintf(g_gpu_dir, sizeof g_gpu_dir, "%s/%s", g_root, "dude0");
    if (stat(g_gpu_dir, &st) != 0) {
        std::fprintf(stderr, "Failed stat debugfs %s\n", g_gpu_dir);
        // Emptied so that no half-accepted root remains after the failure.
        g_root[0] = '\0';
        return nullptr;
    }
    g_established = true;
    return g_root;
}

// Sets up debugfs on first use, so callers need not call debugfs_init() themselves. With the /sys
// root, "gpu_memory" becomes /sys/kernel/debug/dude0/gpu_memory.
FILE *debugfs_fopen(const char *name, const char *mode) {
    if (!debugfs_init()) {
        std::fprintf(stderr, "Failed to init debugfs\n");
        return nullptr;
    }
    char path[1024];
    int n = std::snprintf(path, sizeof path, "%s/%s", g_gpu_dir, name);
    // snprintf() returns the length the full path would have had, so a name that does not fit is
    // refused instead of opening a shortened path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return nullptr;
    return std::fopen(path, mode);
}

// Overwrites *list without freeing what it held. After -1 it may hold the records parsed so far,
// which release_kctx_list() frees.
int debugfs_get_gpu_kctx(kctx_mem **list, const char *path) {
    *list = nullptr;
    FILE *f = path ? std::fopen(path, "r") : debugfs_fopen("gpu_memory", "r");
    if (!f) {
        std::fprintf(stderr, "Failed to open gpu_memory file\n");
        return -1;
    }
    char line[kLineMax];
    while (std::fgets(line, sizeof line, f)) {
        // A device line carries the overall page total and makes no record.
        if (starts_with(line, "dude")) {
            char device[kLineMax];
            unsigned total = 0;
            if (std::sscanf(line, "%1023s  %u\n", device, &total) != 2) {
                std::fprintf(stderr, "Failed to get kctx name and mem total\n");
                std::fclose(f);
                return -1;
            }
            g_total_pages = total;
            continue;
        }
        auto *rec = new kctx_mem();
        // The first two characters are skipped, so "  ctx-a   42" gives the name "ctx-a" and 42
        // pages. A line of two characters or fewer, its newline included, fails the whole read.
        int n = std::strlen(line) > 2
                    ? std::sscanf(line + 2, "%127s         %d\n", rec->name, &rec->pages)
                    : 0;
        if (n != 2) {
            std::fprintf(stderr, "Failed to get kctx %s and mem used err %d\n", rec->name, n);
            delete rec;
            std::fclose(f);
            return -1;
        }
        // Put at the head, so the list runs in reverse file order.
        rec->next = *list;
        *list = rec;
    }
    std::fclose(f);
    return 0;
}

// Resets the list without freeing it, so a filled one must go through release_gpu_ctx_list()
// first. Contexts come out in the reverse of readdir() order.
int get_gpu_ctx_dir(gpu_ctx_list *list) {
    *list = gpu_ctx_list();
    DIR *dir = opendir(kCtxDir);
    if (!dir) {
        std::fprintf(stderr, "open ctx dir error\n");
        return -1;
    }
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !std::strcmp(name, "defaults"))
            continue;
        struct stat st;
        // An entry can disappear between readdir() and this call, so a failure skips that entry
        // only.
        if (fstatat(dirfd(dir), name, &st, 0) != 0) {
            std::fprintf(stderr, "ctx dir stat %s error \n", name);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        auto *ctx = new gpu_ctx();
        std::snprintf(ctx->dir_name, sizeof ctx->dir_name, "%.127s", name);
        char pid_text[128] = {};
        char id_text[128] = {};
        // The directory name is split at its first underscore: "1234_7" gives pid 1234 and context
        // id 7. Without an underscore the whole name is tried as the pid and the id text stays
        // empty.
        const char *sep = std::strchr(ctx->dir_name, '_');
        size_t pid_len = sep ? static_cast<size_t>(sep - ctx->dir_name) : std::strlen(name);
        // The limit of 127 leaves the last byte of the zeroed pid_text as its terminator.
        std::memcpy(pid_text, ctx->dir_name, pid_len < 127 ? pid_len : 127);
        if (sep)
            std::snprintf(id_text, sizeof id_text, "%.*s",
                          static_cast<int>(std::strcspn(sep + 1, "\n")), sep + 1);
        int v = 0;
        if (std::sscanf(pid_text, "%d", &v) == 1)
            ctx->pid = static_cast<uint32_t>(v);
        v = 0;
        if (std::sscanf(id_text, "%d", &v) == 1)
            ctx->ctx_id = static_cast<uint32_t>(v);
        // The command line, or the path of its file when the process has
        // gone. The bytes read are terminated where they end, so a short
        // command line never shows the tail of the path behind it.
        ctx->cmdline = new char[kCmdlineSize]();
        // The buffer first serves as the path to open, which is why that path remains when the
        // file cannot be opened or is empty.
        std::snprintf(ctx->cmdline, kCmdlineSize, "/proc/%s/cmdline", pid_text);
        if (FILE *f = std::fopen(ctx->cmdline, "r")) {
            char buf[kCmdlineSize] = {};
            // /proc separates arguments with null bytes, so the result, used as a C string, shows
            // only the first argument.
            size_t n = std::fread(buf, 1, kCmdlineSize - 1, f);
            std::fclose(f);
            if (n > 0) {
                if (buf[n - 1] == '\n')
                    buf[n - 1] = '\0';
                std::memcpy(ctx->cmdline, buf, kCmdlineSize);
            }
        }
        ctx->next = list->head;
        list->head = ctx;
    }
    closedir(dir);
    return 0;
}

// Takes the first line whole as the process name, newline included, then the "Channel: " lines up
// to the total line. Expects a fresh ctx, since class_total is added to and not reset. An empty
// file gives -1.
int read_class_profile(FILE *f, gpu_ctx *ctx, gpu_ctx_list *list) {
    if (!std::fgets(ctx->process_name, sizeof ctx->process_name, f)) {
        std::fprintf(stderr, "Failed to process_name\n");
        return -1;
    }
    char line[kLineMax];
    int search = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (starts_with(line, "Total allocated GPU memory:")) {
            // 27 is the length of the label just matched; strtoul() skips the blanks before the
            // number.
            ctx->allocated = static_cast<uint32_t>(std::strtoul(line + 27, nullptr, 10));
            list->total += ctx->allocated;
            break;
        }
        if (!starts_with(line, "Channel: "))
            continue;
        // 9 is the length of "Channel: ".
        const char *text = line + 9;
        int match = -1;
        size_t key_len = 0;
        // Starts after the last matched row, so each row is used at most once while the lines
        // follow the table's order.
        for (int i = search; i < kMemClassCount; ++i) {
            // The key is the class name (without the display name's
            // trailing blank) and " (Total memory: ".
            char key[160];
            int len = static_cast<int>(std::strlen(kMemClasses[i]));
            while (len > 0 && kMemClasses[i][len - 1] == ' ')
                --len;
            // The bracketed suffix makes the match exact: without it the row "EGL Color Plane"
            // would also take a line for "EGL Color Plane Imported".
            int n = std::snprintf(key, sizeof key, "%.*s (Total memory: ", len, kMemClasses[i]);
            if (n > 0 && starts_with(text, key)) {
                match = i;
                key_len = static_cast<size_t>(n);
                break;
            }
        }
        if (match < 0) {
            std::printf("Error:Exceed Maximum class mem  %s \n", text);
            search = 1; // back to the first row, then past it, as after a match
            continue;
        }
        uint32_t value = 0;
        // Builds the decimal digit by digit: "512)" goes 5, 51, 512. Characters are not checked,
        // so only digits may stand before the bracket.
        for (const char *c = text + key_len; *c && *c != ')' && *c != '\n'; ++c)
            value = value * 10 + static_cast<uint32_t>(*c - '0');
        ctx->class_mem[match] = value;
        ctx->class_total += value;
        search = match + 1;
    }
    // Added once per context after its lines are read, whether or not a total line ended them.
    list->class_total += ctx->class_total;
    return 0;
}

// Reads the layout with a heading per section and its values on the lines below. The totals add up
// the "Allocated VA" figures: 100 explicit, 20 implicit and 5 imported make a ctx->total of 125.
int read_summary_profile(FILE *f, gpu_ctx *ctx, gpu_ctx_list *list) {
    char first[128];
    if (!std::fgets(first, sizeof first, f)) {
        std::fprintf(stderr, "Failed to get  process_name\n");
        return -1;
    }
    parenthesised(first, ctx->process_name, sizeof ctx->process_name);
    char line[kLineMax];
    while (std::fgets(line, sizeof line, f)) {
        const char *s = skip_non_letters(line);
        if (starts_with(s, "Explicitly Committed GPU Memory:")) {
            // Reads on until a "Committed" line, so that line has to close the section; any
            // heading met before it is consumed here. The uncommitted and committed figures are
            // stored but not added to the totals.
            while (std::fgets(line, sizeof line, f)) {
                if (labelled_value(line, "Allocated VA: ", &ctx->explicit_va)) {
                    ctx->total += ctx->explicit_va;
                    list->total += ctx->explicit_va;
                } else if (labelled_value(line, "Uncommitted: ", &ctx->uncommitted)) {
                } else if (labelled_value(line, "Committed: ", &ctx->committed)) {
                    break;
                }
            }
        } else if (starts_with(s, "Implicitly Committed GPU Memory:")) {
            // Only the line right after the heading is tried; if it is another one, it is consumed
            // and nothing is added.
            if (std::fgets(line, sizeof line, f) &&
                labelled_value(line, "Allocated VA: ", &ctx->implicit)) {
                ctx->total += ctx->implicit;
                list->total += ctx->implicit;
            }
        } else if (starts_with(s, "Imported GPU Memory:")) {
            if (std::fgets(line, sizeof line, f) &&
                labelled_value(line, "Allocated VA: ", &ctx->imported)) {
                ctx->total += ctx->imported;
                list->total += ctx->imported;
            }
            // Reading stops after this section, so it has to come last in the file.
            break;
        }
    }
    return 0;
}

// Fills the per-class figures of every context. After -1 the list may be partly filled and still
// has to be released.
int debugfs_get_gpu_ctx(gpu_ctx_list *list, const char *path) {
    if (get_gpu_ctx_dir(list) != 0) {
        std::fprintf(stderr, "Failed to get gpu memory ctx sub directory\n");
        return -1;
    }
    for (gpu_ctx *ctx = list->head; ctx; ctx = ctx->next) {
        FILE *f = open_profile(ctx, path);
        // A context whose profile cannot be opened stays in the list without figures and does not
        // fail the call.
        if (!f)
            continue;
        int rc = read_class_profile(f, ctx, list);
        std::fclose(f);
        if (rc != 0)
            return -1;
    }
    return 0;
}

// The same walk as debugfs_get_gpu_ctx() for the sectioned layout, so the sums land in total
// instead of class_total.
int debugfs_get_gpu_simple(gpu_ctx_list *list, const char *path) {
    if (get_gpu_ctx_dir(list) != 0) {
        std::fprintf(stderr, "Failed to get gpu memory ctx sub directory\n");
        return -1;
    }
    for (gpu_ctx *ctx = list->head; ctx; ctx = ctx->next) {
        FILE *f = open_profile(ctx, path);
        if (!f)
            continue;
        int rc = read_summary_profile(f, ctx, list);
        std::fclose(f);
        if (rc != 0)
            return -1;
    }
    return 0;
}

// Writes only the cur member of each counter, along with the missing-line flags and the clock. The
// path replaces the utilisation file alone; the clock is still read from kClockFile.
int debugfs_get_gpu_usage(dvfs_usage *u, const char *path) {
    FILE *f = path ? std::fopen(path, "r") : debugfs_fopen("dvfs_utilization", "r");
    if (!f) {
        std::fprintf(stderr, "Failed to open dvfs_utilization file\n");
        return -1;
    }
    char line[kLineMax];
    char a[kLineMax], b[kLineMax], c[kLineMax], d[kLineMax];
    // An empty file is reported but does not end the call: the counters and flags stay as they
    // were and the clock is still read.
    if (std::fgets(line, sizeof line, f)) {
        // The label words are read and dropped, so position alone decides: values 120, 80 and 0
        // become busy, idle and protected. Each label must be a single word.
        if (std::sscanf(line, "%1023s  %" SCNu64 " %1023s%" SCNu64 " %1023s  %" SCNu64 "\n", a,
                        &u->busy.cur, b, &u->idle.cur, c, &u->protected_.cur) != 6) {
            std::fprintf(stderr, "Failed to sscanf usage\n");
            std::fclose(f);
            return -1;
        }
        u->line2_missing = !std::fgets(line, sizeof line, f);
        if (!u->line2_missing &&
            std::sscanf(line, "%1023s  %" SCNu64 " %1023s%" SCNu64 " %1023s  %" SCNu64 "\n", a,
                        &u->fragment.cur, b, &u->non_fragment.cur, c, &u->tiler.cur) != 6) {
            std::fprintf(stderr, "Failed to sscanf usage\n");
            std::fclose(f);
            return -1;
        }
        // A missing second line implies a missing third, and the short circuit then avoids another
        // read.
        u->line3_missing = u->line2_missing || !std::fgets(line, sizeof line, f);
        if (!u->line3_missing &&
            std::sscanf(line,
                        "%1023s %" SCNu64 " %1023s  %" SCNu64 " %1023s  %" SCNu64
                        " %1023s  %" SCNu64 "\n",
                        a, &u->mcu.cur, b, &u->idvs.cur, c, &u->ceu.cur, d, &u->lsu.cur) != 8) {
            std::fprintf(stderr, "Failed to sscanf usage\n");
            std::fclose(f);
            return -1;
        }
        // The fourth line is optional and has no flag; without it the three counters keep their
        // earlier values.
        if (!u->line3_missing && std::fgets(line, sizeof line, f) &&
            std::sscanf(line, "%1023s %" SCNu64 " %1023s %" SCNu64 " %1023s %" SCNu64 "\n", a,
                        &u->l2_ext_read.cur, b, &u->l2_ext_write.cur, c,
                        &u->fragment_starving.cur) != 6) {
            std::fprintf(stderr, "Failed to sscanf usage\n");
            std::fclose(f);
            return -1;
        }
    } else {
        std::fprintf(stderr, "Failed to fget dvfs usage\n");
    }
    std::fclose(f);
    FILE *clk = std::fopen(kClockFile, "r");
    if (!clk) {
        std::fprintf(stderr, "Failed to open clk/gpu/clk_rate file\n");
        return -1;
    }
    // Reuses line, which is parsed only after the file has been closed.
    if (!std::fgets(line, sizeof line, clk)) {
        std::fprintf(stderr, "Failed to fget dvfs usage\n");
        std::fclose(clk);
        return -1;
    }
    std::fclose(clk);
    if (std::sscanf(line, " %d\n", &u->clock_hz) != 1) {
        std::fprintf(stderr, "Failed to sscanf last period render frequency\n");
        return -1;
    }
    return 0;
}

// The head moves on before each delete, so *list ends as null and a second call does nothing.
void release_kctx_list(kctx_mem **list) {
    while (kctx_mem *rec = *list) {
        *list = rec->next;
        delete rec;
    }
}

// cmdline came from new[] and needs delete[]. The final assignment also resets the list's totals,
// leaving it ready for another read.
void release_gpu_ctx_list(gpu_ctx_list *list) {
    while (gpu_ctx *ctx = list->head) {
        list->head = ctx->next;
        delete[] ctx->cmdline;
        delete ctx;
    }
    *list = gpu_ctx_list();
}

} // namespace perfscope
