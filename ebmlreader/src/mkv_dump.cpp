/* The debugging dump of raw bytes into a file. It is built into the static
 * library that tests and developers link, not into the shipped shared
 * library: that one reads and writes nothing but through its host. */
#include <stdio.h>

#include "mkv_stream.h"

int dump_buffer_to(const char *path, const uint8_t *data, uint32_t length) {
    if (!data || !path)
        return 0;
    FILE *f = fopen(path, "ab");
    if (!f)
        return 0;
    size_t written = fwrite(data, 1, length, f);
    int closed = fclose(f);
    return written == length ? closed : EOF;
}

int dumpBuffer(const uint8_t *data, uint32_t length) {
    return dump_buffer_to(MKV_DUMP_FILE, data, length);
}
