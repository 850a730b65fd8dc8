// The patch library carried in the driver: the same module the build made
// and spirv-val accepted, built once per device on first use (also when two
// threads ask at once), rebuilt after a failed build, freed with the device;
// and the reference-counted shader holder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kal_testctl.h"
#include "tsc_program.h"
#include "tsc_shader.h"
#include "tsc_testctl.h"
#include "varno5_chip.h"
#include "vk_device_fixture.h"

namespace {

using icdtest::DeviceTest;

// varno5_patchLibraryWords_size counts bytes, not words: it is added to a char pointer here and
// compared with a shader's binarySize further down.
std::vector<char> embeddedBytes() {
    const char *p = reinterpret_cast<const char *>(varno5_patchLibraryWords);
    return std::vector<char>(p, p + varno5_patchLibraryWords_size);
}

// Compares the embedded bytes with the module file on disk, then writes those same bytes to a
// temporary file and runs spirv-val on it, where an exit status of 0 means the module was
// accepted.
TEST(PatchLibraryData, IsTheBuiltModuleAndValidates) {
    std::ifstream in(ICDCORE_PATCH_LIBRARY, std::ios::binary);
    ASSERT_TRUE(in.good()) << ICDCORE_PATCH_LIBRARY;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> built((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // An empty file would compare equal to an empty embedded array, so emptiness is ruled out
    // before the comparison.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(embeddedBytes(), built);

    // The copy in the driver's data, judged by spirv-val on its own.
    const std::string path = ::testing::TempDir() + "patch_library_embedded.spv";
    {
        // The inner scope closes the stream, which flushes the bytes to disk before the validator
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> bytes = embeddedBytes();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string cmd = std::string(SPIRV_VAL) + " " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::remove(path.c_str());
}

// Gives each test a device and two recompilation baselines: depth0 from before the device exists,
// which TearDown must find again, and deviceDepth from after it, against which libraryDepth()
// measures what the patch library adds.
class PatchLibraryTest : public DeviceTest {
  protected:
    void SetUp() override {
        // The reset comes before the first reading, so a failure injected by an earlier test
        // cannot disturb device creation.
        tsc_testctl_reset();
        depth0 = tsc_testctl_recompilation_depth();
        DeviceTest::SetUp();
        // The compiler the instance opens starts recompilation of its own.
        deviceDepth = tsc_testctl_recompilation_depth();
    }
    void TearDown() override {
        // The device has to go first, since the library's shader and its recompilation live as
        // long as the device does. Only then can the counters be held to zero shaders and the
        // starting depth.
        DeviceTest::TearDown();
        EXPECT_EQ(tsc_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_recompilation_depth(), depth0);
    }
    /* Recompilations started beside the device's own. */
    int64_t libraryDepth() const { return tsc_testctl_recompilation_depth() - deviceDepth; }
    int64_t depth0 = 0, deviceDepth = 0;
    varno5_chipModule *module() const { return dev()->chipModule; }
};

// Follows the library through its life: absent after device creation, built by the first call, and
// merely found again by the second. The same pointer, an unchanged construct count and a depth
// still at 1 show that the second call did no work.
TEST_F(PatchLibraryTest, BuiltOnFirstUseOnceAndFreedWithTheDevice) {
    ASSERT_NE(module(), nullptr);
    EXPECT_EQ(module()->patchLibrary, nullptr); // not built by device creation
    EXPECT_EQ(tsc_testctl_live_shaders(), 0);

    ASSERT_EQ(varno5_initializePatchShader(dev()), VK_SUCCESS);
    varno5_libraryShader *lib = module()->patchLibrary;
    ASSERT_NE(lib, nullptr);
    ASSERT_NE(lib->shader, nullptr);
    EXPECT_EQ(lib->references, 1);
    EXPECT_EQ(lib->shader->type, 10u);
    ASSERT_EQ(lib->shader->binarySize, varno5_patchLibraryWords_size);
    EXPECT_EQ(
        std::vector<char>(static_cast<const char *>(lib->shader->binary),
                          static_cast<const char *>(lib->shader->binary) + lib->shader->binarySize),
        embeddedBytes());
    EXPECT_EQ(libraryDepth(), 1);

    // Taken after the first build, so a single further construction would make the comparison
    // below fail.
    const uint64_t constructs = tsc_testctl_calls(TSC_SVC_CONSTRUCT);
    ASSERT_EQ(varno5_initializePatchShader(dev()), VK_SUCCESS);
    EXPECT_EQ(module()->patchLibrary, lib);
    EXPECT_EQ(tsc_testctl_calls(TSC_SVC_CONSTRUCT), constructs);
    EXPECT_EQ(tsc_testctl_live_shaders(), 1);
    EXPECT_EQ(libraryDepth(), 1);
    // TearDown destroys the device: no shader, recompilation finished.
}

TEST_F(PatchLibraryTest, DeviceWithoutLibraryLeavesRecompilationUntouched) {
    // Counted as well as the depth, because a start paired with a finish would leave the depth
    // unchanged but still raise the number of calls.
    const uint64_t calls = tsc_testctl_calls(TSC_SVC_RECOMPILATION);
    __vk_DestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
    // The chip module started nothing, so it finishes nothing.
    EXPECT_EQ(tsc_testctl_recompilation_depth(), deviceDepth);
    EXPECT_EQ(tsc_testctl_calls(TSC_SVC_RECOMPILATION), calls);
}

// One injected failure: the compiler service that fails, the status it returns, and the VkResult
// the build must turn that into.
struct BuildFailure {
    const char *name;
    tsc_service svc;
    int32_t status;
    VkResult expected;
};

TEST_F(PatchLibraryTest, FailedBuildLeavesNoLibraryAndTheNextCallBuildsIt) {
    // The cases follow different mappings. A failed recompilation start hands its status through,
    // so -3 comes back as -3. A failed construction or load returns -1, which as a VkResult would
    // mean out of host memory, but is reported as an incompatible driver instead.
    const BuildFailure cases[] = {
        {"recompilation start", TSC_SVC_RECOMPILATION, -3, static_cast<VkResult>(-3)},
        {"shader construction", TSC_SVC_CONSTRUCT, -1, VK_ERROR_INCOMPATIBLE_DRIVER},
        {"module load", TSC_SVC_LOAD, -1, VK_ERROR_INCOMPATIBLE_DRIVER},
    };
    // All the cases share one device. That works only because a failed build leaves patchLibrary
    // null, so the next call tries again rather than finding a library.
    for (const BuildFailure &c : cases) {
        SCOPED_TRACE(c.name);
        tsc_testctl_fail_call(c.svc, 1, c.status, 0);
        EXPECT_EQ(varno5_initializePatchShader(dev()), c.expected);
        EXPECT_EQ(module()->patchLibrary, nullptr);
        EXPECT_EQ(tsc_testctl_live_shaders(), 0);
        // A failed build does not keep recompilation started.
        EXPECT_EQ(libraryDepth(), 0);
        // Removes the injected failure before the next case, and after the last one before the
        // build that has to succeed.
        tsc_testctl_reset();
    }
    ASSERT_EQ(varno5_initializePatchShader(dev()), VK_SUCCESS);
    EXPECT_NE(module()->patchLibrary, nullptr);
    EXPECT_EQ(tsc_testctl_live_shaders(), 1);
}

// When the holder's atom cannot be made, the call still returns VK_SUCCESS but leaves patchLibrary
// null and the shader destroyed. The result alone therefore does not tell a caller that a library
// exists; the pointer has to be checked.
TEST_F(PatchLibraryTest, HolderFailureLeavesNoLibraryAndNoShader) {
    kal_testctl_fail_call(KAL_SVC_ATOM, 1, -1, 0);
    EXPECT_EQ(varno5_initializePatchShader(dev()), VK_SUCCESS);
    EXPECT_EQ(module()->patchLibrary, nullptr);
    EXPECT_EQ(tsc_testctl_live_shaders(), 0);
    kal_testctl_reset();
    ASSERT_EQ(varno5_initializePatchShader(dev()), VK_SUCCESS);
    EXPECT_NE(module()->patchLibrary, nullptr);
}

TEST_F(PatchLibraryTest, TwoRacingThreadsBuildItOnce) {
    // Each round needs a new device, because a device that already has its library would no longer
    // exercise the first build.
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        icdtest::CountingAllocator own;
        VkDevice d = VK_NULL_HANDLE;
        ASSERT_EQ(createDevice(&d, &own), VK_SUCCESS);
        __vkDevice *fresh = __vk_FromHandle<__vkDevice>(d);
        // Both baselines are read after the new device is created, so the differences below cover
        // only what the two threads did.
        const uint64_t constructs = tsc_testctl_calls(TSC_SVC_CONSTRUCT);
        const int64_t before = tsc_testctl_recompilation_depth();
        // A spin barrier: each thread adds one and waits until the count is 2, so both enter the
        // build as close together as possible.
        std::atomic<int> ready{0};
        VkResult results[2] = {VK_ERROR_UNKNOWN, VK_ERROR_UNKNOWN};
        auto build = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            results[i] = varno5_initializePatchShader(fresh);
        };
        std::thread a(build, 0), b(build, 1);
        a.join();
        b.join();
        EXPECT_EQ(results[0], VK_SUCCESS);
        EXPECT_EQ(results[1], VK_SUCCESS);
        // One construction, one live shader and one recompilation start for two successful calls:
        // the losing thread uses the winner's library and leaves no second one behind. The
        // fixture's own device never builds a library here, so it adds nothing to the live count.
        EXPECT_EQ(tsc_testctl_calls(TSC_SVC_CONSTRUCT) - constructs, 1u);
        EXPECT_EQ(tsc_testctl_live_shaders(), 1);
        EXPECT_EQ(tsc_testctl_recompilation_depth() - before, 1);
        __vk_DestroyDevice(d, nullptr);
        EXPECT_EQ(tsc_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_recompilation_depth(), deviceDepth);
        // The device was created with this allocator, so anything its destruction failed to
        // release would still be counted here.
        EXPECT_EQ(own.live, 0);
    }
}

class ShaderHolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_testctl_reset();
        tsc_testctl_reset();
    }
    // The caller owns the returned shader until a holder is successfully created around it.
    static qxSHADER *newShader() {
        qxSHADER *s = nullptr;
        EXPECT_EQ(qxSHADER_Construct(1, &s), 0);
        return s;
    }
};

// Walks the count from 1 to 2, back to 1 and then to 0. Only the last step destroys the shader and
// frees the holder. The live count is read before the shader is made, so it stands at live + 1
// while a holder remains.
TEST_F(ShaderHolderTest, LastReferenceDestroysTheShader) {
    const int64_t live = tsc_testctl_live_shaders();
    varno5_libraryShader *h = varno5_createLibraryShader(newShader());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->references, 1);
    ASSERT_EQ(varno5_referenceLibraryShader(h), VK_SUCCESS);
    EXPECT_EQ(h->references, 2);
    ASSERT_EQ(varno5_destroyLibraryShader(h), VK_SUCCESS);
    EXPECT_EQ(tsc_testctl_live_shaders(), live + 1); // one holder left
    const int64_t blocks = kal_testctl_live_blocks();
    ASSERT_EQ(varno5_destroyLibraryShader(h), VK_SUCCESS);
    EXPECT_EQ(tsc_testctl_live_shaders(), live);
    EXPECT_LT(kal_testctl_live_blocks(), blocks); // the holder was freed
    EXPECT_EQ(varno5_destroyLibraryShader(nullptr), VK_SUCCESS);
}

TEST_F(ShaderHolderTest, ReferencesFromManyThreadsBalance) {
    qxSHADER *s = newShader();
    // Read after the shader is made, unlike in the test above, so the final destroy must bring the
    // count to live - 1.
    const int64_t live = tsc_testctl_live_shaders();
    varno5_libraryShader *h = varno5_createLibraryShader(s);
    ASSERT_NE(h, nullptr);
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([h] {
            // Each thread takes its reference before dropping it, and the main thread keeps its
            // own throughout. With four threads the count stays between 1 and 5, so none of the
            // 4000 drops can be the last one.
            for (int i = 0; i < kEach; ++i) {
                varno5_referenceLibraryShader(h);
                varno5_destroyLibraryShader(h);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(h->references, 1);
    EXPECT_EQ(tsc_testctl_live_shaders(), live);
    varno5_destroyLibraryShader(h);
    EXPECT_EQ(tsc_testctl_live_shaders(), live - 1);
}

std::string dumpOf(const qxSHADER *s) {
    char *text = tsc_testctl_dump_shader(s);
    // The dump is copied into the string before its buffer is freed; the buffer belongs to the
    // caller.
    std::string dump = text;
    free(text);
    return dump;
}

/* A copy of the device's patch library is a holder of its own around a
 * shader of its own with the library's content. */
TEST_F(PatchLibraryTest, CopyOfTheLibraryIsItsOwn) {
    ASSERT_EQ(varno5_initializePatchShader(dev()), VK_SUCCESS);
    varno5_libraryShader *lib = module()->patchLibrary;
    ASSERT_NE(lib, nullptr);
    const int64_t live = tsc_testctl_live_shaders();
    varno5_libraryShader *copy = nullptr;
    ASSERT_EQ(varno5_copyLibraryShader(&copy, lib), VK_SUCCESS);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->shader, lib->shader);
    EXPECT_EQ(copy->references, 1);
    EXPECT_EQ(lib->references, 1);
    EXPECT_EQ(tsc_testctl_live_shaders(), live + 1);
    EXPECT_EQ(dumpOf(copy->shader), dumpOf(lib->shader));
    // Equal sizes are asserted first, so the memcmp below cannot read past the shorter binary.
    ASSERT_EQ(copy->shader->binarySize, lib->shader->binarySize);
    EXPECT_EQ(std::memcmp(copy->shader->binary, lib->shader->binary, lib->shader->binarySize), 0);
    EXPECT_EQ(copy->shader->binarySize, varno5_patchLibraryWords_size);
    ASSERT_EQ(varno5_destroyLibraryShader(copy), VK_SUCCESS);
    EXPECT_EQ(tsc_testctl_live_shaders(), live);
    EXPECT_EQ(module()->patchLibrary, lib); // the device's library is untouched
}

// The two null arguments behave differently: without an output nothing is copied or counted, while
// without a source the output is set to null. Both return VK_SUCCESS.
TEST_F(ShaderHolderTest, CopyWithoutAnOutputDoesNothing) {
    varno5_libraryShader *h = varno5_createLibraryShader(newShader());
    ASSERT_NE(h, nullptr);
    const int64_t live = tsc_testctl_live_shaders();
    const int64_t blocks = kal_testctl_live_blocks();
    EXPECT_EQ(varno5_copyLibraryShader(nullptr, h), VK_SUCCESS);
    EXPECT_EQ(tsc_testctl_live_shaders(), live);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
    EXPECT_EQ(h->references, 1);
    // Starts out non-null, so finding null afterwards proves that the call wrote it.
    varno5_libraryShader *out = h;
    EXPECT_EQ(varno5_copyLibraryShader(&out, nullptr), VK_SUCCESS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(varno5_destroyLibraryShader(h), VK_SUCCESS);
}

/* A copy that cannot be made, or whose holder cannot, is an error with no
 * output and nothing left behind. */
TEST_F(ShaderHolderTest, FailedCopyLeavesNothing) {
    varno5_libraryShader *h = varno5_createLibraryShader(newShader());
    ASSERT_NE(h, nullptr);
    const int64_t live = tsc_testctl_live_shaders();
    const int64_t blocks = kal_testctl_live_blocks();
    const struct {
        kal_service svc;
        const char *what;
    } cases[] = {{KAL_SVC_ALLOCATE, "the shader's copy"}, {KAL_SVC_ATOM, "the holder's atom"}};
    for (const auto &c : cases) {
        kal_testctl_fail_call(c.svc, 1, -1, 0);
        varno5_libraryShader *out = h;
        EXPECT_EQ(varno5_copyLibraryShader(&out, h), VK_ERROR_OUT_OF_HOST_MEMORY) << c.what;
        kal_testctl_clear_failure(c.svc);
        EXPECT_EQ(out, nullptr) << c.what;
        EXPECT_EQ(tsc_testctl_live_shaders(), live) << c.what;
        // In the atom case the shader has already been copied when the holder fails, so unchanged
        // counts show that this copy was released again.
        EXPECT_EQ(kal_testctl_live_blocks(), blocks) << c.what;
    }
    EXPECT_EQ(h->references, 1);
    EXPECT_EQ(varno5_destroyLibraryShader(h), VK_SUCCESS);
}

// Ownership passes to the holder only on success. After a failure the shader is still alive and
// the caller must destroy it, as the last line does.
TEST_F(ShaderHolderTest, FailingAtomGivesNoHolderAndKeepsTheShader) {
    qxSHADER *s = newShader();
    const int64_t blocks = kal_testctl_live_blocks();
    kal_testctl_fail_call(KAL_SVC_ATOM, 1, -1, 0);
    EXPECT_EQ(varno5_createLibraryShader(s), nullptr);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
    EXPECT_EQ(qxSHADER_Destroy(s), 0); // still the caller's
}

} // namespace

namespace {

// Compiled compute-blit programs cached in the chip module belong to it:
// destroying the device releases every one (TearDown checks the shaders,
// the device allocations and the back end's program records).
TEST_F(PatchLibraryTest, CompiledComputeBlitSlotsAreReleasedWithTheDevice) {
    // The first slot, one in between and the last, so a release loop that starts late or stops
    // early would leave something behind.
    const uint32_t compiled[] = {0, 17, VARNO5_COMPUTE_BLIT_SLOTS - 1};
    const uint64_t peps = tsc_testctl_finalize_pep_calls();
    const uint64_t states = tsc_testctl_finalize_hw_states_calls();
    const VkAllocationCallbacks &a = dev()->allocator;
    for (uint32_t i : compiled) {
        // The slot is filled by hand rather than by compiling a blit, giving it each kind of
        // resource the device must release: a shader, program records and program memory.
        varno5_computeBlitSlot &slot = module()->computeBlit[i];
        ASSERT_EQ(qxSHADER_Construct(4, &slot.shader), 0);
        ASSERT_EQ(tsc_testctl_fill_program(&slot.pep, 3, &slot.hwStates, 64), 0);
        // Taken from the device's own callbacks, so alloc.live returns to 0 only if the memory is
        // released through them too.
        slot.programMemory =
            a.pfnAllocation(a.pUserData, 256, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
        ASSERT_NE(slot.programMemory, nullptr);
        slot.compiled = 1;
    }
    // Shows that the fill really made allocations, without which the zero expected after
    // destruction would prove nothing.
    EXPECT_GT(tsc_testctl_live_program_allocations(), 0);
    __vk_DestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
    EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    // Exactly one finalize call for each of the three filled slots, so the empty slots must be
    // passed over.
    EXPECT_EQ(tsc_testctl_finalize_pep_calls() - peps, 3u);
    EXPECT_EQ(tsc_testctl_finalize_hw_states_calls() - states, 3u);
    EXPECT_EQ(tsc_testctl_live_shaders(), 0);
    EXPECT_EQ(alloc.live, 0);
}

} // namespace
