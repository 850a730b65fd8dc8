/* Compute launches of the simulated GPU: the program named by the state
 * words, its storage images and constants read from the register file,
 * run on the shader core (lavapipe) and the texels it changed written back
 * into the surfaces' own rows. A launch that cannot be mapped is logged and
 * counted; it never passes silently. */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kal_gpu_internal.h"
#include "kal_shader_core.h"

namespace {

struct Program {
    std::vector<uint32_t> code;
    std::string function;
};

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, Program> programs;
    uint32_t next = 1;
    std::string lastError;
};

Registry &registry() {
    static Registry r;
    return r;
}

std::atomic<size_t> g_launches{0};
std::atomic<size_t> g_unmapped{0};

/* Linear storage formats by image format word (format bits only). */
struct WordFormat {
    uint32_t word;
    uint32_t vkFormat;
};
constexpr WordFormat kWordFormats[] = {
    {0x5210c251u, 4},   /* R5G6B5_UNORM_PACK16 */
    {0x544043d0u, 9},   /* R8_UNORM */
    {0x544041d0u, 13},  /* R8_UINT */
    {0x54404110u, 14},  /* R8_SINT */
    {0x541083d1u, 16},  /* R8G8_UNORM */
    {0x541081d1u, 20},  /* R8G8_UINT */
    {0x321003d2u, 37},  /* R8G8B8A8_UNORM */
    {0x321001d2u, 41},  /* R8G8B8A8_UINT */
    {0x32100112u, 42},  /* R8G8B8A8_SINT */
    {0x301203d2u, 44},  /* B8G8R8A8_UNORM */
    {0x54404191u, 74},  /* R16_UINT */
    {0x544040d1u, 75},  /* R16_SINT */
    {0x54404051u, 76},  /* R16_SFLOAT */
    {0x54108192u, 81},  /* R16G16_UINT */
    {0x541080d2u, 82},  /* R16G16_SINT */
    {0x54108052u, 83},  /* R16G16_SFLOAT */
    {0x32100193u, 95},  /* R16G16B16A16_UINT */
    {0x321000d3u, 96},  /* R16G16B16A16_SINT */
    {0x32100053u, 97},  /* R16G16B16A16_SFLOAT */
    {0x54404162u, 98},  /* R32_UINT */
    {0x544040a2u, 99},  /* R32_SINT */
    {0x54404022u, 100}, /* R32_SFLOAT */
    {0x54108153u, 101}, /* R32G32_UINT */
    {0x54108093u, 102}, /* R32G32_SINT */
    {0x54108013u, 103}, /* R32G32_SFLOAT */
    {0x32100154u, 107}, /* R32G32B32A32_UINT */
    {0x32100094u, 108}, /* R32G32B32A32_SINT */
    {0x32100014u, 109}, /* R32G32B32A32_SFLOAT */
};

void unmapped(const std::string &why) {
    ++g_unmapped;
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.lastError = why;
    }
    std::fprintf(stderr, "kal: compute launch not run: %s\n", why.c_str());
}

/* One storage image of a launch: where its rows live and the packed copy
 * given to the shader core. */
struct Surface {
    uint32_t binding;
    uint8_t *host;
    uint32_t pitch, width, height, texel;
    std::vector<uint8_t> packed, original;
};

} // namespace

extern "C" uint32_t kal_shader_core_format_of_word(uint32_t formatWord) {
    const uint32_t word = formatWord & ~(KAL_SC_FORMAT_WORD_FLAG | KAL_SC_FORMAT_WORD_TILED |
                                         KAL_SC_FORMAT_WORD_SUPERTILED);
    for (const WordFormat &f : kWordFormats)
        if (f.word == word)
            return f.vkFormat;
    return 0;
}

extern "C" uint32_t kal_shader_core_register_program(const uint32_t *code, size_t codeBytes,
                                                     const char *function) {
    if (code == nullptr || function == nullptr || codeBytes < 20)
        return 0;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint32_t id = r.next++;
    if (r.next == 0)
        r.next = 1;
    Program &p = r.programs[id];
    p.code.assign(code, code + codeBytes / 4);
    p.function = function;
    return id;
}

extern "C" void kal_shader_core_unregister_program(uint32_t id) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.programs.erase(id);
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

void shaderLaunch(const uint32_t *value, const uint8_t *loaded, GpuToCpu toCpu, void *context) {
    ++g_launches;
    Program program;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = loaded[KAL_REG_SC_PROGRAM] != 0 ? r.programs.find(value[KAL_REG_SC_PROGRAM])
                                                        : r.programs.end();
        if (it != r.programs.end())
            program = it->second;
    }
    if (program.code.empty()) {
        unmapped("no registered program in the state words");
        return;
    }
    const size_t bytes = program.code.size() * 4;
    std::vector<kalScBinding> layout(64);
    const int32_t n = kal_shader_core_layout(program.code.data(), bytes, layout.data(), 64);
    if (n < 0 || n > 64) {
        unmapped("the program's module does not decode");
        return;
    }
    layout.resize(static_cast<size_t>(n));
    /* Only what the function uses is bound; texture sources are not
     * simulated, so a function that samples cannot be run faithfully. */
    std::vector<uint32_t> used(64);
    const int32_t usedCount = kal_shader_core_used_bindings(
        program.code.data(), bytes, program.function.c_str(), used.data(), 64);
    if (usedCount < 0 || usedCount > 64) {
        unmapped(program.function + ": no such function in the program's module");
        return;
    }
    used.resize(static_cast<size_t>(usedCount));
    auto isUsed = [&](uint32_t b) { return std::find(used.begin(), used.end(), b) != used.end(); };
    for (const kalScBinding &b : layout) {
        if (b.kind == KAL_SC_SAMPLED && isUsed(b.binding)) {
            unmapped(program.function + ": samples binding " + std::to_string(b.binding) +
                     ", and texture sources are not simulated");
            return;
        }
    }
    std::vector<Surface> surfaces;
    std::vector<kalScResource> resources;
    uint8_t constants[4 * KAL_SC_CONSTANT_REGS] = {};
    for (const kalScBinding &b : layout) {
        if (b.kind == KAL_SC_UNIFORM) {
            std::memcpy(constants, value + KAL_REG_SC_CONSTANTS, sizeof constants);
            continue;
        }
        if (b.kind != KAL_SC_STORAGE || b.binding >= 64 || !isUsed(b.binding))
            continue; /* unused bindings get placeholders */
        const uint32_t reg = KAL_REG_SC_IMAGE(b.binding);
        if (loaded[reg] == 0) {
            unmapped(program.function + ": binding " + std::to_string(b.binding) +
                     " is used but no descriptor was loaded");
            return;
        }
        Surface s{};
        s.binding = b.binding;
        const uint32_t address = value[reg], pitch = value[reg + 1];
        s.width = value[reg + 2] & 0xFFFFu;
        s.height = value[reg + 2] >> 16;
        const uint32_t word = value[reg + 3];
        const uint32_t format = kal_shader_core_format_of_word(word);
        s.texel = kal_shader_core_texel_bytes(format);
        if ((word & (KAL_SC_FORMAT_WORD_TILED | KAL_SC_FORMAT_WORD_SUPERTILED)) != 0 ||
            format == 0 || s.texel == 0 || s.width == 0 || s.height == 0 ||
            pitch < s.width * s.texel) {
            unmapped("binding " + std::to_string(b.binding) + ": image word " +
                     std::to_string(word) + " is not a linear surface the core can bind");
            return;
        }
        s.pitch = pitch;
        const uint64_t span = static_cast<uint64_t>(pitch) * (s.height - 1) + s.width * s.texel;
        /* toCpu answers for 8 bytes at an address: probe the surface's
         * first and last eight. */
        const uint64_t probe = span >= 8 ? span - 8 : 0;
        auto *first = static_cast<uint8_t *>(toCpu(context, address));
        auto *last = static_cast<uint8_t *>(toCpu(context, address + static_cast<uint32_t>(probe)));
        if (first == nullptr || last == nullptr || static_cast<uint64_t>(last - first) != probe) {
            unmapped("binding " + std::to_string(b.binding) + ": surface at " +
                     std::to_string(address) + " of " + std::to_string(s.width) + "x" +
                     std::to_string(s.height) + " texels, pitch " + std::to_string(pitch) +
                     ", lies outside GPU memory");
            return;
        }
        s.host = first;
        s.packed.resize(static_cast<size_t>(s.width) * s.height * s.texel);
        for (uint32_t y = 0; y < s.height; ++y)
            std::memcpy(&s.packed[static_cast<size_t>(y) * s.width * s.texel],
                        s.host + static_cast<size_t>(y) * pitch, s.width * s.texel);
        s.original = s.packed;
        surfaces.push_back(std::move(s));
    }
    for (Surface &s : surfaces) {
        const uint32_t reg = KAL_REG_SC_IMAGE(s.binding);
        resources.push_back({s.binding, kal_shader_core_format_of_word(value[reg + 3]), s.width,
                             s.height, 1, 0, s.packed.data(),
                             static_cast<uint32_t>(s.packed.size())});
    }
    resources.push_back({0, 0, 0, 0, 0, 0, constants, sizeof constants});
    for (const kalScBinding &b : layout)
        if (b.kind == KAL_SC_UNIFORM)
            resources.back().binding = b.binding;
    const uint32_t gx = value[KAL_REG_SC_GROUPS_X] + 1, gy = value[KAL_REG_SC_GROUPS_X + 1] + 1,
                   gz = value[KAL_REG_SC_GROUPS_X + 2] + 1;
    char error[256] = {};
    const int32_t st = kal_shader_core_run(
        program.code.data(), bytes, program.function.c_str(), layout.data(),
        static_cast<uint32_t>(layout.size()), resources.data(),
        static_cast<uint32_t>(resources.size()), gx, gy, gz, error, sizeof error);
    if (st != KAL_SC_OK) {
        unmapped(program.function + ": " + error);
        return;
    }
    /* Only the texels the program changed go back: surfaces it merely
     * read, or shares with another binding, keep their bytes. */
    for (Surface &s : surfaces) {
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                const size_t at = (static_cast<size_t>(y) * s.width + x) * s.texel;
                if (std::memcmp(&s.packed[at], &s.original[at], s.texel) != 0)
                    std::memcpy(s.host + static_cast<size_t>(y) * s.pitch + x * s.texel,
                                &s.packed[at], s.texel);
            }
        }
    }
}

} // namespace kal_gpu
