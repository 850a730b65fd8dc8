// Per-process set-up, the choice of the current table from TLM_TRACE, the
// no-instance table, teardown with the last instance and set-up again in a
// forked child. Each case starts with the library as loaded: the fixture
// puts the process globals back after every case, so the cases also pass
// when they share a process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kal_gpu_testctl.h"
#include "kal_library.h"
#include "kal_process.h"
#include "kal_process_testctl.h"
#include "kal_testctl.h"
#include "qx_glsl_entry.h"
#include "vk_dispatch.h"
#include "vk_trace.h"

// The loader-interface entries the driver exports (no header declares them).
extern "C" PFN_vkVoidFunction vk_icdGetInstanceProcAddr(VkInstance instance, const char *pName);
extern "C" VkResult vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t *pSupportedVersion);

namespace {

// Compares all bytes of the two tables, so a single differing slot is enough to say no. This works
// because the tables are filled with plain pointers.
bool current(const __vkDispatchTable &t) {
    return std::memcmp(&__vkCurrentDispatchTable, &t, sizeof t) == 0;
}

// The control returns a heap string that the caller must free, so the text is copied first. A null
// result becomes an empty string, and freeing null does nothing.
std::string printedText() {
    char *text = kal_testctl_printed_text();
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}

class GlobalSetUp : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_process_testctl_reset();
        kal_testctl_capture_print(1);
        kal_testctl_clear_printed();
        // A TLM_TRACE inherited from the shell would choose another table and change the printed
        // text, so each case starts without it.
        unsetenv("TLM_TRACE");
    }

    // A case may leave the process set up (a set-up entry without an
    // instance, or a failed assertion before the last instance went):
    // release what the set-up made and return to the state of a freshly
    // loaded library, so the next case starts where a new process would.
    void TearDown() override {
        // Only objects made by this very process are released. Before any set-up the stored id is
        // 0 and matches no process, and in a forked child it would still be the parent's until the
        // child sets itself up.
        if (__vkProcessId == static_cast<uint64_t>(getpid())) {
            if (__vkGlobalMutex != nullptr)
                qxoOS_DeleteMutex(nullptr, __vkGlobalMutex);
            // Tested separately from the mutex because the two have different lifetimes: the last
            // vkDestroyInstance removes the mutex but keeps the OS object.
            if (__vkOsObject != nullptr)
                qxoOS_Destroy(__vkOsObject);
        }
        // The globals are cleared outside the check above, so the next case sees null pointers and
        // an id of 0 even when nothing had to be released. A mutex pointer left here would be
        // deleted a second time.
        __vkGlobalMutex = nullptr;
        __vkOsObject = nullptr;
        __vkProcessId = 0;
        // These flags outlive the last instance, as FlagsStayUntilAValueClearsThem shows. Left
        // alone, logging from one case would choose the trace table in the next.
        __vkLogCalls = __vkUseTracer = __vkUseValidation = 0;
        __vkCurrentDispatchTable = __vkNopDispatchTable;
        __vkTracerDispatchTable = __vkDispatchTable{};
        unsetenv("TLM_TRACE");
        kal_testctl_capture_print(0);
    }

    // Uses a non-fatal check because gtest's fatal assertions need a function that returns void.
    // After a failed creation the caller therefore goes on, normally with the null handle set
    // here, and has to check it if that matters.
    static VkInstance createInstance() {
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        VkInstance instance = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
        return instance;
    }
};

// The tables that a TLM_TRACE value can select. The no-instance table is not among them, since a
// successful set-up replaces it.
enum class Table { Core, Trace, Valid };

struct TraceCase {
    const char *value; // nullptr: unset
    Table table;
    // The expected values of __vkLogCalls, __vkUseTracer and __vkUseValidation after the set-up.
    uint32_t log, tracer, validation;
    bool unsupported;
};

class TraceMode : public GlobalSetUp, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceMode, ChoosesTableAndFlags) {
    const TraceCase &c = GetParam();
    // Has to happen before the first entry is called, because the set-up reads the variable then
    // and a later change would go unseen.
    if (c.value != nullptr)
        setenv("TLM_TRACE", c.value, 1);
    EXPECT_TRUE(current(__vkNopDispatchTable)) << "loaded with the no-instance table";
    uint32_t version = 0;
    // This is the call that sets the process up. The same variable must be used until the end of
    // the case, since its address is part of the traced line expected below.
    ASSERT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    EXPECT_EQ(version, VK_MAKE_API_VERSION(0, 1, 3, 0));
    const __vkDispatchTable &expected = c.table == Table::Core    ? __vkCoreDispatchTable
                                        : c.table == Table::Trace ? __vkTraceDispatchTable
                                                                  : __vkValidDispatchTable;
    EXPECT_TRUE(current(expected));
    EXPECT_EQ(__vkLogCalls, c.log);
    EXPECT_EQ(__vkUseTracer, c.tracer);
    EXPECT_EQ(__vkUseValidation, c.validation);
    // Besides the mode message: the tracer binding's message (the tracer
    // library is not on this test's search path), and with logging the
    // traced call and result of the set-up entry, each print one line.
    std::string printed = c.unsupported ? "VK: Unsupported trace mode\n" : "";
    // A tracer library that cannot be opened does not fail the set-up: the entry has already
    // returned VK_SUCCESS and the trace table is current. The tracer's own table then stays all
    // zero.
    if (c.tracer != 0) {
        printed += "Failed to open libVulkan_Quillmark.so!\n\n";
        const __vkDispatchTable none = {};
        EXPECT_EQ(std::memcmp(&__vkTracerDispatchTable, &none, sizeof none), 0);
    }
    if (c.log != 0) {
        char traced[160];
        // The text is compared byte for byte, so thread id and pointer are formatted with the same
        // %p. The version appears as one decimal number: 1.3.0 is (1 << 22) + (3 << 12), which
        // prints as 4206592.
        std::snprintf(
            traced, sizeof traced,
            "(tid=%p): vkEnumerateInstanceVersion(%p)\n ==> VK_SUCCESS (ApiVersion=%d)\n\n",
            qxoOS_GetCurrentThreadID(), static_cast<void *>(&version), static_cast<int>(version));
        printed += traced;
    }
    // The pieces are joined in the order they must be printed: mode message, tracer message,
    // traced call. With "2P" the tracer message comes first and the traced call follows; with "2"
    // only the tracer message is expected, and with "0" nothing.
    EXPECT_EQ(printedText(), printed);
    EXPECT_NE(__vkGlobalMutex, nullptr);
    EXPECT_EQ(kal_process_testctl_glsl_compiler(), reinterpret_cast<void *>(&qxCompileShader));
}

// The value must match as a whole: "3" selects validation, but "3 " with a trailing blank is
// unsupported. The letter in "2P" may be of either case. An empty or unknown value falls back to
// the core table with a message, whereas an unset variable gives the core table silently.
INSTANTIATE_TEST_SUITE_P(Values, TraceMode,
                         ::testing::Values(TraceCase{nullptr, Table::Core, 0, 0, 0, false},
                                           TraceCase{"0", Table::Core, 0, 0, 0, false},
                                           TraceCase{"1", Table::Trace, 1, 0, 0, false},
                                           TraceCase{"2", Table::Trace, 0, 1, 0, false},
                                           TraceCase{"2P", Table::Trace, 1, 1, 0, false},
                                           TraceCase{"2p", Table::Trace, 1, 1, 0, false},
                                           TraceCase{"3", Table::Valid, 0, 0, 1, false},
                                           TraceCase{"", Table::Core, 0, 0, 0, true},
                                           TraceCase{"verbose", Table::Core, 0, 0, 0, true},
                                           TraceCase{"3 ", Table::Core, 0, 0, 0, true}),
                         [](const ::testing::TestParamInfo<TraceCase> &i) {
                             // The null case must be handled first, since the next test reads the
                             // first character.
                             if (i.param.value == nullptr)
                                 return std::string("unset");
                             if (*i.param.value == '\0')
                                 return std::string("empty");
                             std::string s = "v";
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must be unique. "3" becomes "v3" and "3 " becomes "v3_",
                             // so the two stay apart. The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (const char *p = i.param.value; *p != '\0'; ++p)
                                 s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return s;
                         });

TEST_F(GlobalSetUp, SecondSetUpEntryDoesNotReadTheEnvironmentAgain) {
    uint32_t version;
    ASSERT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    // The counters are read after the first entry has done the set-up, so any increase from here
    // on would come from the second entry alone.
    const uint64_t reads = kal_testctl_calls(KAL_SVC_GETENV);
    const uint64_t constructs = kal_process_testctl_construct_calls();
    uint32_t count = 0;
    EXPECT_EQ(vkEnumerateInstanceLayerProperties(&count, nullptr), VK_SUCCESS);
    EXPECT_EQ(kal_testctl_calls(KAL_SVC_GETENV), reads);
    EXPECT_EQ(kal_process_testctl_construct_calls(), constructs);
    EXPECT_TRUE(current(__vkCoreDispatchTable));
}

// Set-ups after the last instance went keep the process's one OS object.
TEST_F(GlobalSetUp, OneOsObjectPerProcess) {
    // Each round is a full set-up and teardown. The mutex must be gone after each one, while the
    // OS object of the first round is reused, which leaves one live object and not three.
    for (int i = 0; i < 3; ++i) {
        VkInstance instance = createInstance();
        vkDestroyInstance(instance, nullptr);
        EXPECT_EQ(__vkGlobalMutex, nullptr);
    }
    EXPECT_EQ(kal_process_testctl_live_os_objects(), 1);
    EXPECT_NE(__vkOsObject, nullptr);
    // A failing set-up keeps the object it did not make.
    kal_gpu_testctl_fail_request(qxHAL_QUERY_DRIVER, 1, -7, 0, 1);
    uint32_t version;
    // The last instance took the mutex with it, so this entry runs the set-up again and meets the
    // scripted failure. The OS object already existed and therefore survives; in SetUpFailure,
    // where the failing set-up made the object itself, none may be left.
    EXPECT_EQ(vkEnumerateInstanceVersion(&version), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(kal_process_testctl_live_os_objects(), 1);
    EXPECT_NE(__vkOsObject, nullptr);
}

TEST_F(GlobalSetUp, FlagsStayUntilAValueClearsThem) {
    // The three set-ups build on each other. "1" turns logging on, "3" adds validation without
    // turning logging off, so the trace table is chosen, and only "0" clears all flags and brings
    // back the core table.
    setenv("TLM_TRACE", "1", 1);
    VkInstance first = createInstance();
    vkDestroyInstance(first, nullptr);
    // Teardown exchanges the table but leaves the flags alone, which is why the next set-up still
    // sees logging.
    EXPECT_TRUE(current(__vkNopDispatchTable));
    EXPECT_EQ(__vkGlobalMutex, nullptr);

    setenv("TLM_TRACE", "3", 1);
    VkInstance second = createInstance();
    EXPECT_TRUE(current(__vkTraceDispatchTable)) << "logging set earlier wins over validation";
    EXPECT_EQ(__vkUseValidation, 1u);
    vkDestroyInstance(second, nullptr);

    setenv("TLM_TRACE", "0", 1);
    VkInstance third = createInstance();
    EXPECT_TRUE(current(__vkCoreDispatchTable));
    EXPECT_EQ(__vkLogCalls + __vkUseTracer + __vkUseValidation, 0u);
    vkDestroyInstance(third, nullptr);
    EXPECT_EQ(kal_process_testctl_glsl_registrations(), 3u) << "each set-up registers the compiler";
}

TEST_F(GlobalSetUp, LastInstanceReturnsToNoInstanceTableAndANewInstanceWorks) {
    VkInstance a = createInstance();
    VkInstance b = createInstance();
    // The teardown depends on the number of living instances, so the first of two destructions
    // must not touch the table or the mutex.
    vkDestroyInstance(a, nullptr);
    EXPECT_TRUE(current(__vkCoreDispatchTable)) << "one instance still lives";
    vkDestroyInstance(b, nullptr);
    EXPECT_TRUE(current(__vkNopDispatchTable));
    EXPECT_EQ(__vkGlobalMutex, nullptr);
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0);

    // Starts from the no-instance table, so this creation has to repeat the set-up before it can
    // make the instance.
    VkInstance c = createInstance();
    ASSERT_NE(c, VK_NULL_HANDLE);
    uint32_t n = 0;
    // A null array asks only for the count, which is written to n.
    EXPECT_EQ(vkEnumeratePhysicalDevices(c, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    vkDestroyInstance(c, nullptr);
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0);
    // The set-up of c kept the OS object of the first set-up: one per process.
    EXPECT_EQ(kal_process_testctl_live_os_objects(), 1);
}

TEST_F(GlobalSetUp, ForkedChildSetsUpAgain) {
    uint32_t version;
    // The parent has to be set up before the fork, so that the child inherits a filled state with
    // the parent's process id and must notice that it is not its own.
    ASSERT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    const qxMUTEX parentMutex = __vkGlobalMutex;
    const uint64_t parentPid = __vkProcessId;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint64_t before = kal_process_testctl_construct_calls();
        // A gtest failure recorded in the child would not reach the parent, so each failed check
        // sets its own bit in the exit code. A status of 6, for example, means that both the
        // process id (2) and the mutex (4) were wrong. All five bits add up to 31, which fits an
        // exit status.
        int code = 0;
        if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS)
            code |= 1;
        if (__vkProcessId == parentPid || __vkProcessId != static_cast<uint64_t>(getpid()))
            code |= 2;
        // The inherited pointer is not null either, so the child must also show that its mutex is
        // a different one.
        if (__vkGlobalMutex == nullptr || __vkGlobalMutex == parentMutex)
            code |= 4;
        // The counter was copied by the fork, so it is compared with a value read inside the
        // child: exactly one OS object more is expected.
        if (kal_process_testctl_construct_calls() != before + 1)
            code |= 8;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        VkInstance instance = VK_NULL_HANDLE;
        if (vkCreateInstance(&ci, nullptr, &instance) != VK_SUCCESS)
            code |= 16;
        vkDestroyInstance(instance, nullptr);
        // Leaves without running exit handlers or flushing inherited output buffers, and keeps the
        // child from going on with the remaining tests.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended normally, so a child killed by a
    // signal fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After the fork the child works on its own copy of the globals, so its new set-up must not
    // show in the parent.
    EXPECT_EQ(__vkGlobalMutex, parentMutex) << "the parent keeps its set-up";
}

struct FailureCase {
    const char *what;
    // Arms one failure. It is a plain function pointer, so the lambdas in the list below must not
    // capture anything.
    void (*script)();
    VkResult result;
};

class SetUpFailure : public GlobalSetUp, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SetUpFailure, IsReportedAndRetried) {
    // The script is run again before each of the three entries, because a failure is used up by
    // one set-up attempt. Without that, the second entry would find nothing to fail on and
    // succeed.
    GetParam().script();
    // A recognisable start value: if it is still there afterwards, the failing entry did not write
    // to its output.
    uint32_t version = 0xDEAD;
    EXPECT_EQ(vkEnumerateInstanceVersion(&version), GetParam().result);
    EXPECT_EQ(version, 0xDEADu);
    EXPECT_EQ(__vkGlobalMutex, nullptr);
    EXPECT_TRUE(current(__vkNopDispatchTable));
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0) << "a created mutex is deleted again";
    EXPECT_EQ(kal_process_testctl_live_os_objects(), 0) << "so is the OS object";
    GetParam().script();
    // This lookup has no result code to return, so a failed set-up shows only as NULL, even for a
    // name that otherwise resolves.
    EXPECT_EQ(vk_icdGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"), nullptr);
    uint32_t offered = 5;
    GetParam().script();
    EXPECT_EQ(vk_icdNegotiateLoaderICDInterfaceVersion(&offered), GetParam().result);
    // A successful negotiation would have lowered 5 to 2. The unchanged number shows that the
    // set-up failed before the offer was looked at or answered.
    EXPECT_EQ(offered, 5u);

    // No script left: the next set-up entry repeats the whole set-up.
    EXPECT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    EXPECT_EQ(version, VK_MAKE_API_VERSION(0, 1, 3, 0));
    EXPECT_TRUE(current(__vkCoreDispatchTable));
}

// The reported result depends on the step that failed and not only on the scripted status. The
// same -3 becomes VK_ERROR_INITIALIZATION_FAILED for the mutex and the OS object, but
// VK_ERROR_OUT_OF_HOST_MEMORY for the driver query.
INSTANTIATE_TEST_SUITE_P(
    Failures, SetUpFailure,
    ::testing::Values(
        FailureCase{"mutex",
                    [] { kal_gpu_testctl_fail_service(KAL_GPU_SVC_CREATE_MUTEX, 1, -3, 0); },
                    VK_ERROR_INITIALIZATION_FAILED},
        FailureCase{"os object", [] { kal_process_testctl_fail_construct(1, -3, 0); },
                    VK_ERROR_INITIALIZATION_FAILED},
        FailureCase{"driver out of memory",
                    [] { kal_gpu_testctl_fail_request(qxHAL_QUERY_DRIVER, 1, -3, 0, 0); },
                    VK_ERROR_OUT_OF_HOST_MEMORY},
        FailureCase{"driver gone",
                    [] { kal_gpu_testctl_fail_request(qxHAL_QUERY_DRIVER, 1, -7, 0, 1); },
                    VK_ERROR_DEVICE_LOST}),
    [](const ::testing::TestParamInfo<FailureCase> &i) {
        std::string s = i.param.what;
        // Blanks are not allowed in gtest names, so "driver out of memory" becomes
        // "driver_out_of_memory".
        for (char &ch : s)
            if (ch == ' ')
                ch = '_';
        return s;
    });

TEST_F(GlobalSetUp, NoInstanceEntries) {
    uint32_t count = 77;
    // The no-instance entry reports success although it does nothing, so a caller cannot rely on
    // the result alone; 77 is there to show that the count was not written.
    EXPECT_EQ(vkEnumeratePhysicalDevices(VK_NULL_HANDLE, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 77u) << "the count stays as the caller set it";
    EXPECT_EQ(printedText(), "No Vulkan Instance Initialized!\n");
    kal_testctl_clear_printed();

    vkDestroyInstance(VK_NULL_HANDLE, nullptr);
    EXPECT_EQ(printedText(), "No Vulkan Instance Initialized!\n");
    kal_testctl_clear_printed();

    EXPECT_EQ(vkGetDeviceProcAddr(VK_NULL_HANDLE, "vkCmdDraw"), nullptr);
    vkCmdSetDeviceMask(VK_NULL_HANDLE, 1);
    EXPECT_EQ(printedText(), "") << "these two stay silent";

    // The instance-level lookup still leads back into the set-up.
    PFN_vkVoidFunction create = vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance");
    // The lookup hands out the exported entry and not the function in the no-instance table. That
    // matters because calling the exported entry is what starts the set-up, as the creation below
    // shows.
    EXPECT_EQ(reinterpret_cast<void *>(create), reinterpret_cast<void *>(&vkCreateInstance));
    EXPECT_EQ(__vkGlobalMutex, nullptr) << "a lookup does not set the process up";
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    EXPECT_EQ(reinterpret_cast<PFN_vkCreateInstance>(create)(&ci, nullptr, &instance), VK_SUCCESS);
    EXPECT_NE(instance, VK_NULL_HANDLE);
    vkDestroyInstance(instance, nullptr);
}

TEST_F(GlobalSetUp, AfterTheLastInstanceDeviceCommandsReachTheNoInstanceTable) {
    VkInstance instance = createInstance();
    vkDestroyInstance(instance, nullptr);
    // Drops whatever the creation and the first destruction printed, so only the two calls below
    // are compared.
    kal_testctl_clear_printed();
    EXPECT_EQ(vkDeviceWaitIdle(VK_NULL_HANDLE), VK_SUCCESS);
    // The instance is already gone, so the handle must not be followed. The call reaches the
    // no-instance entry, which prints its line; together with vkDeviceWaitIdle that makes the two
    // expected messages.
    vkDestroyInstance(instance, nullptr);
    EXPECT_EQ(printedText(), "No Vulkan Instance Initialized!\nNo Vulkan Instance Initialized!\n");
}

// Arguments that arrive at the slot's function, recorded by the stand-ins below.
uint64_t g_args[16];
int g_calls;

// Widens each argument to 64 bits and stores them in parameter order, so a lost, swapped or
// shifted argument shows up at its own position when the words are compared.
void VKAPI_CALL recordWaitEvents(VkCommandBuffer cb, uint32_t eventCount, const VkEvent *events,
                                 VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                 uint32_t memoryCount, const VkMemoryBarrier *memory,
                                 uint32_t bufferCount, const VkBufferMemoryBarrier *buffers,
                                 uint32_t imageCount, const VkImageMemoryBarrier *images) {
    const uint64_t a[] = {reinterpret_cast<uint64_t>(cb),
                          eventCount,
                          reinterpret_cast<uint64_t>(events),
                          src,
                          dst,
                          memoryCount,
                          reinterpret_cast<uint64_t>(memory),
                          bufferCount,
                          reinterpret_cast<uint64_t>(buffers),
                          imageCount,
                          reinterpret_cast<uint64_t>(images)};
    std::memcpy(g_args, a, sizeof a);
    ++g_calls;
}

// Stores ten words where recordWaitEvents stores eleven, so the last word of an earlier call stays
// in g_args. The comparison covers only the size of its own list and does not see it.
void VKAPI_CALL recordBarrier(VkCommandBuffer cb, VkPipelineStageFlags src,
                              VkPipelineStageFlags dst, VkDependencyFlags dep, uint32_t memoryCount,
                              const VkMemoryBarrier *memory, uint32_t bufferCount,
                              const VkBufferMemoryBarrier *buffers, uint32_t imageCount,
                              const VkImageMemoryBarrier *images) {
    const uint64_t a[] = {reinterpret_cast<uint64_t>(cb),
                          src,
                          dst,
                          dep,
                          memoryCount,
                          reinterpret_cast<uint64_t>(memory),
                          bufferCount,
                          reinterpret_cast<uint64_t>(buffers),
                          imageCount,
                          reinterpret_cast<uint64_t>(images)};
    std::memcpy(g_args, a, sizeof a);
    ++g_calls;
}

// Counts the call and touches neither argument, so the case can pass null for both.
void VKAPI_CALL countFeatures2(VkPhysicalDevice, VkPhysicalDeviceFeatures2 *) {
    ++g_calls;
}

TEST_F(GlobalSetUp, EntriesPassEveryArgumentThrough) {
    // The functions are placed straight into the current table, without any set-up, and the
    // fixture's TearDown puts the no-instance table back.
    __vkCurrentDispatchTable.CmdWaitEvents = recordWaitEvents;
    __vkCurrentDispatchTable.CmdPipelineBarrier = recordBarrier;
    auto p = [](uint64_t v) { return reinterpret_cast<void *>(v); };
    // The values within the call are all different, so no swap can go unnoticed. With eleven
    // arguments here and ten below, both calls need more than the integer registers that the usual
    // 64-bit x86 and ARM conventions offer, so the arguments passed on the stack are tested too.
    vkCmdWaitEvents(reinterpret_cast<VkCommandBuffer>(p(0x11)), 2,
                    static_cast<const VkEvent *>(p(0x33)), 4, 5, 6,
                    static_cast<const VkMemoryBarrier *>(p(0x77)), 8,
                    static_cast<const VkBufferMemoryBarrier *>(p(0x99)), 10,
                    static_cast<const VkImageMemoryBarrier *>(p(0xBB)));
    const uint64_t waits[] = {0x11, 2, 0x33, 4, 5, 6, 0x77, 8, 0x99, 10, 0xBB};
    EXPECT_EQ(std::memcmp(g_args, waits, sizeof waits), 0);
    vkCmdPipelineBarrier(reinterpret_cast<VkCommandBuffer>(p(0x21)), 0x22, 0x23, 0x24, 0x25,
                         static_cast<const VkMemoryBarrier *>(p(0x26)), 0x27,
                         static_cast<const VkBufferMemoryBarrier *>(p(0x28)), 0x29,
                         static_cast<const VkImageMemoryBarrier *>(p(0x2A)));
    const uint64_t barrier[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A};
    EXPECT_EQ(std::memcmp(g_args, barrier, sizeof barrier), 0);

    // The two recorders above have already raised the counter to 2, so without this reset the
    // check below would see 4.
    g_calls = 0;
    __vkCurrentDispatchTable.GetPhysicalDeviceFeatures2 = countFeatures2;
    vkGetPhysicalDeviceFeatures2(VK_NULL_HANDLE, nullptr);
    vkGetPhysicalDeviceFeatures2KHR(VK_NULL_HANDLE, nullptr);
    EXPECT_EQ(g_calls, 2) << "the promoted name jumps through the core name's slot";
}

// Other cases use bare slot numbers, which are right only while names and struct members stay in
// step. These samples from the start, middle and end of the list would catch a member added or
// removed before them. With 8-byte pointers, CmdDraw must lie at byte 848 and
// icdGetInstanceProcAddr at byte 2064.
TEST_F(GlobalSetUp, SlotListMatchesTheLayout) {
    EXPECT_STREQ(__vkDispatchNames[0], "CreateInstance");
    EXPECT_STREQ(__vkDispatchNames[137], "EnumerateInstanceVersion");
    EXPECT_STREQ(__vkDispatchNames[257], "GetMemoryAndroidHardwareBufferANDROID");
    EXPECT_STREQ(__vkDispatchNames[259], "icdNegotiateLoaderICDInterfaceVersion");
    EXPECT_EQ(offsetof(__vkDispatchTable, CmdDraw), 106 * sizeof(void *));
    EXPECT_EQ(offsetof(__vkDispatchTable, icdGetInstanceProcAddr), 258 * sizeof(void *));
}

} // namespace
