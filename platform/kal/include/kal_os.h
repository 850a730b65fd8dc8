/* libKAL, the GPU abstraction library: operating-system services.
 *
 * Every call returns a 32-bit status: 0 or more is success, a negative value
 * is a failure. Where a call takes an OS object the callers pass NULL; the
 * stand-in ignores it. Every service can be scripted to fail through
 * kal_testctl.h, and heap blocks and open files are counted while live. */
#ifndef KAL_OS_H
#define KAL_OS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t qxeSTATUS;

/* Status codes of the abstraction library. Callers pass them on unchanged. */
#define qxSTATUS_OK 0
#define qxSTATUS_TRUE 1
#define qxSTATUS_INVALID_ARGUMENT (-1)
#define qxSTATUS_INVALID_OBJECT (-2)
#define qxSTATUS_OUT_OF_MEMORY (-3)
#define qxSTATUS_INVALID_REQUEST (-4)
#define qxSTATUS_GENERIC_IO (-7)
#define qxSTATUS_NOT_SUPPORTED (-13)

#define qxSUCCEEDED(s) ((s) >= 0)
#define qxFAILED(s) ((s) < 0)

/* The OS object of the calls below; callers pass NULL. */
typedef struct qxoOS_OBJECT qxoOS_OBJECT;
typedef qxoOS_OBJECT *qxoOS;

/* File open modes of qxoOS_Open. */
#define qxFILE_READ 0
#define qxFILE_CREATE 1
#define qxFILE_APPEND 2
#define qxFILE_WRITE 3
#define qxFILE_CREATE_TEXT 4 /* create or truncate, for writing text */

/* Heap blocks. On failure *out is set to NULL. size 0 is allowed and gives a
 * distinct, freeable block. */
qxeSTATUS qxoOS_Allocate(qxoOS os, size_t size, void **out);
/* Frees a block of qxoOS_Allocate or qxoOS_StrDup; NULL is accepted. */
qxeSTATUS qxoOS_Free(qxoOS os, void *p);

/* Strings. Comparisons return 0 for equal, <0 or >0 otherwise. */
int32_t qxoOS_StrCmp(const char *a, const char *b);
int32_t qxoOS_StrNCmp(const char *a, const char *b, size_t n);
/* Non-zero when sub occurs in s; *at (if given) then points to it. */
int32_t qxoOS_StrStr(const char *s, const char *sub, char **at);
/* Finds the last ch in s; *at is NULL when there is none. */
qxeSTATUS qxoOS_StrFindReverse(const char *s, int32_t ch, char **at);
/* Copy or append, truncating so that the NUL-terminated result fits in size
 * bytes. size 0 writes nothing. */
qxeSTATUS qxoOS_StrCopySafe(char *dst, size_t size, const char *src);
qxeSTATUS qxoOS_StrCatSafe(char *dst, size_t size, const char *src);
/* Heap copy of src (free with qxoOS_Free); *out is NULL on failure. */
qxeSTATUS qxoOS_StrDup(qxoOS os, const char *src, char **out);
/* printf-style formatting at buf + *offset; never writes beyond size bytes,
 * always terminates, and advances *offset by what was written (offset may be
 * NULL: format at buf). A truncated result is still success. */
qxeSTATUS qxoOS_PrintStrSafe(char *buf, size_t size, uint32_t *offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
qxeSTATUS qxoOS_PrintStrVSafe(char *buf, size_t size, uint32_t *offset, const char *format,
                              va_list args) __attribute__((format(printf, 4, 0)));
/* Leading number of text; *out is 0 when there is none. */
qxeSTATUS qxoOS_StrToInt(const char *text, int32_t *out);
qxeSTATUS qxoOS_StrToFloat(const char *text, float *out);

/* Prints to the driver's debug output: the capture of kal_testctl.h (one
 * entry per print, as formatted); else the file named by the environment
 * variable KAL_PRINT_FILE (the text as formatted, nothing added); else
 * standard output (one line per print, a line feed added). */
void qxoOS_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Environment: *value is NULL when the variable is unset. The text belongs
 * to the environment; do not free it. */
qxeSTATUS qxoOS_GetEnv(qxoOS os, const char *name, char **value);

/* Current time in microseconds of a monotonic clock. */
qxeSTATUS qxoOS_GetTime(uint64_t *time);

/* Files. *file is NULL on failure. */
qxeSTATUS qxoOS_Open(qxoOS os, const char *path, uint32_t mode, void **file);
qxeSTATUS qxoOS_Write(qxoOS os, void *file, size_t count, const void *data);
qxeSTATUS qxoOS_Close(qxoOS os, void *file);

/* Atomic change of a 32-bit word of the caller; *old (may be NULL) receives
 * the value before the change. */
qxeSTATUS qxoOS_AtomIncrement(qxoOS os, volatile int32_t *atom, int32_t *old);
qxeSTATUS qxoOS_AtomDecrement(qxoOS os, volatile int32_t *atom, int32_t *old);

/* Hardware features; the stand-in GPU reports what kal_testctl.h sets
 * (all absent by default). Returns 1 when available, else 0. */
qxeSTATUS qxoHAL_IsFeatureAvailable(qxoOS os, uint32_t feature);

#ifdef __cplusplus
}
#endif

#endif
