/* Internal records of the Matroska parser: the stream state with its page
 * cache, the parsed file (tracks, streams, metadata, cues) and the reading
 * state. One context per parser handle, allocated through the host. */
#ifndef MKV_PARSER_CONTEXT_H
#define MKV_PARSER_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "ebmlreader.h"

#define MKV_TEXT_MAX 512 /* text buffers: up to 511 bytes plus NUL */
#define MKV_UNKNOWN_SIZE 0x7FFFFFFFFFFFFFFFull
#define MKV_TIME_UNKNOWN 0x8000000000000000ull

/* Bounds for values that come from the file. */
#define MKV_MAX_DEPTH 16                     /* nesting of master elements we walk */
#define MKV_MAX_SEEK_ENTRIES 4096            /* seek entries over all SeekHeads */
#define MKV_MAX_ALLOC (256u * 1024u * 1024u) /* largest single block asked of the host */
#define MKV_MAX_QUEUE_BYTES (100 * 1024 * 1024)

typedef struct mkv_stream_source {
    void *context;
    uint64_t file_size;
    void *file_handle;
    void *(*alloc)(uint32_t size);
    void (*free)(void *block);
    int32_t (*seek)(void *handle, int64_t offset, int32_t whence, void *ctx);
    uint32_t (*read)(void *handle, void *buffer, uint32_t size, void *ctx);
    int32_t (*close)(void *handle, void *ctx);
} mkv_stream_source;

typedef struct cache_page {
    uint64_t base;
    uint32_t valid;
    uint32_t stamp;
    uint8_t *data;
} cache_page;

typedef struct stream_cache {
    cache_page *pages;
    uint32_t page_count;
    uint32_t page_size;
    uint64_t mask;
    uint32_t load_counter;
    uint64_t file_size;
    uint32_t (*read)(void *handle, void *buffer, uint32_t size, void *ctx);
    int32_t (*seek)(void *handle, int64_t offset, int32_t whence, void *ctx);
    void *file_handle;
    void *context;
} stream_cache;

typedef struct mkv_stream {
    void *file_handle;
    void *context;
    uint32_t eof;
    uint64_t position;
    uint64_t file_size;
    int32_t scratch_length;
    uint8_t *scratch;
    uint32_t (*read)(void *handle, void *buffer, uint32_t size, void *ctx);
    int32_t (*seek)(void *handle, int64_t offset, int32_t whence, void *ctx);
    void *(*alloc)(uint32_t size);
    void (*free)(void *block);
    uint32_t header_read_size;
    int32_t header_min_bytes;
    stream_cache *cache;
    /* Bytes of the scratch buffer filled by the last header read, so that
     * element values taken from it are never read past what came in. */
    uint32_t scratch_valid;
} mkv_stream;

typedef struct ebml_info {
    uint64_t id;
    uint64_t size;
    uint64_t header_length;
    const uint8_t *data;
} ebml_info;

typedef struct mkv_text {
    int32_t length;
    char text[MKV_TEXT_MAX];
} mkv_text;

typedef struct mkv_seek_entry {
    uint64_t id;
    uint64_t position;
} mkv_seek_entry;

typedef struct mkv_colour_info {
    uint32_t matrix_coefficients;
    uint32_t bits_per_channel;
    uint32_t chroma_subsampling_horz;
    uint32_t chroma_subsampling_vert;
    uint32_t cb_subsampling_horz;
    uint32_t cb_subsampling_vert;
    uint32_t chroma_siting_horz;
    uint32_t chroma_siting_vert;
    uint32_t range;
    uint32_t transfer_characteristics;
    uint32_t primaries;
    uint32_t max_cll;
    uint32_t max_fall;
} mkv_colour_info;

typedef struct mkv_mastering_info {
    float values[10];
} mkv_mastering_info;

typedef struct mkv_content_encoding {
    uint32_t order;
    uint32_t scope;
    uint32_t type;
    uint32_t comp_algo;
    uint32_t comp_settings_size;
    uint8_t *comp_settings;
    uint64_t comp_settings_position;
    uint32_t enc_algo;
    uint32_t key_id_size;
    uint8_t *key_id;
    uint64_t key_id_position;
    uint32_t aes_cipher_mode;
} mkv_content_encoding;

typedef struct mkv_packet {
    uint32_t size;
    uint8_t *data;     /* followed by 16 zero bytes */
    uint64_t position; /* file position of the block data */
    uint64_t timecode; /* ticks */
    uint32_t flags;
    uint64_t duration; /* ticks */
    int32_t track;
} mkv_packet;

struct mkv_track_stream;

typedef struct mkv_track_entry {
    /* Number that blocks and cues carry: the file's TrackNumber (or the
     * ordinal when the file gives none). */
    int32_t number;
    /* 1-based position in TrackEntry order; host track index + 1. */
    int32_t ordinal;
    uint32_t uid;
    uint32_t type;
    uint32_t flag_enabled, flag_default, flag_forced, flag_lacing;
    uint32_t min_cache, max_cache;
    uint32_t default_duration; /* ns */
    float timecode_scale;
    mkv_text name;
    mkv_text language;
    mkv_text codec_id;
    uint32_t codec_private_size;
    uint8_t *codec_private;
    uint64_t codec_private_position;
    mkv_text codec_name;
    int32_t attachment_link_count;
    uint32_t *attachment_links;
    int32_t is_video;
    uint32_t pixel_width, pixel_height, interlaced;
    uint32_t crop_bottom, crop_top, crop_left, crop_right;
    uint32_t display_width, display_height, display_unit;
    float frame_rate;
    int32_t is_audio;
    uint32_t sampling_frequency, output_sampling_frequency, channels, bit_depth;
    int32_t encoding_count;
    mkv_content_encoding *encodings;
    uint64_t max_subtitle_end;
    struct mkv_track_stream *stream;
    /* reading state */
    int32_t partial;
    uint32_t delivered;
    mkv_packet pending;
    uint64_t last_sample_time; /* us */
    int32_t at_last_entry, at_first_entry;
    uint64_t last_position;
    int32_t delivered_once;
    uint32_t codec_delay, seek_preroll;
    mkv_colour_info *colour;
    mkv_mastering_info *mastering;
} mkv_track_entry;

typedef struct mkv_rv_info {
    int32_t enabled;
    int32_t not_rv30;
    int32_t sub_format;
    int32_t width;
    int32_t height;
    int32_t nal_length_size;
} mkv_rv_info;

typedef struct mkv_track_stream {
    uint8_t enabled;
    uint8_t active;
    int32_t track_number;   /* the track's number (blocks), see mkv_track_entry */
    int32_t track_position; /* index into the track array */
    uint8_t codec_id;
    int32_t media_type;
    int32_t index_count;
    MkvIndexEntry *index;
    uint64_t current_time; /* ticks */
    uint64_t start_time;   /* ticks, set by seeking */
    uint8_t *codec_data;
    uint32_t codec_data_size;
    /* RealVideo frame times: the time of the frame converted last, and the
     * queue position (from the head) of the first frame still waiting for
     * its spread time; frames from there to the queue's end wait. */
    uint64_t rv_last_timecode;
    int32_t rv_first_waiting;
    int32_t is_realvideo;
    int32_t queue_count;
    int32_t queue_bytes;
    int32_t queue_capacity;
    int32_t queue_head; /* index of the first live entry in queue */
    mkv_packet **queue;
    int32_t is_realaudio;
    int32_t has_wave_format;
    mkv_wave_format wave;
    uint32_t ra_coded_frame_size;
    uint16_t ra_sub_packet_h;
    uint16_t ra_sub_packet_cnt;
    uint16_t ra_frame_size;
    uint16_t ra_sub_packet_size;
    uint16_t ra_block_size;
    uint16_t ra_blocks_left;
    uint8_t *ra_buffer;
    uint32_t ra_buffer_size;
    mkv_rv_info rv;
    MkvTrackExtTagList *ext_tags;
    uint8_t needs_codec_data;
    int32_t index_capacity;
} mkv_track_stream;

typedef struct mkv_chapter_display {
    mkv_text string;
    mkv_text language;
    mkv_text country;
} mkv_chapter_display;

typedef struct mkv_chapter_atom {
    uint32_t uid;
    uint32_t start, end; /* ticks */
    uint32_t flag_hidden, flag_enabled;
    uint32_t segment_uid, segment_edition_uid;
    int32_t track_count;
    uint32_t *tracks;
    int32_t display_count;
    mkv_chapter_display *displays;
} mkv_chapter_atom;

typedef struct mkv_chapter_edition {
    uint32_t uid, flag_hidden, flag_default, flag_ordered;
    int32_t atom_count;
    mkv_chapter_atom *atoms;
} mkv_chapter_edition;

typedef struct mkv_attachment {
    mkv_text description;
    mkv_text name;
    mkv_text mime_type;
    uint32_t data_size;
    uint8_t *data;
    uint64_t data_position;
    uint32_t uid;
} mkv_attachment;

typedef struct mkv_tag_name {
    mkv_text name;
} mkv_tag_name;

typedef struct mkv_simple_tag {
    int32_t name_count;
    mkv_tag_name *names;
    mkv_text language;
    uint32_t tag_default;
    uint32_t default_bogus;
    mkv_text string;
    uint64_t binary_size;
    uint8_t *binary;
    uint64_t binary_position;
} mkv_simple_tag;

typedef struct mkv_uid_list {
    int32_t count;
    uint32_t *values;
} mkv_uid_list;

typedef struct mkv_tag {
    uint32_t target_type_value;
    mkv_text target_type;
    mkv_uid_list track_uids, edition_uids, chapter_uids, attachment_uids;
    int32_t simple_count;
    mkv_simple_tag *simple;
} mkv_tag;

typedef struct mkv_cue_track_position {
    int32_t track;
    int32_t block_number;
    int64_t cluster_position;
} mkv_cue_track_position;

typedef struct mkv_cue_point {
    uint32_t time;
    int32_t position_count;
    mkv_cue_track_position *positions;
} mkv_cue_point;

typedef struct mkv_prescan_cluster {
    uint64_t position;
    uint64_t header_length;
    int32_t data_size;
    uint64_t timecode;
} mkv_prescan_cluster;

typedef struct mkv_cluster_entry {
    uint64_t timecode;
    int32_t paused;
    int64_t bytes_left;
    uint64_t next_child;
    int64_t pause_mark;
    uint64_t header_length;
    uint64_t data_size;
    uint64_t position;
    uint64_t pause_stream_position;
    int32_t simple_blocks;
    int32_t block_groups;
} mkv_cluster_entry;

typedef struct mkv_parser_context {
    mkv_stream stream;

    /* EBML header */
    uint8_t ebml_version, ebml_read_version, ebml_max_id_length, ebml_max_size_length;
    char doc_type[64];
    uint8_t doc_type_version, doc_type_read_version;
    uint64_t ebml_header_length, ebml_total_length;

    /* Segment */
    uint64_t segment_data_start, segment_header_length, segment_total_length;
    int32_t seek_count;
    mkv_seek_entry *seeks;
    int32_t seen_seekhead, seen_tracks, seen_info, seen_chapters, seen_attachments, seen_tags;
    int32_t cues_present, index_built;
    uint64_t first_cluster_position;
    int32_t depth; /* current nesting of recursive element readers */

    /* Info */
    uint32_t timecode_scale;
    float duration;
    mkv_text title, muxing_app, writing_app;
    int64_t date_utc;
    uint8_t segment_uid[16];
    uint64_t movie_duration_us;

    /* Tracks and streams */
    int32_t track_count;
    mkv_track_entry *tracks;
    int32_t video_track_seen;
    int32_t stream_count;
    mkv_track_stream *streams;

    /* Metadata */
    int32_t edition_count;
    mkv_chapter_edition *editions;
    mkv_chapter_menu menu;
    int32_t attachment_count;
    mkv_attachment *attachments;
    int32_t tag_count;
    mkv_tag *tags;

    /* Cues and seeking */
    int32_t cue_count;
    mkv_cue_point *cues;
    int32_t prescan_count;
    mkv_prescan_cluster *prescan;
    uint64_t prescan_start, prescan_bytes;
    int32_t prescan_budget, prescan_seen, prescan_done;
    int32_t wait_for_keyframe;
    uint64_t min_time;

    /* Cluster reading */
    int32_t cluster_count;
    mkv_cluster_entry cluster;
    int32_t retry_count;
    int32_t end_of_stream;
    mkv_packet *last_packet;
    int32_t file_partial;

    /* Interface */
    int32_t live;
    int32_t read_mode;
    int32_t skip_before_start;
    uint32_t flags;
    int32_t track_disabled;
    mkv_stream_source source;
    uint8_t *(*request_buffer)(uint32_t track, uint32_t *size, void **bufctx, void *ctx);
    void (*release_buffer)(uint32_t track, uint8_t *buffer, void *bufctx, void *ctx);
} mkv_parser_context;

#endif
