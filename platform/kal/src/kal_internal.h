/* Internal hooks shared by the libKAL stand-in's sources. */
#ifndef KAL_INTERNAL_H
#define KAL_INTERNAL_H

#include <stdint.h>
#include <string>

#include "kal_testctl.h"

namespace kal {

/* Counts one call of svc; returns true (and the scripted status) when the
 * call is to fail. */
bool should_fail(kal_service svc, int32_t *status);

void count_block(int64_t bytes); /* +1 block / -1 block by the sign */
void uncount_block(int64_t bytes);
void count_file(int delta);

/* Routes one printed line (without line feed) to the capture or stdout. */
void emit_line(const std::string &line);
/* Appends text as it stands to the print file named by KAL_PRINT_FILE;
 * false when no print file is set (or it cannot be opened). */
bool print_to_file(const std::string &text);

} // namespace kal

#endif
