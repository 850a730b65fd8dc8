/* libTSC stand-in: release of the records a program link leaves behind. The
 * allocations are counted so tests can prove that a client released them. */
#include "tsc_program.h"

#include "gpu_hw.h"
#include "kal_shader_core.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Buffers handed out by allocate and not yet released. Null pointers are left out on both sides,
// which keeps the count balanced.
std::atomic<int64_t> g_liveAllocations{0};
std::atomic<uint64_t> g_pepCalls{0};
std::atomic<uint64_t> g_hwCalls{0};
std::atomic<void *> g_lastContext{nullptr};

void release(void *p) {
    if (p == nullptr)
        return;
    std::free(p);
    --g_liveAllocations;
}

void *allocate(size_t bytes) {
    if (bytes == 0)
        return nullptr;
    void *p = std::calloc(1, bytes);
    if (p != nullptr)
        ++g_liveAllocations;
    return p;
}

} // namespace

extern "C" {

// Clearing the record means a second call finds null entries and lowers the live count no further.
// A null pep still counts as a call.
int32_t tscFinalizePEP(tscPEP *pep) {
    ++g_pepCalls;
    if (pep == nullptr)
        return 0;
    release(pep->entries);
    std::memset(pep, 0, sizeof *pep);
    return 0;
}

int32_t tscFinalizeHwPipelineShadersStates(void *sysContext,
                                           tscHW_PIPELINE_SHADERS_STATES *states) {
    // Counted and recorded ahead of the checks, so a call refused for its null context shows up
    // too; that refusal leaves the states and their buffer untouched.
    ++g_hwCalls;
    g_lastContext = sysContext;
    if (sysContext == nullptr)
        return -1;
    if (states == nullptr)
        return 0;
    /* A compute program's state words name it to the simulated GPU's shader
     * core: the registration ends with them. */
    if (states->stateBuffer != nullptr && states->stateBytes >= 8) {
        // The 8 bytes are two words: a load header for one word, combined with its target, then
        // the value that names the program. {load | HW_SH_PROGRAM, 5} unregisters program 5.
        const auto *w = static_cast<const uint32_t *>(states->stateBuffer);
        const uint32_t load = HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1);
        if (w[0] == (load | HW_SH_PROGRAM))
            kal_shader_core_unregister_program(w[1]);
        else if (w[0] == (load | HW_SH_GRAPHICS_PROGRAM))
            kal_shader_core_unregister_graphics(w[1]);
    }
    // Has to come after the unregistering, because w points into this buffer.
    release(states->stateBuffer);
    std::memset(states, 0, sizeof *states);
    return 0;
}

int32_t tscDestroyShader(qxSHADER *shader) {
    return qxSHADER_Destroy(shader);
}

// Overwrites the records without releasing what they held, so finalize a filled one first. An
// entryCount of 3 gives 48 zeroed bytes; 0 gives a null buffer that is not counted.
int32_t tsc_testctl_fill_program(tscPEP *pep, uint32_t entryCount,
                                 tscHW_PIPELINE_SHADERS_STATES *states, uint32_t stateBytes) {
    if (pep != nullptr) {
        std::memset(pep, 0, sizeof *pep);
        pep->entries = allocate(static_cast<size_t>(entryCount) * 16u);
        pep->entryCount = entryCount;
    }
    if (states != nullptr) {
        std::memset(states, 0, sizeof *states);
        states->stateBuffer = allocate(stateBytes);
        states->stateBytes = stateBytes;
    }
    return 0;
}

int64_t tsc_testctl_live_program_allocations(void) {
    return g_liveAllocations.load();
}
uint64_t tsc_testctl_finalize_pep_calls(void) {
    return g_pepCalls.load();
}
uint64_t tsc_testctl_finalize_hw_states_calls(void) {
    return g_hwCalls.load();
}
void *tsc_testctl_last_hw_states_context(void) {
    return g_lastContext.load();
}

} // extern "C"
