#version 450
// Reads each sample of a multisampled target (viewed as unsigned integers
// of its texel size) into a buffer of one uvec2 a sample, in the order
// ms_fill.frag reads them.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform usampler2DMS target;
layout(std430, binding = 1) writeonly buffer Samples { uvec2 v[]; } samples;
layout(push_constant) uniform Extent { uint width, height, count; } extent;
void main() {
    uvec2 at = gl_GlobalInvocationID.xy;
    if (at.x >= extent.width || at.y >= extent.height)
        return;
    for (uint s = 0u; s < extent.count; ++s)
        samples.v[(at.y * extent.width + at.x) * extent.count + s] =
            texelFetch(target, ivec2(at), int(s)).xy;
}
