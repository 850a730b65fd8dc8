// Ninth-generation event-count components: coefficient decode, data-queue
// arbitration, interconnect, stream processor, and the tile and group
// shares that spread an event count over the four regions.
#include <math.h>

#include <algorithm>

#include "apm_v9.h"

namespace apmv9 {

namespace {

// Prices the event-count parts of an operation, turning one filled Op into cycle counts.
// Coefficient decode and queue arbitration work out a single count and pass it to shareRegions,
// which spreads it by the tile fractions rx and ry and the group fraction zs. The interconnect
// instead counts bytes, has them split as a read and scales them to cycles, while the stream
// processor returns a bare number for its caller to split. All of them rely on prepare having set
// derived fields such as tilesX, G, r and zs.
struct SpProgram {
    int32_t id, init, complete, loop, flush;
};

// Built-in stream-processor programs: instruction counts by program id
// (-1: no program). Ids not listed run no loop and flush nothing.
const SpProgram kSpPrograms[] = {
    {-1, 0, 0, 0, 0},  {0, 0, 0, 0, 0},  {1, 0, 0, 2, 6},  {2, 0, 0, 2, 3},  {3, 0, 0, 2, 10},
    {4, 0, 0, 2, 4},   {5, 0, 0, 0, 0},  {6, 0, 0, 0, 0},  {7, 0, 0, 0, 0},  {8, 0, 0, 0, 0},
    {9, 0, 0, 4, 6},   {10, 0, 0, 0, 0}, {11, 0, 0, 0, 0}, {12, 0, 0, 0, 0}, {13, 0, 0, 2, 10},
    {14, 13, 0, 1, 0}, {15, 0, 0, 0, 0}, {16, 0, 0, 0, 0}, {17, 0, 0, 0, 0},
};

constexpr uint32_t kNoProgram = 0xFFFFFFFFu;

double dceil(double a, double b) {
    return b != 0.0 ? ceil(a / b) : 0.0;
}

} // namespace

// region 0 = v rx ry zs, region 1 = v rx ry - region 0, region 2 = v zs -
// region 0, region 3 = the rest.
_apm_bw_cycle_cost shareRegions(const Op &op, double v) {
    // With v = 100 and rx, ry and zs all 0.5, the regions are 12.5, 12.5, 37.5 and 37.5. The last
    // comes from subtraction, which keeps the four adding up to v.
    _apm_bw_cycle_cost r{};
    r.total = v;
    r.firstTile = v * op.rx * op.ry;
    r.firstGroup = v * op.zs;
    r.firstTileFirstGroup = r.firstTile * op.zs;
    r.tile0RestGroup = r.firstTile - r.firstTileFirstGroup;
    r.restTileGroup0 = r.firstGroup - r.firstTileFirstGroup;
    r.restTileRestGroup = v - r.firstTileFirstGroup - r.tile0RestGroup - r.restTileGroup0;
    return r;
}

_apm_bw_cycle_cost coefDecode(const Op &op) {
    const _am_perf_param &p = *op.P;
    if (p.expandKernelZ)
        return _apm_bw_cycle_cost{};
    const double U = double(op.tilesX) * op.tilesY;
    const double rate = op.hw->coef_decode_perf;
    const double cores = op.cores;
    double v;
    if (p.depthwiseKernel) {
        v = op.r * op.kx * op.ky * op.D * U / (rate * cores);
    } else if (p.mergedDepthwise || p.mergedDepthwiseReverse) {
        // One core is set aside for the kx x ky stage, so the others share the D kernels and the
        // slower side sets the cost. A single core still counts as 1 to avoid a zero divisor.
        const double others = op.cores > 1 ? op.cores - 1 : 1;
        v = std::max(floor(double(op.kx) * op.ky * op.kz * U / rate),
                     op.r * op.kz * op.D * U / (rate * others));
    } else {
        v = op.r * op.kx * op.ky * op.kz * op.D * U / (rate * cores);
    }
    return shareRegions(op, v);
}

_apm_bw_cycle_cost dqArbitration(const Op &op) {
    if (op.hw->disableDRArbBottleNeck || op.src == 2)
        return _apm_bw_cycle_cost{};
    // The 1x1 form takes c * z channels at a time: 64 channels with c = 3 and z = 3 need ceil(64 /
    // 9) = 8 steps per output row.
    const double c = (op.xydpX == 0 && op.xydpY == 0) ? 3.0 : 2.0;
    const bool slow = op.hw->slow_nn_req_arbitration_BUG1966 != 0;
    const bool form1x1 = op.kx == 1 && op.ky == 1 && op.z >= 2 && op.P->transposeChannels[0] <= 1;
    double v;
    if (form1x1)
        v = double(op.G) * dceil(op.kz, c * op.z) * op.tilesX * op.oY * (slow ? 10.0 : 6.0);
    else
        v = double(op.G) * op.kz * op.tilesX * op.tilesY * (slow ? 8.0 : 4.0);
    return shareRegions(op, v);
}

_apm_bw_cycle_cost interconnect(const Op &op) {
    if (!op.row || apmRowU32(op.row, 464) == 0 || op.P->depthwiseKernel)
        return _apm_bw_cycle_cost{};
    const double lanes = op.inF16 ? (op.L >> 1) : op.L;
    const double bytes = op.inBits / 8.0 * dceil(double(op.tw) * op.th, lanes) * op.tilesX *
                         op.tilesY * op.kz * lanes * op.G0;
    _apm_bw_cycle_cost r{};
    r.total = bytes;
    SplitIntoFourRegions_Read(&r, op.tX, op.tY, op.kpc, op.oX, op.oY, op.D, op.cores);
    const double perByte = double(1.0f / 192.0f);
    r.total *= perByte;
    r.firstTile *= perByte;
    r.firstTileFirstGroup *= perByte;
    r.firstGroup *= perByte;
    r.tile0RestGroup *= perByte;
    r.restTileGroup0 *= perByte;
    r.restTileRestGroup *= perByte;
    return r;
}

double streamProcessorCycles(const Op &op) {
    const _am_perf_param &p = *op.P;
    const uint32_t id = p.plannerWords43[2];
    if (!op.hw->stream_processer || id == kNoProgram || op.hw->sp_exec_core_count == 0)
        return 0.0;
    double init = p.plannerWords43[3], complete = p.plannerWords43[4], loop = p.plannerWords43[5],
           flush = p.plannerWords43[6], post = p.plannerWords43[7];
    // The built-in counts apply when all five planner counts are zero; one non-zero count keeps
    // the planner's set.
    if (init == 0 && complete == 0 && loop == 0 && flush == 0 && post == 0) {
        for (const SpProgram &prog : kSpPrograms) {
            if (prog.id == int32_t(id)) {
                init = prog.init;
                loop = prog.loop;
                flush = prog.flush;
                break;
            }
        }
    }
    const bool collapsed = p.plannerWords43[8] != 0;
    const double rows = collapsed ? 1.0 : op.th;
    // Collapsed programs round up per row: a 10 x 3 tile on 8 cores costs 2 * 3 = 6 instead of
    // ceil(30 / 8) = 4.
    const double depthFactor = collapsed ? op.th : 1.0;
    const uint32_t divisor = p.plannerWords43[9] ? p.plannerWords43[9] : 1;
    const double loops = double(uint32_t(loop) / divisor);
    return dceil(double(op.tw) * rows, op.hw->sp_exec_core_count) * depthFactor * op.D * op.tilesX *
               op.tilesY * loops +
           init + complete + flush + post + 3.0;
}

} // namespace apmv9
