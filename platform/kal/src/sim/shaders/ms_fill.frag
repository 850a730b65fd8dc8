#version 450
// Writes each sample of a multisampled target (viewed as unsigned integers
// of its texel size) from a buffer of one uvec2 a sample, pixel by pixel
// and sample by sample in a pixel. Reading gl_SampleID runs the program
// once a sample.
layout(std430, binding = 0) readonly buffer Samples { uvec2 v[]; } samples;
layout(push_constant) uniform Extent { uint width, height, count; } extent;
layout(location = 0) out uvec4 colour;
void main() {
    uvec2 at = uvec2(gl_FragCoord.xy);
    uvec2 t = samples.v[(at.y * extent.width + at.x) * extent.count + uint(gl_SampleID)];
    colour = uvec4(t, 0u, 0u);
}
