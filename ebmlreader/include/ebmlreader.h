/* Host interface of the Matroska and WebM parser.
 *
 * The host media framework loads the library and binds one entry by name,
 * ZplParserQueryInterface, which hands out the parser functions by numeric
 * id. The parser reads the file only through ParserFileOps and allocates
 * only through ParserMemoryOps; sample buffers come from
 * ParserOutputBufferOps and belong to the host. Times are microseconds. */
#ifndef EBMLREADER_H
#define EBMLREADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *MkvParserHandle;

/* File callbacks; ctx is the host context given at creation. */
typedef struct ParserFileOps {
    /* Opens the file the host means (name is NULL, mode "rb"); NULL on failure. */
    void *(*Open)(const char *name, const char *mode, void *ctx);
    /* Closes the handle; result ignored. */
    int32_t (*Close)(void *handle, void *ctx);
    /* Reads up to size bytes; returns the number of bytes read. */
    uint32_t (*Read)(void *handle, void *buffer, uint32_t size, void *ctx);
    /* Seeks to offset from whence (always 0, the start); 0 on success. */
    int32_t (*Seek)(void *handle, int64_t offset, int32_t whence, void *ctx);
    /* Current position; never called. */
    int64_t (*Tell)(void *handle, void *ctx);
    /* File length in bytes, 0 when unknown (live stream). */
    int64_t (*Size)(void *handle, void *ctx);
} ParserFileOps;

/* Memory callbacks. Only Malloc and Free are called. */
typedef struct ParserMemoryOps {
    void *(*Calloc)(uint32_t count, uint32_t size); /* never called */
    void *(*Malloc)(uint32_t size);                 /* a block or NULL */
    void (*Free)(void *block);                      /* accepts any block Malloc gave */
    void *(*ReAlloc)(void *block, uint32_t size);   /* never called */
} ParserMemoryOps;

/* Output buffers for samples. */
typedef struct ParserOutputBufferOps {
    /* On entry *size holds the bytes the sample still needs, on return the
     * bytes the buffer can take; *bufctx comes back with the sample. */
    uint8_t *(*RequestBuffer)(uint32_t track, uint32_t *size, void **bufctx, void *ctx);
    /* Kept for the host's table layout; never called. */
    void (*ReleaseBuffer)(uint32_t track, uint8_t *buffer, void *bufctx, void *ctx);
} ParserOutputBufferOps;

/* Result codes. */
enum {
    MKV_OK = 0,
    MKV_EOS = 1,
    MKV_BOS = 2,
    MKV_NO_SUBTITLE_NOW = 4,
    MKV_FAILURE = -1,
    MKV_NO_KEYFRAME = -5,
    MKV_ERR_ARG = -6,
    MKV_ERR_NO_BUFFER = -7,
    MKV_ERR_OPEN = -10,
    MKV_ERR_SEEK = -13,
    MKV_ERR_NOT_AVAILABLE = -20,
    MKV_ERR_MODE = -32,
    MKV_ERR_HEADER = -120,
    MKV_ERR_INDEX = -130,
};

/* Sample flags. */
#define MKV_SAMPLE_FLAG_SYNC 0x1u
#define MKV_SAMPLE_FLAG_PARTIAL 0x8u
#define MKV_SAMPLE_FLAG_CODEC_DATA 0x40u

/* Creation flags. */
#define MKV_FLAG_LIVE 0x3u
#define MKV_FLAG_AVC_LENGTH_PREFIXED 0x4u
#define MKV_FLAG_RV_MARKERS 0x100u

/* Interface ids for ZplParserQueryInterface. */
enum {
    MKV_API_VERSION_INFO = 0,
    MKV_API_CREATE_PARSER = 1,
    MKV_API_DELETE_PARSER = 2,
    MKV_API_CREATE_PARSER2 = 5,
    MKV_API_IS_SEEKABLE = 20,
    MKV_API_GET_MOVIE_DURATION = 21,
    MKV_API_GET_METADATA = 23,
    MKV_API_GET_NUM_TRACKS = 25,
    MKV_API_GET_TRACK_TYPE = 30,
    MKV_API_GET_TRACK_DURATION = 31,
    MKV_API_GET_LANGUAGE = 32,
    MKV_API_GET_BITRATE = 36,
    MKV_API_GET_CODEC_SPECIFIC_INFO = 37,
    MKV_API_GET_TRACK_EXT_TAG = 38,
    MKV_API_GET_VIDEO_FRAME_WIDTH = 50,
    MKV_API_GET_VIDEO_FRAME_HEIGHT = 51,
    MKV_API_GET_VIDEO_FRAME_RATE = 52,
    MKV_API_GET_VIDEO_COLOR_INFO = 54,
    MKV_API_GET_VIDEO_HDR_COLOR_INFO = 55,
    MKV_API_GET_AUDIO_NUM_CHANNELS = 60,
    MKV_API_GET_AUDIO_SAMPLE_RATE = 61,
    MKV_API_GET_AUDIO_BITS_PER_SAMPLE = 62,
    MKV_API_GET_AUDIO_BLOCK_ALIGN = 65,
    MKV_API_GET_AUDIO_BITS_PER_FRAME = 67,
    MKV_API_GET_TEXT_TRACK_WIDTH = 80,
    MKV_API_GET_TEXT_TRACK_HEIGHT = 81,
    MKV_API_GET_READ_MODE = 100,
    MKV_API_SET_READ_MODE = 101,
    MKV_API_ENABLE_TRACK = 105,
    MKV_API_GET_NEXT_SAMPLE = 110,
    MKV_API_GET_SYNC_SAMPLE = 111,
    MKV_API_GET_FILE_NEXT_SAMPLE = 115,
    MKV_API_GET_FILE_NEXT_SYNC_SAMPLE = 116,
    MKV_API_SEEK = 120,
    MKV_API_FLUSH_TRACK = 121,
};

/* Extended per-track tags (owned by the parser). */
typedef struct MkvTrackExtTag {
    uint32_t tag_id;
    uint32_t type;
    uint32_t size;
    uint8_t *value;
    struct MkvTrackExtTag *next;
} MkvTrackExtTag;

typedef struct MkvTrackExtTagList {
    uint32_t count;
    MkvTrackExtTag *first;
} MkvTrackExtTagList;

/* HDR description, 52 bytes. */
typedef struct MkvVideoHDRColorInfo {
    uint32_t max_cll;
    uint32_t max_fall;
    uint32_t has_mastering;
    float mastering[10];
} MkvVideoHDRColorInfo;

/* One seek index entry, 24 bytes; also the record of the index blob. */
typedef struct MkvIndexEntry {
    uint64_t time;     /* ticks */
    uint64_t position; /* absolute file position of the Cluster */
    uint32_t flags;    /* 1 from a keyframe met while reading, 2 from Cues */
    int32_t block;     /* 1-based block number within the cluster */
} MkvIndexEntry;

/* Chapter menu handed out by metadata id 26. */
typedef struct mkv_chapter_menu_entry {
    uint32_t uid;
    uint32_t start; /* ticks */
    uint32_t end;   /* ticks */
    int32_t title_length;
    const char *title;
} mkv_chapter_menu_entry;

typedef struct mkv_chapter_menu {
    uint32_t edition_uid;
    uint32_t edition_default;
    uint32_t count;
    uint32_t padding;
    mkv_chapter_menu_entry *entries;
} mkv_chapter_menu;

int32_t ZplParserQueryInterface(uint32_t id, void **func);

#ifdef __cplusplus
}
#endif

#endif
