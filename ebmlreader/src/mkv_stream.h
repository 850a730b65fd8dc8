/* Read cache over the host's file callbacks, blocks from the host's memory
 * callbacks, and the EBML primitives (variable-length integers, element
 * headers, big-endian values). */
#ifndef MKV_STREAM_H
#define MKV_STREAM_H

#include "mkv_parser_context.h"

/* Allocation kinds of alloc_stream_buffer and friends. */
#define MKV_ALLOC_BLOCK 1   /* a fresh block the caller owns */
#define MKV_ALLOC_SCRATCH 0 /* the stream's reusable scratch buffer */

/* init/deinit: the caller owns the mkv_stream memory. */
int init_stream_buffer(mkv_stream *s, const mkv_stream_source *src, uint32_t header_read_size,
                       int32_t header_min_bytes);
int deinit_stream_buffer(mkv_stream *s);
/* create/destroy: the cache allocates itself through the stream's host allocator. */
stream_cache *create_stream_cache(uint32_t page_count, uint32_t page_size, mkv_stream *s);
int destory_stream_cache(stream_cache *cache, mkv_stream *s);

void *alloc_stream_buffer(mkv_stream *s, uint32_t size, int kind);
void *realloc_stream_buffer(mkv_stream *s, void *block, uint32_t old_length, uint32_t new_length,
                            int kind);
int free_stream_buffer(mkv_stream *s, void *block, int kind);

int64_t seek_stream_buffer(mkv_stream *s, uint64_t position, int flag);
uint32_t read_stream_buffer(mkv_stream *s, uint8_t *buffer, uint32_t size);
uint32_t read_stream_buffer2(mkv_stream *s, uint8_t *buffer, uint32_t size);
int64_t CacheRead(stream_cache *cache, uint64_t position, uint8_t *dest, uint32_t size);
uint64_t get_stream_position(const mkv_stream *s);
uint32_t eof_stream_buffer(const mkv_stream *s);
int clear_stream_cache(mkv_stream *s);

uint64_t read_next_ebml_info(mkv_stream *s, ebml_info *info);
uint64_t read_ebml_info_at(mkv_stream *s, uint64_t position, ebml_info *info);

/* Debugging aid, called by nothing in the parser and built into the static
 * library only (src/mkv_dump.cpp): appends `length` bytes to
 * MKV_DUMP_FILE (created when missing). 0 when `data` is NULL or the file
 * cannot be opened; otherwise the result of closing the file (0, or EOF),
 * and EOF as well when fewer than `length` bytes were written. */
#define MKV_DUMP_FILE "/data/dump.mkv"
int dumpBuffer(const uint8_t *data, uint32_t length);
/* The same, appending to `path`. */
int dump_buffer_to(const char *path, const uint8_t *data, uint32_t length);

int leading_zeros_byte(uint32_t byte);
uint64_t read_vint_value(const uint8_t *data, int length);
uint64_t read_vint_val_size(const uint8_t *data, int *length);
int64_t read_svint_val_size(const uint8_t *data, int *length);
uint64_t read_uint_value(const uint8_t *data, uint64_t length);
double read_float_value(const uint8_t *data, uint64_t length);
uint64_t read_one_ebml_info(const uint8_t *data, uint64_t available, ebml_info *info);

/* Checked helpers for element readers. */

/* A floating-point value from the file as an unsigned integer in [0, max]:
 * NaN and values at or below 0 give 0, values at or above max (infinities
 * included) give max. A plain cast of an out-of-range value is undefined. */
uint64_t mkv_float_to_uint(double v, uint64_t max);
/* a × b, or UINT64_MAX when the product does not fit. */
uint64_t mkv_mul_sat(uint64_t a, uint64_t b);

/* Block of size bytes from the host, or NULL when the size is 0, above
 * MKV_MAX_ALLOC, above a known file size, or the host refuses. */
void *mkv_alloc(mkv_stream *s, uint64_t size);
void mkv_free(mkv_stream *s, void *block);
/* Grows an array of elem-sized records by step entries when count is a
 * multiple of step; returns 0 (array possibly replaced) or -1 (unchanged). */
int mkv_grow(mkv_stream *s, void **array, int32_t count, int32_t step, size_t elem);
/* True when the element's data lies within what the last header read
 * delivered, so a value can be taken from the scratch buffer. */
int ebml_data_in_scratch(const mkv_stream *s, const ebml_info *info);
/* Element value helpers on data in the scratch buffer (0 when not there). */
uint32_t ebml_u32(const mkv_stream *s, const ebml_info *info);
uint64_t ebml_u64(const mkv_stream *s, const ebml_info *info);
double ebml_float(const mkv_stream *s, const ebml_info *info);
/* Copies a text element of at most 511 bytes into t; longer or unreadable
 * texts leave t as it was. */
void ebml_text(const mkv_stream *s, const ebml_info *info, mkv_text *t);

#endif
