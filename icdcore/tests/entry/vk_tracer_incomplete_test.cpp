// TLM_TRACE=2 with a tracer library that lacks one function (the build in
// the search path lacks TR_vkCmdDraw): one message naming it, the tracer
// table all NULL, the library unloaded, and calls still reaching the core.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kal_gpu_testctl.h"
#include "kal_library_testctl.h"
#include "kal_testctl.h"
#include "vk_trace.h"

namespace {

TEST(TracerIncomplete, OneMessageAllSlotsNullLibraryUnloaded) {
    kal_testctl_reset();
    kal_gpu_testctl_reset();
    kal_testctl_capture_print(1);
    setenv("TLM_TRACE", "2", 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kal_testctl_clear_printed();
        kal_library_testctl_clear_log();
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        VkInstance instance = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        EXPECT_EQ(std::memcmp(&__vkCurrentDispatchTable, &__vkTraceDispatchTable,
                              sizeof(__vkDispatchTable)),
                  0);
        uint32_t count = 0;
        EXPECT_EQ(vkEnumeratePhysicalDevices(instance, &count, nullptr), VK_SUCCESS);
        EXPECT_GE(count, 1u);

        ASSERT_EQ(kal_testctl_printed_count(), 1u);
        char line[160];
        kal_testctl_printed_line(0, line, sizeof line);
        EXPECT_STREQ(line, "Failed to initialize __vkTracerDispatchTable: vkCmdDraw!\n");
        const __vkDispatchTable none = {};
        EXPECT_EQ(std::memcmp(&__vkTracerDispatchTable, &none, sizeof none), 0);
        const size_t n = kal_library_testctl_log_count();
        ASSERT_EQ(n, 2u + __VK_SLOT_CmdDraw + 1); // load, symbols up to the missing one, free
        kal_library_testctl_log_line(n - 2, line, sizeof line);
        EXPECT_STREQ(line, "symbol TR_vkCmdDraw failed");
        kal_library_testctl_log_line(n - 1, line, sizeof line);
        EXPECT_STREQ(line, "free ok");
        EXPECT_EQ(kal_library_testctl_live(), 0);
        // The last instance goes: the next set-up binds again.
        vkDestroyInstance(instance, nullptr);
    }
}

} // namespace
