// Device layer of the dewarp block over its V4L2 sub-device.
#include "DewarpHardware.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "isp_log.h"

namespace {

// Private requests of the dewarp sub-device: plain numbers (no direction or
// size encoding), argument a pointer or null.
enum : int {
    DWE_IOC_RESET = 0x100,
    DWE_IOC_SET_PARAMS = 0x101,
    DWE_IOC_ENABLE_BUS = 0x102,
    DWE_IOC_DISABLE_BUS = 0x103,
    DWE_IOC_DISABLE_IRQ = 0x104,
    DWE_IOC_CLEAR_IRQ = 0x105,
    DWE_IOC_READ_IRQ = 0x106,
    DWE_IOC_START = 0x107,
    DWE_IOC_STOP = 0x108,
    DWE_IOC_START_DMA_READ = 0x109,
    DWE_IOC_SET_DST_ADDR = 0x10a,
    DWE_IOC_SET_MAP_LUT_ADDR = 0x10b,
    DWE_IOC_GET_LUT_STATUS = 0x10c,
};

// Argument of DWE_IOC_SET_MAP_LUT_ADDR.
struct dwe_map_lut {
    uint32_t index;
    uint32_t reserved;
    uint64_t address;
};
static_assert(sizeof(dwe_map_lut) == 16, "16-byte request record");

constexpr const char *kTag = "DEWARP_HW";
constexpr const char kDriverName[] = "tlm_dewarp730";
constexpr int kMaxNodes = 20;

} // namespace

bool DewarpHardware::create(int id) {
    ISP_DBG("[%s] enter %s", kTag, "create");
    if (fd >= 0)
        destroy();
    for (int n = 0; n < kMaxNodes; n++) {
        char path[64];
        std::snprintf(path, sizeof(path), "/dev/v4l-subdev%d", n);
        fd = ::open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap;
        std::memset(&cap, 0, sizeof(cap));
        if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
            ::close(fd);
            fd = -1;
            continue;
        }
        ISP_INFO("[%s] dwe type %s %d ", kTag, path, n);
        // The unit number is compared as a byte value, not a digit.
        if (std::memcmp(cap.driver, kDriverName, sizeof(kDriverName)) == 0 &&
            static_cast<int>(cap.bus_info[0]) == id)
            break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // A missing block is reported to the caller; the host process lives on.
        ISP_ERR("[%s] can't find dwe subdev!", kTag);
        return false;
    }
    reset();
    return true;
}

void DewarpHardware::destroy() {
    ISP_DBG("[%s] enter %s", kTag, "destroy");
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int DewarpHardware::dwe_ioctl(int cmd, void *arg) {
    return ::ioctl(fd, static_cast<unsigned long>(cmd), arg);
}

int DewarpHardware::reset() {
    return dwe_ioctl(DWE_IOC_RESET, nullptr);
}

// A refused start or stop is reported: the driver must not run frames on a
// block that never started.
bool DewarpHardware::start() {
    return dwe_ioctl(DWE_IOC_START, nullptr) >= 0;
}

bool DewarpHardware::stop() {
    return dwe_ioctl(DWE_IOC_STOP, nullptr) >= 0;
}

int DewarpHardware::clearIrq() {
    return dwe_ioctl(DWE_IOC_CLEAR_IRQ, nullptr);
}
int DewarpHardware::enableBus() {
    return dwe_ioctl(DWE_IOC_ENABLE_BUS, nullptr);
}
int DewarpHardware::disableBus() {
    return dwe_ioctl(DWE_IOC_DISABLE_BUS, nullptr);
}
int DewarpHardware::disableIrq() {
    return dwe_ioctl(DWE_IOC_DISABLE_IRQ, nullptr);
}

int DewarpHardware::startDmaRead(uint32_t, uint32_t, uint64_t address) {
    return dwe_ioctl(DWE_IOC_START_DMA_READ, &address);
}

int DewarpHardware::setDstBufferAddress(uint32_t, uint32_t, uint64_t address) {
    return dwe_ioctl(DWE_IOC_SET_DST_ADDR, &address);
}

int DewarpHardware::setMapLutAddr(uint32_t index, uint64_t address) {
    dwe_map_lut lut = {index, 0, address};
    const int r = dwe_ioctl(DWE_IOC_SET_MAP_LUT_ADDR, &lut);
    // Recorded whatever the request returned; only indexes 0 and 1 exist.
    if (index < 2)
        lutAddr[index] = address;
    return r;
}

uint32_t DewarpHardware::getLutStatus() {
    // A status that cannot be read counts as busy, so a LUT is never
    // rewritten without the device confirming it idle.
    uint32_t status = ~0u;
    if (dwe_ioctl(DWE_IOC_GET_LUT_STATUS, &status) < 0)
        return ~0u;
    return status;
}

uint32_t DewarpHardware::readIrq() {
    uint32_t status = 0;
    return readIrq(&status) < 0 ? 0 : status;
}

int DewarpHardware::readIrq(uint32_t *status) {
    *status = 0;
    const int r = dwe_ioctl(DWE_IOC_READ_IRQ, status);
    if (r < 0)
        *status = 0;
    return r;
}

int DewarpHardware::setParams(dwe_hw_info *info) {
    ISP_INFO("[%s] enter %s", kTag, "setParams");
    return dwe_ioctl(DWE_IOC_SET_PARAMS, info);
}
