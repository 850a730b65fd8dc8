// The compression interface: binder class, stub dispatcher, proxy calls and
// the default implementation.
#include <aidl/zev/dude/platform/BnCompression.h>
#include <aidl/zev/dude/platform/BpCompression.h>

#include <cstring>
#include <mutex>

#include "parcel_io.h"

namespace aidl::zev::dude::platform {

using ndk::ScopedAStatus;
using ndk::SpAIBinder;

// Constant-initialized, so it is already set when the initializer of g_class hands it to
// defineClass during library load. fromBinder compares remote descriptors against this same text.
const char *ICompression::descriptor = "zev.dude.platform.ICompression";
// The stub sends this to remote callers straight from onTransact, and
// BnCompression::getInterfaceHash returns it to local ones, so both see one value.
const std::string ICompression::hash = "5e3a48152a7a645a514771744208499807dbef84";

namespace {

// The implementation a stub call reaches, held strongly for the call.
std::shared_ptr<ICompression> implementation(AIBinder *binder) {
    // The cast is unchecked. It holds only for local binders of g_class, because
    // BnCompression::createBinder is what attaches the object to them; callers must establish that
    // first.
    return std::static_pointer_cast<ICompression>(ndk::ICInterface::getInterface(binder));
}

// Reads the arguments, calls the method, writes the status header and,
// when the status is OK, the result.
template <class Result, class Call, class... Args>
binder_status_t serve(const AParcel *in, AParcel *out, Call call, Args... args) {
    // The by-value args double as storage: each arrives default-constructed, is overwritten here
    // in declaration order, and is then passed on to the method. That order has to equal the order
    // in which the proxy hands its arguments to call().
    binder_status_t s = io::readAll(in, &args...);
    if (s != STATUS_OK)
        return s; // nothing of the request reaches the implementation
    // Value-initialized, so a method that returns OK without touching its result sends zero, false
    // or an empty container.
    Result result{};
    ScopedAStatus status = call(args..., &result);
    // A refusal by the method is not a transaction failure. Its status goes into the header, no
    // result follows, and STATUS_OK is returned; the proxy stops reading at the same point.
    if ((s = AParcel_writeStatusHeader(
             out, status.get() ? status.get() : ScopedAStatus::ok().get())) != STATUS_OK ||
        !status.isOk())
        return s;
    return io::write(out, result);
}

// Entry point for incoming transactions on binders of g_class. Codes with arguments go through
// serve(), whose Result type is named explicitly and whose trailing empty values fix the types and
// order of the arguments to read.
binder_status_t onTransact(AIBinder *binder, transaction_code_t code, const AParcel *in,
                           AParcel *out) {
    std::shared_ptr<ICompression> impl = implementation(binder);
    if (!impl)
        return STATUS_DEAD_OBJECT;
    // The reference is valid because impl stays in scope until the selected method has returned
    // and its reply has been written.
    ICompression &i = *impl;
    switch (code) {
    case ICompression::TRANSACTION_getVulkanParams:
        // The seven placeholders mirror the seven arguments BpCompression::getVulkanParams sends.
        // Swapping two of different types would make the parcel be read out of step; swapping
        // meaning between two int32 values would go unnoticed by the compiler.
        return serve<VulkanControlParams>(
            in, out,
            [&](int32_t a, std::string b, VulkanAppInfo c, int32_t d, VulkanScenario e, int32_t f,
                int32_t g,
                VulkanControlParams *r) { return i.getVulkanParams(a, b, c, d, e, f, g, r); },
            int32_t{}, std::string{}, VulkanAppInfo{}, int32_t{}, VulkanScenario{}, int32_t{},
            int32_t{});
    case ICompression::TRANSACTION_getGlesTextureRate:
        // The enumeration crosses as a plain int32 and is not range-checked on either side, so
        // callers can receive values without a named enumerator.
        return serve<EglCompressionRate>(
            in, out,
            [&](int32_t a, std::string b, GlesTextureParams c, EglCompressionRate *r) {
                return i.getGlesTextureRate(a, b, c, r);
            },
            int32_t{}, std::string{}, GlesTextureParams{});
    case ICompression::TRANSACTION_getEglSurfaceRate:
        return serve<EglPlaneCompressionRates>(
            in, out,
            [&](int32_t a, std::string b, EglFormatConfig c, EglPlaneCompressionRates *r) {
                return i.getEglSurfaceRate(a, b, c, r);
            },
            int32_t{}, std::string{}, EglFormatConfig{});
    case ICompression::TRANSACTION_allowEglImageFxrc:
        return serve<bool>(
            in, out,
            [&](int32_t a, std::string b, bool *r) { return i.allowEglImageFxrc(a, b, r); },
            int32_t{}, std::string{});
    case ICompression::TRANSACTION_useCompressionGles:
        return serve<bool>(
            in, out,
            [&](int32_t a, std::string b, bool *r) { return i.useCompressionGles(a, b, r); },
            int32_t{}, std::string{});
    case ICompression::TRANSACTION_useCompressionVulkan:
        return serve<bool>(
            in, out,
            [&](int32_t a, std::string b, bool *r) { return i.useCompressionVulkan(a, b, r); },
            int32_t{}, std::string{});
    // Answered from the constant rather than through the implementation, so a subclass overriding
    // getInterfaceHash changes only what local callers see. The version below works the same way.
    case ICompression::TRANSACTION_getInterfaceHash: {
        binder_status_t s = AParcel_writeStatusHeader(out, ScopedAStatus::ok().get());
        return s != STATUS_OK ? s : io::write(out, ICompression::hash);
    }
    case ICompression::TRANSACTION_getInterfaceVersion: {
        binder_status_t s = AParcel_writeStatusHeader(out, ScopedAStatus::ok().get());
        return s != STATUS_OK ? s : io::write(out, ICompression::version);
    }
    // This status is what makes a proxy's call() turn to its default implementation, so codes not
    // handled here must not return another error.
    default:
        return STATUS_UNKNOWN_TRANSACTION;
    }
}

// Indexed by transaction code minus FIRST_CALL_TRANSACTION: index 2, getEglSurfaceRate, belongs to
// FIRST_CALL_TRANSACTION + 2. A new method must be added at the matching position. The class keeps
// using the array, which therefore needs static storage.
const char *const kFunctionNames[] = {
    "getVulkanParams",   "getGlesTextureRate", "getEglSurfaceRate",
    "allowEglImageFxrc", "useCompressionGles", "useCompressionVulkan",
};

AIBinder_Class *defineClass() {
    AIBinder_Class *clazz = ndk::ICInterface::defineClass(ICompression::descriptor, onTransact);
    // The length must equal the number of entries in kFunctionNames. The hash and version codes
    // lie far outside this range and get no name.
    AIBinder_Class_setTransactionCodeToFunctionNameMap(
        clazz, const_cast<const char **>(kFunctionNames), 6);
    return clazz;
}

// Defined when the library loads.
AIBinder_Class *const g_class = defineClass();

// The default implementation: replaced and read under a lock, so that a
// proxy call racing with setDefaultImpl sees the old or the new one whole.
std::mutex g_default_mutex;
// Shared by all proxies in the process, empty until setDefaultImpl succeeds, and accessed only
// with g_default_mutex held.
std::shared_ptr<ICompression> g_default_impl;

// Returns a copy taken under the lock. The caller then runs the implementation without holding the
// mutex, and the object survives even if it is replaced meanwhile.
std::shared_ptr<ICompression> defaultImpl() {
    std::lock_guard<std::mutex> lock(g_default_mutex);
    return g_default_impl;
}

// One proxy call: the arguments, the transaction, then the status header
// and the result. A remote that does not know the code is answered by the
// default implementation when one is set.
template <class Result, class Fallback, class... Args>
ScopedAStatus call(const SpAIBinder &binder, uint32_t code, Result *result, Fallback fallback,
                   const Args &...args) {
    // Owns the request until release() below, so the early return after a failed prepare or write
    // still frees it.
    ndk::ScopedAParcel in;
    binder_status_t s = AIBinder_prepareTransaction(binder.get(), in.getR());
    if (s == STATUS_OK)
        s = io::writeAll(in.get(), args...);
    if (s != STATUS_OK)
        return ScopedAStatus::fromStatus(s);
    AParcel *request = in.release(); // the transaction takes it
    ndk::ScopedAParcel out;
    s = AIBinder_transact(binder.get(), code, &request, out.getR(),
                          ICompression::kTransactionFlags);
    // Only an unknown code reaches the fallback; a dead remote or any other transport error goes
    // to the caller. With no default set, control falls through and the unknown-transaction status
    // is returned.
    if (s == STATUS_UNKNOWN_TRANSACTION) {
        if (std::shared_ptr<ICompression> impl = defaultImpl())
            return fallback(*impl);
    }
    if (s != STATUS_OK)
        return ScopedAStatus::fromStatus(s);
    ScopedAStatus status;
    // Two layers of failure are kept apart: s reports that the reply could not be read, while
    // status holds what the service itself answered.
    s = AParcel_readStatusHeader(out.get(), status.getR());
    if (s != STATUS_OK)
        return ScopedAStatus::fromStatus(s);
    if (!status.isOk())
        return status;
    // Decoded into a local first, so a truncated or malformed reply leaves the caller's *result as
    // it was.
    Result value{};
    s = io::read(out.get(), &value);
    if (s != STATUS_OK)
        return ScopedAStatus::fromStatus(s);
    *result = std::move(value);
    return status;
}

} // namespace

ICompression::~ICompression() = default;

AIBinder_Class *ICompression::binderClass() {
    return g_class;
}

std::shared_ptr<ICompression> ICompression::fromBinder(const SpAIBinder &binder) {
    if (!binder.get())
        return nullptr;
    // Association succeeds when the binder has this class or can take it, which requires a
    // matching descriptor. Only then may a local binder be unwrapped by implementation().
    if (AIBinder_associateClass(binder.get(), g_class)) {
        if (!AIBinder_isRemote(binder.get()))
            return implementation(binder.get());
        return SharedRefBase::make<BpCompression>(binder);
    }
    // A binder can carry the same descriptor yet belong to a different class object, for example
    // when another library in the process defines the interface too. Its user data is not ours to
    // cast, so it is reached through a proxy even if local.
    if (std::strcmp(AIBinder_getDescriptor(binder.get()), descriptor) == 0)
        return SharedRefBase::make<BpCompression>(binder);
    return nullptr;
}

binder_status_t ICompression::writeToParcel(AParcel *parcel,
                                            const std::shared_ptr<ICompression> &instance) {
    // An empty instance is written as a null binder, and so is an ICompressionDefault, whose
    // asBinder() is empty. The temporary SpAIBinder lives until the write has finished, which
    // keeps the raw pointer valid.
    return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t ICompression::readFromParcel(const AParcel *parcel,
                                             std::shared_ptr<ICompression> *instance) {
    // The read yields a strong reference that SpAIBinder adopts, so it is released even when
    // fromBinder rejects the binder. In that case STATUS_OK is still returned with *instance
    // empty, and callers must check the pointer.
    AIBinder *raw = nullptr;
    binder_status_t s = AParcel_readStrongBinder(parcel, &raw);
    if (s != STATUS_OK)
        return s;
    *instance = fromBinder(SpAIBinder(raw));
    return STATUS_OK;
}

// Since null is refused, a default can be replaced but not removed once set.
bool ICompression::setDefaultImpl(const std::shared_ptr<ICompression> &impl) {
    if (!impl)
        return false;
    std::lock_guard<std::mutex> lock(g_default_mutex);
    g_default_impl = impl;
    return true;
}

const std::shared_ptr<ICompression> &ICompression::getDefaultImpl() {
    // A copy per thread, so that the reference stays valid while the default
    // is replaced.
    thread_local std::shared_ptr<ICompression> copy;
    // Each call refreshes this thread's copy, so a reference obtained earlier on the same thread
    // changes with it. The copy also keeps a replaced implementation alive until the thread calls
    // again or ends.
    copy = defaultImpl();
    return copy;
}

// --- default implementation ----------------------------------------------------

namespace {
// The same status an unsupported code gives, so installing an ICompressionDefault leaves the
// outcome of the six compression calls unchanged.
ScopedAStatus unknown() {
    return ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}
} // namespace

ScopedAStatus ICompressionDefault::getVulkanParams(int32_t, const std::string &,
                                                   const VulkanAppInfo &, int32_t, VulkanScenario,
                                                   int32_t, int32_t, VulkanControlParams *) {
    return unknown();
}
ScopedAStatus ICompressionDefault::getGlesTextureRate(int32_t, const std::string &,
                                                      const GlesTextureParams &,
                                                      EglCompressionRate *) {
    return unknown();
}
ScopedAStatus ICompressionDefault::getEglSurfaceRate(int32_t, const std::string &,
                                                     const EglFormatConfig &,
                                                     EglPlaneCompressionRates *) {
    return unknown();
}
ScopedAStatus ICompressionDefault::allowEglImageFxrc(int32_t, const std::string &, bool *) {
    return unknown();
}
ScopedAStatus ICompressionDefault::useCompressionGles(int32_t, const std::string &, bool *) {
    return unknown();
}
ScopedAStatus ICompressionDefault::useCompressionVulkan(int32_t, const std::string &, bool *) {
    return unknown();
}
// Succeeds, unlike the compression methods, so a proxy that falls back to it reports version 0
// instead of an error.
ScopedAStatus ICompressionDefault::getInterfaceVersion(int32_t *result) {
    *result = 0;
    return ScopedAStatus::ok();
}
ScopedAStatus ICompressionDefault::getInterfaceHash(std::string *result) {
    result->clear();
    return ScopedAStatus::ok();
}
// There is no binder behind this object; it can serve local calls only.
SpAIBinder ICompressionDefault::asBinder() {
    return SpAIBinder();
}
bool ICompressionDefault::isRemote() {
    return false;
}

// --- stub ----------------------------------------------------------------------

BnCompression::BnCompression() = default;
BnCompression::~BnCompression() = default;

SpAIBinder BnCompression::createBinder() {
    // AIBinder_new takes a void pointer, and the class made by ndk::ICInterface::defineClass reads
    // it back as ICInterface. The explicit cast ensures that exact base address is passed.
    AIBinder *binder = AIBinder_new(g_class, static_cast<ndk::ICInterface *>(this));
    // The stability must be marked before the binder is handed to another process, hence here at
    // creation.
    AIBinder_markVintfStability(binder);
    return SpAIBinder(binder);
}

ScopedAStatus BnCompression::getInterfaceVersion(int32_t *result) {
    *result = version;
    return ScopedAStatus::ok();
}

ScopedAStatus BnCompression::getInterfaceHash(std::string *result) {
    *result = hash;
    return ScopedAStatus::ok();
}

// --- proxy ---------------------------------------------------------------------

BpCompression::BpCompression(const SpAIBinder &binder) : BpCInterface(binder) {}
BpCompression::~BpCompression() = default;

ScopedAStatus BpCompression::getVulkanParams(int32_t pid, const std::string &package,
                                             const VulkanAppInfo &app, int32_t deviceId,
                                             VulkanScenario scenario, int32_t width, int32_t height,
                                             VulkanControlParams *result) {
    // The lambda captures by reference, which is sound because call() runs it, if at all, before
    // returning. The trailing arguments are written in this order and must match the placeholders
    // in onTransact.
    return call(
        asBinder(), TRANSACTION_getVulkanParams, result,
        [&](ICompression &d) {
            return d.getVulkanParams(pid, package, app, deviceId, scenario, width, height, result);
        },
        pid, package, app, deviceId, scenario, width, height);
}

ScopedAStatus BpCompression::getGlesTextureRate(int32_t pid, const std::string &package,
                                                const GlesTextureParams &params,
                                                EglCompressionRate *result) {
    return call(
        asBinder(), TRANSACTION_getGlesTextureRate, result,
        [&](ICompression &d) { return d.getGlesTextureRate(pid, package, params, result); }, pid,
        package, params);
}

ScopedAStatus BpCompression::getEglSurfaceRate(int32_t pid, const std::string &package,
                                               const EglFormatConfig &config,
                                               EglPlaneCompressionRates *result) {
    return call(
        asBinder(), TRANSACTION_getEglSurfaceRate, result,
        [&](ICompression &d) { return d.getEglSurfaceRate(pid, package, config, result); }, pid,
        package, config);
}

ScopedAStatus BpCompression::allowEglImageFxrc(int32_t pid, const std::string &package,
                                               bool *result) {
    return call(
        asBinder(), TRANSACTION_allowEglImageFxrc, result,
        [&](ICompression &d) { return d.allowEglImageFxrc(pid, package, result); }, pid, package);
}

ScopedAStatus BpCompression::useCompressionGles(int32_t pid, const std::string &package,
                                                bool *result) {
    return call(
        asBinder(), TRANSACTION_useCompressionGles, result,
        [&](ICompression &d) { return d.useCompressionGles(pid, package, result); }, pid, package);
}

ScopedAStatus BpCompression::useCompressionVulkan(int32_t pid, const std::string &package,
                                                  bool *result) {
    return call(
        asBinder(), TRANSACTION_useCompressionVulkan, result,
        [&](ICompression &d) { return d.useCompressionVulkan(pid, package, result); }, pid,
        package);
}

ScopedAStatus BpCompression::getInterfaceVersion(int32_t *result) {
    // -1 means no version is cached. Threads that find it together may each ask the remote, which
    // costs a transaction but needs no lock.
    int32_t cached = cached_version_.load();
    if (cached != -1) {
        *result = cached;
        return ScopedAStatus::ok();
    }
    ScopedAStatus status = call(asBinder(), TRANSACTION_getInterfaceVersion, result,
                                [&](ICompression &d) { return d.getInterfaceVersion(result); });
    // Failures are not cached, so the next call asks again. An answer from the default
    // implementation is cached like a remote one: a 0 from ICompressionDefault stays for this
    // proxy's lifetime.
    if (status.isOk())
        cached_version_.store(*result);
    return status;
}

ScopedAStatus BpCompression::getInterfaceHash(std::string *result) {
    // Held across the transaction as well, so concurrent first callers wait for one fetch and the
    // string is never read while being assigned.
    std::lock_guard<std::mutex> lock(hash_mutex_);
    // The text "-1" marks an unfetched hash. An empty hash differs from it and therefore counts as
    // cached.
    if (cached_hash_ != "-1") {
        *result = cached_hash_;
        return ScopedAStatus::ok();
    }
    ScopedAStatus status = call(asBinder(), TRANSACTION_getInterfaceHash, result,
                                [&](ICompression &d) { return d.getInterfaceHash(result); });
    if (status.isOk())
        cached_hash_ = *result;
    return status;
}

} // namespace aidl::zev::dude::platform
