// Every non-compressed format, read and written by compute programs (and
// sampled by fragment programs too) through
// the Vulkan loader under the Khronos validation layer, on this driver (the
// chip row KAL_GPU_CHIP_ROW names) and on lavapipe, the judge, side by
// side. For each feature the row advertises of a format — sampled with
// nearest and with linear filtering, storage image load and store, storage
// image atomics, uniform texel buffer, storage texel buffer and its atomics —
// the same texels give the same bytes on both devices. Every format Vulkan
// 1.3 makes mandatory has its mandatory features of these kinds on a row
// that offers Vulkan 1.3.
//
// Comparisons are byte for byte: the simulated GPU's shader core executes on
// lavapipe as well, so a format it reads correctly gives lavapipe's own
// conversions and filtering exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "loader_format_gaps.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* How a format's components reach a shader. */
enum class Kind { Float, Sint, Uint };

/* One format of the judge: its bytes per texel, how a shader reads it, the
 * shader language's storage qualifier (null: none names the format), how
 * its random texels are made finite, and its aspect. */
enum class Fill { Raw, Half, Single, B10G11R11, UnitDepth, Depth24 };
// An aggregate that the F macro fills by position, so the member order has to match the macro's
// argument order. The two members with defaults stay last, because most table rows leave them out.
struct Format {
    VkFormat format;
    const char *name;
    // Sizes all the texel storage of a run: 32 texels of this many bytes. R32G32B32_SFLOAT with 12
    // bytes gives 384. A wrong size here would shift both the image copy and the texel buffer
    // range.
    uint32_t bytes;
    Kind kind;
    // Pasted into the layout qualifier of storage programs. With null, judge() reports an
    // advertised storage use as a failure instead of building a program, while sampled and uniform
    // texel uses go ahead, since their programs name no format.
    const char *qualifier;
    // Raw passes the random bits on unchanged, which suits formats in which every bit pattern is a
    // plain number. The other values make texelsOf() rewrite the bits.
    Fill fill = Fill::Raw;
    // Used for the image view, the layout barriers and the copy regions alike, so a depth or
    // stencil format has to name its own aspect here. DEPTH also selects the plain sampler2D in
    // programOf().
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
};

// The name is used twice, pasted onto VK_FORMAT_ and turned into the string shown in traces and
// test names. The ## before __VA_ARGS__ drops the comma when a row gives no fill or aspect, so the
// member defaults apply.
#define F(name, bytes, kind, qualifier, ...)                                                       \
    Format {                                                                                       \
        VK_FORMAT_##name, #name, bytes, Kind::kind, qualifier, ##__VA_ARGS__                       \
    }
/* Every format of vk.xml that is not block-compressed and has one plane. */
const Format kFormats[] = {
    F(R4G4_UNORM_PACK8, 1, Float, nullptr),
    F(R4G4B4A4_UNORM_PACK16, 2, Float, nullptr),
    F(B4G4R4A4_UNORM_PACK16, 2, Float, nullptr),
    F(R5G6B5_UNORM_PACK16, 2, Float, nullptr),
    F(B5G6R5_UNORM_PACK16, 2, Float, nullptr),
    F(R5G5B5A1_UNORM_PACK16, 2, Float, nullptr),
    F(B5G5R5A1_UNORM_PACK16, 2, Float, nullptr),
    F(A1R5G5B5_UNORM_PACK16, 2, Float, nullptr),
    F(R8_UNORM, 1, Float, "r8"),
    F(R8_SNORM, 1, Float, "r8_snorm"),
    F(R8_USCALED, 1, Float, nullptr),
    F(R8_SSCALED, 1, Float, nullptr),
    F(R8_UINT, 1, Uint, "r8ui"),
    F(R8_SINT, 1, Sint, "r8i"),
    F(R8_SRGB, 1, Float, nullptr),
    F(R8G8_UNORM, 2, Float, "rg8"),
    F(R8G8_SNORM, 2, Float, "rg8_snorm"),
    F(R8G8_USCALED, 2, Float, nullptr),
    F(R8G8_SSCALED, 2, Float, nullptr),
    F(R8G8_UINT, 2, Uint, "rg8ui"),
    F(R8G8_SINT, 2, Sint, "rg8i"),
    F(R8G8_SRGB, 2, Float, nullptr),
    F(R8G8B8_UNORM, 3, Float, nullptr),
    F(R8G8B8_SNORM, 3, Float, nullptr),
    F(R8G8B8_USCALED, 3, Float, nullptr),
    F(R8G8B8_SSCALED, 3, Float, nullptr),
    F(R8G8B8_UINT, 3, Uint, nullptr),
    F(R8G8B8_SINT, 3, Sint, nullptr),
    F(R8G8B8_SRGB, 3, Float, nullptr),
    F(B8G8R8_UNORM, 3, Float, nullptr),
    F(B8G8R8_SNORM, 3, Float, nullptr),
    F(B8G8R8_USCALED, 3, Float, nullptr),
    F(B8G8R8_SSCALED, 3, Float, nullptr),
    F(B8G8R8_UINT, 3, Uint, nullptr),
    F(B8G8R8_SINT, 3, Sint, nullptr),
    F(B8G8R8_SRGB, 3, Float, nullptr),
    F(R8G8B8A8_UNORM, 4, Float, "rgba8"),
    F(R8G8B8A8_SNORM, 4, Float, "rgba8_snorm"),
    F(R8G8B8A8_USCALED, 4, Float, nullptr),
    F(R8G8B8A8_SSCALED, 4, Float, nullptr),
    F(R8G8B8A8_UINT, 4, Uint, "rgba8ui"),
    F(R8G8B8A8_SINT, 4, Sint, "rgba8i"),
    F(R8G8B8A8_SRGB, 4, Float, nullptr),
    F(B8G8R8A8_UNORM, 4, Float, nullptr),
    F(B8G8R8A8_SNORM, 4, Float, nullptr),
    F(B8G8R8A8_USCALED, 4, Float, nullptr),
    F(B8G8R8A8_SSCALED, 4, Float, nullptr),
    F(B8G8R8A8_UINT, 4, Uint, nullptr),
    F(B8G8R8A8_SINT, 4, Sint, nullptr),
    F(B8G8R8A8_SRGB, 4, Float, nullptr),
    F(A8B8G8R8_UNORM_PACK32, 4, Float, "rgba8"),
    F(A8B8G8R8_SNORM_PACK32, 4, Float, "rgba8_snorm"),
    F(A8B8G8R8_USCALED_PACK32, 4, Float, nullptr),
    F(A8B8G8R8_SSCALED_PACK32, 4, Float, nullptr),
    F(A8B8G8R8_UINT_PACK32, 4, Uint, "rgba8ui"),
    F(A8B8G8R8_SINT_PACK32, 4, Sint, "rgba8i"),
    F(A8B8G8R8_SRGB_PACK32, 4, Float, nullptr),
    F(A2R10G10B10_UNORM_PACK32, 4, Float, nullptr),
    F(A2R10G10B10_SNORM_PACK32, 4, Float, nullptr),
    F(A2R10G10B10_USCALED_PACK32, 4, Float, nullptr),
    F(A2R10G10B10_SSCALED_PACK32, 4, Float, nullptr),
    F(A2R10G10B10_UINT_PACK32, 4, Uint, nullptr),
    F(A2R10G10B10_SINT_PACK32, 4, Sint, nullptr),
    F(A2B10G10R10_UNORM_PACK32, 4, Float, "rgb10_a2"),
    F(A2B10G10R10_SNORM_PACK32, 4, Float, nullptr),
    F(A2B10G10R10_USCALED_PACK32, 4, Float, nullptr),
    F(A2B10G10R10_SSCALED_PACK32, 4, Float, nullptr),
    F(A2B10G10R10_UINT_PACK32, 4, Uint, "rgb10_a2ui"),
    F(A2B10G10R10_SINT_PACK32, 4, Sint, nullptr),
    F(R16_UNORM, 2, Float, "r16"),
    F(R16_SNORM, 2, Float, "r16_snorm"),
    F(R16_USCALED, 2, Float, nullptr),
    F(R16_SSCALED, 2, Float, nullptr),
    F(R16_UINT, 2, Uint, "r16ui"),
    F(R16_SINT, 2, Sint, "r16i"),
    F(R16_SFLOAT, 2, Float, "r16f", Fill::Half),
    F(R16G16_UNORM, 4, Float, "rg16"),
    F(R16G16_SNORM, 4, Float, "rg16_snorm"),
    F(R16G16_USCALED, 4, Float, nullptr),
    F(R16G16_SSCALED, 4, Float, nullptr),
    F(R16G16_UINT, 4, Uint, "rg16ui"),
    F(R16G16_SINT, 4, Sint, "rg16i"),
    F(R16G16_SFLOAT, 4, Float, "rg16f", Fill::Half),
    F(R16G16B16_UNORM, 6, Float, nullptr),
    F(R16G16B16_SNORM, 6, Float, nullptr),
    F(R16G16B16_USCALED, 6, Float, nullptr),
    F(R16G16B16_SSCALED, 6, Float, nullptr),
    F(R16G16B16_UINT, 6, Uint, nullptr),
    F(R16G16B16_SINT, 6, Sint, nullptr),
    F(R16G16B16_SFLOAT, 6, Float, nullptr, Fill::Half),
    F(R16G16B16A16_UNORM, 8, Float, "rgba16"),
    F(R16G16B16A16_SNORM, 8, Float, "rgba16_snorm"),
    F(R16G16B16A16_USCALED, 8, Float, nullptr),
    F(R16G16B16A16_SSCALED, 8, Float, nullptr),
    F(R16G16B16A16_UINT, 8, Uint, "rgba16ui"),
    F(R16G16B16A16_SINT, 8, Sint, "rgba16i"),
    F(R16G16B16A16_SFLOAT, 8, Float, "rgba16f", Fill::Half),
    F(R32_UINT, 4, Uint, "r32ui"),
    F(R32_SINT, 4, Sint, "r32i"),
    F(R32_SFLOAT, 4, Float, "r32f", Fill::Single),
    F(R32G32_UINT, 8, Uint, "rg32ui"),
    F(R32G32_SINT, 8, Sint, "rg32i"),
    F(R32G32_SFLOAT, 8, Float, "rg32f", Fill::Single),
    F(R32G32B32_UINT, 12, Uint, nullptr),
    F(R32G32B32_SINT, 12, Sint, nullptr),
    F(R32G32B32_SFLOAT, 12, Float, nullptr, Fill::Single),
    F(R32G32B32A32_UINT, 16, Uint, "rgba32ui"),
    F(R32G32B32A32_SINT, 16, Sint, "rgba32i"),
    F(R32G32B32A32_SFLOAT, 16, Float, "rgba32f", Fill::Single),
    F(R64_UINT, 8, Uint, nullptr),
    F(R64_SINT, 8, Sint, nullptr),
    F(R64_SFLOAT, 8, Float, nullptr),
    F(R64G64_UINT, 16, Uint, nullptr),
    F(R64G64_SINT, 16, Sint, nullptr),
    F(R64G64_SFLOAT, 16, Float, nullptr),
    F(B10G11R11_UFLOAT_PACK32, 4, Float, "r11f_g11f_b10f", Fill::B10G11R11),
    F(E5B9G9R9_UFLOAT_PACK32, 4, Float, nullptr),
    F(D16_UNORM, 2, Float, nullptr, Fill::Raw, VK_IMAGE_ASPECT_DEPTH_BIT),
    F(X8_D24_UNORM_PACK32, 4, Float, nullptr, Fill::Depth24, VK_IMAGE_ASPECT_DEPTH_BIT),
    F(D32_SFLOAT, 4, Float, nullptr, Fill::UnitDepth, VK_IMAGE_ASPECT_DEPTH_BIT),
    F(S8_UINT, 1, Uint, nullptr, Fill::Raw, VK_IMAGE_ASPECT_STENCIL_BIT),
    F(A4R4G4B4_UNORM_PACK16, 2, Float, nullptr),
    F(A4B4G4R4_UNORM_PACK16, 2, Float, nullptr),
};
#undef F

/* Vulkan 1.3's mandatory features of the kinds judged here, by format
 * (optimal tiling: sampled, filter-linear, storage, storage atomic; buffer:
 * uniform texel, storage texel, storage texel atomic). */
constexpr VkFormatFeatureFlags S = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
constexpr VkFormatFeatureFlags L = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
constexpr VkFormatFeatureFlags ST = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
constexpr VkFormatFeatureFlags SA = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
constexpr VkFormatFeatureFlags UTB = VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
constexpr VkFormatFeatureFlags STB = VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;
constexpr VkFormatFeatureFlags STBA = VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT;
// Features a format must advertise, one mask for each set of feature bits that judge() checks. A
// zero mask demands nothing.
struct Mandatory {
    VkFormat format;
    VkFormatFeatureFlags optimal, buffer;
};
// Searched by format in judge(). A format with no row here has no mandatory features of these
// kinds, and whatever it does advertise is still judged.
const Mandatory kMandatory[] = {
    {VK_FORMAT_B4G4R4A4_UNORM_PACK16, S | L, 0},
    {VK_FORMAT_R5G6B5_UNORM_PACK16, S | L, 0},
    {VK_FORMAT_A1R5G5B5_UNORM_PACK16, S | L, 0},
    {VK_FORMAT_R8_UNORM, S | L, UTB},
    {VK_FORMAT_R8_SNORM, S | L, UTB},
    {VK_FORMAT_R8_UINT, S, UTB},
    {VK_FORMAT_R8_SINT, S, UTB},
    {VK_FORMAT_R8G8_UNORM, S | L, UTB},
    {VK_FORMAT_R8G8_SNORM, S | L, UTB},
    {VK_FORMAT_R8G8_UINT, S, UTB},
    {VK_FORMAT_R8G8_SINT, S, UTB},
    {VK_FORMAT_R8G8B8A8_UNORM, S | ST | L, UTB | STB},
    {VK_FORMAT_R8G8B8A8_SNORM, S | ST | L, UTB | STB},
    {VK_FORMAT_R8G8B8A8_UINT, S | ST, UTB | STB},
    {VK_FORMAT_R8G8B8A8_SINT, S | ST, UTB | STB},
    {VK_FORMAT_R8G8B8A8_SRGB, S | L, 0},
    {VK_FORMAT_B8G8R8A8_UNORM, S | L, UTB},
    {VK_FORMAT_B8G8R8A8_SRGB, S | L, 0},
    {VK_FORMAT_A8B8G8R8_UNORM_PACK32, S | L, UTB | STB},
    {VK_FORMAT_A8B8G8R8_SNORM_PACK32, S | L, UTB | STB},
    {VK_FORMAT_A8B8G8R8_UINT_PACK32, S, UTB | STB},
    {VK_FORMAT_A8B8G8R8_SINT_PACK32, S, UTB | STB},
    {VK_FORMAT_A8B8G8R8_SRGB_PACK32, S | L, 0},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, S | L, UTB},
    {VK_FORMAT_A2B10G10R10_UINT_PACK32, S, UTB},
    {VK_FORMAT_R16_UINT, S, UTB},
    {VK_FORMAT_R16_SINT, S, UTB},
    {VK_FORMAT_R16_SFLOAT, S | L, UTB},
    {VK_FORMAT_R16G16_UINT, S, UTB},
    {VK_FORMAT_R16G16_SINT, S, UTB},
    {VK_FORMAT_R16G16_SFLOAT, S | L, UTB},
    {VK_FORMAT_R16G16B16A16_UINT, S | ST, UTB | STB},
    {VK_FORMAT_R16G16B16A16_SINT, S | ST, UTB | STB},
    {VK_FORMAT_R16G16B16A16_SFLOAT, S | ST | L, UTB | STB},
    {VK_FORMAT_R32_UINT, S | ST | SA, UTB | STB | STBA},
    {VK_FORMAT_R32_SINT, S | ST | SA, UTB | STB | STBA},
    {VK_FORMAT_R32_SFLOAT, S | ST, UTB | STB},
    {VK_FORMAT_R32G32_UINT, S | ST, UTB | STB},
    {VK_FORMAT_R32G32_SINT, S | ST, UTB | STB},
    {VK_FORMAT_R32G32_SFLOAT, S | ST, UTB | STB},
    {VK_FORMAT_R32G32B32A32_UINT, S | ST, UTB | STB},
    {VK_FORMAT_R32G32B32A32_SINT, S | ST, UTB | STB},
    {VK_FORMAT_R32G32B32A32_SFLOAT, S | ST, UTB | STB},
    {VK_FORMAT_B10G11R11_UFLOAT_PACK32, S | L, UTB},
    {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, S | L, 0},
    {VK_FORMAT_D16_UNORM, S, 0},
    {VK_FORMAT_D32_SFLOAT, S, 0},
};

using formatgaps::kNotOffered;
using formatgaps::NotOffered;

/* The image every case reads: 8 x 4 texels, one compute group of as many
 * invocations; texel buffers hold as many texels. */
constexpr uint32_t kW = 8, kH = 4, kTexels = kW * kH;

/* The random texels of a format, finite where it has floats. */
std::vector<uint8_t> texelsOf(const Format &f, uint32_t seed) {
    // The bytes depend on the seed alone, so a failing format gives the same texels when it is run
    // again.
    icdtest::Lcg rng{seed};
    std::vector<uint8_t> out = rng.bytes(static_cast<size_t>(f.bytes) * kTexels);
    // The step is the size of the unit a fill rewrites: 2 bytes for half floats, 4 for the other
    // fills. Raw texels of 1, 2, 3 or 6 bytes may not line up with a step of 4, which does no harm
    // because Raw touches nothing. A fill that rewrites words needs a texel size that is a
    // multiple of its step.
    for (size_t at = 0; at < out.size(); at += f.fill == Fill::Half ? 2 : 4) {
        uint32_t w = 0;
        switch (f.fill) {
        case Fill::Raw:
            break;
        case Fill::Half: { /* exponent below the largest: no infinity or NaN */
            uint16_t h = 0;
            std::memcpy(&h, &out[at], 2);
            // Bit 14 is the top bit of the five-bit exponent. Clearing it caps the exponent field
            // at 15, while infinity and NaN need 31, and keeps the magnitude below 2. The NaN
            // 0x7E01 becomes 0x3E01, about 1.501. The sign and mantissa stay random.
            h = static_cast<uint16_t>(h & ~0x4000u);
            std::memcpy(&out[at], &h, 2);
            break;
        }
        case Fill::Single: {
            // The random bits are replaced, not masked. A remainder of 0 gives about -103.09 and
            // 19999 gives about 103.08, and dividing by 97 leaves mostly values with long
            // fractions, so filtering has rounding to do.
            const float v =
                static_cast<float>(static_cast<int32_t>(rng.next() % 20000) - 10000) / 97.0f;
            std::memcpy(&out[at], &v, 4);
            break;
        }
        case Fill::B10G11R11: /* each exponent's top bit clear */
            std::memcpy(&w, &out[at], 4);
            // Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31, each with its five
            // exponent bits on top. Without the top one the exponent stays at 15 or below, so no
            // channel is infinity or NaN. A red of 0x7C0, infinity, becomes 0x3C0, which is 1.0.
            w &= ~(1u << 10 | 1u << 21 | 1u << 31);
            std::memcpy(&out[at], &w, 4);
            break;
        case Fill::UnitDepth: {
            // Depth values stay within 0 to 1, the range Vulkan demands of depth data copied into
            // an image unless the unrestricted depth range extension is enabled. Remainders 0 and
            // 65535 give the two ends exactly.
            const float v = static_cast<float>(rng.next() % 65536) / 65535.0f;
            std::memcpy(&out[at], &v, 4);
            break;
        }
        case Fill::Depth24:
            std::memcpy(&w, &out[at], 4);
            // The depth sits in the low 24 bits and the high byte is unused padding, cleared here
            // so that it cannot influence a result: 0xAB123456 becomes 0x00123456.
            w &= 0x00FFFFFFu;
            std::memcpy(&out[at], &w, 4);
            break;
        }
    }
    return out;
}

/* The random B10G11R11 texels with the special codes of each channel in
 * their first texels: zero, the smallest and largest denormals, the
 * smallest normal, the largest finite value, infinity and two NaNs (the
 * texel buffer read, which passes them on unfiltered). */
std::vector<uint8_t> withSpecialFloats(std::vector<uint8_t> texels) {
    // The 11-bit channels have six mantissa bits and the 10-bit channel five, so the same eight
    // kinds of value need two tables. Equal indices mean equal kinds: entry 5 is infinity in both,
    // 0x7C0 and 0x3E0.
    static const uint32_t k11[8] = {0x000, 0x001, 0x03F, 0x040, 0x7BF, 0x7C0, 0x7C1, 0x7FF};
    static const uint32_t k10[8] = {0x000, 0x001, 0x01F, 0x020, 0x3DF, 0x3E0, 0x3E1, 0x3FF};
    // Sixteen texels give two rounds of the eight codes. The size test keeps a shorter vector from
    // being overrun. Texels from the seventeenth on keep their random finite values.
    for (uint32_t t = 0; t < 16 && 4u * (t + 1) <= texels.size(); ++t) {
        const uint32_t w =
            k11[t % 8] | k11[(t + t / 8 + 3) % 8] << 11 | k10[(t + 2 * (t / 8) + 5) % 8] << 22;
        std::memcpy(&texels[4u * t], &w, 4);
    }
    // The vector came in by value, so the caller's finite texels are unchanged and can still serve
    // the filtered uses.
    return texels;
}

const char *prefixOf(Kind k) {
    // Goes in front of the shader types: Sint turns vec4 into ivec4 and sampler2D into isampler2D.
    // GLSL requires this prefix to agree with the component type of the format, hence one prefix
    // for the resource and the result.
    return k == Kind::Float ? "" : k == Kind::Sint ? "i" : "u";
}
/* The scalar type of an integer format's components. */
const char *scalarOf(Kind k) {
    // Float also ends up as "uint". programOf() asks for the scalar of every format but puts it
    // only into the atomic programs.
    return k == Kind::Sint ? "int" : "uint";
}

/* What is judged of a format. */
enum class Use { Nearest, Linear, Storage, StorageAtomic, UniformTexel, StorageTexel, TexelAtomic };
const char *nameOf(Use u) {
    switch (u) {
    case Use::Nearest:
        return "sampled, nearest";
    case Use::Linear:
        return "sampled, linear";
    case Use::Storage:
        return "storage image";
    case Use::StorageAtomic:
        return "storage image atomic";
    case Use::UniformTexel:
        return "uniform texel buffer";
    case Use::StorageTexel:
        return "storage texel buffer";
    case Use::TexelAtomic:
        return "storage texel buffer atomic";
    }
    // Reached only by a value that is none of the enumerators. It keeps the function from ending
    // without a return value.
    return "";
}

/* The compute program of a use of a format: binding 0 is read, binding 1
 * written (a storage buffer of 16-byte results, or an image or texel
 * buffer of the format). Samples land between texels for linear
 * filtering, at their centres otherwise. */
std::string programOf(Use u, const Format &f, bool fragment) {
    const std::string p = prefixOf(f.kind);
    // An empty qualifier would leave a dangling comma in the layout of a storage program. judge()
    // turns such formats away before a storage use gets here.
    const std::string q = f.qualifier != nullptr ? f.qualifier : "";
    const std::string n = scalarOf(f.kind);
    std::ostringstream s;
    s << "#version 450\n";
    if (!fragment)
        s << "layout(local_size_x = " << kW << ", local_size_y = " << kH << ") in;\n";
    // The common start of the result block, completed by an element type and "v[]; } o;". Under
    // std430 a vec4 element takes 16 bytes and an int or uint 4, so 32 atomic results fill the
    // first 128 of the buffer's 512 bytes.
    const char *out = "layout(std430, binding = 1) buffer Out { ";
    switch (u) {
    case Use::Nearest:
    case Use::Linear: {
        // The stencil format is not depth and keeps its prefix, so S8_UINT is read through a
        // usampler2D.
        const bool depth = f.aspect == VK_IMAGE_ASPECT_DEPTH_BIT;
        // For linear filtering, texel (i, j) is sampled at (i + 0.8, j + 0.35). Centres lie at
        // 0.5, so the weights are 0.7 and 0.3 for columns i and i + 1, and 0.15 and 0.85 for rows
        // j - 1 and j. Unequal weights show a swapped neighbour or axis. gl_FragCoord is at pixel
        // centres, so (3.5, 1.5) truncates to (3, 1) and result 11. The explicit level is needed
        // because compute programs have no implicit derivatives.
        s << "layout(binding = 0) uniform " << (depth ? "" : p) << "sampler2D t;\n"
          << out << (depth ? "" : p) << "vec4 v[]; } o;\n"
          << "void main() {\n  ivec2 i = ivec2("
          << (fragment ? "gl_FragCoord.xy" : "gl_GlobalInvocationID.xy") << ");\n"
          << "  vec2 at = (vec2(i) + " << (u == Use::Linear ? "vec2(0.8, 0.35)" : "vec2(0.5)")
          << ") / vec2(" << kW << ".0, " << kH << ".0);\n"
          << "  o.v[i.y * " << kW << " + i.x] = textureLod(t, at, 0.0);\n}\n";
        break;
    }
    case Use::Storage:
        // Reversing the components makes the load and the store both matter: in a four-component
        // format (1, 2, 3, 4) is stored as (4, 3, 2, 1), so raw bytes passed through unconverted
        // would show.
        s << "layout(binding = 0, " << q << ") uniform readonly " << p << "image2D a;\n"
          << "layout(binding = 1, " << q << ") uniform writeonly " << p << "image2D b;\n"
          << "void main() {\n  ivec2 i = ivec2(gl_GlobalInvocationID.xy);\n"
          << "  imageStore(b, i, imageLoad(a, i).wzyx);\n}\n";
        break;
    case Use::StorageAtomic:
        // Each invocation touches only its own texel, so the outcome does not depend on the order
        // in which invocations run. Texel (2, 1) holding 10 returns 10 into v[10], becomes 17 by
        // the add, and 0x5A4B by the xor. The xor's return value is dropped, so its effect is seen
        // only in the image copied out afterwards.
        s << "layout(binding = 0, " << q << ") uniform " << p << "image2D a;\n"
          << out << n << " v[]; } o;\n"
          << "void main() {\n  ivec2 i = ivec2(gl_GlobalInvocationID.xy);\n"
          << "  o.v[i.y * " << kW << " + i.x] = imageAtomicAdd(a, i, " << n << "(3 * i.x + i.y));\n"
          << "  imageAtomicXor(a, i, " << n << "(0x5A5A));\n}\n";
        break;
    case Use::UniformTexel:
        // Texels are fetched in reverse, so result 0 comes from texel 31 and an index that is
        // ignored or off by one shows. Both ways of forming i count row by row, y * 8 + x, which
        // gives compute and fragment programs the same result layout.
        s << "layout(binding = 0) uniform " << p << "samplerBuffer t;\n"
          << out << p << "vec4 v[]; } o;\n"
          << "void main() {\n  int i = "
          << (fragment ? "int(gl_FragCoord.y) * " + std::to_string(kW) + " + int(gl_FragCoord.x)"
                       : std::string("int(gl_LocalInvocationIndex)"))
          << ";\n"
          << "  o.v[i] = texelFetch(t, " << kTexels << " - 1 - i);\n}\n";
        break;
    case Use::StorageTexel:
        // Reverses the order of the texels as well as their components: element 0 of the output is
        // texel 31 of the input with its components turned round.
        s << "layout(binding = 0, " << q << ") uniform readonly " << p << "imageBuffer a;\n"
          << "layout(binding = 1, " << q << ") uniform writeonly " << p << "imageBuffer b;\n"
          << "void main() {\n  int i = int(gl_LocalInvocationIndex);\n"
          << "  imageStore(b, i, imageLoad(a, " << kTexels << " - 1 - i).wzyx);\n}\n";
        break;
    case Use::TexelAtomic:
        // The minimum tells signed from unsigned. At i = 2 the add puts in 11, so 0xF0000000
        // becomes 0xF000000B. As an int that is negative and stays, as a uint it is replaced by
        // 0x7000000. The buffer v receives the value from before the add, and the final one is
        // left in the texel buffer itself.
        s << "layout(binding = 0, " << q << ") uniform " << p << "imageBuffer a;\n"
          << out << n << " v[]; } o;\n"
          << "void main() {\n  int i = int(gl_LocalInvocationIndex);\n"
          << "  o.v[i] = imageAtomicAdd(a, i, " << n << "(5 * i + 1));\n"
          << "  imageAtomicMin(a, i, " << n << "(0x7000000));\n}\n";
        break;
    }
    return s.str();
}

bool isImage(Use u) {
    // Decides in run() whether binding 0 is an image or a texel buffer view. A new use that reads
    // an image has to be added here, or run() creates no image for it.
    return u == Use::Nearest || u == Use::Linear || u == Use::Storage || u == Use::StorageAtomic;
}

/* Fragment programs write their samples to a storage buffer. */
class FormatSampleJudge : public icdtest::StoringJudge,
                          public ::testing::WithParamInterface<std::pair<size_t, size_t>> {
  protected:
    void SetUp() override {
        kal_gpu_testctl_reset();
        LoaderJudge::SetUp();
    }

    /* The features g advertises of the format: optimal tiling and buffer. */
    VkFormatProperties properties(const Gpu &g, VkFormat format) {
        // A format the device does not support comes back without feature bits, so judge() finds
        // no use of it to run.
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            g.pd, format, &p);
        return p;
    }

    /* What one run leaves: the bytes of the written binding (after the
     * read one's, for atomics, which change it), and what the queue said. */
    struct Result {
        // Up to two parts, in a fixed order. Sampled and uniform texel uses leave 512 result
        // bytes, Storage and StorageTexel leave the written texels, and the atomics leave 512
        // result bytes followed by the changed texels. Empty unless the run succeeded.
        std::vector<uint8_t> bytes;
        // run() leaves VK_ERROR_UNKNOWN here when an object was missing and nothing was submitted.
        // compare() relies on this to tell that case from a failure of the queue.
        VkResult waited = VK_SUCCESS;
    };

    /* Runs the use of the format on g over the texels. */
    Result run(const Gpu &g, Use u, const Format &f, const std::vector<uint8_t> &texels,
               bool fragment = false) {
        Result r;
        const VkDevice d = g.device;
        const bool image = isImage(u);
        // True where the program writes the std430 block. For the other two uses, Storage and
        // StorageTexel, binding 1 is a second image or texel buffer of the format. A new use must
        // be placed here as well as in programOf(), since the descriptor type and the result size
        // follow from it.
        const bool resultBuffer = u == Use::Nearest || u == Use::Linear ||
                                  u == Use::StorageAtomic || u == Use::UniformTexel ||
                                  u == Use::TexelAtomic;
        const VkDeviceSize texelBytes = texels.size();
        // 16 bytes for each of 32 texels is 512, enough for a vec4 per texel. The atomics write
        // just 4 bytes per texel but the whole buffer is compared, so its starting contents must
        // be alike on both devices.
        const VkDeviceSize resultBytes = resultBuffer ? 16u * kTexels : texelBytes;

        /* Source texels (a host buffer, also the texel buffer read) and
         * the written binding's bytes. */
        const VkBufferUsageFlags texelUsage =
            u == Use::UniformTexel ? VkBufferUsageFlags{VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT}
            : u == Use::StorageTexel || u == Use::TexelAtomic
                ? VkBufferUsageFlags{VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT}
                : VkBufferUsageFlags{0};
        // TexelAtomic changes this buffer in place, so after the run it holds part of the result
        // and is read back.
        HostBuffer source = filledBuffer(g, texels.data(), texels.size(), texelUsage);
        // For StorageTexel the buffer is bound through a texel buffer view, which needs the texel
        // usage on top of the storage one.
        HostBuffer result = hostBuffer(g, resultBytes, 0, 0,
                                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                           (u == Use::StorageTexel ? texelUsage : 0u));
        // Receives the copy of an image the program wrote. Uses without such an image create it
        // too and leave it alone, which keeps the cleanup the same for all.
        HostBuffer readBack = hostBuffer(g, texelBytes, 0, 0);

        // Handles start out null and stay so for whatever is not made. The cleanup counts on this,
        // because Vulkan's destroy and free calls ignore null handles.
        VkImage images[2] = {};
        VkDeviceMemory imageMemory[2] = {};
        VkImageView views[2] = {};
        VkBufferView bufferViews[2] = {};
        VkSampler sampler = VK_NULL_HANDLE;
        // Storage reads one image and writes another. The sampled uses and StorageAtomic need one,
        // and texel buffers none.
        const uint32_t imageCount = !image ? 0u : u == Use::Storage ? 2u : 1u;
        const bool sampled = u == Use::Nearest || u == Use::Linear;
        // Storage image descriptors are used in GENERAL here, while sampled images take the
        // read-only layout. The same value goes into the descriptor and the barrier, since the two
        // have to agree.
        const VkImageLayout readLayout =
            sampled ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
        for (uint32_t i = 0; i < imageCount; ++i) {
            // Asks for sampled or storage usage, not both, because a format may advertise one
            // without the other. The transfer usages serve the fill before the program and the
            // copy out after it.
            VkImageCreateInfo ci = drawkit::imageInfo2D(
                f.format, kW, kH,
                VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    (sampled ? VK_IMAGE_USAGE_SAMPLED_BIT : VK_IMAGE_USAGE_STORAGE_BIT));
            images[i] = boundImage(g, ci, &imageMemory[i]);
            // Without an image the view stays null, which is what the check of made looks at
            // further down.
            if (images[i] != VK_NULL_HANDLE)
                views[i] = view2D(g, images[i], f.format, f.aspect);
        }
        if (sampled) {
            VkSamplerCreateInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            // The filter is the whole difference between the sampler of Nearest and that of
            // Linear. Clamping to the edge decides the border samples: the neighbour of column 7
            // is column 7 again, and row -1 reads row 0.
            si.magFilter = si.minFilter = u == Use::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
            si.addressModeU = si.addressModeV = si.addressModeW =
                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            si.maxLod = 0.0f;
            EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(d, &si, nullptr, &sampler),
                      VK_SUCCESS);
        }
        if (!image) {
            const VkBuffer of[2] = {source.buffer, result.buffer};
            // Just StorageTexel views the result buffer too. The other texel uses write it as a
            // plain storage buffer, and bufferViews[1] stays null.
            const uint32_t count = u == Use::StorageTexel ? 2u : 1u;
            for (uint32_t i = 0; i < count; ++i) {
                VkBufferViewCreateInfo vi{};
                vi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
                vi.buffer = of[i];
                vi.format = f.format;
                // Covers exactly the 32 texels. The length is a whole multiple of the texel size,
                // as Vulkan demands of a view's range.
                vi.range = texelBytes;
                EXPECT_EQ(fn<PFN_vkCreateBufferView>("vkCreateBufferView")(d, &vi, nullptr,
                                                                           &bufferViews[i]),
                          VK_SUCCESS);
            }
        }

        /* What failed to be made has failed the case already: nothing
         * runs without it. */
        bool made = sampled ? sampler != VK_NULL_HANDLE : true;
        for (uint32_t i = 0; i < imageCount; ++i)
            made = made && views[i] != VK_NULL_HANDLE;
        // Counts the views the same way as the loop that made them. The two counts must change
        // together, or a view that is not needed would keep the run from starting.
        for (uint32_t i = 0; i < (image ? 0u : u == Use::StorageTexel ? 2u : 1u); ++i)
            made = made && bufferViews[i] != VK_NULL_HANDLE;
        // Stands until the submission overwrites it, so it marks a run in which nothing was
        // submitted.
        r.waited = VK_ERROR_UNKNOWN;
        // Has to match the type declared for binding 0 in programOf(): sampler2D, image2D,
        // samplerBuffer or imageBuffer.
        const VkDescriptorType readType =
            u == Use::Nearest || u == Use::Linear ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
            : u == Use::Storage || u == Use::StorageAtomic ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
            : u == Use::UniformTexel                       ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                     : VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
        const VkDescriptorType writeType = resultBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                                           : u == Use::Storage
                                               ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                               : VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
        // Both stages are named so that one set layout serves the compute and the fragment variant
        // of a program.
        const VkShaderStageFlags stages =
            VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        const std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, readType, 1, stages, nullptr}, {1, writeType, 1, stages, nullptr}};
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        // Hands back the layout and the pool through its pointers. The set belongs to the pool and
        // goes with it when the pool is destroyed below.
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});
        ReadingProgram program =
            readingProgram(g, programOf(u, f, fragment), fragment, layout, kW, kH);

        // Storage images leave the sampler null, which Vulkan ignores for that descriptor type.
        // These structures live outside the loop because the writes hold pointers to them until
        // vkUpdateDescriptorSets has run.
        VkDescriptorImageInfo readImage{sampler, views[0], readLayout};
        VkDescriptorImageInfo writeImage{VK_NULL_HANDLE, views[1], VK_IMAGE_LAYOUT_GENERAL};
        VkDescriptorBufferInfo out{result.buffer, 0, VK_WHOLE_SIZE};
        std::vector<VkWriteDescriptorSet> writes;
        for (uint32_t b = 0; b < 2; ++b) {
            VkWriteDescriptorSet w{};
            w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet = set;
            w.dstBinding = b;
            w.descriptorCount = 1;
            w.descriptorType = b == 0 ? readType : writeType;
            // Chooses the one pointer that matches the descriptor type, as Vulkan reads a
            // different member for images, buffers and texel buffer views. Binding 0 is settled
            // first, then binding 1, where the result buffer takes precedence over the image
            // because a sampled use has both.
            if (b == 0 && image)
                w.pImageInfo = &readImage;
            else if (b == 0)
                w.pTexelBufferView = &bufferViews[0];
            else if (resultBuffer)
                w.pBufferInfo = &out;
            else if (image)
                w.pImageInfo = &writeImage;
            else
                w.pTexelBufferView = &bufferViews[1];
            writes.push_back(w);
        }
        if (set != VK_NULL_HANDLE && made)
            fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(
                d, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);

        if (made) {
            VkCommandBuffer cb = beginOne(g);
            const VkImageSubresourceRange range{f.aspect, 0, 1, 0, 1};
            // Buffer offset, row length and image height stay zero, which means tightly packed
            // rows. This is how texelsOf() lays out its texels, and it keeps the bytes copied out
            // comparable from end to end.
            VkBufferImageCopy region{};
            region.imageSubresource = {f.aspect, 0, 0, 1};
            region.imageExtent = {kW, kH, 1};
            // Each image is filled from the same buffer through the same region, so the second
            // image of Storage starts with the first one's texels in the same order. A texel the
            // program fails to write keeps its components unreversed.
            for (uint32_t i = 0; i < imageCount; ++i) {
                // Coming from UNDEFINED lets the old contents be dropped, which is fine because
                // the copy right after it fills the whole image.
                barrierAll(cb, drawkit::layoutBarrier(images[i], range, VK_IMAGE_LAYOUT_UNDEFINED,
                                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                      VK_ACCESS_TRANSFER_WRITE_BIT));
                /* The written image starts as the read one's texels reversed
                 * in order, so that texels it is not given show. */
                fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                    cb, source.buffer, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                // Moves each image to the layout its descriptor names. The access mask covers
                // reading and writing, since StorageAtomic does both to its one image.
                barrierAll(cb, drawkit::layoutBarrier(
                                   images[i], range, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   i == 0 ? readLayout : VK_IMAGE_LAYOUT_GENERAL,
                                   VK_ACCESS_TRANSFER_WRITE_BIT,
                                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
            }
            // Texel buffer uses arrive here with no barrier of their own: vkQueueSubmit makes
            // earlier host writes to the source buffer visible to the device.
            recordReading(cb, program, layout, set);
            /* The image the program wrote (storage: the second; atomics: the
             * one it changed) is copied out. */
            const int written = u == Use::Storage ? 1 : u == Use::StorageAtomic ? 0 : -1;
            // At -1 there is no written image, as for the sampled and texel buffer uses, and the
            // copy is skipped.
            if (written >= 0) {
                // Makes the program's writes available before the copy reads them, and leaves
                // GENERAL for the transfer layout. Without it the copy could pick up texels from
                // before the program ran.
                barrierAll(cb, drawkit::layoutBarrier(
                                   images[written], range, VK_IMAGE_LAYOUT_GENERAL,
                                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                                   VK_ACCESS_TRANSFER_READ_BIT));
                fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                    cb, images[written], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack.buffer, 1,
                    &region);
            }
            VkMemoryBarrier toHost{};
            toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            // Shader writes cover the result buffer and the texel buffer changed by atomics,
            // transfer writes cover the image copy. Waiting for the queue does not by itself make
            // device writes visible to the host, so this barrier has to be recorded last.
            toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                0, nullptr, 0, nullptr);
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
            VkSubmitInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cb;
            // No fence is passed, as the wait for an idle queue below takes its place. An error
            // from the submission is kept and the wait is then skipped.
            r.waited = fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE);
            if (r.waited == VK_SUCCESS)
                r.waited = fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue);
            // Memory is read only after a successful wait. On an error the byte vector stays
            // empty.
            if (r.waited == VK_SUCCESS) {
                if (resultBuffer)
                    r.bytes = bytesOf(result, resultBytes);
                // The returned old values come first and the texels as changed come after them.
                // For R32_UINT that makes 512 + 128 = 640 bytes, and texel i after the atomics
                // starts at 512 + 4 * i.
                if (u == Use::TexelAtomic) {
                    const std::vector<uint8_t> after = bytesOf(source, texelBytes);
                    r.bytes.insert(r.bytes.end(), after.begin(), after.end());
                }
                // For StorageAtomic this is appended to the result buffer's bytes. For Storage it
                // is all there is, because the vector is still empty.
                if (written >= 0) {
                    const std::vector<uint8_t> after = bytesOf(readBack, texelBytes);
                    r.bytes.insert(r.bytes.end(), after.begin(), after.end());
                }
                if (u == Use::StorageTexel)
                    r.bytes = bytesOf(result, texelBytes);
            }
        }
        // Other errors are passed on through waited alone.
        if (r.waited == VK_ERROR_DEVICE_LOST)
            deviceLost = true;
        // By now the queue is idle or nothing was submitted, unless an error came back, so the
        // objects are no longer in use. This part also runs after an incomplete setup.
        release(g, program);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(d, sampler, nullptr);
        // Views go before the images they look at, and images before their memory. The buffers are
        // released after this loop, since the buffer views refer to them.
        for (uint32_t i = 0; i < 2; ++i) {
            fn<PFN_vkDestroyBufferView>("vkDestroyBufferView")(d, bufferViews[i], nullptr);
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, views[i], nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(d, images[i], nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, imageMemory[i], nullptr);
        }
        release(g, source);
        release(g, result);
        release(g, readBack);
        return r;
    }

    /* Whether the device's Vulkan version is 1.3 or later. */
    bool offers13(const Gpu &g) {
        VkPhysicalDeviceProperties p{};
        fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(g.pd, &p);
        // Versions are packed with the major number highest, then minor, then patch, so a plain
        // comparison works: 1.3 with any patch passes, and 1.2 with a high patch number does not.
        return p.apiVersion >= VK_API_VERSION_1_3;
    }

    /* Judges every use the row advertises of the format. */
    void judge(const Format &f) {
        // Adds the format's name to every failure below, including those raised inside run() and
        // compare().
        SCOPED_TRACE(f.name);
        const VkFormatProperties ourP = properties(ours, f.format);
        const VkFormatProperties theirs = properties(lavapipe, f.format);
        if (offers13(ours)) {
            // Both stay zero for a format with no mandatory row, and the checks below then hold
            // for whatever it advertises.
            VkFormatFeatureFlags optimal = 0, buffer = 0;
            for (const Mandatory &m : kMandatory)
                if (m.format == f.format) {
                    optimal = m.optimal;
                    buffer = m.buffer;
                }
            // An entry excuses a missing feature but must also be true: advertising a listed
            // feature fails, so the list cannot outlive the gap it describes. The listed bits are
            // then taken out of the demand. If S | ST were mandatory and ST listed, only S would
            // still be required.
            for (const NotOffered &n : kNotOffered)
                if (n.format == f.format) {
                    EXPECT_EQ(ourP.optimalTilingFeatures & n.optimal, 0u)
                        << "listed as not offered (" << n.reason << ") but advertised";
                    EXPECT_EQ(ourP.bufferFeatures & n.buffer, 0u)
                        << "listed as not offered (" << n.reason << ") but advertised";
                    optimal &= ~n.optimal;
                    buffer &= ~n.buffer;
                }
            // Compares the whole mask, so a single missing bit is enough to fail. Features beyond
            // the mandatory ones are allowed.
            EXPECT_EQ(ourP.optimalTilingFeatures & optimal, optimal)
                << "mandatory optimal-tiling features are not advertised";
            EXPECT_EQ(ourP.bufferFeatures & buffer, buffer)
                << "mandatory buffer features are not advertised";
        }
        /* A format sampled in 2D is created as the 1D image the device
         * says it can make. */
        if ((ourP.optimalTilingFeatures & S) != 0) {
            // Filled in by the query but not read. Only the return code matters here.
            VkImageFormatProperties ip{};
            const VkImageUsageFlags usage =
                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            if (fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
                    "vkGetPhysicalDeviceImageFormatProperties")(ours.pd, f.format, VK_IMAGE_TYPE_1D,
                                                                VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                                &ip) == VK_SUCCESS) {
                // Starts from the 2D description and changes the type, so the height must be 1 as
                // Vulkan requires of a 1D image. The image gets no memory and is not used, because
                // the check is that creation agrees with the query made just before with the same
                // format, tiling and usage.
                VkImageCreateInfo ci = drawkit::imageInfo2D(f.format, kW, 1, usage);
                ci.imageType = VK_IMAGE_TYPE_1D;
                VkImage im = VK_NULL_HANDLE;
                EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(ours.device, &ci, nullptr, &im),
                          VK_SUCCESS)
                    << "a 1D image the device says it makes";
                fn<PFN_vkDestroyImage>("vkDestroyImage")(ours.device, im, nullptr);
            }
        }
        // Pairs a use with the answers of both devices: advertised is this driver's, judged is
        // lavapipe's.
        struct Need {
            Use use;
            bool advertised, judged;
        };
        const VkFormatFeatureFlags o = ourP.optimalTilingFeatures, b = ourP.bufferFeatures;
        const VkFormatFeatureFlags lo = theirs.optimalTilingFeatures, lb = theirs.bufferFeatures;
        // Linear needs the sampled bit as well as the filter bit, since the filter bit alone gives
        // nothing to sample. Image uses look at the optimal tiling features, texel buffer uses at
        // the buffer features.
        const Need needs[] = {
            {Use::Nearest, (o & S) != 0, (lo & S) != 0},
            {Use::Linear, (o & (S | L)) == (S | L), (lo & (S | L)) == (S | L)},
            {Use::Storage, (o & ST) != 0, (lo & ST) != 0},
            {Use::StorageAtomic, (o & SA) != 0, (lo & SA) != 0},
            {Use::UniformTexel, (b & UTB) != 0, (lb & UTB) != 0},
            {Use::StorageTexel, (b & STB) != 0, (lb & STB) != 0},
            {Use::TexelAtomic, (b & STBA) != 0, (lb & STBA) != 0},
        };
        // Made once and shared by all uses and both devices. Adding the format's number gives each
        // format its own seed: R8_UNORM is 9, so its seed is 0x5EF6.
        const std::vector<uint8_t> texels = texelsOf(f, 0x5EED + f.format);
        for (const Need &n : needs) {
            // Skipped without a failure. A missing mandatory feature has already been reported
            // above on a device that offers 1.3.
            if (!n.advertised)
                continue;
            SCOPED_TRACE(nameOf(n.use));
            const bool storage = n.use == Use::Storage || n.use == Use::StorageAtomic ||
                                 n.use == Use::StorageTexel || n.use == Use::TexelAtomic;
            // Storage programs must name the format in their layout, so without a qualifier there
            // is no program to run. This counts as a failure so that an advertised feature does
            // not pass without having been exercised.
            if (storage && f.qualifier == nullptr) {
                ADD_FAILURE() << "advertised, but no shader-language format names the format: "
                                 "the judge cannot exercise it";
                continue;
            }
            // Also a failure rather than a skip, because with no reference bytes the advertised
            // use would go unchecked.
            if (!n.judged) {
                ADD_FAILURE() << "advertised, but lavapipe, the judge, does not offer it";
                continue;
            }
            /* Sampled images and uniform texel buffers are read by compute
             * and by fragment programs. */
            const bool sampled =
                n.use == Use::Nearest || n.use == Use::Linear || n.use == Use::UniformTexel;
            // Storage uses run in compute programs alone. The fragment pass is left out for them,
            // so they are compared once and the sampled uses twice.
            for (const bool fragment : {false, true}) {
                if (fragment && !sampled)
                    continue;
                SCOPED_TRACE(fragment ? "fragment program" : "compute program");
                // The special codes go only to the uniform texel read of B10G11R11. Image uses of
                // that format keep the finite texels.
                compare(n.use, f,
                        n.use == Use::UniformTexel && f.fill == Fill::B10G11R11
                            ? withSpecialFloats(texels)
                            : texels,
                        fragment);
            }
        }
    }

    /* Runs the use on both devices and compares what they leave. */
    void compare(Use use, const Format &f, const std::vector<uint8_t> &texels, bool fragment) {
        // Both runs finish before anything is compared, and they get the same use, texels and
        // program kind, so a difference comes from the devices.
        const Result mine = run(ours, use, f, texels, fragment);
        const Result judge = run(lavapipe, use, f, texels, fragment);
        // Without lavapipe's bytes there is nothing to compare against. The assertion leaves this
        // function only, and judge() goes on with the next use.
        ASSERT_EQ(judge.waited, VK_SUCCESS);
        if (mine.waited == VK_ERROR_UNKNOWN)
            return; /* what it needs was not made: failed already */
        // Reached only when something was submitted or the submission was tried, since
        // VK_ERROR_UNKNOWN has returned above.
        EXPECT_EQ(mine.waited, VK_SUCCESS) << "the device is lost";
        if (mine.waited != VK_SUCCESS) {
            /* Later uses get a device of their own. */
            reopen(&features);
            return;
        }
        EXPECT_EQ(mine.bytes.size(), judge.bytes.size());
        // The full length stands for "no difference found". The loop stops at the shorter of the
        // two vectors, and a difference in length alone is caught by the size check before it.
        size_t firstDiff = mine.bytes.size();
        for (size_t i = 0; i < mine.bytes.size() && i < judge.bytes.size(); ++i)
            if (mine.bytes[i] != judge.bytes[i]) {
                firstDiff = i;
                break;
            }
        EXPECT_EQ(firstDiff, mine.bytes.size())
            << "bytes differ from lavapipe's first at byte " << firstDiff << ": "
            << hexAround(mine.bytes, firstDiff) << " against " << hexAround(judge.bytes, firstDiff);
    }

    static std::string hexAround(const std::vector<uint8_t> &v, size_t at) {
        std::ostringstream s;
        // Rounds down to the start of a 16-byte row, the size of one vec4 result. A difference at
        // byte 37 prints bytes 32 to 47, which is result 2. Near the end the row is cut short at
        // the vector's size.
        const size_t from = at / 16 * 16;
        for (size_t i = from; i < from + 16 && i < v.size(); ++i)
            s << std::hex << (v[i] < 16 ? "0" : "") << static_cast<unsigned>(v[i]);
        return s.str();
    }
};

/* The formats in blocks of eight: a case starts both devices once. */
constexpr size_t kBlock = 8;
// Gives half-open index ranges into kFormats. With 20 formats they would be (0, 8), (8, 16) and
// (16, 20), the last one cut to the end of the table. New formats are picked up without a change
// here.
std::vector<std::pair<size_t, size_t>> blocks() {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t n = sizeof kFormats / sizeof kFormats[0];
    for (size_t at = 0; at < n; at += kBlock)
        out.emplace_back(at, std::min(n, at + kBlock));
    return out;
}

TEST_P(FormatSampleJudge, AdvertisedUsesGiveLavapipesBytes) {
    // A failed check in one format does not end the loop, so a case reports on every format of its
    // block.
    for (size_t i = GetParam().first; i < GetParam().second; ++i)
        judge(kFormats[i]);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatSampleJudge, ::testing::ValuesIn(blocks()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>> &i) {
                             // The first format of a block names the case, as in
                             // From_R4G4_UNORM_PACK8. googletest needs names that are unique and
                             // made of letters, digits and underscores, which the table's format
                             // names are, so two blocks must not begin with the same format.
                             return "From_" + std::string(kFormats[i.param.first].name);
                         });

} // namespace
