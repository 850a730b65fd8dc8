// The cores that the stand-in kernel's request log shows for one command:
// for tests that check which GPUs a device reached (in-process or through
// the loader).
#ifndef KAL_REQUEST_CORES_H
#define KAL_REQUEST_CORES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kal_gpu_testctl.h"

namespace icdtest {

/* Cores of the requests with command since request first, in order. */
inline std::vector<uint32_t> requestCores(uint32_t command, size_t first) {
    std::vector<uint32_t> cores;
    for (size_t i = first; i < kal_gpu_testctl_request_count(); ++i) {
        kal_gpu_request r{};
        kal_gpu_testctl_request(i, &r);
        if (r.command == command)
            cores.push_back(r.coreIndex);
    }
    return cores;
}

} // namespace icdtest

#endif
