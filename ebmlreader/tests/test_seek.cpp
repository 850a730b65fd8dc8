// Cues, the seek index, seeking and sync-sample reading.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "ebml_writer.h"
#include "parsed.h"

namespace {

using Out = SampleOut;

int32_t next(Parsed &p, uint32_t t, Out &o) {
    return o.next(p.h, t);
}

int32_t sync(Parsed &p, int32_t dir, uint32_t t, Out &o) {
    return o.sync(p.h, dir, t);
}

Bytes pos8(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; i++)
        b[(size_t)i] = (uint8_t)(v >> (56 - 8 * i));
    return b;
}

// Video keyframes every 4 s (clusters at 0, 4, 8, 12 s), an audio block in
// each cluster, Cues for the video track and a SeekHead that points at them.
Bytes indexed_file(bool with_cues = true) {
    Bytes tracks = el(0x1654AE6B, {video_track(1, "V_VP8"), audio_track(2, "A_OPUS")});
    Bytes head_info = info(16000);
    std::vector<Bytes> clusters;
    for (uint64_t s = 0; s < 4; s++)
        clusters.push_back(cluster(s * 4000, {simple_block(1, 0, 0x80, Bytes(50, (uint8_t)s)),
                                              simple_block(2, 0, 0x80, Bytes(20, (uint8_t)s)),
                                              simple_block(1, 2000, 0x00, Bytes(30, (uint8_t)s))}));
    auto seekhead = [](uint64_t cues_rel) {
        return el(0x114D9B74,
                  {el(0x4DBB, {el(0x53AB, ebml_id(0x1C53BB6B)), el(0x53AC, pos8(cues_rel))})});
    };
    size_t sh_len = seekhead(0).size();
    uint64_t rel = sh_len + head_info.size() + tracks.size();
    Bytes cues_children;
    for (uint64_t s = 0; s < 4; s++) {
        cues_children = cat(
            {cues_children, el(0xBB, {u(0xB3, s * 4000), el(0xB7, {u(0xF7, 1), u(0xF1, rel)})})});
        rel += clusters[s].size();
    }
    Bytes body = cat({head_info, tracks});
    for (const Bytes &c : clusters)
        body = cat({body, c});
    if (!with_cues)
        return mkv_file({body});
    return mkv_file({seekhead(rel), body, el(0x1C53BB6B, cues_children)});
}

} // namespace

TEST(Seek, IndexModes) {
    Parsed p(indexed_file());
    ASSERT_EQ(p.result, 0);
    MkvEnableTrack(p.h, 0, 1);
    MkvEnableTrack(p.h, 1, 1);
    struct Case {
        uint64_t time_us;
        int32_t mode;
        uint64_t landed;
    } cases[] = {{10000000, 2, 8000000},
                 {10000000, 3, 12000000},
                 {20000000, 3, 12000000},
                 {4000000, 2, 4000000},
                 {1000, 3, 4000000}};
    for (const Case &c : cases) {
        uint64_t t = c.time_us;
        ASSERT_EQ(MkvSeek(p.h, 0, &t, c.mode), 0);
        EXPECT_EQ(t, c.landed) << c.time_us << " mode " << c.mode;
        Out o;
        ASSERT_EQ(next(p, 0, o), 0);
        EXPECT_EQ(o.time, c.landed);
        EXPECT_EQ(o.flags & 1, 1u);
        // the audio track delivers again from the new position
        ASSERT_EQ(next(p, 1, o), 0);
        EXPECT_EQ(o.time, c.landed);
    }
    // the second seek did not read the Cues again
    EXPECT_EQ(p.ctx()->cue_count, 4);
    mkv_track_entry *v = &p.ctx()->tracks[0];
    uint64_t t = 20000000;
    MkvSeek(p.h, 0, &t, 3);
    EXPECT_EQ(v->at_last_entry, 1);
    int32_t seekable = 0;
    MkvIsSeekable(p.h, &seekable);
    EXPECT_EQ(seekable, 1);
}

TEST(Seek, ZeroBeforeReadingDoesNothing) {
    Parsed p(indexed_file());
    uint64_t t = 0;
    int reads = p.host.reads;
    EXPECT_EQ(MkvSeek(p.h, 0, &t, 2), 0);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(p.host.reads, reads);
    EXPECT_EQ(MkvSeek(p.h, 5, &t, 2), -13);
    EXPECT_EQ(MkvSeek(p.h, 0, nullptr, 2), -6);
}

TEST(Seek, SyncSamples) {
    Parsed p(indexed_file());
    MkvEnableTrack(p.h, 0, 1);
    Out o;
    // sync reading needs the track's index
    EXPECT_EQ(sync(p, 1, 0, o), -1);
    ASSERT_EQ(MkvInitializeIndex(p.h), 0);
    std::vector<uint64_t> times;
    for (int i = 0; i < 10; i++) {
        int32_t r = sync(p, 1, 0, o);
        if (r != 0) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(o.size, 0u);
            break;
        }
        EXPECT_EQ(o.flags & 1, 1u);
        times.push_back(o.time);
    }
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 4000000, 8000000, 12000000}));
    times.clear();
    for (int i = 0; i < 10; i++) {
        int32_t r = sync(p, 0, 0, o);
        if (r != 0) {
            EXPECT_EQ(r, 2);
            break;
        }
        times.push_back(o.time);
    }
    // backward starts at the keyframe where forward reading stopped
    EXPECT_EQ(times, (std::vector<uint64_t>{12000000, 8000000, 4000000, 0}));
    EXPECT_EQ(sync(p, 1, 1, o), -1); // audio track
    MkvParserSetReadMode(p.h, 0);
    EXPECT_EQ(sync(p, 1, 0, o), -32);
}

TEST(Seek, WithoutCues) {
    Parsed p(indexed_file(false));
    ASSERT_EQ(p.result, 0);
    MkvEnableTrack(p.h, 0, 1);
    MkvEnableTrack(p.h, 1, 1);
    Out o;
    ASSERT_EQ(next(p, 0, o), 0);
    // the audio track of a file with video does not move
    uint64_t t = 9000000;
    EXPECT_EQ(MkvSeek(p.h, 1, &t, 2), 0);
    // the video track moves to the cluster at or before the time, then
    // waits for a keyframe
    t = 9000000;
    EXPECT_EQ(MkvSeek(p.h, 0, &t, 2), 0);
    EXPECT_EQ(t, 8000000u);
    ASSERT_EQ(next(p, 0, o), 0);
    EXPECT_EQ(o.time, 8000000u);
    EXPECT_EQ(o.flags & 1, 1u);
    EXPECT_EQ(p.ctx()->prescan_count, 4);
}

TEST(Seek, IndexBlobRoundTrip) {
    Parsed p(indexed_file());
    ASSERT_EQ(MkvInitializeIndex(p.h), 0);
    uint32_t size = 0;
    ASSERT_EQ(MkvExportIndex(p.h, nullptr, &size), 0);
    EXPECT_EQ(size, 4u + 24 * 4 + 4); // video: 4 entries, audio: none
    Bytes blob(size);
    ASSERT_EQ(MkvExportIndex(p.h, blob.data(), &size), 0);
    uint32_t small = size - 1;
    EXPECT_EQ(MkvExportIndex(p.h, blob.data(), &small), -6);

    Parsed q(indexed_file());
    ASSERT_EQ(MkvImportIndex(q.h, blob.data(), size), 0);
    Bytes again(size);
    ASSERT_EQ(MkvExportIndex(q.h, again.data(), &size), 0);
    EXPECT_EQ(again, blob);
    // bytes after the last stream's block are ignored
    Bytes longer = cat({blob, Bytes(7, 0xEE)});
    EXPECT_EQ(MkvImportIndex(q.h, longer.data(), (uint32_t)longer.size()), 0);

    struct Bad {
        const char *name;
        Bytes data;
    } bad[] = {
        {"truncated", Bytes(blob.begin(), blob.end() - 1)},
        {"three bytes", Bytes(blob.begin(), blob.begin() + 3)},
        {"count overflows",
         cat({Bytes{0xFF, 0xFF, 0xFF, 0x7F}, Bytes(blob.begin() + 4, blob.end())})},
        {"count of 0x0AAAAAAB",
         cat({Bytes{0xAB, 0xAA, 0xAA, 0x0A}, Bytes(blob.begin() + 4, blob.end())})},
        {"negative count",
         cat({Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(blob.begin() + 4, blob.end())})},
    };
    for (const Bad &b : bad) {
        Parsed r(indexed_file());
        EXPECT_EQ(MkvImportIndex(r.h, b.data.data(), (uint32_t)b.data.size()), -6) << b.name;
    }
    EXPECT_EQ(MkvImportIndex(q.h, nullptr, 10), -6);
    EXPECT_EQ(MkvImportIndex(q.h, blob.data(), 0), -6);
}

TEST(Seek, CuesMatchMkvextract) {
    if (fixture_dir().empty())
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
    std::string path = fixture("seek.mkv");
    std::string out = fixture_dir() + "/cues_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(std::system(("mkvextract '" + path + "' cues 0:'" + out + "' >/dev/null").c_str()),
              0);
    std::ifstream in(out);
    std::vector<std::pair<uint64_t, uint64_t>> expect; // (ms, cluster position)
    std::string line;
    while (std::getline(in, line)) {
        unsigned h, m, s, ns;
        unsigned long long pos;
        if (std::sscanf(line.c_str(), "timestamp=%u:%u:%u.%u duration=- cluster_position=%llu", &h,
                        &m, &s, &ns, &pos) == 5)
            expect.push_back({(uint64_t)((h * 3600 + m * 60 + s) * 1000ull + ns / 1000000), pos});
    }
    std::remove(out.c_str());
    ASSERT_FALSE(expect.empty());
    Parsed p(read_file(path));
    ASSERT_EQ(MkvInitializeIndex(p.h), 0);
    const mkv_track_stream *st = p.ctx()->tracks[0].stream;
    ASSERT_EQ((size_t)st->index_count, expect.size());
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(st->index[i].time, expect[i].first);
        EXPECT_EQ(st->index[i].position, expect[i].second);
        EXPECT_EQ(st->index[i].flags, 2u);
    }
    // A seek lands on the cue at or before the time, and the first video
    // sample there is that keyframe.
    MkvEnableTrack(p.h, 0, 1);
    uint64_t t = 2500000;
    ASSERT_EQ(MkvSeek(p.h, 0, &t, 2), 0);
    EXPECT_EQ(t, expect[2].first * 1000);
    Out o;
    ASSERT_EQ(next(p, 0, o), 0);
    EXPECT_EQ(o.time, expect[2].first * 1000);
    EXPECT_EQ(o.flags & 1, 1u);
}

TEST(Seek, DurationFromPrescan) {
    // Duration says 30 s; the clusters run to 100 s: the estimate wins.
    auto file = [](double dur) {
        return mkv_file({info(dur), el(0x1654AE6B, {video_track(1, "V_VP8")}),
                         cluster(0, {simple_block(1, 0, 0x80, Bytes(4, 0))}),
                         cluster(95000, {simple_block(1, 0, 0x80, Bytes(4, 0))}),
                         cluster(100000, {simple_block(1, 0, 0x80, Bytes(4, 0))})});
    };
    Parsed p(file(30000));
    uint64_t d;
    MkvGetMovieDuration(p.h, &d);
    EXPECT_EQ(d, 105000000u);
    Parsed q(file(90000));
    MkvGetMovieDuration(q.h, &d);
    EXPECT_EQ(d, 90000000u);
}

TEST(Seek, SyncSamplesWithoutCues) {
    // Without Cues the key frames are found in the clusters; forward sync
    // reading ends after the last one and backward reading before the first,
    // each key frame delivered once.
    Parsed p(indexed_file(false));
    ASSERT_EQ(p.result, 0);
    MkvEnableTrack(p.h, 0, 1);
    Out o;
    ASSERT_EQ(next(p, 0, o), 0); // reading creates the track's index
    std::vector<uint64_t> times;
    int32_t r = 0;
    for (int i = 0; i < 10 && (r = sync(p, MKV_SYNC_FORWARD, 0, o)) == 0; i++) {
        EXPECT_EQ(o.flags & MKV_SAMPLE_FLAG_SYNC, MKV_SAMPLE_FLAG_SYNC);
        times.push_back(o.time);
    }
    EXPECT_EQ(r, MKV_EOS);
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 4000000, 8000000, 12000000}));
    times.clear();
    for (int i = 0; i < 10 && (r = sync(p, MKV_SYNC_BACKWARD, 0, o)) == 0; i++)
        times.push_back(o.time);
    EXPECT_EQ(r, MKV_BOS);
    EXPECT_EQ(times, (std::vector<uint64_t>{12000000, 8000000, 4000000, 0}));
}

TEST(Seek, WithoutCuesModesAndEnd) {
    // Key frames at 0, 4, 8 and 12 s, a non-key frame 2 s after each, an
    // audio block with each key frame; no Cues.
    struct Case {
        uint64_t time_us;
        int32_t mode;
        uint64_t landed;
    } cases[] = {{9000000, MKV_SEEK_AT_OR_BEFORE, 8000000},
                 {9000000, MKV_SEEK_AT_OR_AFTER, 12000000},
                 {9000000, MKV_SEEK_DEFAULT, 12000000},
                 {13900000, MKV_SEEK_AT_OR_AFTER, 12000000}, // none after: the last one
                 {13900000, MKV_SEEK_AT_OR_BEFORE, 12000000},
                 {1000, MKV_SEEK_AT_OR_BEFORE, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.time_us) + " mode " + std::to_string(c.mode));
        Parsed p(indexed_file(false));
        MkvEnableTrack(p.h, 0, 1);
        MkvEnableTrack(p.h, 1, 1);
        Out o;
        ASSERT_EQ(next(p, 1, o), 0);
        uint64_t t = c.time_us;
        ASSERT_EQ(MkvSeek(p.h, 0, &t, c.mode), 0);
        EXPECT_EQ(t, c.landed);
        // both tracks deliver from the landing time to the end
        for (uint32_t track : {0u, 1u}) {
            std::vector<uint64_t> got;
            while (next(p, track, o) == 0)
                got.push_back(o.time);
            std::vector<uint64_t> want;
            for (uint64_t s = c.landed; s < 16000000; s += 4000000) {
                want.push_back(s);
                if (track == 0)
                    want.push_back(s + 2000000);
            }
            EXPECT_EQ(got, want) << "track " << track;
        }
    }
}
