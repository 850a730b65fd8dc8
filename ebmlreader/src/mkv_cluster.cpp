/* Cluster walk, block and lacing reader, and per-codec packet rewriting. */
#include <stdio.h>
#include <string.h>

#include "mkv_internal.h"

// Used when matroska_parse_cluster runs with file_order 0. The pause mark of a cluster starts at 0
// and counts milliseconds from the cluster's time: with blocks at 0, 40, 80, 120 and 160,
// child_loop stops after the one at 160, and the next stop needs a block at 311 or later.
#define PAUSE_MS_PER_TRACK 151 /* per-track reading pauses after this much time */
#define MAX_LACED_FRAMES 256   /* frame count byte + 1 */

// Forgets the open cluster but does not move the stream, so the next matroska_parse_cluster call
// reads an element header wherever the stream then stands. The memset wipes the size and position
// too: code that needs them for a seek has to use them first, as cluster_failure does.
static void drop_cluster(mkv_parser_context *c) {
    c->cluster_count = 0;
    memset(&c->cluster, 0, sizeof(c->cluster));
}

static void step_over(mkv_parser_context *c, uint64_t p, const ebml_info *e) {
    // The sum is unsigned 64-bit, so a huge size shows up as an end smaller than p. Such an
    // element, like one of unknown size, has no end to seek to, and reading finishes there.
    uint64_t end = p + e->header_length + e->size;
    if (e->size == MKV_UNKNOWN_SIZE || end < p)
        c->end_of_stream = 1;
    else
        seek_stream_buffer(&c->stream, end, 0);
    drop_cluster(c);
}

// These IDs cannot be children of a Cluster, so child_loop takes one of them as the end of a
// cluster of unknown size. An ID missing from this list is walked over as a child instead.
static int is_top_level_id(uint64_t id) {
    switch (id) {
    case ID_CLUSTER:
    case ID_CUES:
    case ID_TAGS:
    case ID_CHAPTERS:
    case ID_ATTACHMENTS:
    case ID_SEEKHEAD:
    case ID_INFO:
    case ID_TRACKS:
    case ID_SEGMENT:
    case ID_EBML:
        return 1;
    default:
        return 0;
    }
}

/* ---- packets ---- */

int matroska_alloc_packet(mkv_parser_context *c, mkv_packet *p, uint32_t size) {
    // Sixteen zero bytes follow the payload and are not counted in size. The widening to 64 bits
    // comes before the addition, so a size near the 32-bit limit cannot wrap into a tiny buffer.
    // After a failure the fields other than data are left unset.
    p->data = (uint8_t *)mkv_alloc(&c->stream, (uint64_t)size + 16);
    if (!p->data)
        return -1;
    memset(p->data + size, 0, 16);
    p->size = size;
    p->position = (uint64_t)-1;
    p->timecode = (uint64_t)-1;
    p->duration = 0;
    p->flags = 0;
    p->track = 0;
    return 0;
}

/* Start codes in place of NAL length prefixes. */
static void convert_h264(mkv_parser_context *c, mkv_track_stream *st, mkv_packet *p) {
    if (p->size < 5)
        return;
    // A stored length size of 0 means the usual 4-byte prefixes.
    int ls = st->rv.nal_length_size ? st->rv.nal_length_size : 4;
    uint8_t *d = p->data;
    if (ls == 4) {
        // The packet already begins with a start code, so it is taken as converted and left alone.
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1)
            return;
        uint64_t pos = 0;
        // A 4-byte prefix and a start code have the same length, so this form is rewritten in
        // place and the packet size stays. With a prefix of 00 00 00 05 at offset 0, the next
        // prefix is looked for at offset 9. A length that points past the end just ends the loop,
        // because pos is 64 bits wide and cannot wrap.
        while (pos + 4 <= p->size) {
            uint64_t len = (uint64_t)d[pos] << 24 | (uint64_t)d[pos + 1] << 16 |
                           (uint64_t)d[pos + 2] << 8 | d[pos + 3];
            d[pos] = 0;
            d[pos + 1] = 0;
            d[pos + 2] = 0;
            d[pos + 3] = 1;
            pos += 4 + len;
        }
        return;
    }
    if (ls != 2 && ls != 3)
        return;
    // Prefixes of 2 or 3 bytes grow to 4, so the result needs its own buffer. With 2-byte
    // prefixes, 00 03 AA BB CC becomes 00 00 00 01 AA BB CC, and w ends at 7. If the buffer cannot
    // be had, the packet keeps its length-prefixed form.
    uint64_t cap = (uint64_t)p->size + 64;
    uint8_t *out = (uint8_t *)mkv_alloc(&c->stream, cap + 16);
    if (!out)
        return;
    uint64_t in = 0, w = 0;
    while (in + (uint64_t)ls <= p->size) {
        uint64_t len = 0;
        for (int i = 0; i < ls; i++)
            len = len << 8 | d[in + (uint64_t)i];
        // Both sides are checked before the copy: the unit must lie inside the input and its
        // output inside cap.
        if (in + (uint64_t)ls + len > p->size || w + 4 + len > cap)
            break;
        out[w] = 0;
        out[w + 1] = 0;
        out[w + 2] = 0;
        out[w + 3] = 1;
        memcpy(out + w + 4, d + in + ls, (size_t)len);
        w += 4 + len;
        in += (uint64_t)ls + len;
    }
    memset(out + w, 0, 16);
    // The old payload is released only now, since the loop reads from it until the end. The packet
    // owns the new buffer from here on.
    mkv_free(&c->stream, p->data);
    p->data = out;
    p->size = (uint32_t)w;
}

static void put_be32(uint8_t *b, uint32_t v) {
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

/* RealVideo frames that follow each other one tick apart (the frames of a
 * block without a duration) wait in the queue for their real times. A frame
 * of any other time t settles them: the waiting frames k = 0 .. n-1 get
 *     time(k) = time(0) + k * ((t - time(0)) / n)
 * from the first waiting frame's own time towards t, and stop waiting; the
 * frame of time t then waits in turn. Waiting frames whose times cannot be
 * spread (an unknown time, or t before the first of them) keep their own
 * times: spreading backwards would wrap to times far in the future. */
static void settle_realvideo_times(mkv_track_stream *st, uint64_t t) {
    // rv_first_waiting is an index relative to queue_head: frames before it have their final
    // times. The packet being converted is not in the queue yet, so it is not part of this count.
    int32_t waiting = st->queue_count - st->rv_first_waiting;
    if (st->queue_count > 0 && t != st->rv_last_timecode + 1) {
        if (waiting > 0) {
            mkv_packet **q = st->queue + st->queue_head + st->rv_first_waiting;
            uint64_t first = q[0]->timecode;
            if (t != MKV_TIME_UNKNOWN && first != MKV_TIME_UNKNOWN && t >= first) {
                // With frames waiting at 100, 101 and 102 and a new frame at 220, the step is (220
                // - 100) / 3 = 40, and the three leave with 100, 140 and 180.
                uint64_t step = (t - first) / (uint64_t)waiting;
                for (int32_t k = 0; k < waiting; k++)
                    q[k]->timecode = first + (uint64_t)k * step;
            }
        }
        // The new frame will be appended at exactly this index, so it becomes the first waiting
        // one. This holds only because matroska_queue_packet converts before it appends.
        st->rv_first_waiting = st->queue_count;
    }
    st->rv_last_timecode = t;
}

/* RealVideo frame layout; -1 (the packet is dropped) when the block is too short
 * for its slice table. */
static int convert_realvideo(mkv_parser_context *c, mkv_track_stream *st, mkv_packet *p) {
    if (p->size < 1)
        return -1;
    // The first byte holds the slice count less one, and 8 bytes of table follow for each slice.
    // Two slices need a 16-byte table, so a block below 17 bytes is refused.
    uint32_t slices = (uint32_t)p->data[0] + 1;
    uint64_t table = 8ull * slices;
    if (p->size < 1 + table) /* the payload length would underflow */
        return -1;
    uint32_t payload = p->size - 1 - (uint32_t)table;
    // The slice count byte goes away and a 20-byte header comes in front, which makes size - 1 +
    // 20 bytes.
    uint64_t n = (uint64_t)p->size + 19;
    uint8_t *f = (uint8_t *)mkv_alloc(&c->stream, n + 16);
    if (!f)
        return -1;
    // The header is zeroed first because only some of it is filled: payload length at 0, time at
    // 4, flags at 10, slice count at 16. Bytes 8, 9 and 12 to 15 stay zero.
    memset(f, 0, 20);
    put_be32(f, payload);
    put_be32(f + 4, (uint32_t)p->timecode);
    f[10] = (uint8_t)(p->flags >> 8);
    f[11] = (uint8_t)p->flags;
    put_be32(f + 16, slices);
    memcpy(f + 20, p->data + 1, p->size - 1);
    // The words arrive with the low byte first and are read back below with the high byte first:
    // 01 00 00 00 turns into 00 00 00 01. The offset checks further down depend on this having
    // been done.
    for (uint32_t i = 0; i < slices; i++) { /* byte-reverse each table word */
        uint8_t *w = f + 20 + 8 * i;
        for (int k = 0; k < 2; k++) {
            uint8_t *x = w + 4 * k;
            uint8_t t0 = x[0], t1 = x[1];
            x[0] = x[3];
            x[1] = x[2];
            x[2] = t1;
            x[3] = t0;
        }
    }
    memset(f + n, 0, 16);
    if (st->rv.enabled) {
        /* marker form: picture header, frame header + slice table, then each
         * slice behind a slice header; kept plain when the offsets do not fit */
        uint64_t total = 16 + 20 + table + 16ull * slices + payload;
        const uint8_t *data = f + 20 + table;
        int fits = 1;
        // The second word of a table entry is the slice's offset into the payload, and a slice
        // runs to the next offset, or to the payload end for the last one. Offsets must not
        // decrease or pass the payload end, because next - off is used below as an unsigned copy
        // length.
        for (uint32_t i = 0; i < slices && fits; i++) {
            const uint8_t *w = f + 20 + 8 * i + 4;
            uint32_t off = (uint32_t)w[0] << 24 | (uint32_t)w[1] << 16 | (uint32_t)w[2] << 8 | w[3];
            uint32_t next = payload;
            if (i + 1 < slices) {
                const uint8_t *nw = f + 20 + 8 * (i + 1) + 4;
                next = (uint32_t)nw[0] << 24 | (uint32_t)nw[1] << 16 | (uint32_t)nw[2] << 8 | nw[3];
            }
            fits = off <= next && next <= payload;
        }
        // When the offsets do not fit or the allocation fails, f is kept and the packet goes out
        // in its plain form.
        uint8_t *m = fits ? (uint8_t *)mkv_alloc(&c->stream, total + 16) : NULL;
        if (m) {
            uint64_t w = 0;
            // The picture header is told the length of what directly follows it, the 20-byte frame
            // header plus the slice table.
            set_rv_pic(m, 20 + (uint32_t)table, &st->rv);
            w = 16;
            memcpy(m + w, f, 20 + table);
            w += 20 + table;
            for (uint32_t i = 0; i < slices; i++) {
                const uint8_t *tw = f + 20 + 8 * i + 4;
                uint32_t off =
                    (uint32_t)tw[0] << 24 | (uint32_t)tw[1] << 16 | (uint32_t)tw[2] << 8 | tw[3];
                uint32_t next = payload;
                if (i + 1 < slices) {
                    const uint8_t *nw = f + 20 + 8 * (i + 1) + 4;
                    next = (uint32_t)nw[0] << 24 | (uint32_t)nw[1] << 16 | (uint32_t)nw[2] << 8 |
                           nw[3];
                }
                set_rv_slice(m + w, next - off, &st->rv);
                w += 16;
                memcpy(m + w, data + off, next - off);
                w += next - off;
            }
            memset(m + w, 0, 16);
            mkv_free(&c->stream, f);
            f = m;
            // The size comes from what was written, not from total: when the first offset is above
            // 0, the payload bytes before it are not copied.
            n = w;
        }
    }
    mkv_free(&c->stream, p->data);
    p->data = f;
    p->size = (uint32_t)n;
    // Runs while the packet is still outside the queue, since the waiting count and the new
    // waiting index are taken from queue_count.
    settle_realvideo_times(st, p->timecode);
    return 0;
}

/* 0, or -1 when the packet cannot be converted and must be dropped. */
int matroska_convert_packet(mkv_parser_context *c, mkv_packet *p, mkv_track_stream *st) {
    // Only media type 1 is rewritten. An H.264 packet that cannot be converted is kept as it is
    // and still counts as success, while a RealVideo packet can be refused with -1. The function
    // is reached from matroska_queue_packet and from the joining of packets in
    // matroska_parse_block, and a packet takes just one of the two ways, so it is not converted
    // twice.
    if (st->media_type != 1)
        return 0;
    if (st->codec_id == 107 && !(c->flags & MKV_FLAG_AVC_LENGTH_PREFIXED))
        convert_h264(c, st, p);
    else if (st->codec_id >= 125 && st->codec_id <= 128)
        return convert_realvideo(c, st, p);
    return 0;
}

// On success the queue owns p->data through the copied record, and the caller must not free it. On
// -1 the caller still owns whatever p->data points to, which may already be a converted buffer,
// and frees it with matroska_free_packet.
int matroska_queue_packet(mkv_parser_context *c, mkv_packet *p, mkv_track_stream *st) {
    if (matroska_convert_packet(c, p, st) != 0)
        return -1;
    // The waiting records are a window of the array that starts at queue_head. When the window
    // touches the end, free slots in front are reclaimed first: with capacity 16, head 4 and count
    // 12, the pointers move to slot 0 and four slots open up. The array grows by 16 only when the
    // head is already 0.
    if (st->queue_head + st->queue_count == st->queue_capacity) {
        if (st->queue_head > 0) {
            memmove(st->queue, st->queue + st->queue_head,
                    (size_t)st->queue_count * sizeof(mkv_packet *));
            st->queue_head = 0;
        } else {
            // Growing works on a local copy of the pointer, and the queue's own pointer and
            // capacity are updated only after success.
            mkv_packet **q = st->queue;
            if (mkv_grow(&c->stream, (void **)&q, st->queue_count, 16, sizeof(mkv_packet *)) != 0)
                return -1;
            st->queue = q;
            st->queue_capacity = st->queue_count + 16;
        }
    }
    mkv_packet *rec = (mkv_packet *)mkv_alloc(&c->stream, sizeof(mkv_packet));
    if (!rec)
        return -1;
    *rec = *p;
    st->queue[st->queue_head + st->queue_count++] = rec;
    st->queue_bytes += (int32_t)p->size;
    // Remembered so that matroska_parse_block can append data of the same track and time to this
    // record. Whatever frees or gives away the record must clear this pointer.
    c->last_packet = rec;
    return 0;
}

// Frees the pointer array alone. The records and their payloads must have been dequeued or freed
// before, otherwise nothing refers to them any more.
static void reset_queue(mkv_parser_context *c, mkv_track_stream *st) {
    mkv_free(&c->stream, st->queue);
    st->queue = NULL;
    st->queue_capacity = 0;
    st->queue_head = 0;
    st->queue_count = 0;
    st->queue_bytes = 0;
    st->rv_last_timecode = 0;
    st->rv_first_waiting = 0;
}

/* A RealVideo frame still waiting for its time stays queued, except at the
 * end of the stream: no later frame will settle it then, and it leaves with
 * the time of its block rather than being lost. */
int matroska_dequeue_packet(mkv_parser_context *c, mkv_packet *out, mkv_track_stream *st) {
    if (!st || st->queue_count == 0)
        return -1;
    // An index of 0 means that the head frame itself is still waiting. The caller sees the same -1
    // as for an empty queue and reads on.
    if (st->is_realvideo && st->rv_first_waiting == 0 && !c->end_of_stream)
        return -1;
    // The index counts from the head, so it shrinks by one as the head leaves.
    if (st->rv_first_waiting > 0)
        st->rv_first_waiting--;
    // The struct copy hands the payload to the caller, who frees it with matroska_free_packet.
    // Just the record is freed here.
    mkv_packet *rec = st->queue[st->queue_head];
    *out = *rec;
    // Without this, a later block with the same time would be appended to a freed record.
    if (c->last_packet == rec)
        c->last_packet = NULL;
    mkv_free(&c->stream, rec);
    st->queue_head++;
    st->queue_count--;
    st->current_time = out->timecode;
    st->queue_bytes -= (int32_t)out->size;
    // Resetting an empty queue gives its array back and restarts the RealVideo time tracking.
    if (st->queue_count == 0)
        reset_queue(c, st);
    return 0;
}

// Releases the payload, not the mkv_packet itself, so it suits packets on the stack, pending
// samples and queue records alike. The pointer is cleared so that a second call does not free the
// same payload again.
void matroska_free_packet(mkv_parser_context *c, mkv_packet *p) {
    if (!c || !p)
        return;
    mkv_free(&c->stream, p->data);
    p->data = NULL;
    p->size = 0;
}

static void clear_stream_queue(mkv_parser_context *c, mkv_track_stream *st) {
    for (int32_t i = st->queue_head; i < st->queue_head + st->queue_count; i++) {
        if (c->last_packet == st->queue[i])
            c->last_packet = NULL;
        matroska_free_packet(c, st->queue[i]);
        mkv_free(&c->stream, st->queue[i]);
    }
    reset_queue(c, st);
    // A half-filled interleave buffer is abandoned too: the next RealAudio frame is stored as the
    // first of a new round.
    st->ra_sub_packet_cnt = 0;
    st->ra_blocks_left = 0;
}

void matroska_clear_queue(mkv_parser_context *c, int32_t number) {
    for (int32_t i = 0; i < c->stream_count; i++)
        if (c->streams[i].track_number == number)
            clear_stream_queue(c, &c->streams[i]);
    // The end mark is lifted even when no stream has this number, so reading can go on after a
    // seek. matroska_clear_all_queues leaves the mark as it is.
    c->end_of_stream = 0;
}

void matroska_clear_all_queues(mkv_parser_context *c) {
    c->last_packet = NULL;
    for (int32_t i = 0; i < c->stream_count; i++)
        clear_stream_queue(c, &c->streams[i]);
}

/* ---- blocks ---- */

static uint64_t ticks_to_cs(const mkv_parser_context *c, uint64_t t) {
    // The scale is nanoseconds per tick, and a centisecond has 10000000 of them: 1500 ticks at a
    // scale of 1000000 give 150.
    return t * c->timecode_scale / 10000000;
}

/* "Dialogue: " line from an SSA/ASS block text; -1 keeps the packet. */
static int convert_ssa(mkv_parser_context *c, mkv_packet *p, uint64_t t, uint64_t d) {
    const char *txt = (const char *)p->data;
    uint32_t n = p->size;
    // c1 and c2 are the positions of the first two commas. The field before c1 is dropped, the one
    // between them moves to the front, and the times go in before the rest. With millisecond
    // ticks, t = 1500 and d = 2000, the text "5,0,Default,,0,0,0,,Hi" becomes "Dialogue:
    // 0,0:00:01.50,0:00:03.50,Default,,0,0,0,,Hi" and a line end.
    uint32_t c1 = 0, c2 = 0;
    while (c1 < n && txt[c1] != ',')
        c1++;
    if (c1 >= n)
        return -1;
    c2 = c1 + 1;
    while (c2 < n && txt[c2] != ',')
        c2++;
    if (c2 >= n)
        return -1;
    uint64_t s = ticks_to_cs(c, t), e = ticks_to_cs(c, t + d);
    char head[160];
    int hl = snprintf(head, sizeof head, "Dialogue: %.*s,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,",
                      (int)(c2 - c1 - 1), txt + c1 + 1, (int)(s / 360000), (int)(s / 6000 % 60),
                      (int)(s / 100 % 60), (int)(s % 100), (int)(e / 360000), (int)(e / 6000 % 60),
                      (int)(e / 100 % 60), (int)(e % 100));
    // snprintf returns the length the text would have had, and hl is used below as a copy length
    // from head. Limiting the field to 64 characters keeps the whole line start below the 160
    // bytes of the buffer.
    if (hl < 0 || c2 - c1 - 1 > 64)
        return -1;
    uint32_t rest = n - c2 - 1;
    uint64_t total = (uint64_t)hl + rest + 2;
    mkv_packet q;
    // q only lends its new buffer: data and size move over to p, whose time, flags and track stay
    // as the caller set them.
    if (matroska_alloc_packet(c, &q, (uint32_t)total) != 0)
        return -1;
    memcpy(q.data, head, (size_t)hl);
    memcpy(q.data + hl, txt + c2 + 1, rest);
    q.data[hl + rest] = '\r';
    q.data[hl + rest + 1] = '\n';
    mkv_free(&c->stream, p->data);
    p->data = q.data;
    p->size = (uint32_t)total;
    return 0;
}

/* Whole sub-packets of a RealAudio frame into the interleave buffer; the
 * filled buffer is emitted as packets of the block size. */
static int realaudio_frame(mkv_parser_context *c, mkv_track_stream *st, mkv_track_entry *t,
                           const uint8_t *data, uint32_t size, uint64_t pos, uint64_t T) {
    uint32_t h = st->ra_sub_packet_h, f = st->ra_frame_size, s = st->ra_sub_packet_size;
    uint32_t cf = st->ra_coded_frame_size, b = st->ra_block_size;
    uint64_t cap = st->ra_buffer_size;
    if (!st->ra_buffer || h == 0 || f == 0 || b == 0)
        return -1;
    // k is the number of frames already stored in this round; h frames fill the buffer.
    uint32_t k = st->ra_sub_packet_cnt;
    if (st->codec_id == 27) {
        // Codec 27 spreads each frame as h / 2 chunks of cf bytes, placed 2 * f bytes apart. With
        // h = 4, cf = 10 and f = 20, frame k = 1 goes to offsets 10 and 50.
        for (uint32_t i = 0; i < h / 2; i++) {
            uint64_t off = (uint64_t)k * cf + 2ull * f * i;
            uint64_t src = (uint64_t)i * cf;
            if (off + cf > cap || src + cf > size) /* would overrun */
                return -1;
            memcpy(st->ra_buffer + off, data + src, cf);
        }
    } else {
        if (s == 0 || s > f)
            return -1;
        // Even frames fill the first half of each group of h sub-packets and odd frames the second
        // half. With h = 4 and s = 10, frames 0, 1, 2 and 3 start at offsets 0, 20, 10 and 30, and
        // each further sub-packet of a frame lies h * s = 40 bytes on.
        for (uint32_t i = 0; i < f / s; i++) {
            uint64_t off =
                (uint64_t)s * (k / 2 + ((k & 1) ? (h + 1) / 2 : 0)) + (uint64_t)h * s * i;
            uint64_t src = (uint64_t)i * s;
            if (off + s > cap || src + s > size)
                return -1;
            memcpy(st->ra_buffer + off, data + src, s);
        }
    }
    // Until the last frame of the round has arrived nothing is queued. The packets then carry the
    // time and position of the frame that completed the buffer.
    if (++k < h) {
        st->ra_sub_packet_cnt = (uint16_t)k;
        return 0;
    }
    st->ra_sub_packet_cnt = 0;
    // The product is formed in 64 bits. With f = 240, h = 4 and b = 96 the buffer yields 10
    // packets, and only the first is flagged as a key.
    uint64_t count = (uint64_t)f * h / b;
    for (uint64_t i = 0; i < count && (i + 1) * b <= cap; i++) {
        mkv_packet p;
        if (matroska_alloc_packet(c, &p, b) != 0)
            continue;
        memcpy(p.data, st->ra_buffer + i * b, b);
        p.position = pos;
        p.timecode = T;
        p.track = t->number;
        p.flags = i == 0 ? 1 : 0;
        if (matroska_queue_packet(c, &p, st) != 0)
            matroska_free_packet(c, &p);
    }
    return 0;
}

// Takes ownership of data, which is freed before the function returns; with NULL the block is read
// from data_pos here. A block that is skipped on purpose returns 0, while -1 means damaged data
// and makes child_loop give up the cluster. The time of the block within its cluster comes back
// through mark, which stays untouched when the block is left before that point.
int matroska_parse_block(mkv_parser_context *c, uint8_t *data, uint64_t size, uint64_t data_pos,
                         uint64_t cluster_tc, uint64_t block_duration, int keyframe,
                         uint64_t cluster_pos, int64_t *mark, int32_t block_number) {
    if (!data) {
        if (size > MKV_MAX_ALLOC)
            return -1;
        data = mkv_read_block_at(c, data_pos, size);
        if (!data)
            return -1;
    }
    int result = 0;
    // On the way in l is the number of bytes that may be read, at most 8; on the way out it is the
    // length of the track number, or 0 when none could be read.
    int l = size > 8 ? 8 : (int)size;
    uint64_t number = read_vint_val_size(data, &l);
    mkv_track_entry *t =
        (l && number <= 0x7FFFFFFF) ? matroska_find_track_by_num(c, (int32_t)number) : NULL;
    uint32_t frame_sizes[MAX_LACED_FRAMES];
    // The loop body runs once. It lets each break below reach the single mkv_free at the end.
    do {
        // Behind the track number there must be two time bytes, the flags byte and at least one
        // more byte.
        if (l == 0 || size - (uint64_t)l < 4) {
            result = -1;
            break;
        }
        /* A block of a track the parser does not serve is skipped. */
        if (!t || !t->stream)
            break;
        mkv_track_stream *st = t->stream;
        if (!st->active)
            break;
        uint32_t scale = c->timecode_scale;
        // A block without its own duration falls back to the track's default, converted from
        // nanoseconds to ticks: 40000000 at a scale of 1000000 gives 40.
        uint64_t D = block_duration;
        if (D == MKV_TIME_UNKNOWN)
            D = scale ? t->default_duration / scale : MKV_TIME_UNKNOWN;
        const uint8_t *h = data + l;
        // The block time is a signed 16-bit distance from the cluster time, so a block may lie
        // before its cluster.
        int16_t R = (int16_t)((uint16_t)h[0] << 8 | h[1]);
        *mark = (int64_t)R * scale / 1000000;
        uint8_t flags = h[2];
        // A simple block comes in with -1 and has the key bit in its flags. A block from a group
        // brings 0 or 1, worked out from its references.
        if (keyframe < 0)
            keyframe = flags >> 7;
        uint64_t T;
        // A distance that reaches back before time 0 would wrap to a huge value, so the time
        // becomes unknown instead. With a cluster time of 10, a distance of -5 gives 5 and -20
        // gives unknown.
        if (cluster_tc == (uint64_t)-1 || (R < 0 && (uint64_t)(-(int64_t)R) > cluster_tc))
            T = MKV_TIME_UNKNOWN;
        else
            T = cluster_tc + (uint64_t)(int64_t)R;
        if ((st->media_type == 1 || st->media_type == 2) && T != MKV_TIME_UNKNOWN &&
            T < st->start_time && c->skip_before_start == 1)
            break;
        // Compares against the end of the earlier blocks, so it has to run before max_subtitle_end
        // is raised below. An entry that overlaps an earlier one is no starting point and gets no
        // index entry.
        if (st->media_type == 17 && T != MKV_TIME_UNKNOWN && T < t->max_subtitle_end)
            keyframe = 0;
        if (keyframe && T != MKV_TIME_UNKNOWN) {
            if (matroska_add_index_entry(c, st, cluster_pos, T, block_number, 1, 1) == 0)
                matroska_sort_index(st);
        }
        if (T != MKV_TIME_UNKNOWN) {
            uint64_t end = T + (D == MKV_TIME_UNKNOWN ? 0 : D);
            if (end > t->max_subtitle_end)
                t->max_subtitle_end = end;
        }
        if (c->wait_for_keyframe) {
            /* After a seek without Cues: video waits for a key frame at or
             * after the landing time (every stream's start time); blocks of
             * other tracks from that time on are kept. */
            int early = T == MKV_TIME_UNKNOWN || T < st->start_time;
            if (st->media_type != 1 ? early : (early || !keyframe))
                break;
            // The first accepted key frame ends the waiting for all tracks, not just for its own.
            if (st->media_type == 1)
                c->wait_for_keyframe = 0;
        } else if (c->min_time) {
            if (T == MKV_TIME_UNKNOWN || T < c->min_time)
                break;
            // The limit works once: after the first block at or past it, later blocks pass even if
            // their time is lower.
            c->min_time = 0;
        }

        /* lacing */
        uint64_t pos = (uint64_t)l + 3;
        uint32_t nframes = 1;
        int lacing = (flags >> 1) & 3;
        // Without lacing, all that follows the flags is one frame.
        if (lacing == 0) {
            frame_sizes[0] = (uint32_t)(size - pos);
        } else {
            if (pos >= size) {
                result = -1;
                break;
            }
            nframes = (uint32_t)data[pos++] + 1;
            uint64_t rest = size - pos;
            uint64_t sum = 0;
            if (lacing == 1) {
                // Each size is a run of bytes added up until one is not 255: 255, 255, 10 means
                // 520, and 255, 0 means 255. The last frame has no stored size and gets what
                // remains.
                for (uint32_t i = 0; i + 1 < nframes; i++) {
                    uint64_t fs = 0;
                    for (;;) {
                        if (pos >= size) {
                            result = -1;
                            break;
                        }
                        uint8_t b = data[pos++];
                        fs += b;
                        if (b != 255)
                            break;
                    }
                    if (result)
                        break;
                    frame_sizes[i] = (uint32_t)fs;
                    sum += fs;
                }
            } else if (lacing == 2) {
                // Equal sizes: the remaining bytes are divided by the frame count, and a remainder
                // is left unused.
                for (uint32_t i = 0; i < nframes; i++)
                    frame_sizes[i] = (uint32_t)(rest / nframes);
                sum = (uint64_t)frame_sizes[0] * (nframes - 1);
            } else {
                int vl = (int)(size - pos > 8 ? 8 : size - pos);
                uint64_t first = read_vint_val_size(data + pos, &vl);
                if (vl == 0) {
                    result = -1;
                    break;
                }
                pos += (uint64_t)vl;
                // The first size is stored in full and the following ones as signed differences.
                // For three frames with 800, then -300, and 2000 bytes of frame data, the sizes
                // are 800, 500 and 700.
                int64_t prev = (int64_t)first;
                // With a single frame the stored size is read past but not used, because the last
                // frame takes all remaining bytes.
                if (nframes > 1) {
                    frame_sizes[0] = (uint32_t)first;
                    sum = first;
                }
                for (uint32_t i = 1; i + 1 < nframes; i++) {
                    int dl = (int)(size - pos > 8 ? 8 : size - pos);
                    int64_t diff = dl > 0 ? read_svint_val_size(data + pos, &dl) : 0;
                    pos += (uint64_t)dl;
                    prev += diff;
                    // The upper limit keeps the cast to 32 bits below from cutting the size.
                    if (prev < 0 || prev > 0xFFFFFFFFll) { /* a size below zero: refuse */
                        result = -1;
                        break;
                    }
                    frame_sizes[i] = (uint32_t)prev;
                    sum += (uint64_t)prev;
                }
            }
            if (result)
                break;
            // Must come before the subtraction, which is unsigned and would wrap to a huge
            // remainder.
            if (pos > size) {
                result = -1;
                break;
            }
            rest = size - pos;
            /* lace sizes that exceed their block are refused */
            if (lacing != 2 && sum > rest) {
                result = -1;
                break;
            }
            if (lacing != 2)
                frame_sizes[nframes - 1] = (uint32_t)(rest - sum);
        }

        // When the track's only encoding is of type 0 with algorithm 3 and applies to frame data,
        // the bytes in its settings were taken off the front of the frames. They are put back
        // before the data of each frame that becomes a packet here.
        mkv_content_encoding *strip = NULL;
        if (t->encoding_count == 1 && t->encodings[0].type == 0 && t->encodings[0].comp_algo == 3 &&
            (t->encodings[0].scope & 1) && matroska_load_comp_settings(c, t) > 0)
            strip = &t->encodings[0];
        for (uint32_t i = 0; i < nframes; i++) {
            uint32_t fsz = frame_sizes[i];
            const uint8_t *fd = data + pos;
            pos += fsz;
            // A RealAudio frame is copied into the interleave buffer, and realaudio_frame queues
            // packets itself once that is full.
            if (st->is_realaudio) {
                if (realaudio_frame(c, st, t, fd, fsz, data_pos, T) != 0) {
                    result = -1;
                    break;
                }
                continue;
            }
            uint32_t extra = strip ? strip->comp_settings_size : 0;
            mkv_packet p;
            if (matroska_alloc_packet(c, &p, fsz + extra) != 0)
                continue; /* allocation failures drop single packets */
            if (extra)
                memcpy(p.data, strip->comp_settings, extra);
            memcpy(p.data + extra, fd, fsz);
            /* The key flag belongs to the block: every frame of a keyed
             * laced block can be decoded on its own. */
            p.flags = keyframe ? 1 : 0;
            p.track = t->number;
            p.position = data_pos;
            p.timecode = T;
            // For these codecs the packet duration stays 0. For 202 and 203 the end time goes into
            // the text through convert_ssa, which leaves the packet unchanged when it fails.
            int sub_no_dur = st->codec_id == 200 || st->codec_id == 202 || st->codec_id == 203;
            p.duration = sub_no_dur ? 0 : (D == MKV_TIME_UNKNOWN ? 0 : D);
            if ((st->codec_id == 202 || st->codec_id == 203) && T != MKV_TIME_UNKNOWN)
                convert_ssa(c, &p, T, D == MKV_TIME_UNKNOWN ? 0 : D);
            // Data with the same track and time as the most recently queued packet is appended to
            // that packet instead of becoming a new one. For codec 201 a line feed separates the
            // two parts.
            mkv_packet *last = c->last_packet;
            if (last && T != MKV_TIME_UNKNOWN && last->timecode == T && st->codec_id >= 100 &&
                st->codec_id != 124 && st->codec_id != 129 && last->track == t->number) {
                // Joining bypasses matroska_queue_packet, so the conversion has to happen here.
                if (matroska_convert_packet(c, &p, st) != 0)
                    p.size = 0; /* an unusable frame adds nothing */
                uint32_t sep = st->codec_id == 201 ? 1 : 0;
                uint64_t n = (uint64_t)last->size + sep + p.size;
                // If the joined size is over the limit or no memory is left, the queued packet
                // stays as it was and only the new piece is lost.
                uint8_t *m = n <= MKV_MAX_ALLOC ? (uint8_t *)mkv_alloc(&c->stream, n + 16) : NULL;
                if (m) {
                    memcpy(m, last->data, last->size);
                    if (sep)
                        m[last->size] = 0x0A;
                    memcpy(m + last->size + sep, p.data, p.size);
                    memset(m + n, 0, 16);
                    mkv_free(&c->stream, last->data);
                    last->data = m;
                    last->size = (uint32_t)n;
                    // Dequeuing subtracts the grown size from the byte count, so the count has to
                    // grow with the packet.
                    st->queue_bytes += (int32_t)(sep + p.size);
                }
                // The bytes have been copied into the joined buffer, so the new packet's own
                // payload is released.
                matroska_free_packet(c, &p);
            } else if (st->queue_bytes + (int64_t)p.size >= MKV_MAX_QUEUE_BYTES + 1) {
                /* This track's queue is full (nobody reads it): its packet is
                 * dropped, reading of the other tracks goes on. */
                matroska_free_packet(c, &p);
            } else if (matroska_queue_packet(c, &p, st) != 0) {
                matroska_free_packet(c, &p);
            }
            // Frames of one block get rising times. A duration stored with the block covers all
            // its frames, so 120 ticks over three frames move T by 40 each, while a default
            // duration already applies to one frame. With a duration of 0 the step is a single
            // tick, which is the spacing settle_realvideo_times looks for; codecs 12 and 22 keep
            // one time.
            if (D != MKV_TIME_UNKNOWN && T != MKV_TIME_UNKNOWN) {
                uint64_t step;
                if (D == 0)
                    step = (st->codec_id == 12 || st->codec_id == 22) ? 0 : 1;
                else
                    step = block_duration == MKV_TIME_UNKNOWN ? D : D / nframes;
                T += step;
            }
        }
    } while (0);
    mkv_free(&c->stream, data);
    return result;
}

/* ---- cluster walk ---- */

static void cluster_failure(mkv_parser_context *c) {
    // The counter is tested before it is raised, so two failures are answered by jumping to the
    // end of the cluster and the third ends the stream. child_loop sets the counter back to 0 when
    // it reaches the end of a cluster.
    if (c->retry_count++ > 1) {
        c->end_of_stream = 1;
        drop_cluster(c);
        return;
    }
    mkv_cluster_entry *cl = &c->cluster;
    // Without a size there is no known place behind the damaged cluster to continue from.
    if (cl->data_size == MKV_UNKNOWN_SIZE)
        c->end_of_stream = 1;
    else
        seek_stream_buffer(&c->stream, cl->position + cl->header_length + cl->data_size, 0);
    drop_cluster(c);
}

// Walks the children from next_child until the cluster ends, fails or pauses. The return value is
// 0 in all cases: what happened is told by end_of_stream, cluster_count and paused. Both
// next_child and bytes_left live in the context, so a later call carries on where a paused one
// stopped.
static int child_loop(mkv_parser_context *c, int file_order) {
    mkv_cluster_entry *cl = &c->cluster;
    int unknown = cl->data_size == MKV_UNKNOWN_SIZE;
    while (cl->bytes_left > 0) {
        ebml_info e;
        uint64_t total = read_ebml_info_at(&c->stream, cl->next_child, &e);
        if (unknown && (total == 0 || is_top_level_id(e.id))) {
            /* A Cluster of unknown size ends where the next top-level element
             * (or the data) starts. */
            c->retry_count = 0;
            if (total == 0)
                c->end_of_stream = 1;
            else
                seek_stream_buffer(&c->stream, cl->next_child, 0);
            drop_cluster(c);
            return 0;
        }
        // A child must have a size and fit in what is left of its cluster, otherwise the walk
        // would run into the data behind it.
        if (total == 0 || e.size == MKV_UNKNOWN_SIZE || total > (uint64_t)cl->bytes_left) {
            cluster_failure(c);
            return 0;
        }
        uint64_t dp = cl->next_child + e.header_length;
        // In a cluster of unknown size bytes_left stays at its huge start value, and the loop is
        // left through the branch above.
        if (!unknown)
            cl->bytes_left -= (int64_t)total;
        // Moves on before the child is parsed, so that a pause resumes behind it and does not
        // queue its packets twice.
        cl->next_child += total;
        int64_t mark = 0;
        int r = 0;
        if (e.id == ID_TIMECODE) {
            cl->timecode = ebml_u64(&c->stream, &e);
        } else if (e.id == ID_SIMPLE_BLOCK) {
            // Simple blocks and block groups are numbered separately, each from 1 within the
            // cluster. The number ends up in the index entry of a key frame.
            cl->simple_blocks++;
            if (e.size >= 1)
                r = matroska_parse_block(c, NULL, e.size, dp, cl->timecode, MKV_TIME_UNKNOWN, -1,
                                         cl->position, &mark, cl->simple_blocks);
        } else if (e.id == ID_BLOCK_GROUP) {
            cl->block_groups++;
            // The group is read through before its block is parsed, since the duration and the
            // references may stand behind the block and are needed for its packets.
            uint64_t duration = MKV_TIME_UNKNOWN;
            int have_ref = 0;
            uint64_t last_ref = 0;
            uint64_t bsize = 0, bpos = 0;
            mkv_child_iter it = {dp, mkv_count32(e.size)};
            ebml_info g;
            uint64_t gdp;
            while (mkv_next_child(c, &it, &g, &gdp)) {
                if (g.id == ID_BLOCK_DURATION) {
                    duration = (uint64_t)(int64_t)(int32_t)ebml_u32(&c->stream, &g);
                } else if (g.id == ID_REFERENCE_BLOCK) {
                    have_ref = 1;
                    last_ref = ebml_u64(&c->stream, &g);
                } else if (g.id == ID_BLOCK) {
                    bsize = g.size;
                    bpos = gdp;
                }
            }
            if (bsize >= 1) {
                uint32_t ref32 = (uint32_t)last_ref;
                // A block without references is a key frame. So is one whose last reference is 0
                // or -1 in its low 32 bits.
                int key = (!have_ref || ref32 == 0 || ref32 == 0xFFFFFFFFu) ? 1 : 0;
                // matroska_parse_block frees blk, so it is not released here.
                uint8_t *blk = bsize <= MKV_MAX_ALLOC ? mkv_read_block_at(c, bpos, bsize) : NULL;
                r = blk ? matroska_parse_block(c, blk, bsize, bpos, cl->timecode, duration, key,
                                               cl->position, &mark, cl->block_groups)
                        : -1;
            }
        }
        if (r != 0) {
            cluster_failure(c);
            return 0;
        }
        if (c->end_of_stream)
            return 0;
        // In file order the walk pauses whenever the block time within the cluster changes, which
        // keeps the queues short. For a single track it runs on until enough time has passed,
        // saving restarts.
        int pause =
            file_order ? mark != cl->pause_mark : mark - cl->pause_mark >= PAUSE_MS_PER_TRACK;
        if (pause) {
            cl->pause_mark = mark;
            cl->paused = 1;
            // The seek comes before the position is taken: matroska_parse_cluster resumes the walk
            // only if the stream still stands at this place.
            seek_stream_buffer(&c->stream, cl->next_child, 0);
            cl->pause_stream_position = get_stream_position(&c->stream);
            return 0;
        }
    }
    cl->paused = 0;
    // A cluster read to its end clears the failures counted so far.
    c->retry_count = 0;
    seek_stream_buffer(&c->stream, cl->position + cl->header_length + cl->data_size, 0);
    drop_cluster(c);
    return 0;
}

/* Hands what the previous Segment's tracks still hold to the new tracks of
 * the same index (the host names tracks by index): the pending sample with
 * its reading state, and the queued packets, which stay ahead of the new
 * Segment's. What has no counterpart is freed with the old lists. */
static void hand_over(mkv_parser_context *c, mkv_track_entry *old_tracks, int32_t old_track_count,
                      mkv_track_stream *old_streams, int32_t old_stream_count) {
    for (int32_t i = 0; old_tracks && i < old_track_count && i < c->track_count; i++) {
        mkv_track_entry *o = &old_tracks[i], *n = &c->tracks[i];
        n->partial = o->partial;
        n->delivered = o->delivered;
        n->pending = o->pending;
        // The pending sample moves over with its payload but has to carry the number of its new
        // track.
        n->pending.track = n->number;
        n->last_sample_time = o->last_sample_time;
        n->last_position = o->last_position;
        n->delivered_once = o->delivered_once;
        // The payload now belongs to the new track. Clearing the old copy keeps it from being
        // released along with the old list.
        memset(&o->pending, 0, sizeof(o->pending));
    }
    for (int32_t i = 0; i < old_stream_count; i++) {
        mkv_track_stream *o = &old_streams[i];
        mkv_track_entry *t = mkv_track_of_stream(c, o); /* the new track of that index */
        mkv_track_stream *n = t ? t->stream : NULL;
        if (!n || o->queue_count == 0)
            continue;
        // Queued records carry the track number themselves, and the new Segment may number its
        // tracks differently.
        for (int32_t k = o->queue_head; k < o->queue_head + o->queue_count; k++)
            o->queue[k]->track = t->number;
        n->queue = o->queue;
        n->queue_head = o->queue_head;
        n->queue_count = o->queue_count;
        n->queue_capacity = o->queue_capacity;
        n->queue_bytes = o->queue_bytes;
        // The queue has changed hands, so the old stream must not refer to it when the old lists
        // are freed.
        o->queue = NULL;
        o->queue_head = o->queue_count = o->queue_capacity = o->queue_bytes = 0;
    }
}

/* A new Segment: its tracks and streams replace the previous ones (a Segment
 * without Tracks keeps the previous track entries), every stream is enabled
 * and starts with a sample carrying its codec data. The previous lists stay
 * aside until the new ones are built, so nothing queued or pending is lost;
 * when the new Segment cannot be read they are kept and reading ends. */
static void enter_segment(mkv_parser_context *c, uint64_t data_pos, int64_t count) {
    mkv_track_entry *old_tracks = c->tracks;
    int32_t old_track_count = c->track_count;
    mkv_track_stream *old_streams = c->streams;
    int32_t old_stream_count = c->stream_count;
    c->tracks = NULL;
    c->track_count = 0;
    c->streams = NULL;
    c->stream_count = 0;
    // Blocks of the new Segment must not be appended to a packet queued from the previous one.
    c->last_packet = NULL;
    c->first_cluster_position = 0;
    if (read_segment_master_header(c, data_pos, count, 0) != 0) {
        mkv_drop_tracks(c);
        c->tracks = old_tracks;
        c->track_count = old_track_count;
        c->streams = old_streams;
        c->stream_count = old_stream_count;
        c->end_of_stream = 1;
        return;
    }
    // The kept entries go back into the context, and clearing old_tracks makes hand_over skip its
    // first loop and keeps the entries out of the free below.
    if (c->track_count == 0) {
        c->tracks = old_tracks;
        c->track_count = old_track_count;
        old_tracks = NULL;
        old_track_count = 0;
    }
    matroska_file_update_track(c);
    // Follows the stream pointers of the new tracks, so it comes after matroska_file_update_track,
    // and it reads the old lists, so it comes before they are freed.
    hand_over(c, old_tracks, old_track_count, old_streams, old_stream_count);
    mkv_free_tracks(c, old_tracks, old_track_count);
    mkv_free_streams(c, old_streams, old_stream_count);
    for (int32_t i = 0; i < c->stream_count; i++) {
        mkv_track_stream *st = &c->streams[i];
        st->enabled = st->active = 1;
        mkv_packet p;
        uint32_t sz = st->codec_data_size;
        // A stream without codec data still gets its sample, with size 0. It is appended, so it
        // comes after the packets handed over from the previous Segment and before those of the
        // new one.
        if (matroska_alloc_packet(c, &p, sz) != 0)
            continue;
        if (sz)
            memcpy(p.data, st->codec_data, sz);
        p.flags = MKV_SAMPLE_FLAG_CODEC_DATA;
        p.timecode = 0;
        p.position = 0;
        p.track = st->track_number;
        if (matroska_queue_packet(c, &p, st) != 0)
            matroska_free_packet(c, &p);
    }
    // The codec data samples have time 0. Were the last one still remembered, a first block at
    // time 0 on the same track could be joined to it.
    c->last_packet = NULL;
    seek_stream_buffer(&c->stream, c->first_cluster_position, 0);
    drop_cluster(c);
}

// Does one step: it resumes a paused cluster or handles the single top-level element at the stream
// position. Callers repeat it until the packets they want are queued or end_of_stream is set. A
// return of 0 does not mean that anything was queued.
int matroska_parse_cluster(mkv_parser_context *c, int file_order) {
    if (c->cluster_count == 1) {
        // If the stream has been moved since the pause, for example by a seek, the saved place no
        // longer applies. The cluster is then dropped without reading, and the next call starts at
        // the new position.
        if (c->cluster.paused &&
            get_stream_position(&c->stream) == c->cluster.pause_stream_position)
            return child_loop(c, file_order);
        drop_cluster(c);
        return 0;
    }
    uint64_t P = get_stream_position(&c->stream);
    if (eof_stream_buffer(&c->stream)) {
        c->end_of_stream = 1;
        return 0;
    }
    ebml_info e;
    uint64_t total = read_ebml_info_at(&c->stream, P, &e);
    if (total == 0) {
        c->end_of_stream = 1;
        return 0;
    }
    uint64_t dp = P + e.header_length;
    int64_t n = mkv_count32(e.size);
    switch (e.id) {
    case ID_CRC32:
    case ID_VOID:
    case ID_TRACKS:
        step_over(c, P, &e);
        return 0;
    case ID_EBML:
        // The header values are set to fixed defaults here, without reading the children of the
        // element.
        c->ebml_total_length = total;
        c->ebml_header_length = e.header_length;
        c->ebml_version = c->ebml_read_version = 1;
        c->ebml_max_id_length = 4;
        c->ebml_max_size_length = 8;
        c->doc_type_version = c->doc_type_read_version = 1;
        step_over(c, P, &e);
        return 0;
    case ID_INFO:
        if (read_segment_info(c, dp, n) != 0)
            c->end_of_stream = 1;
        else
            step_over(c, P, &e);
        return 0;
    case ID_SEEKHEAD:
    case ID_TAGS:
    case ID_CUES:
        // Only file order reading takes in these elements; for a single track they are passed
        // over.
        if (!file_order) {
            step_over(c, P, &e);
            return 0;
        }
        if (e.id == ID_SEEKHEAD) {
            mkv_free(&c->stream, c->seeks);
            c->seeks = NULL;
            c->seek_count = 0;
            if (read_segment_seek_head(c, dp, n) != 0) {
                c->end_of_stream = 1;
                return 0;
            }
            // The seek and the reads for the targets may leave the stream anywhere. That does no
            // harm, because step_over computes the end of the element from P.
            seek_stream_buffer(&c->stream, P, 0);
            read_seek_head_targets(c);
        } else if (e.id == ID_TAGS) {
            if (read_segment_tags(c, dp, n) != 0) {
                c->end_of_stream = 1;
                return 0;
            }
        } else {
            clear_matroska_cue_list(c);
            if (read_segment_cues(c, dp, n) != 0) {
                c->end_of_stream = 1;
                return 0;
            }
        }
        step_over(c, P, &e);
        return 0;
    case ID_SEGMENT:
        c->segment_total_length = total;
        c->segment_header_length = e.header_length;
        c->segment_data_start = dp;
        // There is no step_over here: enter_segment leaves the stream at the first cluster of the
        // new Segment. The size is clamped because the count is signed.
        enter_segment(c, dp, e.size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)e.size);
        return 0;
    case ID_CLUSTER: {
        drop_cluster(c);
        c->cluster_count = 1;
        mkv_cluster_entry *cl = &c->cluster;
        cl->position = P;
        cl->header_length = e.header_length;
        cl->data_size = e.size;
        // An unknown size counts as endless, and child_loop then finds the end by the next
        // top-level ID. A stated size that does not fit a signed 64-bit count leaves nothing to
        // walk.
        cl->bytes_left = e.size == MKV_UNKNOWN_SIZE     ? INT64_MAX
                         : e.size > (uint64_t)INT64_MAX ? 0
                                                        : (int64_t)e.size;
        cl->next_child = dp;
        cl->timecode = 0;
        return child_loop(c, file_order);
    }
    case ID_CHAPTERS:
    case ID_ATTACHMENTS:
        c->end_of_stream = 1;
        return 0;
    default:
        /* An element the reader does not know is skipped by its size. */
        step_over(c, P, &e);
        return 0;
    }
}

int matroska_parser_flush_track(mkv_parser_context *c) {
    if (!c->stream.cache)
        return -1;
    // Starts reading over from the beginning of the stream. Packets already queued stay where they
    // are.
    clear_stream_cache(&c->stream);
    drop_cluster(c);
    seek_stream_buffer(&c->stream, 0, 0);
    return 0;
}

/* ---- taking packets ---- */

static mkv_track_stream *stream_by_ordinal(mkv_parser_context *c, int32_t ordinal) {
    mkv_track_entry *t = matroska_find_track_by_ordinal(c, ordinal);
    return t ? t->stream : NULL;
}

/* One reading step that must make progress; a step that leaves the stream
 * where it was and queues nothing ends the stream rather than spinning. */
static int reading_step(mkv_parser_context *c, int file_order) {
    uint64_t before = get_stream_position(&c->stream);
    int was_open = c->cluster_count;
    int32_t queued = 0;
    for (int32_t i = 0; i < c->stream_count; i++)
        queued += c->streams[i].queue_count;
    int r = matroska_parse_cluster(c, file_order);
    int32_t after_q = 0;
    for (int32_t i = 0; i < c->stream_count; i++)
        after_q += c->streams[i].queue_count;
    // Closing or opening a cluster counts as progress even at an unchanged position: dropping a
    // cluster whose saved place no longer applies takes cluster_count from 1 to 0, and the next
    // step can read on.
    if (r == 0 && !c->end_of_stream && get_stream_position(&c->stream) == before &&
        after_q == queued && was_open == c->cluster_count && !c->cluster.paused)
        c->end_of_stream = 1;
    return r;
}

/* A reading step may meet a new Segment, which rebuilds the track and stream
 * lists: the stream is looked up again after every step. */
int matroska_get_packet(mkv_parser_context *c, mkv_packet *out, int32_t ordinal) {
    for (;;) {
        mkv_track_stream *st = stream_by_ordinal(c, ordinal);
        if (!st || !st->active)
            return -1;
        // Taking comes before the test for the end, so packets still queued are delivered after
        // the stream has ended. This also releases RealVideo frames that were waiting for a time.
        if (matroska_dequeue_packet(c, out, st) == 0)
            return 0;
        if (c->end_of_stream)
            return 1;
        // Entries of media type 17 may be far apart, so reading does not run ahead to find one; 4
        // tells the caller that none is queued now.
        if (st->media_type == 17)
            return 4;
        if (reading_step(c, 0) != 0)
            return -1;
    }
}

int matroska_get_packet_size(mkv_parser_context *c, int32_t ordinal) {
    for (;;) {
        mkv_track_stream *st = stream_by_ordinal(c, ordinal);
        if (!st || !st->active)
            return -1;
        // Looks at the head of the queue without removing it, so a following matroska_get_packet
        // can take the same packet.
        if (st->queue_count > 0)
            return st->is_realaudio ? st->ra_sub_packet_size : (int)st->queue[st->queue_head]->size;
        if (c->end_of_stream)
            return 1;
        if (reading_step(c, 0) != 0)
            return -1;
    }
}

int matroska_get_next_packet_from_cluster(mkv_parser_context *c, int32_t *number) {
    for (;;) {
        // Streams are tried in list order, and the first packet that can be taken is returned.
        // Packets waiting in several queues at once therefore come out by stream, not sorted by
        // time.
        for (int32_t i = 0; i < c->stream_count; i++) {
            mkv_track_stream *st = &c->streams[i];
            mkv_track_entry *t = mkv_track_of_stream(c, st);
            if (!t || st->queue_count == 0)
                continue;
            // The result is handed out in the track's pending slot, so the payload of the previous
            // sample is released before the slot is filled again. A caller must be finished with
            // that sample before calling again.
            matroska_free_packet(c, &t->pending);
            // Can fail with a filled queue when the head is a RealVideo frame still waiting for
            // its time; the search then goes on with the next stream.
            if (matroska_dequeue_packet(c, &t->pending, st) == 0) {
                *number = t->number;
                return 0;
            }
        }
        if (c->end_of_stream)
            return 1;
        if (reading_step(c, 1) != 0)
            return -1;
    }
}
