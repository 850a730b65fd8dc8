// Reading every packet of a large Matroska file in file order, through the
// parser interface with a plain host (pread on a file descriptor, malloc),
// next to `ffmpeg -v error -i f.mkv -map 0 -c copy -f null -` on the same
// file. The parser's memory is what it holds through the host's allocate
// callback; its peak is reported as a counter.
//
// The file: scripts/make-bench-mkv.sh build/bench/bench.mkv, or set
// EBML_BENCH_FILE to another file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "mkv_parser_api.h"

namespace {

// Times one full read of a Matroska file through the parser and, for comparison, an ffmpeg stream
// copy of the same file. The h_ functions are the host side: file callbacks over one descriptor,
// memory callbacks that keep count, and a single output buffer. The parser benchmark creates a
// parser, enables every track, pulls samples until a call returns non-zero and deletes the parser,
// once per iteration.
std::string bench_file() {
    const char *f = std::getenv("EBML_BENCH_FILE");
    return f ? f : "build/bench/bench.mkv";
}

struct Host {
    int fd = -1;
    // The read position is kept here because pread takes an explicit offset and doesn't move the
    // descriptor's own.
    uint64_t pos = 0;
    std::vector<uint8_t> out;
};

// Globals, because the memory callbacks get no host context to keep them in.
size_t live_bytes = 0, peak_bytes = 0;
// Free is given only the pointer, so the size of each block has to be remembered here.
std::unordered_map<void *, size_t> sizes;

void *h_open(const char *, const char *, void *ctx) {
    Host *h = (Host *)ctx;
    h->fd = open(bench_file().c_str(), O_RDONLY);
    return h->fd >= 0 ? h : nullptr;
}
int32_t h_close(void *, void *ctx) {
    close(((Host *)ctx)->fd);
    return 0;
}
uint32_t h_read(void *, void *buf, uint32_t size, void *ctx) {
    Host *h = (Host *)ctx;
    ssize_t n = pread(h->fd, buf, size, (off_t)h->pos);
    // End of file and a read error both come back as 0 bytes.
    if (n <= 0)
        return 0;
    h->pos += (uint64_t)n;
    return (uint32_t)n;
}
int32_t h_seek(void *, int64_t off, int32_t, void *ctx) {
    ((Host *)ctx)->pos = (uint64_t)off;
    return 0;
}
int64_t h_size(void *, void *ctx) {
    // This moves the descriptor's offset to the end, which has no effect on h_read.
    off_t end = lseek(((Host *)ctx)->fd, 0, SEEK_END);
    return end;
}
void *h_malloc(uint32_t size) {
    void *b = std::malloc(size);
    if (b) {
        sizes[b] = size;
        live_bytes += size;
        if (live_bytes > peak_bytes)
            peak_bytes = live_bytes;
    }
    return b;
}
// The block must be a live one from h_malloc, since its entry is used without a check.
void h_free(void *b) {
    auto it = sizes.find(b);
    live_bytes -= it->second;
    sizes.erase(it);
    std::free(b);
}
// One buffer serves every sample and only grows, so a sample's data lasts only until the next
// request. *size stays as asked, meaning the whole remainder fits.
uint8_t *h_request(uint32_t, uint32_t *size, void **bctx, void *ctx) {
    Host *h = (Host *)ctx;
    if (h->out.size() < *size)
        h->out.resize(*size);
    *bctx = nullptr;
    return h->out.data();
}

void BM_ParserFileOrder(benchmark::State &state) {
    if (access(bench_file().c_str(), R_OK) != 0) {
        state.SkipWithError("no benchmark file: run scripts/make-bench-mkv.sh");
        return;
    }
    uint64_t packets = 0, bytes = 0;
    // Reset once before the loop, so the peak covers all iterations.
    peak_bytes = 0;
    for (auto _ : state) {
        Host host;
        ParserFileOps fops{h_open, h_close, h_read, h_seek, nullptr, h_size};
        ParserMemoryOps mops{nullptr, h_malloc, h_free, nullptr};
        ParserOutputBufferOps oops{h_request, nullptr};
        MkvParserHandle h = nullptr;
        if (MkvCreateParser2(MKV_FLAG_AVC_LENGTH_PREFIXED, &fops, &mops, &oops, &host, &h) != 0) {
            state.SkipWithError("parser creation failed");
            break;
        }
        int32_t n = 0;
        MkvGetNumTracks(h, &n);
        for (int32_t i = 0; i < n; i++)
            MkvEnableTrack(h, (uint32_t)i, 1);
        // Reset in each iteration, so the counters describe one pass over the file and not the sum
        // of three.
        packets = bytes = 0;
        for (;;) {
            uint32_t track, size, flags;
            uint8_t *data;
            void *bctx;
            uint64_t time, dur;
            if (MkvGetFileNextSample(h, &track, &data, &bctx, &size, &time, &dur, &flags) != 0)
                break;
            packets++;
            bytes += size;
        }
        MkvDeleteParser(h);
    }
    state.counters["packets"] = (double)packets;
    state.counters["MB"] = (double)bytes / 1e6;
    state.counters["peak_parser_MiB"] = (double)peak_bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParserFileOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegCopyToNull(benchmark::State &state) {
    if (access(bench_file().c_str(), R_OK) != 0) {
        state.SkipWithError("no benchmark file: run scripts/make-bench-mkv.sh");
        return;
    }
    std::string cmd = "ffmpeg -nostdin -v error -i '" + bench_file() + "' -map 0 -c copy -f null -";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}
// Wall time is needed here because the work happens in a child process, whose CPU time isn't part
// of this one's.
BENCHMARK(BM_FfmpegCopyToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
