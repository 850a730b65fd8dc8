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
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ebml_writer.h"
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
        tool_output("ffprobe",
                    "-v error -show_entries "
                    "packet=stream_index,pts_time,duration_time,size,pos,flags -of csv=p=0",
                    file));
    // Times in seconds (the stream time base follows TimecodeScale, which
    // need not be milliseconds), truncated to milliseconds as the parser's
    // microseconds are below.
    auto ms = [](const std::string &v) {
        return v == "N/A" ? 0 : (int64_t)std::floor(std::stod(v) * 1000 + 1e-6);
    };
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line, ',');
        if (f.size() < 6)
            continue;
        Pkt p;
        p.track = (uint32_t)std::stoul(f[0]);
        p.time_ms = ms(f[1]);
        p.dur_ms = ms(f[2]);
        p.size = (uint32_t)std::stoul(f[3]);
        p.pos = f[4] == "N/A" ? -1 : std::stoll(f[4]);
        p.key = f[5][0] == 'K';
        pk.push_back(p);
    }
    std::istringstream md(
        tool_output("ffmpeg", "-nostdin -v error -i", file, "-map 0 -c copy -f framemd5 -"));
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

// Every sample of every track (codec data samples left out), in file order
// or per track (round robin over the tracks, one sample each). *result gets
// the result that ended file-order reading.
std::vector<Pkt> read_packets(Parsed &p, bool file_order, int32_t *result = nullptr) {
    std::vector<Pkt> out;
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    for (int32_t i = 0; i < n; i++)
        MkvEnableTrack(p.h, (uint32_t)i, 1);
    std::map<uint32_t, std::pair<uint64_t, int>> lace; // per track: last position, frame index
    std::vector<bool> done((size_t)n, false);
    for (int32_t left = n, next = 0; file_order || left > 0; next = (next + 1) % std::max(n, 1)) {
        if (!file_order && done[(size_t)next])
            continue;
        SampleOut s;
        int32_t r = file_order ? s.file_next(p.h) : s.next(p.h, (uint32_t)next);
        uint32_t track = s.track;
        if (r != 0) {
            if (file_order) {
                if (result)
                    *result = r;
                break;
            }
            EXPECT_EQ(r, MKV_EOS) << "track " << track;
            done[(size_t)next] = true;
            left--;
            continue;
        }
        EXPECT_EQ(s.flags & MKV_SAMPLE_FLAG_PARTIAL, 0u);
        if (s.flags & MKV_SAMPLE_FLAG_CODEC_DATA)
            continue;
        Pkt k;
        k.track = track;
        k.time_ms = (int64_t)(s.time / 1000);
        k.dur_ms = (int64_t)(s.dur / 1000);
        k.size = s.size;
        k.key = s.flags & 1;
        mkv_track_entry *t = matroska_find_track_by_ordinal(p.ctx(), (int32_t)track + 1);
        k.pos = (int64_t)t->last_position;
        auto it = lace.find(track);
        bool same = it != lace.end() && it->second.first == (uint64_t)k.pos;
        k.lace_index = same ? it->second.second + 1 : 0;
        lace[track] = {(uint64_t)k.pos, k.lace_index};
        k.md5 = md5_hex(s.data, s.size);
        out.push_back(k);
    }
    return out;
}

std::vector<Pkt> read_file_order(Parsed &p, int32_t *result = nullptr) {
    return read_packets(p, true, result);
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
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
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
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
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
            SampleOut s;
            int32_t r = s.next(p.h, (uint32_t)t);
            if (r == MKV_EOS) {
                EXPECT_EQ(s.size, 0u);
                break;
            }
            ASSERT_EQ(r, 0);
            mine.push_back(md5_hex(s.data, s.size));
        }
        EXPECT_EQ(mine, expect) << "track " << t;
        // Rewind for the next track.
        uint64_t zero = 0;
        MkvSeek(p.h, (uint32_t)t + 1 < (uint32_t)n ? (uint32_t)t + 1 : 0, &zero, 1);
    }
}

TEST(Samples, StartCodesByDefault) {
    if (fixture_dir().empty())
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
    Parsed p(read_file(fixture("h264_aac.mkv")));
    MkvEnableTrack(p.h, 0, 1);
    SampleOut s;
    ASSERT_EQ(s.next(p.h, 0), 0);
    ASSERT_GT(s.size, 8u);
    EXPECT_EQ(Bytes(s.data, s.data + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(s.flags & 1, 1u);
}

TEST(Samples, TwoSegments) {
    if (fixture_dir().empty())
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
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
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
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
        SampleOut s;
        int32_t r = s.file_next(p.h);
        if (r != 0) {
            EXPECT_EQ(r, MKV_EOS);
            break;
        }
        out[s.track].push_back(describe(s.data, s.size, s.time, s.flags));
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
                SampleOut s;
                int32_t r = s.next(p.h, (uint32_t)t);
                if (r != 0) {
                    EXPECT_EQ(r, MKV_EOS) << "track " << t;
                    done[(size_t)t] = true;
                    left--;
                    break;
                }
                Bytes &acc = parts[(uint32_t)t];
                acc.insert(acc.end(), s.data, s.data + s.size);
                if (!(s.flags & MKV_SAMPLE_FLAG_PARTIAL)) {
                    out[(uint32_t)t].push_back(
                        describe(acc.data(), (uint32_t)acc.size(), s.time, s.flags));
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
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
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

TEST(Samples, SecondSegmentWithoutTracksOrUnreadable) {
    // The first Segment: a video and an audio track, two blocks each. Read
    // track by track, the video track meets the second Segment while the
    // audio packets of the first still wait in their queue.
    Bytes first = mkv_file(
        {info(), el(0x1654AE6B, {video_track(1, "V_VP9"), audio_track(2, "A_OPUS")}),
         cluster(0, {simple_block(1, 0, 0x80, Bytes(30, 1)), simple_block(2, 0, 0x80, Bytes(20, 2)),
                     simple_block(1, 40, 0x00, Bytes(31, 3)),
                     simple_block(2, 40, 0x80, Bytes(21, 4))})});
    struct Case {
        const char *name;
        Bytes second;
        size_t video, audio; // samples per track, codec data samples included
    } cases[] = {
        // no Tracks: the Segment keeps the first one's tracks
        {"without Tracks",
         cat({ebml_header(),
              el(0x18538067, cat({info(), cluster(0, {simple_block(1, 0, 0x80, Bytes(9, 5)),
                                                      simple_block(2, 0, 0x80, Bytes(8, 6))})}))}),
         4, 4},
        // no Cluster: reading ends there, and what the first one queued stays
        {"unreadable", cat({ebml_header(), el(0x18538067, cat({info()}))}), 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = cat({first, c.second});
        Trace expect = trace_file_order(file);
        EXPECT_EQ(expect[0].size(), c.video);
        EXPECT_EQ(expect[1].size(), c.audio);
        for (bool round_robin : {true, false}) {
            Trace got = trace_per_track(file, round_robin);
            EXPECT_EQ(got[0], expect[0]);
            EXPECT_EQ(got[1], expect[1]);
        }
    }
}

// Files without Cues made by ffmpeg and mkvmerge, read in both orders and
// sought at the start, the middle and 0.1 s before the end in every mode.
// ffprobe is the judge: the packets of each track, and the key frames a
// seek must land on (mode 2: the latest at or before the time; other modes:
// the earliest at or after it, or the latest when there is none after; the
// first frame of a keyed laced block is where a seek can land in it).
// After a seek the sought track delivers from that key frame on, and every
// other track the blocks that start at or after it. A file of two Segments
// is judged by ffprobe's lists of the two files it was made of.
namespace {

struct TableRow {
    const char *file;
    std::vector<const char *> parts; // the files of each Segment, for ffprobe
    std::vector<int> lacing;         // lacing kinds the file must hold (1 Xiph, 2 fixed, 3 EBML)
};

void PrintTo(const TableRow &row, std::ostream *os) {
    *os << row.file;
}

const TableRow kTable[] = {
    {"nocues_h264_aac.mkv", {"nocues_h264_aac.mkv"}, {1}},
    {"nocues_vp8_vorbis.mkv", {"nocues_vp8_vorbis.mkv"}, {1, 3}},
    {"nocues_mpeg4_ac3.mkv", {"nocues_mpeg4_ac3.mkv"}, {2}},
    {"nocues_vorbis.mka", {"nocues_vorbis.mka"}, {3}}, // no video: the audio track decides
    {"nocues_two_segments.mkv", {"nocues_h264_aac.mkv", "nocues_vp8_vorbis.mkv"}, {1, 3}},
};

// ffprobe's packets of each Segment's file, positions moved to where that
// Segment starts in the whole file; *segment_end gets where the first ends.
std::vector<Pkt> probe_parts(const TableRow &row, int64_t *first_end) {
    std::vector<Pkt> all;
    int64_t shift = 0;
    for (const char *part : row.parts) {
        std::vector<Pkt> pk = probe_packets(fixture(part));
        for (Pkt &k : pk)
            k.pos += shift;
        all.insert(all.end(), pk.begin(), pk.end());
        shift += (int64_t)read_file(fixture(part)).size();
        if (part == row.parts.front())
            *first_end = shift;
    }
    return all;
}

// Lacing kinds of every block in the file, from the block headers.
std::set<int> lacing_kinds(const Bytes &f) {
    std::set<int> kinds;
    std::function<void(uint64_t, uint64_t)> walk = [&](uint64_t pos, uint64_t end) {
        while (pos < end) {
            ebml_info e;
            uint64_t total = read_one_ebml_info(f.data() + pos, end - pos, &e);
            if (total == 0 || pos + total > end)
                return;
            uint64_t dp = pos + e.header_length;
            if (e.id == 0x18538067 || e.id == 0x1F43B675 || e.id == 0xA0) {
                walk(dp, pos + total);
            } else if (e.id == 0xA3 || e.id == 0xA1) {
                int l = 8;
                read_vint_val_size(f.data() + dp, &l);
                if (l > 0 && dp + (uint64_t)l + 2 < pos + total)
                    kinds.insert((f[dp + (uint64_t)l + 2] >> 1) & 3);
            }
            pos += total;
        }
    };
    walk(0, f.size());
    return kinds;
}

int64_t delay_of(Parsed &p, uint32_t track) {
    return (int64_t)((p.ctx()->tracks[track].codec_delay + 500000) / 1000000);
}

// What reading from the key frame at `key` ms of track `sought` must give:
// that track from the key frame's packet on, other tracks the blocks (runs
// of packets at one position) whose first packet is at or after it. The
// packets of later Segments (from `first_end` on) all follow.
std::vector<Pkt> expected_after(const std::vector<Pkt> &probe, uint32_t sought, int64_t key,
                                int64_t first_end, const std::vector<int64_t> &delay) {
    int64_t key_pos = -1;
    for (const Pkt &k : probe)
        if (k.track == sought && k.key && k.time_ms + delay[sought] == key && k.pos < first_end) {
            key_pos = k.pos;
            break;
        }
    EXPECT_GE(key_pos, 0) << "no key frame at " << key;
    std::vector<Pkt> out;
    std::map<uint32_t, std::pair<int64_t, bool>> block; // per track: position, kept
    for (const Pkt &k : probe) {
        bool keep;
        if (k.pos >= first_end) {
            keep = true;
        } else if (k.track == sought) {
            keep = k.pos >= key_pos;
        } else {
            auto it = block.find(k.track);
            if (it != block.end() && it->second.first == k.pos)
                keep = it->second.second;
            else
                keep = k.time_ms + delay[k.track] >= key;
            block[k.track] = {k.pos, keep};
        }
        if (keep)
            out.push_back(k);
    }
    return out;
}

} // namespace

class NoCuesTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(NoCuesTable, ReadingOrdersAndSeeksMatchFfprobe) {
    if (fixture_dir().empty())
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
    const TableRow &row = GetParam();
    Bytes file = read_file(fixture(row.file));
    for (int kind : row.lacing)
        EXPECT_TRUE(lacing_kinds(file).count(kind)) << "lacing kind " << kind << " missing";
    int64_t first_end = 0;
    std::vector<Pkt> probe = probe_parts(row, &first_end);
    ASSERT_FALSE(probe.empty());

    Parsed info_p(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
    ASSERT_EQ(info_p.result, 0);
    EXPECT_EQ(info_p.ctx()->cue_count, 0);
    int32_t n = 0;
    MkvGetNumTracks(info_p.h, &n);
    std::vector<int64_t> delay;
    uint32_t sought = 0; // the video track, else the first
    for (int32_t i = n - 1; i >= 0; i--) {
        delay.push_back(0);
        uint32_t media, codec, sub;
        MkvGetTrackType(info_p.h, (uint32_t)i, &media, &codec, &sub);
        if (media == 1)
            sought = (uint32_t)i;
    }
    for (int32_t i = 0; i < n; i++)
        delay[(size_t)i] = delay_of(info_p, (uint32_t)i);

    for (bool file_order : {true, false}) {
        SCOPED_TRACE(file_order ? "file order" : "per track");
        Parsed p(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
        MkvParserSetReadMode(p.h, file_order ? 0 : 1);
        compare(read_packets(p, file_order), probe, (uint32_t)n, {}, delay);
    }

    // Key frames of the sought track in the first Segment, in ms: a seek
    // lands on a block, so of a laced block only its first frame counts.
    std::vector<int64_t> keys;
    int64_t end = 0, block_pos = -1;
    for (const Pkt &k : probe)
        if (k.track == sought && k.pos < first_end) {
            if (k.key && k.pos != block_pos)
                keys.push_back(k.time_ms + delay[sought]);
            block_pos = k.pos;
            end = std::max(end, k.time_ms + delay[sought] + k.dur_ms);
        }
    ASSERT_FALSE(keys.empty());
    std::sort(keys.begin(), keys.end());
    for (int64_t target : {(int64_t)0, end / 2, end - 100}) {
        for (int32_t mode : {MKV_SEEK_DEFAULT, MKV_SEEK_AT_OR_BEFORE, MKV_SEEK_AT_OR_AFTER}) {
            int64_t key;
            if (target == 0 && mode == MKV_SEEK_DEFAULT) {
                key = 0; // straight to the first Cluster: everything again
            } else {
                auto after = std::lower_bound(keys.begin(), keys.end(), target);
                auto upto = std::upper_bound(keys.begin(), keys.end(), target);
                if (mode == MKV_SEEK_AT_OR_BEFORE)
                    key = upto != keys.begin() ? *(upto - 1) : keys.front();
                else
                    key = after != keys.end() ? *after : keys.back();
            }
            std::vector<Pkt> expect =
                key == 0 ? probe : expected_after(probe, sought, key, first_end, delay);
            for (bool file_order : {true, false}) {
                SCOPED_TRACE("seek to " + std::to_string(target) + " ms, mode " +
                             std::to_string(mode) + (file_order ? ", file order" : ", per track"));
                Parsed p(file, MKV_FLAG_AVC_LENGTH_PREFIXED);
                MkvParserSetReadMode(p.h, file_order ? 0 : 1);
                // read a little first, so that the seek moves the reading
                for (uint32_t k = 0; k < 3; k++) {
                    SampleOut s;
                    MkvEnableTrack(p.h, k % (uint32_t)n, 1);
                    if (file_order)
                        s.file_next(p.h);
                    else
                        s.next(p.h, k % (uint32_t)n);
                }
                uint64_t t = (uint64_t)target * 1000;
                ASSERT_EQ(MkvSeek(p.h, sought, &t, mode), 0);
                EXPECT_EQ((int64_t)(t / 1000), key);
                std::vector<Pkt> ours = read_packets(p, file_order);
                for (const Pkt &k : ours)
                    if (k.track == sought) {
                        // The first sample of the sought track is at the
                        // landing time; a rewind (mode 1 to 0) reports the
                        // start of the file and delivers the first sample.
                        EXPECT_EQ(k.time_ms, key == 0 ? keys.front() : key);
                        EXPECT_TRUE(k.key);
                        break;
                    }
                compare(ours, expect, (uint32_t)n, {}, delay);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NoCuesTable, ::testing::ValuesIn(kTable), [](const auto &info) {
    std::string n = info.param.file;
    for (char &ch : n)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return n;
});
