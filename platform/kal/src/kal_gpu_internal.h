/* Hooks shared by the simulated GPU and the services of kal_gpu.h. */
#ifndef KAL_GPU_INTERNAL_H
#define KAL_GPU_INTERNAL_H

#include <stdint.h>
#include <string>

namespace kal_gpu {

/* Settings of the simulator that the services report. */
uint64_t physicalMemory();
/* False when no name was set by a test: report the real one. */
bool processName(std::string *name);

/* Physical address map (kal_gpu_testctl_set_physical_map). */
void physicalMap(uint64_t *baseAddress, uint64_t *gpuOffset);

/* Forgets the services' scripted failures and call counts. */
void resetServices();

} // namespace kal_gpu

#endif
