// Cluster and block reading, lacing, queues and the sample interface on
// files written by the test's EBML writer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ebml_writer.h"
#include "parsed.h"

namespace {

struct Sample {
    uint32_t track;
    uint64_t time, duration;
    uint32_t flags;
    Bytes data;
};

std::vector<Sample> read_all(Parsed &p, int32_t *end = nullptr) {
    std::vector<Sample> out;
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    for (int32_t i = 0; i < n; i++)
        MkvEnableTrack(p.h, (uint32_t)i, 1);
    for (int guard = 0; guard < 100000; guard++) {
        SampleOut s;
        int32_t r = s.file_next(p.h);
        if (r != 0) {
            if (end)
                *end = r;
            break;
        }
        out.push_back({s.track, s.time, s.dur, s.flags, Bytes(s.data, s.data + s.size)});
    }
    return out;
}

Bytes frames(size_t n, uint8_t v) {
    return Bytes(n, v);
}

Bytes laced_block(int track, uint8_t lacing, const Bytes &lace_header, const Bytes &payload,
                  bool key = true) {
    Bytes b = ebml_size((uint64_t)track);
    b.insert(b.end(), {0, 0, (uint8_t)((key ? 0x80 : 0) | lacing << 1)});
    b.insert(b.end(), lace_header.begin(), lace_header.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return el(0xA3, b);
}

Bytes tracks_av() {
    return el(0x1654AE6B, {video_track(1, "V_VP9"), audio_track(2, "A_OPUS")});
}

std::vector<uint32_t> sizes_of(const std::vector<Sample> &s, uint32_t track) {
    std::vector<uint32_t> v;
    for (const Sample &x : s)
        if (x.track == track)
            v.push_back((uint32_t)x.data.size());
    return v;
}

} // namespace

TEST(Lacing, FrameSizes) {
    Bytes xiph_payload = cat({frames(265, 1), frames(20, 2), frames(15, 3)});
    Bytes ebml_hdr = cat({ebml_size(100), Bytes{0xBF + 5 - 0x3F + 0x3F - 0x3F}, Bytes{}});
    // EBML lacing: first size 100, then signed differences +5 and -10 as
    // one-byte values (value + 63 with the length marker 0x80).
    ebml_hdr = {0x03, 0x80 | 100, (uint8_t)(0x80 | (5 + 63)), (uint8_t)(0x80 | (-10 + 63))};
    struct Case {
        const char *name;
        uint8_t lacing;
        Bytes header, payload;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"xiph", 1, {0x02, 0xFF, 0x0A, 0x14}, xiph_payload, {265, 20, 15}},
        {"fixed", 2, {0x03}, frames(10, 4), {2, 2, 2, 2}},
        {"ebml", 3, ebml_hdr, frames(400, 5), {100, 105, 95, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // a keyed block, then the same block without the key flag
        Parsed p(mkv_file(
            {info(), tracks_av(),
             el(0x1F43B675, cat({u(0xE7, 0), laced_block(2, c.lacing, c.header, c.payload),
                                 laced_block(2, c.lacing, c.header, c.payload, false)}))}));
        ASSERT_EQ(p.result, 0);
        auto s = read_all(p);
        std::vector<uint32_t> twice = c.sizes;
        twice.insert(twice.end(), c.sizes.begin(), c.sizes.end());
        EXPECT_EQ(sizes_of(s, 1), twice);
        // the key flag belongs to the block: every frame carries it
        ASSERT_EQ(s.size(), twice.size());
        for (size_t i = 0; i < s.size(); i++)
            EXPECT_EQ(s[i].flags & 1, i < c.sizes.size() ? 1u : 0u) << "frame " << i;
    }
}

TEST(Lacing, SizesPastTheBlockAreRefused) {
    // Xiph lace sizes that run past the data, and EBML sizes summing past it:
    // the block fails, the third failing cluster in a row ends the stream.
    Bytes bad_xiph = laced_block(2, 1, {0x02, 0xFF, 0xFF}, Bytes{});
    Bytes bad_ebml = laced_block(2, 3, {0x02, 0x40 | 0x10, 0x00, 0x80 | 63}, frames(20, 1));
    Bytes good = simple_block(1, 0, 0x80, frames(10, 7));
    for (const Bytes &bad : {bad_xiph, bad_ebml}) {
        Parsed p(mkv_file({info(), tracks_av(), cluster(0, {bad}), cluster(10, {bad}),
                           cluster(20, {bad}), cluster(30, {good})}));
        ASSERT_EQ(p.result, 0);
        int32_t end = 0;
        auto s = read_all(p, &end);
        EXPECT_EQ(end, MKV_EOS);
        EXPECT_TRUE(s.empty());
        // two failures, then a good cluster: reading goes on
        Parsed q(mkv_file(
            {info(), tracks_av(), cluster(0, {bad}), cluster(10, {bad}), cluster(30, {good})}));
        auto t = read_all(q);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].time, 30000u);
    }
}

TEST(Reading, SameTimeMergesForH264NotVp9) {
    Bytes nal1 = {0, 0, 0, 2, 0x65, 1};
    Bytes nal2 = {0, 0, 0, 2, 0x41, 2};
    for (const char *codec : {"V_MPEG4/ISO/AVC", "V_VP9"}) {
        Parsed p(mkv_file(
            {info(), el(0x1654AE6B, {video_track(1, codec)}),
             cluster(0, {simple_block(1, 5, 0x80, nal1), simple_block(1, 5, 0x00, nal2)})}));
        // per-track reading: the cluster is read on without pausing between
        // the two blocks
        MkvEnableTrack(p.h, 0, 1);
        std::vector<Sample> s;
        for (;;) {
            uint32_t size, flags;
            uint8_t *data;
            void *bctx;
            uint64_t time, dur;
            if (MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags) != 0)
                break;
            s.push_back({0, time, dur, flags, Bytes(data, data + size)});
        }
        if (std::string(codec) == "V_VP9") {
            ASSERT_EQ(s.size(), 2u);
        } else {
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].data, (Bytes{0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41, 2}));
            EXPECT_EQ(s[0].time, 5000u);
        }
    }
}

TEST(Reading, TimesDurationsAndScale) {
    for (uint64_t scale : {1000000ull, 100000ull}) {
        Bytes group = el(0xA0, {el(0xA1, cat({Bytes{0x81, 0, 0, 0}, frames(5, 1)})), u(0x9B, 40)});
        Parsed p(mkv_file({info(1000, scale), el(0x1654AE6B, {video_track(1, "V_VP9")}),
                           el(0x1F43B675, cat({u(0xE7, 1234), group}))}));
        auto s = read_all(p);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].time, 1234 * scale / 1000);
        EXPECT_EQ(s[0].duration, 40 * scale / 1000);
        EXPECT_EQ(s[0].flags & 1, 1u); // no ReferenceBlock: keyframe
    }
}

TEST(Reading, SsaBecomesDialogueLine) {
    Bytes text = {'3', ',', '0', ',', 'D', 'e', 'f', 'a', 'u', 'l', 't',
                  ',', ',', '0', ',', '0', ',', '0', ',', ',', 'H', 'i'};
    Bytes block = cat({Bytes{0x81, 0x05, 0xDC, 0x80}, text}); // time 1500 ticks
    Bytes group = el(0xA0, {el(0xA1, block), u(0x9B, 2000)});
    Bytes tr = el(0xAE, {u(0xD7, 1), u(0x83, 17), s(0x86, "S_TEXT/ASS")});
    Parsed p(mkv_file({info(), el(0x1654AE6B, {tr}), el(0x1F43B675, cat({u(0xE7, 0), group}))}));
    auto s = read_all(p);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::string(s[0].data.begin(), s[0].data.end()),
              "Dialogue: 0,0:00:01.50,0:00:03.50,Default,,0,0,0,,Hi\r\n");
}

TEST(Reading, UnknownElementBetweenClustersIsSkipped) {
    Bytes f = mkv_file({info(), tracks_av(), cluster(0, {simple_block(1, 0, 0x80, frames(3, 1))}),
                        el(0x1A2B3C4D, frames(50, 9)), el(0xEC, frames(5, 0)),
                        cluster(10, {simple_block(1, 0, 0x80, frames(3, 2))})});
    Parsed p(f);
    auto s = read_all(p);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].time, 10000u);
}

TEST(Reading, ChaptersAfterClustersEndReading) {
    Bytes ch = el(0x1043A770, {el(0x45B9, {u(0x45BC, 1)})});
    Parsed p(mkv_file({info(), tracks_av(), cluster(0, {simple_block(1, 0, 0x80, frames(3, 1))}),
                       ch, cluster(10, {simple_block(1, 0, 0x80, frames(3, 2))})}));
    EXPECT_EQ(read_all(p).size(), 1u);
}

TEST(Reading, UnknownSizeClusters) {
    // Each cluster ends where the next top-level element starts.
    auto open_cluster = [](uint64_t tc, const Bytes &blocks) {
        return cat({ebml_id(0x1F43B675), ebml_size(UNKNOWN), u(0xE7, tc), blocks});
    };
    Bytes f = cat({ebml_header(), ebml_id(0x18538067), ebml_size(UNKNOWN), info(), tracks_av(),
                   open_cluster(0, cat({simple_block(1, 0, 0x80, frames(3, 1)),
                                        simple_block(2, 0, 0x80, frames(4, 1))})),
                   open_cluster(20, simple_block(1, 0, 0x80, frames(3, 2)))});
    Parsed p(f);
    ASSERT_EQ(p.result, 0);
    int32_t end = 0;
    auto s = read_all(p, &end);
    EXPECT_EQ(end, MKV_EOS);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2].time, 20000u);
}

TEST(Interface, ReadModesAndTracks) {
    Parsed p(
        mkv_file({info(), tracks_av(), cluster(0, {simple_block(1, 0, 0x80, frames(100, 1))})}));
    uint32_t size, flags, track;
    uint8_t *data;
    void *bctx;
    uint64_t time, dur;
    // never enabled: no active stream
    EXPECT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), -6);
    MkvEnableTrack(p.h, 0, 1);
    EXPECT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), 0);
    EXPECT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(MkvGetNextSample(p.h, 0, nullptr, &bctx, &size, &time, &dur, &flags), -6);
    EXPECT_EQ(MkvGetNextSample(p.h, 7, &data, &bctx, &size, &time, &dur, &flags), -6);
    EXPECT_EQ(MkvParserSetReadMode(p.h, 0), 0);
    EXPECT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), -32);
    EXPECT_EQ(MkvGetFileNextSample(p.h, &track, &data, &bctx, &size, &time, &dur, &flags), 1);
    int32_t mode;
    MkvParserGetReadMode(p.h, &mode);
    EXPECT_EQ(mode, 0);
    // live streams stay in file order
    TestHost live;
    live.file = p.host.file;
    live.unknown_size = true;
    MkvParserHandle h;
    ASSERT_EQ(live.create(&h, 3), 0);
    EXPECT_EQ(MkvParserSetReadMode(h, 1), -32);
    int32_t seekable = 9;
    MkvIsSeekable(h, &seekable);
    EXPECT_EQ(seekable, 0);
    MkvDeleteParser(h);
    EXPECT_TRUE(live.blocks.empty());
    TestHost::current = &p.host;
}

TEST(Interface, PartialDelivery) {
    Bytes payload(2500);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)(i * 13);
    Parsed p(mkv_file({info(), tracks_av(), cluster(0, {simple_block(1, 7, 0x80, payload)})}));
    p.host.out_limit = 1000;
    MkvEnableTrack(p.h, 0, 1);
    Bytes got;
    std::vector<uint32_t> sizes, flags_seen;
    for (int i = 0; i < 3; i++) {
        uint32_t size, flags;
        uint8_t *data;
        void *bctx;
        uint64_t time, dur;
        ASSERT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), 0);
        EXPECT_EQ(time, 7000u);
        EXPECT_EQ(bctx, &p.host);
        got.insert(got.end(), data, data + size);
        sizes.push_back(size);
        flags_seen.push_back(flags & MKV_SAMPLE_FLAG_PARTIAL);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1000, 1000, 500}));
    EXPECT_EQ(flags_seen, (std::vector<uint32_t>{8, 8, 0}));
    EXPECT_EQ(got, payload);
    // A refused buffer drops a sample not yet started.
    p.host.refuse_buffers = true;
    uint32_t size, flags;
    uint8_t *data;
    void *bctx;
    uint64_t time, dur;
    EXPECT_EQ(MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags), 1);
}

TEST(Interface, OversizedQueueDoesNotEndOtherTracks) {
    // Track 2 is enabled but never read; its queue passes the cap while
    // track 1 is read to the end.
    Bytes f = cat({ebml_header(), ebml_id(0x18538067), ebml_size(UNKNOWN), info(), tracks_av()});
    f.reserve(f.size() + 121u * (1u << 20));
    const Bytes big = simple_block(2, 0, 0x80, frames(1 << 20, 3));
    for (int i = 0; i < 120; i++) {
        Bytes small = simple_block(1, 0, 0x80, frames(10, 1));
        Bytes tc = u(0xE7, (uint64_t)i * 200);
        Bytes head =
            cat({ebml_id(0x1F43B675), ebml_size(tc.size() + big.size() + small.size(), 4)});
        for (const Bytes *part : std::initializer_list<const Bytes *>{&head, &tc, &big, &small})
            f.insert(f.end(), part->begin(), part->end());
    }
    Parsed p(f);
    ASSERT_EQ(p.result, 0);
    MkvEnableTrack(p.h, 0, 1);
    MkvEnableTrack(p.h, 1, 1);
    int count = 0;
    for (;;) {
        uint32_t size, flags;
        uint8_t *data;
        void *bctx;
        uint64_t time, dur;
        int32_t r = MkvGetNextSample(p.h, 0, &data, &bctx, &size, &time, &dur, &flags);
        if (r != 0)
            break;
        count++;
    }
    EXPECT_EQ(count, 120);
    EXPECT_LT(p.host.peak_bytes, (size_t)MKV_MAX_QUEUE_BYTES + (8u << 20));
}

TEST(Interface, MemoryReturnsUnderAllocationFailuresWhileReading) {
    Bytes f = mkv_file({info(), tracks_av(),
                        cluster(0, {simple_block(1, 0, 0x80, frames(30, 1)),
                                    simple_block(2, 0, 0x80, frames(20, 2)),
                                    laced_block(2, 2, {0x01}, frames(10, 4))}),
                        cluster(40, {simple_block(1, 0, 0x00, frames(30, 1))})});
    long total;
    {
        Parsed whole(f);
        read_all(whole);
        total = whole.host.alloc_calls;
    }
    for (long n = 0; n < total; n++) {
        Parsed p(f);
        p.host.fail_alloc_at = n;
        read_all(p);
        // ~Parsed checks that every block went back to the host
    }
}

TEST(Reading, RealMediaBoundsAreChecked) {
    // RealAudio (cook) private data: coded frame size at 24, sub-packet
    // height, frame size and sub-packet size at 40, 42, 44 (big-endian).
    auto ra_private = [](uint32_t coded, uint16_t h, uint16_t f, uint16_t sp) {
        Bytes b(78, 0);
        b[24] = (uint8_t)(coded >> 24);
        b[25] = (uint8_t)(coded >> 16);
        b[26] = (uint8_t)(coded >> 8);
        b[27] = (uint8_t)coded;
        b[40] = (uint8_t)(h >> 8);
        b[41] = (uint8_t)h;
        b[42] = (uint8_t)(f >> 8);
        b[43] = (uint8_t)f;
        b[44] = (uint8_t)(sp >> 8);
        b[45] = (uint8_t)sp;
        return b;
    };
    struct Case {
        const char *name;
        const char *codec;
        Bytes priv;
        size_t frame;
        size_t expect;
    } cases[] = {
        // 28_8: h/2 copies of the coded frame size go to k*c + 2*f*i: with
        // c = 100 and f = 10 the 40-byte buffer would be overrun.
        {"28_8 overrun", "A_REAL/28_8", ra_private(100, 4, 10, 10), 400, 0},
        // cook: sub-packets larger than the frame are refused.
        {"cook sub-packet too large", "A_REAL/COOK", ra_private(10, 2, 10, 20), 40, 0},
        // a sound set-up: h = 2, f = 8, s = 4: every 2 frames the 16-byte
        // buffer is emitted as 4 packets of the block size 4
        {"cook", "A_REAL/COOK", ra_private(8, 2, 8, 4), 8, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes tr = audio_track(1, c.codec, {f8(0xB5, 8000)}, {el(0x63A2, c.priv)});
        Parsed p(mkv_file({info(), el(0x1654AE6B, {tr}),
                           cluster(0, {simple_block(1, 0, 0x80, frames(c.frame, 1)),
                                       simple_block(1, 10, 0x80, frames(c.frame, 2)),
                                       simple_block(1, 20, 0x80, frames(c.frame, 3)),
                                       simple_block(1, 30, 0x80, frames(c.frame, 4))})}));
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(read_all(p).size(), c.expect);
    }
    // RealVideo: a slice count larger than the block would underflow the
    // payload length; such frames are dropped, a sound one is rebuilt.
    Bytes rv = video_track(1, "V_REAL/RV40");
    Bytes bad = cat({Bytes{0xFF}, frames(9, 1)});
    Bytes good = cat({Bytes{0x00}, Bytes{0, 0, 0, 1, 0, 0, 0, 0}, frames(5, 7)});
    Parsed p(
        mkv_file({info(), el(0x1654AE6B, {rv}),
                  cluster(0, {simple_block(1, 0, 0x80, bad), simple_block(1, 40, 0x80, good)})}));
    auto s = read_all(p);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].data.size(), good.size() + 19);
    EXPECT_EQ(Bytes(s[0].data.begin(), s[0].data.begin() + 4),
              (Bytes{0, 0, 0, 5})); // payload length
    EXPECT_EQ(Bytes(s[0].data.begin() + 16, s[0].data.begin() + 20),
              (Bytes{0, 0, 0, 1})); // slice count
}

TEST(Reading, SeededMutationWhileReading) {
    Bytes base = mkv_file(
        {info(), el(0x1654AE6B, {video_track(1, "V_MPEG4/ISO/AVC"), audio_track(2, "A_VORBIS")}),
         cluster(0, {simple_block(1, 0, 0x80, Bytes{0, 0, 0, 3, 0x65, 1, 2}),
                     laced_block(2, 1, {0x02, 0x05, 0x06}, frames(20, 3)),
                     laced_block(2, 3, {0x02, 0x85, 0xC0}, frames(20, 4)),
                     laced_block(2, 2, {0x01}, frames(10, 5))}),
         cluster(40, {el(0xA0, {el(0xA1, Bytes{0x81, 0, 0, 0, 9, 9}), u(0x9B, 10), u(0xFB, 1)})})});
    std::vector<Bytes> seeds = {base};
    if (!fixture_dir().empty())
        seeds.push_back(read_file(fixture("laced_vorbis.mkv")));
    std::mt19937 rng(1214);
    for (const Bytes &seed : seeds) {
        for (int round = 0; round < 250; round++) {
            Bytes m = seed;
            int edits = 1 + (int)(rng() % 6);
            for (int e = 0; e < edits; e++) {
                size_t at = rng() % m.size();
                switch (rng() % 3) {
                case 0:
                    m[at] = (uint8_t)rng();
                    break;
                case 1:
                    m[at] = 0xFF;
                    break;
                case 2:
                    m[at] ^= (uint8_t)(1u << (rng() % 8));
                    break;
                }
            }
            Parsed p(m);
            if (p.result == 0) {
                read_all(p);
                uint64_t t = 1000;
                MkvSeek(p.h, 0, &t, 2);
                read_all(p);
            }
        }
    }
}

namespace {

// One RealVideo frame of one slice: the slice-count byte, the slice table
// (flag word, offset word) and `n` bytes of picture data.
Bytes rv_frame(uint8_t v, size_t n = 3) {
    Bytes f(9 + n, v);
    const uint8_t head[9] = {0x00, 0, 0, 0, 1, 0, 0, 0, 0};
    std::memcpy(f.data(), head, sizeof head);
    return f;
}

// Three RealVideo frames in one fixed-size laced block at `rel` ticks; the
// host is given the first frame of a laced video block only (the others share
// its file position), so the queue is looked at directly for these.
Bytes rv_laced(int16_t rel) {
    Bytes b = ebml_size(1);
    b.insert(b.end(), {(uint8_t)((uint16_t)rel >> 8), (uint8_t)rel, 0x80 | 2 << 1, 0x02});
    return el(0xA3, cat({b, rv_frame(1), rv_frame(2), rv_frame(3)}));
}

Bytes rv_single(int16_t rel, uint8_t v = 9) {
    return simple_block(1, rel, 0x80, rv_frame(v));
}

// Three blocks one tick apart from `rel`.
Bytes rv_run(int16_t rel) {
    return cat(
        {rv_single(rel, 1), rv_single((int16_t)(rel + 1), 2), rv_single((int16_t)(rel + 2), 3)});
}

// A RealVideo track whose default frame duration (1 ns) is below one tick
// (1 ms): the frames of a laced block step one tick apart.
Bytes rv_file(std::initializer_list<Bytes> clusters) {
    return mkv_file(
        {info(), el(0x1654AE6B, {video_track(1, "V_REAL/RV40", {u(0x23E383, 1)})}), cat(clusters)});
}

std::vector<uint64_t> track_times(Parsed &p) {
    MkvEnableTrack(p.h, 0, 1);
    std::vector<uint64_t> times;
    for (int guard = 0; guard < 1000; guard++) {
        SampleOut s;
        if (s.next(p.h, 0) != 0)
            break;
        times.push_back(s.time);
    }
    return times;
}

} // namespace

// Frames one tick apart wait until a frame of another time arrives; then
// their times are spread evenly from the first waiting frame's own time
// towards the new one (step = difference / count, rounded down).
TEST(RealVideoTimes, WaitingFramesAreSpreadTowardsTheNextTime) {
    struct Case {
        const char *name;
        Bytes file;
        uint32_t flags;
        std::vector<uint64_t> ticks;
    } cases[] = {
        {"a run then a later block",
         rv_file({cluster(0, {rv_run(0)}), cluster(90, {rv_single(0)})}),
         0,
         {0, 30, 60, 90}},
        {"step rounded down",
         rv_file({cluster(0, {rv_run(0)}), cluster(100, {rv_single(0)})}),
         0,
         {0, 33, 66, 100}},
        {"marker headers",
         rv_file({cluster(0, {rv_run(0)}), cluster(90, {rv_single(0)})}),
         256,
         {0, 30, 60, 90}},
        {"in one cluster", rv_file({cluster(10, {rv_run(0), rv_single(40)})}), 0, {10, 23, 36, 50}},
        {"two spreads in turn",
         rv_file({cluster(0, {rv_run(0)}), cluster(60, {rv_run(0)}), cluster(200, {rv_single(0)})}),
         0,
         {0, 20, 40, 60, 106, 152, 200}},
        // a time before the waiting frames cannot be spread towards: they keep
        // their own times (an unsigned step would put them far in the future)
        {"a later block of an earlier time",
         rv_file({cluster(100, {rv_run(0)}), cluster(50, {rv_single(0)})}),
         0,
         {100, 101, 102, 50}},
        // no later frame settles the last ones: at the end of the stream they
        // leave with their block times instead of being lost
        {"waiting at the end of the stream", rv_file({cluster(0, {rv_run(0)})}), 0, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> us;
        for (uint64_t t : c.ticks)
            us.push_back(t * 1000); // TimecodeScale 1 ms
        {
            Parsed p(c.file, c.flags);
            ASSERT_EQ(p.result, 0);
            std::vector<uint64_t> got;
            for (const Sample &s : read_all(p))
                got.push_back(s.time);
            EXPECT_EQ(got, us) << "file order";
        }
        {
            Parsed p(c.file, c.flags);
            ASSERT_EQ(p.result, 0);
            EXPECT_EQ(track_times(p), us) << "track order";
        }
    }
}

// The waiting frames stay queued (the head cannot be taken) until a frame of
// another time settles them; emptying or clearing the queue and seeking reset
// the waiting state.
TEST(RealVideoTimes, WaitingStateAndItsReset) {
    Bytes file = rv_file({cluster(0, {rv_laced(0)}), cluster(90, {rv_single(0)})});
    Parsed p(file);
    ASSERT_EQ(p.result, 0);
    MkvEnableTrack(p.h, 0, 1);
    mkv_parser_context *c = p.ctx();
    mkv_track_stream *st = &c->streams[0];
    for (int i = 0; i < 10 && st->queue_count < 3; i++)
        ASSERT_EQ(matroska_parse_cluster(c, 0), 0);
    ASSERT_EQ(st->queue_count, 3);
    ASSERT_EQ(c->end_of_stream, 0);
    EXPECT_EQ(st->rv_first_waiting, 0);
    mkv_packet out{};
    EXPECT_EQ(matroska_dequeue_packet(c, &out, st), -1) << "a waiting frame left the queue";
    EXPECT_EQ(st->queue_count, 3);

    // clearing the queue drops the waiting frames and their state; a seek
    // resets the same state (the seek code clears every queue)
    matroska_clear_queue(c, st->track_number);
    EXPECT_EQ(st->queue_count, 0);
    EXPECT_EQ(st->rv_first_waiting, 0);
    EXPECT_EQ(st->rv_last_timecode, 0u);

    // a seek back to the start reads the same times again; the laced
    // frames, one tick apart, are spread like separate blocks
    for (int i = 0; i < 10 && st->queue_count < 1; i++)
        ASSERT_EQ(matroska_parse_cluster(c, 0), 0);
    ASSERT_EQ(st->queue_count, 1); // the frame at 90 waits
    EXPECT_EQ(st->rv_last_timecode, 90u);
    ASSERT_EQ(matroska_file_seek(c, 0, 2, 1), 0);
    EXPECT_EQ(st->queue_count, 0);
    EXPECT_EQ(st->rv_first_waiting, 0);
    EXPECT_EQ(st->rv_last_timecode, 0u);
    std::vector<uint64_t> got;
    for (int guard = 0; guard < 100; guard++) {
        mkv_packet q{};
        if (matroska_get_packet(c, &q, 1) != 0)
            break;
        got.push_back(q.timecode);
        matroska_free_packet(c, &q);
        if (got.size() == 1) { // the queue holds the rest, already settled
            EXPECT_EQ(st->queue_count, 3);
            EXPECT_EQ(st->rv_first_waiting, 2) << "settled frames must not wait";
        }
    }
    EXPECT_EQ(got, (std::vector<uint64_t>{0, 30, 60, 90}));
    // the queue emptied: nothing waits, nothing is remembered
    EXPECT_EQ(st->queue_count, 0);
    EXPECT_EQ(st->rv_first_waiting, 0);
    EXPECT_EQ(st->rv_last_timecode, 0u);
}
