// mkv_probe FILE [N]: loads libebmlreader.so the way a media framework does
// (dlopen, ZplParserQueryInterface), prints the tracks and the first N
// samples in file order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "ebmlreader.h"

namespace {

FILE *g_file;
std::vector<uint8_t> g_buf;

// Ignores the name and mode it is handed; the path arrives as the context pointer, which main sets
// to argv[1] in the create call.
void *f_open(const char *, const char *, void *ctx) {
    return g_file = std::fopen((const char *)ctx, "rb");
}
int32_t f_close(void *h, void *) {
    return std::fclose((FILE *)h);
}
uint32_t f_read(void *h, void *b, uint32_t n, void *) {
    return (uint32_t)std::fread(b, 1, n, (FILE *)h);
}
// Takes off as an absolute position from the start of the file; the origin argument is not looked
// at.
int32_t f_seek(void *h, int64_t off, int32_t, void *) {
    return std::fseek((FILE *)h, (long)off, SEEK_SET);
}
// Measures by seeking to the end, then puts the position back so that the next f_read continues
// where the parser left off.
int64_t f_size(void *h, void *) {
    long cur = std::ftell((FILE *)h);
    std::fseek((FILE *)h, 0, SEEK_END);
    long end = std::ftell((FILE *)h);
    std::fseek((FILE *)h, cur, SEEK_SET);
    return end;
}
void *m_alloc(uint32_t n) {
    return std::malloc(n);
}
void m_free(void *b) {
    std::free(b);
}
// One buffer serves all samples and only grows. A resize may move it and the next sample
// overwrites it, so a sample's data is good only until the next request. Nothing is tied to a
// buffer, hence the null context.
uint8_t *o_request(uint32_t, uint32_t *size, void **bctx, void *) {
    if (g_buf.size() < *size)
        g_buf.resize(*size);
    *bctx = nullptr;
    return g_buf.data();
}

// The cast is unchecked: F must be the function type that belongs to id. An id the library does
// not know yields null.
template <typename F> F get(ZplParserQueryInterfaceFn query, uint32_t id) {
    void *fn = nullptr;
    query(id, &fn);
    return (F)fn;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file.mkv [samples]\n", argv[0]);
        return 2;
    }
    // Text that is not a number becomes 0, which prints the tracks but no samples.
    int samples = argc > 2 ? std::atoi(argv[2]) : 8;
    // A bare file name makes the loader search its library path, so the library must be installed
    // or its directory listed in LD_LIBRARY_PATH.
    void *lib = dlopen("libebmlreader.so", RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto query = (ZplParserQueryInterfaceFn)dlsym(lib, "ZplParserQueryInterface");
    auto version = get<MkvParserVersionInfoFn>(query, MKV_API_VERSION_INFO);
    auto create = get<MkvCreateParser2Fn>(query, MKV_API_CREATE_PARSER2);
    auto destroy = get<MkvDeleteParserFn>(query, MKV_API_DELETE_PARSER);
    auto num = get<MkvGetNumTracksFn>(query, MKV_API_GET_NUM_TRACKS);
    auto type = get<MkvGetTrackTypeFn>(query, MKV_API_GET_TRACK_TYPE);
    auto lang = get<MkvGetLanguageFn>(query, MKV_API_GET_LANGUAGE);
    auto csi = get<MkvGetCodecSpecificInfoFn>(query, MKV_API_GET_CODEC_SPECIFIC_INFO);
    auto dur = get<MkvGetMovieDurationFn>(query, MKV_API_GET_MOVIE_DURATION);
    auto enable = get<MkvEnableTrackFn>(query, MKV_API_ENABLE_TRACK);
    auto next = get<MkvGetFileNextSampleFn>(query, MKV_API_GET_FILE_NEXT_SAMPLE);

    // Filled by position, so the order must follow the struct; null marks callbacks this tool does
    // not supply.
    ParserFileOps fops{f_open, f_close, f_read, f_seek, nullptr, f_size};
    ParserMemoryOps mops{nullptr, m_alloc, m_free, nullptr};
    ParserOutputBufferOps oops{o_request, nullptr};
    MkvParserHandle h = nullptr;
    int32_t r = create(0, &fops, &mops, &oops, argv[1], &h);
    std::printf("%s\nopen %s: %d\n", version(), argv[1], r);
    if (r != 0) {
        // A failed create may still have set the handle, which then has to be deleted.
        if (h)
            destroy(h);
        return 1;
    }
    uint64_t d = 0;
    dur(h, &d);
    int32_t n = 0;
    num(h, &n);
    // Durations and sample times are in microseconds: divided by 1e6 here for seconds, by 1000
    // below for milliseconds.
    std::printf("duration %.3f s, %d tracks\n", d / 1e6, n);
    static const char *kinds[] = {"other", "video", "audio", "subtitle"};
    for (int32_t i = 0; i < n; i++) {
        uint32_t media = 0, codec = 0, sub = 0, size = 0;
        uint8_t l[4] = {0};
        uint8_t *data = nullptr;
        type(h, (uint32_t)i, &media, &codec, &sub);
        lang(h, (uint32_t)i, l);
        csi(h, (uint32_t)i, &data, &size);
        // The language is three letters without a terminator, so %.3s bounds the read. Media types
        // of 4 and up fall back to "other", which keeps the index inside kinds.
        std::printf("  track %d: %s, codec type %u/%u, language %.3s, codec data %u bytes\n", i,
                    kinds[media < 4 ? media : 0], codec, sub, (const char *)l, size);
        enable(h, (uint32_t)i, 1);
    }
    for (int k = 0; k < samples; k++) {
        uint32_t track, size, flags;
        uint8_t *data;
        void *bctx;
        uint64_t time, duration;
        // Any non-zero result ends the listing, so the end of the file and a read error look the
        // same here.
        if (next(h, &track, &data, &bctx, &size, &time, &duration, &flags) != 0)
            break;
        std::printf("  sample track %u time %8.3f ms size %6u%s\n", track, time / 1000.0, size,
                    (flags & MKV_SAMPLE_FLAG_SYNC) ? " key" : "");
    }
    destroy(h);
    return 0;
}
