/* Codec tag tables: CodecID texts, FourCCs and wave format tags to the
 * parser's codec ids, and codec ids to the host's codec type and subtype. */
#include <string.h>

#include "mkv_internal.h"

namespace {

// Linear searches over constant tables turn a codec's tag into a parser codec id, and that id into
// the host's type and subtype. mkv_codec_id_from_name starts from a CodecID text and
// mkv_codec_get_type from a FourCC or wave format tag; the id from either can go to
// mkv_host_codec_type. Id ranges tie the tables together: below 100 is audio, 100 to 199 video,
// 200 and up subtitles. The calls keep no state, so they can come in whatever order suits the
// caller.
struct name_row {
    const char *text;
    int id;
};

// Matched as prefixes, so a row also takes longer forms: A_AAC covers A_AAC/MPEG4/LC. The first
// match wins, so a text that begins with another row's text has to stand before that row. Id 0
// gives the same result as a text that isn't listed.
const name_row mkv_audio_codec_tags[] = {
    {"A_AAC", 12},           {"A_AC3", 14},        {"A_DTS", 21},
    {"A_EAC3", 30},          {"A_FLAC", 23},       {"A_MLP", 0},
    {"A_MPEG/L2", 11},       {"A_MPEG/L1", 11},    {"A_MPEG/L3", 11},
    {"A_PCM/FLOAT/IEEE", 1}, {"A_PCM/INT/BIG", 5}, {"A_PCM/INT/LIT", 2},
    {"A_QUICKTIME/QDM2", 0}, {"A_REAL/14_4", 26},  {"A_REAL/28_8", 27},
    {"A_REAL/ATRC", 29},     {"A_REAL/COOK", 28},  {"A_TRUEHD", 0},
    {"A_TTA1", 0},           {"A_VORBIS", 22},     {"A_OPUS", 31},
    {"A_WAVPACK4", 0},
};

// Also matched as prefixes. 100 marks a listed codec without an id of its own, while an unlisted
// text yields 0.
const name_row mkv_video_codec_tags[] = {
    {"V_DIRAC", 100},         {"V_MJPEG", 108},
    {"V_MPEG1", 102},         {"V_MPEG2", 102},
    {"V_MPEG4/ISO/ASP", 103}, {"V_MPEG4/ISO/AP", 103},
    {"V_MPEG4/ISO/SP", 103},  {"V_MPEG4/ISO/AVC", 107},
    {"V_MPEG4/MS/V3", 105},   {"V_MPEGH/ISO/HEVC", 130},
    {"V_REAL/RV10", 125},     {"V_REAL/RV20", 126},
    {"V_REAL/RV30", 127},     {"V_REAL/RV40", 128},
    {"V_SNOW", 100},          {"V_THEORA", 100},
    {"V_UNCOMPRESSED", 101},  {"V_VP8", 124},
    {"V_VP9", 129},           {"V_AV1", 131},
};

// Compared over the full length, unlike the audio and video texts: S_TEXT/ASS gives 203, but with
// one more byte behind it no row matches.
const name_row mkv_track_media_tags[] = {
    {"S_TEXT/UTF8", 201}, {"S_TEXT/ASCII", 201}, {"S_TEXT/ASS", 203}, {"S_TEXT/SSA", 202},
    {"S_ASS", 203},       {"S_SSA", 202},        {"S_VOBSUB", 200},
};

struct fourcc_row {
    int id;
    uint8_t code[4];
};

#define T(a, b, c, d)                                                                              \
    { (uint8_t)(a), (uint8_t)(b), (uint8_t)(c), (uint8_t)(d) }
// Splits a number low byte first, for codes that aren't text: N(0x10000001u) holds the bytes 01 00
// 00 10 and so matches a code argument of 0x01000010.
#define N(v) T((v)&0xFF, ((v) >> 8) & 0xFF, ((v) >> 16) & 0xFF, ((v) >> 24) & 0xFF)
#define S(s) T(s[0], s[1], s[2], s[3])

// Searched from the top with letter case ignored, so the first row that folds to the same four
// bytes decides. Check a new code against the rows above it in both cases.
const fourcc_row mkv_image_codec_tags[] = {
    {107, S("H264")},      {107, S("h264")},      {107, S("X264")},      {107, S("x264")},
    {107, S("avc1")},      {107, S("VSSH")},      {106, S("H263")},      {106, S("X263")},
    {106, S("T263")},      {106, S("L263")},      {106, S("VX1K")},      {106, S("ZyGo")},
    {106, S("H263")},      {106, S("I263")},      {106, S("H261")},      {106, S("U263")},
    {106, S("viv1")},      {103, S("FMP4")},      {103, S("MP4S")},      {103, S("M4S2")},
    {103, N(0x00000004u)}, {103, S("BLZ0")},      {103, S("mp4v")},      {103, S("UMP4")},
    {103, S("WV1F")},      {103, S("SEDG")},      {103, S("RMP4")},      {103, S("3IV2")},
    {103, S("FFDS")},      {103, S("FVFW")},      {103, S("DCOD")},      {103, S("MVXM")},
    {103, S("PM4V")},      {103, S("SMP4")},      {103, S("DXGM")},      {103, S("VIDM")},
    {103, S("M4T3")},      {103, S("GEOX")},      {103, S("HDX4")},      {103, S("DMK2")},
    {103, S("DIGI")},      {103, S("INMC")},      {103, S("EPHV")},      {103, S("EM4A")},
    {103, S("M4CC")},      {103, S("SN40")},      {103, S("MPG4")},      {103, S("MP41")},
    {103, N(0x10000004u)}, {103, S("DVR ")},      {103, S("MMES")},      {103, S("LMP2")},
    {110, S("DIVX")},      {110, S("DIV4")},      {111, S("DX50")},      {111, S("DIV5")},
    {111, S("DIV6")},      {112, S("XVID")},      {112, S("DIV1")},      {109, S("DIV3")},
    {109, S("DVX3")},      {105, S("MP43")},      {105, S("MPG3")},      {105, S("AP41")},
    {105, S("COL1")},      {105, S("COL0")},      {104, S("MP42")},      {104, S("DIV2")},
    {113, S("WMV1")},      {114, S("WMV2")},      {115, S("WMV3")},      {116, S("WMVA")},
    {117, S("WVC1")},      {118, S("FLV1")},      {119, S("FSV1")},      {130, S("HM10")},
    {102, S("mpg1")},      {102, S("mpg2")},      {102, S("mpg2")},      {102, S("MPEG")},
    {102, S("PIM1")},      {102, S("PIM2")},      {102, S("VCR2")},      {102, N(0x10000001u)},
    {102, N(0x10000002u)}, {108, S("MJPG")},      {108, S("LJPG")},      {108, S("dmb1")},
    {108, S("LJPG")},      {108, S("JPGL")},      {108, S("MJLS")},      {108, S("jpeg")},
    {108, S("IJPG")},      {108, S("AVRn")},      {108, S("ACDV")},      {108, S("QIVG")},
    {108, S("SLMJ")},      {108, S("CJPG")},      {101, N(0x00000000u)}, {101, N(0x00000003u)},
    {101, S("I420")},      {101, S("YUY2")},      {101, S("Y422")},      {101, S("YV12")},
    {101, S("UYVY")},      {101, S("IYUV")},      {101, S("Y800")},      {101, S("HDYC")},
    {101, S("YVU9")},      {121, S("VP31")},      {121, S("VP30")},      {121, S("VP50")},
    {121, S("VP60")},      {121, S("VP61")},      {121, S("VP62")},      {100, S("dvsd")},
    {100, S("dvhd")},      {100, S("dvh1")},      {100, S("dvsl")},      {100, S("dv25")},
    {100, S("dv50")},      {100, S("cdvc")},      {100, S("CDVH")},      {100, S("dvc ")},
    {100, S("dvh1")},      {100, S("HFYU")},      {100, S("FFVH")},      {100, S("CYUV")},
    {100, S("v210")},      {100, S("IV31")},      {100, S("IV32")},      {100, S("IV41")},
    {100, S("IV50")},      {100, S("ASV1")},      {100, S("ASV2")},      {100, S("VCR1")},
    {100, S("FFV1")},      {100, S("Xxan")},      {100, S("LM20")},      {100, S("mrle")},
    {100, N(0x00000001u)}, {100, N(0x00000002u)}, {100, S("MSVC")},      {100, S("msvc")},
    {100, S("CRAM")},      {100, S("cram")},      {100, S("WHAM")},      {100, S("wham")},
    {100, S("cvid")},      {100, S("DUCK")},      {100, S("PVEZ")},      {100, S("MSZH")},
    {100, S("ZLIB")},      {100, S("SNOW")},      {100, S("4XMV")},      {100, S("VP6F")},
    {100, S("svq1")},      {100, S("tscc")},      {100, S("ULTI")},      {100, S("VIXL")},
    {100, S("QPEG")},      {100, S("Q1.0")},      {100, S("Q1.1")},      {100, S("LOCO")},
    {100, S("WNV1")},      {100, S("AASC")},      {100, S("RT21")},      {100, S("FPS1")},
    {100, S("theo")},      {100, S("TM20")},      {100, S("CSCD")},      {100, S("ZMBV")},
    {100, S("KMVC")},      {100, S("CAVS")},      {100, S("MJ2C")},      {100, S("VMnc")},
    {100, S("tga ")},      {100, S("MPNG")},      {100, S("PNG1")},      {100, S("cljr")},
    {100, S("drac")},      {100, S("azpr")},      {100, S("RPZA")},      {100, S("rpza")},
    {100, S("SP54")},      {100, S("AURA")},      {100, S("AUR2")},      {100, S("dpx ")},
};

// The first byte of a tag sits in its lowest bits, the reverse of the FourCC argument: 0x2033504D
// reads as 4D 50 33 20, the text "MP3 ".
struct wave_row {
    uint32_t tag;
    int id;
};

/* Effective wave format tag map (first row for a tag wins). */
const wave_row mkv_wave_codec_tags[] = {
    {0x0001, 2},  {0x0002, 10}, {0x0006, 8},     {0x0007, 9},      {0x0011, 32},     {0x0050, 11},
    {0x0055, 11}, {0x0057, 18}, {0x0058, 19},    {0x00FF, 12},     {0x0160, 15},     {0x0161, 16},
    {0x0162, 17}, {0x0163, 17}, {0x2000, 14},    {0x6C75, 9},      {0x706D, 12},     {0x4143, 12},
    {0xF1AC, 23}, {0x566F, 22}, {0x41574152, 2}, {0x454D414C, 11}, {0x2033504D, 11}, {0x0003, 0},
    {0x000A, 0},  {0x0020, 0},  {0x0022, 0},     {0x0031, 0},      {0x0045, 0},      {0x0061, 0},
    {0x0062, 0},  {0x0069, 0},  {0x0075, 0},     {0x0130, 0},      {0x0200, 0},      {0x0270, 0},
    {0x0401, 0},  {0x2001, 0},  {0x2048, 0},     {0x5346, 0},
};

struct host_row {
    int id;
    uint32_t type;
    uint32_t subtype;
};

// Rows are found by comparing the id, not by index, so order and gaps don't matter: 127 and 128
// stand before 125. An id added to the video tag tables needs a row here too, or the host lookup
// returns -1.
const host_row mkv_video_host_types[] = {
    {100, 0, 0},   {101, 1, 1},   {102, 2, 2},  {103, 3, 3},  {104, 4, 1},  {105, 4, 2},
    {106, 5, 5},   {107, 6, 6},   {108, 7, 7},  {109, 8, 1},  {110, 8, 2},  {111, 8, 3},
    {112, 9, 9},   {113, 10, 1},  {114, 10, 2}, {115, 10, 3}, {116, 10, 4}, {117, 10, 5},
    {118, 11, 11}, {119, 12, 1},  {120, 12, 2}, {121, 13, 1}, {122, 13, 2}, {123, 13, 3},
    {124, 13, 4},  {127, 14, 3},  {128, 14, 4}, {125, 14, 1}, {126, 14, 2}, {129, 13, 5},
    {130, 17, 17}, {131, 19, 19},
};

// Ids 26, 27 and 28 share the pair 16, 2, so a pair can't be turned back into an id. The row for 0
// makes an unknown codec a successful lookup with type 0, whichever name table it was missing
// from.
const host_row mkv_audio_host_types[] = {
    {0, 0, 0},    {1, 1, 1},    {2, 1, 2},    {3, 1, 3},    {4, 1, 4},    {5, 1, 5},   {6, 1, 6},
    {7, 1, 7},    {8, 2, 2},    {9, 3, 3},    {10, 4, 2},   {11, 5, 5},   {12, 6, 2},  {13, 7, 7},
    {14, 8, 8},   {15, 9, 1},   {16, 9, 2},   {17, 9, 3},   {18, 10, 1},  {19, 10, 2}, {20, 10, 3},
    {21, 11, 11}, {22, 12, 12}, {23, 13, 13}, {24, 14, 14}, {25, 15, 15}, {26, 16, 2}, {27, 16, 2},
    {28, 16, 2},  {29, 16, 3},  {30, 17, 17}, {31, 18, 18}, {32, 4, 1},
};

const host_row mkv_subtitle_host_types[] = {
    {200, 0, 0},
    {201, 7, 0},
    {202, 5, 0},
    {203, 6, 0},
};

// Folds A to Z alone, independent of the locale, and so leaves bytes such as 0x10 in the binary
// codes as they are.
int lower(int ch) {
    return (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch;
}

} // namespace

// For video, code carries the first character in its top byte, so H264 is 0x48323634; for audio it
// is the plain wave format tag.
uint32_t mkv_codec_get_type(uint32_t code, int is_video) {
    uint8_t b[4] = {(uint8_t)(code >> 24), (uint8_t)(code >> 16), (uint8_t)(code >> 8),
                    (uint8_t)code};
    if (is_video) {
        for (const fourcc_row &r : mkv_image_codec_tags) {
            int i = 0;
            while (i < 4 && lower(r.code[i]) == lower(b[i]))
                i++;
            if (i == 4)
                return (uint32_t)r.id;
        }
        // 100 rather than 0 keeps an unknown FourCC in the video range, where mkv_host_codec_type
        // has a row for it.
        return 100;
    }
    // The upper bytes must match as well, so 0x00010001 isn't taken for tag 0x0001. Case folding
    // applies to numbers too: 0x6163 matches the row 0x4143 and gives 12.
    for (const wave_row &r : mkv_wave_codec_tags) {
        int i = 0;
        while (i < 4 &&
               lower((int)((r.tag >> (8 * i)) & 0xFF)) == lower((int)((code >> (8 * i)) & 0xFF)))
            i++;
        if (i == 4)
            return (uint32_t)r.id;
    }
    return 0;
}

// codec_id needs no terminator, as length alone bounds the reading. A null text, a length of 0 or
// less and an unlisted text give 0. A media_type other than 1 or 2 selects the subtitle table.
int mkv_codec_id_from_name(const char *codec_id, int32_t length, int media_type) {
    if (!codec_id || length <= 0)
        return 0;
    const name_row *rows;
    size_t n;
    int exact = 0;
    if (media_type == 1) {
        rows = mkv_video_codec_tags;
        n = sizeof(mkv_video_codec_tags) / sizeof(rows[0]);
    } else if (media_type == 2) {
        rows = mkv_audio_codec_tags;
        n = sizeof(mkv_audio_codec_tags) / sizeof(rows[0]);
    } else {
        rows = mkv_track_media_tags;
        n = sizeof(mkv_track_media_tags) / sizeof(rows[0]);
        exact = 1;
    }
    for (size_t i = 0; i < n; i++) {
        size_t l = strlen(rows[i].text);
        // The length test comes first so that memcmp can't read past a short text: at length 4,
        // the 5 byte row V_VP8 is skipped without a compare.
        if ((size_t)length < l || memcmp(codec_id, rows[i].text, l) != 0)
            continue;
        if (exact && (size_t)length != l)
            continue;
        return rows[i].id;
    }
    return 0;
}

// Both outputs are written on every path, so neither pointer may be null. Only the return value
// shows a failure: id 100 gives the pair 0, 0 with result 0, and id 132, which has no row, gives
// the same pair with -1.
int mkv_host_codec_type(int codec_id, uint32_t *type, uint32_t *subtype) {
    const host_row *rows;
    size_t n;
    if (codec_id >= 200) {
        rows = mkv_subtitle_host_types;
        n = sizeof(mkv_subtitle_host_types) / sizeof(rows[0]);
    } else if (codec_id >= 100) {
        rows = mkv_video_host_types;
        n = sizeof(mkv_video_host_types) / sizeof(rows[0]);
    } else {
        rows = mkv_audio_host_types;
        n = sizeof(mkv_audio_host_types) / sizeof(rows[0]);
    }
    for (size_t i = 0; i < n; i++) {
        if (rows[i].id == codec_id) {
            *type = rows[i].type;
            *subtype = rows[i].subtype;
            return 0;
        }
    }
    *type = 0;
    *subtype = 0;
    return -1;
}
