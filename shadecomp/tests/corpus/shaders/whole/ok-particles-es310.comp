#version 310 es
// Particle integration with a workgroup reduction of the kinetic energy.
layout(local_size_x = 64) in;

layout(std140, binding = 0) uniform Params {
    vec4 gravity;
    vec4 bounds;
    vec4 attractor;
    float dt;
    float damping;
    uint count;
    uint steps;
} params;

layout(std430, binding = 1) buffer Positions {
    vec4 positions[];
};

layout(std430, binding = 3) buffer Velocities {
    vec4 velocities[];
};

layout(std430, binding = 2) buffer Energy {
    float energy[];
};

shared float partial[64];

vec3 attraction(vec3 p) {
    vec3 d = params.attractor.xyz - p;
    float r2 = dot(d, d) + 0.01;
    return d * (params.attractor.w / (r2 * sqrt(r2)));
}

void bounce(inout vec3 p, inout vec3 v) {
    for (int axis = 0; axis < 3; ++axis) {
        float lo = -params.bounds[axis];
        float hi = params.bounds[axis];
        if (p[axis] < lo) {
            p[axis] = lo + (lo - p[axis]);
            v[axis] = -v[axis] * params.damping;
        } else if (p[axis] > hi) {
            p[axis] = hi - (p[axis] - hi);
            v[axis] = -v[axis] * params.damping;
        }
    }
}

void main() {
    uint id = gl_GlobalInvocationID.x;
    uint local = gl_LocalInvocationID.x;
    float e = 0.0;
    if (id < params.count) {
        vec3 p = positions[id].xyz;
        vec3 v = velocities[id].xyz;
        float h = params.dt / float(max(params.steps, 1u));
        for (uint s = 0u; s < params.steps; ++s) {
            vec3 a = params.gravity.xyz + attraction(p);
            v += a * h;
            p += v * h;
            bounce(p, v);
        }
        positions[id] = vec4(p, positions[id].w);
        velocities[id] = vec4(v, 0.0);
        e = 0.5 * positions[id].w * dot(v, v);
    }
    partial[local] = e;
    barrier();
    memoryBarrierShared();
    for (uint stride = 32u; stride > 0u; stride >>= 1) {
        if (local < stride)
            partial[local] += partial[local + stride];
        barrier();
        memoryBarrierShared();
    }
    if (local == 0u)
        energy[gl_WorkGroupID.x] = partial[0];
}
