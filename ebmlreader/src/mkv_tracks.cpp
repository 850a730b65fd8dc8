/* Tracks, TrackEntry values, Video and Audio parameters, colour metadata and
 * content encodings; the per-track extended tag list. */
#include <string.h>

#include "mkv_internal.h"

// Reads from the current position, so the caller seeks first, and later releases the block with
// mkv_free. The length is checked before anything is allocated.
uint8_t *read_stream_data(mkv_parser_context *c, uint32_t length) {
    if (length == 0 || !mkv_fits_file(c, get_stream_position(&c->stream), length))
        return NULL;
    uint8_t *b = (uint8_t *)mkv_alloc(&c->stream, length);
    if (!b)
        return NULL;
    // Anything less than the full length is a failure and the partial block is dropped, but the
    // stream position has already moved by what was read.
    if (read_stream_buffer(&c->stream, b, length) != length) {
        mkv_free(&c->stream, b);
        return NULL;
    }
    return b;
}

// Sets the values that hold when the file leaves an element out. The zeroed pointers matter too:
// the colour, mastering and encoding readers allocate when they find NULL, and
// close_segment_track_entry frees whatever is set.
static void init_track_entry(mkv_track_entry *t, int32_t ordinal) {
    memset(t, 0, sizeof(*t));
    t->ordinal = ordinal;
    t->flag_enabled = 1;
    t->flag_default = 1;
    t->language.length = 3;
    // Four bytes, to include the terminator that length does not count.
    memcpy(t->language.text, "eng", 4);
    t->timecode_scale = 1.0f;
}

static void read_colour(mkv_parser_context *c, mkv_track_entry *t, uint64_t pos, int64_t count);

static void read_video(mkv_parser_context *c, mkv_track_entry *t, uint64_t pos, int64_t count) {
    t->is_video = 1;
    // These fields are reset here, so a second Video element in the same entry starts them afresh,
    // while the pixel and display sizes keep earlier values until replaced.
    t->crop_bottom = t->crop_top = t->crop_left = t->crop_right = 0;
    t->display_unit = 0;
    t->frame_rate = 0;
    mkv_child_iter it = {pos, count};
    int complete = 1;
    // The loop tests it.left itself, so that a failed mkv_next_child with bytes still left can be
    // told from the normal end.
    while (it.left > 0) {
        ebml_info e;
        uint64_t dp;
        if (!mkv_next_child(c, &it, &e, &dp)) {
            complete = 0;
            break;
        }
        const mkv_stream *s = &c->stream;
        switch (e.id) {
        case ID_FLAG_INTERLACED:
            t->interlaced = ebml_u32(s, &e);
            break;
        case ID_PIXEL_WIDTH:
            t->pixel_width = ebml_u32(s, &e);
            break;
        case ID_PIXEL_HEIGHT:
            t->pixel_height = ebml_u32(s, &e);
            break;
        case ID_PIXEL_CROP_BOTTOM:
            t->crop_bottom = ebml_u32(s, &e);
            break;
        case ID_PIXEL_CROP_TOP:
            t->crop_top = ebml_u32(s, &e);
            break;
        case ID_PIXEL_CROP_LEFT:
            t->crop_left = ebml_u32(s, &e);
            break;
        case ID_PIXEL_CROP_RIGHT:
            t->crop_right = ebml_u32(s, &e);
            break;
        case ID_DISPLAY_WIDTH:
            t->display_width = ebml_u32(s, &e);
            break;
        case ID_DISPLAY_HEIGHT:
            t->display_height = ebml_u32(s, &e);
            break;
        case ID_DISPLAY_UNIT:
            t->display_unit = ebml_u32(s, &e);
            break;
        case ID_FRAME_RATE:
            t->frame_rate = (float)ebml_float(s, &e);
            break;
        case ID_COLOUR:
            // Passes dp and the size by value. The nested walk reads more headers, so the data
            // pointer in e must not be used after it.
            read_colour(c, t, dp, mkv_count32(e.size));
            break;
        default:
            break;
        }
    }
    // Set only if the whole element was walked. An empty Video element counts as complete.
    if (complete)
        c->video_track_seen = 1;
}

static void read_colour(mkv_parser_context *c, mkv_track_entry *t, uint64_t pos, int64_t count) {
    // A repeated Colour element continues in the same structure, so its values replace the earlier
    // ones and the rest stay. Without memory the track simply goes without colour information.
    if (!t->colour) {
        t->colour = (mkv_colour_info *)mkv_alloc(&c->stream, sizeof(mkv_colour_info));
        if (!t->colour)
            return;
        memset(t->colour, 0, sizeof(*t->colour));
        // These three start at 2 rather than 0 and keep that value when the file does not give
        // them.
        t->colour->matrix_coefficients = 2;
        t->colour->transfer_characteristics = 2;
        t->colour->primaries = 2;
    }
    mkv_colour_info *ci = t->colour;
    mkv_child_iter it = {pos, count};
    while (it.left > 0) {
        ebml_info e;
        uint64_t dp;
        if (!mkv_next_child(c, &it, &e, &dp))
            break;
        const mkv_stream *s = &c->stream;
        // Taken once for all the cases below. For the mastering element, which holds children
        // instead of a number, v goes unused.
        uint32_t v = ebml_u32(s, &e);
        switch (e.id) {
        case ID_MATRIX_COEFFICIENTS:
            ci->matrix_coefficients = v;
            break;
        case ID_BITS_PER_CHANNEL:
            ci->bits_per_channel = v;
            break;
        case ID_CHROMA_SUB_HORZ:
            ci->chroma_subsampling_horz = v;
            break;
        case ID_CHROMA_SUB_VERT:
            ci->chroma_subsampling_vert = v;
            break;
        case ID_CB_SUB_HORZ:
            ci->cb_subsampling_horz = v;
            break;
        case ID_CB_SUB_VERT:
            ci->cb_subsampling_vert = v;
            break;
        case ID_CHROMA_SITING_HORZ:
            ci->chroma_siting_horz = v;
            break;
        case ID_CHROMA_SITING_VERT:
            ci->chroma_siting_vert = v;
            break;
        case ID_RANGE:
            ci->range = v;
            break;
        case ID_TRANSFER_CHARACTERISTICS:
            ci->transfer_characteristics = v;
            break;
        case ID_PRIMARIES:
            ci->primaries = v;
            break;
        case ID_MAX_CLL:
            ci->max_cll = v;
            break;
        case ID_MAX_FALL:
            ci->max_fall = v;
            break;
        case ID_MASTERING_METADATA: {
            // The mastering values hang on the track, not on the colour structure, so they are
            // freed separately when the track is closed.
            if (!t->mastering) {
                t->mastering =
                    (mkv_mastering_info *)mkv_alloc(&c->stream, sizeof(mkv_mastering_info));
                if (!t->mastering)
                    break;
                memset(t->mastering, 0, sizeof(*t->mastering));
            }
            mkv_child_iter mi = {dp, mkv_count32(e.size)};
            ebml_info m;
            uint64_t mdp;
            while (mkv_next_child(c, &mi, &m, &mdp)) {
                // The IDs from ID_PRIMARY_R_X to ID_LUMINANCE_MIN are used as consecutive array
                // indexes: the first goes to values[0], the one three higher to values[3]. The
                // array needs an entry for each ID in that range, and the test keeps other
                // children from indexing outside it.
                if (m.id >= ID_PRIMARY_R_X && m.id <= ID_LUMINANCE_MIN)
                    t->mastering->values[m.id - ID_PRIMARY_R_X] = (float)ebml_float(&c->stream, &m);
            }
            break;
        }
        default:
            break;
        }
    }
}

static void read_audio(mkv_parser_context *c, mkv_track_entry *t, uint64_t pos, int64_t count) {
    t->is_audio = 1;
    // Defaults for missing children, set again for each Audio element. An output frequency of 0
    // shows that the file gave none.
    t->sampling_frequency = 8000;
    t->output_sampling_frequency = 0;
    t->channels = 1;
    t->bit_depth = 16;
    mkv_child_iter it = {pos, count};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        const mkv_stream *s = &c->stream;
        switch (e.id) {
        case ID_CHANNELS:
            t->channels = ebml_u32(s, &e);
            break;
        case ID_BIT_DEPTH:
            t->bit_depth = ebml_u32(s, &e);
            break;
        case ID_SAMPLING_FREQUENCY: {
            double f = ebml_float(s, &e);
            // The fraction is cut off, so 44100.7 becomes 44100. An element that is present but
            // unreadable gives 0, not the default of 8000.
            t->sampling_frequency = (uint32_t)mkv_float_to_uint(f, UINT32_MAX);
            break;
        }
        case ID_OUTPUT_SAMPLING_FREQUENCY: {
            double f = ebml_float(s, &e);
            t->output_sampling_frequency = (uint32_t)mkv_float_to_uint(f, UINT32_MAX);
            break;
        }
        default:
            break;
        }
    }
}

/* level 0: children of Tracks; level 1: children of one TrackEntry. */
static void read_tracks_level(mkv_parser_context *c, uint64_t position, int64_t count, int level) {
    mkv_child_iter it = {position, count};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        const mkv_stream *s = &c->stream;
        if (e.id == ID_TRACK_ENTRY) {
            /* A TrackEntry is a child of Tracks only; one nested in another
             * entry is skipped. */
            if (level > 0)
                continue;
            // Growth in steps of 8 moves the array when the ninth entry arrives, and with it all
            // entries read so far, so a track pointer must not be kept across this call. If it
            // fails, the walk ends and the earlier tracks remain.
            if (mkv_grow(&c->stream, (void **)&c->tracks, c->track_count, 8,
                         sizeof(mkv_track_entry)) != 0)
                break;
            init_track_entry(&c->tracks[c->track_count], c->track_count + 1);
            // Counted before its children are read, because the level 1 walk and
            // read_content_encodings find their entry as the last one in the array.
            c->track_count++;
            read_tracks_level(c, dp, mkv_count32(e.size), 1);
            mkv_track_entry *t = &c->tracks[c->track_count - 1];
            // Runs after the children, so it covers a missing TrackNumber as well as a rejected
            // one: the third entry without a number becomes track 3.
            if (t->number == 0)
                t->number = t->ordinal;
            continue;
        }
        if (c->track_count == 0 || level == 0)
            continue; /* values outside a TrackEntry */
        // This pointer stays good for the rest of the case, since the readers called below grow
        // arrays inside the track and not c->tracks.
        mkv_track_entry *t = &c->tracks[c->track_count - 1];
        switch (e.id) {
        case ID_TRACK_NUMBER: {
            /* Blocks and cues name the track by this number, so it is kept as
             * the file gives it (0 is not a valid number: the ordinal). */
            uint64_t v = ebml_u64(s, &e);
            // The number is read as 64 bits and range-checked before the cast, so a value too
            // large for int32_t becomes 0 rather than a wrong or negative track number.
            t->number = (v >= 1 && v <= 0x7FFFFFFF) ? (int32_t)v : 0;
            break;
        }
        case ID_TRACK_UID:
            t->uid = ebml_u32(s, &e);
            break;
        case ID_TRACK_TYPE:
            t->type = ebml_u32(s, &e);
            break;
        case ID_FLAG_ENABLED:
            t->flag_enabled = ebml_u32(s, &e);
            break;
        case ID_FLAG_DEFAULT:
            t->flag_default = ebml_u32(s, &e);
            break;
        case ID_FLAG_FORCED:
            t->flag_forced = ebml_u32(s, &e);
            break;
        case ID_FLAG_LACING:
            t->flag_lacing = ebml_u32(s, &e);
            break;
        case ID_MIN_CACHE:
            t->min_cache = ebml_u32(s, &e);
            break;
        case ID_MAX_CACHE:
            t->max_cache = ebml_u32(s, &e);
            break;
        case ID_DEFAULT_DURATION:
            t->default_duration = ebml_u32(s, &e);
            break;
        case ID_CODEC_DELAY:
            t->codec_delay = ebml_u32(s, &e);
            break;
        case ID_SEEK_PREROLL:
            t->seek_preroll = ebml_u32(s, &e);
            break;
        case ID_TRACK_TIMECODE_SCALE:
            t->timecode_scale = (float)ebml_float(s, &e);
            break;
        case ID_NAME:
            ebml_text(s, &e, &t->name);
            // A name that is too long or not within the scratch buffer leaves the previous text in
            // place; for the language that is "eng" at first.
            break;
        case ID_LANGUAGE:
            ebml_text(s, &e, &t->language);
            break;
        case ID_CODEC_ID:
            ebml_text(s, &e, &t->codec_id);
            break;
        case ID_CODEC_NAME:
            ebml_text(s, &e, &t->codec_name);
            break;
        case ID_CODEC_PRIVATE:
            if (t->codec_private) { /* a repeated CodecPrivate replaces the first */
                mkv_free(&c->stream, t->codec_private);
                t->codec_private = NULL;
            }
            // Only the size and position are recorded here; the bytes are not read at this point.
            // A size that does not fit in 32 bits is stored as 0.
            t->codec_private_size = e.size > 0xFFFFFFFFu ? 0 : (uint32_t)e.size;
            t->codec_private_position = dp;
            break;
        case ID_ATTACHMENT_LINK:
            // The count rises only after the array has room, so a refused allocation drops this
            // one link and keeps the others.
            if (mkv_grow(&c->stream, (void **)&t->attachment_links, t->attachment_link_count, 16,
                         sizeof(uint32_t)) == 0)
                t->attachment_links[t->attachment_link_count++] = ebml_u32(s, &e);
            break;
        case ID_CONTENT_ENCODINGS:
            read_content_encodings(c, dp, mkv_count32(e.size));
            break;
        case ID_VIDEO:
            read_video(c, t, dp, mkv_count32(e.size));
            break;
        case ID_AUDIO:
            read_audio(c, t, dp, mkv_count32(e.size));
            break;
        default:
            break;
        }
    }
}

// The track count is not reset, so a second Tracks element adds its entries after those of the
// first.
void read_segment_tracks(mkv_parser_context *c, uint64_t position, int64_t count) {
    read_tracks_level(c, position, count, 0);
}

// One function handles each level from ContentEncodings down to the AES settings: it calls itself
// for the containers, and values at whatever depth go to the last encoding of the last track.
// c->depth limits the nesting, so a file with containers inside one another cannot exhaust the
// stack.
void read_content_encodings(mkv_parser_context *c, uint64_t position, int64_t count) {
    if (c->track_count == 0 || c->depth >= MKV_MAX_DEPTH)
        return;
    c->depth++;
    mkv_track_entry *t = &c->tracks[c->track_count - 1];
    mkv_child_iter it = {position, count};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        const mkv_stream *s = &c->stream;
        // Looked up again for each child, because a nested call may have grown and moved the
        // array. It is NULL until the first ContentEncoding, and values that come before it are
        // ignored.
        mkv_content_encoding *ce = t->encoding_count ? &t->encodings[t->encoding_count - 1] : NULL;
        switch (e.id) {
        case ID_CONTENT_ENCODING:
            // This break leaves the switch, not the loop: the encoding is skipped with its
            // children, and the walk goes on to the next element.
            if (mkv_grow(&c->stream, (void **)&t->encodings, t->encoding_count, 2,
                         sizeof(mkv_content_encoding)) != 0)
                break;
            // The count goes up before the recursive call, so that the children are stored in this
            // new encoding and not in the previous one.
            ce = &t->encodings[t->encoding_count++];
            memset(ce, 0, sizeof(*ce));
            // The scope is 1 unless the file says otherwise; the other fields start at 0.
            ce->scope = 1;
            read_content_encodings(c, dp, mkv_count32(e.size));
            break;
        case ID_CONTENT_COMPRESSION:
        case ID_CONTENT_ENCRYPTION:
        case ID_CONTENT_ENC_AES_SETTINGS:
            read_content_encodings(c, dp, mkv_count32(e.size));
            break;
        case ID_CONTENT_ENCODING_ORDER:
            if (ce)
                ce->order = ebml_u32(s, &e);
            break;
        case ID_CONTENT_ENCODING_SCOPE:
            if (ce)
                ce->scope = ebml_u32(s, &e);
            break;
        case ID_CONTENT_ENCODING_TYPE:
            if (ce)
                ce->type = ebml_u32(s, &e);
            break;
        case ID_CONTENT_COMP_ALGO:
            if (ce)
                ce->comp_algo = ebml_u32(s, &e);
            break;
        case ID_CONTENT_ENC_ALGO:
            if (ce)
                ce->enc_algo = ebml_u32(s, &e);
            break;
        case ID_AES_SETTINGS_CIPHER_MODE:
            if (ce)
                ce->aes_cipher_mode = ebml_u32(s, &e);
            break;
        case ID_CONTENT_COMP_SETTINGS:
            if (ce) {
                // A repeated element drops any block held for the earlier one, then records only
                // where the new settings are and how long they are, as with CodecPrivate.
                mkv_free(&c->stream, ce->comp_settings);
                ce->comp_settings = NULL;
                ce->comp_settings_size = e.size > 0xFFFFFFFFu ? 0 : (uint32_t)e.size;
                ce->comp_settings_position = dp;
            }
            break;
        case ID_CONTENT_ENC_KEY_ID:
            if (ce) {
                mkv_free(&c->stream, ce->key_id);
                // Unlike the compression settings, the key ID is read at once, since
                // matroska_get_track_crypto_key hands it out straight from memory. The size is set
                // to 0 when the read fails, so pointer and size always agree.
                ce->key_id = mkv_read_block_at(c, dp, e.size);
                ce->key_id_size = ce->key_id ? (uint32_t)e.size : 0;
                ce->key_id_position = dp;
            }
            break;
        default:
            break;
        }
    }
    // The breaks above leave only the switch, so each call that raised the depth comes through
    // here and the count stays balanced.
    c->depth--;
}

// Frees what the entry owns, but not the entry itself or t->stream. It must run before
// deinit_stream_buffer, which removes the host's free callback. Pointers and counts are cleared,
// so a second call finds nothing to free.
int close_segment_track_entry(mkv_parser_context *c, mkv_track_entry *t) {
    if (!c || !t)
        return 0;
    mkv_free(&c->stream, t->codec_private);
    t->codec_private = NULL;
    mkv_free(&c->stream, t->attachment_links);
    t->attachment_links = NULL;
    t->attachment_link_count = 0;
    // The blocks inside each encoding go first, as they can be reached only through the array
    // freed after the loop.
    for (int32_t i = 0; i < t->encoding_count; i++) {
        mkv_free(&c->stream, t->encodings[i].comp_settings);
        mkv_free(&c->stream, t->encodings[i].key_id);
    }
    mkv_free(&c->stream, t->encodings);
    t->encodings = NULL;
    t->encoding_count = 0;
    mkv_free(&c->stream, t->colour);
    t->colour = NULL;
    mkv_free(&c->stream, t->mastering);
    t->mastering = NULL;
    return 0;
}

// Searches by the number that blocks and cues use. If two entries have the same number, for
// example because an ordinal filled in for a missing one matches another track's own, the earlier
// entry is returned.
mkv_track_entry *matroska_find_track_by_num(mkv_parser_context *c, int32_t number) {
    if (!c)
        return NULL;
    for (int32_t i = 0; i < c->track_count; i++)
        if (c->tracks[i].number == number)
            return &c->tracks[i];
    return NULL;
}

mkv_track_entry *matroska_find_track_by_ordinal(mkv_parser_context *c, int32_t ordinal) {
    if (!c || ordinal < 1 || ordinal > c->track_count)
        return NULL;
    // Ordinals start at 1 and follow the array order, as read_tracks_level assigns them, so
    // ordinal 1 is tracks[0] and no search is needed.
    return &c->tracks[ordinal - 1];
}

/* ---- extended tags ---- */

MkvTrackExtTagList *matroska_create_track_ext_taglist(mkv_parser_context *c) {
    if (!c)
        return NULL;
    // The caller owns the new list and releases it with matroska_delete_track_ext_taglist.
    MkvTrackExtTagList *l = (MkvTrackExtTagList *)mkv_alloc(&c->stream, sizeof(*l));
    if (l) {
        l->count = 0;
        l->first = NULL;
    }
    return l;
}

int matroska_add_track_ext_tag(mkv_parser_context *c, MkvTrackExtTagList *list, uint32_t id,
                               uint32_t type, uint32_t size, uint8_t *value) {
    if (!c || !list || !value)
        return -1;
    MkvTrackExtTag *tag = (MkvTrackExtTag *)mkv_alloc(&c->stream, sizeof(*tag));
    if (!tag)
        return -1;
    tag->tag_id = id;
    tag->type = type;
    tag->size = size;
    // The pointer is stored and the bytes are not copied, so the value must stay valid for as long
    // as the list is in use.
    tag->value = value;
    tag->next = NULL;
    // Follows the links to the last one, so tags keep the order in which they were added. Working
    // on the address of the link makes an empty list need no case of its own.
    MkvTrackExtTag **link = &list->first;
    while (*link)
        link = &(*link)->next;
    *link = tag;
    list->count++;
    return 0;
}

// Frees the tags and the list but not the values, which stay with whoever supplied them.
int matroska_delete_track_ext_taglist(mkv_parser_context *c, MkvTrackExtTagList *list) {
    if (!c || !list)
        return -1;
    MkvTrackExtTag *tag = list->first;
    while (tag) {
        // Saved first, because the tag cannot be read once it has been freed.
        MkvTrackExtTag *next = tag->next;
        mkv_free(&c->stream, tag);
        tag = next;
    }
    mkv_free(&c->stream, list);
    return 0;
}

int matroska_get_track_ext_taglist(mkv_parser_context *c, int32_t ordinal,
                                   MkvTrackExtTagList **out) {
    mkv_track_entry *t = matroska_find_track_by_ordinal(c, ordinal);
    // A track without an attached stream has no place for tags and gives -1. On success *out is
    // the stream's own list, not a copy, and it may be NULL if none has been set.
    if (!t || !t->stream || !out)
        return -1;
    *out = t->stream->ext_tags;
    return 0;
}

// Looks at the first encoding only and gives -1, leaving the outputs untouched, unless its
// algorithm is 5 and a key ID was read. The data returned still belongs to the track: the caller
// must not free it, and it is gone after close_segment_track_entry.
int matroska_get_track_crypto_key(mkv_parser_context *c, mkv_track_entry *t, uint32_t *size,
                                  uint8_t **data) {
    if (!c || !t || !size || !data || t->encoding_count < 1)
        return -1;
    mkv_content_encoding *ce = &t->encodings[0];
    if (ce->enc_algo != 5 || !ce->key_id)
        return -1;
    *size = ce->key_id_size;
    *data = ce->key_id;
    return 0;
}
