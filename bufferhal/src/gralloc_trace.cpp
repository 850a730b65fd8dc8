/* Call tracing of the allocator: see gralloc_trace.h. */
#include "gralloc_trace.h"

#include <cstdarg>
#include <cstdio>

#include <android/log.h>
#include <cutils/properties.h>
#include <sys/system_properties.h>

#include "gralloc_talmora.h"
#include "tlm_export.h"

/* Written by every HAL entry and read by every function on any thread:
 * accessed atomically, as a plain int in memory for outside readers. */
TLM_EXPORT int __gralloc_traceEnabled = 0;
TLM_EXPORT __thread int __gralloc_traceDepth = 0;

/* Longest formatted text of one line; longer text is cut. */
#define GT_LINE_MAX 512

/* Property serial of the last read of the trace switch; above 32 bits
 * until the first read. */
static uint64_t g_trace_serial = UINT64_MAX;

void gt_refresh(void) {
    /* The property is read only when the property area changed since the
     * last read: the serial is read first, so a change made during the read
     * below shows as a new serial at the next call. */
    const uint32_t serial = __system_property_area_serial();
    if (__atomic_load_n(&g_trace_serial, __ATOMIC_ACQUIRE) == serial)
        return;
    char value[PROPERTY_VALUE_MAX];
    if (property_get("vendor.gralloc.trace", value, "") >= 1 && value[0] != '\0')
        __atomic_store_n(&__gralloc_traceEnabled, value[0] != '0' ? 1 : 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_trace_serial, serial, __ATOMIC_RELEASE);
}

int gt_enabled(void) {
    return __atomic_load_n(&__gralloc_traceEnabled, __ATOMIC_RELAXED);
}

void gt_begin(gt_scope *s, const char *fn) {
    s->fn = fn;
    s->on = gt_enabled();
    s->entered = 0;
}

static void emit(int prio, const gt_scope *s, const char *marker, int line, const char *fmt,
                 va_list ap) {
    char text[GT_LINE_MAX];
    vsnprintf(text, sizeof(text), fmt, ap);
    int depth = __gralloc_traceDepth;
    if (depth < 0)
        depth = 0;
    __android_log_print(prio, GRALLOC_LOG_TAG, "%*s%s%s#%d: %s", depth * 2, "", marker, s->fn, line,
                        text);
}

static void emit_short(int prio, const gt_scope *s, int line, const char *fmt, va_list ap) {
    char text[GT_LINE_MAX];
    vsnprintf(text, sizeof(text), fmt, ap);
    __android_log_print(prio, GRALLOC_LOG_TAG, "%s#%d: %s", s->fn, line, text);
}

void gt_enter(gt_scope *s, int line, const char *fmt, ...) {
    if (!s->on)
        return;
    va_list ap;
    va_start(ap, fmt);
    emit(ANDROID_LOG_DEBUG, s, "+ ", line, fmt, ap);
    va_end(ap);
    __gralloc_traceDepth++;
    s->entered = 1;
}

void gt_info(gt_scope *s, int line, const char *fmt, ...) {
    if (!s->on)
        return;
    va_list ap;
    va_start(ap, fmt);
    emit(ANDROID_LOG_DEBUG, s, "  ", line, fmt, ap);
    va_end(ap);
}

void gt_end(gt_scope *s) {
    if (s->entered) {
        __gralloc_traceDepth--;
        s->entered = 0;
    }
}

void gt_ok(gt_scope *s, int line, const char *fmt, ...) {
    if (!s->on)
        return;
    int was_entered = s->entered;
    gt_end(s);
    va_list ap;
    va_start(ap, fmt);
    emit(ANDROID_LOG_DEBUG, s, was_entered ? "- " : "  ", line, fmt, ap);
    va_end(ap);
}

void gt_fail(gt_scope *s, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (s->on) {
        int was_entered = s->entered;
        gt_end(s);
        emit(ANDROID_LOG_ERROR, s, was_entered ? "- " : "  ", line, fmt, ap);
    } else {
        emit_short(ANDROID_LOG_ERROR, s, line, fmt, ap);
    }
    va_end(ap);
}

void gt_error(gt_scope *s, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (s->on)
        emit(ANDROID_LOG_ERROR, s, "  ", line, fmt, ap);
    else
        emit_short(ANDROID_LOG_ERROR, s, line, fmt, ap);
    va_end(ap);
}

void gt_warn(gt_scope *s, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (s->on)
        emit(ANDROID_LOG_WARN, s, "  ", line, fmt, ap);
    else
        emit_short(ANDROID_LOG_WARN, s, line, fmt, ap);
    va_end(ap);
}
