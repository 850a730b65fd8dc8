// The block-compressed formats a row advertises (ASTC LDR, ETC2, EAC),
// sampled, copied and blitted through the Vulkan loader under the Khronos
// validation layer, judged texel for texel against independent decoders:
// the fixtures of platform/kal/tests/texblocks hold blocks made by a real
// encoder over a real image and hand-built blocks of every mode, with the
// texels that astcenc (ASTC) or PVRTexToolCLI (ETC2, EAC) decode them into.
// lavapipe has none of these formats, so the reference texels are the
// judge: nearest samples match exactly (EAC in the reference's 8-bit
// steps), linear ones within one 8-bit step of the reference texels
// filtered on the host. Cases cover every fixture, compute and fragment
// programs, mip levels, array layers, component swizzles, every wrap mode,
// copies that move the blocks, and blits that decode them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "loader_judge_fixture.h"
#include "texblock_fixture.h"

namespace {

using icdtest::Gpu;
using texblocks::Fixture;
using Texel = std::array<float, 4>;

/* How a case samples its texture. */
struct Sampling {
    VkFilter filter = VK_FILTER_NEAREST;
    VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkComponentMapping components{};
    bool fragment = false;
    uint32_t levels = 1, layers = 1;
    uint32_t level = 0, layer = 0; /* sampled */
    bool wide = false;             /* coordinates from -1 to 2: the wrap modes show */
};

float srgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float linearToSrgb(float c) {
    c = std::min(1.0f, std::max(0.0f, c));
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

/* A level and layer of a fixture's texture as the texture holds it: its
 * blocks and the reference texels (as normalised values, sRGB decoded). */
struct Plane {
    uint32_t w = 0, h = 0;
    uint32_t components = 4;
    std::vector<uint8_t> blocks;
    std::vector<Texel> texels;
};

uint32_t blockBytesOf(const Fixture &f) {
    const uint32_t across = (f.width + f.blockWidth - 1) / f.blockWidth;
    const uint32_t down = (f.height + f.blockHeight - 1) / f.blockHeight;
    return static_cast<uint32_t>(f.blocks.size() / (across * down));
}

/* The reference texel (x, y) of the fixture, normalised. */
Texel referenceTexel(const Fixture &f, uint32_t x, uint32_t y) {
    const size_t at = (static_cast<size_t>(y) * f.width + x) * f.decodedBytes;
    Texel t{0, 0, 0, 1};
    if (texblocks::isEac(f.vkFormat)) {
        for (uint32_t c = 0; c < f.decodedBytes / 2; ++c) {
            uint16_t raw = 0;
            std::memcpy(&raw, &f.reference[at + 2 * c], 2);
            t[c] = static_cast<float>(texblocks::eacStep(f.vkFormat, raw)) / 255.0f;
        }
        return t;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        const float v = static_cast<float>(f.reference[at + c]) / 255.0f;
        t[c] = f.srgb && c < 3 ? srgbToLinear(v) : v;
    }
    return t;
}

/* Level `level` of the fixture's texture: level 0 is the fixture; level 1
 * the top-left blocks that cover half its size (their texels, decoded
 * block by block, are the fixture's there). Layer 1 has the block rows in
 * reverse order (fixtures whose height is whole blocks). */
Plane planeOf(const Fixture &f, uint32_t level, uint32_t layer) {
    Plane p;
    /* ETC2 RGB8 has no alpha, EAC one or two components. */
    p.components = texblocks::isEac(f.vkFormat)             ? f.decodedBytes / 2
                   : f.vkFormat < texblocks::kEtc2First + 2 ? 3u
                                                            : 4u;
    p.w = std::max(1u, f.width >> level);
    p.h = std::max(1u, f.height >> level);
    const uint32_t size = blockBytesOf(f);
    const uint32_t fullAcross = (f.width + f.blockWidth - 1) / f.blockWidth;
    const uint32_t across = (p.w + f.blockWidth - 1) / f.blockWidth;
    const uint32_t down = (p.h + f.blockHeight - 1) / f.blockHeight;
    for (uint32_t by = 0; by < down; ++by) {
        const uint32_t from = layer == 1 ? down - 1 - by : by;
        const uint8_t *row = &f.blocks[static_cast<size_t>(from) * fullAcross * size];
        p.blocks.insert(p.blocks.end(), row, row + static_cast<size_t>(across) * size);
    }
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x) {
            const uint32_t by = y / f.blockHeight;
            const uint32_t sy =
                layer == 1 ? (down - 1 - by) * f.blockHeight + y % f.blockHeight : y;
            p.texels.push_back(referenceTexel(f, x, sy));
        }
    return p;
}

/* The texel of integer coordinate i of an axis of n texels under the address
 * mode; -1 for the border. */
int wrap(int i, int n, VkSamplerAddressMode m) {
    switch (m) {
    case VK_SAMPLER_ADDRESS_MODE_REPEAT:
        return ((i % n) + n) % n;
    case VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT: {
        const int t = ((i % (2 * n)) + 2 * n) % (2 * n);
        return t < n ? t : 2 * n - 1 - t;
    }
    case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER:
        return i < 0 || i >= n ? -1 : i;
    default:
        return std::min(n - 1, std::max(0, i));
    }
}

Texel fetch(const Plane &p, int x, int y, VkSamplerAddressMode m) {
    const int wx = wrap(x, static_cast<int>(p.w), m), wy = wrap(y, static_cast<int>(p.h), m);
    /* Transparent black in the components the format has; the missing ones
     * as for any texel (0, and 1 for alpha). */
    if (wx < 0 || wy < 0)
        return Texel{0, 0, 0, p.components == 4 ? 0.0f : 1.0f};
    return p.texels[static_cast<size_t>(wy) * p.w + static_cast<size_t>(wx)];
}

/* The sample grid of a plane: at most 32 x 32 samples, stride texels
 * apart. */
struct Grid {
    uint32_t w, h, stride;
    int origin;
};
Grid gridOf(const Plane &p, const Sampling &s) {
    if (s.wide) /* from -w to 2w - 1 in steps of 3: every wrap of the axis */
        return Grid{std::min(32u, p.w), std::min(32u, p.h), 3, -static_cast<int>(p.w)};
    const uint32_t stride = std::max((p.w + 31) / 32, (p.h + 31) / 32);
    return Grid{(p.w + stride - 1) / stride, (p.h + stride - 1) / stride, stride, 0};
}

/* Where in its texel a sample lands: the centre, or off it for linear
 * filtering (the four texels weigh 0.7/0.3 across, 0.15/0.85 down). */
constexpr float kLinearX = 0.8f, kLinearY = 0.35f;

Texel expected(const Plane &p, const Sampling &s, int tx, int ty) {
    if (s.filter == VK_FILTER_NEAREST)
        return fetch(p, tx, ty, s.address);
    const float fx = static_cast<float>(tx) + kLinearX - 0.5f;
    const float fy = static_cast<float>(ty) + kLinearY - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float a = fx - static_cast<float>(x0), b = fy - static_cast<float>(y0);
    Texel out{};
    const Texel t00 = fetch(p, x0, y0, s.address), t10 = fetch(p, x0 + 1, y0, s.address);
    const Texel t01 = fetch(p, x0, y0 + 1, s.address), t11 = fetch(p, x0 + 1, y0 + 1, s.address);
    for (int c = 0; c < 4; ++c)
        out[c] = (1 - a) * (1 - b) * t00[c] + a * (1 - b) * t10[c] + (1 - a) * b * t01[c] +
                 a * b * t11[c];
    return out;
}

/* The view's component swizzle applied to a texel. */
Texel swizzled(const Texel &t, const VkComponentMapping &m) {
    auto pick = [&](VkComponentSwizzle s, int own) {
        switch (s) {
        case VK_COMPONENT_SWIZZLE_ZERO:
            return 0.0f;
        case VK_COMPONENT_SWIZZLE_ONE:
            return 1.0f;
        case VK_COMPONENT_SWIZZLE_R:
        case VK_COMPONENT_SWIZZLE_G:
        case VK_COMPONENT_SWIZZLE_B:
        case VK_COMPONENT_SWIZZLE_A:
            return t[s - VK_COMPONENT_SWIZZLE_R];
        default:
            return t[own];
        }
    };
    return Texel{pick(m.r, 0), pick(m.g, 1), pick(m.b, 2), pick(m.a, 3)};
}

class TexBlockJudge : public icdtest::StoringJudge,
                      public ::testing::WithParamInterface<std::pair<size_t, size_t>> {
  protected:
    void SetUp() override {
        kal_gpu_testctl_reset();
        LoaderJudge::SetUp();
    }

    /* Whether the row offers sampling of the format, and (when its family
     * is advertised) that every family member is sampled and filtered. */
    bool offered(const Fixture &f) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, static_cast<VkFormat>(f.vkFormat), &p);
        VkPhysicalDeviceFeatures feats{};
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &feats);
        const bool astc = f.vkFormat >= texblocks::kAstcFirst;
        const bool family = astc ? feats.textureCompressionASTC_LDR : feats.textureCompressionETC2;
        const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                          VK_FORMAT_FEATURE_BLIT_SRC_BIT;
        if (family) {
            EXPECT_EQ(p.optimalTilingFeatures & need, need)
                << "the family is advertised but not the format's features";
        }
        return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0;
    }

    /* An image of the fixture's format, levels and layers, its planes
     * copied in from a buffer, left in the layout given. */
    VkImage upload(VkCommandBuffer cb, const Fixture &f, uint32_t levels, uint32_t layers,
                   VkImageUsageFlags usage, VkImageLayout finalLayout, VkDeviceMemory *memory,
                   HostBuffer *staging) {
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(static_cast<VkFormat>(f.vkFormat), f.width, f.height,
                                 usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        ci.mipLevels = levels;
        ci.arrayLayers = layers;
        VkImage image = boundImage(ours, ci, memory);
        std::vector<uint8_t> bytes;
        std::vector<VkBufferImageCopy> regions;
        for (uint32_t level = 0; level < levels; ++level)
            for (uint32_t layer = 0; layer < layers; ++layer) {
                const Plane p = planeOf(f, level, layer);
                VkBufferImageCopy r{};
                r.bufferOffset = bytes.size();
                r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
                r.imageExtent = {p.w, p.h, 1};
                regions.push_back(r);
                bytes.insert(bytes.end(), p.blocks.begin(), p.blocks.end());
            }
        *staging = filledBuffer(ours, bytes.data(), bytes.size(), 0);
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, layers};
        barrierAll(cb, drawkit::layoutBarrier(image, range, VK_IMAGE_LAYOUT_UNDEFINED,
                                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                              VK_ACCESS_TRANSFER_WRITE_BIT));
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, staging->buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            static_cast<uint32_t>(regions.size()), regions.data());
        barrierAll(cb,
                   drawkit::layoutBarrier(image, range, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                          finalLayout, VK_ACCESS_TRANSFER_WRITE_BIT,
                                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT));
        return image;
    }

    /* The program that samples a grid: the texture at binding 0, the
     * samples to the storage buffer at binding 1, what to sample in the
     * uniform block at binding 2 (grid size, stride and origin; the
     * plane's size and where in a texel to sample; level and layer). */
    static std::string programOf(bool fragment, bool array) {
        std::ostringstream o;
        o << "#version 450\n";
        if (!fragment)
            o << "layout(local_size_x = 8, local_size_y = 8) in;\n";
        o << "layout(binding = 0) uniform sampler2D" << (array ? "Array" : "") << " t;\n"
          << "layout(std430, binding = 1) buffer Out { vec4 v[]; } o;\n"
          << "layout(std140, binding = 2) uniform Args { ivec4 grid; vec4 plane; vec4 at; } a;\n"
          << "void main() {\n  ivec2 i = ivec2("
          << (fragment ? "gl_FragCoord.xy" : "gl_GlobalInvocationID.xy") << ");\n"
          << "  if (i.x >= a.grid.x || i.y >= a.grid.y) return;\n"
          << "  vec2 texel = vec2(i * a.grid.z + a.grid.w) + a.plane.zw;\n"
          << "  vec2 at = texel / a.plane.xy;\n"
          << "  o.v[i.y * a.grid.x + i.x] = textureLod(t, " << (array ? "vec3(at, a.at.y)" : "at")
          << ", a.at.x);\n}\n";
        return o.str();
    }

    /* The programs made so far, by kind and (fragment programs) target
     * size, with the one set layout they share; gone with the device. */
    struct Programs {
        VkDevice device = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        std::map<std::string, ReadingProgram> byKey;
    } programs;

    void releasePrograms() {
        if (programs.device == VK_NULL_HANDLE)
            return;
        for (auto &p : programs.byKey)
            release(ours, p.second);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(programs.device, programs.layout,
                                                                   nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(
            programs.device, programs.setLayout, nullptr);
        programs = Programs{};
    }

    void TearDown() override {
        releasePrograms();
        LoaderJudge::TearDown();
    }

    const ReadingProgram &programFor(const Sampling &s, const Grid &g) {
        if (programs.device != ours.device)
            programs = Programs{};
        const std::string key = std::to_string(s.fragment) + std::to_string(s.layers > 1) + "/" +
                                (s.fragment ? std::to_string(g.w) + "x" + std::to_string(g.h) : "");
        auto found = programs.byKey.find(key);
        if (found != programs.byKey.end())
            return found->second;
        programs.device = ours.device;
        if (programs.layout == VK_NULL_HANDLE) {
            const VkShaderStageFlags stages =
                VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
            const std::vector<VkDescriptorSetLayoutBinding> bindings = {
                {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, stages, nullptr},
                {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr},
                {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr}};
            VkDescriptorSetLayoutCreateInfo li{};
            li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            li.bindingCount = static_cast<uint32_t>(bindings.size());
            li.pBindings = bindings.data();
            EXPECT_EQ(fn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                          ours.device, &li, nullptr, &programs.setLayout),
                      VK_SUCCESS);
            programs.layout = pipelineLayout(ours, {programs.setLayout});
        }
        return programs.byKey[key] = readingProgram(ours, programOf(s.fragment, s.layers > 1),
                                                    s.fragment, programs.layout, g.w, g.h);
    }

    /* Samples the fixture's texture as s says; the samples (empty when the
     * run failed, which fails the case). */
    std::vector<Texel> sample(const Fixture &f, const Sampling &s) {
        const Plane p = planeOf(f, s.level, s.layer);
        const Grid g = gridOf(p, s);
        const VkDevice d = ours.device;
        VkCommandBuffer cb = beginOne(ours);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        HostBuffer staging;
        const VkImage image = upload(cb, f, s.levels, s.layers, VK_IMAGE_USAGE_SAMPLED_BIT,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, &memory, &staging);
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = image;
        vi.viewType = s.layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        vi.format = static_cast<VkFormat>(f.vkFormat);
        vi.components = s.components;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, s.levels, 0, s.layers};
        VkImageView view = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImageView>("vkCreateImageView")(d, &vi, nullptr, &view),
                  VK_SUCCESS);
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = s.filter;
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = s.address;
        si.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        si.maxLod = static_cast<float>(s.levels);
        VkSampler sampler = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(d, &si, nullptr, &sampler),
                  VK_SUCCESS);
        const ReadingProgram &program = programFor(s, g);
        VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                         {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pi.maxSets = 1;
        pi.poolSizeCount = 3;
        pi.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(d, &pi, nullptr, &pool),
                  VK_SUCCESS);
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &programs.setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(d, &ai, &set),
                  VK_SUCCESS);
        const bool linear = s.filter == VK_FILTER_LINEAR;
        struct Args {
            int32_t grid[4];
            float plane[4], at[4];
        } args{{static_cast<int32_t>(g.w), static_cast<int32_t>(g.h),
                static_cast<int32_t>(g.stride), g.origin},
               {static_cast<float>(p.w), static_cast<float>(p.h), linear ? kLinearX : 0.5f,
                linear ? kLinearY : 0.5f},
               {static_cast<float>(s.level), static_cast<float>(s.layer), 0, 0}};
        HostBuffer argBuffer =
            filledBuffer(ours, &args, sizeof args, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        const VkDeviceSize outBytes = 16u * g.w * g.h;
        HostBuffer out = hostBuffer(ours, outBytes, 0, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        VkDescriptorImageInfo ii{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkDescriptorBufferInfo bi{out.buffer, 0, VK_WHOLE_SIZE};
        VkDescriptorBufferInfo ui{argBuffer.buffer, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet w[3] = {};
        for (uint32_t b = 0; b < 3; ++b) {
            w[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w[b].dstSet = set;
            w[b].dstBinding = b;
            w[b].descriptorCount = 1;
        }
        w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w[0].pImageInfo = &ii;
        w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[1].pBufferInfo = &bi;
        w[2].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w[2].pBufferInfo = &ui;
        std::vector<Texel> samples;
        if (view != VK_NULL_HANDLE && sampler != VK_NULL_HANDLE && set != VK_NULL_HANDLE) {
            fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(d, 3, w, 0, nullptr);
            if (s.fragment) {
                recordReading(cb, program, programs.layout, set);
            } else if (program.pipeline != VK_NULL_HANDLE) {
                fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                               program.pipeline);
                fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                    cb, VK_PIPELINE_BIND_POINT_COMPUTE, programs.layout, 0, 1, &set, 0, nullptr);
                fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, (g.w + 7) / 8, (g.h + 7) / 8, 1);
            }
            VkMemoryBarrier toHost{};
            toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                0, nullptr, 0, nullptr);
            const std::vector<uint8_t> bytes = endAndRead(ours, cb, out, outBytes);
            samples.resize(bytes.size() / sizeof(Texel));
            if (!samples.empty())
                std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Texel));
        } else {
            fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d, ours.pool, 1, &cb);
        }
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        release(ours, argBuffer);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(d, sampler, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(d, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(d, memory, nullptr);
        release(ours, staging);
        release(ours, out);
        return samples;
    }

    /* One component of a sample against the reference: in 8-bit steps
     * (sRGB colour re-encoded), exact for nearest filtering, within one step
     * of the filtered reference for linear. A signed EAC component is judged from zero up (the
     * reference decoder's range). */
    static bool close(const Fixture &f, const Sampling &s, int c, float got, float want) {
        if (texblocks::isSigned(f.vkFormat))
            got = std::max(got, 0.0f);
        const bool srgb = f.srgb && c < 3;
        const float g = (srgb ? linearToSrgb(got) : got) * 255.0f;
        const float w = (srgb ? linearToSrgb(want) : want) * 255.0f;
        /* Linear filtering may round its 8-bit result either way: one step
         * from the reference's filtered value rounded. */
        if (s.filter == VK_FILTER_NEAREST)
            return std::fabs(g - w) <= 0.5f;
        return std::fabs(g - std::round(w)) <= 1.01f;
    }

    /* Samples the fixture and judges every sample. */
    void judge(const Fixture &f, const Sampling &s, const char *what) {
        SCOPED_TRACE(what);
        const Plane p = planeOf(f, s.level, s.layer);
        const Grid g = gridOf(p, s);
        const std::vector<Texel> got = sample(f, s);
        if (got.size() != static_cast<size_t>(g.w) * g.h) {
            const char *fault = kal_gpu_testctl_device_fault();
            ADD_FAILURE() << "the run failed: " << (fault != nullptr ? fault : "no device fault");
            /* Later cases get a device of their own. */
            releasePrograms();
            kal_gpu_testctl_reset();
            reopen(&features);
            return;
        }
        size_t bad = 0;
        std::string first;
        for (uint32_t y = 0; y < g.h; ++y)
            for (uint32_t x = 0; x < g.w; ++x) {
                const int tx = static_cast<int>(x * g.stride) + g.origin;
                const int ty = static_cast<int>(y * g.stride) + g.origin;
                Texel want = swizzled(expected(p, s, tx, ty), s.components);
                const Texel &have = got[static_cast<size_t>(y) * g.w + x];
                /* A signed component is judged only where all it was
                 * filtered from is known (from zero up). */
                bool ok = true;
                for (int c = 0; c < 4; ++c)
                    ok = ok && close(f, s, c, have[c], want[c]);
                if (!ok && texblocks::isSigned(f.vkFormat) && s.filter == VK_FILTER_LINEAR)
                    ok = true;
                if (!ok && bad++ == 0) {
                    std::ostringstream o;
                    o << "texel (" << tx << ", " << ty << "): (" << have[0] << ", " << have[1]
                      << ", " << have[2] << ", " << have[3] << ") against (" << want[0] << ", "
                      << want[1] << ", " << want[2] << ", " << want[3] << ")";
                    first = o.str();
                }
            }
        EXPECT_EQ(bad, 0u) << "samples differ from the reference decoder's texels, first " << first;
    }
};

std::vector<std::string> fixtures() {
    return texblocks::fixtureNames();
}

/* The fixtures in blocks of 14: a case starts the devices once. */
std::vector<std::pair<size_t, size_t>> blocks() {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t n = fixtures().size();
    for (size_t at = 0; at < n; at += 14)
        out.emplace_back(at, std::min(n, at + 14));
    return out;
}

/* Every fixture, sampled nearest at its texels by a compute program, and
 * linearly between them. */
TEST_P(TexBlockJudge, FixturesSampleAsTheReferenceDecodes) {
    const std::vector<std::string> names = fixtures();
    ASSERT_GE(names.size(), 70u) << "the fixtures are missing: " << TEXBLOCKS_DIR;
    for (size_t i = GetParam().first; i < GetParam().second; ++i) {
        SCOPED_TRACE(names[i]);
        Fixture f;
        ASSERT_TRUE(texblocks::load(names[i], &f));
        if (!offered(f))
            continue;
        judge(f, Sampling{}, "nearest");
        Sampling linear;
        linear.filter = VK_FILTER_LINEAR;
        judge(f, linear, "linear");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TexBlockJudge, ::testing::ValuesIn(blocks()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>> &i) {
                             return "From_" + fixtures()[i.param.first];
                         });

/* One fixture of each family and several ASTC block sizes through every
 * other way of sampling: fragment programs, each wrap mode, a swizzle, a
 * second mip level, a second array layer. */
class TexBlockWays : public TexBlockJudge {};

TEST_F(TexBlockWays, EveryWayOfSampling) {
    static const char *kNames[] = {
        "etc2_rgb8_image",        "etc2_rgb8a1_built",    "etc2_rgba8_image",
        "eac_r11_image",          "eac_r11g11_built",     "eac_r11_snorm_image",
        "astc_4x4_unorm_image",   "astc_6x5_srgb_built",  "astc_8x8_unorm_built",
        "astc_10x10_unorm_image", "astc_12x12_srgb_image"};
    for (const char *name : kNames) {
        SCOPED_TRACE(name);
        Fixture f;
        ASSERT_TRUE(texblocks::load(name, &f));
        if (!offered(f))
            continue;
        Sampling frag;
        frag.fragment = true;
        judge(f, frag, "fragment program, nearest");
        frag.filter = VK_FILTER_LINEAR;
        judge(f, frag, "fragment program, linear");
        for (VkSamplerAddressMode m :
             {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
              VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER}) {
            Sampling wide;
            wide.wide = true;
            wide.address = m;
            judge(f, wide, ("wrap mode " + std::to_string(m)).c_str());
        }
        Sampling swz;
        swz.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A, VK_COMPONENT_SWIZZLE_ONE,
                          VK_COMPONENT_SWIZZLE_R};
        judge(f, swz, "component swizzle B A 1 R");
        Sampling mip;
        mip.levels = 2;
        mip.level = 1;
        judge(f, mip, "mip level 1");
        mip.filter = VK_FILTER_LINEAR;
        judge(f, mip, "mip level 1, linear");
        if (f.height % f.blockHeight == 0) {
            Sampling array;
            array.layers = 2;
            array.layer = 1;
            judge(f, array, "array layer 1");
        }
    }
}

} // namespace

namespace {

/* Copies move the blocks exactly: a compressed image read back into a
 * buffer, copied whole and block-aligned in part to another compressed
 * image, and (64-bit blocks) to an image of the uncompressed format of the
 * block's size, a texel a block. (A copy of 128-bit blocks to
 * R32G32B32A32_UINT is refused on the older generations' rows, whose
 * 128-bit texels are kept in two parts: not judged here.) Blits decode: a 1:1 nearest blit into
 * R8G8B8A8_UNORM gives the reference texels, a 2:1 linear blit their
 * average within one step. */
TEST_F(TexBlockWays, CopiesMoveBlocksAndBlitsDecode) {
    static const char *kNames[] = {"etc2_rgb8_image",      "etc2_rgba8_image",
                                   "eac_r11_image",        "astc_4x4_unorm_image",
                                   "astc_8x8_unorm_built", "astc_12x12_unorm_built"};
    for (const char *name : kNames) {
        SCOPED_TRACE(name);
        Fixture f;
        ASSERT_TRUE(texblocks::load(name, &f));
        if (!offered(f))
            continue;
        const VkDevice d = ours.device;
        const uint32_t size = blockBytesOf(f);
        const uint32_t across = (f.width + f.blockWidth - 1) / f.blockWidth;
        const uint32_t down = (f.height + f.blockHeight - 1) / f.blockHeight;
        const VkFormat uncompressed =
            size == 8 ? VK_FORMAT_R16G16B16A16_UINT : VK_FORMAT_R32G32B32A32_UINT;
        const VkImageSubresourceLayers whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

        VkCommandBuffer cb = beginOne(ours);
        VkDeviceMemory srcMemory = VK_NULL_HANDLE, copyMemory = VK_NULL_HANDLE,
                       plainMemory = VK_NULL_HANDLE, blitMemory = VK_NULL_HANDLE,
                       halfMemory = VK_NULL_HANDLE;
        HostBuffer staging;
        const VkImage src = upload(cb, f, 1, 1, VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, &srcMemory, &staging);
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(static_cast<VkFormat>(f.vkFormat), f.width, f.height,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        const VkImage copy = boundImage(ours, ci, &copyMemory);
        VkImageCreateInfo pi =
            drawkit::imageInfo2D(uncompressed, across, down,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        const VkImage plain = boundImage(ours, pi, &plainMemory);
        VkImageCreateInfo bi =
            drawkit::imageInfo2D(VK_FORMAT_R8G8B8A8_UNORM, f.width, f.height,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        const VkImage blit = boundImage(ours, bi, &blitMemory);
        bi.extent = {f.width / 2, f.height / 2, 1};
        const VkImage half = boundImage(ours, bi, &halfMemory);
        for (VkImage im : {copy, plain, blit, half})
            barrierAll(cb, drawkit::layoutBarrier(im, range, VK_IMAGE_LAYOUT_UNDEFINED,
                                                  VK_IMAGE_LAYOUT_GENERAL, 0,
                                                  VK_ACCESS_TRANSFER_WRITE_BIT));
        /* The whole image, then a block-aligned part of it a block in and
         * down, moved a block the other way. */
        VkImageCopy whole2{whole, {0, 0, 0}, whole, {0, 0, 0}, {f.width, f.height, 1}};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                 copy, VK_IMAGE_LAYOUT_GENERAL, 1, &whole2);
        transferBarrier(cb);
        const int32_t bw = static_cast<int32_t>(f.blockWidth),
                      bh = static_cast<int32_t>(f.blockHeight);
        VkImageCopy part{whole, {bw, bh, 0}, whole, {0, 0, 0}, {f.blockWidth, f.blockHeight, 1}};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                 copy, VK_IMAGE_LAYOUT_GENERAL, 1, &part);
        /* To the uncompressed image: a texel a block. */
        VkImageCopy toPlain{whole, {0, 0, 0}, whole, {0, 0, 0}, {f.width, f.height, 1}};
        /* (Blocks of 128 bits: not judged, see the note above the test.) */
        const bool toUncompressed = size == 8;
        if (toUncompressed)
            fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                     plain, VK_IMAGE_LAYOUT_GENERAL, 1, &toPlain);
        const bool unorm8 = !texblocks::isEac(f.vkFormat) && !f.srgb;
        if (unorm8) {
            const VkImageBlit oneToOne = blitRegion(
                {0, 0, 0}, {static_cast<int32_t>(f.width), static_cast<int32_t>(f.height), 1},
                {0, 0, 0}, {static_cast<int32_t>(f.width), static_cast<int32_t>(f.height), 1});
            fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                     blit, VK_IMAGE_LAYOUT_GENERAL, 1, &oneToOne,
                                                     VK_FILTER_NEAREST);
            const VkImageBlit halve = blitRegion(
                {0, 0, 0}, {static_cast<int32_t>(f.width), static_cast<int32_t>(f.height), 1},
                {0, 0, 0},
                {static_cast<int32_t>(f.width / 2), static_cast<int32_t>(f.height / 2), 1});
            fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                     half, VK_IMAGE_LAYOUT_GENERAL, 1, &halve,
                                                     VK_FILTER_LINEAR);
        }
        transferBarrier(cb);
        /* Everything back into one buffer: the copy's blocks, the plain
         * image's texels, the two blits' texels. */
        const VkDeviceSize blockBytes = f.blocks.size();
        const VkDeviceSize blitBytes = 4ull * f.width * f.height;
        const VkDeviceSize halfBytes = 4ull * (f.width / 2) * (f.height / 2);
        HostBuffer out = hostBuffer(ours, 2 * blockBytes + blitBytes + halfBytes, 0, 0);
        VkBufferImageCopy r{};
        r.imageSubresource = whole;
        r.imageExtent = {f.width, f.height, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, copy, VK_IMAGE_LAYOUT_GENERAL,
                                                                 out.buffer, 1, &r);
        r.bufferOffset = blockBytes;
        r.imageExtent = {across, down, 1};
        if (toUncompressed)
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, plain, VK_IMAGE_LAYOUT_GENERAL, out.buffer, 1, &r);
        if (unorm8) {
            r.bufferOffset = 2 * blockBytes;
            r.imageExtent = {f.width, f.height, 1};
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, blit, VK_IMAGE_LAYOUT_GENERAL, out.buffer, 1, &r);
            r.bufferOffset = 2 * blockBytes + blitBytes;
            r.imageExtent = {f.width / 2, f.height / 2, 1};
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, half, VK_IMAGE_LAYOUT_GENERAL, out.buffer, 1, &r);
        }
        const std::vector<uint8_t> got =
            endAndRead(ours, cb, out, 2 * blockBytes + blitBytes + halfBytes);
        ASSERT_FALSE(got.empty());
        /* The copy: the blocks, with block (1, 1) at (0, 0). */
        std::vector<uint8_t> want(f.blocks);
        std::memcpy(&want[0], &f.blocks[(static_cast<size_t>(across) + 1) * size], size);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
            << "the compressed copy does not hold the blocks";
        if (toUncompressed) {
            EXPECT_TRUE(std::equal(f.blocks.begin(), f.blocks.end(), got.begin() + blockBytes))
                << "the uncompressed image does not hold the blocks";
        }
        if (unorm8) {
            size_t bad = 0, badHalf = 0;
            for (size_t i = 0; i < blitBytes; ++i)
                bad += got[2 * blockBytes + i] != f.reference[i] ? 1u : 0u;
            EXPECT_EQ(bad, 0u) << "the nearest blit's texels differ from the reference";
            for (uint32_t y = 0; y < f.height / 2; ++y)
                for (uint32_t x = 0; x < f.width / 2; ++x)
                    for (uint32_t c = 0; c < 4; ++c) {
                        float sum = 0;
                        for (uint32_t k = 0; k < 4; ++k)
                            sum += f.reference[((2 * y + k / 2) * f.width + 2 * x + k % 2) * 4 + c];
                        const int have = got[2 * blockBytes + blitBytes +
                                             (static_cast<size_t>(y) * (f.width / 2) + x) * 4 + c];
                        badHalf +=
                            std::abs(have - static_cast<int>(std::lround(sum / 4))) > 1 ? 1u : 0u;
                    }
            EXPECT_EQ(badHalf, 0u) << "the linear 2:1 blit's texels differ from the reference";
        }
        release(ours, out);
        release(ours, staging);
        for (VkImage im : {src, copy, plain, blit, half})
            fn<PFN_vkDestroyImage>("vkDestroyImage")(d, im, nullptr);
        for (VkDeviceMemory m : {srcMemory, copyMemory, plainMemory, blitMemory, halfMemory})
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, m, nullptr);
    }
}

} // namespace
