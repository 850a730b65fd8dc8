/* Test control of the recording tracer stand-in libVulkan_Quillmark.so.
 *
 * Every TR_vk<Name> call is kept as one record line:
 *   "<sequence> <slot> <Name> tid=<thread id> <arg>=<value>... <out>=<hex>..."
 * sequence counts from 1 in call order; scalar arguments are decimal
 * (handles "0x" hexadecimal, floats %g); each non-const pointer parameter
 * shows the bytes it points to (its elements' bytes in memory order, two
 * lower-case hexadecimal digits each, as many elements as its count) or
 * "null". When QUILLMARK_RECORD_FILE names a file, each record is also
 * appended to it as a line. Tests only. */
#ifndef QUILLMARK_TESTCTL_H
#define QUILLMARK_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t quillmark_testctl_count(void);
/* Copies record i into buf (truncated to size); its full length, or -1. */
int64_t quillmark_testctl_record(size_t i, char *buf, size_t size);
void quillmark_testctl_clear(void);

#ifdef __cplusplus
}
#endif

#endif
