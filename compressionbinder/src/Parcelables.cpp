// Block reads and writes of the interface's parcelables.
#include <aidl/zev/dude/platform/Parcelables.h>

#include "parcel_io.h"

namespace aidl::zev::dude::platform {

using io::readBlock;
using io::writeBlock;

const char *EglYuvConfig::descriptor = "zev.dude.platform.EglYuvConfig";
const char *EglFormatConfig::descriptor = "zev.dude.platform.EglFormatConfig";
const char *EglPlaneCompressionRates::descriptor = "zev.dude.platform.EglPlaneCompressionRates";
const char *GlesTextureParams::descriptor = "zev.dude.platform.GlesTextureParams";
const char *VulkanAppInfo::descriptor = "zev.dude.platform.VulkanAppInfo";
const char *VulkanControlParams::descriptor = "zev.dude.platform.VulkanControlParams";

// Fields are matched by position alone, so this list and the one in writeToParcel must keep the
// same order, and new fields may only go at the end.
binder_status_t EglYuvConfig::readFromParcel(const AParcel *p) {
    return readBlock(p, &colorSpace, &colorRange, &chromaSitingX, &chromaSitingY, &planeOrder,
                     &subsampling);
}
binder_status_t EglYuvConfig::writeToParcel(AParcel *p) const {
    return writeBlock(p, colorSpace, colorRange, chromaSitingX, chromaSitingY, planeOrder,
                      subsampling);
}

// The nested yuv goes through the parcelable overload of read: a marker, then its own block. With
// 4-byte values the whole is 4 (size) + 24 (six integers) + 4 (flag) + 4 (marker) + 28 (yuv) = 64
// bytes.
binder_status_t EglFormatConfig::readFromParcel(const AParcel *p) {
    return readBlock(p, &width, &height, &format, &usage, &samples, &layers, &isProtected, &yuv);
}
binder_status_t EglFormatConfig::writeToParcel(AParcel *p) const {
    return writeBlock(p, width, height, format, usage, samples, layers, isProtected, yuv);
}

// A full block has size 12. One of size 8 fills plane0, reaches its end, and leaves plane1
// unchanged.
binder_status_t EglPlaneCompressionRates::readFromParcel(const AParcel *p) {
    return readBlock(p, &plane0, &plane1);
}
binder_status_t EglPlaneCompressionRates::writeToParcel(AParcel *p) const {
    return writeBlock(p, plane0, plane1);
}

binder_status_t GlesTextureParams::readFromParcel(const AParcel *p) {
    return readBlock(p, &target, &internalFormat, &width, &height, &depth, &levels, &samples);
}
binder_status_t GlesTextureParams::writeToParcel(AParcel *p) const {
    return writeBlock(p, target, internalFormat, width, height, depth, levels, samples);
}

// A null string fails the read and stops later fields, but fields already read keep their new
// values.
binder_status_t VulkanAppInfo::readFromParcel(const AParcel *p) {
    return readBlock(p, &applicationName, &applicationVersion, &engineName, &engineVersion,
                     &apiVersion);
}
binder_status_t VulkanAppInfo::writeToParcel(AParcel *p) const {
    return writeBlock(p, applicationName, applicationVersion, engineName, engineVersion,
                      apiVersion);
}

// A null array is an error, whereas an empty one is valid and clears controls.
binder_status_t VulkanControlParams::readFromParcel(const AParcel *p) {
    return readBlock(p, &controls, &enabled);
}
binder_status_t VulkanControlParams::writeToParcel(AParcel *p) const {
    return writeBlock(p, controls, enabled);
}

} // namespace aidl::zev::dude::platform
