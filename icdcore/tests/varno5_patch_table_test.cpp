/* The patch-library function table: the lookup rule over its edge cases,
 * and the shape of the table the rule relies on. */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "varno5_patch_table.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

TEST(PatchTable, LookupCases) {
    struct Case {
        uint32_t format, kind, viewType, texldU;
        const char *name; /* nullptr: no row */
        uint32_t opMask, arg, code;
    } const cases[] = {
        /* Input conversion of two-part formats by view type. */
        {185, 2, 6, 0, "_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT_cubeArray", 0x7, 1, 1},
        {185, 2, 1, 0, "_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT", 0x3D7, 1, 1},
        {185, 2, 7, 0, nullptr, 0, 0, 0},
        {185, 2, 40, 0, nullptr, 0, 0, 0}, /* no view type that large */
        {193, 2, 0, 0, "_inputcvt_R32G32UINT_2_R32UINT", 0x3D7, 1, 1},
        {188, 2, 6, 0, nullptr, 0, 0, 0}, /* cube arrays only for the 128-bit forms */
        /* Output conversion. */
        {70, 1, 0, 0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT", 0, 0, 0},
        {77, 1, 0, 0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT", 0, 0, 0},
        {91, 1, 0, 0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT", 0, 0, 0},
        {37, 1, 0, 0, nullptr, 0, 0, 0},
        {190, 1, 3, 0, "_outputcvt_R16G16B16A16UINT_2_R16G16UINT", 0, 0, 0},
        /* Rows of any format. */
        {0, 0, 0, 0, "_unormalizeCoord", 0xD7, 0, 7},
        {37, 0, 5, 0, "_unormalizeCoord", 0xD7, 0, 7},
        {1000156002, 11, 1, 0, "_tlm_ycbcr_texture_nearest", 0x7, 0, 8},
        {44, 15, 1, 0, "_tlm_sampler_filter_minmax_convert", 0x3D7, 0, 10},
        {44, 16, 1, 0, "_tlm_sampler_mirror_clamp_edge_convert", 0xBFF, 0, 11},
        /* Gathers: the first row of the format and kind wins. */
        {100, 4, 1, 0, "_inputgather_R32SFLOAT", 0x400, 0, 5},
        {100, 6, 1, 0, "_inputgather_pcf_R32SFLOAT", 0x800, 0, 6},
        {126, 6, 1, 0, "_inputgather_pcf_D32SFLOAT", 0xC800, 0, 6},
        {124, 4, 1, 0, "_inputgather_D16UNORM", 0x400, 0, 12},
        {124, 6, 1, 0, nullptr, 0, 0, 0},
        {187, 5, 1, 0, "_inputTexGrad_R32G32B32A32UINT_2_R32G32UINT", 0x28, 1, 3},
        {78, 12, 1, 0, "_tlm_r16g16_snorm_texture_convert", 0x3D7, 0, 9},
        /* Texel fetch through image load: formats 107-109 and the
         * packed floats of B10G11R11, which the function unpacks. */
        {107, 3, 1, 0, "_texld_with_imgld_R32G32B32A32UINT", 0x100, 2, 4},
        {108, 3, 1, 0, "_texld_with_imgld_R32G32B32A32SINT", 0x100, 2, 4},
        {109, 3, 1, 0, "_texld_with_imgld_R32G32B32A32SFLOAT", 0x100, 2, 4},
        {107, 3, 1, 1, "_texldU_with_imgld_R32G32B32A32UINT", 0x100, 2, 4},
        {109, 3, 1, 7, "_texldU_with_imgld_R32G32B32A32SFLOAT", 0x100, 2, 4},
        {122, 3, 0, 0, "_texld_with_imgld_B10G11R11UFLOAT", 0x100, 2, 4},
        {122, 3, 0, 1, "_texldU_with_imgld_B10G11R11UFLOAT", 0x100, 2, 4},
        {123, 3, 0, 0, nullptr, 0, 0, 0},
        {100, 3, 1, 0, nullptr, 0, 0, 0},
        {106, 3, 1, 0, nullptr, 0, 0, 0},
        {110, 3, 1, 1, nullptr, 0, 0, 0},
        {0, 3, 1, 0, nullptr, 0, 0, 0},
        /* Kinds nobody serves. */
        {185, 7, 1, 0, nullptr, 0, 0, 0},
        {185, 0xFFFFFFFFu, 1, 0, nullptr, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint32_t op = kUntouched, arg = kUntouched, code = kUntouched;
        const char *got =
            varno5_helper_patchFuc(c.format, c.kind, c.viewType, &op, &arg, &code, c.texldU);
        const std::string what = "format " + std::to_string(c.format) + " kind " +
                                 std::to_string(c.kind) + " view " + std::to_string(c.viewType);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << what << " gave " << got;
            EXPECT_EQ(op, kUntouched) << what;
            EXPECT_EQ(arg, kUntouched) << what;
            EXPECT_EQ(code, kUntouched) << what;
            continue;
        }
        ASSERT_NE(got, nullptr) << what;
        EXPECT_STREQ(got, c.name) << what;
        EXPECT_EQ(op, c.opMask) << what;
        EXPECT_EQ(arg, c.arg) << what;
        EXPECT_EQ(code, c.code) << what;
        /* The outputs are optional. */
        EXPECT_EQ(varno5_helper_patchFuc(c.format, c.kind, c.viewType, nullptr, nullptr, nullptr,
                                         c.texldU),
                  got)
            << what;
    }
}

/* Every row of the table is the answer for its own format, kind and view
 * type (or shadowed by an earlier row of the same function), so no row is
 * dead by accident. */
TEST(PatchTable, EveryRowReachable) {
    for (uint32_t i = 0; i < VARNO5_PATCH_FUNC_COUNT; ++i) {
        const varno5_patchFuncEntry &row = varno5_patchFuncTable[i];
        uint32_t view = 0;
        while (row.viewTypes != 0 && (row.viewTypes >> view & 1u) == 0)
            ++view;
        const uint32_t texldU = (i >= 51 && i <= 53) || i == 55 ? 1u : 0u;
        const char *got =
            varno5_helper_patchFuc(row.format, row.kind, view, nullptr, nullptr, nullptr, texldU);
        ASSERT_NE(got, nullptr) << "row " << i;
        EXPECT_STREQ(got, row.name) << "row " << i;
    }
}

/* Runs a command line; its exit status. */
int run(const std::string &command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Every function the table names, and the two used outside it, is a
 * function of the patch library: a module importing them all (with the
 * library's own function types) links against it with spirv-link, which
 * fails on any unresolved name. The same importer with a name the
 * library lacks does not link. */
TEST(PatchTable, LibraryExportsEveryName) {
    std::set<std::string> names;
    for (const varno5_patchFuncEntry &row : varno5_patchFuncTable)
        names.insert(row.name);
    names.insert(VARNO5_PATCH_DEPTH_BOUND_TEST);
    names.insert(VARNO5_PATCH_MIRROR_CLAMP_EDGE_128BPP);
    char dir[] = "/tmp/patchlibXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    {
        std::ofstream out(d + "/names.txt");
        for (const std::string &n : names)
            out << n << "\n";
    }
    const std::string env =
        std::string("SPIRV_AS=") + ICDCORE_SPIRV_AS + " SPIRV_DIS=" + ICDCORE_SPIRV_DIS + " ";
    const std::string gen =
        env + ICDCORE_PYTHON + " " + ICDCORE_PATCH_GEN + " importer " + ICDCORE_PATCH_LIBRARY + " ";
    ASSERT_EQ(run(gen + d + "/names.txt " + d + "/importer.spv"), 0);
    EXPECT_EQ(run(std::string(ICDCORE_SPIRV_LINK) + " " + d + "/importer.spv " +
                  ICDCORE_PATCH_LIBRARY + " -o " + d + "/linked.spv"),
              0);

    /* The judge rejects an import the library does not have. */
    ASSERT_EQ(run(std::string(ICDCORE_SPIRV_DIS) + " " + d + "/importer.spv | sed 's/\"" +
                  VARNO5_PATCH_DEPTH_BOUND_TEST + "\" Import/\"_tlm_absent\" Import/' | " +
                  ICDCORE_SPIRV_AS + " --target-env spv1.0 -o " + d + "/bad.spv -"),
              0);
    EXPECT_NE(run(std::string(ICDCORE_SPIRV_LINK) + " " + d + "/bad.spv " + ICDCORE_PATCH_LIBRARY +
                  " -o " + d + "/bad_linked.spv 2>/dev/null"),
              0);
    run("rm -rf " + d);
}

} // namespace
