/* Streams and their decoder configuration, built from the track entries. */
#include <string.h>

#include "mkv_internal.h"

// Turns parsed track entries into stream objects that own a decoder-ready configuration block.
// matroska_file_update_track walks the tracks and has setup_stream pick a codec id, trim
// container-specific headers from CodecPrivate, undo header stripping and reshape the result for
// certain codecs. Video streams left without a needed configuration are flagged, and
// matroska_get_codec_data_from_frame later tries to derive it from the first frame found in the
// opening clusters, so it has to run after the update. Everything is allocated through the
// context's stream and handed back in mkv_free_streams. The bit reader and the RealVideo and VC-1
// header writers at the end are helpers for these steps.
static const uint32_t mpeg4audio_sample_rates[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                     24000, 22050, 16000, 12000, 11025, 8000,
                                                     7350,  0,     0,     0};
// Used when decoding an index, while the other table is used when searching for a rate. Entry 15
// is not looked up, because index 15 means that a 24-bit rate follows in the bit stream.
static const uint32_t mpeg4audio_sample_rates_explicit[16] = {
    96000, 88200, 64000, 48000, 44100, 32000,       24000,       22050,
    16000, 12000, 11025, 8000,  7350,  0xFFFFFFFFu, 0xFFFFFFFFu, 0};

static uint16_t le16(const uint8_t *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
static uint16_t be16(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

/* Loads a track's CodecPrivate into memory once; 0 when loaded. */
static int load_codec_private(mkv_parser_context *c, mkv_track_entry *t) {
    if (t->codec_private)
        return 0;
    // A size or position of zero counts as having no CodecPrivate. The cached copy is tested
    // first, so a loaded block still succeeds after setup_stream has trimmed its size to zero.
    if (t->codec_private_size == 0 || t->codec_private_position == 0)
        return -1;
    t->codec_private = mkv_read_block_at(c, t->codec_private_position, t->codec_private_size);
    return t->codec_private ? 0 : -1;
}

// Returns the table position of an exact match, and 16 for zero or an unlisted rate. The zero test
// keeps a missing rate from matching the empty entries at the end of the table.
static int sample_rate_index(uint32_t rate) {
    for (int i = 0; i < 16; i++)
        if (mpeg4audio_sample_rates[i] == rate && rate != 0)
            return i;
    return 16;
}

/* AudioSpecificConfig from the CodecID text; returns its length (2 or 5). */
static uint32_t build_aac_config(const mkv_track_entry *t, uint8_t out[5]) {
    const char *id = t->codec_id.text;
    int object_type = 4;
    if (strstr(id, "MAIN"))
        object_type = 1;
    else if (strstr(id, "LC"))
        object_type = 2;
    else if (strstr(id, "SSR"))
        object_type = 3;
    int index = sample_rate_index(t->sampling_frequency);
    // Packs 5 bits of object type, 4 of rate index and 4 of channel count across two bytes. For LC
    // at 44100 Hz with 2 channels the type is 2 and the index 4, which gives 0x12 0x10.
    out[0] = (uint8_t)(object_type << 3 | index >> 1);
    out[1] = (uint8_t)((t->channels << 3 | (uint32_t)index << 7) & 0xFF);
    if (!strstr(id, "SBR"))
        return 2;
    int ext = sample_rate_index(t->output_sampling_frequency);
    // The extension is a fixed 16-bit prefix followed by a set flag bit and the output rate's
    // index. An output rate of 44100 has index 4, so the last byte is 0xA0.
    out[2] = 0x56;
    out[3] = 0xE5;
    out[4] = (uint8_t)((ext << 3 | 0x80) & 0xFF);
    return 5;
}

// Returns the offset of the first packet, or 0 when the data is not a complete lacing header. With
// bytes 02 1E FF 2D the sizes are 30 and 255 + 45 = 300, so the result is 4, provided at least 330
// bytes follow. The third packet has no stored size and takes whatever remains.
uint32_t mkv_vorbis_header_length(const uint8_t *data, uint32_t size) {
    /* Xiph lacing of three packets: count - 1 (= 2), then two lace sizes
     * each written as a run of 255s ended by a byte below 255. */
    if (!data || size < 3 || data[0] != 2)
        return 0;
    uint32_t pos = 1;
    uint64_t total = 0;
    for (int lace = 0; lace < 2; lace++) {
        uint64_t len = 0;
        for (;;) {
            if (pos >= size)
                return 0;
            uint8_t b = data[pos++];
            len += b;
            if (b != 255)
                break;
        }
        total += len;
    }
    // pos never exceeds size here, so the subtraction cannot wrap, and the 64-bit total cannot
    // overflow from long runs of 255.
    if (total > size - pos)
        return 0;
    return pos;
}

/* Rewrites an avcC record into start-code form; 0 and the new block, or -1
 * (data unchanged) when a length runs past the record. */
static int avcc_to_start_codes(mkv_parser_context *c, const uint8_t *d, uint32_t n, uint8_t **out,
                               uint32_t *out_size) {
    // Eight bytes are needed to reach the end of the first SPS length at offset 6. The code reads
    // exactly one SPS, so the caller has to check the SPS count in byte 5 beforehand.
    if (n < 8)
        return -1;
    uint32_t sps_len = be16(d + 6);
    uint64_t pos = 8;
    if (pos + sps_len + 1 > n)
        return -1;
    // The first pass validates each length and adds up the output size, so the second pass can
    // copy without checks. Each 2-byte length becomes a 4-byte start code: an SPS of 10 bytes and
    // one PPS of 4 need 14 + 8 = 22 bytes.
    uint64_t total = 4 + sps_len;
    uint32_t pps_count = d[pos + sps_len];
    uint64_t p = pos + sps_len + 1;
    for (uint32_t i = 0; i < pps_count; i++) {
        if (p + 2 > n)
            return -1;
        uint32_t l = be16(d + p);
        if (p + 2 + l > n)
            return -1;
        total += 4 + l;
        p += 2 + l;
    }
    uint8_t *b = (uint8_t *)mkv_alloc(&c->stream, total);
    if (!b)
        return -1;
    uint8_t *w = b;
    static const uint8_t sc[4] = {0, 0, 0, 1};
    memcpy(w, sc, 4);
    memcpy(w + 4, d + 8, sps_len);
    w += 4 + sps_len;
    p = pos + sps_len + 1;
    for (uint32_t i = 0; i < pps_count; i++) {
        uint32_t l = be16(d + p);
        memcpy(w, sc, 4);
        memcpy(w + 4, d + p + 2, l);
        w += 4 + l;
        p += 2 + l;
    }
    *out = b;
    *out_size = (uint32_t)total;
    return 0;
}

// Fills one stream from its track and also normalises the track itself, for instance its default
// sizes, rates and CodecPrivate bounds. Returns -1 only when the codec data cannot be allocated or
// read. The stream must still be counted by the caller then, since it already holds a tag list
// that needs freeing.
static int setup_stream(mkv_parser_context *c, mkv_track_entry *t, mkv_track_stream *st) {
    memset(st, 0, sizeof(*st));
    st->ext_tags = matroska_create_track_ext_taglist(c);
    st->media_type = (int32_t)t->type;
    st->codec_id =
        (uint8_t)mkv_codec_id_from_name(t->codec_id.text, t->codec_id.length, (int)t->type);
    if (t->type == 2 && t->output_sampling_frequency == 0)
        t->output_sampling_frequency = t->sampling_frequency;
    if (t->type == 1) {
        // Derives nanoseconds per frame when only a rate is given; 25 frames per second becomes
        // 40000000.
        if (t->default_duration == 0 && t->frame_rate != 0) {
            double d = 1000000000.0 / t->frame_rate;
            t->default_duration = (uint32_t)mkv_float_to_uint(d, UINT32_MAX);
        }
        if (t->display_width == 0)
            t->display_width = t->pixel_width;
        if (t->display_height == 0)
            t->display_height = t->pixel_height;
    }

    // Number of leading CodecPrivate bytes that belong to the container's own wrapper and must not
    // reach the decoder. The branches below only set it, and the trimming happens once after them.
    uint32_t skip = 0;
    uint8_t asc[5];
    uint32_t asc_len = 0;
    const char *cid = t->codec_id.text;
    if (strcmp(cid, "V_MS/VFW/FOURCC") == 0 && t->codec_private_size >= 40) {
        if (load_codec_private(c, t) == 0) {
            // The compression code sits at offset 16 of the 40-byte BITMAPINFOHEADER. Codec data
            // normally starts after that header, but id 130 keeps the header as part of its
            // configuration.
            st->codec_id = (uint8_t)mkv_codec_get_type(be32(t->codec_private + 16), 1);
            skip = st->codec_id == 130 ? 0 : 40;
        }
    } else if (strcmp(cid, "A_MS/ACM") == 0 && t->codec_private_size >= 18) {
        if (load_codec_private(c, t) == 0) {
            const uint8_t *p = t->codec_private;
            mkv_wave_format *w = &st->wave;
            st->has_wave_format = 1;
            w->format_tag = le16(p);
            w->channels = le16(p + 2);
            w->samples_per_sec = le32(p + 4);
            w->avg_bytes_per_sec = le32(p + 8);
            w->block_align = le16(p + 12);
            w->bits_per_sample = le16(p + 14);
            // m is the smaller of the extra size declared in the header and the bytes really
            // present after its 18 bytes. A 20-byte block declaring 22 extra bytes gives m = 2, so
            // the extended fields are not read.
            int32_t m = (int32_t)t->codec_private_size - 18;
            if (le16(p + 16) < m)
                m = le16(p + 16);
            uint32_t tag = w->format_tag;
            // Tag 0xFFFE marks the extensible layout, where the real format tag is in the first
            // four bytes of the sub-format GUID at offset 24. The whole header is then 18 + 22 =
            // 40 bytes.
            if (m >= 22 && w->format_tag == 0xFFFE) {
                w->bits_per_sample = le16(p + 18);
                w->channel_mask = le32(p + 20);
                tag = le32(p + 24);
                skip = 40;
            } else {
                skip = 18;
                if (m >= 6 && (tag == 0x162 || tag == 0x163)) {
                    w->bits_per_sample = le16(p + 18);
                    w->channel_mask = le32(p + 20);
                } else if (tag == 0x160) {
                    // These formats carry no speaker mask here, so one is inferred from the
                    // channel count: 3 is front left plus front right, 4 is front centre. Other
                    // counts keep the zero left by the memset.
                    w->channel_mask = w->channels == 2 ? 3 : w->channels == 1 ? 4 : w->channel_mask;
                } else if (tag == 0x161) {
                    w->channel_mask = w->channels == 6   ? 63
                                      : w->channels == 2 ? 3
                                      : w->channels == 1 ? 4
                                                         : w->channel_mask;
                }
            }
            st->codec_id = (uint8_t)mkv_codec_get_type(tag, 0);
        }
    } else if (strcmp(cid, "V_QUICKTIME") == 0 && t->codec_private_size >= 86) {
        /* codec id from the table, whole CodecPrivate */
    } else {
        switch (st->codec_id) {
        case 2:
            // The name lookup yields one id for the whole family, and the bit depth selects the
            // member. A depth other than 8, 24 or 32 falls back to the id it came in with, and
            // 8-bit samples share id 1 with the family below.
            st->codec_id = t->bit_depth == 32   ? 4
                           : t->bit_depth == 24 ? 3
                           : t->bit_depth == 8  ? 1
                                                : 2;
            break;
        case 5:
            st->codec_id = t->bit_depth == 32   ? 7
                           : t->bit_depth == 24 ? 6
                           : t->bit_depth == 8  ? 1
                                                : 5;
            break;
        case 12:
        case 14:
            if (t->codec_private_size == 0) {
                // Without a CodecPrivate the configuration is built from the CodecID text and the
                // track's rate and channels. It stays in the local buffer until the codec data is
                // allocated further down.
                asc_len = build_aac_config(t, asc);
            } else if (st->codec_id == 12 && load_codec_private(c, t) == 0) {
                mkv_bit_reader r;
                BitReaderInit(&r, t->codec_private, t->codec_private_size);
                (void)bit_reader_read(&r, 5);
                uint32_t index = bit_reader_read(&r, 4);
                uint32_t rate =
                    index == 15 ? bit_reader_read(&r, 24) : mpeg4audio_sample_rates_explicit[index];
                (void)bit_reader_read(&r, 4);
                // 8000 is also Matroska's default sampling frequency, so this value may only mean
                // that the file gave none. The rate from the configuration replaces it, while any
                // other track rate is kept.
                if (t->sampling_frequency == 8000)
                    t->sampling_frequency = rate;
            }
            break;
        case 26:
            t->output_sampling_frequency = 8000;
            t->channels = 1;
            break;
        case 27:
        case 28:
        case 29:
            if (t->codec_private_size >= 46 && load_codec_private(c, t) == 0) {
                const uint8_t *p = t->codec_private;
                st->is_realaudio = 1;
                st->ra_coded_frame_size = be32(p + 24);
                st->ra_sub_packet_h = be16(p + 40);
                st->ra_frame_size = be16(p + 42);
                st->ra_sub_packet_size = be16(p + 44);
                // Holds one full interleaving block of sub_packet_h rows of frame_size bytes. Both
                // factors are 16-bit, so the product fits the 32-bit size field. A failed
                // allocation leaves the size at 0 and does not fail the stream.
                uint64_t bytes = (uint64_t)st->ra_sub_packet_h * st->ra_frame_size;
                st->ra_buffer = (uint8_t *)mkv_alloc(&c->stream, bytes);
                st->ra_buffer_size = st->ra_buffer ? (uint32_t)bytes : 0;
                if (st->codec_id == 27) {
                    st->ra_block_size = (uint16_t)st->ra_coded_frame_size;
                    skip = t->codec_private_size; /* no codec data */
                } else {
                    st->ra_block_size = st->ra_sub_packet_size;
                    skip = 78;
                }
            }
            break;
        case 125:
        case 126:
        case 127:
        case 128:
            st->is_realvideo = 1;
            st->rv.width = (int32_t)t->pixel_width;
            st->rv.height = (int32_t)t->pixel_height;
            break;
        default:
            break;
        }
    }
    // Some branches accept blocks shorter than their skip: a 60-byte RealAudio block passes the
    // test for 46 but asks to skip 78. Clamping makes the remaining size 0 instead of letting the
    // subtraction wrap.
    if (skip > t->codec_private_size)
        skip = t->codec_private_size;
    // Size and file position move together, so a block that has not been loaded yet is later read
    // from just behind the wrapper.
    t->codec_private_size -= skip;
    t->codec_private_position += skip;
    if (t->codec_private && skip) {
        /* keep the loaded copy aligned with the reduced size */
        memmove(t->codec_private, t->codec_private + skip, t->codec_private_size);
    }
    st->track_number = t->number;
    // Ordinals count from 1, while matroska_file_update_track uses this value as an index into the
    // track array.
    st->track_position = t->ordinal - 1;

    /* Content encodings: only a single header-stripping encoding is applied. */
    if (t->encoding_count == 1) {
        mkv_content_encoding *ce = &t->encodings[0];
        int stripping = ce->type == 0 && ce->comp_algo == 3;
        if (!stripping) {
            // Clearing the scope marks the encoding as covering nothing, which keeps unsupported
            // kinds from being applied.
            ce->scope = 0;
        } else if ((ce->scope & 2) && t->codec_private_size > 0 &&
                   matroska_load_comp_settings(c, t) >= 0 && load_codec_private(c, t) == 0) {
            uint64_t n = (uint64_t)ce->comp_settings_size + t->codec_private_size;
            uint8_t *b = (uint8_t *)mkv_alloc(&c->stream, n);
            if (b) {
                if (ce->comp_settings_size)
                    memcpy(b, ce->comp_settings, ce->comp_settings_size);
                memcpy(b + ce->comp_settings_size, t->codec_private, t->codec_private_size);
                mkv_free(&c->stream, t->codec_private);
                t->codec_private = b;
                t->codec_private_size = (uint32_t)n;
            }
        }
    } else {
        for (int32_t i = 0; i < t->encoding_count; i++)
            t->encodings[i].scope = 0;
    }
    // Also catches zero and negative scales, which would otherwise collapse or reverse the track's
    // times.
    if (t->timecode_scale < 0.01f)
        t->timecode_scale = 1.0f;

    if (asc_len) {
        st->codec_data = (uint8_t *)mkv_alloc(&c->stream, asc_len);
        if (!st->codec_data)
            return -1;
        memcpy(st->codec_data, asc, asc_len);
        st->codec_data_size = asc_len;
    } else if (t->codec_private_size >= 1 && (t->codec_private || t->codec_private_position)) {
        // The stream gets its own copy because mkv_free_streams frees codec_data, while the track
        // keeps its codec_private. If nothing was loaded, the block is read straight into the
        // stream without caching it on the track.
        if (t->codec_private) {
            st->codec_data = (uint8_t *)mkv_alloc(&c->stream, t->codec_private_size);
            if (st->codec_data)
                memcpy(st->codec_data, t->codec_private, t->codec_private_size);
        } else {
            st->codec_data = mkv_read_block_at(c, t->codec_private_position, t->codec_private_size);
        }
        if (!st->codec_data)
            return -1;
        st->codec_data_size = t->codec_private_size;
    }

    if (st->codec_data_size > 0) {
        uint8_t *d = st->codec_data;
        uint32_t n = st->codec_data_size;
        if (t->type == 2 && st->codec_id == 22 && d[0] == 2 && n >= 4) {
            /* Drop the Xiph lacing header: its lace sizes take more than one
             * byte each once a header is 255 bytes or longer. */
            uint32_t h = mkv_vorbis_header_length(d, n);
            // A result of 0 means the lacing is malformed, and the data is then left as it is.
            if (h > 0) {
                memmove(d, d + h, n - h);
                st->codec_data_size = n - h;
            }
        } else if (t->type == 1 && st->codec_id == 107 &&
                   !(c->flags & MKV_FLAG_AVC_LENGTH_PREFIXED)) {
            // The low two bits of byte 4 hold the NAL length size minus one, so 0xFF gives 4. It
            // is saved before the conversion below, which drops that byte from the codec data.
            if (n >= 5)
                st->rv.nal_length_size = (d[4] & 3) + 1;
            uint8_t *b;
            uint32_t bn;
            // 0xE1 is three set reserved bits plus an SPS count of one, the only count the
            // converter handles. Other records stay in avcC form.
            if (n >= 6 && d[5] == 0xE1 && avcc_to_start_codes(c, d, n, &b, &bn) == 0) {
                mkv_free(&c->stream, st->codec_data);
                st->codec_data = b;
                st->codec_data_size = bn;
            }
        } else if (t->type == 1 && st->codec_id >= 125 && st->codec_id <= 128 &&
                   (c->flags & MKV_FLAG_RV_MARKERS)) {
            st->rv.enabled = 1;
            // Data shorter than 12 bytes has no readable format tag and stays without a header.
            // Otherwise 16 bytes are put in front of it, and the old block is freed only once the
            // new one is complete.
            if (get_rv_info(d, n, &st->rv) == 0) {
                uint8_t *b = (uint8_t *)mkv_alloc(&c->stream, (uint64_t)n + 16);
                if (b) {
                    set_rv_seq(b, n, &st->rv);
                    memcpy(b + 16, d, n);
                    mkv_free(&c->stream, st->codec_data);
                    st->codec_data = b;
                    st->codec_data_size = n + 16;
                }
            }
        }
    }
    // Must come after all the steps that can set codec_data, because it flags streams that still
    // have none.
    matroska_check_codec_data(c, st);
    uint32_t key_size;
    uint8_t *key;
    // A missing key is not an error; the stream simply gets no key tag.
    if (t->type == 1 && matroska_get_track_crypto_key(c, t, &key_size, &key) == 0)
        matroska_add_track_ext_tag(c, st->ext_tags, 0, 0, key_size, key);
    return 0;
}

// Appends to the stream list, so rebuilding it requires clear_matroska_stream_list first, or
// tracks would appear twice. A track whose setup fails still gets its stream and the loop goes on,
// with -1 returned at the end. Failing to grow the array stops at once, before any track is
// linked.
int matroska_file_update_track(mkv_parser_context *c) {
    if (!c)
        return -1;
    int result = 0;
    for (int32_t i = 0; i < c->track_count; i++) {
        mkv_track_entry *t = &c->tracks[i];
        t->stream = NULL;
        if (t->type != 1 && t->type != 2 && t->type != 17)
            continue;
        if (t->codec_id.length == 0)
            continue;
        if ((t->type == 1 && !t->is_video) || (t->type == 2 && !t->is_audio))
            continue;
        if (mkv_grow(&c->stream, (void **)&c->streams, c->stream_count, 16,
                     sizeof(mkv_track_stream)) != 0)
            return -1;
        mkv_track_stream *st = &c->streams[c->stream_count];
        if (setup_stream(c, t, st) != 0)
            result = -1;
        c->stream_count++;
    }
    // Tracks are linked only after the last growth, since growing can move the array and leave
    // earlier pointers dangling.
    for (int32_t i = 0; i < c->stream_count; i++) {
        int32_t pos = c->streams[i].track_position;
        if (pos >= 0 && pos < c->track_count)
            c->tracks[pos].stream = &c->streams[i];
    }
    return result;
}

// Frees the streams, what they own and the array itself. The list comes in as a parameter and the
// context's fields are not reset, so the caller has to drop its own pointers.
void mkv_free_streams(mkv_parser_context *c, mkv_track_stream *streams, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        mkv_track_stream *st = &streams[i];
        for (int32_t k = st->queue_head; k < st->queue_head + st->queue_count; k++) {
            // The context may still refer to a queued packet, so that reference is cleared before
            // the packet goes away.
            if (c->last_packet == st->queue[k])
                c->last_packet = NULL;
            matroska_free_packet(c, st->queue[k]);
            mkv_free(&c->stream, st->queue[k]);
        }
        mkv_free(&c->stream, st->index);
        mkv_free(&c->stream, st->codec_data);
        mkv_free(&c->stream, st->ra_buffer);
        mkv_free(&c->stream, st->queue);
        if (st->ext_tags)
            matroska_delete_track_ext_taglist(c, st->ext_tags);
    }
    mkv_free(&c->stream, streams);
}

// Unlinks the tracks first so that none points into the freed array, then resets pointer and count
// so that a later update starts from an empty list.
void clear_matroska_stream_list(mkv_parser_context *c) {
    for (int32_t i = 0; i < c->track_count; i++)
        c->tracks[i].stream = NULL;
    mkv_free_streams(c, c->streams, c->stream_count);
    c->streams = NULL;
    c->stream_count = 0;
}

// Loads the stripped prefix once and returns its size, or -1 on failure. A size of 0 is a valid
// result, which is why callers test for a negative value.
int matroska_load_comp_settings(mkv_parser_context *c, mkv_track_entry *t) {
    if (!c || !t || t->encoding_count < 1)
        return -1;
    mkv_content_encoding *ce = &t->encodings[0];
    if (ce->comp_algo != 3)
        return -1;
    if (!ce->comp_settings && ce->comp_settings_size > 0) {
        ce->comp_settings =
            mkv_read_block_at(c, ce->comp_settings_position, ce->comp_settings_size);
        if (!ce->comp_settings)
            return -1;
    }
    return (int)ce->comp_settings_size;
}

void matroska_check_codec_data(mkv_parser_context *c, mkv_track_stream *st) {
    (void)c;
    if (st && st->media_type == 1 && !st->codec_data &&
        (st->codec_id == 102 || st->codec_id == 103 || st->codec_id == 129))
        st->needs_codec_data = 1;
}

/* ---- codec data from a first frame ---- */

int matroska_parse_codec_data_from_frame(mkv_parser_context *c, mkv_packet *p,
                                         mkv_track_stream *st) {
    // The flag and the empty codec_data are both required, so an existing configuration is never
    // replaced. Past this check the result is 0 even when no record could be built.
    if (!c || !p || !st || !st->needs_codec_data || st->codec_data)
        return -1;
    if (st->codec_id == 129)
        matroska_add_VP9_codec_data(c, p, st);
    return 0;
}

int matroska_get_VP9_colorconfig(mkv_bit_reader *r, uint32_t profile, uint32_t *bit_depth,
                                 uint32_t *chroma) {
    if (profile >= 2) {
        if (bit_reader_bits_left(r) < 1)
            return -1;
        *bit_depth = bit_reader_read(r, 1) ? 12 : 10;
    } else {
        *bit_depth = 8;
    }
    if (bit_reader_bits_left(r) < 3)
        return -1;
    uint32_t color_space = bit_reader_read(r, 3);
    if (color_space != 7) {
        bit_reader_skip(r, 1);
        // Profiles 1 and 3 store two subsampling bits, so bits 1 and 0 give 2. The other profiles
        // have no such bits, and 3 is written without reading any.
        if (profile == 1 || profile == 3) {
            if (bit_reader_bits_left(r) < 2)
                return -1;
            uint32_t sx = bit_reader_read(r, 1);
            uint32_t sy = bit_reader_read(r, 1);
            *chroma = 2 * sx + sy;
        } else {
            *chroma = 3;
        }
    } else if (profile == 1 || profile == 3) {
        *chroma = 0;
    }
    return 0;
}

// Parses just enough of a VP9 frame header to build a record of id, length and value triples for
// profile, bit depth and chroma. An 8-bit profile 0 key frame outside colour space 7 gives 1 1 0,
// 3 1 8, 4 1 3. Nothing is stored in the stream unless the whole parse succeeds.
int matroska_add_VP9_codec_data(mkv_parser_context *c, mkv_packet *p, mkv_track_stream *st) {
    if (!c || !p || !st || !p->data || p->size == 0)
        return -1;
    mkv_bit_reader r;
    BitReaderInit(&r, p->data, p->size);
    if (bit_reader_read(&r, 2) != 2)
        return -1;
    uint32_t lo = bit_reader_read(&r, 1);
    uint32_t hi = bit_reader_read(&r, 1);
    // The low profile bit comes first in the stream, so the bits 1 then 0 mean profile 1. Profile
    // 3 is followed by a reserved bit that must be zero.
    uint32_t profile = lo + 2 * hi;
    if (profile == 3 && (bit_reader_read(&r, 1) != 0 || p->size < 2))
        return -1;
    if (bit_reader_read(&r, 1) != 0) /* show_existing_frame */
        return -1;
    if (bit_reader_bits_left(&r) < 3)
        return -1;
    uint32_t frame_type = bit_reader_read(&r, 1);
    uint32_t show_frame = bit_reader_read(&r, 1);
    uint32_t error_res = bit_reader_read(&r, 1);
    uint32_t bit_depth = 8, chroma = 0;
    uint32_t len;
    if (frame_type == 0) {
        if (bit_reader_bits_left(&r) < 24 || bit_reader_read(&r, 24) != 0x498342)
            return -1;
        if (matroska_get_VP9_colorconfig(&r, profile, &bit_depth, &chroma) != 0)
            return -1;
        len = chroma > 0 ? 9 : 6;
    } else {
        uint32_t intra_only = 0;
        if (show_frame) {
            if (error_res != 0)
                return -1;
        } else {
            intra_only = bit_reader_read(&r, 1);
            if (error_res == 0)
                bit_reader_skip(&r, 2);
        }
        // Only key frames and intra-only frames carry the sync code and colour details. A shown
        // frame that is not a key frame cannot be intra-only, so it ends here too.
        if (!intra_only)
            return -1;
        if (bit_reader_bits_left(&r) < 24 || bit_reader_read(&r, 24) != 0x498342)
            return -1;
        if (profile > 0 && matroska_get_VP9_colorconfig(&r, profile, &bit_depth, &chroma) != 0)
            return -1;
        chroma = 3;
        len = 9;
    }
    uint8_t *b = (uint8_t *)mkv_alloc(&c->stream, len);
    if (!b)
        return -1;
    const uint8_t rec[9] = {1, 1, (uint8_t)profile, 3, 1, (uint8_t)bit_depth,
                            4, 1, (uint8_t)chroma};
    memcpy(b, rec, len);
    st->codec_data = b;
    st->codec_data_size = len;
    return 0;
}

/* First frame of a track, read straight from the first clusters. */
static int first_frame_of_track(mkv_parser_context *c, int32_t number, mkv_packet *p) {
    uint64_t pos = c->first_cluster_position;
    // The search is bounded to 8 clusters with at most 64 children each, so a track that starts
    // late does not cause a scan of the whole file.
    for (int cl = 0; cl < 8 && pos; cl++) {
        ebml_info e;
        uint64_t total = read_ebml_info_at(&c->stream, pos, &e);
        if (total == 0 || e.id != ID_CLUSTER)
            return -1;
        int64_t n = e.size == MKV_UNKNOWN_SIZE ? INT32_MAX : mkv_count32(e.size);
        mkv_child_iter it = {pos + e.header_length, n};
        ebml_info ch;
        uint64_t dp;
        int children = 0;
        while (children++ < 64 && mkv_next_child(c, &it, &ch, &dp)) {
            uint64_t bsize = ch.size, bpos = dp;
            if (ch.id == ID_BLOCK_GROUP) {
                mkv_child_iter gi = {dp, mkv_count32(ch.size)};
                ebml_info g;
                uint64_t gdp;
                // Stays 0 if the group holds no Block, and the size check below then skips the
                // group.
                bsize = 0;
                while (mkv_next_child(c, &gi, &g, &gdp))
                    if (g.id == ID_BLOCK) {
                        bsize = g.size;
                        bpos = gdp;
                        break;
                    }
            } else if (ch.id != ID_SIMPLE_BLOCK) {
                continue;
            }
            // The smallest useful block has a 1-byte track number, 2 bytes of timecode, 1 byte of
            // flags and 1 byte of payload. The upper limit of 16 MiB bounds the allocation.
            if (bsize < 5 || bsize > 0x1000000)
                continue;
            uint8_t *blk = mkv_read_block_at(c, bpos, bsize);
            if (!blk)
                return -1;
            int l = 8;
            uint64_t tn = read_vint_val_size(blk, &l);
            // The length test comes before the flags byte is read, which keeps that read inside
            // the block. With a 1-byte track number the flags are at offset 3 and the payload
            // starts at 4.
            if (l == 0 || (uint64_t)l + 3 > bsize || tn != (uint64_t)number ||
                (blk[l + 2] & 0x06)) {
                mkv_free(&c->stream, blk);
                continue; /* other track, or laced */
            }
            uint32_t off = (uint32_t)l + 3;
            p->size = (uint32_t)bsize - off;
            // The 16 extra bytes are zeroed and not counted in p->size. The buffer passes to the
            // caller, who frees it.
            p->data = (uint8_t *)mkv_alloc(&c->stream, (uint64_t)p->size + 16);
            if (p->data) {
                memcpy(p->data, blk + off, p->size);
                memset(p->data + p->size, 0, 16);
            }
            mkv_free(&c->stream, blk);
            return p->data ? 0 : -1;
        }
        // Without a known size there is no way to compute where the next cluster starts.
        if (e.size == MKV_UNKNOWN_SIZE)
            return -1;
        pos += total;
    }
    return -1;
}

int matroska_get_codec_data_from_frame(mkv_parser_context *c) {
    if (!c)
        return -1;
    int any = 0;
    for (int32_t i = 0; i < c->stream_count; i++)
        any |= c->streams[i].needs_codec_data;
    if (!any)
        return 0;
    // Reading frames moves the stream, so the position is saved here and restored at the end to
    // let normal parsing continue where it was.
    uint64_t saved = get_stream_position(&c->stream);
    for (int32_t i = 0; i < c->stream_count; i++) {
        mkv_track_stream *st = &c->streams[i];
        if (!st->needs_codec_data)
            continue;
        mkv_packet p;
        memset(&p, 0, sizeof(p));
        if (first_frame_of_track(c, st->track_number, &p) == 0) {
            matroska_parse_codec_data_from_frame(c, &p, st);
            // Cleared even if the frame yielded no record, so the same frame is not tried again.
            // If no frame was found the flag stays set.
            st->needs_codec_data = 0;
        }
        mkv_free(&c->stream, p.data);
    }
    seek_stream_buffer(&c->stream, saved, 0);
    return 0;
}

/* ---- bit readers and RealVideo / VC-1 headers ---- */

void BitReaderInit(mkv_bit_reader *r, const uint8_t *data, uint32_t length) {
    r->data = data;
    // Null data gets length 0, so reads then return 0 without touching the pointer.
    r->length = data ? length : 0;
    r->bit_offset = 0;
    r->byte_index = 0;
}

int64_t bit_reader_bits_left(const mkv_bit_reader *r) {
    return 8 * ((int64_t)r->length - r->byte_index) - r->bit_offset;
}

// Reads up to 32 bits, most significant first; the first two bits of 0x82 give 2. A request that
// does not fit returns 0 and leaves the position alone. That looks the same as real zero bits, so
// callers check bit_reader_bits_left where the difference matters.
uint32_t bit_reader_read(mkv_bit_reader *r, uint32_t n) {
    if (n == 0 || n > 32 || bit_reader_bits_left(r) < (int64_t)n)
        return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t bit = (r->data[r->byte_index] >> (7 - r->bit_offset)) & 1;
        v = (v << 1) | bit;
        if (++r->bit_offset == 8) {
            r->bit_offset = 0;
            r->byte_index++;
        }
    }
    return v;
}

int bit_reader_skip(mkv_bit_reader *r, uint32_t n) {
    // Moves in steps of at most 32 bits, the limit of a single read. On a shortage the completed
    // steps stay consumed: skipping 40 with 35 left advances 32 and returns 0.
    while (n > 0) {
        uint32_t k = n > 32 ? 32 : n;
        if (bit_reader_bits_left(r) < (int64_t)k)
            return 0;
        bit_reader_read(r, k);
        n -= k;
    }
    return 1;
}

int get_rv_info(const uint8_t *data, uint32_t size, mkv_rv_info *rv) {
    if (!data || !rv || size < 12)
        return -1;
    // The four-character tag is at offset 8, and anything other than RV30 is treated as the newer
    // kind. The chosen sub_format ends up in byte 8 of the header written below.
    int rv30 = memcmp(data + 8, "RV30", 4) == 0;
    rv->not_rv30 = !rv30;
    rv->sub_format = rv30 ? 40 : 41;
    return 0;
}

static int set_rv_header(uint8_t *b, uint32_t length, const mkv_rv_info *rv, uint8_t type) {
    if (!b || !rv)
        return -1;
    // Counts the payload plus the 12 header bytes after the 4-byte start code. It is stored in 24
    // bits split around the fixed 0x4E byte: a payload of 100 gives 112, so bytes 4, 5 and 7 are
    // 00 00 70.
    uint32_t l = length + 12;
    const uint8_t h[16] = {0x00,
                           0x00,
                           0x01,
                           type,
                           (uint8_t)(l >> 16),
                           (uint8_t)(l >> 8),
                           0x4E,
                           (uint8_t)l,
                           (uint8_t)rv->sub_format,
                           0x01,
                           (uint8_t)(rv->width >> 8),
                           (uint8_t)rv->width,
                           0x58,
                           (uint8_t)(rv->height >> 8),
                           (uint8_t)rv->height,
                           0x50};
    memcpy(b, h, 16);
    return 0;
}

// The three wrappers differ only in the start code's last byte. Each writes 16 bytes, and the
// buffer must have room for them, since length describes the payload and not the buffer.
int set_rv_seq(uint8_t *b, uint32_t length, const mkv_rv_info *rv) {
    return set_rv_header(b, length, rv, 0x31);
}
int set_rv_pic(uint8_t *b, uint32_t length, const mkv_rv_info *rv) {
    return set_rv_header(b, length, rv, 0x32);
}
int set_rv_slice(uint8_t *b, uint32_t length, const mkv_rv_info *rv) {
    return set_rv_header(b, length, rv, 0x33);
}

// Writes 24 bytes: an 8-byte preamble, 4 bytes of sequence header and three little-endian words.
// The words are stored in the order cval, b, a, the reverse of the parameters.
int matroska_VC1_create_rcvheader(const uint8_t *seq_header, int unused, uint8_t *out, uint32_t a,
                                  uint32_t b, uint32_t cval) {
    (void)unused;
    static const uint8_t head[8] = {0xFF, 0xFF, 0xFF, 0x85, 0x04, 0x00, 0x00, 0x00};
    memcpy(out, head, 8);
    memcpy(out + 8, seq_header, 4);
    const uint32_t v[3] = {cval, b, a};
    for (int i = 0; i < 3; i++) {
        uint8_t *w = out + 12 + 4 * i;
        w[0] = (uint8_t)v[i];
        w[1] = (uint8_t)(v[i] >> 8);
        w[2] = (uint8_t)(v[i] >> 16);
        // The top bit of each word is forced on, which leaves 31 bits for the value; 25 is written
        // as 19 00 00 80.
        w[3] = (uint8_t)((v[i] >> 24) | 0x80);
    }
    return 0;
}
