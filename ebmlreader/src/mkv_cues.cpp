/* Cues: the cue list read from the Segment. */
#include <string.h>

#include "mkv_internal.h"

// Builds the cue list from a Cues element and, separately, an index of Cluster positions and times
// from a walk over the Segment. One recursive function reads three nested levels, 0 for the list,
// 1 inside a cue point and 2 inside a track position, and each inner level fills the entry added
// last. The context holds both lists. The Cluster walk runs once per Segment header and puts the
// stream position back.
static int read_cues_level(mkv_parser_context *c, uint64_t position, int64_t count, int level) {
    mkv_child_iter it = {position, count};
    ebml_info e;
    uint64_t dp;
    while (it.left > 0) {
        if (!mkv_next_child(c, &it, &e, &dp))
            return -1;
        // Looked up again for each child, because growing c->cues may move the array.
        mkv_cue_point *cp = (level >= 1 && c->cue_count) ? &c->cues[c->cue_count - 1] : NULL;
        switch (e.id) {
        case ID_CUE_POINT:
            if (level != 0)
                break;
            if (mkv_grow(&c->stream, (void **)&c->cues, c->cue_count, 128, sizeof(mkv_cue_point)) !=
                0)
                return -1;
            // The null positions pointer and the count of 0 are what later growth and
            // close_segment_cuepoint_entry start from.
            memset(&c->cues[c->cue_count], 0, sizeof(mkv_cue_point));
            c->cue_count++;
            // The result is ignored: the iterator already stands behind this point, so a damaged
            // one keeps what was read and the walk goes on.
            read_cues_level(c, dp, mkv_count32(e.size), 1);
            break;
        case ID_CUE_TIME:
            if (cp && level == 1)
                cp->time = ebml_u32(&c->stream, &e);
            break;
        case ID_CUE_TRACK_POSITIONS: {
            if (!cp || level != 1)
                break;
            // With no tracks known, as when Cues come before Tracks, the growth step is 8 entries.
            int32_t step = c->track_count > 0 ? c->track_count : 8;
            if (mkv_grow(&c->stream, (void **)&cp->positions, cp->position_count, step,
                         sizeof(mkv_cue_track_position)) != 0)
                break;
            mkv_cue_track_position *p = &cp->positions[cp->position_count++];
            // These values stay if the file leaves the child out; block numbers count from 1.
            p->track = 0;
            p->block_number = 1;
            p->cluster_position = 0;
            read_cues_level(c, dp, mkv_count32(e.size), 2);
            break;
        }
        case ID_CUE_TRACK:
        case ID_CUE_CLUSTER_POSITION:
        case ID_CUE_BLOCK_NUMBER: {
            if (!cp || level != 2 || cp->position_count == 0)
                break;
            mkv_cue_track_position *p = &cp->positions[cp->position_count - 1];
            uint64_t v = ebml_u64(&c->stream, &e);
            if (e.id == ID_CUE_TRACK)
                p->track = (int32_t)v;
            else if (e.id == ID_CUE_CLUSTER_POSITION)
                p->cluster_position = (int64_t)v;
            else
                p->block_number = (int32_t)v;
            break;
        }
        default:
            break;
        }
    }
    return 0;
}

int read_segment_cues(mkv_parser_context *c, uint64_t position, int64_t count) {
    return read_cues_level(c, position, count, 0);
}

int close_segment_cuepoint_entry(mkv_parser_context *c, mkv_cue_point *cp) {
    if (c && cp) {
        mkv_free(&c->stream, cp->positions);
        cp->positions = NULL;
        cp->position_count = 0;
    }
    return 0;
}

// The positions have to go first, since the array holds the only pointers to them.
void clear_matroska_cue_list(mkv_parser_context *c) {
    for (int32_t i = 0; i < c->cue_count; i++)
        close_segment_cuepoint_entry(c, &c->cues[i]);
    mkv_free(&c->stream, c->cues);
    c->cues = NULL;
    c->cue_count = 0;
}

int read_segment_prescan_cluster_index_list(mkv_parser_context *c) {
    if (!c)
        return -1;
    if (c->prescan_done)
        return 0;
    uint64_t saved = get_stream_position(&c->stream);
    uint64_t pos = c->prescan_start;
    // The clamp keeps a huge Segment size from turning negative, which would end the walk at once.
    int64_t left = c->prescan_bytes > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)c->prescan_bytes;
    int32_t seen = 0;
    while (left > 0 && seen < c->prescan_budget) {
        ebml_info e;
        uint64_t total = read_ebml_info_at(&c->stream, pos, &e);
        if (total == 0 || e.size == MKV_UNKNOWN_SIZE || total > (uint64_t)left)
            break;
        if (e.id == ID_CLUSTER) {
            seen++;
            int32_t size = (int32_t)(uint32_t)e.size;
            if (size > 0 && mkv_grow(&c->stream, (void **)&c->prescan, c->prescan_count, 1024,
                                     sizeof(mkv_prescan_cluster)) == 0) {
                mkv_prescan_cluster *pc = &c->prescan[c->prescan_count];
                pc->position = pos;
                pc->header_length = e.header_length;
                pc->data_size = size;
                pc->timecode = 0;
                mkv_child_iter it = {pos + e.header_length, size};
                int found = 0, unreadable = 0;
                // The timecode is looked for in the first three children; a Cluster that has it
                // fourth is left out of the index.
                for (int k = 0; k < 3 && it.left > 0; k++) {
                    ebml_info ch;
                    uint64_t dp;
                    if (!mkv_next_child(c, &it, &ch, &dp)) {
                        unreadable = 1;
                        break;
                    }
                    if (ch.id == ID_TIMECODE) {
                        pc->timecode = ebml_u64(&c->stream, &ch);
                        found = 1;
                        break;
                    }
                }
                if (unreadable)
                    break;
                // The slot was filled in place, so without a timecode the count stays and the next
                // Cluster overwrites it.
                if (found)
                    c->prescan_count++;
            }
        }
        left -= (int64_t)total;
        pos += total;
    }
    c->prescan_seen = seen;
    // Set after an early stop too, so a partial index stands until the next Segment header is
    // read.
    c->prescan_done = 1;
    seek_stream_buffer(&c->stream, saved, 0);
    return 0;
}
