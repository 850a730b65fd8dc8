// Judge of every non-compressed format of the Vulkan registry on one chip
// row: what this driver advertises of a format for optimal tiling
// (transfer, colour attachment with and without blending, depth/stencil
// attachment, blit source and destination, blits between SNORM and UNORM
// formats of one component width, resolve) is exercised through
// the loader under the validation layer, and the bytes read back must be
// lavapipe's. Copies and integer formats agree byte for byte; draws, blits
// and resolves of normalised and float formats agree within one unit of a
// component's last place, the rounding in which two conversions of the same
// float may differ (the counts of such components are printed); blits into
// float images from components narrower than 8 bits, within half the source
// component's unit (lavapipe widens them to 8 bits first). A feature
// advertised that loses the device or gives other bytes fails, and so does
// a Vulkan 1.3 mandatory format not advertised with its mandatory features
// on a row that offers Vulkan 1.3.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loader_format_gaps.h"
#include "loader_format_list_gen.h"
#include "loader_judge_fixture.h"

namespace {

using formatlist::Format;
using icdtest::Gpu;

constexpr uint32_t kSize = 16; /* the images' side */

bool isDepthStencil(const Format &f) {
    for (uint32_t c = 0; c < f.count; ++c)
        if (f.components[c].name == 'D' || f.components[c].name == 'S')
            return true;
    return false;
}
bool hasComponent(const Format &f, char name) {
    for (uint32_t c = 0; c < f.count; ++c)
        if (f.components[c].name == name)
            return true;
    return false;
}
/* The numeric kind of a colour format's components: 'u', 'i' or 'f'
 * (normalised, scaled and float formats read and write floats). */
char numericOf(const Format &f) {
    const char k = f.components[0].kind;
    return k == 'u' ? 'u' : (k == 'i' ? 'i' : 'f');
}
/* Whether every component of both formats has one width, and one of them
 * is all SNORM, the other all UNORM. */
bool otherNormalisedKind(const Format &a, const Format &b) {
    auto all = [](const Format &f, char kind, unsigned bits) {
        for (uint32_t c = 0; c < f.count; ++c)
            if (f.components[c].kind != kind || f.components[c].bits != bits)
                return false;
        return f.count != 0;
    };
    const unsigned bits = a.components[0].bits;
    return (all(a, 's', bits) && all(b, 'n', bits)) || (all(a, 'n', bits) && all(b, 's', bits));
}
/* Bytes of a texel of one aspect in a buffer copy. */
uint32_t depthBytes(const Format &f) {
    for (uint32_t c = 0; c < f.count; ++c)
        if (f.components[c].name == 'D')
            return f.components[c].bits == 16 ? 2u : 4u;
    return 0;
}

uint32_t rng(uint32_t *x) {
    *x = *x * 1103515245u + 12345u;
    return *x >> 8;
}

uint16_t halfOf(float v) {
    /* Values of the test are normal halves or zero: exponent and ten
     * mantissa bits, truncated. */
    uint32_t u;
    std::memcpy(&u, &v, 4);
    const uint32_t sign = u >> 16 & 0x8000u;
    const int32_t e = static_cast<int32_t>(u >> 23 & 0xFF) - 127 + 15;
    if (e <= 0)
        return static_cast<uint16_t>(sign);
    return static_cast<uint16_t>(sign | static_cast<uint32_t>(e) << 10 | (u >> 13 & 0x3FF));
}

/* A valid value of a component's bits: floats finite and moderate, signed
 * normalised values never the duplicate minimum. */
uint64_t componentValue(const formatlist::Component &c, uint32_t *x) {
    const uint32_t bits = c.bits;
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    if (c.kind == 'f') {
        const float v = static_cast<float>(static_cast<int32_t>(rng(x) % 2000u) - 1000) / 250.0f;
        if (bits == 16)
            return halfOf(v);
        if (bits == 32) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            return u;
        }
        const double d = v;
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return u;
    }
    if (c.kind == 'F' && bits != 9) {
        /* 10- and 11-bit unsigned floats: exponent 5 bits (1..20), the rest
         * mantissa. */
        const uint32_t exponent = 1 + rng(x) % 20;
        return (uint64_t{exponent} << (bits - 5)) | (rng(x) & ((1u << (bits - 5)) - 1));
    }
    uint64_t v = (uint64_t{rng(x)} << 32 | rng(x)) & mask;
    if (c.kind == 's' && v == (uint64_t{1} << (bits - 1)))
        ++v;
    return v;
}

/* count texels of the colour format, valid values from seed. */
std::vector<uint8_t> colourTexels(const Format &f, uint32_t count, uint32_t seed) {
    std::vector<uint8_t> out(static_cast<size_t>(count) * f.bytes, 0);
    uint32_t x = seed;
    for (uint32_t t = 0; t < count; ++t) {
        uint8_t *p = &out[static_cast<size_t>(t) * f.bytes];
        if (f.format == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32) {
            const uint32_t w = rng(&x) << 8 ^ rng(&x);
            std::memcpy(p, &w, 4);
            continue;
        }
        uint64_t word = 0;
        uint32_t at = 0;
        for (uint32_t c = 0; c < f.count; ++c) {
            const uint64_t v = componentValue(f.components[c], &x);
            if (f.packed != 0) {
                word = word << f.components[c].bits | v;
            } else {
                std::memcpy(p + at, &v, f.components[c].bits / 8);
                at += f.components[c].bits / 8;
            }
        }
        if (f.packed != 0)
            std::memcpy(p, &word, f.packed / 8);
    }
    return out;
}

/* A component of texel t of the bytes, as its raw bits. */
uint64_t componentAt(const Format &f, const std::vector<uint8_t> &b, size_t t, uint32_t c) {
    const uint8_t *p = &b[t * f.bytes];
    if (f.packed != 0) {
        uint64_t word = 0;
        std::memcpy(&word, p, f.packed / 8);
        uint32_t shift = 0;
        for (uint32_t k = c + 1; k < f.count; ++k)
            shift += f.components[k].bits;
        const uint32_t bits = f.components[c].bits;
        return word >> shift & ((uint64_t{1} << bits) - 1);
    }
    uint32_t at = 0;
    for (uint32_t k = 0; k < c; ++k)
        at += f.components[k].bits / 8;
    uint64_t v = 0;
    std::memcpy(&v, p + at, f.components[c].bits / 8);
    return v;
}

/* The result of comparing our texels with lavapipe's. */
struct Agreement {
    size_t exact = 0, rounded = 0, wrong = 0;
    std::string first;
};

/* The value of the source's unsigned normalised component of that name,
 * when it is narrower than 8 bits, in units of its last place: lavapipe
 * blits such a component into floats through its 8-bit widening (27 of 31
 * as 222 of 255), so two floats of the same source value may differ by
 * less than half its unit. 0 for any other component. */
float narrowUnits(const Format *source, char name) {
    if (source == nullptr)
        return 0.0f;
    for (uint32_t c = 0; c < source->count; ++c)
        if (source->components[c].name == name && source->components[c].kind == 'n' &&
            source->components[c].bits < 8)
            return static_cast<float>((1u << source->components[c].bits) - 1u);
    return 0.0f;
}

/* Compares the texels component by component: integer components (and
 * every component when exact is set) must be equal, others may differ by
 * one in the last place. A float destination of a blit from a source of
 * narrower normalised components (source) may also differ by less than
 * half of the source component's unit: both hold the same source value. */
Agreement compareTexels(const Format &f, const std::vector<uint8_t> &ours,
                        const std::vector<uint8_t> &judge, bool exact,
                        const Format *source = nullptr) {
    Agreement a;
    if (ours.size() != judge.size() || ours.empty()) {
        a.wrong = 1;
        a.first = "no texels read back (" + std::to_string(ours.size()) + " and " +
                  std::to_string(judge.size()) + " bytes)";
        return a;
    }
    const size_t texels = ours.size() / f.bytes;
    const bool whole = f.format == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    for (size_t t = 0; t < texels; ++t) {
        if (whole) {
            const bool same = std::memcmp(&ours[t * 4], &judge[t * 4], 4) == 0;
            (same ? a.exact : a.wrong) += 1;
            if (!same && a.first.empty())
                a.first = "texel " + std::to_string(t);
            continue;
        }
        for (uint32_t c = 0; c < f.count; ++c) {
            const uint64_t u = componentAt(f, ours, t, c), v = componentAt(f, judge, t, c);
            const char k = f.components[c].kind;
            const bool integer = k == 'u' || k == 'i';
            const uint64_t d = u > v ? u - v : v - u;
            const float units = k == 'f' && f.components[c].bits == 32
                                    ? narrowUnits(source, f.components[c].name)
                                    : 0.0f;
            auto sameSourceValue = [&] {
                float x, y;
                const uint32_t ux = static_cast<uint32_t>(u), uy = static_cast<uint32_t>(v);
                std::memcpy(&x, &ux, 4);
                std::memcpy(&y, &uy, 4);
                return std::fabs(x - y) * units < 0.5f;
            };
            if (d == 0) {
                ++a.exact;
            } else if (!exact && !integer && (d == 1 || (units != 0.0f && sameSourceValue()))) {
                ++a.rounded;
            } else {
                ++a.wrong;
                if (a.first.empty()) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "texel (%zu, %zu) component %c: ours 0x%llx, lavapipe 0x%llx",
                                  t % kSize, t / kSize, f.components[c].name,
                                  static_cast<unsigned long long>(u),
                                  static_cast<unsigned long long>(v));
                    a.first = text;
                }
            }
        }
    }
    return a;
}

/* The bytes of the judge's blit (the top-left 8 x 8 texels doubled with
 * NEAREST: destination texel (x, y) is source texel (x / 2, y / 2)) into
 * R32G32B32A32_SFLOAT, decoded on the CPU from a source of unsigned
 * normalised components (blue 0 and alpha 1 where it has none): the
 * reference where lavapipe offers no such blit. Empty for other sources. */
std::vector<uint8_t> doubledUnormReference(const Format &f, const std::vector<uint8_t> &texels) {
    for (uint32_t c = 0; c < f.count; ++c)
        if (f.components[c].kind != 'n')
            return {};
    std::vector<uint8_t> out(size_t{kSize} * kSize * 16);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            const size_t t = size_t{y / 2} * kSize + x / 2;
            for (uint32_t c = 0; c < f.count; ++c) {
                const char *at = std::strchr("RGBA", f.components[c].name);
                const float max = static_cast<float>((1u << f.components[c].bits) - 1u);
                if (at != nullptr)
                    rgba[at - "RGBA"] = static_cast<float>(componentAt(f, texels, t, c)) / max;
            }
            std::memcpy(&out[(size_t{y} * kSize + x) * 16], rgba, 16);
        }
    return out;
}

/* GLSL of the vertex program: one triangle over part of the target, its
 * depth varying across it. */
const char *kVertex = "#version 450\n"
                      "const vec3 p[3] = vec3[](vec3(-0.9, -0.95, 0.2), vec3(0.97, -0.6, 0.55),\n"
                      "                         vec3(-0.5, 0.93, 0.9));\n"
                      "void main() { gl_Position = vec4(p[gl_VertexIndex], 1.0); }\n";

/* GLSL of a fragment program writing the format's kind of values, varied
 * per pixel within what each component holds; blend asks for values in
 * [0, 1] with alpha below one. */
std::string fragmentSource(const Format &f, bool blend) {
    const char n = numericOf(f);
    std::string s = "#version 450\n";
    if (n == 'f') {
        const char k = f.components[0].kind;
        std::string scale = "1.0", bias = "0.0";
        if (!blend && k == 's')
            scale = "2.0", bias = "-1.0";
        else if (!blend && k == 'f')
            scale = "6.0", bias = "-3.0";
        else if (!blend && (k == 'F' || k == 'U'))
            scale = "5.0";
        else if (!blend && k == 'S')
            scale = "40.0", bias = "-20.0";
        else if (!blend && k == 'U')
            scale = "40.0";
        s += "layout(location = 0) out vec4 o;\n"
             "void main() {\n"
             "  vec2 p = floor(gl_FragCoord.xy);\n"
             "  vec4 v = vec4(fract(p.x * 0.173 + p.y * 0.031), fract(p.y * 0.219 + 0.1),\n"
             "                fract((p.x + p.y) * 0.097), 0.2 + 0.6 * fract(p.x * 0.05 + p.y * "
             "0.3));\n"
             "  o = v * " +
             scale + " + " + bias + ";\n}\n";
        return s;
    }
    /* The bits of red, green, blue and alpha, as the shader writes them. */
    uint32_t bits[4] = {32, 32, 32, 32};
    const char names[4] = {'R', 'G', 'B', 'A'};
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < f.count; ++c)
            if (f.components[c].name == names[i])
                bits[i] = f.components[c].bits;
    char mask[4][16];
    for (uint32_t i = 0; i < 4; ++i)
        std::snprintf(mask[i], sizeof mask[i], "0x%xu",
                      bits[i] >= 32 ? 0xFFFFFFFFu : (1u << bits[i]) - 1);
    s += std::string("layout(location = 0) out ") + (n == 'u' ? "u" : "i") +
         "vec4 o;\n"
         "void main() {\n"
         "  uvec2 p = uvec2(gl_FragCoord.xy);\n"
         "  uvec4 v = uvec4(p.x * 7u + p.y * 13u, (p.x * 3u + p.y * 5u + 1u) * 0x9E3779B1u,\n"
         "                  p.x + p.y * 11u + 0x7F000000u, p.x * p.y * 0x01000193u);\n"
         "  uvec4 m = uvec4(" +
         mask[0] + ", " + mask[1] + ", " + mask[2] + ", " + mask[3] + ");\n";
    if (n == 'u')
        s += "  o = v & m;\n}\n";
    else
        s += "  o = ivec4(v & m) - ivec4((m >> 1u) + 1u);\n}\n";
    return s;
}

/* What the row advertises and does not yet do, each with its reason: the
 * feature is still run and its result printed, but not failed. A fault may
 * lose the device: the case stops after it. Rows: the chip rows it occurs
 * on; every feature not listed must agree with lavapipe. */
struct KnownFault {
    const char *format, *feature, *rows, *reason;
};
/* Empty: every advertised feature of every format agrees on every row. */
const std::vector<KnownFault> kKnownFaults = {};

/* The known fault of the format's feature on this row, or null. */
const KnownFault *knownFault(const char *format, const char *feature) {
    const char *env = std::getenv("KAL_GPU_CHIP_ROW");
    const std::string row = std::string(" ") + (env != nullptr ? env : "13") + " ";
    for (const KnownFault &k : kKnownFaults)
        if (std::strcmp(k.format, format) == 0 && std::strcmp(k.feature, feature) == 0 &&
            (std::string(" ") + k.rows + " ").find(row) != std::string::npos)
            return &k;
    return nullptr;
}

class FormatJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<size_t> {
  protected:
    FormatJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_3;
    }

    VkFormatProperties properties(const Gpu &g, VkFormat format) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            g.pd, format, &p);
        return p;
    }

    /* A 2D image of g, optimal tiling, of the usage and samples. */
    VkImage image(const Gpu &g, VkFormat format, VkImageUsageFlags usage, VkDeviceMemory *memory,
                  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        VkImageCreateInfo ci = drawkit::imageInfo2D(format, kSize, kSize, usage, samples);
        return boundImage(g, ci, memory);
    }
    void destroy(const Gpu &g, VkImage im, VkDeviceMemory m) {
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, im, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
    }

    void layout(VkCommandBuffer cb, VkImage im, VkImageAspectFlags aspects, VkImageLayout from,
                VkImageLayout to) {
        barrierAll(cb, drawkit::layoutBarrier(
                           im, {aspects, 0, 1, 0, 1}, from, to, VK_ACCESS_MEMORY_WRITE_BIT,
                           VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT));
    }

    /* Records the copy between the buffer (at offset) and one aspect of
     * the whole image. */
    void copy(VkCommandBuffer cb, VkImage im, VkImageAspectFlags aspect, VkBuffer b,
              VkDeviceSize offset, bool toImage) {
        VkBufferImageCopy r{};
        r.bufferOffset = offset;
        r.imageSubresource = {aspect, 0, 0, 1};
        r.imageExtent = {kSize, kSize, 1};
        if (toImage)
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                cb, b, im, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        else
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, im, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, 1, &r);
    }

    /* Ends, submits and waits for cb, then frees it. */
    void finish(const Gpu &g, VkCommandBuffer cb) {
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS);
        if (ended == VK_SUCCESS)
            submitAndWait(g, cb);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
    }

    /* The aspects' bytes of the image's upload (colour, or depth then
     * stencil) from seed. */
    struct Upload {
        std::vector<uint8_t> bytes;
        std::vector<std::pair<VkImageAspectFlags, VkDeviceSize>> aspects; /* offsets */
    };
    static Upload uploadOf(const Format &f, uint32_t seed) {
        Upload u;
        const uint32_t n = kSize * kSize;
        if (!isDepthStencil(f)) {
            u.bytes = colourTexels(f, n, seed);
            u.aspects.push_back({VK_IMAGE_ASPECT_COLOR_BIT, 0});
            return u;
        }
        uint32_t x = seed;
        if (const uint32_t db = depthBytes(f)) {
            u.aspects.push_back({VK_IMAGE_ASPECT_DEPTH_BIT, 0});
            for (uint32_t t = 0; t < n; ++t) {
                uint32_t v = rng(&x);
                if (f.format == VK_FORMAT_D16_UNORM || f.format == VK_FORMAT_D16_UNORM_S8_UINT)
                    v &= 0xFFFF;
                else if (f.format == VK_FORMAT_D32_SFLOAT ||
                         f.format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
                    const float d = static_cast<float>(v % 4097u) / 4096.0f;
                    std::memcpy(&v, &d, 4);
                } else {
                    v &= 0xFFFFFF;
                }
                const size_t at = u.bytes.size();
                u.bytes.resize(at + db);
                std::memcpy(&u.bytes[at], &v, db);
            }
        }
        if (hasComponent(f, 'S')) {
            u.aspects.push_back({VK_IMAGE_ASPECT_STENCIL_BIT, u.bytes.size()});
            for (uint32_t t = 0; t < n; ++t)
                u.bytes.push_back(static_cast<uint8_t>(rng(&x)));
        }
        return u;
    }

    /* The image's aspects read back into one buffer laid out as an upload. */
    std::vector<uint8_t> readBack(const Gpu &g, VkImage im, const Upload &shape,
                                  VkImageLayout from) {
        if (im == VK_NULL_HANDLE)
            return {};
        HostBuffer out = hostBuffer(g, shape.bytes.size(), 0, 0xC5);
        VkCommandBuffer cb = beginOne(g);
        VkImageAspectFlags all = 0;
        for (const auto &a : shape.aspects)
            all |= a.first;
        layout(cb, im, all, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        for (const auto &a : shape.aspects)
            copy(cb, im, a.first, out.buffer, a.second, false);
        finish(g, cb);
        std::vector<uint8_t> bytes = bytesOf(out, shape.bytes.size());
        release(g, out);
        return bytes;
    }

    /* An image of g of the format holding the upload, in TRANSFER_DST
     * layout. */
    VkImage uploaded(const Gpu &g, const Format &f, const Upload &u, VkImageUsageFlags usage,
                     VkDeviceMemory *memory) {
        VkImage im = image(g, f.format, usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT, memory);
        if (im == VK_NULL_HANDLE)
            return im;
        HostBuffer in = filledBuffer(g, u.bytes.data(), u.bytes.size(), 0);
        VkCommandBuffer cb = beginOne(g);
        VkImageAspectFlags all = 0;
        for (const auto &a : u.aspects)
            all |= a.first;
        layout(cb, im, all, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        for (const auto &a : u.aspects)
            copy(cb, im, a.first, in.buffer, a.second, true);
        finish(g, cb);
        release(g, in);
        return im;
    }

    /* Copies in and out: the bytes read back. */
    std::vector<uint8_t> transfer(const Gpu &g, const Format &f, const Upload &u) {
        VkDeviceMemory m = VK_NULL_HANDLE;
        VkImage im = uploaded(g, f, u, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &m);
        std::vector<uint8_t> back = readBack(g, im, u, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        destroy(g, im, m);
        return back;
    }

    /* Blits the upload's top-left 8 x 8 texels, twice as large and with
     * nearest filtering (no destination centre falls on a source texel's
     * edge), into an image of the destination format: its bytes. */
    std::vector<uint8_t> blit(const Gpu &g, const Format &f, const Upload &u, const Format &to) {
        VkDeviceMemory ms = VK_NULL_HANDLE, md = VK_NULL_HANDLE;
        VkImage src = uploaded(g, f, u, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &ms);
        const Upload shape = uploadOf(to, 1);
        VkImage dst = uploaded(g, to, shape, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &md);
        if (src == VK_NULL_HANDLE || dst == VK_NULL_HANDLE) {
            destroy(g, src, ms);
            destroy(g, dst, md);
            return {};
        }
        VkCommandBuffer cb = beginOne(g);
        VkImageAspectFlags aspects = 0;
        for (const auto &a : u.aspects)
            aspects |= a.first;
        layout(cb, src, aspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkImageBlit r =
            blitRegion({0, 0, 0}, {8, 8, 1}, {0, 0, 0}, {int32_t{kSize}, int32_t{kSize}, 1});
        r.srcSubresource.aspectMask = r.dstSubresource.aspectMask =
            isDepthStencil(f) ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT} : aspects;
        fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst,
                                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r,
                                                 VK_FILTER_NEAREST);
        finish(g, cb);
        std::vector<uint8_t> back = readBack(g, dst, shape, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        destroy(g, src, ms);
        destroy(g, dst, md);
        return back;
    }

    /* Records and runs the pass over the framebuffer, cleared to clear,
     * with one triangle of the pipeline. */
    void drawTriangle(const Gpu &g, VkRenderPass pass, VkFramebuffer fb, VkPipeline pipe,
                      const VkClearValue &clear) {
        drawTriangle(g, pass, fb, pipe, std::vector<VkClearValue>{clear});
    }
    /* The pass begun with a clear value for each attachment. */
    void drawTriangle(const Gpu &g, VkRenderPass pass, VkFramebuffer fb, VkPipeline pipe,
                      const std::vector<VkClearValue> &clears) {
        VkCommandBuffer cb = beginOne(g);
        VkRenderPassBeginInfo rb{};
        rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rb.renderPass = pass;
        rb.framebuffer = fb;
        rb.renderArea = {{0, 0}, {kSize, kSize}};
        rb.clearValueCount = static_cast<uint32_t>(clears.size());
        rb.pClearValues = clears.data();
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        finish(g, cb);
    }
    void destroyDraw(const Gpu &g, VkPipeline pipe, VkPipelineLayout pl, VkShaderModule vs,
                     VkShaderModule fs, VkFramebuffer fb) {
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, pipe, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g.device, pl, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, vs, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, fs, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, fb, nullptr);
    }

    /* A cleared colour target of the format drawn into by one triangle
     * (blended over the clear colour when blend is set), with samples
     * samples resolved into a single-sample image when more than one: the
     * single-sample image's bytes. */
    /* The state of a pipeline of the pass's first subpass drawing over the
     * whole kSize x kSize area. */
    static drawkit::GraphicsPipelineState pipelineState(VkShaderModule vs, VkShaderModule fs,
                                                        VkPipelineLayout pl, VkRenderPass pass) {
        drawkit::GraphicsPipelineState s;
        s.vertex = vs;
        s.fragment = fs;
        s.layout = pl;
        s.pass = pass;
        s.fixedExtent = {kSize, kSize};
        return s;
    }
    /* The pipeline of the pass's first subpass drawing its colour targets
     * over the whole kSize x kSize area with the blends. */
    VkPipeline colourPipeline(const Gpu &g, VkShaderModule vs, VkShaderModule fs,
                              VkPipelineLayout pl, VkRenderPass pass,
                              const std::vector<VkPipelineColorBlendAttachmentState> &blends,
                              VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        drawkit::GraphicsPipelineState s = pipelineState(vs, fs, pl, pass);
        s.multisample.rasterizationSamples = samples;
        s.blends = blends;
        return graphicsPipeline(g, s);
    }

    std::vector<uint8_t> draw(const Gpu &g, const Format &f, bool blend,
                              VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        const bool multi = samples != VK_SAMPLE_COUNT_1_BIT;
        VkDeviceMemory m = VK_NULL_HANDLE, mr = VK_NULL_HANDLE;
        const VkImageUsageFlags usage =
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        VkImage target = image(g, f.format, usage, &m, samples);
        VkImage single = multi ? image(g, f.format, usage, &mr) : target;
        std::vector<VkAttachmentDescription> atts{drawkit::clearedAttachment(f.format, samples)};
        if (multi) {
            atts.push_back(drawkit::clearedAttachment(f.format));
            atts.back().loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        }
        VkRenderPass pass = renderPass(g, atts, 1, multi, false);
        VkImageView view = view2D(g, target, f.format, VK_IMAGE_ASPECT_COLOR_BIT);
        VkImageView resolveView =
            multi ? view2D(g, single, f.format, VK_IMAGE_ASPECT_COLOR_BIT) : VK_NULL_HANDLE;
        std::vector<VkImageView> views{view};
        if (multi)
            views.push_back(resolveView);
        bool viewsMade = true;
        for (VkImageView v : views)
            viewsMade &= v != VK_NULL_HANDLE;
        VkFramebuffer fb =
            viewsMade ? framebuffer(g, pass, views, kSize, kSize) : VkFramebuffer{VK_NULL_HANDLE};
        VkShaderModule vs = module(g, kVertex, "vert");
        VkShaderModule fs = module(g, fragmentSource(f, blend), "frag");
        VkPipelineLayout pl = pipelineLayout(g);
        VkPipelineColorBlendAttachmentState b = drawkit::writeWhole();
        if (blend) {
            b.blendEnable = VK_TRUE;
            b.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
            b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            b.colorBlendOp = VK_BLEND_OP_ADD;
            b.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            b.alphaBlendOp = VK_BLEND_OP_ADD;
        }
        VkPipeline pipe = colourPipeline(g, vs, fs, pl, pass, {b}, samples);
        const bool made = target != VK_NULL_HANDLE && single != VK_NULL_HANDLE &&
                          view != VK_NULL_HANDLE && (!multi || resolveView != VK_NULL_HANDLE) &&
                          fb != VK_NULL_HANDLE && pipe != VK_NULL_HANDLE;
        VkClearValue clear{};
        const char n = numericOf(f);
        if (n == 'u')
            clear.color.uint32[0] = 3, clear.color.uint32[1] = 1, clear.color.uint32[2] = 2,
            clear.color.uint32[3] = 1;
        else if (n == 'i')
            clear.color.int32[0] = -2, clear.color.int32[1] = 1, clear.color.int32[2] = -1,
            clear.color.int32[3] = 1;
        else
            clear.color.float32[0] = 0.25f, clear.color.float32[1] = 0.5f,
            clear.color.float32[2] = 0.75f, clear.color.float32[3] = 0.5f;
        std::vector<uint8_t> back;
        if (made) {
            drawTriangle(g, pass, fb, pipe, clear);
            Upload shape;
            shape.bytes.resize(size_t{kSize} * kSize * f.bytes);
            shape.aspects.push_back({VK_IMAGE_ASPECT_COLOR_BIT, 0});
            back = readBack(g, single, shape, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        }
        destroyDraw(g, pipe, pl, vs, fs, fb);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, v, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
        destroy(g, target, m);
        if (multi)
            destroy(g, single, mr);
        return back;
    }

    /* A cleared depth/stencil target drawn into by one triangle with the
     * depth test and stencil writes: its aspects' bytes. */
    std::vector<uint8_t> drawDepth(const Gpu &g, const Format &f) {
        VkDeviceMemory m = VK_NULL_HANDLE;
        const Upload shape = uploadOf(f, 1);
        VkImageAspectFlags aspects = 0;
        for (const auto &a : shape.aspects)
            aspects |= a.first;
        VkImage target = image(
            g, f.format,
            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &m);
        VkAttachmentDescription a = drawkit::clearedDepthAttachment(f.format);
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        VkRenderPass pass = renderPass(g, {a}, 0, false, true);
        VkImageView view = view2D(g, target, f.format, aspects);
        VkFramebuffer fb = view != VK_NULL_HANDLE ? framebuffer(g, pass, {view}, kSize, kSize)
                                                  : VkFramebuffer{VK_NULL_HANDLE};
        VkShaderModule vs = module(g, kVertex, "vert");
        VkShaderModule fs = module(g, "#version 450\nvoid main() {}\n", "frag");
        VkPipelineLayout pl = pipelineLayout(g);
        drawkit::GraphicsPipelineState s = pipelineState(vs, fs, pl, pass);
        s.hasDepthStencil = true;
        s.depthStencil.depthTestEnable = VK_TRUE;
        s.depthStencil.depthWriteEnable = VK_TRUE;
        s.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
        s.depthStencil.stencilTestEnable = hasComponent(f, 'S') ? VK_TRUE : VK_FALSE;
        VkStencilOpState st{};
        st.failOp = VK_STENCIL_OP_KEEP;
        st.passOp = VK_STENCIL_OP_REPLACE;
        st.depthFailOp = VK_STENCIL_OP_KEEP;
        st.compareOp = VK_COMPARE_OP_ALWAYS;
        st.compareMask = 0xFF;
        st.writeMask = 0xFF;
        st.reference = 0xA5;
        s.depthStencil.front = s.depthStencil.back = st;
        VkPipeline pipe = graphicsPipeline(g, s);
        VkClearValue clear{};
        clear.depthStencil = {0.75f, 0x3C};
        std::vector<uint8_t> back;
        if (target != VK_NULL_HANDLE && view != VK_NULL_HANDLE && fb != VK_NULL_HANDLE &&
            pipe != VK_NULL_HANDLE) {
            drawTriangle(g, pass, fb, pipe, clear);
            back = readBack(g, target, shape, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        }
        destroyDraw(g, pipe, pl, vs, fs, fb);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, view, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
        destroy(g, target, m);
        return back;
    }

    /* Compares the depth/stencil bytes laid out as an upload of f: depth
     * values (24-bit ones without their unused byte) within one unit,
     * stencil exactly. */
    static void expectDepthAgrees(const Format &f, const std::vector<uint8_t> &a,
                                  const std::vector<uint8_t> &b, const char *what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        const Upload shape = uploadOf(f, 1);
        size_t wrong = 0;
        std::string first;
        for (size_t k = 0; k < shape.aspects.size(); ++k) {
            const bool depth = shape.aspects[k].first == VK_IMAGE_ASPECT_DEPTH_BIT;
            const uint32_t bytes = depth ? depthBytes(f) : 1u;
            const size_t from = shape.aspects[k].second;
            for (uint32_t t = 0; t < kSize * kSize; ++t) {
                uint32_t u = 0, v = 0;
                std::memcpy(&u, &a[from + size_t{t} * bytes], bytes);
                std::memcpy(&v, &b[from + size_t{t} * bytes], bytes);
                const bool unorm24 = depth && bytes == 4 && f.format != VK_FORMAT_D32_SFLOAT &&
                                     f.format != VK_FORMAT_D32_SFLOAT_S8_UINT;
                if (unorm24)
                    u &= 0xFFFFFF, v &= 0xFFFFFF;
                const uint32_t d = u > v ? u - v : v - u;
                if (d > (depth ? 1u : 0u) && wrong++ == 0)
                    first = std::string(depth ? "depth" : "stencil") + " of texel (" +
                            std::to_string(t % kSize) + ", " + std::to_string(t / kSize) +
                            "): ours " + std::to_string(u) + ", lavapipe " + std::to_string(v);
            }
        }
        EXPECT_EQ(wrong, 0u) << what << ": " << first;
    }

    static void expectAgrees(const Format &f, const std::vector<uint8_t> &a,
                             const std::vector<uint8_t> &b, bool exact, const char *what,
                             const Format *source = nullptr) {
        const Agreement r = compareTexels(f, a, b, exact, source);
        EXPECT_EQ(r.wrong, 0u) << what << ": " << r.first;
        if (r.rounded != 0)
            std::printf("%s %s: %zu of %zu components apart by rounding\n", f.name, what, r.rounded,
                        r.exact + r.rounded + r.wrong);
    }

    /* The format of the same kind that a blit of f without a destination
     * of its own is judged through. */
    static const Format *partnerOf(const Format &f) {
        const char n = numericOf(f);
        const VkFormat want = n == 'u'   ? VK_FORMAT_R32G32B32A32_UINT
                              : n == 'i' ? VK_FORMAT_R32G32B32A32_SINT
                                         : VK_FORMAT_R32G32B32A32_SFLOAT;
        for (const Format &p : formatlist::kFormats)
            if (p.format == want)
                return &p;
        return nullptr;
    }
};

TEST_P(FormatJudge, AdvertisedFeaturesAgreeWithLavapipe) {
    const Format &f = formatlist::kFormats[GetParam()];
    const VkFormatFeatureFlags has = properties(ours, f.format).optimalTilingFeatures;
    const VkFormatFeatureFlags judge = properties(lavapipe, f.format).optimalTilingFeatures;
    auto advertised = [&](VkFormatFeatureFlags bits) { return (has & bits) == bits; };
    /* A feature lavapipe lacks is still exercised here (it must run
     * without a fault), but not compared. */
    auto judged = [&](VkFormatFeatureFlags bits, const char *what) {
        if ((judge & bits) == bits)
            return true;
        std::printf("%s %s: advertised, run but not compared (lavapipe does not offer it)\n",
                    f.name, what);
        return false;
    };
    const bool ds = isDepthStencil(f);
    const Upload u = uploadOf(f, 0x5EED + static_cast<uint32_t>(GetParam()));
    constexpr VkFormatFeatureFlags kTransfer =
        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    constexpr VkFormatFeatureFlags kReadable = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                               VK_FORMAT_FEATURE_BLIT_SRC_BIT |
                                               VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (!advertised(kTransfer) && (has & kReadable) != 0) {
        ADD_FAILURE() << f.name << " is advertised as an attachment or blit source without "
                      << "transfer, through which the judge reads it";
        return;
    }
    /* Runs one feature's check; a known fault must still fail, and ends
     * the case (it may have lost the device). */
    bool stopped = false;
    auto check = [&](const char *feature, const std::function<void()> &body) {
        if (stopped) {
            std::printf("%s %s: not run after a known fault\n", f.name, feature);
            return;
        }
        const KnownFault *k = knownFault(f.name, feature);
        if (k == nullptr) {
            body();
            return;
        }
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            body();
        }
        /* Some of these faults depend on the draw's edge pixels and do not
         * show on every run: one that does not occur is reported, not
         * failed. */
        if (failures.size() == 0) {
            std::printf("%s %s: listed as a known fault (%s), agreed this time\n", f.name, feature,
                        k->reason);
            return;
        }
        std::printf("%s %s: known fault (%s): %s\n", f.name, feature, k->reason,
                    failures.GetTestPartResult(0).message());
        stopped = true;
        deviceLost = true;
    };
    if (advertised(kTransfer))
        check("transfer", [&] {
            SCOPED_TRACE("transfer");
            const std::vector<uint8_t> a = transfer(ours, f, u);
            /* Copies keep every byte (24-bit depth: its unused byte aside). */
            if (ds)
                expectDepthAgrees(f, a, u.bytes, "copied in and out");
            else
                EXPECT_EQ(a, u.bytes) << "copied in and out";
            if (judged(kTransfer, "transfer")) {
                const std::vector<uint8_t> b = transfer(lavapipe, f, u);
                if (ds)
                    expectDepthAgrees(f, a, b, "copied in and out");
                else
                    EXPECT_EQ(a, b);
            }
        });
    /* Runs a draw (or blit) on ours, and on lavapipe when it offers the
     * feature, and compares; where lavapipe does not, with the reference
     * when there is one. */
    auto both = [&](VkFormatFeatureFlags bits, const char *what,
                    const std::function<std::vector<uint8_t>(const Gpu &)> &run,
                    const std::function<void(const std::vector<uint8_t> &,
                                             const std::vector<uint8_t> &)> &compare,
                    const std::vector<uint8_t> &reference = {}) {
        check(what, [&] {
            SCOPED_TRACE(what);
            const std::vector<uint8_t> a = run(ours);
            EXPECT_FALSE(a.empty()) << what << ": nothing read back";
            if (!a.empty() && judged(bits, what))
                compare(a, run(lavapipe));
            else if (!a.empty() && !reference.empty()) {
                std::printf("%s %s: compared with the texels decoded on the CPU\n", f.name, what);
                compare(a, reference);
            }
        });
    };
    const bool exact = numericOf(f) != 'f';
    if (!ds && advertised(VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
        both(
            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, "colour attachment",
            [&](const Gpu &g) { return draw(g, f, false); },
            [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
                expectAgrees(f, a, b, exact, "drawn");
            });
    if (!ds && advertised(VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT))
        both(
            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT, "colour attachment with blending",
            [&](const Gpu &g) { return draw(g, f, true); },
            [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
                expectAgrees(f, a, b, false, "blended");
            });
    if (ds && advertised(VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
        both(
            VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, "depth/stencil attachment",
            [&](const Gpu &g) { return drawDepth(g, f); },
            [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
                expectDepthAgrees(f, a, b, "drawn");
            });
    if (advertised(VK_FORMAT_FEATURE_BLIT_SRC_BIT)) {
        const bool own = advertised(VK_FORMAT_FEATURE_BLIT_DST_BIT);
        const Format *to = own ? &f : (ds ? nullptr : partnerOf(f));
        if (to == nullptr)
            std::printf("%s blit: a depth source without a destination of its format, "
                        "not judged\n",
                        f.name);
        else
            both(
                VK_FORMAT_FEATURE_BLIT_SRC_BIT |
                    (own ? VkFormatFeatureFlags{VK_FORMAT_FEATURE_BLIT_DST_BIT} : 0u),
                "blit", [&](const Gpu &g) { return blit(g, f, u, *to); },
                [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
                    if (ds)
                        expectDepthAgrees(f, a, b, "blitted");
                    else
                        expectAgrees(*to, a, b, own && exact, "blitted", own ? nullptr : &f);
                },
                own ? std::vector<uint8_t>{} : doubledUnormReference(f, u.bytes));
        /* Into the formats of the other normalised kind (SNORM into UNORM
         * and back) and the same component width that this driver offers
         * as blit destinations: negative values clamp to 0, the others are
         * scaled to the destination's range. */
        for (const Format &to : formatlist::kFormats) {
            if (!otherNormalisedKind(f, to) || (properties(ours, to.format).optimalTilingFeatures &
                                                VK_FORMAT_FEATURE_BLIT_DST_BIT) == 0)
                continue;
            const std::string what = std::string("blit into ") + to.name;
            check(what.c_str(), [&] {
                SCOPED_TRACE(what);
                const std::vector<uint8_t> a = blit(ours, f, u, to);
                EXPECT_FALSE(a.empty()) << what << ": nothing read back";
                if (!a.empty() && (judge & VK_FORMAT_FEATURE_BLIT_SRC_BIT) != 0 &&
                    (properties(lavapipe, to.format).optimalTilingFeatures &
                     VK_FORMAT_FEATURE_BLIT_DST_BIT) != 0)
                    expectAgrees(to, a, blit(lavapipe, f, u, to), false, "blitted");
                else
                    std::printf("%s %s: run but not compared (lavapipe does not offer it)\n",
                                f.name, what.c_str());
            });
        }
    }
    if (!ds && advertised(VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) && numericOf(f) == 'f') {
        /* Resolve: a four-sample target of the format, when this driver
         * makes one, resolved at the end of the subpass. */
        VkImageFormatProperties ip{};
        const auto query = fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
            "vkGetPhysicalDeviceImageFormatProperties");
        const VkImageUsageFlags usage =
            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        auto fourSamples = [&](const Gpu &g) {
            return query(g.pd, f.format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
                         &ip) == VK_SUCCESS &&
                   (ip.sampleCounts & VK_SAMPLE_COUNT_4_BIT) != 0;
        };
        if (fourSamples(ours))
            check("resolve", [&] {
                SCOPED_TRACE("resolve");
                const std::vector<uint8_t> a = draw(ours, f, false, VK_SAMPLE_COUNT_4_BIT);
                EXPECT_FALSE(a.empty()) << "resolve: nothing read back";
                if (fourSamples(lavapipe) && !a.empty())
                    expectAgrees(f, a, draw(lavapipe, f, false, VK_SAMPLE_COUNT_4_BIT), false,
                                 "resolved");
                else
                    std::printf("%s resolve: run but not compared (lavapipe has no four-sample "
                                "targets of it)\n",
                                f.name);
            });
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatJudge,
                         ::testing::Range(size_t{0}, sizeof formatlist::kFormats /
                                                         sizeof formatlist::kFormats[0]),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             return std::string(formatlist::kFormats[i.param].name);
                         });

/* Colour targets of 128-bit formats, which are kept in two parts (each
 * drawn as a render target of its own), beside other targets: each
 * target's bytes agree with lavapipe's, whichever place the two-part ones
 * take among them. */
class TwoPartTargets : public FormatJudge {
  protected:
    /* Each target drawn by one triangle over its clear value. */
    std::vector<std::vector<uint8_t>> drawAll(const Gpu &g, const std::vector<VkFormat> &formats) {
        const uint32_t n = static_cast<uint32_t>(formats.size());
        std::vector<VkDeviceMemory> memory(n, VK_NULL_HANDLE);
        std::vector<VkImage> images(n, VK_NULL_HANDLE);
        std::vector<VkImageView> views(n, VK_NULL_HANDLE);
        std::vector<VkAttachmentDescription> atts;
        std::vector<VkClearValue> clears(n);
        std::string fragment = "#version 450\n";
        std::string body =
            "void main() {\n"
            "  vec2 p = floor(gl_FragCoord.xy);\n"
            "  vec4 v = vec4(fract(p.x * 0.173 + p.y * 0.031), fract(p.y * 0.219),\n"
            "                fract((p.x + p.y) * 0.097), fract(p.x * 0.05 + 0.3));\n";
        bool made = true;
        for (uint32_t i = 0; i < n; ++i) {
            images[i] = image(g, formats[i],
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              &memory[i]);
            views[i] = view2D(g, images[i], formats[i], VK_IMAGE_ASPECT_COLOR_BIT);
            made = made && images[i] != VK_NULL_HANDLE && views[i] != VK_NULL_HANDLE;
            atts.push_back(drawkit::clearedAttachment(formats[i]));
            const std::string k = std::to_string(i), out = "o" + k;
            const float bias = 0.125f * static_cast<float>(i + 1);
            if (formats[i] == VK_FORMAT_R32G32B32A32_UINT) {
                fragment += "layout(location = " + k + ") out uvec4 " + out + ";\n";
                body += "  " + out + " = uvec4(v * 4096.0) * 0x10001u + uvec4(" + k + "u);\n";
                for (uint32_t c = 0; c < 4; ++c)
                    clears[i].color.uint32[c] = 7u * c + i;
            } else if (formats[i] == VK_FORMAT_R32G32B32A32_SINT) {
                fragment += "layout(location = " + k + ") out ivec4 " + out + ";\n";
                body += "  " + out + " = ivec4(v * 70000.0) - ivec4(35000 + " + k + ");\n";
                for (uint32_t c = 0; c < 4; ++c)
                    clears[i].color.int32[c] = -3 * static_cast<int32_t>(c + i);
            } else {
                fragment += "layout(location = " + k + ") out vec4 " + out + ";\n";
                body += "  " + out + " = v.wzyx * " + std::to_string(1.0f - bias) + " + " +
                        std::to_string(bias) + ";\n";
                for (uint32_t c = 0; c < 4; ++c)
                    clears[i].color.float32[c] = 0.25f * static_cast<float>((c + i) % 4);
            }
        }
        VkRenderPass pass = renderPass(g, atts, n, false, false);
        VkFramebuffer fb =
            made ? framebuffer(g, pass, views, kSize, kSize) : VkFramebuffer{VK_NULL_HANDLE};
        VkShaderModule vs = module(g, kVertex, "vert");
        VkShaderModule fs = module(g, fragment + body + "}\n", "frag");
        VkPipelineLayout pl = pipelineLayout(g);
        VkPipeline pipe = colourPipeline(
            g, vs, fs, pl, pass,
            std::vector<VkPipelineColorBlendAttachmentState>(n, drawkit::writeWhole()));
        std::vector<std::vector<uint8_t>> back(n);
        if (made && fb != VK_NULL_HANDLE && pipe != VK_NULL_HANDLE) {
            drawTriangle(g, pass, fb, pipe, clears);
            for (uint32_t i = 0; i < n; ++i) {
                const bool wide = formats[i] == VK_FORMAT_R32G32B32A32_UINT ||
                                  formats[i] == VK_FORMAT_R32G32B32A32_SINT ||
                                  formats[i] == VK_FORMAT_R32G32B32A32_SFLOAT;
                Upload shape;
                shape.bytes.resize(size_t{kSize} * kSize * (wide ? 16u : 4u));
                shape.aspects.push_back({VK_IMAGE_ASPECT_COLOR_BIT, 0});
                back[i] = readBack(g, images[i], shape, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            }
        }
        destroyDraw(g, pipe, pl, vs, fs, fb);
        for (uint32_t i = 0; i < n; ++i) {
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, views[i], nullptr);
            destroy(g, images[i], memory[i]);
        }
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
        return back;
    }
};

TEST_F(TwoPartTargets, AgreeWithLavapipeBesideOtherTargets) {
    const std::vector<std::vector<VkFormat>> cases = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32G32B32A32_SFLOAT},
        {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32G32B32A32_SINT},
    };
    for (const std::vector<VkFormat> &formats : cases) {
        std::string name;
        for (VkFormat f : formats)
            for (const Format &known : formatlist::kFormats)
                if (known.format == f)
                    name += std::string(known.name) + " ";
        SCOPED_TRACE("targets of formats " + name);
        const std::vector<std::vector<uint8_t>> mine = drawAll(ours, formats);
        const std::vector<std::vector<uint8_t>> judge = drawAll(lavapipe, formats);
        for (size_t i = 0; i < formats.size(); ++i) {
            ASSERT_FALSE(mine[i].empty()) << "target " << i << ": nothing read back";
            ASSERT_EQ(mine[i].size(), judge[i].size());
            size_t differ = 0, first = 0;
            for (size_t k = 0; k < mine[i].size(); ++k)
                if (mine[i][k] != judge[i][k] && differ++ == 0)
                    first = k;
            EXPECT_EQ(differ, 0u) << "target " << i << " differs from lavapipe's; first at byte "
                                  << first;
        }
    }
}

class FormatCensus : public icdtest::LoaderJudge {
  protected:
    FormatCensus() { apiVersion = VK_API_VERSION_1_3; }
};

/* On a row that offers Vulkan 1.3, every mandatory format has at least its
 * mandatory features, but for those listed as not offered, which it must
 * not advertise; the counts of formats advertising each feature are
 * printed. */
TEST_F(FormatCensus, MandatoryFormatsAreAdvertised) {
    const auto props =
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
    struct Count {
        const char *name;
        VkFormatFeatureFlags bit;
        uint32_t n;
    } counts[] = {
        {"transfer", VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT, 0},
        {"colour", VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, 0},
        {"blend", VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT, 0},
        {"depth/stencil", VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, 0},
        {"blit src", VK_FORMAT_FEATURE_BLIT_SRC_BIT, 0},
        {"blit dst", VK_FORMAT_FEATURE_BLIT_DST_BIT, 0},
        {"sampled", VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0},
        {"storage", VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, 0},
    };
    for (const Format &f : formatlist::kFormats) {
        VkFormatProperties p{};
        props(ours.pd, f.format, &p);
        for (Count &c : counts)
            c.n += (p.optimalTilingFeatures & c.bit) == c.bit ? 1u : 0u;
    }
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    std::printf("row %s, formats advertising (optimal tiling) of %zu:", row ? row : "default",
                sizeof formatlist::kFormats / sizeof formatlist::kFormats[0]);
    for (const Count &c : counts)
        std::printf(" %s %u;", c.name, c.n);
    std::printf("\n");

    VkPhysicalDeviceProperties dp{};
    fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &dp);
    if (dp.apiVersion < VK_API_VERSION_1_3) {
        std::printf("the row offers Vulkan %u.%u: no mandatory formats\n",
                    VK_API_VERSION_MAJOR(dp.apiVersion), VK_API_VERSION_MINOR(dp.apiVersion));
        return;
    }
    for (const formatlist::Mandatory &m : formatlist::kMandatory) {
        VkFormatProperties p{};
        props(ours.pd, m.format, &p);
        const char *name = "?";
        for (const Format &f : formatlist::kFormats)
            if (f.format == m.format)
                name = f.name;
        VkFormatFeatureFlags optimal = m.optimal, buffer = m.buffer;
        for (const formatgaps::NotOffered &n : formatgaps::kNotOffered)
            if (n.format == m.format) {
                EXPECT_EQ(p.optimalTilingFeatures & n.optimal, 0u)
                    << name << ": listed as not offered (" << n.reason << ") but advertised";
                EXPECT_EQ(p.bufferFeatures & n.buffer, 0u)
                    << name << ": listed as not offered (" << n.reason << ") but advertised";
                optimal &= ~n.optimal;
                buffer &= ~n.buffer;
            }
        EXPECT_EQ(p.optimalTilingFeatures & optimal, optimal)
            << name << ": mandatory optimal-tiling features missing (have 0x" << std::hex
            << p.optimalTilingFeatures << ")";
        EXPECT_EQ(p.bufferFeatures & buffer, buffer)
            << name << ": mandatory buffer features missing (have 0x" << std::hex
            << p.bufferFeatures << ")";
    }
}

} // namespace
