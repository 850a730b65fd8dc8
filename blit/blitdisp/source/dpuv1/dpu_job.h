// What DpuFlush hands to the blit request about the pass's source, and the
// format tables between the interface's k2d_format and the unit's codes.
#ifndef DPU_JOB_H
#define DPU_JOB_H

#include <stdint.h>

struct dpuJob {
    uint32_t tiling;                  // k2d_tiling bits of the source
    uint32_t plane0;                  // plane 0 address
    uint32_t byte_stride;             // plane 0 bytes per row
    int32_t left, top, right, bottom; // plane 0 rectangle
    uint32_t stride;                  // plane 0 pixels per row
    uint32_t plane1;                  // plane 1 address
};

// Size of the job description the driver reads, and the most command words
// one request may carry.
constexpr uint32_t kDpuJobBytes = 52;
constexpr uint32_t kDpuMaxWords = 256;

// Unit format code of one byte a pixel held as alpha (A8): a pass between
// two such surfaces copies bytes unchanged.
constexpr uint32_t kDpuUnitAlpha8 = 29;

// Unit format code of a k2d_format, 44 when the unit has none.
uint32_t dpuUnitFormat(uint32_t k2dFormat);
// k2d_format of a unit format code, -1 when the code has none.
int dpuInterfaceFormat(uint32_t unitCode);

#endif
