/* The composer host of tests: see composer_host.h. */
#include "composer_host.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "kal_gralloc_testctl.h"

namespace composer_host {

// The same clock as the vsync timestamps, so arrival times can be compared with them directly.
int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A layer that shows the whole buffer: the crop is the size stored in the handle. With a null
// handle the default crop stays.
Layer layerOf(buffer_handle_t buffer, hwc_rect_t frame) {
    Layer l;
    l.handle = buffer;
    const auto *h = reinterpret_cast<const kal_gralloc_handle_t *>(buffer);
    if (h != nullptr)
        l.crop = {0.0f, 0.0f, static_cast<float>(h->width), static_cast<float>(h->height)};
    l.frame = frame;
    return l;
}

// A layer without a buffer; its alpha travels in planeAlpha, from which the composer makes the dim
// colour.
Layer dimLayer(hwc_rect_t frame, uint8_t alpha) {
    Layer l;
    l.blending = HWC_BLENDING_DIM;
    l.planeAlpha = alpha;
    l.frame = frame;
    return l;
}

// Layers are stacked in the order they are added, the first at the bottom. Returning the frame
// lets calls be chained.
Frame &Frame::add(const Layer &layer) {
    layers_.push_back(layer);
    return *this;
}

Frame &Frame::target(buffer_handle_t handle, int acquireFence) {
    target_ = handle;
    targetFence_ = acquireFence;
    return *this;
}

Frame &Frame::output(buffer_handle_t handle, int acquireFence) {
    output_ = handle;
    outputFence_ = acquireFence;
    return *this;
}

Frame &Frame::flags(uint32_t flags) {
    flags_ = flags;
    return *this;
}

// Builds the record passed to the device and keeps it in record_. A new call replaces the previous
// record, so pointers to that one become invalid. The visible rectangles point into layers_, so
// the frame must not change while the record is in use.
hwc_display_contents_1_t *Frame::contents() {
    const size_t n = layers_.size() + 1;
    auto *c = static_cast<hwc_display_contents_1_t *>(
        std::calloc(1, sizeof(hwc_display_contents_1_t) + n * sizeof(hwc_layer_1_t)));
    // Fences without a value have to be set to -1 by hand: the zero left by calloc would be a
    // valid descriptor.
    c->retireFenceFd = -1;
    c->outbuf = output_;
    c->outbufAcquireFenceFd = outputFence_;
    c->flags = flags_;
    c->numHwLayers = n;
    for (size_t i = 0; i < layers_.size(); ++i) {
        const Layer &d = layers_[i];
        hwc_layer_1_t &l = c->hwLayers[i];
        l.compositionType = HWC_FRAMEBUFFER;
        l.hints = d.hints;
        l.flags = d.flags;
        l.handle = d.handle;
        l.transform = d.transform;
        l.blending = d.blending;
        l.sourceCropf = d.crop;
        l.displayFrame = d.frame;
        const std::vector<hwc_rect_t> &v = d.visible;
        // A layer without visible rectangles is fully visible: the region then points at the
        // display frame in this same record.
        l.visibleRegionScreen.numRects = v.empty() ? 1 : v.size();
        l.visibleRegionScreen.rects = v.empty() ? &l.displayFrame : v.data();
        l.acquireFenceFd = d.acquireFence;
        l.releaseFenceFd = -1;
        l.planeAlpha = d.planeAlpha;
    }
    // The target goes last, where set looks for it.
    hwc_layer_1_t &t = c->hwLayers[layers_.size()];
    t.compositionType = HWC_FRAMEBUFFER_TARGET;
    t.handle = target_;
    t.blending = HWC_BLENDING_PREMULT;
    t.acquireFenceFd = targetFence_;
    t.releaseFenceFd = -1;
    t.planeAlpha = 255;
    if (target_ != nullptr) {
        const auto *h = reinterpret_cast<const kal_gralloc_handle_t *>(target_);
        // The size is read only from handles with the expected version and magic; for others the
        // rectangles stay zero.
        if (h->version == KAL_GRALLOC_HANDLE_VERSION && h->magic == KAL_GRALLOC_HANDLE_MAGIC) {
            t.sourceCropf = {0, 0, static_cast<float>(h->width), static_cast<float>(h->height)};
            t.displayFrame = {0, 0, h->width, h->height};
        }
    }
    record_.reset(c);
    return c;
}

Host::Host() {
    procs_.procs.invalidate = onInvalidate;
    procs_.procs.vsync = onVsync;
    procs_.procs.hotplug = onHotplug;
    procs_.host = this;
}

// The device is closed before the buffers are freed, because it may still be using them.
Host::~Host() {
    close();
    for (buffer_handle_t b : buffers_)
        kal_gralloc_testctl_free(b);
}

// A module given by the caller is used directly, which lets a test bypass the library lookup.
int Host::load(const hw_module_t *module) {
    if (module != nullptr) {
        module_ = module;
        return 0;
    }
    return hw_get_module("hwcomposer_tlm", &module_);
}

int Host::open(const char *name) {
    if (module_ == nullptr)
        return -1;
    hw_device_t *dev = nullptr;
    const int err = module_->methods->open(module_, name, &dev);
    // The cast relies on the common device header being the first member of the composer device.
    device_ = reinterpret_cast<hwc_composer_device_1_t *>(dev);
    return err;
}

// Closing twice is harmless: the second call returns 0. The device is forgotten even if closing
// reports an error.
int Host::close() {
    if (device_ == nullptr)
        return 0;
    const int err = device_->common.close(&device_->common);
    device_ = nullptr;
    return err;
}

// Needs an open device. The table lives in this Host, which must therefore outlast the device.
void Host::registerProcs() {
    device_->registerProcs(device_, &procs_.procs);
}

void Host::onVsync(const hwc_procs_t *procs, int disp, int64_t timestamp) {
    // Taken before the lock, so time spent waiting for a test thread is not counted as late
    // arrival.
    const int64_t arrival = monotonicNs();
    // Gets from the callback table back to its Host; this works only while procs is the first
    // member of Procs.
    Host *host = reinterpret_cast<const Procs *>(procs)->host;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> guard(host->lock_);
        // The size before the push is the index of this event, so an index of 2 delays the third
        // one.
        if (host->events_.size() == host->delayIndex_)
            delay = host->delay_;
        host->events_.push_back(VsyncEvent{disp, timestamp, arrival});
        host->arrived_.notify_all();
    }
    // Sleeps after the lock is released, so tests can read events meanwhile. It holds up the
    // calling vsync thread, which is how a missed grid point can be provoked.
    std::this_thread::sleep_for(delay);
}

// The index counts from the last clearVsyncs, since that empties the list it is compared with.
void Host::delayVsync(size_t index, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(lock_);
    delayIndex_ = index;
    delay_ = delay;
}

void Host::onInvalidate(const hwc_procs_t *) {}

void Host::onHotplug(const hwc_procs_t *, int, int) {}

std::vector<VsyncEvent> Host::vsyncs() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

// Returns the number of events present, which is below n after a timeout and may be above it.
size_t Host::waitForVsyncs(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    arrived_.wait_for(guard, timeout, [&] { return events_.size() >= n; });
    return events_.size();
}

void Host::clearVsyncs() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
}

// The buffer belongs to the Host and is freed in its destructor; null means the allocation failed.
buffer_handle_t Host::buffer(int width, int height, uint32_t kalFormat, uint32_t tiling,
                             int usage) {
    buffer_handle_t b = nullptr;
    if (kal_gralloc_testctl_alloc(width, height, kalFormat, tiling, usage, &b) != 0)
        return nullptr;
    buffers_.push_back(b);
    return b;
}

namespace {

// A record already built is used again, so set sees what prepare wrote into it. A null frame
// becomes a null entry, and the position in the list is the display number.
std::vector<hwc_display_contents_1_t *> records(const std::vector<Frame *> &frames) {
    std::vector<hwc_display_contents_1_t *> out;
    for (Frame *f : frames)
        out.push_back(f == nullptr ? nullptr : f->built() ? f->built() : f->contents());
    return out;
}

} // namespace

int Host::prepare(const std::vector<Frame *> &frames) {
    std::vector<hwc_display_contents_1_t *> r = records(frames);
    return device_->prepare(device_, r.size(), r.data());
}

int Host::set(const std::vector<Frame *> &frames) {
    std::vector<hwc_display_contents_1_t *> r = records(frames);
    return device_->set(device_, r.size(), r.data());
}

} // namespace composer_host
