// Dewarp job object of the host camera service.
//
// The host allocates the object, initialises `frameDone` (sem_init) and
// `onFrameDone`, and runs processRequest() (frame loop) and mainStream()
// (interrupt loop) on two threads of its own while `running` is 1. Frames
// come and go through BufferManager queues; LUT memory comes from the host's
// IMemoryAllocator. Each path (0 and 1) has its own map and a pair of LUT
// buffers, so a new map is written into the idle buffer and switched in
// when complete.
//
// A frame is delivered (output pushed to the done queue, onFrameDone called)
// only when every request of the frame succeeded and the frame-done
// interrupt arrived while that frame was in flight. A failed attempt is
// retried with the same buffers; when the retries fail too, the output goes
// back to the free queue and the input back to its input queue, the stream
// stops (`running` 0) and the next start(), stop(), setParams() or
// setDistortionMap() returns false once. close() may be called while the
// loops run: it stops them and waits until both have returned.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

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
    // Stops the loops, waits for them to return, then releases the device
    // and every buffer; the argument is not used.
    void close(int);
    // Derives the register block from `p`; false (nothing changes) when p or
    // the device is missing or the block cannot honour the parameters: an
    // empty frame, a scale that is not positive or has no 16-bit hardware
    // word, a region of interest outside the frame, an output the map grid
    // does not cover, or sizes whose byte counts overflow.
    bool setParams(dewarp_parameters *p);
    // Activates the first LUT of each path and builds the map of path 0;
    // false when the map model refuses the camera data (map left as it was).
    bool setDistortionMap(dewarp_distortion_map *m);
    // Builds and installs the map of one path (or copies a caller map).
    void setMap(dewarp_distortion_map &m, int path);
    // Installs the path's computed grid mirrored as asked, into the LUT of
    // the pair that the hardware is not using.
    void setFlip(int path, bool hflip, bool vflip);
    // Sends the register block and starts the block; false when a request
    // fails.
    bool start();
    bool stop();
    // Frame loop: returns when `running` is no longer 1 (at once when the
    // driver is not open).
    void processRequest();
    // Interrupt loop: returns when `running` is no longer 1, leaving it 0.
    // It reads the interrupt status only while a frame is in flight.
    void mainStream();
    // Interrupt handling for a host that reads the status itself; a frame
    // done with no frame in flight (spurious or repeated) is ignored.
    void irqEvent(int status);
    bool queryCaps(dewarp_capability *c);
    void clear();

    DewarpHardware *hw = nullptr;
    uint64_t activeLut[2] = {0, 0}; // per path: LUT in use by the hardware
    uint64_t lutBufA[2] = {0, 0};   // per path: the two LUT buffers
    uint64_t lutBufB[2] = {0, 0};
    std::atomic<int32_t> running{0};
    // Initialised by the host. Completion is matched to the frame in flight
    // under `lock` instead, so a repeated interrupt cannot release a later
    // frame; the semaphore is left untouched.
    sem_t frameDone;
    uint32_t frameCount = 0;   // frames started since the last stop
    uint32_t frameCountHi = 0; // cleared with frameCount
    dewarp_parameters params{};
    dwe_hw_info hwInfo{};
    uint32_t dewarpType = 0;
    uint32_t *cpuGrid[2] = {nullptr, nullptr}; // per path: computed map words
    // Called after each frame with the input and output device addresses
    // and the path; may be empty.
    std::function<void(uint64_t, uint64_t, int)> onFrameDone;

    // Driver lock: guards hw, activeLut, the device layer's lutAddr, hwInfo,
    // params and the frame and loop state below. `mapLock` serialises map
    // builds and is taken before `lock`.
    std::mutex lock;
    std::mutex mapLock;
    std::condition_variable event;   // frame finished, LUT released, loop left, close
    std::condition_variable irqWake; // for the interrupt loop: frame started or ended, close
    int loopsActive = 0;             // loops inside processRequest/mainStream
    bool closing = false;            // close() is waiting for the loops
    // Frame in flight: its LUT, and whether its interrupt is still awaited.
    enum class FrameState { Idle, Running, Done, Failed };
    FrameState frameState = FrameState::Idle;
    uint64_t lutInUse = 0;
    bool mapInstalled[2] = {false, false}; // per path: a grid reached a LUT
    int streamError = 0;                   // sticky: the stream stopped on a device error

  private:
    bool enterLoop();
    void leaveLoop();
    bool takeStreamError(const char *call);
    bool buildMap(dewarp_distortion_map &m, int path);
    bool installGrid(int path, bool hflip, bool vflip);
    void completeFrameLocked();
    bool runFrame(uint64_t input, uint64_t output, int path);
    bool runAttempt(uint64_t input, uint64_t output, int path);
};
