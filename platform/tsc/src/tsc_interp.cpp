/* Reference interpreter of recorded instructions; the contract is written
 * in tsc_interp.h. */
#include "tsc_interp.h"
#include "tsc_interp_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Executes a shader object's recorded instructions on the CPU, for one invocation or for a quad of
// four lanes in step. A Machine loads the caller's state into its own register file, and begin
// must set the position before step runs instructions one at a time. Each step reads the swizzled
// sources, computes four result words and writes the enabled components of the target. Registers
// hold raw 32-bit words, and the instruction's format decides whether they act as float, signed or
// unsigned. Errors travel up as negative statuses, and the Machine's destructor hands the
// registers back to the state.
enum class Kind { Float, Int, Uint };

// Sorts a value format into the three ways a register word can be computed with. Narrow formats
// share the kind of their wide form, and booleans count as unsigned. A format not listed leaves
// *kind untouched and returns false, which callers turn into tscINTERP_UNSUPPORTED.
bool kind_of(uint32_t format, Kind *kind) {
    switch (format) {
    case qxSL_FLOAT:
    case qxSL_FLOAT16:
    case qxSL_FLOAT64:
        *kind = Kind::Float;
        return true;
    case qxSL_INTEGER:
    case qxSL_INT8:
    case qxSL_INT16:
        *kind = Kind::Int;
        return true;
    case qxSL_UINT32:
    case qxSL_UINT8:
    case qxSL_UINT16:
    case qxSL_BOOLEAN:
        *kind = Kind::Uint;
        return true;
    default:
        return false;
    }
}

float f(uint32_t word) {
    return tscInterpFloat(word);
}

uint32_t w(float value) {
    return tscInterpWord(value);
}

// The float test compares values rather than bits, so -0.0 (0x80000000) counts as zero, while a
// NaN counts as non-zero.
bool is_zero(Kind k, uint32_t a) {
    return k == Kind::Float ? f(a) == 0.0f : a == 0;
}

/* Three-way comparison in the type; unordered floats compare as "not
 * equal and neither less nor greater". */
int compare(Kind k, uint32_t a, uint32_t b, bool *unordered) {
    *unordered = false;
    // A caller must look at *unordered before trusting a result of 0, because a NaN operand
    // returns 0 just as equality does.
    switch (k) {
    case Kind::Float:
        if (std::isnan(f(a)) || std::isnan(f(b))) {
            *unordered = true;
            return 0;
        }
        return f(a) < f(b) ? -1 : f(a) > f(b) ? 1 : 0;
    case Kind::Int:
        return (int32_t)a < (int32_t)b ? -1 : (int32_t)a > (int32_t)b ? 1 : 0;
    default:
        return a < b ? -1 : a > b ? 1 : 0;
    }
}

/* cond(a, b); false with *ok cleared for an unknown condition. */
bool condition(uint32_t cond, Kind k, uint32_t a, uint32_t b, bool *ok) {
    *ok = true;
    bool un;
    const int c = compare(k, a, b, &un);
    switch (cond) {
    case qxSL_ALWAYS:
        return true;
    case qxSL_EQUAL:
        // With a NaN operand compare gives 0, so the ordered tests need !un to come out false, and
        // NOT_EQUAL needs un to come out true. These are the IEEE results: NaN == NaN is false and
        // NaN != NaN is true.
        return !un && c == 0;
    case qxSL_NOT_EQUAL:
        return un || c != 0;
    case qxSL_LESS:
        return !un && c < 0;
    case qxSL_LESS_OR_EQUAL:
        return !un && c <= 0;
    case qxSL_GREATER:
        return !un && c > 0;
    case qxSL_GREATER_OR_EQUAL:
        return !un && c >= 0;
    // The logical conditions test each operand against zero and ignore the comparison, so a NaN
    // operand counts as true here.
    case qxSL_AND:
        return !is_zero(k, a) && !is_zero(k, b);
    case qxSL_OR:
        return !is_zero(k, a) || !is_zero(k, b);
    case qxSL_XOR:
        return is_zero(k, a) != is_zero(k, b);
    case qxSL_NOT_ZERO:
        return !is_zero(k, a);
    case qxSL_ZERO:
        return is_zero(k, a);
    default:
        *ok = false;
        return false;
    }
}

/* Converts word a from format `from` to format `to`. */
/* The half-precision value nearest to v (ties to even): the quantum is
 * 2^(e - 10) for |v| in [2^e, 2^(e+1)), at least 2^-24 (the subnormal
 * step); beyond the largest half (65504) rounding gives an infinity. */
float to_half(float v) {
    if (std::isnan(v) || std::isinf(v) || v == 0.0f)
        return v;
    // The work is done in double so that dividing by the quantum and multiplying back add no
    // rounding of their own; only nearbyint rounds.
    const double x = v;
    int e = 0;
    std::frexp(x, &e); // |x| in [2^(e-1), 2^e)
    // frexp's exponent is one above the e of the comment on this function, hence e - 1 - 10. For
    // 65519 the quantum is 32 and 2047.47 rounds to 2047, giving 65504; for 65520 the tie 2047.5
    // goes to 2048, giving 65536, which the next test turns into infinity.
    const double quantum = std::ldexp(1.0, std::max(e - 1 - 10, -24));
    // nearbyint follows the current rounding mode, so ties go to even only while the thread keeps
    // the default mode.
    const double r = std::nearbyint(x / quantum) * quantum;
    if (std::fabs(r) > 65504.0)
        return r < 0 ? -INFINITY : INFINITY;
    return (float)r;
}

/* The binary16 bits of v, rounded to nearest even (to_half). */
uint32_t half_bits(float v) {
    // Rounding comes first, so the casts to integer below are exact and the carry into a higher
    // exponent has already happened. signbit keeps the sign of -0.0, which a comparison with zero
    // would lose.
    const float r = to_half(v);
    const uint32_t sign = std::signbit(r) ? 0x8000u : 0u;
    if (std::isnan(r))
        return sign | 0x7E00u;
    if (std::isinf(r))
        return sign | 0x7C00u;
    const double m = std::fabs((double)r);
    if (m < std::ldexp(1.0, -14)) /* zero or denormal: units of 2^-24 */
        return sign | (uint32_t)(m * std::ldexp(1.0, 24));
    int e = 0;
    std::frexp(m, &e); /* m in [2^(e-1), 2^e) */
    // Scales m into [1, 2), drops the implicit leading one and keeps ten bits. For 1.5, e is 1,
    // the mantissa is 0.5 * 1024 = 0x200 and the exponent field is 15, so the result is 0x3E00.
    const uint32_t mantissa = (uint32_t)((std::ldexp(m, 1 - e) - 1.0) * 1024.0);
    return sign | (uint32_t)(e - 1 + 15) << 10 | mantissa;
}

/* The float that binary16 bits h stand for (exact). */
float from_half_bits(uint32_t h) {
    // Exponent 0 holds zero and the denormals in units of 2^-24, and 31 holds infinity or NaN.
    // Otherwise the implicit one is added as 1024 and the bias 15 plus the ten mantissa bits make
    // the 25: 0x3E00 gives (1024 + 512) * 2^-10 = 1.5.
    const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    double m;
    if (exponent == 0)
        m = std::ldexp((double)mantissa, -24);
    else if (exponent == 31)
        m = mantissa ? NAN : INFINITY;
    else
        m = std::ldexp(1024.0 + mantissa, (int)exponent - 25);
    return (float)((h & 0x8000u) ? -m : m);
}

// Converts one register word between formats and returns false when either format has no kind. The
// order of the tests matters: the half and boolean targets need their own rules before the general
// rules by kind are reached.
bool convert(uint32_t from, uint32_t to, uint32_t a, uint32_t *out) {
    Kind kf, kt;
    if (!kind_of(from, &kf) || !kind_of(to, &kt))
        return false;
    // A half value lives in a register as an ordinary float word that has been rounded to half
    // precision. That is why the opposite direction, FLOAT16 to FLOAT, needs no work and falls
    // through to the plain copy at the end.
    if (from == qxSL_FLOAT && to == qxSL_FLOAT16) {
        *out = w(to_half(f(a)));
        return true;
    }
    // The boolean target is tested before the float-to-integer rule, since truncation would turn
    // 0.5 into 0 while a boolean conversion must give 1. A NaN is not zero and gives 1.
    if (to == qxSL_BOOLEAN) {
        *out = is_zero(kf, a) ? 0 : 1;
        return true;
    }
    if (kf == Kind::Float && kt != Kind::Float) {
        // Truncates toward zero, then clamps, because casting an out-of-range or NaN double to an
        // integer is undefined in C++. A NaN gives 0, 3e9 to signed gives 0x7FFFFFFF, and -1.5 to
        // unsigned gives 0. The limits are compared in double, where they are exact.
        const double v = std::trunc((double)f(a));
        if (std::isnan(v))
            *out = 0;
        else if (kt == Kind::Int)
            *out = v <= -2147483648.0  ? 0x80000000u
                   : v >= 2147483647.0 ? 0x7FFFFFFFu
                                       : (uint32_t)(int32_t)v;
        else
            *out = v <= 0.0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)v;
        return true;
    }
    if (kf != Kind::Float && kt == Kind::Float) {
        *out = kf == Kind::Int ? w((float)(int32_t)a) : w((float)a);
        return true;
    }
    *out = a;
    return true;
}

// The state of one invocation. It borrows the shader and the caller's state, which must both
// outlive it, and owns the register file. Pointers that temp hands out point into that file and
// stay valid because the file is not resized after construction.
struct Machine {
    const qxSHADER *shader;
    tscINTERP_STATE *st;

    /* The register file of the run: as many temporaries as the object
     * declares (at least the state's tscINTERP_TEMPS, which are copied in
     * at the start and back at the end), four words each. */
    std::vector<uint32_t> file;

    /* The attribute component each temporary component was copied from:
     * (symbol x tscINTERP_SYMBOL_REGS + register) x 4 + component, plus 1;
     * 0 when not known. Four entries a register, as the file. */
    std::vector<uint32_t> origin;

    Machine(const qxSHADER *s, tscINTERP_STATE *state) : shader(s), st(state) {
        // Registers beyond those the state holds start at zero, since the state has no values for
        // them. The file never gets smaller than the state's array, so the copies in and out by
        // sizeof st->temps stay in bounds.
        const size_t regs = std::max<size_t>(tscINTERP_TEMPS, s->tempRegCount);
        file.assign(regs * 4, 0);
        origin.assign(regs * 4, 0);
        std::memcpy(file.data(), st->temps, sizeof st->temps);
    }
    // The destructor writes back to the caller's state, so a copy would write the same state a
    // second time with its own, possibly older, registers.
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    /* The state gets the first tscINTERP_TEMPS registers back, and every
     * output's registers (wherever its temporaries lie) in its outputs. */
    ~Machine() {
        // This runs on each way out, a fault included, so the caller finds the registers as they
        // stood at the faulting instruction.
        std::memcpy(st->temps, file.data(), sizeof st->temps);
        for (uint32_t o = 0; o < shader->outputCount && o < tscINTERP_SYMBOLS; ++o)
            for (uint32_t r = 0; r < tscINTERP_SYMBOL_REGS; ++r) {
                // The sum is taken in 64 bits so that a large tempIndex cannot wrap around to a
                // low register. Registers past the end of the file are skipped and leave the
                // state's output words as they were.
                const uint64_t t = (uint64_t)shader->outputs[o].tempIndex + r;
                if (t < file.size() / 4)
                    std::memcpy(st->outputs[o][r], &file[t * 4], 4 * sizeof(uint32_t));
            }
    }

    // The origin table runs parallel to the file, so a register's distance from the start of the
    // file finds its entries. The pointer must come from temp or target; any other pointer gives a
    // meaningless distance.
    uint32_t *originOf(const uint32_t *reg) { return &origin[(size_t)(reg - file.data())]; }

    /* The texture modifier waiting for the next load. */
    uint32_t modifier = 0;
    // The two sources of the waiting modifier instruction, kept by value because the registers
    // they came from may be overwritten before the load runs.
    uint32_t ma[4] = {0, 0, 0, 0}, mb[4] = {0, 0, 0, 0};

    /* A texture load or query through the unit numbered by a.x; a sampler
     * copy writes the unit number. */
    int32_t texture(const qxSL_INSTRUCTION &in, const uint32_t a[4], const uint32_t b[4]) {
        uint32_t r[4] = {a[0], a[1], a[2], a[3]};
        // These two opcodes only pass on the unit number already in r, so they need no bound
        // texture and leave a waiting modifier in place for a later load.
        if (in.opcode != qxSL_GET_SAMPLER_IDX && in.opcode != qxSL_SAMPLER_ASSIGN) {
            if (a[0] >= 8 || !st->textures[a[0]])
                return tscINTERP_UNSUPPORTED;
            Kind ck = Kind::Float;
            // The format of the second source, the coordinate, tells whether the coordinates are
            // integers. A load with one source, or with a format that has no kind, is treated as
            // having float coordinates.
            const bool integer =
                in.sourceCount >= 2 && kind_of(in.source[1].format, &ck) && ck != Kind::Float;
            const int32_t status =
                tscInterpSample(st->textures[a[0]], in.opcode, modifier, ma, mb, b, integer, r);
            // The modifier applies to one load only. It is cleared before the status is looked at,
            // so a failed load uses it up as well.
            modifier = 0;
            if (status < 0)
                return status;
        }
        uint32_t *t;
        const int32_t status = target(in, &t);
        if (status < 0)
            return status;
        for (int c = 0; c < 4; ++c)
            if (in.control & (1u << c))
                t[c] = r[c];
        return 0;
    }

    // The single bounds check for register numbers. It takes a signed 64-bit number so that a base
    // plus a negative run-time offset can be rejected instead of wrapping to a huge index.
    bool temp(int64_t reg, uint32_t **out) {
        if (reg < 0 || (uint64_t)reg >= file.size() / 4)
            return false;
        *out = &file[(size_t)reg * 4];
        return true;
    }

    /* Index word of an indexed register (mode 1..4 = x..w of indexRegister). */
    bool index_offset(uint32_t mode, uint32_t indexRegister, int64_t *off) {
        *off = 0;
        if (mode == qxSL_NOT_INDEXED)
            return true;
        uint32_t *r;
        // A mode above 4 names no component and is refused, as is an index register outside the
        // file. The index word is read as signed, so 0xFFFFFFFF steps one register back.
        if (mode > 4 || !temp(indexRegister, &r))
            return false;
        *off = (int32_t)r[mode - 1];
        return true;
    }

    /* The four swizzled words of a source. */
    int32_t read(const qxSL_SOURCE &s, uint32_t out[4]) {
        // A constant is the same word in all four components; its swizzle and index fields are not
        // consulted.
        if (s.kind == qxSL_SOURCE_CONSTANT) {
            for (int c = 0; c < 4; ++c)
                out[c] = s.value;
            return 0;
        }
        int64_t off;
        if (!index_offset(s.indexMode, s.indexRegister, &off))
            return tscINTERP_BAD_ADDRESS;
        const uint32_t *reg = nullptr;
        uint32_t *t;
        switch (s.kind) {
        case qxSL_SOURCE_TEMP:
        case qxSL_SOURCE_SAMPLER: /* a sampler value held in a temporary */
            if (!temp((int64_t)s.index + off, &t))
                return tscINTERP_BAD_ADDRESS;
            reg = t;
            break;
        case qxSL_SOURCE_ATTRIBUTE:
        case qxSL_SOURCE_UNIFORM: {
            // For symbols, index picks the attribute or uniform and only the register inside it
            // moves with the run-time offset. An indexed read can therefore not run on into the
            // next symbol; it ends in tscINTERP_BAD_ADDRESS.
            const int64_t r = (int64_t)s.offset + off;
            if (s.index >= tscINTERP_SYMBOLS || r < 0 || r >= tscINTERP_SYMBOL_REGS)
                return tscINTERP_BAD_ADDRESS;
            reg = s.kind == qxSL_SOURCE_ATTRIBUTE ? st->attributes[s.index][r]
                                                  : st->uniforms[s.index][r];
            break;
        }
        case qxSL_SOURCE_OUTPUT:
            // Outputs have no storage of their own during a run: reading one reads the temporaries
            // it is bound to, so it sees whatever was last written there.
            if (s.index >= shader->outputCount ||
                !temp((int64_t)shader->outputs[s.index].tempIndex + s.offset + off, &t))
                return tscINTERP_BAD_ADDRESS;
            reg = t;
            break;
        default:
            return tscINTERP_UNSUPPORTED;
        }
        // The swizzle holds two bits per result component, x lowest. 0xE4 (binary 11 10 01 00)
        // reads x, y, z, w unchanged, and 0x00 copies x to all four.
        for (int c = 0; c < 4; ++c)
            out[c] = reg[(s.swizzle >> (2 * c)) & 3];
        return 0;
    }

    /* The target register; the components it enables forget their
     * attribute (a plain copy records it again, copiedOrigins()). */
    int32_t target(const qxSL_INSTRUCTION &in, uint32_t **out) {
        int64_t off;
        // The index mode sits in bits 4-6 of control, above the four enable bits: 0x13 writes x
        // and y of the register found by adding the x word of indexRegister.
        if (!index_offset((in.control >> 4) & 7, in.indexRegister, &off) ||
            !temp((int64_t)in.targetRegister + off, out))
            return tscINTERP_BAD_ADDRESS;
        for (int c = 0; c < 4; ++c)
            if (in.control & (1u << c))
                originOf(*out)[c] = 0;
        return 0;
    }

    /* The attribute behind each result component of a plain MOV (from an
     * attribute source or a temporary that holds one), 0 where none; taken
     * before the MOV writes. */
    void copiedOrigins(const qxSL_INSTRUCTION &in, uint32_t o[4]) {
        const qxSL_SOURCE &s = in.source[0];
        int64_t off;
        for (int c = 0; c < 4; ++c)
            o[c] = 0;
        // Saturation can change the value, and then it no longer lies on the attribute's plane, so
        // a saturated MOV records no origin. An index that cannot be resolved also gives none;
        // reading the source reports that fault.
        if (in.opcode != qxSL_MOV || in.sourceCount < 1 || in.saturation == 1 ||
            !index_offset(s.indexMode, s.indexRegister, &off))
            return;
        const int64_t reg =
            (s.kind == qxSL_SOURCE_ATTRIBUTE ? (int64_t)s.offset : (int64_t)s.index) + off;
        for (int c = 0; c < 4; ++c) {
            const uint32_t from = (s.swizzle >> (2 * c)) & 3;
            // Encodes attribute 0, register 2, component y as (2 * 4 + 1) + 1 = 10. The extra one
            // keeps 0 free for "not known". A temporary source hands on the origin it holds, so
            // chains of moves keep their link to the attribute.
            if (s.kind == qxSL_SOURCE_ATTRIBUTE && s.index < tscINTERP_SYMBOLS && reg >= 0 &&
                reg < tscINTERP_SYMBOL_REGS)
                o[c] = ((uint32_t)(s.index * tscINTERP_SYMBOL_REGS + reg) * 4 + from) + 1;
            else if (s.kind == qxSL_SOURCE_TEMP && reg >= 0 && (uint64_t)reg < file.size() / 4)
                o[c] = origin[(size_t)reg * 4 + from];
        }
    }

    // Computes one component. A missing second source arrives as zero, because step clears b
    // first. The return value says whether the opcode exists for this kind: float-only opcodes
    // return fl, bit operations return !fl, and false becomes tscINTERP_UNSUPPORTED in compute. *r
    // may be written even when false is returned.
    static bool arith(uint32_t op, Kind k, uint32_t a, uint32_t b, uint32_t *r) {
        const float x = f(a), y = f(b);
        const int32_t i = (int32_t)a, j = (int32_t)b;
        const bool fl = k == Kind::Float, si = k == Kind::Int;
        switch (op) {
        case qxSL_MOV:
            *r = a;
            return true;
        // Integer sums, differences and products use the unsigned words, where overflow wraps
        // modulo 2^32 and the low 32 bits are the same for signed operands. Signed arithmetic
        // would be undefined on overflow.
        case qxSL_ADD:
            *r = fl ? w(x + y) : a + b;
            return true;
        case qxSL_SUB:
            *r = fl ? w(x - y) : a - b;
            return true;
        case qxSL_MUL:
            *r = fl ? w(x * y) : a * b;
            return true;
        case qxSL_DIV:
            // Integer division by zero is defined here as 0, since the host operation is
            // undefined. INT32_MIN / -1 does not fit an int and returns INT32_MIN, the wrapped
            // result. Floats follow IEEE and give infinity or NaN.
            if (fl)
                *r = w(x / y);
            else if (b == 0)
                *r = 0;
            else if (si)
                *r = (i == INT32_MIN && j == -1) ? a : (uint32_t)(i / j);
            else
                *r = a / b;
            return true;
        case qxSL_MOD:
            // The float result takes the sign of x, as fmod does. For signed integers a divisor of
            // -1 answers 0 directly, because INT32_MIN % -1 is undefined in C++ although the
            // remainder is 0.
            if (fl)
                *r = w(std::fmod(x, y));
            else if (b == 0)
                *r = 0;
            else if (si)
                *r = (j == -1) ? 0 : (uint32_t)(i % j);
            else
                *r = a % b;
            return true;
        // fmin and fmax return the other operand when one is a NaN, so a NaN reaches the result
        // only when both operands are NaN.
        case qxSL_MIN:
            *r = fl ? w(std::fmin(x, y)) : si ? (uint32_t)(i < j ? i : j) : (a < b ? a : b);
            return true;
        case qxSL_MAX:
            *r = fl ? w(std::fmax(x, y)) : si ? (uint32_t)(i > j ? i : j) : (a > b ? a : b);
            return true;
        // Negating through unsigned arithmetic keeps INT32_MIN defined: its absolute value wraps
        // back to 0x80000000.
        case qxSL_ABS:
            *r = fl ? w(std::fabs(x)) : si ? (i < 0 ? 0u - a : a) : a;
            return true;
        case qxSL_NEG:
            *r = fl ? w(-x) : 0u - a;
            return true;
        case qxSL_SIGN:
            *r = fl   ? w(x > 0   ? 1.0f
                          : x < 0 ? -1.0f
                                  : 0.0f)
                 : si ? (uint32_t)(i > 0   ? 1
                                   : i < 0 ? -1
                                           : 0)
                      : (a != 0);
            return true;
        // The inner fmax runs first, so a NaN becomes 0 rather than passing through.
        case qxSL_SAT:
            *r = w(std::fmin(std::fmax(x, 0.0f), 1.0f));
            return fl;
        case qxSL_RCP:
            *r = w(1.0f / x);
            return fl;
        case qxSL_RSQ:
            *r = w(1.0f / std::sqrt(x));
            return fl;
        case qxSL_SQRT:
            *r = w(std::sqrt(x));
            return fl;
        case qxSL_FLOOR:
            *r = w(std::floor(x));
            return fl;
        case qxSL_CEIL:
            *r = w(std::ceil(x));
            return fl;
        case qxSL_FRAC:
            *r = w(x - std::floor(x));
            return fl;
        case qxSL_EXP:
            *r = w(std::exp2(x));
            return fl;
        case qxSL_LOG:
            *r = w(std::log2(x));
            return fl;
        case qxSL_POW:
            *r = w(std::pow(x, y));
            return fl;
        case qxSL_SIN:
            *r = w(std::sin(x));
            return fl;
        case qxSL_COS:
            *r = w(std::cos(x));
            return fl;
        case qxSL_TAN:
            *r = w(std::tan(x));
            return fl;
        case qxSL_ASIN:
            *r = w(std::asin(x));
            return fl;
        case qxSL_ACOS:
            *r = w(std::acos(x));
            return fl;
        case qxSL_ATAN:
            *r = w(std::atan(x));
            return fl;
        case qxSL_ATAN2:
            *r = w(std::atan2(x, y));
            return fl;
        // x is the edge and y the value: the result is 0 when the value lies below the edge, and 1
        // when they are equal.
        case qxSL_STEP:
            *r = w(y < x ? 0.0f : 1.0f);
            return fl;
        case qxSL_POPCOUNT:
            *r = (uint32_t)__builtin_popcount(a);
            return !fl;
        // Zero has no set bit and gives -1. It must be tested first because __builtin_ctz is
        // undefined for 0; the same holds for __builtin_clz in FINDMSB, where both 0 and a signed
        // -1 give -1.
        case qxSL_FINDLSB:
            *r = a == 0 ? 0xFFFFFFFFu : (uint32_t)__builtin_ctz(a);
            return !fl;
        case qxSL_FINDMSB: {
            /* Signed values look for the highest bit that differs from the sign. */
            const uint32_t v = si && i < 0 ? ~a : a;
            *r = v == 0 ? 0xFFFFFFFFu : 31u - (uint32_t)__builtin_clz(v);
            return !fl;
        }
        case qxSL_BIT_REVERSAL: {
            uint32_t v = 0;
            for (int bit = 0; bit < 32; ++bit)
                v |= ((a >> bit) & 1u) << (31 - bit);
            *r = v;
            return !fl;
        }
        case qxSL_AND_BITWISE:
            *r = a & b;
            return !fl;
        case qxSL_OR_BITWISE:
            *r = a | b;
            return !fl;
        case qxSL_XOR_BITWISE:
            *r = a ^ b;
            return !fl;
        case qxSL_NOT_BITWISE:
            *r = ~a;
            return !fl;
        // Shift counts are taken modulo 32, since a shift by 32 or more is undefined in C++. A
        // count of 33 therefore shifts by 1.
        case qxSL_LSHIFT:
            *r = a << (b & 31);
            return !fl;
        case qxSL_RSHIFT:
            *r = si ? (uint32_t)(i >> (b & 31)) : a >> (b & 31);
            return !fl;
        default:
            return false;
        }
    }

    /* Where the run is: the next instruction, the return positions of the
     * calls in progress, and whether the run has ended. */
    uint32_t pc = 0;
    // Holds instruction positions, with depth as the number in use; the entry at depth - 1 is
    // where the innermost call returns to.
    uint32_t stack[tscINTERP_CALL_DEPTH] = {};
    uint32_t depth = 0;
    bool done = false;

    void begin() {
        // Position 0 may itself be the start of a function body, which must not run uncalled. An
        // object without instructions is done at once, and run then returns 0.
        pc = skip_bodies(0);
        depth = 0;
        done = pc >= shader->codeCount;
        st->steps = 0;
        st->killed = 0;
        st->faultCode = -1;
    }

    int32_t run(uint32_t maxSteps) {
        begin();
        while (!done) {
            const int32_t status = step(maxSteps);
            if (status < 0)
                return status;
        }
        return 0;
    }

    /* Runs the instruction at pc; sets done when the run ends. */
    int32_t step(uint32_t maxSteps) {
        {
            // The limit is tested before the instruction runs, so a program that needs exactly
            // maxSteps instructions still completes. It is what ends a shader whose loop never
            // exits.
            if (st->steps >= maxSteps)
                return fail(pc, tscINTERP_STEP_LIMIT);
            ++st->steps;
            const qxSL_INSTRUCTION &in = shader->code[pc];
            uint32_t a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
            int32_t status = 0;
            if (in.sourceCount >= 1)
                status = read(in.source[0], a);
            if (status == 0 && in.sourceCount >= 2)
                status = read(in.source[1], b);
            if (status < 0)
                return fail(pc, status);
            Kind k;
            // This check comes before the opcode is looked at, so an instruction that computes
            // nothing, such as a NOP, also needs a format that kind_of knows.
            if (!kind_of(in.format, &k))
                return fail(pc, tscINTERP_UNSUPPORTED);
            uint32_t next = pc + 1;
            switch (in.opcode) {
            case qxSL_NOP:
            case qxSL_START_PARAM:
            case qxSL_END_OUT_PARAM:
                break;
            case qxSL_KILL:
                st->killed = 1;
                done = true;
                return 0;
            case qxSL_JMP:
            case qxSL_JMP_ANY:
            case qxSL_CALL: {
                bool taken = true;
                // A branch without sources, or with condition ALWAYS, is unconditional. Otherwise
                // the condition is tested on all four swizzled components: JMP and CALL need all
                // four to hold, JMP_ANY only one. With a equal to (1, 1, 1, 2), b all 1 and EQUAL,
                // JMP falls through and JMP_ANY jumps.
                if (in.sourceCount > 0 && in.condition != qxSL_ALWAYS) {
                    int hits = 0;
                    bool ok;
                    for (int c = 0; c < 4; ++c) {
                        hits += condition(in.condition, k, a[c], b[c], &ok);
                        if (!ok)
                            return fail(pc, tscINTERP_UNSUPPORTED);
                    }
                    taken = in.opcode == qxSL_JMP_ANY ? hits > 0 : hits == 4;
                }
                if (!taken)
                    break;
                const int32_t to = qxSHADER_FindLabel(shader, in.label);
                if (to < 0 && in.opcode == qxSL_CALL) {
                    /* A library function that the shader calls without a
                     * body of its own runs here. */
                    if ((status = library(in.label)) < 0)
                        return fail(pc, status);
                    break;
                }
                if (to < 0)
                    return fail(pc, tscINTERP_NO_LABEL);
                if (in.opcode == qxSL_CALL) {
                    // Tested before the push, so the stack is never written past its end;
                    // recursion deeper than tscINTERP_CALL_DEPTH ends the run with an error.
                    if (depth == tscINTERP_CALL_DEPTH)
                        return fail(pc, tscINTERP_CALL_OVERFLOW);
                    stack[depth++] = pc + 1;
                }
                next = (uint32_t)to;
                break;
            }
            case qxSL_RET:
                // A return with no call in progress ends the whole run successfully.
                if (depth == 0) {
                    done = true;
                    return 0;
                }
                next = stack[--depth];
                break;
            case qxSL_LOAD:
            case qxSL_LOAD_L:
            case qxSL_STORE1:
            case qxSL_STORE_L: {
                const bool load = in.opcode == qxSL_LOAD || in.opcode == qxSL_LOAD_L;
                uint32_t *t = nullptr;
                if (load && (status = target(in, &t)) < 0)
                    return fail(pc, status);
                // A load adds both sources to form its byte address, wrapping at 32 bits. A store
                // has only the first source as address, because the second one carries the data.
                const uint32_t address = load ? a[0] + b[0] : a[0];
                uint32_t k2 = 0;
                for (int c = 0; c < 4; ++c) {
                    if (!(in.control & (1u << c)))
                        continue;
                    // Enabled components take consecutive words, without gaps for disabled ones.
                    // With x and z enabled and address 16, x uses word 4 and z uses word 5. The
                    // 64-bit sum keeps the bounds test valid at the top of the address range.
                    const uint64_t word = address / 4 + (uint64_t)k2++;
                    // Tested per component, so when a later word is out of range the components
                    // before it have already been transferred.
                    if (address % 4 != 0 || word >= st->memoryWords || !st->memory)
                        return fail(pc, tscINTERP_BAD_ADDRESS);
                    if (load)
                        t[c] = st->memory[word];
                    else
                        st->memory[word] = b[c];
                }
                break;
            }
            case qxSL_ATTR_LD:
            case qxSL_ATTR_ST:
                if ((status = per_vertex(in, a, b)) < 0)
                    return fail(pc, status);
                break;
            case qxSL_ATOMADD:
            case qxSL_ATOMSUB:
            case qxSL_ATOMMIN:
            case qxSL_ATOMMAX:
            case qxSL_ATOMAND:
            case qxSL_ATOMOR:
            case qxSL_ATOMXOR:
            case qxSL_ATOMXCHG:
            case qxSL_ATOMCMPXCHG: {
                uint32_t *t = nullptr;
                // The target is resolved before the memory word changes, so an atomic with a bad
                // target register fails without having altered memory.
                if ((status = target(in, &t)) < 0)
                    return fail(pc, status);
                if (a[0] % 4 != 0 || a[0] / 4 >= st->memoryWords || !st->memory)
                    return fail(pc, tscINTERP_BAD_ADDRESS);
                uint32_t &word = st->memory[a[0] / 4];
                const uint32_t old = word;
                // The first word of b is the operand and the second is the value a
                // compare-exchange expects. All enabled target components receive the word as it
                // was before the operation.
                word = atomic(in.opcode, k, old, b[0], b[1]);
                for (int c = 0; c < 4; ++c)
                    if (in.control & (1u << c))
                        t[c] = old;
                break;
            }
            case qxSL_TEXBIAS:
            case qxSL_TEXLOD:
            case qxSL_TEXGRAD:
            case qxSL_TEXGATHER:
            case qxSL_TEXPCF:
                // Nothing is sampled yet: the opcode and its sources wait here for the next load.
                // A second modifier before that load replaces the first.
                modifier = in.opcode;
                std::memcpy(ma, a, sizeof ma);
                std::memcpy(mb, b, sizeof mb);
                break;
            case qxSL_TEXLD:
            case qxSL_TEXLD_U:
            case qxSL_TEXLDPROJ:
            case qxSL_TEXLDPCF:
            case qxSL_TEXLDPCFPROJ:
            case qxSL_GET_SAMPLER_LBS:
            case qxSL_GET_SAMPLER_LMM:
            case qxSL_GET_SAMPLER_IDX:
            case qxSL_SAMPLER_ASSIGN:
                if ((status = texture(in, a, b)) < 0)
                    return fail(pc, status);
                break;
            default: {
                uint32_t r[4] = {0, 0, 0, 0}, from[4];
                status = compute(in, k, a, b, r);
                if (status < 0)
                    return fail(pc, status);
                // Must run between compute and target. target clears the origins of the components
                // it enables, so a MOV whose source and target are the same register would
                // otherwise lose its origins before they were read.
                copiedOrigins(in, from);
                uint32_t *t;
                if ((status = target(in, &t)) < 0)
                    return fail(pc, status);
                if (in.saturation == 1 && k == Kind::Float)
                    for (int c = 0; c < 4; ++c)
                        r[c] = w(std::fmin(std::fmax(f(r[c]), 0.0f), 1.0f));
                for (int c = 0; c < 4; ++c) {
                    if (!(in.control & (1u << c)))
                        continue;
                    // SET is a conditional write: compute has put b in r, and a component is
                    // stored only where the condition holds for a and b. Elsewhere the register
                    // keeps its old word.
                    if (in.opcode == qxSL_SET) {
                        bool ok;
                        if (condition(in.condition, k, a[c], b[c], &ok))
                            t[c] = r[c];
                        if (!ok)
                            return fail(pc, tscINTERP_UNSUPPORTED);
                    } else {
                        t[c] = r[c];
                    }
                }
                // Origins are stored after target has cleared them. For opcodes other than a plain
                // MOV, from is all zero, so a computed value is not mistaken for an attribute.
                for (int c = 0; c < 4; ++c)
                    if (in.control & (1u << c))
                        originOf(t)[c] = from[c];
                break;
            }
            }
            // A taken call lands on the first instruction of a body, exactly the position that
            // skip_bodies would step over, so the call's target is used as it is.
            pc = in.opcode == qxSL_CALL ? next : skip_bodies(next);
            done = pc >= shader->codeCount;
        }
        return 0;
    }

    /* ATTR_LD and ATTR_ST on the per-vertex banks (a and b are the
     * instruction's sources as read). */
    int32_t per_vertex(const qxSL_INSTRUCTION &in, const uint32_t a[4], const uint32_t b[4]) {
        // The vertex number is the first word of the second source, for loads and stores alike.
        const uint32_t vertex = b[0];
        if (vertex >= tscINTERP_VERTICES)
            return tscINTERP_BAD_ADDRESS;
        int64_t off;
        // The loaded value comes from the vertex's own bank, so the source is addressed again
        // here. The words in a were read from the invocation's registers and do not matter for a
        // load.
        if (in.opcode == qxSL_ATTR_LD) {
            const qxSL_SOURCE &s = in.source[0];
            if (!index_offset(s.indexMode, s.indexRegister, &off))
                return tscINTERP_BAD_ADDRESS;
            if (s.kind != qxSL_SOURCE_ATTRIBUTE && s.kind != qxSL_SOURCE_OUTPUT)
                return tscINTERP_UNSUPPORTED;
            const int64_t r = (int64_t)s.offset + off;
            if (s.index >= tscINTERP_SYMBOLS || r < 0 || r >= tscINTERP_SYMBOL_REGS)
                return tscINTERP_BAD_ADDRESS;
            const uint32_t *reg = s.kind == qxSL_SOURCE_ATTRIBUTE
                                      ? st->vertexInputs[vertex][s.index][r]
                                      : st->vertexOutputs[vertex][s.index][r];
            uint32_t *t;
            const int32_t status = target(in, &t);
            if (status < 0)
                return status;
            for (int c = 0; c < 4; ++c)
                if (in.control & (1u << c))
                    t[c] = reg[(s.swizzle >> (2 * c)) & 3];
            return 0;
        }
        if (!index_offset((in.control >> 4) & 7, in.indexRegister, &off))
            return tscINTERP_BAD_ADDRESS;
        const int64_t r = (int64_t)in.targetRegister + off;
        int64_t output = -1, first = -1;
        // A store names a temporary, which has to be mapped back to an output: the one with the
        // highest tempIndex not above it. With outputs at temporaries 4 and 8, target 9 is
        // register 1 of the second output. If two outputs share a tempIndex, the earlier one is
        // taken.
        for (uint32_t i = 0; i < shader->outputCount; ++i) {
            const int64_t at = shader->outputs[i].tempIndex;
            if (at <= r && at > first) {
                first = at;
                output = i;
            }
        }
        if (output < 0 || output >= tscINTERP_SYMBOLS || r - first >= tscINTERP_SYMBOL_REGS)
            return tscINTERP_BAD_ADDRESS;
        uint32_t *reg = st->vertexOutputs[vertex][output][r - first];
        for (int c = 0; c < 4; ++c)
            if (in.control & (1u << c))
                reg[c] = a[c];
        return 0;
    }

    /* Function bodies lie in the instruction stream; they run only when
     * called: reached any other way (falling through, a jump, a return
     * to the instruction after a call) the run goes on after them. */
    uint32_t skip_bodies(uint32_t pc) const {
        // Repeats until no body starts at pc, because bodies can lie back to back in any table
        // order. With bodies [9, 12) and [4, 9) in that order, pc 4 moves to 9 in the first pass
        // and to 12 in the second. Empty bodies are ignored, so each move goes forward and the
        // loop ends.
        for (bool moved = true; moved;) {
            moved = false;
            for (uint32_t i = 0; i < shader->functionCount; ++i) {
                const qxFUNCTION *f = shader->functions[i];
                if (f && f->hasBody && f->codeEnd > f->codeStart && pc == f->codeStart) {
                    pc = f->codeEnd;
                    moved = true;
                }
            }
        }
        return pc;
    }

    /* Results of the value-producing opcodes for all four components. */
    int32_t compute(const qxSL_INSTRUCTION &in, Kind k, const uint32_t a[4], const uint32_t b[4],
                    uint32_t r[4]) {
        switch (in.opcode) {
        case qxSL_DP2:
        case qxSL_DP3:
        case qxSL_DP4: {
            const int n = in.opcode == qxSL_DP2 ? 2 : in.opcode == qxSL_DP3 ? 3 : 4;
            float sum = 0.0f;
            // Only the first n components enter the sum, and the result is copied to all four, so
            // whichever component the instruction enables receives it.
            for (int c = 0; c < n; ++c)
                sum += f(a[c]) * f(b[c]);
            for (int c = 0; c < 4; ++c)
                r[c] = w(sum);
            return 0;
        }
        case qxSL_SET:
            for (int c = 0; c < 4; ++c)
                r[c] = b[c];
            return 0;
        case qxSL_CROSS:
            for (int c = 0; c < 3; ++c) {
                // u and v are the two other axes in cyclic order: for c = 0 this is a.y * b.z -
                // a.z * b.y.
                const int u = (c + 1) % 3, v = (c + 2) % 3;
                r[c] = w(f(a[u]) * f(b[v]) - f(a[v]) * f(b[u]));
            }
            r[3] = 0;
            return 0;
        case qxSL_NORM: {
            float sum = 0.0f;
            // The enable mask also sets the size of the vector: with x, y and z enabled, w does
            // not add to the length.
            for (int c = 0; c < 4; ++c)
                if (in.control & (1u << c))
                    sum += f(a[c]) * f(a[c]);
            const float scale = 1.0f / std::sqrt(sum);
            for (int c = 0; c < 4; ++c)
                r[c] = w(f(a[c]) * scale);
            return 0;
        }
        case qxSL_CMP:
            for (int c = 0; c < 4; ++c) {
                bool ok;
                // True is a word of all ones, so the result can serve as a mask in bitwise
                // operations.
                r[c] = condition(in.condition, k, a[c], b[c], &ok) ? 0xFFFFFFFFu : 0u;
                if (!ok)
                    return tscINTERP_UNSUPPORTED;
            }
            return 0;
        case qxSL_CONV:
        case qxSL_F2I:
        case qxSL_I2F: {
            const uint32_t to = in.opcode == qxSL_I2F ? (uint32_t)qxSL_FLOAT : in.format;
            for (int c = 0; c < 4; ++c) {
                // Each opcode names its source format in a different place: CONV passes the format
                // code as the value of its second operand, F2I implies float, and I2F uses the
                // format of its first source. The result format is the instruction's own, except
                // that I2F gives float.
                const uint32_t from = in.opcode == qxSL_CONV  ? b[c]
                                      : in.opcode == qxSL_F2I ? (uint32_t)qxSL_FLOAT
                                                              : in.source[0].format;
                if (!convert(from, to, a[c], &r[c]))
                    return tscINTERP_UNSUPPORTED;
            }
            return 0;
        }
        default:
            for (int c = 0; c < 4; ++c)
                if (!arith(in.opcode, k, a[c], b[c], &r[c]))
                    return tscINTERP_UNSUPPORTED;
            return 0;
        }
    }

    /* Library functions by name: the data packing functions. The input
     * argument registers are read before the output ones are written. */
    int32_t library(uint32_t label) {
        const qxFUNCTION *fn = nullptr;
        for (uint32_t i = 0; i < shader->functionCount; ++i) {
            const qxFUNCTION *g = shader->functions[i];
            // Only a function without a body, with an intrinsic kind and a name, can be run here.
            // Without a match the call reports tscINTERP_NO_LABEL, the same as a jump to a label
            // that was never set.
            if (g && g->label == label && !g->hasBody && g->intrinsicKind != 0 && g->name)
                fn = g;
        }
        if (!fn)
            return tscINTERP_NO_LABEL;
        // The families with special needs (texture units, attribute slopes, images) are picked by
        // name prefix before the generic path, which treats a function as a mapping from registers
        // to registers.
        if (std::strncmp(fn->name, "_tlm_textureSize_", 17) == 0 ||
            std::strncmp(fn->name, "_tlm_textureGather_", 19) == 0)
            return textureLibrary(fn);
        if (std::strncmp(fn->name, "_tlm_interpolateAt", 18) == 0)
            return interpolation(fn);
        if (std::strncmp(fn->name, "_tlm_image_", 11) == 0)
            return computed(fn);
        const qxFUNCTION_ARGUMENT *input = nullptr, *output = nullptr;
        for (uint32_t i = 0; i < fn->argumentCount; ++i) {
            const qxFUNCTION_ARGUMENT &arg = fn->arguments[i];
            // Takes the first input and the first output; an inout argument (qualifier 2) is
            // passed over here.
            if (arg.qualifier == 0 && !input)
                input = &arg;
            else if (arg.qualifier == 1 && !output)
                output = &arg;
        }
        uint32_t *in = nullptr, *out = nullptr;
        if (!input || !output || !temp(input->tempIndex, &in) || !temp(output->tempIndex, &out))
            return tscINTERP_UNSUPPORTED;
        uint32_t r[4] = {0, 0, 0, 0};
        // pack works into a local r, so input and output may be the same register. A name it does
        // not know goes on to the general library.
        if (!pack(fn->name, in, r))
            return computed(fn);
        for (int c = 0; c < 4; ++c)
            if (output->enable & (1u << c))
                out[c] = r[c];
        return 0;
    }

    /* The functions of tsc_interp_library.cpp: every input argument and
     * every output argument in order. */
    int32_t computed(const qxFUNCTION *fn) {
        // At most four inputs and four outputs are passed on; arguments past that are left out,
        // though their registers are still checked against the file.
        constexpr uint32_t kMax = 4;
        const uint32_t *in[kMax] = {};
        uint32_t *out[kMax] = {};
        uint32_t enables[kMax] = {};
        uint32_t inputs = 0, outputs = 0;
        for (uint32_t i = 0; i < fn->argumentCount; ++i) {
            const qxFUNCTION_ARGUMENT &arg = fn->arguments[i];
            uint32_t *reg = nullptr;
            if (!temp(arg.tempIndex, &reg))
                return tscINTERP_BAD_ADDRESS;
            if (arg.qualifier == 0 && inputs < kMax) {
                in[inputs++] = reg;
            } else if (arg.qualifier == 1 && outputs < kMax) {
                enables[outputs] = arg.enable;
                out[outputs++] = reg;
            }
        }
        // The library gets the output registers themselves along with their enable masks. The
        // origins of the enabled components are cleared afterwards, since a computed value no
        // longer equals an attribute.
        const int32_t status =
            std::strncmp(fn->name, "_tlm_image_", 11) == 0
                ? tscInterpImageCall(fn->name, st->images, 8, in, inputs, out, outputs, enables)
                : tscInterpLibraryCall(fn->name, in, inputs, out, outputs, enables);
        if (status < 0)
            return tscINTERP_UNSUPPORTED;
        for (uint32_t o = 0; o < outputs; ++o)
            for (int c = 0; c < 4; ++c)
                if (enables[o] & (1u << c))
                    originOf(out[o])[c] = 0;
        return 0;
    }

    /* The input argument registers of a library function (in order, at
     * most max) and its first output argument; false when an argument
     * register lies outside the file. */
    bool arguments(const qxFUNCTION *fn, const uint32_t *in[], uint32_t max, uint32_t *inputs,
                   const qxFUNCTION_ARGUMENT **output) {
        // Appends to *inputs and fills *output only while it is null, so the caller must start
        // with 0 and a null pointer. Inputs beyond max are not stored but must still lie inside
        // the file.
        for (uint32_t i = 0; i < fn->argumentCount; ++i) {
            const qxFUNCTION_ARGUMENT &arg = fn->arguments[i];
            uint32_t *reg = nullptr;
            if (!temp(arg.tempIndex, &reg))
                return false;
            if (arg.qualifier == 0 && *inputs < max)
                in[(*inputs)++] = reg;
            else if (arg.qualifier == 1 && !*output)
                *output = &arg;
        }
        return true;
    }

    /* interpolateAtCentroid (interpolant), interpolateAtSample
     * (interpolant, sample) and interpolateAtOffset (interpolant, offset):
     * the interpolant's value at the centre, moved along its attribute's
     * plane by the offset (contract in tsc_interp.h). */
    int32_t interpolation(const qxFUNCTION *fn) {
        const uint32_t *in[2] = {nullptr, nullptr};
        uint32_t inputs = 0;
        const qxFUNCTION_ARGUMENT *output = nullptr;
        if (!arguments(fn, in, 2, &inputs, &output))
            return tscINTERP_BAD_ADDRESS;
        // Offset 18 is the length of "_tlm_interpolateAt", so the text that follows names the
        // variant. The offset and sample variants must have a second input, the centroid one only
        // the interpolant.
        const bool offset = std::strncmp(fn->name + 18, "Offset_", 7) == 0;
        uint32_t *out = nullptr;
        if (inputs < (offset || fn->name[18] == 'S' ? 2u : 1u) || !output ||
            !temp(output->tempIndex, &out))
            return tscINTERP_UNSUPPORTED;
        const float dx = offset ? f(in[1][0]) : 0.0f, dy = offset ? f(in[1][1]) : 0.0f;
        uint32_t r[4];
        for (int c = 0; c < 4; ++c) {
            r[c] = in[0][c];
            const uint32_t o = originOf(in[0])[c];
            // A component with no known attribute has no slope to move along and keeps its value,
            // as does one with a zero offset. Skipping those also avoids decoding an origin of 0.
            if (o == 0 || (dx == 0.0f && dy == 0.0f))
                continue;
            // Undoes the encoding of copiedOrigins: origin 10 gives code 9, which is component 1
            // (y) of register 2 of attribute 0.
            const uint32_t code = o - 1, component = code % 4;
            const uint32_t reg = code / 4 % tscINTERP_SYMBOL_REGS,
                           symbol = code / 4 / tscINTERP_SYMBOL_REGS;
            const float *slope = st->attributeSlopes[symbol][reg][component];
            // Steps along the plane from the centre: a value of 2.0 with slopes 0.5 and -1.0 and
            // an offset of (0.25, 0.5) gives 2.0 + 0.125 - 0.5 = 1.625.
            r[c] = w(f(in[0][c]) + slope[0] * dx + slope[1] * dy);
        }
        for (int c = 0; c < 4; ++c)
            if (output->enable & (1u << c)) {
                out[c] = r[c];
                originOf(out)[c] = 0;
            }
        return 0;
    }

    /* textureSize (sampler, level) and textureGather (sampler, coordinate
     * and a component or a depth reference) of the texture units: the
     * input argument registers in order, the first output argument gets
     * the result. */
    int32_t textureLibrary(const qxFUNCTION *fn) {
        const uint32_t *in[3] = {nullptr, nullptr, nullptr};
        uint32_t inputs = 0;
        const qxFUNCTION_ARGUMENT *output = nullptr;
        if (!arguments(fn, in, 3, &inputs, &output))
            return tscINTERP_BAD_ADDRESS;
        uint32_t *out = nullptr;
        if (inputs < 1 || !output || !temp(output->tempIndex, &out) || in[0][0] >= 8 ||
            !st->textures[in[0][0]])
            return tscINTERP_UNSUPPORTED;
        const tscINTERP_TEXTURE *t = st->textures[in[0][0]];
        const uint32_t none[4] = {0, 0, 0, 0};
        uint32_t r[4] = {0, 0, 0, 0};
        int32_t status;
        // Index 12 is the letter after "_tlm_texture", which tells Size from Gather; the caller
        // has already made sure that the name starts with one of the two.
        if (fn->name[5 + 7] == 'S') { /* textureSize */
            status = tscInterpSample(t, qxSL_GET_SAMPLER_LBS, 0, none, none, none, 0, r);
            const uint32_t level = inputs >= 2 ? in[1][0] : 0;
            const uint32_t spatial = t->kind == tscTEX_3D                                 ? 3
                                     : t->kind == tscTEX_1D || t->kind == tscTEX_1D_ARRAY ? 1
                                                                                          : 2;
            // Each level halves the size but never goes below one texel: 64 x 16 at level 5 is 2 x
            // 1. Components past the spatial ones are not shifted. A level of 32 or more skips the
            // loop, because such a shift is undefined in C++.
            for (uint32_t c = 0; c < spatial && level < 32; ++c)
                r[c] = std::max(r[c] >> level, 1u);
            /* a buffer's size is its texel count, whatever its rows */
            if (t->kind == tscTEX_BUFFER)
                r[0] *= r[1];
        } else {
            if (inputs < 2)
                return tscINTERP_UNSUPPORTED;
            // The third input means different things: a shadow gather takes it as the depth
            // reference, any other gather as the component to collect. When it is absent, both
            // stay zero.
            const bool shadow = std::strstr(fn->name, "Shadow") != nullptr;
            uint32_t component[4] = {0, 0, 0, 0}, reference[4] = {0, 0, 0, 0};
            if (inputs >= 3)
                (shadow ? reference : component)[0] = in[2][0];
            status = tscInterpSample(t, shadow ? qxSL_TEXLDPCF : qxSL_TEXLD, qxSL_TEXGATHER,
                                     component, reference, in[1], 0, r);
        }
        if (status < 0)
            return status;
        for (int c = 0; c < 4; ++c)
            if (output->enable & (1u << c))
                out[c] = r[c];
        return 0;
    }

    /* name is "_tlm_<function>_<parameter type>". */
    static bool pack(const char *name, const uint32_t a[4], uint32_t r[4]) {
        static const char kPrefix[] = "_tlm_";
        if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
            return false;
        const std::string full(name + sizeof kPrefix - 1);
        // Cuts the parameter type at the last underscore, so "_tlm_packUnorm2x16_vec2" is matched
        // as "packUnorm2x16". The letter tests below rely on this: index 4 follows "pack" and
        // index 6 follows "unpack".
        const std::string fn = full.substr(0, full.rfind('_'));
        /* clamp to [lo, 1] (a NaN gives lo, as max(NaN, lo) does), scale,
         * round to nearest even */
        const auto norm = [](uint32_t word, float lo, float scale) {
            const float v = f(word);
            const float c = std::fmin(std::fmax(std::isnan(v) ? lo : v, lo), 1.0f);
            // The cast goes through a signed integer because a snorm value can be negative, and
            // the callers mask off the sign extension. For two 16-bit fields, -1.0 gives -32767,
            // stored as 0x8001. An unorm 0.5 scaled by 255 is 127.5 and rounds to 128.
            return (uint32_t)(int32_t)std::nearbyint(c * scale);
        };
        const auto unnorm = [](int32_t value, float scale, bool snorm) {
            const float v = (float)value / scale;
            // The lowest signed code has no positive partner: -128 / 127 lies below -1, so it is
            // raised to -1.0 like -127.
            return w(snorm ? std::fmax(v, -1.0f) : v);
        };
        if (fn == "packUnorm2x16" || fn == "packSnorm2x16") {
            const bool snorm = fn[4] == 'S';
            const float lo = snorm ? -1.0f : 0.0f, scale = snorm ? 32767.0f : 65535.0f;
            r[0] = (norm(a[0], lo, scale) & 0xFFFFu) | norm(a[1], lo, scale) << 16;
        } else if (fn == "packUnorm4x8" || fn == "packSnorm4x8") {
            const bool snorm = fn[4] == 'S';
            const float lo = snorm ? -1.0f : 0.0f, scale = snorm ? 127.0f : 255.0f;
            for (int c = 0; c < 4; ++c)
                r[0] |= (norm(a[c], lo, scale) & 0xFFu) << (8 * c);
        } else if (fn == "unpackUnorm2x16" || fn == "unpackSnorm2x16") {
            const bool snorm = fn[6] == 'S';
            for (int c = 0; c < 2; ++c) {
                const uint32_t half = a[0] >> (16 * c) & 0xFFFFu;
                // The cast to int16_t makes the upper half of the range negative before the
                // division; the unsigned form divides the field as it is.
                r[c] = snorm ? unnorm((int16_t)half, 32767.0f, true)
                             : unnorm((int32_t)half, 65535.0f, false);
            }
        } else if (fn == "unpackUnorm4x8" || fn == "unpackSnorm4x8") {
            const bool snorm = fn[6] == 'S';
            for (int c = 0; c < 4; ++c) {
                const uint32_t byte = a[0] >> (8 * c) & 0xFFu;
                r[c] = snorm ? unnorm((int8_t)byte, 127.0f, true)
                             : unnorm((int32_t)byte, 255.0f, false);
            }
        } else if (fn == "packHalf2x16") {
            r[0] = half_bits(f(a[0])) | half_bits(f(a[1])) << 16;
        } else if (fn == "unpackHalf2x16") {
            r[0] = w(from_half_bits(a[0] & 0xFFFFu));
            r[1] = w(from_half_bits(a[0] >> 16));
        } else {
            return false;
        }
        return true;
    }

    /* The word an atomic leaves in memory. */
    static uint32_t atomic(uint32_t op, Kind k, uint32_t old, uint32_t value, uint32_t compare) {
        const bool si = k == Kind::Int;
        switch (op) {
        case qxSL_ATOMADD:
            return old + value;
        case qxSL_ATOMSUB:
            return old - value;
        case qxSL_ATOMMIN:
            // Signed and unsigned order differ for words with the top bit set: 0xFFFFFFFF is
            // smaller than 1 as an int but larger as an unsigned word.
            return (si ? (int32_t)value < (int32_t)old : value < old) ? value : old;
        case qxSL_ATOMMAX:
            return (si ? (int32_t)value > (int32_t)old : value > old) ? value : old;
        case qxSL_ATOMAND:
            return old & value;
        case qxSL_ATOMOR:
            return old | value;
        case qxSL_ATOMXOR:
            return old ^ value;
        case qxSL_ATOMXCHG:
            return value;
        default: /* compare-exchange */
            return old == compare ? value : old;
        }
    }

    // Records where the run stopped and passes the status through, so callers can return it in one
    // expression. begin sets faultCode to -1, which therefore means that no fault was recorded.
    int32_t fail(uint32_t pc, int32_t status) {
        st->faultCode = (int32_t)pc;
        return status;
    }
};

/* The instructions that read the other lanes of a quad: derivatives, and
 * loads whose level comes from the quad's coordinates. */
bool IsQuadInstruction(const Machine &m, const qxSL_INSTRUCTION &in) {
    switch (in.opcode) {
    case qxSL_DSX:
    case qxSL_DSY:
    case qxSL_FWIDTH:
        return true;
    case qxSL_TEXLD:
    case qxSL_TEXLDPROJ:
    case qxSL_TEXLDPCF:
    case qxSL_TEXLDPCFPROJ: {
        Kind k = Kind::Float;
        const bool floats =
            in.sourceCount >= 2 && kind_of(in.source[1].format, &k) && k == Kind::Float;
        // A float-coordinate load needs its neighbours only when it must derive the level itself,
        // with no modifier or with a bias. Any other waiting modifier lets the lane run the load
        // alone in Machine::step.
        return floats && (m.modifier == 0 || m.modifier == qxSL_TEXBIAS);
    }
    default:
        return false;
    }
}

/* One quad instruction in all four lanes (each at it): every lane's
 * sources are read before any lane's target is written. */
int32_t QuadStep(Machine (&m)[4], const qxSL_INSTRUCTION &in, uint32_t maxSteps) {
    uint32_t a[4][4], b[4][4];
    for (int l = 0; l < 4; ++l) {
        std::memset(a[l], 0, sizeof a[l]);
        std::memset(b[l], 0, sizeof b[l]);
        // The quad path bypasses Machine::step, so it has to count steps and enforce the limit
        // itself, in each lane.
        if (m[l].st->steps >= maxSteps)
            return m[l].fail(m[l].pc, tscINTERP_STEP_LIMIT);
        ++m[l].st->steps;
        int32_t status = in.sourceCount >= 1 ? m[l].read(in.source[0], a[l]) : 0;
        if (status == 0 && in.sourceCount >= 2)
            status = m[l].read(in.source[1], b[l]);
        if (status < 0)
            return m[l].fail(m[l].pc, status);
    }
    const bool derivative =
        in.opcode == qxSL_DSX || in.opcode == qxSL_DSY || in.opcode == qxSL_FWIDTH;
    const bool proj = in.opcode == qxSL_TEXLDPROJ || in.opcode == qxSL_TEXLDPCFPROJ;
    /* The values whose differences count: the source of a derivative, the
     * (projected) coordinate of a load. */
    float v[4][4];
    for (int l = 0; l < 4; ++l)
        for (int c = 0; c < 4; ++c) {
            const uint32_t *x = derivative ? a[l] : b[l];
            v[l][c] = f(x[c]);
            // Differences must be taken on the coordinates after division by w, as dividing the
            // differences afterwards would give another result. The fourth component stays
            // undivided.
            if (proj && c < 3)
                v[l][c] /= f(x[3]);
        }
    uint32_t r[4][4];
    for (int l = 0; l < 4; ++l) {
        // Lanes 0 and 1 form the top row, 2 and 3 the bottom one. Lane 3 uses 2 and 3 for x and 1
        // and 3 for y; both lanes of a row thus share dx, and both lanes of a column share dy.
        const int left = l & ~1, right = l | 1, top = l & ~2, bottom = l | 2;
        uint32_t dx[4], dy[4];
        for (int c = 0; c < 4; ++c) {
            const float x = v[right][c] - v[left][c], y = v[bottom][c] - v[top][c];
            dx[c] = w(x);
            dy[c] = w(y);
            if (in.opcode == qxSL_DSX)
                r[l][c] = dx[c];
            else if (in.opcode == qxSL_DSY)
                r[l][c] = dy[c];
            else if (in.opcode == qxSL_FWIDTH)
                r[l][c] = w(std::fabs(x) + std::fabs(y));
        }
        if (!derivative) {
            Machine &ml = m[l];
            if (a[l][0] >= 8 || !ml.st->textures[a[l][0]])
                return ml.fail(ml.pc, tscINTERP_UNSUPPORTED);
            // The bias is the first word of the waiting modifier's second source, and it counts
            // only when that modifier is a TEXBIAS.
            const float bias = ml.modifier == qxSL_TEXBIAS ? f(ml.mb[0]) : 0.0f;
            const int32_t status = tscInterpSampleImplicit(
                ml.st->textures[a[l][0]], in.opcode, qxSL_TEXGRAD, dx, dy, bias, b[l], 0, r[l]);
            ml.modifier = 0;
            if (status < 0)
                return ml.fail(ml.pc, status);
        }
    }
    // Targets are written in a separate loop once every lane's result exists, so a fault while
    // sampling leaves all four targets unwritten.
    for (int l = 0; l < 4; ++l) {
        uint32_t *t;
        const int32_t status = m[l].target(in, &t);
        if (status < 0)
            return m[l].fail(m[l].pc, status);
        for (int c = 0; c < 4; ++c)
            if (in.control & (1u << c))
                t[c] = r[l][c];
        m[l].pc = m[l].skip_bodies(m[l].pc + 1);
        m[l].done = m[l].pc >= m[l].shader->codeCount;
    }
    return 0;
}

} // namespace

extern "C" {

int32_t tscInterpRunQuad(const qxSHADER *shader, tscINTERP_STATE *const states[4],
                         uint32_t maxSteps) {
    if (!shader || shader->tag != qxSHADER_TAG || !states)
        return tscINTERP_BAD_ARGUMENT;
    for (int l = 0; l < 4; ++l)
        if (!states[l])
            return tscINTERP_BAD_ARGUMENT;
    // The lanes are built in place from their braces, since a Machine cannot be copied. Their
    // destructors write all four states back on each return below.
    Machine m[4] = {
        {shader, states[0]}, {shader, states[1]}, {shader, states[2]}, {shader, states[3]}};
    for (Machine &lane : m)
        lane.begin();
    for (;;) {
        int running = 0;
        for (const Machine &lane : m)
            running += !lane.done;
        if (running == 0)
            return 0;
        /* A lane at a quad instruction waits for the others; when every
         * running lane waits, all four must be at the same one. */
        bool stepped = false;
        for (Machine &lane : m) {
            // done is tested first because a finished lane's pc may lie at the end of the code,
            // where there is no instruction to look at.
            if (lane.done || IsQuadInstruction(lane, shader->code[lane.pc]))
                continue;
            const int32_t status = lane.step(maxSteps);
            if (status < 0)
                return status;
            stepped = true;
        }
        if (stepped)
            continue;
        // Reached when no lane could step. A lane that has ended, by KILL for instance, leaves the
        // quad incomplete, so a derivative in the remaining lanes stops the run as unsupported. So
        // do lanes waiting at different positions.
        for (Machine &lane : m)
            if (lane.done || lane.pc != m[0].pc)
                return (lane.done ? m[0] : lane)
                    .fail(lane.done ? m[0].pc : lane.pc, tscINTERP_UNSUPPORTED);
        const int32_t status = QuadStep(m, shader->code[m[0].pc], maxSteps);
        if (status < 0)
            return status;
    }
}

int32_t tscInterpRun(const qxSHADER *shader, tscINTERP_STATE *state, uint32_t maxSteps) {
    if (!shader || shader->tag != qxSHADER_TAG || !state)
        return tscINTERP_BAD_ARGUMENT;
    // The state is brought up to date only when m is destroyed at the return, so nothing in here
    // may count on finding results in it earlier.
    Machine m{shader, state};
    return m.run(maxSteps);
}

int32_t tscInterpOutput(const qxSHADER *shader, const tscINTERP_STATE *state, uint32_t index,
                        uint32_t reg, uint32_t out[4]) {
    if (!shader || !state || !out || index >= shader->outputCount)
        return tscINTERP_BAD_ARGUMENT;
    // Outputs bound to low temporaries are read from the state's register copy. One whose register
    // lies beyond that copy is taken from state->outputs, which the destructor filled from the
    // full file; there, index and reg must fit the limits of that table.
    const uint64_t t = (uint64_t)shader->outputs[index].tempIndex + reg;
    if (t < tscINTERP_TEMPS) {
        std::memcpy(out, state->temps[t], 4 * sizeof(uint32_t));
        return 0;
    }
    if (index >= tscINTERP_SYMBOLS || reg >= tscINTERP_SYMBOL_REGS)
        return tscINTERP_BAD_ADDRESS;
    std::memcpy(out, state->outputs[index][reg], 4 * sizeof(uint32_t));
    return 0;
}

} // extern "C"
