// Compute kernel of the lavapipe leak reproduction (repro.cpp): a NEAREST
// blit from a sampled texture into a storage image, the body of the blit
// kernel blit2D_unorm_float without its sRGB step.
#version 450
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D srcTex2D_F0;
layout(set = 0, binding = 9, rgba32f) writeonly uniform image2D dstImg2D_F0;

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
} params;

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

void main() {
    if (gl_GlobalInvocationID.x >= params.dstExtent.x ||
        gl_GlobalInvocationID.y >= params.dstExtent.y)
        return;
    vec2 uv = get_blit_src_coord().xy;
    ivec2 d = get_blit_dst_coord().xy;
    vec4 c = params.blitFilter == 0u ? texelFetch(srcTex2D_F0, get_blit_src_coord_i().xy, 0)
                                     : textureLod(srcTex2D_F0, uv, 0.0);
    imageStore(dstImg2D_F0, d, c);
}
