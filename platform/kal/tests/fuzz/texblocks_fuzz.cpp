// The simulated texture unit's block decoders on any bytes: the first byte
// picks the format (and, for ASTC, the block size and profile), the next
// 8 or 16 bytes are one block, held in a buffer of exactly its size (a
// read outside it is caught); any bytes after it are decoded as an image of
// 2 x 2 blocks, cropped to an odd size. Never a crash, never a read past
// the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/kal_sim_texblocks.h"

namespace {

constexpr uint32_t kAstcSizes[][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                      {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                      {10, 8}, {10, 10}, {12, 10}, {12, 12}};
constexpr uint32_t kFormats = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const auto format = static_cast<kal_sim::BlockFormat>(data[0] % kFormats);
    const auto &astc = kAstcSizes[(data[0] / kFormats) % 14];
    const bool srgb = (data[0] & 0x80) != 0;
    const bool isAstc = format == kal_sim::BlockFormat::Astc;
    const uint32_t bw = isAstc ? astc[0] : 4, bh = isAstc ? astc[1] : 4;
    const uint32_t block = kal_sim::blockBytes(format);
    ++data;
    --size;
    if (size < block)
        return 0;
    std::unique_ptr<uint8_t[]> one(new uint8_t[block]);
    std::memcpy(one.get(), data, block);
    std::vector<uint8_t> out;
    kal_sim::decodeBlockImage(format, bw, bh, srgb, one.get(), block, bw, bh, &out);
    if (!isAstc) {
        uint8_t texels[16 * 4];
        kal_sim::decodeEtcBlock(format, one.get(), texels);
    }
    data += block;
    size -= block;
    /* The rest: an image of up to 2 x 2 blocks, of exactly the bytes left
     * (too few are refused). */
    if (size > 0) {
        std::unique_ptr<uint8_t[]> rest(new uint8_t[size]);
        std::memcpy(rest.get(), data, size);
        kal_sim::decodeBlockImage(format, bw, bh, srgb, rest.get(), size, 2 * bw - 1, 2 * bh - 1,
                                  &out);
    }
    return 0;
}
