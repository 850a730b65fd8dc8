/* libTSC stand-in: test control (failure scripts, counters, patch and dump
 * answers) and the text dump of a shader object. */
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "tsc.h"
#include "tsc_internal.h"
#include "tlm_failure_script.h"

namespace {

// Guards g_scripts and the patch record with its flag. The counters and the two answers are
// atomics, so they are read and changed without it.
std::mutex g_lock;
tlm_failure_script g_scripts[TSC_SVC_COUNT];
// Mirrors g_scripts[svc].armed, so that a call with no failure scripted
// skips the lock (code generation makes a call per instruction and source).
std::atomic<bool> g_armed[TSC_SVC_COUNT];
// Counts each call that reaches should_fail, whether or not a failure is scripted;
// tsc_testctl_reset zeroes it.
std::atomic<uint64_t> g_calls[TSC_SVC_COUNT];
// This and the next two are running balances of the deltas passed to the count_ functions.
// tsc_testctl_reset stores nothing to them itself, so a test should compare against a value read
// beforehand rather than assume zero.
std::atomic<int64_t> g_live_shaders{0};
std::atomic<int64_t> g_live_debug{0};
std::atomic<int64_t> g_recompilation{0};
std::atomic<int> g_do_patch{0};
std::atomic<int> g_dump_source{0};
// Tells "nothing recorded yet" from a recorded shader; g_patch_record means something only while
// this is true.
bool g_have_patch_record = false;
qxSHADER g_patch_record;

// Keeps the latest non-null record; a null one leaves the previous record in place. The copy is a
// plain struct assignment, so what the shader points to, such as its functions, is shared with it
// and usable only while that shader keeps it alive.
void record_patch(const qxSHADER *record) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!record)
        return;
    g_patch_record = *record;
    g_have_patch_record = true;
}

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends at most 511 characters per call, since vsnprintf cuts the text to fit buf. A longer
// line, say one with a very long symbol name, loses its tail and its newline.
void appendf(std::string &out, const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    out += buf;
}

} // namespace

namespace tsc {

// Counts the call first, so that tsc_testctl_calls includes calls that take the lock-free way out.
// Only calls that find the flag set reach the script. svc indexes the arrays unchecked, so it must
// be below TSC_SVC_COUNT.
bool should_fail(tsc_service svc, int32_t *status) {
    g_calls[svc].fetch_add(1, std::memory_order_relaxed);
    if (!g_armed[svc].load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    const bool fires = g_scripts[svc].fire(status);
    // fire() may change the script's armed state, so the flag is refreshed while the lock is still
    // held; otherwise it could disagree with a script armed by another thread.
    g_armed[svc].store(g_scripts[svc].armed, std::memory_order_release);
    return fires;
}

void count_shader(int delta) {
    g_live_shaders.fetch_add(delta);
}
void count_debug_context(int delta) {
    g_live_debug.fetch_add(delta);
}
void count_recompilation(int delta) {
    g_recompilation.fetch_add(delta);
}

} // namespace tsc

extern "C" {

// Shares one record with qxSHADER_DoPatch, so tsc_testctl_last_patch_record returns whichever of
// the two calls came last. The answer is the preset flag and does not depend on the record.
int32_t qxSHADER_DumpSource(const qxSHADER *record) {
    record_patch(record);
    return g_dump_source.load();
}

int32_t qxSHADER_DoPatch(const qxSHADER *record) {
    record_patch(record);
    return g_do_patch.load();
}

void tsc_testctl_reset(void) {
    {
        // The block ends before the tsc:: resets below, so they run without g_lock, which is not
        // recursive.
        std::lock_guard<std::mutex> guard(g_lock);
        for (auto &s : g_scripts)
            s = tlm_failure_script();
        for (auto &a : g_armed)
            a.store(false, std::memory_order_release);
        for (auto &c : g_calls)
            c.store(0);
        // Clearing the flag is enough: the old record stays in memory but can no longer be
        // fetched.
        g_have_patch_record = false;
    }
    g_do_patch.store(0);
    g_dump_source.store(0);
    tsc::reset_records();
    tsc::reset_shader_state();
}

// Arms the script and its flag under one lock, so that no call sees them settle at different
// states. An out-of-range service is ignored.
void tsc_testctl_fail_call(tsc_service svc, uint64_t nth, int32_t status, int persistent) {
    if (svc < 0 || svc >= TSC_SVC_COUNT)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_scripts[svc].arm(nth, status, persistent != 0);
    g_armed[svc].store(g_scripts[svc].armed, std::memory_order_release);
}

// An out-of-range service gives 0, the same as one never called.
uint64_t tsc_testctl_calls(tsc_service svc) {
    if (svc < 0 || svc >= TSC_SVC_COUNT)
        return 0;
    return g_calls[svc].load();
}

void tsc_testctl_set_do_patch(int on) {
    g_do_patch.store(on ? 1 : 0);
}
void tsc_testctl_set_dump_source(int on) {
    g_dump_source.store(on ? 1 : 0);
}

// Returns 1 after filling out; returns 0 and leaves out untouched when nothing is recorded or out
// is null.
int tsc_testctl_last_patch_record(qxSHADER *out) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_have_patch_record || !out)
        return 0;
    *out = g_patch_record;
    return 1;
}

int64_t tsc_testctl_live_shaders(void) {
    return g_live_shaders.load();
}
int64_t tsc_testctl_live_debug_contexts(void) {
    return g_live_debug.load();
}
int64_t tsc_testctl_recompilation_depth(void) {
    return g_recompilation.load();
}

// Builds the text in a string, then hands back a malloc'd copy that the caller must free. A null
// shader still gives a line of text; a null result means the allocation failed.
char *tsc_testctl_dump_shader(const qxSHADER *s) {
    std::string out;
    if (!s) {
        out = "shader (null)\n";
    } else {
        appendf(out, "shader kind=%u id=0x%08x api=%u version=0x%08x,0x%08x flags=0x%08x\n",
                s->type, s->id, s->clientApiVersion, s->compilerVersion[0], s->compilerVersion[1],
                s->flags);
        appendf(
            out,
            "  defaultUBO=%u earlyFragTest=%u linkError=%u packed=%u analyzed=%u aoaExpanded=%u\n",
            s->defaultUBO, s->earlyFragTest, s->notStagesRelatedLinkError, s->packed,
            s->functionsAnalyzed, s->arraysOfArraysExpanded);
        appendf(out,
                "  stageLayout=%u,%u,%u,%u,%u temps=%u constants=%u bytes binary=%u bytes "
                "source=%u bytes\n",
                s->stageLayout[0], s->stageLayout[1], s->stageLayout[2], s->stageLayout[3],
                s->stageLayout[4], s->tempRegCount, s->constantMemorySize, s->binarySize,
                s->sourceLength);
        // Each list below is bounded by its own count, so an empty one prints nothing.
        for (uint32_t i = 0; i < s->attributeCount; ++i) {
            const qxATTRIBUTE &a = s->attributes[i];
            appendf(out, "  attribute %u \"%s\" %s precision=%u length=%u location=%d\n", i, a.name,
                    tscDataTypeName(a.dataType), a.precision, a.arrayLength, a.location);
        }
        for (uint32_t i = 0; i < s->uniformCount; ++i) {
            const qxUNIFORM &u = s->uniforms[i];
            appendf(
                out,
                "  uniform %u \"%s\" %s precision=%u size=%u location=%d binding=%d category=%u\n",
                i, u.name, tscDataTypeName(u.dataType), u.precision, u.arraySize, u.location,
                u.binding, u.category);
        }
        for (uint32_t i = 0; i < s->uniformBlockCount; ++i) {
            const qxUNIFORM_BLOCK &b = s->uniformBlocks[i];
            appendf(out, "  block %u \"%s\" layout=0x%x uniform=%d\n", i, b.name, b.memoryLayout,
                    b.uniformIndex);
        }
        for (uint32_t i = 0; i < s->storageBlockCount; ++i) {
            const qxUNIFORM_BLOCK &b = s->storageBlocks[i];
            appendf(out, "  storage block %u \"%s\" layout=0x%x uniform=%d\n", i, b.name,
                    b.memoryLayout, b.uniformIndex);
        }
        for (uint32_t i = 0; i < s->outputCount; ++i) {
            const qxOUTPUT &o = s->outputs[i];
            appendf(out, "  output %u \"%s\" %s precision=%u length=%u temp=%u location=%d\n", i,
                    o.name, tscDataTypeName(o.dataType), o.precision, o.arrayLength, o.tempIndex,
                    o.location);
        }
        for (uint32_t i = 0; i < s->variableCount; ++i) {
            const qxVARIABLE &v = s->variables[i];
            appendf(out, "  variable %u \"%s\" %s temp=%u length=%u\n", i, v.name,
                    tscDataTypeName(v.dataType), v.tempIndex, v.arrayLength);
        }
        for (uint32_t i = 0; i < s->codeCount; ++i) {
            const qxSL_INSTRUCTION &c = s->code[i];
            // control packs the enable mask in bits 0 to 3 and the index in bits 4 to 6: 0x2D
            // prints enable=0xd and index=2. The line is left open for the label and sources.
            appendf(out, "  %04u %s cond=%u r%u.enable=0x%x index=%u format=%u precision=%u", i,
                    tscOpcodeName(c.opcode), c.condition, c.targetRegister, c.control & 0xF,
                    (c.control >> 4) & 0x7, c.format, c.precision);
            if (c.opcode == qxSL_JMP || c.opcode == qxSL_JMP_ANY || c.opcode == qxSL_CALL)
                appendf(out, " label=%u", c.label);
            for (uint32_t k = 0; k < c.sourceCount; ++k) {
                const qxSL_SOURCE &src = c.source[k];
                // Constants print as raw bits whatever their format, so a float 1.0 shows as
                // 0x3f800000.
                if (src.kind == qxSL_SOURCE_CONSTANT)
                    appendf(out, ", const 0x%08x", src.value);
                else
                    appendf(out, ", src kind=%u index=%u swizzle=0x%02x", src.kind, src.index,
                            src.swizzle);
                // A zero offset is left out to keep the common line short.
                if (src.kind != qxSL_SOURCE_CONSTANT && src.offset != 0)
                    appendf(out, " offset=%u", src.offset);
            }
            out += '\n';
        }
        // The position uses the same four digits as the instruction numbers above, so the two can
        // be matched by eye.
        for (uint32_t i = 0; i < s->labelCount; ++i)
            appendf(out, "  label %u at %04u\n", s->labels[i].label, s->labels[i].code);
        for (uint32_t i = 0; i < s->functionCount; ++i)
            appendf(out, "  function %u \"%s\" label=%u arguments=%u\n", i, s->functions[i]->name,
                    s->functions[i]->label, s->functions[i]->argumentCount);
    }
    // The extra byte holds the terminator, which the copy from c_str() includes.
    char *text = static_cast<char *>(std::malloc(out.size() + 1));
    if (text)
        std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

} // extern "C"
