// The Vulkan 1.3 standard's Mandatory Format Support tables and Required
// Limits (tests/data, copied from the public standard), checked on every chip
// row that can run Vulkan: each row's physical device must answer at least
// what the standard requires. Where the chip's data fall short, the gap is
// listed below with its reason; a new gap, or a listed one that no longer
// occurs, fails the test.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "icd_test_util.h"
#include "registry_scan.h"
#include "vk_dispatch_gen.h"
#include "vk_physical_device_queries.h"

namespace {

// Splits on bare commas without quoting, and an empty cell at the end of a line is lost: "A,B,"
// gives two cells, not three. An empty last column therefore has to be written as "-", or the row
// fails the three-cell check in the test. A file that cannot be opened gives no rows at all, which
// the size checks in the test turn into a failure.
std::vector<std::vector<std::string>> readCsv(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // Comment lines are dropped before the header is looked for, so they may stand above the
        // column names without being taken for them.
        if (line.empty() || line[0] == '#')
            continue;
        if (header) { // the column names
            header = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// VkFormat values by name, from the registry.
std::map<std::string, uint32_t> formatValues() {
    const std::string xml = registryscan::readFile(ICDCORE_VK_XML);
    std::map<std::string, uint32_t> out;
    for (const registryscan::Tag &tag : registryscan::startTags(xml, "enum")) {
        const std::string name = registryscan::attribute(tag.text, "name");
        const std::string value = registryscan::attribute(tag.text, "value");
        // The digit test drops negative and hexadecimal values, so std::stoul sees plain decimal
        // numbers. A name that occurs twice keeps the later value.
        if (name.rfind("VK_FORMAT_", 0) == 0 && !value.empty() &&
            value.find_first_not_of("0123456789") == std::string::npos)
            out[name] = static_cast<uint32_t>(std::stoul(value));
    }
    return out;
}

// Turns one CSV cell into a feature mask by OR-ing the bits of its names. As an image cell,
// "SAMPLED|LINEAR" gives 0x1 | 0x4000 | 0x8000 | 0x1000 = 0xD001, since SAMPLED also brings both
// transfer bits. The buffer argument picks the table, so a name in the wrong column counts as
// unknown.
uint32_t featureBits(const std::string &list, bool buffer) {
    static const std::map<std::string, uint32_t> image = {
        {"SAMPLED", VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                        VK_FORMAT_FEATURE_TRANSFER_DST_BIT},
        {"BLIT_SRC", VK_FORMAT_FEATURE_BLIT_SRC_BIT},
        {"LINEAR", VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT},
        {"STORAGE", VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
        {"STORAGE_ATOMIC", VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT},
        {"COLOR", VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
        {"BLEND", VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT},
        {"DS", VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {"BLIT_DST", VK_FORMAT_FEATURE_BLIT_DST_BIT},
    };
    static const std::map<std::string, uint32_t> buf = {
        {"VB", VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT},
        {"UTB", VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT},
        {"STB", VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT},
        {"STB_ATOMIC", VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT},
    };
    uint32_t bits = 0;
    if (list == "-")
        return 0;
    std::stringstream s(list);
    std::string name;
    while (std::getline(s, name, '|')) {
        const auto &table = buffer ? buf : image;
        EXPECT_EQ(table.count(name), 1u) << name;
        // EXPECT_EQ does not stop the loop, so the lookup needs its own guard: at() would throw on
        // an unknown name. Such a name adds no bit, and the failed expectation above reports it.
        if (table.count(name) != 0)
            bits |= table.at(name);
    }
    return bits;
}

// The limits the CSV names, read from the reported structure as numbers.
struct LimitReader {
    const char *name;
    // Double is the common type for the integer, signed and float limits. It holds the 32-bit
    // values exactly, and 64-bit sizes exactly up to 2^53.
    double (*read)(const VkPhysicalDeviceLimits &);
};
// The member's own spelling becomes the name looked up, so it has to match the first CSV column
// letter for letter. The lambda captures nothing and therefore converts to the plain function
// pointer. Array limits such as maxViewportDimensions do not fit this form, because an array does
// not cast to double.
#define LIMIT(member)                                                                              \
    {                                                                                              \
#member, [](const VkPhysicalDeviceLimits &l) { return static_cast<double>(l.member); }     \
    }
const LimitReader kLimits[] = {
    LIMIT(maxImageDimension1D),
    LIMIT(maxImageDimension2D),
    LIMIT(maxImageDimension3D),
    LIMIT(maxImageDimensionCube),
    LIMIT(maxImageArrayLayers),
    LIMIT(maxTexelBufferElements),
    LIMIT(maxUniformBufferRange),
    LIMIT(maxStorageBufferRange),
    LIMIT(maxPushConstantsSize),
    LIMIT(maxMemoryAllocationCount),
    LIMIT(maxSamplerAllocationCount),
    LIMIT(bufferImageGranularity),
    LIMIT(maxBoundDescriptorSets),
    LIMIT(maxPerStageDescriptorSamplers),
    LIMIT(maxPerStageDescriptorUniformBuffers),
    LIMIT(maxPerStageDescriptorStorageBuffers),
    LIMIT(maxPerStageDescriptorSampledImages),
    LIMIT(maxPerStageDescriptorStorageImages),
    LIMIT(maxPerStageDescriptorInputAttachments),
    LIMIT(maxPerStageResources),
    LIMIT(maxDescriptorSetUniformBuffersDynamic),
    LIMIT(maxDescriptorSetStorageBuffersDynamic),
    LIMIT(maxDescriptorSetInputAttachments),
    LIMIT(maxVertexInputAttributes),
    LIMIT(maxVertexInputBindings),
    LIMIT(maxVertexInputAttributeOffset),
    LIMIT(maxVertexInputBindingStride),
    LIMIT(maxVertexOutputComponents),
    LIMIT(maxFragmentInputComponents),
    LIMIT(maxFragmentOutputAttachments),
    LIMIT(maxFragmentCombinedOutputResources),
    LIMIT(maxComputeSharedMemorySize),
    LIMIT(maxComputeWorkGroupInvocations),
    LIMIT(subPixelPrecisionBits),
    LIMIT(subTexelPrecisionBits),
    LIMIT(mipmapPrecisionBits),
    LIMIT(maxSamplerLodBias),
    LIMIT(viewportSubPixelBits),
    LIMIT(minMemoryMapAlignment),
    LIMIT(minTexelBufferOffsetAlignment),
    LIMIT(minUniformBufferOffsetAlignment),
    LIMIT(minStorageBufferOffsetAlignment),
    LIMIT(minTexelOffset),
    LIMIT(maxTexelOffset),
    LIMIT(maxFramebufferWidth),
    LIMIT(maxFramebufferHeight),
    LIMIT(maxFramebufferLayers),
    LIMIT(maxColorAttachments),
    LIMIT(maxSampleMaskWords),
    LIMIT(discreteQueuePriorities),
    LIMIT(nonCoherentAtomSize),
    LIMIT(pointSizeGranularity),
    LIMIT(lineWidthGranularity),
    LIMIT(framebufferColorSampleCounts),
    LIMIT(framebufferDepthSampleCounts),
    LIMIT(framebufferStencilSampleCounts),
    LIMIT(framebufferNoAttachmentsSampleCounts),
    LIMIT(sampledImageColorSampleCounts),
    LIMIT(sampledImageIntegerSampleCounts),
    LIMIT(sampledImageDepthSampleCounts),
    LIMIT(sampledImageStencilSampleCounts),
    LIMIT(storageImageSampleCounts),
};
#undef LIMIT

double limitValue(const VkPhysicalDeviceLimits &l, const std::string &name) {
    for (const LimitReader &r : kLimits)
        if (name == r.name)
            return r.read(l);
    // The 0 returned here would pass a "max" row, so it is this recorded failure that shows a
    // limit missing from the table.
    ADD_FAILURE() << "unknown limit " << name;
    return 0;
}

// The gaps of the chip data, each with its reason: "row N: item".
struct KnownGap {
    // Compared as a whole string with the text the test builds, so the number format matters:
    // limits carry the six decimals of std::to_string, as in "is 1.000000", and format gaps carry
    // the missing bits in decimal, as in "lacks 4096".
    const char *gap;
    const char *reason;
};
constexpr const char *kNoMultisampling =
    "row 9 (qx7000-auto, an automotive part) has no 4x multisampling (flag word 0 bit 7 clear): "
    "its sample-count limits are 1 sample only, where Vulkan requires 1 and 4";
// "row *: item" stands for the gap on every Vulkan row.
const KnownGap kKnownGaps[] = {
    {"row 9: framebufferColorSampleCounts is 1.000000", kNoMultisampling},
    {"row 9: framebufferDepthSampleCounts is 1.000000", kNoMultisampling},
    {"row 9: framebufferNoAttachmentsSampleCounts is 1.000000", kNoMultisampling},
    {"row 9: framebufferStencilSampleCounts is 1.000000", kNoMultisampling},
    {"row 9: sampledImageColorSampleCounts is 1.000000", kNoMultisampling},
    {"row 9: sampledImageDepthSampleCounts is 1.000000", kNoMultisampling},
    {"row 9: sampledImageStencilSampleCounts is 1.000000", kNoMultisampling},
};

class RequiredSupport : public icdtest::StandInTest {};

TEST_F(RequiredSupport, MandatoryFormatsAndRequiredLimitsOnEveryVulkanRow) {
    const auto formats = readCsv(ICDCORE_TEST_DATA "/mandatory-formats.csv");
    const auto limits = readCsv(ICDCORE_TEST_DATA "/required-limits.csv");
    // Guards against a missing or cut-off table: with no rows the loops below would check nothing
    // and find no gap.
    ASSERT_GT(formats.size(), 50u);
    ASSERT_GT(limits.size(), 60u);
    const auto values = formatValues();
    std::set<std::string> found;
    int vulkanRows = 0;
    std::vector<int> rowsSeen;
    for (int row = 0; row < QX_CHIP_FEATURE_ROW_COUNT; ++row) {
        kal_gpu_testctl_reset();
        // The chip row has to be set before the instance is created and enumerated, so that the
        // answers below belong to this row.
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(row, 1), 0);
        VkInstance instance = createInstance();
        // Goes in as the room for one device and comes back as the number found. A row that cannot
        // run Vulkan is still a successful call, with n set to 0.
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
        const qxsCHIP_FEATURE_RECORD &r = qxChipFeatureTable()[row];
        // The expected answer comes straight from the feature table, where either flag is enough,
        // and is compared with what the driver enumerates.
        const bool vulkanClass =
            qxChipFlag(&r, QX_CHIP_BIT_W(6, 29)) || qxChipFlag(&r, QX_CHIP_BIT_W(5, 16));
        EXPECT_EQ(n, vulkanClass ? 1u : 0u) << "row " << row;
        // Follows the driver's count and not vulkanClass: after a mismatch the test goes on, and
        // without a device there is no handle to query. The instance is destroyed here because
        // this path skips the call at the end of the loop.
        if (n == 0) {
            __vk_DestroyInstance(instance, nullptr);
            continue;
        }
        ++vulkanRows;
        rowsSeen.push_back(row);
        const std::string at = "row " + std::to_string(row) + ": ";
        for (const auto &f : formats) {
            ASSERT_EQ(f.size(), 3u);
            ASSERT_EQ(values.count(f[0]), 1u) << f[0];
            VkFormatProperties p{};
            __vk_GetPhysicalDeviceFormatProperties(pd, static_cast<VkFormat>(values.at(f[0])), &p);
            const uint32_t optimal = featureBits(f[1], false), buffer = featureBits(f[2], true);
            // Extra features are fine; a gap is a required bit that is not reported. With 0xD001
            // required and 0xC001 reported, the missing bit is 0x1000 and the entry ends in
            // "optimal lacks 4096".
            if ((p.optimalTilingFeatures & optimal) != optimal)
                found.insert(at + f[0] + " optimal lacks " +
                             std::to_string(optimal & ~p.optimalTilingFeatures));
            if ((p.bufferFeatures & buffer) != buffer)
                found.insert(at + f[0] + " buffer lacks " +
                             std::to_string(buffer & ~p.bufferFeatures));
        }
        VkPhysicalDeviceProperties props{};
        __vk_GetPhysicalDeviceProperties(pd, &props);
        for (const auto &l : limits) {
            ASSERT_EQ(l.size(), 3u);
            const double got = limitValue(props.limits, l[0]);
            const double want = std::stod(l[2]);
            bool ok = true;
            if (l[1] == "min")
                ok = got >= want;
            else if (l[1] == "max")
                ok = got <= want;
            else if (l[1] == "bits")
                ok = (static_cast<uint32_t>(got) & static_cast<uint32_t>(want)) ==
                     static_cast<uint32_t>(want);
            else
                ADD_FAILURE() << "unknown kind " << l[1];
            if (!ok)
                found.insert(at + l[0] + " is " + std::to_string(got));
        }
        __vk_DestroyInstance(instance, nullptr);
    }
    // Keeps the test from passing when hardly a row enumerates a device and the checks above are
    // skipped.
    EXPECT_GT(vulkanRows, 10);
    std::set<std::string> known;
    const std::string everyRow = "row *: ";
    for (const KnownGap &g : kKnownGaps) {
        const std::string gap = g.gap;
        // A "row *: " entry is expanded over the rows that enumerated a device: with rows 3 and 9
        // seen, "row *: X" becomes "row 3: X" and "row 9: X". Other entries are taken as they
        // stand, even when their row was not seen, and then fail below as no longer occurring.
        if (gap.compare(0, everyRow.size(), everyRow) != 0) {
            known.insert(gap);
            continue;
        }
        for (int row : rowsSeen)
            known.insert("row " + std::to_string(row) + ": " + gap.substr(everyRow.size()));
    }
    // The two sets must be equal. Checking both directions keeps the list from hiding a new gap
    // and from keeping an entry that the chip data have outgrown.
    for (const std::string &g : found)
        EXPECT_EQ(known.count(g), 1u) << "new gap: " << g;
    for (const std::string &g : known)
        EXPECT_EQ(found.count(g), 1u) << "listed gap no longer occurs: " << g;
}

} // namespace
