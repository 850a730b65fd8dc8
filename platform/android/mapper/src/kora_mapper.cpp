// The SoC's stable mapper library stand-in ("mapper.kora.so"): answers the
// dataspace metadata of any buffer from a scripted blob.
#include <android/hardware/graphics/mapper/IMapper.h>
#include <gralloctypes/Gralloc4.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "tlm_mapper_testctl.h"

// Hands out one static mapper whose metadata call answers from a scripted state.
// AIMapper_loadIMapper gives the caller the table, GetStandardMetadata reads the blob and the
// scripted result, and the tlm_kora_mapper_* functions set or inspect them. All of them share one
// mutex-guarded state, so a test sees the calls made through the table.
#define TLM_EXPORT __attribute__((visibility("default")))

namespace {

constexpr size_t kMaxBlob = 4096;

struct State {
    std::mutex lock;
    int32_t load_error = 0;
    std::vector<uint8_t> blob;
    // The absolute call count at which override_result applies, 0 for none. It is compared with
    // calls, so the two have to be reset together.
    int override_nth = 0;
    int32_t override_result = 0;
    int calls = 0;
    size_t last_size = 0;
};

State &S() {
    static State s;
    return s;
}

std::vector<uint8_t> Encode(int32_t ds) {
    android::hardware::hidl_vec<uint8_t> v;
    android::gralloc4::encodeDataspace(
        static_cast<android::hardware::graphics::common::V1_2::Dataspace>(ds), &v);
    return std::vector<uint8_t>(v.begin(), v.end());
}

int32_t GetStandardMetadata(buffer_handle_t buffer, int64_t type, void *out, size_t size) {
    State &s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.calls++;
    s.last_size = size;
    // The call is already counted here, so even a null buffer or an unsupported type gets the
    // scripted result. out is left untouched.
    if (s.override_nth != 0 && s.override_nth == s.calls)
        return s.override_result;
    if (buffer == nullptr)
        return -AIMAPPER_ERROR_BAD_BUFFER;
    if (type != AIMAPPER_STANDARD_METADATA_DATASPACE)
        return -AIMAPPER_ERROR_UNSUPPORTED;
    // Copies the whole blob or nothing, but the full size is returned either way. With a 30-byte
    // blob, a null out or a 10-byte buffer gets 30 back and no data, so the caller can retry with
    // enough room.
    if (out != nullptr && !s.blob.empty() && size >= s.blob.size())
        memcpy(out, s.blob.data(), s.blob.size());
    return static_cast<int32_t>(s.blob.size());
}

AIMapper g_mapper = {AIMAPPER_VERSION_5, {GetStandardMetadata}};

} // namespace

extern "C" {

TLM_EXPORT AIMapper_Error AIMapper_loadIMapper(AIMapper **out) {
    State &s = S();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.load_error != 0)
        return s.load_error;
    if (out == nullptr)
        return AIMAPPER_ERROR_BAD_VALUE;
    *out = &g_mapper;
    return AIMAPPER_ERROR_NONE;
}

TLM_EXPORT void tlm_kora_mapper_set_load_error(int32_t err) {
    std::lock_guard<std::mutex> g(S().lock);
    S().load_error = err;
}

TLM_EXPORT void tlm_kora_mapper_set_dataspace(int32_t ds) {
    std::lock_guard<std::mutex> g(S().lock);
    S().blob = Encode(ds);
}

TLM_EXPORT void tlm_kora_mapper_set_blob(const void *bytes, size_t len) {
    std::lock_guard<std::mutex> g(S().lock);
    // Longer input is cut to kMaxBlob bytes, not rejected.
    if (len > kMaxBlob)
        len = kMaxBlob;
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    S().blob.assign(b, b + (b != nullptr ? len : 0));
}

TLM_EXPORT void tlm_kora_mapper_set_result(int nth, int32_t result) {
    std::lock_guard<std::mutex> g(S().lock);
    // Counts from the calls made so far: after 2 calls, nth 1 stores 3 and hits the next call. As
    // calls only grows until a reset, the result is used once.
    S().override_nth = nth > 0 ? S().calls + nth : 0;
    S().override_result = result;
}

TLM_EXPORT int tlm_kora_mapper_calls(void) {
    std::lock_guard<std::mutex> g(S().lock);
    return S().calls;
}

TLM_EXPORT size_t tlm_kora_mapper_last_size(void) {
    std::lock_guard<std::mutex> g(S().lock);
    return S().last_size;
}

TLM_EXPORT void tlm_kora_mapper_reset(void) {
    std::lock_guard<std::mutex> g(S().lock);
    S().load_error = 0;
    // With an empty blob a valid dataspace call returns 0.
    S().blob.clear();
    S().override_nth = 0;
    S().override_result = 0;
    S().calls = 0;
    S().last_size = 0;
}

} // extern "C"
