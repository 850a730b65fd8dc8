#include "test_host.h"

#include "mkv_parser_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

TestHost *TestHost::current = nullptr;

static void *h_open(const char *name, const char *mode, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    if (name != nullptr || std::strcmp(mode, "rb") != 0)
        return nullptr;
    h->opens++;
    return h->fail_open ? nullptr : h;
}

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
    if (h->pos >= h->file.size())
        return 0;
    uint64_t n = std::min<uint64_t>(size, h->file.size() - h->pos);
    std::memcpy(buffer, h->file.data() + h->pos, n);
    h->pos += n;
    h->bytes_read += n;
    h->furthest = std::max(h->furthest, h->pos);
    return (uint32_t)n;
}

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
    long n = h->alloc_calls++;
    if (h->fail_alloc_at >= 0 &&
        (n == h->fail_alloc_at || (h->fail_all_after && n > h->fail_alloc_at)))
        return nullptr;
    void *b = std::malloc(size ? size : 1);
    if (!b)
        return nullptr;
    // The parser must not rely on zeroed blocks: small ones are filled whole,
    // large ones at both ends (filling megabytes would dominate the tests).
    if (size <= 65536) {
        std::memset(b, 0xA5, size);
    } else {
        std::memset(b, 0xA5, 4096);
        std::memset((uint8_t *)b + size - 4096, 0xA5, 4096);
    }
    h->blocks[b] = size;
    h->live_bytes += size;
    h->peak_bytes = std::max(h->peak_bytes, h->live_bytes);
    return b;
}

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

static uint8_t *h_request(uint32_t track, uint32_t *size, void **bufctx, void *ctx) {
    auto *h = static_cast<TestHost *>(ctx);
    (void)track;
    if (h->refuse_buffers)
        return nullptr;
    uint32_t n = *size;
    if (h->out_limit && n > h->out_limit)
        n = h->out_limit;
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

TestHost::~TestHost() {
    for (auto &b : blocks)
        std::free(b.first);
    if (current == this)
        current = nullptr;
}

int32_t TestHost::create(MkvParserHandle *h, uint32_t flags) {
    current = this;
    return MkvCreateParser2(flags, &fops, &mops, &oops, this, h);
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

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

std::string fixture_dir() {
    static std::string dir;
    if (!dir.empty())
        return dir;
    if (!have_tool("ffmpeg") || !have_tool("mkvmerge") || !have_tool("ffprobe"))
        return "";
    std::string d = std::string(EBML_FIXTURE_DIR);
    std::string cmd = "mkdir -p '" + d + "' && flock '" + d + "/.lock' bash '" +
                      std::string(EBML_FIXTURE_SCRIPT) + "' '" + d + "'";
    if (std::system(cmd.c_str()) != 0)
        return "";
    dir = d;
    return dir;
}

std::string fixture(const std::string &name) {
    return fixture_dir() + "/" + name;
}
