// EBML primitives and the read cache over the host's callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "ebml_writer.h"
#include "mkv_internal.h"
#include "test_host.h"

// The length argument works both ways: it passes in the bytes available and comes back as the
// bytes used, with 0 for input that cannot be decoded. The marker bit is not part of the value, so
// 40 02 decodes to 2.
TEST(EbmlPrimitives, VariableLengthIntegers) {
    struct Case {
        Bytes data;
        int avail;
        uint64_t value;
        int length;
    } cases[] = {
        {{0x81}, 1, 1, 1},
        {{0x40, 0x02}, 2, 2, 2},
        {{0x1A, 0x45, 0xDF, 0xA3}, 4, 0x0A45DFA3, 4},
        {{0x01, 1, 2, 3, 4, 5, 6, 7}, 8, 0x01020304050607, 8},
        {{0x00, 0x81}, 2, 0, 0}, // zero first byte
        {{0x40}, 1, 0, 0},       // length 2 with one byte available
    };
    for (const Case &c : cases) {
        int len = c.avail;
        EXPECT_EQ(read_vint_val_size(c.data.data(), &len), c.value);
        EXPECT_EQ(len, c.length);
    }
    int len = 1;
    const uint8_t b80 = 0x80, bbf = 0xBF;
    // Signed values are stored with a bias, which is 63 for one byte: 0x80 holds 0 and gives -63,
    // 0xBF holds 63 and gives 0.
    EXPECT_EQ(read_svint_val_size(&b80, &len), -63);
    EXPECT_EQ(len, 1);
    len = 1;
    EXPECT_EQ(read_svint_val_size(&bbf, &len), 0);
    EXPECT_EQ(leading_zeros_byte(0), 8);
    EXPECT_EQ(leading_zeros_byte(0x01), 7);
    EXPECT_EQ(leading_zeros_byte(0x1FF), 0);
    const uint8_t two[2] = {0x40, 0x05};
    EXPECT_EQ(read_vint_value(two, 2), 5u);
    // Lengths outside 1 to 8 must give 0 before any byte is read; the array has only two.
    EXPECT_EQ(read_vint_value(two, 0), 0u);
    EXPECT_EQ(read_vint_value(two, 9), 0u);
}

TEST(EbmlPrimitives, ValuesAndFloats) {
    const uint8_t d[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(read_uint_value(d, 1), 1u);
    EXPECT_EQ(read_uint_value(d, 8), 0x0102030405060708ull);
    EXPECT_EQ(read_uint_value(d, 9), 0u);
    EXPECT_EQ(read_uint_value(d, 0), 0u);
    Bytes f = f4(0x4489, 12.5f);
    // The offset 3 skips the two ID bytes and the one size byte that f4 and f8 write before the
    // number.
    EXPECT_EQ(read_float_value(f.data() + 3, 4), 12.5);
    Bytes g = f8(0x4489, -3.25);
    EXPECT_EQ(read_float_value(g.data() + 3, 8), -3.25);
    // A float element is four or eight bytes long; a width of 2 yields 0.0 and not a partial
    // value.
    EXPECT_EQ(read_float_value(g.data() + 3, 2), 0.0);
}

TEST(EbmlPrimitives, ElementHeaders) {
    ebml_info e;
    Bytes seg = {0x18, 0x53, 0x80, 0x67, 0x84, 0, 0, 0, 0};
    // The result covers header and payload: four ID bytes, one size byte and four payload bytes
    // make 9. The ID keeps its marker bits, while the size loses them (0x84 is 4).
    EXPECT_EQ(read_one_ebml_info(seg.data(), seg.size(), &e), 9u);
    EXPECT_EQ(e.id, 0x18538067u);
    EXPECT_EQ(e.size, 4u);
    EXPECT_EQ(e.header_length, 5u);
    EXPECT_EQ(e.data, seg.data() + 5);

    // All-ones size fields mean unknown size at every length, so the one-byte and the eight-byte
    // form must both map to the same large value.
    Bytes unknown = {0xA3, 0xFF};
    read_one_ebml_info(unknown.data(), unknown.size(), &e);
    EXPECT_EQ(e.size, 0x7FFFFFFFFFFFFFFFull);
    Bytes unknown8 = {0xA3, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    read_one_ebml_info(unknown8.data(), unknown8.size(), &e);
    EXPECT_EQ(e.size, 0x7FFFFFFFFFFFFFFFull);

    struct Bad {
        // In order: an ID cut short, a size starting with a zero byte, a missing size, a two-byte
        // size with one byte present, and no input at all.
        Bytes data;
    } bad[] = {{{0x1A, 0x45}}, {{0xA3, 0x00}}, {{0xA3}}, {{0xA3, 0x40}}, {{}}};
    for (const Bad &b : bad)
        EXPECT_EQ(read_one_ebml_info(b.data.data(), b.data.size(), &e), 0u);
}

namespace {

// A stream over an in-memory host file. With unknown set, the size is announced as 0, which puts
// the stream in direct mode without the page cache.
struct StreamFixture {
    TestHost host;
    mkv_stream s{};
    explicit StreamFixture(size_t size, bool unknown = false) {
        host.file.resize(size);
        // Multiples of 7 alone repeat every 256 bytes and would make all 32768-byte pages
        // identical. The i >> 8 term makes bytes one page apart differ by 128, so data from a
        // neighbouring page shows; the pattern repeats after 65536 bytes.
        for (size_t i = 0; i < size; i++)
            host.file[i] = (uint8_t)(i * 7 + (i >> 8));
        host.unknown_size = unknown;
        mkv_stream_source src{&host,          unknown ? 0 : (uint64_t)size,
                              &host,          host.mops.Malloc,
                              host.mops.Free, host.fops.Seek,
                              host.fops.Read, host.fops.Close};
        EXPECT_EQ(init_stream_buffer(&s, &src, 8192, 24), 0);
    }
    ~StreamFixture() {
        // The host's Malloc and Free take no context, so the current host must be set before the
        // stream frees its memory. It matters when a test holds two fixtures at once.
        TestHost::current = &host;
        deinit_stream_buffer(&s);
    }
};

} // namespace

// Valid page counts are 1 to 128, tested on both sides of each limit, and a page size of 0 is
// refused too.
TEST(StreamCache, CreateRejectsBadPageCounts) {
    StreamFixture f(100);
    EXPECT_EQ(create_stream_cache(0, 32768, &f.s), nullptr);
    EXPECT_EQ(create_stream_cache(129, 32768, &f.s), nullptr);
    EXPECT_EQ(create_stream_cache(4, 0, &f.s), nullptr);
    stream_cache *c = create_stream_cache(128, 512, &f.s);
    ASSERT_NE(c, nullptr);
    destory_stream_cache(c, &f.s);
}

TEST(StreamCache, EndOfFile) {
    StreamFixture f(100000);
    // Seeking exactly to the end returns 0 and not the position, yet the stream does move there,
    // as the end-of-file check shows.
    EXPECT_EQ(seek_stream_buffer(&f.s, 100000, 0), 0);
    EXPECT_EQ(eof_stream_buffer(&f.s), 1u);
    uint8_t buf[64];
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 0u);

    EXPECT_EQ(seek_stream_buffer(&f.s, 100000 - 40, 0), 100000 - 40);
    EXPECT_EQ(eof_stream_buffer(&f.s), 0u);
    // A read that passes the end is shortened to the 40 bytes left and leaves the stream at end of
    // file; the next one returns 0.
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 40u);
    EXPECT_EQ(eof_stream_buffer(&f.s), 1u);
    EXPECT_EQ(std::memcmp(buf, f.host.file.data() + 100000 - 40, 40), 0);
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 0u);
}

TEST(StreamCache, PagesAreReplacedFirstLoadedFirst) {
    StreamFixture f(6 * 32768);
    uint8_t buf[100];
    // A read across a page boundary comes from two pages.
    seek_stream_buffer(&f.s, 32768 - 50, 0);
    ASSERT_EQ(read_stream_buffer(&f.s, buf, 100), 100u);
    EXPECT_EQ(std::memcmp(buf, f.host.file.data() + 32768 - 50, 100), 0);
    // The host is asked once per page touched, not once per read: 50 bytes come from page 0 and 50
    // from page 1.
    EXPECT_EQ(f.host.reads, 2);
    // Load pages 2 and 3, then use page 0 again (a hit) and load page 4:
    // page 0 was loaded first and is replaced although it was used last.
    for (uint64_t p : {2, 3, 0}) {
        seek_stream_buffer(&f.s, p * 32768, 0);
        read_stream_buffer(&f.s, buf, 10);
    }
    // Pages 2 and 3 add two host reads and the hit on page 0 adds none. Four pages are now cached,
    // which fills the cache, so page 4 has to replace one.
    EXPECT_EQ(f.host.reads, 4);
    seek_stream_buffer(&f.s, 4 * 32768, 0);
    read_stream_buffer(&f.s, buf, 10);
    EXPECT_EQ(f.host.reads, 5);
    seek_stream_buffer(&f.s, 1 * 32768, 0); // still cached
    read_stream_buffer(&f.s, buf, 10);
    EXPECT_EQ(f.host.reads, 5);
    seek_stream_buffer(&f.s, 0, 0); // replaced
    read_stream_buffer(&f.s, buf, 10);
    EXPECT_EQ(f.host.reads, 6);
    EXPECT_EQ(std::memcmp(buf, f.host.file.data(), 10), 0);
}

TEST(StreamCache, SequentialMegabyteCostsOneHostReadPerPage) {
    // One megabyte is 32 pages of 32768 bytes. Requests of 1000 bytes do not line up with the
    // pages, and the last one gets only 576, so the loop adds what was returned and not what was
    // asked.
    const size_t size = 1 << 20;
    StreamFixture f(size);
    std::vector<uint8_t> out(size);
    size_t got = 0;
    while (got < size) {
        uint32_t n = read_stream_buffer(&f.s, out.data() + got, 1000);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_EQ(out, f.host.file);
    EXPECT_EQ(f.host.reads, (int)(size / 32768));
    EXPECT_EQ(f.host.bytes_read, size);
}

TEST(StreamCache, ShortHostReadLeavesPageInvalid) {
    StreamFixture f(50000);
    f.host.file.resize(40000); // the host delivers less than it announced
    uint8_t buf[64];
    seek_stream_buffer(&f.s, 39990, 0);
    // Page 1 should hold 17232 bytes up to the announced 50000, but the host delivers 7232. The
    // whole page is then refused, even though bytes 39990 to 39999 did arrive.
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 0u);
    // The failure must not spread: page 0 still loads in full and serves reads.
    seek_stream_buffer(&f.s, 100, 0);
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 64u);
    EXPECT_EQ(std::memcmp(buf, f.host.file.data() + 100, 64), 0);
}

TEST(StreamCache, DirectModeGoesToTheHost) {
    StreamFixture f(10000, /*unknown=*/true);
    uint8_t buf[64];
    EXPECT_EQ(seek_stream_buffer(&f.s, 500, 0), 500);
    EXPECT_EQ(f.host.seeks, 1);
    // Seeking to the position the stream already has must not call the host again, so the count
    // stays at 1.
    EXPECT_EQ(seek_stream_buffer(&f.s, 500, 0), 500);
    EXPECT_EQ(f.host.seeks, 1);
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 64u);
    EXPECT_EQ(get_stream_position(&f.s), 564u);
    EXPECT_EQ(std::memcmp(buf, f.host.file.data() + 500, 64), 0);
    seek_stream_buffer(&f.s, 9990, 0);
    EXPECT_EQ(read_stream_buffer(&f.s, buf, 64), 10u);
    // Without a known size, a short read is not taken as the end: 10 of 64 bytes arrive and the
    // end-of-file flag stays 0.
    EXPECT_EQ(eof_stream_buffer(&f.s), 0u);
}

TEST(StreamCache, HeaderNeedsMinimumBytesUnlessAtEnd) {
    // A 4-byte element at the very end of the file is parsed ...
    Bytes tail = el(0xEC, Bytes(2, 0));
    StreamFixture f(0);
    f.host.file = tail;
    // The file is swapped in after the stream was set up with size 0. Stream and cache each keep
    // their own copy of the size, so both must be updated.
    f.s.file_size = f.s.cache->file_size = tail.size();
    ebml_info e;
    EXPECT_EQ(read_ebml_info_at(&f.s, 0, &e), 4u);
    // ... but in direct mode a host that delivers fewer than 24 bytes in the
    // middle of a stream gets the header refused.
    StreamFixture g(1000, true);
    g.host.file = tail;
    EXPECT_EQ(read_ebml_info_at(&g.s, 0, &e), 0u);
}

TEST(StreamCache, ScratchAndBlocks) {
    StreamFixture f(100);
    void *a = alloc_stream_buffer(&f.s, 100, MKV_ALLOC_SCRATCH);
    // There is one scratch buffer per stream. A smaller request gets the same memory back, so a
    // later scratch request can overwrite what an earlier caller still holds.
    EXPECT_EQ(alloc_stream_buffer(&f.s, 50, MKV_ALLOC_SCRATCH), a);
    std::memset(a, 7, 100);
    // Growing keeps the old contents, but the buffer may move, so a must not be used after this
    // line.
    uint8_t *b = (uint8_t *)realloc_stream_buffer(&f.s, a, 100, 200, MKV_ALLOC_SCRATCH);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[99], 7);
    EXPECT_EQ(f.s.scratch_length, 200);
    void *blk = alloc_stream_buffer(&f.s, 10, MKV_ALLOC_BLOCK);
    // Only the scratch buffer itself can be resized in scratch mode. The refusal leaves blk
    // allocated, and it still has to be freed as a block.
    EXPECT_EQ(realloc_stream_buffer(&f.s, blk, 10, 20, MKV_ALLOC_SCRATCH), nullptr);
    EXPECT_EQ(free_stream_buffer(&f.s, blk, MKV_ALLOC_BLOCK), 0);
    EXPECT_EQ(free_stream_buffer(&f.s, nullptr, MKV_ALLOC_BLOCK), -1);
    EXPECT_EQ(free_stream_buffer(&f.s, b, MKV_ALLOC_SCRATCH), 0);
    EXPECT_EQ(f.s.scratch, nullptr);
}

// The debugging dump appends to its file and reports what it could not do.
TEST(StreamCache, DumpBufferAppends) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/ebml_dump_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/dump.mkv";
    const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    EXPECT_EQ(dump_buffer_to(path.c_str(), a, sizeof a), 0);
    EXPECT_EQ(dump_buffer_to(path.c_str(), b, sizeof b), 0);
    // A null buffer adds nothing and still returns 0, whatever length is given; the five bytes
    // read back below confirm it.
    EXPECT_EQ(dump_buffer_to(path.c_str(), nullptr, 4), 0);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t got[16];
    size_t n = fread(got, 1, sizeof got, f);
    fclose(f);
    // The 16-byte buffer leaves room for surplus bytes to show up. The extra parentheses keep the
    // macro from splitting the braced list at its commas.
    EXPECT_EQ(Bytes(got, got + n), (Bytes{1, 2, 3, 4, 5}));
    // a file that cannot be opened: nothing written, 0
    EXPECT_EQ(dump_buffer_to((std::string(dir) + "/missing/dump.mkv").c_str(), a, sizeof a), 0);
    EXPECT_EQ(dumpBuffer(nullptr, 4), 0);
    // The file has to go first, since rmdir only removes an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}
