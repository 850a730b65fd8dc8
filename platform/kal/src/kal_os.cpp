/* libKAL stand-in: operating-system services (heap, strings, printing,
 * environment, time, files, atomics, hardware features). */
#include "kal_os.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "kal_gpu_internal.h"
#include "kal_internal.h"

namespace {

/* Each block carries its size in a header, so the live-byte counter stays
 * exact; 16 bytes keep the payload aligned like malloc's. */
constexpr size_t kHeader = 16;

// Guards g_features, which is set through the testctl function and read by the feature query.
std::mutex g_feature_lock;
std::set<uint32_t> g_features;

} // namespace

extern "C" {

// The argument check comes before should_fail, so a call with a null out is not counted, whereas a
// scripted failure still leaves *out null.
qxeSTATUS qxoOS_Allocate(qxoOS, size_t size, void **out) {
    if (!out)
        return qxSTATUS_INVALID_ARGUMENT;
    *out = nullptr;
    int32_t status;
    if (kal::should_fail(KAL_SVC_ALLOCATE, &status))
        return status;
    // Without this test, size + kHeader could wrap round to a tiny block that the caller believes
    // is huge.
    if (size > SIZE_MAX - kHeader)
        return qxSTATUS_OUT_OF_MEMORY;
    unsigned char *raw = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (!raw)
        return qxSTATUS_OUT_OF_MEMORY;
    // The header stores the requested size, not the padded one: a request for 100 bytes takes 116
    // from malloc, but 100 is counted here and again in qxoOS_Free.
    std::memcpy(raw, &size, sizeof size);
    kal::count_block(static_cast<int64_t>(size));
    *out = raw + kHeader;
    return qxSTATUS_OK;
}

// Accepts only pointers from qxoOS_Allocate or qxoOS_StrDup, since it steps back to the header. A
// scripted failure returns before anything is released, so the block still belongs to the caller.
qxeSTATUS qxoOS_Free(qxoOS, void *p) {
    int32_t status;
    if (kal::should_fail(KAL_SVC_FREE, &status))
        return status;
    if (!p)
        return qxSTATUS_OK;
    unsigned char *raw = static_cast<unsigned char *>(p) - kHeader;
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    kal::uncount_block(static_cast<int64_t>(size));
    std::free(raw);
    return qxSTATUS_OK;
}

int32_t qxoOS_StrCmp(const char *a, const char *b) {
    return std::strcmp(a, b);
}

int32_t qxoOS_StrNCmp(const char *a, const char *b, size_t n) {
    return std::strncmp(a, b, n);
}

// Returns 1 on a hit and 0 otherwise, not a status; a null string counts as no hit, and *at is
// then null.
int32_t qxoOS_StrStr(const char *s, const char *sub, char **at) {
    const char *hit = (s && sub) ? std::strstr(s, sub) : nullptr;
    if (at)
        *at = const_cast<char *>(hit);
    return hit != nullptr;
}

// A character that does not occur is still a success, with *at set to null.
qxeSTATUS qxoOS_StrFindReverse(const char *s, int32_t ch, char **at) {
    if (!s || !at)
        return qxSTATUS_INVALID_ARGUMENT;
    *at = const_cast<char *>(std::strrchr(s, ch));
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_StrCopySafe(char *dst, size_t size, const char *src) {
    if (!dst || !src)
        return qxSTATUS_INVALID_ARGUMENT;
    if (size == 0)
        return qxSTATUS_OK;
    size_t n = std::strlen(src);
    if (n > size - 1)
        n = size - 1;
    // memmove lets src and dst overlap. Truncation is silent: "hello" into size 4 becomes "hel"
    // plus the terminator.
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_StrCatSafe(char *dst, size_t size, const char *src) {
    if (!dst || !src)
        return qxSTATUS_INVALID_ARGUMENT;
    if (size == 0)
        return qxSTATUS_OK;
    size_t used = strnlen(dst, size);
    if (used >= size)
        return qxSTATUS_OK; /* not terminated within size: leave it */
    // Only the space left is passed on, terminator included: with "ab" in a buffer of 5, appending
    // "cdef" leaves 3 bytes, so the result is "abcd".
    return qxoOS_StrCopySafe(dst + used, size - used, src);
}

qxeSTATUS qxoOS_StrDup(qxoOS os, const char *src, char **out) {
    if (!out)
        return qxSTATUS_INVALID_ARGUMENT;
    *out = nullptr;
    if (!src)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_STRDUP, &status))
        return status;
    size_t n = std::strlen(src) + 1;
    void *p = nullptr;
    // The copy goes through the counted allocator, so a script for KAL_SVC_ALLOCATE can fail a
    // StrDup as well, and the result must be released with qxoOS_Free.
    status = qxoOS_Allocate(os, n, &p);
    if (status < 0)
        return status;
    std::memcpy(p, src, n);
    *out = static_cast<char *>(p);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_PrintStrVSafe(char *buf, size_t size, uint32_t *offset, const char *format,
                              va_list args) {
    if (!buf || !format)
        return qxSTATUS_INVALID_ARGUMENT;
    size_t at = offset ? *offset : 0;
    if (at >= size)
        return qxSTATUS_OK; /* no room left: nothing to write */
    int n = std::vsnprintf(buf + at, size - at, format, args);
    if (n < 0)
        return qxSTATUS_GENERIC_IO;
    // vsnprintf returns the length it wanted, so it is clamped to what fitted. With size 8, offset
    // 5 and 6 characters of output, 2 are written and the offset becomes 7, the place of the
    // terminator, where the next call carries on.
    size_t written = static_cast<size_t>(n) < size - at ? static_cast<size_t>(n) : size - at - 1;
    if (offset)
        *offset = static_cast<uint32_t>(at + written);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_PrintStrSafe(char *buf, size_t size, uint32_t *offset, const char *format, ...) {
    va_list args;
    va_start(args, format);
    qxeSTATUS status = qxoOS_PrintStrVSafe(buf, size, offset, format, args);
    va_end(args);
    return status;
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16 and "010" gives 8. Text without a
// number yields 0 and still succeeds.
qxeSTATUS qxoOS_StrToInt(const char *text, int32_t *out) {
    if (!text || !out)
        return qxSTATUS_INVALID_ARGUMENT;
    *out = static_cast<int32_t>(std::strtol(text, nullptr, 0));
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_StrToFloat(const char *text, float *out) {
    if (!text || !out)
        return qxSTATUS_INVALID_ARGUMENT;
    *out = std::strtof(text, nullptr);
    return qxSTATUS_OK;
}

void qxoOS_Print(const char *format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
    // pass that formats.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (n > 0) {
        // One extra byte for the terminator vsnprintf writes; the second resize drops it again.
        line.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&line[0], line.size(), format, args);
        line.resize(static_cast<size_t>(n));
    }
    va_end(args);
    kal::emit_line(line);
}

// An unset variable is a success with *value null. The string belongs to the environment and must
// not be freed.
qxeSTATUS qxoOS_GetEnv(qxoOS, const char *name, char **value) {
    if (!value)
        return qxSTATUS_INVALID_ARGUMENT;
    *value = nullptr;
    if (!name)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_GETENV, &status))
        return status;
    *value = std::getenv(name);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_GetTime(uint64_t *time) {
    if (!time)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_GETTIME, &status))
        return status;
    // A virtual clock, when it supplies a time, takes precedence. Otherwise the result is
    // steady-clock microseconds, good for measuring intervals but not a calendar time.
    if (kal_gpu::virtualTime(time))
        return qxSTATUS_OK;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    *time =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_Open(qxoOS, const char *path, uint32_t mode, void **file) {
    if (!file)
        return qxSTATUS_INVALID_ARGUMENT;
    *file = nullptr;
    if (!path)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_OPEN, &status))
        return status;
    const char *how;
    switch (mode) {
    case qxFILE_READ:
        how = "rb";
        break;
    case qxFILE_CREATE:
        how = "wb";
        break;
    case qxFILE_APPEND:
        how = "ab";
        break;
    case qxFILE_WRITE:
        // Unlike "wb", this keeps the existing contents and fails if the file does not exist.
        how = "r+b";
        break;
    case qxFILE_CREATE_TEXT:
        how = "w";
        break;
    default:
        return qxSTATUS_INVALID_ARGUMENT;
    }
    FILE *f = std::fopen(path, how);
    if (!f)
        return qxSTATUS_GENERIC_IO;
    kal::count_file(+1);
    *file = f;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_Write(qxoOS, void *file, size_t count, const void *data) {
    if (!file || (count && !data))
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_WRITE, &status))
        return status;
    // A short write is reported as an error, though part of the data may already have been
    // accepted. Since stdio buffers, some errors only surface in qxoOS_Close.
    if (count && std::fwrite(data, 1, count, static_cast<FILE *>(file)) != count)
        return qxSTATUS_GENERIC_IO;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_Close(qxoOS, void *file) {
    if (!file)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_CLOSE, &status))
        return status;
    // Lowered before fclose because the stream is gone even when fclose reports an error. A
    // scripted failure above leaves the file open and still counted.
    kal::count_file(-1);
    return std::fclose(static_cast<FILE *>(file)) == 0 ? qxSTATUS_OK : qxSTATUS_GENERIC_IO;
}

qxeSTATUS qxoOS_AtomIncrement(qxoOS, volatile int32_t *atom, int32_t *old) {
    if (!atom)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_ATOM, &status))
        return status;
    int32_t before = __atomic_fetch_add(atom, 1, __ATOMIC_SEQ_CST);
    if (old)
        *old = before;
    return qxSTATUS_OK;
}

// *old receives the value before the change: going from 1 to 0 reports 1, so a caller detects the
// last reference by comparing with 1.
qxeSTATUS qxoOS_AtomDecrement(qxoOS, volatile int32_t *atom, int32_t *old) {
    if (!atom)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_ATOM, &status))
        return status;
    int32_t before = __atomic_fetch_sub(atom, 1, __ATOMIC_SEQ_CST);
    if (old)
        *old = before;
    return qxSTATUS_OK;
}

// The answer travels in the return value itself, 1 for available and 0 for not, so it must not be
// tested as an ordinary status.
qxeSTATUS qxoHAL_IsFeatureAvailable(qxoOS, uint32_t feature) {
    std::lock_guard<std::mutex> guard(g_feature_lock);
    return g_features.count(feature) ? 1 : 0;
}

void kal_testctl_set_feature(uint32_t feature, int available) {
    std::lock_guard<std::mutex> guard(g_feature_lock);
    if (available)
        g_features.insert(feature);
    else
        g_features.erase(feature);
}

} // extern "C"
