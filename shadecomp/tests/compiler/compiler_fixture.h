// A bare compiler context for white-box tests of the context's services:
// the record zeroed and its lists empty, as a general compiler has it before
// any name space exists. Release() frees what the pools still hold.
#ifndef SHADECOMP_TESTS_COMPILER_FIXTURE_H
#define SHADECOMP_TESTS_COMPILER_FIXTURE_H

#include <cstring>
#include <memory>

#include "kal_testctl.h"
#include "qx_glsl_compiler.h"

struct BareCompiler {
    sloCOMPILER record;
    // The process-wide pool mode before this context, given back when it
    // goes: left on, every later compile of the process would make each
    // pool block an allocation of its own (some twenty times the
    // allocations), and a later case's results and cost would depend on
    // which cases ran before it.
    const int savedBlockPerAllocation = slPoolBlockPerAllocation();

    BareCompiler() {
        // White-box tests watch single blocks come and go (and fail).
        slSetPoolBlockPerAllocation(1);
        std::memset(&record, 0, sizeof record);
        record.tag = slvTAG_COMPILER;
        slsLIST_Initialize(&record.generalPool);
        slsLIST_Initialize(&record.privatePool);
        for (auto &b : record.generalStringPool)
            slsLIST_Initialize(&b);
        for (auto &b : record.privateStringPool)
            slsLIST_Initialize(&b);
        slsLIST_Initialize(&record.switchScope);
        slsLIST_Initialize(&record.layoutOffsetList);
        slsLIST_Initialize(&record.sharedVariables);
        slsLIST_Initialize(&record.dataTypeNameStack);
        slsLIST_Initialize(&record.constantVariables);
        for (auto &row : record.vecConstants)
            for (auto &l : row)
                slsLIST_Initialize(&l);
    }
    ~BareCompiler() {
        Release();
        slSetPoolBlockPerAllocation(savedBlockPerAllocation);
    }

    // Frees the per-compile pool (with its strings) and empties its buckets.
    void EndCompile() {
        sloCOMPILER_EmptyMemoryPool(&record, 0);
        for (auto &b : record.privateStringPool)
            slsLIST_Initialize(&b);
    }
    void Release() {
        EndCompile();
        sloCOMPILER_EmptyMemoryPool(&record, 1);
        for (auto &b : record.generalStringPool)
            slsLIST_Initialize(&b);
        qxoOS_Free(nullptr, record.log);
        record.log = nullptr;
        record.logBufferSize = 0;
    }
    const char *Log() const { return record.log ? record.log : ""; }
    sloCOMPILER *operator->() { return &record; }
    sloCOMPILER *get() { return &record; }
};

#endif
