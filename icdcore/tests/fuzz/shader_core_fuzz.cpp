// Feeds arbitrary words to the simulated shader core's module readers: the
// binding layout reader, the push-constant block reader, the entry-point
// retargeting, the renaming of descriptor sets, the lowering of subpass
// inputs and the setting of the view index, the uses a function reaches
// and the link-time check. All must read only the words given; a layout they
// report must be self-consistent.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kal_shader_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20)
        return 0;
    std::vector<uint32_t> words(size / 4 + 1);
    if (size != 0)
        std::memcpy(words.data(), data, size);
    const size_t bytes = size & ~size_t{3};
    kalScBinding layout[8];
    const int32_t n = kal_shader_core_layout(words.data(), bytes, layout, 8);
    if (n > 0) {
        for (int32_t i = 0; i < (n < 8 ? n : 8); ++i) {
            const kalScBinding &b = layout[i];
            if (b.kind != KAL_SC_SAMPLER && b.kind != KAL_SC_SAMPLED &&
                b.kind != KAL_SC_SAMPLED_IMAGE && b.kind != KAL_SC_STORAGE &&
                b.kind != KAL_SC_UNIFORM && b.kind != KAL_SC_STORAGE_BUFFER &&
                b.kind != KAL_SC_UNIFORM_TEXEL && b.kind != KAL_SC_STORAGE_TEXEL)
                std::abort();
            if (b.is3D > 1 || b.numeric > KAL_SC_UINT || b.layered > KAL_SC_LAYERS_CUBE_ARRAY)
                std::abort();
        }
    }
    if (kal_shader_core_push_bytes(words.data(), bytes) < -1)
        std::abort(); /* a size, 0 or -1 */
    std::vector<uint32_t> out(bytes / 4 + 1, 0xA5A5A5A5u);
    const int32_t r = kal_shader_core_retarget(words.data(), bytes, "main", out.data());
    if (r == KAL_SC_OK && std::memcmp(out.data(), words.data(), 20) != 0)
        std::abort(); /* the header never changes */
    if (out[bytes / 4] != 0xA5A5A5A5u)
        std::abort(); /* nothing written past the module */
    /* Renaming the sets: a module renamed has set 0 alone; one refused is
     * left as it was; nothing is written past the module. */
    std::vector<uint32_t> renamed(words.begin(), words.end());
    const int32_t highest = kal_shader_core_highest_set(words.data(), bytes);
    const int32_t f = kal_shader_core_flatten_sets(renamed.data(), bytes);
    if ((f == -1) != (highest == -1))
        std::abort();
    if (f == KAL_SC_OK && kal_shader_core_highest_set(renamed.data(), bytes) != 0)
        std::abort();
    if (f != KAL_SC_OK && renamed != words)
        std::abort();
    if (renamed.back() != words.back())
        std::abort(); /* the word after the module */
    /* Lowering subpass inputs writes within its room. */
    std::vector<uint32_t> lowered(bytes / 4 * 5 + 64 + 1, 0x5A5A5A5Au);
    const int32_t l = kal_shader_core_lower_subpass_inputs(words.data(), bytes, lowered.data(),
                                                           lowered.size() - 1);
    if (l > static_cast<int32_t>(lowered.size() - 1) || lowered.back() != 0x5A5A5A5Au)
        std::abort();
    /* The uses a function reaches: counts within the room given, and the
     * check's reason always ends within its buffer. */
    uint32_t used[4];
    if (kal_shader_core_used_bindings(words.data(), bytes, "main", used, 4) < -1)
        std::abort();
    if (kal_shader_core_reads_push(words.data(), bytes, "main") > 1 ||
        kal_shader_core_entry_named(words.data(), bytes, "main") > 1)
        std::abort();
    char why[64];
    std::memset(why, 0x7F, sizeof why);
    if (kal_shader_core_check(words.data(), bytes, "main", why, sizeof why) != KAL_SC_OK &&
        std::memchr(why, '\0', sizeof why) == nullptr)
        std::abort();
    /* Setting the view index, alike. */
    std::vector<uint32_t> viewed(bytes / 4 + 16 + 1, 0x5A5A5A5Au);
    const int32_t v =
        kal_shader_core_set_view_index(words.data(), bytes, 2, viewed.data(), viewed.size() - 1);
    if (v > static_cast<int32_t>(viewed.size() - 1) || viewed.back() != 0x5A5A5A5Au)
        std::abort();
    return 0;
}
