/* The SPIR-V validator (SPIRV-Tools) over every module the shader core
 * hands lavapipe, when asked for: lavapipe's compiler trusts its input, and
 * an invalid module can crash it (and with it the application) or compute
 * garbage. A module the validator refuses is a fault of the device with the
 * validator's message, found where the module was made, not inside the
 * engine. */
#include "kal_sim_lavapipe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spirv-tools/libspirv.h>

namespace {

/* The test-control setting: -1 until set, then 0 or 1. */
std::atomic<int> gValidateSetting{-1};
std::atomic<size_t> gValidatedModules{0};

/* The environment lavapipe runs modules in: Vulkan 1.3 (SPIR-V up to 1.6),
 * with the block layouts its features allow. */
struct SpirvValidator {
    spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
    spv_validator_options options = spvValidatorOptionsCreate();
    SpirvValidator() {
        spvValidatorOptionsSetScalarBlockLayout(options, true);
        spvValidatorOptionsSetUniformBufferStandardLayout(options, true);
    }
    ~SpirvValidator() {
        spvValidatorOptionsDestroy(options);
        spvContextDestroy(context);
    }
    SpirvValidator(const SpirvValidator &) = delete;
    SpirvValidator &operator=(const SpirvValidator &) = delete;
};

} // namespace

namespace kal_sim {

bool validatingModules() {
    const int set = gValidateSetting.load();
    if (set >= 0)
        return set != 0;
    const char *env = std::getenv("KAL_SHADER_CORE_VALIDATE");
    return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

bool moduleIsValid(const uint32_t *words, size_t count, std::string *why) {
    if (!validatingModules())
        return true;
    static SpirvValidator validator;
    gValidatedModules.fetch_add(1);
    spv_const_binary_t binary{words, count};
    spv_diagnostic diagnostic = nullptr;
    const spv_result_t result =
        spvValidateWithOptions(validator.context, validator.options, &binary, &diagnostic);
    if (result != SPV_SUCCESS && why != nullptr)
        *why = std::string("the SPIR-V validator refuses the module: ") +
               (diagnostic != nullptr && diagnostic->error != nullptr ? diagnostic->error
                                                                      : "(no message)");
    spvDiagnosticDestroy(diagnostic);
    return result == SPV_SUCCESS;
}

} // namespace kal_sim

extern "C" void kal_shader_core_testctl_set_validation(int on) {
    gValidateSetting.store(on != 0 ? 1 : 0);
}

extern "C" size_t kal_shader_core_testctl_validated_modules(void) {
    return gValidatedModules.load();
}

extern "C" int32_t kal_shader_core_validate(const uint32_t *code, size_t codeBytes, char *error,
                                            size_t errorSize) {
    std::string why;
    if (code != nullptr && codeBytes % 4 == 0 && kal_sim::moduleIsValid(code, codeBytes / 4, &why))
        return KAL_SC_OK;
    if (code == nullptr || codeBytes % 4 != 0)
        why = "not a whole number of SPIR-V words";
    if (error != nullptr && errorSize != 0)
        std::snprintf(error, errorSize, "%s", why.c_str());
    return KAL_SC_DEVICE_FAILURE;
}
