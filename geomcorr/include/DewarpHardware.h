// Device layer of the dewarp block: finds its V4L2 sub-device and turns each
// private request of the kernel driver into one method.
#pragma once

#include <cstdint>

#include "DewarpTypes.h"
#include "tlm_export.h"

// Log gate: ISP_LOG_LEVEL read at every call (atoi), 2 when unset. Errors
// are written at 1 or more, information at 4, debug at 5.
TLM_EXPORT int isp_log_level();

class TLM_EXPORT DewarpHardware {
  public:
    // Scans /dev/v4l-subdev0 .. 19 for the "tlm_dewarp730" node of unit `id`
    // (first bus_info byte), keeps it open and resets the block. Returns
    // false, after logging, when no node matches.
    bool create(int id);
    // Closes the sub-device.
    void destroy();

    int dwe_ioctl(int cmd, void *arg);
    int reset();
    // Start and stop the block: false when the request fails.
    bool start();
    bool stop();
    int clearIrq();
    int enableBus();
    int disableBus();
    int disableIrq();
    // The stride and height arguments are not sent to the device.
    int startDmaRead(uint32_t stride, uint32_t height, uint64_t address);
    int setDstBufferAddress(uint32_t stride, uint32_t height, uint64_t address);
    // Selects the LUT of map index 0 or 1 and records its address.
    int setMapLutAddr(uint32_t index, uint64_t address);
    // Non-zero while the LUT is busy (also when the status cannot be read).
    uint32_t getLutStatus();
    // Interrupt status, bit 0 = frame done (0 when it cannot be read).
    uint32_t readIrq();
    // The same into *status, returning the request's result (-1: not read).
    int readIrq(uint32_t *status);
    // Loads the register block; the request's result.
    int setParams(dwe_hw_info *info);

    uint64_t lutAddr[2] = {0, 0}; // last programmed LUT per map index
    int fd = -1;                  // open sub-device, -1 when closed
};
