// libFuzzer target over the stub's dispatcher: the first byte picks the
// transaction code, the rest follows a valid interface token as request
// data. The implementation checks that it is only ever called with whole
// arguments (every string a valid text, every parcelable read in full).
#include <cstddef>
#include <cstdint>

#include "../echo_service.h"

namespace {

const uint32_t kCodes[] = {1, 2, 3, 4, 5, 6, 0xfffffe, 0xffffff, 7, 0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static auto service = ndk::SharedRefBase::make<test::EchoService>();
    static ndk::SpAIBinder binder = service->asBinder();
    AParcel *in = nullptr;
    if (AIBinder_prepareTransaction(binder.get(), &in) != STATUS_OK)
        __builtin_trap();
    AParcel *raw = AParcel_create();
    for (size_t i = 1; i + 4 <= size; i += 4) {
        int32_t word;
        __builtin_memcpy(&word, data + i, 4);
        AParcel_writeInt32(raw, word);
    }
    AParcel_appendFrom(raw, in, 0, AParcel_getDataSize(raw));
    AParcel_delete(raw);
    AParcel *out = nullptr;
    AIBinder_transact(binder.get(), kCodes[data[0] % 10], &in, &out, 0);
    AParcel_delete(out);
    return 0;
}
