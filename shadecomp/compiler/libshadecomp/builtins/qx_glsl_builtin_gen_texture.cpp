/* Texture lookups: every lookup is an optional modifier instruction (bias,
 * explicit level, gradients or gather component) followed by one load
 * (plain, texel-unit, projective, depth compare, projective depth compare),
 * both writing the result. Around that pair the generators do what the
 * hardware lacks: 1D textures are read as 2D ones, rectangle coordinates
 * are normalised by the texture size, array layers are rounded and kept
 * non-negative, texel fetches and texel offsets become normalised
 * coordinates through the sampler's companion uniforms, and explicit
 * gradients become a level of detail where gradients are not native. */
#include <cstring>
#include <vector>

#include "qx_glsl_builtin_gen_util.h"
#include "qx_glsl_constructors.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_emitter.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_loops.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scope.h"
#include "qx_glsl_side_uniforms.h"
#include "tsc.h"
#include "tsc_caps.h"

using namespace slbuiltin;

namespace {

// These values are handed to the same Op1 and Op2 calls as the slvOPCODE_ constants, so they must
// follow the same numbering and cannot be reassigned here freely.
enum : uint32_t {
    kOpTexLoad = 11,
    kOpTexLoadU = 12,
    kOpTexLoadProj = 13,
    kOpTexLoadPcf = 14,
    kOpTexLoadPcfProj = 15,
    kOpTexBias = 16,
    kOpTexGrad = 17,
    kOpTexLod = 18,
    kOpTexGather = 19,
    kOpOrBitwise = 45,
    kOpRShift = 49,
    kOpImageLoad = 109,
    kOpGetSamplerLmm = 114,
    kOpGetSamplerLbs = 115,
};

/* The sampler classes of the lookups. */
bool Is1D(uint32_t k) {
    return k == slvTYPE_SAMPLER1D || k == slvTYPE_ISAMPLER1D || k == slvTYPE_USAMPLER1D;
}
bool Is1DArray(uint32_t k) {
    return k == slvTYPE_SAMPLER1DARRAY || k == slvTYPE_ISAMPLER1DARRAY ||
           k == slvTYPE_USAMPLER1DARRAY;
}
// Only the non-shadow rectangle kinds are listed. Code that also has to cover the shadow form
// tests slvTYPE_SAMPLER2DRECTSHADOW separately, as Gradients and OffsetCoordinate do.
bool IsRect(uint32_t k) {
    return k == slvTYPE_SAMPLER2DRECT || k == slvTYPE_ISAMPLER2DRECT || k == slvTYPE_USAMPLER2DRECT;
}
bool Is3D(uint32_t k) {
    return k == slvTYPE_SAMPLER3D || k == slvTYPE_ISAMPLER3D || k == slvTYPE_USAMPLER3D;
}
bool Is2D(uint32_t k) {
    return k == slvTYPE_SAMPLER2D || k == slvTYPE_ISAMPLER2D || k == slvTYPE_USAMPLER2D;
}
bool Is2DArray(uint32_t k) {
    return k == slvTYPE_SAMPLER2DARRAY || k == slvTYPE_ISAMPLER2DARRAY ||
           k == slvTYPE_USAMPLER2DARRAY;
}
// Cube arrays count as cubes here, so texture() and textureLod() pass their four-component
// coordinate to the load unchanged. LodFromGradients names the plain cube kinds itself and does
// not use this test.
bool IsCube(uint32_t k) {
    return k == slvTYPE_SAMPLERCUBE || k == slvTYPE_ISAMPLERCUBE || k == slvTYPE_USAMPLERCUBE ||
           k == slvTYPE_SAMPLERCUBEARRAY || k == slvTYPE_ISAMPLERCUBEARRAY ||
           k == slvTYPE_USAMPLERCUBEARRAY;
}
bool IsBuffer(uint32_t k) {
    return k == slvTYPE_SAMPLERBUFFER || k == slvTYPE_ISAMPLERBUFFER || k == slvTYPE_USAMPLERBUFFER;
}
/* The shadow class (the cube-array shadow sampler is not in it). */
bool IsShadow(uint32_t k) {
    return k == slvTYPE_SAMPLER2DSHADOW || k == slvTYPE_SAMPLERCUBESHADOW ||
           k == slvTYPE_SAMPLER1DSHADOW || k == slvTYPE_SAMPLER1DARRAYSHADOW ||
           k == slvTYPE_SAMPLER2DARRAYSHADOW || k == slvTYPE_SAMPLER2DRECTSHADOW;
}
/* Spatial components of a size: 1 for the 1D kinds, 3 for 3D, else 2. */
uint32_t SizeDimension(uint32_t k) {
    // Array layers are not counted: a 1D array gives 1 and a 2D array gives 2. SizeOfLevel relies
    // on this to decide which components are shifted by the level.
    if (Is1D(k) || Is1DArray(k) || k == slvTYPE_SAMPLER1DSHADOW ||
        k == slvTYPE_SAMPLER1DARRAYSHADOW)
        return 1;
    return Is3D(k) ? 3 : 2;
}

uint32_t Count(uint32_t type) {
    return qxGetDataTypeComponentCount(type);
}
// Changes only the element type and keeps the shape, so a three-component integer vector becomes a
// three-component float vector. IntOf is the reverse and is used to ask for a size as wide as a
// given coordinate.
uint32_t FloatOf(uint32_t type) {
    return qxChangeElementDataType(type, qxSHADER_FLOAT_X1);
}
uint32_t IntOf(uint32_t type) {
    return qxChangeElementDataType(type, qxSHADER_INTEGER_X1);
}
// Looks at the component type, so it answers for scalars and vectors alike. Signed and unsigned
// integers both count.
bool IsIntegerFamily(uint32_t type) {
    const uint32_t s = qxGetComponentDataType(type);
    return s == qxSHADER_INTEGER_X1 || s == qxSHADER_UINT_X1;
}

// Returns components first to first + n - 1 as an operand of their own, so Slice(P, 2, 1) is the
// third component. The caller must keep the range inside the vector.
slsROPERAND Slice(const slsROPERAND &x, uint32_t first, uint32_t n) {
    slsROPERAND out;
    slGetVectorROperandSlice(&x, (uint8_t)first, (uint8_t)n, &out);
    return out;
}

// The signed value is stored by its bit pattern, with medium precision unless the caller asks for
// another.
slsROPERAND IntConstant(int32_t v, uint32_t precision = kMediump) {
    return ConstantBits(qxSHADER_INTEGER_X1, precision, (uint32_t)v);
}

/* The arguments of one lookup as the generators pass them on: the first
 * source operand of each argument and the coordinate's texel-unit flag. */
struct Args {
    // Six entries match the upper argument limit that Prepare enforces before it fills the array.
    // Slot 0 is the sampler and slot 1 the coordinate; the meaning of the others depends on the
    // function family.
    slsROPERAND v[6] = {};
    uint32_t n = 0;
    // When true, the coordinate is in texels. Direct then picks the texel-unit load for the load
    // kinds that look at this flag.
    bool texel = false;
};

/* One lookup: the call's emitter, the sampler's kind and name. */
struct Lookup {
    // Held by reference, so the emitter must outlive the lookup. Generate keeps both for the
    // length of one call.
    Emit &e;
    uint32_t kind = 0;
    slsNAME *name = nullptr;         /* the sampler variable, or NULL */
    std::vector<sloIR_BASE *> nodes; /* the argument expressions */

    explicit Lookup(Emit &emit) : e(emit) {}
    sloCOMPILER *C() const { return e.Compiler(); }

    /* A uniform sampler has companion uniforms; a sampler parameter or a
     * struct's sampler field reads its size and LOD range from the texture
     * unit. */
    bool HasCompanions() const { return name && name->type == slvNAME_VARIABLE; }

    // Converts x in place to the given type, emitting conversion code where it is needed. After an
    // earlier failure it does nothing, and its own failure is recorded in the emitter, so callers
    // can chain several steps and test the status once at the end.
    void ChangeFamily(uint32_t type, slsROPERAND *x) {
        if (e.ok()) {
            const int32_t s =
                slsROPERAND_ChangeDataTypeFamily(C(), e.Line(), e.String(), 0, type, x);
            if (s < 0)
                e.Fail(s);
        }
    }

    /* A side uniform read whole; uniform is its slSymbolRef. */
    slsROPERAND Uniform(uint32_t uniform, uint32_t type) {
        // Builds a register operand by hand for a uniform that has no expression node in the
        // shader. Clearing it first leaves the index fields at zero, so the uniform is read
        // without indexing. The type must be set on the operand and on its register alike.
        slsROPERAND r;
        std::memset(&r, 0, sizeof r);
        r.dataType = type;
        r.isReg = 1;
        r.u.reg.dataType = type;
        r.u.reg.precision = kMediump;
        r.u.reg.qualifier = slvSTORAGE_UNIFORM;
        r.u.reg.ownerRef = uniform;
        r.u.reg.componentSelection = slGetDefaultComponentSelection(type);
        return r;
    }

    /* The LOD range (x, y) and implicit-level switch (z), float3. */
    slsROPERAND LodMinMax(const slsROPERAND &S) {
        // Without companion uniforms the range is fetched by an instruction into a new temporary
        // at each call. With them the uniform is allocated on first use and found again in the
        // name's lodMinMax by later lookups.
        if (!HasCompanions()) {
            const slsIOPERAND t = e.Temp(qxSHADER_FLOAT_X3, kMediump);
            e.Op1(kOpGetSamplerLmm, t, S);
            return Read(t);
        }
        if (!name->u.variableInfo.lodMinMax && e.ok()) {
            const int32_t s = slAllocSamplerLodMinMax(C(), name);
            if (s < 0)
                e.Fail(s);
        }
        return Uniform(name->u.variableInfo.lodMinMax, qxSHADER_FLOAT_X3);
    }

    /* The base level's size read as type (an integer vector). */
    slsROPERAND BaseSize(const slsROPERAND &S, uint32_t type) {
        if (!HasCompanions()) {
            const slsIOPERAND t = e.Temp(qxSHADER_INTEGER_X4, kMediump);
            e.Op1(kOpGetSamplerLbs, t, S);
            // The instruction delivers four integers, and the slice cuts them to the width the
            // caller asked for. The uniform path below gets the same effect by reading the uniform
            // as the requested type.
            return Slice(Read(t), 0, Count(type));
        }
        // The uniform belongs to the sampler variable, so it is created once and shared by the
        // lookups on that sampler. If the allocation fails, the emitter is marked as failed.
        if (!name->u.variableInfo.levelBaseSize && e.ok()) {
            const int32_t s = slAllocSamplerLevelBaseSize(C(), name);
            if (s < 0)
                e.Fail(s);
        }
        return Uniform(name->u.variableInfo.levelBaseSize, type);
    }

    /* out = max(base >> lod, 1) over the spatial components; the layer
     * count of arrays is copied unshifted. */
    void SizeOfLevel(const slsROPERAND &S, const slsROPERAND &lod, const slsIOPERAND &out) {
        // c is the width of the wanted size and n the number of components that shrink with the
        // level. c exceeds n for arrays, where the extra component is the layer count.
        const uint32_t c = Count(out.dataType), n = SizeDimension(kind);
        const slsROPERAND base = BaseSize(S, out.dataType);
        slsLOPERAND l;
        slsLOPERAND_InitializeUsingIOperand(&l, &out);
        if (c <= n) {
            e.Op2(kOpRShift, out, base, lod);
        } else {
            // For a 2D array of base size (256, 64, 6) at level 3, the first two components become
            // (32, 8), and the 6 is written to the tail unchanged. Shifting all three would
            // wrongly reduce the layer count as well.
            const slsIOPERAND shifted =
                e.Temp(qxConvScalarToVectorDataType(qxSHADER_INTEGER_X1, n), kMediump);
            e.Op2(kOpRShift, shifted, Slice(base, 0, n), lod);
            slsLOPERAND head, tail;
            slGetVectorLOperandSlice(&l, 0, (uint8_t)n, &head);
            slGetVectorLOperandSlice(&l, (uint8_t)n, (uint8_t)(c - n), &tail);
            e.Assign(head, Read(shifted));
            e.Assign(tail, Slice(base, n, c - n));
        }
        // A small side shifts to zero on high levels: 64 >> 7 is 0, while a texture level is at
        // least one texel wide. The lower limit also keeps later divisions by this size away from
        // zero.
        e.Op2(kOpMax, out, Read(out), IntConstant(1));
    }

    /* lod = clamp(lod, min, max) as integers, in place. */
    void ClampIntLod(const slsROPERAND &S, slsROPERAND *lod) {
        // The range is stored as floats, so both limits are converted to integers before the
        // comparison. The caller's operand is then redirected to the new temporary; the register
        // it named before is not written.
        slsROPERAND range = LodMinMax(S);
        slsROPERAND lo = Slice(range, 0, 1), hi = Slice(range, 1, 1);
        ChangeFamily(qxSHADER_INTEGER_X1, &lo);
        ChangeFamily(qxSHADER_INTEGER_X1, &hi);
        const slsIOPERAND t = e.Temp(qxSHADER_INTEGER_X1, Precision(*lod));
        // The lower limit is applied first and the upper one second, so the upper limit wins if
        // the two should cross.
        e.Op2(kOpMax, t, *lod, lo);
        e.Op2(kOpMin, t, Read(t), hi);
        *lod = Read(t);
    }

    /* The rounded, non-negative layer of component `which` of P. */
    slsROPERAND Layer(const slsROPERAND &P, uint32_t which) {
        // Works on one component and returns it as a scalar; P is not changed. WithLayer and As2D
        // put the value back into a coordinate.
        const slsROPERAND layer = Slice(P, which, 1);
        const uint32_t type = layer.dataType;
        const slsIOPERAND t = e.Temp(type, Precision(P));
        // An integer layer needs no rounding, only the lower limit. The float path computes
        // max(floor(layer + 0.5), 0): 1.6 becomes 2, and -0.7 becomes -1 and then 0. No upper
        // limit is applied here.
        if (IsIntegerFamily(type)) {
            e.Op2(kOpMax, t, layer, IntConstant(0, kHighp));
        } else {
            e.Arith(slvOPCODE_ADD, t, layer, Constant(type, kMediump, 0.5f));
            e.Op1(kOpFloor, t, Read(t));
            e.Op2(kOpMax, t, Read(t), Constant(type, kMediump, 0.0f));
        }
        return Read(t);
    }

    /* The 2D form of a 1D coordinate (or of a scalar gradient). */
    slsROPERAND As2D(const slsROPERAND &P) {
        const uint32_t c = Count(P.dataType);
        const uint32_t scalar = qxGetComponentDataType(P.dataType);
        // The added second coordinate is zero in the component type of P, so an integer texel
        // coordinate stays an integer vector and names row 0.
        const slsROPERAND zero = ConstantBits(scalar, Precision(P), 0);
        std::vector<slsROPERAND> parts;
        parts.push_back(Slice(P, 0, 1));
        parts.push_back(zero);
        // From here the component count and the sampler kind decide what follows (s, 0). A lone s
        // yields just (s, 0), which is also how a scalar gradient of an array sampler is widened,
        // since a gradient carries no layer.
        const bool array = Is1DArray(kind) || kind == slvTYPE_SAMPLER1DARRAYSHADOW;
        if (c == 1) {
        } else if (array) {
            // The layer moves from the second component to the third, where a 2D array expects it,
            // and is rounded on the way. (s, 1.6) becomes (s, 0, 2), and a third component is kept
            // behind it as the reference.
            parts.push_back(Layer(P, 1));
            if (c >= 3)
                parts.push_back(Slice(P, 2, 1)); /* the reference */
        } else if (c == 2) {
            parts.push_back(Slice(P, 1, 1)); /* q */
        } else {
            // With three or more components the second one is dropped and the others keep their
            // places: (s, unused, ref, q) becomes (s, 0, ref, q).
            for (uint32_t i = 2; i < c; ++i)
                parts.push_back(Slice(P, i, 1));
        }
        // The parts are copied one component at a time into a new vector whose width is the number
        // of parts. P itself stays as it was for callers that still need it.
        const slsIOPERAND out =
            e.Temp(qxConvScalarToVectorDataType(scalar, (uint32_t)parts.size()), Precision(P));
        slsLOPERAND l;
        slsLOPERAND_InitializeUsingIOperand(&l, &out);
        for (uint32_t i = 0; i < parts.size(); ++i) {
            slsLOPERAND part;
            slGetVectorLOperandSlice(&l, (uint8_t)i, 1, &part);
            e.Assign(part, parts[i]);
        }
        return Read(out);
    }

    /* P with component `which` replaced by its rounded layer. */
    slsROPERAND WithLayer(const slsROPERAND &P, uint32_t which) {
        // The layer is computed first, then P is copied whole and one component of the copy is
        // overwritten. The other components, such as a depth reference behind the layer, pass
        // through unchanged.
        const slsROPERAND layer = Layer(P, which);
        const slsIOPERAND out = e.Temp(P.dataType, Precision(P));
        e.Assign(out, P);
        slsLOPERAND l, part;
        slsLOPERAND_InitializeUsingIOperand(&l, &out);
        slGetVectorLOperandSlice(&l, (uint8_t)which, 1, &part);
        e.Assign(part, layer);
        return Read(out);
    }

    /* The first m components of P divided by the texture size (m spatial
     * components; the rest kept). */
    slsROPERAND NormaliseRect(const slsROPERAND &S, const slsROPERAND &P, uint32_t m) {
        // The coordinate is converted to float for the division, while P keeps its original type,
        // which is tested further down to choose the texel-centre case.
        slsROPERAND coord = P;
        ChangeFamily(FloatOf(P.dataType), &coord);
        const uint32_t c = Count(coord.dataType);
        const uint32_t sizeType = qxConvScalarToVectorDataType(qxSHADER_INTEGER_X1, m);
        const slsIOPERAND size = e.Temp(sizeType, kMediump);
        // The lower limit of 1 keeps the divisor from being zero when the reported size is zero.
        e.Op2(kOpMax, size, BaseSize(S, sizeType), IntConstant(1));
        slsROPERAND fsize = Read(size);
        ChangeFamily(FloatOf(sizeType), &fsize);
        const slsIOPERAND out = e.Temp(coord.dataType, Precision(P));
        // Components beyond m, such as a projective divisor or a depth reference, are copied
        // before the head is overwritten. When P has just m components the copy is skipped, since
        // the head then covers the whole vector.
        if (c > m)
            e.Assign(out, coord);
        slsLOPERAND l, head;
        slsLOPERAND_InitializeUsingIOperand(&l, &out);
        slGetVectorLOperandSlice(&l, 0, (uint8_t)m, &head);
        const slsIOPERAND q = e.Temp(FloatOf(sizeType), Precision(P));
        if (IsIntegerFamily(P.dataType)) {
            /* Integer coordinates name texels: their centres, so that the
             * division cannot fall just short of the texel. */
            e.Arith(slvOPCODE_ADD, q, Slice(coord, 0, m), Scalar(0.5f));
            // For integer x = 3 in a rectangle 8 texels wide this gives (3 + 0.5) / 8 = 0.4375,
            // the middle of the texel. Float coordinates take the other branch and are divided
            // without the half.
            e.Arith(slvOPCODE_DIV, q, Read(q), fsize);
        } else {
            e.Arith(slvOPCODE_DIV, q, Slice(coord, 0, m), fsize);
        }
        e.Assign(head, Read(q));
        return Read(out);
    }

    /* Rectangle coordinates: texel units where the hardware takes them
     * (integer coordinates only, unless allCoords), else normalised. */
    void RectCoordinate(const slsROPERAND &S, Args *a, bool allCoords) {
        // With hardware support the coordinate is left alone and only the flag is set, so the
        // later choice of load must take the flag into account. allCoords extends this to float
        // coordinates.
        if (HwRect() && (allCoords || IsIntegerFamily(a->v[1].dataType))) {
            a->texel = true;
            return;
        }
        a->v[1] = NormaliseRect(S, a->v[1], 2);
    }

    // Reads bits of the raw capability bytes: either of two conditions on byte 5 is enough.
    // Missing capabilities count as no support, which selects normalised coordinates.
    static bool HwRect() {
        const uint8_t *caps = reinterpret_cast<const uint8_t *>(qxGetHWCaps());
        return caps && ((caps[5] & 0x10) || (caps[5] & 0x60) == 0x60);
    }
    // Missing capabilities count as no support, and Gradients then computes a level of detail
    // itself.
    static bool NativeGradients() {
        const uint8_t *caps = reinterpret_cast<const uint8_t *>(qxGetHWCaps());
        return caps && (caps[0] & 0x04);
    }
};

// The coordinate step of a direct lookup. RectA lets only integer coordinates stay in texel units,
// while RectB lets float ones do so too; both fall back to normalising when the hardware cannot
// take texels.
enum class Coord { Same, As2D, LayerZ, RectA, RectB };
// BiasIf3 emits the bias only when the lookup has exactly three arguments, so the count in Args
// must be right. Lod always reads the third argument.
enum class Mod { None, BiasIf3, Lod };
// FlagAware chooses between the normal and the texel-unit load by the flag in Args. Plain ignores
// the flag unless the coordinate step was RectA.
enum class Load { Plain, FlagAware, Proj, Pcf, PcfProj };

/* One direct lookup: the coordinate step, the modifier, the load. */
int32_t Direct(Lookup &k, Args a, Coord coord, Mod mod, Load load) {
    // Args is taken by value, so the coordinate can be rewritten here without changing the
    // caller's copy. The coordinate code is emitted before the modifier, so that it does not come
    // between the modifier and the load that belongs to it.
    Emit &e = k.e;
    const slsROPERAND S = a.v[0];
    switch (coord) {
    case Coord::Same:
        break;
    case Coord::As2D:
        a.v[1] = k.As2D(a.v[1]);
        break;
    case Coord::LayerZ:
        a.v[1] = k.WithLayer(a.v[1], 2);
        break;
    case Coord::RectA:
        k.RectCoordinate(S, &a, false);
        break;
    case Coord::RectB:
        k.RectCoordinate(S, &a, true);
        break;
    }
    if (mod == Mod::BiasIf3 && a.n == 3)
        e.Op2(kOpTexBias, e.Result(), S, a.v[2]);
    else if (mod == Mod::Lod)
        e.Op2(kOpTexLod, e.Result(), S, a.v[2]);
    uint32_t op = kOpTexLoad;
    switch (load) {
    case Load::Plain:
        break;
    case Load::FlagAware:
        op = a.texel ? kOpTexLoadU : kOpTexLoad;
        break;
    case Load::Proj:
        op = kOpTexLoadProj;
        break;
    case Load::Pcf:
        op = kOpTexLoadPcf;
        break;
    case Load::PcfProj:
        op = kOpTexLoadPcfProj;
        break;
    }
    // RectA is used with a plain load, so the texel-unit opcode has to be forced here once the
    // coordinate was left in texels. Loading it as a normalised coordinate would address the wrong
    // place.
    if (coord == Coord::RectA && a.texel)
        op = kOpTexLoadU;
    // The load comes last and writes the same result as the modifier before it. The status covers
    // the earlier steps too, because failures are collected in the emitter.
    e.Op2(op, e.Result(), S, a.v[1]);
    return e.Status();
}

/* texture(): dispatch by sampler kind; -1 (nothing emitted) for a kind
 * without a lookup. */
int32_t Texture(Lookup &k, const Args &a) {
    // Each kind maps to one combination of coordinate step, modifier and load. The tests are on
    // separate kinds, so their order does not matter. CubeArrayShadow handles the cube-array
    // shadow kind, which would fall through to -1 here.
    const uint32_t t = k.kind;
    if (Is2D(t) || t == slvTYPE_SAMPLEREXTERNALOES || IsCube(t))
        return Direct(k, a, Coord::Same, Mod::BiasIf3, Load::Plain);
    if (IsRect(t))
        return Direct(k, a, Coord::RectA, Mod::BiasIf3, Load::Plain);
    if (Is3D(t))
        return Direct(k, a, Coord::Same, Mod::BiasIf3, Load::Plain);
    if (Is1D(t) || Is1DArray(t))
        return Direct(k, a, Coord::As2D, Mod::BiasIf3, Load::FlagAware);
    if (Is2DArray(t))
        return Direct(k, a, Coord::LayerZ, Mod::BiasIf3, Load::Plain);
    if (t == slvTYPE_SAMPLER1DSHADOW || t == slvTYPE_SAMPLER1DARRAYSHADOW)
        return Direct(k, a, Coord::As2D, Mod::BiasIf3, Load::Pcf);
    // No bias is taken for this kind: all four components of the coordinate are in use, with the
    // layer in the third and the reference in the fourth.
    if (t == slvTYPE_SAMPLER2DARRAYSHADOW)
        return Direct(k, a, Coord::LayerZ, Mod::None, Load::Pcf);
    if (t == slvTYPE_SAMPLER2DRECTSHADOW)
        return Direct(k, a, Coord::RectB, Mod::BiasIf3, Load::Pcf);
    if (t == slvTYPE_SAMPLER2DSHADOW || t == slvTYPE_SAMPLERCUBESHADOW)
        return Direct(k, a, Coord::Same, Mod::BiasIf3, Load::Pcf);
    return -1;
}

// Same scheme as Texture, but the third argument is always the level, so callers must have filled
// slot 2. FlagAware matters for texel fetches, which come through here with integer coordinates
// and the texel flag set.
int32_t TextureLod(Lookup &k, const Args &a) {
    const uint32_t t = k.kind;
    if (Is2D(t) || Is3D(t) || IsCube(t))
        return Direct(k, a, Coord::Same, Mod::Lod, Load::FlagAware);
    if (Is1D(t) || Is1DArray(t))
        return Direct(k, a, Coord::As2D, Mod::Lod, Load::FlagAware);
    if (Is2DArray(t))
        return Direct(k, a, Coord::LayerZ, Mod::Lod, Load::FlagAware);
    if (t == slvTYPE_SAMPLER1DSHADOW || t == slvTYPE_SAMPLER1DARRAYSHADOW)
        return Direct(k, a, Coord::As2D, Mod::Lod, Load::Pcf);
    if (t == slvTYPE_SAMPLER2DSHADOW)
        return Direct(k, a, Coord::Same, Mod::Lod, Load::Pcf);
    return -1;
}

// The divisor stays in the coordinate and the projective load divides by it, so the coordinate
// step must keep the last component in place. As2D turns (s, q) into (s, 0, q) for that reason.
int32_t TextureProj(Lookup &k, const Args &a) {
    const uint32_t t = k.kind;
    if (Is2D(t) || t == slvTYPE_SAMPLEREXTERNALOES || Is3D(t))
        return Direct(k, a, Coord::Same, Mod::BiasIf3, Load::Proj);
    if (Is1D(t))
        return Direct(k, a, Coord::As2D, Mod::BiasIf3, Load::Proj);
    if (IsRect(t))
        return Direct(k, a, Coord::RectB, Mod::None, Load::Proj);
    if (t == slvTYPE_SAMPLER1DSHADOW)
        return Direct(k, a, Coord::As2D, Mod::BiasIf3, Load::PcfProj);
    if (t == slvTYPE_SAMPLER2DSHADOW)
        return Direct(k, a, Coord::Same, Mod::BiasIf3, Load::PcfProj);
    if (t == slvTYPE_SAMPLER2DRECTSHADOW)
        return Direct(k, a, Coord::RectB, Mod::BiasIf3, Load::PcfProj);
    return -1;
}

// Array, cube and rectangle kinds end at -1 here. The remaining kinds combine an explicit level
// with a projective load.
int32_t TextureProjLod(Lookup &k, const Args &a) {
    const uint32_t t = k.kind;
    if (Is2D(t) || Is3D(t))
        return Direct(k, a, Coord::Same, Mod::Lod, Load::Proj);
    if (Is1D(t))
        return Direct(k, a, Coord::As2D, Mod::Lod, Load::Proj);
    if (t == slvTYPE_SAMPLER1DSHADOW)
        return Direct(k, a, Coord::As2D, Mod::Lod, Load::PcfProj);
    if (t == slvTYPE_SAMPLER2DSHADOW)
        return Direct(k, a, Coord::Same, Mod::Lod, Load::PcfProj);
    return -1;
}

/* The level from explicit gradients: log2 of the largest texel-space
 * derivative component (cube faces: scaled by the major axis). */
slsROPERAND LodFromGradients(Lookup &k, const Args &a, bool clampToRange, bool third) {
    Emit &e = k.e;
    // With dx = (1/64, 0), dy = (0, 0) and a base size of 256 x 256, the largest texel-space step
    // is 4 and the level is log2(4) = 2.
    const slsROPERAND &S = a.v[0], &P = a.v[1], &dx = a.v[2], &dy = a.v[3];
    const uint32_t c = Count(dx.dataType);
    const uint32_t ftype = FloatOf(dx.dataType);
    // The size is read as wide as the gradients and not as wide as the coordinate. For a 2D array
    // this leaves out the layer count, which must not scale a derivative.
    slsROPERAND size = k.BaseSize(S, IntOf(dx.dataType));
    k.ChangeFamily(ftype, &size);
    const slsIOPERAND tx = e.Temp(ftype, kHighp), ty = e.Temp(ftype, kHighp);
    e.Arith(slvOPCODE_MUL, tx, dx, size);
    e.Arith(slvOPCODE_MUL, ty, dy, size);
    e.Op1(kOpAbs, tx, Read(tx));
    e.Op1(kOpAbs, ty, Read(ty));
    const slsIOPERAND m = e.Temp(ftype, kHighp);
    e.Op2(kOpMax, m, Read(tx), Read(ty));
    // A cube coordinate is a direction. Its largest absolute component is the one the face
    // projection divides by, and a face runs from -1 to 1, which is two units for one texture
    // width; hence the factor 0.5 and the division by ma.
    if (k.kind == slvTYPE_SAMPLERCUBE || k.kind == slvTYPE_SAMPLERCUBESHADOW) {
        const slsIOPERAND ma = e.Temp(qxSHADER_FLOAT_X1, kHighp);
        e.Op1(kOpAbs, ma, Slice(P, 0, 1));
        for (uint32_t i = 1; i < 3; ++i) {
            const slsIOPERAND t = e.Temp(qxSHADER_FLOAT_X1, kHighp);
            e.Op1(kOpAbs, t, Slice(P, i, 1));
            e.Op2(kOpMax, ma, Read(ma), Read(t));
        }
        e.Arith(slvOPCODE_MUL, m, Read(m), Scalar(0.5f));
        e.Arith(slvOPCODE_DIV, m, Read(m), Read(ma));
    }
    const slsIOPERAND M = e.Temp(qxSHADER_FLOAT_X1, kHighp);
    // m still holds one value per axis, and the level needs the largest of them. A scalar gradient
    // has nothing to compare.
    if (c == 1)
        e.Assign(M, Read(m));
    else
        e.Op2(kOpMax, M, Slice(Read(m), 0, 1), Slice(Read(m), 1, 1));
    // The caller decides whether the third axis takes part, and the count is tested again here so
    // that a two-component gradient is not sliced beyond its end.
    if (third && c > 2)
        e.Op2(kOpMax, M, Read(M), Slice(Read(m), 2, 1));
    const slsIOPERAND lod = e.Temp(qxSHADER_FLOAT_X1, kMediump);
    e.Op1(kOpLog2, lod, Read(M));
    // Gradients passes false and leaves the level as computed. The offset path passes true.
    if (clampToRange) {
        const slsROPERAND range = k.LodMinMax(S);
        e.Op2(kOpMax, lod, Read(lod), Slice(range, 0, 1));
        e.Op2(kOpMin, lod, Read(lod), Slice(range, 1, 1));
    }
    return Read(lod);
}

/* The implicit level from texel-space derivatives, quantised to 1/32
 * before rounding to an integer level, biased and clamped to the range. */
slsROPERAND LodFromDerivatives(Lookup &k, const slsROPERAND &S, const slsROPERAND &dx,
                               const slsROPERAND &dy, const slsROPERAND *bias) {
    Emit &e = k.e;
    const slsIOPERAND a = e.Temp(qxSHADER_FLOAT_X1, kHighp), b = e.Temp(qxSHADER_FLOAT_X1, kHighp);
    // The squared lengths are compared, so no square root is needed. Halving the logarithm makes
    // up for it: 0.5 * log2(len * len) equals log2(len).
    e.Op2(slvOPCODE_DOT, a, dx, dx);
    e.Op2(slvOPCODE_DOT, b, dy, dy);
    const slsIOPERAND l = e.Temp(qxSHADER_FLOAT_X1, kHighp);
    e.Op2(kOpMax, l, Read(a), Read(b));
    e.Op1(kOpLog2, l, Read(l));
    e.Arith(slvOPCODE_MUL, l, Read(l), Scalar(0.5f));
    /* 1.5 * 2^18 added puts round(32 l) in the low 16 mantissa bits. */
    e.Arith(slvOPCODE_ADD, l, Read(l), Scalar(393216.0f));
    // The float register is relabelled as unsigned without a conversion, so the following steps
    // see its bit pattern. Both type fields must change together.
    slsROPERAND bits = Read(l);
    bits.dataType = qxSHADER_UINT_X1;
    bits.u.reg.dataType = qxSHADER_UINT_X1;
    const slsIOPERAND f = e.Temp(qxSHADER_UINT_X1, kHighp), g = e.Temp(qxSHADER_UINT_X1, kHighp),
                      h = e.Temp(qxSHADER_UINT_X1, kHighp), v = e.Temp(qxSHADER_UINT_X1, kHighp);
    // The low 16 bits hold 32 times the level as a signed 16-bit number. A level of 2.5 gives 80,
    // or 0x0050; a level of -1 gives -32, or 0xFFE0.
    e.Op2(kOpAndBitwise, f, bits, ConstantBits(qxSHADER_UINT_X1, kHighp, 0xFFFFu));
    // Bit 15 is the sign of that number. g is nonzero when it is set, and h is the value with its
    // upper half filled with ones, so the selection below picks h for negative values and f for
    // the rest. 0xFFE0 becomes 0xFFFFFFE0, which is -32.
    e.Op2(kOpAndBitwise, g, Read(f), ConstantBits(qxSHADER_UINT_X1, kHighp, 0x8000u));
    e.Op2(kOpOrBitwise, h, Read(f), ConstantBits(qxSHADER_UINT_X1, kHighp, 0xFFFF0000u));
    // g is read as a boolean through a change of type alone, so a nonzero value serves as true in
    // the selection.
    slsROPERAND cond = Read(g);
    cond.dataType = qxSHADER_BOOLEAN_X1;
    cond.u.reg.dataType = qxSHADER_BOOLEAN_X1;
    if (e.ok()) {
        const slsROPERAND hv = Read(h), fv = Read(f);
        const int32_t s = slGenSelectExprCode(k.C(), e.Line(), e.String(), &v, &cond, &hv, &fv);
        if (s < 0)
            e.Fail(s);
    }
    slsROPERAND signedValue = Read(v);
    signedValue.dataType = qxSHADER_INTEGER_X1;
    signedValue.u.reg.dataType = qxSHADER_INTEGER_X1;
    const slsIOPERAND w = e.Temp(qxSHADER_FLOAT_X1, kHighp);
    e.Op1(slvOPCODE_INT_TO_FLOAT, w, signedValue);
    // Dividing by 32 undoes the scaling, and adding 0.5 before the floor rounds to the nearest
    // level: 80 / 32 = 2.5 gives 3, and -32 / 32 = -1 gives -1.
    e.Arith(slvOPCODE_DIV, w, Read(w), Scalar(32.0f));
    e.Arith(slvOPCODE_ADD, w, Read(w), Scalar(0.5f));
    e.Op1(kOpFloor, w, Read(w));
    // The bias is held between -16 and 6 before it is added. It is added after the rounding, so a
    // fractional bias leaves a fractional level, which the range clamp below does not round.
    if (bias) {
        const slsIOPERAND cb = e.Temp(qxSHADER_FLOAT_X1, kHighp);
        e.Op2(kOpMax, cb, *bias, Scalar(-16.0f));
        e.Op2(kOpMin, cb, Read(cb), Scalar(6.0f));
        e.Arith(slvOPCODE_ADD, w, Read(w), Read(cb));
    }
    const slsROPERAND range = k.LodMinMax(S);
    e.Op2(kOpMax, w, Read(w), Slice(range, 0, 1));
    e.Op2(kOpMin, w, Read(w), Slice(range, 1, 1));
    return Read(w);
}

/* The coordinate moved by `offset` texels of the chosen level. A given lod
 * is clamped and rounded in place (the lookup uses that level). */
slsROPERAND OffsetCoordinate(Lookup &k, const slsROPERAND &S, const slsROPERAND &P,
                             const slsROPERAND *bias, slsROPERAND *lod, const slsROPERAND &offset) {
    Emit &e = k.e;
    slsROPERAND level;
    // Three sources of the level: a given one, level 0 outside fragment shaders, where no
    // derivatives are taken, and one estimated from derivatives. The level matters because one
    // texel is a different fraction of the texture on each level.
    if (lod) {
        const slsROPERAND range = k.LodMinMax(S);
        const slsIOPERAND t = e.Temp(qxSHADER_FLOAT_X1, Precision(*lod));
        e.Op2(kOpMax, t, *lod, Slice(range, 0, 1));
        e.Op2(kOpMin, t, Read(t), Slice(range, 1, 1));
        const slsIOPERAND r = e.Temp(qxSHADER_FLOAT_X1, Precision(*lod));
        // A level of 1.4 becomes floor(1.9) = 1. The rounded value is written back through lod, so
        // that a lookup using it samples the same level whose size was used for the offset.
        e.Arith(slvOPCODE_ADD, r, Read(t), Constant(qxSHADER_FLOAT_X1, kMediump, 0.5f));
        e.Op1(kOpFloor, r, Read(r));
        *lod = Read(r);
        level = *lod;
        k.ChangeFamily(qxSHADER_INTEGER_X1, &level);
    } else if (k.C()->shaderType != slmSHADER_FRAGMENT) {
        level = IntConstant(0);
    } else {
        // The level is assigned in both branches. The third component of the range decides at run
        // time: nonzero estimates a level from derivatives, zero means level 0.
        const slsIOPERAND lv = e.Temp(qxSHADER_INTEGER_X1, kMediump);
        const slsROPERAND range = k.LodMinMax(S);
        e.Select(
            slvCONDITION_NOT_EQUAL, Slice(range, 2, 1), Scalar(0.0f),
            [&] {
                const uint32_t ftype = FloatOf(P.dataType);
                const slsIOPERAND dx = e.Temp(ftype, kHighp), dy = e.Temp(ftype, kHighp);
                e.Op1(kOpDFdx, dx, P);
                e.Op1(kOpDFdy, dy, P);
                slsROPERAND size = k.BaseSize(S, IntOf(P.dataType));
                k.ChangeFamily(ftype, &size);
                // The derivatives are scaled by the base size because LodFromDerivatives expects
                // them in texels.
                e.Arith(slvOPCODE_MUL, dx, Read(dx), size);
                e.Arith(slvOPCODE_MUL, dy, Read(dy), size);
                slsROPERAND l = LodFromDerivatives(k, S, Read(dx), Read(dy), bias);
                k.ChangeFamily(qxSHADER_INTEGER_X1, &l);
                e.Assign(lv, l);
            },
            [&] { e.Assign(lv, IntConstant(0)); });
        level = Read(lv);
    }
    // The width of the offset sets how many leading components are moved. Layers, references and
    // other trailing components of P are left alone.
    const uint32_t n = Count(offset.dataType);
    slsROPERAND foffset = offset;
    k.ChangeFamily(FloatOf(offset.dataType), &foffset);
    const slsIOPERAND t = e.Temp(FloatOf(offset.dataType), Precision(P));
    if (IsRect(k.kind) || k.kind == slvTYPE_SAMPLER2DRECTSHADOW) {
        /* Rectangle coordinates are in texels already: the offset is
         * added as it is (divided by the size it would move a fraction of
         * a texel). */
        e.Assign(t, foffset);
    } else {
        const slsIOPERAND size = e.Temp(IntOf(P.dataType), Precision(P));
        k.SizeOfLevel(S, level, size);
        slsROPERAND fsize = Read(size);
        k.ChangeFamily(FloatOf(P.dataType), &fsize);
        // An offset of 1 on level 2 of a texture 256 wide is divided by 64, not by 256, so it
        // moves the coordinate by exactly one texel of that level.
        e.Arith(slvOPCODE_DIV, t, foffset, Slice(fsize, 0, n));
    }
    e.Arith(slvOPCODE_ADD, t, Slice(P, 0, n), Read(t));
    const slsIOPERAND out = e.Temp(P.dataType, Precision(P));
    // P is copied whole first and its head overwritten afterwards, which carries the trailing
    // components over to the new coordinate.
    e.Assign(out, P);
    slsLOPERAND l, head;
    slsLOPERAND_InitializeUsingIOperand(&l, &out);
    slGetVectorLOperandSlice(&l, 0, (uint8_t)n, &head);
    e.Assign(head, Read(t));
    return Read(out);
}

int32_t Gradients(Lookup &k, Args a, bool proj) {
    Emit &e = k.e;
    const bool shadow = IsShadow(k.kind);
    const slsROPERAND S = a.v[0];
    if (!proj) {
        // The scalar gradients are widened together with the coordinate, so that all three have
        // the form of a 2D texture. The added gradient component is zero and contributes nothing
        // to the level.
        if (Is1D(k.kind) || Is1DArray(k.kind) || k.kind == slvTYPE_SAMPLER1DSHADOW ||
            k.kind == slvTYPE_SAMPLER1DARRAYSHADOW) {
            a.v[1] = k.As2D(a.v[1]);
            a.v[2] = k.As2D(a.v[2]);
            a.v[3] = k.As2D(a.v[3]);
        }
        // Float coordinates may stay in texel units only for the shadow form. The other rectangles
        // are normalised unless their coordinate is an integer one.
        if (IsRect(k.kind) || k.kind == slvTYPE_SAMPLER2DRECTSHADOW)
            k.RectCoordinate(S, &a, shadow);
        if (Is2DArray(k.kind) || k.kind == slvTYPE_SAMPLER2DARRAYSHADOW)
            a.v[1] = k.WithLayer(a.v[1], 2);
    }
    if (Lookup::NativeGradients()) {
        e.Op2(kOpTexGrad, e.Result(), a.v[2], a.v[3]);
    } else {
        // Without native gradients the level is computed and handed over by an explicit-level
        // modifier. The load that follows is the same in both cases.
        const slsROPERAND lod = LodFromGradients(k, a, false, Count(a.v[2].dataType) > 2);
        e.Op2(kOpTexLod, e.Result(), S, lod);
    }
    uint32_t op =
        shadow ? (proj ? kOpTexLoadPcfProj : kOpTexLoadPcf) : (proj ? kOpTexLoadProj : kOpTexLoad);
    // Only the plain load has a texel-unit variant here; the compare and projective loads keep
    // their opcode whatever the flag says.
    if (a.texel && !proj && !shadow)
        op = kOpTexLoadU;
    e.Op2(op, e.Result(), S, a.v[1]);
    return e.Status();
}

/* p = P.xyz... / P's last component, narrowed to the sampler's dimension. */
slsROPERAND Project(Lookup &k, const slsROPERAND &P, bool narrow, bool rectToo) {
    Emit &e = k.e;
    const uint32_t c = Count(P.dataType);
    // m is the number of components left after the divisor is taken off. A 2D sampler called with
    // four components needs just two of the three that remain: (2, 4, 9, 2) becomes (1, 2), and
    // the 9 is dropped. Shadow callers pass narrow as false, since the extra component is their
    // reference.
    uint32_t m = c - 1;
    if (narrow) {
        if (Is1D(k.kind) && m >= 2)
            m = 1;
        else if (m >= 3 && (Is2D(k.kind) || (rectToo && IsRect(k.kind))))
            m = 2;
    }
    const uint32_t type = qxConvScalarToVectorDataType(qxSHADER_FLOAT_X1, m);
    const slsIOPERAND p = e.Temp(type, Precision(P));
    e.Arith(slvOPCODE_DIV, p, Slice(P, 0, m), Slice(P, c - 1, 1));
    return Read(p);
}

int32_t TextureOffset(Lookup &k, Args a) {
    // A fourth argument is the bias. The pointer refers to this function's own copy of the
    // arguments, so it stays valid while a.v[1] is replaced.
    const slsROPERAND *bias = a.n == 4 ? &a.v[3] : nullptr;
    a.v[1] = OffsetCoordinate(k, a.v[0], a.v[1], bias, nullptr, a.v[2]);
    // texture() expects the bias as its third argument, where the offset stood. The arguments are
    // therefore packed again without the offset; leaving it in place would make it be taken for a
    // bias.
    Args b;
    b.v[0] = a.v[0];
    b.v[1] = a.v[1];
    b.n = 2;
    if (bias) {
        b.v[2] = *bias;
        b.n = 3;
    }
    return Texture(k, b);
}

int32_t TextureLodOffset(Lookup &k, Args a) {
    // The level in slot 2 is passed by address and comes back clamped and rounded. TextureLod then
    // reads it from the same slot, and the offset behind it is cut off by n = 3.
    a.v[1] = OffsetCoordinate(k, a.v[0], a.v[1], nullptr, &a.v[2], a.v[3]);
    a.n = 3;
    return TextureLod(k, a);
}

int32_t TextureGradOffset(Lookup &k, Args a) {
    // This level serves only to size the offset. Gradients works from dx and dy again, so the
    // rounding done by OffsetCoordinate does not reach the lookup itself.
    slsROPERAND lod = LodFromGradients(k, a, true, Count(a.v[4].dataType) > 2);
    a.v[1] = OffsetCoordinate(k, a.v[0], a.v[1], nullptr, &lod, a.v[4]);
    a.n = 4;
    return Gradients(k, a, false);
}

/* A texel fetch ends its code and marks the result's type. */
int32_t EndFetch(Lookup &k) {
    Emit &e = k.e;
    // The pending code is emitted first, so that the type mark follows the fetch it belongs to.
    // Both steps are skipped after an earlier failure.
    if (e.ok()) {
        int32_t s = slEmitCurrentCode(k.C());
        if (s >= 0)
            s = slEmitOpCodeResType(k.C(), 1);
        if (s < 0)
            e.Fail(s);
    }
    return e.Status();
}

/* The explicit-level lookup a texel fetch ends in. An external texture
 * is read as the two-dimensional image it is (one level, no textureLod of
 * its own in the language): the level step and the load of a 2D texture. */
int32_t FetchLod(Lookup &k, const Args &b) {
    if (k.kind == slvTYPE_SAMPLEREXTERNALOES)
        return Direct(k, b, Coord::Same, Mod::Lod, Load::FlagAware);
    return TextureLod(k, b);
}

/* texelFetch by sampler class. */
int32_t TexelFetch(Lookup &k, Args a) {
    Emit &e = k.e;
    const slsROPERAND S = a.v[0], P = a.v[1];
    if (IsRect(k.kind)) {
        // Rectangles have no level argument. Setting the count to 2 keeps a possible third
        // argument from being used as a bias. Texture then keeps the integer coordinate in texels
        // or normalises it.
        a.n = 2;
        const int32_t s = Texture(k, a);
        if (s < 0)
            return s;
    } else if (IsBuffer(k.kind)) {
        // Buffers have two layouts. With this option they are read as images with a fixed row
        // length of 16384 texels, otherwise as textures whose width has to be looked up.
        const qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
        if (option && option->imageTexelBuffers) {
            const slsIOPERAND xy = e.Temp(qxSHADER_INTEGER_X2, Precision(P));
            slsLOPERAND l, x, y;
            slsLOPERAND_InitializeUsingIOperand(&l, &xy);
            slGetVectorLOperandSlice(&l, 0, 1, &x);
            slGetVectorLOperandSlice(&l, 1, 1, &y);
            const slsIOPERAND tx = e.Temp(qxSHADER_INTEGER_X1, Precision(P)),
                              ty = e.Temp(qxSHADER_INTEGER_X1, Precision(P));
            // The index is split into column and row: texel 20000 lies at x = 20000 mod 16384 =
            // 3616 and y = 20000 / 16384 = 1.
            e.Op2(slvOPCODE_MOD, tx, P, IntConstant(16384, Precision(P)));
            e.Op2(slvOPCODE_IDIV, ty, P, IntConstant(16384, Precision(P)));
            e.Assign(x, Read(tx));
            e.Assign(y, Read(ty));
            e.Op2(kOpImageLoad, e.Result(), S, Read(xy));
        } else {
            /* The buffer's texels lie in rows of a power-of-two width:
             * texel P is at (P mod width, P / width). A uniform sampler
             * reads width, height, width - 1 and log2(width) from its
             * companion uniform; a sampler parameter or struct field asks
             * its texture unit for the size. */
            slsROPERAND B;
            const slsIOPERAND x = e.Temp(P.dataType, Precision(P)),
                              y = e.Temp(P.dataType, Precision(P));
            if (k.HasCompanions()) {
                // The allocator differs from the one in BaseSize because the third and fourth
                // components are needed as well, for the mask and the shift. Both keep their
                // symbol in levelBaseSize.
                if (!k.name->u.variableInfo.levelBaseSize && e.ok()) {
                    const int32_t s = slAllocSamplerHWLevelBaseSize(k.C(), k.name);
                    if (s < 0)
                        return s;
                }
                B = k.Uniform(k.name->u.variableInfo.levelBaseSize, qxSHADER_INTEGER_X4);
                // With a width of 8192, texel 20000 gives x = 20000 & 8191 = 3616 and y = 20000 >>
                // 13 = 2. Mask and shift replace a modulo and a division, which works only for
                // power-of-two widths.
                e.Op2(kOpAndBitwise, x, P, Slice(B, 2, 1));
                e.Op2(kOpRShift, y, P, Slice(B, 3, 1));
            } else {
                B = k.BaseSize(S, qxSHADER_INTEGER_X2);
                const slsIOPERAND mask = e.Temp(P.dataType, Precision(P));
                e.Arith(slvOPCODE_SUB, mask, Slice(B, 0, 1), IntConstant(1, Precision(P)));
                e.Op2(kOpAndBitwise, x, P, Read(mask));
                e.Op2(slvOPCODE_IDIV, y, P, Slice(B, 0, 1));
            }
            const slsIOPERAND c = e.Temp(qxSHADER_INTEGER_X2, Precision(P));
            slsLOPERAND l, cx, cy;
            slsLOPERAND_InitializeUsingIOperand(&l, &c);
            slGetVectorLOperandSlice(&l, 0, 1, &cx);
            slGetVectorLOperandSlice(&l, 1, 1, &cy);
            e.Assign(cx, Read(x));
            e.Assign(cy, Read(y));
            // With hardware support the integer pair is loaded directly in texel units. Otherwise
            // it is turned into a normalised coordinate by the size in the first two components of
            // B.
            if (Lookup::HwRect()) {
                e.Op2(kOpTexLoadU, e.Result(), S, Read(c));
            } else {
                slsROPERAND fc = Read(c), div = Slice(B, 0, 2);
                k.ChangeFamily(qxSHADER_FLOAT_X2, &fc);
                k.ChangeFamily(qxSHADER_FLOAT_X2, &div);
                /* The texel's centre: exact for any width. */
                const slsIOPERAND q = e.Temp(qxSHADER_FLOAT_X2, Precision(P));
                e.Arith(slvOPCODE_ADD, q, fc, Scalar(0.5f));
                e.Arith(slvOPCODE_DIV, q, Read(q), div);
                e.Op2(kOpTexLoad, e.Result(), S, Read(q));
            }
        }
    } else {
        slsROPERAND lod = a.v[2];
        // The clamp comes first because the level is used both to shift the size and as the level
        // of the lookup, and both must see the same value.
        k.ClampIntLod(S, &lod);
        if (Lookup::HwRect()) {
            // The coordinate stays an integer and the flag selects the texel-unit load in Direct.
            // Only the level is converted to float, as the level modifier is given a float in both
            // branches.
            Args b = a;
            b.texel = true;
            k.ChangeFamily(qxSHADER_FLOAT_X1, &lod);
            b.v[2] = lod;
            b.n = 3;
            const int32_t s = FetchLod(k, b);
            if (s < 0)
                return s;
        } else {
            const slsIOPERAND size = e.Temp(P.dataType, Precision(P));
            k.SizeOfLevel(S, lod, size);
            slsROPERAND fsize = Read(size), coord = P;
            k.ChangeFamily(FloatOf(P.dataType), &fsize);
            k.ChangeFamily(FloatOf(P.dataType), &coord);
            const uint32_t c = Count(P.dataType);
            const bool array = Is1DArray(k.kind) || Is2DArray(k.kind);
            // m leaves out the layer of array kinds, which is an index and must not be divided by
            // a size. It is copied into the result as a float and rounded later by the layer step
            // of the lookup.
            const uint32_t m = array ? c - 1 : c;
            const slsIOPERAND out = e.Temp(FloatOf(P.dataType), Precision(P));
            if (m < c)
                e.Assign(out, coord);
            slsLOPERAND l, head;
            slsLOPERAND_InitializeUsingIOperand(&l, &out);
            slGetVectorLOperandSlice(&l, 0, (uint8_t)m, &head);
            /* (i + 0.5) / size: the texel's centre, which no width moves
             * into the next texel (a small constant added to i / size
             * reaches the next texel once the width passes its inverse). */
            const uint32_t ft = qxConvScalarToVectorDataType(qxSHADER_FLOAT_X1, m);
            const slsIOPERAND q = e.Temp(ft, Precision(P));
            e.Arith(slvOPCODE_ADD, q, Slice(coord, 0, m), Scalar(0.5f));
            e.Arith(slvOPCODE_DIV, q, Read(q), Slice(fsize, 0, m));
            e.Assign(head, Read(q));
            k.ChangeFamily(qxSHADER_FLOAT_X1, &lod);
            // A fresh argument set is built here, with the texel flag false, because the
            // coordinate is now normalised.
            Args b;
            b.v[0] = S;
            b.v[1] = Read(out);
            b.v[2] = lod;
            b.n = 3;
            const int32_t s = FetchLod(k, b);
            if (s < 0)
                return s;
        }
    }
    return EndFetch(k);
}

int32_t TexelFetchOffset(Lookup &k, Args a) {
    Emit &e = k.e;
    /* Rectangles have no levels: (sampler, P, offset). */
    const bool rect = IsRect(k.kind);
    const uint32_t offsetArg = rect ? 2 : 3;
    // The count has to match exactly: three arguments for rectangles and four for the other kinds.
    // This check also makes the access to the offset node below valid.
    if (a.n != offsetArg + 1)
        return -1;
    sloIR_BASE *offsetNode = k.nodes[offsetArg];
    // The test is made on the expression node and not on the operand, and the error is reported at
    // the position of the offset argument instead of that of the whole call.
    if (sloCOMPILER_IsOGLVersion(k.C()) && sloIR_OBJECT_GetType(offsetNode) != slvIR_CONSTANT) {
        sloCOMPILER_Report(k.C(), offsetNode->lineNo, offsetNode->stringNo, slvREPORT_ERROR,
                           "The offset value must be a constant expression");
        return slvSTATUS_COMPILE_ERROR;
    }
    const slsROPERAND S = a.v[0], P = a.v[1];
    if (rect) {
        /* P + offset in texels, then the rectangle lookup of texelFetch. */
        const slsIOPERAND u = e.Temp(P.dataType, Precision(P));
        e.Arith(slvOPCODE_ADD, u, P, a.v[2]);
        Args b;
        b.v[0] = S;
        b.v[1] = Read(u);
        b.n = 2;
        const int32_t s = Texture(k, b);
        if (s < 0)
            return s;
        return EndFetch(k);
    }
    // n counts the spatial components and c all of them, so c is larger than n for array kinds,
    // whose layer takes no offset.
    const uint32_t n = SizeDimension(k.kind), c = Count(P.dataType);
    slsROPERAND lod = a.v[2];
    const slsROPERAND offset = a.v[3];
    k.ClampIntLod(S, &lod);
    Args b;
    b.v[0] = S;
    b.n = 3;
    if (Lookup::HwRect()) {
        const slsIOPERAND out = e.Temp(P.dataType, Precision(P));
        // As in OffsetCoordinate, P is copied first and only the leading n components are
        // replaced. Adding in whole texels keeps the coordinate an integer, as the texel-unit load
        // set up below requires.
        e.Assign(out, P);
        slsLOPERAND l, head;
        slsLOPERAND_InitializeUsingIOperand(&l, &out);
        slGetVectorLOperandSlice(&l, 0, (uint8_t)n, &head);
        const slsIOPERAND u = e.Temp(offset.dataType, Precision(P));
        e.Arith(slvOPCODE_ADD, u, Slice(P, 0, n), offset);
        e.Assign(head, Read(u));
        b.v[1] = Read(out);
        b.texel = true;
    } else {
        const slsIOPERAND size = e.Temp(P.dataType, Precision(P));
        k.SizeOfLevel(S, lod, size);
        slsLOPERAND l;
        slsLOPERAND_InitializeUsingIOperand(&l, &size);
        // The layer count in the size vector is overwritten with the layer of P. The size is later
        // copied whole into the coordinate and its head replaced, so the trailing component
        // already holds the wanted layer by then.
        if (n < c) {
            slsLOPERAND layer;
            slGetVectorLOperandSlice(&l, (uint8_t)n, 1, &layer);
            e.Assign(layer, Slice(P, n, 1));
        }
        slsROPERAND fsize = Read(size);
        k.ChangeFamily(FloatOf(P.dataType), &fsize);
        const uint32_t m = Count(offset.dataType);
        const slsIOPERAND u = e.Temp(offset.dataType, Precision(P));
        // The offset is added as an integer before the conversion to float. For x = 3, offset 1
        // and a level 8 texels wide the coordinate is (4 + 0.5) / 8 = 0.5625.
        e.Arith(slvOPCODE_ADD, u, Slice(P, 0, m), offset);
        slsROPERAND fu = Read(u);
        k.ChangeFamily(FloatOf(offset.dataType), &fu);
        const slsIOPERAND coord = e.Temp(FloatOf(P.dataType), Precision(P));
        e.Assign(coord, fsize);
        slsLOPERAND cl, head;
        slsLOPERAND_InitializeUsingIOperand(&cl, &coord);
        slGetVectorLOperandSlice(&cl, 0, (uint8_t)m, &head);
        /* The texel's centre, as for texelFetch. */
        const slsIOPERAND q = e.Temp(FloatOf(offset.dataType), Precision(P));
        e.Arith(slvOPCODE_ADD, q, fu, Scalar(0.5f));
        e.Arith(slvOPCODE_DIV, q, Read(q), Slice(fsize, 0, m));
        e.Assign(head, Read(q));
        b.v[1] = Read(coord);
    }
    k.ChangeFamily(qxSHADER_FLOAT_X1, &lod);
    b.v[2] = lod;
    // Both branches meet here with the sampler, a coordinate and a float level. The texel flag is
    // true only for the first, so the load matches the unit of the coordinate.
    const int32_t s = TextureLod(k, b);
    if (s < 0)
        return s;
    return EndFetch(k);
}

/* texture(samplerCubeArrayShadow, P, compare): the coordinate fills all
 * four components, so the compare value goes in a depth-compare modifier
 * of its own (never as a bias). */
int32_t CubeArrayShadow(Lookup &k, const Args &a) {
    Emit &e = k.e;
    if (a.n != 3)
        return -1;
    // The code below converts operands and emits an instruction without going through the emitter,
    // so an earlier failure has to be caught here explicitly.
    if (!e.ok())
        return e.Status();
    // Pending code is written out before the modifier is emitted directly; otherwise the
    // instructions that compute its sources could end up behind it.
    int32_t s = slEmitCurrentCode(k.C());
    slsLOPERAND l;
    slsLOPERAND_InitializeUsingIOperand(&l, &e.Result());
    slsTARGET target;
    slsSOURCE sampler, compare;
    std::memset(&sampler, 0, sizeof sampler);
    std::memset(&compare, 0, sizeof compare);
    if (s >= 0)
        s = _ConvLOperandToTarget(&l, &target, nullptr);
    if (s >= 0)
        s = _ConvNormalROperandToSource(k.C(), e.Line(), e.String(), &a.v[0], &sampler);
    if (s >= 0)
        s = _ConvNormalROperandToSource(k.C(), e.Line(), e.String(), &a.v[2], &compare);
    const slsASM_OPCODE_MODIFIERS none = {-1, -1, -1};
    const slsASM_OPERAND_MODIFIERS plain = {-1, -1};
    if (s >= 0)
        s = slEmitBuiltinAsmCode(k.C(), e.Line(), e.String(), qxSL_TEXPCF, &none, &target, &plain,
                                 &sampler, &plain, &compare, &plain);
    if (s < 0)
        return s;
    // The compare value was supplied by the modifier above, so this load passes only the sampler
    // and the full four-component coordinate. It must follow the modifier directly and write the
    // same result.
    e.Op2(kOpTexLoadPcf, e.Result(), a.v[0], a.v[1]);
    return e.Status();
}

/* tlm_textureGather: component 0 (or the third argument); shadow
 * samplers compare against the third argument. */
int32_t Gather(Lookup &k, const Args &a) {
    Emit &e = k.e;
    if (IsShadow(k.kind)) {
        // A shadow gather without a reference is refused, since the third argument is read as the
        // compare value right after this.
        if (a.n < 3)
            return -1;
        e.Op2(kOpTexGather, e.Result(), IntConstant(0), a.v[2]);
        e.Op2(kOpTexLoadPcf, e.Result(), a.v[0], a.v[1]);
    } else {
        // Two arguments mean the first component. The zero passed next to it fills the place where
        // the shadow form has its reference.
        const slsROPERAND component = a.n == 2 ? IntConstant(0) : a.v[2];
        e.Op2(kOpTexGather, e.Result(), component, Constant(qxSHADER_FLOAT_X1, kMediump, 0.0f));
        e.Op2(kOpTexLoad, e.Result(), a.v[0], a.v[1]);
    }
    return e.Status();
}

// The order must match the kLeast table in Generate, which is indexed by these values. Gather has
// to stay last, because the size check there counts entries from it.
enum class Family {
    Texture,
    Lod,
    Proj,
    ProjLod,
    Grad,
    ProjGrad,
    Offset,
    ProjOffset,
    LodOffset,
    ProjLodOffset,
    GradOffset,
    ProjGradOffset,
    Fetch,
    FetchOffset,
    Gather,
};

/* The argument operands and the sampler of the call; false when the call
 * lacks a sampler, a coordinate or a result. */
bool Prepare(Emit &e, Lookup *k, Args *a, slsGEN_CODE_PARAMETERS *params) {
    // The upper limit of six is the size of the array in Args. It is tested before the copy loop,
    // which writes one entry per argument.
    if (!e.Call() || !e.HasResult() || e.ArgCount() < 2 || e.ArgCount() > 6)
        return false;
    // Checks the call against its own argument count, so any count within the limits passes here;
    // the minimum for each family is enforced later in Generate.
    if (!e.Expect(e.ArgCount()))
        return false;
    a->n = e.ArgCount();
    for (uint32_t i = 0; i < a->n; ++i)
        a->v[i] = e.Arg(i);
    a->texel = params[1].isTexelCoord != 0;
    std::vector<sloIR_BASE *> nodes;
    if (e.Call()->operands) {
        slmLIST_FOR_EACH(&e.Call()->operands->members, node) {
            nodes.push_back(reinterpret_cast<sloIR_BASE *>(node));
        }
    }
    // Operands and expression nodes are used side by side under the same index, for example for
    // the offset of a texel fetch, so the two lists must be equally long.
    if (nodes.size() != a->n)
        return false;
    sloIR_BASE *sampler = nodes[0];
    const slsDATA_TYPE *type = reinterpret_cast<sloIR_EXPR *>(sampler)->dataType;
    if (!type)
        return false;
    // The kind is taken from the full sampler expression, before it is reduced to a variable
    // below. An expression that is not a variable therefore still has its kind, while its name
    // stays null.
    k->kind = type->elementType;
    // For a binary expression of type 0 the left operand is examined instead, which finds the
    // variable underneath. Only one such layer is removed; if no variable follows, the lookup
    // reads size and range from the texture unit.
    if (sloIR_OBJECT_GetType(sampler) == slvIR_BINARY_EXPR &&
        reinterpret_cast<sloIR_BINARY_EXPR *>(sampler)->type == 0)
        sampler = reinterpret_cast<sloIR_BINARY_EXPR *>(sampler)->leftOperand;
    if (sampler && sloIR_OBJECT_GetType(sampler) == slvIR_VARIABLE)
        k->name = reinterpret_cast<sloIR_VARIABLE *>(sampler)->name;
    k->nodes = nodes;
    return true;
}

int32_t Generate(Family family, Emit &e, slsGEN_CODE_PARAMETERS *params) {
    Lookup k(e);
    Args a;
    // Prepare can refuse a call without marking the emitter as failed. The general compile error
    // covers that case, and a failure already recorded is passed on as it is.
    if (!Prepare(e, &k, &a, params))
        return e.ok() ? slvSTATUS_COMPILE_ERROR : e.Status();
    /* The fewest arguments of each family (a call with fewer is refused
     * before any of its operands is read). */
    static const uint32_t kLeast[] = {2, 3, 2, 3, 4, 4, 3, 3, 4, 4, 5, 5, 2, 3, 2};
    static_assert(sizeof kLeast / sizeof kLeast[0] == (size_t)Family::Gather + 1,
                  "one entry per family");
    if (a.n < kLeast[(size_t)family])
        return -1;
    // The table allows two arguments for a fetch because rectangles and buffers have no level. The
    // other kinds read the level from the third argument, so it is required here.
    if (family == Family::Fetch && a.n < 3 && !IsRect(k.kind) && !IsBuffer(k.kind))
        return -1;
    // It starts as -1, the value that also stands for a sampler kind the family does not support.
    // The emitter's status is consulted only when the branch itself reports no failure.
    int32_t status = -1;
    switch (family) {
    case Family::Texture:
        status = k.kind == slvTYPE_SAMPLERCUBEARRAYSHADOW ? CubeArrayShadow(k, a) : Texture(k, a);
        break;
    case Family::Lod:
        status = TextureLod(k, a);
        break;
    case Family::Proj:
        status = TextureProj(k, a);
        break;
    case Family::ProjLod:
        status = TextureProjLod(k, a);
        break;
    case Family::Grad:
        status = Gradients(k, a, false);
        break;
    case Family::ProjGrad:
        status = Gradients(k, a, true);
        break;
    case Family::Offset:
        status = TextureOffset(k, a);
        break;
    case Family::ProjOffset:
    case Family::ProjLodOffset: {
        // The projection is done in shader code before the offset is applied, because the offset
        // counts texels of the divided coordinate. The lookup that follows is therefore the
        // non-projective one. Shadow kinds keep all remaining components, since one of them is the
        // reference.
        const bool lod = family == Family::ProjLodOffset;
        a.v[1] =
            IsShadow(k.kind) ? Project(k, a.v[1], false, false) : Project(k, a.v[1], true, !lod);
        status = lod ? TextureLodOffset(k, a) : TextureOffset(k, a);
        break;
    }
    case Family::LodOffset:
        status = TextureLodOffset(k, a);
        break;
    case Family::GradOffset:
        status = TextureGradOffset(k, a);
        break;
    case Family::ProjGradOffset:
        // The coordinate is divided first, as for the other projective offsets, but without
        // narrowing.
        a.v[1] = Project(k, a.v[1], false, false);
        status = TextureGradOffset(k, a);
        break;
    case Family::Fetch:
        status = TexelFetch(k, a);
        break;
    case Family::FetchOffset:
        status = TexelFetchOffset(k, a);
        break;
    case Family::Gather:
        status = Gather(k, a);
        break;
    }
    // A branch status reports a refusal or a failed direct call; the emitter's status reports
    // failures of the steps collected along the way. Both have to be looked at.
    if (status < 0)
        return status;
    return e.Status();
}

} // namespace

// Defines one generator function that wraps its parameters in an emitter and passes the fixed
// family to Generate. The second macro argument must be an enumerator of Family, because it is
// pasted behind the scope operator.
#define TEXTURE_GENERATOR(name, family)                                                            \
    slmBUILTIN_GENERATOR(name) {                                                                   \
        (void)codeGenerator;                                                                       \
        Emit e(compiler, callExpr, operandCount, operandsParameters, iOperand);                    \
        return Generate(Family::family, e, operandsParameters);                                    \
    }

extern "C" {

// These functions differ only in the family they pass on. A new lookup function needs an entry
// here, an enumerator in Family, a minimum count in kLeast and a case in Generate.
TEXTURE_GENERATOR(_GenTextureCode, Texture)
TEXTURE_GENERATOR(_GenTextureLodCode, Lod)
TEXTURE_GENERATOR(_GenTextureProjCode, Proj)
TEXTURE_GENERATOR(_GenTextureProjLodCode, ProjLod)
TEXTURE_GENERATOR(_GenTextureGradCode, Grad)
TEXTURE_GENERATOR(_GenTextureProjGradCode, ProjGrad)
TEXTURE_GENERATOR(_GenTextureOffsetCode, Offset)
TEXTURE_GENERATOR(_GenTextureProjOffsetCode, ProjOffset)
TEXTURE_GENERATOR(_GenTextureLodOffsetCode, LodOffset)
TEXTURE_GENERATOR(_GenTextureProjLodOffsetCode, ProjLodOffset)
TEXTURE_GENERATOR(_GenTextureGradOffsetCode, GradOffset)
TEXTURE_GENERATOR(_GenTextureProjGradOffsetCode, ProjGradOffset)
TEXTURE_GENERATOR(_GenTexelFetchCode, Fetch)
TEXTURE_GENERATOR(_GenTexelFetchOffsetCode, FetchOffset)
TEXTURE_GENERATOR(_GenTlmTextureGatherCode, Gather)

uint32_t slSamplerCompanionCount(const slsNAME *name) {
    const slsDATA_TYPE *type = name ? name->dataType : nullptr;
    // Only uniform sampler variables get companions; a null name, a parameter, an image or a
    // multisample sampler yields 0. The multisample test is a range check, so it depends on the
    // order of the enumerators between its two ends.
    if (!type || name->type != slvNAME_VARIABLE || type->qualifier != slvSTORAGE_UNIFORM ||
        !slIsOpaqueElementType(type->elementType) || slIsImageElementType(type->elementType) ||
        (type->elementType >= slvTYPE_SAMPLER2DMS &&
         type->elementType <= slvTYPE_USAMPLER2DMSARRAY))
        return 0;
    // A buffer sampler has no level range and needs just the size uniform. When buffers are read
    // as images the row length is fixed, so not even that is needed.
    if (IsBuffer(type->elementType)) {
        const qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
        return option && option->imageTexelBuffers ? 0u : 1u;
    }
    return 2;
}

int32_t slPrepareSamplerCompanions(sloCOMPILER *compiler, slsNAME *name) {
    // A count above zero implies that name is not null, which is why name can be followed below
    // without a test of its own.
    const uint32_t count = slSamplerCompanionCount(name);
    int32_t status = slvSTATUS_OK;
    // Existing uniforms are kept, so calling this again allocates nothing new. Buffers need the
    // variant with mask and shift, because TexelFetch reads those two components.
    if (count == 1 && !name->u.variableInfo.levelBaseSize)
        status = slAllocSamplerHWLevelBaseSize(compiler, name);
    if (count == 2 && !name->u.variableInfo.lodMinMax)
        status = slAllocSamplerLodMinMax(compiler, name);
    // The size is allocated only if the range allocation did not fail, so the first error is the
    // one returned.
    if (count == 2 && status >= 0 && !name->u.variableInfo.levelBaseSize)
        status = slAllocSamplerLevelBaseSize(compiler, name);
    return status;
}

int32_t slIsTextureLookupFunction(const char *name) {
    if (!name)
        return 0;
    // This is a prefix test, so textureLod and texture2D are accepted as well, while texelFetch is
    // not. The comparison is case-sensitive, and a null name has already been answered with 0.
    return std::strncmp(name, "texture", 7) == 0 || std::strncmp(name, "tlm_texture", 11) == 0;
}

} // extern "C"
