/* EBML header, Segment, the top-level element walk, SeekHead and Info, and
 * the teardown of everything the header parse built. */
#include <string.h>

#include "mkv_internal.h"

// Reads the opening structure of a file into the context: the EBML header, the Segment's top-level
// elements up to the samples, then metadata that the SeekHead places further on.
// read_matroska_file_header runs these steps in that order, since each uses offsets stored by the
// one before. Most element readers step through children with mkv_next_child, which keeps its own
// position, so the stream may move between children. The lists built here hang from the context
// and are dropped by a new Segment header or by close_matroska_file_header.
int mkv_fits_file(const mkv_parser_context *c, uint64_t pos, uint64_t size) {
    uint64_t fs = c->stream.file_size;
    // 0 stands for an unknown file size; the allocation cap is then the only limit.
    if (fs == 0)
        return size <= MKV_MAX_ALLOC;
    // Subtracting avoids the overflow pos + size could have: with a file of 1000 bytes and pos
    // 900, a size of 200 fails against the 100 left.
    return pos <= fs && size <= fs - pos;
}

// Returns NULL for an empty, oversized or unreachable block. The size comes from the file, so it
// is checked before it decides how much is read.
uint8_t *mkv_read_block_at(mkv_parser_context *c, uint64_t pos, uint64_t size) {
    if (size == 0 || size > 0xFFFFFFFFu || !mkv_fits_file(c, pos, size))
        return NULL;
    int64_t r = seek_stream_buffer(&c->stream, pos, 0);
    if (r < 0 || (uint64_t)r != pos)
        return NULL;
    return read_stream_data(c, (uint32_t)size);
}

// Returns 0 at the end and also for a child that is unreadable, of unknown size or longer than its
// parent. Callers test left first, so that 0 means damage to them. With 10 bytes left, a child of
// 11 bytes in all fails and the iterator stays where it was.
int mkv_next_child(mkv_parser_context *c, mkv_child_iter *it, ebml_info *e, uint64_t *data_pos) {
    if (it->left <= 0)
        return 0;
    uint64_t total = read_ebml_info_at(&c->stream, it->pos, e);
    if (total == 0 || e->size == MKV_UNKNOWN_SIZE || total > (uint64_t)it->left)
        return 0;
    *data_pos = it->pos + e->header_length;
    it->pos += total;
    it->left -= (int64_t)total;
    return 1;
}

/* ---- EBML header ---- */

int read_ebml_master_header(mkv_parser_context *c) {
    ebml_info e;
    uint64_t total = read_ebml_info_at(&c->stream, 0, &e);
    if (total < 1 || e.id != ID_EBML)
        return -1;
    c->ebml_total_length = total;
    c->ebml_header_length = e.header_length;
    // Defaults for elements the header may omit. The empty doc_type is no usable default: a header
    // without a DocType fails the comparison at the end.
    c->ebml_version = 1;
    c->ebml_read_version = 1;
    c->ebml_max_id_length = 4;
    c->ebml_max_size_length = 8;
    c->doc_type[0] = 0;
    c->doc_type_version = 1;
    c->doc_type_read_version = 1;
    if (e.size > 16777216)
        return -1;
    mkv_child_iter it = {e.header_length, (int64_t)e.size};
    while (it.left > 0) {
        ebml_info ch;
        uint64_t dp;
        if (!mkv_next_child(c, &it, &ch, &dp))
            return -1;
        // EBML integers are big-endian, so the last byte holds the low eight bits: 00 04 gives 4.
        // Empty data gives 0.
        uint8_t last = (ch.size >= 1 && ch.size <= 8 && ebml_data_in_scratch(&c->stream, &ch))
                           ? ch.data[ch.size - 1]
                           : 0;
        switch (ch.id) {
        case ID_EBML_VERSION:
            c->ebml_version = last;
            break;
        case ID_EBML_READ_VERSION:
            c->ebml_read_version = last;
            break;
        case ID_EBML_MAX_ID_LENGTH:
            c->ebml_max_id_length = last;
            break;
        case ID_EBML_MAX_SIZE_LENGTH:
            c->ebml_max_size_length = last;
            break;
        case ID_DOCTYPE_VERSION:
            c->doc_type_version = last;
            break;
        case ID_DOCTYPE_READ_VERSION:
            c->doc_type_read_version = last;
            break;
        case ID_DOCTYPE:
            // 63 bytes and the terminator take 64 in doc_type; a longer text is skipped.
            if (ch.size <= 63 && ebml_data_in_scratch(&c->stream, &ch)) {
                memcpy(c->doc_type, ch.data, (size_t)ch.size);
                c->doc_type[ch.size] = 0;
            }
            break;
        default:
            break;
        }
    }
    if (e.size > 0 && c->ebml_version != 1)
        return -1;
    // A file that announces ids over 4 bytes or sizes over 8 is refused before its Segment is
    // touched.
    if (c->ebml_max_id_length > 4 || c->ebml_max_size_length > 8)
        return -1;
    if (strcmp(c->doc_type, "matroska") != 0 && strcmp(c->doc_type, "webm") != 0)
        return -1;
    return 0;
}

/* ---- Segment ---- */

int read_matroska_segment_header(mkv_parser_context *c) {
    ebml_info e;
    uint64_t total = read_ebml_info_at(&c->stream, c->ebml_total_length, &e);
    if (total == 0 || e.id != ID_SEGMENT)
        return -1;
    c->segment_total_length = total;
    c->segment_header_length = e.header_length;
    c->segment_data_start = c->ebml_total_length + e.header_length;

    // Results of an earlier read go before the walk, which starts in adding mode and would append
    // to the old lists.
    mkv_free(&c->stream, c->seeks);
    c->seeks = NULL;
    c->seek_count = 0;
    mkv_drop_tracks(c);
    c->cluster_count = 0;
    mkv_drop_chapters(c);
    mkv_drop_attachments(c);
    mkv_drop_tags(c);
    c->first_cluster_position = 0;
    clear_matroska_cue_list(c);
    mkv_free(&c->stream, c->prescan);
    c->prescan = NULL;
    c->prescan_count = 0;
    c->prescan_start = c->segment_data_start;
    c->prescan_bytes = e.size;
    c->prescan_budget = 5000;
    c->prescan_seen = 0;
    c->prescan_done = 0;
    c->retry_count = 0;
    c->cues_present = 0;
    c->index_built = 0;
    // Set before the walk because Info may leave it out: 1000000 nanoseconds make one tick a
    // millisecond.
    c->timecode_scale = 1000000;
    int64_t count = e.size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)e.size;
    return read_segment_master_header(c, c->segment_data_start, count, 1);
}

// Walks b bytes of top-level elements from position a. With first_pass set, lists are added to and
// a second Tracks is ignored; without it, a new element replaces the list. Results of the element
// readers are ignored, so a damaged element doesn't stop the walk. Returning 0 means a Cluster
// position is known.
int read_segment_master_header(mkv_parser_context *c, uint64_t a, int64_t b, int first_pass) {
    while (b > 0) {
        ebml_info e;
        uint64_t total = read_ebml_info_at(&c->stream, a, &e);
        if (total != 0 && e.id == ID_SEGMENT && total > (uint64_t)b) {
            /* A Segment inside the bytes we walk: step into it, its elements
             * replace what the previous Segment gave. */
            a += e.header_length;
            b -= (int64_t)e.header_length;
            // SeekHead positions count from this offset, so it has to move with the inner Segment.
            c->segment_data_start = a;
            c->segment_header_length = e.header_length;
            first_pass = 0;
            continue;
        }
        if (total != 0 && e.id == ID_CLUSTER) {
            /* Checked before the length test so that a Cluster of unknown size
             * still marks where the samples start. */
            if (c->first_cluster_position == 0)
                c->first_cluster_position = a;
            // What lies further on can be reached through the SeekHead. If one of the three is
            // missing, the walk goes on past the Clusters to look for it.
            if (c->seen_seekhead && c->seen_info && c->seen_tracks)
                return 0;
        }
        if (total == 0 || e.size == MKV_UNKNOWN_SIZE || total > (uint64_t)b) {
            /* Near the end of the file (in direct mode: when the host had no
             * more data) a short walk is fine once the samples were found;
             * without any Cluster the Segment is unusable. */
            int at_end =
                c->stream.eof || (c->stream.file_size == 0 && c->stream.scratch_valid == 0);
            return c->first_cluster_position && (at_end || e.id == ID_CLUSTER) ? 0 : -1;
        }
        uint64_t dp = a + e.header_length;
        int64_t n = mkv_count32(e.size);
        switch (e.id) {
        case ID_SEEKHEAD:
            c->seen_seekhead = 1;
            if (!first_pass) {
                mkv_free(&c->stream, c->seeks);
                c->seeks = NULL;
                c->seek_count = 0;
            }
            read_segment_seek_head(c, dp, n);
            break;
        case ID_INFO:
            c->seen_info = 1;
            read_segment_info(c, dp, n);
            break;
        case ID_TRACKS:
            // Keeps a Tracks element that is also a SeekHead target from adding its tracks twice.
            if (first_pass && c->seen_tracks)
                break;
            if (!first_pass)
                mkv_drop_tracks(c);
            c->seen_tracks = 1;
            read_segment_tracks(c, dp, n);
            break;
        case ID_CUES:
            if (!first_pass)
                clear_matroska_cue_list(c);
            read_segment_cues(c, dp, n);
            break;
        case ID_CHAPTERS:
            if (!first_pass)
                mkv_drop_chapters(c);
            c->seen_chapters = 1;
            read_segment_chapters(c, dp, n);
            break;
        case ID_ATTACHMENTS:
            if (!first_pass && c->seen_attachments)
                mkv_drop_attachments(c);
            c->seen_attachments = 1;
            read_segment_attachments(c, dp, n);
            break;
        case ID_TAGS:
            if (!first_pass)
                mkv_drop_tags(c);
            c->seen_tags = 1;
            read_segment_tags(c, dp, n);
            break;
        default:
            break;
        }
        b -= (int64_t)total;
        a += total;
    }
    return c->first_cluster_position ? 0 : -1;
}

// Serves two levels: for a SeekHead it adds an entry per Seek and calls itself on that Seek, whose
// id and position then go into the last entry. Entries read before a failure stay in the list.
int read_segment_seek_head(mkv_parser_context *c, uint64_t position, int64_t count) {
    if (c->depth >= MKV_MAX_DEPTH)
        return -1;
    c->depth++;
    int result = 0;
    mkv_child_iter it = {position, count};
    while (it.left > 0) {
        ebml_info e;
        uint64_t dp;
        if (!mkv_next_child(c, &it, &e, &dp)) {
            // Leaves the loop instead of returning, so that depth is lowered again.
            result = -1;
            break;
        }
        if (e.id == ID_SEEK) {
            if (c->seek_count >= MKV_MAX_SEEK_ENTRIES ||
                mkv_grow(&c->stream, (void **)&c->seeks, c->seek_count, 128,
                         sizeof(mkv_seek_entry)) != 0) {
                result = -1;
                break;
            }
            c->seek_count++;
            if (read_segment_seek_head(c, dp, mkv_count32(e.size)) != 0) {
                result = -1;
                break;
            }
        } else if (e.id == ID_SEEK_ID && c->seek_count > 0) {
            c->seeks[c->seek_count - 1].id = ebml_u64(&c->stream, &e);
        } else if (e.id == ID_SEEK_POSITION && c->seek_count > 0) {
            c->seeks[c->seek_count - 1].position = ebml_u64(&c->stream, &e);
        }
    }
    c->depth--;
    return result;
}

// Values stored before an unreadable child are kept. The duration stays in ticks here, because the
// scale may come after it.
int read_segment_info(mkv_parser_context *c, uint64_t position, int64_t count) {
    mkv_child_iter it = {position, count};
    while (it.left > 0) {
        ebml_info e;
        uint64_t dp;
        if (!mkv_next_child(c, &it, &e, &dp))
            return -1;
        switch (e.id) {
        case ID_TIMECODE_SCALE:
            c->timecode_scale = ebml_u32(&c->stream, &e);
            break;
        case ID_DURATION:
            c->duration = (float)ebml_float(&c->stream, &e);
            break;
        case ID_TITLE:
            ebml_text(&c->stream, &e, &c->title);
            break;
        case ID_MUXING_APP:
            ebml_text(&c->stream, &e, &c->muxing_app);
            break;
        case ID_WRITING_APP:
            ebml_text(&c->stream, &e, &c->writing_app);
            break;
        case ID_DATE_UTC:
            c->date_utc = (int32_t)ebml_u32(&c->stream, &e);
            break;
        case ID_SEGMENT_UID:
            if (e.size >= 16 && ebml_data_in_scratch(&c->stream, &e))
                memcpy(c->segment_uid, e.data, 16);
            break;
        default:
            break;
        }
    }
    return 0;
}

// Follows SeekHead entries to metadata behind the first Cluster, where the walk may have stopped,
// and puts the stream position back.
void read_seek_head_targets(mkv_parser_context *c) {
    uint64_t p = get_stream_position(&c->stream);
    /* The list can grow while targets are walked (a target may hold another
     * SeekHead); the entry cap bounds the loop and repeated targets are
     * followed once. */
    for (int32_t i = 0; i < c->seek_count; i++) {
        // A copy, since the walk below can grow the list and move it.
        mkv_seek_entry s = c->seeks[i];
        if (s.id == ID_SEEKHEAD || s.id == ID_CLUSTER)
            continue;
        /* Elements before the first Cluster were read by the walk already;
         * the target's absolute position tells which ones lie beyond it. */
        if (s.position > UINT64_MAX - c->segment_data_start ||
            c->segment_data_start + s.position < c->first_cluster_position)
            continue;
        int repeated = 0;
        for (int32_t j = 0; j < i && !repeated; j++)
            repeated = c->seeks[j].position == s.position && c->seeks[j].id == s.id;
        if (repeated)
            continue;
        // With Segment data at 48 and a position of 1000, the target is 1048.
        uint64_t target = c->segment_data_start + s.position;
        ebml_info e;
        uint64_t total = read_ebml_info_at(&c->stream, target, &e);
        if (total == 0)
            continue;
        // Cues are noted as present but not read at this point.
        if (s.id == ID_CUES) {
            c->cues_present = 1;
            continue;
        }
        // Tests the id found at the target, which may differ from the one the entry names.
        if (e.id == ID_SEEKHEAD || e.id == ID_SEGMENT || e.id == ID_CLUSTER)
            continue; /* only metadata targets are walked */
        if (c->depth >= MKV_MAX_DEPTH)
            continue;
        c->depth++;
        // The element's own length as the count limits the walk to this one element, and the final
        // 1 adds to the lists instead of replacing them.
        read_segment_master_header(c, target,
                                   (int64_t)(total > (uint64_t)INT64_MAX ? INT64_MAX : total), 1);
        c->depth--;
    }
    seek_stream_buffer(&c->stream, p, 0);
}

int read_matroska_file_header(mkv_parser_context *c) {
    if (read_ebml_master_header(c) != 0)
        return -1;
    if (read_matroska_segment_header(c) != 0)
        return -1;
    // Must come before the duration is worked out, because Info may lie behind the Clusters.
    read_seek_head_targets(c);
    /* Duration is a float of the file (it may be huge or infinite). */
    uint64_t d = mkv_float_to_uint(c->duration, UINT64_MAX);
    // Ticks times nanoseconds, divided by 1000, gives microseconds: 5000 ticks at 1000000 make
    // 5000000, or five seconds. The product saturates instead of wrapping, and a scale of 0 leaves
    // the ticks as they are.
    c->movie_duration_us = c->timecode_scale ? mkv_mul_sat(d, c->timecode_scale) / 1000 : d;
    matroska_file_update_track(c);
    matroska_get_codec_data_from_frame(c);
    // The steps above may have moved the stream; it is left at the first Cluster.
    seek_stream_buffer(&c->stream, c->first_cluster_position, 0);
    return 0;
}

/* ---- teardown ---- */

void mkv_free_tracks(mkv_parser_context *c, mkv_track_entry *tracks, int32_t count) {
    // What a track holds is released before the array that contains the track.
    for (int32_t i = 0; i < count; i++) {
        matroska_free_packet(c, &tracks[i].pending);
        close_segment_track_entry(c, &tracks[i]);
    }
    mkv_free(&c->stream, tracks);
}

// Resetting the pointer and count lets a later Tracks element start a new list, and a repeated
// drop finds no entries to close.
void mkv_drop_tracks(mkv_parser_context *c) {
    mkv_free_tracks(c, c->tracks, c->track_count);
    c->tracks = NULL;
    c->track_count = 0;
}

// Accepts a null context and doesn't free the context itself. Pointers and counts reset here keep
// a later close or Segment header from releasing the same memory twice.
int close_matroska_file_header(mkv_parser_context *c) {
    if (!c)
        return 0;
    matroska_clear_all_queues(c);
    c->last_packet = NULL;
    mkv_free(&c->stream, c->seeks);
    c->seeks = NULL;
    c->seek_count = 0;
    mkv_drop_tracks(c);
    c->cluster_count = 0;
    clear_matroska_cue_list(c);
    mkv_drop_chapters(c);
    mkv_drop_attachments(c);
    mkv_drop_tags(c);
    clear_matroska_stream_list(c);
    mkv_free(&c->stream, c->prescan);
    c->prescan = NULL;
    c->prescan_count = 0;
    return 0;
}
