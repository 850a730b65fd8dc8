// Calls of the interface whose back-end parts are not in this build: they
// fail (-1, or a null buffer) with a log line instead of pretending success.
#include <android/log.h>

#include "k2d_dpu.h"
#include "tlm_export.h"

namespace {
int notBuilt(const char *fn) {
    K2D_ERR("%s: not available in this build !\n", fn);
    return -1;
}
} // namespace

extern "C" {

TLM_EXPORT int k2d_two_blit(void *, k2d_surface *, k2d_surface *, k2d_surface *) {
    return notBuilt("k2d_two_blit");
}

} // extern "C"
