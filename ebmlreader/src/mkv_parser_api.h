/* The parser interface functions that ZplParserQueryInterface hands out
 * (the functions exported by name are declared in ebmlreader.h). The query
 * table checks each against its pointer type in ebmlreader.h. */
#ifndef MKV_PARSER_API_H
#define MKV_PARSER_API_H

#include "ebmlreader.h"
#include "mkv_parser_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the parser calls with C linkage, so that they can be placed in a table of function
   pointers and called from C. A handle comes from one of the two create calls, is passed to the
   other calls and ends with MkvDeleteParser. Results come back through pointer parameters, while
   the return value carries the status. C linkage leaves parameter types out of the symbol name, so
   a definition that does not include this header could differ and still link; change both
   together. */
const char *MkvParserVersionInfo(void);
/* Forwards to MkvCreateParser2 with flags 3 for a nonzero live value and 0 otherwise; the other
   arguments pass through unchanged. */
int32_t MkvCreateParser(int32_t live, ParserFileOps *f, ParserMemoryOps *m,
                        ParserOutputBufferOps *o, void *ctx, MkvParserHandle *h);
/* A NULL ops table or handle pointer gives MKV_ERR_ARG before the file is opened. If only the
   header read fails, the handle is set all the same and has to be deleted by the caller. */
int32_t MkvCreateParser2(uint32_t flags, ParserFileOps *f, ParserMemoryOps *m,
                         ParserOutputBufferOps *o, void *ctx, MkvParserHandle *h);
/* A NULL handle gives MKV_ERR_ARG. Otherwise the file is closed and the context freed, so the
   handle must not be used again. */
int32_t MkvDeleteParser(MkvParserHandle h);
int32_t MkvIsSeekable(MkvParserHandle h, int32_t *seekable);
int32_t MkvGetMovieDuration(MkvParserHandle h, uint64_t *us);
int32_t MkvGetMetaData(MkvParserHandle h, uint32_t id, uint32_t *type, const void **value,
                       int32_t *size);
int32_t MkvGetNumTracks(MkvParserHandle h, int32_t *count);
int32_t MkvGetTrackType(MkvParserHandle h, uint32_t track, uint32_t *media, uint32_t *codec,
                        uint32_t *sub);
int32_t MkvGetTrackDuration(MkvParserHandle h, uint32_t track, uint64_t *us);
int32_t MkvGetLanguage(MkvParserHandle h, uint32_t track, uint8_t *lang);
int32_t MkvGetBitRate(MkvParserHandle h, uint32_t track, uint32_t *rate);
int32_t MkvGetCodecSpecificInfo(MkvParserHandle h, uint32_t track, uint8_t **data, uint32_t *size);
int32_t MkvGetTrackExtTag(MkvParserHandle h, uint32_t track, MkvTrackExtTagList **list);
int32_t MkvGetVideoFrameWidth(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvGetVideoFrameHeight(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvGetVideoFrameRate(MkvParserHandle h, uint32_t track, uint32_t *num, uint32_t *den);
int32_t MkvGetVideoColorInfo(MkvParserHandle h, uint32_t track, int32_t *primaries,
                             int32_t *transfer, int32_t *matrix, int32_t *full_range);
int32_t MkvGetVideoHDRColorInfo(MkvParserHandle h, uint32_t track, MkvVideoHDRColorInfo *info);
int32_t MkvGetAudioNumChannels(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvGetAudioSampleRate(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvGetAudioBitsPerSample(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvParserGetAudioBlockAlign(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvGetAudioBitsPerFrame(MkvParserHandle h, uint32_t track, uint32_t *out);
int32_t MkvGetTextTrackWidth(MkvParserHandle h, uint32_t track, int32_t *out);
int32_t MkvGetTextTrackHeight(MkvParserHandle h, uint32_t track, int32_t *out);
/* Creation sets the context's read_mode to 0 for a live parser and to 1 for any other. */
int32_t MkvParserGetReadMode(MkvParserHandle h, int32_t *mode);
int32_t MkvParserSetReadMode(MkvParserHandle h, int32_t mode);
int32_t MkvEnableTrack(MkvParserHandle h, uint32_t track, int32_t enable);
int32_t MkvGetNextSample(MkvParserHandle h, uint32_t track, uint8_t **data, void **bufctx,
                         uint32_t *size, uint64_t *time, uint64_t *duration, uint32_t *flags);
int32_t MkvGetSyncSample(MkvParserHandle h, int32_t direction, uint32_t track, uint8_t **data,
                         void **bufctx, uint32_t *size, uint64_t *time, uint64_t *duration,
                         uint32_t *flags);
/* The track is a pointer here, while MkvGetNextSample takes it by value, so the two are not
   interchangeable behind one function pointer type. */
int32_t MkvGetFileNextSample(MkvParserHandle h, uint32_t *track, uint8_t **data, void **bufctx,
                             uint32_t *size, uint64_t *time, uint64_t *duration, uint32_t *flags);
int32_t MkvGetFileNextSyncSample(MkvParserHandle h, int32_t direction, uint32_t *track,
                                 uint8_t **data, void **bufctx, uint32_t *size, uint64_t *time,
                                 uint64_t *duration, uint32_t *flags);
int32_t MkvSeek(MkvParserHandle h, uint32_t track, uint64_t *time, int32_t mode);
int32_t MkvFlushTrack(MkvParserHandle h, uint32_t track);

#ifdef __cplusplus
}
#endif

#endif
