// Samples read through the parser interface compared with ffprobe's packet
// list and ffmpeg's framemd5 for the same file.
//
// Differences the parser is meant to have, allowed for below:
// - Frames after the first in a laced block without BlockDuration are timed
//   block time + k × (DefaultDuration truncated to ticks); ffmpeg rounds the
//   running sum, so those may differ by up to k milliseconds.
// - H.264 payloads are compared with length prefixes kept (creation flag 4);
//   without it they are in start-code form (checked separately).
// - Frames of a laced block without any duration (Vorbis, Opus) all carry
//   the block's time; ffmpeg times them from the codec's frame lengths.
// - Times are the blocks' timecodes; ffprobe moves tracks with a CodecDelay
//   (Opus) earlier by that delay.
// - Durations come from BlockDuration or DefaultDuration only; where the
//   file has neither, the sample's duration is 0 (ffprobe derives one from
//   the codec), so durations are compared where both are known.
// - SSA/ASS payloads become "Dialogue:" lines; they are compared by count,
//   time and position only.
// - After a second Segment every stream first delivers a codec data sample
//   (flag 0x40); ffprobe reads the first Segment only, so the expected list
//   is ffprobe's list of each part, positions of the second part shifted.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "md5.h"
#include "parsed.h"

namespace {

struct Pkt {
    uint32_t track = 0;
    int64_t time_ms = 0;
    int64_t dur_ms = 0;
    uint32_t size = 0;
    bool key = false;
    int64_t pos = 0;
    std::string md5;
    int lace_index = 0; // frame index within its block (ours only)
};

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

std::vector<Pkt> probe_packets(const std::string &file) {
    std::vector<Pkt> pk;
    std::istringstream in(
        run_capture("ffprobe -v error -show_entries "
                    "packet=stream_index,pts,duration,size,pos,flags -of csv=p=0 '" +
                    file + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line, ',');
        if (f.size() < 6)
            continue;
        Pkt p;
        p.track = (uint32_t)std::stoul(f[0]);
        p.time_ms = f[1] == "N/A" ? 0 : std::stoll(f[1]);
        p.dur_ms = f[2] == "N/A" ? 0 : std::stoll(f[2]);
        p.size = (uint32_t)std::stoul(f[3]);
        p.pos = f[4] == "N/A" ? -1 : std::stoll(f[4]);
        p.key = f[5][0] == 'K';
        pk.push_back(p);
    }
    std::istringstream md(run_capture("ffmpeg -nostdin -v error -i '" + file +
                                      "' -map 0 -c copy -f framemd5 - 2>/dev/null"));
    // framemd5 interleaves streams its own way; within a stream the order
    // is the file's, so hashes are matched per stream.
    std::map<uint32_t, std::vector<std::string>> hashes;
    while (std::getline(md, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto f = split(line, ',');
        if (f.size() < 6)
            continue;
        hashes[(uint32_t)std::stoul(f[0])].push_back(trim(f[5]));
    }
    std::map<uint32_t, size_t> next;
    for (Pkt &p : pk) {
        auto &list = hashes[p.track];
        size_t &k = next[p.track];
        if (k < list.size())
            p.md5 = list[k++];
    }
    return pk;
}

// Every sample of every track in file order.
std::vector<Pkt> read_file_order(Parsed &p, int32_t *result = nullptr) {
    std::vector<Pkt> out;
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    for (int32_t i = 0; i < n; i++)
        MkvEnableTrack(p.h, (uint32_t)i, 1);
    uint64_t last_pos = ~0ull;
    uint32_t last_track = ~0u;
    int lace = 0;
    for (;;) {
        uint32_t track, size, flags;
        uint8_t *data;
        void *bctx;
        uint64_t time, dur;
        int32_t r = MkvGetFileNextSample(p.h, &track, &data, &bctx, &size, &time, &dur, &flags);
        if (r != 0) {
            if (result)
                *result = r;
            break;
        }
        EXPECT_EQ(flags & MKV_SAMPLE_FLAG_PARTIAL, 0u);
        if (flags & MKV_SAMPLE_FLAG_CODEC_DATA)
            continue;
        Pkt k;
        k.track = track;
        k.time_ms = (int64_t)(time / 1000);
        k.dur_ms = (int64_t)(dur / 1000);
        k.size = size;
        k.key = flags & 1;
        mkv_track_entry *t = matroska_find_track_by_ordinal(p.ctx(), (int32_t)track + 1);
        k.pos = (int64_t)t->last_position;
        lace = ((uint64_t)k.pos == last_pos && track == last_track) ? lace + 1 : 0;
        last_pos = (uint64_t)k.pos;
        last_track = track;
        k.lace_index = lace;
        k.md5 = md5_hex(data, size);
        out.push_back(k);
    }
    return out;
}

void compare(const std::vector<Pkt> &ours_all, const std::vector<Pkt> &theirs_all, uint32_t tracks,
             const std::vector<uint32_t> &text_tracks = {},
             const std::vector<int64_t> &delay_ms = {}) {
    for (uint32_t t = 0; t < tracks; t++) {
        SCOPED_TRACE("track " + std::to_string(t));
        std::vector<Pkt> a, b;
        for (const Pkt &p : ours_all)
            if (p.track == t)
                a.push_back(p);
        for (const Pkt &p : theirs_all)
            if (p.track == t)
                b.push_back(p);
        ASSERT_EQ(a.size(), b.size());
        bool text = std::find(text_tracks.begin(), text_tracks.end(), t) != text_tracks.end();
        for (size_t i = 0; i < a.size(); i++) {
            SCOPED_TRACE("packet " + std::to_string(i) + " ours pos " + std::to_string(a[i].pos) +
                         " size " + std::to_string(a[i].size) + " t " +
                         std::to_string(a[i].time_ms) + ", theirs pos " + std::to_string(b[i].pos) +
                         " size " + std::to_string(b[i].size) + " t " +
                         std::to_string(b[i].time_ms));
            EXPECT_EQ(a[i].pos, b[i].pos);
            int64_t theirs_t = b[i].time_ms + (t < delay_ms.size() ? delay_ms[t] : 0);
            if (a[i].lace_index > 0 && a[i].dur_ms == 0) {
                // no duration: every frame of the block has the block's time
                EXPECT_EQ(a[i].time_ms, a[i - a[i].lace_index].time_ms);
                EXPECT_GE(theirs_t, a[i].time_ms);
            } else {
                EXPECT_LE(std::llabs(a[i].time_ms - theirs_t), a[i].lace_index);
            }
            EXPECT_EQ(a[i].key, b[i].key); // every frame of a keyed laced block
            if (!text) {
                EXPECT_EQ(a[i].size, b[i].size);
                EXPECT_EQ(a[i].md5, b[i].md5);
            }
            if (b[i].dur_ms && a[i].dur_ms) {
                EXPECT_LE(std::llabs(a[i].dur_ms - b[i].dur_ms), 1);
            }
        }
    }
}

} // namespace

class SampleFixtures : public ::testing::TestWithParam<const char *> {};

TEST_P(SampleFixtures, FileOrderMatchesFfprobeAndFramemd5) {
    if (fixture_dir().empty())
        GTEST_SKIP() << "ffmpeg, ffprobe or mkvmerge not installed";
    std::string path = fixture(GetParam());
    auto theirs = probe_packets(path);
    ASSERT_FALSE(theirs.empty());
    Parsed p(read_file(path), MKV_FLAG_AVC_LENGTH_PREFIXED);
    ASSERT_EQ(p.result, 0);
    int32_t r = 0;
    auto ours = read_file_order(p, &r);
    EXPECT_EQ(r, MKV_EOS);
    int32_t n;
    MkvGetNumTracks(p.h, &n);
    std::vector<uint32_t> text;
    std::vector<int64_t> delay;
    for (int32_t i = 0; i < n; i++) {
        delay.push_back((int64_t)((p.ctx()->tracks[i].codec_delay + 500000) / 1000000));
        uint32_t media, codec, sub;
        MkvGetTrackType(p.h, (uint32_t)i, &media, &codec, &sub);
        if (media == 3 && codec == 6)
            text.push_back((uint32_t)i);
    }
    compare(ours, theirs, (uint32_t)n, text, delay);
}

INSTANTIATE_TEST_SUITE_P(Files, SampleFixtures,
                         ::testing::Values("h264_aac.mkv", "hevc_ac3.mkv", "vp8_vorbis.webm",
                                           "vp9_opus.webm", "mpeg4_mp3.mkv", "mjpeg_flac.mkv",
                                           "pcm_s16le.mkv", "subs.mkv", "several.mkv",
                                           "laced_vorbis.mkv", "laced_aac.mkv", "laced_ac3.mkv",
                                           "seek.mkv", "seek_nocues.mkv"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

TEST(Samples, PerTrackReadingMatchesFileOrder) {
    if (fixture_dir().empty())
        GTEST_SKIP() << "tools not installed";
    Bytes file = read_file(fixture("several.mkv"));
    Parsed all(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
    auto ours = read_file_order(all);
    Parsed p(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
    int32_t n;
    MkvGetNumTracks(p.h, &n);
    for (int32_t i = 0; i < n; i++)
        MkvEnableTrack(p.h, (uint32_t)i, 1);
    for (int32_t t = 0; t < n; t++) {
        std::vector<std::string> mine, expect;
        for (const Pkt &k : ours)
            if ((int32_t)k.track == t)
                expect.push_back(k.md5);
        for (;;) {
            uint32_t size, flags;
            uint8_t *data;
            void *bctx;
            uint64_t time, dur;
            int32_t r =
                MkvGetNextSample(p.h, (uint32_t)t, &data, &bctx, &size, &time, &dur, &flags);
            if (r == MKV_EOS) {
                EXPECT_EQ(size, 0u);
                break;
            }
            ASSERT_EQ(r, 0);
            mine.push_back(md5_hex(data, size));
        }
        EXPECT_EQ(mine, expect) << "track " << t;
        // Rewind for the next track.
        uint64_t zero = 0;
        MkvSeek(p.h, (uint32_t)t + 1 < (uint32_t)n ? (uint32_t)t + 1 : 0, &zero, 1);
    }
}

TEST(Samples, StartCodesByDefault) {
    if (fixture_dir().empty())
        GTEST_SKIP() << "tools not installed";
    Parsed p(read_file(fixture("h264_aac.mkv")));
    MkvEnableTrack(p.h, 0, 1);
    uint32_t size, flags;
    uint8_t *data;
    void *bctx;
    uint64_t time, dur;
    ASSERT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), 0);
    ASSERT_GT(size, 8u);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(flags & 1, 1u);
}

TEST(Samples, TwoSegments) {
    if (fixture_dir().empty())
        GTEST_SKIP() << "tools not installed";
    auto a = probe_packets(fixture("mpeg4_mp3.mkv"));
    auto b = probe_packets(fixture("h264_aac.mkv"));
    int64_t shift = (int64_t)read_file(fixture("mpeg4_mp3.mkv")).size();
    Parsed p(read_file(fixture("two_segments.mkv")), MKV_FLAG_AVC_LENGTH_PREFIXED);
    ASSERT_EQ(p.result, 0);
    auto ours = read_file_order(p);
    std::vector<Pkt> first, second;
    for (const Pkt &k : ours)
        (k.pos < shift ? first : second).push_back(k);
    for (Pkt &k : b)
        k.pos += shift;
    compare(first, a, 2);
    compare(second, b, 2);
}

TEST(Samples, UnknownSizeClustersMatchFfprobe) {
    if (fixture_dir().empty())
        GTEST_SKIP() << "tools not installed";
    // ffmpeg writes cluster sizes; rewrite every Cluster's size field to the
    // all-ones "unknown" value of the same length.
    Bytes f = read_file(fixture("seek.mkv"));
    ebml_info e;
    uint64_t pos = read_one_ebml_info(f.data(), f.size(), &e); // EBML header
    ASSERT_GT(pos, 0u);
    ASSERT_GT(read_one_ebml_info(f.data() + pos, f.size() - pos, &e), 0u);
    pos += e.header_length; // into the Segment
    int patched = 0;
    while (pos < f.size()) {
        uint64_t total = read_one_ebml_info(f.data() + pos, f.size() - pos, &e);
        if (total == 0)
            break;
        if (e.id == 0x1F43B675) {
            int id_len = 4;
            int size_len = (int)e.header_length - id_len;
            uint8_t *sz = f.data() + pos + id_len;
            sz[0] = (uint8_t)(0xFF >> (size_len - 1));
            for (int i = 1; i < size_len; i++)
                sz[i] = 0xFF;
            patched++;
        }
        pos += total;
    }
    ASSERT_GT(patched, 3);
    std::string path = fixture_dir() + "/unknown_clusters_" + std::to_string(getpid()) + ".mkv";
    {
        std::ofstream out(path, std::ios::binary);
        out.write((const char *)f.data(), (std::streamsize)f.size());
    }
    auto theirs = probe_packets(path);
    std::remove(path.c_str());
    Parsed p(f, MKV_FLAG_AVC_LENGTH_PREFIXED);
    ASSERT_EQ(p.result, 0);
    int32_t r = 0;
    auto ours = read_file_order(p, &r);
    EXPECT_EQ(r, MKV_EOS);
    compare(ours, theirs, 2);
}

namespace {

// What a sample reader delivered, per track: hash, time and flags of each
// sample, codec data samples included.
using Trace = std::map<uint32_t, std::vector<std::string>>;

std::string describe(const uint8_t *data, uint32_t size, uint64_t time, uint32_t flags) {
    return md5_hex(data, size) + " t=" + std::to_string(time) + " f=" + std::to_string(flags);
}

Trace trace_file_order(const Bytes &file) {
    Parsed p(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
    EXPECT_EQ(p.result, 0);
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    for (int32_t i = 0; i < n; i++)
        MkvEnableTrack(p.h, (uint32_t)i, 1);
    Trace out;
    for (;;) {
        uint32_t track, size, flags;
        uint8_t *data;
        void *bctx;
        uint64_t time, dur;
        int32_t r = MkvGetFileNextSample(p.h, &track, &data, &bctx, &size, &time, &dur, &flags);
        if (r != 0) {
            EXPECT_EQ(r, MKV_EOS);
            break;
        }
        out[track].push_back(describe(data, size, time, flags));
    }
    return out;
}

// Per-track reading: round robin over the tracks, or each track to its end
// in turn (the other tracks' packets wait in their queues meanwhile). With
// a host buffer of `piece` bytes samples come in pieces, and round robin
// moves on after each piece, so other tracks hold partly delivered samples;
// `lead` first takes one piece of the last track, which then waits while the
// other tracks are read to their end.
Trace trace_per_track(const Bytes &file, bool round_robin, uint32_t piece = 0, bool lead = false) {
    Parsed p(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
    EXPECT_EQ(p.result, 0);
    p.host.out_limit = piece;
    std::map<uint32_t, Bytes> parts;
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    for (int32_t i = 0; i < n; i++)
        MkvEnableTrack(p.h, (uint32_t)i, 1);
    Trace out;
    std::vector<bool> done((size_t)n, false);
    for (size_t left = (size_t)n; left > 0;) {
        for (int32_t k = lead ? -1 : 0; k < n; k++) {
            int32_t t = k < 0 ? n - 1 : k;
            while (!done[(size_t)t]) {
                uint32_t size, flags;
                uint8_t *data;
                void *bctx;
                uint64_t time, dur;
                int32_t r =
                    MkvGetNextSample(p.h, (uint32_t)t, &data, &bctx, &size, &time, &dur, &flags);
                if (r != 0) {
                    EXPECT_EQ(r, MKV_EOS) << "track " << t;
                    done[(size_t)t] = true;
                    left--;
                    break;
                }
                Bytes &acc = parts[(uint32_t)t];
                acc.insert(acc.end(), data, data + size);
                if (!(flags & MKV_SAMPLE_FLAG_PARTIAL)) {
                    out[(uint32_t)t].push_back(
                        describe(acc.data(), (uint32_t)acc.size(), time, flags));
                    acc.clear();
                }
                if (round_robin || k < 0)
                    break;
            }
        }
    }
    return out;
}

} // namespace

TEST(Samples, TwoSegmentsSamePacketsInBothReadingOrders) {
    if (fixture_dir().empty())
        GTEST_SKIP() << "tools not installed";
    // Reading per track meets the second Segment while other tracks still
    // have packets queued or a sample pending: they are delivered, then each
    // track's codec data sample of the new Segment, then its packets.
    Bytes file = read_file(fixture("two_segments.mkv"));
    Trace expect = trace_file_order(file);
    ASSERT_EQ(expect.size(), 2u);
    struct Order {
        const char *name;
        bool round_robin;
        uint32_t piece;
        bool lead;
    } orders[] = {{"round robin", true, 0, false},
                  {"track by track", false, 0, false},
                  {"round robin in pieces of 200 bytes", true, 200, false},
                  {"last track partly read, then track by track", false, 200, true}};
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        Trace got = trace_per_track(file, order.round_robin, order.piece, order.lead);
        for (auto &kv : expect)
            EXPECT_EQ(got[kv.first], kv.second) << "track " << kv.first;
    }
}
