// The interface formats and their display-unit format codes.
#include "dpu_job.h"

namespace {

// Maps interface formats to unit codes through one table and searches it for the way back; 44
// marks a format without a code.
constexpr uint32_t kNone = 44;

// Indexed by k2d_format.
const uint32_t kUnitCode[] = {
    23, 1,  6,  2,  7,  24,    3,  0,     4,  5,  // 0..9
    10, 9,  19, 22, 18, 21,    8,  kNone, 28, 27, // 10..19
    38, 41, 41, 39, 34, kNone, 36, kNone, 42, 43, // 20..29
};

} // namespace

uint32_t dpuUnitFormat(uint32_t k2dFormat) {
    if (k2dFormat >= sizeof(kUnitCode) / sizeof(kUnitCode[0]))
        return kNone;
    return kUnitCode[k2dFormat];
}

int dpuInterfaceFormat(uint32_t unitCode) {
    // Gaps in the table hold 44 too, so the search would otherwise answer 17, the first gap.
    if (unitCode == kNone)
        return -1;
    // The first match wins: 41 stands at 21 and 22, so it gives 21.
    for (uint32_t f = 0; f < sizeof(kUnitCode) / sizeof(kUnitCode[0]); f++)
        if (kUnitCode[f] == unitCode)
            return static_cast<int>(f);
    return -1;
}
