// GPU description: the product table, the property blob and the driver
// interface negotiation, through the Dude GPU stand-in linked into the test.
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "gpuinfo_dude.h"

using namespace perfscope;

namespace {

// Checks the GPU description at three levels: the product table applied to hand-set fields, the
// decoder fed with property blobs built here, and the whole start-up against a fixture device.
// Prop and Blob produce the byte stream that the decoder reads directly and that the start-up
// tests place in the tree as the driver's answer. A FixtureTree must be in place before start-up
// is tried, and a successful start-up fills one description kept for the process, so tests that
// expect failures run them before the success.
std::string Prop(uint32_t id, uint64_t value, int size) {
    // The two low key bits give the value's width: 0 to 3 for 1, 2, 4 and 8 bytes. Pass no other
    // size, because it would get code 3 while a different number of bytes is appended.
    const uint32_t code = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    std::string out;
    // Property 15 with a 2-byte value gets the key (15 << 2) | 1 = 61.
    uint32_t key = (id << 2) | code;
    out.append(reinterpret_cast<const char *>(&key), 4);
    // Takes the first bytes of the value in memory, which are its low bytes on a little-endian
    // host: 9 with size 2 becomes 09 00.
    out.append(reinterpret_cast<const char *>(&value), static_cast<size_t>(size));
    return out;
}

// A complete blob for one GPU. The core mask is deliberately last, since the cut test shortens the
// blob from the end and relies on an 8-byte value there. Property 12 is wider than 32 bits to show
// what the decoder keeps of it.
std::string Blob(uint32_t product, uint64_t core_mask, uint32_t p30 = 0, uint32_t groups = 1) {
    return Prop(1, product, 4) + Prop(2, 3, 1) + Prop(12, 0x1'2345'6789ull, 8) + Prop(14, 18, 1) +
           Prop(15, 4, 1) + Prop(29, 6u << 24, 4) + Prop(30, p30, 4) + Prop(62, groups, 1) +
           Prop(64, core_mask, 8);
}

// Inputs and expected results for one table lookup. p30 and p59 are the raw property values passed
// beside the description, and shown_id is the product id expected afterwards, which can differ
// from the one put in.
struct ProductCase {
    const char *label;
    uint32_t product;
    uint64_t core_mask;
    uint32_t p30, p59;
    const char *name, *architecture;
    uint32_t shown_id, engines, fp32, texels, pixels;
};

// Cases print as their label, so test names and messages stay stable.
void PrintTo(const ProductCase &c, std::ostream *os) {
    *os << c.label;
}

class ProductTable : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductTable, NamesAndThroughput) {
    const ProductCase &c = GetParam();
    gpuinfo_dude info;
    info.product_id = c.product;
    info.core_mask = c.core_mask;
    // The lookup depends on the core count as well as the id, so it is set here from the low 32
    // bits of the mask: 0x3ff gives 10 cores.
    info.core_count = static_cast<uint32_t>(__builtin_popcountll(c.core_mask & 0xffffffffu));
    apply_product_table(info, c.p30, c.p59);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_STREQ(info.architecture, c.architecture);
    EXPECT_EQ(info.product_id, c.shown_id);
    EXPECT_EQ(info.num_engines, c.engines);
    EXPECT_EQ(info.fp32_fmas, c.fp32);
    // Half-precision throughput is expected to be twice the single-precision figure in all rows,
    // so the cases do not list it.
    EXPECT_EQ(info.fp16_fmas, 2 * c.fp32);
    EXPECT_EQ(info.texels, c.texels);
    EXPECT_EQ(info.pixels, c.pixels);
}

// The same id can yield different names by core count: 0xb002 is Zenith-R715 with 10 cores,
// Dude-R715 with 8 and Dude-R615 with 4. Throughput is not multiplied by the cores, as all three
// expect 128. Where p30 or p59 is set, it steers the engine count or the rates, as the two R510
// rows show. An unknown id is kept and gets zero figures.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProductTable,
    ::testing::Values(
        ProductCase{"R715_10cores_Zenith", 0xb002, 0x3ff, 0, 0, "Zenith-R715", "Sequoia", 0xb002, 2,
                    128, 8, 4},
        ProductCase{"R715_8cores", 0xb002, 0xff, 0, 0, "Dude-R715", "Sequoia", 0xb002, 2, 128, 8,
                    4},
        ProductCase{"R615_4cores", 0xb002, 0xf, 0, 0, "Dude-R615", "Sequoia", 0xb002, 2, 128, 8, 4},
        ProductCase{"Masked_0x7212_is_R52", 0x7212, 0x3, 5, 0, "Dude-R52", "Juniper", 0x7002, 5, 40,
                    2, 2},
        ProductCase{"R51_row10_one_core_p59", 0x7000, 0x1, 0, 0x2000, "Dude-R51", "Juniper", 0x7000,
                    1, 4, 2, 2},
        ProductCase{"R51_two_cores", 0x7000, 0x3, 0, 0x2000, "Dude-R51", "Juniper", 0x7000, 3, 12,
                    2, 2},
        ProductCase{"R31_one_core", 0x7003, 0x1, 0, 0x12000, "Dude-R31", "Juniper", 0x7003, 1, 4, 2,
                    2},
        ProductCase{"R510_p30_2", 0xa003, 0x3, 2, 0, "Dude-R510", "Sequoia", 0xa003, 2, 48, 4, 4},
        ProductCase{"R510_p30_0", 0xa003, 0x1, 0, 0, "Dude-R510", "Sequoia", 0xa003, 1, 16, 2, 2},
        ProductCase{"R310_p30_9", 0xa004, 0x1, 9, 0, "Dude-R310", "Sequoia", 0xa004, 2, 64, 8, 4},
        ProductCase{"R720_6cores", 0xc000, 0x3f, 0, 0, "Dude-R720", "Zev GPU Gen5", 0xc000, 2, 128,
                    8, 4},
        ProductCase{"K600_exact_mask", 0x6956, 0x1, 0, 0, "Dude-K600", "Cedar", 0x6956, 2, 8, 1, 1},
        ProductCase{"Unknown_id", 0x1234, 0x1, 0, 0, "Unknown", "Unknown", 0x1234, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ProductCase> &info) { return info.param.label; });

TEST(ProductTable, ThirtyTwoRowsOrderedByFallingCoreCount) {
    const auto &rows = product_table();
    ASSERT_EQ(rows.size(), 32u);
    for (size_t i = 1; i < rows.size(); ++i) {
        // Rows that share an id must have strictly falling minimum core counts, so that a search
        // from the top meets the most demanding row first. Keep this order when adding a row.
        if (rows[i].id == rows[i - 1].id) {
            EXPECT_LT(rows[i].min_cores, rows[i - 1].min_cores) << "row " << i;
        }
    }
}

TEST(PropDecoder, DecodesEveryFieldAndWrapsIdsModulo256) {
    // The extra entry comes after the blob's own property 15 with value 4, so the expected 9 also
    // shows that a later entry replaces an earlier one.
    std::string blob = Blob(0xb002, 0xff0f, 7) + Prop(256 + 15, 9, 2);
    prop_decoder d(reinterpret_cast<const uint8_t *>(blob.data()), blob.size());
    gpuinfo_dude info;
    ASSERT_TRUE(d.decode(info));
    EXPECT_EQ(info.product_id, 0xb002u);
    EXPECT_EQ(info.version_status, 3u);
    EXPECT_EQ(info.available_memory, 0x23456789u); // the low 32 bits
    // Property 14 holds an exponent: 18 means 1 << 18 bytes.
    EXPECT_EQ(info.l2_size, 1u << 18);
    EXPECT_EQ(info.l2_slices, 9u); // id 256 + 15 is property 15 again
    // The exponent sits in the top byte of property 29: 6 << 24 gives 1 << 6 = 64.
    EXPECT_EQ(info.bus_width, 64u);
    EXPECT_EQ(info.core_mask, 0xff0fu);
    // 0xff0f has 8 + 4 bits set; gaps in the mask are not counted as cores.
    EXPECT_EQ(info.core_count, 12u);
    EXPECT_EQ(d.p30(), 7u);
}

TEST(PropDecoder, RefusesCutEntriesAndSeveralCoreGroups) {
    const std::string whole = Blob(0xb002, 0xff);
    // Cuts of 1 to 8 bytes all land in the last value and leave its 4-byte key whole. At 8 the key
    // stands with no value at all, which must be refused too.
    for (size_t cut = 1; cut < 9; ++cut) {
        std::string blob = whole.substr(0, whole.size() - cut);
        prop_decoder d(reinterpret_cast<const uint8_t *>(blob.data()), blob.size());
        gpuinfo_dude info;
        EXPECT_FALSE(d.decode(info)) << "cut " << cut;
    }
    // This blob is complete and differs from the accepted ones in property 62, so the refusal
    // comes from the group count of 2.
    std::string two_groups = Blob(0xb002, 0xff, 0, 2);
    prop_decoder d(reinterpret_cast<const uint8_t *>(two_groups.data()), two_groups.size());
    gpuinfo_dude info;
    EXPECT_FALSE(d.decode(info));
}

TEST(PropDecoder, ShiftsBeyondTheFieldGiveZero) {
    // Exponents 40 and 63 do not fit a 32-bit result, and such a shift is undefined in C++, so the
    // decoder has to give 0 by itself. The blob also shows that absent properties, the group count
    // among them, do not make decoding fail.
    std::string blob = Prop(14, 40, 1) + Prop(29, 63ull << 24, 4);
    prop_decoder d(reinterpret_cast<const uint8_t *>(blob.data()), blob.size());
    gpuinfo_dude info;
    ASSERT_TRUE(d.decode(info));
    EXPECT_EQ(info.l2_size, 0u);
    EXPECT_EQ(info.bus_width, 0u);
}

// Each case runs in its own process: the description is filled once per
// process.
struct VersionCase {
    const char *label;
    const char *legacy, *current, *retry; // "major minor" or null (absent)
    bool accepted;
    dude_interface spoken;
    // The first requests expected in the log, in order; later ones may follow without failing the
    // case.
    std::vector<std::string> requests;
};

// Cases print as their label, so test names and messages stay stable.
void PrintTo(const VersionCase &c, std::ostream *os) {
    *os << c.label;
}

class Negotiation : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Negotiation, AcceptsByVersionRules) {
    const VersionCase &c = GetParam();
    FixtureTree t;
    t.Write("dev/dude0", "");
    // A version file is written just for the requests this case answers; the absent ones steer the
    // negotiation to its next step.
    if (c.legacy)
        t.Write("dude/legacy_version", c.legacy);
    if (c.current)
        t.Write("dude/version", c.current);
    if (c.retry)
        t.Write("dude/version2", c.retry);
    t.Write("dude/props.bin", Blob(0xb002, 0xff));
    // Both the blob and the legacy record are supplied whatever the case, so acceptance depends on
    // the version alone. In the record, byte 268 is the 1 and byte 280 the core mask used by these
    // tests.
    std::string legacy(536, '\0');
    legacy[268] = 1;
    legacy[280] = 0x3;
    t.Write("dude/legacy_props.bin", legacy);
    EXPECT_EQ(init_dude_props(), c.accepted);
    // The interface is checked after a refusal as well: it names the one that answered, not one
    // that was accepted.
    EXPECT_EQ(driver_interface(), c.spoken);
    std::string log = t.Read("ioctl.log");
    std::string expected;
    for (const std::string &r : c.requests)
        expected += "dude " + r + "\n";
    // Cutting the log to the expected length makes this a prefix check. A log that is too short
    // stays shorter and so still fails.
    EXPECT_EQ(log.substr(0, expected.size()), expected);
}

// The legacy request is tried first in each case. Without an answer the current one follows, and a
// reply of 0 0 there leads to one further request whose answer decides: 1 5 is accepted, a second
// 0 0 is not. The pairs 10 2 and 10 1 mark the lower bound on the legacy side.
INSTANTIATE_TEST_SUITE_P(
    Versions, Negotiation,
    ::testing::Values(VersionCase{"Legacy_10_2",
                                  "10 2",
                                  nullptr,
                                  nullptr,
                                  true,
                                  dude_interface::legacy,
                                  {"0xc0108000", "0xc0108212", "0xc218820e"}},
                      VersionCase{"Legacy_10_1_refused",
                                  "10 1",
                                  nullptr,
                                  nullptr,
                                  false,
                                  dude_interface::legacy,
                                  {"0xc0108000"}},
                      VersionCase{
                          "Current_11_0",
                          nullptr,
                          "11 0",
                          nullptr,
                          true,
                          dude_interface::current,
                          {"0xc0108000", "0xc0048000", "0x40048001", "0x40108003", "0x40108003"}},
                      VersionCase{"Current_9_9_refused",
                                  nullptr,
                                  "9 9",
                                  nullptr,
                                  false,
                                  dude_interface::current,
                                  {"0xc0108000", "0xc0048000"}},
                      VersionCase{"Current_0_0_then_retry",
                                  nullptr,
                                  "0 0",
                                  "1 5",
                                  true,
                                  dude_interface::current,
                                  {"0xc0108000", "0xc0048000", "0xc0048034", "0x40048001"}},
                      VersionCase{"Current_0_0_twice_refused",
                                  nullptr,
                                  "0 0",
                                  "0 0",
                                  false,
                                  dude_interface::current,
                                  {"0xc0108000", "0xc0048000", "0xc0048034"}}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return info.param.label; });

TEST(Init, LegacyRecordGivesMaskedModelAndL2Total) {
    FixtureTree t;
    t.Write("dev/dude0", "");
    t.Write("dude/legacy_version", "11 0");
    std::string rec(536, '\0');
    uint32_t product = 0x7212;
    // The product id is a 4-byte field at offset 8, copied in host byte order.
    std::memcpy(&rec[8], &product, 4);
    rec[57] = 16;
    rec[58] = 2;
    rec[139] = 7;
    rec[268] = 1;
    rec[280] = 0x3;
    t.Write("dude/legacy_props.bin", rec);
    ASSERT_TRUE(init_dude_props());
    const gpuinfo_dude &g = dude_props();
    EXPECT_STREQ(g.name, "Dude-R52");
    EXPECT_EQ(g.product_id, 0x7002u);
    // Byte 57 is the exponent and byte 58 the slice count, so the total is 2 slices of 1 << 16
    // bytes.
    EXPECT_EQ(g.l2_size, 2u << 16);
    // Byte 139 is an exponent as well: 1 << 7 = 128.
    EXPECT_EQ(g.bus_width, 128u);
    EXPECT_EQ(g.core_count, 2u);
    EXPECT_EQ(g.num_engines, 0u); // property 30 is 0 on the legacy interface
}

TEST(Init, FlagsRefusedWithEpermAreNoFailureOtherErrorsAre) {
    FixtureTree t;
    t.Write("dev/dude0", "");
    t.Write("dude/version", "11 0");
    t.Write("dude/props.bin", Blob(0xb002, 0xff));
    t.Write("dude/flags_errno", "5"); // EIO
    // The failed attempt must leave start-up repeatable, because the next call in the same process
    // is expected to succeed.
    EXPECT_FALSE(init_dude_props());
    t.Write("dude/flags_errno", "1"); // EPERM
    EXPECT_TRUE(init_dude_props());
}

TEST(Init, RefusesAPlainFileAndAnOversizedBlob) {
    FixtureTree t;
    t.Write("dev/dude0", "");
    t.Write("dude/version", "11 0");
    t.Write("dude/props.bin", Blob(0xb002, 0xff));
    t.Write("dude/not_chardev", "");
    EXPECT_FALSE(init_dude_props());
    // Each obstacle is removed before the next is placed, so every refusal has a single cause.
    std::filesystem::remove(t.Path("dude/not_chardev"));
    t.Write("dude/props_size", "200000000");
    EXPECT_FALSE(init_dude_props());
    std::filesystem::remove(t.Path("dude/props_size"));
    // The same tree passes once both obstacles are gone, which shows that nothing else in it
    // caused the refusals.
    EXPECT_TRUE(init_dude_props());
}

TEST(InfoPage, FailureLineOnly) {
    FixtureTree t; // no device at all
    testing::internal::CaptureStdout();
    lumv_display_dude_gpu_info();
    // The whole output is compared, so no part of the information page may be printed after the
    // failure.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Failed to Init gpu dude info\n");
}

} // namespace
