/* Functions shared between the parser's source files: each one used in more
 * than one file is declared here once (the build refuses a definition
 * without a declaration and a second declaration). */
#ifndef MKV_INTERNAL_H
#define MKV_INTERNAL_H

#include "mkv_ids.h"
#include "mkv_parser_context.h"
#include "mkv_stream.h"

/* Iterates the children of a master element: [pos, pos + count). */
typedef struct mkv_child_iter {
    uint64_t pos;
    int64_t left;
} mkv_child_iter;

/* Reads the next child header; 1 with e filled and the iterator advanced,
 * 0 when the children end or a child is unreadable or runs past its parent. */
int mkv_next_child(mkv_parser_context *c, mkv_child_iter *it, ebml_info *e, uint64_t *data_pos);
/* Signed 32-bit view of a data size, as child readers take it. */
static inline int64_t mkv_count32(uint64_t size) {
    return (int32_t)(uint32_t)size;
}
/* True when [pos, pos + size) lies inside a file of known size. */
int mkv_fits_file(const mkv_parser_context *c, uint64_t pos, uint64_t size);
/* A new block holding size bytes read at pos; NULL on failure. */
uint8_t *mkv_read_block_at(mkv_parser_context *c, uint64_t pos, uint64_t size);

/* File header, Segment, SeekHead, Info */
int read_matroska_file_header(mkv_parser_context *c);
int read_ebml_master_header(mkv_parser_context *c);
int read_matroska_segment_header(mkv_parser_context *c);
int read_segment_master_header(mkv_parser_context *c, uint64_t position, int64_t count,
                               int first_pass);
int read_segment_seek_head(mkv_parser_context *c, uint64_t position, int64_t count);
int read_segment_info(mkv_parser_context *c, uint64_t position, int64_t count);
void read_seek_head_targets(mkv_parser_context *c);
int close_matroska_file_header(mkv_parser_context *c);
/* Frees the streams (with their queued packets) and the streams list. */
void clear_matroska_stream_list(mkv_parser_context *c);
void mkv_free_streams(mkv_parser_context *c, mkv_track_stream *streams, int32_t count);
/* Frees the track entries (with their pending packets) and the track list. */
void mkv_drop_tracks(mkv_parser_context *c);
void mkv_free_tracks(mkv_parser_context *c, mkv_track_entry *tracks, int32_t count);
void mkv_drop_chapters(mkv_parser_context *c);
void mkv_drop_attachments(mkv_parser_context *c);
void mkv_drop_tags(mkv_parser_context *c);

/* Tracks */
void read_segment_tracks(mkv_parser_context *c, uint64_t position, int64_t count);
void read_content_encodings(mkv_parser_context *c, uint64_t position, int64_t count);
uint8_t *read_stream_data(mkv_parser_context *c, uint32_t length);
int close_segment_track_entry(mkv_parser_context *c, mkv_track_entry *t);
MkvTrackExtTagList *matroska_create_track_ext_taglist(mkv_parser_context *c);
int matroska_add_track_ext_tag(mkv_parser_context *c, MkvTrackExtTagList *list, uint32_t id,
                               uint32_t type, uint32_t size, uint8_t *value);
int matroska_delete_track_ext_taglist(mkv_parser_context *c, MkvTrackExtTagList *list);
int matroska_get_track_ext_taglist(mkv_parser_context *c, int32_t ordinal,
                                   MkvTrackExtTagList **out);
int matroska_get_track_crypto_key(mkv_parser_context *c, mkv_track_entry *t, uint32_t *size,
                                  uint8_t **data);
/* Track entry by the number blocks and cues carry. */
mkv_track_entry *matroska_find_track_by_num(mkv_parser_context *c, int32_t number);
/* Track entry by 1-based TrackEntry order (host track index + 1). */
mkv_track_entry *matroska_find_track_by_ordinal(mkv_parser_context *c, int32_t ordinal);
/* Track entry a stream was made from, or NULL. */
static inline mkv_track_entry *mkv_track_of_stream(mkv_parser_context *c,
                                                   const mkv_track_stream *st) {
    int32_t pos = st->track_position;
    return (pos >= 0 && pos < c->track_count) ? &c->tracks[pos] : NULL;
}

/* Codec configuration */
int matroska_file_update_track(mkv_parser_context *c);
int matroska_get_codec_data_from_frame(mkv_parser_context *c);
int matroska_parse_codec_data_from_frame(mkv_parser_context *c, mkv_packet *p,
                                         mkv_track_stream *st);
int matroska_add_VP9_codec_data(mkv_parser_context *c, mkv_packet *p, mkv_track_stream *st);
void matroska_check_codec_data(mkv_parser_context *c, mkv_track_stream *st);
int matroska_load_comp_settings(mkv_parser_context *c, mkv_track_entry *t);
uint32_t mkv_codec_get_type(uint32_t code, int is_video);
int mkv_codec_id_from_name(const char *codec_id, int32_t length, int media_type);
int mkv_host_codec_type(int codec_id, uint32_t *type, uint32_t *subtype);
/* Length of the Xiph lacing header of a Vorbis CodecPrivate (1 + lace
 * bytes), or 0 when the data is not a valid three-packet lacing. */
uint32_t mkv_vorbis_header_length(const uint8_t *data, uint32_t size);

typedef struct mkv_bit_reader {
    const uint8_t *data;
    uint32_t length;
    uint32_t bit_offset;
    uint32_t byte_index;
} mkv_bit_reader;
void BitReaderInit(mkv_bit_reader *r, const uint8_t *data, uint32_t length);
uint32_t bit_reader_read(mkv_bit_reader *r, uint32_t n);
int bit_reader_skip(mkv_bit_reader *r, uint32_t n);
int64_t bit_reader_bits_left(const mkv_bit_reader *r);
int get_rv_info(const uint8_t *data, uint32_t size, mkv_rv_info *rv);
int set_rv_seq(uint8_t *buffer, uint32_t length, const mkv_rv_info *rv);
int set_rv_pic(uint8_t *buffer, uint32_t length, const mkv_rv_info *rv);
int set_rv_slice(uint8_t *buffer, uint32_t length, const mkv_rv_info *rv);
int matroska_VC1_create_rcvheader(const uint8_t *seq_header, int unused, uint8_t *out, uint32_t a,
                                  uint32_t b, uint32_t cval);
int matroska_get_VP9_colorconfig(mkv_bit_reader *r, uint32_t profile, uint32_t *bit_depth,
                                 uint32_t *chroma);

/* Chapters, attachments, tags */
void read_segment_chapters(mkv_parser_context *c, uint64_t position, int64_t count);
void read_segment_attachments(mkv_parser_context *c, uint64_t position, int64_t count);
int read_segment_tags(mkv_parser_context *c, uint64_t position, int64_t count);
int matroska_find_simple_tag(mkv_parser_context *c, int32_t ordinal, uint32_t min_level,
                             const char *name, int32_t *length, const char **text);
int matroska_get_userdata(mkv_parser_context *c, uint32_t id, const char **text, int32_t *length);
int matroska_get_artwork(mkv_parser_context *c, uint32_t *type, const uint8_t **data,
                         uint32_t *size);
int matroska_get_chapter_menu(mkv_parser_context *c, mkv_chapter_menu **menu, int32_t *size);
int close_segment_chapter_edition(mkv_parser_context *c, mkv_chapter_edition *ed);
int close_segment_attachment(mkv_parser_context *c, mkv_attachment *a);
int close_segment_tag_targets(mkv_parser_context *c, mkv_tag *tag);
int close_segment_simple_tag(mkv_parser_context *c, mkv_simple_tag *st);
int close_segment_tags_entry(mkv_parser_context *c, mkv_tag *tag);

/* Clusters, lacing and packet queues */
int matroska_parse_cluster(mkv_parser_context *c, int file_order);
int matroska_parse_block(mkv_parser_context *c, uint8_t *data, uint64_t size, uint64_t data_pos,
                         uint64_t cluster_tc, uint64_t block_duration, int keyframe,
                         uint64_t cluster_pos, int64_t *mark, int32_t block_number);
int matroska_alloc_packet(mkv_parser_context *c, mkv_packet *p, uint32_t size);
int matroska_convert_packet(mkv_parser_context *c, mkv_packet *p, mkv_track_stream *st);
int matroska_queue_packet(mkv_parser_context *c, mkv_packet *p, mkv_track_stream *st);
int matroska_dequeue_packet(mkv_parser_context *c, mkv_packet *out, mkv_track_stream *st);
void matroska_free_packet(mkv_parser_context *c, mkv_packet *p);
void matroska_clear_queue(mkv_parser_context *c, int32_t number);
void matroska_clear_all_queues(mkv_parser_context *c);
/* Both name the track by its ordinal (host track index + 1), which stays
 * valid when reading meets a new Segment and the track list is rebuilt. */
int matroska_get_packet(mkv_parser_context *c, mkv_packet *out, int32_t ordinal);
int matroska_get_packet_size(mkv_parser_context *c, int32_t ordinal);
int matroska_get_next_packet_from_cluster(mkv_parser_context *c, int32_t *number);
int matroska_parser_flush_track(mkv_parser_context *c);

/* Cues, seek index and seeking */
int read_segment_cues(mkv_parser_context *c, uint64_t position, int64_t count);
void clear_matroska_cue_list(mkv_parser_context *c);
int close_segment_cuepoint_entry(mkv_parser_context *c, mkv_cue_point *cp);
int read_segment_prescan_cluster_index_list(mkv_parser_context *c);
int32_t matroska_find_cluster(const mkv_parser_context *c, uint64_t t);
int index_entry_compare(const MkvIndexEntry *a, const MkvIndexEntry *b);
void matroska_sort_index(mkv_track_stream *st);
int32_t matroska_search_index(const mkv_track_stream *st, uint64_t t, int mode);
int matroska_add_index_entry(mkv_parser_context *c, mkv_track_stream *st, uint64_t cluster_pos,
                             uint64_t time, int32_t block, uint32_t flags, int check);
int matroska_initialize_index(mkv_parser_context *c);
int matroska_file_seek(mkv_parser_context *c, uint64_t time_us, int mode, uint32_t track_type);
int mkv_parser_export_index(mkv_parser_context *c, uint8_t *buffer, uint32_t *size);
int mkv_parser_import_index(mkv_parser_context *c, const uint8_t *blob, uint32_t length);

#endif
