// libFuzzer target of the Matroska parser, driven as a media framework
// drives it: the input is the file. It opens the file, asks the track and
// movie queries, reads in file order, seeks the first track at the start,
// the middle and near the end in each mode and reads per track after each
// seek, reads sync samples and round-trips the seek index. Host buffers of a
// few hundred bytes make large samples arrive in pieces. The last byte of the
// input chooses the creation flags (live stream, length-prefixed H.264,
// RealVideo markers), so every seed is also read with other flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ebmlreader.h"
#include "mkv_parser_api.h"

namespace {

// Bounds that keep one input fast: samples read per pass and queries.
constexpr int kMaxSamples = 400;
constexpr uint32_t kBufferSize = 700;

struct Host {
    const uint8_t *data = nullptr;
    size_t size = 0;
    uint64_t pos = 0;
    bool live = false;
    uint8_t buffer[kBufferSize];
};

Host g_host;

void *h_open(const char *, const char *, void *ctx) {
    return ctx;
}
int32_t h_close(void *, void *) {
    return 0;
}
uint32_t h_read(void *, void *buffer, uint32_t size, void *ctx) {
    Host *h = static_cast<Host *>(ctx);
    if (h->pos >= h->size)
        return 0;
    size_t n = h->size - h->pos < size ? h->size - h->pos : size;
    std::memcpy(buffer, h->data + h->pos, n);
    h->pos += n;
    return static_cast<uint32_t>(n);
}
int32_t h_seek(void *, int64_t offset, int32_t whence, void *ctx) {
    Host *h = static_cast<Host *>(ctx);
    if (whence != 0 || offset < 0)
        return -1;
    h->pos = static_cast<uint64_t>(offset);
    return 0;
}
int64_t h_size(void *, void *ctx) {
    Host *h = static_cast<Host *>(ctx);
    return h->live ? 0 : static_cast<int64_t>(h->size);
}
void *h_malloc(uint32_t size) {
    return std::malloc(size ? size : 1);
}
void h_free(void *block) {
    std::free(block);
}
uint8_t *h_request(uint32_t, uint32_t *size, void **bufctx, void *ctx) {
    Host *h = static_cast<Host *>(ctx);
    if (*size > kBufferSize)
        *size = kBufferSize;
    *bufctx = nullptr;
    return h->buffer;
}

struct Sample {
    uint8_t *data;
    void *bufctx;
    uint32_t size, flags, track;
    uint64_t time, duration;
};

// Reads every delivered byte, so that a wrong size or pointer shows.
uint32_t touch(const Sample &s) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < s.size; i++)
        sum += s.data[i];
    return sum;
}

void queries(MkvParserHandle h, int32_t tracks) {
    int32_t i32;
    uint32_t a, b, c;
    uint64_t u64;
    MkvIsSeekable(h, &i32);
    MkvGetMovieDuration(h, &u64);
    for (uint32_t id = 0; id <= 41; id++) {
        const void *value;
        int32_t size;
        MkvGetMetaData(h, id, &a, &value, &size);
    }
    for (int32_t t = 0; t < tracks; t++) {
        uint32_t track = static_cast<uint32_t>(t);
        uint8_t lang[3];
        uint8_t *data;
        MkvTrackExtTagList *tags;
        MkvVideoHDRColorInfo hdr;
        int32_t p, q, r, s;
        mkv_wave_format *wave;
        MkvGetTrackType(h, track, &a, &b, &c);
        MkvGetTrackDuration(h, track, &u64);
        MkvGetLanguage(h, track, lang);
        MkvGetBitRate(h, track, &a);
        MkvGetCodecSpecificInfo(h, track, &data, &a);
        MkvGetTrackExtTag(h, track, &tags);
        MkvGetVideoFrameWidth(h, track, &a);
        MkvGetVideoFrameHeight(h, track, &a);
        MkvGetVideoFrameRate(h, track, &a, &b);
        MkvGetVideoColorInfo(h, track, &p, &q, &r, &s);
        MkvGetVideoHDRColorInfo(h, track, &hdr);
        MkvGetAudioNumChannels(h, track, &a);
        MkvGetAudioSampleRate(h, track, &a);
        MkvGetAudioBitsPerSample(h, track, &a);
        MkvParserGetAudioBlockAlign(h, track, &a);
        MkvGetAudioBitsPerFrame(h, track, &a);
        MkvGetSampleDuration(h, track, &u64);
        MkvGetWaveFormatExInfo(h, track, &wave);
    }
}

uint32_t read_file_order(MkvParserHandle h) {
    uint32_t sum = 0;
    for (int i = 0; i < kMaxSamples; i++) {
        Sample s;
        if (MkvGetFileNextSample(h, &s.track, &s.data, &s.bufctx, &s.size, &s.time, &s.duration,
                                 &s.flags) != MKV_OK)
            break;
        sum += touch(s);
    }
    return sum;
}

uint32_t read_per_track(MkvParserHandle h, int32_t tracks) {
    uint32_t sum = 0;
    std::vector<bool> done(static_cast<size_t>(tracks), false);
    for (int i = 0; i < kMaxSamples && tracks > 0; i++) {
        uint32_t t = static_cast<uint32_t>(i % tracks);
        if (done[t])
            continue;
        Sample s;
        int32_t r =
            MkvGetNextSample(h, t, &s.data, &s.bufctx, &s.size, &s.time, &s.duration, &s.flags);
        if (r == MKV_OK)
            sum += touch(s);
        else if (r != MKV_NO_SUBTITLE_NOW)
            done[t] = true;
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t choice = data[size - 1];
    uint32_t flags = 0;
    if ((choice & 0x0F) == 0x0F)
        flags |= MKV_FLAG_LIVE;
    if (choice & 0x10)
        flags |= MKV_FLAG_AVC_LENGTH_PREFIXED;
    if (choice & 0x20)
        flags |= MKV_FLAG_RV_MARKERS;
    g_host.data = data;
    g_host.size = size;
    g_host.pos = 0;
    g_host.live = (flags & MKV_FLAG_LIVE) == MKV_FLAG_LIVE;

    ParserFileOps fops = {h_open, h_close, h_read, h_seek, nullptr, h_size};
    ParserMemoryOps mops = {nullptr, h_malloc, h_free, nullptr};
    ParserOutputBufferOps oops = {h_request, nullptr};
    MkvParserHandle h = nullptr;
    int32_t r = MkvCreateParser2(flags, &fops, &mops, &oops, &g_host, &h);
    if (r != MKV_OK) {
        if (h)
            MkvDeleteParser(h);
        return 0;
    }
    int32_t tracks = 0;
    MkvGetNumTracks(h, &tracks);
    queries(h, tracks);
    for (int32_t t = 0; t < tracks; t++)
        MkvEnableTrack(h, static_cast<uint32_t>(t), 1);

    volatile uint32_t sink = read_file_order(h);
    uint64_t duration = 0;
    MkvGetMovieDuration(h, &duration);
    if (duration > 4000000000000ull) // beyond a thousand hours: seek within that
        duration = 4000000000000ull;
    MkvParserSetReadMode(h, MKV_READ_MODE_PER_TRACK);
    const uint64_t targets[] = {0, duration / 2, duration > 100000 ? duration - 100000 : 0};
    const int32_t modes[] = {MKV_SEEK_DEFAULT, MKV_SEEK_AT_OR_BEFORE, MKV_SEEK_AT_OR_AFTER};
    for (uint64_t target : targets)
        for (int32_t mode : modes) {
            uint64_t t = target;
            if (MkvSeek(h, 0, &t, mode) == MKV_OK)
                sink = sink + read_per_track(h, tracks);
        }
    if (tracks > 0) {
        Sample s;
        for (int32_t dir : {MKV_SYNC_FORWARD, MKV_SYNC_FORWARD, MKV_SYNC_BACKWARD}) {
            if (MkvGetSyncSample(h, dir, 0, &s.data, &s.bufctx, &s.size, &s.time, &s.duration,
                                 &s.flags) == MKV_OK)
                sink = sink + touch(s);
        }
    }
    uint32_t blob_size = 0;
    if (MkvExportIndex(h, nullptr, &blob_size) == MKV_OK && blob_size > 0 &&
        blob_size < (1u << 20)) {
        std::vector<uint8_t> blob(blob_size);
        if (MkvExportIndex(h, blob.data(), &blob_size) == MKV_OK)
            MkvImportIndex(h, blob.data(), blob_size);
    }
    MkvParserSetReadMode(h, MKV_READ_MODE_FILE_ORDER);
    uint64_t zero = 0;
    MkvSeek(h, 0, &zero, MKV_SEEK_DEFAULT);
    sink = sink + read_file_order(h);
    (void)sink;
    MkvDeleteParser(h);
    return 0;
}
