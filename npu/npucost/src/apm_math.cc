// Integer helpers and the burst-alignment counting rules: a row that does
// not start on a burst boundary touches more bursts than its length needs,
// and row starts repeat with a period found from greatest common divisors.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "apm_internal.h"

uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint32_t lcm(uint32_t a, uint32_t b) {
    uint32_t g = gcd(a, b);
    return g ? a * b / g : 0;
}

uint32_t gcd_multi(const uint32_t *values, unsigned int n) {
    if (!values || n == 0)
        return 0;
    uint32_t g = values[0];
    for (unsigned int i = 1; i < n; ++i)
        g = gcd(g, values[i]);
    return g;
}

// Share of image-buffer cycles lost when a kernel window of a*b pixels is fed
// c pixels at a time: (1 - k / lcm(k, c)) / k with k = a*b.
double img_buff_bubble_count(uint32_t a, uint32_t b, uint32_t, uint32_t c) {
    const uint32_t k = a * b;
    if (k <= 1 || c == 1)
        return 0.0;
    const uint32_t m = lcm(k, c);
    if (m == 0)
        return 0.0;
    return (1.0 - double(k) / double(m)) / double(k);
}

// Bytes moved by a bytes whose starts repeat with the periods b, c on a
// burst pattern of d bytes out of e.
double UnalignedBW2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
    if (a == 0)
        return 0.0;
    const uint32_t v[5] = {a, b, c, d, e};
    const uint32_t g = gcd_multi(v, 5);
    const uint32_t a1 = a / g, d1 = d / g, e1 = e / g;
    if (d1 == 0 || e1 == 0)
        return double(a);
    const int64_t C = int64_t(e1) - int64_t(d1) + int64_t((a1 - 1) % d1);
    const int64_t D = C > 0 ? C : 0;
    return (double(D % e1) / double(e1) + double((a1 - 1) / d1) + 1.0) * double(d1) * double(g);
}

void collapseGapForTileAccess(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint32_t *x, uint32_t *y, uint32_t *rowStart, uint32_t *span) {
    const uint32_t xv = e ? c % e : 0;
    const uint32_t yv = e ? d % e : 0;
    const uint32_t rs = xv + a;
    if (x)
        *x = xv;
    if (y)
        *y = yv;
    if (rowStart)
        *rowStart = rs;
    if (span)
        *span = a + (b ? b - 1 : 0) * rs + yv;
}

namespace {
// Largest burst the counting rules walk; bursts above it are counted as it.
constexpr uint32_t kMaxBurstBytes = APM_MAX_BURST_BYTES;
constexpr uint32_t kMaxListedPairs = 32;
// Rows of a window summed at least at a time.
constexpr uint32_t kRowsSummedAhead = 8;
} // namespace

struct _apm_thread_state {
    // How many rows start at each offset modulo the burst. Few (row, plane)
    // offset pairs are kept as a list; more as a dense histogram with prefix
    // sums, so that the bursts of any row length are counted in constant time.
    struct OffsetHistogram {
        uint32_t burst;
        uint64_t total;
        uint32_t listed; // pairs in the list; 0 when dense
        uint32_t offset[kMaxListedPairs];
        uint64_t weight[kMaxListedPairs];
        uint64_t count[kMaxBurstBytes];
        uint64_t cum[kMaxBurstBytes + 1]; // cum[k] = count[0] + ... + count[k - 1]
    };
    // The plane offsets of the thread's latest count, kept with the dense
    // histogram of them once one was needed: the tile search counts the input
    // window of one operation at every tile height, and only the rows change.
    struct PlaneList {
        bool held;
        uint64_t n, pitch;
        uint32_t burst;
        uint32_t listed;
        uint32_t off[kMaxBurstBytes];
        uint64_t count[kMaxBurstBytes];
        bool denseHeld;
        OffsetHistogram dense;
    };
    // The row starts of the thread's latest count over one period: they
    // depend on the row pitch and the burst only, not on the number of rows.
    struct RowPeriod {
        bool held;
        uint64_t pitch;
        uint32_t burst;
        uint32_t period;
        uint32_t off[kMaxBurstBytes];
    };
    // The row and plane offsets of the thread's latest image write: the tile
    // search writes the image of one operation at one tile width after
    // another, and only the columns change.
    struct ImageRows {
        bool held;
        uint32_t planes, rows, rowPitch, planePitch, burst;
        OffsetHistogram hist;
    };
    // The window and the latest image write, first (apmThreadMemos).
    _apm_thread_memos memos;
    double cacheSpaceBound; // see APMCacheSpaceBound
    PlaneList planes;
    RowPeriod rows;
    ImageRows imageRows;
    // The crossbar figures of the thread's latest tile width; zeroed, they
    // are those of a zero width, lane count and segment count.
    _apm_xbar_rows xbar;
};

namespace {
using OffsetHistogram = _apm_thread_state::OffsetHistogram;
using PlaneList = _apm_thread_state::PlaneList;
using RowPeriod = _apm_thread_state::RowPeriod;
using WindowRows = _apm_thread_memos::WindowRows;
using ImageRows = _apm_thread_state::ImageRows;
using ImageWrite = _apm_thread_memos::ImageWrite;
static_assert(offsetof(_apm_thread_state, memos) == 0, "the state begins with its memos");

// Constant-initialized, so that reaching it needs no first-use check.
thread_local _apm_thread_state t_thread = {{}, HUGE_VAL, {}, {}, {}, {}};
} // namespace

// Out of line: once inlined, the compiler works the thread-local address
// out again at each use of the pointer instead of keeping it, and in a
// shared library every such computation is a call.
__attribute__((noinline)) _apm_thread_state *apmThreadState(void) {
    return &t_thread;
}

void apmSetCacheSpaceBound(_apm_thread_state *thread, double bound) {
    thread->cacheSpaceBound = bound;
}

double apmCacheSpaceBoundOf(const _apm_thread_state *thread) {
    return thread->cacheSpaceBound;
}

// Exported beside the thread's state: the caller asks after every cost call,
// and reading it here takes one thread-local access and no further call.
extern "C" TLM_EXPORT double APMCacheSpaceBound(void) {
    return t_thread.cacheSpaceBound;
}

namespace {

// Offsets of n starts pitch bytes apart: they repeat with the period
// burst / gcd(pitch mod burst, burst), so at most one period is listed,
// each offset with how often it occurs.
uint32_t periodicOffsets(uint64_t n, uint64_t pitch, uint32_t burst, uint32_t *offsets,
                         uint64_t *counts) {
    const uint32_t step = uint32_t(pitch % burst);
    const uint32_t period = burst / gcd(step, burst);
    const uint64_t reps = n / period, tail = n % period;
    const uint32_t listed = uint32_t(std::min<uint64_t>(period, n));
    uint32_t offset = 0;
    for (uint32_t i = 0; i < listed; ++i) {
        offsets[i] = offset;
        counts[i] = reps + (i < tail ? 1 : 0);
        offset += step;
        if (offset >= burst)
            offset -= burst;
    }
    return listed;
}

// Offsets of b rows d bytes apart (rows) and of a planes h bytes apart
// (planes), each listed over at most one period with its count.
struct OffsetLists {
    uint32_t rows, planes;
    const uint32_t *rowOff;
    uint64_t rowCount[kMaxBurstBytes];
    const uint32_t *planeOff;
    const uint64_t *planeCount;
};

// The row starts of one period for the row pitch and burst, kept by the
// thread for its latest ones.
const RowPeriod &rowPeriod(_apm_thread_state *thread, uint64_t d, uint32_t burst) {
    RowPeriod &rows = thread->rows;
    if (!rows.held || rows.pitch != d || rows.burst != burst) {
        uint64_t ignored[kMaxBurstBytes];
        rows.period = periodicOffsets(burst, d, burst, rows.off, ignored);
        rows.pitch = d;
        rows.burst = burst;
        rows.held = true;
    }
    return rows;
}

// The offsets of a planes h bytes apart, kept by the thread for its latest
// ones.
PlaneList &planeList(_apm_thread_state *thread, uint64_t a, uint64_t h, uint32_t burst) {
    PlaneList &planes = thread->planes;
    if (!planes.held || planes.n != a || planes.pitch != h || planes.burst != burst) {
        planes.listed = periodicOffsets(a, h, burst, planes.off, planes.count);
        planes.n = a;
        planes.pitch = h;
        planes.burst = burst;
        planes.held = true;
        planes.denseHeld = false;
    }
    return planes;
}

void offsetLists(_apm_thread_state *thread, OffsetLists *lists, uint64_t a, uint64_t b, uint64_t d,
                 uint64_t h, uint32_t burst) {
    // The rows as periodicOffsets lists them, the offsets from the period
    // kept for the pitch and burst.
    const RowPeriod &rows = rowPeriod(thread, d, burst);
    const uint64_t reps = b / rows.period, tail = b % rows.period;
    lists->rows = uint32_t(std::min<uint64_t>(rows.period, b));
    for (uint32_t i = 0; i < lists->rows; ++i)
        lists->rowCount[i] = reps + (i < tail ? 1 : 0);
    lists->rowOff = rows.off;
    const PlaneList &planes = planeList(thread, a, h, burst);
    lists->planes = planes.listed;
    lists->planeOff = planes.off;
    lists->planeCount = planes.count;
}

bool fewPairs(const OffsetLists &lists) {
    return uint64_t(lists.rows) * lists.planes <= kMaxListedPairs;
}

// cum and total from count.
void prefixSums(OffsetHistogram *hist) {
    const uint32_t burst = hist->burst;
    hist->cum[0] = 0;
    for (uint32_t s = 0; s < burst; ++s)
        hist->cum[s + 1] = hist->cum[s] + hist->count[s];
    hist->total = hist->cum[burst];
}

// Dense counts and prefix sums of n offsets (below the burst) with counts.
void denseHistogram(OffsetHistogram *hist, uint32_t burst, const uint32_t *offsets,
                    const uint64_t *counts, uint32_t n) {
    hist->burst = burst;
    hist->listed = 0;
    std::fill(hist->count, hist->count + burst, 0);
    for (uint32_t i = 0; i < n; ++i)
        hist->count[offsets[i]] += counts[i];
    prefixSums(hist);
}

// The histogram of every row of every plane of lists.
void offsetHistogram(OffsetHistogram *hist, const OffsetLists &lists, uint32_t burst) {
    const uint32_t rows = lists.rows, planes = lists.planes;
    const uint32_t *rowOff = lists.rowOff, *planeOff = lists.planeOff;
    const uint64_t *rowCount = lists.rowCount, *planeCount = lists.planeCount;
    hist->burst = burst;
    if (fewPairs(lists)) {
        hist->listed = 0;
        hist->total = 0;
        for (uint32_t p = 0; p < planes; ++p) {
            for (uint32_t r = 0; r < rows; ++r) {
                const uint32_t at = rowOff[r] + planeOff[p];
                hist->offset[hist->listed] = at >= burst ? at - burst : at;
                hist->weight[hist->listed] = rowCount[r] * planeCount[p];
                hist->total += hist->weight[hist->listed++];
            }
        }
        return;
    }
    hist->listed = 0;
    std::fill(hist->count, hist->count + burst, 0);
    // Offsets are below the burst, so their sum wraps at most once.
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t at = rowOff[r] + planeOff[p];
            hist->count[at >= burst ? at - burst : at] += rowCount[r] * planeCount[p];
        }
    }
    prefixSums(hist);
}

// (x + y) mod m for x + y below 2m, without a division.
uint32_t addMod(uint32_t x, uint32_t y, uint32_t m) {
    const uint32_t v = x + y;
    return v >= m ? v - m : v;
}

// Rows whose offset, shifted by start (below the burst), lies in [lo, hi].
// Inline in the counting loops, which call it for every row start.
inline __attribute__((always_inline)) uint64_t
countShifted(const OffsetHistogram &hist, uint32_t start, uint32_t lo, uint32_t hi) {
    const uint32_t B = hist.burst;
    const uint32_t from = addMod(lo, B - start, B), to = addMod(hi, B - start, B);
    if (from <= to)
        return hist.cum[to + 1] - hist.cum[from];
    return (hist.cum[B] - hist.cum[from]) + hist.cum[to + 1];
}

// Bursts touched by rows of qB + t bytes (B the burst) starting at n
// offsets with weights, each shifted by st (below the burst): a row at
// offset o touches q + [o + t > 0] + [o + t > B] bursts. total is the sum of
// the weights.
uint64_t listedBursts(const uint32_t *offset, const uint64_t *weight, uint32_t n, uint64_t total,
                      uint32_t B, uint32_t st, uint64_t q, uint32_t t) {
    total *= q;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = addMod(offset[i], st, B);
        total += weight[i] * ((o + t > 0 ? 1 : 0) + (o + t > B ? 1 : 0));
    }
    return total;
}

// listedBursts over the offsets of a dense histogram, in constant time
// (inline in the counting loops).
inline __attribute__((always_inline)) uint64_t denseBursts(const OffsetHistogram &hist, uint32_t st,
                                                           uint64_t q, uint32_t t) {
    const uint32_t B = hist.burst;
    uint64_t total = hist.total * q;
    total += t > 0 ? hist.total : hist.total - countShifted(hist, st, 0, 0);
    if (t >= 2)
        total += countShifted(hist, st, B - t + 1, B - 1);
    return total;
}

// Bursts touched by rows of len bytes starting at the offsets of hist,
// shifted by start.
uint64_t burstsOf(const OffsetHistogram &hist, uint64_t start, uint64_t len) {
    const uint32_t B = hist.burst;
    const uint32_t st = uint32_t(start % B);
    const uint64_t q = len / B;
    const uint32_t t = uint32_t(len % B);
    if (hist.listed)
        return listedBursts(hist.offset, hist.weight, hist.listed, hist.total, B, st, q, t);
    return denseBursts(hist, st, q, t);
}

uint64_t paddedRow(uint64_t rowBytes, uint32_t granule) {
    return granule > 1 ? (rowBytes + granule - 1) / granule * granule : rowBytes;
}

// Starts a window of planes of rows of rowBytes, the first row st bytes
// into a burst, with no row summed yet.
void windowStart(WindowRows *window, uint64_t planes, uint64_t rowPitch, uint64_t planePitch,
                 uint64_t rowBytes, uint32_t st, uint32_t burst) {
    window->step = uint32_t(rowPitch % burst);
    window->period = burst / gcd(window->step, burst);
    window->summed = 0;
    window->sum[0] = 0;
    window->burst = burst;
    window->next = st;
    window->q = rowBytes / burst;
    window->t = uint32_t(rowBytes % burst);
    window->planes = planes;
    window->planePitch = planePitch;
}

// Sums the window's rows up to row n - 1 (n at most a period). The listed
// plane offsets are walked at each row start unless a period of rows walks
// more of them than the burst has bytes; then they are counted densely once,
// and each row start reads the dense counts in constant time (the same
// integers).
void windowSumTo(_apm_thread_state *thread, WindowRows *window, uint32_t n) {
    const uint32_t burst = window->burst, step = window->step, t = window->t;
    const uint64_t q = window->q;
    PlaneList &list = planeList(thread, window->planes, window->planePitch, burst);
    uint32_t at = window->next;
    if (uint64_t(window->period) * list.listed <= burst) {
        for (uint32_t i = window->summed; i < n; ++i, at = addMod(at, step, burst))
            window->sum[i + 1] = window->sum[i] + listedBursts(list.off, list.count, list.listed,
                                                               window->planes, burst, at, q, t);
    } else {
        if (!list.denseHeld) {
            denseHistogram(&list.dense, burst, list.off, list.count, list.listed);
            list.denseHeld = true;
        }
        for (uint32_t i = window->summed; i < n; ++i, at = addMod(at, step, burst))
            window->sum[i + 1] = window->sum[i] + denseBursts(list.dense, at, q, t);
    }
    window->next = at;
    window->summed = n;
}

} // namespace

// apmWriteBytes3DTile when the thread's window does not yet answer it: out
// of line, so that the answered call saves no registers for it.
__attribute__((noinline)) double apmTileBytesCounted(_apm_thread_state *thread, uint32_t a,
                                                     uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                                     uint32_t f, uint32_t g, uint32_t h,
                                                     uint32_t l) {
    const uint64_t rowBytes = paddedRow(uint64_t(e) * c, g);
    if (l == 0)
        return double(rowBytes) * b * a;
    if (rowBytes == 0 || a == 0 || b == 0)
        return 0.0;
    const uint32_t burst = std::min(l, kMaxBurstBytes);
    WindowRows &window = thread->memos.window;
    const uint32_t args[8] = {a, c, d, e, f, g, h, l};
    if (!window.held || memcmp(window.args, args, sizeof(args)) != 0) {
        windowStart(&window, a, d, h, rowBytes, f % burst, burst);
        memcpy(window.args, args, sizeof(args));
        window.held = true;
    }
    // The tile search asks for one row more at a time: rows are summed a
    // few ahead of the call, so that fewer calls have to sum.
    const uint32_t needed = std::min(b, window.period);
    if (needed > window.summed)
        windowSumTo(thread, &window,
                    std::min(std::max(needed, window.summed + kRowsSummedAhead), window.period));
    return apmWindowBytes(window, b);
}

// Bytes moved writing a planes of b rows of e elements of c bytes; rows are
// d bytes apart, planes h bytes apart, the first row starts f bytes into a
// burst, each row is padded to a multiple of g bytes (0: no padding) and the
// memory is written in bursts of l bytes (at most 256 are walked).
double WriteBandWidth_3DTile(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                             uint32_t g, uint32_t h, uint32_t l) {
    return apmWriteBytes3DTile(apmThreadState(), a, b, c, d, e, f, g, h, l);
}

// Bytes moved writing an a x b image of e planes tile by tile: each tile
// column of c elements writes its own row segments (f bytes per element,
// row pitch g, plane pitch h). Tiles that split rows in Y write the same
// segments, so d does not change the count. With `aligned` the memory is
// written in bursts of o bytes with a 16-byte granule (m bits per element);
// otherwise in bursts of l bytes.
namespace {
double imageWriteBytes(_apm_thread_state *thread, uint32_t a, uint32_t b, uint32_t c, uint32_t e,
                       uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m, uint32_t o,
                       uint32_t aligned) {
    if (c == 0 || a == 0 || b == 0 || e == 0)
        return 0.0;
    const uint32_t granule = (aligned && m >= 8) ? 16u : 0u;
    uint32_t burst = aligned ? o : l;
    if (burst == 0)
        return double(uint64_t(a) * f) * b * e;
    burst = std::min(burst, kMaxBurstBytes);
    ImageRows &rows = thread->imageRows;
    if (!rows.held || rows.planes != e || rows.rows != b || rows.rowPitch != g ||
        rows.planePitch != h || rows.burst != burst) {
        OffsetLists lists;
        offsetLists(thread, &lists, e, b, g, h, burst);
        offsetHistogram(&rows.hist, lists, burst);
        rows.planes = e;
        rows.rows = b;
        rows.rowPitch = g;
        rows.planePitch = h;
        rows.burst = burst;
        rows.held = true;
    }
    OffsetHistogram &hist = rows.hist;
    const uint32_t fullCols = a / c, lastCol = a % c;
    const uint64_t fullLen = paddedRow(uint64_t(c) * f, granule);
    // Column starts repeat modulo the burst; sum one period and scale.
    const uint32_t colStep = uint32_t((uint64_t(c) * f) % burst);
    const uint32_t period = burst / gcd(colStep, burst);
    // Each column start is one count over the histogram: when the listed
    // offsets would be walked more often than the burst has bytes, counting
    // them densely once makes every later count constant in time (the same
    // integers either way, so the rows keep the dense counts for later
    // widths).
    const uint64_t counts = uint64_t(std::min(period, fullCols)) + (lastCol ? 1 : 0);
    if (hist.listed && counts * hist.listed > burst)
        denseHistogram(&hist, burst, hist.offset, hist.weight, hist.listed);
    uint64_t periodSum = 0, tailSum = 0;
    const uint32_t reps = fullCols / period, tail = fullCols % period;
    uint32_t colStart = 0; // i * colStep modulo the burst
    for (uint32_t i = 0; i < std::min(period, fullCols);
         ++i, colStart = addMod(colStart, colStep, burst)) {
        const uint64_t v = burstsOf(hist, colStart, fullLen);
        if (i < tail)
            tailSum += v;
        periodSum += v;
    }
    uint64_t bursts = uint64_t(reps) * periodSum + tailSum;
    if (lastCol) {
        bursts += burstsOf(hist, (uint64_t(fullCols) * colStep) % burst,
                           paddedRow(uint64_t(lastCol) * f, granule));
    }
    return double(bursts) * burst;
}

} // namespace

// imageWriteBytes, kept as the thread's latest image write: out of line, so
// that the call answered from the memo saves no registers for it.
__attribute__((noinline)) double apmImageWriteCounted(_apm_thread_state *thread, uint32_t a,
                                                      uint32_t b, uint32_t c, uint32_t e,
                                                      uint32_t f, uint32_t g, uint32_t h,
                                                      uint32_t l, uint32_t m, uint32_t o,
                                                      uint32_t aligned) {
    const double bytes = imageWriteBytes(thread, a, b, c, e, f, g, h, l, m, o, aligned);
    ImageWrite &last = thread->memos.lastImageWrite;
    const uint32_t args[11] = {a, b, c, e, f, g, h, l, m, o, aligned};
    memcpy(last.args, args, sizeof(args));
    last.bytes = bytes;
    last.held = true;
    return bytes;
}

double WriteBandWidth_3DImage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m,
                              uint32_t o, uint32_t aligned) {
    return apmWriteBytes3DImage(apmThreadState(), a, b, c, d, e, f, g, h, l, m, o, aligned);
}

// KIP-SRAM bytes written by a transpose output of a x b x c x d elements of
// f bits, written in groups of g elements into rows of e bytes.
double WriteBandWidth_KIPSRAMWrite_forTransposeOut(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                   uint32_t e, uint32_t f, uint32_t g, uint32_t,
                                                   uint32_t, uint32_t) {
    const double elements = double(a) * b * c * d;
    if (elements == 0.0)
        return 0.0;
    const uint32_t group = g ? g : 1;
    const double groupBytes = ceil(double(group) * f / 8.0);
    const double width = e ? double(e) : 1.0;
    return ceil(elements / group) * ceil(groupBytes / width) * width;
}

int CheckFourRegions(const _apm_bw_cycle_cost *) {
    return 0;
}

// Average bursts touched per row by rows of `length` bytes whose starts step
// by strideA within a row set and strideB between sets; slack bytes before a
// row may be fetched with it.
double UnalignedNMBC(uint32_t length, uint32_t strideA, uint32_t strideB, uint32_t burst,
                     uint32_t slack) {
    if (uint64_t(length) + slack < burst)
        return 0.0;
    const uint32_t g = gcd(gcd(gcd(strideA, length), strideB), burst);
    if (g == 0)
        return 0.0;
    const int64_t v = burst / g;
    if (v == 0)
        return 0.0;
    int64_t w = 0;
    if (slack > 0) {
        float f = floorf(float(slack + 1) / float(burst) * float(v)) - 1.0f;
        w = int64_t(std::max(f, 0.0f));
    }
    const int64_t A = strideA / g, L = length / g, B2 = strideB / g;
    if (A % v == 0 && B2 % v == 0) {
        if (L == 0)
            return 0.0;
        const int64_t rows = A / L;
        const int64_t n = (rows * L + v - 1) / v;
        if (n <= 0 || rows == 0)
            return 0.0;
        w += L - v;
        // Positions i * v modulo L repeat every L / gcd(v mod L, L) steps.
        const int64_t period = L / int64_t(gcd(uint32_t(v % L), uint32_t(L)));
        const int64_t reps = n / period, tail = n % period;
        int64_t inPeriod = 0, inTail = 0;
        for (int64_t i = 0; i < std::min(period, n); ++i) {
            if (w >= (i * v) % L) {
                ++inPeriod;
                if (i < tail)
                    ++inTail;
            }
        }
        return double(reps * inPeriod + inTail) / double(rows);
    }
    const int64_t B = (w + L + 1) / v;
    return double(w + L - B * v + 1) / double(v) + double(B) - 1.0;
}

double UnalgiendNMBC_Extended(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m) {
    const int64_t o = int64_t(b / 2) - 1;
    const int64_t pa = a;
    const uint32_t slack = o > 0 ? uint32_t(o) : 0;
    if (pa >= int64_t(m) - o)
        return UnalignedNMBC(h * m, h * m, h * m, b, 0);
    if (pa < int64_t(l) - o) {
        const uint32_t fm = d ? f % d : 0, fd = d ? f / d : 0;
        return (UnalignedNMBC(fm, l, m, b, slack) + UnalignedNMBC(a, l, m, b, slack) * fd) * g * h;
    }
    const uint32_t gm = e ? g % e : 0, gd = e ? g / e : 0;
    if (pa < int64_t(l)) {
        return (UnalignedNMBC(l * gm, m, m, b, 0) + UnalignedNMBC(e * l, m, m, b, 0) * gd) * h;
    }
    return (UnalignedNMBC(l * gm, m, m, b, slack) + UnalignedNMBC(m - c, m, m, b, slack) * gd) * h;
}

void apmXbarRowsPrepare(_apm_xbar_rows *x, uint32_t a, uint32_t c, uint32_t d) {
    x->a = a;
    x->c = c;
    x->d = d;
    x->valid = a != 0 && c != 0 && d != 0;
    x->ad = uint64_t(a) * d;
    if (!x->valid)
        return;
    // Segments of a full row of lanes, and the share a row loses when its
    // lanes do not divide the width.
    const double m = double(apmCeilQuot(apmCeilQuot(c, a), d));
    const uint32_t g = gcd(a, c);
    const uint32_t r = c / g, a1 = a / g;
    const double extra = std::max((double(r % a1) - 1.0) / double(a1), 0.0);
    x->perRow = m + extra;
}

const _apm_xbar_rows *apmXbarRowsFor(_apm_thread_state *thread, uint32_t a, uint32_t c,
                                     uint32_t d) {
    _apm_xbar_rows &x = thread->xbar;
    if (x.a != a || x.c != c || x.d != d)
        apmXbarRowsPrepare(&x, a, c, d);
    return &x;
}

// Crossbar cycles of an a x b tile through c lanes at d segments per cycle.
double NNGetXbar2DCycleCount(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    _apm_xbar_rows x;
    apmXbarRowsPrepare(&x, a, c, d);
    return apmXbarRowsCycles(&x, b);
}
