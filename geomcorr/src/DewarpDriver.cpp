// Dewarp driver: frame geometry, map building with LUT ping-pong, and the
// frame and interrupt loops that the host runs on its own threads.
#include "DewarpDriver.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

} // namespace

int DewarpDriver::open(int id) {
    ISP_INFO("[%s] %s: opening rq730 driver.", kTag, "open");
    if (hw)
        close(0);
    hw = new (std::nothrow) DewarpHardware();
    if (!hw || !hw->create(id)) {
        ISP_ERR("[%s] %s: failed to create dewarp instance!", kTag, "open");
        if (hw) {
            hw->destroy();
            delete hw;
        }
        hw = nullptr;
        return -1;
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
    if (!hw)
        return;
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
    for (uint32_t *&g : cpuGrid) {
        delete[] g;
        g = nullptr;
    }
}

bool DewarpDriver::setParams(dewarp_parameters *p) {
    if (!p || !hw)
        return false;
    // Worked out on a copy: a refused request leaves the driver unchanged.
    dwe_hw_info info = hwInfo;
    const uint32_t W = p->in_width, H = p->in_height;
    info.roi_x = p->roi_x;
    info.roi_y = p->roi_y;
    info.in_width = W;
    info.in_height = H;
    info.map_width = gridSize(W);
    info.map_height = gridSize(H);

    if (p->dewarp_type != DEWARP_MODEL_SPLIT_SCREEN) {
        info.roi_x &= ~15u;
        info.roi_y &= ~15u;
        const uint32_t s = static_cast<uint32_t>(p->scale);
        info.out_width = (((s * (W - info.roi_x)) >> 12) + 15) & 0x1ffff0u;
        info.out_height = (((s * (H - info.roi_y)) >> 12) + 7) & 0x1ffff8u;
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
    if (!hw)
        return false;
    if (params.in_format == MEDIA_PIX_FMT_YUV422I)
        hwInfo.in_stride *= 2;
    if (params.out_format == MEDIA_PIX_FMT_YUV422I)
        hwInfo.out_stride *= 2;
    ISP_INFO("[%s] start %d %d %d %d, stride: %d %d", kTag, hwInfo.in_width, hwInfo.in_height,
             hwInfo.map_width, hwInfo.map_height, hwInfo.in_stride, hwInfo.out_stride);
    hw->setMapLutAddr(0, activeLut[0]);

    // Q12 scale to the block's 16-bit scale word (4096 -> 128); a scale that
    // is not positive has no meaning and gives 0.
    hwInfo.scale_factor =
        params.scale > 0
            ? static_cast<uint32_t>(524288.0f / static_cast<float>(params.scale)) & 0xffffu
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

    hw->setParams(&hwInfo);
    hw->start();
    sleepMs(10);
    return true;
}

bool DewarpDriver::stop() {
    if (!hw)
        return false;
    hw->stop();
    frameCount = 0;
    frameCountHi = 0;
    return true;
}

bool DewarpDriver::setDistortionMap(dewarp_distortion_map *m) {
    if (!m || !hw)
        return false;
    if (activeLut[0] == 0)
        activeLut[0] = lutBufA[0];
    if (activeLut[1] == 0)
        activeLut[1] = lutBufA[1];
    setMap(*m, 0);
    return true;
}

void DewarpDriver::setMap(dewarp_distortion_map &m, int path) {
    if (!validPath(path) || !hw)
        return;
    if (m.map_words != 0) {
        // A caller map goes straight into the buffer the hardware uses.
        if (activeLut[path] == 0)
            return;
        if (m.map_words > kLutWords || !m.user_map) {
            ISP_ERR("[%s] %s: map of %u words refused (LUT holds %u)", kTag, "setMap", m.map_words,
                    kLutWords);
            return;
        }
        IMemoryAllocator *mem = IMemoryAllocator::inst();
        void *p = mem->map(activeLut[path], kLutBytes);
        if (mapFailed(p))
            return;
        std::memcpy(p, m.user_map, static_cast<size_t>(m.map_words) * 4);
        mem->unmap(p, kLutBytes);
        return;
    }

    uint32_t *grid = cpuGrid[path];
    if (!grid)
        return;
    const int W = static_cast<int>(hwInfo.in_width), H = static_cast<int>(hwInfo.in_height);
    const int gw = static_cast<int>(hwInfo.map_width), gh = static_cast<int>(hwInfo.map_height);
    const float cx = static_cast<float>(W >> 1), cy = static_cast<float>(H >> 1);
    if (params.bypass) {
        createBypassMap(grid, gw, gh, W, H);
    } else if (params.dewarp_type == DEWARP_MODEL_SPLIT_SCREEN) {
        CreateUpdateWarpPolarMap(
            grid, gw, gh, kMapBits, kMapShift, W, H, static_cast<int>(hwInfo.out_width),
            static_cast<int>(hwInfo.out_height), cx, cy, static_cast<double>(H >> 1),
            static_cast<int>(params.split[0]), static_cast<int>(params.split[1]),
            static_cast<int>(params.split[2]), kGridStep, kGridStep, kPolarAllPanels);
    } else {
        switch (dewarpType) {
        case DEWARP_MODEL_LENS_DISTORTION:
            CreateUpdateDewarpMap(grid, gw, gh, kMapBits, kMapShift, m.camera_matrix, m.dist_coeffs,
                                  W, H, params.zoom, kGridStep, kGridStep);
            break;
        case DEWARP_MODEL_FISHEYE_EXPAND:
            CreateUpdateFisheyeExpandMap(grid, gw, gh, kMapBits, kMapShift, W, H, W, H, cx, cy,
                                         static_cast<double>(H >> 1), kGridStep, kGridStep);
            break;
        case DEWARP_MODEL_FISHEYE_DEWARP:
            CreateUpdateFisheyeDewarpMap(grid, gw, gh, kMapBits, kMapShift, m.camera_matrix,
                                         m.dist_coeffs, W, H, params.zoom, kGridStep, kGridStep);
            break;
        case DEWARP_MODEL_PERSPECTIVE:
            CreateUpdatePerspectiveMap(grid, gw, gh, kMapBits, kMapShift, m.homography, W, H,
                                       kGridStep, kGridStep, 1.0f, 1.0f, 0.0f, 0.0f);
            break;
        default:
            break;
        }
    }
    setFlip(path, params.hflip, params.vflip);
}

void DewarpDriver::setFlip(int path, bool hflip, bool vflip) {
    if (!validPath(path) || !hw || !cpuGrid[path])
        return;
    params.hflip = hflip;
    params.vflip = vflip;

    // Write the buffer the hardware is not using.
    const uint64_t target = hw->lutAddr[path] == lutBufA[path] ? lutBufB[path] : lutBufA[path];
    if (target == 0)
        return;
    for (int reads = 1; hw->getLutStatus() != 0; reads++) {
        if (reads >= kLutBusyReads)
            return;
        sleepMs(1);
    }
    IMemoryAllocator *mem = IMemoryAllocator::inst();
    void *p = mem->map(target, kLutBytes);
    if (mapFailed(p))
        return;
    auto *lut = static_cast<uint32_t *>(p);
    const uint32_t gw = hwInfo.map_width, gh = hwInfo.map_height;
    const uint32_t *grid = cpuGrid[path];
    for (uint32_t r = 0; r < gh; r++) {
        uint32_t *dst = lut + static_cast<size_t>(vflip ? gh - 1 - r : r) * gw;
        const uint32_t *src = grid + static_cast<size_t>(r) * gw;
        for (uint32_t c = 0; c < gw; c++)
            dst[c] = src[hflip ? gw - 1 - c : c];
    }
    mem->unmap(p, kLutBytes);
    hw->setMapLutAddr(static_cast<uint32_t>(path), target);
    activeLut[path] = hw->lutAddr[path];
}

void DewarpDriver::processRequest() {
    BufferManager *bm = BufferManager::inst();
    while (running.load(std::memory_order_acquire) == 1) {
        if (!bm->query(this, kQueueFree, 0) ||
            (!bm->query(this, kQueueInput, 0) && !bm->query(this, kQueueInput, 1))) {
            sleepMs(1);
            continue;
        }
        const uint64_t output = bm->pop(this, kQueueFree, 0);
        int path = 0;
        uint64_t input = bm->pop(this, kQueueInput, 0);
        if (input == 0) {
            input = bm->pop(this, kQueueInput, 1);
            path = 1;
        }
        frameCount++;

        hw->setDstBufferAddress(hwInfo.out_stride, hwInfo.out_height, output);
        hw->setMapLutAddr(0, activeLut[path]);
        hw->startDmaRead(hwInfo.in_stride, hwInfo.in_height, input);
        hw->clearIrq();
        // A frame done that arrived after an earlier frame's wait timed out
        // must not release this frame: forget posts left from before.
        while (sem_trywait(&frameDone) == 0) {
        }
        hw->enableBus();

        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
        int r;
        while ((r = sem_timedwait(&frameDone, &deadline)) != 0 && errno == EINTR) {
        }
        if (r != 0)
            ISP_ERR("[%s] %s wait dewarp framedone timeout!", kTag, "processRequest");

        bm->push(this, kQueueDone, path, output);
        if (onFrameDone)
            onFrameDone(input, output, path);
    }
}

void DewarpDriver::irqEvent(int status) {
    if (!(status & 1) || !hw)
        return;
    hw->disableBus();
    hw->disableIrq();
    sem_post(&frameDone);
}

void DewarpDriver::mainStream() {
    while (running.load(std::memory_order_acquire) == 1) {
        const uint32_t status = hw ? hw->readIrq() : 0;
        irqEvent(static_cast<int>(status));
        sleepMs(1);
    }
    running.store(0, std::memory_order_release);
    if (hw) {
        hw->disableBus();
        hw->disableIrq();
    }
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
