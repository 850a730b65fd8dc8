// EBML header, Segment walk, SeekHead and Info, on files written by the
// test's own EBML writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ebml_writer.h"
#include "parsed.h"

namespace {

Bytes tracks1() {
    return el(0x1654AE6B, {video_track(1, "V_VP8")});
}
Bytes cluster1() {
    return cluster(0, {simple_block(1, 0, 0x80, Bytes(20, 1))});
}

} // namespace

TEST(FileHeader, DocTypes) {
    struct Case {
        std::string doctype;
        int32_t result;
    } cases[] = {{"matroska", 0}, {"webm", 0},        {"matroskax", -120},
                 {"webm2", -120}, {"Matroska", -120}, {"", -120}};
    for (const Case &c : cases) {
        Parsed p(mkv_file({info(), tracks1(), cluster1()}, c.doctype));
        EXPECT_EQ(p.result, c.result) << c.doctype;
    }
    // A missing DocType fails too.
    Bytes no_doctype =
        cat({el(0x1A45DFA3, {u(0x4286, 1)}), el(0x18538067, cat({info(), tracks1(), cluster1()}))});
    Parsed p(no_doctype);
    EXPECT_EQ(p.result, -120);
}

TEST(FileHeader, HeaderLimits) {
    struct Case {
        Bytes extra;
        int32_t result;
    } cases[] = {
        {u(0x42F3, 9), -120}, {u(0x42F2, 5), -120}, {u(0x4286, 2), -120}, {u(0x42F3, 8), 0}};
    for (const Case &c : cases) {
        Bytes f = cat({ebml_header("matroska", {c.extra}),
                       el(0x18538067, cat({info(), tracks1(), cluster1()}))});
        Parsed p(f);
        EXPECT_EQ(p.result, c.result);
    }
}

TEST(FileHeader, VoidBeforeSegmentFails) {
    Bytes f = cat({ebml_header(), el(0xEC, Bytes(4, 0)),
                   el(0x18538067, cat({info(), tracks1(), cluster1()}))});
    Parsed p(f);
    EXPECT_EQ(p.result, -120);
    EXPECT_NE(p.h, nullptr); // the handle is returned all the same
}

TEST(FileHeader, NoClusterFails) {
    Parsed p(mkv_file({info(), tracks1()}));
    EXPECT_EQ(p.result, -120);
}

TEST(FileHeader, InfoValues) {
    Parsed p(mkv_file({info(12.7, 1000000, std::string(511, 'T')), tracks1(), cluster1()}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.ctx()->movie_duration_us, 12000u);
    EXPECT_EQ(p.ctx()->title.length, 511);
    EXPECT_STREQ(p.ctx()->writing_app.text, "writer app");
    Parsed q(mkv_file({info(12.7, 1000000, std::string(512, 'T')), tracks1(), cluster1()}));
    EXPECT_EQ(q.ctx()->title.length, 0);
}

TEST(FileHeader, OpenStopsAtFirstClusterWhenHeaderComplete) {
    Bytes big_clusters;
    for (int i = 0; i < 20; i++)
        big_clusters = cat(
            {big_clusters, cluster((uint64_t)i * 10, {simple_block(1, 0, 0x80, Bytes(10000, 2))})});
    Bytes seekhead = el(0x114D9B74, {el(0x4DBB, {el(0x53AB, ebml_id(0x1549A966)), u(0x53AC, 0)})});
    Bytes f = mkv_file({seekhead, info(), tracks1(), big_clusters});
    Parsed p(f);
    ASSERT_EQ(p.result, 0);
    EXPECT_LT(p.host.furthest, 2u * 32768u); // never read past the first cluster's page
    EXPECT_NE(p.ctx()->first_cluster_position, 0u);
    // Without a SeekHead every top-level element is walked.
    Parsed q(mkv_file({info(), tracks1(), big_clusters}));
    ASSERT_EQ(q.result, 0);
    EXPECT_EQ(q.host.furthest, q.host.file.size());
}

TEST(FileHeader, SeekHeadTargetsAfterClusters) {
    // Tags after the clusters are found through the SeekHead. SeekPosition
    // is relative to the Segment data start; fill it in after layout.
    Bytes tags =
        el(0x1254C367, {el(0x7373, {el(0x67C8, {s(0x45A3, "GENRE"), s(0x4487, "Rock")})})});
    Bytes body = cat({info(), tracks1(), cluster1()});
    auto make = [&](uint64_t pos) {
        Bytes sh = el(0x114D9B74, {el(0x4DBB, {el(0x53AB, ebml_id(0x1254C367)),
                                               el(0x53AC, {{0, 0, 0, 0, 0, 0, 0, 0}})})});
        // patch the 8-byte position in place
        for (int i = 0; i < 8; i++)
            sh[sh.size() - 8 + (size_t)i] = (uint8_t)(pos >> (56 - 8 * i));
        return sh;
    };
    Bytes sh = make(0);
    uint64_t tags_rel = sh.size() + body.size();
    Parsed p(mkv_file({make(tags_rel), body, tags}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.ctx()->tag_count, 1);
    uint32_t type;
    const void *v;
    int32_t n;
    EXPECT_EQ(MkvGetMetaData(p.h, 2, &type, &v, &n), 0);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string((const char *)v, 4), "Rock");
}

TEST(FileHeader, SeekHeadThatPointsAtItselfOrLoops) {
    Bytes body = cat({info(), tracks1(), cluster1()});
    // SeekHead 1 points (as "Info") at SeekHead 2 which points back at 1 and
    // at itself; both sit after the clusters.
    auto seek = [](uint64_t id, uint64_t pos) {
        Bytes b = el(0x4DBB, {el(0x53AB, ebml_id(id)), el(0x53AC, {{0, 0, 0, 0, 0, 0, 0, 0}})});
        for (int i = 0; i < 8; i++)
            b[b.size() - 8 + (size_t)i] = (uint8_t)(pos >> (56 - 8 * i));
        return b;
    };
    size_t sh_len = el(0x114D9B74, {seek(0x1549A966, 0)}).size();
    uint64_t a = sh_len + body.size(); // second SeekHead, relative
    size_t sh2_len = el(0x114D9B74, {seek(0x1549A966, 0), seek(0x1254C367, 0)}).size();
    Bytes sh1 = el(0x114D9B74, {seek(0x1549A966, a)});
    Bytes sh2 = el(0x114D9B74, {seek(0x1549A966, a), seek(0x1254C367, a + 0)});
    ASSERT_EQ(sh2.size(), sh2_len);
    Bytes f = mkv_file({sh1, body, sh2});
    Parsed p(f);
    EXPECT_EQ(p.result, 0);
    EXPECT_LE(p.ctx()->seek_count, MKV_MAX_SEEK_ENTRIES);
}

TEST(FileHeader, TwoSegmentsKeepTheFirstAtOpen) {
    Bytes seg1 = el(0x18538067, cat({info(), tracks1(), cluster1()}));
    Bytes seg2 =
        el(0x18538067, cat({info(), el(0x1654AE6B, {audio_track(1, "A_OPUS")}), cluster1()}));
    Parsed p(cat({ebml_header(), seg1, seg2}));
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.ctx()->stream_count, 1);
    EXPECT_EQ(p.ctx()->streams[0].media_type, 1);
}

TEST(FileHeader, DurationsOutOfIntegerRangeAreClamped) {
    // Duration is a float of the file: infinities, NaN and values past the
    // 64-bit range must not reach a float-to-integer conversion unchecked.
    const double inf = std::numeric_limits<double>::infinity();
    const uint64_t max_us = UINT64_MAX / 1000; // ticks × scale clamped, then to microseconds
    struct Case {
        const char *name;
        double ticks;
        uint64_t scale;
        uint64_t movie_us, track_us;
    } cases[] = {
        {"30 s", 30000.0, 1000000, 30000000, 30000000},
        {"infinite", inf, 1000000, max_us, max_us},
        {"negative infinite", -inf, 1000000, 0, 0},
        {"NaN", std::nan(""), 1000000, 0, 0},
        {"beyond float", 1e300, 1000000, max_us, max_us},
        {"beyond 64 bits", 1e19, 1000000, max_us, max_us},
        {"negative", -5.0, 1000000, 0, 0},
        {"infinite, scale 0", inf, 0, UINT64_MAX, UINT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(mkv_file({info(c.ticks, c.scale), tracks1(), cluster1()}));
        ASSERT_EQ(p.result, 0);
        uint64_t us = 1;
        EXPECT_EQ(MkvGetMovieDuration(p.h, &us), 0);
        EXPECT_EQ(us, c.movie_us);
        EXPECT_EQ(MkvGetTrackDuration(p.h, 0, &us), 0);
        EXPECT_EQ(us, c.track_us);
        int32_t seekable = -1;
        EXPECT_EQ(MkvIsSeekable(p.h, &seekable), 0);
        // no Cues, a video track: seekable only for a duration of 1 s to 10 min
        EXPECT_EQ(seekable, c.movie_us > 1000000 && c.movie_us < 600000000 ? 1 : 0);
    }
}
