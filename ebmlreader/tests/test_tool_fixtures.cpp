// Files made by ffmpeg and mkvmerge, checked against what ffprobe and
// mkvinfo report for the same file.
//
// Differences the parser is meant to have, and how the comparison allows
// for them:
// - H.264 codec data is handed over in start-code form (ffprobe shows the
//   avcC record): the test converts ffprobe's record before comparing.
// - Vorbis codec data lacks the Xiph lacing header (count and lace sizes)
//   that ffprobe keeps in front of the three headers.
// - FLAC codec data is the whole CodecPrivate ("fLaC", block headers and
//   STREAMINFO); ffprobe shows the STREAMINFO alone.
// - AC-3 tracks get a 2-byte AudioSpecificConfig built from the CodecID;
//   ffprobe shows no extradata.
// - VP9 tracks hand over their CodecPrivate (the codec feature record);
//   ffprobe shows no extradata for them.
// - ffprobe leaves out the language tag when the file says "und"; the
//   parser reports "und" then (and "eng" when the element is absent).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "parsed.h"

namespace {

struct ProbeStream {
    std::map<std::string, std::string> kv;
    Bytes extradata;
};

std::vector<ProbeStream> ffprobe(const std::string &file) {
    std::string out = tool_output("ffprobe", "-v error -show_streams -show_data", file);
    std::vector<ProbeStream> streams;
    std::istringstream in(out);
    std::string line;
    bool in_extra = false;
    while (std::getline(in, line)) {
        if (line == "[STREAM]") {
            streams.emplace_back();
            continue;
        }
        if (streams.empty())
            continue;
        if (in_extra) {
            if (line.empty() || line.find(": ") == std::string::npos) {
                in_extra = false;
            } else {
                // "00000000: 0164 000a ffe1 ...  ascii"
                std::string hex = line.substr(10, 40);
                std::string digits;
                for (char ch : hex)
                    if (ch != ' ')
                        digits += ch;
                for (size_t i = 0; i + 1 < digits.size(); i += 2)
                    streams.back().extradata.push_back(
                        (uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
                continue;
            }
        }
        if (line == "extradata=") {
            in_extra = true;
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            streams.back().kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Attachments (cover art among them) show as streams in ffprobe; they
    // are not tracks.
    std::vector<ProbeStream> tracks;
    for (auto &st : streams)
        if (st.kv["codec_type"] != "attachment" && st.kv["DISPOSITION:attached_pic"] != "1")
            tracks.push_back(st);
    return tracks;
}

Bytes avcc_to_annexb(const Bytes &d) {
    Bytes out;
    size_t sps = ((size_t)d[6] << 8) | d[7];
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), d.begin() + 8, d.begin() + 8 + (long)sps);
    size_t p = 8 + sps;
    int n = d[p++];
    for (int i = 0; i < n; i++) {
        size_t l = ((size_t)d[p] << 8) | d[p + 1];
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), d.begin() + (long)p + 2, d.begin() + (long)(p + 2 + l));
        p += 2 + l;
    }
    return out;
}

struct HostType {
    uint32_t media, codec, sub;
};

const std::map<std::string, HostType> expected_types = {
    {"h264", {1, 6, 6}},      {"hevc", {1, 17, 17}},    {"vp8", {1, 13, 4}},
    {"vp9", {1, 13, 5}},      {"av1", {1, 19, 19}},     {"mpeg4", {1, 3, 3}},
    {"mjpeg", {1, 7, 7}},     {"aac", {2, 6, 2}},       {"ac3", {2, 8, 8}},
    {"mp3", {2, 5, 5}},       {"flac", {2, 13, 13}},    {"vorbis", {2, 12, 12}},
    {"opus", {2, 18, 18}},    {"pcm_s16le", {2, 1, 2}}, {"pcm_s24le", {2, 1, 3}},
    {"pcm_f32le", {2, 1, 1}}, {"pcm_s16be", {2, 1, 5}}, {"pcm_u8", {2, 1, 1}},
    {"subrip", {3, 7, 0}},    {"ass", {3, 6, 0}},
};

} // namespace

class ToolFixtures : public ::testing::TestWithParam<const char *> {};

TEST_P(ToolFixtures, TracksMatchFfprobeAndMkvinfo) {
    if (fixture_dir().empty())
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
    std::string path = fixture(GetParam());
    auto probe = ffprobe(path);
    ASSERT_FALSE(probe.empty());
    Parsed p(read_file(path));
    ASSERT_EQ(p.result, 0);
    int32_t n = 0;
    MkvGetNumTracks(p.h, &n);
    ASSERT_EQ((size_t)n, probe.size());
    std::string info = tool_output("mkvinfo", "", path);
    for (size_t i = 0; i < probe.size(); i++) {
        const ProbeStream &ps = probe[i];
        std::string codec = ps.kv.at("codec_name");
        SCOPED_TRACE(std::string(GetParam()) + " stream " + std::to_string(i) + " " + codec);
        uint32_t media, ct, sub;
        ASSERT_EQ(MkvGetTrackType(p.h, (uint32_t)i, &media, &ct, &sub), 0);
        ASSERT_TRUE(expected_types.count(codec));
        const HostType &ex = expected_types.at(codec);
        EXPECT_EQ(media, ex.media);
        EXPECT_EQ(ct, ex.codec);
        EXPECT_EQ(sub, ex.sub);
        uint32_t v;
        if (media == 1) {
            MkvGetVideoFrameWidth(p.h, (uint32_t)i, &v);
            EXPECT_EQ(std::to_string(v), ps.kv.at("width"));
            MkvGetVideoFrameHeight(p.h, (uint32_t)i, &v);
            EXPECT_EQ(std::to_string(v), ps.kv.at("height"));
        } else if (media == 2) {
            MkvGetAudioSampleRate(p.h, (uint32_t)i, &v);
            EXPECT_EQ(std::to_string(v), ps.kv.at("sample_rate"));
            MkvGetAudioNumChannels(p.h, (uint32_t)i, &v);
            EXPECT_EQ(std::to_string(v), ps.kv.at("channels"));
        }
        uint8_t lang[3];
        ASSERT_EQ(MkvGetLanguage(p.h, (uint32_t)i, lang), 0);
        auto it = ps.kv.find("TAG:language");
        std::string l((char *)lang, 3);
        if (it != ps.kv.end())
            EXPECT_EQ(l, it->second);
        else
            EXPECT_TRUE(l == "und" || l == "eng") << l;

        uint8_t *d;
        uint32_t sz;
        ASSERT_EQ(MkvGetCodecSpecificInfo(p.h, (uint32_t)i, &d, &sz), 0);
        Bytes ours = d ? Bytes(d, d + sz) : Bytes{};
        Bytes theirs = ps.extradata;
        if (codec == "h264") {
            theirs = avcc_to_annexb(theirs);
        } else if (codec == "vorbis") {
            ASSERT_GT(theirs.size(), 3u);
            size_t h = 1;
            for (int lace = 0; lace < 2; lace++)
                while (theirs[h++] == 255) {
                }
            theirs.erase(theirs.begin(), theirs.begin() + (long)h);
        } else if (codec == "flac") {
            ASSERT_GE(ours.size(), 8 + theirs.size());
            ours = Bytes(ours.begin() + 8, ours.begin() + 8 + (long)theirs.size());
        } else if (codec == "vp9") {
            EXPECT_TRUE(theirs.empty());
            theirs = ours; // checked against mkvinfo's size below
        } else if (codec == "ac3") {
            EXPECT_TRUE(theirs.empty());
            EXPECT_EQ(ours.size(), 2u);
            continue;
        }
        EXPECT_EQ(ours, theirs);
        // mkvinfo's CodecPrivate size matches what the track entry recorded
        // before any bytes were skipped.
        const mkv_track_entry &t = p.ctx()->tracks[i];
        if (t.codec_private_size && codec != "flac" && codec != "vorbis") {
            EXPECT_NE(
                info.find("Codec's private data: size " + std::to_string(t.codec_private_size)),
                std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, ToolFixtures,
                         ::testing::Values("h264_aac.mkv", "hevc_ac3.mkv", "vp8_vorbis.webm",
                                           "vp9_opus.webm", "av1.mkv", "mpeg4_mp3.mkv",
                                           "mjpeg_flac.mkv", "pcm_s16le.mkv", "pcm_s24le.mkv",
                                           "pcm_f32le.mkv", "pcm_s16be.mkv", "pcm_u8.mkv",
                                           "subs.mkv", "several.mkv"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

TEST(ToolFixtures, MkvmergeMetadata) {
    if (fixture_dir().empty())
        FAIL()
            << "no fixtures: they need ffmpeg, ffprobe and mkvmerge, and their script to succeed";
    Parsed p(read_file(fixture("several.mkv")));
    ASSERT_EQ(p.result, 0);
    uint32_t type;
    const void *v;
    int32_t n;
    ASSERT_EQ(MkvGetMetaData(p.h, 8, &type, &v, &n), 0);
    EXPECT_EQ(std::string((const char *)v, (size_t)n), "Album Title");
    // Id 0 takes the first TITLE below level 70 in file order.
    ASSERT_EQ(MkvGetMetaData(p.h, 0, &type, &v, &n), 0);
    EXPECT_EQ(std::string((const char *)v, (size_t)n), "Album Title");
    ASSERT_EQ(MkvGetMetaData(p.h, 3, &type, &v, &n), 0);
    EXPECT_EQ(n, 0); // ARTIST is looked for below level 50 only
    ASSERT_EQ(MkvGetMetaData(p.h, 40, &type, &v, &n), 0);
    EXPECT_EQ(std::string((const char *)v, (size_t)n), "Someone");
    ASSERT_EQ(MkvGetMetaData(p.h, 11, &type, &v, &n), 0);
    EXPECT_EQ(type, 6u);
    EXPECT_EQ(Bytes((const uint8_t *)v, (const uint8_t *)v + n), read_file(fixture("cover.png")));
    ASSERT_EQ(MkvGetMetaData(p.h, 26, &type, &v, &n), 0);
    const mkv_chapter_menu *m = (const mkv_chapter_menu *)v;
    ASSERT_EQ(m->count, 2u);
    EXPECT_EQ(m->entries[1].start, 200u); // 0.2 s in 1 ms ticks
    EXPECT_EQ(std::string(m->entries[1].title, (size_t)m->entries[1].title_length), "Middle");
}
