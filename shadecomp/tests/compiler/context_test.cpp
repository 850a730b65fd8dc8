// Compiler context: CRC-32, string interning, pools and hooks, the log with
// its reports and the 100-error cap, dumps, the hash table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler_fixture.h"

namespace {

TEST(Crc32, MatchesZlibOnRandomBuffers) {
    std::mt19937 rng(20261214);
    const size_t sizes[] = {1, 2, 3, 7, 64, 255, 1000, 4096, 65537};
    for (size_t size : sizes) {
        std::vector<char> data(size);
        for (auto &c : data)
            c = static_cast<char>(rng());
        uLong expected =
            crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(size));
        EXPECT_EQ(qxEvaluateCRC32ForShaderString(data.data(), static_cast<uint32_t>(size)),
                  expected)
            << size;
    }
}

TEST(Crc32, CheckValueAndEmpty) {
    EXPECT_EQ(qxEvaluateCRC32ForShaderString("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(qxEvaluateCRC32ForShaderString("123456789", 0), 0u);
    EXPECT_EQ(qxEvaluateCRC32ForShaderString(nullptr, 5), 0u);
    // Only the first length bytes count.
    EXPECT_EQ(qxEvaluateCRC32ForShaderString("123456789xyz", 9), 0xCBF43926u);
}

TEST(HashString, ThirtyOneTimesPlusByte) {
    struct Case {
        const char *text;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 31 + 98},
        {"\xff", 255}, // bytes are unsigned
        {"gl_Position", 0},
    };
    uint32_t h = 0;
    for (const char *p = "gl_Position"; *p; ++p)
        h = h * 31u + static_cast<unsigned char>(*p);
    cases[4].hash = h;
    for (const auto &c : cases)
        EXPECT_EQ(slHashString(c.text), c.hash) << c.text;
}

TEST(Interning, OnePointerPerText) {
    BareCompiler c;
    const char *texts[] = {"gl_Position", "main", "", "a", "gl_FragColor", "main2"};
    std::vector<const char *> first;
    for (const char *t : texts) {
        const char *p = nullptr;
        ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), t, &p), 0);
        EXPECT_STREQ(p, t);
        EXPECT_NE(p, t); // a pooled copy
        first.push_back(p);
    }
    for (size_t i = 0; i < first.size(); ++i) {
        std::string copy = texts[i]; // another buffer with the same text
        const char *p = nullptr;
        ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), copy.c_str(), &p), 0);
        EXPECT_EQ(p, first[i]) << texts[i];
    }
}

TEST(Interning, TextsWithEqualCrcStayApart) {
    // A known CRC-32 collision, checked with zlib first.
    const char a[] = "plumless";
    const char b[] = "buckeroo";
    ASSERT_EQ(crc32(0, reinterpret_cast<const Bytef *>(a), 8),
              crc32(0, reinterpret_cast<const Bytef *>(b), 8));
    for (int general = 0; general < 2; ++general) {
        BareCompiler c;
        c->loadingGeneralBuiltIns = general;
        const char *pa = nullptr;
        const char *pb = nullptr;
        ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), a, &pa), 0);
        ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), b, &pb), 0);
        EXPECT_STREQ(pa, a);
        EXPECT_STREQ(pb, b);
        EXPECT_NE(pa, pb);
    }
}

TEST(Interning, GeneralStringsOutliveCompilesAndPrivateOnesDoNot) {
    BareCompiler c;
    c->loadingGeneralBuiltIns = 1;
    const char *general = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "gl_Position", &general), 0);
    c->loadingGeneralBuiltIns = 0;

    const char *again = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "gl_Position", &again), 0);
    EXPECT_EQ(again, general); // a compile sees the general strings

    const char *local = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "myVar", &local), 0);
    // The general part never sees per-compile strings.
    c->loadingGeneralBuiltIns = 1;
    const char *generalCopy = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "myVar", &generalCopy), 0);
    EXPECT_NE(generalCopy, local);
    c->loadingGeneralBuiltIns = 0;

    int64_t blocks = kal_testctl_live_blocks();
    c.EndCompile();
    EXPECT_EQ(kal_testctl_live_blocks(), blocks - 1); // the per-compile "myVar"
    const char *next = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "gl_Position", &next), 0);
    EXPECT_EQ(next, general);
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "myVar", &next), 0);
    EXPECT_EQ(next, generalCopy);
}

TEST(Interning, AllocationFailureIsFatal) {
    kal_testctl_reset();
    BareCompiler c;
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    const char *p = reinterpret_cast<const char *>(0x1);
    EXPECT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "x", &p), qxSTATUS_OUT_OF_MEMORY);
    EXPECT_EQ(p, reinterpret_cast<const char *>(0x1));
    EXPECT_EQ(c->errorCount, slvMAX_ERRORS);
    EXPECT_STREQ(c.Log(), "fatal error : not enough memory\n");
}

TEST(Reports, FormatOfEachKind) {
    struct Case {
        uint32_t line, string, type;
        const char *text;
        uint16_t errors, warnings;
    } cases[] = {
        {12, 0, slvREPORT_ERROR, "(12:0) : error : bad 7\n", 1, 0},
        {3, 2, slvREPORT_WARN, "(3:2) : warning : bad 7\n", 0, 1},
        {0, 5, slvREPORT_ERROR, "error : bad 7\n", 1, 0},
        {1, 1, slvREPORT_INTERNAL_ERROR, "(1:1) : internal error : bad 7\n", 1, 0},
        {4, 0, slvREPORT_FATAL_ERROR, "(4:0) : fatal error : bad 7\n", 100, 0},
        {4, 0, 9, "(4:0) : bad 7\n", 0, 0},
    };
    for (const auto &k : cases) {
        BareCompiler c;
        EXPECT_EQ(sloCOMPILER_Report(c.get(), k.line, k.string, k.type, "bad %d", 7), 0);
        EXPECT_STREQ(c.Log(), k.text);
        EXPECT_EQ(c->errorCount, k.errors);
        EXPECT_EQ(c->warnCount, k.warnings);
        EXPECT_EQ(sloCOMPILER_CheckErrorLog(c.get()) != 0, k.errors != 0);
    }
}

TEST(Reports, HundredErrorCap) {
    BareCompiler c;
    for (int i = 1; i <= 101; ++i)
        sloCOMPILER_Report(c.get(), static_cast<uint32_t>(i), 0, slvREPORT_ERROR, "e%d", i);
    EXPECT_EQ(c->errorCount, 100);
    std::string log = c.Log();
    EXPECT_NE(log.find("(100:0) : error : e100\n"), std::string::npos);
    EXPECT_EQ(log.find("e101"), std::string::npos);
    // Internal and fatal errors are dropped too; warnings are still logged.
    sloCOMPILER_Report(c.get(), 0, 0, slvREPORT_INTERNAL_ERROR, "internal");
    sloCOMPILER_Report(c.get(), 0, 0, slvREPORT_FATAL_ERROR, "fatal");
    sloCOMPILER_Report(c.get(), 7, 1, slvREPORT_WARN, "still here");
    log = c.Log();
    EXPECT_EQ(log.find("internal"), std::string::npos);
    EXPECT_EQ(log.find("fatal"), std::string::npos);
    EXPECT_NE(log.find("(7:1) : warning : still here\n"), std::string::npos);
    EXPECT_EQ(c->errorCount, 100);
    EXPECT_EQ(c->warnCount, 1);
}

TEST(Reports, FatalErrorStopsLaterErrors) {
    BareCompiler c;
    sloCOMPILER_Report(c.get(), 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
    sloCOMPILER_Report(c.get(), 2, 0, slvREPORT_ERROR, "later");
    EXPECT_STREQ(c.Log(), "fatal error : not enough memory\n");
}

TEST(Reports, SlReportUsesTheCurrentCompiler) {
    BareCompiler c;
    sloCOMPILER_MakeCurrent(c.get(), 0, nullptr); // no preprocessor: current all the same
    ASSERT_EQ(sloCOMPILER_GetCurrent(), c.get());
    EXPECT_EQ(slReport(5, 1, slvREPORT_ERROR, "syntax error"), 0);
    EXPECT_STREQ(c.Log(), "(5:1) : error : syntax error\n");
}

TEST(Log, GrowsAndKeepsEarlierText) {
    BareCompiler c;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        std::string line =
            "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 17), '.') + "\n";
        ASSERT_EQ(sloCOMPILER_AddLog(c.get(), line.c_str()), 0);
        expected += line;
        ASSERT_GE(c->logBufferSize, expected.size() + 1);
    }
    EXPECT_EQ(std::string(c.Log()), expected);
    // The first growth leaves 1024 bytes beyond the need.
    BareCompiler d;
    ASSERT_EQ(sloCOMPILER_AddLog(d.get(), "abc"), 0);
    EXPECT_EQ(d->logBufferSize, 4u + 1024u);
    // A failed growth keeps the log as it was.
    std::string big(3000, 'x');
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(sloCOMPILER_AddLog(d.get(), big.c_str()), qxSTATUS_OUT_OF_MEMORY);
    EXPECT_STREQ(d.Log(), "abc");
}

TEST(Log, LongLineIsCutAtTheScratchBuffer) {
    BareCompiler c;
    std::string big(40000, 'y');
    ASSERT_EQ(sloCOMPILER_OutputLog(c.get(), "%s", big.c_str()), 0);
    EXPECT_EQ(std::strlen(c.Log()), static_cast<size_t>(slvLOG_LINE_LIMIT - 1));
}

TEST(Dumps, MaskAndIndentation) {
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    BareCompiler c;
    c->dumpFlags = 0xEFFF;
    EXPECT_EQ(sloCOMPILER_Dump(c.get(), slvDUMP_CODE_GENERATOR, "hidden"), 0);
    EXPECT_EQ(kal_testctl_printed_count(), 0u);
    sloCOMPILER_Dump(c.get(), slvDUMP_IR, "top %d", 1);
    sloCOMPILER_IncrDumpOffset(c.get());
    sloCOMPILER_IncrDumpOffset(c.get());
    sloCOMPILER_Dump(c.get(), slvDUMP_PARSER | slvDUMP_CODE_GENERATOR, "deep");
    sloCOMPILER_DecrDumpOffset(c.get());
    sloCOMPILER_DecrDumpOffset(c.get());
    char *text = kal_testctl_printed_text();
    EXPECT_STREQ(text, "top 1\n{\n    {\n        deep\n    }\n}\n");
    free(text);
    EXPECT_STREQ(c.Log(), ""); // dumps never go into the log
}

TEST(Pools, AllocateFreeAndEmpty) {
    BareCompiler c;
    int64_t blocks = kal_testctl_live_blocks();
    void *a = nullptr;
    void *b = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 100, &a), 0);
    c->loadingGeneralBuiltIns = 1;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 10, &b), 0);
    c->loadingGeneralBuiltIns = 0;
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + 2);
    ASSERT_EQ(sloCOMPILER_Free(c.get(), a), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + 1);
    c.EndCompile();
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + 1); // the general block stays
    sloCOMPILER_EmptyMemoryPool(c.get(), 1);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);

    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    void *kept = reinterpret_cast<void *>(0x10);
    EXPECT_EQ(sloCOMPILER_Allocate(c.get(), 8, &kept), qxSTATUS_OUT_OF_MEMORY);
    EXPECT_EQ(kept, reinterpret_cast<void *>(0x10));
    EXPECT_STREQ(c.Log(), "fatal error : not enough memory\n");
}

// By default blocks are carved from shared chunks: many blocks, one
// allocation; the last block freed goes back to its chunk, a chunk left
// empty goes back to the library, and a large block has its own.
TEST(Pools, ChunksServeManyBlocks) {
    BareCompiler c;
    slSetPoolBlockPerAllocation(0);
    // AddressSanitizer builds keep one allocation per block.
    const bool chunks = slPoolBlockPerAllocation() == 0;
    const int64_t blocks = kal_testctl_live_blocks();
    std::vector<void *> small;
    for (int i = 0; i < 64; ++i) {
        void *p = nullptr;
        ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 24, &p), 0);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16u, 0u);
        std::memset(p, 0xA5, 24);
        small.push_back(p);
    }
    const int64_t held = chunks ? 1 : 64;
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + held);
    if (chunks) {
        for (size_t i = 1; i < small.size(); ++i) // apart, in order, none overlapping
            EXPECT_GE(static_cast<char *>(small[i]) - static_cast<char *>(small[i - 1]), 24);
    }

    // A temporary block freed right away gives its room back.
    void *temp = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 40, &temp), 0);
    ASSERT_EQ(sloCOMPILER_Free(c.get(), temp), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + held);
    void *again = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 40, &again), 0);
    if (chunks) {
        EXPECT_EQ(again, temp);
    }

    void *large = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 64 * 1024, &large), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + held + (chunks ? 1 : 2));
    std::memset(large, 0, 64 * 1024);
    ASSERT_EQ(sloCOMPILER_Free(c.get(), large), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + held + (chunks ? 0 : 1));

    c.EndCompile();
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);

    // A chunk that cannot be had is a fatal out-of-memory report.
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    void *kept = reinterpret_cast<void *>(0x10);
    EXPECT_EQ(sloCOMPILER_Allocate(c.get(), 8, &kept), qxSTATUS_OUT_OF_MEMORY);
    EXPECT_EQ(kept, reinterpret_cast<void *>(0x10));
    EXPECT_STREQ(c.Log(), "fatal error : not enough memory\n");
}

// A per-compile block freed in the middle of its chunk serves a later request
// of its size, or of up to half its size, and no smaller one; general blocks
// are never handed to the compile, and an ended compile forgets its freed
// blocks.
TEST(Pools, FreedBlocksServeRequestsOfTheirSize) {
    BareCompiler c;
    slSetPoolBlockPerAllocation(0);
    if (slPoolBlockPerAllocation() != 0)
        GTEST_SKIP() << "AddressSanitizer builds give every block back to the library";
    void *a = nullptr, *b = nullptr, *after = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 100, &a), 0);
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 200, &b), 0);
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 8, &after), 0); // a and b are not last
    ASSERT_EQ(sloCOMPILER_Free(c.get(), a), 0);
    ASSERT_EQ(sloCOMPILER_Free(c.get(), b), 0);

    void *other = nullptr, *same = nullptr, *larger = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 24, &other), 0); // far smaller: fresh room
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 97, &same), 0); // rounds to a's size
    EXPECT_EQ(same, a);
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 120, &larger), 0); // b is less than twice as big
    EXPECT_EQ(larger, b);
    std::memset(same, 0x5A, 97); // the reused blocks are whole and apart from their neighbours
    std::memset(larger, 0x3C, 120);
    EXPECT_EQ(static_cast<unsigned char *>(same)[96], 0x5A);
    EXPECT_EQ(static_cast<unsigned char *>(larger)[0], 0x3C);
    // b goes back to the list of its own size when it is freed again.
    ASSERT_EQ(sloCOMPILER_Free(c.get(), larger), 0);
    void *sameB = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 200, &sameB), 0);
    EXPECT_EQ(sameB, b);

    // A general block freed during a compile stays out of the compile's reach.
    c->loadingGeneralBuiltIns = 1;
    void *general = nullptr, *generalAfter = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 64, &general), 0);
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 8, &generalAfter), 0);
    c->loadingGeneralBuiltIns = 0;
    ASSERT_EQ(sloCOMPILER_Free(c.get(), general), 0);
    void *private64 = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 64, &private64), 0);
    EXPECT_NE(private64, general);

    // After the compile a freed block of the old pool is not handed out.
    void *last = nullptr, *tail = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 300, &last), 0);
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 8, &tail), 0);
    ASSERT_EQ(sloCOMPILER_Free(c.get(), last), 0);
    c.EndCompile();
    const int64_t blocks = kal_testctl_live_blocks();
    void *fresh = nullptr;
    ASSERT_EQ(sloCOMPILER_Allocate(c.get(), 300, &fresh), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + 1); // a new chunk, not the freed one
    std::memset(fresh, 0, 300);
}

// Static table texts are interned once into the general pool and found by
// address afterwards; a text the compile interned already keeps its string,
// because symbols are compared by address.
TEST(Pools, StaticTextsAreInternedOnceAndShareTheirString) {
    BareCompiler c;
    static const char kRow[] = "gl_StaticRowName";
    const char *first = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocateStaticPoolString(c.get(), kRow, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, kRow);
    EXPECT_STREQ(first, kRow);
    const char *same = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "gl_StaticRowName", &same), 0);
    EXPECT_EQ(same, first);
    c.EndCompile(); // the per-compile pool goes; the general copy stays
    const char *again = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocateStaticPoolString(c.get(), kRow, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_STREQ(again, "gl_StaticRowName");

    const char *privateCopy = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(c.get(), "userName", &privateCopy), 0);
    static const char kUser[] = "userName";
    const char *shared = nullptr;
    ASSERT_EQ(sloCOMPILER_AllocateStaticPoolString(c.get(), kUser, &shared), 0);
    EXPECT_EQ(shared, privateCopy);

    // Many texts: the cache grows and every one is still found.
    static char texts[600][16];
    std::vector<const char *> pooled(600);
    for (int i = 0; i < 600; ++i) {
        std::snprintf(texts[i], sizeof texts[i], "t%d", i);
        ASSERT_EQ(sloCOMPILER_AllocateStaticPoolString(c.get(), texts[i], &pooled[i]), 0);
    }
    c.EndCompile();
    for (int i = 0; i < 600; ++i) {
        const char *p = nullptr;
        ASSERT_EQ(sloCOMPILER_AllocateStaticPoolString(c.get(), texts[i], &p), 0);
        EXPECT_EQ(p, pooled[i]) << i;
        EXPECT_STREQ(p, texts[i]);
    }
}

TEST(Pools, ScannerHooks) {
    BareCompiler c;
    sloCOMPILER_MakeCurrent(c.get(), 0, nullptr); // no preprocessor: current all the same
    ASSERT_EQ(sloCOMPILER_GetCurrent(), c.get());
    char *p = static_cast<char *>(slMalloc(16));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789abcdef", 16);
    char *smaller = static_cast<char *>(slRealloc(p, 4));
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(std::memcmp(smaller, "0123", 4), 0);
    char *larger = static_cast<char *>(slRealloc(smaller, 64));
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(std::memcmp(larger, "0123", 4), 0);
    EXPECT_EQ(slFree(larger), 0);
    EXPECT_EQ(slFree(nullptr), 0);
    char *fresh = static_cast<char *>(slRealloc(nullptr, 8));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(slFree(fresh), 0);

    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    char *keep = static_cast<char *>(slMalloc(8));
    ASSERT_EQ(keep, nullptr);
    EXPECT_EQ(c->errorCount, slvMAX_ERRORS);
}

TEST(HashTable, SetGetAndEdgeCases) {
    kal_testctl_reset();
    int64_t blocks = kal_testctl_live_blocks();
    auto hash = [](const void *key) -> uint32_t {
        return slHashString(static_cast<const char *>(key));
    };
    auto same = [](const void *a, const void *b) -> int {
        return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    };
    slsHTBL untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    slsHTBL copy = untouched;
    EXPECT_EQ(slsHTBL_Initialize(&untouched, hash, same, 0), 0);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);

    slsHTBL *table = nullptr;
    ASSERT_EQ(slsHTBL_Create(hash, same, 7, &table), 0);
    ASSERT_NE(table, nullptr);
    int one = 1, two = 2, three = 3;
    ASSERT_EQ(slsHTBL_Set(table, "a", &one), 0);
    ASSERT_EQ(slsHTBL_Set(table, "b", &two), 0);
    slsHTBL_ENTRY *entry = nullptr;
    ASSERT_TRUE(slsHTBL_Get(table, "a", &entry));
    EXPECT_EQ(entry->value, &one);
    EXPECT_FALSE(slsHTBL_Get(table, "zz", &entry));
    EXPECT_FALSE(slsHTBL_Get(table, "a", nullptr));
    ASSERT_EQ(slsHTBL_Set(table, "a", &three), 0); // a later entry hides the earlier one
    ASSERT_TRUE(slsHTBL_Get(table, "a", &entry));
    EXPECT_EQ(entry->value, &three);
    EXPECT_EQ(slsHTBL_Destroy(table), 0);
    EXPECT_EQ(slsHTBL_Destroy(nullptr), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
}

} // namespace
