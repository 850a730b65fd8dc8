// Data of the built-in generators: pow's constant-exponent chains with the
// exponent selection and GenPowNCodeTable, and the barrier table with the
// per-stage check and its exact message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "qx_glsl_builtin_codegen_tables.h"

namespace {

// Runs a chain on x in single precision, one rounded product per step.
float RunChain(const slsPOW_CHAIN &chain, float x) {
    if (chain.exponent == 0)
        return 1.0f;
    if (chain.exponent == 1)
        return x;
    float v[4] = {x, NAN, NAN, NAN};
    for (uint8_t s = 0; s < chain.stepCount; s++)
        v[chain.steps[s].dest] = v[chain.steps[s].a] * v[chain.steps[s].b];
    return v[slvPOW_RESULT];
}

// Each chain computes x^n: exact for bases whose powers fit a float's
// mantissa, with at most three multiplications (0 and 1 none, 2 one, 3 and 4
// two, 5, 6 and 8 three). Exponent 7 has no chain.
TEST(PowChains, ComputeTheirExponentWithFewProducts) {
    const uint8_t products[9] = {0, 0, 1, 2, 2, 3, 3, 0, 3};
    for (uint8_t n = 0; n < 9; n++) {
        const slsPOW_CHAIN &chain = slPowChains[n];
        if (n == 7) {
            EXPECT_EQ(chain.stepCount, 0u);
            EXPECT_NE(chain.exponent, 7u);
            EXPECT_EQ(GenPowNCodeTable[7], nullptr);
            continue;
        }
        EXPECT_EQ(chain.exponent, n);
        EXPECT_EQ(chain.stepCount, products[n]) << "exponent " << int(n);
        EXPECT_NE(GenPowNCodeTable[n], nullptr) << "exponent " << int(n);
        if (chain.stepCount > 0) {
            EXPECT_EQ(chain.steps[chain.stepCount - 1].dest, slvPOW_RESULT);
        }
        for (float x : {1.5f, -2.0f, 3.0f, -0.5f, 0.0f, -0.0f}) {
            long double reference = powl(x, n);
            EXPECT_EQ(RunChain(chain, x), static_cast<float>(reference)) << x << "^" << int(n);
        }
        // Products keep IEEE behaviour: an infinite base stays infinite.
        if (n >= 2) {
            EXPECT_TRUE(std::isinf(RunChain(chain, INFINITY)));
        }
    }
}

TEST(PowChains, ExponentSelection) {
    const struct {
        const char *what;
        std::vector<uint32_t> cells;
        int32_t index;
    } rows[] = {
        {"0.0", {FW(0.0f)}, 0},
        {"-0.0 counts as 0.0", {0x80000000u}, 0},
        {"1.0", {FW(1.0f)}, 1},
        {"vec3(2.0)", {FW(2), FW(2), FW(2)}, 2},
        {"vec3(2.0, 2.0, 3.0)", {FW(2), FW(2), FW(3)}, -1},
        {"6.0", {FW(6)}, 6},
        {"7.0 keeps the power instruction", {FW(7)}, -1},
        {"vec2(8.0)", {FW(8), FW(8)}, 8},
        {"-1.0", {FW(-1)}, -1},
        {"0.5", {FW(0.5f)}, -1},
        {"NaN", {0x7FC00000u}, -1},
        {"+inf", {0x7F800000u}, -1},
        {"no cells", {}, -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(slPowExponentIndex(r.cells.data(), static_cast<uint32_t>(r.cells.size())),
                  r.index)
            << r.what;
}

// A pow generator handed no call, no arguments and no result refuses it as
// a call that cannot be generated, without touching what it was not given.
TEST(PowChains, GeneratorsRefuseACallWithoutArguments) {
    CoreCompiler k;
    for (int n : {0, 1, 2, 3, 4, 5, 6, 8})
        EXPECT_EQ(GenPowNCodeTable[n](k.get(), nullptr, nullptr, 0, nullptr, nullptr), -2001) << n;
}

// Barrier x shader kind: allowed kinds pass, the others fail with -2001 and
// the exact message naming the function.
TEST(BarrierTable, StagesAndMessage) {
    enum { V = 1, F = 2, C = 3, TCS = 9, TES = 10, G = 11 };
    const struct {
        const char *name;
        uint32_t opcode, scope, semantics;
        std::vector<int> allowed;
    } rows[] = {
        {"barrier", 107, 2, 0x8, {C, TCS}},
        {"memoryBarrier", 108, 5, 0xD48, {V, F, C, TCS, TES}},
        {"memoryBarrierAtomicCounter", 108, 5, 0x408, {V, F, C, TCS, TES}},
        {"memoryBarrierBuffer", 108, 5, 0x48, {V, F, C, TCS, TES}},
        {"memoryBarrierImage", 108, 5, 0x808, {V, F, C, TCS, TES}},
        {"memoryBarrierShared", 108, 5, 0x108, {C}},
        {"groupMemoryBarrier", 108, 2, 0xD48, {C}},
    };
    for (const auto &r : rows) {
        const slsBARRIER_ROW *row = slFindBarrierRow(r.name);
        ASSERT_NE(row, nullptr) << r.name;
        EXPECT_EQ(row->opcode, r.opcode) << r.name;
        EXPECT_EQ(row->scope, r.scope) << r.name;
        EXPECT_EQ(row->semantics, r.semantics) << r.name;
        for (int kind : {V, F, C, TCS, TES, G}) {
            CoreCompiler k(kES300, static_cast<uint32_t>(kind));
            bool allowed = false;
            for (int a : r.allowed)
                allowed = allowed || a == kind;
            int32_t status = slCheckBarrierStage(k.get(), row, 7, 2);
            std::string log = k.record.log ? k.record.log : "";
            if (allowed) {
                EXPECT_EQ(status, 0) << r.name << " in kind " << kind;
                EXPECT_EQ(log, "") << r.name << " in kind " << kind;
            } else {
                EXPECT_EQ(status, -2001) << r.name << " in kind " << kind;
                EXPECT_EQ(log, std::string("(7:2) : error : Built-in function \"") + r.name +
                                   "\" is available only in compute shader\n")
                    << r.name << " in kind " << kind;
            }
        }
    }
    EXPECT_EQ(slFindBarrierRow("atomicAdd"), nullptr);
    EXPECT_EQ(slFindBarrierRow(nullptr), nullptr);
}

} // namespace
