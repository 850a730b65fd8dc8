#version 450
#extension GL_ARB_shader_stencil_export : require
// Writes each sample of a multisampled depth-stencil target from a buffer
// of one uvec2 a sample (the depth's float bits, the stencil), in the order
// ms_fill.frag reads colour samples. Reading gl_SampleID runs the program
// once a sample.
layout(std430, binding = 0) readonly buffer Samples { uvec2 v[]; } samples;
layout(push_constant) uniform Extent { uint width, height, count; } extent;
void main() {
    uvec2 at = uvec2(gl_FragCoord.xy);
    uvec2 t = samples.v[(at.y * extent.width + at.x) * extent.count + uint(gl_SampleID)];
    gl_FragDepth = uintBitsToFloat(t.x);
    gl_FragStencilRefARB = int(t.y);
}
