// Judge of copies of multi-planar images: the 4:2:0, 4:2:2 and 4:4:4
// formats the device offers as transfer sources and destinations, in
// optimal and linear tiling (the 4:2:0 ones every device with Y'CbCr
// conversion offers). One program of buffer-to-plane, plane-to-plane (with
// offsets, and a plane to a single-plane image of its plane format) and
// plane-to-buffer copies runs through the loader on this driver with
// multi-planar images, and on lavapipe (which has no Y'CbCr formats) with
// one image of the plane's format for each plane: Vulkan copies a plane as
// an image of its plane format, so the bytes the final copies write must
// agree. Sampling through a Y'CbCr conversion is judged the same way:
// lavapipe samples one image a plane and converts as the Vulkan
// specification defines it.
#include <cstdlib>
#include <string>

#include "kal_testctl.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

struct Plane {
    VkFormat format; // the plane's format
    uint32_t w, h, texel;
};

struct FormatCase {
    const char *name;
    VkFormat format;
    uint32_t w, h; // even: subsampled images have whole chroma texels
    /* The tiling of the images uploaded to and read back from; the image
     * copied through is optimal. */
    VkImageTiling tiling;
    /* Sampling through a conversion: its model and range, and whether a
     * fragment program samples (else a compute program). */
    VkSamplerYcbcrModelConversion model = VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY;
    VkSamplerYcbcrRange range = VK_SAMPLER_YCBCR_RANGE_ITU_FULL;
    bool fragment = false;
    /* The conversion's components exchange red and blue. */
    bool swapped = false;
    /* The conversion's components exchange red and green, which the
     * sampling function does not follow: the recording is refused. */
    bool otherSwizzle = false;
    /* The planes of a w x h image: luma, then both chroma planes, or one of
     * both chroma components, subsampled as the format is. */
    std::vector<Plane> planes() const {
        const bool three = format == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM ||
                           format == VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM ||
                           format == VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM;
        const uint32_t cw = format == VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM ? w : w / 2;
        const uint32_t ch = format == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM ||
                                    format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM
                                ? h / 2
                                : h;
        if (three)
            return {{VK_FORMAT_R8_UNORM, w, h, 1},
                    {VK_FORMAT_R8_UNORM, cw, ch, 1},
                    {VK_FORMAT_R8_UNORM, cw, ch, 1}};
        return {{VK_FORMAT_R8_UNORM, w, h, 1}, {VK_FORMAT_R8G8_UNORM, cw, ch, 2}};
    }
    VkDeviceSize outBytes() const { return VkDeviceSize{8} * w * h + 256; }
};

constexpr VkImageTiling kOptimal = VK_IMAGE_TILING_OPTIMAL, kLinear = VK_IMAGE_TILING_LINEAR;

/* Every multi-planar format the device offers: an extent of no whole tile,
 * whose copies the engines leave to the compute kernels, optimal and
 * linear; and for the 4:2:0 formats one of whole tiles, which the resolve
 * engine of rows without the BLT engine copies in place. */
const FormatCase kCases[] = {
    {"three_planes", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 34, 18, kOptimal},
    {"two_planes", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 34, 18, kOptimal},
    {"three_planes_whole_tiles", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 64, 32, kOptimal},
    {"two_planes_whole_tiles", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 64, 32, kOptimal},
    {"three_planes_linear", VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 34, 18, kLinear},
    {"two_planes_linear", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 34, 18, kLinear},
    {"three_planes_422", VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, 34, 18, kOptimal},
    {"two_planes_422", VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, 34, 18, kOptimal},
    {"three_planes_444", VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, 34, 18, kOptimal},
    {"three_planes_422_linear", VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM, 34, 18, kLinear},
    {"two_planes_422_linear", VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, 34, 18, kLinear},
    {"three_planes_444_linear", VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, 34, 18, kLinear},
};

/* Conversions of the Y'CbCr models by both ranges, sampled in compute and
 * fragment programs, of both 4:2:0 layouts. */
constexpr VkSamplerYcbcrModelConversion kYcc = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_IDENTITY,
                                        k709 = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
                                        k601 = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
                                        k2020 = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020;
constexpr VkSamplerYcbcrRange kFull = VK_SAMPLER_YCBCR_RANGE_ITU_FULL,
                              kNarrow = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
constexpr VkFormat k3Plane = VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
                   k2Plane = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
const FormatCase kConversions[] = {
    {"bt709_narrow", k3Plane, 34, 18, kOptimal, k709, kNarrow},
    {"bt709_full_fragment", k2Plane, 34, 18, kOptimal, k709, kFull, true},
    {"bt601_full", k2Plane, 34, 18, kOptimal, k601, kFull},
    {"bt601_narrow_fragment", k3Plane, 34, 18, kOptimal, k601, kNarrow, true},
    {"bt2020_narrow", k2Plane, 34, 18, kOptimal, k2020, kNarrow},
    {"ycbcr_identity_narrow", k3Plane, 34, 18, kOptimal, kYcc, kNarrow},
    {"rgb_identity_fragment", k3Plane, 34, 18, kOptimal,
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, kFull, true},
    {"bt709_full_swapped", k3Plane, 34, 18, kOptimal, k709, kFull, false, true},
    {"rgb_identity_swapped", k2Plane, 34, 18, kOptimal,
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, kFull, false, true},
};

const VkImageAspectFlagBits kPlaneAspects[] = {
    VK_IMAGE_ASPECT_PLANE_0_BIT, VK_IMAGE_ASPECT_PLANE_1_BIT, VK_IMAGE_ASPECT_PLANE_2_BIT};

class YcbcrCopyJudge : public icdtest::LoaderJudge,
                       public ::testing::WithParamInterface<FormatCase> {
  protected:
    /* One multi-planar image on this driver; one image a plane on lavapipe. */
    struct Planar {
        std::vector<VkImage> images;
        std::vector<VkDeviceMemory> memories;
        bool split = false;
        VkImage image(size_t p) const { return split ? images[p] : images[0]; }
        VkImageAspectFlags aspect(size_t p) const {
            return split ? VK_IMAGE_ASPECT_COLOR_BIT : kPlaneAspects[p];
        }
    };

    Planar planar(const Gpu &g, VkImageTiling tiling, VkImageUsageFlags moreUsage = 0) {
        const FormatCase &c = GetParam();
        const std::vector<Plane> planes = c.planes();
        Planar out;
        out.split = &g == &lavapipe;
        const size_t n = out.split ? planes.size() : 1;
        for (size_t p = 0; p < n; ++p) {
            VkDeviceMemory m = VK_NULL_HANDLE;
            out.images.push_back(out.split ? transferImage(g, planes[p].format, planes[p].w,
                                                           planes[p].h, tiling, &m, 0,
                                                           VK_SAMPLE_COUNT_1_BIT, moreUsage)
                                           : transferImage(g, c.format, c.w, c.h, tiling, &m, 0,
                                                           VK_SAMPLE_COUNT_1_BIT, moreUsage));
            out.memories.push_back(m);
        }
        return out;
    }
    void destroy(const Gpu &g, Planar &o) {
        for (VkImage i : o.images)
            fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, i, nullptr);
        for (VkDeviceMemory m : o.memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
    }

    static VkBufferImageCopy region(VkDeviceSize offset, uint32_t rowLength, VkImageAspectFlags a,
                                    VkOffset3D at, VkExtent3D extent) {
        VkBufferImageCopy r{};
        r.bufferOffset = offset;
        r.bufferRowLength = rowLength;
        r.imageSubresource = {a, 0, 0, 1};
        r.imageOffset = at;
        r.imageExtent = extent;
        return r;
    }

    /* Runs the program on g; the output buffer's bytes. */
    std::vector<uint8_t> run(const Gpu &g) {
        const FormatCase &c = GetParam();
        const std::vector<Plane> planes = c.planes();
        const VkDeviceSize outBytes = c.outBytes();
        HostBuffer in = hostBuffer(g, 2 * c.w * c.h * 2 + 512, 29);
        HostBuffer out = hostBuffer(g, outBytes, 0, 0xA5);
        Planar first = planar(g, c.tiling);
        Planar tiled = planar(g, VK_IMAGE_TILING_OPTIMAL);
        Planar back = planar(g, c.tiling);
        VkDeviceMemory singleMemory = VK_NULL_HANDLE;
        const VkImage single = transferImage(g, planes[0].format, planes[0].w, planes[0].h,
                                             VK_IMAGE_TILING_OPTIMAL, &singleMemory);
        const VkImageLayout L = VK_IMAGE_LAYOUT_GENERAL;
        const auto toImage = fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage");
        const auto copyImage = fn<PFN_vkCmdCopyImage>("vkCmdCopyImage");
        const auto toBuffer = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        VkCommandBuffer cb = beginOne(g);
        /* Every plane of the first image from rows three texels longer
         * than the plane; every plane of the last image from other bytes. */
        VkDeviceSize at = 16;
        for (size_t p = 0; p < planes.size(); ++p) {
            const Plane &pl = planes[p];
            const VkBufferImageCopy r =
                region(at, pl.w + 3, first.aspect(p), {0, 0, 0}, {pl.w, pl.h, 1});
            toImage(cb, in.buffer, first.image(p), L, 1, &r);
            const VkBufferImageCopy other =
                region(at + 7 * pl.texel, 0, back.aspect(p), {0, 0, 0}, {pl.w, pl.h, 1});
            toImage(cb, in.buffer, back.image(p), L, 1, &other);
            at += VkDeviceSize{pl.w + 3} * pl.h * pl.texel;
        }
        /* The single-plane image whole, so that the texels the luma copy
         * leaves are known bytes too. */
        const VkBufferImageCopy known =
            region(5, 0, VK_IMAGE_ASPECT_COLOR_BIT, {0, 0, 0}, {planes[0].w, planes[0].h, 1});
        toImage(cb, in.buffer, single, L, 1, &known);
        transferBarrier(cb);
        /* Every plane whole to the second image; a rectangle of each plane
         * moved from it to the last; the luma plane to an image of its own
         * format. */
        for (size_t p = 0; p < planes.size(); ++p) {
            const Plane &pl = planes[p];
            VkImageCopy whole{};
            whole.srcSubresource = {first.aspect(p), 0, 0, 1};
            whole.dstSubresource = {tiled.aspect(p), 0, 0, 1};
            whole.extent = {pl.w, pl.h, 1};
            copyImage(cb, first.image(p), L, tiled.image(p), L, 1, &whole);
        }
        transferBarrier(cb);
        for (size_t p = 0; p < planes.size(); ++p) {
            const Plane &pl = planes[p];
            VkImageCopy moved{};
            moved.srcSubresource = {tiled.aspect(p), 0, 0, 1};
            moved.dstSubresource = {back.aspect(p), 0, 0, 1};
            moved.srcOffset = {1, 2, 0};
            moved.dstOffset = {2, 1, 0};
            moved.extent = {pl.w - 3, pl.h - 3, 1};
            copyImage(cb, tiled.image(p), L, back.image(p), L, 1, &moved);
        }
        VkImageCopy luma{};
        luma.srcSubresource = {tiled.aspect(0), 0, 0, 1};
        luma.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        luma.srcOffset = {3, 1, 0};
        luma.extent = {planes[0].w - 3, planes[0].h - 1, 1};
        copyImage(cb, tiled.image(0), L, single, L, 1, &luma);
        transferBarrier(cb);
        /* Out: the last image's planes tightly packed, then the single
         * image, then the tiled image's planes in rows of five texels more. */
        VkDeviceSize to = 8;
        for (size_t p = 0; p < planes.size(); ++p) {
            const Plane &pl = planes[p];
            const VkBufferImageCopy r = region(to, 0, back.aspect(p), {0, 0, 0}, {pl.w, pl.h, 1});
            toBuffer(cb, back.image(p), L, out.buffer, 1, &r);
            to += VkDeviceSize{pl.w} * pl.h * pl.texel;
        }
        const VkBufferImageCopy s =
            region(to, 0, VK_IMAGE_ASPECT_COLOR_BIT, {0, 0, 0}, {planes[0].w, planes[0].h, 1});
        toBuffer(cb, single, L, out.buffer, 1, &s);
        to += VkDeviceSize{planes[0].w} * planes[0].h;
        for (size_t p = 1; p < planes.size(); ++p) {
            const Plane &pl = planes[p];
            const VkBufferImageCopy r =
                region(to, pl.w + 5, tiled.aspect(p), {1, 1, 0}, {pl.w - 1, pl.h - 1, 1});
            toBuffer(cb, tiled.image(p), L, out.buffer, 1, &r);
            to += VkDeviceSize{pl.w + 5} * pl.h * pl.texel;
        }
        EXPECT_LE(to, outBytes);
        const std::vector<uint8_t> bytes = endAndRead(g, cb, out, outBytes);
        destroy(g, first);
        destroy(g, tiled);
        destroy(g, back);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, single, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, singleMemory, nullptr);
        release(g, in);
        release(g, out);
        return bytes;
    }

    /* The judge's conversion of (Cr, Y, Cb, A) as the Vulkan specification's
     * "Sampler Y'CbCr Conversion" section defines it, step by step for
     * 8-bit components: range expansion, then the model's conversion. */
    static std::string conversionSource(const FormatCase &c) {
        std::string s = "vec4 convert(vec4 v) {\n";
        if (c.swapped)
            s += "  v = v.bgra;\n";
        s += "  float cr = v.r, y = v.g, cb = v.b;\n";
        if (c.model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY)
            return s + "  return v;\n}\n";
        if (c.range == VK_SAMPLER_YCBCR_RANGE_ITU_NARROW)
            s += "  y = (y * 255.0 - 16.0) / 219.0;\n"
                 "  cb = (cb * 255.0 - 128.0) / 224.0;\n"
                 "  cr = (cr * 255.0 - 128.0) / 224.0;\n";
        else
            s += "  cb -= 128.0 / 255.0;\n"
                 "  cr -= 128.0 / 255.0;\n";
        /* R = Y + a Cr; G = Y - b Cb - c Cr; B = Y + d Cb. */
        const char *k = nullptr;
        switch (c.model) {
        case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709:
            k = "1.5748, 0.13397432 / 0.7152, 0.33480248 / 0.7152, 1.8556";
            break;
        case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601:
            k = "1.402, 0.202008 / 0.587, 0.419198 / 0.587, 1.772";
            break;
        case VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020:
            k = "1.4746, 0.11156702 / 0.6780, 0.38737742 / 0.6780, 1.8814";
            break;
        default:
            return s + "  return vec4(cr, y, cb, v.a);\n}\n";
        }
        return s + "  const vec4 k = vec4(" + k +
               ");\n"
               "  return vec4(y + k.x * cr, y - k.y * cb - k.z * cr, y + k.w * cb, v.a);\n}\n";
    }

    /* Every texel of an image uploaded plane by plane, sampled at its centre
     * by a compute program through a sampler of Y'CbCr conversion (model
     * RGB_IDENTITY: neither range expansion nor model conversion; chroma
     * cosited at even texels and taken from the nearest chroma texel):
     * (Cr, Y, Cb, 1) of the texel, packed
     * as 8-bit unsigned normalised values. Lavapipe samples one image of
     * the plane format for each plane at the same coordinates with nearest
     * filtering, which is the same chroma texel, and assembles the four
     * components itself. */
    std::vector<uint8_t> sampled(const Gpu &g) {
        const FormatCase &c = GetParam();
        const std::vector<Plane> planes = c.planes();
        const bool judge = &g == &lavapipe;
        const VkDeviceSize outBytes = VkDeviceSize{4} * c.w * c.h;
        HostBuffer in = hostBuffer(g, 3 * c.w * c.h + 512, 41); /* 4:4:4: three whole planes */
        HostBuffer out = hostBuffer(g, outBytes, 0, 0xA5, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        Planar image = planar(g, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT);
        const VkImageLayout L = VK_IMAGE_LAYOUT_GENERAL;

        VkSamplerYcbcrConversion conversion = VK_NULL_HANDLE;
        VkSamplerYcbcrConversionInfo conversionInfo{};
        conversionInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
        if (!judge) {
            VkSamplerYcbcrConversionCreateInfo cci{};
            cci.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
            cci.format = c.format;
            cci.ycbcrModel = c.model;
            cci.ycbcrRange = c.range;
            cci.xChromaOffset = cci.yChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
            cci.chromaFilter = VK_FILTER_NEAREST;
            if (c.swapped)
                cci.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_IDENTITY,
                                  VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_IDENTITY};
            if (c.otherSwizzle)
                cci.components = {VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R,
                                  VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
            EXPECT_EQ(fn<PFN_vkCreateSamplerYcbcrConversion>("vkCreateSamplerYcbcrConversion")(
                          g.device, &cci, nullptr, &conversion),
                      VK_SUCCESS);
            conversionInfo.conversion = conversion;
        }
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.pNext = judge ? nullptr : &conversionInfo;
        sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
        sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        sci.addressModeU = sci.addressModeV = sci.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        VkSampler sampler = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(g.device, &sci, nullptr, &sampler),
                  VK_SUCCESS);
        /* One view of the whole image here; one view a plane image there. */
        std::vector<VkImageView> views;
        for (size_t p = 0; p < image.images.size(); ++p) {
            VkImageViewCreateInfo vci{};
            vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            vci.pNext = judge ? nullptr : &conversionInfo;
            vci.image = image.images[p];
            vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
            vci.format = judge ? planes[p].format : c.format;
            vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkImageView v = VK_NULL_HANDLE;
            EXPECT_EQ(fn<PFN_vkCreateImageView>("vkCreateImageView")(g.device, &vci, nullptr, &v),
                      VK_SUCCESS);
            views.push_back(v);
        }
        const VkShaderStageFlags stage =
            c.fragment ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_COMPUTE_BIT;
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        for (uint32_t b = 0; b < views.size(); ++b)
            bindings.push_back({b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, stage, &sampler});
        const uint32_t outBinding = static_cast<uint32_t>(views.size());
        bindings.push_back({outBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stage, nullptr});
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        for (uint32_t b = 0; b < views.size(); ++b) {
            const VkDescriptorImageInfo ii{sampler, views[b], L};
            drawkit::writeDescriptor(kit(g), set, b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &ii,
                                     nullptr);
        }
        const VkDescriptorBufferInfo bi{out.buffer, 0, VK_WHOLE_SIZE};
        drawkit::writeDescriptor(kit(g), set, outBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                 nullptr, &bi);
        const std::string size = std::to_string(c.w) + ", " + std::to_string(c.h);
        std::string source = "#version 450\n";
        if (!c.fragment)
            source += "layout(local_size_x = 8, local_size_y = 8) in;\n";
        source += "const uvec2 kSize = uvec2(" + size + ");\n";
        for (uint32_t b = 0; b < views.size(); ++b)
            source += "layout(binding = " + std::to_string(b) + ") uniform sampler2D t" +
                      std::to_string(b) + ";\n";
        if (c.fragment)
            source += "layout(location = 0) out vec4 colour;\n";
        else
            source += "layout(binding = " + std::to_string(outBinding) +
                      ", std430) buffer Out { uint texel[]; };\n";
        if (judge)
            source += conversionSource(c);
        source += "void main() {\n";
        source += c.fragment ? "  vec2 uv = gl_FragCoord.xy / vec2(kSize);\n"
                             : "  uvec2 at = gl_GlobalInvocationID.xy;\n"
                               "  if (any(greaterThanEqual(at, kSize))) return;\n"
                               "  vec2 uv = (vec2(at) + 0.5) / vec2(kSize);\n";
        if (!judge)
            source += "  vec4 v = textureLod(t0, uv, 0.0);\n";
        else if (planes.size() == 3)
            source += "  vec4 v = convert(vec4(textureLod(t2, uv, 0.0).r,\n"
                      "      textureLod(t0, uv, 0.0).r, textureLod(t1, uv, 0.0).r, 1.0));\n";
        else
            source += "  vec2 cbcr = textureLod(t1, uv, 0.0).rg;\n"
                      "  vec4 v = convert(vec4(cbcr.g, textureLod(t0, uv, 0.0).r, cbcr.r, 1.0));\n";
        source += c.fragment ? "  colour = v;\n}\n"
                             : "  texel[at.y * kSize.x + at.x] = packUnorm4x8(v);\n}\n";
        const VkShaderModule m = module(g, source, c.fragment ? "frag" : "comp");
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});
        /* Fragment programs: one triangle over a w x h RGBA8 target, whose
         * texels are read back. */
        VkDeviceMemory targetMemory = VK_NULL_HANDLE;
        VkImage target = VK_NULL_HANDLE;
        VkImageView targetView = VK_NULL_HANDLE;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer fb = VK_NULL_HANDLE;
        VkShaderModule vertex = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        if (c.fragment) {
            target = transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, c.w, c.h, kOptimal, &targetMemory,
                                   0, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            targetView = view2D(g, target, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
            pass = renderPass(
                g, {drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT)}, 1,
                false, false);
            fb = framebuffer(g, pass, {targetView}, c.w, c.h);
            vertex = module(g,
                            "#version 450\n"
                            "void main() {\n"
                            "  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);\n"
                            "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n",
                            "vert");
            drawkit::GraphicsPipelineState st;
            st.vertex = vertex;
            st.fragment = m;
            st.layout = layout;
            st.pass = pass;
            st.blends.resize(1);
            st.blends[0].colorWriteMask = 0xF;
            pipeline = graphicsPipeline(g, st);
        } else {
            pipeline = computePipeline(g, m, layout);
        }

        VkCommandBuffer cb = beginOne(g);
        VkDeviceSize at = 32;
        for (size_t p = 0; p < planes.size(); ++p) {
            const Plane &pl = planes[p];
            const VkBufferImageCopy r = region(at, 0, image.aspect(p), {0, 0, 0}, {pl.w, pl.h, 1});
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, in.buffer, image.image(p),
                                                                     L, 1, &r);
            at += VkDeviceSize{pl.w} * pl.h * pl.texel;
        }
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        if (c.fragment) {
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1,
                &mb, 0, nullptr, 0, nullptr);
            beginClearedPass(cb, pass, fb, c.w, c.h, pipeline);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
            copyToBuffer(cb, target, c.w, c.h, out.buffer);
            mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                                 VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                                                 &mb, 0, nullptr, 0, nullptr);
        } else {
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &mb,
                0, nullptr, 0, nullptr);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                           pipeline);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
            fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, (c.w + 7) / 8, (c.h + 7) / 8, 1);
            mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
                nullptr, 0, nullptr);
        }
        const std::vector<uint8_t> bytes =
            endAndRead(g, cb, out, outBytes,
                       c.otherSwizzle && !judge ? VK_ERROR_INCOMPATIBLE_DRIVER : VK_SUCCESS);

        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, pipeline, nullptr);
        if (c.fragment) {
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, vertex, nullptr);
            fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, fb, nullptr);
            fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, targetView, nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, target, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, targetMemory, nullptr);
        }
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g.device, layout, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, m, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(g.device, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(g.device, setLayout,
                                                                             nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, v, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(g.device, sampler, nullptr);
        if (conversion != VK_NULL_HANDLE)
            fn<PFN_vkDestroySamplerYcbcrConversion>("vkDestroySamplerYcbcrConversion")(
                g.device, conversion, nullptr);
        destroy(g, image);
        release(g, in);
        release(g, out);
        return bytes;
    }
};

/* Our device with samplerYcbcrConversion enabled (lavapipe offers none). */
class YcbcrSampleJudge : public YcbcrCopyJudge {
  protected:
    void SetUp() override {
        YcbcrCopyJudge::SetUp();
        if (HasFatalFailure())
            return;
        VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcr{};
        ycbcr.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES;
        VkPhysicalDeviceFeatures2 f2{};
        f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        f2.pNext = &ycbcr;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &f2);
        ASSERT_EQ(ycbcr.samplerYcbcrConversion, VK_TRUE) << "every row offers the conversion";
        fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(ours.device, ours.pool, nullptr);
        fn<PFN_vkDestroyDevice>("vkDestroyDevice")(ours.device, nullptr);
        ours.device = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(open(&ours, &ycbcr));
    }
};

/* Catches texture descriptors of multi-planar views that name no planes
 * the texture unit reads (the launch then fails), chroma planes read from
 * the wrong place or pitch, and chroma texels taken for the wrong luma
 * texels of subsampled formats. */
TEST_P(YcbcrSampleJudge, SampledThroughAConversionMatchesLavapipe) {
    const std::vector<uint8_t> a = sampled(ours), b = sampled(lavapipe);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0xA5)) << "the judge wrote the buffer";
    expectSameBytes(a, b);
}

/* Conversions by the models and ranges, in compute and fragment programs.
 * Catches samples left unconverted, a wrong range expansion or model
 * matrix, and conversions linked to the wrong stage. The judge converts
 * step by step and our back end as one matrix, so bytes may differ by one
 * where the unrounded value lies at a rounding boundary. */
class YcbcrConvertJudge : public YcbcrSampleJudge {};

TEST_P(YcbcrConvertJudge, ConvertedSamplesMatchLavapipe) {
    const std::vector<uint8_t> a = sampled(ours), b = sampled(lavapipe);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0xA5)) << "the judge wrote the buffer";
    size_t wrong = 0, first = 0;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::abs(int(a[k]) - int(b[k])) > 1 && wrong++ == 0)
            first = k;
    EXPECT_EQ(wrong, 0u) << "first at byte " << first << ": " << int(a[first]) << " against "
                         << int(b[first]);
}

/* A conversion whose components the sampling function does not follow is
 * refused at the recording, the reason printed, never sampled wrong. */
class YcbcrSwizzleRefusal : public YcbcrSampleJudge {};

TEST_P(YcbcrSwizzleRefusal, RecordingIsRefusedWithTheReason) {
    kal_testctl_capture_print(1);
    const std::vector<uint8_t> a = sampled(ours);
    char *printed = kal_testctl_printed_text();
    const std::string text = printed != nullptr ? printed : "";
    std::free(printed);
    kal_testctl_capture_print(0);
    EXPECT_TRUE(a.empty()) << "nothing ran";
    EXPECT_NE(text.find("component swizzle"), std::string::npos) << text;
}

TEST_P(YcbcrCopyJudge, PlaneCopiesMatchLavapipe) {
    const FormatCase &c = GetParam();
    VkFormatProperties fp{};
    fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
        ours.pd, c.format, &fp);
    const VkFormatFeatureFlags transfer =
        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    EXPECT_EQ(fp.optimalTilingFeatures & transfer, transfer);
    EXPECT_EQ(fp.linearTilingFeatures & transfer, transfer);
    const std::vector<uint8_t> a = run(ours), b = run(lavapipe);
    ASSERT_EQ(a.size(), c.outBytes());
    ASSERT_EQ(b.size(), a.size());
    ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0xA5)) << "the judge wrote the buffer";
    expectSameBytes(a, b);
}

INSTANTIATE_TEST_SUITE_P(Formats, YcbcrCopyJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                             return std::string(i.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Formats, YcbcrSampleJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                             return std::string(i.param.name);
                         });
const FormatCase kRefusedSwizzles[] = {
    {"bt709_red_green_exchanged", k2Plane, 34, 18, kOptimal, k709, kNarrow, false, false, true},
    {"rgb_identity_red_green_exchanged", k3Plane, 34, 18, kOptimal,
     VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, kFull, true, false, true},
};
INSTANTIATE_TEST_SUITE_P(Swizzles, YcbcrSwizzleRefusal, ::testing::ValuesIn(kRefusedSwizzles),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                             return std::string(i.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Models, YcbcrConvertJudge, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<FormatCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
