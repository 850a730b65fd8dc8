#version 450
// Stores 3i + 1 into word i of binding 0: a program the validator accepts.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0, std430) buffer Words { uint words[]; };
void main() { words[gl_LocalInvocationID.x] = gl_LocalInvocationID.x * 3u + 1u; }
