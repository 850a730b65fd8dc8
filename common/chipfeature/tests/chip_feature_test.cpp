/*
 * Checks the chip feature table against the rules its readers depend on. Lookup tests feed
 * five-key identities through findChipFeatureRecord and compare the position of the returned row.
 * The remaining tests walk the table itself, reading it through struct fields, byte offsets and
 * flag indices, which must all agree on the same 616-byte row. Row numbers are written into the
 * expectations, so inserting or reordering rows means updating the lookup cases, the golden values
 * and the fixed indices 13, 14 and 25.
 */
#include "qx_chip_feature.h"

#include "gpu_hw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

namespace {

struct Identity {
    // The lookup cases fill these by position and they share one type, so reordering them would
    // still compile but silently swap keys.
    uint32_t model, revision, product, eco, customer;
};

qxsCHIP_FEATURE_RECORD *lookup(const Identity &id) {
    return findChipFeatureRecord(id.model, id.revision, id.product, id.eco, id.customer);
}

// Turns a returned pointer into a row number by subtracting the table base. This holds only for
// pointers into that table, so a lookup returning a copy of a row would break it. Null becomes -1,
// the value the cases use for a miss.
int rowIndex(const qxsCHIP_FEATURE_RECORD *row) {
    if (row == nullptr)
        return -1;
    return static_cast<int>(row - qxChipFeatureTable());
}

TEST(ChipFeatureTable, RowsAreContiguous616ByteRecords) {
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    // The byte pointers make the subtraction below count bytes; subtracting the record pointers
    // would give 1 whatever the row size.
    const auto *b0 = reinterpret_cast<const unsigned char *>(&t[0]);
    const auto *b1 = reinterpret_cast<const unsigned char *>(&t[1]);
    EXPECT_EQ(b1 - b0, 616);
    // Reads by byte offset agree with the fields the other readers use.
    const qxsCHIP_FEATURE_RECORD &r = t[13];
    EXPECT_EQ(qxChipU32(&r, 0), r.chipModel);
    EXPECT_EQ(qxChipU32(&r, 4), r.chipRevision);
    EXPECT_EQ(qxChipU32(&r, 32), r.exactMatch);
    // The capability words start at byte 36, so byte 44 is caps[2] because 36 + 4 * 2 = 44.
    for (unsigned i = 0; i < QX_CHIP_CAP_WORD_COUNT; ++i)
        EXPECT_EQ(qxChipU32(&r, 36 + 4 * i), r.caps[i]);
    // The flag words start at byte 508. The 108 bytes from there to the row end at 616 hold 27
    // words.
    for (unsigned k = 0; k < QX_CHIP_FLAG_WORD_COUNT; ++k)
        EXPECT_EQ(qxChipU32(&r, 508 + 4 * k), r.flags[k]);
}

struct LookupCase {
    const char *what;
    Identity id;
    int expectedRow; // -1: no row
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LookupCase. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const LookupCase &c, std::ostream *os) {
    *os << c.what;
}

class ChipLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ChipLookup, FindsTheExpectedRow) {
    const LookupCase &c = GetParam();
    EXPECT_EQ(rowIndex(lookup(c.id)), c.expectedRow) << c.what;
}

const uint32_t M1P = 0x00080000;
// Together the cases fix the matching rules. A non-exact row compares only revision bits 4 to 15,
// so 0x6222 reaches row 13 just as 0x6220 would. An exact row needs the full revision and is
// preferred even when a family row comes first: 0x6221 fits row 13 too, yet gives 14. Model,
// product, ECO and customer must match in both kinds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChipLookup,
    ::testing::Values(
        LookupCase{
            "non-exact row by its own keys", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R2, M1P, 0, 0}, 11},
        LookupCase{
            "revision bits 0-3 ignored", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R2 | 0xF, M1P, 0, 0}, 11},
        LookupCase{"revision bits 16-31 ignored",
                   {QX_CHIP_MODEL_M1, 0xABCD0000 | QX_CHIP_REV_R4, M1P, 0, 0},
                   12},
        LookupCase{
            "revision bit 4 differs", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R3 | 0x10, M1P, 0, 0}, -1},
        LookupCase{
            "revision bit 15 differs", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R1 ^ 0x8000, M1P, 0, 0}, -1},
        LookupCase{
            "exact row wins over an earlier family row", {QX_CHIP_MODEL_M1, 0x6221, M1P, 0, 0}, 14},
        LookupCase{"exact row needs the exact revision", {QX_CHIP_MODEL_M1, 0x6222, M1P, 0, 0}, 13},
        LookupCase{
            "exact customer row", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R1, 0x01080004, 0, 0x41}, 16},
        LookupCase{"exact customer row, other revision: no family row",
                   {QX_CHIP_MODEL_M1, 0x6223, 0x01080004, 0, 0x41},
                   -1},
        LookupCase{"exact row, all keys", {0x3000, 0x5451, 0x00030000, 0, 0x20}, 5},
        LookupCase{
            "exact row, customer differs: family row", {0x3000, 0x5451, 0x00030000, 0, 0}, 4},
        LookupCase{"product differs", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R1, M1P + 1, 0, 0}, -1},
        LookupCase{"ECO differs", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R1, M1P, 1, 0}, -1},
        LookupCase{"customer differs", {QX_CHIP_MODEL_M1, QX_CHIP_REV_R1, M1P, 0, 7}, -1},
        LookupCase{"unknown model", {0x1234, 0x5000, 0, 0, 0}, -1},
        LookupCase{"2D core", {QX_CHIP_MODEL_M2, QX_CHIP_REV_R5, 0x00005200, 0, 0}, 1},
        LookupCase{"version 0 family", {0x9400, 0x0003, 0x03094000, 0, 0}, 26},
        LookupCase{"V9 0x9111 is not 0x9100", {0x9000, 0x9111, 0x03090000, 0, 0}, 24},
        LookupCase{"V9 0x9105 is 0x9100", {0x9000, 0x9105, 0x03090000, 0, 0}, 23}));

// Catches a row that can never be returned because another row takes its keys. For example, if row
// 13 carried revision 0x6221 itself, the exact row 14 would win and row 13 would fail here.
TEST(ChipFeatureTable, EveryRowIsFoundByItsOwnKeys) {
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    for (int i = 0; i < QX_CHIP_FEATURE_ROW_COUNT; ++i) {
        const qxsCHIP_FEATURE_RECORD &r = t[i];
        EXPECT_EQ(rowIndex(findChipFeatureRecord(r.chipModel, r.chipRevision, r.productId, r.ecoId,
                                                 r.customerId)),
                  i)
            << "row " << i << " is shadowed";
        ASSERT_NE(r.name, nullptr) << "row " << i;
        EXPECT_LE(r.variant, 9u) << "row " << i;
    }
}

TEST(ChipFeatureTable, EveryFlagBitIsSetInSomeRowAndClearInAnother) {
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    for (unsigned bit = 0; bit < QX_CHIP_FLAG_BIT_COUNT; ++bit) {
        int set = 0;
        // The sum is a row count only because qxChipFlag returns exactly 0 or 1.
        for (int i = 0; i < QX_CHIP_FEATURE_ROW_COUNT; ++i)
            set += qxChipFlag(&t[i], bit);
        EXPECT_GT(set, 0) << "flag word " << bit / 32 << " bit " << bit % 32 << " never set";
        EXPECT_LT(set, QX_CHIP_FEATURE_ROW_COUNT)
            << "flag word " << bit / 32 << " bit " << bit % 32 << " never clear";
    }
}

TEST(ChipFeatureTable, BitNamingsAgree) {
    // Bit m of the 64-bit word at byte b is bit m mod 32 of flag word
    // (b - 508) / 4 + m / 32, and bit m % 8 of byte b + m / 8.
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    for (int i = 0; i < QX_CHIP_FEATURE_ROW_COUNT; ++i) {
        // Steps by 4, not 8, so 64-bit words starting on an odd flag word are covered too. The
        // last start is 608, whose word ends exactly at 616.
        for (unsigned b = 508; b + 8 <= 616; b += 4) {
            const uint64_t v = qxChipU64(&t[i], b);
            for (unsigned m = 0; m < 64; ++m) {
                const int expect = static_cast<int>((v >> m) & 1u);
                // Worked example: b = 572 and m = 49 give flag word 16 + 1 = 17, bit 17, and also
                // byte 572 + 6 = 578, bit 1. The byte form relies on little-endian storage.
                ASSERT_EQ(qxChipFlag(&t[i], QX_CHIP_BIT_B(b, m)), expect);
                ASSERT_EQ(qxChipFlag(&t[i], QX_CHIP_BIT_W((b - 508) / 4 + m / 32, m % 32)), expect);
                ASSERT_EQ(qxChipFlag(&t[i], QX_CHIP_BIT_B(b + m / 8, m % 8)), expect);
            }
        }
    }
}

TEST(ChipFeatureTable, ReadsPastTheRowOrOnNullGiveZero) {
    // The last words of this row are all ones, so a zero below must come from the bounds check and
    // not from the data.
    const qxsCHIP_FEATURE_RECORD *r = &qxChipFeatureTable()[25]; // every NN bit set
    EXPECT_EQ(qxChipU32(r, 612), 0xFFFFFFFFu);
    EXPECT_EQ(qxChipU32(r, 613), 0u);
    EXPECT_EQ(qxChipU64(r, 608), ~0ull);
    // Bytes 612 to 615 are still inside the row, but a read that only partly fits gives 0 as a
    // whole, not its valid half.
    EXPECT_EQ(qxChipU64(r, 612), 0u);
    EXPECT_EQ(qxChipU32(nullptr, 0), 0u);
    EXPECT_EQ(qxChipU64(nullptr, 0), 0u);
    EXPECT_EQ(qxChipFlag(nullptr, 0), 0);
    EXPECT_EQ(qxChipFlag(r, QX_CHIP_FLAG_BIT_COUNT), 0);
    EXPECT_EQ(qxChipFlag(r, QX_CHIP_FLAG_BIT_COUNT - 1), 1);
}

// Plausibility of the rows as the graphics driver reads them.
TEST(ChipFeatureTable, VulkanClassRowsAreConsistent) {
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    int vulkanRows = 0, otherRows = 0;
    for (int i = 0; i < QX_CHIP_FEATURE_ROW_COUNT; ++i) {
        const qxsCHIP_FEATURE_RECORD *r = &t[i];
        // Either flag selects the row, so one with VARNO5 but without ES31_CLASS still gets in and
        // fails the implication checked at the end of the loop.
        const bool vk = qxChipFlag(r, HW_FEATURE_VARNO5) || qxChipFlag(r, HW_FEATURE_ES31_CLASS);
        if (!vk) {
            ++otherRows;
            continue;
        }
        ++vulkanRows;
        SCOPED_TRACE(i);
        // Vulkan minimums that come straight from the row.
        EXPECT_GE(r->caps[qxvCAP_VERTEX_STREAMS], 16u);    // maxVertexInputBindings
        // A varying counts as four components, so 16 varyings just reach 64.
        EXPECT_GE(4 * r->caps[qxvCAP_VARYINGS], 64u);      // maxFragmentInputComponents
        EXPECT_TRUE(qxChipFlag(r, HW_FEATURE_TEXTURE_8K)); // 4096 minimum
        EXPECT_NE(r->caps[qxvCAP_CORE_MASK], 0u);
        // The positive and negative flags may both be clear, but never both set.
        EXPECT_FALSE(qxChipFlag(r, HW_FEATURE_ASTC) && qxChipFlag(r, HW_FEATURE_NO_ASTC));
        EXPECT_FALSE(qxChipFlag(r, HW_FEATURE_ANISOTROPIC) &&
                     qxChipFlag(r, HW_FEATURE_NO_ANISOTROPIC));
        if (qxChipFlag(r, HW_FEATURE_VARNO5)) {
            EXPECT_TRUE(qxChipFlag(r, HW_FEATURE_ES31_CLASS));
        }
    }
    // Guards against the loop passing only because hardly any row fell into one of the classes.
    EXPECT_GE(vulkanRows, 3);
    EXPECT_GE(otherRows, 3);
}

// The NN engine figures as the NPU libraries read them, by byte offset.
TEST(ChipFeatureTable, NnRowsArePlausible) {
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    int pre9 = 0, v9 = 0;
    for (int i = 0; i < QX_CHIP_FEATURE_ROW_COUNT; ++i) {
        const qxsCHIP_FEATURE_RECORD *r = &t[i];
        // Zero total cores marks a row without NN figures, which the plausibility checks skip.
        const uint32_t total = qxChipU32(r, 56);
        if (total == 0)
            continue;
        SCOPED_TRACE(i);
        // A row with revision 0 is classed by its model, so model 0x9400 with revision 0 counts as
        // ninth generation, while revision 0x8002 does not.
        const bool ninth =
            r->chipRevision >= 0x9000 || (r->chipRevision == 0 && r->chipModel >= 0x9000);
        (ninth ? v9 : pre9)++;
        EXPECT_GE(total, qxChipU32(r, 212));             // cluster cores within the total
        EXPECT_GE(qxChipU32(r, 212), qxChipU32(r, 220)); // int8 cores within the cores
        const uint32_t icn = qxChipU32(r, 464);
        // Zero is a legal value here, as in row 19, and would make the modulo undefined. Row 25
        // passes with 16 % 2 = 0.
        if (icn != 0) {
            EXPECT_EQ(total % icn, 0u);
        }
        EXPECT_GT(qxChipU32(r, 260), 0u);                // KIP-SRAM bytes
        EXPECT_GT(qxChipU32(r, 300), 0u);                // tensor processors
        EXPECT_GE(qxChipU32(r, 372), 16u);               // AXI bus width
        EXPECT_GE(qxChipU32(r, 400), 64u);               // DDR burst
        EXPECT_LE(qxChipU32(r, 404), qxChipU32(r, 400)); // minimum AXI burst
        EXPECT_GE(qxChipU32(r, 348), qxChipU32(r, 352)); // physical vs equivalent KIP width
        if (ninth) {
            EXPECT_TRUE(qxChipFlag(r, QX_CHIP_BIT_B(572, 49))); // FP32 data
        }
    }
    EXPECT_GE(pre9, 3);
    EXPECT_GE(v9, 4);
    // The version thresholds 0x9100, 0x9111 and 0x9200 each have a row.
    std::set<uint32_t> versions;
    // Collects revisions from all rows, including those skipped above. Being a set, it reports 1
    // however many rows share a revision.
    for (int i = 0; i < QX_CHIP_FEATURE_ROW_COUNT; ++i)
        versions.insert(t[i].chipRevision);
    for (uint32_t v : {0x9000u, 0x9100u, 0x9111u, 0x9200u, 0u})
        EXPECT_EQ(versions.count(v), 1u) << v;
}

// Bytes that other libraries read at fixed offsets: a change of these values
// changes the behaviour of the driver and the NPU models on that chip.
struct GoldenByte {
    int row;
    // A byte offset into the row, although the value compared is the whole 32-bit word starting
    // there. Offset 172, for instance, is caps[34].
    unsigned offset;
    uint32_t value;
};

TEST(ChipFeatureTable, GoldenBytes) {
    const GoldenByte golden[] = {
        {13, 0, QX_CHIP_MODEL_M1},
        {13, 4, QX_CHIP_REV_R1},
        {13, 8, 0x00080000},
        {13, 44, 8},       // shader cores
        {13, 56, 2},       // NN cores total
        {13, 144, 16},     // vertex streams
        {13, 148, 16},     // varyings
        {13, 172, 0x3},    // core mask
        {13, 212, 2},      // NN cores
        {13, 260, 0x8000}, // KIP-SRAM
        {14, 32, 1},       // exact
        {25, 0, 0x9000},
        {25, 4, 0x9200},
        {25, 56, 16},
        {25, 212, 8},
        {25, 464, 2},
        {25, 304, 0x400000},
        {25, 372, 64},
        {25, 400, 256},
        {19, 4, 0x8002},
        {19, 56, 4},
        {19, 464, 0},
        {2, 52, 160}, // ES2 constants
    };
    const qxsCHIP_FEATURE_RECORD *t = qxChipFeatureTable();
    for (const GoldenByte &g : golden)
        EXPECT_EQ(qxChipU32(&t[g.row], g.offset), g.value)
            << "row " << g.row << " byte " << g.offset;
    EXPECT_STREQ(t[14].name, "m1-r1-mf");
    EXPECT_STREQ(t[13].name, "");
}

} // namespace
