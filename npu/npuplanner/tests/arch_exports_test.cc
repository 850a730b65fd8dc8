// nm -D lists exactly the planner's export map.
#include <stdio.h>

#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "nm_symbols.h"

namespace {

// Holds the function names the built planner library must export, and compares them as a set with
// the dynamic symbols read from that library. A missing name and an extra one both fail, while the
// order here does not matter, so a change to the export map needs the same change in this list.
const char *const kExports[] = {
    "archAllocateAndZeroMemory",
    "archAllocateMemory",
    "archBottleneckDetail",
    "archCalculateArchPerf",
    "archFreeMemory",
    "archIsFeatureAvailable",
    "archSetDebugLevel",
    "archSetManualFeatures",
    "archShowNNCommand",
    "archSwLibDeInit",
    "archSwLibDeInitFromDriver",
    "archSwLibInit",
    "archSwLibInitFromDriver",
    "archFillOpInfo",
    "archGetPerfResult",
    "archPredictPerf",
    "archPredictPerfAnalysing",
    "archPredictPerfFillLayer",
    "deInitArchGraphInfo",
    "deInitArchOpInfo",
    "deInitOptimizeGraphInfo",
    "initArchGraphInfo",
    "initArchOpInfo",
    "initOptimizeGraphInfo",
    "optimizeGraph",
    "optimizeGraph_recoverPosition",
    "updateAxiSram",
    "updateCustomizedCArchConfigs",
};

TEST(PlannerSymbols, DynamicSymbolTableIsTheExportMap) {
    bool ok = true;
    const std::set<std::string> listed = DynamicSymbols(NPUPLANNER_LIB_PATH, &ok);
    // Checked first, so that a failed read is not reported as missing exports.
    ASSERT_TRUE(ok);
    EXPECT_EQ(listed, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

} // namespace
