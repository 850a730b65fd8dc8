/*
 * Wraps the host's file and memory callbacks in a stream and decodes EBML from it.
 * init_stream_buffer must come first, because it installs the callbacks that the other functions
 * test for, and deinit_stream_buffer clears them again. With a known file size, a read goes from
 * read_stream_buffer through CacheRead and its pages; with size 0 it goes straight to the host.
 * read_next_ebml_info fills the shared scratch buffer and parses one header there, and the ebml_*
 * helpers take values from those same bytes, so they must run before the next header read.
 */
#include "mkv_stream.h"

#include <string.h>

/* ---- blocks from the host ---- */

void *alloc_stream_buffer(mkv_stream *s, uint32_t size, int kind) {
    if (!s || !s->alloc)
        return NULL;
    // A block of this kind is not recorded in the stream, so the caller has to release it.
    if (kind == MKV_ALLOC_BLOCK)
        return s->alloc(size);
    // A scratch buffer that is already large enough is returned as it is, old bytes included; it
    // does not shrink for a smaller request.
    if (s->scratch && s->scratch_length >= (int32_t)size)
        return s->scratch;
    // The old buffer is released before the larger one is requested, so its contents are lost.
    // Clearing the three fields first leaves the stream with no scratch, rather than a dangling
    // pointer, if the host refuses.
    if (s->scratch && s->free)
        s->free(s->scratch);
    s->scratch = NULL;
    s->scratch_length = 0;
    s->scratch_valid = 0;
    uint8_t *b = (uint8_t *)s->alloc(size);
    if (!b)
        return NULL;
    s->scratch = b;
    s->scratch_length = (int32_t)size;
    return b;
}

// Gets a new block, copies, then frees the old one, so on failure the old block is still valid and
// still owned. For scratch, old_length is ignored and the recorded scratch_length decides how much
// is copied.
void *realloc_stream_buffer(mkv_stream *s, void *block, uint32_t old_length, uint32_t new_length,
                            int kind) {
    if (!s || !s->alloc || !s->free)
        return NULL;
    if (kind == MKV_ALLOC_BLOCK) {
        void *b = s->alloc(new_length);
        if (!b)
            return NULL;
        if (block)
            memcpy(b, block, old_length < new_length ? old_length : new_length);
        if (block)
            s->free(block);
        return b;
    }
    // Only the current scratch buffer can be grown this way. A NULL block passes while no scratch
    // exists yet, and then the call is a plain first allocation.
    if (block != s->scratch)
        return NULL;
    if (s->scratch && s->scratch_length >= (int32_t)new_length)
        return s->scratch;
    uint8_t *b = (uint8_t *)s->alloc(new_length);
    if (!b)
        return NULL;
    if (s->scratch) {
        memcpy(b, s->scratch, (uint32_t)s->scratch_length);
        s->free(s->scratch);
    }
    s->scratch = b;
    s->scratch_length = (int32_t)new_length;
    return b;
}

int free_stream_buffer(mkv_stream *s, void *block, int kind) {
    if (!s || !block)
        return -1;
    if (kind == MKV_ALLOC_BLOCK) {
        if (s->free)
            s->free(block);
        return 0;
    }
    // A pointer that is not the current scratch is left alone and still gives 0.
    if (block == s->scratch) {
        if (s->free)
            s->free(block);
        s->scratch = NULL;
        s->scratch_length = 0;
        s->scratch_valid = 0;
    }
    return 0;
}

// The limit is tested on the 64-bit size, before the cast to 32 bits could cut it down to a small
// number.
void *mkv_alloc(mkv_stream *s, uint64_t size) {
    if (!s || size == 0 || size > MKV_MAX_ALLOC)
        return NULL;
    return alloc_stream_buffer(s, (uint32_t)size, MKV_ALLOC_BLOCK);
}

void mkv_free(mkv_stream *s, void *block) {
    if (block)
        free_stream_buffer(s, block, MKV_ALLOC_BLOCK);
}

// No capacity is stored: a count that is not a multiple of step means that the last block still
// has room. With step 8, counts 1 to 7 return at once, and count 8 allocates 16 entries and copies
// 8. The array may move, so pointers to its elements must be fetched again after a call.
int mkv_grow(mkv_stream *s, void **array, int32_t count, int32_t step, size_t elem) {
    if (count < 0 || step <= 0)
        return -1;
    if (*array && count % step != 0)
        return 0;
    uint64_t capacity = (uint64_t)count + (uint64_t)step;
    /* An array whose capacity is not a multiple of step (none yet) rounds up. */
    capacity = (capacity + step - 1) / step * step;
    uint64_t bytes = capacity * elem;
    if (capacity > 0x7FFFFFFF || bytes > MKV_MAX_ALLOC)
        return -1;
    void *b = mkv_alloc(s, bytes);
    if (!b)
        return -1;
    // Zeroing covers the entries past count, so new records start with null pointers and zero
    // counts.
    memset(b, 0, (size_t)bytes);
    if (*array) {
        memcpy(b, *array, (size_t)count * elem);
        mkv_free(s, *array);
    }
    *array = b;
    return 0;
}

/* ---- stream set-up ---- */

int init_stream_buffer(mkv_stream *s, const mkv_stream_source *src, uint32_t header_read_size,
                       int32_t header_min_bytes) {
    if (!s || !src)
        return -1;
    // The fields are overwritten without freeing what they held, so a stream in use has to go
    // through deinit_stream_buffer first.
    s->position = 0;
    s->eof = 0;
    s->scratch_length = 0;
    s->scratch = NULL;
    s->scratch_valid = 0;
    s->cache = NULL;
    s->file_handle = src->file_handle;
    s->context = src->context;
    s->file_size = src->file_size;
    s->read = src->read;
    s->seek = src->seek;
    s->alloc = src->alloc;
    s->free = src->free;
    s->header_read_size = header_read_size;
    s->header_min_bytes = header_min_bytes;
    // The cache allocates through s->alloc, so the callbacks must be in place by now. It takes 4
    // pages of 32768 bytes, 128 KiB in all.
    s->cache = create_stream_cache(4, 32768, s);
    if (!s->cache)
        return -1;
    // The cache keeps its own copies for CacheRead, which does not see the stream; a later change
    // to the stream's callbacks or size would not reach it.
    s->cache->read = src->read;
    s->cache->seek = src->seek;
    s->cache->file_handle = src->file_handle;
    s->cache->context = src->context;
    s->cache->file_size = src->file_size;
    return 0;
}

stream_cache *create_stream_cache(uint32_t page_count, uint32_t page_size, mkv_stream *s) {
    if (page_count < 1 || page_count > 128 || page_size == 0 || !s)
        return NULL;
    if ((page_size & (page_size - 1)) != 0) /* the position mask needs a power of two */
        return NULL;
    stream_cache *c = (stream_cache *)mkv_alloc(s, sizeof(stream_cache));
    if (!c)
        return NULL;
    memset(c, 0, sizeof(*c));
    c->pages = (cache_page *)mkv_alloc(s, (uint64_t)page_count * sizeof(cache_page));
    if (!c->pages) {
        mkv_free(s, c);
        return NULL;
    }
    // Zeroed data pointers let destory_stream_cache run on a half-built cache: mkv_free skips the
    // pages that were not allocated yet.
    memset(c->pages, 0, page_count * sizeof(cache_page));
    c->page_count = page_count;
    c->page_size = page_size;
    // Clears the offset bits of a position: for 32768 the mask is 0xFFFFFFFFFFFF8000, so position
    // 40000 gives page base 32768.
    c->mask = (uint64_t)0 - page_size;
    for (uint32_t i = 0; i < page_count; i++) {
        c->pages[i].data = (uint8_t *)mkv_alloc(s, page_size);
        if (!c->pages[i].data) {
            destory_stream_cache(c, s);
            return NULL;
        }
    }
    return c;
}

int destory_stream_cache(stream_cache *cache, mkv_stream *s) {
    if (!cache)
        return 1;
    if (cache->pages) {
        for (uint32_t i = 0; i < cache->page_count; i++)
            mkv_free(s, cache->pages[i].data);
        mkv_free(s, cache->pages);
    }
    mkv_free(s, cache);
    return 1;
}

int deinit_stream_buffer(mkv_stream *s) {
    if (!s)
        return 0;
    // Scratch and cache are released while s->free is still set; once it is cleared below,
    // free_stream_buffer would release nothing.
    if (s->scratch)
        free_stream_buffer(s, s->scratch, MKV_ALLOC_SCRATCH);
    if (s->cache)
        destory_stream_cache(s->cache, s);
    s->cache = NULL;
    s->file_handle = NULL;
    s->position = 0;
    s->file_size = 0;
    s->scratch_length = 0;
    s->scratch = NULL;
    s->scratch_valid = 0;
    s->read = NULL;
    s->seek = NULL;
    s->alloc = NULL;
    s->free = NULL;
    return 0;
}

/* ---- positioning and reading ---- */

int64_t seek_stream_buffer(mkv_stream *s, uint64_t position, int flag) {
    (void)flag;
    if (!s || !s->seek)
        return -1;
    // With a known size only the position changes, as CacheRead does its own host seeks. A target
    // at or past the end sets eof, leaves the position alone and returns 0, so callers compare the
    // result with the position they asked for.
    if (s->file_size != 0) {
        s->eof = 0;
        if (position >= s->file_size) {
            s->eof = 1;
            return 0;
        }
        s->position = position;
        return (int64_t)position;
    }
    if (position == s->position)
        return (int64_t)position;
    // The host's seek takes a signed offset, so a larger position could not be passed on.
    if (position > (uint64_t)INT64_MAX)
        return -1;
    if (s->seek(s->file_handle, (int64_t)position, 0, s->context) != 0)
        return -1;
    s->position = position;
    return (int64_t)position;
}

// Copies page by page, so a request may cross page borders. In a long enough file, 30000 bytes
// from 40000 take 25536 bytes at offset 7232 of the page at 32768, then 4464 from the page at
// 65536. The result is the number of bytes copied, or -1 if there were none.
int64_t CacheRead(stream_cache *c, uint64_t p, uint8_t *dest, uint32_t size) {
    if (!c || size == 0 || p >= c->file_size || !dest)
        return -1;
    uint64_t wanted = size;
    if (wanted > c->file_size - p)
        wanted = c->file_size - p;
    int64_t total = 0;
    while (wanted > 0) {
        uint64_t base = p & c->mask;
        uint64_t offset = p & (c->page_size - 1);
        uint64_t chunk = c->page_size - offset;
        if (chunk > wanted)
            chunk = wanted;
        cache_page *page = NULL;
        for (uint32_t i = 0; i < c->page_count; i++) {
            if (c->pages[i].valid && c->pages[i].base == base) {
                page = &c->pages[i];
                break;
            }
        }
        if (!page) {
            /* First-loaded, first-replaced: an invalid page, else the oldest load. */
            cache_page *victim = NULL;
            for (uint32_t i = 0; i < c->page_count && !victim; i++)
                if (!c->pages[i].valid)
                    victim = &c->pages[i];
            if (!victim) {
                victim = &c->pages[0];
                for (uint32_t i = 1; i < c->page_count; i++)
                    if (c->pages[i].stamp < victim->stamp)
                        victim = &c->pages[i];
            }
            // The read below overwrites the page, so it must stop matching its old base first;
            // after a failed read it stays invalid.
            victim->valid = 0;
            if (c->seek)
                (void)c->seek(c->file_handle, (int64_t)base, 0, c->context);
            // The last page of the file may be shorter than page_size, and only that many bytes
            // are expected from the host.
            uint64_t want = c->file_size - base;
            if (want > c->page_size)
                want = c->page_size;
            uint32_t got =
                c->read ? c->read(c->file_handle, victim->data, (uint32_t)want, c->context) : 0;
            if (got != want) /* nothing valid for this stretch */
                return total > 0 ? total : -1;
            victim->base = base;
            victim->valid = 1;
            // The stamp is set on loading only. A hit does not renew it, so a page in frequent use
            // is still replaced in its turn.
            victim->stamp = c->load_counter++;
            page = victim;
        }
        memcpy(dest, page->data + offset, (size_t)chunk);
        dest += chunk;
        p += chunk;
        wanted -= chunk;
        total += (int64_t)chunk;
    }
    return total;
}

uint32_t read_stream_buffer(mkv_stream *s, uint8_t *buffer, uint32_t size) {
    if (!s || !buffer || size == 0 || s->eof || !s->read)
        return 0;
    if (s->file_size == 0) {
        uint32_t got = s->read(s->file_handle, buffer, size, s->context);
        if (got > size)
            got = size;
        s->position += got;
        return got;
    }
    if (s->position >= s->file_size) {
        s->eof = 1;
        return 0;
    }
    uint64_t ask = s->file_size - s->position;
    if (ask > size)
        ask = size;
    int64_t got = CacheRead(s->cache, s->position, buffer, (uint32_t)ask);
    // A failed read returns 0 without setting eof, which lets a caller tell it from the end of the
    // file.
    if (got < 0)
        return 0;
    // Compared with size, not ask, so a request cut short by the end counts: with 100 bytes left,
    // asking for 128 returns 100 and sets eof. A read that stops exactly at the end leaves eof at
    // 0 until the next one.
    if ((uint64_t)got < size)
        s->eof = 1;
    s->position += (uint64_t)got;
    return (uint32_t)got;
}

// Bypasses the cache and the eof flag and reads wherever the host's file stands. With a known size
// seek_stream_buffer does not move the host, so the caller has to know that position.
uint32_t read_stream_buffer2(mkv_stream *s, uint8_t *buffer, uint32_t size) {
    if (!s || !buffer || size == 0 || !s->read)
        return 0;
    uint32_t got = s->read(s->file_handle, buffer, size, s->context);
    if (got > size)
        got = size;
    s->position += got;
    return got;
}

uint64_t get_stream_position(const mkv_stream *s) {
    return s ? s->position : 0;
}

uint32_t eof_stream_buffer(const mkv_stream *s) {
    return s ? s->eof : 0;
}

int clear_stream_cache(mkv_stream *s) {
    if (!s || !s->cache)
        return 0;
    stream_cache *c = s->cache;
    for (uint32_t i = 0; i < c->page_count; i++) {
        // The page memory stays allocated; marking each page invalid makes the next CacheRead load
        // it again.
        memset(c->pages[i].data, 0, c->page_size);
        c->pages[i].valid = 0;
    }
    return 1;
}

uint64_t read_next_ebml_info(mkv_stream *s, ebml_info *info) {
    if (!s || !info)
        return 0;
    uint8_t *buf = (uint8_t *)alloc_stream_buffer(s, s->header_read_size, MKV_ALLOC_SCRATCH);
    if (!buf)
        return 0;
    // Reset before the read, so that a failure leaves no old bytes that ebml_data_in_scratch would
    // accept.
    s->scratch_valid = 0;
    uint32_t got = read_stream_buffer(s, buf, s->header_read_size);
    s->scratch_valid = got;
    // A short read is accepted only at the end of the file, where the last element may be smaller
    // than the usual minimum. The position has moved by the bytes read, not by the header length,
    // so the caller must seek to reach the data or the next element.
    if (got == 0 || ((int32_t)got < s->header_min_bytes && !s->eof))
        return 0;
    return read_one_ebml_info(buf, got, info);
}

uint64_t read_ebml_info_at(mkv_stream *s, uint64_t position, ebml_info *info) {
    if (!s)
        return 0;
    int64_t r = seek_stream_buffer(s, position, 0);
    if (r < 0 || (uint64_t)r != position)
        return 0;
    return read_next_ebml_info(s, info);
}

/* ---- EBML primitives ---- */

int leading_zeros_byte(uint32_t byte) {
    byte &= 0xFF;
    if (byte == 0)
        return 8;
    int n = 0;
    while (!(byte & 0x80)) {
        byte <<= 1;
        n++;
    }
    return n;
}

uint64_t read_vint_value(const uint8_t *data, int length) {
    if (!data || length < 1 || length > 8)
        return 0;
    // Subtracting the marker bit leaves the value bits: for 0x40 0x02 with length 2, the first
    // byte becomes 0 and the result is 2.
    uint64_t v = (uint64_t)(data[0] - (1u << (8 - length))) & 0xFF;
    for (int i = 1; i < length; i++)
        v = (v << 8) | data[i];
    return v;
}

// On entry *length holds the bytes available, on return the bytes used, with 0 marking failure
// since 0 is also a valid value. For 0x41 0x00 there is one leading zero, the marker 0x40 is
// removed, and the result is 256 with length 2.
uint64_t read_vint_val_size(const uint8_t *data, int *length) {
    if (!data || !length)
        return 0;
    int n = leading_zeros_byte(data[0]);
    if (data[0] == 0 || n + 1 > *length) {
        *length = 0;
        return 0;
    }
    uint64_t v = (uint64_t)(data[0] - (1u << (7 - n)));
    for (int i = 1; i <= n; i++)
        v = (v << 8) | data[i];
    *length = n + 1;
    return v;
}

int64_t read_svint_val_size(const uint8_t *data, int *length) {
    uint64_t v = read_vint_val_size(data, length);
    if (!length || *length == 0)
        return 0;
    // Signed values are stored with an offset of half the range. For one byte the bias is 63, so
    // 0x80 gives -63 and 0xBF gives 0.
    int64_t bias = (int64_t)((1ull << (7 * *length - 1)) - 1);
    return (int64_t)v - bias;
}

uint64_t read_uint_value(const uint8_t *data, uint64_t length) {
    if (!data || length == 0 || length > 8)
        return 0;
    uint64_t v = 0;
    for (uint64_t i = 0; i < length; i++)
        v = (v << 8) | data[i];
    return v;
}

double read_float_value(const uint8_t *data, uint64_t length) {
    if (!data)
        return 0;
    // Only 4 and 8 byte floats are decoded; other lengths give 0. The bits are copied with memcpy
    // because a pointer cast would break the aliasing rules.
    if (length == 4) {
        uint32_t u = (uint32_t)read_uint_value(data, 4);
        float f;
        memcpy(&f, &u, 4);
        return f;
    }
    if (length == 8) {
        uint64_t u = read_uint_value(data, 8);
        double d;
        memcpy(&d, &u, 8);
        return d;
    }
    return 0;
}

// Only the header has to be within the available bytes; the data may run past them. For 0x42 0x86
// 0x81 0x01 the ID is 0x4286 with its marker bits kept, the size is 1, the header length 3 and the
// result 4. On failure the result is 0 and info is left unchanged.
uint64_t read_one_ebml_info(const uint8_t *data, uint64_t available, ebml_info *info) {
    if (!data || !info || available == 0)
        return 0;
    int n = leading_zeros_byte(data[0]);
    uint64_t id_length = (uint64_t)n + 1; /* a zero first byte counts as a 9-byte ID of value 0 */
    if (available < id_length)
        return 0;
    uint64_t id = (id_length <= 8) ? read_uint_value(data, id_length) : 0;
    if (available <= id_length)
        return 0;
    const uint8_t *sz = data + id_length;
    if (sz[0] == 0)
        return 0;
    int size_length = (int)(available - id_length > 8 ? 8 : available - id_length);
    uint64_t size = read_vint_val_size(sz, &size_length);
    if (size_length == 0)
        return 0;
    // A size whose value bits are all set means that the length is unknown, whatever its width:
    // 127 in one byte, 16383 in two.
    uint64_t all_ones = (1ull << (7 * size_length)) - 1;
    if (size == all_ones)
        size = MKV_UNKNOWN_SIZE;
    info->id = id;
    info->size = size;
    info->header_length = id_length + (uint64_t)size_length;
    info->data = sz + size_length;
    return info->header_length + size;
}

/* ---- value helpers ---- */

uint64_t mkv_float_to_uint(double v, uint64_t max) {
    if (!(v > 0)) /* NaN, zero and negative values */
        return 0;
    /* (double)max may round up past max (UINT64_MAX becomes 2^64): every v
     * below it converts exactly enough, and is then capped. */
    if (v >= (double)max)
        return max;
    uint64_t r = (uint64_t)v;
    return r > max ? max : r;
}

uint64_t mkv_mul_sat(uint64_t a, uint64_t b) {
    // Dividing first finds the overflow without causing it, and the test for zero keeps the
    // division defined.
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

int ebml_data_in_scratch(const mkv_stream *s, const ebml_info *info) {
    if (!s || !info || !s->scratch || !info->data)
        return 0;
    // Data starting exactly at the end of the valid bytes is allowed, which lets an empty element
    // at the very end pass.
    if (info->data < s->scratch || info->data > s->scratch + s->scratch_valid)
        return 0;
    uint64_t offset = (uint64_t)(info->data - s->scratch);
    // Comparing with the bytes that remain, rather than adding the size to the offset, keeps a
    // huge size from wrapping round.
    return info->size <= (uint64_t)s->scratch_valid - offset;
}

uint64_t ebml_u64(const mkv_stream *s, const ebml_info *info) {
    if (info->size == 0 || info->size > 8 || !ebml_data_in_scratch(s, info))
        return 0;
    return read_uint_value(info->data, info->size);
}

uint32_t ebml_u32(const mkv_stream *s, const ebml_info *info) {
    // Keeps the low 32 bits of a longer value: 0x100000001 becomes 1.
    return (uint32_t)ebml_u64(s, info);
}

double ebml_float(const mkv_stream *s, const ebml_info *info) {
    if (!ebml_data_in_scratch(s, info))
        return 0;
    return read_float_value(info->data, info->size);
}

void ebml_text(const mkv_stream *s, const ebml_info *info, mkv_text *t) {
    if (info->size > MKV_TEXT_MAX - 1 || !ebml_data_in_scratch(s, info))
        return;
    memcpy(t->text, info->data, (size_t)info->size);
    t->text[info->size] = 0;
    t->length = (int32_t)info->size;
}
