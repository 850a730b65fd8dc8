// C++ utilities over the binder NDK stand-in: holders of binders, statuses
// and parcels, and the bases of binder interfaces, their local (Bn) and
// remote (Bp) sides.
#ifndef TLM_ANDROID_BINDER_INTERFACE_UTILS_H
#define TLM_ANDROID_BINDER_INTERFACE_UTILS_H

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <memory>
#include <mutex>
#include <utility>

namespace ndk {

// One strong reference to a binder (or none).
class SpAIBinder {
  public:
    SpAIBinder() = default;
    // Takes over one strong reference the caller holds.
    explicit SpAIBinder(AIBinder *binder) : binder_(binder) {}
    SpAIBinder(const SpAIBinder &other) : binder_(other.binder_) { AIBinder_incStrong(binder_); }
    SpAIBinder(SpAIBinder &&other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    SpAIBinder &operator=(SpAIBinder other) {
        std::swap(binder_, other.binder_);
        return *this;
    }
    ~SpAIBinder() { AIBinder_decStrong(binder_); }
    AIBinder *get() const { return binder_; }
    AIBinder *release() { return std::exchange(binder_, nullptr); }
    void set(AIBinder *binder) { SpAIBinder(binder).swap(*this); }
    void swap(SpAIBinder &other) { std::swap(binder_, other.binder_); }
    bool operator==(const SpAIBinder &other) const { return binder_ == other.binder_; }

  private:
    AIBinder *binder_ = nullptr;
};

// Owns one status object; an empty holder reads as OK.
class ScopedAStatus {
  public:
    ScopedAStatus() = default;
    explicit ScopedAStatus(AStatus *status) : status_(status) {}
    ScopedAStatus(ScopedAStatus &&other) noexcept
        : status_(std::exchange(other.status_, nullptr)) {}
    ScopedAStatus &operator=(ScopedAStatus &&other) noexcept {
        std::swap(status_, other.status_);
        return *this;
    }
    ScopedAStatus(const ScopedAStatus &) = delete;
    ScopedAStatus &operator=(const ScopedAStatus &) = delete;
    ~ScopedAStatus() { AStatus_delete(status_); }

    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromStatus(binder_status_t status) {
        return ScopedAStatus(AStatus_fromStatus(status));
    }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t error) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(error));
    }

    bool isOk() const { return !status_ || AStatus_isOk(status_); }
    binder_status_t getStatus() const { return status_ ? AStatus_getStatus(status_) : STATUS_OK; }
    binder_exception_t getExceptionCode() const {
        return status_ ? AStatus_getExceptionCode(status_) : EX_NONE;
    }
    int32_t getServiceSpecificError() const {
        return status_ ? AStatus_getServiceSpecificError(status_) : 0;
    }
    const AStatus *get() const { return status_; }
    AStatus **getR() {
        AStatus_delete(status_);
        status_ = nullptr;
        return &status_;
    }

  private:
    AStatus *status_ = nullptr;
};

// Owns one parcel.
class ScopedAParcel {
  public:
    ScopedAParcel() = default;
    explicit ScopedAParcel(AParcel *parcel) : parcel_(parcel) {}
    ScopedAParcel(ScopedAParcel &&other) noexcept
        : parcel_(std::exchange(other.parcel_, nullptr)) {}
    ScopedAParcel(const ScopedAParcel &) = delete;
    ScopedAParcel &operator=(const ScopedAParcel &) = delete;
    ~ScopedAParcel() { AParcel_delete(parcel_); }
    AParcel *get() const { return parcel_; }
    AParcel *release() { return std::exchange(parcel_, nullptr); }
    // Drops the parcel held and returns the slot for a new one.
    AParcel **getR() {
        AParcel_delete(parcel_);
        parcel_ = nullptr;
        return &parcel_;
    }

  private:
    AParcel *parcel_ = nullptr;
};

// Base of reference-counted objects made with make<T>().
class SharedRefBase : public std::enable_shared_from_this<SharedRefBase> {
  public:
    virtual ~SharedRefBase() = default;
    template <class T> std::shared_ptr<T> ref() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T, class... Args> static std::shared_ptr<T> make(Args &&...args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }
};

// Base of binder interfaces.
class ICInterface : public SharedRefBase {
  public:
    // The binder of this object (created on first use for a local one).
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char ** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char ** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // A binder class whose local binders hold a strong reference to the
    // interface object they were made for (AIBinder_new(clazz, object)).
    static AIBinder_Class *defineClass(const char *descriptor,
                                       AIBinder_Class_onTransact onTransact) {
        AIBinder_Class *clazz =
            AIBinder_Class_define(descriptor, Data::onCreate, Data::onDestroy, onTransact);
        if (clazz) {
            AIBinder_Class_setOnDump(clazz, Data::onDump);
            AIBinder_Class_setHandleShellCommand(clazz, Data::onShell);
        }
        return clazz;
    }
    // The interface object behind a local binder of such a class.
    static std::shared_ptr<ICInterface> getInterface(AIBinder *binder) {
        auto *data = binder ? static_cast<Data *>(AIBinder_getUserData(binder)) : nullptr;
        return data ? data->interface : nullptr;
    }

  private:
    struct Data {
        std::shared_ptr<ICInterface> interface;
        static void *onCreate(void *args) {
            return new Data{static_cast<ICInterface *>(args)->ref<ICInterface>()};
        }
        static void onDestroy(void *data) { delete static_cast<Data *>(data); }
        static binder_status_t onDump(AIBinder *binder, int fd, const char **args, uint32_t n) {
            std::shared_ptr<ICInterface> i = getInterface(binder);
            return i ? i->dump(fd, args, n) : STATUS_DEAD_OBJECT;
        }
        static binder_status_t onShell(AIBinder *binder, int in, int out, int err,
                                       const char **argv, uint32_t argc) {
            std::shared_ptr<ICInterface> i = getInterface(binder);
            return i ? i->handleShellCommand(in, out, err, argv, argc) : STATUS_DEAD_OBJECT;
        }
    };
};

// The local side of an interface: its binder is made by createBinder on
// first use and kept only weakly, so the object and its binder do not keep
// each other alive.
template <class INTERFACE> class BnCInterface : public INTERFACE {
  public:
    ~BnCInterface() override { AIBinder_Weak_delete(weak_); }
    SpAIBinder asBinder() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (weak_) {
            if (AIBinder *binder = AIBinder_Weak_promote(weak_))
                return SpAIBinder(binder);
            AIBinder_Weak_delete(weak_);
            weak_ = nullptr;
        }
        SpAIBinder binder = createBinder();
        weak_ = AIBinder_Weak_new(binder.get());
        return binder;
    }
    bool isRemote() override { return false; }

  protected:
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex mutex_;
    AIBinder_Weak *weak_ = nullptr;
};

// The remote side of an interface: holds the binder it calls.
template <class INTERFACE> class BpCInterface : public INTERFACE {
  public:
    explicit BpCInterface(const SpAIBinder &binder) : binder_(binder) {}
    SpAIBinder asBinder() override { return binder_; }
    bool isRemote() override { return AIBinder_isRemote(binder_.get()); }

  private:
    SpAIBinder binder_;
};

} // namespace ndk

#endif
