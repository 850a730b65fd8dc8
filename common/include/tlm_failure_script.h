// A scripted failure of one stand-in service, for test control: armed to
// fail the Nth call after arming (once, or every call from then on when
// persistent). Callers keep one per service and guard it with their lock.
#ifndef TLM_FAILURE_SCRIPT_H
#define TLM_FAILURE_SCRIPT_H

#include <cstdint>

struct tlm_failure_script {
    bool armed = false;
    uint64_t nth = 0;  // fires at this call number (counted from arming)
    uint64_t seen = 0; // calls since arming
    int32_t status = 0;
    bool persistent = false;

    // nth 0 disarms.
    void arm(uint64_t call, int32_t failure, bool keep) {
        armed = call > 0;
        nth = call;
        seen = 0;
        status = failure;
        persistent = keep;
    }

    // Counts one call; true (with the scripted status) when it must fail.
    bool fire(int32_t *out) {
        if (!armed)
            return false;
        seen++;
        if (seen < nth)
            return false;
        if (seen > nth && !persistent)
            return false;
        if (!persistent)
            armed = false;
        *out = status;
        return true;
    }
};

#endif
