// Bad input: truncation, sizes past their parent, deep nesting, sizes meant
// to force huge allocations, allocation failures and a seeded mutation run.
// Run under `make test-asan` these also catch overreads.
#include <gtest/gtest.h>

#include <random>

#include "ebml_writer.h"
#include "parsed.h"

namespace {

// Builds the well-formed input that the truncation, allocation failure and mutation tests all
// damage. It holds tags, chapters, an attachment, an encoding with a nested key ID and two tracks
// with blocks, so a cut or a flipped byte can land in many different element types.
Bytes sample_file() {
    Bytes tags = el(0x1254C367, {el(0x7373, {el(0x63C0, {u(0x68CA, 50)}),
                                             el(0x67C8, {s(0x45A3, "TITLE"), s(0x4487, "t")})})});
    Bytes chapters = el(
        0x1043A770, {el(0x45B9, {el(0xB6, {u(0x73C4, 1), u(0x91, 0), el(0x80, {s(0x85, "c")})})})});
    Bytes att = el(0x1941A469, {el(0x61A7, {s(0x4660, "image/png"), el(0x465C, Bytes(10, 1))})});
    Bytes avc = {1, 0x64, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68};
    Bytes enc = el(
        0x6D80, {el(0x6240, {u(0x5034, 0), el(0x5034, {u(0x4254, 3), el(0x4255, Bytes{0, 0})})})});
    return mkv_file({info(),
                     el(0x1654AE6B, {video_track(1, "V_MPEG4/ISO/AVC", {el(0x63A2, avc), enc}),
                                     audio_track(2, "A_AAC", {f8(0xB5, 48000), u(0x9F, 2)})}),
                     tags, chapters, att,
                     cluster(0, {simple_block(1, 0, 0x80, Bytes(30, 5)),
                                 simple_block(2, 0, 0x80, Bytes(10, 6))})});
}

// Drives the query calls on whatever was parsed and ignores their results, since damaged input may
// rightly give any answer. The check is only that each call returns without a crash or a sanitizer
// report.
void open_and_query(const Bytes &f) {
    Parsed p(f);
    if (!p.h)
        return;
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    // Runs one index past the last track, so the out-of-range case is queried too; with no tracks,
    // index 0 is still tried once.
    for (int32_t i = 0; i < n + 1; i++) {
        uint8_t *d;
        uint32_t sz, a, b, c;
        MkvGetCodecSpecificInfo(p.h, (uint32_t)i, &d, &sz);
        MkvGetTrackType(p.h, (uint32_t)i, &a, &b, &c);
        MkvGetBitRate(p.h, (uint32_t)i, &a);
        MkvGetVideoFrameRate(p.h, (uint32_t)i, &a, &b);
    }
    uint32_t type;
    const void *v;
    int32_t sz;
    for (uint32_t id : {0u, 8u, 11u, 21u, 26u})
        MkvGetMetaData(p.h, id, &type, &v, &sz);
    uint64_t us;
    MkvGetMovieDuration(p.h, &us);
}

} // namespace

TEST(Robustness, TruncatedAtEveryOffset) {
    Bytes f = sample_file();
    {
        Parsed whole(f);
        // The uncut file must open, otherwise a parser that rejected everything would pass the
        // loop below.
        ASSERT_EQ(whole.result, 0);
    }
    for (size_t len = 0; len < f.size(); len++) {
        Bytes t(f.begin(), f.begin() + (long)len);
        Parsed p(t);
        // Both results are allowed because a late cut can leave enough to open the file; anything
        // else is a failure.
        EXPECT_TRUE(p.result == 0 || p.result == -120) << len;
        EXPECT_LE(p.host.furthest, t.size());
    }
}

TEST(Robustness, SizesPastTheirParent) {
    // A TrackEntry child that claims more bytes than the entry holds ends the
    // entry; the Tracks element claiming past the Segment ends the walk.
    Bytes bad_child = el(
        0xAE, cat({u(0xD7, 1), u(0x83, 1), s(0x86, "V_VP8"), el_sized(0x63A2, 1000, Bytes(4, 0))}));
    Bytes f = mkv_file(
        {info(), el(0x1654AE6B, {bad_child}), cluster(0, {simple_block(1, 0, 0x80, Bytes(4, 0))})});
    Parsed p(f);
    EXPECT_EQ(p.result, 0);
    // The child claims 1000 bytes but carries 4, so its data must not be recorded even though the
    // file still opens.
    EXPECT_EQ(p.ctx()->tracks[0].codec_private_size, 0u);

    Bytes g = cat(
        {ebml_header(), el(0x18538067, cat({info(), el_sized(0x1654AE6B, 100000, Bytes(10, 0))}))});
    Parsed q(g);
    EXPECT_EQ(q.result, -120);
}

TEST(Robustness, DeepNestingIsBounded) {
    // ContentEncoding inside ContentEncoding, 5000 deep, and the same for
    // Seek inside Seek: recursion stops at a fixed depth.
    Bytes inner = u(0x5033, 0);
    // Wraps from the inside out: each pass makes the previous buffer the payload of one more
    // element.
    for (int i = 0; i < 5000; i++)
        inner = el(0x6240, inner);
    Bytes seek = u(0x53AC, 1);
    for (int i = 0; i < 5000; i++)
        seek = el(0x4DBB, seek);
    Bytes f = mkv_file({el(0x114D9B74, seek), info(),
                        el(0x1654AE6B, {video_track(1, "V_VP8", {el(0x6D80, inner)})}),
                        cluster(0, {simple_block(1, 0, 0x80, Bytes(4, 0))})});
    Parsed p(f);
    EXPECT_EQ(p.result, 0);
    // One entry may be added per level before the limit stops the descent, so the count stays near
    // the limit instead of 5000.
    EXPECT_LE(p.ctx()->tracks[0].encoding_count, MKV_MAX_DEPTH + 1);
    EXPECT_LE(p.ctx()->seek_count, MKV_MAX_DEPTH + 1);
}

TEST(Robustness, HugeSizesAreCappedByTheFile) {
    // CodecPrivate, key ID and attachment sizes that claim gigabytes inside an
    // unknown-size parent: nothing that large is asked of the host.
    Bytes cp = el_sized(0x63A2, 0xFFFFFFF0ull, Bytes(8, 0));
    Bytes key = el(
        0x6D80,
        {el(0x6240, {el(0x5035, {u(0x47E1, 5), el_sized(0x47E2, 0x7FFFFFFFull, Bytes(8, 0))})})});
    // Tracks and its entry have unknown size, so no parent bounds the CodecPrivate claim of almost
    // 4 GiB; only the file's length can.
    Bytes tr = cat({ebml_id(0x1654AE6B), ebml_size(UNKNOWN),
                    cat({ebml_id(0xAE), ebml_size(UNKNOWN), u(0xD7, 1), u(0x83, 2),
                         s(0x86, "A_MS/ACM"), key, cp})});
    Bytes f = cat({ebml_header(), ebml_id(0x18538067), ebml_size(UNKNOWN), info(), tr});
    Parsed p(f);
    // The parse result is left unchecked, as only the peak of 1 MiB matters here.
    EXPECT_LT(p.host.peak_bytes, 1u << 20);
}

TEST(Robustness, AllocationFailuresNeverLeak) {
    Bytes f = sample_file();
    long total;
    {
        Parsed whole(f);
        // A run without failures counts the allocations made while opening, which gives the range
        // of n below.
        total = whole.host.alloc_calls;
    }
    // Without this a count of zero would skip the loop and the test would pass having tried
    // nothing.
    ASSERT_GT(total, 10);
    for (long n = 0; n < total; n++) {
        for (bool all : {false, true}) {
            TestHost host;
            host.file = f;
            host.fail_alloc_at = n;
            host.fail_all_after = all;
            MkvParserHandle h = nullptr;
            int32_t r = host.create(&h);
            EXPECT_TRUE(r == 0 || r == -120 || r == -6) << n;
            // Tests the handle, not r, so whatever create handed back is used and then deleted.
            if (h) {
                int32_t tracks;
                MkvGetNumTracks(h, &tracks);
                uint32_t type;
                const void *v;
                int32_t sz;
                MkvGetMetaData(h, 26, &type, &v, &sz);
                MkvDeleteParser(h);
            }
            // Also holds when create gave no handle: it must then have released its earlier blocks
            // itself.
            EXPECT_TRUE(host.blocks.empty()) << "allocation " << n << " failing left blocks";
            EXPECT_EQ(host.opens, host.closes);
        }
    }
}

TEST(Robustness, SeededMutation) {
    Bytes f = sample_file();
    // A fixed seed repeats the same 3000 inputs on each run. Adding or removing an rng call
    // changes the inputs that follow it.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 3000; round++) {
        Bytes m = f;
        int edits = 1 + (int)(rng() % 8);
        for (int e = 0; e < edits; e++) {
            size_t at = rng() % m.size();
            switch (rng() % 4) {
            case 0:
                m[at] = (uint8_t)rng();
                break;
            case 1:
                // As a one-byte EBML size, 0xFF means unknown size.
                m[at] = 0xFF;
                break;
            case 2:
                m[at] ^= (uint8_t)(1u << (rng() % 8));
                break;
            case 3:
                // Keeps at least one byte: at can be 0, and the next edit would then take rng()
                // modulo an empty size. Since at is below the current size, this never grows the
                // file.
                m.resize(std::max<size_t>(at, 1));
                break;
            }
        }
        open_and_query(m);
    }
}
