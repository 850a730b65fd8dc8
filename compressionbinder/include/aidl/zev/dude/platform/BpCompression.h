// Client side of the compression interface: sends each call to the remote
// binder, caches the remote's version and hash, and hands calls the remote
// does not know to the default implementation when one is set.
#ifndef AIDL_ZEV_DUDE_PLATFORM_BPCOMPRESSION_H
#define AIDL_ZEV_DUDE_PLATFORM_BPCOMPRESSION_H

#include <aidl/zev/dude/platform/ICompression.h>

#include <atomic>
#include <mutex>

namespace aidl::zev::dude::platform {

class ZEV_COMPRESSION_EXPORT BpCompression : public ndk::BpCInterface<ICompression> {
  public:
    explicit BpCompression(const ndk::SpAIBinder &binder);
    ~BpCompression() override;

    ndk::ScopedAStatus getVulkanParams(int32_t pid, const std::string &package,
                                       const VulkanAppInfo &app, int32_t deviceId,
                                       VulkanScenario scenario, int32_t width, int32_t height,
                                       VulkanControlParams *result) override;
    ndk::ScopedAStatus getGlesTextureRate(int32_t pid, const std::string &package,
                                          const GlesTextureParams &params,
                                          EglCompressionRate *result) override;
    ndk::ScopedAStatus getEglSurfaceRate(int32_t pid, const std::string &package,
                                         const EglFormatConfig &config,
                                         EglPlaneCompressionRates *result) override;
    ndk::ScopedAStatus allowEglImageFxrc(int32_t pid, const std::string &package,
                                         bool *result) override;
    ndk::ScopedAStatus useCompressionGles(int32_t pid, const std::string &package,
                                          bool *result) override;
    ndk::ScopedAStatus useCompressionVulkan(int32_t pid, const std::string &package,
                                            bool *result) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t *result) override;
    ndk::ScopedAStatus getInterfaceHash(std::string *result) override;

  private:
    // The remote's version, -1 until known; read and written by any thread.
    std::atomic<int32_t> cached_version_{-1};
    std::mutex hash_mutex_;
    std::string cached_hash_ = "-1"; // "-1" until known, under hash_mutex_
};

} // namespace aidl::zev::dude::platform

#endif
