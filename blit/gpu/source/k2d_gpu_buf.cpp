// The GPU back end's buffers in video memory, cache maintenance, export and
// native fences.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "k2d_gpu.h"
#include "kal_blit.h"
#include "tlm_export.h"

namespace {

// The priv record of a GPU buffer (fields in order: KAL video-memory handle,
// cacheable flag, 32-bit physical address as KAL gave it).
struct k2d_buf_context {
    // Keep the handle as the first field: the buffer test reads it straight through priv as a
    // uint64_t.
    uint64_t node;
    int cacheable;
    uint32_t physical;
};

// Bytes of the event record scheduled by k2d_create_fence_fd, and its
// fields.
constexpr size_t kEventSignalAt = 40;
// The three fields fill bytes 40 to 47, 56 to 59 and 64 to 67 and the command word fills bytes 0
// to 3. The rest of the record has to stay zero.
constexpr size_t kEventProcessAt = 56;
constexpr size_t kEventWordAt = 64;
constexpr uint32_t kEventWord = 4;

} // namespace

extern "C" {

// Builds a buffer in three steps: the video memory, the k2d_buf, then its private record. A
// failure at any step releases what the earlier steps took and returns null. The caller gives the
// result back through k2d_free.
TLM_EXPORT k2d_buf *k2d_alloc(int size, int cacheable) {
    static const char fn[] = "k2d_alloc";
    // A negative size would become a huge number in the unsigned cast, so it counts as 0 here and
    // the KAL call below is skipped for it.
    uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint32_t physical = 0;
    void *logical = nullptr;
    uint64_t node = 0;
    qxeSTATUS s = size > 0 ? qxoHAL_AllocateVideoMemory(nullptr, 1, cacheable ? 1 : 0, &bytes,
                                                        &physical, &logical, &node)
                           : qxSTATUS_INVALID_ARGUMENT;
    // The buffer's size is an int: a block KAL rounded beyond it is refused.
    if (qxSUCCEEDED(s) && bytes > 0x7FFFFFFFull) {
        // From here on the node is held, so each later way out with null has to free it first.
        qxoHAL_FreeVideoMemory(nullptr, node);
        s = qxSTATUS_OUT_OF_MEMORY;
    }
    if (qxFAILED(s)) {
        K2D_ERR("%s: alloc memory fail with size %d!\n", fn, size);
        return nullptr;
    }
    auto *buf = static_cast<k2d_buf *>(calloc(1, sizeof(k2d_buf)));
    if (!buf) {
        K2D_ERR("%s: malloc k2d_buf fail !\n", fn);
        qxoHAL_FreeVideoMemory(nullptr, node);
        return nullptr;
    }
    auto *ctx = static_cast<k2d_buf_context *>(calloc(1, sizeof(k2d_buf_context)));
    if (!ctx) {
        K2D_ERR("%s: malloc k2d_buf_context fail !\n", fn);
        free(buf);
        qxoHAL_FreeVideoMemory(nullptr, node);
        return nullptr;
    }
    ctx->node = node;
    ctx->cacheable = cacheable ? 1 : 0;
    ctx->physical = physical;
    buf->priv = ctx;
    buf->vaddr = logical;
    buf->paddr = physical;
    // The cast loses nothing, since larger blocks were refused above. The size kept is the one KAL
    // wrote back, which can exceed the size asked for.
    buf->size = static_cast<int32_t>(bytes);
    return buf;
}

// The k2d_buf and its private record are released even when KAL refuses to free the node. A result
// of -1 for a non-null buffer therefore still means that the pointer is gone and must not be
// passed in again.
TLM_EXPORT int k2d_free(k2d_buf *buf) {
    static const char fn[] = "k2d_free";
    if (!buf) {
        K2D_ERR("%s: invalid k2d_buf !\n", fn);
        return -1;
    }
    if (buf->priv) {
        auto *ctx = static_cast<k2d_buf_context *>(buf->priv);
        const qxeSTATUS s = qxoHAL_FreeVideoMemory(nullptr, ctx->node);
        free(ctx);
        if (qxFAILED(s)) {
            free(buf);
            K2D_ERR("%s: k2d_free fail !\n", fn);
            return -1;
        }
    }
    free(buf);
    return 0;
}

// Maintains the cache over the whole buffer, from vaddr for the full stored size, not just the
// bytes first asked for.
TLM_EXPORT int k2d_cache_op(k2d_buf *buf, int mode) {
    static const char fn[] = "k2d_cache_op";
    if (!buf || !buf->priv) {
        K2D_ERR("%s: invalid buffer !\n", fn);
        return -1;
    }
    auto *ctx = static_cast<k2d_buf_context *>(buf->priv);
    if (buf->size <= 0 || !buf->vaddr || ctx->node == 0) {
        K2D_ERR("%s: invalid buffer data!\n", fn);
        return -1;
    }
    const uint32_t node = static_cast<uint32_t>(ctx->node);
    const uint32_t bytes = static_cast<uint32_t>(buf->size);
    qxeSTATUS s;
    switch (mode) {
    case K2D_CACHE_INVALIDATE:
        s = qxoOS_CacheInvalidate(nullptr, node, buf->vaddr, bytes);
        break;
    case K2D_CACHE_FLUSH:
        s = qxoOS_CacheFlush(nullptr, node, buf->vaddr, bytes);
        break;
    case K2D_CACHE_CLEAN:
        s = qxoOS_CacheClean(nullptr, node, buf->vaddr, bytes);
        break;
    default:
        // An unknown mode counts as success and makes no KAL call.
        return 0;
    }
    if (qxFAILED(s)) {
        K2D_ERR("%s: fail with status %d", fn, s);
        return -1;
    }
    return 0;
}

TLM_EXPORT int k2d_buf_export_fd(k2d_buf *buf) {
    if (!buf || !buf->priv) {
        K2D_ERR("%s: invalid buffer !\n", "k2d_buf_export_fd");
        return -1;
    }
    auto *ctx = static_cast<k2d_buf_context *>(buf->priv);
    int32_t fd = -1;
    const qxeSTATUS s = qxoHAL_ExportVideoMemory(nullptr, static_cast<uint32_t>(ctx->node),
                                                 qxVIDMEM_EXPORT_READ_WRITE, &fd);
    if (qxFAILED(s)) {
        K2D_ERR("export this buf fail! %d\n", s);
        return -1;
    }
    return fd;
}

// Makes a signal, wraps it in a native fence, then schedules an event that names the signal and
// commits it. The returned descriptor belongs to the caller, who has to close it.
TLM_EXPORT int k2d_create_fence_fd(void *handle) {
    static const char fn[] = "k2d_create_fence_fd";
    if (!handle) {
        K2D_ERR("%s: invalid handle !\n", fn);
        return -1;
    }
    auto *c = static_cast<k2dGpuContext *>(handle);
    k2dSavedType saved;
    qxeSTATUS s = k2dEnter2D(c, &saved);
    qxSIGNAL signal = nullptr;
    int32_t fd = -1;
    if (qxSUCCEEDED(s))
        s = qxoOS_CreateSignal(c->os, 1, &signal);
    if (qxSUCCEEDED(s))
        s = qxoOS_CreateNativeFence(c->os, signal, &fd);
    if (qxFAILED(s)) {
        // The signal is still null when the failure came before or during its creation.
        if (signal)
            qxoOS_DestroySignal(c->os, signal);
        // No fence reaches the caller here, so this commit passes 1, to wait, where the normal
        // path passes 0.
        qxoHAL_Commit(c->hal, 1);
        k2dLeave2D(c, saved);
        K2D_ERR("%s: k2d_create_fence_fd fail !\n", fn);
        return -1;
    }
    unsigned char record[qxEVENT_RECORD_BYTES] = {};
    const uint32_t command = qxEVENT_SIGNAL;
    const uint64_t signalWord = reinterpret_cast<uint64_t>(signal);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    memcpy(record, &command, 4);
    memcpy(record + kEventSignalAt, &signalWord, 8);
    memcpy(record + kEventProcessAt, &pid, 4);
    memcpy(record + kEventWordAt, &kEventWord, 4);
    // The event has to be queued before the commit, which carries it along with the pending work.
    s = qxoHAL_ScheduleEvent(c->hal, record, qxEVENT_RECORD_BYTES);
    if (qxSUCCEEDED(s))
        s = qxoHAL_Commit(c->hal, 0);
    // The engine's command buffer is flushed with the commit.
    qxoOS_DestroySignal(c->os, signal);
    k2dLeave2D(c, saved);
    if (qxFAILED(s)) {
        // The caller never sees this descriptor, so it is closed here.
        close(fd);
        K2D_ERR("%s: k2d_create_fence_fd fail !\n", fn);
        return -1;
    }
    return fd;
}

} // extern "C"
