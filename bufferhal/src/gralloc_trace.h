/* Call tracing of the allocator: lines on the Android log with the tag
 * "gralloc-tlm", indented by the calling thread's nesting depth.
 *
 * A scope captures the trace switch when it begins, so its entry and exit
 * lines stay paired even when another thread flips the switch meanwhile. */
#ifndef GRALLOC_TRACE_H
#define GRALLOC_TRACE_H

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_LOG_TAG "gralloc-tlm"

typedef struct gt_scope {
    const char *fn;
    int on;      /* tracing was on when the scope began */
    int entered; /* an entry line was printed and the depth raised */
} gt_scope;

/* Re-reads the property into the trace switch (HAL entry points only). */
void gt_refresh(void);
int gt_enabled(void);

void gt_begin(gt_scope *s, const char *fn);
/* "+ " entry line at debug level; raises the depth. */
void gt_enter(gt_scope *s, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* "  " line inside the function, debug level, only when tracing. */
void gt_info(gt_scope *s, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* "- " exit line at debug level, only when tracing. */
void gt_ok(gt_scope *s, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* Failure exit: "- " line at error level when tracing, else the short form
 * "fn#line: text" at error level. */
void gt_fail(gt_scope *s, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* Failure inside the function (not its exit), error level in both modes. */
void gt_error(gt_scope *s, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* Warning inside the function, warning level in both modes. */
void gt_warn(gt_scope *s, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* Drops the depth of a scope that returns without an exit line. */
void gt_end(gt_scope *s);

#define GT_SCOPE(s)                                                                                \
    gt_scope s;                                                                                    \
    gt_begin(&s, __func__)
#define GT_ENTER(s, ...) gt_enter(&(s), __LINE__, __VA_ARGS__)
#define GT_INFO(s, ...) gt_info(&(s), __LINE__, __VA_ARGS__)
#define GT_OK(s, ...) gt_ok(&(s), __LINE__, __VA_ARGS__)
#define GT_FAIL(s, ...) gt_fail(&(s), __LINE__, __VA_ARGS__)
#define GT_ERROR(s, ...) gt_error(&(s), __LINE__, __VA_ARGS__)
#define GT_WARN(s, ...) gt_warn(&(s), __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
