/* Packet records and the per-stream packet queues. */
#include <string.h>

#include "mkv_internal.h"

// Releases packets and empties the packet queues of the track streams. Freeing a packet drops only
// its data; the record itself belongs to the caller, and the queue code frees it afterwards.
// Clearing also resets last_packet, so it cannot point to a freed record.
void matroska_free_packet(mkv_parser_context *c, mkv_packet *p)
{
    if (!c || !p)
        return;
    mkv_free(&c->stream, p->data);
    p->data = NULL;
    p->size = 0;
}

static void clear_stream_queue(mkv_parser_context *c, mkv_track_stream *st)
{
    // Live entries start at queue_head, not at 0: head 3 with count 2 frees slots 3 and 4.
    for (int32_t i = st->queue_head; i < st->queue_head + st->queue_count; i++) {
        matroska_free_packet(c, st->queue[i]);
        mkv_free(&c->stream, st->queue[i]);
        st->queue[i] = NULL;
    }
    st->queue_head = 0;
    st->queue_count = 0;
    st->queue_bytes = 0;
}

void matroska_clear_queue(mkv_parser_context *c, int32_t number)
{
    for (int32_t i = 0; i < c->stream_count; i++)
        if (c->streams[i].track_number == number)
            clear_stream_queue(c, &c->streams[i]);
    c->end_of_stream = 0;
    c->last_packet = NULL;
}

void matroska_clear_all_queues(mkv_parser_context *c)
{
    for (int32_t i = 0; i < c->stream_count; i++)
        clear_stream_queue(c, &c->streams[i]);
    c->last_packet = NULL;
}

int matroska_get_packet(mkv_parser_context *c, mkv_packet *out, int32_t number)
{
    (void)c;
    (void)out;
    (void)number;
    return 1;
}
