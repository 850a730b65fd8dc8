// Physical devices: enumeration, chip lookup through the kernel's identity,
// features, limits, properties and names derived from the chip row.
#include <cstring>
#include <random>
#include <string>

#include "gpu_hw.h"
#include "icd_test_util.h"
#include "vk_physical_device_queries.h"
#include "tsc_privdata.h"
#include "tsc_testctl.h"

namespace {

// Owns the one instance a test works with. TearDown destroys whatever instance is still set, so a
// test that destroys it early and then ends must put the member back to null, or it would be
// destroyed twice. enumerate() overwrites the member without destroying its former value, so loops
// destroy the instance before calling it again.
class PhysicalDevice : public icdtest::StandInTest {
  protected:
    VkInstance instance = VK_NULL_HANDLE;

    void TearDown() override {
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, nullptr);
    }

    // Creates an instance and enumerates one physical device.
    VkResult enumerate(__vkPhysicalDevice **out, const char *appName = nullptr,
                       const char *engine = nullptr) {
        // The names reach the driver through the application info given at instance creation; null
        // leaves a name unset. One enumeration call with room for one handle then both initialises
        // the devices and hands one out.
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = appName;
        app.pEngineName = engine;
        instance = createInstance(&app);
        // The count is the capacity going in and the number written coming out. The handle starts
        // as null and is passed out whatever the result, so callers can recognise "no device" even
        // when the call returns VK_SUCCESS.
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        const VkResult r = __vk_EnumeratePhysicalDevices(instance, &n, &pd);
        *out = reinterpret_cast<__vkPhysicalDevice *>(pd);
        return r;
    }
};

// Follows one instance through the count query, a call with no room, a call with room and
// destruction. The instance has two device slots but reports one device in the default mode, so
// the mutexes and the compiler depth count two where the API count is one.
TEST_F(PhysicalDevice, EnumerationCountsAndIncomplete) {
    instance = createInstance();
    uint32_t n = 0;
    ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_NE(object(instance)->physicalDevices[0].mutex, nullptr)
        << "counting initialises: whether the chip runs Vulkan decides the count";
    // A non-null array with capacity zero is not a count query: the one available device does not
    // fit, so the result is VK_INCOMPLETE, the count stays 0 and the array is left as it was.
    VkPhysicalDevice handles[2] = {};
    n = 0;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, handles), VK_INCOMPLETE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(handles[0], VK_NULL_HANDLE);
    EXPECT_NE(object(instance)->physicalDevices[0].mutex, nullptr) << "both initialised";
    EXPECT_NE(object(instance)->physicalDevices[1].mutex, nullptr);
    n = 2;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, handles), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(handles[0],
              reinterpret_cast<VkPhysicalDevice>(&object(instance)->physicalDevices[0]));
    // Three enumerations have run by now, yet the depth is 2, one for each slot. Initialisation
    // therefore happens once per slot and is not repeated by later calls.
    EXPECT_EQ(tsc_testctl_recompilation_depth(), 2) << "compiler initialised per physical device";
    // Destroyed here and not in TearDown, because the compiler depth and the private data can only
    // be seen to return to zero after the instance is gone.
    __vk_DestroyInstance(instance, nullptr);
    instance = VK_NULL_HANDLE;
    EXPECT_EQ(tsc_testctl_recompilation_depth(), 0) << "and finalised with the instance";
    EXPECT_EQ(tsc_testctl_live_private_data(), 0);
}

TEST_F(PhysicalDevice, OnePhysicalDevicePerGpuInMultiDeviceMode) {
    // The variable is set just around instance creation, so the mode has to be taken there; the
    // enumerations below run with it unset, and it does not carry over into other tests.
    setenv("TLM_VK_USE_MULTI_DEVICE", "1", 1);
    kal_gpu_testctl_set_gpu_count(3);
    instance = createInstance();
    unsetenv("TLM_VK_USE_MULTI_DEVICE");
    uint32_t n = 0;
    ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 2u) << "at most the two an instance holds";
    VkPhysicalDevice h[2];
    // Room for one of two devices gives VK_INCOMPLETE, unlike the default mode, where one handle
    // is enough.
    n = 1;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, h), VK_INCOMPLETE);
    n = 2;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, h), VK_SUCCESS);
    EXPECT_EQ(h[1], reinterpret_cast<VkPhysicalDevice>(&object(instance)->physicalDevices[1]));
}

TEST_F(PhysicalDevice, IdentityRequestsAndRowLookup) {
    // A metal-fix revision (bits 0-3) of M1 R1 finds the R1 family row.
    kal_gpu_testctl_set_identity(qxHARDWARE_3D, QX_CHIP_MODEL_M1, QX_CHIP_REV_R1 | 0x5, 0x00080000,
                                 0, 0);
    // The low four revision bits are ignored when the row is chosen but kept in the device ID. The
    // model 0x8000 fills the upper half and the revision 0x6225 the lower half, giving 0x80006225,
    // while the row is the same one an unmodified 0x6220 finds.
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    EXPECT_EQ(pd->row3d, &qxChipFeatureTable()[13]);
    EXPECT_EQ(pd->row2d, &qxChipFeatureTable()[1]);
    EXPECT_EQ(pd->chip2d.model, QX_CHIP_MODEL_M2);
    EXPECT_EQ(pd->properties.deviceID, 0x80006225u);
    // Identity, 2D first, then 3D, then the configuration, for each device.
    size_t config = 0, identity2d = 0;
    // Walks the recorded kernel requests and checks the sizes of the identity and configuration
    // ones. Both slots are initialised even though one handle was asked for, so each kind counted
    // here is expected twice.
    for (size_t i = 0; i < kal_gpu_testctl_request_count(); ++i) {
        kal_gpu_request r{};
        kal_gpu_testctl_request(i, &r);
        if (r.command == HW_REQ_CHIP_CONFIG_CODE) {
            ++config;
            EXPECT_EQ(r.outSize, HW_REQ_CHIP_CONFIG_OUT_SIZE);
        }
        if (r.command == HW_REQ_CHIP_IDENTITY_CODE) {
            EXPECT_EQ(r.outSize, HW_REQ_CHIP_IDENTITY_OUT_SIZE);
            EXPECT_EQ(r.inSize, HW_REQ_CHIP_IDENTITY_IN_SIZE);
            if (r.hardwareType == qxHARDWARE_2D)
                ++identity2d;
        }
    }
    EXPECT_EQ(config, 2u);
    EXPECT_EQ(identity2d, 2u);
    // chipConfig holds the reply without its leading request record, so an offset defined for the
    // whole reply has to be reduced by the size of that record before it indexes the array.
    uint8_t config72[4];
    std::memcpy(config72,
                pd->chipConfig + HW_REQ_CHIP_CONFIG_CORE_MASK_OFFSET - HW_REC_REQUEST_SIZE, 4);
    EXPECT_EQ(config72[0], 1) << "chip configuration bytes 40-287 kept";
}

// Three groups become the three lowest bits, (1 << 3) - 1 = 7. The value is written into the
// shared chip table and not into a copy for the device, so it outlives the instance and later
// tests may find it there.
TEST_F(PhysicalDevice, GroupCountWritesTheCoreMask) {
    kal_gpu_testctl_set_group_count(3);
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    EXPECT_EQ(pd->row3d->caps[qxvCAP_CORE_MASK], 7u);
    EXPECT_EQ(qxChipFeatureTable()[13].caps[qxvCAP_CORE_MASK], 7u) << "process-wide";
}

// The mask stops at eight bits, 0xFF, whatever count the kernel reports. Using 40 directly as a
// shift count on a 32-bit word would be undefined behaviour.
TEST_F(PhysicalDevice, AbsurdGroupCountIsCapped) {
    kal_gpu_testctl_set_group_count(40);
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    EXPECT_EQ(pd->row3d->caps[qxvCAP_CORE_MASK], 0xFFu);
}

// row3d is an index into the chip table. With unknown set, the identity of that row is replaced by
// a model the table does not hold, and the index then just names the row whose mask must stay
// unchanged.
struct FailCase {
    const char *what;
    int row3d;
    bool unknown;
};

// A chip that cannot run Vulkan is an answer and not an error: enumeration succeeds with zero
// devices and leaves no mutex or compiler reference behind once the instance is destroyed.
TEST_F(PhysicalDevice, ChipsThatCannotRunVulkan) {
    const FailCase cases[] = {
        {"OpenGL ES 3.0 core", 3, false},
        {"NN accelerator", 25, false},
        {"chip not in the table", 13, true},
    };
    for (const FailCase &c : cases) {
        // Chip rows and identities set by one case would otherwise still hold in the next one.
        kal_gpu_testctl_reset();
        kal_gpu_testctl_set_chip_rows(c.row3d, 1);
        // Has to come after the chip rows are set, since it replaces the 3D identity chosen there.
        if (c.unknown)
            kal_gpu_testctl_set_identity(qxHARDWARE_3D, 0x4321, 0x1000, 0, 0, 0);
        // Read at run time because the table is shared by the process and other tests may already
        // have changed this row's mask.
        const uint32_t maskBefore = qxChipFeatureTable()[c.row3d].caps[qxvCAP_CORE_MASK];
        // Two groups would give a mask of 3, so a write to the row after a failed lookup can show
        // up as a change.
        kal_gpu_testctl_set_group_count(2);
        __vkPhysicalDevice *pd = nullptr;
        // No physical device, and no failure: the loader keeps other drivers' devices.
        EXPECT_EQ(enumerate(&pd), VK_SUCCESS) << c.what;
        EXPECT_EQ(pd, nullptr) << c.what;
        // Starts at a value that cannot be right, so the 0 expected below must have been written
        // by the call.
        uint32_t n = 7;
        EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, nullptr), VK_SUCCESS);
        EXPECT_EQ(n, 0u) << c.what;
        EXPECT_EQ(__vk_EnumeratePhysicalDeviceGroups(instance, &n, nullptr), VK_SUCCESS);
        EXPECT_EQ(n, 0u) << "no group either";
        // The other two cases do find their row, so nothing is claimed about their mask; a chip
        // missing from the table has no row to write to.
        if (c.unknown) {
            EXPECT_EQ(qxChipFeatureTable()[c.row3d].caps[qxvCAP_CORE_MASK], maskBefore);
        }
        EXPECT_EQ(tsc_testctl_recompilation_depth(), 0) << c.what;
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
        EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0) << c.what;
        EXPECT_EQ(tsc_testctl_recompilation_depth(), 0) << "no finalisation without initialisation";
    }
}

// The same instance is enumerated twice with the chip changed in between. The first attempt must
// leave no trace that would make the second one skip initialisation or return a half-built device.
TEST_F(PhysicalDevice, FailedInitialisationIsRetriedNotHandedOut) {
    kal_gpu_testctl_set_identity(qxHARDWARE_3D, 0x4321, 0x1000, 0, 0, 0);
    instance = createInstance();
    VkPhysicalDevice h = VK_NULL_HANDLE;
    uint32_t n = 1;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &h), VK_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(h, VK_NULL_HANDLE);
    kal_gpu_testctl_set_chip_rows(13, 1);
    // The first call wrote 0 here. Without restoring the capacity, the second call would have no
    // room for the device that is now available.
    n = 1;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &h), VK_SUCCESS);
    EXPECT_EQ(reinterpret_cast<__vkPhysicalDevice *>(h)->row3d, &qxChipFeatureTable()[13]);
    // One global mutex plus two slots makes three. A mutex kept from the failed attempt would push
    // the number higher.
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 3) << "global mutex and one per physical device";
}

// Unlike an unsuitable chip, a failure of a system service is reported as an error. The mutex is
// created before the kernel is asked about the chip, so after the failure the request count has
// not moved.
TEST_F(PhysicalDevice, MutexFailureFailsInitialisation) {
    instance = createInstance();
    const size_t afterInstance = kal_gpu_testctl_request_count();
    // Set up after the instance exists, so that the failure falls on a physical device's mutex and
    // not on one needed to create the instance.
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_CREATE_MUTEX, 1, -3, 0);
    VkPhysicalDevice h;
    uint32_t n = 1;
    EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &h), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(kal_gpu_testctl_request_count(), afterInstance)
        << "nothing asked of the kernel after the instance";
}

// The -1 takes the 2D core away. The device is still enumerated, so code that uses row2d has to
// expect null.
TEST_F(PhysicalDevice, Without2dCoreThereIsNo2dRow) {
    kal_gpu_testctl_set_chip_rows(13, -1);
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    EXPECT_EQ(pd->row2d, nullptr);
}

TEST_F(PhysicalDevice, QueueFamilyAndMemory) {
    // The size must be set before enumeration, which is when the heap is worked out. The heap is a
    // quarter of physical memory: 6 GiB gives 1.5 GiB.
    kal_gpu_testctl_set_physical_memory(6ull << 30);
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    EXPECT_EQ(pd->queueFamily.familyCount, 1u);
    // 7 is graphics (1), compute (2) and transfer (4) together.
    EXPECT_EQ(pd->queueFamily.queueFlags, 7u);
    EXPECT_EQ(pd->queueFamily.queueCount, 1u);
    EXPECT_EQ(pd->queueFamily.timestampValidBits, 64u);
    EXPECT_EQ(pd->queueFamily.minImageTransferGranularity.depth, 1u);
    const VkPhysicalDeviceMemoryProperties &m = pd->memoryProperties;
    EXPECT_EQ(m.memoryTypeCount, 2u);
    // 15 combines device local (1), host visible (2), host coherent (4) and host cached (8). The
    // second type has just the device local bit, so the host cannot map it.
    EXPECT_EQ(m.memoryTypes[0].propertyFlags, 15u);
    EXPECT_EQ(m.memoryTypes[1].propertyFlags, 1u);
    EXPECT_EQ(m.memoryHeapCount, 1u);
    EXPECT_EQ(m.memoryHeaps[0].flags, 1u);
    EXPECT_EQ(m.memoryHeaps[0].size, (6ull << 30) / 4);
}

struct HeapCase {
    const char *app;
    int row;
    VkDeviceSize heap;
};

// The small heap needs both the application name and one of certain chips. ScenicBench gets
// 0x9000000 bytes, which is 144 MiB, on rows 11, 12 and 13 but the ordinary 1 GiB on row 15, and
// another application gets 1 GiB even on row 13.
TEST_F(PhysicalDevice, HeapForApplication50OnM1) {
    const HeapCase cases[] = {
        {"ScenicBench", 13, 0x9000000}, {"ScenicBench", 11, 0x9000000},
        {"ScenicBench", 12, 0x9000000}, {"ScenicBench", 15, 1ull << 30},
        {"Other", 13, 1ull << 30},
    };
    for (const HeapCase &c : cases) {
        kal_gpu_testctl_set_chip_rows(c.row, 1);
        __vkPhysicalDevice *pd = nullptr;
        ASSERT_EQ(enumerate(&pd, c.app), VK_SUCCESS);
        EXPECT_EQ(pd->memoryProperties.memoryHeaps[0].size, c.heap) << c.app << " row " << c.row;
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
}

// The expected values for the default chip, which serve as the reference for the smaller core in
// the next test. Features and limits have to agree with each other, since applications read both.
TEST_F(PhysicalDevice, M1FeaturesAndLimits) {
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    const VkPhysicalDeviceFeatures &f = pd->features;
    EXPECT_TRUE(f.robustBufferAccess);
    EXPECT_FALSE(f.fullDrawIndexUint32);
    EXPECT_TRUE(f.imageCubeArray && f.independentBlend && f.geometryShader && f.tessellationShader);
    EXPECT_TRUE(f.sampleRateShading && f.drawIndirectFirstInstance && f.wideLines &&
                f.samplerAnisotropy);
    EXPECT_TRUE(f.textureCompressionETC2 && f.textureCompressionASTC_LDR);
    EXPECT_FALSE(f.textureCompressionBC);
    EXPECT_TRUE(f.depthBounds && f.largePoints && f.occlusionQueryPrecise && f.shaderClipDistance);
    EXPECT_TRUE(f.shaderCullDistance && f.shaderTessellationAndGeometryPointSize);
    EXPECT_FALSE(f.dualSrcBlend || f.logicOp || f.multiDrawIndirect || f.depthClamp ||
                 f.fillModeNonSolid);
    EXPECT_FALSE(f.shaderFloat64 || f.sparseBinding || f.inheritedQueries);
    const VkPhysicalDeviceLimits &l = pd->properties.limits;
    EXPECT_EQ(l.maxImageDimension2D, 8192u);
    EXPECT_EQ(l.maxImageDimension3D, 512u);
    // These set limits are twice the 48 and 36 expected of a core without geometry and
    // tessellation. That fits 16 images and 12 buffers per stage, over six shader stages here and
    // three there.
    EXPECT_EQ(l.maxDescriptorSetSampledImages, 96u);
    EXPECT_EQ(l.maxDescriptorSetStorageBuffers, 72u);
    EXPECT_EQ(l.maxDescriptorSetStorageImages, 24u);
    EXPECT_EQ(l.maxVertexInputBindings, 16u);
    EXPECT_EQ(l.maxVertexInputAttributeOffset, 2047u);
    EXPECT_EQ(l.maxVertexInputBindingStride, 2048u);
    EXPECT_EQ(l.maxVertexOutputComponents, 68u);
    EXPECT_EQ(l.maxFragmentInputComponents, 64u);
    EXPECT_EQ(l.maxTessellationGenerationLevel, 64u);
    EXPECT_EQ(l.maxGeometryOutputVertices, 256u);
    EXPECT_EQ(l.subTexelPrecisionBits, 8u);
    EXPECT_EQ(l.mipmapPrecisionBits, 8u);
    // 2^24 - 1, the largest index that may be drawn. It goes with fullDrawIndexUint32 being false
    // above, as that feature would promise the full 32-bit range.
    EXPECT_EQ(l.maxDrawIndexedIndexValue, 16777215u);
    uint32_t lodBits;
    // The bits are compared so that the stored float has to match exactly. 0x417FEF9E is 8 *
    // 1.9995, the float nearest to 15.996, just under 16.
    std::memcpy(&lodBits, &l.maxSamplerLodBias, 4);
    EXPECT_EQ(lodBits, 0x417FEF9Eu);
    EXPECT_EQ(l.maxSamplerAnisotropy, 16.0f);
    EXPECT_EQ(l.maxViewportDimensions[0], 8192u);
    EXPECT_EQ(l.maxFramebufferWidth, 8192u);
    // The viewport bounds reach twice the largest viewport dimension: 2 * 8192 = 16384. The
    // smaller core shows the same relation with 8064 and 16128.
    EXPECT_EQ(l.viewportBoundsRange[0], -16384.0f);
    // A mask of sample counts, so 5 means 1 and 4 samples, with 2 not offered. Storage images
    // below have 1 sample alone.
    EXPECT_EQ(l.framebufferColorSampleCounts, 5u);
    EXPECT_EQ(l.storageImageSampleCounts, 1u);
    EXPECT_EQ(l.lineWidthRange[1], 8.0f);
    EXPECT_EQ(l.timestampPeriod, 1.0f);
    EXPECT_TRUE(l.timestampComputeAndGraphics);
    EXPECT_EQ(l.nonCoherentAtomSize, 256u);
    EXPECT_TRUE(pd->floatControlsProperties.shaderRoundingModeRTEFloat16);
    EXPECT_EQ(pd->floatControlsProperties.denormBehaviorIndependence,
              VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE);
    EXPECT_FALSE(pd->floatControlsProperties.shaderDenormPreserveFloat32);
    EXPECT_TRUE(pd->vertexDivisorFeatures.vertexAttributeInstanceRateDivisor);
}

TEST_F(PhysicalDevice, Es31CoreWithoutGeometryOrTessellation) {
    kal_gpu_testctl_set_chip_rows(4, 1); // 0x3000: Vulkan through the ES3.1 bit alone
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    const VkPhysicalDeviceFeatures &f = pd->features;
    EXPECT_FALSE(f.imageCubeArray || f.independentBlend || f.geometryShader ||
                 f.tessellationShader);
    EXPECT_FALSE(f.textureCompressionASTC_LDR) << "no-ASTC bit";
    EXPECT_TRUE(f.textureCompressionETC2 && f.vertexPipelineStoresAndAtomics);
    const VkPhysicalDeviceLimits &l = pd->properties.limits;
    EXPECT_EQ(l.maxDescriptorSetSampledImages, 48u);
    EXPECT_EQ(l.maxDescriptorSetStorageBuffers, 36u);
    // With the stages missing, their limits are zero and do not keep the values of a larger core.
    EXPECT_EQ(l.maxTessellationPatchSize, 0u);
    EXPECT_EQ(l.maxGeometryShaderInvocations, 0u);
    EXPECT_EQ(l.maxViewportDimensions[0], 8064u);
    EXPECT_EQ(l.viewportBoundsRange[1], 16128.0f);
    EXPECT_EQ(l.subTexelPrecisionBits, 6u);
    EXPECT_EQ(l.lineWidthRange[1], 1.0f);
    EXPECT_STREQ(pd->properties.deviceName, "Brightfold QX3000");
    EXPECT_FALSE(pd->vertexDivisorFeatures.vertexAttributeInstanceRateDivisor)
        << "the older vertex input words step a stream by vertex or instance only";
}

TEST_F(PhysicalDevice, AnisotropyAndApplicationOverrides) {
    /* Anisotropic filtering is offered where the chip has the filter and
     * its sampler state carries the ratio: not on 0x3000 (row 4), whose
     * varno2 texture states have no anisotropy register though the chip
     * has the filter, nor on 0x5000 (row 6), whose filter is fused off. */
    struct Case {
        uint32_t row;
        bool offered;
    };
    // Each row gets a fresh instance, because features and limits are worked out when the device
    // is initialised. Without the feature the limit has to be 1.0, which is the value that means
    // no anisotropy.
    for (const Case &c : {Case{7, true}, Case{13, true}, Case{4, false}}) {
        SCOPED_TRACE(c.row);
        kal_gpu_testctl_set_chip_rows(c.row, 1);
        __vkPhysicalDevice *pd = nullptr;
        ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
        EXPECT_EQ(pd->features.samplerAnisotropy, c.offered ? VK_TRUE : VK_FALSE);
        EXPECT_EQ(pd->properties.limits.maxSamplerAnisotropy, c.offered ? 16.0f : 1.0f);
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
    kal_gpu_testctl_set_chip_rows(6, 1); // 0x5000 without the anisotropic filter
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    EXPECT_FALSE(pd->features.samplerAnisotropy);
    EXPECT_EQ(pd->properties.limits.maxSamplerAnisotropy, 1.0f);
    EXPECT_EQ(pd->properties.limits.maxViewportDimensions[0], 8192u);
    // The member is not set to null here because the enumerate() call that follows replaces it at
    // once.
    __vk_DestroyInstance(instance, nullptr);
    // The application's name switches the feature on for a chip without the filter, but the limit
    // stays at 1.0. The two are therefore derived separately, and neither may be computed from the
    // other.
    ASSERT_EQ(enumerate(&pd, "FlightLab"), VK_SUCCESS); // application id 125
    EXPECT_TRUE(pd->features.samplerAnisotropy);
    EXPECT_EQ(pd->properties.limits.maxSamplerAnisotropy, 1.0f) << "the limit follows the chip";
}

struct VendorCase {
    const char *app, *engine, *process;
    uint32_t vendor;
};

// Quillmark as either the application or the engine name changes the vendor ID to 0x1D18, and the
// process name launcher3 cancels that. Another engine name has no effect. The names must not
// influence the timestamps.
TEST_F(PhysicalDevice, VendorAndTimestampsByIds) {
    const VendorCase cases[] = {
        {"x", "x", "x", 0x1D17},           {"Quillmark", "x", "x", 0x1D18},
        {"x", "Quillmark", "x", 0x1D18},   {"Quillmark", "x", "launcher3", 0x1D17},
        {"x", "DeltaEngine", "x", 0x1D17},
    };
    for (const VendorCase &c : cases) {
        // Set before the instance is created, so that the name is in place whenever the driver
        // asks for it.
        kal_gpu_testctl_set_process_name(c.process);
        __vkPhysicalDevice *pd = nullptr;
        ASSERT_EQ(enumerate(&pd, c.app, c.engine), VK_SUCCESS);
        EXPECT_EQ(pd->properties.vendorID, c.vendor)
            << c.app << "/" << c.engine << "/" << c.process;
        // Timestamps come from the GPU clock whatever the names.
        EXPECT_EQ(pd->queueFamily.timestampValidBits, 64u);
        EXPECT_EQ(pd->properties.limits.timestampPeriod, 1.0f);
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
}

TEST_F(PhysicalDevice, PropertiesAndIdentifiers) {
    __vkPhysicalDevice *pd = nullptr;
    ASSERT_EQ(enumerate(&pd), VK_SUCCESS);
    const VkPhysicalDeviceProperties &p = pd->properties;
    // Vulkan packs versions as major << 22, minor << 12 and patch, so 0x00403000 is 1.3.0. In the
    // same way the driver version 0x00C07002 is 3.7.2, which has to agree with the start of the
    // driverInfo text checked below.
    EXPECT_EQ(p.apiVersion, 0x00403000u);
    EXPECT_EQ(p.driverVersion, 0x00C07002u);
    EXPECT_EQ(p.deviceID, 0x80006220u);
    EXPECT_EQ(p.deviceType, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
    // The cache UUID begins with the device ID 0x80006220, lowest byte first. Pipeline caches
    // saved on a chip with another ID therefore do not match.
    const uint8_t uuidHead[4] = {0x20, 0x62, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(p.pipelineCacheUUID, uuidHead, 4), 0);
    EXPECT_EQ(pd->idProperties.deviceUUID[0], 0x00); // low byte of model 0x8000
    EXPECT_EQ(pd->idProperties.deviceUUID[1], 0x62); // revision bits 8-15
    EXPECT_TRUE(pd->idProperties.deviceLUIDValid);
    EXPECT_EQ(pd->idProperties.deviceNodeMask, 1u);
    EXPECT_STREQ(pd->driverProperties.driverName, "BRIGHTFOLD");
    EXPECT_STREQ(pd->driverProperties.driverInfo, "3.7.2.p4.4471023");
    EXPECT_EQ(pd->driverProperties.driverID, 3);
    EXPECT_EQ(pd->driverProperties.conformanceVersion.major, 1);
    EXPECT_EQ(pd->driverProperties.conformanceVersion.minor, 3);
    EXPECT_EQ(pd->driverProperties.conformanceVersion.subminor, 6);
    EXPECT_EQ(pd->subgroupProperties.supportedStages, VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_EQ(pd->subgroupProperties.supportedOperations, VK_SUBGROUP_FEATURE_BASIC_BIT);
    // 2^27 - 1, the smallest maximum that Vulkan allows for this property.
    EXPECT_EQ(pd->multiviewProperties.maxMultiviewInstanceIndex, 134217727u);
    EXPECT_EQ(pd->integerDotProductProperties
                  .integerDotProductAccumulatingSaturating64BitMixedSignednessAccelerated,
              VK_TRUE);
    EXPECT_EQ(pd->vertexDivisorProperties.maxVertexAttribDivisor, 65535u);
    EXPECT_EQ(pd->timelineSemaphoreProperties.maxTimelineSemaphoreValueDifference, 0x7FFFFFFFu);
    EXPECT_EQ(pd->features13.textureCompressionASTC_HDR, VK_FALSE);
    EXPECT_EQ(pd->features13.maintenance4, VK_TRUE);
    EXPECT_EQ(pd->features12.subgroupBroadcastDynamicId, VK_TRUE);
    EXPECT_EQ(pd->features12.descriptorIndexing, VK_FALSE);
    EXPECT_EQ(pd->features11.shaderDrawParameters, VK_FALSE);
    EXPECT_EQ(pd->storage16Features.sType,
              VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
    EXPECT_TRUE(pd->memoryModelFeatures.vulkanMemoryModelDeviceScope);
    EXPECT_FALSE(pd->memoryModelFeatures.vulkanMemoryModelAvailabilityVisibilityChains);
    EXPECT_FALSE(pd->robustness2Features.robustBufferAccess2);
}

struct NameCase {
    int row;
    uint32_t chipFlags;
    const char *name;
    bool invalidProduct;
};

// Covers three ways to a name: digits from the model, the fixed plus name chosen by a chip flag,
// and digits from the product ID for product-named rows. The flag wins over the model, as rows 7
// and 13 both show.
TEST_F(PhysicalDevice, DeviceNames) {
    const NameCase cases[] = {
        {13, 0, "Brightfold QX8000", false},
        {7, 0x2, "Brightfold QX7200+", false}, // plus flag: the plus model, whatever the chip
        {13, 0x2, "Brightfold QX7200+", false},
        {8, 0, "Brightfold QXV7000LS", false}, // product-named
        {17, 0, "Brightfold KDC8100UL", false},
        {16, 0, "Brightfold KDC8000UL", false},
        {18, 0, "Brightfold ??8100", true}, // family fuses unprogrammed
    };
    for (const NameCase &c : cases) {
        kal_gpu_testctl_set_chip_rows(c.row, 1);
        kal_gpu_testctl_set_chip_flags(c.chipFlags);
        // Lines printed by an earlier case would otherwise be counted in this one.
        kal_testctl_clear_printed();
        __vkPhysicalDevice *pd = nullptr;
        ASSERT_EQ(enumerate(&pd), VK_SUCCESS) << c.row;
        EXPECT_STREQ(pd->properties.deviceName, c.name);
        const auto lines = printed();
        if (c.invalidProduct) {
            // A single handle was requested, but both slots are initialised and each composes its
            // own name, so the message appears twice.
            ASSERT_EQ(lines.size(), 2u) << "printed once per physical device";
            EXPECT_EQ(lines[0], "VK: Invalid product type");
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
}

// Calls the composer directly with a hand-built identity, which reaches digit values no table row
// supplies. A hexadecimal digit is added to the character '0' with no step to letters: 0xA gives
// ':' and 0xF gives '?', so model 0xA3F reads ":3?". Leading zeros are dropped.
TEST(DeviceName, DigitsAboveNineFollowNine) {
    __vkChipIdentity chip{};
    chip.model = 0xA3F;
    char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE];
    __vki_ComposeDeviceName(&chip, &qxChipFeatureTable()[7], name);
    EXPECT_STREQ(name, "Brightfold QX:3?");
    // Dropping leading zeros must still leave one digit, so model 0 prints as "0" and not as an
    // empty number.
    chip.model = 0;
    __vki_ComposeDeviceName(&chip, &qxChipFeatureTable()[7], name);
    EXPECT_STREQ(name, "Brightfold QX0");
    chip.productId = 0x05000000; // family 5, no digits, no suffix
    __vki_ComposeDeviceName(&chip, &qxChipFeatureTable()[8], name);
    EXPECT_STREQ(name, "Brightfold BFN");
    // Family 4 with every lower bit set: five of the six F digits print as '?' and the remaining
    // one selects the suffix. This is the longest form checked here.
    chip.productId = 0x04FFFFFF;
    __vki_ComposeDeviceName(&chip, &qxChipFeatureTable()[8], name);
    EXPECT_STREQ(name, "Brightfold BFX?????PRO");
}

} // namespace

namespace {

// Seeded sweep of garbage kernel replies: GPU list, core records, chip
// identity and configuration. Creation and enumeration either succeed or
// fail with a Vulkan error; nothing leaks and nothing reads out of bounds.
TEST_F(PhysicalDevice, GarbageKernelRepliesAreHarmless) {
    // The seed is fixed so that a failing iteration fails again on the next run.
    std::mt19937 rng(20261214);
    // The two arrays are read with the same index, so each command must stand at the position of
    // its reply size.
    const uint32_t commands[] = {0, 0x20, 2, 3};
    const uint32_t outSizes[] = {380, 368, 192, 288};
    for (int iteration = 0; iteration < 150; ++iteration) {
        kal_gpu_testctl_reset();
        for (int p = 0; p < 6; ++p) {
            const size_t c = rng() % 4;
            // Picks a whole word after the first 40 bytes, so the head of the reply stays intact
            // and the content is what gets damaged. For the 192-byte reply there are 38 words, at
            // offsets 40 to 188, and the last one ends exactly at 192.
            const uint32_t offset = 40 + 4 * (rng() % ((outSizes[c] - 40) / 4));
            // Half of the values are below 16, because a wildly large count is easily refused
            // while a small wrong one can get further into the driver.
            const uint32_t value = (rng() % 2) ? rng() : rng() % 16;
            kal_gpu_testctl_patch_reply(commands[c], offset, value);
        }
        if (rng() % 3 == 0)
            kal_gpu_testctl_set_chip_rows(static_cast<int>(rng() % QX_CHIP_FEATURE_ROW_COUNT), 1);
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        VkInstance inst = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateInstance(&ci, nullptr, &inst), VK_SUCCESS);
        // Both numbers can come from damaged replies, so they must be held to these maxima
        // whatever the kernel claims, or loops over the records would run too far.
        EXPECT_LE(object(inst)->gpuCount, 4u);
        EXPECT_LE(object(inst)->coreRecordCount, 8u);
        VkPhysicalDevice h[2];
        uint32_t n = 2;
        const VkResult r = __vk_EnumeratePhysicalDevices(inst, &n, h);
        // Garbage may remove the device, giving VK_SUCCESS with a count of 0, but it must not
        // become an initialisation error.
        EXPECT_TRUE(r == VK_SUCCESS || r == VK_INCOMPLETE) << r;
        if (r == VK_SUCCESS && n != 0) {
            const __vkPhysicalDevice *pd = reinterpret_cast<const __vkPhysicalDevice *>(h[0]);
            EXPECT_NE(pd->row3d, nullptr);
            // A length below the array size shows that the terminator lies inside the array, even
            // for names built from random digits.
            EXPECT_LT(std::strlen(pd->properties.deviceName),
                      size_t(VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
            EXPECT_GE(pd->coreCount, 1u);
        }
        __vk_DestroyInstance(inst, nullptr);
        // Checked in every iteration and fatal, so the run stops at the first iteration that
        // leaks, with its number in the message.
        ASSERT_EQ(kal_gpu_testctl_live_mutexes(), 0) << iteration;
        ASSERT_EQ(tsc_testctl_live_private_data(), 0) << iteration;
        ASSERT_EQ(tsc_testctl_recompilation_depth(), 0) << iteration;
    }
}

} // namespace

namespace {

// inRecord chooses where the status appears: 0 makes the call itself fail, 1 lets the call succeed
// and puts the status into the returned record.
struct ControlCase {
    const char *what;
    int32_t status;
    int inRecord;
    VkResult expected;
};

// Device control writes the hardware type, core and fixed flag, and maps
// the call's status, or the request's when the call itself succeeded.
TEST_F(PhysicalDevice, DeviceControlMapsStatuses) {
    const ControlCase cases[] = {
        {"success", 0, 0, VK_SUCCESS},
        {"transport out of memory", -3, 0, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"transport failure", -1, 0, VK_ERROR_DEVICE_LOST},
        {"request out of memory", -3, 1, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"request failure", -13, 1, VK_ERROR_DEVICE_LOST},
        {"request positive status", 1, 1, VK_SUCCESS},
    };
    for (const ControlCase &c : cases) {
        // The 2D and 3D entry points must map statuses alike and differ just in the hardware type
        // they send, 3 and 2.
        for (int is2d = 0; is2d < 2; ++is2d) {
            kal_gpu_testctl_reset();
            if (c.status != 0)
                kal_gpu_testctl_fail_request(qxHAL_QUERY_CHIP_CONFIG, 1, c.status, 0, c.inRecord);
            uint8_t block[__VK_DEVICE_CONTROL_BLOCK] = {0};
            block[0] = qxHAL_QUERY_CHIP_CONFIG;
            const VkResult r = is2d ? __vk_DeviceControl2D(block, 0, 40, 288)
                                    : __vk_DeviceControl(block, 0, 40, 288);
            EXPECT_EQ(r, c.expected) << c.what << (is2d ? " (2D)" : " (3D)");
            kal_gpu_request req{};
            // The reset above cleared the log, so the control call is request 0. It is recorded
            // even when it is made to fail, which lets the failing cases check the input too.
            ASSERT_EQ(kal_gpu_testctl_request(0, &req), 0);
            EXPECT_EQ(req.hardwareType, is2d ? 3u : 2u);
            EXPECT_EQ(req.coreIndex, 0u);
            uint8_t in[40];
            kal_gpu_testctl_request_bytes(0, in, sizeof in);
            // The block was zeroed apart from its first byte, so this flag must have been set by
            // the driver.
            EXPECT_EQ(in[24], 1);
        }
    }
}

} // namespace
