// Fuzzes the manual tiling file reader: any bytes as the file, read into
// three operation records.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "arch_graph_internal.h"

// Writes each input to a temporary file, has archReadManualTiling() parse it into three newly made
// operation records and a zeroed feature block, and releases the records at the end of the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const std::string path = "/tmp/npuplanner_tiling_fuzz_" + std::to_string(getpid());
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    constexpr uint32_t kOps = 3;
    void **ops = initArchOpInfo(kOps);
    if (!ops)
        return 0;
    _archNN_DATABASE_FEATURE features;
    memset(&features, 0, sizeof(features));
    _archModelInfo info;
    info.ops = reinterpret_cast<_archModelOpInfo **>(ops);
    info.count = kOps;
    info.dbFeature = &features;
    archSetDebugLevel(0);
    archReadManualTiling(&info, path.c_str());
    deInitArchOpInfo(ops, kOps);
    return 0;
}
