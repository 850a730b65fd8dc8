// The GPU compression platform service's binder interface (version 2).
//
// Every method takes the caller's int32 and String first (a process id and
// a package name by convention). They are the client's own word: a server
// that needs to know who calls trusts AIBinder_getCallingUid() and
// AIBinder_getCallingPid(), never these arguments.
#ifndef AIDL_ZEV_DUDE_PLATFORM_ICOMPRESSION_H
#define AIDL_ZEV_DUDE_PLATFORM_ICOMPRESSION_H

#include <aidl/zev/dude/platform/Parcelables.h>
#include <android/binder_interface_utils.h>

#include <memory>
#include <string>

namespace aidl::zev::dude::platform {

class ZEV_COMPRESSION_EXPORT ICompression : public ndk::ICInterface {
  public:
    static const char *descriptor;
    static const int32_t version = 2;
    static const std::string hash;

    static constexpr uint32_t TRANSACTION_getVulkanParams = FIRST_CALL_TRANSACTION + 0;
    static constexpr uint32_t TRANSACTION_getGlesTextureRate = FIRST_CALL_TRANSACTION + 1;
    static constexpr uint32_t TRANSACTION_getEglSurfaceRate = FIRST_CALL_TRANSACTION + 2;
    static constexpr uint32_t TRANSACTION_allowEglImageFxrc = FIRST_CALL_TRANSACTION + 3;
    static constexpr uint32_t TRANSACTION_useCompressionGles = FIRST_CALL_TRANSACTION + 4;
    static constexpr uint32_t TRANSACTION_useCompressionVulkan = FIRST_CALL_TRANSACTION + 5;
    static constexpr uint32_t TRANSACTION_getInterfaceHash = 0xfffffe;
    static constexpr uint32_t TRANSACTION_getInterfaceVersion = 0xffffff;
    // Flags of every transaction the proxy sends.
    static constexpr binder_flags_t kTransactionFlags = 0x10000000;

    ~ICompression() override;

    // The interface for a binder: the object itself for a local binder of
    // this process, a proxy for a remote one, empty for null or a binder of
    // another interface.
    static std::shared_ptr<ICompression> fromBinder(const ndk::SpAIBinder &binder);
    static binder_status_t writeToParcel(AParcel *parcel,
                                         const std::shared_ptr<ICompression> &instance);
    static binder_status_t readFromParcel(const AParcel *parcel,
                                          std::shared_ptr<ICompression> *instance);
    // Answers proxies' calls that the remote side does not know. An empty
    // pointer changes nothing and returns false.
    static bool setDefaultImpl(const std::shared_ptr<ICompression> &impl);
    static const std::shared_ptr<ICompression> &getDefaultImpl();

    virtual ndk::ScopedAStatus getVulkanParams(int32_t pid, const std::string &package,
                                               const VulkanAppInfo &app, int32_t deviceId,
                                               VulkanScenario scenario, int32_t width,
                                               int32_t height, VulkanControlParams *result) = 0;
    virtual ndk::ScopedAStatus getGlesTextureRate(int32_t pid, const std::string &package,
                                                  const GlesTextureParams &params,
                                                  EglCompressionRate *result) = 0;
    virtual ndk::ScopedAStatus getEglSurfaceRate(int32_t pid, const std::string &package,
                                                 const EglFormatConfig &config,
                                                 EglPlaneCompressionRates *result) = 0;
    virtual ndk::ScopedAStatus allowEglImageFxrc(int32_t pid, const std::string &package,
                                                 bool *result) = 0;
    virtual ndk::ScopedAStatus useCompressionGles(int32_t pid, const std::string &package,
                                                  bool *result) = 0;
    virtual ndk::ScopedAStatus useCompressionVulkan(int32_t pid, const std::string &package,
                                                    bool *result) = 0;
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t *result) = 0;
    virtual ndk::ScopedAStatus getInterfaceHash(std::string *result) = 0;

    // The binder class of the interface (defined when the library loads).
    static AIBinder_Class *binderClass();
};

// Answers every method with an unknown-transaction status, its version 0
// and an empty hash.
class ZEV_COMPRESSION_EXPORT ICompressionDefault : public ICompression {
  public:
    ndk::ScopedAStatus getVulkanParams(int32_t, const std::string &, const VulkanAppInfo &, int32_t,
                                       VulkanScenario, int32_t, int32_t,
                                       VulkanControlParams *) override;
    ndk::ScopedAStatus getGlesTextureRate(int32_t, const std::string &, const GlesTextureParams &,
                                          EglCompressionRate *) override;
    ndk::ScopedAStatus getEglSurfaceRate(int32_t, const std::string &, const EglFormatConfig &,
                                         EglPlaneCompressionRates *) override;
    ndk::ScopedAStatus allowEglImageFxrc(int32_t, const std::string &, bool *) override;
    ndk::ScopedAStatus useCompressionGles(int32_t, const std::string &, bool *) override;
    ndk::ScopedAStatus useCompressionVulkan(int32_t, const std::string &, bool *) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t *result) override;
    ndk::ScopedAStatus getInterfaceHash(std::string *result) override;
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

} // namespace aidl::zev::dude::platform

#endif
