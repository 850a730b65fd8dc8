/* Compute launches of the simulated GPU: the program named by the state
 * words, its storage images and constants read from the register file,
 * run on the shader core (lavapipe) and the texels it changed written back
 * into the surfaces' own rows. A launch that cannot be mapped is logged and
 * counted; it never passes silently. */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu_hw.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"
#include "kal_lasting.h"
#include "kal_shader_core.h"
#include "kal_sim_lavapipe.h"
#include "kal_sim_texblocks.h"

#include <glslang/SPIRV/spirv.hpp>
#include <vulkan/vulkan.h>

namespace kal_gpu {

struct ProgramShape {
    int32_t layoutCount = -1;
    std::vector<kalScBinding> layout; /* 64 records, layoutCount of them read */
    int32_t usedCount = -1;
    std::vector<uint32_t> used; /* 64 bindings, usedCount of them read */
    int32_t pushBytes = -1;
};

} // namespace kal_gpu

namespace {

/* A registered program, never changed once registered: a launch holds it
 * by its pointer, without copying the module. */
struct Program {
    std::vector<uint32_t> code;
    std::string function;
    /* Where the program reads its bindings; empty for a library kernel,
     * which reads the fixed launch slots. */
    std::vector<kalScSlot> slots;
    /* What the module tells of the function's bindings, and whether it
     * reaches memory through device addresses: read at registration. */
    std::shared_ptr<const kal_gpu::ProgramShape> shape;
    bool deviceAddresses = false;
};

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<const Program>> programs;
    uint32_t next = 1;
    std::string lastError;
};

/* Programs stay registered until the driver forgets them, which may be
 * from an exit handler of the application (kal_lasting.h). */
Registry &registry() {
    static kal::Lasting<Registry> r;
    return *r;
}

/* What a module's words tell of a function's bindings: read once per
 * module and function, not at every launch or draw. At most kShapeLimit
 * are kept (all go when it is reached); they go with the library. A
 * registered program keeps its own. */
using Shape = kal_gpu::ProgramShape;
constexpr size_t kShapeLimit = 128;
std::mutex g_shapesLock;
kal::Lasting<std::map<std::string, std::shared_ptr<const Shape>>> g_shapes;

std::shared_ptr<const Shape> shapeOf(const std::vector<uint32_t> &code,
                                     const std::string &function) {
    std::string key = function;
    key.push_back('\0');
    key.append(reinterpret_cast<const char *>(code.data()), code.size() * 4);
    {
        std::lock_guard<std::mutex> lock(g_shapesLock);
        const auto it = g_shapes->find(key);
        if (it != g_shapes->end())
            return it->second;
    }
    auto shape = std::make_shared<Shape>();
    const size_t bytes = code.size() * 4;
    shape->layout.resize(64);
    shape->layoutCount = kal_shader_core_layout(code.data(), bytes, shape->layout.data(), 64);
    shape->used.resize(64);
    shape->usedCount =
        kal_shader_core_used_bindings(code.data(), bytes, function.c_str(), shape->used.data(), 64);
    /* A block the function never reads is given no bytes. */
    shape->pushBytes = kal_shader_core_reads_push(code.data(), bytes, function.c_str()) == 0
                           ? 0
                           : kal_shader_core_push_bytes(code.data(), bytes);
    std::lock_guard<std::mutex> lock(g_shapesLock);
    if (g_shapes->size() >= kShapeLimit)
        g_shapes->clear();
    g_shapes->emplace(std::move(key), shape);
    return shape;
}

std::atomic<size_t> g_launches{0};
std::atomic<size_t> g_unmapped{0};

/* Linear storage formats by image format word (format bits only). A word
 * that several formats share (unsigned integer and normalised 16-bit
 * components, the 10-bit packed forms) names the one whose numeric kind
 * (numericOf) the program's image or texel buffer type has; the first of a
 * word's rows is its own format. */
struct WordFormat {
    uint32_t word;
    uint32_t vkFormat;
};
constexpr WordFormat kWordFormats[] = {
    {HW_STORAGE_FORMAT_R5G6B5_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16},
    {HW_STORAGE_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM},
    {HW_STORAGE_FORMAT_R8_UINT, VK_FORMAT_R8_UINT},
    {HW_STORAGE_FORMAT_R8_SINT, VK_FORMAT_R8_SINT},
    {HW_STORAGE_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM},
    {HW_STORAGE_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_UINT},
    {HW_STORAGE_FORMAT_R8G8_SINT, VK_FORMAT_R8G8_SINT},
    {HW_STORAGE_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
    {HW_STORAGE_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT},
    {HW_STORAGE_FORMAT_R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT},
    {HW_STORAGE_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
    {HW_STORAGE_FORMAT_R16_UINT, VK_FORMAT_R16_UINT},
    {HW_STORAGE_FORMAT_R16_SINT, VK_FORMAT_R16_SINT},
    {HW_STORAGE_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT},
    {HW_STORAGE_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_UINT},
    {HW_STORAGE_FORMAT_R16G16_SINT, VK_FORMAT_R16G16_SINT},
    {HW_STORAGE_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT},
    {HW_STORAGE_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UINT},
    {HW_STORAGE_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SINT},
    {HW_STORAGE_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
    {HW_STORAGE_FORMAT_R32_UINT, VK_FORMAT_R32_UINT},
    {HW_STORAGE_FORMAT_R32_SINT, VK_FORMAT_R32_SINT},
    {HW_STORAGE_FORMAT_R32_SFLOAT, VK_FORMAT_R32_SFLOAT},
    {HW_STORAGE_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_UINT},
    {HW_STORAGE_FORMAT_R32G32_SINT, VK_FORMAT_R32G32_SINT},
    {HW_STORAGE_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT},
    {HW_STORAGE_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_UINT},
    {HW_STORAGE_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R32G32B32A32_SINT},
    {HW_STORAGE_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
    {HW_STORAGE_FORMAT_R8_SNORM, VK_FORMAT_R8_SNORM},
    {HW_STORAGE_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SNORM},
    {HW_STORAGE_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SNORM},
    {HW_STORAGE_FORMAT_A1R5G5B5_UNORM, VK_FORMAT_A1R5G5B5_UNORM_PACK16},
    {HW_STORAGE_FORMAT_A2R10G10B10_UNORM, VK_FORMAT_A2R10G10B10_UNORM_PACK32},
    {HW_STORAGE_FORMAT_A2B10G10R10_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
    {HW_STORAGE_FORMAT_A2B10G10R10_UNORM, VK_FORMAT_A2B10G10R10_UINT_PACK32},
    {HW_STORAGE_FORMAT_R16_UINT, VK_FORMAT_R16_UNORM},
    {HW_STORAGE_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_UNORM},
    {HW_STORAGE_FORMAT_R16G16_SINT, VK_FORMAT_R16G16_SNORM},
    {HW_STORAGE_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UNORM},
};

/* The numeric kind of the integer formats among kWordFormats' rows. */
uint32_t numericOf(uint32_t vkFormat) {
    switch (vkFormat) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
        return KAL_SC_UINT;
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32A32_SINT:
        return KAL_SC_SINT;
    default:
        return KAL_SC_FLOAT;
    }
}

/* The format of an image format word as a program of the numeric kind
 * reads it: the word's row of that kind, else its own format. */
uint32_t wordFormat(uint32_t formatWord, uint32_t numeric) {
    const uint32_t word =
        formatWord & ~(HW_IMAGE_FORMAT_FLAG | HW_IMAGE_FORMAT_TILED | HW_IMAGE_FORMAT_SUPER_TILED);
    uint32_t own = 0;
    for (const WordFormat &f : kWordFormats) {
        if (f.word != word)
            continue;
        if (numericOf(f.vkFormat) == numeric)
            return f.vkFormat;
        if (own == 0)
            own = f.vkFormat;
    }
    return own;
}

/* The memory component each channel of an image format word takes (its
 * order fields, red first). */
struct ChannelOrder {
    uint32_t memory[4] = {0, 1, 2, 3};
    bool moved = false; /* some channel takes another component than its own */
};

/* The components an image format word holds in memory. */
uint32_t wordComponents(uint32_t word) {
    const uint32_t n = hw_storage_format_components_get(word);
    return n == 0 ? 4u : n;
}

uint32_t orderField(uint32_t word, uint32_t channel) {
    switch (channel) {
    case 0:
        return hw_storage_format_order_r_get(word);
    case 1:
        return hw_storage_format_order_g_get(word);
    case 2:
        return hw_storage_format_order_b_get(word);
    default:
        return hw_storage_format_order_a_get(word);
    }
}

/* A storage image word read as a program of the numeric kind reads it:
 * the format of its own row, else the format of the row with the same
 * component, number and texel fields in memory order, with the order
 * fields telling which memory component (or zero) each channel of it
 * takes. 0 when no row fits or the order cannot be expressed as a
 * reordering of the row's own components. */
uint32_t orderedWordFormat(uint32_t formatWord, uint32_t numeric, ChannelOrder *order) {
    *order = ChannelOrder{};
    const uint32_t own = wordFormat(formatWord, numeric);
    if (own != 0)
        return own;
    constexpr uint32_t kFields = HW_STORAGE_FORMAT_COMPONENTS__MASK |
                                 HW_STORAGE_FORMAT_NUMBER__MASK | HW_STORAGE_FORMAT_LAYOUT__MASK |
                                 HW_STORAGE_FORMAT_TEXEL_LOG2__MASK;
    const uint32_t n = wordComponents(formatWord);
    uint32_t plain = 0;
    for (const WordFormat &f : kWordFormats) {
        if ((f.word & kFields) != (formatWord & kFields))
            continue;
        bool memoryOrder = true;
        for (uint32_t c = 0; c < n; ++c)
            memoryOrder &= orderField(f.word, c) == c;
        /* Channels beyond the memory components read as the row's do. */
        for (uint32_t c = n; c < 4; ++c)
            memoryOrder &= orderField(f.word, c) == orderField(formatWord, c);
        if (!memoryOrder)
            continue;
        plain = f.word;
        if (numericOf(f.vkFormat) == numeric)
            break;
    }
    if (plain == 0)
        return 0;
    for (uint32_t c = 0; c < n; ++c) {
        const uint32_t m = orderField(formatWord, c);
        if (m >= n && m != HW_STORAGE_FORMAT_ORDER_A_ZERO)
            return 0;
        order->memory[c] = m;
        order->moved |= m != c;
    }
    return wordFormat(plain, numeric);
}

/* A launch the core cannot run: logged, counted, and a fault of the
 * device that the driver sees at its next submission or wait. */
void unmapped(const std::string &why) {
    ++g_unmapped;
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.lastError = why;
    }
    std::fprintf(stderr, "kal: compute launch not run: %s\n", why.c_str());
    kal_gpu::deviceFault("compute launch not run: " + why);
}

/* Bytes of one buffer a launch binds: where they live and the copy given
 * to the shader core. */
struct Buffer {
    uint32_t binding;
    uint32_t element; /* of an array binding */
    uint32_t kind;
    uint32_t vkFormat; /* texel buffers */
    uint8_t *host;
    std::vector<uint8_t> bytes, original;
};

/* Host pointer of bytes bytes at a GPU address when one live node holds
 * all of them (toCpu answers for 8 bytes at an address); NULL otherwise. */
uint8_t *rangeHost(kal_gpu::GpuToCpu toCpu, void *context, uint64_t address, uint64_t bytes) {
    if (bytes == 0 || address + bytes > 0x100000000ull)
        return nullptr;
    const uint64_t probe = bytes >= 8 ? bytes - 8 : 0;
    auto *first = static_cast<uint8_t *>(toCpu(context, static_cast<uint32_t>(address)));
    auto *last = static_cast<uint8_t *>(toCpu(context, static_cast<uint32_t>(address + probe)));
    if (first == nullptr || last == nullptr || static_cast<uint64_t>(last - first) != probe)
        return nullptr;
    return first;
}

/* Largest buffer one binding of a launch may span. */
constexpr uint64_t kMaxBufferBytes = 256ull << 20;

/* Whether the buffer at the slot's three registers holds no bytes: its
 * last byte's address just before its first. The driver gives a range of
 * 0 bytes so (a descriptor of range 0, or of the whole size from the
 * buffer's end), which a program may bind as long as it does not reach
 * into it. */
bool emptyBuffer(const kalScSlot &slot, const uint32_t *value, const uint8_t *loaded) {
    const uint32_t reg = slot.reg;
    return reg + 2 < KAL_SC_REGISTERS && loaded[reg] != 0 && loaded[reg + 2] != 0 &&
           value[reg] != 0 && value[reg + 2] == value[reg] - 1u;
}

/* A uniform or storage buffer at the slot's three registers: its GPU
 * address, the address again and its last byte's address. */
bool readBuffer(const kalScBinding &b, const kalScSlot &slot, const uint32_t *value,
                const uint8_t *loaded, kal_gpu::GpuToCpu toCpu, void *context, Buffer *out,
                std::string *why) {
    const uint32_t reg = slot.reg;
    if (reg + 2 >= KAL_SC_REGISTERS || loaded[reg] == 0 || loaded[reg + 2] == 0) {
        *why = "no buffer descriptor (address and last byte) was loaded at register " +
               std::to_string(reg);
        return false;
    }
    const uint32_t address = value[reg], last = value[reg + 2];
    const uint64_t bytes = uint64_t{last} - address + 1u;
    if (last < address || bytes > kMaxBufferBytes) {
        *why = "buffer from " + std::to_string(address) + " to " + std::to_string(last) +
               " is not a range the core can bind";
        return false;
    }
    out->host = rangeHost(toCpu, context, address, bytes);
    if (out->host == nullptr) {
        *why = "buffer of " + std::to_string(bytes) + " bytes at " + std::to_string(address) +
               " lies outside GPU memory";
        return false;
    }
    out->binding = b.binding;
    out->kind = b.kind;
    out->vkFormat = 0;
    out->bytes.assign(out->host, out->host + bytes);
    return true;
}

/* A texel buffer at the slot's four registers: its storage descriptor
 * (GPU address, row pitch, width | height << 16, format word), the
 * buffer laid out as rows of texels. */
bool readTexelBuffer(const kalScBinding &b, const kalScSlot &slot, const uint32_t *value,
                     const uint8_t *loaded, kal_gpu::GpuToCpu toCpu, void *context, Buffer *out,
                     std::string *why) {
    const uint32_t reg = slot.reg;
    if (reg + HW_IMAGE_WORDS > KAL_SC_REGISTERS || loaded[reg + HW_IMAGE_ADDRESS_WORD] == 0 ||
        loaded[reg + HW_IMAGE_FORMAT_WORD] == 0) {
        *why = "no texel buffer descriptor was loaded at register " + std::to_string(reg);
        return false;
    }
    const uint32_t address = value[reg + HW_IMAGE_ADDRESS_WORD];
    const uint32_t pitch = value[reg + HW_IMAGE_PITCH_WORD];
    const uint32_t size = value[reg + HW_IMAGE_SIZE_WORD];
    const uint32_t format = wordFormat(value[reg + HW_IMAGE_FORMAT_WORD], b.numeric);
    const uint32_t texel = kal_shader_core_texel_bytes(format);
    const uint32_t width = size & HW_IMAGE_EXTENT_MASK, height = size >> HW_IMAGE_HEIGHT_SHIFT;
    if (format == 0 || texel == 0 || width == 0 || height == 0 || pitch != width * texel) {
        *why = "texel buffer word " + std::to_string(value[reg + HW_IMAGE_FORMAT_WORD]) + " of " +
               std::to_string(width) + "x" + std::to_string(height) + " texels, pitch " +
               std::to_string(pitch) + " is not one the core can bind";
        return false;
    }
    /* The last row may be cut short by the end of the memory. */
    uint64_t bytes = uint64_t{pitch} * height;
    out->host = rangeHost(toCpu, context, address, bytes);
    while (out->host == nullptr && bytes > pitch * (height - 1u) + texel) {
        bytes -= texel;
        out->host = rangeHost(toCpu, context, address, bytes);
    }
    if (out->host == nullptr || bytes > kMaxBufferBytes) {
        *why = "texel buffer at " + std::to_string(address) + " lies outside GPU memory";
        return false;
    }
    out->binding = b.binding;
    out->kind = b.kind;
    out->vkFormat = format;
    out->bytes.assign(out->host, out->host + bytes);
    return true;
}

/* One storage image of a launch: where its rows live and the packed copy
 * given to the shader core. */
struct Surface {
    uint32_t binding;
    uint32_t element; /* of an array binding */
    uint32_t reg;     /* first of its four descriptor registers */
    uint8_t *host;
    uint32_t pitch, width, height, texel;
    /* Layers (a 3D image's slices), each slice bytes after the one before,
     * packed one after another; hosts holds each layer's first texel. */
    uint32_t layers = 1;
    uint64_t slice = 0;
    std::vector<uint8_t *> hosts;
    /* The engines' surface configuration of the layout: the row pitch with
     * the tiled (bit 29) and super-tiled (bit 30) flags. */
    uint32_t config;
    std::vector<uint8_t> packed, original;
    /* Which memory component each channel of a packed texel holds (a
     * storage image word's order fields). */
    ChannelOrder order;
    /* The format the shader core reads the texels as: a storage image's
     * word read by the program's kind, or an input attachment's texture
     * format (an input attachment the driver gave a texture unit is
     * readOnly: never written back). */
    uint32_t vkFormat = 0;
    bool readOnly = false;
    uint32_t components = 4;
    uint64_t offset(uint32_t x, uint32_t y) const {
        return kal_gpu_testctl_texel_offset(config, texel, x, y);
    }
    /* Rows of texels lie in memory as they are packed: untiled, channels
     * in memory order. */
    bool linear() const { return (config & HW_BLT_DST_CONFIG_TILED__MASK) == 0 && !order.moved; }
    /* One texel from memory into channel order, and back: each channel
     * takes its memory component (a zero channel reads 0 and is not
     * stored). */
    void load(uint8_t *channels, const uint8_t *memory) const {
        if (!order.moved) {
            std::memcpy(channels, memory, texel);
            return;
        }
        const uint32_t part = texel / components;
        for (uint32_t c = 0; c < components; ++c) {
            if (order.memory[c] < components)
                std::memcpy(channels + c * part, memory + order.memory[c] * part, part);
            else
                std::memset(channels + c * part, 0, part);
        }
    }
    void store(uint8_t *memory, const uint8_t *channels) const {
        if (!order.moved) {
            std::memcpy(memory, channels, texel);
            return;
        }
        const uint32_t part = texel / components;
        for (uint32_t c = 0; c < components; ++c)
            if (order.memory[c] < components)
                std::memcpy(memory + order.memory[c] * part, channels + c * part, part);
    }
};

/* Host copies of storage images that launches gave back: the next launch
 * packs its surfaces into them, so that a run of launches does not
 * allocate (and fault in) its copies anew each time. A few are kept, none
 * larger than kSpareBytesMax, in one pool for every thread: a thread-local
 * pool with a destructor would keep this library loaded for as long as a
 * thread that launched lives, and the Vulkan loader could not unload the
 * driver. The pool goes when the library is unloaded. */
constexpr size_t kSpareCopies = 8;
constexpr size_t kSpareBytesMax = size_t{4} << 20;
std::mutex gSpareMutex;
kal::Lasting<std::vector<std::vector<uint8_t>>> gSpareCopies;

std::vector<uint8_t> spareCopy() {
    std::vector<uint8_t> v;
    std::lock_guard<std::mutex> g(gSpareMutex);
    if (!gSpareCopies->empty()) {
        v = std::move(gSpareCopies->back());
        gSpareCopies->pop_back();
        v.clear();
    }
    return v;
}

void giveBackCopy(std::vector<uint8_t> &v) {
    if (v.capacity() == 0 || v.capacity() > kSpareBytesMax)
        return;
    std::lock_guard<std::mutex> g(gSpareMutex);
    if (gSpareCopies->size() < kSpareCopies)
        gSpareCopies->push_back(std::move(v));
}

/* A texture a launch samples: the descriptor block at the unit's
 * descriptor address, the sampler state of the unit, and the texels
 * packed for the shader core. */
struct Texture {
    uint32_t binding;
    uint32_t element; /* of an array binding */
    uint32_t vkFormat;
    uint32_t width, height, depth;
    uint32_t filter;
    std::vector<uint8_t> packed;
    /* The levels packed (level 0 first) and the sampler's level of
     * detail. */
    uint32_t levels = 1;
    uint32_t mipmap = KAL_SC_MIP_NONE;
    float minLod = 0, maxLod = 0, lodBias = 0;
    float maxAnisotropy = 0; /* the sampler's ratio; 0: isotropic */
    uint32_t components = 0; /* kalScResource's */
};

/* Texture-unit registers of the two banks: descriptor address, sampler
 * control, border and sRGB. */
constexpr uint32_t kTexAddress[2] = {HW_SH_TX_ADDRESS, HW_SH_TX1_ADDRESS};
constexpr uint32_t kTexControl[2] = {HW_SH_TX_CONTROL, HW_SH_TX1_CONTROL};
constexpr uint32_t kTexBorder[2] = {HW_SH_TX_BORDER, HW_SH_TX1_BORDER};
constexpr uint32_t kTexLod[2] = {HW_SH_TX_LOD, HW_SH_TX1_LOD};
constexpr uint32_t kTexBias[2] = {HW_SH_TX_BIAS, HW_SH_TX1_BIAS};
constexpr uint32_t kTexAniso[2] = {HW_SH_TX_ANISO, HW_SH_TX1_ANISO};
/* The older generations' per-unit texture registers (HW_TX_*) hold the
 * fields of the classic descriptor block's words 16, 19, 17, 33, 18 and 31
 * as state; the control word: type 0-2, filter 7-12, format 13-17, tiling
 * 20-21. */

/* Where a code's decoded components come from in the texels of the format
 * the shader core is given: a VkComponentSwizzle for red, green, blue and
 * alpha in bytes 0 to 3; 0 where the two formats are one. */
constexpr uint32_t components(VkComponentSwizzle r, VkComponentSwizzle g, VkComponentSwizzle b,
                              VkComponentSwizzle a) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(a) << 24;
}
/* Formats of the descriptor block's format codes, by the numeric kind the
 * kernel samples them as. The new-layout code (word 19, bits 0-5) decides
 * when it is not 0, else the classic code (word 16, bits 13-17). */
struct TexFormat {
    uint32_t code;    /* new code, or 0x100 | classic code (| 0x200 with FORMAT_EXT) */
    uint32_t numeric; /* KAL_SC_FLOAT, _SINT, _UINT */
    uint32_t vkFormat, srgbFormat;
    uint32_t components = 0;
};
/* The texture fields' mark of a classic format code (the control word's,
 * where the layout word names none), and of the layout word's format
 * extension bit beside it. */
constexpr uint32_t kClassicCode = 0x100;
constexpr uint32_t kFormatExt = 0x200;

/* Blue, green, red and an unused byte (read as one: see oneAlpha). */
constexpr uint32_t kX8R8G8B8 = kClassicCode | HW_TX_CONTROL_FORMAT_X8R8G8B8;
constexpr TexFormat kTexFormats[] = {
    {0x100 | 0x09, KAL_SC_FLOAT, 37, 43}, /* R8G8B8A8 */
    {0x100 | 0x07, KAL_SC_FLOAT, 44, 50}, /* B8G8R8A8 */
    {0x100 | 0x0b, KAL_SC_FLOAT, 4, 4},   /* R5G6B5 */
    {0x21, KAL_SC_FLOAT, 9, 15},          /* R8 */
    {0x06, KAL_SC_FLOAT, 16, 23},         /* R8G8 */
    {0x15, KAL_SC_UINT, 13, 13},
    {0x15, KAL_SC_SINT, 14, 14},
    {0x16, KAL_SC_UINT, 20, 20},
    {0x16, KAL_SC_SINT, 21, 21},
    {0x17, KAL_SC_UINT, 41, 41},
    {0x17, KAL_SC_SINT, 42, 42},
    {0x18, KAL_SC_UINT, 74, 74},
    {0x18, KAL_SC_SINT, 75, 75},
    {0x18, KAL_SC_FLOAT, 70, 70},
    {0x19, KAL_SC_UINT, 81, 81},
    {0x19, KAL_SC_SINT, 82, 82},
    {0x19, KAL_SC_FLOAT, 77, 77},
    {0x1a, KAL_SC_UINT, 95, 95},
    {0x1a, KAL_SC_SINT, 96, 96},
    {0x1a, KAL_SC_FLOAT, 91, 91},
    {0x07, KAL_SC_FLOAT, 76, 76}, /* R16_SFLOAT */
    {0x08, KAL_SC_FLOAT, 83, 83},
    {0x09, KAL_SC_FLOAT, 97, 97},
    {0x23, KAL_SC_UINT, 98, 98},
    {0x23, KAL_SC_SINT, 99, 99},
    {0x0a, KAL_SC_FLOAT, 100, 100},
    {0x24, KAL_SC_UINT, 101, 101},
    {0x24, KAL_SC_SINT, 102, 102},
    {0x0b, KAL_SC_FLOAT, 103, 103},
    {kX8R8G8B8, KAL_SC_FLOAT, 44, 50},
    {HW_TX_LAYOUT_FORMAT_R8_SNORM, KAL_SC_FLOAT, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_SNORM},
    {HW_TX_LAYOUT_FORMAT_R8G8_SNORM, KAL_SC_FLOAT, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SNORM},
    {HW_TX_LAYOUT_FORMAT_R8G8B8A8_SNORM, KAL_SC_FLOAT, VK_FORMAT_R8G8B8A8_SNORM,
     VK_FORMAT_R8G8B8A8_SNORM},
    {HW_TX_LAYOUT_FORMAT_A2B10G10R10, KAL_SC_FLOAT, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
     VK_FORMAT_A2B10G10R10_UNORM_PACK32},
    {HW_TX_LAYOUT_FORMAT_A2B10G10R10_UINT, KAL_SC_UINT, VK_FORMAT_A2B10G10R10_UINT_PACK32,
     VK_FORMAT_A2B10G10R10_UINT_PACK32},
    {HW_TX_LAYOUT_FORMAT_B10G11R11_UFLOAT, KAL_SC_FLOAT, VK_FORMAT_B10G11R11_UFLOAT_PACK32,
     VK_FORMAT_B10G11R11_UFLOAT_PACK32},
    {kClassicCode | HW_TX_CONTROL_FORMAT_E5B9G9R9, KAL_SC_FLOAT, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32,
     VK_FORMAT_E5B9G9R9_UFLOAT_PACK32},
    {kClassicCode | HW_TX_CONTROL_FORMAT_A1R5G5B5, KAL_SC_FLOAT, VK_FORMAT_A1R5G5B5_UNORM_PACK16,
     VK_FORMAT_A1R5G5B5_UNORM_PACK16},
    {kClassicCode | kFormatExt | HW_TX_CONTROL_FORMAT_A1R5G5B5, KAL_SC_FLOAT,
     VK_FORMAT_R5G5B5A1_UNORM_PACK16, VK_FORMAT_R5G5B5A1_UNORM_PACK16},
    /* Alpha, red, green, blue from the top: the texels of B4G4R4A4 with
     * its components exchanged in pairs. */
    {kClassicCode | HW_TX_CONTROL_FORMAT_A4R4G4B4, KAL_SC_FLOAT, VK_FORMAT_B4G4R4A4_UNORM_PACK16,
     VK_FORMAT_B4G4R4A4_UNORM_PACK16,
     components(VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A,
                VK_COMPONENT_SWIZZLE_B)},
    /* One byte that is alpha: R8's texels read into alpha alone. */
    {kClassicCode | HW_TX_CONTROL_FORMAT_A8, KAL_SC_FLOAT, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM,
     components(VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                VK_COMPONENT_SWIZZLE_R)},
    /* Depth: 16-bit as its unsigned normalised value; the 24-bit forms
     * read as words, then made depth texels (depthTexels). */
    {kClassicCode | HW_TX_CONTROL_FORMAT_D16, KAL_SC_FLOAT, VK_FORMAT_R16_UNORM,
     VK_FORMAT_R16_UNORM},
    {kClassicCode | HW_TX_CONTROL_FORMAT_X8D24, KAL_SC_FLOAT, VK_FORMAT_R32_UINT,
     VK_FORMAT_R32_UINT},
    {HW_TX_LAYOUT_FORMAT_D24S8, KAL_SC_FLOAT, VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT},
};

bool packedDepth(uint32_t code) {
    return code == (kClassicCode | HW_TX_CONTROL_FORMAT_X8D24) || code == HW_TX_LAYOUT_FORMAT_D24S8;
}

/* The 24-bit depth of the packed forms as the shader core samples it: the
 * depth above the low byte (stencil, or unused) of the word moved to the
 * low 24 bits of an X8_D24_UNORM_PACK32 texel, which the core samples as
 * depth (a depth comparison then clamps its reference as the texture unit
 * does for normalised depth). Other codes, and stencil views, keep their
 * texels. */
void depthTexels(uint32_t code, bool stencil, std::vector<uint8_t> *texels, uint32_t *vkFormat) {
    if (!packedDepth(code) || stencil)
        return;
    constexpr uint32_t kLowBits = 8;
    for (size_t i = 0; i + 4 <= texels->size(); i += 4) {
        uint32_t w = 0;
        std::memcpy(&w, &(*texels)[i], 4);
        w >>= kLowBits;
        std::memcpy(&(*texels)[i], &w, 4);
    }
    *vkFormat = VK_FORMAT_X8_D24_UNORM_PACK32;
}

/* Host pointer of a surface of width x height texels at address in the
 * layout of config, when one live node holds all of it (toCpu answers for
 * 8 bytes at an address: the first and the last eight are probed); NULL
 * otherwise. The farthest texel of every layout is one of the corners. */
uint8_t *surfaceHost(kal_gpu::GpuToCpu toCpu, void *context, uint64_t address, uint32_t config,
                     uint32_t texel, uint32_t width, uint32_t height) {
    uint64_t span = 0;
    for (uint32_t y : {0u, height - 1})
        for (uint32_t x : {0u, width - 1})
            span =
                std::max<uint64_t>(span, kal_gpu_testctl_texel_offset(config, texel, x, y) + texel);
    const uint64_t probe = span >= 8 ? span - 8 : 0;
    if (address + span > 0x100000000ull)
        return nullptr;
    auto *first = static_cast<uint8_t *>(toCpu(context, static_cast<uint32_t>(address)));
    auto *last = static_cast<uint8_t *>(toCpu(context, static_cast<uint32_t>(address + probe)));
    if (first == nullptr || last == nullptr || static_cast<uint64_t>(last - first) != probe)
        return nullptr;
    return first;
}

/* Reads a u32 of GPU memory; false when no node holds it. */
bool readWord(kal_gpu::GpuToCpu toCpu, void *context, uint32_t address, uint32_t *out) {
    const void *at = toCpu(context, address);
    if (at == nullptr)
        return false;
    std::memcpy(out, at, 4);
    return true;
}

/* The 256-byte descriptor block at address. */
bool readBlock(kal_gpu::GpuToCpu toCpu, void *context, uint32_t address, uint32_t words,
               uint32_t *out) {
    const uint32_t bytes = 4 * words;
    auto *first = static_cast<const uint8_t *>(toCpu(context, address));
    auto *last = static_cast<const uint8_t *>(toCpu(context, address + bytes - 8));
    if (first == nullptr || last == nullptr || last - first != static_cast<ptrdiff_t>(bytes - 8))
        return false;
    std::memcpy(out, first, bytes);
    return true;
}

/* The swizzle fields packed four bits a component (red lowest), as the
 * texture fields keep them: each the source of its component. */
constexpr uint32_t kSwizzleBits = 4;

uint32_t packSwizzle(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << kSwizzleBits | b << 2 * kSwizzleBits | a << 3 * kSwizzleBits;
}

/* What a texture descriptor says, in either layout. */
struct TexFields {
    uint32_t address, type, linear, subMode, code, swizzle, width, height, depth, pitch, slice;
    bool srgb;
    bool multisampled;
    bool arrayed = false; /* the view's array flag: type 3 is then a 2D array, not 3D */
    bool stencil = false; /* a stencil view of a depth/stencil image */
    uint32_t filterCode;
    /* The sampler, when its words were read: the unit's magnifying and
     * minifying filter codes and address codes of u, v and w (the
     * sampler's own codes), and the border colour. */
    bool sampler = false;
    uint32_t magCode = 0, minCode = 0, addressCode[3] = {};
    VkBorderColor border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    /* Mip levels: their count and GPU addresses (the block's level
     * words, or the unit's level registers), the sampler's mip filter code
     * and level-of-detail range and bias. */
    uint32_t levels = 1;
    uint32_t levelAddress[HW_TXD_LEVEL_ADDRESSES] = {};
    uint32_t mipCode = HW_SH_TX_CONTROL_MIP_NONE;
    float minLod = 0, maxLod = 0, lodBias = 0;
    /* The sampler's maximum anisotropy ratio (0 and 1: isotropic). */
    uint32_t anisotropy = 0;
    /* The sampler's depth comparison: on or off, and its compare code. */
    bool compare = false;
    uint32_t compareCode = 0;
    /* The first ASTC word: the block size of ASTC textures. */
    uint32_t astc = 0;
    /* The sampler takes unnormalized (texel) coordinates. */
    bool unnormalized = false;
};

/* The VkCompareOp of each compare code of the sampler words. */
constexpr VkCompareOp kCompareOps[8] = {
    VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL,
    VK_COMPARE_OP_LESS,          VK_COMPARE_OP_GREATER,
    VK_COMPARE_OP_EQUAL,         VK_COMPARE_OP_NOT_EQUAL,
    VK_COMPARE_OP_ALWAYS,        VK_COMPARE_OP_NEVER,
};

/* The anisotropy ratio of an anisotropy register: its log2 in fixed point,
 * to the nearest whole ratio (the driver writes whole ratios). Values past
 * a ratio of 64 read as 64, which no shader core filters. */
uint32_t anisotropyOfLog2(uint32_t word) {
    constexpr uint32_t kLargestLog2 = 6u << HW_ANISOTROPY_FRACTION_BITS;
    const double log2 = static_cast<double>(std::min(word, kLargestLog2)) /
                        static_cast<double>(1u << HW_ANISOTROPY_FRACTION_BITS);
    return static_cast<uint32_t>(std::lround(std::exp2(log2)));
}

/* A level-of-detail field of the sampler words: two's complement in the
 * field's bits, with fractionBits fraction bits. */
float lodOf(uint32_t word, uint32_t mask, uint32_t shift, uint32_t fractionBits) {
    const uint32_t field = (word & mask) >> shift;
    const uint32_t top = (mask >> shift) + 1u; /* 1 << the field's width */
    const int64_t v = field >= top / 2 ? static_cast<int64_t>(field) - static_cast<int64_t>(top)
                                       : static_cast<int64_t>(field);
    return static_cast<float>(v) / static_cast<float>(1u << fractionBits);
}

/* The level-of-detail range and bias of words in the SH_TX_LOD and
 * SH_TX_BIAS layouts. */
void shLod(uint32_t lodWord, uint32_t biasWord, TexFields *f) {
    f->minLod =
        lodOf(lodWord, HW_SH_TX_LOD_MIN__MASK, HW_SH_TX_LOD_MIN__SHIFT, HW_LOD_FRACTION_BITS);
    f->maxLod =
        lodOf(lodWord, HW_SH_TX_LOD_MAX__MASK, HW_SH_TX_LOD_MAX__SHIFT, HW_LOD_FRACTION_BITS);
    f->lodBias = hw_sh_tx_bias_enable_get(biasWord) != 0
                     ? lodOf(biasWord, HW_SH_TX_BIAS_VALUE__MASK, HW_SH_TX_BIAS_VALUE__SHIFT,
                             HW_LOD_FRACTION_BITS)
                     : 0.0f;
}

/* The view's levels from a block's levels-less-one field. */
void blockLevels(const uint32_t *w, uint32_t word, uint32_t shift, TexFields *f) {
    f->levels = (w[word] >> shift & HW_TXD_LEVELS_MASK) + 1u;
    std::memcpy(f->levelAddress, w, sizeof f->levelAddress);
}

/* Sampler fields: the filter codes (1 nearest, 2 linear), the address
 * codes (0 repeat, 1 mirrored repeat, 2 clamp to edge, 3 clamp to border:
 * VkSamplerAddressMode's own order), the border modes of SH_TX_BORDER.
 * Classic layout: the unit's control register; Ext layout: the sampler
 * block's first word. */
constexpr uint32_t kFilterLinearCode = 2;
/* Texture type code of 3D textures and (with the array flag) 2D arrays,
 * and where the array flag is. */
constexpr uint32_t kType3DOrArray = 3;

/* The border colour of a border mode; a carried colour is matched by its
 * alpha and colour being zero or not. */
VkBorderColor borderOf(uint32_t mode, bool transparent, bool black) {
    if (mode == HW_SH_TX_BORDER_MODE_CARRIED)
        return transparent ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
               : black     ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                           : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    return mode == HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
           : mode == HW_SH_TX_BORDER_MODE_OPAQUE_BLACK    ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                          : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
}

/* Classic layout: the unit's descriptor address register (bank 1, else
 * bank 0) and its sampler registers. */
bool classicFields(uint32_t unit, const uint32_t *value, const uint8_t *loaded,
                   kal_gpu::GpuToCpu toCpu, void *context, TexFields *f, std::string *why) {
    const int bank = loaded[kTexAddress[1] + unit] != 0 ? 1 : 0;
    uint32_t w[64];
    if (!readBlock(toCpu, context, value[kTexAddress[bank] + unit], 64, w)) {
        *why = "its texture descriptor lies outside GPU memory";
        return false;
    }
    const uint32_t control = w[HW_TXD_CONTROL_INDEX], layout = w[HW_TXD_LAYOUT_INDEX];
    f->address = w[0];
    f->type = hw_txd_control_type_get(control);
    f->linear = hw_txd_control_tiling_get(control);
    f->subMode = hw_txd_layout_sub_mode_get(layout);
    const uint32_t code = hw_txd_layout_format_get(layout);
    f->code = code != 0 ? code : kClassicCode | hw_txd_control_format_get(control);
    if (hw_txd_layout_format_ext_get(layout) != 0)
        f->code |= kFormatExt;
    f->swizzle =
        packSwizzle(hw_txd_layout_swizzle_r_get(layout), hw_txd_layout_swizzle_g_get(layout),
                    hw_txd_layout_swizzle_b_get(layout), hw_txd_layout_swizzle_a_get(layout));
    f->width = hw_txd_size_width_get(w[HW_TXD_SIZE_INDEX]);
    f->height = hw_txd_size_height_get(w[HW_TXD_SIZE_INDEX]);
    f->depth = hw_txd_layers_count_get(w[HW_TXD_LAYERS_INDEX]);
    f->pitch = hw_txd_stride_pitch_get(w[HW_TXD_STRIDE_INDEX]);
    f->slice = w[HW_TXD_SLICE_INDEX];
    f->srgb = hw_sh_tx_border_srgb_get(value[kTexBorder[bank] + unit]) != 0;
    f->unnormalized = hw_sh_tx_border_unnormalized_get(value[kTexBorder[bank] + unit]) != 0;
    f->multisampled = w[HW_TXD_SAMPLE_INDEX] == hw_txd_sample_multisample(1);
    f->arrayed = hw_txd_layout_array_get(layout) != 0;
    const uint32_t sampler = value[kTexControl[bank] + unit];
    f->stencil = hw_sh_tx_control_stencil_get(sampler) != 0;
    f->filterCode = hw_sh_tx_control_min_get(sampler);
    f->sampler = true;
    f->minCode = hw_sh_tx_control_min_get(sampler);
    f->magCode = hw_sh_tx_control_mag_get(sampler);
    f->addressCode[0] = hw_sh_tx_control_address_u_get(sampler);
    f->addressCode[1] = hw_sh_tx_control_address_v_get(sampler);
    f->addressCode[2] = hw_sh_tx_control_address_w_get(sampler);
    const uint32_t packed = w[HW_TXD_BORDER_INDEX];
    f->border = borderOf(hw_sh_tx_border_mode_get(value[kTexBorder[bank] + unit]),
                         hw_txd_border_a_get(packed) == 0,
                         (hw_txd_border_r_get(packed) | hw_txd_border_g_get(packed) |
                          hw_txd_border_b_get(packed)) == 0);
    blockLevels(w, HW_TXD_LEVELS_WORD, HW_TXD_LEVELS_SHIFT, f);
    f->astc = w[HW_TXD_ASTC_INDEX];
    f->mipCode = hw_sh_tx_control_mip_get(sampler);
    shLod(value[kTexLod[bank] + unit], value[kTexBias[bank] + unit], f);
    f->anisotropy = anisotropyOfLog2(value[kTexAniso[bank] + unit]);
    f->compare = hw_sh_tx_control_compare_enable_get(sampler) != 0;
    f->compareCode = hw_sh_tx_control_compare_op_get(sampler);
    return true;
}

/* Ext layout: the unit's entries of the texture and sampler descriptor
 * address tables, whose GPU addresses the table registers hold. One
 * sampler block may serve every texture of a launch: a unit without a
 * sampler entry of its own samples with that of samplerUnit (the launch's
 * first texture unit). */
bool extFields(uint32_t unit, uint32_t samplerUnit, const uint32_t *value, kal_gpu::GpuToCpu toCpu,
               void *context, TexFields *f, std::string *why) {
    uint32_t blockAddress = 0, samplerAddress = 0;
    if (readWord(toCpu, context, value[HW_SH_SAMPLER_TABLE] + 4 * unit, &samplerAddress) &&
        samplerAddress == 0)
        readWord(toCpu, context, value[HW_SH_SAMPLER_TABLE] + 4 * samplerUnit, &samplerAddress);
    if (!readWord(toCpu, context, value[HW_SH_TEXTURE_TABLE] + 4 * unit, &blockAddress) ||
        blockAddress == 0 || samplerAddress == 0) {
        *why = "its descriptor address table entries are not set";
        return false;
    }
    uint32_t w[64], smp[16];
    if (!readBlock(toCpu, context, blockAddress, 64, w) ||
        !readBlock(toCpu, context, samplerAddress, 16, smp)) {
        *why = "its texture or sampler descriptor lies outside GPU memory";
        return false;
    }
    const uint32_t control = w[HW_TXD_EXT_CONTROL_INDEX], format = w[HW_TXD_EXT_FORMAT_INDEX];
    f->address = w[0];
    f->type = hw_txd_ext_control_type_get(control);
    /* The format field's low six bits: the new-layout code. */
    f->code =
        hw_tex_format_new_get(hw_txd_ext_control_format_get(control) << HW_TEX_FORMAT_NEW__SHIFT);
    if (f->code == 0)
        f->code = kClassicCode | hw_txd_ext_format_classic_get(format);
    if (hw_txd_ext_format_format_ext_get(format) != 0)
        f->code |= kFormatExt;
    f->linear = hw_txd_ext_control_tiling_get(control);
    f->subMode = hw_txd_ext_control_sub_mode_get(control);
    f->swizzle = packSwizzle(
        hw_txd_ext_format_swizzle_r_get(format), hw_txd_ext_format_swizzle_g_get(format),
        hw_txd_ext_format_swizzle_b_get(format), hw_txd_ext_format_swizzle_a_get(format));
    f->width = hw_txd_ext_size_width_get(w[HW_TXD_EXT_SIZE_INDEX]);
    f->height = hw_txd_ext_extent_height_get(w[HW_TXD_EXT_EXTENT_INDEX]);
    f->depth = hw_txd_ext_extent_layers_get(w[HW_TXD_EXT_EXTENT_INDEX]);
    f->pitch = hw_txd_ext_stride_pitch_get(w[HW_TXD_EXT_STRIDE_INDEX]);
    f->slice = w[HW_TXD_EXT_SLICE_INDEX];
    f->srgb = hw_txd_ext_format_srgb_get(format) != 0;
    f->multisampled = hw_txd_ext_control_tiled_samples_get(control) != 0;
    f->arrayed = hw_txd_ext_control_array_get(control) != 0;
    f->stencil = hw_txd_ext_control_stencil_get(control) != 0;
    const uint32_t smpControl = smp[HW_SMP_EXT_CONTROL_INDEX];
    f->filterCode = hw_smp_ext_control_mag_get(smpControl);
    f->sampler = true;
    f->minCode = hw_smp_ext_control_min_get(smpControl);
    f->magCode = hw_smp_ext_control_mag_get(smpControl);
    f->addressCode[0] = hw_smp_ext_control_address_u_get(smpControl);
    f->addressCode[1] = hw_smp_ext_control_address_v_get(smpControl);
    f->addressCode[2] = hw_smp_ext_control_address_w_get(smpControl);
    const uint32_t *colour = &smp[HW_SMP_EXT_BORDER_INDEX];
    f->border = borderOf(hw_smp_ext_control_border_mode_get(smpControl), colour[3] == 0,
                         (colour[0] | colour[1] | colour[2]) == 0);
    blockLevels(w, HW_TXD_EXT_LEVELS_WORD, HW_TXD_EXT_LEVELS_SHIFT, f);
    f->astc = w[HW_TXD_EXT_ASTC_INDEX];
    f->mipCode = hw_smp_ext_control_mip_get(smpControl);
    /* The Ext block has the minimum low, the maximum high: the reverse of
     * the register's order. */
    const uint32_t lod = smp[HW_SMP_EXT_LOD_INDEX];
    shLod(hw_sh_tx_lod_min(hw_smp_ext_lod_min_get(lod)) |
              hw_sh_tx_lod_max(hw_smp_ext_lod_max_get(lod)),
          smp[HW_SMP_EXT_BIAS_INDEX], f);
    f->anisotropy = hw_smp_ext_control_anisotropy_get(smpControl) != 0
                        ? hw_smp_ext_bias_anisotropy_get(smp[HW_SMP_EXT_BIAS_INDEX])
                        : 0u;
    /* The block's reduction field says 1 when depth comparison is on (the
     * driver offers no minimum or maximum reduction). */
    f->compare = hw_smp_ext_control_reduction_get(smpControl) == 1;
    f->unnormalized = hw_smp_ext_control_unnormalized_get(smpControl) != 0;
    f->compareCode = hw_smp_ext_control_compare_op_get(smpControl);
    return true;
}

/* The older generations: the unit's texture registers. */
bool olderLoaded(uint32_t unit, const uint8_t *loaded) {
    return loaded[HW_TX_CONTROL + unit] != 0 &&
           loaded[HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * unit] != 0;
}

void olderFields(uint32_t unit, const uint32_t *value, TexFields *f) {
    const uint32_t control = value[HW_TX_CONTROL + unit];
    const uint32_t layout = value[HW_TX_LAYOUT + unit];
    f->address = value[HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * unit];
    f->type = hw_tx_control_type_get(control);
    f->linear = hw_tx_control_tiling_get(control);
    f->subMode = hw_tx_layout_sub_mode_get(layout);
    const uint32_t code = hw_tx_layout_format_get(layout);
    f->code = code != 0 ? code : kClassicCode | hw_tx_control_format_get(control);
    if (hw_tx_layout_format_ext_get(layout) != 0)
        f->code |= kFormatExt;
    f->swizzle =
        packSwizzle(hw_tx_layout_swizzle_r_get(layout), hw_tx_layout_swizzle_g_get(layout),
                    hw_tx_layout_swizzle_b_get(layout), hw_tx_layout_swizzle_a_get(layout));
    f->width = hw_tx_size_width_get(value[HW_TX_SIZE + unit]);
    f->height = hw_tx_size_height_get(value[HW_TX_SIZE + unit]);
    f->depth = hw_tx_depth_count_get(value[HW_TX_DEPTH + unit]);
    f->pitch = hw_tx_stride_pitch_get(value[HW_TX_STRIDE + unit]);
    f->slice = value[HW_TX_SLICE + unit];
    f->srgb = hw_tx_log2_size_srgb_get(value[HW_TX_LOG2_SIZE + unit]) != 0;
    f->multisampled = hw_tx_layout_multisample_get(layout) != 0;
    f->stencil = hw_tx_sample_stencil_get(value[HW_TX_SAMPLE + unit]) != 0;
    f->filterCode = hw_tx_control_mag_filter_get(control);
    f->astc = value[HW_TX_ASTC0 + unit];
}

/* The older generations' sampler words of a unit: its filters and address
 * modes, in the control word and the depth word. These units have no
 * border colour of their own: clamping to the border gives transparent
 * black. */
void olderSampler(uint32_t unit, const uint32_t *value, TexFields *f) {
    const uint32_t control = value[HW_TX_CONTROL + unit];
    f->sampler = true;
    f->magCode = hw_tx_control_mag_filter_get(control);
    f->minCode = hw_tx_control_min_filter_get(control);
    f->addressCode[0] = hw_tx_control_address_u_get(control);
    f->addressCode[1] = hw_tx_control_address_v_get(control);
    f->addressCode[2] = hw_tx_depth_address_w_get(value[HW_TX_DEPTH + unit]);
    f->border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    f->anisotropy = anisotropyOfLog2(value[HW_TX_ANISOTROPY + unit]);
    const uint32_t compare = value[HW_TX_COMPARE + unit];
    f->compare = hw_tx_compare_enable_get(compare) != 0;
    f->compareCode = hw_tx_compare_op_get(compare);
}

/* The older generations' view words of a unit beyond olderFields: the
 * array flag, and the six faces of a cube (whose count field holds its
 * depth, 1; the faces lie a slice apart). */
void olderView(uint32_t unit, const uint32_t *value, TexFields *f) {
    constexpr uint32_t kCubeFaces = 6;
    f->arrayed = hw_tx_layout_array_get(value[HW_TX_LAYOUT + unit]) != 0;
    if (hw_tx_control_type_get(value[HW_TX_CONTROL + unit]) == HW_TX_CONTROL_TYPE_CUBE &&
        !f->arrayed)
        f->depth = kCubeFaces;
}

/* The older generations' level words: the view's levels (the compare
 * word's MAX_LEVEL) and the unit's level registers; the sampler's mip
 * filter (the control word) and its level-of-detail range and bias, in
 * the words of the generation that loaded them: varno3 has LOD_RANGE and
 * LOD_BIAS (8.8 fixed point), varno2 the one LOD word (5.5 fixed point). */
void olderLevels(uint32_t unit, const uint32_t *value, const uint8_t *loaded, TexFields *f) {
    f->levels = hw_tx_compare_max_level_get(value[HW_TX_COMPARE + unit]) + 1u;
    const uint32_t *level = &value[HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * unit];
    for (uint32_t j = 0; j < HW_TX_LEVELS; ++j)
        f->levelAddress[j] = level[j];
    f->mipCode = hw_tx_control_mip_filter_get(value[HW_TX_CONTROL + unit]);
    if (loaded[HW_TX_LOD_RANGE + unit] != 0) {
        const uint32_t range = value[HW_TX_LOD_RANGE + unit];
        const uint32_t bias = value[HW_TX_LOD_BIAS + unit];
        f->minLod = lodOf(range, HW_TX_LOD_RANGE_MIN__MASK, HW_TX_LOD_RANGE_MIN__SHIFT,
                          HW_LOD_FRACTION_BITS);
        f->maxLod = lodOf(range, HW_TX_LOD_RANGE_MAX__MASK, HW_TX_LOD_RANGE_MAX__SHIFT,
                          HW_LOD_FRACTION_BITS);
        f->lodBias = hw_tx_lod_bias_enable_get(bias) != 0
                         ? lodOf(bias, HW_TX_LOD_BIAS_VALUE__MASK, HW_TX_LOD_BIAS_VALUE__SHIFT,
                                 HW_LOD_FRACTION_BITS)
                         : 0.0f;
    } else {
        const uint32_t lod = value[HW_TX_LOD + unit];
        f->minLod = lodOf(lod, HW_TX_LOD_MIN__MASK, HW_TX_LOD_MIN__SHIFT, HW_TX_LOD_FRACTION_BITS);
        f->maxLod = lodOf(lod, HW_TX_LOD_MAX__MASK, HW_TX_LOD_MAX__SHIFT, HW_TX_LOD_FRACTION_BITS);
        f->lodBias = hw_tx_lod_biased_get(lod) != 0
                         ? lodOf(lod, HW_TX_LOD_LEVEL_BIAS__MASK, HW_TX_LOD_LEVEL_BIAS__SHIFT,
                                 HW_TX_LOD_FRACTION_BITS)
                         : 0.0f;
    }
}

/* Whether the unit of binding has a texture descriptor bound: a classic
 * descriptor address, the older generations' unit registers, or a texture
 * table entry. */
bool textureBound(uint32_t unit, const uint32_t *value, const uint8_t *loaded,
                  kal_gpu::GpuToCpu toCpu, void *context) {
    if (loaded[kTexAddress[0] + unit] != 0 || loaded[kTexAddress[1] + unit] != 0 ||
        olderLoaded(unit, loaded))
        return true;
    uint32_t entry = 0;
    return loaded[HW_SH_TEXTURE_TABLE] != 0 &&
           readWord(toCpu, context, value[HW_SH_TEXTURE_TABLE] + 4 * unit, &entry) && entry != 0;
}

/* The unused byte of a blue-first texel read as one (it is the alpha of the
 * four-component format the texels are given to the shader core in). */
void oneAlpha(Texture *t) {
    constexpr size_t kAlphaByte = 3, kTexel = 4;
    for (size_t i = kAlphaByte; i < t->packed.size(); i += kTexel)
        t->packed[i] = 0xFF;
}

constexpr uint32_t kSwizzleIdentity = HW_TX_LAYOUT_SWIZZLE_R_SOURCE_RED |
                                      HW_TX_LAYOUT_SWIZZLE_R_SOURCE_GREEN << kSwizzleBits |
                                      HW_TX_LAYOUT_SWIZZLE_R_SOURCE_BLUE << 2 * kSwizzleBits |
                                      HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ALPHA << 3 * kSwizzleBits;

/* A texture's swizzle applied to its texels: the formats of 8-bit
 * components (unsigned normalised, unsigned and signed integer) become
 * four components in red-first order of the same kind, each from the
 * source its field names (a texel's component, zero or one: 0xFF for the
 * normalised formats, 1 for the integer ones); the identity leaves every
 * format as it is. The compute copies of packed depth and stencil read
 * their 32-bit texels as four unsigned bytes and swizzle them this way.
 * False for a swizzle of another format. */
bool swizzleTexels(uint32_t swizzle, Texture *t) {
    if (swizzle == kSwizzleIdentity)
        return true;
    /* One component, zeros and one: what the shader core reads of a
     * one-component format anyway. */
    constexpr uint32_t kRedAlone = HW_TX_LAYOUT_SWIZZLE_R_SOURCE_RED |
                                   HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ZERO << kSwizzleBits |
                                   HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ZERO << 2 * kSwizzleBits |
                                   HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ONE << 3 * kSwizzleBits;
    if (swizzle == kRedAlone &&
        (t->vkFormat == VK_FORMAT_R16_UNORM || t->vkFormat == VK_FORMAT_R32_SFLOAT ||
         t->vkFormat == VK_FORMAT_X8_D24_UNORM_PACK32))
        return true;
    /* Each format's component bytes: red, green, blue, alpha (-1: absent,
     * read as 0, or as one for alpha), the four-component format of its
     * kind and the value of one. */
    struct Layout {
        uint32_t vkFormat, outFormat;
        int bytes, at[4];
        uint8_t one;
    };
    static const Layout kLayouts[] = {
        {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 1, {0, -1, -1, -1}, 0xFF},
        {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 2, {0, 1, -1, -1}, 0xFF},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 4, {0, 1, 2, 3}, 0xFF},
        {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB, 4, {0, 1, 2, 3}, 0xFF},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 4, {2, 1, 0, 3}, 0xFF},
        {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB, 4, {2, 1, 0, 3}, 0xFF},
        {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8B8A8_UINT, 1, {0, -1, -1, -1}, 1},
        {VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8A8_UINT, 2, {0, 1, -1, -1}, 1},
        {VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT, 4, {0, 1, 2, 3}, 1},
        {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8B8A8_SINT, 1, {0, -1, -1, -1}, 1},
        {VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8A8_SINT, 2, {0, 1, -1, -1}, 1},
        {VK_FORMAT_R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT, 4, {0, 1, 2, 3}, 1},
    };
    const Layout *from = nullptr;
    for (const Layout &l : kLayouts)
        if (l.vkFormat == t->vkFormat)
            from = &l;
    if (from == nullptr)
        return false;
    uint32_t source[4];
    for (uint32_t c = 0; c < 4; ++c) {
        source[c] = swizzle >> (kSwizzleBits * c) & ((1u << kSwizzleBits) - 1u);
        if (source[c] > HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ONE)
            return false;
    }
    const size_t texels = t->packed.size() / static_cast<size_t>(from->bytes);
    std::vector<uint8_t> out(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
        const uint8_t *p = &t->packed[i * static_cast<size_t>(from->bytes)];
        uint8_t in[4];
        for (uint32_t c = 0; c < 4; ++c)
            in[c] = from->at[c] >= 0 ? p[from->at[c]] : (c == 3 ? from->one : 0);
        for (uint32_t c = 0; c < 4; ++c)
            out[i * 4 + c] = source[c] == HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ZERO  ? 0
                             : source[c] == HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ONE ? from->one
                                                                              : in[source[c]];
    }
    t->packed = std::move(out);
    t->vkFormat = from->outFormat;
    return true;
}

/* The formats of whole texels kept as two parts of half a texel each, by
 * the parts' format. */
struct PartFormat {
    uint32_t part, whole;
};
constexpr PartFormat kPartFormats[] = {
    {VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32A32_UINT},
    {VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32A32_SINT},
    {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
    {VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16A16_UINT},
    {VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16A16_SINT},
    {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
    {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT},
    {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT},
    {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT},
};

/* The texture of whole texels from its two parts: each texel the first
 * part's (low components) then the second's. False with the reason when
 * the parts are not two halves of one texture of a format kept so. */
bool joinParts(const Texture &high, Texture *t, std::string *why) {
    const PartFormat *pf = nullptr;
    for (const PartFormat &c : kPartFormats)
        if (c.part == t->vkFormat)
            pf = &c;
    if (pf == nullptr || high.vkFormat != t->vkFormat || high.width != t->width ||
        high.height != t->height || high.depth != t->depth || high.levels != t->levels ||
        high.packed.size() != t->packed.size() || t->components != 0 || high.components != 0) {
        *why = "the two parts are not halves of one texture of a two-part format";
        return false;
    }
    const size_t half = kal_shader_core_texel_bytes(t->vkFormat);
    std::vector<uint8_t> whole(t->packed.size() * 2);
    for (size_t at = 0, to = 0; at + half <= t->packed.size(); at += half, to += 2 * half) {
        std::memcpy(&whole[to], &t->packed[at], half);
        std::memcpy(&whole[to + half], &high.packed[at], half);
    }
    t->packed.swap(whole);
    t->vkFormat = pf->whole;
    return true;
}

/* Bindings read through a texture unit: sampled images with or without
 * their sampler, and samplers alone. */
bool isSampled(uint32_t kind) {
    return kind == KAL_SC_SAMPLED || kind == KAL_SC_SAMPLED_IMAGE || kind == KAL_SC_SAMPLER;
}

/* The sampler's mip filter and level-of-detail range and bias. */
void samplerLevels(const TexFields &f, Texture *t) {
    t->mipmap = f.mipCode == HW_SH_TX_CONTROL_MIP_LINEAR    ? KAL_SC_MIP_LINEAR
                : f.mipCode == HW_SH_TX_CONTROL_MIP_NEAREST ? KAL_SC_MIP_NEAREST
                                                            : KAL_SC_MIP_NONE;
    t->minLod = f.minLod;
    t->maxLod = f.maxLod;
    t->lodBias = f.lodBias;
}

/* Super-tiles and tiles are 64 and 4 texels wide and high: a level after
 * the first is laid out in whole super-tiles or tiles, its rows pitch bytes
 * apart and its slices (layers, or 3D slices) its height in whole tiles
 * times the pitch apart. Only the first level's pitch and slice are in the
 * descriptor: the texture unit derives the others, as the images are laid
 * out. */
constexpr uint32_t kSuperTileTexels = 64, kTileTexels = 4;

uint32_t roundUp(uint32_t v, uint32_t to) {
    return (v + to - 1) / to * to;
}

/* Every level of a mipmapped texture, packed level after level: the
 * levels' sizes halve (3D depth too; layers stay) down to 1. */
bool readLevels(const TexFields &f, const kalScBinding &b, uint32_t config0, uint32_t texel,
                kal_gpu::GpuToCpu toCpu, void *context, Texture *t, std::string *why) {
    if (f.linear != 0) {
        *why = "a linear texture of " + std::to_string(f.levels) +
               " levels: only the first level's rows are described";
        return false;
    }
    if (f.levels > HW_TXD_LEVEL_ADDRESSES) {
        *why = "a texture of " + std::to_string(f.levels) + " levels";
        return false;
    }
    const bool is3D = f.type == kType3DOrArray && !f.arrayed && b.is3D != 0;
    const uint32_t align = f.subMode == 2 ? kSuperTileTexels : kTileTexels;
    const uint32_t mode = config0 ^ f.pitch; /* the layout bits beside the pitch */
    t->levels = f.levels;
    t->packed.clear();
    for (uint32_t level = 0; level < f.levels; ++level) {
        const uint32_t w = std::max(1u, t->width >> level), h = std::max(1u, t->height >> level);
        const uint32_t d = is3D ? std::max(1u, t->depth >> level) : t->depth;
        const uint32_t pitch = level == 0 ? f.pitch : roundUp(w, align) * texel;
        const uint64_t slice =
            level == 0 ? f.slice : static_cast<uint64_t>(roundUp(h, align)) * pitch;
        const uint32_t config = mode | pitch;
        const size_t at = t->packed.size();
        t->packed.resize(at + static_cast<size_t>(w) * h * d * texel);
        for (uint32_t z = 0; z < d; ++z) {
            const uint64_t sliceAt = static_cast<uint64_t>(f.levelAddress[level]) + z * slice;
            const uint8_t *host = f.levelAddress[level] == 0
                                      ? nullptr
                                      : surfaceHost(toCpu, context, sliceAt, config, texel, w, h);
            if (host == nullptr) {
                *why = "level " + std::to_string(level) + " texels at " + std::to_string(sliceAt) +
                       " lie outside GPU memory";
                return false;
            }
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    std::memcpy(&t->packed[at + ((static_cast<size_t>(z) * h + y) * w + x) * texel],
                                host + kal_gpu_testctl_texel_offset(config, texel, x, y), texel);
        }
    }
    return true;
}

/* A texture's swizzle as the component mapping of the shader core's view:
 * each output component from a decoded one (inherent: where the code's
 * decoded components lie in the texels given to the core; 0, the same
 * places), zero or one. False for a source field beyond one. */
bool viewComponents(uint32_t swizzle, uint32_t inherent, uint32_t *out) {
    constexpr uint32_t kByte = 8;
    uint32_t mapping = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t source = swizzle >> (kSwizzleBits * c) & ((1u << kSwizzleBits) - 1u);
        uint32_t to = 0;
        if (source == HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ZERO)
            to = VK_COMPONENT_SWIZZLE_ZERO;
        else if (source == HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ONE)
            to = VK_COMPONENT_SWIZZLE_ONE;
        else if (source <= HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ALPHA)
            to = inherent != 0 ? inherent >> (kByte * source) & 0xFFu
                               : VK_COMPONENT_SWIZZLE_R + source;
        else
            return false;
        mapping |= to << (kByte * c);
    }
    *out = mapping;
    return true;
}

/* Whether a texture's level words describe the chroma planes of a
 * multi-planar view (see HW_TXD_CHROMA_LEVEL): one level and a plane word. */
bool isPlanar(const TexFields &f) {
    const uint32_t word = f.levelAddress[HW_TXD_CHROMA_PLANE_LEVEL];
    return f.levels == 1 && (word & HW_TXD_PLANE_UNNAMED_BITS) == HW_TXD_PLANE_UNNAMED_BITS;
}

/* The texels of a multi-planar view as the texture unit assembles them:
 * each luma texel with the chroma texel that covers it, (Cr, Y, Cb, 1) in
 * R8G8B8A8_UNORM texels ((Cb, Y, Cr, 1) with the chroma swapped). Planes lie in the layout of
 * config (the luma plane's; the chroma planes with their own pitch). */
bool readPlanes(const TexFields &f, uint32_t config, kal_gpu::GpuToCpu toCpu, void *context,
                Texture *t, std::string *why) {
    const uint32_t word = f.levelAddress[HW_TXD_CHROMA_PLANE_LEVEL];
    const uint32_t columns = hw_txd_plane_chroma_columns_get(word);
    const uint32_t rows = hw_txd_plane_chroma_rows_get(word);
    const uint32_t cb = f.levelAddress[HW_TXD_CHROMA_LEVEL];
    const uint32_t cr = f.levelAddress[HW_TXD_CHROMA_LEVEL + 1];
    const bool swap = hw_txd_plane_chroma_swap_get(word) != 0;
    if (columns == 0 || rows == 0 || cb == 0 || t->depth != 1 || f.multisampled) {
        *why = "multi-planar texture of plane word " + std::to_string(word) +
               " is not one the texture unit reads";
        return false;
    }
    const uint32_t w = t->width, h = t->height;
    const uint32_t cw = (w + columns - 1) / columns, ch = (h + rows - 1) / rows;
    /* Two planes: Cb and Cr side by side in the second. */
    const uint32_t chromaTexel = cr != 0 ? 1u : 2u;
    const uint32_t chromaConfig = (config ^ f.pitch) | f.levelAddress[HW_TXD_CHROMA_PITCH_LEVEL];
    const uint8_t *luma = surfaceHost(toCpu, context, f.address, config, 1, w, h);
    const uint8_t *blue = surfaceHost(toCpu, context, cb, chromaConfig, chromaTexel, cw, ch);
    const uint8_t *red = cr != 0 ? surfaceHost(toCpu, context, cr, chromaConfig, 1, cw, ch) : blue;
    if (luma == nullptr || blue == nullptr || red == nullptr) {
        *why = "multi-planar texture planes lie outside GPU memory";
        return false;
    }
    constexpr uint32_t kTexel = 4;
    t->vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
    t->packed.resize(static_cast<size_t>(w) * h * kTexel);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t c =
                kal_gpu_testctl_texel_offset(chromaConfig, chromaTexel, x / columns, y / rows);
            uint8_t *out = &t->packed[(static_cast<size_t>(y) * w + x) * kTexel];
            const uint8_t r = cr != 0 ? red[c] : blue[c + 1], b = blue[c];
            out[0] = swap ? b : r;
            out[1] = luma[kal_gpu_testctl_texel_offset(config, 1, x, y)];
            out[2] = swap ? r : b;
            out[3] = 0xFF;
        }
    return true;
}

/* The block-compressed formats of the texture unit, by their code: the
 * blocks decoded, and the format of the decoded texels the shader core
 * samples (with sRGB: its sRGB form), so that its filtering and wrapping
 * apply to them as to any texture. EAC's 11-bit values keep their
 * precision in 16-bit components. */
struct BlockCode {
    uint32_t code;
    kal_sim::BlockFormat format;
    VkFormat vkFormat, srgbFormat;
};
constexpr BlockCode kBlockCodes[] = {
    {kClassicCode | HW_TX_CONTROL_FORMAT_ETC2_RGB8, kal_sim::BlockFormat::Etc2Rgb8,
     VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB},
    {HW_TX_LAYOUT_FORMAT_ETC2_RGB8A1, kal_sim::BlockFormat::Etc2Rgb8A1, VK_FORMAT_R8G8B8A8_UNORM,
     VK_FORMAT_R8G8B8A8_SRGB},
    {HW_TX_LAYOUT_FORMAT_ETC2_RGBA8, kal_sim::BlockFormat::Etc2Rgba8, VK_FORMAT_R8G8B8A8_UNORM,
     VK_FORMAT_R8G8B8A8_SRGB},
    {HW_TX_LAYOUT_FORMAT_EAC_R11, kal_sim::BlockFormat::EacR11, VK_FORMAT_R16_UNORM,
     VK_FORMAT_R16_UNORM},
    {HW_TX_LAYOUT_FORMAT_EAC_R11_SNORM, kal_sim::BlockFormat::EacR11Snorm, VK_FORMAT_R16_SNORM,
     VK_FORMAT_R16_SNORM},
    {HW_TX_LAYOUT_FORMAT_EAC_R11G11, kal_sim::BlockFormat::EacR11G11, VK_FORMAT_R16G16_UNORM,
     VK_FORMAT_R16G16_UNORM},
    {HW_TX_LAYOUT_FORMAT_EAC_R11G11_SNORM, kal_sim::BlockFormat::EacR11G11Snorm,
     VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SNORM},
    {HW_TX_LAYOUT_FORMAT_ASTC, kal_sim::BlockFormat::Astc, VK_FORMAT_R8G8B8A8_UNORM,
     VK_FORMAT_R8G8B8A8_SRGB},
};

/* ASTC block sizes by the block-size index of the ASTC words (the low four
 * bits of each byte; the sRGB bit above them). */
constexpr uint32_t kAstcSizeBits = 0xF;
constexpr uint32_t kAstcBlockSizes[][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                           {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                           {10, 8}, {10, 10}, {12, 10}, {12, 12}};
/* ETC2 and EAC blocks: 4 x 4 texels. */
constexpr uint32_t kEtcBlockTexels = 4;

/* A texture of a block-compressed format: every level (and layer, or 3D
 * slice) decoded into texels of the block code's format. Block rows lie
 * pitch bytes apart, whatever the tiling code: the blocks are the
 * format's tiles. Levels after the first have rows of their own blocks
 * and slices of their own block rows, as the images are laid out. */
bool readBlockTexture(const TexFields &f, const kalScBinding &b, const BlockCode &c,
                      kal_gpu::GpuToCpu toCpu, void *context, Texture *t, std::string *why) {
    uint32_t bw = kEtcBlockTexels, bh = kEtcBlockTexels;
    if (c.format == kal_sim::BlockFormat::Astc) {
        const uint32_t index = hw_tx_astc0_block0_get(f.astc) & kAstcSizeBits;
        if (index >= sizeof kAstcBlockSizes / sizeof kAstcBlockSizes[0]) {
            *why = "ASTC block-size index " + std::to_string(index) + " is not one of 2D ASTC";
            return false;
        }
        bw = kAstcBlockSizes[index][0];
        bh = kAstcBlockSizes[index][1];
    }
    const uint32_t size = kal_sim::blockBytes(c.format);
    if (f.multisampled || f.levels > HW_TXD_LEVEL_ADDRESSES || t->width == 0 || t->height == 0 ||
        t->depth == 0) {
        *why = "block-compressed texture format code " + std::to_string(f.code) + " of " +
               std::to_string(t->width) + "x" + std::to_string(t->height) + " texels and " +
               std::to_string(f.levels) + " levels" + (f.multisampled ? ", multisampled," : "") +
               " cannot be sampled";
        return false;
    }
    t->vkFormat = f.srgb ? c.srgbFormat : c.vkFormat;
    t->levels = f.levels;
    t->packed.clear();
    const bool is3D = f.type == kType3DOrArray && !f.arrayed && b.is3D != 0;
    std::vector<uint8_t> blocks, decoded;
    for (uint32_t level = 0; level < f.levels; ++level) {
        const uint32_t w = std::max(1u, t->width >> level), h = std::max(1u, t->height >> level);
        const uint32_t d = is3D ? std::max(1u, t->depth >> level) : t->depth;
        const uint32_t across = (w + bw - 1) / bw, down = (h + bh - 1) / bh;
        const uint32_t rowBytes = across * size;
        const uint32_t pitch = level == 0 ? f.pitch : rowBytes;
        const uint64_t slice = level == 0 ? f.slice : static_cast<uint64_t>(down) * pitch;
        const uint32_t address = level == 0 ? f.address : f.levelAddress[level];
        if (pitch < rowBytes || (d > 1 && slice < static_cast<uint64_t>(down) * pitch)) {
            *why = "block-compressed texture format code " + std::to_string(f.code) + " of " +
                   std::to_string(w) + "x" + std::to_string(h) + " texels, pitch " +
                   std::to_string(pitch) + " cannot be sampled";
            return false;
        }
        blocks.resize(static_cast<size_t>(rowBytes) * down);
        for (uint32_t z = 0; z < d; ++z) {
            const uint64_t sliceAt = static_cast<uint64_t>(address) + z * slice;
            const uint8_t *host =
                address == 0 ? nullptr
                             : surfaceHost(toCpu, context, sliceAt, pitch, size, across, down);
            if (host == nullptr) {
                *why = "level " + std::to_string(level) + " blocks at " + std::to_string(sliceAt) +
                       " lie outside GPU memory";
                return false;
            }
            for (uint32_t y = 0; y < down; ++y)
                std::memcpy(&blocks[static_cast<size_t>(y) * rowBytes],
                            host + static_cast<size_t>(y) * pitch, rowBytes);
            if (!kal_sim::decodeBlockImage(c.format, bw, bh, f.srgb, blocks.data(), blocks.size(),
                                           w, h, &decoded)) {
                *why = "block-compressed texture format code " + std::to_string(f.code) +
                       " could not be decoded";
                return false;
            }
            t->packed.insert(t->packed.end(), decoded.begin(), decoded.end());
        }
    }
    /* The swizzle applies to decoded components (an sRGB colour moved to
     * alpha arrives linear): the shader core's view maps them. ETC2 RGB8
     * has no alpha: its alpha is one, also in a border texel. */
    uint32_t swizzle = f.swizzle;
    if (c.format == kal_sim::BlockFormat::Etc2Rgb8)
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t shift = kSwizzleBits * k;
            if ((swizzle >> shift & ((1u << kSwizzleBits) - 1u)) ==
                HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ALPHA)
                swizzle = (swizzle & ~(((1u << kSwizzleBits) - 1u) << shift)) |
                          HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ONE << shift;
        }
    if (!viewComponents(swizzle, 0, &t->components)) {
        *why = "texture swizzle " + std::to_string(f.swizzle) + " of format " +
               std::to_string(t->vkFormat) + " is not one the executor applies";
        return false;
    }
    return true;
}

bool readTexture(const kalScBinding &b, uint32_t unit, uint32_t samplerUnit, const uint32_t *value,
                 const uint8_t *loaded, kal_gpu::GpuToCpu toCpu, void *context, Texture *t,
                 std::string *why) {
    TexFields f{};
    if (loaded[kTexAddress[0] + unit] != 0 || loaded[kTexAddress[1] + unit] != 0) {
        if (!classicFields(unit, value, loaded, toCpu, context, &f, why))
            return false;
    } else if (olderLoaded(unit, loaded)) {
        /* Each unit of these generations has its own sampler words (its
         * control word is loaded): textures of one launch may sample with
         * different filters, address modes and levels of detail. */
        olderFields(unit, value, &f);
        olderView(unit, value, &f);
        olderSampler(unit, value, &f);
        olderLevels(unit, value, loaded, &f);
    } else if (loaded[HW_SH_TEXTURE_TABLE] != 0 && loaded[HW_SH_SAMPLER_TABLE] != 0) {
        if (!extFields(unit, samplerUnit, value, toCpu, context, &f, why))
            return false;
    } else {
        *why = "is sampled but no texture descriptor was bound to its unit";
        return false;
    }
    t->binding = b.binding;
    t->width = f.width;
    t->height = f.height;
    /* 3D textures have slices, arrays and cubes layers, one after another
     * slice bytes apart. */
    t->depth =
        (f.type == kType3DOrArray && !f.arrayed) || b.layered != KAL_SC_LAYERS_NONE ? f.depth : 1u;
    if ((b.layered == KAL_SC_LAYERS_CUBE && f.depth != 6) ||
        (b.layered == KAL_SC_LAYERS_CUBE_ARRAY && (f.depth == 0 || f.depth % 6 != 0))) {
        *why = "a cube texture of " + std::to_string(f.depth) + " layers";
        return false;
    }
    t->filter = f.filterCode == 2 ? 1u : 0u;
    if (f.sampler) {
        for (uint32_t a : f.addressCode)
            if (a > VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER) {
                *why = "sampler address code " + std::to_string(a) + " is not one the core takes";
                return false;
            }
        /* Integer textures take the integer border colours. */
        const uint32_t border =
            static_cast<uint32_t>(f.border) + (b.numeric != KAL_SC_FLOAT ? 1u : 0u);
        auto filter = [](uint32_t code) {
            return code == kFilterLinearCode ? uint32_t{VK_FILTER_LINEAR}
                                             : uint32_t{VK_FILTER_NEAREST};
        };
        t->filter = KAL_SC_SAMPLER_WORD | filter(f.magCode) << KAL_SC_SAMPLER_MAG_SHIFT |
                    filter(f.minCode) << KAL_SC_SAMPLER_MIN_SHIFT |
                    f.addressCode[0] << KAL_SC_SAMPLER_U_SHIFT |
                    f.addressCode[1] << KAL_SC_SAMPLER_V_SHIFT |
                    f.addressCode[2] << KAL_SC_SAMPLER_W_SHIFT |
                    border << KAL_SC_SAMPLER_BORDER_SHIFT;
        if (f.compare)
            t->filter |= (static_cast<uint32_t>(kCompareOps[f.compareCode & 7u]) + 1u)
                         << KAL_SC_SAMPLER_COMPARE_SHIFT;
        if (f.unnormalized)
            t->filter |= KAL_SC_SAMPLER_UNNORMALIZED;
    }
    samplerLevels(f, t);
    /* The shader core filters with the sampler's anisotropy ratio (one it
     * cannot filter with fails the run, with the reason). */
    t->maxAnisotropy = f.anisotropy > 1 ? static_cast<float>(f.anisotropy) : 0.0f;
    /* A sampler alone takes its unit's sampler words, not its texels. */
    if (b.kind == KAL_SC_SAMPLER)
        return true;
    const uint32_t pitch = f.pitch, slice = f.slice;
    /* The engines' surface configuration of the texture's layout (see
     * kal_gpu_testctl.h): linear (code 3), else tiled, super-tiled with
     * sub-mode 2; a multisampled texture is its 2 x 2 samples per texel,
     * which the kernel fetches as texels of a texture twice as wide and
     * high. */
    if (f.linear != 3 && f.linear != 0) {
        *why = "texture of tiling code " + std::to_string(f.linear) + " is not a known layout";
        return false;
    }
    uint32_t config = pitch;
    if (f.linear == 0)
        config |= (f.subMode == 2 ? 3u : 1u) << 29;
    if (f.multisampled) {
        config |= KAL_GPU_MSAA_2X2 << 27;
        t->width *= 2;
        t->height *= 2;
    }
    /* A 2D texture may stand for one slice of a 3D sampler. */
    if (f.type == kType3DOrArray && !f.arrayed && b.is3D == 0) {
        *why = "texture type 3 does not match its 2D sampler";
        return false;
    }
    t->vkFormat = 0;
    uint32_t inherent = 0;
    if (isPlanar(f) && b.numeric == KAL_SC_FLOAT) {
        if (!readPlanes(f, config, toCpu, context, t, why))
            return false;
        if (!swizzleTexels(f.swizzle, t) && !viewComponents(f.swizzle, 0, &t->components)) {
            *why = "multi-planar texture swizzle " + std::to_string(f.swizzle) +
                   " is not one the executor applies";
            return false;
        }
        return true;
    }
    for (const BlockCode &c : kBlockCodes)
        if (c.code == f.code && b.numeric == KAL_SC_FLOAT)
            return readBlockTexture(f, b, c, toCpu, context, t, why);
    for (const TexFormat &e : kTexFormats)
        if (e.code == f.code && e.numeric == b.numeric) {
            t->vkFormat = f.srgb ? e.srgbFormat : e.vkFormat;
            inherent = e.components;
        }
    /* A stencil view of the packed depth/stencil forms: the low byte of
     * each word, read as unsigned integers (stencil, 0, 0, 1). */
    if (f.stencil && packedDepth(f.code) && b.numeric == KAL_SC_UINT) {
        t->vkFormat = VK_FORMAT_R8G8B8A8_UINT;
        inherent = components(VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ZERO,
                              VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ONE);
    }
    const uint32_t texel = kal_shader_core_texel_bytes(t->vkFormat);
    if (t->vkFormat == 0 || texel == 0 || t->width == 0 || t->height == 0 || t->depth == 0 ||
        pitch < t->width * texel || (t->depth > 1 && slice < pitch * t->height)) {
        *why = "texture format code " + std::to_string(f.code) + " of " + std::to_string(t->width) +
               "x" + std::to_string(t->height) + " texels, pitch " + std::to_string(pitch) +
               " cannot be sampled";
        return false;
    }
    if (!f.multisampled && f.levels > 1) {
        if (!readLevels(f, b, config, texel, toCpu, context, t, why))
            return false;
        depthTexels(f.code, f.stencil, &t->packed, &t->vkFormat);
        return true;
    }
    const uint32_t rowBytes = t->width * texel;
    t->packed.resize(static_cast<size_t>(rowBytes) * t->height * t->depth);
    for (uint32_t z = 0; z < t->depth; ++z) {
        const uint64_t sliceAt =
            static_cast<uint64_t>(f.address) + static_cast<uint64_t>(z) * slice;
        const uint8_t *host =
            surfaceHost(toCpu, context, sliceAt, config, texel, t->width, t->height);
        if (host == nullptr) {
            *why = "texture texels at " + std::to_string(sliceAt) + " lie outside GPU memory";
            return false;
        }
        for (uint32_t y = 0; y < t->height; ++y)
            for (uint32_t x = 0; x < t->width; ++x)
                std::memcpy(
                    &t->packed[((static_cast<size_t>(z) * t->height + y) * t->width + x) * texel],
                    host + kal_gpu_testctl_texel_offset(config, texel, x, y), texel);
    }
    if (f.code == kX8R8G8B8)
        oneAlpha(t);
    depthTexels(f.code, f.stencil, &t->packed, &t->vkFormat);
    if ((inherent != 0 || !swizzleTexels(f.swizzle, t)) &&
        !viewComponents(f.swizzle, inherent, &t->components)) {
        *why = "texture swizzle " + std::to_string(f.swizzle) + " of format " +
               std::to_string(t->vkFormat) + " is not one the executor applies";
        return false;
    }
    return true;
}

} // namespace

extern "C" uint32_t kal_shader_core_format_of_word(uint32_t formatWord) {
    const uint32_t word =
        formatWord & ~(HW_IMAGE_FORMAT_FLAG | HW_IMAGE_FORMAT_TILED | HW_IMAGE_FORMAT_SUPER_TILED);
    for (const WordFormat &f : kWordFormats)
        if (f.word == word)
            return f.vkFormat;
    return 0;
}

namespace {

uint32_t registerProgram(const uint32_t *code, size_t codeBytes, const char *function,
                         const kalScSlot *slots, uint32_t count) {
    if (code == nullptr || function == nullptr || codeBytes < 20 ||
        (slots == nullptr && count != 0))
        return 0;
    auto p = std::make_shared<Program>();
    p->code.assign(code, code + codeBytes / 4);
    p->function = function;
    p->slots.assign(slots, slots + count);
    p->shape = shapeOf(p->code, p->function);
    p->deviceAddresses = kal_gpu::usesDeviceAddresses(p->code);
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint32_t id = r.next++;
    if (r.next == 0)
        r.next = 1;
    r.programs[id] = std::move(p);
    return id;
}

} // namespace

extern "C" uint32_t kal_shader_core_register_program(const uint32_t *code, size_t codeBytes,
                                                     const char *function) {
    return registerProgram(code, codeBytes, function, nullptr, 0);
}

extern "C" uint32_t kal_shader_core_register_program_slots(const uint32_t *code, size_t codeBytes,
                                                           const char *function,
                                                           const kalScSlot *slots, uint32_t count) {
    return registerProgram(code, codeBytes, function, slots, count);
}

extern "C" void kal_shader_core_unregister_program(uint32_t id) {
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.programs.erase(id) == 0)
            return;
    }
    /* What lavapipe compiled for it goes with it. */
    kal_sim::forgetComputeProgram(id);
}

extern "C" size_t kal_shader_core_live_programs(void) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.programs.size();
}

extern "C" size_t kal_shader_core_testctl_launches(void) {
    return g_launches.load();
}

extern "C" size_t kal_shader_core_testctl_unmapped(void) {
    return g_unmapped.load();
}

extern "C" const char *kal_shader_core_testctl_last_error(void) {
    static thread_local std::string copy;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    copy = r.lastError;
    return copy.c_str();
}

extern "C" void kal_shader_core_testctl_reset(void) {
    g_launches = 0;
    g_unmapped = 0;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.lastError.clear();
}

namespace kal_gpu {

/* What ProgramResources gathered: the module's bindings, the copies given
 * to the shader core and where they came from. */
struct ProgramResources::State {
    std::vector<kalScBinding> layout;
    std::vector<Texture> textures;
    std::vector<Buffer> buffers;
    std::vector<Surface> surfaces;
    std::vector<kalScResource> resources;
    uint8_t push[KAL_SC_PUSH_BYTES] = {};
    bool pushHeld[KAL_SC_PUSH_BYTES] = {};
    int32_t pushBytes = 0;
    uint8_t constants[4 * HW_SH_CONSTANTS__COUNT] = {};
    ~State() {
        for (Surface &s : surfaces) {
            giveBackCopy(s.packed);
            giveBackCopy(s.original);
        }
    }
};

ProgramResources::ProgramResources() : st_(new State) {}
ProgramResources::~ProgramResources() = default;

const std::vector<kalScBinding> &ProgramResources::layout() const {
    return st_->layout;
}

std::vector<kalScResource> &ProgramResources::resources() {
    return st_->resources;
}

int32_t ProgramResources::pushBytes() const {
    return st_->pushBytes;
}

const uint8_t *ProgramResources::push() const {
    return st_->push;
}

bool ProgramResources::pushHeld(uint32_t byte) const {
    return byte < KAL_SC_PUSH_BYTES && st_->pushHeld[byte];
}

bool ProgramResources::read(const std::vector<uint32_t> &code, const std::string &function,
                            const std::vector<kalScSlot> &slots, bool fixedSlots,
                            const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu,
                            void *context, std::string *reason) {
    return read(*shapeOf(code, function), function, slots, fixedSlots, value, loaded, toCpu,
                context, reason);
}

bool ProgramResources::read(const ProgramShape &known, const std::string &function,
                            const std::vector<kalScSlot> &slots, bool fixedSlots,
                            const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu,
                            void *context, std::string *reason) {
    State &st = *st_;
    const ProgramShape *shape = &known;
    std::vector<kalScBinding> &layout = st.layout;
    layout = shape->layout;
    const int32_t n = shape->layoutCount;
    if (n < 0 || n > 64) {
        *reason = "the program's module does not decode";
        return false;
    }
    layout.resize(static_cast<size_t>(n));
    /* Only what the function uses is bound: its textures (read through
     * the texture units' descriptors), storage images and buffers. */
    std::vector<uint32_t> used = shape->used;
    const int32_t usedCount = shape->usedCount;
    if (usedCount < 0 || usedCount > 64) {
        *reason = function + ": no such function in the program's module";
        return false;
    }
    used.resize(static_cast<size_t>(usedCount));
    auto isUsed = [&](uint32_t b) { return std::find(used.begin(), used.end(), b) != used.end(); };
    /* The slot of an element of a binding: the program's own placement,
     * or the fixed launch slots of a library kernel (which binds no
     * arrays). */
    const bool fixed = fixedSlots;
    auto slotOf = [&](const kalScBinding &b, uint32_t element, kalScSlot *out) {
        if (fixed) {
            *out = {b.binding, b.kind,
                    b.kind == KAL_SC_SAMPLED ? b.binding : HW_SH_IMAGE + HW_IMAGE_WORDS * b.binding,
                    0, 0};
            return element == 0 && (b.kind == KAL_SC_SAMPLED || b.kind == KAL_SC_STORAGE ||
                                    b.kind == KAL_SC_UNIFORM);
        }
        for (const kalScSlot &s : slots)
            if (s.binding == b.binding && s.kind == b.kind && s.element == element) {
                *out = s;
                return true;
            }
        return false;
    };
    auto elements = [](const kalScBinding &b) { return b.count > 1 ? b.count : 1u; };
    /* The element named in a reason, for arrays. */
    auto named = [&](const kalScBinding &b, uint32_t element) {
        return "binding " + std::to_string(b.binding) +
               (b.count > 1 ? " element " + std::to_string(element) : std::string());
    };
    for (uint32_t b : used)
        if (std::none_of(layout.begin(), layout.end(),
                         [&](const kalScBinding &l) { return l.binding == b; })) {
            *reason =
                function + ": binding " + std::to_string(b) + " is of a kind the core cannot bind";
            return false;
        }
    /* Elements of separate image and sampler arrays are placed by the
     * combinations the program samples: one no combination names is
     * never sampled, and gets the core's placeholder. */
    auto paired = [&](const kalScBinding &b) {
        return !fixed && b.count > 1 &&
               (b.kind == KAL_SC_SAMPLED_IMAGE || b.kind == KAL_SC_SAMPLER) &&
               std::any_of(slots.begin(), slots.end(), [&](const kalScSlot &s) {
                   return s.binding == b.binding && s.kind == b.kind;
               });
    };
    for (const kalScBinding &b : layout) {
        if (elements(b) > KAL_SC_MAX_ELEMENTS) {
            *reason = function + ": binding " + std::to_string(b.binding) + ": an array of " +
                      std::to_string(b.count) + " descriptors cannot bind";
            return false;
        }
        kalScSlot slot{};
        for (uint32_t k = 0; k < elements(b) && isUsed(b.binding) && !paired(b); ++k)
            if (!slotOf(b, k, &slot)) {
                *reason = function + ": " + named(b, k) + " of kind " + std::to_string(b.kind) +
                          " has no slot the program reads it from";
                return false;
            }
    }
    /* A function may name a second source it reads only for two-part
     * formats: a sampled binding without a descriptor gets the core's
     * placeholder as long as another one of the launch has its own. */
    std::vector<Texture> &textures = st.textures;
    std::string missing;
    uint32_t firstUnit = 0;
    for (const kalScBinding &b : layout) {
        kalScSlot slot{};
        if (isSampled(b.kind) && isUsed(b.binding) && slotOf(b, 0, &slot)) {
            firstUnit = slot.reg;
            break;
        }
    }
    for (const kalScBinding &b : layout) {
        for (uint32_t k = 0; k < elements(b); ++k) {
            kalScSlot slot{};
            if (!isSampled(b.kind) || !isUsed(b.binding) || !slotOf(b, k, &slot))
                continue;
            if (!textureBound(slot.reg, value, loaded, toCpu, context)) {
                missing =
                    named(b, k) + " is sampled but no texture descriptor was bound to its unit";
                continue;
            }
            Texture t{};
            std::string why;
            if (!readTexture(b, slot.reg, firstUnit, value, loaded, toCpu, context, &t, &why)) {
                *reason = function + ": " + named(b, k) + ": " + why;
                return false;
            }
            t.element = k;
            /* A texture kept in two parts: its second part's unit holds
             * the high components, sampled as one texture with the first. */
            const auto second = std::find_if(slots.begin(), slots.end(), [&](const kalScSlot &s) {
                return s.binding == b.binding && s.kind == KAL_SC_SECOND_PART && s.element == k;
            });
            if (second != slots.end()) {
                Texture high{};
                if (!textureBound(second->reg, value, loaded, toCpu, context) ||
                    !readTexture(b, second->reg, firstUnit, value, loaded, toCpu, context, &high,
                                 &why) ||
                    !joinParts(high, &t, &why)) {
                    *reason = function + ": " + named(b, k) + ": second part: " +
                              (why.empty() ? "no texture descriptor was bound to its unit" : why);
                    return false;
                }
            }
            textures.push_back(std::move(t));
        }
    }
    if (!missing.empty() && textures.empty()) {
        *reason = function + ": " + missing;
        return false;
    }
    std::vector<Buffer> &buffers = st.buffers;
    for (const kalScBinding &b : layout) {
        for (uint32_t k = 0; k < elements(b); ++k) {
            kalScSlot slot{};
            const bool texel = b.kind == KAL_SC_UNIFORM_TEXEL || b.kind == KAL_SC_STORAGE_TEXEL;
            if (fixed || !isUsed(b.binding) || !slotOf(b, k, &slot) ||
                (!texel && b.kind != KAL_SC_UNIFORM && b.kind != KAL_SC_STORAGE_BUFFER))
                continue;
            /* An element of an array the application left unwritten (its
             * words never loaded) may not be reached by the program: it
             * gets the core's placeholder. */
            const uint32_t first = texel ? slot.reg + HW_IMAGE_ADDRESS_WORD : slot.reg;
            if (b.count > 1 && (first >= KAL_SC_REGISTERS || loaded[first] == 0))
                continue;
            /* A range of no bytes gets the placeholder too: reads of it
             * find nothing of memory, and nothing is written back. */
            if (!texel && emptyBuffer(slot, value, loaded))
                continue;
            Buffer buf{};
            std::string why;
            if (!(texel ? readTexelBuffer(b, slot, value, loaded, toCpu, context, &buf, &why)
                        : readBuffer(b, slot, value, loaded, toCpu, context, &buf, &why))) {
                *reason = function + ": " + named(b, k) + ": " + why;
                return false;
            }
            buf.element = k;
            buf.original = buf.bytes;
            buffers.push_back(std::move(buf));
        }
    }
    /* Push constants, gathered from where the program reads them. */
    uint8_t *push = st.push;
    const int32_t pushBytes = shape->pushBytes;
    st.pushBytes = pushBytes;
    if (pushBytes < 0 || pushBytes > static_cast<int32_t>(KAL_SC_PUSH_BYTES)) {
        *reason = function + ": a push-constant block of " + std::to_string(pushBytes) +
                  " bytes cannot bind";
        return false;
    }
    if (pushBytes > 0) {
        bool found = false;
        for (const kalScSlot &slot : slots) {
            if (slot.binding != KAL_SC_PUSH_BINDING)
                continue;
            found = true;
            std::string why;
            if (slot.kind == KAL_SC_PUSH_MEMORY) {
                const kalScBinding b{KAL_SC_PUSH_BINDING, KAL_SC_UNIFORM, 0, KAL_SC_FLOAT,
                                     KAL_SC_LAYERS_NONE};
                Buffer block{};
                if (!readBuffer(b, slot, value, loaded, toCpu, context, &block, &why)) {
                    *reason = function + ": push constants: " + why;
                    return false;
                }
                const size_t copied = std::min<size_t>(block.bytes.size(), sizeof st.push);
                std::memcpy(push, block.bytes.data(), copied);
                std::fill(st.pushHeld, st.pushHeld + copied, true);
                continue;
            }
            const uint32_t words = slot.bytes / 4;
            if (slot.kind != KAL_SC_PUSH || slot.offset > KAL_SC_PUSH_BYTES ||
                slot.bytes > KAL_SC_PUSH_BYTES - slot.offset ||
                slot.reg + words > KAL_SC_REGISTERS || loaded[slot.reg] == 0) {
                *reason = function + ": push constants at register " + std::to_string(slot.reg) +
                          " were not loaded";
                return false;
            }
            std::memcpy(push + slot.offset, value + slot.reg, 4u * words);
            std::fill(st.pushHeld + slot.offset, st.pushHeld + slot.offset + 4u * words, true);
        }
        if (!found) {
            *reason = function + ": it reads push constants that no slot holds";
            return false;
        }
    }
    std::vector<Surface> &surfaces = st.surfaces;
    std::vector<kalScResource> &resources = st.resources;
    if (pushBytes > 0)
        resources.push_back({KAL_SC_PUSH_BINDING, 0, 0, 0, 0, 0, push,
                             (static_cast<uint32_t>(pushBytes) + 3u) & ~3u});
    for (Texture &t : textures)
        resources.push_back({t.binding, t.vkFormat, t.width, t.height, t.depth, t.filter,
                             t.packed.data(), static_cast<uint32_t>(t.packed.size()), t.levels,
                             t.mipmap, t.minLod, t.maxLod, t.lodBias, t.maxAnisotropy, t.element,
                             t.components});
    for (Buffer &buf : buffers) {
        resources.push_back({buf.binding, buf.vkFormat, 0, 0, 0, 0, buf.bytes.data(),
                             static_cast<uint32_t>(buf.bytes.size())});
        resources.back().element = buf.element;
    }
    uint8_t *constants = st.constants;
    std::string missingImage;
    for (const kalScBinding &b : layout) {
        if (b.kind == KAL_SC_UNIFORM && fixed) {
            std::memcpy(constants, value + HW_SH_CONSTANTS, sizeof st.constants);
            continue;
        }
        for (uint32_t k = 0; k < elements(b); ++k) {
            kalScSlot slot{};
            if (b.kind != KAL_SC_STORAGE || !isUsed(b.binding) || !slotOf(b, k, &slot))
                continue; /* unused bindings get placeholders */
            const uint32_t reg = slot.reg;
            /* An input attachment of a format the driver reads through the
             * texture unit (its storage words not loaded, or loaded with no
             * surface) is read from that unit; with neither, it cannot be
             * read. */
            kalScSlot unit{};
            const bool input =
                !fixed && std::any_of(slots.begin(), slots.end(), [&](const kalScSlot &u) {
                    return u.binding == b.binding && u.kind == KAL_SC_INPUT_UNIT &&
                           u.element == k && (unit = u, true);
                });
            if (input && (reg + HW_IMAGE_WORDS > KAL_SC_REGISTERS ||
                          loaded[reg + HW_IMAGE_ADDRESS_WORD] == 0 ||
                          value[reg + HW_IMAGE_ADDRESS_WORD] == 0)) {
                if (!textureBound(unit.reg, value, loaded, toCpu, context)) {
                    *reason = function + ": input attachment binding " + std::to_string(b.binding) +
                              ": neither its storage words nor its texture unit were loaded";
                    return false;
                }
                kalScBinding sampled = b;
                sampled.kind = KAL_SC_SAMPLED;
                sampled.numeric = KAL_SC_FLOAT;
                sampled.layered = KAL_SC_LAYERS_NONE;
                Texture t{};
                std::string why;
                if (!readTexture(sampled, unit.reg, unit.reg, value, loaded, toCpu, context, &t,
                                 &why)) {
                    *reason = function + ": input attachment binding " + std::to_string(b.binding) +
                              ": " + why;
                    return false;
                }
                Surface s{};
                s.binding = b.binding;
                s.element = k;
                s.reg = reg;
                s.width = t.width;
                s.height = t.height;
                s.texel = kal_shader_core_texel_bytes(t.vkFormat);
                s.vkFormat = t.vkFormat;
                s.readOnly = true;
                s.packed = std::move(t.packed);
                surfaces.push_back(std::move(s));
                continue;
            }
            if (reg + HW_IMAGE_WORDS > KAL_SC_REGISTERS ||
                loaded[reg + HW_IMAGE_ADDRESS_WORD] == 0) {
                /* The second part of a destination is written only for
                 * two-part formats; the first part must be there. */
                missingImage = named(b, k) + " is used but no descriptor was loaded";
                continue;
            }
            Surface s{};
            s.binding = b.binding;
            s.element = k;
            s.reg = reg;
            const uint32_t address = value[reg + HW_IMAGE_ADDRESS_WORD];
            const uint32_t pitch = value[reg + HW_IMAGE_PITCH_WORD];
            s.width = value[reg + HW_IMAGE_SIZE_WORD] & HW_IMAGE_EXTENT_MASK;
            s.height = value[reg + HW_IMAGE_SIZE_WORD] >> HW_IMAGE_HEIGHT_SHIFT;
            const uint32_t word = value[reg + HW_IMAGE_FORMAT_WORD];
            const uint32_t format = orderedWordFormat(word, b.numeric, &s.order);
            s.vkFormat = format;
            s.texel = kal_shader_core_texel_bytes(format);
            if (format == 0 || s.texel == 0 || s.width == 0 || s.height == 0 ||
                pitch < s.width * s.texel || pitch > 0x1FFFFFu ||
                (s.order.moved && s.texel % wordComponents(word) != 0)) {
                *reason = named(b, k) + ": image word " + std::to_string(word) +
                          " is not a surface the core can bind";
                return false;
            }
            s.pitch = pitch;
            /* Tiled and super-tiled surfaces are addressed as the engines
             * address them. */
            s.config = pitch;
            if ((word & HW_IMAGE_FORMAT_SUPER_TILED) != 0)
                s.config |= HW_BLT_DST_CONFIG_TILED__MASK | HW_BLT_DST_CONFIG_SUPER_TILED__MASK;
            else if ((word & HW_IMAGE_FORMAT_TILED) != 0)
                s.config |= HW_BLT_DST_CONFIG_TILED__MASK;
            uint8_t *first =
                surfaceHost(toCpu, context, address, s.config, s.texel, s.width, s.height);
            if (first == nullptr) {
                *reason = named(b, k) + ": surface at " + std::to_string(address) + " of " +
                          std::to_string(s.width) + "x" + std::to_string(s.height) +
                          " texels, pitch " + std::to_string(pitch) + ", lies outside GPU memory";
                return false;
            }
            s.host = first;
            /* The layers of an image of more than one, when the program
             * reads its layer words. */
            kalScSlot layerSlot{};
            const bool layered =
                !fixed && std::any_of(slots.begin(), slots.end(), [&](const kalScSlot &u) {
                    return u.binding == b.binding && u.kind == KAL_SC_IMAGE_LAYERS &&
                           u.element == k && (layerSlot = u, true);
                });
            if (layered && layerSlot.reg + HW_IMAGE_LAYER_WORDS <= KAL_SC_REGISTERS &&
                loaded[layerSlot.reg + HW_IMAGE_LAYER_COUNT_WORD] != 0) {
                s.layers = value[layerSlot.reg + HW_IMAGE_LAYER_COUNT_WORD];
                s.slice = value[layerSlot.reg + HW_IMAGE_LAYER_SLICE_WORD];
                constexpr uint32_t kMostLayers = 2048;
                if (s.layers == 0 || s.layers > kMostLayers ||
                    (s.layers > 1 && s.slice < static_cast<uint64_t>(pitch) * s.height)) {
                    *reason = named(b, k) + ": " + std::to_string(s.layers) + " layers " +
                              std::to_string(s.slice) + " bytes apart cannot bind";
                    return false;
                }
            }
            s.hosts.push_back(first);
            for (uint32_t z = 1; z < s.layers; ++z) {
                const uint64_t at = address + z * s.slice;
                uint8_t *layer = at > UINT32_MAX ? nullptr
                                                 : surfaceHost(toCpu, context, at, s.config,
                                                               s.texel, s.width, s.height);
                if (layer == nullptr) {
                    *reason = named(b, k) + ": layer " + std::to_string(z) + " at " +
                              std::to_string(at) + " lies outside GPU memory";
                    return false;
                }
                s.hosts.push_back(layer);
            }
            s.packed = spareCopy();
            s.original = spareCopy();
            s.packed.resize(static_cast<size_t>(s.width) * s.height * s.texel * s.layers);
            s.components = wordComponents(word);
            const size_t rowBytes = static_cast<size_t>(s.width) * s.texel;
            const size_t layerBytes = rowBytes * s.height;
            for (uint32_t z = 0; z < s.layers; ++z) {
                uint8_t *const host = s.hosts[z];
                uint8_t *const packed = &s.packed[z * layerBytes];
                for (uint32_t y = 0; y < s.height; ++y) {
                    if (s.linear()) {
                        std::memcpy(&packed[y * rowBytes], host + s.offset(0, y), rowBytes);
                        continue;
                    }
                    for (uint32_t x = 0; x < s.width; ++x)
                        s.load(&packed[(static_cast<size_t>(y) * s.width + x) * s.texel],
                               host + s.offset(x, y));
                }
            }
            s.original = s.packed;
            surfaces.push_back(std::move(s));
        }
    }
    if (!missingImage.empty() && surfaces.empty()) {
        *reason = function + ": " + missingImage;
        return false;
    }
    for (Surface &s : surfaces) {
        resources.push_back(
            {s.binding,
             s.vkFormat != 0 ? s.vkFormat
                             : kal_shader_core_format_of_word(value[s.reg + HW_IMAGE_FORMAT_WORD]),
             s.width, s.height, s.layers, 0, s.packed.data(),
             static_cast<uint32_t>(s.packed.size())});
        resources.back().element = s.element;
    }
    /* A library kernel's uniform block, when it has one, is the constant
     * registers. */
    if (fixed)
        for (const kalScBinding &b : layout)
            if (b.kind == KAL_SC_UNIFORM) {
                resources.push_back({b.binding, 0, 0, 0, 0, 0, constants,
                                     static_cast<uint32_t>(sizeof st.constants)});
                break;
            }
    return true;
}

void ProgramResources::writeBack() {
    /* Only the texels the program changed go back: surfaces it merely
     * read, or shares with another binding, keep their bytes. */
    for (Surface &s : st_->surfaces) {
        if (s.readOnly)
            continue;
        const size_t rowBytes = static_cast<size_t>(s.width) * s.texel;
        for (uint32_t z = 0; z < s.layers && z < s.hosts.size(); ++z) {
            const size_t layer = z * rowBytes * s.height;
            for (uint32_t y = 0; y < s.height; ++y) {
                const size_t row = layer + y * rowBytes;
                if (std::memcmp(&s.packed[row], &s.original[row], rowBytes) == 0)
                    continue;
                for (uint32_t x = 0; x < s.width; ++x) {
                    const size_t at = row + static_cast<size_t>(x) * s.texel;
                    if (std::memcmp(&s.packed[at], &s.original[at], s.texel) != 0)
                        s.store(s.hosts[z] + s.offset(x, y), &s.packed[at]);
                }
            }
        }
    }
    /* Likewise the bytes of storage buffers. */
    for (Buffer &buf : st_->buffers)
        for (size_t i = 0; i < buf.bytes.size(); ++i)
            if (buf.bytes[i] != buf.original[i])
                buf.host[i] = buf.bytes[i];
}

void shaderLaunch(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context) {
    ++g_launches;
    const uint32_t id = loaded[HW_SH_PROGRAM] != 0 ? value[HW_SH_PROGRAM] : 0u;
    std::shared_ptr<const Program> held;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = loaded[HW_SH_PROGRAM] != 0 ? r.programs.find(id) : r.programs.end();
        if (it != r.programs.end())
            held = it->second;
    }
    if (held == nullptr || held->code.empty()) {
        unmapped("no registered program in the state words");
        return;
    }
    const Program &program = *held;
    ProgramResources res;
    std::string why;
    if (!res.read(*program.shape, program.function, program.slots, program.slots.empty(), value,
                  loaded, toCpu, context, &why)) {
        unmapped(why);
        return;
    }
    const size_t bytes = program.code.size() * 4;
    const std::vector<kalScBinding> &layout = res.layout();
    std::vector<kalScResource> &resources = res.resources();
    const uint32_t gx = value[HW_SH_GROUPS] + 1, gy = value[HW_SH_GROUPS + 1] + 1,
                   gz = value[HW_SH_GROUPS + 2] + 1;
    AddressMirror mirror;
    if (program.deviceAddresses && !mirror.map(context, &why)) {
        unmapped(program.function + ": " + why);
        return;
    }
    char error[256] = {};
    const int32_t st = kal_sim::runComputeProgram(
        id, program.code.data(), bytes, program.function.c_str(), layout.data(),
        static_cast<uint32_t>(layout.size()), resources.data(),
        static_cast<uint32_t>(resources.size()), gx, gy, gz, error, sizeof error);
    if (st != KAL_SC_OK) {
        unmapped(program.function + ": " + error);
        return;
    }
    /* What the program reached through device addresses, then its storage
     * images and buffers. */
    mirror.writeBack();
    res.writeBack();
}

} // namespace kal_gpu
