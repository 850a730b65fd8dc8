// Every case of a program that links this file starts with the client API a
// process starts with (0, none set), whatever the case before it chose.
//
// The fallback client API (qxSetClientApiVersion) is process-wide by design:
// it stands for the API of a client's context and stays until changed. Cases
// that set it for their shaders (7, desktop GL, for a #version 150 shader)
// would otherwise hand it to the cases run after them in the same process,
// whose ES shaders the desktop API refuses ("Can not support version 300.").
#include <gtest/gtest.h>

#include "qx_glsl_entry.h"

namespace {

// The fallback client API of a process that never set one.
constexpr uint32_t kStartUpClientApi = 0;

class FreshClientApi : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        qxSetClientApiVersion(kStartUpClientApi);
    }
};

// Registered before main runs the cases; GoogleTest owns the listener.
struct Registration {
    Registration() { ::testing::UnitTest::GetInstance()->listeners().Append(new FreshClientApi); }
} registration;

} // namespace
