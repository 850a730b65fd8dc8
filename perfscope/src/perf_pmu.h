// The SoC's DDR performance-monitoring unit through Linux perf events.
#ifndef PERFSCOPE_PERF_PMU_H
#define PERFSCOPE_PERF_PMU_H

#include <cstdint>

namespace perfscope {

// PMU root of the kernel's event sources.
constexpr const char *kPmuRoot = "/sys/bus/event_source/devices";

bool perf_event_pmu_exist(const char *pmu);
// The PMU's type, 0 when its file is missing or unreadable.
uint32_t perf_event_pmu_get_type(const char *pmu);
// The event's configuration value ("event=0x..."), 0 when missing; read
// and write beat events of the DDR controller get their filter bits.
uint32_t perf_event_pmu_get_event(const char *pmu, const char *event);
// Opens a disabled counting event on CPU 0; the descriptor or a negative
// value.
int perf_event_pmu_ddr_config(uint32_t type, uint32_t config);
void perf_event_pmu_enable(int fd);
void perf_event_pmu_disable(int fd);
void perf_event_pmu_reset(int fd);
// The count of a 24-byte read (count, time enabled, time running); 0 when
// the read fails.
uint64_t perf_event_pmu_read(int fd);

} // namespace perfscope

#endif
