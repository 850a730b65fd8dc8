// The SPIR-V validator over the modules the shader core hands lavapipe: a
// valid module runs and is counted as checked; a module the validator
// refuses fails its launch with the validator's message instead of reaching
// lavapipe's compiler, and runs again once it is whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kal_shader_core.h"
#include "kal_validate_store_comp.h"

namespace {

constexpr uint32_t kWords = 4;

/* One launch of the module over a storage buffer of kWords words; its
 * status, the words and the message. */
int32_t launch(const std::vector<uint32_t> &code, std::vector<uint32_t> *words,
               std::string *message) {
    words->assign(kWords, 0xEEEEEEEEu);
    kalScResource buffer{};
    buffer.binding = 0;
    buffer.data = words->data();
    buffer.bytes = kWords * 4;
    char error[512] = {};
    const int32_t st = kal_shader_core_run(code.data(), code.size() * 4, "main", nullptr, 0,
                                           &buffer, 1, 1, 1, 1, error, sizeof error);
    *message = error;
    return st;
}

std::vector<uint32_t> whole() {
    return std::vector<uint32_t>(kal_validate_store_comp,
                                 kal_validate_store_comp + sizeof kal_validate_store_comp / 4);
}

/* The tree's test main turns validation on through the environment,
 * without the test control. */
TEST(ShaderCoreValidation, TestProgramsValidateEveryModule) {
    const size_t before = kal_shader_core_testctl_validated_modules();
    std::vector<uint32_t> code = whole();
    code[1] = 0x00010700u; /* a SPIR-V version no Vulkan takes */
    std::vector<uint32_t> words;
    std::string message;
    EXPECT_EQ(launch(code, &words, &message), KAL_SC_DEVICE_FAILURE) << message;
    EXPECT_EQ(kal_shader_core_testctl_validated_modules(), before + 1);
}

TEST(ShaderCoreValidation, AValidModuleRunsAndIsChecked) {
    kal_shader_core_testctl_set_validation(1);
    const size_t before = kal_shader_core_testctl_validated_modules();
    std::vector<uint32_t> words;
    std::string message;
    ASSERT_EQ(launch(whole(), &words, &message), KAL_SC_OK) << message;
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 4, 7, 10}));
    EXPECT_EQ(kal_shader_core_testctl_validated_modules(), before + 1);
}

/* Damage the validator finds and the shader core's own reading does not:
 * a SPIR-V version no Vulkan takes, an id used as a type that is none, a
 * result id defined twice. */
TEST(ShaderCoreValidation, AnInvalidModuleIsAFaultWithTheValidatorsMessage) {
    kal_shader_core_testctl_set_validation(1);
    struct Damage {
        const char *what;
        void (*apply)(std::vector<uint32_t> &);
    };
    const Damage kDamages[] = {
        {"version 1.7", [](std::vector<uint32_t> &c) { c[1] = 0x00010700u; }},
        {"a constant whose type is its own id",
         [](std::vector<uint32_t> &c) {
             for (size_t i = 5; i < c.size(); i += c[i] >> 16)
                 if ((c[i] & 0xFFFFu) == 43u) { /* OpConstant */
                     c[i + 1] = c[i + 2];
                     return;
                 }
         }},
        {"a result id defined twice",
         [](std::vector<uint32_t> &c) {
             uint32_t first = 0;
             for (size_t i = 5; i < c.size(); i += c[i] >> 16)
                 if ((c[i] & 0xFFFFu) == 43u) { /* OpConstant */
                     if (first == 0) {
                         first = c[i + 2];
                     } else {
                         c[i + 2] = first;
                         return;
                     }
                 }
         }},
    };
    for (const Damage &d : kDamages) {
        SCOPED_TRACE(d.what);
        std::vector<uint32_t> code = whole();
        d.apply(code);
        ASSERT_NE(code, whole());
        std::vector<uint32_t> words;
        std::string message;
        EXPECT_EQ(launch(code, &words, &message), KAL_SC_DEVICE_FAILURE);
        EXPECT_NE(message.find("the SPIR-V validator refuses the module"), std::string::npos)
            << message;
        EXPECT_EQ(words, std::vector<uint32_t>(kWords, 0xEEEEEEEEu)) << "nothing ran";
    }
    std::vector<uint32_t> words;
    std::string message;
    EXPECT_EQ(launch(whole(), &words, &message), KAL_SC_OK) << message;
}

} // namespace
