// A test implementation of the compression interface that derives every
// result from its arguments, so a caller can check each field travelled.
#ifndef COMPRESSIONBINDER_TESTS_ECHO_SERVICE_H
#define COMPRESSIONBINDER_TESTS_ECHO_SERVICE_H

#include <aidl/zev/dude/platform/BnCompression.h>

#include <atomic>
#include <initializer_list>

namespace test {

using namespace aidl::zev::dude::platform;

// Wrapping arithmetic: arguments may be any int32 (the fuzz target sends
// them).
inline int32_t Sum(std::initializer_list<int32_t> values) {
    // Unsigned addition wraps modulo 2^32 where signed overflow would be undefined: 2147483647
    // plus 1 comes back as -2147483648.
    uint32_t total = 0;
    for (int32_t v : values)
        total += static_cast<uint32_t>(v);
    return static_cast<int32_t>(total);
}
// Multiplies unsigned for the same reason: 3000000 times 1000 gives 3000000000, returned as
// -1294967296.
inline int32_t Mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Overrides just the six compression methods; version and hash come from BnCompression. Results
// depend on the arguments alone, so tests can compute the expected value without setting up the
// service.
class EchoService : public BnCompression {
  public:
    // Atomic because binder may run calls on several threads at once. Each override increments it
    // before anything else, so refused calls count too, while version and hash queries do not.
    std::atomic<int> calls{0};

    ndk::ScopedAStatus getVulkanParams(int32_t pid, const std::string &package,
                                       const VulkanAppInfo &app, int32_t deviceId,
                                       VulkanScenario scenario, int32_t width, int32_t height,
                                       VulkanControlParams *result) override {
        ++calls;
        // One entry per argument or field, in signature order, with strings represented by their
        // length in bytes.
        result->controls = {pid,
                            static_cast<int32_t>(package.size()),
                            static_cast<int32_t>(app.applicationName.size()),
                            app.applicationVersion,
                            static_cast<int32_t>(app.engineName.size()),
                            app.engineVersion,
                            app.apiVersion,
                            deviceId,
                            static_cast<int32_t>(scenario),
                            width,
                            height};
        // Compares content, which the lengths above cannot show. The last two bytes are the UTF-8
        // form of one accented letter, so non-ASCII text has to arrive intact.
        result->enabled = package == "com.example.game" && app.engineName == "engine-\xc3\xa9";
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getGlesTextureRate(int32_t pid, const std::string &,
                                          const GlesTextureParams &p,
                                          EglCompressionRate *result) override {
        // The sum may match no named rate; the enumeration has int32_t as its underlying type, so
        // it can hold and carry any such value.
        ++calls;
        *result = static_cast<EglCompressionRate>(Sum(
            {pid, p.target, p.internalFormat, p.width, p.height, p.depth, p.levels, p.samples}));
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getEglSurfaceRate(int32_t pid, const std::string &, const EglFormatConfig &c,
                                         EglPlaneCompressionRates *result) override {
        ++calls;
        // With pid 2, width 64, height 32 and the rest 0, this is 2000 + 64 + 32 = 2096.
        result->plane0 =
            Sum({Mul(pid, 1000), c.width, c.height, c.format, c.usage, c.samples, c.layers});
        // The weights keep small field values apart: protected, colorSpace 1, colorRange 2 and
        // chromaSitingX 3 give 100000 + 1 + 20 + 300 = 100321.
        result->plane1 =
            Sum({c.isProtected ? 100000 : 0, c.yuv.colorSpace, Mul(c.yuv.colorRange, 10),
                 Mul(c.yuv.chromaSitingX, 100), Mul(c.yuv.chromaSitingY, 1000),
                 Mul(c.yuv.planeOrder, 10000), Mul(c.yuv.subsampling, 20000)});
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus allowEglImageFxrc(int32_t pid, const std::string &package,
                                         bool *result) override {
        ++calls;
        *result = pid == 7 && package == "fxrc";
        return ndk::ScopedAStatus::ok();
    }
    // True for positive odd pids only; a negative odd one leaves remainder -1 and gives false.
    ndk::ScopedAStatus useCompressionGles(int32_t pid, const std::string &, bool *result) override {
        ++calls;
        *result = pid % 2 == 1;
        return ndk::ScopedAStatus::ok();
    }
    // A pid of -5 yields service-specific error -5 and leaves the result unset. Otherwise the
    // answer tells whether the package was empty, which exercises the empty string.
    ndk::ScopedAStatus useCompressionVulkan(int32_t pid, const std::string &package,
                                            bool *result) override {
        ++calls;
        if (pid < 0) // a service-specific refusal travels as it is
            return ndk::ScopedAStatus::fromServiceSpecificError(pid);
        *result = package.empty();
        return ndk::ScopedAStatus::ok();
    }
};

} // namespace test

#endif
