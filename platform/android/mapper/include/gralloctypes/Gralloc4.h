// Standard metadata encoding stand-in (gralloctypes): the dataspace as the
// mappers encode it: u64 name length, the name of the standard metadata
// type family, u64 type value, then the i32 value, all little-endian.
#ifndef TLM_GRALLOCTYPES_GRALLOC4_H
#define TLM_GRALLOCTYPES_GRALLOC4_H

#include <cstdint>

#include <android/hardware/graphics/mapper/4.0/IMapper.h>

namespace android {
namespace gralloc4 {

// Name of the standard metadata type family.
constexpr const char *kStandardMetadataTypeName =
    "android.hardware.graphics.common.StandardMetadataType";
constexpr int64_t kDataspaceType = 17;

// NO_ERROR, or BAD_VALUE when the input is not an encoded dataspace.
status_t decodeDataspace(const hardware::hidl_vec<uint8_t> &input,
                         hardware::graphics::common::V1_2::Dataspace *output);
status_t encodeDataspace(hardware::graphics::common::V1_2::Dataspace input,
                         hardware::hidl_vec<uint8_t> *output);

} // namespace gralloc4
} // namespace android

#endif
