/* Parser handle: creation and deletion through the host's callbacks, the
 * query interface and the track and movie queries. */
#include <string.h>

#include "mkv_internal.h"
#include "mkv_parser_api.h"
#include "tlm_export.h"

// Builds a parser context from the host's file and memory callbacks and tears it down again.
// Creation opens the file, gathers the callbacks in a source record, allocates the context through
// the host and then reads the file header. Deletion closes the file first and releases the context
// last, because the callbacks needed for both are stored in it.
#define MKV_VERSION_TEXT "MKVPARSER_01.08.36  build on Sep 30 2025 11:34:56"

extern "C" {

static mkv_parser_context *mkv_parser_create(const mkv_stream_source *src) {
    if (!src || !src->alloc)
        return NULL;
    mkv_parser_context *c = (mkv_parser_context *)src->alloc(sizeof(mkv_parser_context));
    if (!c)
        return NULL;
    memset(c, 0, sizeof(*c));
    c->source = *src;
    init_stream_buffer(&c->stream, src, 8192, 24);
    c->skip_before_start = 1;
    c->timecode_scale = 1000000;
    return c;
}

static int mkv_parser_destory(mkv_parser_context *c) {
    if (!c || !c->source.free)
        return 0;
    close_matroska_file_header(c);
    // Copied out because the context that holds the pointer is itself the last block to be freed.
    void (*free_fn)(void *) = c->source.free;
    deinit_stream_buffer(&c->stream);
    free_fn(c);
    return 0;
}

TLM_EXPORT const char *MkvParserVersionInfo(void) {
    return MKV_VERSION_TEXT;
}

TLM_EXPORT int32_t MkvCreateParser2(uint32_t flags, ParserFileOps *file_ops,
                                    ParserMemoryOps *mem_ops, ParserOutputBufferOps *out_ops,
                                    void *context, MkvParserHandle *handle) {
    if (!file_ops || !mem_ops || !out_ops || !handle)
        return MKV_ERR_ARG;
    if (!file_ops->Open)
        return MKV_ERR_OPEN;
    void *fh = file_ops->Open(NULL, "rb", context);
    if (!fh)
        return MKV_ERR_OPEN;
    // A missing Size callback or a negative result is stored as file size 0.
    int64_t size = file_ops->Size ? file_ops->Size(fh, context) : 0;
    mkv_stream_source src;
    src.context = context;
    src.file_size = size > 0 ? (uint64_t)size : 0;
    src.file_handle = fh;
    src.alloc = mem_ops->Malloc;
    src.free = mem_ops->Free;
    src.seek = file_ops->Seek;
    src.read = file_ops->Read;
    src.close = file_ops->Close;
    mkv_parser_context *c = mkv_parser_create(&src);
    if (!c) {
        // No context exists to own the open file, so it has to be closed here.
        if (file_ops->Close)
            file_ops->Close(fh, context);
        return MKV_ERR_ARG;
    }
    c->request_buffer = out_ops->RequestBuffer;
    c->release_buffer = out_ops->ReleaseBuffer;
    c->flags = flags;
    if ((flags & MKV_FLAG_LIVE) == MKV_FLAG_LIVE) {
        c->live = 1;
        c->read_mode = 0;
    } else {
        c->live = 0;
        c->read_mode = 1;
    }
    *handle = c;
    // The handle is already set at this point. After MKV_ERR_HEADER the caller still owns the
    // parser and must delete it, or the file stays open and the context allocated.
    if (read_matroska_file_header(c) != 0)
        return MKV_ERR_HEADER;
    return MKV_OK;
}

TLM_EXPORT int32_t MkvCreateParser(int32_t live, ParserFileOps *file_ops, ParserMemoryOps *mem_ops,
                                   ParserOutputBufferOps *out_ops, void *context,
                                   MkvParserHandle *handle) {
    // Any nonzero live value becomes flags 3, and zero becomes 0.
    return MkvCreateParser2(live ? 3u : 0u, file_ops, mem_ops, out_ops, context, handle);
}

TLM_EXPORT int32_t MkvDeleteParser(MkvParserHandle handle) {
    mkv_parser_context *c = (mkv_parser_context *)handle;
    if (!c)
        return MKV_ERR_ARG;
    if (c->source.file_handle && c->source.close)
        c->source.close(c->source.file_handle, c->source.context);
    mkv_parser_destory(c);
    return MKV_OK;
}

} // extern "C"
