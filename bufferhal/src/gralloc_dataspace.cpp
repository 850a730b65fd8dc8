// Dataspace of a buffer, read through the platform's graphics mapper: the
// SoC's stable mapper library when it loads, else the HIDL mapper 4.0.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include <android/hardware/graphics/mapper/4.0/IMapper.h>
#include <android/hardware/graphics/mapper/IMapper.h>
#include <gralloctypes/Gralloc4.h>
#include <vndksupport/linker.h>

#include "gralloc_dataspace.h"
#include "gralloc_talmora.h"
#include "gralloc_trace.h"
#include "tlm_export.h"

using android::sp;
using android::hardware::hidl_vec;
using android::hardware::graphics::mapper::V4_0::Error;
using android::hardware::graphics::mapper::V4_0::IMapper;
using Dataspace = android::hardware::graphics::common::V1_2::Dataspace;

namespace {

constexpr const char *kMapperLibrary = "mapper.kora.so";
// Bytes of metadata read without a heap buffer.
constexpr size_t kInlineMetadata = 128;
// Standard / range fields of a dataspace and the range assumed without one.
constexpr int32_t kStandardMask = 0x3F0000;
// Both masks leave their fields in place, unshifted: the standard comes out in bits 16 to 21 and
// the range in bits 27 to 29, as they stand in the dataspace.
constexpr int32_t kRangeMask = 0x38000000;
constexpr int32_t kRangeLimited = 0x10000000;

// The function-local static runs the load once, even with several threads calling. A failure is
// kept as well, so a null result is never retried, and the library is never closed, which keeps
// pointers into it valid.
void *LoadIMapperLibrary() {
    static void *const so = [] {
        // The sphal linker namespace is where vendor libraries can be found from a system process.
        // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
        void *lib = android_load_sphal_library(kMapperLibrary, RTLD_NOW);
        if (lib == nullptr) {
            GT_SCOPE(s);
            GT_ERROR(s, "Failed to load %s", kMapperLibrary);
        }
        return lib;
    }();
    return so;
}

// Decodes the standard metadata encoding of a dataspace: u64 name length
// (53), the type family name, u64 type 17, then an i32.
bool DecodeStandardDataspace(const uint8_t *p, size_t n, int32_t *out) {
    hidl_vec<uint8_t> v(p, p + n);
    Dataspace ds;
    if (android::gralloc4::decodeDataspace(v, &ds) != android::NO_ERROR)
        return false;
    *out = static_cast<int32_t>(ds);
    return true;
}

// Asks twice: the first call passes no buffer and gets the size back, the second fills a buffer of
// at least that size. Negative returns are negated AIMapper errors.
int ReadWithStableMapper(AIMapper *mapper, buffer_handle_t handle, int32_t *out) {
    GT_SCOPE(s);
    int32_t n =
        mapper->v5.getStandardMetadata(handle, AIMAPPER_STANDARD_METADATA_DATASPACE, nullptr, 0);
    if (n < 0) {
        if (n != -AIMAPPER_ERROR_UNSUPPORTED)
            GT_WARN(s, "Unexpected error %d from valid getStandardMetadata call", -n);
        return -22;
    }
    uint8_t inline_buf[kInlineMetadata];
    std::vector<uint8_t> heap;
    uint8_t *buf = inline_buf;
    size_t size = sizeof(inline_buf);
    // A size of 128 still fits the stack buffer; 129 moves to the heap. The vector must outlive
    // buf, which points into it.
    if (static_cast<size_t>(n) > size) {
        heap.resize(static_cast<size_t>(n));
        buf = heap.data();
        size = heap.size();
    }
    int32_t m =
        mapper->v5.getStandardMetadata(handle, AIMAPPER_STANDARD_METADATA_DATASPACE, buf, size);
    // The second call reports its own size. One larger than the buffer means the data did not fit,
    // so it must not be decoded.
    if (m < 0 || static_cast<size_t>(m) > size) {
        GT_WARN(s, "getStandardMetadata failed, received %d with buffer size %zd", m,
                static_cast<ssize_t>(size));
        return -22;
    }
    return DecodeStandardDataspace(buf, static_cast<size_t>(m), out) ? 0 : -22;
}

int ReadWithHidlMapper(buffer_handle_t handle, int32_t *out) {
    GT_SCOPE(s);
    sp<IMapper> mapper = GetHidlMapper();
    if (mapper == nullptr) {
        GT_ERROR(s, "Not find any AIDL/HIDL version mapper.");
        return -22;
    }
    if (handle == nullptr) {
        GT_ERROR(s, "Fail to get_metadata. Invalid handle.");
        GT_ERROR(s, "Fail to get_buffer_dataspace. Failed to get metadata.");
        return -22;
    }
    IMapper::MetadataType type{android::gralloc4::kStandardMetadataTypeName,
                               android::gralloc4::kDataspaceType};
    bool ok = false;
    int32_t value = 0;
    // The callback runs before get returns, so capturing the locals by reference is sound.
    auto ret = mapper->get(
        const_cast<native_handle_t *>(handle), type, [&](Error err, const hidl_vec<uint8_t> &blob) {
            Dataspace ds;
            if (err == Error::NONE &&
                android::gralloc4::decodeDataspace(blob, &ds) == android::NO_ERROR) {
                value = static_cast<int32_t>(ds);
                ok = true;
            }
        });
    // A transport failure can leave the callback uncalled, with ok still false. Checking isOk also
    // matters in itself, since HIDL aborts the process when a failed Return is destroyed
    // unchecked.
    if (!ret.isOk() || !ok) {
        GT_ERROR(s, "Fail to get_buffer_dataspace. Failed to get metadata.");
        return -22;
    }
    *out = value;
    return 0;
}

} // namespace

TLM_EXPORT AIMapper *GetMapper() {
    static AIMapper *const mapper = []() -> AIMapper * {
        void *so = LoadIMapperLibrary();
        if (so == nullptr)
            return nullptr;
        // Without this entry point the result is null, as if the library had not loaded.
        auto load = reinterpret_cast<AIMapper_loadIMapperFn>(dlsym(so, "AIMapper_loadIMapper"));
        if (load == nullptr)
            return nullptr;
        AIMapper *out = nullptr;
        AIMapper_Error err = load(&out);
        if (err != AIMAPPER_ERROR_NONE) {
            GT_SCOPE(s);
            GT_ERROR(s, "AIMapper_loadIMapper failed %d", err);
            return nullptr;
        }
        return out;
    }();
    return mapper;
}

TLM_EXPORT sp<IMapper> GetHidlMapper() {
    // Kept for the process's lifetime; released at exit.
    static const sp<IMapper> mapper = IMapper::getService("default", false);
    return mapper;
}

// The mapper is chosen once per process: if the stable one loaded, its failure is returned and
// HIDL is not tried.
extern "C" TLM_EXPORT int get_dataspace(buffer_handle_t handle, int32_t *dataspace) {
    if (dataspace == nullptr)
        return -22;
    AIMapper *mapper = GetMapper();
    return mapper != nullptr ? ReadWithStableMapper(mapper, handle, dataspace)
                             : ReadWithHidlMapper(handle, dataspace);
}

// Failures are not reported to the caller and leave both outputs unwritten, so set them
// beforehand.
extern "C" TLM_EXPORT void gralloc_get_buffer_dataspace(buffer_handle_t handle, int32_t *standard,
                                                        int32_t *range) {
    GT_SCOPE(s);
    if (standard == nullptr) {
        GT_ERROR(s, "Fail to get_buffer_dataspace. Invalid standard.");
        return;
    }
    if (range == nullptr) {
        GT_ERROR(s, "Fail to get_buffer_dataspace. Invalid range.");
        return;
    }
    // For example, 0x08C20000 gives standard 0x20000 and range 0x08000000. A value with neither
    // field, such as 0x101, is passed whole as the standard, with the limited range 0x10000000.
    int32_t ds = 0;
    if (get_dataspace(handle, &ds) != 0)
        return;
    *standard = (ds & kStandardMask) != 0 ? (ds & kStandardMask) : ds;
    *range = (ds & kRangeMask) != 0 ? (ds & kRangeMask) : kRangeLimited;
}
