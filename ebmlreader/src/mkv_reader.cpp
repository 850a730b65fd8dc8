/* Sample reading (per track and in file order, plain and sync samples),
 * seeking, flushing and the seek-index entries of the parser interface. */
#include <string.h>

#include "mkv_internal.h"
#include "mkv_parser_api.h"
#include "tlm_export.h"

// Delivers samples from the parser to the host, one track at a time or in file order, and moves
// the reading position. A packet is first held as its track's pending packet, then deliver copies
// it into a buffer obtained from the host. If that buffer is too small, the track's partial and
// delivered fields carry the rest over to the next call, which must finish it before a new packet
// is read. The plain readers also record the last position and time, which the drop rule and sync
// reading build on, and MkvSeek lifts the drop rule.
#define CTX(h) ((mkv_parser_context *)(h))

// The scale is in nanoseconds per tick: at 1000000, tick 40 becomes 40000 microseconds. A scale of
// 0 makes each tick a millisecond.
static uint64_t to_us(const mkv_parser_context *c, uint64_t ticks) {
    return c->timecode_scale ? ticks * c->timecode_scale / 1000 : ticks * 1000;
}

// Undoes the temporary switching off of other streams by MkvGetSyncSample, while tracks the host
// disabled stay off.
static void refresh_active(mkv_parser_context *c) {
    for (int32_t i = 0; i < c->stream_count; i++)
        c->streams[i].active = c->streams[i].enabled;
}

// Bundles the caller's output pointers so the readers can pass them on together. It owns nothing.
struct sample_out {
    uint8_t **data;
    void **bufctx;
    uint32_t *size;
    uint64_t *time;
    uint64_t *duration;
    uint32_t *flags;
};

// All six pointers are required up front because deliver writes through them without testing.
static int outputs_ok(const sample_out &o) {
    return o.data && o.bufctx && o.size && o.time && o.duration && o.flags;
}

/* Drop rule: a packet of another track, or (for non-audio tracks that have
 * delivered before) one not after the last delivered position. The codec
 * data sample that starts a new Segment has no file position of its own and
 * is always delivered. */
static int drop_packet(const mkv_track_entry *t, const mkv_packet *p) {
    if (p->track != t->number)
        return 1;
    if (p->flags & MKV_SAMPLE_FLAG_CODEC_DATA)
        return 0;
    // With a last position of 5000, a packet at 5000 is dropped and one at 5001 is kept. Type 2
    // tracks, the audio ones, are exempt.
    return t->type != 2 && t->delivered_once && p->position <= t->last_position;
}

/* Takes the track's next packet that the drop rule keeps into its pending
 * packet; 0, or the result of matroska_get_packet. A reading step may meet
 * a new Segment, which rebuilds the track list: the entry is looked up again
 * by its ordinal after every step and returned through *track. */
static int take_packet(mkv_parser_context *c, int32_t ordinal, mkv_track_entry **track,
                       int keyframe_only, int *taken) {
    for (;;) {
        mkv_packet p;
        memset(&p, 0, sizeof(p));
        int r = matroska_get_packet(c, &p, ordinal);
        mkv_track_entry *t = matroska_find_track_by_ordinal(c, ordinal);
        *track = t;
        if (r != 0)
            return r;
        // The track vanished in a rebuild, so no entry can take the packet over and it has to be
        // freed here.
        if (!t) {
            matroska_free_packet(c, &p);
            return -1;
        }
        (*taken)++;
        // Key frame reading bypasses the drop rule, since reading backward must accept positions
        // before the last one delivered.
        if (keyframe_only ? (p.flags & 1) != 0 : !drop_packet(t, &p)) {
            // The old pending packet is freed before it is overwritten. The assignment hands the
            // new packet's memory to the entry, so p must not be freed afterwards.
            matroska_free_packet(c, &t->pending);
            t->pending = p;
            return 0;
        }
        matroska_free_packet(c, &p);
        // Bounds the search: if the 1000th packet is still no key frame, reading gives up. Plain
        // reading has no such limit.
        if (keyframe_only && *taken > 999)
            return MKV_NO_KEYFRAME;
    }
}

/* Copies (the rest of) the pending packet into a host buffer. */
static int32_t deliver(mkv_parser_context *c, mkv_track_entry *t, uint32_t index,
                       const sample_out &o, int track_bookkeeping) {
    mkv_packet *p = &t->pending;
    uint32_t r = p->size - t->delivered;
    // Goes in as the number of bytes still to deliver and comes back as the size of the buffer the
    // host granted.
    uint32_t n = r;
    void *bctx = NULL;
    uint8_t *buf =
        c->request_buffer ? c->request_buffer(index, &n, &bctx, c->source.context) : NULL;
    if (!buf) {
        *o.data = NULL;
        // If nothing of the packet was delivered yet, it is dropped and the next call reads a new
        // one. If part is already out, everything is kept so the host can ask again for the rest.
        if (t->delivered == 0) {
            matroska_free_packet(c, p);
            t->partial = 0;
        }
        return MKV_ERR_NO_BUFFER;
    }
    // Never copies more than the host granted or the packet still holds. For 1000 bytes and a
    // 600-byte buffer, the first call copies 600 and flags the sample partial; the next copies the
    // remaining 400 and frees the packet.
    uint32_t k = n < r ? n : r;
    if (k)
        memcpy(buf, p->data + t->delivered, k);
    *o.data = buf;
    *o.bufctx = bctx;
    *o.size = k;
    *o.time = to_us(c, p->timecode);
    *o.duration = to_us(c, p->duration);
    *o.flags = p->flags;
    // Sync reading passes 0 here, so its jumps do not move the position the drop rule compares
    // against.
    if (track_bookkeeping) {
        t->last_position = p->position;
        t->delivered_once = 1;
    }
    t->delivered += k;
    if (t->delivered < p->size) {
        *o.flags |= MKV_SAMPLE_FLAG_PARTIAL;
        t->partial = 1;
    } else {
        matroska_free_packet(c, p);
        t->partial = 0;
        t->delivered = 0;
    }
    return MKV_OK;
}

static int32_t next_sample(mkv_parser_context *c, uint32_t index, const sample_out &o) {
    if (c->read_mode != 1)
        return MKV_ERR_MODE;
    refresh_active(c);
    int32_t ordinal = (int32_t)index + 1;
    mkv_track_entry *t = matroska_find_track_by_ordinal(c, ordinal);
    if (!t)
        return MKV_ERR_ARG;
    // A partly delivered packet skips the reading step, and deliver continues where it stopped.
    if (!t->partial) {
        t->delivered = 0;
        matroska_free_packet(c, &t->pending);
        int taken = 0;
        // Passes t by address because a new Segment may replace the entry, and the old pointer
        // must not be used after this.
        int r = take_packet(c, ordinal, &t, 0, &taken);
        if (r == 1) {
            *o.size = 0;
            return MKV_EOS;
        }
        if (r == 4)
            return MKV_NO_SUBTITLE_NOW;
        if (r != 0)
            return MKV_ERR_ARG;
    }
    // Taken before deliver, which frees the pending packet once it is complete. The time is stored
    // only for complete samples and is where sync reading starts its seek.
    uint64_t time_before = to_us(c, t->pending.timecode);
    int32_t r = deliver(c, t, index, o, 1);
    if (r == MKV_OK && !t->partial)
        t->last_sample_time = time_before;
    return r;
}

static int32_t file_next_sample(mkv_parser_context *c, uint32_t *track, const sample_out &o) {
    mkv_track_entry *t = NULL;
    // A packet left unfinished in file order must be completed first, so its track is found by the
    // partial flag instead of reading on.
    if (c->file_partial) {
        for (int32_t i = 0; i < c->track_count && !t; i++)
            if (c->tracks[i].partial)
                t = &c->tracks[i];
        if (!t)
            return MKV_ERR_ARG;
    } else {
        for (;;) {
            int32_t number;
            int r = matroska_get_next_packet_from_cluster(c, &number);
            if (r == 1) {
                *o.size = 0;
                return MKV_EOS;
            }
            if (r != 0)
                return MKV_ERR_ARG;
            // The cluster reader reports the track number from the file, not the ordinal, hence
            // the other lookup. The packet is already in that track's pending slot.
            t = matroska_find_track_by_num(c, number);
            if (!t)
                return MKV_ERR_ARG;
            t->delivered = 0;
            if (!drop_packet(t, &t->pending))
                break;
            matroska_free_packet(c, &t->pending);
        }
    }
    uint32_t index = (uint32_t)(t->ordinal - 1);
    *track = index;
    int32_t r = deliver(c, t, index, o, 1);
    // Copied after every delivery, failed ones too, so it also clears when deliver has dropped the
    // packet for want of a buffer.
    c->file_partial = t->partial;
    if (r == MKV_OK && !t->partial)
        t->last_sample_time = *o.time;
    return r;
}

/* Sync reading of one video track; s is +1 forward, -1 backward. */
static int32_t sync_sample(mkv_parser_context *c, mkv_track_entry *t, int forward,
                           const sample_out &o) {
    int s = forward ? 1 : -1;
    if (!t->partial) {
        t->delivered = 0;
        // The end marks are tested before seeking, so asking past the last or first entry returns
        // at once and leaves the position alone.
        if (forward && t->at_last_entry)
            return MKV_EOS;
        if (!forward && t->at_first_entry)
            return MKV_BOS;
        c->skip_before_start = forward ? 1 : 0;
        // Starts from the time of the last sample, with seek mode 3 for forward and 2 for
        // backward.
        int r = matroska_file_seek(c, t->last_sample_time, forward ? 3 : 2, 1);
        if (r != 0)
            return r;
        matroska_free_packet(c, &t->pending);
        int32_t ordinal = t->ordinal;
        int taken = 0;
        r = take_packet(c, ordinal, &t, 1, &taken);
        if (r != 0)
            return r;
    }
    c->skip_before_start = 1;
    uint64_t time = to_us(c, t->pending.timecode);
    int32_t r = deliver(c, t, (uint32_t)(t->ordinal - 1), o, 0);
    if (r == MKV_OK && !t->partial) {
        // Moves the start of the next seek just past this sample, or it would be found again. At
        // 2000000 microseconds, forward stores 2001000 and backward 1999000. A result of 0 or less
        // is not stored; the sample's own time is kept.
        int64_t step = c->timecode_scale ? 1000 * s : s;
        int64_t next = (int64_t)time + step;
        t->last_sample_time = next > 0 ? (uint64_t)next : time;
    }
    return r;
}

extern "C" {

TLM_EXPORT int32_t MkvGetNextSample(MkvParserHandle h, uint32_t track, uint8_t **data,
                                    void **bufctx, uint32_t *size, uint64_t *time,
                                    uint64_t *duration, uint32_t *flags) {
    // The initialisers must follow the field order of sample_out, as they are matched by position.
    sample_out o = {data, bufctx, size, time, duration, flags};
    if (!h || !outputs_ok(o))
        return MKV_ERR_ARG;
    return next_sample(CTX(h), track, o);
}

TLM_EXPORT int32_t MkvGetFileNextSample(MkvParserHandle h, uint32_t *track, uint8_t **data,
                                        void **bufctx, uint32_t *size, uint64_t *time,
                                        uint64_t *duration, uint32_t *flags) {
    sample_out o = {data, bufctx, size, time, duration, flags};
    if (!h || !track || !outputs_ok(o))
        return MKV_ERR_ARG;
    return file_next_sample(CTX(h), track, o);
}

TLM_EXPORT int32_t MkvGetSyncSample(MkvParserHandle h, int32_t direction, uint32_t track,
                                    uint8_t **data, void **bufctx, uint32_t *size, uint64_t *time,
                                    uint64_t *duration, uint32_t *flags) {
    sample_out o = {data, bufctx, size, time, duration, flags};
    if (!h || !outputs_ok(o))
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    if (c->read_mode != 1)
        return MKV_ERR_MODE;
    mkv_track_entry *t = matroska_find_track_by_ordinal(c, (int32_t)track + 1);
    if (!t || !t->stream || t->stream->media_type != 1 || !t->stream->index)
        return MKV_FAILURE;
    // Switches off the other streams for this read. They stay off until refresh_active runs, in
    // MkvGetNextSample or in a seek that is carried out.
    for (int32_t i = 0; i < c->stream_count; i++)
        if (&c->streams[i] != t->stream)
            c->streams[i].active = 0;
    // Any direction other than 1 reads backward.
    int32_t r = sync_sample(c, t, direction == 1, o);
    if (r == MKV_EOS || r == MKV_BOS)
        *size = 0;
    return r;
}

TLM_EXPORT int32_t MkvGetFileNextSyncSample(MkvParserHandle h, int32_t direction, uint32_t *track,
                                            uint8_t **data, void **bufctx, uint32_t *size,
                                            uint64_t *time, uint64_t *duration, uint32_t *flags) {
    sample_out o = {data, bufctx, size, time, duration, flags};
    if (!h || !track || !outputs_ok(o))
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    if (c->read_mode != 0)
        return MKV_ERR_MODE;
    mkv_track_entry *chosen = NULL;
    // Takes the first active video stream but still visits all the others: a single video stream
    // without an index fails the call, even if it would not be chosen.
    for (int32_t n = 1; n <= c->stream_count; n++) {
        mkv_track_entry *t = matroska_find_track_by_ordinal(c, n);
        if (!t || !t->stream)
            return MKV_ERR_ARG;
        if (t->stream->media_type == 1) {
            if (!t->stream->index)
                return MKV_ERR_ARG;
            if (!chosen && t->stream->active)
                chosen = t;
        }
    }
    if (!chosen) /* no active video stream to read */
        return MKV_ERR_ARG;
    /* reading may rebuild the track list: keep the index, not the entry */
    uint32_t index = (uint32_t)(chosen->ordinal - 1);
    int32_t r = sync_sample(c, chosen, direction == 1, o);
    // The track is reported without a buffer as well, so the host learns which track needed one.
    if (r == MKV_OK || r == MKV_ERR_NO_BUFFER)
        *track = index;
    if (r == MKV_EOS || r == MKV_BOS)
        *size = 0;
    return r == MKV_FAILURE ? MKV_ERR_ARG : r;
}

TLM_EXPORT int32_t MkvSeek(MkvParserHandle h, uint32_t track, uint64_t *time, int32_t mode) {
    if (!h || !time)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    mkv_track_entry *t = matroska_find_track_by_ordinal(c, (int32_t)track + 1);
    if (!t || !t->stream)
        return MKV_ERR_SEEK;
    mkv_track_stream *st = t->stream;
    // Seeking to 0 is skipped when the stream is already there, nothing was delivered and no track
    // was ever disabled. Otherwise the seek is carried out.
    if (!(*time == 0 && st->current_time == 0 && !t->delivered_once && !c->track_disabled)) {
        // Lifts the drop rule; without this, a seek backward would be followed by dropping each
        // packet up to the old position.
        t->delivered_once = 0;
        refresh_active(c);
        if (matroska_file_seek(c, *time, mode, t->type) != 0)
            return MKV_ERR_SEEK;
    }
    *time = to_us(c, st->current_time);
    return MKV_OK;
}

TLM_EXPORT int32_t MkvFlushTrack(MkvParserHandle h, uint32_t track) {
    if (!h)
        return MKV_ERR_ARG;
    mkv_parser_context *c = CTX(h);
    mkv_track_entry *t = matroska_find_track_by_ordinal(c, (int32_t)track + 1);
    if (!t)
        return MKV_FAILURE;
    // Only live input has anything flushed; for other files the call just confirms that the track
    // exists. The first call acts on the whole parser, the second on this track's queue.
    if (c->live) {
        matroska_parser_flush_track(c);
        matroska_clear_queue(c, t->number);
    }
    return MKV_OK;
}

TLM_EXPORT int32_t MkvInitializeIndex(MkvParserHandle h) {
    if (!h)
        return MKV_ERR_ARG;
    return matroska_initialize_index(CTX(h)) == 0 ? MKV_OK : MKV_ERR_INDEX;
}

TLM_EXPORT int32_t MkvImportIndex(MkvParserHandle h, const uint8_t *blob, uint32_t length) {
    if (!h || !blob || length == 0)
        return MKV_ERR_ARG;
    return mkv_parser_import_index(CTX(h), blob, length) == 0 ? MKV_OK : MKV_ERR_ARG;
}

// A null buffer is not refused here but passed on to the export function; only size is required.
TLM_EXPORT int32_t MkvExportIndex(MkvParserHandle h, uint8_t *buffer, uint32_t *size) {
    if (!h || !size)
        return MKV_ERR_ARG;
    return mkv_parser_export_index(CTX(h), buffer, size) == 0 ? MKV_OK : MKV_ERR_ARG;
}

} // extern "C"
