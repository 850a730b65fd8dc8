#version 310 es
// Skinned, lit vertex: four bone blend, per-vertex fog and two lights.
precision highp float;

const int kBones = 32;
const int kLights = 2;

struct Light {
    vec4 position;
    vec4 color;
    vec4 attenuation;
};

layout(std140, binding = 0) uniform Frame {
    mat4 view;
    mat4 projection;
    vec4 eye;
    vec4 fog;
    Light lights[kLights];
} frame;

layout(std140, binding = 1) uniform Skin {
    mat4 model;
    mat4 bones[kBones];
} skin;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inWeights;
layout(location = 3) in ivec4 inBones;
layout(location = 4) in vec2 inUv;

layout(location = 0) out vec3 outWorld;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec3 outDiffuse;
layout(location = 3) out float outFog;
layout(location = 4) out vec2 outUv;

mat4 blendBones(vec4 weights, ivec4 bones) {
    mat4 m = mat4(0.0);
    float total = 0.0;
    for (int i = 0; i < 4; ++i) {
        float w = weights[i];
        if (w <= 0.0)
            continue;
        int b = clamp(bones[i], 0, kBones - 1);
        m += skin.bones[b] * w;
        total += w;
    }
    if (total <= 0.0)
        return mat4(1.0);
    return m * (1.0 / total);
}

float attenuate(vec4 att, float dist) {
    float denom = att.x + att.y * dist + att.z * dist * dist;
    return denom > 0.0 ? 1.0 / denom : 0.0;
}

vec3 shadeLight(Light light, vec3 world, vec3 normal) {
    vec3 toLight = light.position.xyz - world * light.position.w;
    float dist = length(toLight);
    vec3 dir = dist > 0.0 ? toLight / dist : vec3(0.0, 0.0, 1.0);
    float lambert = max(dot(normal, dir), 0.0);
    float factor = light.position.w > 0.5 ? attenuate(light.attenuation, dist) : 1.0;
    return light.color.rgb * lambert * factor;
}

float fogFactor(vec4 fog, float depth) {
    float f;
    if (fog.w < 0.5) {
        f = (fog.y - depth) / max(fog.y - fog.x, 1e-5);
    } else if (fog.w < 1.5) {
        f = exp(-fog.z * depth);
    } else {
        float d = fog.z * depth;
        f = exp(-d * d);
    }
    return clamp(f, 0.0, 1.0);
}

void main() {
    mat4 skinning = blendBones(inWeights, inBones);
    mat4 world = skin.model * skinning;
    vec4 worldPos = world * vec4(inPosition, 1.0);
    mat3 normalMatrix = mat3(world);
    vec3 n = normalize(normalMatrix * inNormal);

    vec3 diffuse = vec3(0.05);
    for (int i = 0; i < kLights; ++i)
        diffuse += shadeLight(frame.lights[i], worldPos.xyz, n);

    vec4 viewPos = frame.view * worldPos;
    outWorld = worldPos.xyz;
    outNormal = n;
    outDiffuse = min(diffuse, vec3(4.0));
    outFog = fogFactor(frame.fog, -viewPos.z);
    outUv = inUv * 0.5 + 0.5;
    gl_Position = frame.projection * viewPos;
}
