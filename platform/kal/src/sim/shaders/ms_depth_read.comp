#version 450
// Reads each sample of a multisampled depth-stencil target into a buffer of
// one uvec2 a sample (the depth's float bits, the stencil), in the order
// ms_depth_fill.frag reads them.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2DMS depth;
layout(binding = 1) uniform usampler2DMS stencil;
layout(std430, binding = 2) writeonly buffer Samples { uvec2 v[]; } samples;
layout(push_constant) uniform Extent { uint width, height, count; } extent;
void main() {
    uvec2 at = gl_GlobalInvocationID.xy;
    if (at.x >= extent.width || at.y >= extent.height)
        return;
    for (uint s = 0u; s < extent.count; ++s)
        samples.v[(at.y * extent.width + at.x) * extent.count + s] =
            uvec2(floatBitsToUint(texelFetch(depth, ivec2(at), int(s)).x),
                  texelFetch(stencil, ivec2(at), int(s)).x);
}
