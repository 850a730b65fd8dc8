/* The composer module record HMI, device open and close, and the display
 * query methods. */
#include <errno.h>

#include <cstring>

#include <cutils/properties.h>

#include "hwc_context.h"
#include "hwc_log.h"
#include "kal_gpu.h"
#include "kal_process.h"
#include "tlm_export.h"

namespace {

/* Chip-information request: 384 bytes, command 0 at byte 0; the reply's
 * core count is at byte 40 and the cores' hardware types from byte 44. */
constexpr uint32_t kChipInfoBytes = 384;
// Byte offsets into the reply. The fields are copied out with memcpy because a byte array promises
// no alignment for 32-bit reads.
constexpr uint32_t kChipInfoCount = 40;
constexpr uint32_t kChipInfoTypes = 44;
/* Hardware types the record can hold; a larger count is bounded to it. */
constexpr uint32_t kChipInfoMaxCores = (kChipInfoBytes - kChipInfoTypes) / 4;
/* GPU core hardware types of the chip information. */
constexpr int32_t kCore3D2D = 1, kCore3D = 2, kCore2D = 3;

constexpr uint32_t kFeaturePE20 = 14;

const char *yesNo(int32_t v) {
    return v ? "YES" : "NO";
}

// Declared ahead because hwc_device_open stores these methods in the device record before their
// definitions appear.
int hwc_device_close(hw_device_t *device);
int hwc_eventControl(hwc_composer_device_1_t *dev, int disp, int event, int enabled);
int hwc_blank(hwc_composer_device_1_t *dev, int disp, int blank);
int hwc_query(hwc_composer_device_1_t *dev, int what, int *value);
void hwc_registerProcs(hwc_composer_device_1_t *dev, hwc_procs_t const *procs);
int hwc_getDisplayConfigs(hwc_composer_device_1_t *dev, int disp, uint32_t *configs,
                          size_t *numConfigs);
int hwc_getDisplayAttributes(hwc_composer_device_1_t *dev, int disp, uint32_t config,
                             const uint32_t *attributes, int32_t *values);

// Needs ctx->os, so it can be called only after initEngine has constructed it. Only an answer of
// exactly 1 counts as present; an error code reads as absent.
bool feature(hwcContext *ctx, uint32_t f) {
    return qxoHAL_IsFeatureAvailable(ctx->os, f) == 1;
}

/* Feature probing, in the order that fixes maxSourceCount before
 * feature 142 is read. */
void probeFeatures(hwcContext *ctx) {
    // The context was zeroed by open, so a flag whose feature is absent simply keeps its 0.
    ctx->yuvSeparateStride = feature(ctx, 91);
    ctx->multiSourceBlit = feature(ctx, 68);
    if (feature(ctx, 75)) {
        ctx->multiSourceEx = 1;
        ctx->sourceMirror = 1;
        ctx->byteAlignment = 1;
        ctx->maxYuvSources = 1;
    }
    // Runs after feature 75 on purpose of order: when both are present, the limit of 1 YUV source
    // is replaced by 8.
    if (feature(ctx, 122)) {
        ctx->multiSourceBlit = 1;
        ctx->scaling = 1;
        ctx->maxYuvSources = 8;
    }
    // Feature 75 gives 8 sources; without it, feature 68 or 122 gives 4. Feature 142 alone sets
    // multiSourceBlit further down but leaves this count at 0, so moving the line would change the
    // result.
    ctx->maxSourceCount = ctx->multiSourceEx ? 8 : ctx->multiSourceBlit ? 4 : 0;
    const bool f199 = feature(ctx, 199);
    if (!f199)
        ctx->linearAnyOrigin = 1;
    if (feature(ctx, 61))
        ctx->tiledInput = 1;
    if (feature(ctx, 170))
        ctx->yuvFilterBlit = 1;
    const bool f130 = feature(ctx, 130);
    if (f130)
        ctx->compression = 1;
    if (feature(ctx, 115))
        ctx->filterMirror = 1;
    // Either feature is enough, which is why both answers were kept in variables above.
    if (f130 || f199)
        ctx->sourceRotation = 1;
    if (feature(ctx, 142)) {
        ctx->multiSourceBlit = 1;
        ctx->maxYuvSources = 8;
        ctx->sourceOffsets = 1;
    } else {
        // Without feature 142 the offsets follow scaling, which only feature 122 sets.
        ctx->sourceOffsets = ctx->scaling;
    }
}

void logBanner(hwcContext *ctx) {
    HWC_LOGI("Talmora HWComposer v2.4\nDevice:               %p\nSeparated 2D:         %s\nYUV "
             "separate stride : %s\nMulti-source blit   : %s\n",
             static_cast<void *>(ctx), yesNo(ctx->separated2D), yesNo(ctx->yuvSeparateStride),
             yesNo(ctx->multiSourceBlit));
    // These details are printed only when multi-source blits are available.
    if (ctx->multiSourceBlit)
        HWC_LOGI("  Source mirror     : %s\n  Max source count  : %d\n  Byte alignment    : "
                 "%s\n  Source rotation   : %s\n  Source offsets:   : %s\n  Scaling:          "
                 ": %s\n",
                 yesNo(ctx->sourceMirror), ctx->maxSourceCount, yesNo(ctx->byteAlignment),
                 yesNo(ctx->sourceRotation), yesNo(ctx->sourceOffsets), yesNo(ctx->scaling));
    HWC_LOGI("OPF/YUV blit        : %s\nTiled input         : %s\nCompression         : "
             "%s\nFilter stretch      : %s\n",
             yesNo(ctx->yuvFilterBlit), yesNo(ctx->tiledInput), yesNo(ctx->compression),
             yesNo(ctx->stretchFilter));
}

/* Steps 5 to 12 of open: the libKAL objects, the 2D core, the engine and
 * its states. Returns 0, or -1 after its error message; *savedType holds the
 * hardware type to restore. */
int initEngine(hwcContext *ctx, uint32_t *savedType) {
    // The second construct runs only if the first succeeded. What was made is already stored in
    // the context, so on failure open can release it through destroyContext.
    if (qxoOS_Construct(nullptr, &ctx->os) < 0 || qxoHAL_Construct(nullptr, ctx->os, &ctx->hal) < 0)
        return -1;

    unsigned char info[kChipInfoBytes] = {};
    uint32_t count = 0;
    // A failed request leaves count at 0 and so ends in the error below.
    if (qxoOS_DeviceControl(ctx->os, qxIOCTL_DRIVER, info, sizeof info, info, sizeof info) >= 0)
        std::memcpy(&count, info + kChipInfoCount, 4);
    // Compared as a signed number, so a count with the top bit set is refused too and never
    // reaches the loop.
    if (static_cast<int32_t>(count) < 1) {
        HWC_LOGE("%s(%d): 2D PIPE not found", __func__, __LINE__);
        return -1;
    }
    // The bound is (384 - 44) / 4 = 85. The last type is then read from bytes 380 to 383, the end
    // of the record.
    if (count > kChipInfoMaxCores)
        count = kChipInfoMaxCores;
    bool has2D = false, has3D = false;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t type;
        std::memcpy(&type, info + kChipInfoTypes + 4 * i, 4);
        if (type == kCore3D2D) {
            has2D = has3D = true;
        } else if (type == kCore3D) {
            has3D = true;
        } else if (type == kCore2D) {
            has2D = true;
            // Set only for a core that does 2D alone. The flag decides here and in open whether
            // the hardware type has to be switched and later restored.
            ctx->separated2D = 1;
        }
    }
    if (!has2D) {
        HWC_LOGE("%s(%d): 2D PIPE not found", __func__, __LINE__);
        return -1;
    }

    // Stays 0 when there is no 3D core to ask.
    int32_t superTileMode = 0;
    if (ctx->separated2D) {
        // Must come before the first switch, since open puts this type back whether or not the
        // rest succeeds. separated2D is set only together with has2D, so no early return lies
        // between the flag and this save.
        qxoHAL_GetHardwareType(ctx->hal, savedType);
        // The super tile mode is asked while the 3D core is selected. The 2D core is selected
        // afterwards and stays so, because the engine is fetched and its states are set under it.
        if (has3D) {
            qxoHAL_SetHardwareType(ctx->hal, qxHARDWARE_3D);
            qxoHAL_QuerySuperTileMode(ctx->hal, &superTileMode);
        }
        qxoHAL_SetHardwareType(ctx->hal, qxHARDWARE_2D);
    } else if (has3D) {
        // One core serves both, so nothing is switched and open has nothing to restore.
        qxoHAL_QuerySuperTileMode(ctx->hal, &superTileMode);
    }

    if (qxoHAL_Get2DEngine(ctx->hal, &ctx->engine) < 0 || ctx->engine == nullptr)
        return -1;
    // Checked before any state is set; an engine without this feature makes the whole open fail.
    if (!feature(ctx, kFeaturePE20)) {
        HWC_LOGE("%s(%d): Requires PE20, but not supported ", __func__, __LINE__);
        return -1;
    }
    probeFeatures(ctx);

    qxo2D_SetStateU32(ctx->engine, 1, 1);
    qxo2D_SetStateU32(ctx->engine, 8, 1);
    // State 5 is set only for hardware that has feature 142 but lacks 122, the case where
    // sourceOffsets is 1 and scaling is 0.
    if (feature(ctx, 142) && !feature(ctx, 122))
        qxo2D_SetStateU32(ctx->engine, 5, 1);
    // The state value is one above the queried mode, so mode 0 is passed as 1.
    qxo2D_SetStateU32(ctx->engine, 2, static_cast<uint32_t>(superTileMode + 1));
    return 0;
}

/* Destroys what open made, in reverse order; accepts a half-built context. */
void destroyContext(hwcContext *ctx) {
    // The displays go first, while the HAL and OS objects still exist. The memory goes last
    // because it holds those pointers, and it is freed with a null OS object, just as it was
    // allocated.
    hwcFinishDisplays(ctx);
    if (ctx->hal != nullptr)
        qxoHAL_Destroy(ctx->hal);
    if (ctx->os != nullptr)
        qxoOS_Destroy(ctx->os);
    qxoOS_Free(nullptr, ctx);
}

int hwc_device_open(const hw_module_t *module, const char *name, hw_device_t **device) {
    if (name == nullptr || std::strcmp(name, HWC_HARDWARE_COMPOSER) != 0) {
        HWC_LOGE("%s(%d): Invalid device name!", __func__, __LINE__);
        return -EINVAL;
    }
    if (device == nullptr)
        return -EINVAL;
    *device = nullptr;
    void *memory = nullptr;
    if (qxoOS_Allocate(nullptr, sizeof(hwcContext), &memory) < 0 || memory == nullptr) {
        HWC_LOGE("%s(%d): Out of memory!", __func__, __LINE__);
        return -EINVAL;
    }
    // The zeros are relied on later: destroyContext tells by null pointers what was built, and the
    // feature flags start as absent.
    std::memset(memory, 0, sizeof(hwcContext));
    hwcContext *ctx = static_cast<hwcContext *>(memory);
    ctx->device.common.tag = HARDWARE_DEVICE_TAG;
    ctx->device.common.version = HWC_DEVICE_API_VERSION_1_3;
    ctx->device.common.module = const_cast<hw_module_t *>(module);
    ctx->device.common.close = hwc_device_close;
    ctx->device.prepare = hwc_prepare;
    ctx->device.set = hwc_set;
    ctx->device.eventControl = hwc_eventControl;
    ctx->device.blank = hwc_blank;
    ctx->device.query = hwc_query;
    ctx->device.registerProcs = hwc_registerProcs;
    ctx->device.getDisplayConfigs = hwc_getDisplayConfigs;
    ctx->device.getDisplayAttributes = hwc_getDisplayAttributes;

    if (hwcInitDisplays(ctx) != 0) {
        qxoOS_Free(nullptr, ctx);
        return -EINVAL;
    }

    uint32_t savedType = qxHARDWARE_3D;
    if (initEngine(ctx, &savedType) != 0) {
        // The type has to be restored before destroyContext, which destroys the HAL object needed
        // for it.
        if (ctx->separated2D && ctx->hal != nullptr)
            qxoHAL_SetHardwareType(ctx->hal, savedType);
        destroyContext(ctx);
        HWC_LOGE("%s(%d): Failed to initialize hwcomposer!", __func__, __LINE__);
        return -EINVAL;
    }
    if (ctx->separated2D)
        qxoHAL_SetHardwareType(ctx->hal, savedType);

    char value[PROPERTY_VALUE_MAX];
    // Only the first character counts: "1" gives 1, and "12" gives 1 as well. An unset or empty
    // property leaves the filter at 0.
    if (property_get("vendor.hwc.stretch.filter", value, "") > 0 && value[0] != '\0')
        ctx->stretchFilter = value[0] - '0';

    *device = &ctx->device.common;
    logBanner(ctx);
    return 0;
}

int hwc_device_close(hw_device_t *device) {
    if (device == nullptr) {
        HWC_INVALID_DEVICE();
        return -EINVAL;
    }
    // open handed out the address of device.common, so the cast is right only while device stays
    // the first member of hwcContext and common the first of device.
    hwcContext *ctx = reinterpret_cast<hwcContext *>(device);
    hwcFinishDisplays(ctx);
    // The filter buffer is released through the engine, so this has to happen before the HAL
    // object that supplied the engine is destroyed.
    if (ctx->engine != nullptr)
        qxo2D_FreeFilterBuffer(ctx->engine);
    qxoHAL_Destroy(ctx->hal);
    qxoOS_Destroy(ctx->os);
    qxoOS_Free(nullptr, ctx);
    return 0;
}

void hwc_registerProcs(hwc_composer_device_1_t *dev, hwc_procs_t const *procs) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return;
    }
    // Only the pointer is stored, so the table must live as long as it is in use. Release order
    // lets a thread that loads the pointer with acquire order see the filled table.
    hwcContextOf(dev)->procs.store(procs, std::memory_order_release);
}

/* The record of display disp, or NULL when disp is outside 0 to 2 (after
 * "Invalid parameters!") or has none; *bad tells which. */
hwcDisplay *displayOf(hwcContext *ctx, int disp) {
    // Null covers both a number out of range and a display without a record. Callers check the
    // range first so that only a bad number logs the parameter message.
    return disp >= 0 && disp < HWC_MAX_DISPLAYS ? ctx->displays[disp] : nullptr;
}

int hwc_blank(hwc_composer_device_1_t *dev, int disp, int blank) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -EINVAL;
    }
    if (disp < 0 || disp >= HWC_MAX_DISPLAYS) {
        HWC_INVALID_PARAMETERS();
        return -EINVAL;
    }
    hwcDisplay *d = displayOf(hwcContextOf(dev), disp);
    if (d == nullptr)
        return -EINVAL;
    // Blanking is recorded just as this flag: 0 makes the display active, another value inactive.
    d->active = blank == 0;
    return 0;
}

int hwc_getDisplayConfigs(hwc_composer_device_1_t *dev, int disp, uint32_t *configs,
                          size_t *numConfigs) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -EINVAL;
    }
    // The pointers are tested before *numConfigs is read. A capacity of 0 is refused because one
    // entry is written below.
    if (disp < 0 || disp >= HWC_MAX_DISPLAYS || configs == nullptr || numConfigs == nullptr ||
        *numConfigs == 0) {
        HWC_INVALID_PARAMETERS();
        return -EINVAL;
    }
    hwcDisplay *d = displayOf(hwcContextOf(dev), disp);
    if (d == nullptr || !d->connected)
        return -EINVAL;
    // Each connected display reports one configuration, numbered 0, the only number
    // hwc_getDisplayAttributes accepts.
    configs[0] = 0;
    *numConfigs = 1;
    return 0;
}

int hwc_getDisplayAttributes(hwc_composer_device_1_t *dev, int disp, uint32_t config,
                             const uint32_t *attributes, int32_t *values) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -EINVAL;
    }
    if (disp < 0 || disp >= HWC_MAX_DISPLAYS || attributes == nullptr || values == nullptr) {
        HWC_INVALID_PARAMETERS();
        return -EINVAL;
    }
    hwcDisplay *d = displayOf(hwcContextOf(dev), disp);
    if (d == nullptr) {
        HWC_LOGE("%s(%d): display %d not supported!", __func__, __LINE__, disp);
        return -EINVAL;
    }
    if (config != 0) {
        HWC_LOGE("%s(%d): config %d not supported!", __func__, __LINE__, config);
        return -EINVAL;
    }
    // values[i] answers attributes[i], so values needs room for each entry before
    // HWC_DISPLAY_NO_ATTRIBUTE, which must end the list. Width, height and the end mark, for
    // example, fill values[0] and values[1].
    for (size_t i = 0; attributes[i] != HWC_DISPLAY_NO_ATTRIBUTE; ++i) {
        switch (attributes[i]) {
        case HWC_DISPLAY_VSYNC_PERIOD:
            values[i] = static_cast<int32_t>(hwcDisplayPeriod(d));
            break;
        case HWC_DISPLAY_WIDTH:
            values[i] = d->width;
            break;
        case HWC_DISPLAY_HEIGHT:
            values[i] = d->height;
            break;
        case HWC_DISPLAY_DPI_X:
            values[i] = static_cast<int32_t>(d->xdpi);
            break;
        case HWC_DISPLAY_DPI_Y:
            values[i] = static_cast<int32_t>(d->ydpi);
            break;
        // An unknown attribute ends the call with an error, but the values already written stay in
        // the array.
        default:
            return -EINVAL;
        }
    }
    return 0;
}

int hwc_eventControl(hwc_composer_device_1_t *dev, int disp, int event, int enabled) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -1;
    }
    // Vsync events are switched for the primary display alone, which is why displays[0] is passed
    // on below.
    if (disp != HWC_DISPLAY_PRIMARY) {
        HWC_LOGE("%s(%d): disp %d not supported!", __func__, __LINE__, disp);
        return -EINVAL;
    }
    if (event != HWC_EVENT_VSYNC)
        return -EINVAL;
    hwcContext *ctx = hwcContextOf(dev);
    return hwcVsyncControl(ctx, ctx->displays[0], enabled);
}

int hwc_query(hwc_composer_device_1_t *dev, int what, int *value) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -1;
    }
    if (value == nullptr)
        return -EINVAL;
    hwcContext *ctx = hwcContextOf(dev);
    switch (what) {
    case HWC_BACKGROUND_LAYER_SUPPORTED:
        *value = 0;
        return 0;
    case HWC_VSYNC_PERIOD:
        /* Without a primary record there is no period to report. */
        if (ctx->displays[0] == nullptr)
            return -EINVAL;
        *value = static_cast<int>(hwcDisplayPeriod(ctx->displays[0]));
        return 0;
    // The answer is a bit mask: bit 0 for the primary display and bit 1 for the external one, so 3
    // means both. It goes by the record in slot 1, connected or not; slot 2 adds no bit.
    case HWC_DISPLAY_TYPES_SUPPORTED:
        *value = ctx->displays[1] != nullptr ? 3 : 1;
        return 0;
    default:
        return -EINVAL;
    }
}

hw_module_methods_t g_methods = {hwc_device_open};

} // namespace

extern "C" {

// The Android hardware loader finds the module by the symbol name HMI, so the name and the C
// linkage must stay. The loader then calls the open method in g_methods, and the null before the
// empty braces is the library handle it fills in itself.
TLM_EXPORT hw_module_t HMI = {
    HARDWARE_MODULE_TAG,
    0,
    0,
    "hwcomposer_tlm",
    "Hardware Composer Module",
    "Talmora SoC stack",
    &g_methods,
    nullptr,
    {},
};

} // extern "C"
