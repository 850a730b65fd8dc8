// Command words and job descriptions of the blit request, against goldens
// worked out by hand from the unit's register map.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/ioctl.h>

#include <cstring>

#include "dpu_lib.h"
#include "dpu_test_util.h"

namespace {

class DpuStream : public DpuFixture {};

TEST_F(DpuStream, PlainCopyGolden) {
    DpuSetSource(ctx, 1, 64, 32, 0, 0x10000000, 1, 0);
    DpuSetSourceRec(ctx, 3, 5, 20, 17);
    DpuSetDst(ctx, 80, 40, 0, 0x20000000, 1, 0);
    DpuSetDstRec(ctx, 7, 9, 24, 21);
    ASSERT_EQ(DpuBlit(ctx), 0);
    DpuDispatch(ctx, 1);
    ASSERT_EQ(DpuFlush(ctx), 0);
    const uint32_t golden[71] = {
        // decode fetch: plane control, burst, 12 words from 0x101C, deinterlace
        0x14000001, 0x1054, 0, 0x14000001, 0x100C, 0x80001010, 0x1400000C, 0x101C, 0x1000050C,
        0x002000FF, 0x001F003F, 0x08080808, 0x00081018, 0, 0, 0x000B0010, 0, 0xC0000100, 0x000B0010,
        0x00104000, 0x14000001, 0x1018, 0,
        // store
        0x14000001, 0x4030, 0, 0x14000001, 0x400C, 0x400, 0x14000006, 0x4018, 0x20000B5C,
        0x2000013F, 0x0027004F, 0, 0x08080808, 0x00081018,
        // engine configuration: the store reads the decode fetch
        0x14000001, 0x848, 0, 0x14000001, 0x828, 0, 0x14000001, 0x868, 0, 0x14000001, 0x8A8, 0,
        0x14000001, 0x8C8, 0, 0x14000001, 0x8E8, 0, 0x14000001, 0x928, 0, 0x14000001, 0x94C, 1,
        0x14000001, 0x954, 1, 0x14000001, 0x403C, 1,
        // trailer
        0x20000101, 0x14000001, 0x60, 2};
    dpufake_blit b = lastBlit();
    ASSERT_EQ(b.count, 71u);
    for (int i = 0; i < 71; i++)
        EXPECT_EQ(b.words[i], golden[i]) << "word " << i;
    EXPECT_EQ(b.unit, 1u);
    // A linear source: modifier 0 and no plane 0 address in the job.
    uint8_t job[52] = {1, 0, 0, 0, 17, 0, 0, 0, 12, 0, 0,   0,   3,   0,
                       0, 0, 5, 0, 0,  0, 0, 1, 0,  0, 'X', 'R', '2', '4'};
    EXPECT_EQ(memcmp(b.job, job, 52), 0);
    // The programs are gone after the flush.
    EXPECT_EQ(ctx->decode.flag, 0u);
    EXPECT_EQ(ctx->store.flag, 0u);
    EXPECT_EQ(ctx->unit, 0u);
}

// Block headers of a stream in order, from the register each block starts at.
TEST_F(DpuStream, AllBlocks) {
    DpuSetSource(ctx, 1, 64, 32, 0, 0x10000000, 38, 0);
    DpuSetSourcePlane(ctx, 0, 0x10100000, 1);
    DpuSetDst(ctx, 128, 64, 0, 0x20000000, 1, 0);
    DpuEnableAlphaBlend(ctx, 1, 0x303, 1, 0x303, 0x8006, 0x8006, 0x80);
    DpuEnableStretch(ctx, 64, 100, 32, 50, 0);
    ASSERT_EQ(DpuBlit(ctx), 0);
    ASSERT_EQ(DpuFlush(ctx), 0);
    dpufake_blit b = lastBlit();
    EXPECT_EQ(b.count, 147u + 4u);
    std::vector<uint32_t> want = {
        0x1054, 0x100C, 0x101C, 0x1018, 0x1970, 0x180C, 0x1950, 0x1C40,     0x1C0C, 0x4030, 0x400C,
        0x4018, 0x2C0C, 0x3014, 0x300C, 0x3420, 0x340C, 0x3C0C, 0x3C14,     0x848,  0x828,  0x868,
        0x8A8,  0x8C8,  0x8E8,  0x928,  0x94C,  0x954,  0x403C, 0x20000101, 0x60};
    EXPECT_EQ(headerRegs(b), want);
    // NV12 plane 1 address reaches the job; the fourcc follows 1 byte per pixel.
    uint32_t p1;
    memcpy(&p1, b.job + 44, 4);
    EXPECT_EQ(p1, 0x10100000u);
    EXPECT_EQ(memcmp(b.job + 24, "NV12", 4), 0);
}

TEST_F(DpuStream, SuperTiledJob) {
    DpuSetSource(ctx, 0x4, 64, 32, 0, 0x10000000, 1, 0);
    DpuSetSourcePlane(ctx, 0, 0x10200000, 1);
    DpuSetDst(ctx, 64, 32, 0, 0x20000000, 1, 0);
    ASSERT_EQ(DpuBlit(ctx), 0);
    ASSERT_EQ(DpuFlush(ctx), 0);
    dpufake_blit b = lastBlit();
    uint64_t mod, p0, p1;
    memcpy(&mod, b.job + 28, 8);
    memcpy(&p0, b.job + 36, 8);
    memcpy(&p1, b.job + 44, 8);
    EXPECT_EQ(memcmp(b.job + 24, "XR24", 4), 0);
    EXPECT_EQ(mod, 0x7E00000000000002ull);
    EXPECT_EQ(p0, 0x10000000ull);
    EXPECT_EQ(p1, 0x10200000ull);
}

TEST_F(DpuStream, JobEmptyWithoutFetchAddress) {
    DpuSetDst(ctx, 64, 32, 0, 0x20000000, 1, 0);
    DpuSetDstRec(ctx, 0, 0, 64, 32);
    ASSERT_EQ(DpuClearColor(ctx, 0x11223344), 0);
    DpuDispatch(ctx, 1);
    ASSERT_EQ(DpuFlush(ctx), 0);
    dpufake_blit b = lastBlit();
    uint8_t job[52] = {1};
    EXPECT_EQ(memcmp(b.job, job, 52), 0);
    auto regs = firstPassRegs(b);
    EXPECT_EQ(regs[0x1040], 0x40000110u);       // constant-colour fetch
    EXPECT_EQ(regs[0x1038], 0x001F003Fu);       // size 64 x 32
    EXPECT_EQ(regs[0x1044], 31u + (31u << 16)); // 32 pixels of 64 bits a row
    EXPECT_EQ(regs[0x4020 - 4] >> 24, 64u);
    EXPECT_EQ(regs[0x103C], 0x11223344u);
}

// Rotation workaround: 35 words for every strip after the first when both
// fetches run (source through the perspective fetch, the destination read
// back by the decode fetch for blending).
TEST_F(DpuStream, RotationStrips) {
    auto setup = [&](int h) {
        DpuSetSource(ctx, 1, 64, static_cast<uint32_t>(h), 0, 0x10000000, 1, 1);
        DpuSetDst(ctx, 256, 64, 0, 0x20000000, 1, 0);
        DpuSetDstRec(ctx, 0, 0, h, 64);
        DpuEnableAlphaBlend(ctx, 1, 0x303, 1, 0x303, 0x8006, 0x8006, 0xFF);
        DpuEnableRotationWorkaround(ctx);
    };
    setup(16);
    ASSERT_EQ(DpuBlit(ctx), 0);
    ASSERT_EQ(DpuFlush(ctx), 0);
    uint32_t one = lastBlit().count;
    EXPECT_EQ(one, 129u + 4u);
    setup(64);
    ASSERT_EQ(DpuBlit(ctx), 0);
    ASSERT_EQ(DpuFlush(ctx), 0);
    dpufake_blit b = lastBlit();
    EXPECT_EQ(b.count, one + 3 * 35);
    // Each strip moves the destination 16 columns left (90 degrees).
    std::vector<uint32_t> bases;
    for (uint32_t i = 0; i + 2 < b.count; i++)
        if (b.words[i] == 0x14000001 && b.words[i + 1] == 0x4018)
            bases.push_back(b.words[i + 2]);
    ASSERT_EQ(bases.size(), 3u);
    EXPECT_EQ(bases[0], 0x20000000u + 32 * 4);
    EXPECT_EQ(bases[2], 0x20000000u);
    // 80 rows would need 5 strips: 273 words, refused before sending.
    setup(80);
    size_t before = dpufake_blit_count();
    ASSERT_EQ(DpuBlit(ctx), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DpuFlush(ctx), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(dpufake_blit_count(), before);
}

TEST_F(DpuStream, DriverRejectsUndecodableStreams) {
    int fd = DpuGetDeviceFD(nullptr);
    uint32_t words[300] = {0x14000001, 0x4030, 0, 0x12345678};
    uint8_t job[52] = {};
    struct {
        uint64_t w;
        uint32_t n, z;
        uint64_t j;
    } p = {reinterpret_cast<uintptr_t>(words), 4, 0, reinterpret_cast<uintptr_t>(job)};
    EXPECT_EQ(ioctl(fd, 0xC0186440, &p), -1);
    EXPECT_EQ(errno, EINVAL);
    words[3] = 0x20000101;
    p.n = 300;
    EXPECT_EQ(ioctl(fd, 0xC0186440, &p), -1);
    p.n = 4;
    EXPECT_EQ(ioctl(fd, 0xC0186440, &p), 0);
}

} // namespace
