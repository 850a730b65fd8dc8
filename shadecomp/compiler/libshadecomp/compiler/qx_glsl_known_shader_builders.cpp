/* Builders of the known shaders: each writes the symbols and the program
 * of one stored shader into a new back-end object, instruction by
 * instruction. The programs are hand-scheduled: varyings are written
 * straight from their inputs, repeated terms share temporaries, and the
 * Mirada pair packs v_normal and v_distance into one vec4 varying.
 *
 * Every back-end call goes through a Builder that keeps the first failure
 * (sticky) and makes no call after it; the builder returns that status. */
#include "qx_glsl_known_shaders.h"

namespace {

// As the largest 32-bit value, this cannot pass the "index < count" tests in A, U and UI, so a
// symbol that was never created turns into a failure status instead of an out-of-range table
// access.
constexpr uint32_t kNoSymbol = 0xFFFFFFFFu;
constexpr uint32_t kMedium = qxSHADER_PRECISION_MEDIUM;
constexpr uint32_t kHigh = qxSHADER_PRECISION_HIGH;

// Write masks for an instruction's target. Loops that build a mask as 1u << c rely on the X, Y and
// Z bits being 1, 2 and 4.
constexpr uint32_t kX = qxSL_ENABLE_X, kY = qxSL_ENABLE_Y, kZ = qxSL_ENABLE_Z, kW = qxSL_ENABLE_W;
constexpr uint32_t kXYZ = kX | kY | kZ, kXY = kX | kY, kAll = qxSL_ENABLE_XYZW;

/* Swizzle of four component selectors (0 x .. 3 w), x in the low bits. */
constexpr uint32_t Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    // Two bits per selector: Swz(0, 1, 2, 2) is 0 + 4 + 32 + 128 = 0xA4. Arguments above 3 would
    // spill into the neighbouring selector, since nothing is masked here.
    return x | y << 2 | z << 4 | w << 6;
}
// kXYZZ and kXYYY repeat the last used component, so that reading a vec3 or a vec2 does not select
// a component the value lacks.
constexpr uint32_t kXXXX = Swz(0, 0, 0, 0), kYYYY = Swz(1, 1, 1, 1), kZZZZ = Swz(2, 2, 2, 2),
                   kWWWW = Swz(3, 3, 3, 3), kXYZW = qxSL_SWIZZLE_XYZW, kXYZZ = Swz(0, 1, 2, 2),
                   kXYYY = Swz(0, 1, 1, 1);
/* Replicates component c into all four selectors. */
constexpr uint32_t Rep(uint32_t c) {
    // Rep(1) gives 0x55, the same value as kYYYY. It lets a loop counter pick the component that
    // is spread over the whole operand.
    return Swz(c, c, c, c);
}

// Thin fluent layer over the back-end calls. Op opens an instruction and the source calls chained
// after it append operands in call order, which matters for SUB, DIV, POW and CROSS. The object is
// borrowed, never freed here, and the outcome of the whole chain is read once through status().
class Builder {
  public:
    // The shader must outlive the Builder, because just the raw pointer is kept.
    explicit Builder(qxSHADER *shader) : s_(shader) {}
    qxeSTATUS status() const { return status_; }

    /* Symbols are named by their table index: the tables move as they
     * grow. kNoSymbol after a failure. */
    uint32_t Attribute(const char *name, uint32_t type, uint32_t precision, uint32_t length = 1) {
        // The pointer starts as null so that a call that fails without setting it ends in
        // kNoSymbol. The index is returned rather than the pointer, since a later Add call may
        // move the table.
        qxATTRIBUTE *a = nullptr;
        Keep(qxSHADER_AddAttribute(s_, name, type, precision, length, 0, &a));
        return a ? a->index : kNoSymbol;
    }
    uint32_t Uniform(const char *name, uint32_t type, uint32_t precision, uint32_t length = 1) {
        qxUNIFORM *u = nullptr;
        Keep(qxSHADER_AddUniform(s_, name, type, precision, length, &u));
        return u ? u->index : kNoSymbol;
    }
    /* An output at the object's default output location. */
    void OutputAtDefault(const char *name, uint32_t type, uint32_t precision, uint32_t temp) {
        // The location is asked for again on each call and passed on explicitly. The order of
        // these calls is therefore the order in which the back end sees the outputs.
        int32_t location = -1;
        Keep(qxSHADER_GetOutputDefaultLocation(s_, &location));
        Keep(qxSHADER_AddOutputWithLocation(s_, name, type, precision, 0, 1, temp, 0, location, -1,
                                            0, 0, nullptr));
    }
    void Output(const char *name, uint32_t type, uint32_t precision, uint32_t temp,
                uint32_t length = 1) {
        Keep(qxSHADER_AddOutput(s_, name, type, precision, length, temp));
    }
    /* Binds element index of an output array to a temporary. */
    void OutputElement(const char *name, uint32_t index, uint32_t temp) {
        Keep(qxSHADER_AddOutputIndexed(s_, name, index, temp));
    }

    /* Starts an instruction writing the enabled components of temp. */
    Builder &Op(uint32_t opcode, uint32_t temp, uint32_t enable, uint32_t precision = kMedium) {
        // No handle to the new instruction is kept: the sources that follow carry no instruction
        // argument, so an instruction's operands must all be added before the next Op. The target
        // type is fixed to float.
        Keep(qxSHADER_AddOpcode(s_, opcode, temp, enable, qxSL_FLOAT, precision, 0));
        return *this;
    }
    Builder &T(uint32_t temp, uint32_t swizzle, uint32_t precision = kMedium) {
        Keep(qxSHADER_AddSource(s_, qxSL_SOURCE_TEMP, temp, swizzle, precision));
        return *this;
    }
    Builder &A(uint32_t a, uint32_t swizzle) {
        // The table entry is looked up at the moment of use, from the current table base, so the
        // index stays valid even if the table has moved since the declaration. An index outside
        // the table is recorded as -1 without forming the address.
        if (status_ >= 0)
            Keep(a < s_->attributeCount
                     ? qxSHADER_AddSourceAttribute(s_, &s_->attributes[a], swizzle, 0)
                     : -1);
        return *this;
    }
    Builder &U(uint32_t u, uint32_t swizzle, uint32_t offset = 0) {
        // Same lookup and range test as in A. The offset selects an element of an array or a
        // column of a matrix, as in the calls that pass 0 to 3 for a mat4.
        if (status_ >= 0)
            Keep(u < s_->uniformCount
                     ? qxSHADER_AddSourceUniform(s_, &s_->uniforms[u], swizzle, offset)
                     : -1);
        return *this;
    }
    /* Uniform element offset + (component of indexTemp that mode selects). */
    Builder &UI(uint32_t u, uint32_t swizzle, uint32_t offset, uint32_t mode, uint16_t indexTemp) {
        // The element used at run time is offset plus one component of a register. With offset 2
        // and a register component holding 15, element 17 is read. The register must have been
        // written by an earlier instruction.
        if (status_ >= 0)
            Keep(u < s_->uniformCount ? qxSHADER_AddSourceUniformIndexed(
                                            s_, &s_->uniforms[u], swizzle, offset, mode, indexTemp)
                                      : -1);
        return *this;
    }
    Builder &S(uint32_t sampler) {
        Keep(qxSHADER_AddSource(s_, qxSL_SOURCE_SAMPLER, sampler, kXYZW, kMedium));
        return *this;
    }
    Builder &C(float value) {
        Keep(qxSHADER_AddSourceConstant(s_, value));
        return *this;
    }
    // Where a builder uses this, it is the last back-end call, after its instructions and outputs
    // have all been added.
    void Pack() { Keep(qxSHADER_Pack(s_)); }

  private:
    // Negative values are failures; zero and positive values count as success. The first failure
    // wins: after -3, a later -5 or 0 leaves status_ at -3, so the caller sees the root cause and
    // not a follow-up error.
    void Keep(qxeSTATUS status) {
        if (status < 0 && status_ >= 0)
            status_ = status;
    }
    qxSHADER *s_;
    qxeSTATUS status_ = 0;
};

/* The procedural height of one input vertex v (edge and body terms), added
 * into h.x. Temporaries t and t + 1 are scratch. 22 instructions.
 *   edge = mix(clamp(v.x * 0.5 + phase * time, 0, 1),
 *              0.5 + 0.5 * sin(v.y * 3 + time + phase), clamp(v.z * v.z, 0, 1))
 *   body = mix(clamp(cos(v.x + v.z - 0.75 * time), -0.5, 0.5) + 0.5,
 *              clamp(|v.w - phase| + 0.25 * time, 0, 1), fract(0.1 * time + phase)) */
template <typename Source, typename Time>
void ProceduralHeight(Builder &b, Source v, Time time, float phase, uint32_t h, uint32_t t) {
    // The time and v callbacks append one operand to the instruction just opened, so they have to
    // stay between their Op and the operand that follows. The same template thus serves a uniform,
    // an attribute or a register as source.
    b.Op(qxSL_MUL, t, kX).C(phase);
    time(b);
    b.Op(qxSL_MUL, t, kY);
    v(b, kXXXX);
    b.C(0.5f);
    b.Op(qxSL_ADD, t, kX).T(t, kXXXX).T(t, kYYYY);
    // t.x now holds the ramp, phase * time + v.x * 0.5, limited to 0..1. It must stay untouched
    // until the blend below, so the wave is built in t.y and the weight in t.z.
    b.Op(qxSL_SAT, t, kX).T(t, kXXXX);
    b.Op(qxSL_MUL, t, kY);
    v(b, kYYYY);
    b.C(3.0f);
    b.Op(qxSL_ADD, t, kY).T(t, kYYYY);
    time(b);
    b.Op(qxSL_ADD, t, kY).T(t, kYYYY).C(phase);
    b.Op(qxSL_SIN, t, kY).T(t, kYYYY);
    // Maps the sine from -1..1 to 0..1: -1 becomes -0.5 and then 0, while 1 becomes 0.5 and then
    // 1.
    b.Op(qxSL_MUL, t, kY).T(t, kYYYY).C(0.5f);
    b.Op(qxSL_ADD, t, kY).T(t, kYYYY).C(0.5f);
    // The same component is passed for both operands, which squares it, so the sign of v.z has no
    // effect on the blend weight.
    b.Op(qxSL_MUL, t, kZ);
    v(b, kZZZZ);
    v(b, kZZZZ);
    b.Op(qxSL_SAT, t, kZ).T(t, kZZZZ);
    // Blend written as ramp + (wave - ramp) * weight, which needs no extra register. With ramp
    // 0.2, wave 0.8 and weight 0.5, t.y goes 0.6, then 0.3, and t.x ends at 0.5.
    b.Op(qxSL_SUB, t, kY).T(t, kYYYY).T(t, kXXXX);
    b.Op(qxSL_MUL, t, kY).T(t, kYYYY).T(t, kZZZZ);
    b.Op(qxSL_ADD, t, kX).T(t, kXXXX).T(t, kYYYY);
    // The height is accumulated, not assigned: the caller must set h.x to zero before the first
    // vertex and leave it alone between calls.
    b.Op(qxSL_ADD, h, kX).T(h, kXXXX).T(t, kXXXX);
    /* body */
    b.Op(qxSL_ADD, t + 1, kX);
    v(b, kXXXX);
    v(b, kZZZZ);
    // Multiplying by -0.75 puts the sign into the constant, so the next step can be a plain ADD to
    // v.x + v.z.
    b.Op(qxSL_MUL, t + 1, kY);
    time(b);
    b.C(-0.75f);
    b.Op(qxSL_ADD, t + 1, kX).T(t + 1, kXXXX).T(t + 1, kYYYY);
    b.Op(qxSL_COS, t + 1, kX).T(t + 1, kXXXX);
    // Adding 0.5 first and saturating afterwards equals clamp(c, -0.5, 0.5) + 0.5 with one
    // instruction less. For c = -0.8 the sum is -0.3 and saturates to 0; for c = 0.2 it is 0.7 and
    // passes through unchanged.
    b.Op(qxSL_ADD, t + 1, kX).T(t + 1, kXXXX).C(0.5f);
    b.Op(qxSL_SAT, t + 1, kX).T(t + 1, kXXXX);
    b.Op(qxSL_ADD, h, kX).T(h, kXXXX).T(t + 1, kXXXX);
}

/* A source callback naming one attribute. */
struct AttributeSource {
    uint32_t a;
    void operator()(Builder &b, uint32_t swizzle) const { b.A(a, swizzle); }
};

/* The procedural pair's time: the uniform itself, or a temporary that
 * holds it. */
struct TimeUniform {
    uint32_t u;
    void operator()(Builder &b) const { b.U(u, kXXXX); }
};
// Reads just the x component, the one the MOV into the time register writes, and asks for high
// precision to match that write.
struct TimeTemp {
    uint32_t t;
    void operator()(Builder &b) const { b.T(t, kXXXX, kHigh); }
};

} // namespace

qxeSTATUS slBuildProceduralVertex(qxSHADER *shader) {
    Builder b(shader);
    static const char *const inputs[5] = {"myVertex", "myVertex1", "myVertex2", "myVertex3",
                                          "myVertex4"};
    static const char *const outputs[5] = {"vVertex", "vVertex1", "vVertex2", "vVertex3",
                                           "vVertex4"};
    // Index i ties everything together: inputs[i] becomes attr[i], is copied to register i, and
    // outputs[i] is bound to that register.
    uint32_t attr[5];
    for (int i = 0; i < 5; i++)
        attr[i] = b.Attribute(inputs[i], qxSHADER_FLOAT_X4, kHigh);
    const uint32_t time = b.Uniform("time", qxSHADER_FLOAT_X1, kMedium);
    // ProceduralHeight also writes kScratch + 1, so register 8 is taken as well and kPoint cannot
    // start below 9. Registers 0 to 4 belong to the varyings.
    constexpr uint32_t kPosition = 155, kHeight = 6, kScratch = 7, kPoint = 9, kTime = 10;
    for (uint32_t i = 0; i < 5; i++)
        b.OutputAtDefault(outputs[i], qxSHADER_FLOAT_X4, kHigh, i);
    b.OutputAtDefault("#Position", qxSHADER_FLOAT_X4, kHigh, kPosition);
    // Leaving here after a failed declaration means that no instruction is built on a kNoSymbol
    // index.
    if (b.status() < 0)
        return b.status();

    for (uint32_t i = 0; i < 5; i++)
        b.Op(qxSL_MOV, i, kAll, kHigh).A(attr[i], kXYZW);
    /* The mediump time is read once into a highp register. */
    b.Op(qxSL_MOV, kTime, kX, kHigh).U(time, kXXXX);
    // ProceduralHeight adds to this register, so the sum needs a defined start.
    b.Op(qxSL_MOV, kHeight, kX, kHigh).C(0.0f);
    // The phase gives each vertex its own offset in the animation: 0.1, 0.3, 0.5, 0.7 and 0.9 for
    // i = 0 to 4.
    for (uint32_t i = 0; i < 5; i++)
        ProceduralHeight(b, AttributeSource{attr[i]}, TimeTemp{kTime}, 0.1f + 0.2f * (float)i,
                         kHeight, kScratch);
    /* p = average of the five vertices, each scaled before the sum */
    b.Op(qxSL_MUL, kPoint, kAll, kHigh).A(attr[0], kXYZW).C(0.2f);
    // kScratch is free again because the height terms have all been added to kHeight by now.
    // Starting the sum with vertex 0 above saves clearing kPoint.
    for (int i = 1; i < 5; i++) {
        b.Op(qxSL_MUL, kScratch, kAll, kHigh).A(attr[i], kXYZW).C(0.2f);
        b.Op(qxSL_ADD, kPoint, kAll, kHigh).T(kPoint, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
    }
    /* position = vec4(p.x, p.y + h * 0.1, p.z, 1) */
    b.Op(qxSL_MUL, kHeight, kX, kHigh).T(kHeight, kXXXX, kHigh).C(0.1f);
    // Position is assembled by four writes with disjoint masks, which together define all four
    // components. The averaged w in kPoint is not used; w is set to 1 instead.
    b.Op(qxSL_MOV, kPosition, kX, kHigh).T(kPoint, kXXXX, kHigh);
    b.Op(qxSL_ADD, kPosition, kY, kHigh).T(kPoint, kYYYY, kHigh).T(kHeight, kXXXX, kHigh);
    b.Op(qxSL_MOV, kPosition, kZ, kHigh).T(kPoint, kZZZZ, kHigh);
    b.Op(qxSL_MOV, kPosition, kW, kHigh).C(1.0f);
    return b.status();
}

qxeSTATUS slBuildProceduralFragment(qxSHADER *shader) {
    Builder b(shader);
    static const char *const inputs[5] = {"vVertex", "vVertex1", "vVertex2", "vVertex3",
                                          "vVertex4"};
    uint32_t attr[5];
    for (int i = 0; i < 5; i++)
        attr[i] = b.Attribute(inputs[i], qxSHADER_FLOAT_X4, kMedium);
    const uint32_t time = b.Uniform("time", qxSHADER_FLOAT_X1, kMedium);
    // ProceduralHeight uses registers 2 and 3 as scratch. The colour register 0 is not written
    // until the height is complete.
    constexpr uint32_t kColor = 0, kHeight = 1, kScratch = 2;
    b.Output("#Color", qxSHADER_FLOAT_X4, kMedium, kColor);
    if (b.status() < 0)
        return b.status();

    b.Op(qxSL_MOV, kHeight, kX).C(0.0f);
    for (uint32_t i = 0; i < 5; i++)
        ProceduralHeight(b, AttributeSource{attr[i]}, TimeUniform{time}, 0.1f + 0.2f * (float)i,
                         kHeight, kScratch);
    /* colour = mix(low, high, clamp(h * 0.1, 0, 1)), opaque */
    b.Op(qxSL_MUL, kHeight, kX).T(kHeight, kXXXX).C(0.1f);
    // Saturating here keeps the blend weight in 0..1, so the colour cannot leave the range between
    // the two end colours however large the height sum gets.
    b.Op(qxSL_SAT, kHeight, kX).T(kHeight, kXXXX);
    static const float low[3] = {0.1f, 0.2f, 0.5f}, high[3] = {0.9f, 0.8f, 0.4f};
    // All products are formed first, then the low colour is added, each channel reading its own
    // product through Rep(c). At height 0.5, red is 0.5 * 0.8 + 0.1 = 0.5 and blue is 0.5 * -0.1 +
    // 0.5 = 0.45.
    for (uint32_t c = 0; c < 3; c++)
        b.Op(qxSL_MUL, kColor, 1u << c).T(kHeight, kXXXX).C(high[c] - low[c]);
    for (uint32_t c = 0; c < 3; c++)
        b.Op(qxSL_ADD, kColor, 1u << c).T(kColor, Rep(c)).C(low[c]);
    b.Op(qxSL_MOV, kColor, kW).C(1.0f);
    return b.status();
}

qxeSTATUS slBuildEgyptIris(qxSHADER *shader) {
    Builder b(shader);
    const uint32_t rad = b.Uniform("uniSamplerCubeRad", qxSHADER_SAMPLER_CUBIC, kMedium);
    const uint32_t rad2 = b.Uniform("uniSamplerCubeRad2", qxSHADER_SAMPLER_CUBIC, kMedium);
    const uint32_t dist = b.Uniform("uniSamplerCubeDistance", qxSHADER_FLOAT_X1, kMedium);
    const uint32_t dist2 = b.Uniform("uniSamplerCubeDistance2", qxSHADER_FLOAT_X1, kMedium);
    const uint32_t view = b.Uniform("uniViewDir", qxSHADER_FLOAT_X3, kMedium);
    constexpr uint32_t kColor = 16;
    b.Output("#Color", qxSHADER_FLOAT_X4, kMedium, kColor);
    if (b.status() < 0)
        return b.status();
    /* a, b: the two lookups along the view direction; w = d / (d + d2) */
    b.Op(qxSL_MOV, 6, kXYZ).U(view, kXYZZ);
    b.Op(qxSL_TEXLD, 0, kXYZ).S(rad).T(6, kXYZZ);
    b.Op(qxSL_TEXLD, 1, kXYZ).S(rad2).T(6, kXYZZ);
    // t2.x carries the sum, its reciprocal and finally the weight in turn. Multiplying the
    // reciprocal by the first distance completes the division; with distances 1 and 3 the weight
    // is 0.25.
    b.Op(qxSL_ADD, 2, kX).U(dist, kXXXX).U(dist2, kXXXX);
    b.Op(qxSL_RCP, 2, kX).T(2, kXXXX);
    b.Op(qxSL_MUL, 2, kX).T(2, kXXXX).U(dist, kXXXX);
    /* c = clamp(a * (1 - w) + b * w, 0, 1) */
    b.Op(qxSL_ADD, 2, kY).T(2, kXXXX).C(-1.0f);
    b.Op(qxSL_MUL, 3, kXYZ).T(0, kXYZW).T(2, kYYYY);
    b.Op(qxSL_MUL, 5, kXYZ).T(1, kXYZW).T(2, kXXXX);
    b.Op(qxSL_SUB, 3, kXYZ).T(5, kXYZW).T(3, kXYZW);
    b.Op(qxSL_MAX, 3, kXYZ).T(3, kXYZW).C(0.0f);
    b.Op(qxSL_MIN, 3, kXYZ).T(3, kXYZW).C(1.0f);
    /* l = dot(c, luminance weights) */
    b.Op(qxSL_MUL, 4, kX).T(3, kXXXX).C(0.299f);
    b.Op(qxSL_MUL, 4, kY).T(3, kYYYY).C(0.587f);
    b.Op(qxSL_MUL, 4, kZ).T(3, kZZZZ).C(0.114f);
    b.Op(qxSL_ADD, 4, kX).T(4, kXXXX).T(4, kYYYY);
    b.Op(qxSL_ADD, 4, kX).T(4, kXXXX).T(4, kZZZZ);
    /* colour = vec4(c * (1 + l), l * l) */
    b.Op(qxSL_ADD, 4, kY).T(4, kXXXX).C(1.0f);
    b.Op(qxSL_MUL, kColor, kX).T(3, kXXXX).T(4, kYYYY);
    b.Op(qxSL_MUL, kColor, kY).T(3, kYYYY).T(4, kYYYY);
    b.Op(qxSL_MUL, kColor, kZ).T(3, kZZZZ).T(4, kYYYY);
    b.Op(qxSL_MUL, kColor, kW).T(4, kXXXX).T(4, kXXXX);
    b.Pack();
    return b.status();
}

namespace {

/* Skinning of the Egypt vertex shaders. */
struct Skin {
    // These are table indices, not pointers, so a Skin stays usable while the callers go on
    // declaring symbols.
    uint32_t vertex, boneIndex, boneWeight;
    uint32_t mvp, bonesM, bonesT;
};

// Does not test the status itself: on failure some fields hold kNoSymbol, and the caller checks
// b.status() before it emits instructions.
Skin SkinSymbols(Builder &b) {
    Skin s;
    s.vertex = b.Attribute("atrVertex", qxSHADER_FLOAT_X4, kMedium);
    s.boneIndex = b.Attribute("atrBoneIndex", qxSHADER_FLOAT_X4, kHigh);
    s.boneWeight = b.Attribute("atrBoneWeight", qxSHADER_FLOAT_X4, kHigh);
    s.mvp = b.Uniform("uniModelViewProjectionMatrix", qxSHADER_FLOAT_4X4, kHigh);
    // Both arrays have 32 entries and are addressed with the same bone index, so their lengths
    // must change together.
    s.bonesM = b.Uniform("uniBonesM", qxSHADER_FLOAT_3X3, kHigh, 32);
    s.bonesT = b.Uniform("uniBonesT", qxSHADER_FLOAT_X3, kHigh, 32);
    return s;
}

/* Bone registers: t0 = index * 3 (columns of uniBonesM), t1 = index. */
void SkinIndices(Builder &b, const Skin &s) {
    // A mat3 takes three consecutive elements, one per column, while uniBonesT takes one, hence
    // two index registers. Bone 5 gives 15, so offsets 0, 1 and 2 reach columns 15 to 17; bone 31
    // reaches 93 to 95.
    b.Op(qxSL_MUL, 0, kAll, kHigh).A(s.boneIndex, kXYZW).C(3.0f);
    b.Op(qxSL_MOV, 1, kAll, kHigh).A(s.boneIndex, kXYZW);
}

/* out.xyzw = m * vec4(v.xyz, 1) for a mat4 uniform m; t is scratch.
 * 6 instructions. */
template <typename Src>
void TransformPoint(Builder &b, uint32_t out, uint32_t enable, uint32_t m, Src v, uint32_t t) {
    // out is written before v has been read completely, so out, t and any register that v reads
    // must be three different ones.
    b.Op(qxSL_MUL, out, enable, kHigh).U(m, kXYZW, 0);
    v(b, kXXXX);
    b.Op(qxSL_MUL, t, enable, kHigh).U(m, kXYZW, 1);
    v(b, kYYYY);
    b.Op(qxSL_ADD, out, enable, kHigh).T(out, kXYZW, kHigh).T(t, kXYZW, kHigh);
    b.Op(qxSL_MUL, t, enable, kHigh).U(m, kXYZW, 2);
    v(b, kZZZZ);
    b.Op(qxSL_ADD, out, enable, kHigh).T(out, kXYZW, kHigh).T(t, kXYZW, kHigh);
    // The point's w is taken as 1, so the fourth column is added directly without a
    // multiplication. With a mask of kXYZ, out.w stays unwritten.
    b.Op(qxSL_ADD, out, enable, kHigh).T(out, kXYZW, kHigh).U(m, kXYZW, 3);
}

/* out.xyz = m * v.xyz for a mat3 (or the upper 3x3 of a mat4) uniform m;
 * t is scratch. 5 instructions. */
template <typename Src>
void TransformVector(Builder &b, uint32_t out, uint32_t m, Src v, uint32_t t, uint32_t precision) {
    // Because the mask is kXYZ and column 3 is skipped, a mat4 contributes its rotation and scale
    // but no translation. out.w is left as it was, which slBuildMiradaLit depends on. As in
    // TransformPoint, out, t and the source register must differ.
    b.Op(qxSL_MUL, out, kXYZ, precision).U(m, kXYZW, 0);
    v(b, kXXXX);
    b.Op(qxSL_MUL, t, kXYZ, precision).U(m, kXYZW, 1);
    v(b, kYYYY);
    b.Op(qxSL_ADD, out, kXYZ, precision).T(out, kXYZW, precision).T(t, kXYZW, precision);
    b.Op(qxSL_MUL, t, kXYZ, precision).U(m, kXYZW, 2);
    v(b, kZZZZ);
    b.Op(qxSL_ADD, out, kXYZ, precision).T(out, kXYZW, precision).T(t, kXYZW, precision);
}

struct TempSource {
    uint32_t temp;
    void operator()(Builder &b, uint32_t swizzle) const { b.T(temp, swizzle, kHigh); }
};

} // namespace

qxeSTATUS slBuildEgyptSkinned(qxSHADER *shader) {
    Builder b(shader);
    Skin s = SkinSymbols(b);
    // Registers 0 and 1 are reserved for the bone indices from SkinIndices, which are needed in
    // all four passes, so the working registers start at 2.
    constexpr uint32_t kPosition = 41, kSum = 2, kBone = 3, kScratch = 4, kWeight = 5;
    b.Output("#Position", qxSHADER_FLOAT_X4, kHigh, kPosition);
    if (b.status() < 0)
        return b.status();
    SkinIndices(b, s);
    /* p = sum over the four bones of (M[i] * v + T[i]) * w */
    for (uint32_t j = 0; j < 4; j++) {
        // Relies on the four indexed modes being consecutive values, so that j = 2 selects the z
        // component of the index register, to match Rep(2) for the weight.
        const uint32_t mode = qxSL_INDEXED_X + j;
        b.Op(qxSL_MUL, kBone, kXYZ, kHigh).UI(s.bonesM, kXYZW, 0, mode, 0).A(s.vertex, kXXXX);
        b.Op(qxSL_MUL, kScratch, kXYZ, kHigh).UI(s.bonesM, kXYZW, 1, mode, 0).A(s.vertex, kYYYY);
        b.Op(qxSL_ADD, kBone, kXYZ, kHigh).T(kBone, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
        b.Op(qxSL_MUL, kScratch, kXYZ, kHigh).UI(s.bonesM, kXYZW, 2, mode, 0).A(s.vertex, kZZZZ);
        b.Op(qxSL_ADD, kBone, kXYZ, kHigh).T(kBone, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
        // The translation is indexed through register 1, the plain bone index, whereas the matrix
        // columns go through register 0. It is added before the weight is applied, so the weight
        // scales the whole transformed point.
        b.Op(qxSL_ADD, kBone, kXYZ, kHigh).T(kBone, kXYZW, kHigh).UI(s.bonesT, kXYZW, 0, mode, 1);
        // The first bone writes the sum directly, which saves clearing it; the later ones are
        // weighted in place and then added.
        if (j == 0) {
            b.Op(qxSL_MUL, kSum, kXYZ, kHigh).T(kBone, kXYZW, kHigh).A(s.boneWeight, Rep(j));
        } else {
            b.Op(qxSL_MUL, kBone, kXYZ, kHigh).T(kBone, kXYZW, kHigh).A(s.boneWeight, Rep(j));
            b.Op(qxSL_ADD, kSum, kXYZ, kHigh).T(kSum, kXYZW, kHigh).T(kBone, kXYZW, kHigh);
        }
    }
    /* p /= max(sum of the weights, 0.001) */
    b.Op(qxSL_DP4, kWeight, kX, kHigh).A(s.boneWeight, kXYZW).C(1.0f);
    b.Op(qxSL_MAX, kWeight, kX, kHigh).T(kWeight, kXXXX, kHigh).C(0.001f);
    b.Op(qxSL_DIV, kSum, kXYZ, kHigh).T(kSum, kXYZW, kHigh).T(kWeight, kXXXX, kHigh);
    // kScratch is free once the bone loop has ended, and the point in kSum is kept apart from both
    // the target and the scratch register.
    TransformPoint(b, kPosition, kAll, s.mvp, TempSource{kSum}, kScratch);
    b.Pack();
    return b.status();
}

qxeSTATUS slBuildEgyptSkinnedLit(qxSHADER *shader) {
    Builder b(shader);
    Skin s = SkinSymbols(b);
    const uint32_t normal = b.Attribute("atrNormal", qxSHADER_FLOAT_X3, kMedium);
    const uint32_t texColor = b.Attribute("atrTexcoordColor", qxSHADER_FLOAT_X2, kMedium);
    const uint32_t texBump = b.Attribute("atrTexcoordBump", qxSHADER_FLOAT_X2, kMedium);
    const uint32_t tangent = b.Attribute("atrTangent", qxSHADER_FLOAT_X3, kMedium);
    const uint32_t world = b.Uniform("uniWorldModelMatrix", qxSHADER_FLOAT_4X4, kHigh);
    const uint32_t worldNormal = b.Uniform("uniWorldNormalMatrix", qxSHADER_FLOAT_3X3, kHigh);
    const uint32_t camera = b.Uniform("uniWorldCameraPos", qxSHADER_FLOAT_X4, kHigh);
    const uint32_t shadow = b.Uniform("uniSunShadowMatrix", qxSHADER_FLOAT_4X4, kMedium);
    if (b.status() < 0)
        return b.status();
    /* Registers: t2..t4 blended bone matrix columns, t5 blended translation,
     * t6 skinned point, t7 world point, t8 scratch, t9 skinned vector;
     * outputs t10.. as bound below, position t43. */
    constexpr uint32_t kCol = 2, kTrans = 5, kPoint = 6, kWorld = 7, kScratch = 8, kVec = 9;
    constexpr uint32_t kTexColor = 10, kTexBump = 11, kNormal = 12, kTangent = 13, kBiTangent = 14,
                       kEyeDir = 15, kShadow = 16, kPosition = 43;
    SkinIndices(b, s);
    /* m = sum of M[i] * w, t = sum of T[i] * w: column by column */
    for (uint32_t c = 0; c < 4; c++) {
        // Passes 0 to 2 build the matrix columns in t2 to t4, pass 3 the translation in t5. For c
        // = 1 and j = 2, element t0.z + 1 of uniBonesM is scaled by weight z and added to t3; for
        // c = 3 the index comes from t1 with offset 0.
        const uint32_t out = c < 3 ? kCol + c : kTrans;
        const uint32_t u = c < 3 ? s.bonesM : s.bonesT;
        const uint32_t offset = c < 3 ? c : 0, indexTemp = c < 3 ? 0 : 1;
        b.Op(qxSL_MUL, out, kXYZ, kHigh)
            .UI(u, kXYZW, offset, qxSL_INDEXED_X, indexTemp)
            .A(s.boneWeight, kXXXX);
        for (uint32_t j = 1; j < 4; j++) {
            b.Op(qxSL_MUL, kScratch, kXYZ, kHigh)
                .UI(u, kXYZW, offset, qxSL_INDEXED_X + j, indexTemp)
                .A(s.boneWeight, Rep(j));
            b.Op(qxSL_ADD, out, kXYZ, kHigh).T(out, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
        }
    }
    /* p = m * v + t */
    b.Op(qxSL_MUL, kPoint, kXYZ, kHigh).T(kCol, kXYZW, kHigh).A(s.vertex, kXXXX);
    b.Op(qxSL_MUL, kScratch, kXYZ, kHigh).T(kCol + 1, kXYZW, kHigh).A(s.vertex, kYYYY);
    b.Op(qxSL_ADD, kPoint, kXYZ, kHigh).T(kPoint, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
    b.Op(qxSL_MUL, kScratch, kXYZ, kHigh).T(kCol + 2, kXYZW, kHigh).A(s.vertex, kZZZZ);
    b.Op(qxSL_ADD, kPoint, kXYZ, kHigh).T(kPoint, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
    b.Op(qxSL_ADD, kPoint, kXYZ, kHigh).T(kPoint, kXYZW, kHigh).T(kTrans, kXYZW, kHigh);
    // All four components are written because the shadow product further down also reads world w.
    TransformPoint(b, kWorld, kAll, world, TempSource{kPoint}, kScratch);
    /* normal and tangent: normalize(N * (m * a)) */
    const uint32_t vectors[2] = {normal, tangent};
    const uint32_t outs[2] = {kNormal, kTangent};
    // Same product for both vectors, but without kTrans, since directions must not be translated.
    // The vector is normalized after the normal matrix, as that matrix may change its length.
    for (int k = 0; k < 2; k++) {
        b.Op(qxSL_MUL, kVec, kXYZ, kHigh).T(kCol, kXYZW, kHigh).A(vectors[k], kXXXX);
        b.Op(qxSL_MUL, kScratch, kXYZ, kHigh).T(kCol + 1, kXYZW, kHigh).A(vectors[k], kYYYY);
        b.Op(qxSL_ADD, kVec, kXYZ, kHigh).T(kVec, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
        b.Op(qxSL_MUL, kScratch, kXYZ, kHigh).T(kCol + 2, kXYZW, kHigh).A(vectors[k], kZZZZ);
        b.Op(qxSL_ADD, kVec, kXYZ, kHigh).T(kVec, kXYZW, kHigh).T(kScratch, kXYZW, kHigh);
        TransformVector(b, outs[k], worldNormal, TempSource{kVec}, kScratch, kHigh);
        b.Op(qxSL_NORM, outs[k], kXYZ, kMedium).T(outs[k], kXYZW, kHigh);
    }
    b.Op(qxSL_MOV, kTexColor, kXY).A(texColor, kXYYY);
    b.Op(qxSL_MOV, kTexBump, kXY).A(texBump, kXYYY);
    // Needs both vectors finished by the loop above. The operand order is normal, then tangent;
    // swapping them would flip the sign of the bitangent.
    b.Op(qxSL_CROSS, kBiTangent, kXYZ).T(kNormal, kXYZW).T(kTangent, kXYZW);
    // The difference is passed on at its full length; it is not normalized here.
    b.Op(qxSL_SUB, kEyeDir, kXYZ).U(camera, kXYZW).T(kWorld, kXYZW, kHigh);
    /* shadow coordinate = S * world (a full vec4 product) */
    b.Op(qxSL_MUL, kShadow, kAll).U(shadow, kXYZW, 0).T(kWorld, kXXXX, kHigh);
    // Column c is scaled by world component c, including w, so unlike TransformPoint nothing
    // assumes that w is 1.
    for (uint32_t c = 1; c < 4; c++) {
        b.Op(qxSL_MUL, kScratch, kAll).U(shadow, kXYZW, c).T(kWorld, Rep(c), kHigh);
        b.Op(qxSL_ADD, kShadow, kAll).T(kShadow, kXYZW).T(kScratch, kXYZW);
    }
    // Uses the skinned point in t6, before the world matrix. The steps since then wrote to other
    // registers, so it is still intact.
    TransformPoint(b, kPosition, kAll, s.mvp, TempSource{kPoint}, kScratch);
    /* The varyings are bound to the registers that hold them. */
    b.Output("varTexcoordColor", qxSHADER_FLOAT_X2, kMedium, kTexColor);
    b.Output("varTexcoordBump", qxSHADER_FLOAT_X2, kMedium, kTexBump);
    b.Output("varWorldNormal", qxSHADER_FLOAT_X3, kMedium, kNormal);
    b.Output("varWorldTangent", qxSHADER_FLOAT_X3, kMedium, kTangent);
    b.Output("varWorldBiTangent", qxSHADER_FLOAT_X3, kMedium, kBiTangent);
    b.Output("varWorldEyeDir", qxSHADER_FLOAT_X3, kMedium, kEyeDir);
    b.Output("varVertex2", qxSHADER_FLOAT_X4, kMedium, kShadow);
    b.Output("#Position", qxSHADER_FLOAT_X4, kHigh, kPosition);
    b.Pack();
    return b.status();
}

qxeSTATUS slBuildMiradaLit(qxSHADER *shader) {
    Builder b(shader);
    const uint32_t position = b.Attribute("fm_position", qxSHADER_FLOAT_X3, kHigh);
    const uint32_t normal = b.Attribute("fm_normal", qxSHADER_FLOAT_X3, kMedium);
    const uint32_t color = b.Attribute("fm_color", qxSHADER_FLOAT_X3, kMedium);
    const uint32_t clip = b.Uniform("fm_local_to_clip_matrix", qxSHADER_FLOAT_4X4, kHigh);
    const uint32_t world = b.Uniform("fm_local_to_world_matrix", qxSHADER_FLOAT_4X4, kHigh);
    const uint32_t view = b.Uniform("fm_view_position", qxSHADER_FLOAT_X4, kHigh);
    const uint32_t lightPos = b.Uniform("fm_light_position", qxSHADER_FLOAT_X4, kHigh, 2);
    const uint32_t lightDir = b.Uniform("fm_light_direction", qxSHADER_FLOAT_X4, kHigh, 2);
    /* v_normal (xyz) and v_distance (w) share one varying. */
    constexpr uint32_t kNormalDistance = 0, kHalf = 1 /* and 2 */, kColor = 3, kLightDir = 4,
                       kPosition = 5, kWorld = 6, kView = 7, kScratch = 8, kLight = 9;
    b.Output("v_normal_v_distance", qxSHADER_FLOAT_X4, kMedium, kNormalDistance);
    // The array of two takes registers kHalf and kHalf + 1: this call declares it with its first
    // register, and OutputElement ties element 1 to the second.
    b.Output("v_half_direction", qxSHADER_FLOAT_X3, kMedium, kHalf, 2);
    b.OutputElement("v_half_direction", 1, kHalf + 1);
    b.Output("v_color", qxSHADER_FLOAT_X3, kMedium, kColor);
    b.Output("v_light_direction", qxSHADER_FLOAT_X3, kMedium, kLightDir);
    b.Output("#Position", qxSHADER_FLOAT_X4, kHigh, kPosition);
    if (b.status() < 0)
        return b.status();
    AttributeSource pos{position};
    // Only xyz of the world point are written, so the reads of kWorld below must not depend on its
    // w.
    TransformPoint(b, kWorld, kXYZ, world, pos, kScratch);
    /* view direction and distance */
    b.Op(qxSL_SUB, kView, kXYZ, kHigh).U(view, kXYZW).T(kWorld, kXYZW, kHigh);
    // The squared length has to be taken before kView is normalized below, otherwise the distance
    // would come out as 1. The root goes straight to the w of the shared varying, and the scratch
    // register is then free for the normal.
    b.Op(qxSL_DP3, kScratch, kX, kHigh).T(kView, kXYZW, kHigh).T(kView, kXYZW, kHigh);
    b.Op(qxSL_SQRT, kNormalDistance, kW).T(kScratch, kXXXX, kHigh);
    b.Op(qxSL_NORM, kView, kXYZ, kHigh).T(kView, kXYZW, kHigh);
    /* normal */
    TransformVector(b, kNormalDistance, world, AttributeSource{normal}, kScratch, kMedium);
    b.Op(qxSL_NORM, kNormalDistance, kXYZ).T(kNormalDistance, kXYZW);
    /* half vectors; the light directions are taken as unit vectors */
    b.Op(qxSL_SUB, kLight, kXYZ, kHigh).U(lightPos, kXYZW, 0).T(kWorld, kXYZW, kHigh);
    b.Op(qxSL_NORM, kLight, kXYZ, kHigh).T(kLight, kXYZW, kHigh);
    // Adding the two unit vectors and normalizing the sum gives the direction halfway between
    // light and view, so kView must already be normalized at this point.
    b.Op(qxSL_ADD, kHalf, kXYZ).T(kLight, kXYZW, kHigh).T(kView, kXYZW, kHigh);
    b.Op(qxSL_NORM, kHalf, kXYZ).T(kHalf, kXYZW);
    b.Op(qxSL_ADD, kHalf + 1, kXYZ).U(lightDir, kXYZW, 1).T(kView, kXYZW, kHigh);
    b.Op(qxSL_NORM, kHalf + 1, kXYZ).T(kHalf + 1, kXYZW);
    b.Op(qxSL_MUL, kLightDir, kXYZ).U(lightDir, kXYZW, 0).C(0.5f);
    b.Op(qxSL_MOV, kColor, kXYZ).A(color, kXYZW);
    // Starts again from the attribute rather than from kWorld, because this matrix goes from local
    // space to clip space in one step.
    TransformPoint(b, kPosition, kAll, clip, pos, kScratch);
    b.Pack();
    return b.status();
}

qxeSTATUS slBuildShader2499(qxSHADER *shader) {
    Builder b(shader);
    // The first four attributes carry the names and sizes of the varyings that slBuildMiradaLit
    // writes, including the packed normal and distance; a change on one side has to be made on the
    // other.
    const uint32_t normalDistance = b.Attribute("v_normal_v_distance", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t half = b.Attribute("v_half_direction", qxSHADER_FLOAT_X3, kMedium, 2);
    const uint32_t color = b.Attribute("v_color", qxSHADER_FLOAT_X3, kMedium);
    const uint32_t lightDir = b.Attribute("v_light_direction", qxSHADER_FLOAT_X3, kMedium);
    const uint32_t exposure = b.Uniform("fm_exposure", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t ambient = b.Uniform("fm_light_ambient_color", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t lightColor = b.Uniform("fm_light_color", qxSHADER_FLOAT_X4, kMedium, 2);
    const uint32_t lightDirU = b.Uniform("fm_light_direction", qxSHADER_FLOAT_X4, kMedium, 2);
    const uint32_t diffuse = b.Uniform("fm_delta_diffuse_color", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t specular = b.Uniform("fm_delta_specular_color", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t exponent = b.Uniform("fm_delta_specular_exponent", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t ambientDiffuse =
        b.Uniform("fm_ambient_diffuse_color", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t fogParams =
        b.Uniform("fm_render_pass_fog_parameters", qxSHADER_FLOAT_X4, kMedium);
    const uint32_t fogColor = b.Uniform("fm_render_pass_fog_color", qxSHADER_FLOAT_X4, kMedium);
    constexpr uint32_t kColor = 26;
    b.Output("#Color", qxSHADER_FLOAT_X4, kMedium, kColor);
    if (b.status() < 0)
        return b.status();
    (void)lightDirU;
    (void)exposure;
    /* Registers: t0 n, t1 base, t2 colour, t3 diffuse terms (x, y),
     * t4/t5 specular terms, t6 scratch. */
    b.Op(qxSL_NORM, 0, kXYZ).A(normalDistance, kXYZW);
    b.Op(qxSL_MUL, 1, kXYZ).A(color, kXYZW).U(diffuse, kXYZW);
    // t2 starts with the ambient share and collects the light contributions afterwards, while t1
    // is kept unchanged for both lights.
    b.Op(qxSL_MUL, 2, kXYZ).U(ambient, kXYZW).U(ambientDiffuse, kXYZW);
    b.Op(qxSL_MUL, 2, kXYZ).T(2, kXYZW).A(color, kXYZW);
    /* diffuse: light 0 along v_light_direction, light 1 along v_half_direction[1] */
    b.Op(qxSL_DP3, 3, kX).T(0, kXYZW).A(lightDir, kXYZW);
    b.Op(qxSL_DP3, 3, kY).T(0, kXYZW).A(half, kXYZW);
    b.Op(qxSL_MAX, 3, kXY).T(3, kXYZW).C(0.0f);
    /* specular: pow(max(dot(n, h_i), 0), exponent) */
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t t = 4 + i;
        b.Op(qxSL_DP3, t, kX).T(0, kXYZW);
        b.A(half, kXYZW);
        // The lower limit is needed because a power with a negative base is undefined.
        b.Op(qxSL_MAX, t, kX).T(t, kXXXX).C(0.0f);
        b.Op(qxSL_POW, t, kX).T(t, kXXXX).U(exponent, kXXXX);
    }
    /* colour += light colour * (base * diffuse + specular colour * specular) */
    for (uint32_t i = 0; i < 2; i++) {
        // i selects the matching set: component i of t3, register 4 + i and element i of the light
        // colour. t7 serves as a second scratch register next to t6.
        b.Op(qxSL_MUL, 6, kXYZ).T(1, kXYZW).T(3, Rep(i));
        b.Op(qxSL_MUL, 7, kXYZ).U(specular, kXYZW).T(4 + i, kXXXX);
        b.Op(qxSL_ADD, 6, kXYZ).T(6, kXYZW).T(7, kXYZW);
        b.Op(qxSL_MUL, 6, kXYZ).T(6, kXYZW).U(lightColor, kXYZW, i);
        b.Op(qxSL_ADD, 2, kXYZ).T(2, kXYZW).T(6, kXYZW);
    }
    /* fog = clamp((distance - start) * scale, 0, 1); colour = mix(colour, fog colour, fog) */
    b.Op(qxSL_SUB, 6, kX).A(normalDistance, kWWWW).U(fogParams, kXXXX);
    b.Op(qxSL_MUL, 6, kX).T(6, kXXXX).U(fogParams, kZZZZ);
    b.Op(qxSL_SAT, 6, kX).T(6, kXXXX);
    // The blend is colour + (fog colour - colour) * fog, so t2 must remain unchanged until the
    // final ADD, which writes to the output register instead.
    b.Op(qxSL_SUB, 7, kXYZ).U(fogColor, kXYZW).T(2, kXYZW);
    b.Op(qxSL_MUL, 7, kXYZ).T(7, kXYZW).T(6, kXXXX);
    b.Op(qxSL_ADD, kColor, kXYZ).T(2, kXYZW).T(7, kXYZW);
    b.Op(qxSL_MOV, kColor, kW).C(1.0f);
    b.Pack();
    return b.status();
}
