/* Debug dumps: the layer table and area lines in the log, and the frame
 * files under /data/dump, which the tests move under a temporary root
 * (the framebuffer fake's /data redirection). BMP files are read back with
 * OpenCV, raw YUV files with ffprobe. */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <cutils/properties.h>

#include "egl_tlm_testctl.h"
#include "fbfake_testctl.h"
#include "hwc_fixture.h"
#include "kal_2d_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"

namespace hwc_test {
namespace {

using composer_host::Frame;
using composer_host::Layer;
using composer_host::layerOf;

// Checks the debug output of the composer in two ways. Some tests open the device, switch a dump
// on through a property and run one frame, then compare log lines or the files that appear. Others
// call the area or surface writer directly and compare the result with the data they passed in.
// The fixture gives each test its own temporary root, and paths the module names under /data end
// up there, while log messages keep the /data form. The size below is that of the fake framebuffer
// and of the full-screen layers.
constexpr int kWidth = 320, kHeight = 200;

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it there on a definition.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    // Longer results are cut to 511 characters; the table lines and file names built here are far
    // shorter.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

const kal_gralloc_handle_t *kal(buffer_handle_t b) {
    return reinterpret_cast<const kal_gralloc_handle_t *>(b);
}

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A missing directory counts as an empty one. The order of the names is whatever readdir
    // yields, so callers have to sort.
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

std::string readFile(const std::string &path) {
    // A file that can't be opened reads as an empty string, so a size or content check also
    // catches a missing file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DumpTest : public ComposerTest {
  protected:
    void SetUp() override {
        ComposerTest::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/hwcdumpXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Only /data is made here. /data/dump is left for the module to create, or for a test that
        // needs it beforehand.
        ASSERT_EQ(::mkdir((root + "/data").c_str(), 0755), 0);
        fbfake_testctl_set_data_root(root.c_str());
        kal_gralloc_testctl_set_framebuffer(kWidth, kHeight, 1, 60.0f, 160.0f, 160.0f);
    }
    void TearDown() override {
        // The base class goes first, while the redirection and the directory still exist. The
        // redirection is global to the fake, so it is reset before the next test.
        ComposerTest::TearDown();
        fbfake_testctl_set_data_root(nullptr);
        // If mkdtemp failed, root is still empty and rm gets no path.
        std::system(("rm -rf " + root).c_str());
    }

    std::string dumpDir() const { return root + "/data/dump"; }

    /* Prepares and sets frames on display index display. */
    void run(Frame &frame, size_t display = 0) {
        // The record must exist before it is used: built() and layer() only reach what contents()
        // has made.
        frame.contents();
        // The position in the list is the display number, so lower displays become null entries:
        // display 2 gives {null, null, &frame}.
        std::vector<Frame *> frames(display + 1, nullptr);
        frames[display] = &frame;
        // A failing ASSERT leaves only run(); the calling test continues with its own checks.
        ASSERT_EQ(host.prepare(frames), 0);
        ASSERT_EQ(host.set(frames), 0);
    }

    std::string root;
};

/* The table of one display: header, one line per layer, region lines only
 * for a visible region other than the frame itself, the target as
 * "FB-TRG". */
struct TableCase {
    const char *label;
    // Copied to Layer::visible, where an empty list means the whole frame.
    std::vector<hwc_rect_t> visible;
    std::vector<std::string> regionLines;
};

class LayerTable : public DumpTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(LayerTable, ExactLines) {
    const TableCase &c = GetParam();
    openComposer();
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_compose", "2"), 0);
    buffer_handle_t b = host.buffer(kWidth, kHeight);
    Layer l = layerOf(b, {0, 0, kWidth, kHeight});
    l.visible = c.visible;
    buffer_handle_t target = kal_gralloc_testctl_fb_buffer(0);
    Frame frame;
    frame.add(l).target(target);
    run(frame);
    EXPECT_TRUE(logged("LAYERS of dpy=0:"));
    EXPECT_TRUE(
        logged("      type       handle  flag    usage   pid rot alph blend fmt tiling      "
               "size sourceCrop => displayFrame"));
    // Handle, usage and pid change between runs and are read from the buffer. The rest is spelled
    // out with its padding: the rotation is "  0", OFF is filled to five characters, and the size
    // becomes " 320x200 ".
    const std::string layerLine =
        format("[0] 2D-BLT %12p %5x %8x %5d %3s  %3d %5s %3d %6s %4dx%-4d [0,0,320,200] "
               "[0,0,320,200]",
               static_cast<const void *>(b), 0, kal(b)->usage, kal(b)->pid, "  0", 255, "OFF", 306,
               "LINEAR", kWidth, kHeight);
    EXPECT_TRUE(logged(layerLine)) << layerLine << "\n" << logText();
    // The target follows the layers in the record, so with one layer it has index 1. Its flags and
    // alpha are read back after set, as the test does not choose them.
    const hwc_layer_1_t &t = frame.layer(1);
    // The expected line below has a fixed "   ON" in the blend column, which only fits a blending
    // target.
    ASSERT_EQ(t.blending, HWC_BLENDING_PREMULT);
    const std::string targetLine =
        format("[1] FB-TRG %12p %5x %8x %5d %3s  %3d %5s %3d %6s %4dx%-4d [0,0,320,200] "
               "[0,0,320,200]",
               static_cast<const void *>(target), t.flags, kal(target)->usage, kal(target)->pid,
               "  0", t.planeAlpha, "   ON", kal(target)->kalFormat, "LINEAR", kWidth, kHeight);
    EXPECT_TRUE(logged(targetLine)) << targetLine << "\n" << logText();
    // Works both ways: the full-screen case fails if any region line appears at all.
    EXPECT_EQ(logged("    region "), !c.regionLines.empty());
    for (const std::string &r : c.regionLines)
        EXPECT_TRUE(logged(r)) << r;
}

// The two rectangles leave columns 100 to 199 uncovered, so the visible region differs from the
// 320 x 200 frame and is listed.
INSTANTIATE_TEST_SUITE_P(
    Composer, LayerTable,
    ::testing::Values(TableCase{"FullScreen", {}, {}},
                      TableCase{"TwoVisibleRects",
                                {{0, 0, 100, 200}, {200, 0, 320, 200}},
                                {"    region 0: [0,0,100,200]", "    region 1: [200,0,320,200]"}}),
    [](const ::testing::TestParamInfo<TableCase> &i) { return std::string(i.param.label); });

/* Hole layers are named "2D-HOL": the hole class is 1. */
TEST_F(DumpTest, HoleLayerType) {
    openComposer();
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_compose", "2"), 0);
    Frame frame;
    // The second layer has a buffer with protected usage, and its line, index 1, is the one
    // expected to show the hole type.
    frame.add(layerOf(host.buffer(kWidth, kHeight), {0, 0, kWidth, kHeight}))
        .add(layerOf(host.buffer(64, 64, qxSURF_A8B8G8R8, qxTILING_LINEAR, GRALLOC_USAGE_PROTECTED),
                     {10, 10, 74, 74}))
        .target(kal_gralloc_testctl_fb_buffer(0));
    run(frame);
    EXPECT_TRUE(logged("[1] 2D-HOL ")) << logText();
}

TEST_F(DumpTest, AreaLines) {
    // Declared before first, which points to it; the dump follows that link and writes one line
    // per area.
    hwcArea second = {{10, 0, 20, 10}, 0, nullptr};
    // 0x80000005 has bits 0, 2 and 31 set, which the dump lists by number after the hex value. Bit
    // 31 covers the top end of the 32-bit mask.
    hwcArea first = {{0, 0, 10, 10}, 0x80000005u, &second};
    hwcDumpArea(nullptr, &first);
    EXPECT_TRUE(logged(" [0,0,10,10] 80000005: 0,2,31")) << logText();
    // With no bit set, nothing but the hex value and the colon is expected.
    EXPECT_TRUE(logged(" [10,0,20,10] 00000000:"));
}

/* Every format of the conversion table, read back by OpenCV: the colour a
 * BMP can hold of each pixel (n-bit channels shifted to the top of the
 * byte). 3 x 3 surfaces: rows padded to 4 bytes and an odd height. */
struct Rgb {
    int r, g, b;
};

struct BmpCase {
    uint32_t format;
    // bytes is the pixel size in the surface, bmpBits the one in the file. They can differ: R5G6B5
    // goes from 2 bytes to 24 bits, X8R8G8B8 from 4 bytes to 24 bits.
    int width, height, bytes, bmpBits;
    // Gets the address of one surface pixel and returns the colour the file should show for it;
    // alpha is left out.
    Rgb (*decode)(const unsigned char *);
};

uint32_t le16(const unsigned char *p) {
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    return p[0] | p[1] << 8;
}

Rgb rgba4444(const unsigned char *p) {
    // For example 0xF5A3 gives red 0xF0, green 0x50 and blue 0xA0; the lowest four bits are alpha
    // and are dropped.
    const uint32_t v = le16(p);
    return {static_cast<int>((v >> 12) << 4), static_cast<int>(((v >> 8) & 15) << 4),
            static_cast<int>(((v >> 4) & 15) << 4)};
}

const BmpCase kBmpCases[] = {
    {qxSURF_R4G4B4A4, 3, 3, 2, 32, rgba4444},
    {qxSURF_A1R5G5B5, 3, 3, 2, 16,
     [](const unsigned char *p) {
         // Alpha is bit 15. The value 0x7C00 is full red, 31 << 3 = 248 and not 255, because the
         // low bits are not filled in.
         const uint32_t v = le16(p);
         return Rgb{static_cast<int>(((v >> 10) & 31) << 3), static_cast<int>(((v >> 5) & 31) << 3),
                    static_cast<int>((v & 31) << 3)};
     }},
    {qxSURF_R5G5B5A1, 3, 3, 2, 16,
     [](const unsigned char *p) {
         // Alpha is bit 0 here, so each channel lies one bit higher than in A1R5G5B5. The same
         // 0x7C00 now reads as red 120, green 128, blue 0.
         const uint32_t v = le16(p);
         return Rgb{static_cast<int>(((v >> 11) & 31) << 3), static_cast<int>(((v >> 6) & 31) << 3),
                    static_cast<int>(((v >> 1) & 31) << 3)};
     }},
    {qxSURF_R5G6B5, 3, 3, 2, 24,
     [](const unsigned char *p) {
         const uint32_t v = le16(p);
         // Green has six bits and is shifted by 2, so its top value is 252, against 248 for red
         // and blue.
         return Rgb{static_cast<int>((v >> 11) << 3), static_cast<int>(((v >> 5) & 63) << 2),
                    static_cast<int>((v & 31) << 3)};
     }},
    {qxSURF_R8G8B8, 3, 3, 3, 24,
     [](const unsigned char *p) {
         // The format name starts from the highest byte, so blue comes first in memory and red
         // last.
         return Rgb{p[2], p[1], p[0]};
     }},
    {qxSURF_X8R8G8B8, 3, 3, 4, 24,
     [](const unsigned char *p) {
         return Rgb{p[2], p[1], p[0]};
     }},
    {qxSURF_A8R8G8B8, 3, 3, 4, 32,
     [](const unsigned char *p) {
         return Rgb{p[2], p[1], p[0]};
     }},
    {qxSURF_B5G6R5, 3, 3, 2, 24,
     [](const unsigned char *p) {
         const uint32_t v = le16(p);
         // The mirror image of R5G6B5: red is in the low five bits.
         return Rgb{static_cast<int>((v & 31) << 3), static_cast<int>(((v >> 5) & 63) << 2),
                    static_cast<int>((v >> 11) << 3)};
     }},
    {qxSURF_B8G8R8, 3, 3, 3, 24,
     [](const unsigned char *p) {
         return Rgb{p[0], p[1], p[2]};
     }},
    {qxSURF_X8B8G8R8, 3, 3, 4, 24,
     [](const unsigned char *p) {
         return Rgb{p[0], p[1], p[2]};
     }},
    {qxSURF_A8B8G8R8, 3, 3, 4, 32,
     [](const unsigned char *p) {
         return Rgb{p[0], p[1], p[2]};
     }},
    {qxSURF_A8B8G8R8, 3, 2, 4, 32,
     [](const unsigned char *p) {
         return Rgb{p[0], p[1], p[2]};
     }},
    {qxSURF_B4G4R4A4, 3, 3, 2, 32,
     [](const unsigned char *p) {
         const uint32_t v = le16(p);
         // Blue is in the top four bits and red in bits 4 to 7; alpha stays in the lowest four.
         return Rgb{static_cast<int>(((v >> 4) & 15) << 4), static_cast<int>(((v >> 8) & 15) << 4),
                    static_cast<int>((v >> 12) << 4)};
     }},
    {qxSURF_L8, 3, 3, 1, 24,
     [](const unsigned char *p) {
         return Rgb{p[0], p[0], p[0]};
     }},
    /* Depth and stencil as the colour formats of their size. */
    {qxSURF_D16, 3, 3, 2, 32, rgba4444},
    {qxSURF_D24S8, 3, 3, 4, 32,
     [](const unsigned char *p) {
         // Read like A8B8G8R8; the fourth byte lands in alpha and is not compared.
         return Rgb{p[0], p[1], p[2]};
     }},
    {qxSURF_S8, 3, 3, 1, 24,
     [](const unsigned char *p) {
         return Rgb{p[0], p[0], p[0]};
     }},
};

class BmpFormats : public DumpTest, public ::testing::WithParamInterface<BmpCase> {};

TEST_P(BmpFormats, ReadBackEqualsTheSurface) {
    const BmpCase &c = GetParam();
    // With an alignment of 1 the stride is exactly width * bytes, 9 for three 24-bit pixels. That
    // gives source rows no multiple of 4 long, and the file name can use the plain size as the
    // aligned one.
    kal_2d_testctl_set_linear_alignment(1);
    qxoSURF s = nullptr;
    ASSERT_EQ(qxoSURF_Construct(nullptr, c.width, c.height, c.format, qxTILING_LINEAR, &s), 0);
    int32_t stride = 0;
    qxoSURF_GetAlignedSize(s, nullptr, nullptr, &stride);
    ASSERT_EQ(stride, c.width * c.bytes);
    void *memory[3] = {};
    qxoSURF_Lock(s, nullptr, memory);
    unsigned char *m = static_cast<unsigned char *>(memory[0]);
    // Seeded with the format, so a failing case sees the same bytes on every run.
    std::mt19937 rng(c.format);
    for (int i = 0; i < stride * c.height; ++i)
        m[i] = static_cast<unsigned char>(rng());
    // No frame is composed in this test, so nothing else would create the directory.
    ASSERT_EQ(::mkdir(dumpDir().c_str(), 0755), 0);
    // No buffer lies behind this value. It only has to turn up in the file name; size and pixels
    // come from the surface.
    const buffer_handle_t handle = reinterpret_cast<buffer_handle_t>(0x1000);
    hwcWriteSurface("/data/dump/f001_l0", handle, s);
    const std::string name =
        format("f001_l0_h%p_s%dx%d_a%dx%d.bmp", static_cast<const void *>(handle), c.width,
               c.height, c.width, c.height);
    const std::string path = dumpDir() + "/" + name;
    // Rounds a row up to 4 bytes: three pixels take 9 -> 12 bytes at 24 bits, 6 -> 8 at 16 bits
    // and 12 at 32 bits. With the 14-byte and 40-byte BMP headers, a 3 x 3 file of 24 bits has 54
    // + 12 * 3 = 90 bytes.
    const int rowSize = (c.bmpBits / 8 * c.width + 3) / 4 * 4;
    EXPECT_EQ(readFile(path).size(), static_cast<size_t>(54 + rowSize * c.height)) << logText();
    const cv::Mat bmp = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(bmp.empty());
    ASSERT_EQ(bmp.cols, c.width);
    ASSERT_EQ(bmp.rows, c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const Rgb want = c.decode(m + y * stride + x * c.bytes);
            // OpenCV takes the row first and returns blue, green, red, hence the indexes 2, 1, 0
            // below. Row 0 is the top of the picture, so an upside-down file would fail too.
            const cv::Vec3b got = bmp.at<cv::Vec3b>(y, x);
            EXPECT_EQ(got[2], want.r) << x << "," << y;
            EXPECT_EQ(got[1], want.g) << x << "," << y;
            EXPECT_EQ(got[0], want.b) << x << "," << y;
        }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Only now, since decode has been reading the surface through the locked address.
    qxoSURF_Unlock(s, memory[0]);
    qxoSURF_Destroy(s);
}

INSTANTIATE_TEST_SUITE_P(Composer, BmpFormats, ::testing::ValuesIn(kBmpCases),
                         [](const ::testing::TestParamInfo<BmpCase> &i) {
                             // The size is part of the name because A8B8G8R8 occurs twice, with
                             // heights 3 and 2, and test names must be unique.
                             return "Format" + std::to_string(i.param.format) + "_" +
                                    std::to_string(i.param.width) + "x" +
                                    std::to_string(i.param.height);
                         });

/* A raw NV12 64 x 32 file: 3072 bytes, the planes as they are, and ffmpeg
 * reads it as one nv12 frame of that size. */
TEST_F(DumpTest, RawNv12) {
    qxoSURF s = nullptr;
    ASSERT_EQ(qxoSURF_Construct(nullptr, 64, 32, qxSURF_NV12, qxTILING_LINEAR, &s), 0);
    void *memory[3] = {};
    qxoSURF_Lock(s, nullptr, memory);
    std::mt19937 rng(3);
    std::string planes;
    // Plane 0 holds 64 * 32 = 2048 luma bytes, plane 1 the interleaved chroma at half height, 64 *
    // 16 = 1024. The expected file is the two back to back, wherever the planes lie in memory.
    for (int p = 0; p < 2; ++p) {
        unsigned char *m = static_cast<unsigned char *>(memory[p]);
        for (int i = 0; i < (p == 0 ? 2048 : 1024); ++i)
            m[i] = static_cast<unsigned char>(rng());
        planes.append(reinterpret_cast<char *>(m), p == 0 ? 2048 : 1024);
    }
    ASSERT_EQ(::mkdir(dumpDir().c_str(), 0755), 0);
    const buffer_handle_t handle = reinterpret_cast<buffer_handle_t>(0x2000);
    hwcWriteSurface("/data/dump/f002_l1", handle, s);
    const std::string path =
        dumpDir() + "/" +
        format("f002_l1_h%p_s64x32_a64x32.nv12", static_cast<const void *>(handle));
    const std::string file = readFile(path);
    EXPECT_EQ(file.size(), 3072u);
    EXPECT_EQ(file, planes);
    // Raw video has no header, so format and size are passed in. A file of exactly one frame makes
    // the last number of the output 1.
    FILE *probe = popen(("ffprobe -v error -f rawvideo -pixel_format nv12 -video_size 64x32 "
                         "-count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames "
                         "-of csv=p=0 '" +
                         path + "'")
                            .c_str(),
                        "r");
    ASSERT_NE(probe, nullptr);
    char line[128] = {};
    // popen succeeds even when ffprobe can't be started, because it only runs a shell; that case
    // shows up here as no output.
    ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr);
    pclose(probe);
    EXPECT_EQ(std::string(line), "64,32,nv12,1\n");
    // The log has the path as the module names it, so the temporary root is cut off the front.
    EXPECT_TRUE(logged("  " + path.substr(root.size()) + ": fromat=504 stride=64 physical=0x"))
        << logText();
    qxoSURF_Unlock(s, memory[0]);
    qxoSURF_Destroy(s);
}

/* A virtual display dumps every layer but the framebuffer target, plus the
 * output buffer; the directory is not world-writable. */
TEST_F(DumpTest, VirtualDisplayFiles) {
    openComposer();
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_bitmap", "1"), 0);
    Frame frame;
    frame.add(layerOf(host.buffer(64, 48), {0, 0, 64, 48}))
        .add(layerOf(host.buffer(32, 32), {10, 10, 42, 42}))
        .target(host.buffer(kWidth, kHeight))
        .output(host.buffer(kWidth, kHeight));
    // Slot 2 is the virtual display; its frame carries an output buffer next to the target.
    run(frame, 2);
    std::vector<std::string> files = filesIn(dumpDir());
    std::vector<std::string> prefixes;
    // Cuts off the handle and sizes, as handles differ from run to run.
    for (const std::string &f : files)
        prefixes.push_back(f.substr(0, f.find("_h")));
    std::sort(prefixes.begin(), prefixes.end());
    // The whole list is compared, so a dump of the target would fail as an extra entry.
    EXPECT_EQ(prefixes, (std::vector<std::string>{"f001_l0", "f001_l1", "f001_outbuf"}))
        << logText();
    EXPECT_TRUE(logged("BITMAPS of dpy=2:"));
    struct stat st;
    ASSERT_EQ(stat(dumpDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

/* A file planted at a dump's name (here a link to another file) is left
 * untouched and the surface is not written; composition goes on. */
TEST_F(DumpTest, PlantedLinkIsLeftAlone) {
    openComposer();
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_bitmap", "1"), 0);
    // Allocated before the link is made, because its handle is part of the file name the dump will
    // use.
    buffer_handle_t b = host.buffer(kWidth, kHeight);
    const std::string victim = root + "/victim";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the frame runs.
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::mkdir(dumpDir().c_str(), 0755), 0);
    const std::string planted =
        dumpDir() + format("/f001_l0_h%p_s320x200_a320x200.bmp", static_cast<const void *>(b));
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    Frame frame;
    frame.add(layerOf(b, {0, 0, kWidth, kHeight})).target(kal_gralloc_testctl_fb_buffer(0));
    run(frame);
    // Writing through the link would have changed this text.
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_TRUE(logged("_WriteBitmap: failed to open")) << logText();
    EXPECT_EQ(tlm_egl_testctl_post_count(), 1u);
    EXPECT_FALSE(logged("Compose failed"));
}

/* Without a place for the files the frame is composed and posted all the
 * same. */
TEST_F(DumpTest, FailureLeavesCompositionAlone) {
    openComposer();
    ASSERT_EQ(property_set("vendor.hwc.debug.dump_bitmap", "1"), 0);
    // The new root does not exist, so the module can't create /data/dump under it. TearDown resets
    // the redirection and still removes the real root.
    fbfake_testctl_set_data_root((root + "/missing").c_str());
    Frame frame;
    frame.add(layerOf(host.buffer(kWidth, kHeight), {0, 0, kWidth, kHeight}))
        .target(kal_gralloc_testctl_fb_buffer(0));
    run(frame);
    EXPECT_TRUE(logged("Failed to create dir: /data/dump/"));
    EXPECT_EQ(tlm_egl_testctl_post_count(), 1u);
    EXPECT_FALSE(logged("Compose failed"));
    // The post count alone would not show that the layer was drawn; at least one blit does.
    EXPECT_GT(kal_2d_testctl_calls("qxo2D_Blit"), 0u);
}

} // namespace
} // namespace hwc_test
