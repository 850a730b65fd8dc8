// Chapters, attachments and tags, and the metadata queries.
#include <gtest/gtest.h>

#include <cstring>

#include "ebml_writer.h"
#include "parsed.h"

namespace {

// The queries take zero-based indexes: 0 is the video track, 1 the audio track numbered 2.
Bytes base_tracks() {
    return el(0x1654AE6B, {video_track(1, "V_VP8"), audio_track(2, "A_OPUS")});
}
// Opening fails on a file without a cluster, so each file here carries one.
Bytes one_cluster() {
    return cluster(0, {simple_block(1, 0, 0x80, Bytes(8, 0))});
}

// Builds one tag with its level and any further target elements in the same Targets element; an
// empty list leaves the tag untargeted.
Bytes tag(uint64_t level, std::initializer_list<Bytes> targets, const std::string &name,
          const std::string &value) {
    return el(0x7373, {el(0x63C0, cat({u(0x68CA, level), cat(targets)})),
                       el(0x67C8, {s(0x45A3, name), s(0x4487, value)})});
}

std::string meta(Parsed &p, uint32_t id) {
    uint32_t type = 99;
    const void *v = nullptr;
    int32_t n = -1;
    EXPECT_EQ(MkvGetMetaData(p.h, id, &type, &v, &n), 0);
    return v ? std::string((const char *)v, (size_t)n) : std::string("<none>");
}

} // namespace

// Checks which source wins. A level 30 TITLE names the track and a level 50 TITLE stands in for
// the album, but an ALBUM tag beats the latter and the title in Info beats the former.
TEST(Metadata, TitleLevelsAndAlbum) {
    Bytes tags = el(0x1254C367, {tag(30, {}, "TITLE", "Track"), tag(50, {}, "TITLE", "Album")});
    Parsed p(mkv_file({info(), base_tracks(), tags, one_cluster()}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(meta(p, 0), "Track");
    EXPECT_EQ(meta(p, 8), "Album");
    Bytes tags2 = el(0x1254C367, {tag(30, {}, "TITLE", "Track"), tag(50, {}, "TITLE", "Album"),
                                  tag(50, {}, "ALBUM", "Real Album")});
    Parsed q(mkv_file({info(1000, 1000000, "Info Title"), base_tracks(), tags2, one_cluster()}));
    EXPECT_EQ(meta(q, 8), "Real Album");
    EXPECT_EQ(meta(q, 0), "Info Title");
    EXPECT_EQ(meta(q, 21), "writer app");
    EXPECT_EQ(meta(q, 36), "<none>");
    EXPECT_EQ(meta(q, 41), "<none>");
}

TEST(Metadata, TrackTargetsAndNames) {
    // Track 2's UID is 2002 (see audio_track).
    Bytes tags =
        el(0x1254C367,
           {tag(50, {u(0x63C5, 2002)}, "BPS", "128000"), tag(50, {}, "BPSX", "64000"),
            el(0x7373, {el(0x67C8, {s(0x45A3, std::string(600, 'D')), s(0x4487, "x")}),
                        el(0x67C8, {s(0x45A3, "COMMENTS"), s(0x45A3, "DATE"), s(0x4487, "c")})})});
    Parsed p(mkv_file({info(), base_tracks(), tags, one_cluster()}));
    ASSERT_EQ(p.result, 0);
    uint32_t rate = 0;
    // Index 1 is the track with UID 2002, so its targeted BPS value is taken and not the
    // untargeted 64000.
    EXPECT_EQ(MkvGetBitRate(p.h, 1, &rate), 0);
    EXPECT_EQ(rate, 128000u);
    // For track 1 the tag of track 2 does not qualify; the untargeted
    // "BPSX" does (names are prefixes).
    EXPECT_EQ(MkvGetBitRate(p.h, 0, &rate), 0);
    EXPECT_EQ(rate, 64000u);
    EXPECT_EQ(meta(p, 5), "c");      // "COMMENT" finds "COMMENTS"
    EXPECT_EQ(meta(p, 6), "<none>"); // only the first TagName is compared
    int32_t len;
    const char *text;
    // The 600-character name begins with "DDD" and would match as a prefix, yet nothing is found:
    // a name that long does not take part in the search.
    EXPECT_EQ(matroska_find_simple_tag(p.ctx(), 0, 0, "DDD", &len, &text), -1);
}

TEST(Metadata, AttachmentsAndArtwork) {
    Bytes png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    Bytes att = el(0x1941A469, {el(0x61A7, {s(0x466E, "cover.png"), s(0x4660, "image/png"),
                                            el(0x465C, png), u(0x46AE, 7)})});
    // A FileData outside an AttachedFile is skipped.
    Bytes stray = el(0x1941A469, {el(0x465C, png)});
    Parsed p(mkv_file({info(), base_tracks(), stray, att, one_cluster()}));
    ASSERT_EQ(p.result, 0);
    uint32_t type;
    const void *v;
    int32_t n;
    ASSERT_EQ(MkvGetMetaData(p.h, 11, &type, &v, &n), 0);
    // The type follows the attachment's MIME type: 6 for image/png here, 5 for image/jpeg below.
    EXPECT_EQ(type, 6u);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(Bytes((const uint8_t *)v, (const uint8_t *)v + n), png);

    // 20 MiB of data: the size is reported, the data is not loaded.
    Bytes big =
        el(0x1941A469, {el(0x61A7, {s(0x4660, "image/jpeg"), el(0x465C, Bytes(20u << 20, 0))})});
    Parsed q(mkv_file({info(), base_tracks(), big, one_cluster()}));
    ASSERT_EQ(q.result, 0);
    ASSERT_EQ(MkvGetMetaData(q.h, 11, &type, &v, &n), 0);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(n, 20 << 20);
    // A caller has to test the pointer and not just the size: n is 20971520 here although there is
    // nothing to read.
    EXPECT_EQ(v, nullptr);
    // Staying under 1 MiB in total proves that the 20 MiB were not held even for a moment.
    EXPECT_LT(q.host.peak_bytes, 1u << 20);
}

// Times are written in nanoseconds and come back in milliseconds, so 5000000000 reads as 5000. The
// closing second query matters through the allocation check made when the Parsed object goes away.
TEST(Metadata, ChapterMenu) {
    auto atom = [](uint64_t uid, uint64_t start_ns, uint64_t end_ns, const char *name) {
        // A null name leaves out the whole display element, giving a chapter without a title.
        Bytes d = name ? el(0x80, {s(0x85, name), s(0x437C, "eng")}) : Bytes{};
        return el(0xB6, cat({u(0x73C4, uid), u(0x91, start_ns), u(0x92, end_ns), d}));
    };
    Bytes chapters =
        el(0x1043A770, {el(0x45B9, {u(0x45BC, 77), u(0x45DB, 1), atom(1, 0, 5000000000ull, "One"),
                                    atom(2, 5000000000ull, 6000000000ull, nullptr),
                                    atom(3, 6000000000ull, 7000000000ull, "Three")})});
    Parsed p(mkv_file({info(), base_tracks(), chapters, one_cluster()}));
    ASSERT_EQ(p.result, 0);
    uint32_t type;
    const void *v;
    int32_t n;
    ASSERT_EQ(MkvGetMetaData(p.h, 26, &type, &v, &n), 0);
    ASSERT_EQ(n, 24);
    // The value is a structure and not text, hence the size check before the cast.
    const mkv_chapter_menu *m = (const mkv_chapter_menu *)v;
    EXPECT_EQ(m->edition_uid, 77u);
    EXPECT_EQ(m->edition_default, 1u);
    ASSERT_EQ(m->count, 3u);
    EXPECT_EQ(m->entries[0].end, 5000u);
    EXPECT_EQ(m->entries[1].start, 5000u);
    EXPECT_EQ(m->entries[1].title_length, 0);
    // A missing title is a null pointer, not an empty string, so it must not be printed or copied
    // unchecked.
    EXPECT_EQ(m->entries[1].title, nullptr);
    // The text is taken by its stored length, without relying on a terminating zero.
    EXPECT_EQ(std::string(m->entries[2].title, (size_t)m->entries[2].title_length), "Three");
    // The menu is rebuilt on every query without leaking the previous one.
    ASSERT_EQ(MkvGetMetaData(p.h, 26, &type, &v, &n), 0);
}
