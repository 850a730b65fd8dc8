// HIDL graphics mapper 4.0 stand-in: one "default" service that answers the
// dataspace metadata of any buffer from a scripted blob.
#include <android/hardware/graphics/mapper/4.0/IMapper.h>
#include <gralloctypes/Gralloc4.h>

#include <mutex>

#include "tlm_mapper_testctl.h"

// Serves scripted metadata through the mapper interface. The test control functions write one
// process-wide state, and getService hands out Mapper objects that hold no data of their own but
// read that state at each get. A setter therefore also affects mappers handed out earlier. One
// mutex guards all the fields.
#define TLM_EXPORT __attribute__((visibility("default")))

namespace android {
namespace hardware {
namespace graphics {
namespace mapper {
namespace V4_0 {

namespace {

struct State {
    std::mutex lock;
    bool available = true;
    int32_t error = 0;
    hidl_vec<uint8_t> blob;
    int service_calls = 0;
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
State &S() {
    static State s;
    return s;
}

class Mapper : public IMapper {
  public:
    Return<void> get(void *buffer, const MetadataType &type, get_cb cb) override {
        hidl_vec<uint8_t> blob;
        Error err;
        {
            // The state is copied and the lock dropped before cb runs: the mutex is not recursive,
            // so a callback that used a test control would otherwise deadlock.
            std::lock_guard<std::mutex> g(S().lock);
            err = static_cast<Error>(S().error);
            blob = S().blob;
        }
        // A scripted error wins over a null buffer, which wins over an unsupported type. In each
        // case cb runs once, with an empty blob on error.
        if (err == Error::NONE && buffer == nullptr)
            err = Error::BAD_BUFFER;
        if (err == Error::NONE && (type.name != gralloc4::kStandardMetadataTypeName ||
                                   type.value != gralloc4::kDataspaceType))
            err = Error::UNSUPPORTED;
        cb(err, err == Error::NONE ? blob : hidl_vec<uint8_t>());
        return Return<void>();
    }
};

} // namespace

TLM_EXPORT sp<IMapper> IMapper::getService(const std::string &name, bool getStub) {
    (void)getStub;
    std::lock_guard<std::mutex> g(S().lock);
    // Lookups that find nothing are counted too.
    S().service_calls++;
    if (!S().available || name != "default")
        return sp<IMapper>();
    return sp<IMapper>(std::make_shared<Mapper>());
}

} // namespace V4_0
} // namespace mapper
} // namespace graphics
} // namespace hardware
} // namespace android

using android::hardware::graphics::mapper::V4_0::S;

extern "C" {

TLM_EXPORT void tlm_hidl_mapper_set_available(int available) {
    std::lock_guard<std::mutex> g(S().lock);
    S().available = available != 0;
}

TLM_EXPORT void tlm_hidl_mapper_set_error(int32_t err) {
    std::lock_guard<std::mutex> g(S().lock);
    S().error = err;
}

TLM_EXPORT void tlm_hidl_mapper_set_dataspace(int32_t ds) {
    android::hardware::hidl_vec<uint8_t> v;
    android::gralloc4::encodeDataspace(
        static_cast<android::hardware::graphics::common::V1_2::Dataspace>(ds), &v);
    std::lock_guard<std::mutex> g(S().lock);
    S().blob = v;
}

TLM_EXPORT void tlm_hidl_mapper_set_blob(const void *bytes, size_t len) {
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    std::lock_guard<std::mutex> g(S().lock);
    // A null pointer gives an empty blob whatever len says; get then reports no error and zero
    // bytes.
    S().blob.assign(b, b + (b != nullptr ? len : 0));
}

TLM_EXPORT int tlm_hidl_mapper_get_service_calls(void) {
    std::lock_guard<std::mutex> g(S().lock);
    return S().service_calls;
}

} // extern "C"
