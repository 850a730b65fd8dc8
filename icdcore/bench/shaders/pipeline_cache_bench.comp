#version 450
// A compute program of the size applications cache: three storage buffers,
// push constants, a loop and shared memory.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer A { vec4 a[]; };
layout(set = 0, binding = 1) readonly buffer B { vec4 b[]; };
layout(set = 0, binding = 2) buffer C { vec4 c[]; };
layout(push_constant) uniform P { uint count; float scale; };
shared vec4 tile[64];
void main() {
    uint i = gl_GlobalInvocationID.x;
    tile[gl_LocalInvocationIndex] = i < count ? a[i] : vec4(0.0);
    barrier();
    vec4 sum = vec4(0.0);
    for (uint k = 0u; k < 64u; ++k)
        sum += tile[k] * b[(i + k) % max(count, 1u)];
    if (i < count)
        c[i] = sum * scale + sin(a[i]) * cos(b[i]);
}
