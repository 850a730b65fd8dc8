/* Sample reading, seeking and flushing of the parser interface. */
#include "mkv_internal.h"
#include "mkv_parser_api.h"
#include "tlm_export.h"

extern "C" {

TLM_EXPORT int32_t MkvGetNextSample(MkvParserHandle h, uint32_t track, uint8_t **data, void **bufctx,
                                    uint32_t *size, uint64_t *time, uint64_t *duration,
                                    uint32_t *flags)
{
    (void)h; (void)track; (void)data; (void)bufctx; (void)size; (void)time; (void)duration; (void)flags;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvGetSyncSample(MkvParserHandle h, int32_t dir, uint32_t track, uint8_t **data,
                                    void **bufctx, uint32_t *size, uint64_t *time,
                                    uint64_t *duration, uint32_t *flags)
{
    (void)h; (void)dir; (void)track; (void)data; (void)bufctx; (void)size; (void)time; (void)duration; (void)flags;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvGetFileNextSample(MkvParserHandle h, uint32_t *track, uint8_t **data,
                                        void **bufctx, uint32_t *size, uint64_t *time,
                                        uint64_t *duration, uint32_t *flags)
{
    (void)h; (void)track; (void)data; (void)bufctx; (void)size; (void)time; (void)duration; (void)flags;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvGetFileNextSyncSample(MkvParserHandle h, int32_t dir, uint32_t *track,
                                            uint8_t **data, void **bufctx, uint32_t *size,
                                            uint64_t *time, uint64_t *duration, uint32_t *flags)
{
    (void)h; (void)dir; (void)track; (void)data; (void)bufctx; (void)size; (void)time; (void)duration; (void)flags;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvSeek(MkvParserHandle h, uint32_t track, uint64_t *time, int32_t mode)
{
    (void)h; (void)track; (void)time; (void)mode;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvFlushTrack(MkvParserHandle h, uint32_t track)
{
    (void)h; (void)track;
    return MKV_ERR_ARG;
}

} // extern "C"

extern "C" {

TLM_EXPORT int32_t MkvInitializeIndex(MkvParserHandle h)
{
    (void)h;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvImportIndex(MkvParserHandle h, const uint8_t *blob, uint32_t length)
{
    (void)h; (void)blob; (void)length;
    return MKV_ERR_ARG;
}

TLM_EXPORT int32_t MkvExportIndex(MkvParserHandle h, uint8_t *buffer, uint32_t *size)
{
    (void)h; (void)buffer; (void)size;
    return MKV_ERR_ARG;
}

} // extern "C"
