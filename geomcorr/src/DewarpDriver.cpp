// Dewarp driver: frame geometry, map building with LUT ping-pong, and the
// frame and interrupt loops that the host runs on its own threads.
#include "DewarpDriver.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "BufferManager.h"
#include "DewarpMap.h"
#include "IMemoryAllocator.h"
#include "isp_log.h"

namespace {

constexpr const char *kTag = "DewarpDriver";

// Buffer queues of the host.
constexpr int kQueueInput = 0; // index = path
constexpr int kQueueFree = 1;  // index 0
constexpr int kQueueDone = 2;  // index = path

// Map words built by the driver: 16-bit coordinates, 4 fraction bits,
// one grid point every 16 x 16 pixels.
constexpr int kMapBits = 16;
constexpr int kMapShift = 4;
constexpr int kGridStep = 16;

constexpr int kLutBusyReads = 30;

// Attempts per frame (a failed request or a missing frame done ends an
// attempt) before the stream stops; the wait for one frame done.
constexpr int kFrameAttempts = 2;
constexpr auto kFrameTimeout = std::chrono::seconds(1);
// Back-off of the loops while there is nothing to do: the frame loop polls
// the host's queues, the interrupt loop the status of a frame in flight.
// Each wait ends at once on an event (frame started or finished, close).
constexpr auto kBackoffMin = std::chrono::microseconds(10);
constexpr auto kIdleMax = std::chrono::microseconds(500);
constexpr auto kIrqPollMax = std::chrono::microseconds(1000);
// The longest wait for the frame in flight to release a LUT buffer.
constexpr auto kLutReleaseTimeout = std::chrono::seconds(1);

// Q12 scale to the block's 16-bit scale word: 2^19 / scale (4096 -> 128).
constexpr float kScaleWordNumerator = 524288.0f;
// The largest byte offset the block's 32-bit address words can express.
constexpr uint64_t kMaxFrameBytes = 0xffffffffull - 15;
constexpr int kPolarAllPanels = 0x20;
constexpr double kPi = 3.141592653589793;

uint32_t align16(uint32_t v) {
    return (v + 15) & ~15u;
}
uint32_t align8(uint32_t v) {
    return (v + 7) & ~7u;
}

// Grid points along a dimension: one every 16 pixels and one at the end.
uint32_t gridSize(uint32_t v) {
    return (v >> 4) + ((v & 15) == 0 ? 1 : 2);
}

void sleepMs(long ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool mapFailed(const void *p) {
    return p == nullptr || p == MAP_FAILED;
}

bool validPath(int path) {
    return path == 0 || path == 1;
}

// Bytes per pixel of the packed YUV422 format, one byte for the planar ones
// (whose line stride counts the luma plane).
uint32_t bytesPerPixel(uint32_t format) {
    return format == MEDIA_PIX_FMT_YUV422I ? 2 : 1;
}

// Per-frame registers taken from the driver under its lock.
struct FrameRegs {
    uint32_t inStride, inHeight, outStride, outHeight;
    uint64_t lut;
};

} // namespace

int DewarpDriver::open(int id) {
    ISP_INFO("[%s] %s: opening rq730 driver.", kTag, "open");
    if (hw)
        close(0);
    auto *dev = new (std::nothrow) DewarpHardware();
    if (!dev || !dev->create(id)) {
        ISP_ERR("[%s] %s: failed to create dewarp instance!", kTag, "open");
        if (dev) {
            dev->destroy();
            delete dev;
        }
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        hw = dev;
        streamError = 0;
    }
    for (int p = 0; p < 2; p++)
        cpuGrid[p] = new (std::nothrow) uint32_t[kGridWords]();
    IMemoryAllocator *mem = IMemoryAllocator::inst();
    bool ok = cpuGrid[0] && cpuGrid[1] && mem;
    for (int p = 0; ok && p < 2; p++) {
        lutBufA[p] = mem->alloc(kLutBytes);
        lutBufB[p] = lutBufA[p] ? mem->alloc(kLutBytes) : 0;
        ok = lutBufA[p] && lutBufB[p];
    }
    if (!ok) {
        ISP_ERR("[%s] %s: failed to create dewarp map buf!", kTag, "open");
        close(0);
        return -1;
    }
    return 0;
}

void DewarpDriver::close(int) {
    // Map builds finish first; then the loops are told to stop and awaited,
    // so nothing uses the device or the buffers once they are released.
    std::lock_guard<std::mutex> m(mapLock);
    std::unique_lock<std::mutex> g(lock);
    if (!hw)
        return;
    closing = true;
    running.store(0, std::memory_order_release);
    event.notify_all();
    irqWake.notify_all();
    event.wait(g, [this] { return loopsActive == 0; });
    closing = false;
    hw->destroy();
    delete hw;
    hw = nullptr;
    IMemoryAllocator *mem = IMemoryAllocator::inst();
    uint64_t *bufs[4] = {&lutBufA[0], &lutBufB[0], &lutBufA[1], &lutBufB[1]};
    for (uint64_t *b : bufs) {
        if (*b && mem)
            mem->free(*b, kLutBytes);
        *b = 0;
    }
    activeLut[0] = activeLut[1] = 0;
    mapInstalled[0] = mapInstalled[1] = false;
    lutInUse = 0;
    frameState = FrameState::Idle;
    for (uint32_t *&grid : cpuGrid) {
        delete[] grid;
        grid = nullptr;
    }
}

bool DewarpDriver::takeStreamError(const char *call) {
    if (streamError == 0)
        return false;
    ISP_ERR("[%s] %s: the stream stopped on a device error (%d)", kTag, call, streamError);
    streamError = 0;
    return true;
}

bool DewarpDriver::setParams(dewarp_parameters *p) {
    std::lock_guard<std::mutex> m(mapLock);
    std::lock_guard<std::mutex> g(lock);
    if (!p || !hw)
        return false;
    if (takeStreamError("setParams"))
        return false;
    auto refuse = [](const char *why) {
        ISP_ERR("[%s] %s: %s", kTag, "setParams", why);
        return false;
    };
    // Worked out on a copy: a refused request leaves the driver unchanged.
    dwe_hw_info info = hwInfo;
    const uint32_t W = p->in_width, H = p->in_height;
    if (W == 0 || H == 0)
        return refuse("empty frame");
    // The hardware scale word is 2^19 / scale in 16 bits.
    if (p->scale <= 0 || kScaleWordNumerator / static_cast<float>(p->scale) > 65535.0f)
        return refuse("scale has no hardware scale word");
    if (p->roi_x >= W || p->roi_y >= H)
        return refuse("region of interest outside the frame");
    info.roi_x = p->roi_x;
    info.roi_y = p->roi_y;
    info.in_width = W;
    info.in_height = H;
    info.map_width = gridSize(W);
    info.map_height = gridSize(H);

    if (p->dewarp_type != DEWARP_MODEL_SPLIT_SCREEN) {
        info.roi_x &= ~15u;
        info.roi_y &= ~15u;
        // The block takes the products in 32 bits: refuse what would wrap.
        const uint64_t s = static_cast<uint32_t>(p->scale);
        const uint64_t pw = s * (W - info.roi_x), ph = s * (H - info.roi_y);
        if (pw > 0xffffffffull || ph > 0xffffffffull)
            return refuse("scaled size overflows");
        info.out_width = ((static_cast<uint32_t>(pw) >> 12) + 15) & 0x1ffff0u;
        info.out_height = ((static_cast<uint32_t>(ph) >> 12) + 7) & 0x1ffff8u;
    } else {
        const uint32_t s0 = p->split[0], s1 = p->split[1], s2 = p->split[2];
        const bool rowIn = s0 >= 17 && s0 < H;
        const bool col1In = s1 >= 17 && s1 < W;
        const bool col2In = s2 >= 17 && s2 < W;
        auto panorama = [&] {
            info.out_width = std::min(align16(static_cast<uint32_t>(H * kPi)), 4096u);
            info.out_height = align8(H >> 1);
        };
        if (s0 > H && s1 > W && s2 > W) {
            panorama();
        } else if ((s1 > W || s2 > W) && rowIn) {
            info.out_width = std::min(align16(static_cast<uint32_t>((H >> 1) * kPi)), 4096u);
            info.out_height = align8(H);
        } else if (col1In && col2In && rowIn) {
            info.out_width = W;
            info.out_height = H;
        } else if (col1In && s2 == s1 && s0 > H) {
            panorama();
        }
        info.map_width = gridSize(info.out_width);
        info.map_height = gridSize(info.out_height);
    }
    if (p->out_width != 0) {
        info.out_width = align16(p->out_width);
        info.out_height = align8(p->out_height);
    }
    info.in_stride = align16(W);
    info.out_stride = align8(info.out_width);
    info.split_enable = p->dewarp_type == DEWARP_MODEL_SPLIT_SCREEN ? 1 : 0;

    if (info.out_width == 0 || info.out_height == 0)
        return refuse("empty output");
    // The block interpolates the grid between points 16 output pixels
    // apart: the grid must reach the last output column and row.
    if (info.out_width > 16ull * (info.map_width - 1) ||
        info.out_height > 16ull * (info.map_height - 1))
        return refuse("output larger than the map grid covers");
    // Frame sizes in bytes (two per pixel for YUV422I) fit the block's words.
    const uint64_t inBytes =
        uint64_t{info.in_stride} * bytesPerPixel(p->in_format) * uint64_t{info.in_height};
    const uint64_t outBytes =
        uint64_t{info.out_stride} * bytesPerPixel(p->out_format) * uint64_t{info.out_height};
    if (inBytes > kMaxFrameBytes || outBytes > kMaxFrameBytes)
        return refuse("frame size overflows");
    // The hardware reads map_width x map_height words from one LUT buffer.
    const uint64_t gridWords = static_cast<uint64_t>(info.map_width) * info.map_height;
    if (gridWords > kLutWords) {
        ISP_ERR("[%s] %s: map grid %ux%u exceeds the LUT (%u words)", kTag, "setParams",
                info.map_width, info.map_height, kLutWords);
        return false;
    }
    params = *p;
    dewarpType = p->dewarp_type;
    hwInfo = info;
    return true;
}

bool DewarpDriver::start() {
    {
        std::lock_guard<std::mutex> m(mapLock);
        std::lock_guard<std::mutex> g(lock);
        if (!hw)
            return false;
        if (takeStreamError("start"))
            return false;
        // Strides from the parameters: two bytes per pixel for YUV422I.
        hwInfo.in_stride = align16(hwInfo.in_width) * bytesPerPixel(params.in_format);
        hwInfo.out_stride = align8(hwInfo.out_width) * bytesPerPixel(params.out_format);
        ISP_INFO("[%s] start %d %d %d %d, stride: %d %d", kTag, hwInfo.in_width, hwInfo.in_height,
                 hwInfo.map_width, hwInfo.map_height, hwInfo.in_stride, hwInfo.out_stride);
        if (hw->setMapLutAddr(0, activeLut[0]) < 0) {
            ISP_ERR("[%s] %s: map LUT request failed", kTag, "start");
            return false;
        }

        // A scale that is not positive has no meaning and gives 0 (setParams
        // refuses it; the record may still hold one before the first call).
        hwInfo.scale_factor =
            params.scale > 0
                ? static_cast<uint32_t>(kScaleWordNumerator / static_cast<float>(params.scale)) &
                      0xffffu
                : 0;
        hwInfo.in_format = params.in_format;
        hwInfo.out_format = params.out_format;
        hwInfo.reserved0 = 0;
        hwInfo.reserved1[0] = hwInfo.reserved1[1] = 0;
        for (int i = 0; i < 3; i++) {
            hwInfo.hw_option[i] = params.hw_option[i];
            hwInfo.split[i] = params.split[i];
        }
        uint32_t luma = hwInfo.out_stride * hwInfo.out_height;
        if (params.out_format == MEDIA_PIX_FMT_YUV420SP)
            luma >>= 1;
        hwInfo.chroma_offset = (luma + 15) & ~15u;

        if (hw->setParams(&hwInfo) < 0 || !hw->start()) {
            ISP_ERR("[%s] %s: the block refused its parameters or start", kTag, "start");
            return false;
        }
    }
    sleepMs(10);
    return true;
}

bool DewarpDriver::stop() {
    std::lock_guard<std::mutex> g(lock);
    if (!hw)
        return false;
    const bool failed = takeStreamError("stop");
    const bool stopped = hw->stop();
    frameCount = 0;
    frameCountHi = 0;
    return stopped && !failed;
}

bool DewarpDriver::setDistortionMap(dewarp_distortion_map *m) {
    std::lock_guard<std::mutex> ml(mapLock);
    {
        std::lock_guard<std::mutex> g(lock);
        if (!m || !hw)
            return false;
        if (takeStreamError("setDistortionMap"))
            return false;
        if (activeLut[0] == 0)
            activeLut[0] = lutBufA[0];
        if (activeLut[1] == 0)
            activeLut[1] = lutBufA[1];
    }
    return buildMap(*m, 0);
}

void DewarpDriver::setMap(dewarp_distortion_map &m, int path) {
    std::lock_guard<std::mutex> ml(mapLock);
    buildMap(m, path);
}

// mapLock held: hw and the buffers stay valid, params and hwInfo unchanged.
bool DewarpDriver::buildMap(dewarp_distortion_map &m, int path) {
    if (!validPath(path) || !hw)
        return false;
    if (m.map_words != 0) {
        // A caller map goes straight into the buffer the hardware uses.
        uint64_t active;
        {
            std::lock_guard<std::mutex> g(lock);
            active = activeLut[path];
        }
        if (active == 0)
            return false;
        if (m.map_words > kLutWords || !m.user_map) {
            ISP_ERR("[%s] %s: map of %u words refused (LUT holds %u)", kTag, "setMap", m.map_words,
                    kLutWords);
            return false;
        }
        IMemoryAllocator *mem = IMemoryAllocator::inst();
        void *p = mem->map(active, kLutBytes);
        if (mapFailed(p))
            return false;
        std::memcpy(p, m.user_map, static_cast<size_t>(m.map_words) * 4);
        mem->unmap(p, kLutBytes);
        return true;
    }

    uint32_t *grid = cpuGrid[path];
    if (!grid)
        return false;
    const int W = static_cast<int>(hwInfo.in_width), H = static_cast<int>(hwInfo.in_height);
    const int gw = static_cast<int>(hwInfo.map_width), gh = static_cast<int>(hwInfo.map_height);
    const float cx = static_cast<float>(W >> 1), cy = static_cast<float>(H >> 1);
    int status = 0;
    if (params.bypass) {
        createBypassMap(grid, gw, gh, W, H);
    } else if (params.dewarp_type == DEWARP_MODEL_SPLIT_SCREEN) {
        // A split repeats one grid column and one grid row, so the layout is
        // computed one column and one row wider than the block reads; the
        // grid keeps that stride (gridStride) for the copy into the LUT.
        status = CreateUpdateWarpPolarMap(
            grid, gw + 1, gh + 1, kMapBits, kMapShift, W, H, static_cast<int>(hwInfo.out_width),
            static_cast<int>(hwInfo.out_height), cx, cy, static_cast<double>(H >> 1),
            static_cast<int>(params.split[0]), static_cast<int>(params.split[1]),
            static_cast<int>(params.split[2]), kGridStep, kGridStep, kPolarAllPanels);
    } else {
        switch (dewarpType) {
        case DEWARP_MODEL_LENS_DISTORTION:
            status = CreateUpdateDewarpMap(grid, gw, gh, kMapBits, kMapShift, m.camera_matrix,
                                           m.dist_coeffs, W, H, params.zoom, kGridStep, kGridStep);
            break;
        case DEWARP_MODEL_FISHEYE_EXPAND:
            status =
                CreateUpdateFisheyeExpandMap(grid, gw, gh, kMapBits, kMapShift, W, H, W, H, cx, cy,
                                             static_cast<double>(H >> 1), kGridStep, kGridStep);
            break;
        case DEWARP_MODEL_FISHEYE_DEWARP:
            status = CreateUpdateFisheyeDewarpMap(grid, gw, gh, kMapBits, kMapShift,
                                                  m.camera_matrix, m.dist_coeffs, W, H, params.zoom,
                                                  kGridStep, kGridStep);
            break;
        case DEWARP_MODEL_PERSPECTIVE:
            status = CreateUpdatePerspectiveMap(grid, gw, gh, kMapBits, kMapShift, m.homography, W,
                                                H, kGridStep, kGridStep, 1.0f, 1.0f, 0.0f, 0.0f);
            break;
        default:
            break;
        }
    }
    if (status != 0) {
        // The installed map stays: a map of a refused model is not built.
        ISP_ERR("[%s] %s: the map model refused its data (%d)", kTag, "setMap", status);
        return false;
    }
    return installGrid(path, params.hflip, params.vflip);
}

void DewarpDriver::setFlip(int path, bool hflip, bool vflip) {
    std::lock_guard<std::mutex> ml(mapLock);
    installGrid(path, hflip, vflip);
}

// mapLock held. Writes the LUT of the pair that is neither the active one
// nor the one a frame in flight reads, then makes it active.
bool DewarpDriver::installGrid(int path, bool hflip, bool vflip) {
    std::unique_lock<std::mutex> g(lock);
    if (!validPath(path) || !hw || !cpuGrid[path])
        return false;
    params.hflip = hflip;
    params.vflip = vflip;

    // The first grid of a path goes to A (nothing worth keeping is there);
    // later ones to whichever of the pair is not active. The choice is the
    // path's own: the frame loop reprograms map index 0 for both paths.
    const uint64_t target =
        mapInstalled[path] && activeLut[path] == lutBufA[path] ? lutBufB[path] : lutBufA[path];
    if (target == 0)
        return false;
    // Two switches within one frame: the frame in flight still reads the
    // buffer that was active when it started.
    if (!event.wait_for(g, kLutReleaseTimeout, [&] { return lutInUse != target || closing; }) ||
        closing) {
        ISP_ERR("[%s] %s: LUT still in use by the frame in flight; map not installed", kTag,
                "setFlip");
        return false;
    }
    const uint32_t gw = hwInfo.map_width, gh = hwInfo.map_height;
    const size_t stride =
        params.dewarp_type == DEWARP_MODEL_SPLIT_SCREEN && !params.bypass ? gw + 1 : gw;
    g.unlock();

    for (int reads = 1; hw->getLutStatus() != 0; reads++) {
        if (reads >= kLutBusyReads) {
            ISP_ERR("[%s] %s: map LUT stays busy; map not installed", kTag, "setFlip");
            return false;
        }
        sleepMs(1);
    }
    IMemoryAllocator *mem = IMemoryAllocator::inst();
    void *p = mem->map(target, kLutBytes);
    if (mapFailed(p)) {
        ISP_ERR("[%s] %s: map LUT cannot be mapped; map not installed", kTag, "setFlip");
        return false;
    }
    auto *lut = static_cast<uint32_t *>(p);
    const uint32_t *grid = cpuGrid[path];
    for (uint32_t r = 0; r < gh; r++) {
        uint32_t *dst = lut + static_cast<size_t>(vflip ? gh - 1 - r : r) * gw;
        const uint32_t *src = grid + static_cast<size_t>(r) * stride;
        for (uint32_t c = 0; c < gw; c++)
            dst[c] = src[hflip ? gw - 1 - c : c];
    }
    mem->unmap(p, kLutBytes);

    g.lock();
    // Map index 0 is reprogrammed by every frame; while one is in flight the
    // request waits for that frame, which programs the new LUT itself.
    if (frameState != FrameState::Running &&
        hw->setMapLutAddr(static_cast<uint32_t>(path), target) < 0)
        ISP_ERR("[%s] %s: map LUT request failed", kTag, "setFlip");
    activeLut[path] = target;
    mapInstalled[path] = true;
    return true;
}

bool DewarpDriver::enterLoop() {
    std::lock_guard<std::mutex> g(lock);
    if (!hw || closing) {
        ISP_ERR("[%s] %s: the driver is not open", kTag, "loop");
        return false;
    }
    loopsActive++;
    return true;
}

void DewarpDriver::leaveLoop() {
    std::lock_guard<std::mutex> g(lock);
    loopsActive--;
    event.notify_all();
}

// One attempt of a frame: program it, start it and wait for its own frame
// done. False when a request fails, the frame done does not come, or the
// driver is closing.
bool DewarpDriver::runAttempt(uint64_t input, uint64_t output, int path) {
    std::unique_lock<std::mutex> g(lock);
    if (closing)
        return false;
    const FrameRegs r{hwInfo.in_stride, hwInfo.in_height, hwInfo.out_stride, hwInfo.out_height,
                      activeLut[path]};
    auto failed = [](const char *what) {
        ISP_ERR("[%s] %s: %s request failed", kTag, "processRequest", what);
        return false;
    };
    if (hw->setDstBufferAddress(r.outStride, r.outHeight, output) < 0)
        return failed("destination");
    if (hw->setMapLutAddr(0, r.lut) < 0)
        return failed("map LUT");
    if (hw->startDmaRead(r.inStride, r.inHeight, input) < 0)
        return failed("source");
    if (hw->clearIrq() < 0)
        return failed("clear interrupt");
    // From here a frame done belongs to this frame.
    frameState = FrameState::Running;
    lutInUse = r.lut;
    if (hw->enableBus() < 0) {
        frameState = FrameState::Idle;
        lutInUse = 0;
        event.notify_all();
        return failed("enable bus");
    }
    irqWake.notify_all(); // the interrupt loop starts reading the status

    const bool ended = event.wait_for(
        g, kFrameTimeout, [this] { return frameState != FrameState::Running || closing; });
    const FrameState state = frameState;
    if (state == FrameState::Running) {
        // Time-out or close: the block must not write the buffer later.
        hw->disableBus();
        hw->disableIrq();
    }
    frameState = FrameState::Idle;
    lutInUse = 0;
    event.notify_all();
    if (state == FrameState::Running)
        irqWake.notify_all(); // stop reading the status of a frame that ended
    if (!ended)
        ISP_ERR("[%s] %s wait dewarp framedone timeout!", kTag, "processRequest");
    return state == FrameState::Done;
}

bool DewarpDriver::runFrame(uint64_t input, uint64_t output, int path) {
    {
        std::lock_guard<std::mutex> g(lock);
        frameCount++;
    }
    for (int attempt = 1; attempt <= kFrameAttempts; attempt++) {
        if (runAttempt(input, output, path))
            return true;
        // No new attempt once the host stopped the stream or closes.
        std::lock_guard<std::mutex> g(lock);
        if (closing || running.load(std::memory_order_acquire) != 1)
            return false;
    }
    return false;
}

void DewarpDriver::processRequest() {
    if (!enterLoop())
        return;
    BufferManager *bm = BufferManager::inst();
    auto idle = kBackoffMin;
    while (running.load(std::memory_order_acquire) == 1) {
        const bool have0 = bm->query(this, kQueueInput, 0) != 0;
        if (!bm->query(this, kQueueFree, 0) || (!have0 && !bm->query(this, kQueueInput, 1))) {
            // Nothing queued: the host's queues signal nothing, so they are
            // polled with a growing back-off that close() interrupts.
            std::unique_lock<std::mutex> g(lock);
            event.wait_for(g, idle, [this] { return closing; });
            idle = std::min<std::chrono::microseconds>(idle * 2, kIdleMax);
            continue;
        }
        idle = kBackoffMin;
        const uint64_t output = bm->pop(this, kQueueFree, 0);
        if (output == 0) {
            ISP_ERR("[%s] %s: null output buffer refused", kTag, "processRequest");
            continue;
        }
        // Path 0 is served first whenever it has a frame.
        const int path = have0 ? 0 : 1;
        const uint64_t input = bm->pop(this, kQueueInput, path);
        if (input == 0) {
            ISP_ERR("[%s] %s: null input buffer refused (path %d)", kTag, "processRequest", path);
            bm->push(this, kQueueFree, 0, output);
            continue;
        }

        if (runFrame(input, output, path)) {
            bm->push(this, kQueueDone, path, output);
            if (onFrameDone)
                onFrameDone(input, output, path);
            continue;
        }
        // Both buffers go back where they came from; the stream stops and
        // the next host call reports it.
        bm->push(this, kQueueFree, 0, output);
        bm->push(this, kQueueInput, path, input);
        std::lock_guard<std::mutex> g(lock);
        if (!closing) {
            ISP_ERR("[%s] %s: frame failed %d times; stream stopped", kTag, "processRequest",
                    kFrameAttempts);
            streamError = -EIO;
        }
        running.store(0, std::memory_order_release);
        irqWake.notify_all();
        break;
    }
    leaveLoop();
}

// Lock held. Completes the frame in flight; anything else is a spurious or
// repeated frame done and is ignored.
void DewarpDriver::completeFrameLocked() {
    if (!hw || frameState != FrameState::Running) {
        ISP_DBG("[%s] %s: frame done with no frame in flight ignored", kTag, "irqEvent");
        return;
    }
    const bool ok = hw->disableBus() >= 0 && hw->disableIrq() >= 0;
    if (!ok)
        ISP_ERR("[%s] %s: interrupt acknowledge failed", kTag, "irqEvent");
    frameState = ok ? FrameState::Done : FrameState::Failed;
    event.notify_all();
}

void DewarpDriver::irqEvent(int status) {
    if (!(status & 1))
        return;
    std::lock_guard<std::mutex> g(lock);
    completeFrameLocked();
}

void DewarpDriver::mainStream() {
    if (!enterLoop()) {
        running.store(0, std::memory_order_release);
        return;
    }
    auto poll = kBackoffMin;
    std::unique_lock<std::mutex> g(lock);
    // A frame in flight when the host clears `running` still gets its
    // interrupt read (the frame loop ends its wait on it at the latest).
    while ((running.load(std::memory_order_acquire) == 1 || frameState == FrameState::Running) &&
           !closing) {
        if (frameState != FrameState::Running) {
            // Wait for a frame to start; the host clears `running` without a
            // signal, so the wait is bounded.
            poll = kBackoffMin;
            irqWake.wait_for(g, kIdleMax,
                             [this] { return frameState == FrameState::Running || closing; });
            continue;
        }
        uint32_t status = 0;
        if (hw->readIrq(&status) < 0) {
            ISP_ERR("[%s] %s: interrupt status request failed", kTag, "mainStream");
            frameState = FrameState::Failed;
            event.notify_all();
            continue;
        }
        if (status & 1) {
            completeFrameLocked();
            poll = kBackoffMin;
            continue;
        }
        // The frame is still running: read again after a growing pause.
        irqWake.wait_for(g, poll, [this] { return frameState != FrameState::Running || closing; });
        poll = std::min<std::chrono::microseconds>(poll * 2, kIrqPollMax);
    }
    running.store(0, std::memory_order_release);
    if (hw) {
        hw->disableBus();
        hw->disableIrq();
    }
    g.unlock();
    leaveLoop();
}

bool DewarpDriver::queryCaps(dewarp_capability *c) {
    if (!c)
        return false;
    std::memset(c, 0, sizeof(*c));
    std::strncpy(c->name, "tlm dewarp processor", sizeof(c->name) - 1);
    std::strncpy(c->model, "730", sizeof(c->model) - 1);
    c->caps[0] = 0x5744;
    c->caps[1] = 7;
    return true;
}

void DewarpDriver::clear() {}
