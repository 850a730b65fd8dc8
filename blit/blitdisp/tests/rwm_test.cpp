// The warp-coordinate file reader: one table of files, built here byte by
// byte, with what each one must give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "k2d_dmabuf.h"
#include "tlm_log_testctl.h"

namespace {

// The low byte goes first, so 40 is stored as 0x28, 0, 0, 0. Table reads the header size back in
// the same order.
void put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Header of headerSize bytes (zero-padded), then `payload` bytes.
std::vector<uint8_t> rwm(uint32_t headerSize, uint8_t version, uint8_t format, uint32_t w,
                         uint32_t h, size_t payload) {
    std::vector<uint8_t> v;
    put32(v, headerSize);
    v.push_back(version);
    v.push_back(format);
    v.push_back(0);
    v.push_back(0);
    put32(v, w);
    put32(v, h);
    // Six different words, 11 to 66, so a start value that lands in the wrong slot shows up in
    // Table's comparison.
    for (uint32_t s = 1; s <= 6; s++)
        put32(v, s * 11);
    // 40 bytes are in place by now: 4 for the size, 4 for version, format and two zeros, 8 for w
    // and h, 24 for the start words. A headerSize of 48 adds 8 zeros; one below 40 would cut start
    // words off.
    v.resize(headerSize, 0);
    // The pattern runs 1, 4, 7 and so on and repeats only after 256 bytes, so a payload copied
    // from a shifted offset does not compare equal.
    for (size_t i = 0; i < payload; i++)
        v.push_back(static_cast<uint8_t>(i * 3 + 1));
    return v;
}

// For a row with a non-zero result, kind, bits and start are not compared. A null message means
// that the log is not looked at.
struct RwmCase {
    const char *name;
    std::vector<uint8_t> file;
    int result;
    uint32_t kind, bits;
    uint32_t start[6];
    const char *message;
};

class Rwm : public ::testing::Test {
  protected:
    // The process id keeps test processes that run side by side in one directory from sharing a
    // file.
    std::string path = "rwm_test_" + std::to_string(getpid()) + ".rwm";
    void write(const std::vector<uint8_t> &bytes) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // With no bytes the file is still created, at length 0, which is what the "empty" row
        // needs.
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    void TearDown() override { unlink(path.c_str()); }
};

TEST_F(Rwm, Table) {
    // An accepted payload is w x h points of the row's bits: 4 x 3 at 32 bits makes 48 bytes, 6 x
    // 2 at 4 bits makes 6. The row of 64 x 32 points has a matching length, 8192 bytes, but
    // exceeds the 4096-byte buffer used below.
    const RwmCase cases[] = {
        {"v1 kind 1", rwm(40, 1, 2, 4, 3, 48), 0, 1, 32, {11, 22, 0, 0, 0, 0}, nullptr},
        {"v1 kind 0", rwm(40, 1, 1, 4, 3, 48), 0, 0, 32, {0, 0, 0, 0, 0, 0}, nullptr},
        {"v2 48-byte header", rwm(48, 2, 5, 2, 2, 16), 0, 2, 32, {11, 22, 33, 44, 55, 66}, nullptr},
        {"4-bit points", rwm(40, 1, 8, 6, 2, 6), 0, 2, 4, {11, 22, 33, 44, 55, 66}, nullptr},
        {"v1 44-byte header", rwm(44, 1, 2, 2, 2, 16), -1, 0, 0, {}, "Invalid RWM Tool binary!\n"},
        {"length off by one", rwm(40, 1, 2, 4, 3, 47), -1, 0, 0, {}, "Invalid RWM Tool binary!\n"},
        {"header under 40", rwm(40, 2, 2, 0, 0, 0), -1, 0, 0, {}, nullptr},
        {"format 0", rwm(40, 1, 0, 1, 1, 4), -1, 0, 0, {}, "Invalid RWM Tool binary!\n"},
        {"format 9", rwm(40, 1, 9, 1, 1, 4), -1, 0, 0, {}, "Invalid RWM Tool binary!\n"},
        // 65536 x 65536 x 4 bytes wraps to 0 in 32 bits: refused, not read as empty.
        {"payload wraps 32 bits",
         rwm(40, 1, 1, 65536, 65536, 0),
         -1,
         0,
         0,
         {},
         "Invalid RWM Tool binary!\n"},
        {"too big for the buffer",
         rwm(40, 1, 1, 64, 32, 8192),
         -1,
         0,
         0,
         {},
         "Insufficient coordinates buffer size!\n"},
        {"empty", {}, -1, 0, 0, {}, "Empty RWM Tool binary!\n"},
        {"short", std::vector<uint8_t>(20, 0), -1, 0, 0, {}, "Invalid RWM Tool binary!\n"},
    };
    for (const RwmCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = c.file;
        // Passing 36 to rwm() would also shorten the file. Patching the low byte of the size field
        // keeps all 40 bytes, so only the declared size is too small.
        if (std::string(c.name) == "header under 40")
            file[0] = 36;
        write(file);
        // Without the reset, a message logged for an earlier row could satisfy the search of this
        // one.
        tlm_log_reset();
        // The 0xEE filler makes writes visible: at byte 0 after a refused file, and just past the
        // payload after an accepted one.
        std::vector<uint8_t> mem(4096, 0xEE);
        k2d_buf buf = {nullptr, mem.data(), 0x123000, 4096};
        k2d_warp_coordinates co = {};
        EXPECT_EQ(k2d_get_warp_coordinates_from_rwm_file(nullptr, path.c_str(), &buf, &co),
                  c.result);
        if (c.message) {
            EXPECT_GE(tlm_log_find(c.message), 0);
        }
        // A refused file must leave the address at 0 and the start of the buffer untouched. The
        // remaining checks hold only for accepted files.
        if (c.result != 0) {
            EXPECT_EQ(co.address, 0u);
            EXPECT_EQ(mem[0], 0xEE);
            continue;
        }
        EXPECT_EQ(co.address, 0x123000u);
        EXPECT_EQ(co.map_kind, c.kind);
        EXPECT_EQ(co.bits_per_point, c.bits);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(co.start[i], c.start[i]) << i;
        // Two bytes of the size are enough, as the accepted rows have headers of 40 or 48 bytes.
        uint32_t header = file[0] | (file[1] << 8);
        size_t payload = file.size() - header;
        EXPECT_EQ(std::vector<uint8_t>(mem.begin(), mem.begin() + static_cast<long>(payload)),
                  std::vector<uint8_t>(file.begin() + header, file.end()));
        EXPECT_EQ(mem[payload], 0xEE);
    }
}

// Each call has one bad argument, and each expects its own message, so a single log reset serves
// all four.
TEST_F(Rwm, BadArguments) {
    k2d_buf buf = {};
    k2d_warp_coordinates co = {};
    tlm_log_reset();
    EXPECT_EQ(k2d_get_warp_coordinates_from_rwm_file(nullptr, nullptr, &buf, &co), -1);
    EXPECT_GE(tlm_log_find("Invalid file path for RWM Tool binary!\n"), 0);
    EXPECT_EQ(k2d_get_warp_coordinates_from_rwm_file(nullptr, "x", nullptr, &co), -1);
    EXPECT_GE(tlm_log_find("Invalid pointer for k2d_buf!\n"), 0);
    EXPECT_EQ(k2d_get_warp_coordinates_from_rwm_file(nullptr, "x", &buf, nullptr), -1);
    EXPECT_GE(tlm_log_find("Invalid pointer for k2d_warp_coordinates!\n"), 0);
    EXPECT_EQ(k2d_get_warp_coordinates_from_rwm_file(nullptr, "/nonexistent/x.rwm", &buf, &co), -1);
    EXPECT_GE(tlm_log_find("Can't open RWM Tool binary, file name: /nonexistent/x.rwm!\n"), 0);
}

} // namespace
