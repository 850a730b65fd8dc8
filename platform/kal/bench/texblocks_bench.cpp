// Decoded texels per second of the simulated texture unit's block decoders
// on the fixtures' real-image blocks (platform/kal/tests/texblocks), side by
// side with the ASTC reference codec called directly (its own context, no
// lock), the independent decoder the ASTC path is judged against. ETC2 and
// EAC have no packaged decoder library to run in this binary (their judge,
// PVRTexToolCLI, is a program): their rates stand alone.
#include <benchmark/benchmark.h>

#include <astcenc.h>

#include <string>
#include <vector>

#include "sim/kal_sim_texblocks.h"
#include "texblock_fixture.h"

namespace {

texblocks::Fixture fixture(const std::string &name) {
    texblocks::Fixture f;
    texblocks::load(name, &f);
    return f;
}

void ours(benchmark::State &state, const std::string &name) {
    const texblocks::Fixture f = fixture(name);
    std::vector<uint8_t> out;
    /* The codec context of the block size is made on first use, once. */
    kal_sim::decodeBlockImage(f.format, f.blockWidth, f.blockHeight, f.srgb, f.blocks.data(),
                              f.blocks.size(), f.width, f.height, &out);
    for (auto _ : state) {
        if (!kal_sim::decodeBlockImage(f.format, f.blockWidth, f.blockHeight, f.srgb,
                                       f.blocks.data(), f.blocks.size(), f.width, f.height, &out)) {
            state.SkipWithError("the fixture is missing or does not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * f.width * f.height);
}

void astcenc(benchmark::State &state, const std::string &name) {
    const texblocks::Fixture f = fixture(name);
    astcenc_config config{};
    astcenc_context *context = nullptr;
    if (f.blocks.empty() ||
        astcenc_config_init(f.srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, f.blockWidth,
                            f.blockHeight, 1, ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY,
                            &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS) {
        state.SkipWithError("no ASTC context");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(f.width) * f.height * 4);
    void *slices[1] = {out.data()};
    astcenc_image image{f.width, f.height, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    for (auto _ : state) {
        astcenc_decompress_image(context, f.blocks.data(), f.blocks.size(), &image, &identity, 0);
        astcenc_decompress_reset(context);
        benchmark::DoNotOptimize(out.data());
    }
    astcenc_context_free(context);
    state.SetItemsProcessed(state.iterations() * f.width * f.height);
}

BENCHMARK_CAPTURE(ours, astc_4x4, std::string("astc_4x4_unorm_image"));
BENCHMARK_CAPTURE(astcenc, astc_4x4, std::string("astc_4x4_unorm_image"));
BENCHMARK_CAPTURE(ours, astc_8x8, std::string("astc_8x8_unorm_built"));
BENCHMARK_CAPTURE(astcenc, astc_8x8, std::string("astc_8x8_unorm_built"));
BENCHMARK_CAPTURE(ours, astc_12x12_srgb, std::string("astc_12x12_srgb_image"));
BENCHMARK_CAPTURE(astcenc, astc_12x12_srgb, std::string("astc_12x12_srgb_image"));
BENCHMARK_CAPTURE(ours, etc2_rgb8, std::string("etc2_rgb8_image"));
BENCHMARK_CAPTURE(ours, etc2_rgba8, std::string("etc2_rgba8_image"));
BENCHMARK_CAPTURE(ours, eac_r11g11, std::string("eac_r11g11_image"));

} // namespace

BENCHMARK_MAIN();
