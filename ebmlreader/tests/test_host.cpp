/*
 * Serves a parser under test from memory: file callbacks over a byte vector, a counting allocator
 * that can be made to fail, and output buffers, followed by helpers that run external media tools
 * and keep their results. File and output callbacks find their TestHost through the context
 * pointer handed over at creation. The memory callbacks get no context and go through
 * TestHost::current, so a test with two live hosts must point it at the right one before calling
 * the parser. Tool output and fixtures live in a folder on disk shared between processes.
 */
#include "test_host.h"

#include "mkv_parser_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TestHost *TestHost::current = nullptr;

static void *h_open(const char *name, const char *mode, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    // Only a null name with mode "rb" is accepted. The attempt is counted before fail_open is
    // looked at, so refused opens show in the counter too.
    if (name != nullptr || std::strcmp(mode, "rb") != 0)
        return nullptr;
    h->opens++;
    return h->fail_open ? nullptr : h;
}

// The handle is the host itself, so there is nothing to release; only the count changes, and only
// for the host's own handle.
static int32_t h_close(void *handle, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    if (handle == h)
        h->closes++;
    return 0;
}

static uint32_t h_read(void *handle, void *buffer, uint32_t size, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    if (handle != h)
        return 0;
    h->reads++;
    // A seek may have left pos past the end; without this check the subtraction below would wrap
    // to a huge length.
    if (h->pos >= h->file.size())
        return 0;
    uint64_t n = std::min<uint64_t>(size, h->file.size() - h->pos);
    std::memcpy(buffer, h->file.data() + h->pos, n);
    h->pos += n;
    h->bytes_read += n;
    h->furthest = std::max(h->furthest, h->pos);
    return (uint32_t)n;
}

// Only absolute offsets are served. One past the end succeeds, and the next read then returns 0.
static int32_t h_seek(void *handle, int64_t offset, int32_t whence, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    if (handle != h || whence != 0 || offset < 0)
        return -1;
    h->seeks++;
    h->pos = (uint64_t)offset;
    return 0;
}

static int64_t h_size(void *handle, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    if (handle != h)
        return -1;
    return h->unknown_size ? 0 : (int64_t)h->file.size();
}

static void *h_malloc(uint32_t size) {
    TestHost *h = TestHost::current;
    // Failed calls are numbered too. With fail_alloc_at = 3 the fourth call fails; later ones
    // succeed again unless fail_all_after is set. A negative value turns this off.
    long n = h->alloc_calls++;
    if (h->fail_alloc_at >= 0 &&
        (n == h->fail_alloc_at || (h->fail_all_after && n > h->fail_alloc_at)))
        return nullptr;
    // Zero bytes still yield a real block, so null means failure only; it is recorded with size 0.
    void *b = std::malloc(size ? size : 1);
    if (!b)
        return nullptr;
    // The parser must not rely on zeroed blocks: small ones are filled whole,
    // large ones at both ends (filling megabytes would dominate the tests).
    if (size <= 65536) {
        std::memset(b, 0xA5, size);
    } else {
        // Sizes here exceed 65536, so the two 4096-byte ranges cannot overlap or leave the block.
        std::memset(b, 0xA5, 4096);
        std::memset((uint8_t *)b + size - 4096, 0xA5, 4096);
    }
    h->blocks[b] = size;
    h->live_bytes += size;
    h->peak_bytes = std::max(h->peak_bytes, h->live_bytes);
    return b;
}

// A null pointer, a second free or a foreign pointer is not in the map and aborts the whole test
// process at the offending call.
static void h_free(void *b) {
    TestHost *h = TestHost::current;
    auto it = h->blocks.find(b);
    if (it == h->blocks.end()) {
        std::fprintf(stderr, "free of a block the host never gave: %p\n", b);
        std::abort();
    }
    h->live_bytes -= it->second;
    h->blocks.erase(it);
    std::free(b);
}

// Each host has one output buffer, and every request overwrites it, so a test must copy a sample
// before asking for the next. The granted size goes back through size: with out_limit 1000, a
// request for 2500 gets 1000.
static uint8_t *h_request(uint32_t track, uint32_t *size, void **bufctx, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    (void)track;
    if (h->refuse_buffers)
        return nullptr;
    uint32_t n = *size;
    if (h->out_limit && n > h->out_limit)
        n = h->out_limit;
    // At least one byte, so that data() is not null for an empty request.
    h->out.assign(n ? n : 1, 0);
    *size = n;
    *bufctx = h;
    return h->out.data();
}

TestHost::TestHost() {
    current = this;
    fops.Open = h_open;
    fops.Close = h_close;
    fops.Read = h_read;
    fops.Seek = h_seek;
    fops.Size = h_size;
    mops.Malloc = h_malloc;
    mops.Free = h_free;
    oops.RequestBuffer = h_request;
}

// Blocks still held are released here without complaint, so a leak check has to look at blocks
// before this runs. An earlier host does not become current again; the test has to set it.
TestHost::~TestHost() {
    for (auto &b : blocks)
        std::free(b.first);
    if (current == this)
        current = nullptr;
}

int32_t TestHost::create(MkvParserHandle *h, uint32_t flags) {
    // Must come before the call below, since creating a parser may already allocate.
    current = this;
    return MkvCreateParser2(flags, &fops, &mops, &oops, this, h);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The exit status is dropped: a command that fails looks like one with little or no output.
std::string run_capture(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

namespace {

// Where PATH finds the tool, with the binary's size and modification time;
// empty when it is not there.
std::string tool_identity(const std::string &tool) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    // For "/a:/b" the starts are 0 and 3, then 6 ends the loop. The equal case covers an empty
    // PATH or a trailing colon, whose empty entry is skipped below.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + tool;
        struct stat st;
        if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate + " " + std::to_string((long long)st.st_size) + " " +
                   std::to_string((long long)st.st_mtim.tv_sec) + "." +
                   std::to_string((long)st.st_mtim.tv_nsec);
        start = end + 1;
    }
    return "";
}

// FNV-1a, 64 bits: a cache key, not a security boundary.
uint64_t fnv1a(uint64_t h, const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Unsigned overflow is the intended arithmetic modulo 2^64. Passing the result back in as h
    // continues the hash over several pieces.
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

} // namespace

std::string tool_output(const std::string &tool, const std::string &before, const std::string &file,
                        const std::string &after) {
    const std::string identity = tool_identity(tool);
    if (identity.empty())
        return "";
    const std::string cmd = tool + " " + before + " '" + file + "' " + after + " 2>/dev/null";
    const std::vector<uint8_t> bytes = read_file(file);
    uint64_t key = 0xcbf29ce484222325ull;
    // The terminating zero is hashed as well, so that "ab" then "c" and "a" then "bc" give
    // different keys.
    key = fnv1a(key, cmd.data(), cmd.size() + 1);
    key = fnv1a(key, identity.data(), identity.size() + 1);
    key = fnv1a(key, bytes.data(), bytes.size());
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", (unsigned long long)key);
    const std::string dir = std::string(EBML_FIXTURE_DIR) + "/.tool-output";
    const std::string cached = dir + "/" + name;
    std::ifstream in(cached, std::ios::binary);
    // An existing entry is returned as it is, even an empty one, without running the tool.
    if (in)
        return std::string(std::istreambuf_iterator<char>(in), {});
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    // A tool killed by a signal has no exit code and counts as failed; its partial output is
    // neither returned nor kept.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    // Written under a name of this process and renamed, so that a case
    // running at the same time never reads half a file.
    mkdir(dir.c_str(), 0755);
    const std::string tmp = cached + "." + std::to_string((long)getpid());
    std::ofstream o(tmp, std::ios::binary);
    o.write(out.data(), (std::streamsize)out.size());
    // Closing flushes the data, so a late write error shows in the check below and the rename
    // moves a complete file.
    o.close();
    // Failing to store the result costs only the cache entry; the output is still returned.
    if (!o || std::rename(tmp.c_str(), cached.c_str()) != 0)
        std::remove(tmp.c_str());
    return out;
}

// Only success is remembered, so after a failure each call tries again.
std::string fixture_dir() {
    static std::string dir;
    if (!dir.empty())
        return dir;
    if (!have_tool("ffmpeg") || !have_tool("mkvmerge") || !have_tool("ffprobe"))
        return "";
    std::string d = std::string(EBML_FIXTURE_DIR);
    // The lock makes test processes started together take turns running the script in the same
    // folder.
    std::string cmd = "mkdir -p '" + d + "' && flock '" + d + "/.lock' bash '" +
                      std::string(EBML_FIXTURE_SCRIPT) + "' '" + d + "'";
    if (std::system(cmd.c_str()) != 0)
        return "";
    dir = d;
    return dir;
}

// Without fixtures this yields "/name", so callers check fixture_dir() first.
std::string fixture(const std::string &name) {
    return fixture_dir() + "/" + name;
}
