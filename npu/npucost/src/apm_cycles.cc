// Cycle records, the three bottleneck pickers and the shared result mapping.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "apm_internal.h"
#include "gpu_hw.h"

const char *const apmCostNames[30] = {"COMPUTE",
                                      "COEF_DECODE",
                                      "DQ_ARB",
                                      "XBAR",
                                      "KIP_SRAM_RD",
                                      "KIP_SRAM_WR",
                                      "KIP_SRAM_WTT",
                                      "AXI_BUS",
                                      "AXI_SRAM",
                                      "DDRRead",
                                      "DDRWrite",
                                      "DDR",
                                      "INTERNAL_WRITE",
                                      "BURST_COLLCECTOR",
                                      "KERNEL_READ",
                                      "IMAGE_READ",
                                      "INTERNAL_KERNEL_READ",
                                      "Rd_Arb",
                                      "InterConnect",
                                      "DDRR_COMBINE_BURST",
                                      "DDRW_COMBINE_BURST",
                                      "ImgReqPush",
                                      "AXI_BUS_READ",
                                      "AXI_BUS_WRITE",
                                      "AXI_SRAM_RD",
                                      "AXI_SRAM_WR",
                                      "USC_CONTROLLER",
                                      "USC_BANK_READ",
                                      "LP_WRITE",
                                      "LP_READ"};

namespace {

// One candidate of a picker: slot, bottleneck index (-1: raises the maximum
// only) and its name, zero-padded to the record's name field so that naming
// a record is one fixed-size copy (the bytes strncpy into the field gives).
struct Pick {
    int slot;
    int index;
    char name[APM_NAME_LEN];
};

void setName(_cycleCount *rec, const Pick &pick) {
    memcpy(rec->name, pick.name, APM_NAME_LEN);
}

constexpr Pick kComputePick = {CC_COMPUTE, 0, "COMPUTE"};

constexpr Pick kTilePicks[] = {
    {CC_DDR_RD, 8, "DDRRead"},
    {CC_DDR_WR, 9, "DDRWrite"},
    {CC_DDR_TOTAL, 10, "DDR"},
    {CC_AXISRAM_RD, 7, "AXI_SRAM_RD"},
    {CC_AXISRAM_WR, 7, "AXI_SRAM_WR"},
    {CC_AXISRAM_TOTAL, 7, "AXI_SRAM"},
    {CC_AXIBUS_RD, 6, "AXI_BUS_READ"},
    {CC_AXIBUS_WR, 6, "AXI_BUS_WRITE"},
    {CC_AXIBUS_TOTAL, 6, "AXI_BUS"},
    {CC_KIP_RD, 4, "KIP_SRAM_RD"},
    {CC_KIP_WR, 5, "KIP_SRAM_WR"},
    {CC_KIP_TOTAL, 19, "KIP_SRAM_WTT"},
    {CC_INTERCONNECT, 22, "InterConnect"},
    {CC_LP_RD, 18, "LP_READ"},
    {CC_LP_WR, 17, "LP_WRITE"},
    {CC_INTERNAL_KERNEL_RD, 14, "INTERNAL_KERNEL_READ"},
    {CC_INTERNAL_WR, 11, "INTERNAL_WRITE"},
    {CC_BURST_COLLECTOR, 20, "BURST_COLLCECTOR"},
    {CC_KERNEL_RD, 12, "KERNEL_READ"},
    {CC_IMAGE_RD, 13, "IMAGE_READ"},
    {CC_NN_SWITCH, 23, "NN_SWITCH"},
    {CC_COEF_DECODE, 1, "COEF_DECODE"},
    {CC_WRITE_OUT, -1, ""},
    {CC_DQ_ARB, -1, ""},
    {CC_XBAR, 3, "XBAR"},
    {CC_CACHE_CONTROLLER, 16, "USC_CONTROLLER"},
    {CC_RD_ARB, 15, "Rd_Arb"},
    {CC_STREAM, 24, "STREAM"},
    {CC_IMG_REQ_PUSH, 31, "ImgReqPush"},
};

constexpr Pick kFinalPicks[] = {
    {CC_COMPUTE, 0, "COMPUTE"},
    {CC_COEF_DECODE, 1, "COEF_DECODE"},
    {CC_DQ_ARB, 2, "DQ_ARB"},
    {CC_XBAR, 3, "XBAR"},
    {CC_KIP_RD, 4, "KIP_SRAM_RD"},
    {CC_KIP_WR, 5, "KIP_SRAM_WR"},
    {CC_KIP_TOTAL, 19, "KIP_SRAM_WTT"},
    {CC_AXIBUS_RD, 6, "AXI_BUS_READ"},
    {CC_AXIBUS_WR, 6, "AXI_BUS_WRITE"},
    {CC_AXIBUS_TOTAL, 6, "AXI_BUS"},
    {CC_AXISRAM_RD, 7, "AXI_SRAM_RD"},
    {CC_AXISRAM_WR, 7, "AXI_SRAM_WR"},
    {CC_AXISRAM_TOTAL, 7, "AXI_SRAM"},
    {CC_DDR_RD, 8, "DDRRead"},
    {CC_DDR_WR, 9, "DDRWrite"},
    {CC_DDR_TOTAL, 10, "DDR"},
    {CC_INTERNAL_WR, 11, "INTERNAL_WRITE"},
    {CC_BURST_COLLECTOR, 20, "BURST_COLLCECTOR"},
    {CC_KERNEL_RD, 12, "KERNEL_READ"},
    {CC_IMAGE_RD, 13, "IMAGE_READ"},
    {CC_INTERNAL_KERNEL_RD, 14, "INTERNAL_KERNEL_READ"},
    {CC_RD_ARB, 15, "Rd_Arb"},
    {CC_INTERCONNECT, 22, "InterConnect"},
    {CC_LP_RD, 27, "DDRR_COMBINE_BURST"},
    {CC_LP_WR, 28, "DDRW_COMBINE_BURST"},
    {CC_IMG_REQ_PUSH, 31, "ImgReqPush"},
};

constexpr Pick kTPPicks[] = {
    {CC_COMPUTE, 0, "COMPUTE"},
    {CC_KIP_RD, 4, "KIP_SRAM_RD"},
    {CC_KIP_WR, 5, "KIP_SRAM_WR"},
    {CC_AXIBUS_RD, 6, "AXI_BUS_READ"},
    {CC_AXIBUS_WR, 6, "AXI_BUS_WRITE"},
    {CC_AXIBUS_TOTAL, 6, "AXI_BUS"},
    {CC_AXISRAM_RD, 7, "AXI_SRAM_RD"},
    {CC_AXISRAM_WR, 7, "AXI_SRAM_WR"},
    {CC_AXISRAM_TOTAL, 7, "AXI_SRAM"},
    {CC_DDR_RD, 8, "DDRRead"},
    {CC_DDR_WR, 9, "DDRWrite"},
    {CC_DDR_TOTAL, 10, "DDR"},
    {CC_CACHE_CONTROLLER, 16, "USC_CONTROLLER"},
    {CC_CACHE_BANK_RD, 21, "USC_BANK_READ"},
    {CC_LP_WR, 17, "LP_WRITE"},
    {CC_LP_RD, 18, "LP_READ"},
};

// Largest value, then the first candidate equal to it; a NaN largest value
// matches nothing and leaves name and index as they were. The running
// maximum is raised by each larger candidate, and since raises are strict
// the first candidate equal to the final maximum is the one that raised it
// last (an earlier equal one would have raised it to that value first).
// Unrolled over the constant table, so both passes are straight loads and
// comparisons.
template <const auto &Picks, size_t I> inline void raiseStep(const double *c, double &largest) {
    if constexpr (I > 0) {
        const double v = c[Picks[I].slot];
        largest = largest < v ? v : largest;
    }
}

template <const auto &Picks, size_t... I>
double pickFirstEqual(_cycleCount *rec, std::index_sequence<I...>) {
    const double *c = rec->cc;
    double largest = c[Picks[0].slot];
    (raiseStep<Picks, I>(c, largest), ...);
    if (largest == largest) {
        size_t first = 0;
        (void)((c[Picks[I].slot] == largest && (first = I, true)) || ...);
        rec->index = unsigned(Picks[first].index);
        setName(rec, Picks[first]);
    }
    return largest;
}

template <const auto &Picks> double pickFirstEqual(_cycleCount *rec) {
    constexpr size_t n = sizeof(Picks) / sizeof(Picks[0]);
    return pickFirstEqual<Picks>(rec, std::make_index_sequence<n>());
}

// Slots of the tile picker that the convolution core leaves zero.
constexpr bool convZeroSlot(int slot) {
    return slot == CC_COEF_DECODE || slot == CC_WRITE_OUT || slot == CC_DQ_ARB ||
           slot == CC_CACHE_CONTROLLER || slot == CC_RD_ARB || slot == CC_BURST_COLLECTOR ||
           slot == CC_IMG_REQ_PUSH || slot == CC_NN_SWITCH || slot == CC_STREAM;
}

// One candidate of the tile picker: a larger value raises the maximum and,
// when the candidate has an index, names the record (-1: COMPUTE so far).
template <size_t I> inline void tileStep(const double *c, double &maximum, int &named) {
    constexpr Pick p = kTilePicks[I];
    const double v = c[p.slot];
    const bool raises = v > maximum;
    maximum = raises ? v : maximum;
    if constexpr (p.index >= 0)
        named = raises ? int(I) : named;
}

template <size_t... I>
inline void tileSteps(const double *c, double &maximum, int &named, std::index_sequence<I...>) {
    (tileStep<I>(c, maximum, named), ...);
}

void tileBottleneck(_cycleCount *rec) {
    const double *c = rec->cc;
    double maximum = c[CC_COMPUTE];
    int named = -1;
    tileSteps(c, maximum, named, std::make_index_sequence<sizeof(kTilePicks) / sizeof(Pick)>());
    const Pick &pick = named < 0 ? kComputePick : kTilePicks[named];
    rec->index = unsigned(pick.index);
    setName(rec, pick);
    rec->cc[CC_MAXIMUM] = maximum;
}

// The tile picker of a convolution record (see apmConvBottleneck) in two
// passes, as pickFirstEqual: the running maximum from the compute figure
// (each larger candidate raises it), then, when some candidate raised it,
// the first one equal to it. Every candidate kept here has an index, so the
// one that raised the maximum last names the record.
template <size_t I> constexpr bool convKept() {
    return !convZeroSlot(kTilePicks[I].slot);
}

template <size_t I> inline void convRaise(const double *c, double &maximum) {
    if constexpr (convKept<I>()) {
        static_assert(kTilePicks[I].index >= 0, "a kept candidate names the record");
        const double v = c[kTilePicks[I].slot];
        maximum = v > maximum ? v : maximum;
    }
}

template <size_t I> inline bool convRaised(const double *c, double maximum, int &named) {
    if constexpr (convKept<I>()) {
        if (c[kTilePicks[I].slot] == maximum) {
            named = int(I);
            return true;
        }
    }
    return false;
}

// The second pass, given the running maximum of the first.
template <size_t... I>
void convTileName(_cycleCount *rec, double maximum, std::index_sequence<I...>) {
    const double *c = rec->cc;
    int named = -1;
    if (maximum > c[CC_COMPUTE])
        (void)(convRaised<I>(c, maximum, named) || ...);
    const Pick &pick = named < 0 ? kComputePick : kTilePicks[named];
    rec->index = unsigned(pick.index);
    setName(rec, pick);
    rec->cc[CC_MAXIMUM] = maximum;
}

constexpr auto kTileSequence = std::make_index_sequence<sizeof(kTilePicks) / sizeof(Pick)>();

template <size_t... I> void convTileBottleneck(_cycleCount *rec, std::index_sequence<I...> seq) {
    const double *c = rec->cc;
    double maximum = c[CC_COMPUTE];
    (convRaise<I>(c, maximum), ...);
    convTileName(rec, maximum, seq);
}

} // namespace

void Cycles_Bottleneck(_cycleCount *rec) {
    tileBottleneck(rec);
}

// The maximum never falls, so from a compute figure that is not negative
// (or NaN, which nothing raises) a zero candidate never raises it: the
// zero slots can be left out with the same outcome.
void apmConvBottleneck(_cycleCount *rec) {
    if (rec->cc[CC_COMPUTE] < 0.0)
        tileBottleneck(rec);
    else
        convTileBottleneck(rec, kTileSequence);
}

namespace {
// The tile picker of a convolution record whose compute figure is below
// zero and whose filled candidates are not above zero: the first candidate
// that is zero (a filled one or a zero slot, whichever comes first) raises
// the maximum to its value, those before it being below zero or NaN, and
// nothing after it raises it again.
template <size_t... I> void convZeroName(_cycleCount *rec, std::index_sequence<I...>) {
    const double *c = rec->cc;
    size_t first = 0;
    (void)((c[kTilePicks[I].slot] == 0.0 && (first = I, true)) || ...);
    const Pick &pick = kTilePicks[first];
    rec->index = unsigned(pick.index);
    setName(rec, pick);
    rec->cc[CC_MAXIMUM] = c[pick.slot];
}

// The first zero slot of the tile picker, which every such record reaches.
constexpr size_t firstConvZeroSlot() {
    size_t i = 0;
    while (!convZeroSlot(kTilePicks[i].slot))
        ++i;
    return i;
}
static_assert(kTilePicks[firstConvZeroSlot()].index >= 0,
              "the first zero slot names the record, as every candidate before it");
} // namespace

// With such a compute figure the running maximum does not depend on the
// order the candidates are taken in: a NaN candidate never raises it and a
// NaN compute figure is never raised, and a maximum above a compute figure
// that is not negative is positive, whose value has one representation.
// A positive maximum above a negative compute figure is the same: the zero
// slots raise nothing below it, and the first candidate equal to it is the
// one that raised it last.
void apmConvBottleneckAt(_cycleCount *rec, double maximum) {
    if (rec->cc[CC_COMPUTE] < 0.0 && !(maximum > 0.0))
        convZeroName(rec, kTileSequence);
    else
        convTileName(rec, maximum, kTileSequence);
}

namespace {
// The second pass of the final picker over the slots a convolution record
// fills: a zero slot equals a maximum that is not below a compute figure
// that is not negative only when both are zero, and then COMPUTE, the
// first candidate, is the one named.
template <size_t I> inline bool finalEqual(const double *c, double maximum, size_t &first) {
    if constexpr (!convZeroSlot(kFinalPicks[I].slot)) {
        if (c[kFinalPicks[I].slot] == maximum) {
            first = I;
            return true;
        }
    }
    return false;
}

template <size_t... I>
void convFinalIndex(_cycleCount *rec, double maximum, std::index_sequence<I...>) {
    if (maximum == maximum) {
        size_t first = 0;
        (void)(finalEqual<I>(rec->cc, maximum, first) || ...);
        rec->index = unsigned(kFinalPicks[first].index);
    }
}
} // namespace

void apmConvFinalIndexAt(_cycleCount *rec, double maximum) {
    static_assert(kFinalPicks[0].slot == CC_COMPUTE, "the compute figure comes first");
    convFinalIndex(rec, maximum,
                   std::make_index_sequence<sizeof(kFinalPicks) / sizeof(kFinalPicks[0])>());
}

double calcBottleNeckNNCycleCount(_cycleCount *rec) {
    return pickFirstEqual<kFinalPicks>(rec);
}

double calcBottleNeckTPCycleCount(_cycleCount *rec) {
    const double largest = pickFirstEqual<kTPPicks>(rec);
    rec->cc[CC_MAXIMUM] = largest;
    return largest;
}

void Cycles_Create(_cycleCount *rec, double compute, double ddrRd, double ddrWr, double ddrTotal,
                   double axiSramRd, double axiSramWr, double axiSramTotal, double axiBusRd,
                   double axiBusWr, double axiBusTotal, double kipRd, double kipWr,
                   double slowInternalWr, double slowCompute, double internalWr,
                   double internalKernelRd, double kernelRd, double imageRd, double coefDecode,
                   double lpRd, double lpWr, double writeOut, double dqArb, double regTileXbar,
                   double bottomTileXbar, double xbar, double cacheController, double rdArb,
                   double kipTotal, double burstCollector, double interconnect, double imgReqPush) {
    double *c = rec->cc;
    c[CC_COMPUTE] = compute;
    c[CC_DDR_RD] = ddrRd;
    c[CC_DDR_WR] = ddrWr;
    c[CC_DDR_TOTAL] = ddrTotal;
    c[CC_AXISRAM_RD] = axiSramRd;
    c[CC_AXISRAM_WR] = axiSramWr;
    c[CC_AXISRAM_TOTAL] = axiSramTotal;
    c[CC_AXIBUS_RD] = axiBusRd;
    c[CC_AXIBUS_WR] = axiBusWr;
    c[CC_AXIBUS_TOTAL] = axiBusTotal;
    c[CC_KIP_RD] = kipRd;
    c[CC_KIP_WR] = kipWr;
    c[CC_SLOW_INTERNAL_WR] = slowInternalWr;
    c[CC_SLOW_COMPUTE] = slowCompute;
    c[CC_INTERNAL_WR] = internalWr;
    c[CC_INTERNAL_KERNEL_RD] = internalKernelRd;
    c[CC_KERNEL_RD] = kernelRd;
    c[CC_IMAGE_RD] = imageRd;
    c[CC_COEF_DECODE] = coefDecode;
    c[CC_LP_RD] = lpRd;
    c[CC_LP_WR] = lpWr;
    c[CC_WRITE_OUT] = writeOut;
    c[CC_DQ_ARB] = dqArb;
    c[CC_REG_TILE_XBAR] = regTileXbar;
    c[CC_BOTTOM_TILE_XBAR] = bottomTileXbar;
    c[CC_XBAR] = xbar;
    c[CC_CACHE_CONTROLLER] = cacheController;
    c[CC_RD_ARB] = rdArb;
    c[CC_KIP_TOTAL] = kipTotal;
    c[CC_BURST_COLLECTOR] = burstCollector;
    c[CC_INTERCONNECT] = interconnect;
    c[CC_IMG_REQ_PUSH] = imgReqPush;
    Cycles_Bottleneck(rec);
}

void getMPBandWidthInfo(_apm_out_bandwidth *bw, int n) {
    const double f = double(n);
    bw->kernelDdrReadBytes *= f;
    bw->inImageDdrReadBytes *= f;
    bw->ddrReadBytes *= f;
    bw->ddrWriteBytes *= f;
    bw->axiReadBytes *= f;
    bw->axiWriteBytes *= f;
    bw->axiSramReadBytes *= f;
    bw->axiSramWriteBytes *= f;
}

void apmMapCycles(_apm_out_result *r, const _cycleCount *rec) {
    const double *c = rec->cc;
    r->computeCC = c[CC_COMPUTE];
    r->ddrRdCC = c[CC_DDR_RD];
    r->ddrWrCC = c[CC_DDR_WR];
    r->axiSramRdCC = c[CC_AXISRAM_RD];
    r->axiSramWrCC = c[CC_AXISRAM_WR];
    r->axiBusRdCC = c[CC_AXIBUS_RD];
    r->axiBusWrCC = c[CC_AXIBUS_WR];
    r->axiBusTotalCC = c[CC_AXIBUS_TOTAL];
    r->kipSramRdCC = c[CC_KIP_RD];
    r->kipSramWrCC = c[CC_KIP_WR];
    r->kipSramTotalCC = c[CC_KIP_TOTAL];
    r->interConnectCC = c[CC_INTERCONNECT];
    r->slowInternalWrCC = c[CC_SLOW_INTERNAL_WR];
    r->slowCompCC = c[CC_SLOW_COMPUTE];
    r->internalWrCC = c[CC_INTERNAL_WR];
    r->dWOutCC = c[CC_WRITE_OUT];
    r->kernelDdrRdCC = c[CC_KERNEL_RD];
    r->inImageDdrRdCC = c[CC_IMAGE_RD];
    r->kernelDecodeCC = c[CC_COEF_DECODE];
    r->dqArbCC = c[CC_DQ_ARB];
    r->regTile2DxBarCC = c[CC_REG_TILE_XBAR];
    r->bottomTile2DXBarCC = c[CC_BOTTOM_TILE_XBAR];
    r->xBarCC = c[CC_XBAR];
    r->cacheControllerCC = c[CC_CACHE_CONTROLLER];
    r->imgReqPushCC = c[CC_IMG_REQ_PUSH];
    r->overHeadsCC = c[CC_OVERHEADS];
    r->bottleneck = rec->index;
    r->lpReadCC = c[CC_LP_RD];
    r->lpWriteCC = c[CC_LP_WR];
}

void outputCycleInfo(_apm_out_result *r, const _cycleCount *rec,
                     const _apm_bw_cycle_cost *regions) {
    apmMapCycles(r, rec);
    r->overallCC = rec->cc[CC_MAXIMUM];
    if (regions) {
        r->cyclesTile0Vzgroup0 = regions->firstTileFirstGroup;
        r->cyclesTile0RestVzgroup0 = regions->tile0RestGroup;
        r->cyclesRestTileVzgroup0 = regions->restTileGroup0;
        r->cyclesRestTileRestVzgroup0 = regions->restTileRestGroup;
    }
}
