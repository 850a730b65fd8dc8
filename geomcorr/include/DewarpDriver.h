// Dewarp job object of the host camera service.
//
// The host allocates the object, initialises `frameDone` (sem_init) and
// `onFrameDone`, and runs processRequest() (frame loop) and mainStream()
// (interrupt loop) on two threads of its own while `running` is 1. Frames
// come and go through BufferManager queues; LUT memory comes from the host's
// IMemoryAllocator. Each path (0 and 1) has its own map and a pair of LUT
// buffers, so a new map is written into the idle buffer and switched in
// when complete.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "DewarpHardware.h"
#include "DewarpTypes.h"
#include "tlm_export.h"

class TLM_EXPORT DewarpDriver {
  public:
    // Bytes of one LUT buffer and words of one CPU grid.
    static constexpr uint32_t kLutBytes = 0x40000;
    static constexpr uint32_t kLutWords = kLutBytes / 4;
    static constexpr uint32_t kGridWords = 262144;

    // 0 when the block of unit `id` is open and every buffer exists, else -1.
    int open(int id);
    // Releases the device and every buffer; the argument is not used.
    void close(int);
    // Derives the register block from `p`; false when p or the device is
    // missing or the map grid would not fit a LUT buffer (nothing changes).
    bool setParams(dewarp_parameters *p);
    // Activates the first LUT of each path and builds the map of path 0.
    bool setDistortionMap(dewarp_distortion_map *m);
    // Builds and installs the map of one path (or copies a caller map).
    void setMap(dewarp_distortion_map &m, int path);
    // Installs the path's computed grid mirrored as asked.
    void setFlip(int path, bool hflip, bool vflip);
    bool start();
    bool stop();
    // Frame loop: returns when `running` is no longer 1.
    void processRequest();
    // Interrupt loop: returns when `running` is no longer 1, leaving it 0.
    void mainStream();
    // Interrupt handling for a host that reads the status itself.
    void irqEvent(int status);
    bool queryCaps(dewarp_capability *c);
    void clear();

    DewarpHardware *hw = nullptr;
    uint64_t activeLut[2] = {0, 0}; // per path: LUT in use by the hardware
    uint64_t lutBufA[2] = {0, 0};   // per path: the two LUT buffers
    uint64_t lutBufB[2] = {0, 0};
    std::atomic<int32_t> running{0};
    sem_t frameDone;           // posted once per frame-done interrupt
    uint32_t frameCount = 0;   // frames started since the last stop
    uint32_t frameCountHi = 0; // cleared with frameCount
    dewarp_parameters params{};
    dwe_hw_info hwInfo{};
    uint32_t dewarpType = 0;
    uint32_t *cpuGrid[2] = {nullptr, nullptr}; // per path: computed map words
    // Called after each frame with the input and output device addresses
    // and the path; may be empty.
    std::function<void(uint64_t, uint64_t, int)> onFrameDone;
};
