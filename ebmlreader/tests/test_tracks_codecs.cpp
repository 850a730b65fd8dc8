// Track entries, content encodings and codec configuration, on files
// written by the test's EBML writer.
#include <gtest/gtest.h>

#include <cstring>

#include "ebml_writer.h"
#include "parsed.h"

namespace {

// The smallest media part the tests use: one cluster at time 0 holding a single 8-byte block, with
// 0x80 as the key frame flag. The track argument must be a TrackNumber from the file, not an
// index.
Bytes one_cluster(int track = 1) {
    return cluster(0, {simple_block(track, 0, 0x80, Bytes(8, 0))});
}

// Turns a null data pointer into empty Bytes, so a track without codec data compares equal to {}.
Bytes codec_data(Parsed &p, uint32_t track) {
    uint8_t *d = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(MkvGetCodecSpecificInfo(p.h, track, &d, &n), 0);
    return d ? Bytes(d, d + n) : Bytes{};
}

// Builds an avcC record with one SPS and any number of PPS, each behind a 16-bit big-endian
// length. The SPS bytes count up from 0x67 and the PPS bytes from 0x68, so misplaced copies show.
// With avcc(20, {4, 4}) the SPS fills offsets 8 to 27 and the PPS count 2 sits at 28.
Bytes avcc(size_t sps_len, std::initializer_list<size_t> pps_lens) {
    Bytes b = {1, 0x64, 0, 0x1E, 0xFF, 0xE1, (uint8_t)(sps_len >> 8), (uint8_t)sps_len};
    for (size_t i = 0; i < sps_len; i++)
        b.push_back((uint8_t)(0x67 + i));
    b.push_back((uint8_t)pps_lens.size());
    for (size_t l : pps_lens) {
        b.push_back((uint8_t)(l >> 8));
        b.push_back((uint8_t)l);
        for (size_t i = 0; i < l; i++)
            b.push_back((uint8_t)(0x68 + i));
    }
    return b;
}

} // namespace

TEST(Tracks, FileTrackNumbersAreKept) {
    // Blocks name tracks by the file's TrackNumber, so a file numbering its
    // tracks 5 and 9 still matches its blocks; the host's index follows the
    // TrackEntry order.
    Bytes f = mkv_file({info(), el(0x1654AE6B, {video_track(5, "V_VP8"), audio_track(9, "A_OPUS")}),
                        one_cluster(5)});
    Parsed p(f);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.ctx()->tracks[0].number, 5);
    EXPECT_EQ(p.ctx()->tracks[1].number, 9);
    EXPECT_EQ(matroska_find_track_by_num(p.ctx(), 9), &p.ctx()->tracks[1]);
    // 1 is a valid index here but no TrackNumber, so a lookup that mixed the two up would find a
    // track.
    EXPECT_EQ(matroska_find_track_by_num(p.ctx(), 1), nullptr);
    uint32_t media, codec, sub;
    EXPECT_EQ(MkvGetTrackType(p.h, 1, &media, &codec, &sub), 0);
    EXPECT_EQ(media, 2u);
    EXPECT_EQ(p.ctx()->streams[1].track_number, 9);
}

TEST(Tracks, NinthEntryGrowsTheArray) {
    Bytes entries;
    // Each entry carries its own position as Channels (0x9F), so a lost, repeated or swapped entry
    // shows as a wrong count below: tracks[8] must report 9.
    for (int i = 1; i <= 9; i++)
        entries = cat({entries, audio_track(i, "A_OPUS", {u(0x9F, (uint64_t)i)})});
    Parsed p(mkv_file({info(), el(0x1654AE6B, entries), one_cluster()}));
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.ctx()->track_count, 9);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(p.ctx()->tracks[i].channels, (uint32_t)i + 1);
    int32_t n;
    MkvGetNumTracks(p.h, &n);
    EXPECT_EQ(n, 9);
}

TEST(Tracks, DefaultsAndPlacement) {
    // CodecPrivate first in its entry; no Language; Audio without values;
    // Colour without Primaries.
    Bytes cp = Bytes{0x11, 0x90};
    Bytes audio =
        el(0xAE, {el(0x63A2, cp), u(0xD7, 1), u(0x83, 2), s(0x86, "A_AAC"), el(0xE1, Bytes{})});
    Bytes video = video_track(
        2, "V_VP9",
        {el(0xE0, {u(0xB0, 16), u(0xBA, 16), el(0x55B0, {u(0x55B9, 2), u(0x55BC, 1000)})})});
    Parsed p(mkv_file({info(), el(0x1654AE6B, {audio, video}), one_cluster()}));
    ASSERT_EQ(p.result, 0);
    uint8_t lang[3];
    EXPECT_EQ(MkvGetLanguage(p.h, 0, lang), 0);
    EXPECT_EQ(std::string((char *)lang, 3), "eng");
    uint32_t v;
    // The default 8000 Hz gives way to the AudioSpecificConfig's rate (index 3).
    MkvGetAudioSampleRate(p.h, 0, &v);
    EXPECT_EQ(v, 48000u);
    MkvGetAudioNumChannels(p.h, 0, &v);
    // The config bytes 0x11 0x90 read 00010 0011 0010 000: object type 2, rate index 3, channel
    // field 2. The reported count still is 1, the element's default, so only the rate is taken
    // from the config.
    EXPECT_EQ(v, 1u);
    MkvGetAudioBitsPerSample(p.h, 0, &v);
    EXPECT_EQ(v, 16u);
    EXPECT_EQ(codec_data(p, 0), cp);
    int32_t prim, trc, mat, full;
    EXPECT_EQ(MkvGetVideoColorInfo(p.h, 1, &prim, &trc, &mat, &full), 0);
    // 2 is the "unspecified" code point, which stands in for the missing Primaries and matrix
    // elements.
    EXPECT_EQ(prim, 2);
    EXPECT_EQ(mat, 2);
    // The file's Range element (0x55B9) holds 2, full range; the host gets that as a flag of 1.
    EXPECT_EQ(full, 1);
    MkvVideoHDRColorInfo hdr;
    EXPECT_EQ(MkvGetVideoHDRColorInfo(p.h, 1, &hdr), 0);
    EXPECT_EQ(hdr.max_cll, 1000u);
    EXPECT_EQ(hdr.has_mastering, 0u);
    // Track 0 is audio and has no Colour element, so the query reports an error instead of
    // defaults.
    EXPECT_EQ(MkvGetVideoColorInfo(p.h, 0, &prim, &trc, &mat, &full), -20);
}

// The bytes stored as ContentEncKeyID (0x47E2) must come out unchanged by two routes, the internal
// lookup and the host's extended tag list. The nesting is ContentEncodings, ContentEncoding,
// ContentEncryption; 0x5033 set to 1 marks the encoding as encryption.
TEST(Tracks, CryptoKeyBecomesExtendedTag) {
    Bytes key(16);
    for (int i = 0; i < 16; i++)
        key[(size_t)i] = (uint8_t)(0xA0 + i);
    Bytes enc =
        el(0x6D80, {el(0x6240, {u(0x5033, 1), el(0x5035, {u(0x47E1, 5), el(0x47E2, key)})})});
    Parsed p(mkv_file({info(), el(0x1654AE6B, {video_track(1, "V_VP8", {enc})}), one_cluster()}));
    ASSERT_EQ(p.result, 0);
    uint32_t size;
    uint8_t *data;
    ASSERT_EQ(matroska_get_track_crypto_key(p.ctx(), &p.ctx()->tracks[0], &size, &data), 0);
    EXPECT_EQ(Bytes(data, data + size), key);
    MkvTrackExtTagList *list;
    ASSERT_EQ(MkvGetTrackExtTag(p.h, 0, &list), 0);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->first->size, 16u);
    EXPECT_EQ(Bytes(list->first->value, list->first->value + 16), key);
    EXPECT_EQ(MkvGetTrackExtTag(p.h, 5, &list), -20);
}

TEST(Codecs, CodecDataAndIds) {
    // Xiph lacing: the first byte is the packet count less one, then come the sizes of all packets
    // but the last, whose size is whatever remains. Here 0x1E is 30 and 0x4F is 79, which leaves
    // 40 for the third; the parser has to drop these 3 bytes.
    Bytes xiph_short = cat({Bytes{0x02, 0x1E, 0x4F}, Bytes(30, 1), Bytes(0x4F, 2), Bytes(40, 3)});
    // Comment header of 300 bytes: its lace size is written 0xFF 0x2D.
    Bytes xiph_long =
        cat({Bytes{0x02, 0x1E, 0xFF, 0x2D}, Bytes(30, 1), Bytes(300, 2), Bytes(40, 3)});
    // A 40-byte BITMAPINFOHEADER has its FourCC at offset 16, and whatever follows the 40 bytes is
    // codec data. So bih_extra yields {9, 9, 9}, while bih_unknown yields nothing.
    Bytes bih(40, 0);
    std::memcpy(bih.data() + 16, "xvid", 4);
    Bytes bih_unknown = bih;
    std::memcpy(bih_unknown.data() + 16, "ABCD", 4);
    Bytes bih_extra = cat({bih, Bytes{9, 9, 9}});
    Bytes avc = avcc(20, {4, 4});
    // Tracks without CodecPrivate can still have codec data, built from the CodecID and the audio
    // elements. For "aac plain", 0x22 0x08 reads 00100 0100 0001 000: object type 4, rate index 4
    // (44100 Hz), one channel.
    struct Case {
        const char *name;
        Bytes track;
        // Only "avc length prefixed" sets this: with 4 the avcC record is handed over as stored,
        // with 0 it is rewritten with start codes.
        uint32_t flags;
        // 0 means the CodecID was not recognised. "S_TEXT/UTF8x" expects it because a known name
        // followed by extra characters must not match. For PCM the bit depth picks the id: 24
        // gives 3, 16 gives 2.
        int codec_id;
        // For "aac sbr", 0x13 0x10 gives object type 2, rate index 6 (24000 Hz) and two channels.
        // Then 0x56 0xE5 0x98 adds the sync code 0x2B7, object type 5, the SBR flag and rate index
        // 3 (48000 Hz).
        Bytes data; // expected codec data
    } cases[] = {
        {"aac sbr",
         audio_track(1, "A_AAC/MPEG4/LC/SBR", {f8(0xB5, 24000), f8(0x78B5, 48000), u(0x9F, 2)}),
         0,
         12,
         {0x13, 0x10, 0x56, 0xE5, 0x98}},
        {"aac plain", audio_track(1, "A_AAC", {f8(0xB5, 44100), u(0x9F, 1)}), 0, 12, {0x22, 0x08}},
        {"pcm 24", audio_track(1, "A_PCM/INT/LIT", {u(0x6264, 24)}), 0, 3, {}},
        {"pcm 16", audio_track(1, "A_PCM/INT/LIT", {u(0x6264, 16)}), 0, 2, {}},
        {"pcm be 8", audio_track(1, "A_PCM/INT/BIG", {u(0x6264, 8)}), 0, 1, {}},
        {"vorbis", audio_track(1, "A_VORBIS", {}, {el(0x63A2, xiph_short)}), 0, 22,
         Bytes(xiph_short.begin() + 3, xiph_short.end())},
        {"vorbis long comment", audio_track(1, "A_VORBIS", {}, {el(0x63A2, xiph_long)}), 0, 22,
         Bytes(xiph_long.begin() + 4, xiph_long.end())},
        {"avc", video_track(1, "V_MPEG4/ISO/AVC", {el(0x63A2, avc)}), 0, 107,
         cat({Bytes{0, 0, 0, 1}, Bytes(avc.begin() + 8, avc.begin() + 28), Bytes{0, 0, 0, 1},
              Bytes{0x68, 0x69, 0x6A, 0x6B}, Bytes{0, 0, 0, 1}, Bytes{0x68, 0x69, 0x6A, 0x6B}})},
        {"avc length prefixed", video_track(1, "V_MPEG4/ISO/AVC", {el(0x63A2, avc)}), 4, 107, avc},
        {"fourcc xvid",
         video_track(1, "V_MS/VFW/FOURCC", {el(0x63A2, bih_extra)}),
         0,
         112,
         {9, 9, 9}},
        {"fourcc unknown",
         video_track(1, "V_MS/VFW/FOURCC", {el(0x63A2, bih_unknown)}),
         0,
         100,
         {}},
        {"subtitle exact", el(0xAE, {u(0xD7, 1), u(0x83, 17), s(0x86, "S_TEXT/UTF8x")}), 0, 0, {}},
        {"subtitle ass", el(0xAE, {u(0xD7, 1), u(0x83, 17), s(0x86, "S_TEXT/ASS")}), 0, 203, {}},
        {"hevc",
         video_track(1, "V_MPEGH/ISO/HEVC", {el(0x63A2, Bytes{1, 2, 3})}),
         0,
         130,
         {1, 2, 3}},
        {"opus", audio_track(1, "A_OPUS"), 0, 31, {}},
        {"ac3 gets an aac config",
         audio_track(1, "A_AC3", {f8(0xB5, 48000), u(0x9F, 2)}),
         0,
         14,
         {0x21, 0x90}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(mkv_file({info(), el(0x1654AE6B, {c.track}), one_cluster()}), c.flags);
        ASSERT_EQ(p.result, 0);
        // Holds for the unrecognised codecs too: they still get a stream and keep their place in
        // the host's numbering.
        ASSERT_EQ(p.ctx()->stream_count, 1);
        EXPECT_EQ(p.ctx()->streams[0].codec_id, c.codec_id);
        EXPECT_EQ(codec_data(p, 0), c.data);
    }
    // One count byte, one byte for 30, and two for 300, since 255 + 45 needs 0xFF 0x2D.
    EXPECT_EQ(mkv_vorbis_header_length(xiph_long.data(), (uint32_t)xiph_long.size()), 4u);
    EXPECT_EQ(mkv_vorbis_header_length(xiph_long.data(), 100), 0u); // laces past the data
}

TEST(Codecs, Vp9ConfigFromFirstFrame) {
    // Profile 0 key frame: frame marker 2, profile 0, show_existing 0,
    // frame_type 0, show_frame 1, error_res 0, sync code, colour space 1.
    // bits: 10 0 0 0 0 1 0 | 0100 1001 1000 0011 0100 0010 | 001 0 ...
    Bytes frame = {0x82, 0x49, 0x83, 0x42, 0x20, 0, 0, 0, 0, 0};
    Bytes f = mkv_file({info(), el(0x1654AE6B, {video_track(1, "V_VP9")}),
                        cluster(0, {simple_block(1, 0, 0x80, frame)})});
    Parsed p(f);
    ASSERT_EQ(p.result, 0);
    // The track has no CodecPrivate, so this record has to come from the block's frame header. It
    // is a run of id, length and value: id 1 is the profile (0), id 3 the bit depth (8), and id 4
    // holds 3.
    EXPECT_EQ(codec_data(p, 0), (Bytes{1, 1, 0, 3, 1, 8, 4, 1, 3}));
}

TEST(Codecs, HostCodecTypes) {
    // Type alone does not identify a codec: ids 124 and 129 share type 13 and differ only in
    // subtype.
    struct Case {
        int id;
        uint32_t type, subtype;
    } cases[] = {{107, 6, 6},  {130, 17, 17}, {124, 13, 4}, {129, 13, 5}, {131, 19, 19},
                 {103, 3, 3},  {108, 7, 7},   {12, 6, 2},   {14, 8, 8},   {11, 5, 5},
                 {23, 13, 13}, {22, 12, 12},  {31, 18, 18}, {2, 1, 2},    {29, 16, 3},
                 {201, 7, 0},  {203, 6, 0},   {99, 0, 0}};
    for (const Case &c : cases) {
        // No expected row contains 9, so an output left unwritten shows, also for the unknown id
        // 99, which must write zeros.
        uint32_t t = 9, s = 9;
        mkv_host_codec_type(c.id, &t, &s);
        EXPECT_EQ(t, c.type) << c.id;
        EXPECT_EQ(s, c.subtype) << c.id;
    }
    // Maps WAVE format tags to the same ids that CodecDataAndIds expects: 1 is PCM and gives 2,
    // 0x566F is Vorbis and gives 22, and an unknown tag gives 0.
    EXPECT_EQ(mkv_codec_get_type(0x00000001, 0), 2u);
    EXPECT_EQ(mkv_codec_get_type(0x566F, 0), 22u);
    EXPECT_EQ(mkv_codec_get_type(0x1234, 0), 0u);
}
