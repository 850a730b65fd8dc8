// The parcelables and enumerations of the GPU compression platform
// service's binder interface. On the wire each parcelable is a block: an
// int32 size (from the size field to the end of the last field written),
// then its fields in order; a nested parcelable, an argument or a result is
// the int32 marker 1 followed by its block. Readers accept blocks of older
// versions (missing trailing fields keep their values) and newer ones
// (unknown trailing bytes are skipped).
#ifndef AIDL_ZEV_DUDE_PLATFORM_PARCELABLES_H
#define AIDL_ZEV_DUDE_PLATFORM_PARCELABLES_H

#include <android/binder_parcel.h>

#include <cstdint>
#include <string>
#include <vector>

#define ZEV_COMPRESSION_EXPORT __attribute__((visibility("default")))

namespace aidl::zev::dude::platform {

enum class EglCompressionRate : int32_t {
    NONE = 0,
    DEFAULT = 1,
    RATE_1BPC = 2,
    RATE_2BPC = 3,
    RATE_3BPC = 4,
    RATE_4BPC = 5,
};

enum class VulkanScenario : int32_t {
    DEFAULT = 0,
    GAME = 1,
    UI = 2,
    VIDEO = 3,
};

struct ZEV_COMPRESSION_EXPORT EglYuvConfig {
    int32_t colorSpace = 0;
    int32_t colorRange = 0;
    int32_t chromaSitingX = 0;
    int32_t chromaSitingY = 0;
    int32_t planeOrder = 0;
    int32_t subsampling = 0;
    static const char *descriptor;
    binder_status_t readFromParcel(const AParcel *parcel);
    binder_status_t writeToParcel(AParcel *parcel) const;
};

struct ZEV_COMPRESSION_EXPORT EglFormatConfig {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t usage = 0;
    int32_t samples = 0;
    int32_t layers = 0;
    bool isProtected = false;
    EglYuvConfig yuv; // nested, never null
    static const char *descriptor;
    binder_status_t readFromParcel(const AParcel *parcel);
    binder_status_t writeToParcel(AParcel *parcel) const;
};

struct ZEV_COMPRESSION_EXPORT EglPlaneCompressionRates {
    int32_t plane0 = 0;
    int32_t plane1 = 0;
    static const char *descriptor;
    binder_status_t readFromParcel(const AParcel *parcel);
    binder_status_t writeToParcel(AParcel *parcel) const;
};

struct ZEV_COMPRESSION_EXPORT GlesTextureParams {
    int32_t target = 0;
    int32_t internalFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t levels = 0;
    int32_t samples = 0;
    static const char *descriptor;
    binder_status_t readFromParcel(const AParcel *parcel);
    binder_status_t writeToParcel(AParcel *parcel) const;
};

struct ZEV_COMPRESSION_EXPORT VulkanAppInfo {
    std::string applicationName;
    int32_t applicationVersion = 0;
    std::string engineName;
    int32_t engineVersion = 0;
    int32_t apiVersion = 0;
    static const char *descriptor;
    binder_status_t readFromParcel(const AParcel *parcel);
    binder_status_t writeToParcel(AParcel *parcel) const;
};

struct ZEV_COMPRESSION_EXPORT VulkanControlParams {
    std::vector<int32_t> controls;
    bool enabled = false;
    static const char *descriptor;
    binder_status_t readFromParcel(const AParcel *parcel);
    binder_status_t writeToParcel(AParcel *parcel) const;
};

} // namespace aidl::zev::dude::platform

#endif
