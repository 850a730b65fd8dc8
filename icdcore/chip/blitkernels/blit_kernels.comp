#version 450
// The compute-blit kernel library: one module whose functions are the
// kernels of the driver's compute-blit table. The driver picks a kernel by
// giving its function name as the entry-point name; every kernel is a
// void function without parameters and finds its own invocation through
// gl_GlobalInvocationID. The module keeps exactly the functions the
// kernel table and its helpers name, so shared code is written as macros.
//
// Geometry: invocation (x, y, z) writes destination texel dstOffset + (x,
// y, z) when it lies inside dstExtent. A blit samples the source at the
// centre of its footprint: srcOffset + (i + 0.5) * scale per axis, taken
// from the far side of the source region on a mirrored axis.
//
// Formats stored as two parts keep R, G in part 0 and B, A in part 1.
// Multisampled sources are read in their physical layout: the samples of
// a pixel are the 2 x 2 texels at (2x, 2y).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D srcTex2D_F0;
layout(set = 0, binding = 1) uniform sampler2D srcTex2D_F1;
layout(set = 0, binding = 2) uniform isampler2D srcTex2D_I0;
layout(set = 0, binding = 3) uniform isampler2D srcTex2D_I1;
layout(set = 0, binding = 4) uniform usampler2D srcTex2D_U0;
layout(set = 0, binding = 5) uniform usampler2D srcTex2D_U1;
layout(set = 0, binding = 6) uniform sampler3D srcTex3D_F;
layout(set = 0, binding = 7) uniform isampler3D srcTex3D_I;
layout(set = 0, binding = 8) uniform usampler3D srcTex3D_U;
layout(set = 0, binding = 25) uniform usampler3D srcTex3D_U1;
layout(set = 0, binding = 27) uniform isampler3D srcTex3D_I1;

layout(set = 0, binding = 9, rgba32f) writeonly uniform image2D dstImg2D_F0;
layout(set = 0, binding = 10, rgba32f) writeonly uniform image2D dstImg2D_F1;
layout(set = 0, binding = 11, rgba32i) writeonly uniform iimage2D dstImg2D_I0;
layout(set = 0, binding = 12, rgba32i) writeonly uniform iimage2D dstImg2D_I1;
layout(set = 0, binding = 13, rgba32ui) uniform uimage2D dstImg2D_U0;
layout(set = 0, binding = 14, rgba32ui) uniform uimage2D dstImg2D_U1;
layout(set = 0, binding = 15, rgba32f) writeonly uniform image3D dstImg3D_F;
layout(set = 0, binding = 16, rgba32i) writeonly uniform iimage3D dstImg3D_I;
layout(set = 0, binding = 17, rgba32ui) writeonly uniform uimage3D dstImg3D_U;
layout(set = 0, binding = 26, rgba32ui) writeonly uniform uimage3D dstImg3D_U1;
layout(set = 0, binding = 28, rgba32i) writeonly uniform iimage3D dstImg3D_I1;

layout(set = 0, binding = 18, rgba32ui) readonly uniform uimage2D srcImg2D_U0;
layout(set = 0, binding = 19, rgba32ui) readonly uniform uimage2D srcImg2D_U1;
layout(set = 0, binding = 20, rgba32f) readonly uniform image2D srcImg2D_F;
layout(set = 0, binding = 21, rgba32i) readonly uniform iimage2D srcImg2D_I;
layout(set = 0, binding = 22, rgba32ui) readonly uniform uimage2D srcImg2D_U;

layout(set = 0, binding = 24, std140) uniform PARAMS {
    vec3 scale;
    uint writeMask;
    ivec3 invert;
    uint dstFormat;
    ivec3 dstOffset;
    uint srcParts;
    uvec3 dstExtent;
    uint dstParts;
    vec3 srcOffset;
    uint dstSRGB;
    vec3 srcExtent;
    vec3 srcSize;
    uint fmtConvert;
    uvec4 clearValue0;
    uvec4 clearValue1;
    uint dstVKFormat;
    uint blit3DImage;
    uint blitFilter;
    float sliceWeight;
} params;

// ---- shared code (macros: the module holds no functions beyond its table)

// Leaves the kernel for invocations outside the destination region.
#define INSIDE_2D() \
    if (gl_GlobalInvocationID.x >= params.dstExtent.x || \
        gl_GlobalInvocationID.y >= params.dstExtent.y) \
        return;
#define INSIDE_3D() \
    INSIDE_2D() \
    if (gl_GlobalInvocationID.z >= max(params.dstExtent.z, 1u)) \
        return;

// Texel of a copy source: the same position relative to srcOffset.
#define COPY_SRC() (ivec2(gl_GlobalInvocationID.xy) + ivec2(params.srcOffset.xy))

// Keeps the channels outside writeMask from the old texel.
#define MASKED(NEWV, OLDV) \
    mix(OLDV, NEWV, bvec4((params.writeMask & 1u) != 0u, (params.writeMask & 2u) != 0u, \
                          (params.writeMask & 4u) != 0u, (params.writeMask & 8u) != 0u))

#define UNORM_BITS(V, BITS) uint(round(clamp(V, 0.0, 1.0) * float((1u << (BITS)) - 1u)))

// A normalised colour packed by the packing code of dstFormat.
#define PACK_UNORM(C, CODE) \
    ((CODE) == 1u ? (UNORM_BITS(C.a, 4) << 12 | UNORM_BITS(C.r, 4) << 8 | UNORM_BITS(C.g, 4) << 4 | UNORM_BITS(C.b, 4)) : \
     (CODE) == 2u ? (UNORM_BITS(C.b, 4) << 12 | UNORM_BITS(C.g, 4) << 8 | UNORM_BITS(C.r, 4) << 4 | UNORM_BITS(C.a, 4)) : \
     (CODE) == 3u ? (UNORM_BITS(C.r, 5) << 11 | UNORM_BITS(C.g, 6) << 5 | UNORM_BITS(C.b, 5)) : \
     (CODE) == 4u ? (UNORM_BITS(C.a, 1) << 15 | UNORM_BITS(C.r, 5) << 10 | UNORM_BITS(C.g, 5) << 5 | UNORM_BITS(C.b, 5)) : \
     (CODE) == 5u ? (UNORM_BITS(C.a, 2) << 30 | UNORM_BITS(C.b, 10) << 20 | UNORM_BITS(C.g, 10) << 10 | UNORM_BITS(C.r, 10)) : \
     (CODE) == 9u ? (UNORM_BITS(C.a, 2) << 30 | UNORM_BITS(C.r, 10) << 20 | UNORM_BITS(C.g, 10) << 10 | UNORM_BITS(C.b, 10)) : \
     packUnorm4x8(C))

#define PACK_A2B10G10R10_UINT(U) \
    ((min(U.a, 3u) << 30) | (min(U.b, 1023u) << 20) | (min(U.g, 1023u) << 10) | min(U.r, 1023u))

// sRGB encoding of the colour channels when the destination asks for it.
#define ENCODE_SRGB(C) \
    if (params.dstSRGB != 0u) \
        C = vec4(linearChannelToSRGB(C.r), linearChannelToSRGB(C.g), linearChannelToSRGB(C.b), C.a);

// The four samples of pixel P of a multisampled source in physical layout.
#define SAMPLE_AT(TEX, P, I) texelFetch(TEX, 2 * (P) + ivec2((I) & 1, (I) >> 1), 0)
#define RESOLVE_POS() (ivec2(gl_GlobalInvocationID.xy) + ivec2(params.srcOffset.xy))
#define MEAN4(TEX, P) \
    ((SAMPLE_AT(TEX, P, 0) + SAMPLE_AT(TEX, P, 1) + SAMPLE_AT(TEX, P, 2) + SAMPLE_AT(TEX, P, 3)) * 0.25)

// Unsigned 11- and 10-bit floats of the packed B10G11R11 format.
#define UFLOAT_BITS(V, MBITS) \
    (V <= 0.0 ? 0u : \
     (floatBitsToUint(V) >> 23) < 113u ? 0u : \
     min((((floatBitsToUint(V) >> 23) - 112u) << (MBITS)) | \
             ((floatBitsToUint(V) & 0x7FFFFFu) >> (23 - (MBITS))), \
         (31u << (MBITS)) - 1u))

// The filtered colour at UV of a one-part source. A 3D image blitted slice
// by slice with LINEAR filtering has the slice below the sample point's
// depth as texture 0 and the slice above as texture 1: they are mixed by
// the weight of the upper one.
#define FILTERED_F(UV) \
    (params.blit3DImage != 0u && params.blitFilter != 0u && params.srcParts <= 1u ? \
         mix(textureLod(srcTex2D_F0, UV, 0.0), textureLod(srcTex2D_F1, UV, 0.0), params.sliceWeight) : \
         textureLod(srcTex2D_F0, UV, 0.0))

// A source kept in two parts of two channels each read into a texel of one
// part: red and green from part 0, blue and alpha from part 1. (Blit
// sources have one sample, so their two parts are always these halves.)
#define JOIN_PARTS(C, C1) \
    if (params.srcParts > 1u && params.dstParts == 1u) \
        C.zw = (C1).xy;

// As JOIN_PARTS for a resolve, whose source and destination share the
// format. The packing code names the halves: 8 (R32G32 kept as two R32
// parts) has red in part 0 and green in part 1; the others keep red and
// green in part 0 and blue and alpha in part 1.
#define JOIN_RESOLVED_PARTS(C, C1) \
    if (params.srcParts > 1u && params.dstParts == 1u) { \
        if (params.dstFormat == 8u) \
            C.y = (C1).x; \
        else \
            C.zw = (C1).xy; \
    }

// Part 1 (blue and alpha) of a destination kept in two parts: the source's
// part 1, or the blue and alpha of a one-part source's texel C.
#define SECOND_PART(C, PART1, VEC4) \
    (params.srcParts > 1u ? (PART1) : VEC4((C).zw, (C).zw))

// R16G16_SNORM and R16_SNORM texels are fetched as signed integers; blue
// is 0 and alpha 1.
#define SNORM16_RG(V) vec4(max(vec2((V).xy) / 32767.0, -1.0), 0.0, 1.0)

// ---- helpers

float linearChannelToSRGB(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float SRGBTolinearChannel(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// Normalised source coordinate of this invocation's destination texel. A
// 3D image blitted slice by slice has the source slice bound as a volume
// of depth 1: its centre.
vec3 get_blit_src_coord() {
    vec3 p = (vec3(gl_GlobalInvocationID) + 0.5) * params.scale;
    if (params.invert.x != 0) p.x = params.srcExtent.x - p.x;
    if (params.invert.y != 0) p.y = params.srcExtent.y - p.y;
    if (params.invert.z != 0) p.z = params.srcExtent.z - p.z;
    vec3 t = (params.srcOffset + p) / max(params.srcSize, vec3(1.0));
    if (params.blit3DImage != 0u)
        t.z = 0.5;
    return t;
}

// Source texel under this invocation's destination texel, inside the level.
ivec3 get_blit_src_coord_i() {
    vec3 t = floor(get_blit_src_coord() * max(params.srcSize, vec3(1.0)));
    return ivec3(clamp(t, vec3(0.0), max(params.srcSize, vec3(1.0)) - 1.0));
}

ivec3 get_blit_dst_coord() {
    return ivec3(gl_GlobalInvocationID) + params.dstOffset;
}

// ---- 2D blits

// A NEAREST blit fetches the texel under the sample point itself, so it
// is exact whatever filter the bound sampler has.
void blit2D_unorm_float() {
    INSIDE_2D()
    vec2 uv = get_blit_src_coord().xy;
    ivec2 d = get_blit_dst_coord().xy;
    vec4 c = params.blitFilter == 0u ? texelFetch(srcTex2D_F0, get_blit_src_coord_i().xy, 0)
                                     : FILTERED_F(uv);
    JOIN_PARTS(c, params.blitFilter == 0u ? texelFetch(srcTex2D_F1, get_blit_src_coord_i().xy, 0)
                                          : textureLod(srcTex2D_F1, uv, 0.0))
    ENCODE_SRGB(c)
    imageStore(dstImg2D_F0, d, c);
    if (params.dstParts > 1u)
        imageStore(dstImg2D_F1, d, SECOND_PART(c, textureLod(srcTex2D_F1, uv, 0.0), vec4));
}

// As blit2D_unorm_float, with the colour rounded to 8 bits before and
// after the sRGB encoding, as the hardware's double rounding does.
void blit2D_unorm_float_hwdoublerounding() {
    INSIDE_2D()
    vec2 uv = get_blit_src_coord().xy;
    ivec2 d = get_blit_dst_coord().xy;
    vec4 c = round(FILTERED_F(uv) * 255.0) / 255.0;
    ENCODE_SRGB(c)
    imageStore(dstImg2D_F0, d, round(c * 255.0) / 255.0);
    if (params.dstParts > 1u)
        imageStore(dstImg2D_F1, d, SECOND_PART(round(c * 255.0) / 255.0, textureLod(srcTex2D_F1, uv, 0.0), vec4));
}

void blit2D_unorm_to_pack() {
    INSIDE_2D()
    vec4 c = FILTERED_F(get_blit_src_coord().xy);
    ENCODE_SRGB(c)
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, uvec4(PACK_UNORM(c, params.dstFormat), 0u, 0u, 0u));
}

void blit2D_sint() {
    INSIDE_2D()
    ivec2 s = get_blit_src_coord_i().xy;
    ivec2 d = get_blit_dst_coord().xy;
    ivec4 v = texelFetch(srcTex2D_I0, s, 0);
    JOIN_PARTS(v, texelFetch(srcTex2D_I1, s, 0))
    imageStore(dstImg2D_I0, d, v);
    if (params.dstParts > 1u)
        imageStore(dstImg2D_I1, d, SECOND_PART(v, texelFetch(srcTex2D_I1, s, 0), ivec4));
}

void blit2D_uint() {
    INSIDE_2D()
    ivec2 s = get_blit_src_coord_i().xy;
    ivec2 d = get_blit_dst_coord().xy;
    uvec4 v = texelFetch(srcTex2D_U0, s, 0);
    if (params.writeMask != 15u)
        v = MASKED(v, imageLoad(dstImg2D_U0, d));
    imageStore(dstImg2D_U0, d, v);
    // A 128-bit texel copied as two 64-bit parts, or a two-part format.
    if (params.fmtConvert != 0u)
        imageStore(dstImg2D_U1, d, texelFetch(srcTex2D_U1, s, 0));
    else if (params.dstParts > 1u)
        imageStore(dstImg2D_U1, d, SECOND_PART(v, texelFetch(srcTex2D_U1, s, 0), uvec4));
}

// Both sides multisampled: samples travel with their pixel.
void blit2D_uint_msaa() {
    INSIDE_2D()
    ivec2 s = get_blit_src_coord_i().xy;
    ivec2 d = get_blit_dst_coord().xy;
    imageStore(dstImg2D_U0, d, texelFetch(srcTex2D_U0, s, 0));
    if (params.dstParts > 1u)
        imageStore(dstImg2D_U1, d, texelFetch(srcTex2D_U1, s, 0));
}

void blit2D_uint_to_a2b10g10r10_pack() {
    INSIDE_2D()
    uvec4 v = texelFetch(srcTex2D_U0, get_blit_src_coord_i().xy, 0);
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, uvec4(PACK_A2B10G10R10_UINT(v), 0u, 0u, 0u));
}

// Resolves of integer data take sample 0.
void blit2D_uint_to_a2b10g10r10_uint_pack_downsample() {
    INSIDE_2D()
    uvec4 v = SAMPLE_AT(srcTex2D_U0, RESOLVE_POS(), 0);
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, uvec4(PACK_A2B10G10R10_UINT(v), 0u, 0u, 0u));
}

void blit2D_unorm_to_a2b10g10r10_unorm_pack_downsample() {
    INSIDE_2D()
    vec4 c = MEAN4(srcTex2D_F0, RESOLVE_POS());
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, uvec4(PACK_UNORM(c, 5u), 0u, 0u, 0u));
}

void blit2D_sfloat_downsample() {
    INSIDE_2D()
    ivec2 p = RESOLVE_POS();
    ivec2 d = get_blit_dst_coord().xy;
    vec4 c = MEAN4(srcTex2D_F0, p);
    JOIN_RESOLVED_PARTS(c, MEAN4(srcTex2D_F1, p))
    ENCODE_SRGB(c)
    imageStore(dstImg2D_F0, d, c);
    if (params.dstParts > 1u)
        imageStore(dstImg2D_F1, d, MEAN4(srcTex2D_F1, p));
}

void blit2D_sint_downsample() {
    INSIDE_2D()
    ivec2 p = RESOLVE_POS();
    ivec2 d = get_blit_dst_coord().xy;
    ivec4 v = SAMPLE_AT(srcTex2D_I0, p, 0);
    JOIN_RESOLVED_PARTS(v, SAMPLE_AT(srcTex2D_I1, p, 0))
    imageStore(dstImg2D_I0, d, v);
    if (params.dstParts > 1u)
        imageStore(dstImg2D_I1, d, SAMPLE_AT(srcTex2D_I1, p, 0));
}

void blit2D_uint_downsample() {
    INSIDE_2D()
    ivec2 p = RESOLVE_POS();
    ivec2 d = get_blit_dst_coord().xy;
    uvec4 v = SAMPLE_AT(srcTex2D_U0, p, 0);
    JOIN_RESOLVED_PARTS(v, SAMPLE_AT(srcTex2D_U1, p, 0))
    imageStore(dstImg2D_U0, d, v);
    if (params.dstParts > 1u)
        imageStore(dstImg2D_U1, d, SAMPLE_AT(srcTex2D_U1, p, 0));
}

// UNORM data read as integers: the rounded mean of the four samples.
void blit2D_unorm_downsample() {
    INSIDE_2D()
    ivec2 p = RESOLVE_POS();
    uvec4 sum = SAMPLE_AT(srcTex2D_U0, p, 0) + SAMPLE_AT(srcTex2D_U0, p, 1) +
                SAMPLE_AT(srcTex2D_U0, p, 2) + SAMPLE_AT(srcTex2D_U0, p, 3);
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, (sum + 2u) / 4u);
}

void blit2D_b10g11r11_downsample() {
    INSIDE_2D()
    vec4 c = MEAN4(srcTex2D_F0, RESOLVE_POS());
    uint packed = UFLOAT_BITS(c.r, 6) | UFLOAT_BITS(c.g, 6) << 11 | UFLOAT_BITS(c.b, 5) << 22;
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, uvec4(packed, 0u, 0u, 0u));
}

// 16-bit UNORM destinations, written as their integer values.
void blit2D_to_rgba16_unorm() {
    INSIDE_2D()
    vec4 c = FILTERED_F(get_blit_src_coord().xy);
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy,
               uvec4(round(clamp(c, 0.0, 1.0) * 65535.0)));
}

void blit2D_2_image_to_rgba16_unorm() {
    INSIDE_2D()
    vec2 uv = get_blit_src_coord().xy;
    vec4 c = FILTERED_F(uv);
    if (params.srcParts > 1u)
        c.zw = textureLod(srcTex2D_F1, uv, 0.0).xy;
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy,
               uvec4(round(clamp(c, 0.0, 1.0) * 65535.0)));
}

// 16-bit SNORM sources: negative values clamp to 0.
void blit2D_snorm_image_to_rgba16_unorm() {
    INSIDE_2D()
    vec4 c = SNORM16_RG(texelFetch(srcTex2D_I0, get_blit_src_coord_i().xy, 0));
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy,
               uvec4(round(clamp(c, 0.0, 1.0) * 65535.0)));
}

// 16-bit UNORM sources read as integers. Integer destinations receive the
// value in the packing of the destination format (dstVKFormat >> 8:
// R5G6B5 4, A1R5G5B5 8, A2R10G10B10 58, A2B10G10R10 64), else in 8 bits.
#define PACKING_OF_FORMAT(F) \
    ((F) == 4u ? 3u : (F) == 8u ? 4u : (F) == 58u ? 9u : (F) == 64u ? 5u : params.dstFormat)
void blit2D_rgba16_unorm_to_int_image() {
    INSIDE_2D()
    vec4 c = vec4(texelFetch(srcTex2D_U0, get_blit_src_coord_i().xy, 0)) / 65535.0;
    uint code = PACKING_OF_FORMAT(params.dstVKFormat >> 8);
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy,
               code != 0u ? uvec4(PACK_UNORM(c, code), 0u, 0u, 0u)
                          : uvec4(round(clamp(c, 0.0, 1.0) * 255.0)));
}

void blit2D_rgba16_unorm_to_float_image() {
    INSIDE_2D()
    vec4 c = vec4(texelFetch(srcTex2D_U0, get_blit_src_coord_i().xy, 0)) / 65535.0;
    ENCODE_SRGB(c)
    imageStore(dstImg2D_F0, get_blit_dst_coord().xy, c);
}

void blit2D_rgba16_unorm_to_2_float_image() {
    INSIDE_2D()
    vec4 c = vec4(imageLoad(srcImg2D_U, COPY_SRC())) / 65535.0;
    ivec2 d = get_blit_dst_coord().xy;
    imageStore(dstImg2D_F0, d, vec4(c.xy, 0.0, 0.0));
    imageStore(dstImg2D_F1, d, vec4(c.zw, 0.0, 0.0));
}

void blit2D_r16g16_snorm_to_int_image() {
    INSIDE_2D()
    ivec4 v = texelFetch(srcTex2D_I0, get_blit_src_coord_i().xy, 0);
    vec4 c = SNORM16_RG(v);
    uint code = PACKING_OF_FORMAT(params.dstVKFormat >> 8);
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy,
               code != 0u ? uvec4(PACK_UNORM(c, code), 0u, 0u, 0u)
                          : uvec4(round(clamp(c, 0.0, 1.0) * 255.0)));
}

void blit2D_r16g16_snorm_to_float_image() {
    INSIDE_2D()
    ivec4 v = texelFetch(srcTex2D_I0, get_blit_src_coord_i().xy, 0);
    imageStore(dstImg2D_F0, get_blit_dst_coord().xy, SNORM16_RG(v));
}

// Into a float image of two parts.
void blit2D_r16g16_snorm_to_2_float_image() {
    INSIDE_2D()
    vec4 c = SNORM16_RG(texelFetch(srcTex2D_I0, get_blit_src_coord_i().xy, 0));
    ivec2 d = get_blit_dst_coord().xy;
    imageStore(dstImg2D_F0, d, c);
    imageStore(dstImg2D_F1, d, c.zwzw);
}

// ---- 3D blits

void blit3D_unorm_float() {
    INSIDE_3D()
    vec4 c = textureLod(srcTex3D_F, get_blit_src_coord(), 0.0);
    ENCODE_SRGB(c)
    imageStore(dstImg3D_F, get_blit_dst_coord(), c);
}

void blit3D_unorm_float_hwdoublerounding() {
    INSIDE_3D()
    vec4 c = round(textureLod(srcTex3D_F, get_blit_src_coord(), 0.0) * 255.0) / 255.0;
    ENCODE_SRGB(c)
    imageStore(dstImg3D_F, get_blit_dst_coord(), round(c * 255.0) / 255.0);
}

void blit3D_unorm_to_pack() {
    INSIDE_3D()
    vec4 c = textureLod(srcTex3D_F, get_blit_src_coord(), 0.0);
    ENCODE_SRGB(c)
    imageStore(dstImg3D_U, get_blit_dst_coord(), uvec4(PACK_UNORM(c, params.dstFormat), 0u, 0u, 0u));
}

void blit3D_sint() {
    INSIDE_3D()
    ivec3 s = get_blit_src_coord_i();
    ivec3 d = get_blit_dst_coord();
    imageStore(dstImg3D_I, d, texelFetch(srcTex3D_I, s, 0));
    if (params.dstParts > 1u)
        imageStore(dstImg3D_I1, d, texelFetch(srcTex3D_I1, s, 0));
}

void blit3D_uint() {
    INSIDE_3D()
    ivec3 s = get_blit_src_coord_i();
    ivec3 d = get_blit_dst_coord();
    imageStore(dstImg3D_U, d, texelFetch(srcTex3D_U, s, 0));
    if (params.dstParts > 1u)
        imageStore(dstImg3D_U1, d, texelFetch(srcTex3D_U1, s, 0));
}

void blit3D_uint_to_a2b10g10r10_pack() {
    INSIDE_3D()
    uvec4 v = texelFetch(srcTex3D_U, get_blit_src_coord_i(), 0);
    imageStore(dstImg3D_U, get_blit_dst_coord(), uvec4(PACK_A2B10G10R10_UINT(v), 0u, 0u, 0u));
}

// ---- copies

// Two parts into one surface of twice the width: part 0 at even, part 1
// at odd texels.
void copy_2layers_img_to_buf() {
    INSIDE_2D()
    ivec2 s = COPY_SRC();
    ivec2 d = get_blit_dst_coord().xy;
    imageStore(dstImg2D_U0, ivec2(2 * d.x, d.y), imageLoad(srcImg2D_U0, s));
    imageStore(dstImg2D_U0, ivec2(2 * d.x + 1, d.y), imageLoad(srcImg2D_U1, s));
}

void copy_buf_to_2layers_img() {
    INSIDE_2D()
    ivec2 s = COPY_SRC();
    ivec2 d = get_blit_dst_coord().xy;
    imageStore(dstImg2D_U0, d, imageLoad(srcImg2D_U0, ivec2(2 * s.x, s.y)));
    imageStore(dstImg2D_U1, d, imageLoad(srcImg2D_U0, ivec2(2 * s.x + 1, s.y)));
}

void copy_2D_unorm_float() {
    INSIDE_2D()
    imageStore(dstImg2D_F0, get_blit_dst_coord().xy, imageLoad(srcImg2D_F, COPY_SRC()));
}

// B4G4R4A4 words rewritten as A4R4G4B4.
void copy_2D_unorm_to_a4r4g4b4() {
    INSIDE_2D()
    uint v = imageLoad(srcImg2D_U, COPY_SRC()).x & 0xFFFFu;
    uint b = v >> 12, g = (v >> 8) & 0xFu, r = (v >> 4) & 0xFu, a = v & 0xFu;
    imageStore(dstImg2D_U0, get_blit_dst_coord().xy, uvec4(a << 12 | r << 8 | g << 4 | b, 0u, 0u, 0u));
}

void copy_2D_sint() {
    INSIDE_2D()
    imageStore(dstImg2D_I0, get_blit_dst_coord().xy, imageLoad(srcImg2D_I, COPY_SRC()));
}

// One aspect of a depth/stencil texel keeps the other's channels (writeMask).
void copy_2D_uint() {
    INSIDE_2D()
    ivec2 d = get_blit_dst_coord().xy;
    uvec4 v = imageLoad(srcImg2D_U, COPY_SRC());
    if (params.writeMask != 15u)
        v = MASKED(v, imageLoad(dstImg2D_U0, d));
    imageStore(dstImg2D_U0, d, v);
}

// Occlusion-query results in a row of R32_UINT texels. clearValue0: x the
// result flags (1 64-bit results, 2 with availability), y the destination
// stride in words, z the partial counts K of one block, w the blocks G of
// one query. With K = 0 the pool keeps a 64-bit count per query (low word,
// high word); otherwise query q holds G blocks of clearValue1.x words from
// word q * G * clearValue1.x, each starting with K 32-bit partial counts,
// and its result is their 64-bit sum. Invocation x copies query x.
#define COPY_QUERY(SWAP) \
    if (gl_GlobalInvocationID.x >= params.dstExtent.x || gl_GlobalInvocationID.y != 0u) \
        return; \
    int q = int(gl_GlobalInvocationID.x); \
    uint lo = 0u, hi = 0u; \
    if (params.clearValue0.z == 0u) { \
        lo = imageLoad(srcImg2D_U, ivec2(2 * q, 0)).x; \
        hi = imageLoad(srcImg2D_U, ivec2(2 * q + 1, 0)).x; \
    } else { \
        uint blocks = max(params.clearValue0.w, 1u); \
        uint blockWords = max(params.clearValue1.x, params.clearValue0.z); \
        uint first = uint(q) * blocks * blockWords; \
        for (uint g = 0u; g < blocks; ++g) \
            for (uint k = 0u; k < params.clearValue0.z; ++k) { \
                uint carry; \
                lo = uaddCarry(lo, imageLoad(srcImg2D_U, ivec2(int(first + g * blockWords + k), 0)).x, carry); \
                hi += carry; \
            } \
    } \
    int at = q * int(params.clearValue0.y); \
    bool wide = (params.clearValue0.x & 1u) != 0u; \
    if (wide) { \
        imageStore(dstImg2D_U0, ivec2(at, 0), uvec4(SWAP(lo), 0u, 0u, 0u)); \
        imageStore(dstImg2D_U0, ivec2(at + 1, 0), uvec4(SWAP(hi), 0u, 0u, 0u)); \
    } else { \
        imageStore(dstImg2D_U0, ivec2(at, 0), uvec4(SWAP(lo), 0u, 0u, 0u)); \
    } \
    if ((params.clearValue0.x & 2u) != 0u) { \
        int av = at + (wide ? 2 : 1); \
        imageStore(dstImg2D_U0, ivec2(av, 0), uvec4(SWAP(1u), 0u, 0u, 0u)); \
        if (wide) \
            imageStore(dstImg2D_U0, ivec2(av + 1, 0), uvec4(0u, 0u, 0u, 0u)); \
    }
#define NO_SWAP(V) (V)
#define BYTE_SWAP(V) \
    ((V) >> 24 | ((V) >> 8 & 0xFF00u) | ((V) << 8 & 0xFF0000u) | (V) << 24)

void copy_oq_query_pool() {
    COPY_QUERY(NO_SWAP)
}

// The same for a big-endian consumer.
void copy_oq_query_pool_be() {
    COPY_QUERY(BYTE_SWAP)
}

// ---- clears

void clear_2D_uint() {
    INSIDE_2D()
    ivec2 d = get_blit_dst_coord().xy;
    uvec4 v = params.clearValue0;
    if (params.writeMask != 15u)
        v = MASKED(v, imageLoad(dstImg2D_U0, d));
    imageStore(dstImg2D_U0, d, v);
}

void clear_to_2layers_img() {
    INSIDE_2D()
    ivec2 d = get_blit_dst_coord().xy;
    imageStore(dstImg2D_U0, d, params.clearValue0);
    imageStore(dstImg2D_U1, d, params.clearValue1);
}

// ---- buffers

void blit_2D_buffer() {
    INSIDE_2D()
    imageStore(dstImg2D_I0, get_blit_dst_coord().xy, imageLoad(srcImg2D_I, COPY_SRC()));
}

// Indirect dispatch arguments (x, y, z words) written byte-swapped in place.
void swap_indirect_dispatch_buf() {
    if (gl_GlobalInvocationID != uvec3(0u))
        return;
    uvec4 v = imageLoad(dstImg2D_U0, ivec2(0, 0));
    imageStore(dstImg2D_U0, ivec2(0, 0), uvec4(BYTE_SWAP(v.x), BYTE_SWAP(v.y), BYTE_SWAP(v.z), v.w));
}

// ---- counted indirect draws

// The records of a counted indirect draw copied where the front end reads
// them: invocation (x, y) copies word x of record y (srcImg2D_U0, one record
// a row) into the copy (dstImg2D_U0); records at or past the count the GPU
// finds in srcImg2D_U1 when it runs the kernel become empty draws (no
// vertices, no instances), so the draws past the count draw nothing. A
// launch covers the records from clearValue0.x on.
void count_draw_records() {
    INSIDE_2D()
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    uint count = imageLoad(srcImg2D_U1, ivec2(0, 0)).x;
    uint v = imageLoad(srcImg2D_U0, at).x;
    if (gl_GlobalInvocationID.y + params.clearValue0.x >= count && gl_GlobalInvocationID.x < 2u)
        v = 0u;
    imageStore(dstImg2D_U0, at, uvec4(v, 0u, 0u, 0u));
}

// The module's own entry point does nothing: kernels are entered by name.
void main() {
}
