// Standard metadata encoding stand-in: see gralloctypes/Gralloc4.h.
#include "gralloctypes/Gralloc4.h"

#include <cstring>

// Turns a dataspace value into a metadata blob and back. A blob holds the length of the type name
// in 8 bytes, the name, the type value in 8 bytes, then the dataspace in 4 bytes, with every
// number stored low byte first. Encoder and decoder walk these fields in the same order, so a
// layout change has to be made in both.
#define TLM_EXPORT __attribute__((visibility("default")))

namespace android {
namespace gralloc4 {

namespace {

// Appends the low byte first: 0x0102 becomes 02 01 and six zero bytes.
void PutU64(hardware::hidl_vec<uint8_t> *out, uint64_t v) {
    for (int i = 0; i < 8; i++)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Needs *pos to be at most in.size(), or the unsigned subtraction wraps. On short input both *pos
// and *v keep their values.
bool GetU64(const hardware::hidl_vec<uint8_t> &in, size_t *pos, uint64_t *v) {
    if (in.size() - *pos < 8)
        return false;
    *v = 0;
    for (int i = 0; i < 8; i++)
        *v |= static_cast<uint64_t>(in[*pos + i]) << (8 * i);
    *pos += 8;
    return true;
}

} // namespace

TLM_EXPORT status_t encodeDataspace(hardware::graphics::common::V1_2::Dataspace input,
                                    hardware::hidl_vec<uint8_t> *output) {
    if (output == nullptr)
        return BAD_VALUE;
    // Everything below appends, so old content has to go first.
    output->clear();
    const size_t name_len = strlen(kStandardMetadataTypeName);
    PutU64(output, name_len);
    output->insert(output->end(), kStandardMetadataTypeName, kStandardMetadataTypeName + name_len);
    PutU64(output, static_cast<uint64_t>(kDataspaceType));
    const uint32_t v = static_cast<uint32_t>(input);
    for (int i = 0; i < 4; i++)
        output->push_back(static_cast<uint8_t>(v >> (8 * i)));
    return NO_ERROR;
}

TLM_EXPORT status_t decodeDataspace(const hardware::hidl_vec<uint8_t> &input,
                                    hardware::graphics::common::V1_2::Dataspace *output) {
    if (output == nullptr)
        return BAD_VALUE;
    size_t pos = 0;
    uint64_t name_len = 0, type = 0;
    const size_t want = strlen(kStandardMetadataTypeName);
    // The remaining size is checked before memcmp, which keeps the comparison inside the input.
    if (!GetU64(input, &pos, &name_len) || name_len != want || input.size() - pos < want ||
        memcmp(input.data() + pos, kStandardMetadataTypeName, want) != 0)
        return BAD_VALUE;
    pos += want;
    // Bytes after the 4 value bytes are ignored.
    if (!GetU64(input, &pos, &type) || type != static_cast<uint64_t>(kDataspaceType) ||
        input.size() - pos < 4)
        return BAD_VALUE;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(input[pos + i]) << (8 * i);
    *output = static_cast<hardware::graphics::common::V1_2::Dataspace>(static_cast<int32_t>(v));
    return NO_ERROR;
}

} // namespace gralloc4
} // namespace android
