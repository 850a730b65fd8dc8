// Perf-event access for the DDR counters.
#include "perf_pmu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace perfscope {

// Tests for a directory, since the PMU's type file and its events are looked up beneath this path.
bool perf_event_pmu_exist(const char *pmu) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", kPmuRoot, pmu);
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t perf_event_pmu_get_type(const char *pmu) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s/type", kPmuRoot, pmu);
    FILE *f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "fopen(%s) failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    unsigned type = 0;
    if (std::fscanf(f, "%u", &type) != 1)
        type = 0;
    std::fclose(f);
    return type;
}

uint32_t perf_event_pmu_get_event(const char *pmu, const char *event) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s/events/%s", kPmuRoot, pmu, event);
    FILE *f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "fopen(%s) failed: %s\n", path, std::strerror(errno));
        return 0;
    }
    unsigned config = 0;
    // The literal prefix must match: "event=0x2a" gives 0x2a, a line without it gives 0.
    int n = std::fscanf(f, "event=0x%x", &config);
    std::fclose(f);
    if (n != 1)
        return 0;
    // Twelve characters cover the prefix up to "wr" or "rd", so event names with different endings
    // get the same bits. A read event of 0x2a becomes 0x52a.
    if (std::strncmp(event, "eddrtq_pm_wr", 12) == 0)
        config |= 0x200;
    else if (std::strncmp(event, "eddrtq_pm_rd", 12) == 0)
        config |= 0x500;
    return config;
}

int perf_event_pmu_ddr_config(uint32_t type, uint32_t config) {
    // The record is declared 136 bytes long; older kernel headers define a
    // shorter struct, so it sits in a zeroed buffer of that size.
    union {
        struct perf_event_attr attr;
        unsigned char bytes[136];
    } record;
    std::memset(&record, 0, sizeof record);
    struct perf_event_attr &attr = record.attr;
    attr.type = type;
    attr.size = 136;
    attr.config = config;
    // These two flags make a read return three 64-bit values, which is the 24 bytes
    // perf_event_pmu_read insists on. Changing them here without changing the read would make it
    // return 0.
    attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
    attr.disabled = 1;
    // Process -1 with CPU 0 counts whatever runs on that CPU; the second -1 means the event
    // belongs to no group.
    int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, -1, 0, -1, 0));
    if (fd < 0)
        std::fprintf(stderr, "perf_event_open() failed(%d): %s\n", fd, std::strerror(errno));
    return fd;
}

void perf_event_pmu_enable(int fd) {
    ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
}
void perf_event_pmu_disable(int fd) {
    ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
}
void perf_event_pmu_reset(int fd) {
    ioctl(fd, PERF_EVENT_IOC_RESET, 0);
}

uint64_t perf_event_pmu_read(int fd) {
    uint64_t values[3] = {};
    if (read(fd, values, sizeof values) != static_cast<ssize_t>(sizeof values))
        return 0;
    // The count is returned as read, without scaling by the two times that follow it.
    return values[0];
}

} // namespace perfscope
