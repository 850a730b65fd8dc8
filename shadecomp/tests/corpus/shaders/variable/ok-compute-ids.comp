#version 310 es
layout(local_size_x = 2, local_size_y = 2) in;
layout(std430, binding = 0) buffer B { uint v[]; };
void main() {
    uvec3 g = gl_GlobalInvocationID + gl_LocalInvocationID + gl_WorkGroupID + gl_NumWorkGroups + gl_WorkGroupSize;
    v[gl_LocalInvocationIndex] = g.x;
}
