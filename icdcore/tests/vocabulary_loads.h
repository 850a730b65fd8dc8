// What the simulated front end found outside the hardware vocabulary in the
// state loads it parsed since its last reset: each register that gpu_hw.h
// does not name, or whose loaded value does not fit the register's fields.
#ifndef ICDCORE_TESTS_VOCABULARY_LOADS_H
#define ICDCORE_TESTS_VOCABULARY_LOADS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kal_cmdstream.h"

namespace icdtest {

/* The distinct registers, ascending (the front end keeps up to 64). */
inline std::vector<uint32_t> loadsOutsideTheVocabulary() {
    uint32_t regs[64];
    const size_t n = kal_gpu_testctl_unnamed_registers(regs, 64);
    return std::vector<uint32_t>(regs, regs + std::min<size_t>(n, 64));
}

/* State load header of count registers from reg, as the driver writes it. */
constexpr uint32_t loadRun(uint32_t reg, uint32_t count) {
    return HW_CMD_LOAD_STATE_HEADER | (count << HW_CMD_LOAD_STATE_COUNT__SHIFT) | reg;
}

/* One-register state load header of reg, as the driver writes it. */
constexpr uint32_t loadOne(uint32_t reg) {
    return loadRun(reg, 1);
}

} // namespace icdtest

#endif
