#version 450
// The patch library: helper functions the shader back end links into a
// program whose formats, samplers or fixed-function state the hardware
// cannot serve as written. Every function works on values the back end
// has already fetched or is about to store; the function names are the
// contract with the driver's patch table.
//
// Formats stored as two parts: a 128-bit RGBA32 texel is two 64-bit RG32
// halves (R, G in part 0; B, A in part 1), RGBA16 two RG16 halves, RG32
// two R32 halves.

// Colour output of a two-part format: the halves the two render targets
// receive.
#define OUTPUT_SPLIT4(NAME, T) \
    void NAME(T color, out T part0, out T part1) { \
        part0 = T(color.xy, 0, 0); \
        part1 = T(color.zw, 0, 0); \
    }
#define OUTPUT_SPLIT2(NAME, T) \
    void NAME(T color, out T part0, out T part1) { \
        part0 = T(color.x, 0, 0, 0); \
        part1 = T(color.y, 0, 0, 0); \
    }
OUTPUT_SPLIT4(_outputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT, vec4)
OUTPUT_SPLIT4(_outputcvt_R32G32B32A32SINT_2_R32G32SINT, ivec4)
OUTPUT_SPLIT4(_outputcvt_R32G32B32A32UINT_2_R32G32UINT, uvec4)
OUTPUT_SPLIT4(_outputcvt_R16G16B16A16SFLOAT_2_R16G16SFLOAT, vec4)
OUTPUT_SPLIT4(_outputcvt_R16G16B16A16SINT_2_R16G16SINT, ivec4)
OUTPUT_SPLIT4(_outputcvt_R16G16B16A16UINT_2_R16G16UINT, uvec4)
OUTPUT_SPLIT2(_outputcvt_R32G32SFLOAT_2_R32SFLOAT, vec4)
OUTPUT_SPLIT2(_outputcvt_R32G32SINT_2_R32SINT, ivec4)
OUTPUT_SPLIT2(_outputcvt_R32G32UINT_2_R32UINT, uvec4)

// 16-bit normalised colour stored through an integer target.
uvec4 _outputcvt_RGBA16UNORM_TO_RGBA16_UINT(vec4 color) {
    return uvec4(round(clamp(color, 0.0, 1.0) * 65535.0));
}

// Texel of a two-part format from its two fetched halves.
#define INPUT_JOIN4(NAME, T) \
    T NAME(T part0, T part1) { return T(part0.xy, part1.xy); }
#define INPUT_JOIN2(NAME, T) \
    T NAME(T part0, T part1) { return T(part0.x, part1.x, 0, 1); }
INPUT_JOIN4(_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT, vec4)
INPUT_JOIN4(_inputcvt_R32G32B32A32SINT_2_R32G32SINT, ivec4)
INPUT_JOIN4(_inputcvt_R32G32B32A32UINT_2_R32G32UINT, uvec4)
INPUT_JOIN4(_inputcvt_R16G16B16A16SFLOAT_2_R16G16SFLOAT, vec4)
INPUT_JOIN4(_inputcvt_R16G16B16A16SINT_2_R16G16SINT, ivec4)
INPUT_JOIN4(_inputcvt_R16G16B16A16UINT_2_R16G16UINT, uvec4)
INPUT_JOIN2(_inputcvt_R32G32SFLOAT_2_R32SFLOAT, vec4)
INPUT_JOIN2(_inputcvt_R32G32SINT_2_R32SINT, ivec4)
INPUT_JOIN2(_inputcvt_R32G32UINT_2_R32UINT, uvec4)
// Cube arrays: the face and layer are resolved by the back end; the halves
// join as for the other view types.
INPUT_JOIN4(_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT_cubeArray, vec4)
INPUT_JOIN4(_inputcvt_R32G32B32A32SINT_2_R32G32SINT_cubeArray, ivec4)
INPUT_JOIN4(_inputcvt_R32G32B32A32UINT_2_R32G32UINT_cubeArray, uvec4)

// Gathers: component comp of the four texels of the footprint, in the
// order gather returns them. Two-part formats take R, G from part 0 and
// B, A from part 1.
#define GATHER1(NAME, T, V) \
    V NAME(T t0, T t1, T t2, T t3, int comp) { return V(t0[comp], t1[comp], t2[comp], t3[comp]); }
#define GATHER2(NAME, T, V) \
    V NAME(T p0[4], T p1[4], int comp) { \
        V r; \
        for (int i = 0; i < 4; ++i) \
            r[i] = comp < 2 ? p0[i][comp] : p1[i][comp - 2]; \
        return r; \
    }
GATHER2(_inputgather_R32G32B32A32SFLOAT_2_R32G32SFLOAT, vec4, vec4)
GATHER2(_inputgather_R32G32B32A32SINT_2_R32G32SINT, ivec4, ivec4)
GATHER2(_inputgather_R32G32B32A32UINT_2_R32G32UINT, uvec4, uvec4)
GATHER1(_inputgather_R32G32SFLOAT, vec4, vec4)
GATHER1(_inputgather_R32G32SINT, ivec4, ivec4)
GATHER1(_inputgather_R32G32UINT, uvec4, uvec4)
GATHER1(_inputgather_R32SFLOAT, vec4, vec4)
GATHER1(_inputgather_R32SINT, ivec4, ivec4)
GATHER1(_inputgather_R32UINT, uvec4, uvec4)
GATHER1(_inputgather_D32SFLOAT, vec4, vec4)
GATHER1(_inputgather_D16UNORM, vec4, vec4)

// Gathers with depth comparison: 1.0 where the texel passes op against
// ref (op is a VkCompareOp).
bool patchCompare(float ref, float texel, int op) {
    switch (op) {
    case 0: return false;
    case 1: return ref < texel;
    case 2: return ref == texel;
    case 3: return ref <= texel;
    case 4: return ref > texel;
    case 5: return ref != texel;
    case 6: return ref >= texel;
    default: return true;
    }
}
#define GATHER_PCF(NAME) \
    vec4 NAME(vec4 t0, vec4 t1, vec4 t2, vec4 t3, float ref, int op) { \
        return vec4(patchCompare(ref, t0.x, op) ? 1.0 : 0.0, patchCompare(ref, t1.x, op) ? 1.0 : 0.0, \
                    patchCompare(ref, t2.x, op) ? 1.0 : 0.0, patchCompare(ref, t3.x, op) ? 1.0 : 0.0); \
    }
GATHER_PCF(_inputgather_pcf_R32SFLOAT)
GATHER_PCF(_inputgather_pcf_D32SFLOAT)

// Unnormalised coordinates: texel units to the normalised range.
vec4 _unormalizeCoord(vec4 coord, ivec3 size) {
    return vec4(coord.xyz / vec3(max(size, ivec3(1))), coord.w);
}

// Sampling with gradients of a two-part format: the halves sampled with
// the same gradients, joined.
INPUT_JOIN4(_inputTexGrad_R32G32B32A32SFLOAT_2_R32G32SFLOAT, vec4)
INPUT_JOIN4(_inputTexGrad_R32G32B32A32SINT_2_R32G32SINT, ivec4)
INPUT_JOIN4(_inputTexGrad_R32G32B32A32UINT_2_R32G32UINT, uvec4)

// YCbCr, nearest: luma from plane 0, chroma (Cb, Cr) from the others, as
// (Cr, Y, Cb, 1), the component order of a conversion's input.
vec4 _tlm_ycbcr_texture_nearest(vec4 luma, vec4 cb, vec4 cr) {
    return vec4(cr.x, luma.x, cb.x, 1.0);
}

// 16-bit normalised formats stored as integers.
vec4 _tlm_r16g16_unorm_texture_convert(uvec4 texel) {
    return vec4(texel & 0xFFFFu) / 65535.0;
}
vec4 _tlm_r16g16_snorm_texture_convert(ivec4 texel) {
    return max(vec4(texel) / 32767.0, -1.0);
}
vec4 _tlm_r16g16b16a16_unorm_texture_convert(uvec4 texel) {
    return vec4(texel & 0xFFFFu) / 65535.0;
}

// Sampler reduction: the minimum (mode 1) or maximum (mode 2) of the
// footprint, else the weighted average.
vec4 _tlm_sampler_filter_minmax_convert(vec4 t0, vec4 t1, vec4 t2, vec4 t3, vec4 weights, int mode) {
    if (mode == 1)
        return min(min(t0, t1), min(t2, t3));
    if (mode == 2)
        return max(max(t0, t1), max(t2, t3));
    return t0 * weights.x + t1 * weights.y + t2 * weights.z + t3 * weights.w;
}

// Mirror clamp to edge: mirror once about 0, then clamp to the edge texel
// centres of a size-texel axis.
vec4 _tlm_sampler_mirror_clamp_edge_convert(vec4 coord, ivec3 size) {
    const vec3 s = vec3(max(size, ivec3(1)));
    const vec3 lo = 0.5 / s;
    return vec4(clamp(abs(coord.xyz), lo, 1.0 - lo), coord.w);
}
vec4 _tlm_sampler_mirror_clamp_edge_convert_128bpp(vec4 coord, ivec3 size) {
    return _tlm_sampler_mirror_clamp_edge_convert(coord, size);
}

// Software border colour of texture units that have none: what the unit
// read, what it reads far outside the texture (its own border texel), the
// border texel of the view (the sampler's colour with the view's
// components) and the weight of the footprint's texels outside the texture
// (0 or 1 for nearest filtering, which selects the one or the other).
vec4 _tlm_sampler_border_color_convert(vec4 texel, vec4 far, vec4 border, float outside) {
    return texel + outside * (border - far);
}

// Texel fetch of a 128-bit format through image loads of its two halves
// (the U form takes unsigned coordinates).
#define TEXLD(NAME, T, C) \
    T NAME(T part0, T part1, C coord) { return T(part0.xy, part1.xy); }
TEXLD(_texld_with_imgld_R32G32B32A32SFLOAT, vec4, ivec3)
TEXLD(_texld_with_imgld_R32G32B32A32SINT, ivec4, ivec3)
TEXLD(_texld_with_imgld_R32G32B32A32UINT, uvec4, ivec3)
TEXLD(_texldU_with_imgld_R32G32B32A32SFLOAT, vec4, uvec3)
TEXLD(_texldU_with_imgld_R32G32B32A32SINT, ivec4, uvec3)
TEXLD(_texldU_with_imgld_R32G32B32A32UINT, uvec4, uvec3)

// Texel fetch of B10G11R11_UFLOAT through an image load of its 32 bits as
// one unsigned integer: red and green are 11-bit, blue 10-bit unsigned
// floats (5 exponent bits, bias 15, then 6 or 5 mantissa bits) with
// denormals, infinity and NaN; alpha is 1.
float unpackUnsignedFloat(uint v, uint mantissaBits) {
    const uint e = v >> mantissaBits;
    const uint m = v & ((1u << mantissaBits) - 1u);
    if (e == 0u)
        return float(m) * exp2(-14.0 - float(mantissaBits));
    const uint high = e == 31u ? 0xFFu : e + 112u;
    return uintBitsToFloat(high << 23 | m << (23u - mantissaBits));
}
#define TEXLD_B10G11R11(NAME, C) \
    vec4 NAME(uvec4 texel, C coord) { \
        return vec4(unpackUnsignedFloat(texel.x & 0x7FFu, 6u), \
                    unpackUnsignedFloat(texel.x >> 11 & 0x7FFu, 6u), \
                    unpackUnsignedFloat(texel.x >> 22, 5u), 1.0); \
    }
TEXLD_B10G11R11(_texld_with_imgld_B10G11R11UFLOAT, ivec3)
TEXLD_B10G11R11(_texldU_with_imgld_B10G11R11UFLOAT, uvec3)

// Depth-bounds test: whether the stored depth lies in the bounds.
bool _tlm_do_depthBoundTest(float depth, float minDepthBound, float maxDepthBound) {
    return depth >= minDepthBound && depth <= maxDepthBound;
}

void main() {
}
