#version 310 es
// Physically based shading of a procedural material with several lights,
// a checker pattern, fog and a filmic tone map.
precision highp float;
precision highp int;

const int kMaxLights = 4;
const float kPi = 3.14159265;

struct Light {
    vec4 position;
    vec4 color;
};

struct Surface {
    vec3 albedo;
    vec3 normal;
    float roughness;
    float metallic;
};

layout(std140, binding = 2) uniform Scene {
    vec4 eye;
    vec4 ambient;
    vec4 fogColor;
    ivec4 counts;
    Light lights[kMaxLights];
} scene;

layout(std140, binding = 3) uniform Material {
    vec4 baseColor;
    vec4 altColor;
    vec4 params;
} material;

layout(location = 0) in vec3 inWorld;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec3 inDiffuse;
layout(location = 3) in float inFog;
layout(location = 4) in vec2 inUv;

layout(location = 0) out vec4 outColor;

float distributionGgx(float nDotH, float roughness) {
    float a = roughness * roughness;
    float a2 = a * a;
    float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
    return a2 / max(kPi * d * d, 1e-6);
}

float geometrySchlick(float nDotX, float roughness) {
    float r = roughness + 1.0;
    float k = r * r / 8.0;
    return nDotX / (nDotX * (1.0 - k) + k);
}

vec3 fresnelSchlick(float cosTheta, vec3 f0) {
    return f0 + (1.0 - f0) * pow(1.0 - clamp(cosTheta, 0.0, 1.0), 5.0);
}

Surface buildSurface() {
    Surface s;
    vec2 cell = floor(inUv * material.params.z);
    bool odd = mod(cell.x + cell.y, 2.0) > 0.5;
    s.albedo = odd ? material.altColor.rgb : material.baseColor.rgb;
    s.normal = normalize(inNormal);
    if (!gl_FrontFacing)
        s.normal = -s.normal;
    s.roughness = clamp(material.params.x, 0.04, 1.0);
    s.metallic = clamp(material.params.y, 0.0, 1.0);
    return s;
}

vec3 shade(Surface s, Light light, vec3 v) {
    vec3 l = light.position.xyz - inWorld * light.position.w;
    float dist2 = max(dot(l, l), 1e-4);
    l = normalize(l);
    vec3 h = normalize(v + l);
    float nDotL = max(dot(s.normal, l), 0.0);
    float nDotV = max(dot(s.normal, v), 1e-4);
    float nDotH = max(dot(s.normal, h), 0.0);
    if (nDotL <= 0.0)
        return vec3(0.0);
    vec3 f0 = mix(vec3(0.04), s.albedo, s.metallic);
    vec3 f = fresnelSchlick(max(dot(h, v), 0.0), f0);
    float d = distributionGgx(nDotH, s.roughness);
    float g = geometrySchlick(nDotV, s.roughness) * geometrySchlick(nDotL, s.roughness);
    vec3 specular = d * g * f / (4.0 * nDotV * nDotL + 1e-4);
    vec3 kd = (vec3(1.0) - f) * (1.0 - s.metallic);
    float falloff = light.position.w > 0.5 ? 1.0 / dist2 : 1.0;
    return (kd * s.albedo / kPi + specular) * light.color.rgb * light.color.a * nDotL * falloff;
}

vec3 toneMap(vec3 x) {
    const float a = 2.51;
    const float b = 0.03;
    const float c = 2.43;
    const float d = 0.59;
    const float e = 0.14;
    return clamp((x * (a * x + b)) / (x * (c * x + d) + e), 0.0, 1.0);
}

void main() {
    Surface s = buildSurface();
    vec3 v = normalize(scene.eye.xyz - inWorld);
    vec3 color = scene.ambient.rgb * s.albedo + inDiffuse * s.albedo * 0.1;
    int count = min(scene.counts.x, kMaxLights);
    for (int i = 0; i < kMaxLights; ++i) {
        if (i >= count)
            break;
        color += shade(s, scene.lights[i], v);
    }
    color = mix(scene.fogColor.rgb, color, inFog);
    color = toneMap(color * scene.ambient.a);
    color = pow(color, vec3(1.0 / 2.2));
    outColor = vec4(color, material.baseColor.a);
}
