/* The library functions of the reference interpreter that compute on the
 * argument words alone: the built-ins the compiler calls by name
 * ("_tlm_<function>_<parameter type>") rather than expanding, computed as
 * the GLSL specification defines them (contract in tsc_interp.h). */
#include "tsc_interp_library.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

float f(uint32_t word) {
    float v;
    std::memcpy(&v, &word, sizeof v);
    return v;
}

uint32_t w(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

enum class Type { Float, Int, Uint };

/* The component type of a parameter type suffix: float and vecN, int and
 * ivecN, uint and uvecN; the numbered forms count int, ivec2..4, then
 * uint, uvec2..4 for the bit functions, and float, vec2..4 for the
 * others. */
bool typeOf(const std::string &fn, const std::string &suffix, Type *out) {
    if (suffix == "float" || (suffix.size() == 4 && suffix.compare(0, 3, "vec") == 0))
        *out = Type::Float;
    else if (suffix == "int" || suffix.compare(0, 4, "ivec") == 0)
        *out = Type::Int;
    else if (suffix == "uint" || suffix.compare(0, 4, "uvec") == 0)
        *out = Type::Uint;
    else if (suffix.size() == 1 && suffix[0] >= '1' && suffix[0] <= '8') {
        const bool bits = fn == "findLSB" || fn == "findMSB" || fn == "bitfieldReverse";
        if (!bits && suffix[0] > '4')
            return false;
        *out = !bits ? Type::Float : suffix[0] <= '4' ? Type::Int : Type::Uint;
    } else
        return false;
    return true;
}

uint32_t findLsb(uint32_t v) {
    if (v == 0)
        return 0xFFFFFFFFu;
    uint32_t n = 0;
    while (!(v & 1u)) {
        v >>= 1;
        ++n;
    }
    return n;
}

/* The highest set bit; for a negative signed value the highest clear bit;
 * -1 when there is none (0, and -1 signed). */
uint32_t findMsb(uint32_t v, bool sign) {
    if (sign && (v & 0x80000000u))
        v = ~v;
    if (v == 0)
        return 0xFFFFFFFFu;
    uint32_t n = 31;
    while (!(v & 0x80000000u)) {
        v <<= 1;
        --n;
    }
    return n;
}

uint32_t reverse(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

/* Bits [offset, offset + bits) of v moved to bit 0, sign-extended for
 * signed types; 0 bits give 0. An offset or count outside 0..32 or a sum
 * above 32 is undefined in GLSL: it gives 0 here. */
uint32_t extract(uint32_t v, int32_t offset, int32_t bits, bool sign) {
    if (bits <= 0 || offset < 0 || bits > 32 || offset > 32 || offset + bits > 32)
        return 0;
    uint64_t field = ((uint64_t)v >> offset) & ((1ull << bits) - 1);
    if (sign && (field >> (bits - 1)) & 1u)
        field |= ~((1ull << bits) - 1);
    return (uint32_t)field;
}

/* base with bits [offset, offset + bits) replaced by the low bits of
 * insert; an undefined offset or count (as for extract) keeps base. */
uint32_t insert(uint32_t base, uint32_t ins, int32_t offset, int32_t bits) {
    if (bits <= 0 || offset < 0 || bits > 32 || offset > 32 || offset + bits > 32)
        return base;
    const uint64_t mask = ((1ull << bits) - 1) << offset;
    return (uint32_t)(((uint64_t)base & ~mask) | (((uint64_t)ins << offset) & mask));
}

} // namespace

int32_t tscInterpLibraryCall(const char *name, const uint32_t *const in[], uint32_t inputs,
                             uint32_t *const out[], uint32_t outputs, const uint32_t enables[]) {
    static const char kPrefix[] = "_tlm_";
    if (!name || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return -1;
    const std::string full(name + sizeof kPrefix - 1);
    const size_t cut = full.rfind('_');
    if (cut == std::string::npos)
        return -1;
    const std::string fn = full.substr(0, cut), suffix = full.substr(cut + 1);
    Type type;
    if (!typeOf(fn, suffix, &type))
        return -1;
    const bool sign = type == Type::Int;
    /* needed inputs and outputs: the return value is the last output,
     * after the out parameters */
    struct Shape {
        const char *fn;
        uint32_t inputs, outputs;
    };
    static const Shape kShapes[] = {
        {"tan", 1, 1},
        {"asin", 1, 1},
        {"acos", 1, 1},
        {"acosh", 1, 1},
        {"atan", 1, 1},
        {"atan2", 2, 1},
        {"round", 1, 1},
        {"roundEven", 1, 1},
        {"findLSB", 1, 1},
        {"findMSB", 1, 1},
        {"bitfieldReverse", 1, 1},
        {"bitfieldExtract", 3, 1},
        {"bitfieldInsert", 4, 1},
        {"uaddCarry", 2, 2},
        {"usubBorrow", 2, 2},
        {"ldexp", 2, 1},
        {"frexp", 1, 2},
        {"umulExtended", 2, 2},
        {"imulExtended", 2, 2},
        {"modf", 1, 2},
        {"fma", 3, 1},
        {"reflect", 2, 1},
    };
    const Shape *shape = nullptr;
    for (const Shape &s : kShapes)
        if (fn == s.fn)
            shape = &s;
    if (!shape || inputs < shape->inputs || outputs < shape->outputs)
        return -1;
    const uint32_t *a = in[0], *b = inputs > 1 ? in[1] : nullptr, *c = inputs > 2 ? in[2] : nullptr;
    uint32_t r[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}}; /* the outputs in order */
    if (fn == "reflect") {
        /* I - 2 dot(N, I) N over the components of the result */
        float dot = 0.0f;
        for (int k = 0; k < 4; ++k)
            if (enables[0] & (1u << k))
                dot += f(b[k]) * f(a[k]);
        for (int k = 0; k < 4; ++k)
            r[0][k] = w(f(a[k]) - 2.0f * dot * f(b[k]));
    }
    for (int k = 0; k < 4 && fn != "reflect"; ++k) {
        const uint32_t x = a[k];
        const float fx = f(x);
        uint32_t *res = &r[shape->outputs - 1][k];
        if (fn == "tan")
            *res = w(std::tan(fx));
        else if (fn == "asin")
            *res = w(std::asin(fx));
        else if (fn == "acos")
            *res = w(std::acos(fx));
        else if (fn == "acosh")
            *res = w(std::acosh(fx));
        else if (fn == "atan")
            *res = w(std::atan(fx));
        else if (fn == "atan2")
            *res = w(std::atan2(fx, f(b[k])));
        else if (fn == "round" || fn == "roundEven")
            *res = w(std::nearbyint(fx)); /* halves to even, which round() may choose */
        else if (fn == "findLSB")
            *res = findLsb(x);
        else if (fn == "findMSB")
            *res = findMsb(x, sign);
        else if (fn == "bitfieldReverse")
            *res = reverse(x);
        else if (fn == "bitfieldExtract")
            *res = extract(x, (int32_t)b[0], (int32_t)c[0], sign);
        else if (fn == "bitfieldInsert")
            *res = insert(x, b[k], (int32_t)c[0], (int32_t)in[3][0]);
        else if (fn == "uaddCarry") {
            *res = x + b[k];
            r[0][k] = *res < x ? 1u : 0u;
        } else if (fn == "usubBorrow") {
            *res = x - b[k];
            r[0][k] = x < b[k] ? 1u : 0u;
        } else if (fn == "ldexp")
            *res = w(std::ldexp(fx, (int32_t)b[k]));
        else if (fn == "frexp") {
            int e = 0;
            *res = w(std::frexp(fx, &e));
            r[0][k] = (uint32_t)(std::isfinite(fx) ? e : 0);
        } else if (fn == "umulExtended" || fn == "imulExtended") {
            const uint64_t p =
                fn[0] == 'u' ? (uint64_t)x * b[k] : (uint64_t)((int64_t)(int32_t)x * (int32_t)b[k]);
            r[0][k] = (uint32_t)(p >> 32);
            r[1][k] = (uint32_t)p;
        } else if (fn == "modf") {
            float whole = 0.0f;
            *res = w(std::modf(fx, &whole));
            r[0][k] = w(whole);
        } else if (fn == "fma")
            *res = w(std::fma(fx, f(b[k]), f(c[k])));
    }
    for (uint32_t o = 0; o < shape->outputs; ++o)
        for (int k = 0; k < 4; ++k)
            if (enables[o] & (1u << k))
                out[o][k] = r[o][k];
    return 0;
}
