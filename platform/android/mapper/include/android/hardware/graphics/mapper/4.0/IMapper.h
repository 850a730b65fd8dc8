// HIDL graphics mapper 4.0 stand-in: the service lookup and the metadata
// read, with the few HIDL and strong-pointer types they need.
#ifndef TLM_HIDL_MAPPER_4_0_IMAPPER_H
#define TLM_HIDL_MAPPER_4_0_IMAPPER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cutils/native_handle.h>

namespace android {

using status_t = int32_t;
enum : status_t { NO_ERROR = 0, BAD_VALUE = -22, NAME_NOT_FOUND = -2 };

// Strong reference to a shared object; empty means none.
template <typename T> class sp {
  public:
    sp() = default;
    sp(std::nullptr_t) {}
    explicit sp(std::shared_ptr<T> p) : p_(std::move(p)) {}
    T *get() const { return p_.get(); }
    T *operator->() const { return p_.get(); }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return p_ != nullptr; }
    bool operator==(const sp &o) const { return p_ == o.p_; }
    void clear() { p_.reset(); }
    long use_count() const { return p_.use_count(); }

  private:
    std::shared_ptr<T> p_;
};

namespace hardware {

template <typename T> class hidl_vec : public std::vector<T> {
  public:
    using std::vector<T>::vector;
};

class hidl_string : public std::string {
  public:
    using std::string::string;
    hidl_string(const std::string &s) : std::string(s) {}
};

// Transport result of a HIDL call.
template <typename T> class Return {
  public:
    Return() = default;
    static Return transportError() {
        Return r;
        r.ok_ = false;
        return r;
    }
    bool isOk() const { return ok_; }

  private:
    bool ok_ = true;
};

namespace graphics {
namespace common {
namespace V1_2 {
enum class Dataspace : int32_t {};
} // namespace V1_2
} // namespace common

namespace mapper {
namespace V4_0 {

enum class Error : int32_t {
    NONE = 0,
    BAD_DESCRIPTOR = 1,
    BAD_BUFFER = 2,
    BAD_VALUE = 3,
    NO_RESOURCES = 5,
    UNSUPPORTED = 7,
};

class IMapper {
  public:
    struct MetadataType {
        hidl_string name;
        int64_t value;
    };
    using get_cb = std::function<void(Error error, const hidl_vec<uint8_t> &metadata)>;

    virtual ~IMapper() = default;
    // The service instance `name`, or an empty reference when none is
    // registered. getStub is accepted and ignored.
    static sp<IMapper> getService(const std::string &name = "default", bool getStub = false);
    // Reads metadata `type` of `buffer` and hands it to `cb`.
    virtual Return<void> get(void *buffer, const MetadataType &type, get_cb cb) = 0;
};

} // namespace V4_0
} // namespace mapper
} // namespace graphics
} // namespace hardware
} // namespace android

#endif
