/* Track and movie queries of the parser interface, and the query table. */
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "mkv_internal.h"
#include "mkv_parser_api.h"
#include "tlm_export.h"

// Answers a host's questions about an opened Matroska file: durations, seekability, track formats,
// tags, colour data and read mode. Hosts count tracks from 0, while the parser's lookups take
// ordinals from 1, and track_of bridges the two. Results go out through pointers and the return
// value is a status code. Some calls also change state: the movie duration can trigger a prescan,
// a computed frame rate is kept on its track, and the read mode and enabled flags steer the sample
// readers. ZplParserQueryInterface hands out functions by id, with their types checked at build
// time.
#define CTX(h) ((mkv_parser_context *)(h))

// Turns a host's 0-based index into the parser's 1-based ordinal, so index 0 looks up ordinal 1.
// The limit keeps the addition inside int32_t: the largest index let through, 0x7FFFFFFE, becomes
// 0x7FFFFFFF.
static mkv_track_entry *track_of(MkvParserHandle h, uint32_t index) {
    if (!h || index >= 0x7FFFFFFF)
        return NULL;
    return matroska_find_track_by_ordinal(CTX(h), (int32_t)index + 1);
}

// NULL stands for three cases alike: a null handle, no such track, and a track entry that has no
// stream attached.
static mkv_track_stream *stream_of(MkvParserHandle h, uint32_t index) {
    mkv_track_entry *t = track_of(h, index);
    return t ? t->stream : NULL;
}

// Returns the duration in ticks, replaced by an estimate when the file's own value looks too
// short. Only durations of up to 60 seconds are doubted, which spares longer files the prescan.
// The estimate is returned and not stored in the context here.
static float verify_movie_duration(mkv_parser_context *c) {
    float d = c->duration;
    if ((double)c->timecode_scale * d / 1000000000.0 > 60.0)
        return d;
    if (!c->prescan_done)
        read_segment_prescan_cluster_index_list(c);
    // Two cluster times are the least needed to measure a gap, and the list is used only while the
    // prescan stayed under its budget.
    if (c->prescan_count >= 2 && c->prescan_seen < c->prescan_budget) {
        int64_t last = (int64_t)c->prescan[c->prescan_count - 1].timecode;
        int64_t prev = (int64_t)c->prescan[c->prescan_count - 2].timecode;
        /* in wrapping arithmetic: the timecodes come from the file */
        int64_t e = (int64_t)(2 * (uint64_t)last - (uint64_t)prev);
        // The estimate wins only if it is more than 5 seconds longer. At a scale of 1000000 ns per
        // tick, a stored 50000 against an estimate of 72000 differs by 22 seconds, so 72000 is
        // returned. A NaN duration fails both comparisons and is returned as it is.
        if (((double)e - d) * c->timecode_scale / 1000000000.0 > 5.0)
            d = (float)e;
    }
    return d;
}

/* Duration in ticks (a float of the file) to microseconds, rounded to the
 * nearest; negative and NaN give 0, values past the range the largest. */
static uint64_t duration_us(const mkv_parser_context *c, double ticks) {
    // With no scale the tick count is taken as microseconds already.
    if (c->timecode_scale == 0)
        return mkv_float_to_uint(ticks, UINT64_MAX);
    // The product is in nanoseconds, and adding 500 before the division by 1000 rounds it: 1499 ns
    // gives 1 and 1500 ns gives 2.
    return mkv_float_to_uint(ticks * c->timecode_scale + 500, UINT64_MAX) / 1000;
}

extern "C" {

// The first call on a short file may read from the source, because verify_movie_duration runs the
// prescan if it has not been done yet.
TLM_EXPORT int32_t MkvGetMovieDuration(MkvParserHandle h, uint64_t *us) {
    if (!h || !us)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    *us = duration_us(c, verify_movie_duration(c));
    return MKV_OK;
}

// Reports the stored duration of the whole file, without the cluster estimate, so it can be
// shorter than the movie duration. The track index is ignored, and even an index with no track
// gets MKV_OK.
TLM_EXPORT int32_t MkvGetTrackDuration(MkvParserHandle h, uint32_t track, uint64_t *us) {
    (void)track;
    if (!h || !us)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    *us = duration_us(c, c->duration);
    return MKV_OK;
}

// The tests run from firm evidence to guesswork, and the first that applies decides. Live input or
// a zero duration rules seeking out before cues are even considered.
TLM_EXPORT int32_t MkvIsSeekable(MkvParserHandle h, int32_t *seekable) {
    if (!h || !seekable)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    int32_t r;
    if (c->live || c->duration == 0.0f) {
        r = 0;
    } else if (c->cues_present || c->cue_count > 1) {
        r = 1;
    } else if (c->stream_count == 0) {
        r = 0;
    } else {
        // -1 means undecided. One stream with at least two index entries settles it as seekable
        // and ends the loop.
        r = -1;
        for (int32_t i = 0; i < c->stream_count && r < 0; i++)
            if (c->streams[i].index_count >= 2)
                r = 1;
        // Without cues or a usable index, a file is still called seekable if no video track was
        // seen, or if its length lies above 1 second and below 10 minutes (1000001 to 599999999
        // microseconds).
        if (r < 0)
            r = (!c->video_track_seen ||
                 (c->movie_duration_us >= 1000001 && c->movie_duration_us <= 599999999))
                    ? 1
                    : 0;
    }
    *seekable = r;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetNumTracks(MkvParserHandle h, int32_t *count) {
    if (!h || !count)
        return MKV_ERR_ARG;
    *count = CTX(h)->stream_count;
    return MKV_OK;
}

// For a media type outside the three known ones this returns MKV_OK with media 0 and leaves codec
// and sub unwritten, so those two mean something only when media is not 0.
static int32_t get_track_type(MkvParserHandle h, uint32_t track, uint32_t *media, uint32_t *codec,
                              uint32_t *sub) {
    mkv_track_stream *st = stream_of(h, track);
    if (!st || !media || !codec || !sub)
        return MKV_ERR_ARG;
    switch (st->media_type) {
    case 1:
        *media = 1;
        break;
    case 2:
        *media = 2;
        break;
    // Matroska numbers subtitle tracks 17, and hosts see them as media type 3.
    case 17:
        *media = 3;
        break;
    default:
        *media = 0;
        return MKV_OK;
    }
    mkv_host_codec_type(st->codec_id, codec, sub);
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetTrackType(MkvParserHandle h, uint32_t track, uint32_t *media,
                                   uint32_t *codec, uint32_t *sub) {
    return get_track_type(h, track, media, codec, sub);
}

// The caller's buffer must hold three bytes and is not a C string: "eng" fills all of it, while
// "en" leaves one zero byte at the end.
TLM_EXPORT int32_t MkvGetLanguage(MkvParserHandle h, uint32_t track, uint8_t *lang) {
    mkv_track_entry *t = track_of(h, track);
    if (!t || !lang)
        return MKV_ERR_ARG;
    /* bounded copy of the first three bytes, NUL-padded, no terminator added */
    size_t n = strnlen(t->language.text, 3);
    memcpy(lang, t->language.text, n);
    memset(lang + n, 0, 3 - n);
    return MKV_OK;
}

// Hands out a pointer into the stream record, not a copy, so the caller must not free it. A stream
// without a wave format is no error: the result is MKV_OK with a NULL pointer.
TLM_EXPORT int32_t MkvGetWaveFormatExInfo(MkvParserHandle h, uint32_t track,
                                          mkv_wave_format **wave) {
    if (!h || !wave)
        return MKV_ERR_ARG;
    mkv_track_stream *st = stream_of(h, track);
    if (!st)
        return MKV_ERR_SEEK;
    *wave = st->has_wave_format ? &st->wave : NULL;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetBitRate(MkvParserHandle h, uint32_t track, uint32_t *rate) {
    // The range check is repeated here because the ordinal for the tag lookup is computed
    // directly, without track_of.
    if (!h || !rate || track >= 0x7FFFFFFF)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    int32_t len;
    const char *text;
    *rate = 0;
    if (matroska_find_simple_tag(c, (int32_t)track + 1, 0, "BPS", &len, &text) == 0)
        *rate = (uint32_t)strtol(text, NULL, 10);
    uint32_t media, codec, sub;
    if (get_track_type(h, track, &media, &codec, &sub) != MKV_OK)
        return MKV_ERR_ARG;
    // The order matters: media must be tested before codec, which get_track_type leaves unset when
    // media is 0. For anything but media types 1 and 2 a BPS tag found above is discarded.
    if (media != 1 && media != 2) {
        *rate = 0;
    } else if (codec == 9) {
        // For this codec the wave format overrides the tag: 24000 bytes per second become 192000
        // bits per second. If there is no wave format, the tag's value or 0 stands.
        mkv_wave_format *w;
        if (MkvGetWaveFormatExInfo(h, track, &w) != MKV_OK)
            return MKV_ERR_ARG;
        if (w)
            *rate = w->avg_bytes_per_sec * 8;
    }
    return MKV_OK;
}

TLM_EXPORT int32_t MkvParserGetAudioBlockAlign(MkvParserHandle h, uint32_t track, uint32_t *align) {
    uint32_t media, codec, sub;
    if (!align || get_track_type(h, track, &media, &codec, &sub) != MKV_OK)
        return MKV_ERR_ARG;
    // Cannot be NULL here, since get_track_type has already found the same stream.
    mkv_track_stream *st = stream_of(h, track);
    *align = (codec == 9 && st->has_wave_format) ? st->wave.block_align : 0;
    return MKV_OK;
}

// The data stays owned by the parser and is not copied. A stream without codec data gives MKV_OK,
// a NULL pointer and size 0, whatever size is stored.
TLM_EXPORT int32_t MkvGetCodecSpecificInfo(MkvParserHandle h, uint32_t track, uint8_t **data,
                                           uint32_t *size) {
    if (!h || !data || !size)
        return MKV_ERR_ARG;
    mkv_track_stream *st = stream_of(h, track);
    if (!st)
        return MKV_ERR_SEEK;
    *data = st->codec_data;
    *size = st->codec_data ? st->codec_data_size : 0;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetTrackExtTag(MkvParserHandle h, uint32_t track, MkvTrackExtTagList **list) {
    if (!h || !list || track >= 0x7FFFFFFF)
        return MKV_ERR_NOT_AVAILABLE;
    if (matroska_get_track_ext_taglist(CTX(h), (int32_t)track + 1, list) != 0)
        return MKV_ERR_NOT_AVAILABLE;
    return MKV_OK;
}

// Defines one exported getter. The expression is evaluated with t in scope and converted to
// uint32_t. The track's kind is not checked, so asking for the width of an audio track returns
// whatever its entry holds, with MKV_OK.
#define STREAM_QUERY(name, expr)                                                                   \
    TLM_EXPORT int32_t name(MkvParserHandle h, uint32_t track, uint32_t *out) {                    \
        mkv_track_entry *t = track_of(h, track);                                                   \
        if (!t || !t->stream || !out)                                                              \
            return MKV_ERR_ARG;                                                                    \
        *out = (expr);                                                                             \
        return MKV_OK;                                                                             \
    }

STREAM_QUERY(MkvGetVideoFrameWidth, t->pixel_width)
STREAM_QUERY(MkvGetVideoFrameHeight, t->pixel_height)
STREAM_QUERY(MkvGetAudioNumChannels, t->channels)
STREAM_QUERY(MkvGetAudioSampleRate, t->sampling_frequency)
STREAM_QUERY(MkvGetAudioBitsPerSample, t->bit_depth)

TLM_EXPORT int32_t MkvGetAudioBitsPerFrame(MkvParserHandle h, uint32_t track, uint32_t *out) {
    mkv_track_entry *t = track_of(h, track);
    if (!t || !t->stream || !out)
        return MKV_ERR_ARG;
    if (t->stream->is_realaudio)
        *out = (uint32_t)t->stream->ra_block_size * 8;
    return MKV_OK;
}

// default_duration counts nanoseconds and the division drops the remainder: 41708333 ns is
// reported as 41708 microseconds.
TLM_EXPORT int32_t MkvGetSampleDuration(MkvParserHandle h, uint32_t track, uint64_t *out) {
    mkv_track_entry *t = track_of(h, track);
    if (!t || !t->stream || !out)
        return MKV_ERR_ARG;
    *out = t->default_duration / 1000;
    return MKV_OK;
}

// No text size is looked up: an existing track gets 0, and only a bad track or a null pointer is
// an error. The height query shares this function.
TLM_EXPORT int32_t MkvGetTextTrackWidth(MkvParserHandle h, uint32_t track, int32_t *out) {
    if (!track_of(h, track) || !out)
        return MKV_ERR_ARG;
    *out = 0;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetTextTrackHeight(MkvParserHandle h, uint32_t track, int32_t *out) {
    return MkvGetTextTrackWidth(h, track, out);
}

TLM_EXPORT int32_t MkvGetVideoFrameRate(MkvParserHandle h, uint32_t track, uint32_t *num,
                                        uint32_t *den) {
    mkv_track_entry *t = track_of(h, track);
    if (!t || !num || !den || t->type != 1)
        return MKV_FAILURE;
    // Derives a missing rate from the frame duration and keeps it on the entry for later calls. If
    // both are 0 the rate stays 0, and the test avoids dividing by zero.
    if (t->frame_rate == 0 && t->default_duration != 0)
        t->frame_rate = (float)(1000000000.0 / t->default_duration);
    // The rate goes out as a fraction over 1024 to keep part of its decimals. A frame duration of
    // 40000000 ns gives 25 frames per second, reported as 25600/1024.
    double r = (double)t->frame_rate * 1024;
    *num = (uint32_t)mkv_float_to_uint(r, UINT32_MAX);
    *den = 1024;
    return MKV_OK;
}

// full_range is 1 only for Matroska's range value 2. An unspecified range is thus reported like a
// limited one, as 0.
TLM_EXPORT int32_t MkvGetVideoColorInfo(MkvParserHandle h, uint32_t track, int32_t *primaries,
                                        int32_t *transfer, int32_t *matrix, int32_t *full_range) {
    mkv_track_entry *t = track_of(h, track);
    if (!t || !primaries || !transfer || !matrix || !full_range || t->type != 1 || !t->colour)
        return MKV_ERR_NOT_AVAILABLE;
    *primaries = (int32_t)t->colour->primaries;
    *transfer = (int32_t)t->colour->transfer_characteristics;
    *matrix = (int32_t)t->colour->matrix_coefficients;
    *full_range = t->colour->range == 2;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetVideoHDRColorInfo(MkvParserHandle h, uint32_t track,
                                           MkvVideoHDRColorInfo *info) {
    mkv_track_entry *t = track_of(h, track);
    if (!t || !info || t->type != 1 || !t->colour)
        return MKV_ERR_NOT_AVAILABLE;
    info->max_cll = t->colour->max_cll;
    info->max_fall = t->colour->max_fall;
    info->has_mastering = t->mastering ? 1 : 0;
    // Without mastering data the mastering array is left untouched, so hosts must look at
    // has_mastering first. The copy length is that of the host's array, which the parser's values
    // must fill in the same layout.
    if (t->mastering)
        memcpy(info->mastering, t->mastering->values, sizeof(info->mastering));
    return MKV_OK;
}

TLM_EXPORT int32_t MkvGetMetaData(MkvParserHandle h, uint32_t id, uint32_t *type,
                                  const void **value, int32_t *size) {
    if (!h || !type || !value || !size)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    *value = NULL;
    *size = 0;
    // Stays 0 for an id that no case handles, so an unknown id yields MKV_OK with a NULL value and
    // size 0. Hosts have to test the value as well as the status.
    int r = 0;
    switch (id) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 33:
    case 34:
    case 39:
    case 40: {
        const char *text;
        int32_t len;
        *type = 0;
        r = matroska_get_userdata(c, id, &text, &len);
        *value = text;
        *size = len;
        // Cuts this one item at its first NUL byte, searching no further than its stored length: 6
        // bytes holding "abc" and three NULs are reported as 3.
        if (id == 7 && text)
            *size = (int32_t)strnlen(text, (size_t)len);
        break;
    }
    // Here the type is passed on for the artwork lookup to fill, where the text items set it to 0.
    case 11: {
        const uint8_t *data;
        uint32_t n;
        r = matroska_get_artwork(c, type, &data, &n);
        *value = data;
        *size = (int32_t)n;
        break;
    }
    case 26: {
        mkv_chapter_menu *m;
        int32_t n;
        r = matroska_get_chapter_menu(c, &m, &n);
        *value = m;
        *size = n;
        break;
    }
    default:
        break;
    }
    return r == 0 ? MKV_OK : MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvParserGetReadMode(MkvParserHandle h, int32_t *mode) {
    if (!h || !mode)
        return MKV_ERR_ARG;
    *mode = CTX(h)->read_mode;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvParserSetReadMode(MkvParserHandle h, int32_t mode) {
    if (!h)
        return MKV_ERR_ARG;
    // Mode 1 is the one MkvGetNextSample and MkvGetSyncSample insist on, and live input refuses
    // it. Other values are stored unchecked.
    if (mode == 1 && CTX(h)->live)
        return MKV_ERR_MODE;
    CTX(h)->read_mode = mode;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvEnableTrack(MkvParserHandle h, uint32_t track, int32_t enable) {
    mkv_track_stream *st = stream_of(h, track);
    if (!st)
        return MKV_ERR_ARG;
    // Both flags are set because active can be switched off for a while during sync reading and is
    // later restored from enabled.
    st->enabled = st->active = enable ? 1 : 0;
    // Enabling the track again does not clear this mark. MkvSeek reads it and then carries out
    // even a seek to 0 that it could otherwise skip.
    if (!enable)
        CTX(h)->track_disabled = 1;
    return MKV_OK;
}

// A common type for storing functions of different signatures. A pointer must be cast back to its
// real type before it is called.
typedef void (*mkv_fn)(void);

} // extern "C"

/* A function of the query table, which must have exactly the pointer type
 * that ebmlreader.h gives hosts for it. */
template <typename Expected, typename Actual> static mkv_fn query_entry(Actual fn) {
    // The cast below would hide any mismatch, so a changed parameter has to stop the build here.
    // The extern "C" block is closed around this function because a template cannot have C
    // linkage.
    static_assert(std::is_same<Expected, Actual>::value, "not the type ebmlreader.h gives");
    return (mkv_fn)fn;
}
// Appends Fn to the function's name to find its expected type, so MkvSeek is checked against
// MkvSeekFn. A new row therefore needs such a type declared.
#define QUERY_ROW(id, fn)                                                                          \
    { id, query_entry<fn##Fn>(fn) }

extern "C" {

// An unknown id is not an error: the result is MKV_OK with *func set to NULL, so hosts must test
// the pointer. Exported functions are not listed automatically; MkvGetSampleDuration, for one, has
// no row.
TLM_EXPORT int32_t ZplParserQueryInterface(uint32_t id, void **func) {
    if (!func)
        return MKV_ERR_ARG;
    *func = NULL;
    static const struct {
        uint32_t id;
        mkv_fn fn;
    } table[] = {
        QUERY_ROW(MKV_API_VERSION_INFO, MkvParserVersionInfo),
        QUERY_ROW(MKV_API_CREATE_PARSER, MkvCreateParser),
        QUERY_ROW(MKV_API_DELETE_PARSER, MkvDeleteParser),
        QUERY_ROW(MKV_API_CREATE_PARSER2, MkvCreateParser2),
        QUERY_ROW(MKV_API_IS_SEEKABLE, MkvIsSeekable),
        QUERY_ROW(MKV_API_GET_MOVIE_DURATION, MkvGetMovieDuration),
        QUERY_ROW(MKV_API_GET_METADATA, MkvGetMetaData),
        QUERY_ROW(MKV_API_GET_NUM_TRACKS, MkvGetNumTracks),
        QUERY_ROW(MKV_API_GET_TRACK_TYPE, MkvGetTrackType),
        QUERY_ROW(MKV_API_GET_TRACK_DURATION, MkvGetTrackDuration),
        QUERY_ROW(MKV_API_GET_LANGUAGE, MkvGetLanguage),
        QUERY_ROW(MKV_API_GET_BITRATE, MkvGetBitRate),
        QUERY_ROW(MKV_API_GET_CODEC_SPECIFIC_INFO, MkvGetCodecSpecificInfo),
        QUERY_ROW(MKV_API_GET_TRACK_EXT_TAG, MkvGetTrackExtTag),
        QUERY_ROW(MKV_API_GET_VIDEO_FRAME_WIDTH, MkvGetVideoFrameWidth),
        QUERY_ROW(MKV_API_GET_VIDEO_FRAME_HEIGHT, MkvGetVideoFrameHeight),
        QUERY_ROW(MKV_API_GET_VIDEO_FRAME_RATE, MkvGetVideoFrameRate),
        QUERY_ROW(MKV_API_GET_VIDEO_COLOR_INFO, MkvGetVideoColorInfo),
        QUERY_ROW(MKV_API_GET_VIDEO_HDR_COLOR_INFO, MkvGetVideoHDRColorInfo),
        QUERY_ROW(MKV_API_GET_AUDIO_NUM_CHANNELS, MkvGetAudioNumChannels),
        QUERY_ROW(MKV_API_GET_AUDIO_SAMPLE_RATE, MkvGetAudioSampleRate),
        QUERY_ROW(MKV_API_GET_AUDIO_BITS_PER_SAMPLE, MkvGetAudioBitsPerSample),
        QUERY_ROW(MKV_API_GET_AUDIO_BLOCK_ALIGN, MkvParserGetAudioBlockAlign),
        QUERY_ROW(MKV_API_GET_AUDIO_BITS_PER_FRAME, MkvGetAudioBitsPerFrame),
        QUERY_ROW(MKV_API_GET_TEXT_TRACK_WIDTH, MkvGetTextTrackWidth),
        QUERY_ROW(MKV_API_GET_TEXT_TRACK_HEIGHT, MkvGetTextTrackHeight),
        QUERY_ROW(MKV_API_GET_READ_MODE, MkvParserGetReadMode),
        QUERY_ROW(MKV_API_SET_READ_MODE, MkvParserSetReadMode),
        QUERY_ROW(MKV_API_ENABLE_TRACK, MkvEnableTrack),
        QUERY_ROW(MKV_API_GET_NEXT_SAMPLE, MkvGetNextSample),
        QUERY_ROW(MKV_API_GET_SYNC_SAMPLE, MkvGetSyncSample),
        QUERY_ROW(MKV_API_GET_FILE_NEXT_SAMPLE, MkvGetFileNextSample),
        QUERY_ROW(MKV_API_GET_FILE_NEXT_SYNC_SAMPLE, MkvGetFileNextSyncSample),
        QUERY_ROW(MKV_API_SEEK, MkvSeek),
        QUERY_ROW(MKV_API_FLUSH_TRACK, MkvFlushTrack),
    };
    // The first matching row wins, so ids must be unique but the rows may stand in any order.
    for (const auto &row : table) {
        if (row.id == id) {
            *func = (void *)row.fn;
            break;
        }
    }
    return MKV_OK;
}

} // extern "C"
