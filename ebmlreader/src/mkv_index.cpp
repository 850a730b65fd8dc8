/* Seek index per stream (from Cues and from keyframes met while reading),
 * the cluster pre-scan, seeking, and the index blob. */
#include <string.h>

#include "mkv_internal.h"

#define INDEX_BLOB_ENTRY 24

int index_entry_compare(const MkvIndexEntry *a, const MkvIndexEntry *b) {
    return a->time > b->time ? 1 : -1;
}

void matroska_sort_index(mkv_track_stream *st) {
    /* insertion sort: entries arrive almost in order */
    for (int32_t i = 1; i < st->index_count; i++) {
        MkvIndexEntry e = st->index[i];
        int32_t j = i - 1;
        while (j >= 0 && index_entry_compare(&st->index[j], &e) > 0) {
            st->index[j + 1] = st->index[j];
            j--;
        }
        st->index[j + 1] = e;
    }
}

int32_t matroska_search_index(const mkv_track_stream *st, uint64_t t, int mode) {
    int32_t count = st->index_count;
    if (count <= 0)
        return -1;
    int32_t lo = -1, hi = count;
    while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        int64_t et = (int64_t)st->index[mid].time;
        if (et < (int64_t)t)
            lo = mid;
        else if (et > (int64_t)t)
            hi = mid;
        else
            lo = hi = mid;
    }
    if (mode == 3) {
        while (hi < count && st->index[hi].time < t)
            hi++;
    } else if (mode == 2) {
        if (hi > count - 1)
            hi = count - 1;
        while (hi > 0 && st->index[hi].time > t)
            hi--;
    }
    return hi >= count ? count - 1 : hi;
}

int matroska_add_index_entry(mkv_parser_context *c, mkv_track_stream *st, uint64_t cluster_pos,
                             uint64_t time, int32_t block, uint32_t flags, int check) {
    if (st->index_count > 0) {
        int32_t k = check ? matroska_search_index(st, time, 1) : st->index_count - 1;
        MkvIndexEntry *e = &st->index[k];
        if (e->position == cluster_pos && (e->block == block || st->media_type == 2))
            return 1;
        if (e->position == cluster_pos && e->block == 1 && (e->flags & 2)) {
            e->block = block;
            e->flags = 1;
            return 1;
        }
    }
    if (mkv_grow(&c->stream, (void **)&st->index, st->index_count, 16, sizeof(MkvIndexEntry)) != 0)
        return -1;
    MkvIndexEntry *e = &st->index[st->index_count++];
    e->time = time;
    e->position = cluster_pos;
    e->flags = flags;
    e->block = block;
    return 0;
}

int matroska_initialize_index(mkv_parser_context *c) {
    if (c->live || c->seek_count == 0)
        return -1;
    int32_t k = -1;
    for (int32_t i = 0; i < c->seek_count && k < 0; i++)
        if (c->seeks[i].id == ID_CUES)
            k = i;
    if (k < 0)
        return -1;
    uint64_t pos = c->segment_data_start + c->seeks[k].position;
    if (pos < c->segment_data_start)
        return -1;
    ebml_info e;
    uint64_t total = read_ebml_info_at(&c->stream, pos, &e);
    if (total == 0) {
        if (eof_stream_buffer(&c->stream)) {
            seek_stream_buffer(&c->stream, c->first_cluster_position, 0);
            c->index_built = 1;
            return 0;
        }
        return -1;
    }
    if (e.id != ID_CUES) {
        seek_stream_buffer(&c->stream, c->first_cluster_position, 0);
        return -1;
    }
    clear_matroska_cue_list(c);
    read_segment_cues(c, pos + e.header_length, mkv_count32(e.size));
    seek_stream_buffer(&c->stream, c->first_cluster_position, 0);
    for (int32_t i = 0; i < c->stream_count; i++)
        c->streams[i].index_count = 0;
    uint64_t divisor = 1;
    if (c->timecode_scale && c->cue_count > 0 &&
        100000000000000ull / c->timecode_scale < c->cues[0].time)
        divisor = c->timecode_scale;
    for (int32_t i = 0; i < c->cue_count; i++) {
        const mkv_cue_point *cp = &c->cues[i];
        for (int32_t j = 0; j < cp->position_count; j++) {
            const mkv_cue_track_position *tp = &cp->positions[j];
            mkv_track_entry *t = matroska_find_track_by_num(c, tp->track);
            if (!t || !t->stream || tp->cluster_position < 0)
                continue;
            matroska_add_index_entry(c, t->stream,
                                     c->segment_data_start + (uint64_t)tp->cluster_position,
                                     cp->time / divisor, tp->block_number, 2, 0);
        }
    }
    for (int32_t i = 0; i < c->stream_count; i++)
        matroska_sort_index(&c->streams[i]);
    c->index_built = 1;
    return 0;
}

int32_t matroska_find_cluster(const mkv_parser_context *c, uint64_t t) {
    if (!c->prescan || c->prescan_count == 0)
        return -1;
    int32_t lo = 0, hi = c->prescan_count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (c->prescan[mid].timecode > t)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

/* ---- seeking without Cues: key frames found in the pre-scanned clusters ---- */

/* Key frames of one track in one cluster, as seen from a time t (ticks). */
typedef struct key_scan {
    int has_le; /* a key frame at or before t: le is the latest */
    uint64_t le;
    int has_ge; /* a key frame at or after t: ge is the earliest */
    uint64_t ge;
    int any_lt, any_gt; /* a key frame strictly before / after t */
} key_scan;

#define BLOCK_HEADER_MAX 11 /* track number (at most 8 bytes), time (2), flags (1) */

/* Reads a block's track number and relative time; 0, or -1 when the block
 * is unreadable or too short. */
static int read_block_header(mkv_parser_context *c, uint64_t pos, uint64_t size, uint64_t *number,
                             int16_t *rel, uint8_t *flags) {
    uint8_t b[BLOCK_HEADER_MAX];
    uint32_t want = size < sizeof(b) ? (uint32_t)size : (uint32_t)sizeof(b);
    int64_t at = seek_stream_buffer(&c->stream, pos, 0);
    if (want < 4 || at < 0 || (uint64_t)at != pos ||
        read_stream_buffer(&c->stream, b, want) != want)
        return -1;
    int l = want > 8 ? 8 : (int)want;
    *number = read_vint_val_size(b, &l);
    if (l == 0 || (uint32_t)l + 3 > want)
        return -1;
    *rel = (int16_t)((uint16_t)b[l] << 8 | b[l + 1]);
    *flags = b[l + 2];
    return 0;
}

static void note_key(key_scan *s, uint64_t time, uint64_t t) {
    if (time <= t && (!s->has_le || time > s->le)) {
        s->has_le = 1;
        s->le = time;
    }
    if (time >= t && (!s->has_ge || time < s->ge)) {
        s->has_ge = 1;
        s->ge = time;
    }
    s->any_lt |= time < t;
    s->any_gt |= time > t;
}

/* Walks the blocks of pre-scanned cluster k for key frames of the track
 * with the given number: SimpleBlocks with the key flag, and BlockGroups
 * without a ReferenceBlock (or whose last one is 0), as reading decides. */
static key_scan scan_cluster_keys(mkv_parser_context *c, int32_t k, int32_t number, uint64_t t) {
    key_scan s;
    memset(&s, 0, sizeof(s));
    const mkv_prescan_cluster pc = c->prescan[k];
    mkv_child_iter it = {pc.position + pc.header_length, pc.data_size};
    ebml_info e;
    uint64_t dp;
    while (mkv_next_child(c, &it, &e, &dp)) {
        uint64_t bpos = 0, bsize = 0;
        int key = 0;
        if (e.id == ID_SIMPLE_BLOCK) {
            bpos = dp;
            bsize = e.size;
            key = -1; /* from the block's flags */
        } else if (e.id == ID_BLOCK_GROUP) {
            mkv_child_iter g = {dp, mkv_count32(e.size)};
            ebml_info ge;
            uint64_t gdp;
            uint32_t last_ref = 0;
            int have_ref = 0;
            while (mkv_next_child(c, &g, &ge, &gdp)) {
                if (ge.id == ID_BLOCK) {
                    bpos = gdp;
                    bsize = ge.size;
                } else if (ge.id == ID_REFERENCE_BLOCK) {
                    have_ref = 1;
                    last_ref = (uint32_t)ebml_u64(&c->stream, &ge);
                }
            }
            key = (!have_ref || last_ref == 0 || last_ref == 0xFFFFFFFFu) ? 1 : 0;
        } else {
            continue;
        }
        uint64_t n;
        int16_t rel;
        uint8_t flags;
        if (bsize == 0 || read_block_header(c, bpos, bsize, &n, &rel, &flags) != 0 ||
            n != (uint64_t)number)
            continue;
        if (key < 0)
            key = flags >> 7;
        if (!key || (rel < 0 && (uint64_t)(-(int64_t)rel) > pc.timecode))
            continue;
        note_key(&s, pc.timecode + (uint64_t)(int64_t)rel, t);
    }
    return s;
}

/* Where a seek without Cues lands: the key frame of the deciding track at or
 * before t (mode 2) or at or after t (other modes); when there is none on
 * that side, the nearest one on the other, so that a seek never lands past
 * the track's last key frame. 0 with the key frame's time and cluster and
 * whether key frames lie before and after it, -1 when the track has none. */
static int find_key_frame(mkv_parser_context *c, int32_t number, uint64_t t, int mode,
                          uint64_t *time, int32_t *cluster, int *at_first, int *at_last) {
    int32_t count = c->prescan_count;
    int32_t k0 = matroska_find_cluster(c, t);
    if (k0 < 0)
        k0 = 0;
    int32_t found = -1;
    uint64_t key = 0;
    for (int pass = 0; pass < 2 && found < 0; pass++) {
        int backward = (mode == 2) == (pass == 0);
        if (backward) {
            for (int32_t k = pass == 0 ? k0 : count - 1; k >= 0 && found < 0; k--) {
                key_scan s = scan_cluster_keys(c, k, number, t);
                if (s.has_le) {
                    found = k;
                    key = s.le;
                }
            }
        } else {
            for (int32_t k = k0; k < count && found < 0; k++) {
                key_scan s = scan_cluster_keys(c, k, number, t);
                if (s.has_ge) {
                    found = k;
                    key = s.ge;
                }
            }
        }
    }
    if (found < 0)
        return -1;
    key_scan here = scan_cluster_keys(c, found, number, key);
    int before = here.any_lt, after = here.any_gt;
    for (int32_t k = found - 1; k >= 0 && !before; k--) {
        key_scan s = scan_cluster_keys(c, k, number, key);
        before = s.has_le || s.has_ge;
    }
    for (int32_t k = found + 1; k < count && !after; k++) {
        key_scan s = scan_cluster_keys(c, k, number, key);
        after = s.has_le || s.has_ge;
    }
    *time = key;
    *cluster = found;
    *at_first = !before;
    *at_last = !after;
    return 0;
}

/* The stream whose key frames decide a seek without Cues: the first video
 * stream for a video track, else the first stream of the sought kind (the
 * first stream when none is). */
static mkv_track_stream *deciding_stream(mkv_parser_context *c, uint32_t track_type) {
    for (int32_t i = 0; i < c->stream_count; i++)
        if ((uint32_t)c->streams[i].media_type == track_type)
            return &c->streams[i];
    return c->stream_count > 0 ? &c->streams[0] : NULL;
}

/* Seek without Cues (video track, or any track of a file without video):
 * lands on a key frame of the deciding track found by walking the blocks of
 * the pre-scanned clusters around the target. */
static int seek_by_key_frames(mkv_parser_context *c, uint64_t *target, int mode,
                              uint32_t track_type, uint64_t *position) {
    mkv_track_stream *st = deciding_stream(c, track_type);
    mkv_track_entry *t = st ? mkv_track_of_stream(c, st) : NULL;
    if (!t || c->prescan_count == 0)
        return -1;
    uint64_t saved = get_stream_position(&c->stream);
    uint64_t key;
    int32_t k;
    int at_first, at_last;
    if (find_key_frame(c, t->number, *target, mode, &key, &k, &at_first, &at_last) != 0) {
        seek_stream_buffer(&c->stream, saved, 0);
        return -1;
    }
    for (int32_t i = 0; i < c->track_count; i++) {
        c->tracks[i].max_subtitle_end = 0;
        c->tracks[i].partial = 0;
        c->tracks[i].at_first_entry = c->tracks[i].at_last_entry = 0;
    }
    t->at_first_entry = at_first;
    t->at_last_entry = at_last;
    t->last_sample_time = c->timecode_scale ? key * c->timecode_scale / 1000 : key;
    *target = key;
    *position = c->prescan[k].position;
    c->wait_for_keyframe = 0;
    c->min_time = 0;
    if (track_type == 1)
        c->wait_for_keyframe = 1;
    else
        c->min_time = key;
    return 0;
}

int matroska_file_seek(mkv_parser_context *c, uint64_t time_us, int mode, uint32_t track_type) {
    uint64_t position = 0, target = 0;
    if (!(time_us == 0 && mode == 1)) {
        if (!c->index_built)
            matroska_initialize_index(c);
        c->file_partial = 0;
        target = c->timecode_scale ? time_us * 1000 / c->timecode_scale : time_us;
        if (c->cue_count > 0) {
            int decided = 0;
            c->wait_for_keyframe = 0;
            c->min_time = 0;
            for (int32_t i = 0; i < c->stream_count; i++) {
                mkv_track_stream *st = &c->streams[i];
                mkv_track_entry *t = mkv_track_of_stream(c, st);
                if (!t)
                    continue;
                t->max_subtitle_end = 0;
                t->partial = 0;
                t->at_first_entry = t->at_last_entry = 0;
                if (st->index_count == 0)
                    continue;
                int32_t k = matroska_search_index(st, target, mode);
                t->at_last_entry = k == st->index_count - 1;
                t->at_first_entry = k == 0;
                if (!decided && (st->media_type == 1 || !c->video_track_seen)) {
                    decided = 1;
                    const MkvIndexEntry *e = &st->index[k];
                    target = e->time;
                    position = e->position;
                    if (e->block >= 2)
                        c->min_time = e->time;
                    t->last_sample_time =
                        c->timecode_scale ? e->time * c->timecode_scale / 1000 : e->time;
                }
            }
            if (!decided)
                position = 0;
        } else {
            if (!c->prescan_done)
                read_segment_prescan_cluster_index_list(c);
            if (track_type != 1 && c->video_track_seen)
                return 0; /* the video track decides where reading goes */
            if (seek_by_key_frames(c, &target, mode, track_type, &position) != 0)
                return -1;
        }
        if (target == 0x7FFFFFFF)
            return 0;
    } else {
        position = c->first_cluster_position;
        target = 0;
        c->wait_for_keyframe = 0;
        c->min_time = 0;
    }
    matroska_clear_all_queues(c);
    c->end_of_stream = 0;
    c->cluster_count = 0;
    memset(&c->cluster, 0, sizeof(c->cluster));
    if (position == 0)
        position = c->first_cluster_position;
    seek_stream_buffer(&c->stream, position, 0);
    for (int32_t i = 0; i < c->stream_count; i++) {
        c->streams[i].current_time = target;
        c->streams[i].start_time = target;
    }
    return 0;
}

int mkv_parser_export_index(mkv_parser_context *c, uint8_t *buffer, uint32_t *size) {
    if (!c || !size || c->live)
        return -1;
    uint64_t need = 0;
    for (int32_t i = 0; i < c->stream_count; i++)
        need += 4 + (uint64_t)INDEX_BLOB_ENTRY * (uint64_t)c->streams[i].index_count;
    if (!buffer) {
        if (need > 0xFFFFFFFFu)
            return -1;
        *size = (uint32_t)need;
        return 0;
    }
    uint64_t w = 0;
    for (int32_t i = 0; i < c->stream_count; i++) {
        const mkv_track_stream *st = &c->streams[i];
        uint64_t block = 4 + (uint64_t)INDEX_BLOB_ENTRY * (uint64_t)st->index_count;
        if (*size < w + block)
            return -1;
        int32_t n = st->index_count;
        memcpy(buffer + w, &n, 4);
        if (n)
            memcpy(buffer + w + 4, st->index, (size_t)n * INDEX_BLOB_ENTRY);
        w += block;
    }
    return 0;
}

int mkv_parser_import_index(mkv_parser_context *c, const uint8_t *blob, uint32_t length) {
    if (!c || !blob || length <= 3 || c->live)
        return -1;
    uint64_t off = 0;
    for (int32_t i = 0; i < c->stream_count; i++) {
        mkv_track_stream *st = &c->streams[i];
        if (length - off < 4)
            return -1;
        int32_t n;
        memcpy(&n, blob + off, 4);
        off += 4;
        mkv_free(&c->stream, st->index);
        st->index = NULL;
        st->index_count = 0;
        /* The count comes from the host's blob: negative or larger than the
         * bytes that follow is refused before any size is computed from it. */
        if (n < 0 || (uint64_t)n > (length - off) / INDEX_BLOB_ENTRY)
            return -1;
        if (n > 0) {
            uint64_t cap = ((uint64_t)n / 16 + 1) * 16;
            st->index = (MkvIndexEntry *)mkv_alloc(&c->stream, cap * sizeof(MkvIndexEntry));
            if (!st->index)
                return -1;
            memcpy(st->index, blob + off, (size_t)n * INDEX_BLOB_ENTRY);
            st->index_count = n;
        }
        off += (uint64_t)n * INDEX_BLOB_ENTRY;
    }
    return 0;
}
