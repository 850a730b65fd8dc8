/* libKAL stand-in: the 2D engine object and its state calls. */
#include "kal_2d.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kal_2d_internal.h"
#include "kal_2d_testctl.h"
#include "kal_calllog.h"

#include <string>

namespace {

// Engine this thread last passed to validEngine, or null. Being thread-local, a call on one thread
// does not change which engine another thread gets from currentEngine.
thread_local qxo2D t_current = nullptr;

} // namespace

namespace kal2d {

// Returns null until the calling thread has made an engine call that passed validEngine, and again
// after it destroys that engine. setSource accepts that null and answers qxSTATUS_INVALID_OBJECT.
qxo2D currentEngine() {
    return t_current;
}

// Returns null when memory runs out. The new engine is not made current here; that happens at the
// first call that goes through validEngine.
qxo2D createEngine(qxoHAL hal) {
    // The empty braces zero every plain member, so clipSet, targetSet, sourceSet and blend start
    // false, filterBuffer starts null and the states read 0 until set.
    qxo2D e = new (std::nothrow) _qxo2D{};
    if (e == nullptr)
        return nullptr;
    e->magic = kEngineMagic;
    e->hal = hal;
    // The 1 must match the one given to isLive and to the track call in destroyEngine, since
    // validEngine refuses an engine that isLive does not report.
    track(1, e, true);
    return e;
}

// Gives the engine the source surface that a 0xCC blit or a stretch needs. The description is
// copied whole and not range-checked here, unlike targets, which pass through describe. The engine
// does not become the thread's current one by this call.
qxeSTATUS setSource(qxo2D engine, const SurfaceDesc &source) {
    // isLive comes before the read of magic because the pointer may be stale: destroyEngine resets
    // t_current for its own thread only, so another thread can still hold the address of a deleted
    // engine.
    if (engine == nullptr || !isLive(1, engine) || engine->magic != kEngineMagic)
        return qxSTATUS_INVALID_OBJECT;
    engine->state.source = source;
    engine->state.sourceSet = true;
    return qxSTATUS_OK;
}

// Recorded operations still in ops are dropped with the engine, not executed.
void destroyEngine(qxo2D engine) {
    if (engine == nullptr)
        return;
    std::free(engine->filterBuffer);
    // Taken off the live list before the memory goes, so that validEngine and setSource refuse the
    // old pointer without reading through it.
    track(1, engine, false);
    if (t_current == engine)
        t_current = nullptr;
    engine->magic = 0;
    delete engine;
}

} // namespace kal2d

namespace {

// Besides checking, this makes the engine current for the calling thread, which is how
// qxoSURF_Set2DSource later finds it. A rejected engine leaves the former current one in place.
// The null and isLive tests must stay ahead of the read of magic.
bool validEngine(qxo2D engine) {
    if (engine == nullptr || !kal2d::isLive(1, engine) || engine->magic != kal2d::kEngineMagic)
        return false;
    t_current = engine;
    return true;
}

/* Counts, logs and validates one call of a drawing or state function:
 * returns a negative status to hand back, or 0 to go on. */
#define KAL2D_ENTER(engine, ...)                                                                   \
    do {                                                                                           \
        int32_t status_;                                                                           \
        if (kal2d::enter(__func__, &status_, __VA_ARGS__))                                         \
            return status_;                                                                        \
        if (!validEngine(engine))                                                                  \
            return qxSTATUS_INVALID_OBJECT;                                                        \
    } while (0)

/* Largest rectangle list of one call. */
constexpr uint32_t kMaxRects = 4096;

// Checks the count and the pointer, not the rectangles themselves: empty or inverted ones pass. An
// empty list is refused, as is one of 4097.
bool validRects(uint32_t count, const qxsRECT *rects) {
    return count >= 1 && count <= kMaxRects && rects != nullptr;
}

// Log text in the order left, top, right, bottom, for example [0,0,64,32]. It has to cope with
// null because callers build the text before they check their arguments.
std::string rectText(const qxsRECT *r) {
    return r == nullptr ? std::string("null")
                        : "[" + std::to_string(r->left) + "," + std::to_string(r->top) + "," +
                              std::to_string(r->right) + "," + std::to_string(r->bottom) + "]";
}

// Runs on unchecked arguments, before validRects, so it does its own null test and stops at
// kMaxRects. A null list gives an empty text, while a single null rectangle gives "null".
std::string rectsText(uint32_t count, const qxsRECT *rects) {
    std::string t;
    for (uint32_t i = 0; rects != nullptr && i < count && i < kMaxRects; ++i)
        t += rectText(&rects[i]);
    return t;
}

// Checks and packs a surface description for targets and filter blits. Sizes run from 1 to 16384,
// rotation from 0 to 5, and there are one to three addresses and strides, whose counts may differ.
// Tiling and format are stored unchecked.
bool describe(kal2d::SurfaceDesc *d, const uint32_t *addresses, uint32_t addressCount,
              const uint32_t *strides, uint32_t strideCount, uint32_t tiling, uint32_t format,
              uint32_t rotation, uint32_t width, uint32_t height) {
    // All checks come before the first write, so a refused call leaves *d as it was.
    // qxo2D_SetGenericTarget relies on this, as it passes the engine's live target.
    if (addresses == nullptr || strides == nullptr || addressCount < 1 || addressCount > 3 ||
        strideCount < 1 || strideCount > 3 || width < 1 || height < 1 || width > 16384 ||
        height > 16384 || rotation > 5)
        return false;
    // Clears the entries for planes the caller did not give, so a new one-plane surface does not
    // keep the second and third address of an earlier one.
    std::memset(d, 0, sizeof *d);
    for (uint32_t i = 0; i < addressCount; ++i)
        d->address[i] = addresses[i];
    for (uint32_t i = 0; i < strideCount; ++i)
        d->stride[i] = strides[i];
    d->addressCount = addressCount;
    d->strideCount = strideCount;
    d->tiling = tiling;
    d->format = format;
    d->rotation = rotation;
    d->width = width;
    d->height = height;
    return true;
}

// Starts an operation with a full copy of the current state. Clip, brush, blend modes or target
// changed afterwards affect later operations only, so callers must set state before the drawing
// call. The other fields start zeroed or empty.
kal2d::Op newOp(qxo2D engine, kal2d::OpKind kind) {
    kal2d::Op op{};
    op.kind = kind;
    op.state = engine->state;
    return op;
}

} // namespace

extern "C" {

// Writes to the engine's states array, which is separate from the state struct that newOp copies;
// recorded operations therefore carry no copy of these values.
qxeSTATUS qxo2D_SetStateU32(qxo2D engine, uint32_t state, uint32_t value) {
    int32_t status;
    if (kal2d::enter("qxo2D_SetStateU32", &status, "%u, %u", state, value))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    // Guards the array index; the value itself is stored as given.
    if (state >= qx2D_STATE_COUNT)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->states[state] = value;
    return qxSTATUS_OK;
}

// May be called with no buffer present, since free accepts null.
qxeSTATUS qxo2D_FreeFilterBuffer(qxo2D engine) {
    int32_t status;
    if (kal2d::enter("qxo2D_FreeFilterBuffer", &status, "%s", ""))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    std::free(engine->filterBuffer);
    // Must be reset, or a second call or destroyEngine would free the same block again.
    engine->filterBuffer = nullptr;
    return qxSTATUS_OK;
}

// Computes a 16.16 fixed-point source step per destination pixel. It uses size minus one so that
// the first and last pixels of both line up: 3 to 5 gives (2 << 16) / 4 = 0x8000, half a source
// pixel per step. Equal sizes above 1 give 0x10000. A destination of 1 would divide by zero that
// way, so it uses the plain sizes. Division rounds down: 100 to 50 gives 0x20539.
qxeSTATUS qxo2D_CalcStretchFactor(qxo2D engine, int32_t srcSize, int32_t dstSize,
                                  uint32_t *factor) {
    int32_t status;
    if (kal2d::enter("qxo2D_CalcStretchFactor", &status, "%d, %d", srcSize, dstSize))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    if (factor == nullptr || srcSize < 1 || dstSize < 1)
        return qxSTATUS_INVALID_ARGUMENT;
    // Widened to 64 bits before the shift, because a size shifted left by 16 can exceed 32 bits.
    const uint64_t src = static_cast<uint64_t>(srcSize);
    const uint64_t dst = static_cast<uint64_t>(dstSize);
    *factor = static_cast<uint32_t>(dst == 1 ? (src << 16) / dst : ((src - 1) << 16) / (dst - 1));
    return qxSTATUS_OK;
}

// The rectangle is copied, so the caller's may go away after the call. No call here turns clipSet
// off again; a later call replaces the rectangle.
qxeSTATUS qxo2D_SetClipping(qxo2D engine, const qxsRECT *rect) {
    KAL2D_ENTER(engine, "%s", rectText(rect).c_str());
    if (rect == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.clip = *rect;
    engine->state.clipSet = true;
    return qxSTATUS_OK;
}

// Only the flag changes. The old modes stay stored but cannot come back by themselves, because
// enabling takes all six anew.
qxeSTATUS qxo2D_DisableAlphaBlend(qxo2D engine) {
    KAL2D_ENTER(engine, "%s", "");
    engine->state.blend = false;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_EnableAlphaBlendAdvanced(qxo2D engine, uint32_t srcAlphaMode, uint32_t dstAlphaMode,
                                         uint32_t srcGlobalAlphaMode, uint32_t dstGlobalAlphaMode,
                                         uint32_t srcFactorMode, uint32_t dstFactorMode) {
    KAL2D_ENTER(engine, "%u, %u, %u, %u, %u, %u", srcAlphaMode, dstAlphaMode, srcGlobalAlphaMode,
                dstGlobalAlphaMode, srcFactorMode, dstFactorMode);
    // The order here fixes what each index of state.blendModes means, so it must agree with the
    // code that executes operations.
    const uint32_t modes[6] = {srcAlphaMode,       dstAlphaMode,  srcGlobalAlphaMode,
                               dstGlobalAlphaMode, srcFactorMode, dstFactorMode};
    // Checked before anything is stored: a refused call keeps both the earlier modes and the
    // earlier on/off flag.
    if (srcAlphaMode > 1 || dstAlphaMode > 1 || srcGlobalAlphaMode > 2 || dstGlobalAlphaMode > 2 ||
        srcFactorMode > 3 || dstFactorMode > 3)
        return qxSTATUS_INVALID_ARGUMENT;
    std::memcpy(engine->state.blendModes, modes, sizeof modes);
    engine->state.blend = true;
    return qxSTATUS_OK;
}

// Stores four settings by position, apart from the blend flag: neither enabling nor disabling
// blending touches them. Only the global mode, index 2, may be 2; the others are 0 or 1.
qxeSTATUS qxo2D_SetPixelMultiplyModeAdvanced(qxo2D engine, uint32_t srcPremultiplySrcAlpha,
                                             uint32_t dstPremultiplyDstAlpha,
                                             uint32_t srcPremultiplyGlobalMode,
                                             uint32_t dstDemultiplyDstAlpha) {
    KAL2D_ENTER(engine, "%u, %u, %u, %u", srcPremultiplySrcAlpha, dstPremultiplyDstAlpha,
                srcPremultiplyGlobalMode, dstDemultiplyDstAlpha);
    if (srcPremultiplySrcAlpha > 1 || dstPremultiplyDstAlpha > 1 || srcPremultiplyGlobalMode > 2 ||
        dstDemultiplyDstAlpha > 1)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.multiply[0] = srcPremultiplySrcAlpha;
    engine->state.multiply[1] = dstPremultiplyDstAlpha;
    engine->state.multiply[2] = srcPremultiplyGlobalMode;
    engine->state.multiply[3] = dstDemultiplyDstAlpha;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_SetSourceGlobalColorAdvanced(qxo2D engine, uint32_t color) {
    KAL2D_ENTER(engine, "0x%08x", color);
    engine->state.srcGlobal = color;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_SetTargetGlobalColorAdvanced(qxo2D engine, uint32_t color) {
    KAL2D_ENTER(engine, "0x%08x", color);
    engine->state.dstGlobal = color;
    return qxSTATUS_OK;
}

// Sets the destination of later clears, blits and stretches, which are refused until this has
// succeeded once. Filter blits bring their own target and ignore it.
qxeSTATUS qxo2D_SetGenericTarget(qxo2D engine, const uint32_t *addresses, uint32_t addressCount,
                                 const uint32_t *strides, uint32_t strideCount, uint32_t tiling,
                                 uint32_t format, uint32_t rotation, uint32_t width,
                                 uint32_t height) {
    // Only the first address and stride are logged, with 0 in place of a null array, because the
    // arrays are not checked until describe runs.
    KAL2D_ENTER(engine, "0x%x, %u, %u, %u, %u, %u, %u, %u",
                addresses != nullptr ? addresses[0] : 0u, addressCount,
                strides != nullptr ? strides[0] : 0u, tiling, format, rotation, width, height);
    // On failure the previous target stays in force and targetSet keeps its value.
    if (!describe(&engine->state.target, addresses, addressCount, strides, strideCount, tiling,
                  format, rotation, width, height))
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.targetSet = true;
    return qxSTATUS_OK;
}

// Accepts config 0 alone and stores nothing; other values get qxSTATUS_NOT_SUPPORTED.
qxeSTATUS qxo2D_SetTargetTileStatus(qxo2D engine, uint32_t config, uint32_t format,
                                    uint32_t clearValue, uint32_t address) {
    KAL2D_ENTER(engine, "%u, %u, %u, 0x%x", config, format, clearValue, address);
    return config == 0 ? qxSTATUS_OK : qxSTATUS_NOT_SUPPORTED;
}

// Records a fill and draws nothing yet. The color travels in the operation, not through the brush.
// The raster codes and dstFormat go to the log only; the format comes from the target in the
// copied state.
qxeSTATUS qxo2D_Clear(qxo2D engine, uint32_t rectCount, const qxsRECT *rects, uint32_t color,
                      uint8_t fgRop, uint8_t bgRop, uint32_t dstFormat) {
    KAL2D_ENTER(engine, "%u, %s, 0x%08x, 0x%02X, 0x%02X, %u", rectCount,
                rectsText(rectCount, rects).c_str(), color, fgRop, bgRop, dstFormat);
    if (!validRects(rectCount, rects) || !engine->state.targetSet)
        return qxSTATUS_INVALID_ARGUMENT;
    kal2d::Op op = newOp(engine, kal2d::OpKind::Clear);
    // Copies the rectangles, so the caller may reuse its array before the operation is executed.
    op.dst.assign(rects, rects + rectCount);
    op.color = color;
    engine->ops.push_back(std::move(op));
    return qxSTATUS_OK;
}

// Keeps only the color, for operations recorded after this call.
qxeSTATUS qxo2D_LoadSolidBrush(qxo2D engine, uint32_t format, uint32_t colorConvert, uint32_t color,
                               uint64_t mask) {
    KAL2D_ENTER(engine, "%u, %u, 0x%08x, 0x%llx", format, colorConvert, color,
                static_cast<unsigned long long>(mask));
    engine->state.brush = color;
    return qxSTATUS_OK;
}

// Records a copy (0xCC) or a brush fill (0xF0); other raster codes are refused. Only the copy
// needs a source surface. srcRects may be null, which leaves op.src empty; otherwise it must hold
// rectCount entries, paired with dstRects.
qxeSTATUS qxo2D_Blit(qxo2D engine, uint32_t rectCount, const qxsRECT *srcRects,
                     const qxsRECT *dstRects, uint8_t fgRop, uint8_t bgRop, uint32_t dstFormat) {
    KAL2D_ENTER(engine, "%u, %s, %s, 0x%02X, 0x%02X, %u", rectCount,
                rectsText(rectCount, srcRects).c_str(), rectsText(rectCount, dstRects).c_str(),
                fgRop, bgRop, dstFormat);
    if (!validRects(rectCount, dstRects) || !engine->state.targetSet ||
        (fgRop != 0xCC && fgRop != 0xF0) || (fgRop == 0xCC && !engine->state.sourceSet))
        return qxSTATUS_INVALID_ARGUMENT;
    kal2d::Op op = newOp(engine, kal2d::OpKind::Blit);
    op.dst.assign(dstRects, dstRects + rectCount);
    if (srcRects != nullptr)
        op.src.assign(srcRects, srcRects + rectCount);
    op.rop = fgRop;
    engine->ops.push_back(std::move(op));
    return qxSTATUS_OK;
}

// Accepts 0 to 7; the index becomes part of the state that operations copy.
qxeSTATUS qxo2D_SetCurrentSourceIndex(qxo2D engine, uint32_t index) {
    KAL2D_ENTER(engine, "%u", index);
    if (index >= 8)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.sourceIndex = index;
    return qxSTATUS_OK;
}

// Any non-zero argument, negative ones included, is stored as 1.
qxeSTATUS qxo2D_SetBitBlitMirror(qxo2D engine, int32_t horizontal, int32_t vertical) {
    KAL2D_ENTER(engine, "%d, %d", horizontal, vertical);
    engine->state.mirrorH = horizontal != 0;
    engine->state.mirrorV = vertical != 0;
    return qxSTATUS_OK;
}

// Sets the source rectangle, not the source surface: sourceSet stays as it was, so a stretch is
// still refused until kal2d::setSource has run.
qxeSTATUS qxo2D_SetSource(qxo2D engine, const qxsRECT *rect) {
    KAL2D_ENTER(engine, "%s", rectText(rect).c_str());
    if (rect == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.sourceRect = *rect;
    return qxSTATUS_OK;
}

// Takes the fixed-point values of qxo2D_CalcStretchFactor, unchecked. qxo2D_StretchBlit does not
// work them out from its rectangles, so they must be set before it.
qxeSTATUS qxo2D_SetStretchFactors(qxo2D engine, uint32_t horizontal, uint32_t vertical) {
    KAL2D_ENTER(engine, "0x%x, 0x%x", horizontal, vertical);
    engine->state.stretchH = horizontal;
    engine->state.stretchV = vertical;
    return qxSTATUS_OK;
}

// Takes no source rectangles: the source rectangle and factors come from the state copied by
// newOp. Target and source must both be set, and 0xCC is the only raster code allowed.
qxeSTATUS qxo2D_StretchBlit(qxo2D engine, uint32_t rectCount, const qxsRECT *dstRects,
                            uint8_t fgRop, uint8_t bgRop, uint32_t dstFormat) {
    KAL2D_ENTER(engine, "%u, %s, 0x%02X, 0x%02X, %u", rectCount,
                rectsText(rectCount, dstRects).c_str(), fgRop, bgRop, dstFormat);
    if (!validRects(rectCount, dstRects) || !engine->state.targetSet || !engine->state.sourceSet ||
        fgRop != 0xCC)
        return qxSTATUS_INVALID_ARGUMENT;
    kal2d::Op op = newOp(engine, kal2d::OpKind::Stretch);
    op.dst.assign(dstRects, dstRects + rectCount);
    engine->ops.push_back(std::move(op));
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_SetKernelSize(qxo2D engine, uint8_t horizontal, uint8_t vertical) {
    KAL2D_ENTER(engine, "%u, %u", horizontal, vertical);
    // Each size must be 1 to 9, even sizes included; if either is out of range neither is changed.
    if (horizontal < 1 || horizontal > 9 || vertical < 1 || vertical > 9)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.kernelH = horizontal;
    engine->state.kernelV = vertical;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_SetFilterType(qxo2D engine, uint32_t type) {
    KAL2D_ENTER(engine, "%u", type);
    // Type 0 is the only one supported; a refusal leaves the stored type alone.
    if (type != 0)
        return qxSTATUS_NOT_SUPPORTED;
    engine->state.filterType = type;
    return qxSTATUS_OK;
}

// Records a filter blit whose two surfaces come entirely from the arguments, so it needs neither
// targetSet nor sourceSet and does not alter the engine's target or source. Kernel sizes and
// filter type come from the copied state.
qxeSTATUS qxo2D_FilterBlitEx2(qxo2D engine, const uint32_t *srcAddresses, uint32_t srcAddressCount,
                              const uint32_t *srcStrides, uint32_t srcStrideCount,
                              uint32_t srcTiling, uint32_t srcFormat, uint32_t srcRotation,
                              uint32_t srcWidth, uint32_t srcHeight, const qxsRECT *srcRect,
                              const uint32_t *dstAddresses, uint32_t dstAddressCount,
                              const uint32_t *dstStrides, uint32_t dstStrideCount,
                              uint32_t dstTiling, uint32_t dstFormat, uint32_t dstRotation,
                              uint32_t dstWidth, uint32_t dstHeight, const qxsRECT *dstRect,
                              const qxsRECT *dstSubRect) {
    KAL2D_ENTER(engine, "0x%x, %u, %u, %u, %ux%u, %s => 0x%x, %u, %u, %ux%u, %s, %s",
                srcAddresses != nullptr ? srcAddresses[0] : 0u, srcFormat, srcTiling, srcRotation,
                srcWidth, srcHeight, rectText(srcRect).c_str(),
                dstAddresses != nullptr ? dstAddresses[0] : 0u, dstFormat, dstRotation, dstWidth,
                dstHeight, rectText(dstRect).c_str(), rectText(dstSubRect).c_str());
    // Built before the checks because describe writes straight into it. If a check fails, this
    // local operation is discarded and nothing is recorded.
    kal2d::Op op = newOp(engine, kal2d::OpKind::Filter);
    if (srcRect == nullptr || dstRect == nullptr || dstSubRect == nullptr ||
        !describe(&op.filterSource, srcAddresses, srcAddressCount, srcStrides, srcStrideCount,
                  srcTiling, srcFormat, srcRotation, srcWidth, srcHeight) ||
        !describe(&op.filterTarget, dstAddresses, dstAddressCount, dstStrides, dstStrideCount,
                  dstTiling, dstFormat, dstRotation, dstWidth, dstHeight))
        return qxSTATUS_INVALID_ARGUMENT;
    // The rectangles are copied as given, without comparing them to the surface sizes.
    op.filterSrcRect = *srcRect;
    op.filterDstRect = *dstRect;
    op.filterSubRect = *dstSubRect;
    engine->ops.push_back(std::move(op));
    return qxSTATUS_OK;
}

// Reads back a value stored by qxo2D_SetStateU32, or 0 if none was. It skips kal2d::enter, but
// validEngine still makes the engine current for this thread.
int kal_2d_testctl_engine_state(qxo2D engine, uint32_t state, uint32_t *value) {
    if (!validEngine(engine) || state >= qx2D_STATE_COUNT || value == nullptr)
        return -1;
    *value = engine->states[state];
    return 0;
}

} // extern "C"
