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

int matroska_file_seek(mkv_parser_context *c, uint64_t time_us, int mode, uint32_t track_type) {
    uint64_t position = 0, target = 0;
    if (!(time_us == 0 && mode == 1)) {
        if (!c->index_built)
            matroska_initialize_index(c);
        c->file_partial = 0;
        target = c->timecode_scale ? time_us * 1000 / c->timecode_scale : time_us;
        if (c->cue_count > 0) {
            int decided = 0;
            for (int32_t i = 0; i < c->stream_count; i++) {
                mkv_track_stream *st = &c->streams[i];
                mkv_track_entry *t =
                    (st->track_position >= 0 && st->track_position < c->track_count)
                        ? &c->tracks[st->track_position]
                        : NULL;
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
            if (track_type == 1) {
                int32_t k = matroska_find_cluster(c, target);
                if (k < 0)
                    return -1;
                position = c->prescan[k].position;
                target = c->prescan[k].timecode;
                c->wait_for_keyframe = 1;
            } else if (c->video_track_seen) {
                return 0;
            } else {
                int32_t k = matroska_find_cluster(c, target);
                if (k < 0)
                    return -1;
                position = c->prescan[k].position;
                c->min_time = target;
            }
        }
        if (target == 0x7FFFFFFF)
            return 0;
    } else {
        position = c->first_cluster_position;
        target = 0;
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
