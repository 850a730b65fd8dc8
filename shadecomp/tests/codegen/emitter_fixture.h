// A compiler context with a shader object and an emitter for white-box
// tests of code emission, and the reference interpreter's state to run what
// was emitted.
#ifndef SHADECOMP_TESTS_CODEGEN_EMITTER_FIXTURE_H
#define SHADECOMP_TESTS_CODEGEN_EMITTER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "compiler/compiler_fixture.h"
#include "qx_glsl_emitter.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace codegen_test {

inline uint32_t W(float v) {
    return tscInterpWord(v);
}

inline float F(uint32_t w) {
    return tscInterpFloat(w);
}

// SetUp gives each test a fresh shader object and emitter. A test emits through c, Set fills
// registers, Run executes what was written and R reads the results back.
struct EmitterFixture : ::testing::Test {
    BareCompiler c;
    std::unique_ptr<tscINTERP_STATE> st{new tscINTERP_STATE()};

    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxSHADER_Construct(qxSHADER_TYPE_VERTEX, &c->binary), 0);
        ASSERT_EQ(sloCODE_EMITTER_Construct(c.get(), &c->codeEmitter), 0);
        c->compileFlags = slvCOMPILE_FLAG_EMITTER_MERGE;
        c->binary->tempRegCount = 16; // r0..r15 belong to the test
    }
    void TearDown() override {
        qxSHADER_Destroy(c->binary);
        // The context outlives this call and must not keep a pointer to the destroyed object.
        c->binary = nullptr;
    }

    // Bit n of enable writes component n: 0x1 is x, 0x2 is y, 0xF is all four.
    static slsTARGET Target(uint32_t reg, uint8_t enable, uint32_t type = qxSHADER_FLOAT_X1) {
        slsTARGET t{};
        t.format = -1;
        t.dataType = type;
        t.precision = 3;
        t.tempRegIndex = reg;
        t.enable = enable;
        return t;
    }
    // The swizzle has two bits per lane, lowest lane first: 0x00 reads x in every lane, 0x55 reads
    // y, and 0xE4 reads x, y, z, w in order.
    static slsSOURCE Temp(uint32_t reg, uint8_t swizzle, uint32_t type = qxSHADER_FLOAT_X1) {
        slsSOURCE s{};
        s.type = slvSOURCE_TEMP;
        s.dataType = type;
        s.precision = 3;
        s.regIndex = reg;
        s.swizzle = swizzle;
        return s;
    }
    static slsSOURCE Const(float v) {
        slsSOURCE s{};
        s.type = slvSOURCE_CONSTANT;
        s.dataType = qxSHADER_FLOAT_X1;
        s.precision = 3;
        s.u.constant = W(v);
        return s;
    }
    void Set(uint32_t reg, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        for (int i = 0; i < 4; ++i)
            st->temps[reg][i] = W(v[i]);
    }
    // Counts written instructions only; one still pending in the emitter is not included.
    uint32_t Count() const { return c.record.binary->codeCount; }
    // A failed ASSERT leaves only this function, so the calling test still goes on to its value
    // checks.
    void Run() { ASSERT_EQ(tscInterpRun(c.record.binary, st.get(), 1000), 0); }
    float R(uint32_t reg, int comp) const { return F(st->temps[reg][comp]); }
};

} // namespace codegen_test

#endif
