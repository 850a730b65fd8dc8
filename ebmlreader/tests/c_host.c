/* A media-framework host written in C against ebmlreader.h alone: it stays C
 * (not C++) to prove that the public header, its pointer types and its
 * constants compile and work for a C host. It binds every function through
 * ZplParserQueryInterface, reads the file given as argument through stdio
 * callbacks in file order and per track, seeks with each mode and checks
 * that the parser returned every block it allocated. Exit status 0 when all
 * checks pass. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ebmlreader.h"

static long g_blocks; /* blocks allocated and not yet freed */
static int g_failures;
static uint8_t g_buffer[1 << 20];

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            g_failures++;                                                                          \
        }                                                                                          \
    } while (0)

static void *f_open(const char *name, const char *mode, void *ctx) {
    (void)name;
    return fopen((const char *)ctx, mode);
}
static int32_t f_close(void *handle, void *ctx) {
    (void)ctx;
    return fclose((FILE *)handle);
}
static uint32_t f_read(void *handle, void *buffer, uint32_t size, void *ctx) {
    (void)ctx;
    return (uint32_t)fread(buffer, 1, size, (FILE *)handle);
}
static int32_t f_seek(void *handle, int64_t offset, int32_t whence, void *ctx) {
    (void)ctx;
    (void)whence;
    return fseek((FILE *)handle, (long)offset, SEEK_SET);
}
static int64_t f_size(void *handle, void *ctx) {
    FILE *f = (FILE *)handle;
    long here = ftell(f), end;
    (void)ctx;
    fseek(f, 0, SEEK_END);
    end = ftell(f);
    fseek(f, here, SEEK_SET);
    return end;
}
static void *m_alloc(uint32_t size) {
    void *b = malloc(size ? size : 1);
    if (b)
        g_blocks++;
    return b;
}
static void m_free(void *block) {
    if (block)
        g_blocks--;
    free(block);
}
static uint8_t *o_request(uint32_t track, uint32_t *size, void **bufctx, void *ctx) {
    (void)track;
    (void)ctx;
    if (*size > sizeof(g_buffer))
        *size = sizeof(g_buffer);
    *bufctx = NULL;
    return g_buffer;
}

static ZplParserQueryInterfaceFn g_query;

static void *lookup(uint32_t id) {
    void *fn = NULL;
    CHECK(g_query(id, &fn) == MKV_OK);
    CHECK(fn != NULL);
    return fn;
}

int main(int argc, char **argv) {
    MkvCreateParser2Fn create;
    MkvDeleteParserFn destroy;
    MkvGetNumTracksFn num_tracks;
    MkvGetTrackTypeFn track_type;
    MkvEnableTrackFn enable;
    MkvParserSetReadModeFn set_mode;
    MkvGetFileNextSampleFn file_next;
    MkvGetNextSampleFn next;
    MkvSeekFn seek;
    MkvGetMovieDurationFn movie_duration;
    ParserFileOps fops = {f_open, f_close, f_read, f_seek, NULL, f_size};
    ParserMemoryOps mops = {NULL, m_alloc, m_free, NULL};
    ParserOutputBufferOps oops = {o_request, NULL};
    MkvParserHandle h = NULL;
    int32_t tracks = 0, i, m;
    uint32_t video = 0, samples = 0, keys = 0;
    uint64_t duration = 0;
    static const int32_t modes[] = {MKV_SEEK_DEFAULT, MKV_SEEK_AT_OR_BEFORE, MKV_SEEK_AT_OR_AFTER};

    if (argc != 2) {
        fprintf(stderr, "usage: %s file.mkv\n", argv[0]);
        return 2;
    }
    g_query = ZplParserQueryInterface;
    create = (MkvCreateParser2Fn)lookup(MKV_API_CREATE_PARSER2);
    destroy = (MkvDeleteParserFn)lookup(MKV_API_DELETE_PARSER);
    num_tracks = (MkvGetNumTracksFn)lookup(MKV_API_GET_NUM_TRACKS);
    track_type = (MkvGetTrackTypeFn)lookup(MKV_API_GET_TRACK_TYPE);
    enable = (MkvEnableTrackFn)lookup(MKV_API_ENABLE_TRACK);
    set_mode = (MkvParserSetReadModeFn)lookup(MKV_API_SET_READ_MODE);
    file_next = (MkvGetFileNextSampleFn)lookup(MKV_API_GET_FILE_NEXT_SAMPLE);
    next = (MkvGetNextSampleFn)lookup(MKV_API_GET_NEXT_SAMPLE);
    seek = (MkvSeekFn)lookup(MKV_API_SEEK);
    movie_duration = (MkvGetMovieDurationFn)lookup(MKV_API_GET_MOVIE_DURATION);
    if (g_failures)
        return 1;

    CHECK(create(0, &fops, &mops, &oops, argv[1], &h) == MKV_OK);
    if (!h)
        return 1;
    CHECK(num_tracks(h, &tracks) == MKV_OK && tracks > 0);
    CHECK(movie_duration(h, &duration) == MKV_OK && duration > 0);
    for (i = tracks - 1; i >= 0; i--) {
        uint32_t media = 0, codec = 0, sub = 0;
        CHECK(track_type(h, (uint32_t)i, &media, &codec, &sub) == MKV_OK);
        if (media == 1)
            video = (uint32_t)i;
        CHECK(enable(h, (uint32_t)i, 1) == MKV_OK);
    }

    /* file order to the end */
    for (;;) {
        uint32_t track, size, flags;
        uint8_t *data;
        void *bufctx;
        uint64_t time, dur;
        int32_t r = file_next(h, &track, &data, &bufctx, &size, &time, &dur, &flags);
        if (r != MKV_OK) {
            CHECK(r == MKV_EOS);
            break;
        }
        CHECK((flags & MKV_SAMPLE_FLAG_PARTIAL) == 0);
        samples++;
        keys += (flags & MKV_SAMPLE_FLAG_SYNC) != 0;
    }
    CHECK(samples > 0 && keys > 0);

    /* seek the middle in each mode, then read per track: the first sample
     * of the sought track is a key frame at the reported time */
    CHECK(set_mode(h, MKV_READ_MODE_PER_TRACK) == MKV_OK);
    for (m = 0; m < 3; m++) {
        uint64_t t = duration / 2, time, dur;
        uint32_t size, flags;
        uint8_t *data;
        void *bufctx;
        CHECK(seek(h, video, &t, modes[m]) == MKV_OK);
        CHECK(next(h, video, &data, &bufctx, &size, &time, &dur, &flags) == MKV_OK);
        CHECK(time == t);
        CHECK((flags & MKV_SAMPLE_FLAG_SYNC) != 0);
    }
    CHECK(destroy(h) == MKV_OK);
    CHECK(g_blocks == 0);
    if (g_failures == 0)
        printf("%u samples, %u key frames, %d tracks: ok\n", samples, keys, tracks);
    return g_failures ? 1 : 0;
}
