// VkFFT (Debian's libvkfft-dev), an FFT library that generates, compiles
// and records its own compute shaders, run through the Vulkan loader under
// the Khronos validation layer on this driver (the chip row
// KAL_GPU_CHIP_ROW names) and on lavapipe, the judge, with the same input.
//
// VkFFT shapes its shaders after the device's compute limits (work-group
// invocations and sizes, shared memory). Both devices are shown the
// smaller of the two devices' limits, field by field (this driver's, in
// practice: it runs its own plan unchanged), so that VkFFT builds
// the same plan and the same SPIR-V for both; the simulated GPU runs that
// SPIR-V on lavapipe as well, so its results must equal lavapipe's bit for
// bit: a difference is a fault of the words or of the executor. Each
// result is also checked against a DFT computed on the host in double
// precision, so that a case cannot pass when both devices are wrong (or
// when the data comes back unchanged).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "loader_judge_fixture.h"
#include "vkfft_glslang_compat.h"

namespace {

/* The compute limits both devices show VkFFT: set by the fixture before a
 * plan is made, all zero otherwise (the device's own limits then). */
struct PlanLimits {
    uint32_t invocations = 0;
    uint32_t groupSize[3] = {0, 0, 0};
    uint32_t groupCount[3] = {0, 0, 0};
    uint32_t sharedMemory = 0;
};
PlanLimits g_planLimits;

/* VkFFT's query of the device's limits: the properties, with the compute
 * limits replaced by the plan limits when they are set. */
void planProperties(VkPhysicalDevice pd, VkPhysicalDeviceProperties *p) {
    vkGetPhysicalDeviceProperties(pd, p);
    if (g_planLimits.invocations == 0)
        return;
    VkPhysicalDeviceLimits &l = p->limits;
    l.maxComputeWorkGroupInvocations = g_planLimits.invocations;
    l.maxComputeSharedMemorySize = g_planLimits.sharedMemory;
    for (int k = 0; k < 3; ++k) {
        l.maxComputeWorkGroupSize[k] = g_planLimits.groupSize[k];
        l.maxComputeWorkGroupCount[k] = g_planLimits.groupCount[k];
    }
}

} // namespace

#define vkGetPhysicalDeviceProperties planProperties
#define VKFFT_BACKEND 0
#include <vkFFT.h>
#undef vkGetPhysicalDeviceProperties

namespace {

using icdtest::Gpu;

/* One transform: its dimensions (size[0] the contiguous one), batches,
 * direction (-1 forward, exp(-2 pi i jk/n); 1 inverse, unnormalised) and
 * whether VkFFT reads its twiddle factors from a table it uploads itself
 * (a transfer and a second storage buffer) instead of computing them. */
struct Transform {
    const char *name;
    uint32_t dims;
    uint64_t size[3];
    uint64_t batches;
    int direction;
    bool lut = false;
    /* Why the transform is not judged: a fault outside this driver. */
    const char *skip = nullptr;
};

constexpr const char *kBluesteinNullBuffers =
    "VkFFT 1.2.26's Bluestein plans bind VK_NULL_HANDLE storage buffers (bindings 2 and 3; the "
    "validation layer reports VUID-VkDescriptorBufferInfo-buffer-02998 on both devices) and "
    "lavapipe returns zeros";

const Transform kTransforms[] = {
    {"c64_forward", 1, {64, 1, 1}, 1, -1},
    {"c1024_forward", 1, {1024, 1, 1}, 1, -1},
    {"c1024_inverse", 1, {1024, 1, 1}, 1, 1},
    /* Radix 3 and 5 kernels besides radix 2 and 4. */
    {"c60_forward", 1, {60, 1, 1}, 1, -1},
    {"c256_batches8_forward", 1, {256, 1, 1}, 8, -1},
    {"c1024_table_forward", 1, {1024, 1, 1}, 1, -1, true},
    {"c64x64_forward", 2, {64, 64, 1}, 1, -1},
    {"c64x64_inverse", 2, {64, 64, 1}, 1, 1},
    {"c32x48_table_inverse", 2, {32, 48, 1}, 1, 1, true},
    /* More points than shared memory holds: two passes through a
     * temporary buffer VkFFT allocates itself. */
    {"c8192_forward", 1, {8192, 1, 1}, 1, -1},
    {"c16x8x12_forward", 3, {16, 8, 12}, 1, -1},
    {"c128x256_forward", 2, {128, 256, 1}, 1, -1},
    /* Prime sizes take Bluestein's algorithm. */
    {"c97_forward", 1, {97, 1, 1}, 1, -1, false, kBluesteinNullBuffers},
};

void PrintTo(const Transform &t, std::ostream *os) {
    *os << t.name;
}

uint64_t elements(const Transform &t) {
    return t.size[0] * t.size[1] * t.size[2] * t.batches;
}

/* Input values: complex, parts uniform in [-1, 1), from a fixed seed. */
std::vector<float> input(const Transform &t) {
    std::vector<float> v(2 * elements(t));
    uint32_t x = 0x2545F491u;
    for (float &f : v) {
        x = x * 1103515245u + 12345u;
        f = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

/* The transform on the host in double precision, by definition:
 * X[k] = sum_j x[j] exp(sign 2 pi i j k / n) along each dimension in turn,
 * the angle's j k reduced mod n so that it stays exact. */
std::vector<double> reference(const Transform &t, const std::vector<float> &in) {
    std::vector<double> data(in.begin(), in.end());
    const double sign = t.direction < 0 ? -1.0 : 1.0;
    const uint64_t total = elements(t);
    uint64_t stride = 1;
    for (uint32_t axis = 0; axis < t.dims; stride *= t.size[axis++]) {
        const uint64_t n = t.size[axis];
        std::vector<double> c(n), s(n), line(2 * n);
        for (uint64_t m = 0; m < n; ++m) {
            const double a = sign * 2.0 * M_PI * static_cast<double>(m) / static_cast<double>(n);
            c[m] = std::cos(a);
            s[m] = std::sin(a);
        }
        /* Every line along the axis starts at an element whose coordinate
         * on the axis is 0. */
        for (uint64_t base = 0; base < total; ++base) {
            if ((base / stride) % n != 0)
                continue;
            for (uint64_t k = 0; k < n; ++k) {
                double re = 0, im = 0;
                for (uint64_t j = 0; j < n; ++j) {
                    const uint64_t at = 2 * (base + j * stride);
                    const uint64_t m = (j * k) % n;
                    re += data[at] * c[m] - data[at + 1] * s[m];
                    im += data[at] * s[m] + data[at + 1] * c[m];
                }
                line[2 * k] = re;
                line[2 * k + 1] = im;
            }
            for (uint64_t k = 0; k < n; ++k) {
                data[2 * (base + k * stride)] = line[2 * k];
                data[2 * (base + k * stride) + 1] = line[2 * k + 1];
            }
        }
    }
    return data;
}

class VkFFTJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Transform> {
  protected:
    VkFFTJudge() { validate = true; }

    void SetUp() override {
        kal_gpu_testctl_reset();
        ASSERT_NO_FATAL_FAILURE(LoaderJudge::SetUp());
        /* The smaller of the two devices' compute limits, field by field. */
        VkPhysicalDeviceProperties a{}, b{};
        vkGetPhysicalDeviceProperties(ours.pd, &a);
        vkGetPhysicalDeviceProperties(lavapipe.pd, &b);
        const VkPhysicalDeviceLimits &la = a.limits, &lb = b.limits;
        g_planLimits.invocations =
            std::min(la.maxComputeWorkGroupInvocations, lb.maxComputeWorkGroupInvocations);
        g_planLimits.sharedMemory =
            std::min(la.maxComputeSharedMemorySize, lb.maxComputeSharedMemorySize);
        for (int k = 0; k < 3; ++k) {
            g_planLimits.groupSize[k] =
                std::min(la.maxComputeWorkGroupSize[k], lb.maxComputeWorkGroupSize[k]);
            g_planLimits.groupCount[k] =
                std::min(la.maxComputeWorkGroupCount[k], lb.maxComputeWorkGroupCount[k]);
        }
    }
    void TearDown() override {
        g_planLimits = PlanLimits{};
        LoaderJudge::TearDown();
    }

    /* The transform of in on g, in place in a host-visible storage
     * buffer: the plan's result, the recorded append's, and the bytes
     * after the queue is idle. */
    struct Run {
        VkFFTResult planned = VKFFT_SUCCESS;
        VkFFTResult appended = VKFFT_SUCCESS;
        std::vector<float> out;
    };
    Run run(Gpu &g, const Transform &t, const std::vector<float> &in) {
        Run r;
        uint64_t bytes = sizeof(float) * in.size();
        HostBuffer data = hostBuffer(g, bytes, 0, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        if (data.bytes == nullptr) {
            ADD_FAILURE() << "no mapped storage buffer";
            return r;
        }
        std::memcpy(data.bytes, in.data(), bytes);
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateFence>("vkCreateFence")(g.device, &fci, nullptr, &fence),
                  VK_SUCCESS);

        VkFFTConfiguration c{};
        c.FFTdim = t.dims;
        c.size[0] = t.size[0];
        c.size[1] = t.size[1];
        c.size[2] = t.size[2];
        c.numberBatches = t.batches;
        c.useLUT = t.lut ? 1 : 0;
        c.physicalDevice = &g.pd;
        c.device = &g.device;
        c.queue = &g.queue;
        c.commandPool = &g.pool;
        c.fence = &fence;
        c.buffer = &data.buffer;
        c.bufferSize = &bytes;
        VkFFTApplication app{};
        r.planned = initializeVkFFT(&app, c);
        if (r.planned == VKFFT_SUCCESS) {
            VkCommandBuffer cb = beginOne(g);
            VkFFTLaunchParams lp{};
            lp.commandBuffer = &cb;
            r.appended = VkFFTAppend(&app, t.direction, &lp);
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
            if (r.appended == VKFFT_SUCCESS)
                submitAndWait(g, cb);
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
            r.out.assign(in.size(), 0.0f);
            std::memcpy(r.out.data(), data.bytes, bytes);
        }
        deleteVkFFT(&app);
        fn<PFN_vkDestroyFence>("vkDestroyFence")(g.device, fence, nullptr);
        release(g, data);
        return r;
    }
};

/* Single-precision results against the double-precision DFT: the error of
 * a float FFT grows with log2 n and the magnitude of the output (about
 * 1e-7 relative, root mean square, for these sizes); the bound leaves
 * a margin of ten while a wrong twiddle, index or lost stage gives errors
 * of order one. */
constexpr double kRelativeError = 2e-6;

void expectNearReference(const char *device, const std::vector<float> &out,
                         const std::vector<double> &ref) {
    ASSERT_EQ(out.size(), ref.size()) << device;
    double err = 0, norm = 0;
    size_t worst = 0;
    double worstErr = 0;
    for (size_t k = 0; k < ref.size(); ++k) {
        const double d = static_cast<double>(out[k]) - ref[k];
        err += d * d;
        norm += ref[k] * ref[k];
        if (!(std::fabs(d) <= worstErr)) {
            worstErr = std::fabs(d);
            worst = k;
        }
    }
    const double relative = std::sqrt(err / norm);
    EXPECT_LE(relative, kRelativeError)
        << device << ": relative L2 error against the host DFT; worst value " << worst / 2
        << (worst % 2 ? " (imaginary)" : " (real)") << " is " << out[worst] << ", expected "
        << ref[worst];
}

TEST_P(VkFFTJudge, SameResultsAsLavapipeAndTheHostDft) {
    const Transform &t = GetParam();
    if (t.skip != nullptr)
        GTEST_SKIP() << t.skip;
    const std::vector<float> in = input(t);
    const std::vector<double> ref = reference(t, in);

    const Run judged = run(lavapipe, t, in);
    ASSERT_EQ(judged.planned, VKFFT_SUCCESS) << "VkFFT plans on lavapipe: " << judged.planned;
    ASSERT_EQ(judged.appended, VKFFT_SUCCESS) << "VkFFT records on lavapipe: " << judged.appended;
    ASSERT_NO_FATAL_FAILURE(expectNearReference("lavapipe", judged.out, ref));

    const Run mine = run(ours, t, in);
    ASSERT_EQ(mine.planned, VKFFT_SUCCESS) << "VkFFT plans on this driver: " << mine.planned;
    ASSERT_EQ(mine.appended, VKFFT_SUCCESS) << "VkFFT records on this driver: " << mine.appended;
    ASSERT_NO_FATAL_FAILURE(expectNearReference("this driver", mine.out, ref));

    /* The same SPIR-V on the same executor: bit for bit. */
    size_t differing = 0, first = 0;
    for (size_t k = 0; k < in.size(); ++k) {
        uint32_t a, b;
        std::memcpy(&a, &mine.out[k], 4);
        std::memcpy(&b, &judged.out[k], 4);
        if (a != b && differing++ == 0)
            first = k;
    }
    EXPECT_EQ(differing, 0u) << "values differing from lavapipe's; the first, float " << first
                             << ": " << mine.out[first] << " against " << judged.out[first];
}

INSTANTIATE_TEST_SUITE_P(Transforms, VkFFTJudge, ::testing::ValuesIn(kTransforms),
                         [](const ::testing::TestParamInfo<Transform> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
