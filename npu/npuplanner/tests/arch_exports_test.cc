// nm -D lists exactly the planner's export map.
#include <stdio.h>

#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

const char *const kExports[] = {
    "archAllocateAndZeroMemory",
    "archAllocateMemory",
    "archCalculateArchPerf",
    "archFreeMemory",
    "archIsFeatureAvailable",
    "archSetDebugLevel",
    "archSetManualFeatures",
    "archSwLibDeInit",
    "archSwLibDeInitFromDriver",
    "archSwLibInit",
    "archSwLibInitFromDriver",
    "deInitArchGraphInfo",
    "initArchGraphInfo",
    "updateAxiSram",
    "updateCustomizedCArchConfigs",
};

TEST(PlannerSymbols, DynamicSymbolTableIsTheExportMap) {
    FILE *nm = popen("nm -D --defined-only " NPUPLANNER_LIB_PATH, "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> listed;
    char line[512];
    while (fgets(line, sizeof(line), nm)) {
        char addr[64], kind[8], name[400];
        if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3)
            listed.insert(name);
    }
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(listed, std::set<std::string>(std::begin(kExports), std::end(kExports)));
}

} // namespace
