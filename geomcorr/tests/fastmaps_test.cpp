// The fast paths of the full-resolution maps: the vector row kernels of
// every instruction set this processor runs and the vector store of the 12.4
// fixed-point maps, each against a scalar reference, and the row split among
// threads, whose result must not depend on the thread count or on other
// callers running at the same time (labelled for ThreadSanitizer).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "DewarpMap.h"
#include "map_rows.h"
#include "map_word.h"
#include "row_split.h"

namespace {

// Processors of this process's affinity mask, read here as the reference.
int affinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

// floor(16 p), clamped so that its integer part fits int16; NaN the lowest.
int32_t referenceFix(double p) {
    const double lo = -32768.0 * 16, hi = 32767.0 * 16 + 15;
    if (std::isnan(p))
        return static_cast<int32_t>(lo);
    const double f = std::floor(p * 16);
    return static_cast<int32_t>(f < lo ? lo : (f > hi ? hi : f));
}

// Every vector row kernel against the scalar reference, on rows of every
// kind: the usual camera (Z and y the same along the row), a rotated one (y
// varies), a projective one (Z varies), and fisheye rows through the axis
// and out to nearly 90 degrees (every branch of the arctangent). Widths
// that are not a multiple of the vector give the partial last block; the
// entries after the row stay as they were.
TEST(RowKernels, VectorKernelsMatchTheScalarReference) {
    const geomcorr::RowKernels *kernels[4];
    const int count = geomcorr::vectorRowKernels(kernels, 4);
    if (count == 0)
        GTEST_SKIP() << "this processor runs no vector row kernel";
    const geomcorr::RowKernels &ref = geomcorr::scalarRowKernels();
    const double lens[8] = {-0.28, 0.07, 0.001, -0.0005, -0.01, 0.02, 0.001, 0.0005};
    auto lensArgs = [&](double X0, double dX, double Y0, double dY, double Z0, double dZ) {
        return geomcorr::LensRowArgs{lens[0], lens[1], lens[4], lens[5], lens[6], lens[7],
                                     lens[2], lens[3], 1100,    955.3,   1090,    541.7,
                                     X0,      dX,      Y0,      dY,      Z0,      dZ};
    };
    struct LensCase {
        const char *name;
        geomcorr::LensRowArgs args;
    };
    const LensCase lensCases[] = {
        {"usual camera", lensArgs(-0.9595, 0.001, -0.54, 0, 1, 0)},
        {"rotated camera", lensArgs(-0.9, 0.00098, -0.6, 0.0002, 1, 0)},
        {"projective camera", lensArgs(-0.9, 0.001, -0.5, 0.0001, 0.9, 0.0001)},
        {"far outside the image", lensArgs(-40, 0.05, 25, 0, 1, 0)},
    };
    struct FisheyeCase {
        const char *name;
        double ncx, nfx, yn;
    };
    const FisheyeCase fisheyeCases[] = {
        {"through the axis", 960, 520, 0},
        {"off the axis", 959.5, 518, -0.7},
        {"out to nearly 90 degrees", 960, 30, 0.3},
        {"beyond the bands", 960, 10, 40},
    };
    const int widths[] = {1, 7, 8, 9, 17, 1921};
    for (int k = 0; k < count; k++) {
        for (int n : widths) {
            const size_t size = static_cast<size_t>(n) + 16;
            std::vector<double> ru(size), rv(size);
            auto expectClose = [&](const std::vector<double> &u, const std::vector<double> &v,
                                   const char *name) {
                double worst = 0, largest = geomcorr::kRowKernelScale;
                for (int j = 0; j < n; j++) {
                    worst = std::max({worst, std::abs(u[j] - ru[j]), std::abs(v[j] - rv[j])});
                    largest = std::max({largest, std::abs(ru[j]), std::abs(rv[j])});
                }
                EXPECT_LE(worst, geomcorr::kRowKernelTolerance * largest)
                    << kernels[k]->name << ", " << name << ", width " << n;
                for (size_t j = n; j < size; j++)
                    ASSERT_EQ(u[j] + v[j], -2.0) << kernels[k]->name << ", " << name;
            };
            for (const LensCase &c : lensCases) {
                std::vector<double> u(size, -1.0), v(size, -1.0);
                ref.lens(c.args, n, ru.data(), rv.data());
                kernels[k]->lens(c.args, n, u.data(), v.data());
                expectClose(u, v, c.name);
            }
            for (const FisheyeCase &c : fisheyeCases) {
                const geomcorr::FisheyeRowArgs a{640,   961.2,  638,   538.9, 0.05, -0.02,
                                                 0.004, -0.001, c.ncx, c.nfx, c.yn};
                std::vector<double> u(size, -1.0), v(size, -1.0);
                ref.fisheye(a, n, ru.data(), rv.data());
                kernels[k]->fisheye(a, n, u.data(), v.data());
                expectClose(u, v, c.name);
            }
        }
    }
}

TEST(FixedStore, MatchesAScalarReference) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> special = {0.0,
                                   -0.0,
                                   1.0 / 16,
                                   -1.0 / 16,
                                   10.53,
                                   4.2,
                                   -0.01,
                                   -1e-300,
                                   1e-300,
                                   2047.9999,
                                   2048.0,
                                   -2048.0,
                                   -2048.01,
                                   32767.95,
                                   32768.0,
                                   -32768.0,
                                   -32769,
                                   1e9,
                                   -1e9,
                                   nan,
                                   inf,
                                   -inf,
                                   0.9999999999999999,
                                   -15.9375,
                                   123.4375,
                                   1919.5};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-100.0, 2100.0);
    std::vector<double> u = special, v(special.rbegin(), special.rend());
    for (int i = 0; i < 203; i++) { // odd count: vector body and scalar tail
        u.push_back(pos(rng));
        v.push_back(pos(rng));
    }
    const int n = static_cast<int>(u.size());
    std::vector<int16_t> xy(2 * n);
    std::vector<uint16_t> idx(n);
    geomcorr::storeFixedRow(u.data(), v.data(), n, xy.data(), idx.data());
    for (int j = 0; j < n; j++) {
        const int32_t iu = referenceFix(u[j]), iv = referenceFix(v[j]);
        EXPECT_EQ(xy[2 * j], iu >> 4) << u[j];
        EXPECT_EQ(xy[2 * j + 1], iv >> 4) << v[j];
        EXPECT_EQ(idx[j], (iv & 15) * 16 + (iu & 15)) << u[j] << "," << v[j];
    }
}

struct Maps {
    std::vector<float> f1, f2;
    std::vector<int16_t> s1;
    std::vector<uint16_t> s2;
    std::vector<float> pairs;
};

double kK[9] = {820, 0, 505.3, 0, 815, 348.2, 0, 0, 1};
double kD[8] = {-0.31, 0.09, 0.0012, -0.0007, -0.012, 0.03, 0.002, 0.0004};
double kP[9] = {760, 0.4, 499.5, 0, 752, 349.5, 1e-6, 2e-6, 1};

Maps compute(int W, int H, double *P) {
    Maps m;
    const size_t n = static_cast<size_t>(W) * H;
    m.f1.resize(n);
    m.f2.resize(n);
    m.s1.resize(2 * n);
    m.s2.resize(n);
    m.pairs.resize(2 * n);
    bfInitUndistortRectifyMap(kK, kD, nullptr, P, W, H, BF_MAP_FLOAT2, m.f1.data(), W, m.f2.data(),
                              W);
    bfInitUndistortRectifyMap(kK, kD, nullptr, P, W, H, BF_MAP_FIXED, m.s1.data(), 2 * W,
                              m.s2.data(), W);
    bfInitUndistortRectifyMap(kK, kD, nullptr, P, W, H, 0, m.pairs.data(), W, nullptr, 0);
    return m;
}

void expectSame(const Maps &a, const Maps &b, const char *what) {
    EXPECT_EQ(std::memcmp(a.f1.data(), b.f1.data(), a.f1.size() * 4), 0) << what;
    EXPECT_EQ(std::memcmp(a.f2.data(), b.f2.data(), a.f2.size() * 4), 0) << what;
    EXPECT_EQ(a.s1, b.s1) << what;
    EXPECT_EQ(a.s2, b.s2) << what;
    EXPECT_EQ(std::memcmp(a.pairs.data(), b.pairs.data(), a.pairs.size() * 4), 0) << what;
}

// Bit for bit the same maps with 1, 3 (bands that do not divide the rows)
// and 8 threads, with and without the projective new camera matrix.
TEST(RowSplit, ThreadCountDoesNotChangeTheMaps) {
    const int W = 1001, H = 703;
    for (double *P : {kP, static_cast<double *>(nullptr)}) {
        bfSetNumThreads(1);
        EXPECT_EQ(bfGetNumThreads(), 1);
        const Maps one = compute(W, H, P);
        for (int threads : {3, 8}) {
            bfSetNumThreads(threads);
            expectSame(one, compute(W, H, P), threads == 3 ? "3 threads" : "8 threads");
        }
    }
    bfSetNumThreads(0);
    EXPECT_EQ(bfGetNumThreads(), std::min(affinityCount(), 64));
}

// The default thread count follows the processors the process may run on,
// not the machine's: confined to half of its processors (this case runs in
// a process of its own), a map call uses that many threads at most.
TEST(RowSplit, DefaultFollowsTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int count = CPU_COUNT(&all);
    if (count < 2 && std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: no narrower mask to set";
    const int want = std::max(1, count / 2);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < want; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            kept++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    bfSetNumThreads(0);
    EXPECT_EQ(bfGetNumThreads(), want);

    // Threads that took part in one call, by id: never more than the mask.
    std::mutex lock;
    std::set<std::thread::id> seen;
    geomcorr::splitRows(4096, 1, [&](int, int) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::lock_guard<std::mutex> hold(lock);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_LE(static_cast<int>(seen.size()), want);
    EXPECT_GE(seen.size(), 1u);
    sched_setaffinity(0, sizeof all, &all);
}

// Two callers at once share the pool; each gets its own maps.
TEST(RowSplit, ConcurrentCallersGetTheirOwnMaps) {
    const int W = 640, H = 480;
    double P2[9] = {700, 0, 319.5, 0, 700, 239.5, 0, 0, 1};
    bfSetNumThreads(1);
    const Maps a1 = compute(W, H, kP), b1 = compute(W, H, P2);
    bfSetNumThreads(4);
    Maps a, b;
    std::thread ta([&] {
        for (int i = 0; i < 3; i++)
            a = compute(W, H, kP);
    });
    std::thread tb([&] {
        for (int i = 0; i < 3; i++)
            b = compute(W, H, P2);
    });
    ta.join();
    tb.join();
    bfSetNumThreads(0);
    expectSame(a1, a, "first caller");
    expectSame(b1, b, "second caller");
}

} // namespace
