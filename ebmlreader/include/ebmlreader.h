/* Host interface of the Matroska and WebM parser.
 *
 * The host media framework loads the library and binds one entry by name,
 * ZplParserQueryInterface, which hands out the parser functions by numeric
 * id. The parser reads the file only through ParserFileOps and allocates
 * only through ParserMemoryOps; sample buffers come from
 * ParserOutputBufferOps and belong to the host. Times are microseconds.
 *
 * Each function the query interface hands out has a pointer type here
 * (MkvXxxFn for the function MkvXxx) to cast the looked-up pointer to; the
 * header is plain C and compiles alone in C and C++ hosts. */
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

/* Sample flags (the flags output of the sample readers). */
#define MKV_SAMPLE_FLAG_SYNC 0x1u        /* a key frame */
#define MKV_SAMPLE_FLAG_PARTIAL 0x8u     /* the rest of the sample follows in the next call */
#define MKV_SAMPLE_FLAG_CODEC_DATA 0x40u /* codec data of a new Segment, before its samples */

/* Seek modes of MkvSeek. Without Cues the video track's key frames decide
 * (a track of a file without video: its own blocks); seeking another track
 * of a file with video does not move. */
enum {
    /* The key frame at or after the time (the last one when none is after);
     * time 0 goes back to the first Cluster. */
    MKV_SEEK_DEFAULT = 1,
    /* The key frame at or before the time (the first one when none is). */
    MKV_SEEK_AT_OR_BEFORE = 2,
    /* The key frame at or after the time (the last one when none is). */
    MKV_SEEK_AT_OR_AFTER = 3,
};

/* Read modes (MkvParserGetReadMode, MkvParserSetReadMode). */
enum {
    MKV_READ_MODE_FILE_ORDER = 0, /* MkvGetFileNextSample, MkvGetFileNextSyncSample */
    MKV_READ_MODE_PER_TRACK = 1,  /* MkvGetNextSample, MkvGetSyncSample; not for a live stream */
};

/* Directions of the sync-sample readers. */
enum {
    MKV_SYNC_BACKWARD = 0, /* any value other than MKV_SYNC_FORWARD */
    MKV_SYNC_FORWARD = 1,
};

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

/* Wave format of an ACM audio track (MkvGetWaveFormatExInfo), owned by the
 * parser. */
typedef struct mkv_wave_format {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint32_t channel_mask;
} mkv_wave_format;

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

/* Functions of the query interface, by id (the host casts the pointer that
 * ZplParserQueryInterface gives to the type of its id). Track is the 0-based
 * track index; outputs are written only on success unless said otherwise. */
typedef const char *(*MkvParserVersionInfoFn)(void);
typedef int32_t (*MkvCreateParserFn)(int32_t live, ParserFileOps *file_ops,
                                     ParserMemoryOps *mem_ops, ParserOutputBufferOps *out_ops,
                                     void *context, MkvParserHandle *handle);
typedef int32_t (*MkvCreateParser2Fn)(uint32_t flags, ParserFileOps *file_ops,
                                      ParserMemoryOps *mem_ops, ParserOutputBufferOps *out_ops,
                                      void *context, MkvParserHandle *handle);
typedef int32_t (*MkvDeleteParserFn)(MkvParserHandle h);
typedef int32_t (*MkvIsSeekableFn)(MkvParserHandle h, int32_t *seekable);
typedef int32_t (*MkvGetMovieDurationFn)(MkvParserHandle h, uint64_t *us);
typedef int32_t (*MkvGetMetaDataFn)(MkvParserHandle h, uint32_t id, uint32_t *type,
                                    const void **value, int32_t *size);
typedef int32_t (*MkvGetNumTracksFn)(MkvParserHandle h, int32_t *count);
typedef int32_t (*MkvGetTrackTypeFn)(MkvParserHandle h, uint32_t track, uint32_t *media,
                                     uint32_t *codec, uint32_t *sub);
typedef int32_t (*MkvGetTrackDurationFn)(MkvParserHandle h, uint32_t track, uint64_t *us);
typedef int32_t (*MkvGetLanguageFn)(MkvParserHandle h, uint32_t track, uint8_t *lang);
typedef int32_t (*MkvGetBitRateFn)(MkvParserHandle h, uint32_t track, uint32_t *rate);
typedef int32_t (*MkvGetCodecSpecificInfoFn)(MkvParserHandle h, uint32_t track, uint8_t **data,
                                             uint32_t *size);
typedef int32_t (*MkvGetTrackExtTagFn)(MkvParserHandle h, uint32_t track,
                                       MkvTrackExtTagList **list);
typedef int32_t (*MkvGetVideoFrameWidthFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvGetVideoFrameHeightFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvGetVideoFrameRateFn)(MkvParserHandle h, uint32_t track, uint32_t *num,
                                          uint32_t *den);
typedef int32_t (*MkvGetVideoColorInfoFn)(MkvParserHandle h, uint32_t track, int32_t *primaries,
                                          int32_t *transfer, int32_t *matrix, int32_t *full_range);
typedef int32_t (*MkvGetVideoHDRColorInfoFn)(MkvParserHandle h, uint32_t track,
                                             MkvVideoHDRColorInfo *info);
typedef int32_t (*MkvGetAudioNumChannelsFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvGetAudioSampleRateFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvGetAudioBitsPerSampleFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvParserGetAudioBlockAlignFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvGetAudioBitsPerFrameFn)(MkvParserHandle h, uint32_t track, uint32_t *out);
typedef int32_t (*MkvGetTextTrackWidthFn)(MkvParserHandle h, uint32_t track, int32_t *out);
typedef int32_t (*MkvGetTextTrackHeightFn)(MkvParserHandle h, uint32_t track, int32_t *out);
typedef int32_t (*MkvParserGetReadModeFn)(MkvParserHandle h, int32_t *mode);
typedef int32_t (*MkvParserSetReadModeFn)(MkvParserHandle h, int32_t mode);
typedef int32_t (*MkvEnableTrackFn)(MkvParserHandle h, uint32_t track, int32_t enable);
typedef int32_t (*MkvGetNextSampleFn)(MkvParserHandle h, uint32_t track, uint8_t **data,
                                      void **bufctx, uint32_t *size, uint64_t *time,
                                      uint64_t *duration, uint32_t *flags);
typedef int32_t (*MkvGetSyncSampleFn)(MkvParserHandle h, int32_t direction, uint32_t track,
                                      uint8_t **data, void **bufctx, uint32_t *size, uint64_t *time,
                                      uint64_t *duration, uint32_t *flags);
typedef int32_t (*MkvGetFileNextSampleFn)(MkvParserHandle h, uint32_t *track, uint8_t **data,
                                          void **bufctx, uint32_t *size, uint64_t *time,
                                          uint64_t *duration, uint32_t *flags);
typedef int32_t (*MkvGetFileNextSyncSampleFn)(MkvParserHandle h, int32_t direction, uint32_t *track,
                                              uint8_t **data, void **bufctx, uint32_t *size,
                                              uint64_t *time, uint64_t *duration, uint32_t *flags);
/* time: in, the time sought; out, the time of the first sample the sought
 * track will deliver. mode: MKV_SEEK_*. */
typedef int32_t (*MkvSeekFn)(MkvParserHandle h, uint32_t track, uint64_t *time, int32_t mode);
typedef int32_t (*MkvFlushTrackFn)(MkvParserHandle h, uint32_t track);

/* Exported by name as well (also usable through dlsym with these types). */
typedef int32_t (*ZplParserQueryInterfaceFn)(uint32_t id, void **func);
typedef int32_t (*MkvInitializeIndexFn)(MkvParserHandle h);
typedef int32_t (*MkvImportIndexFn)(MkvParserHandle h, const uint8_t *blob, uint32_t length);
typedef int32_t (*MkvExportIndexFn)(MkvParserHandle h, uint8_t *buffer, uint32_t *size);
typedef int32_t (*MkvGetSampleDurationFn)(MkvParserHandle h, uint32_t track, uint64_t *out);
typedef int32_t (*MkvGetWaveFormatExInfoFn)(MkvParserHandle h, uint32_t track,
                                            mkv_wave_format **wave);

/* Sets *func to the function with that id (NULL for an unknown id); 0, or
 * MKV_ERR_ARG when func is NULL. */
int32_t ZplParserQueryInterface(uint32_t id, void **func);
/* Builds the seek index from the Cues; MKV_ERR_INDEX when it cannot. */
int32_t MkvInitializeIndex(MkvParserHandle h);
/* Replaces the seek index by a blob that MkvExportIndex gave. */
int32_t MkvImportIndex(MkvParserHandle h, const uint8_t *blob, uint32_t length);
/* With buffer NULL: the blob's size in *size; else writes the blob. */
int32_t MkvExportIndex(MkvParserHandle h, uint8_t *buffer, uint32_t *size);
/* DefaultDuration of the track in microseconds. */
int32_t MkvGetSampleDuration(MkvParserHandle h, uint32_t track, uint64_t *out);
int32_t MkvGetWaveFormatExInfo(MkvParserHandle h, uint32_t track, mkv_wave_format **wave);

#ifdef __cplusplus
}
#endif

#endif
