/* A composer host for tests: the composer service's side of the module.
 *
 * It loads the module (hw_get_module, or a module record linked into the
 * test), opens "composer", registers procs that record every vsync with its
 * arrival time, builds display contents from buffers of the KAL allocator
 * stand-in (crops, frames, transforms, blending, plane alpha, visible
 * regions, fences) and calls prepare and set. Buffers it allocates are
 * freed when the host is destroyed. */
#ifndef COMPOSER_HOST_H
#define COMPOSER_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <hardware/hwcomposer.h>

#include "kal_surf.h"

namespace composer_host {

/* One layer of a frame. Defaults: crop = the whole buffer, frame = crop,
 * visible region = frame, no transform, no blending, alpha 255, no fence. */
struct Layer {
    buffer_handle_t handle = nullptr;
    hwc_frect_t crop = {0, 0, 0, 0};
    hwc_rect_t frame = {0, 0, 0, 0};
    uint32_t transform = 0;
    int32_t blending = HWC_BLENDING_NONE;
    uint8_t planeAlpha = 255;
    uint32_t flags = 0;
    uint32_t hints = 0;
    std::vector<hwc_rect_t> visible; /* empty: the frame */
    int acquireFence = -1;
};

/* A layer showing buffer (a kal_gralloc handle) whole at frame. */
Layer layerOf(buffer_handle_t buffer, hwc_rect_t frame);
/* A dim layer over frame with plane alpha. */
Layer dimLayer(hwc_rect_t frame, uint8_t alpha);

/* One display's contents: layers, then the framebuffer target. */
class Frame {
  public:
    Frame &add(const Layer &layer);
    Frame &target(buffer_handle_t handle, int acquireFence = -1);
    Frame &output(buffer_handle_t handle, int acquireFence = -1); /* virtual displays */
    Frame &flags(uint32_t flags);
    /* Builds (or rebuilds, from the descriptions) the record. */
    hwc_display_contents_1_t *contents();
    /* The record as built last (contents() must have run). */
    hwc_display_contents_1_t *built() const { return record_.get(); }
    hwc_layer_1_t &layer(size_t i) { return record_->hwLayers[i]; }
    size_t layerCount() const { return layers_.size(); }

  private:
    struct Free {
        void operator()(hwc_display_contents_1_t *c) const { std::free(c); }
    };
    std::vector<Layer> layers_;
    buffer_handle_t target_ = nullptr;
    int targetFence_ = -1;
    buffer_handle_t output_ = nullptr;
    int outputFence_ = -1;
    uint32_t flags_ = 0;
    std::unique_ptr<hwc_display_contents_1_t, Free> record_;
};

struct VsyncEvent {
    int display;
    int64_t timestamp; /* ns, monotonic clock */
    int64_t arrival;   /* ns, monotonic clock, when the callback ran */
};

class Host {
  public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    /* Finds the module by id with hw_get_module ("hwcomposer_tlm"), or takes
     * the given record; returns hw_get_module's result. */
    int load(const hw_module_t *module = nullptr);
    /* Opens device name; returns the open's result. */
    int open(const char *name = HWC_HARDWARE_COMPOSER);
    /* Closes the device; returns close's result (0 when none is open). */
    int close();
    hwc_composer_device_1_t *device() const { return device_; }

    /* Registers the recording procs. */
    void registerProcs();
    std::vector<VsyncEvent> vsyncs();
    /* Waits until at least n events arrived or timeout ran out; the count. */
    size_t waitForVsyncs(size_t n, std::chrono::milliseconds timeout);
    void clearVsyncs();
    /* The callback of vsync event number index (0-based, counted since the
     * last clear) sleeps for delay before it returns (a slow framework). */
    void delayVsync(size_t index, std::chrono::milliseconds delay);

    /* A buffer of the KAL allocator stand-in, freed with the host. */
    buffer_handle_t buffer(int width, int height, uint32_t kalFormat = qxSURF_A8B8G8R8,
                           uint32_t tiling = qxTILING_LINEAR, int usage = 0);

    /* prepare and set over frames (null entries allowed). */
    int prepare(const std::vector<Frame *> &frames);
    int set(const std::vector<Frame *> &frames);

  private:
    struct Procs {
        hwc_procs_t procs;
        Host *host;
    };
    static void onVsync(const hwc_procs_t *procs, int disp, int64_t timestamp);
    static void onInvalidate(const hwc_procs_t *procs);
    static void onHotplug(const hwc_procs_t *procs, int disp, int connected);

    const hw_module_t *module_ = nullptr;
    hwc_composer_device_1_t *device_ = nullptr;
    Procs procs_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<VsyncEvent> events_;
    size_t delayIndex_ = SIZE_MAX;
    std::chrono::milliseconds delay_{0};
    std::vector<buffer_handle_t> buffers_;
    std::vector<hwc_display_contents_1_t *> scratch_;
};

/* Monotonic clock in ns. */
int64_t monotonicNs();

} // namespace composer_host

#endif
