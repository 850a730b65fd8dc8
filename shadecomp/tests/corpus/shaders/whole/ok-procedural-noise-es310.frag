#version 310 es
// Procedural marble: value noise, fractal sums and a colour ramp.
precision highp float;

layout(std140, binding = 4) uniform Noise {
    vec4 rampColors[4];
    vec2 resolution;
    float time;
    int octaves;
};

layout(location = 0) in vec2 fragUv;
layout(location = 0) out vec4 fragColor;

float hash(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

float valueNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = hash(i);
    float b = hash(i + vec2(1.0, 0.0));
    float c = hash(i + vec2(0.0, 1.0));
    float d = hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float fbm(vec2 p, int count) {
    float sum = 0.0;
    float amplitude = 0.5;
    mat2 rotate = mat2(0.8, -0.6, 0.6, 0.8);
    for (int i = 0; i < 8; ++i) {
        if (i >= count)
            break;
        sum += amplitude * valueNoise(p);
        p = rotate * p * 2.02 + vec2(1.7, 9.2);
        amplitude *= 0.5;
    }
    return sum;
}

vec3 ramp(float t) {
    t = clamp(t, 0.0, 1.0) * 3.0;
    int index = int(floor(t));
    index = min(index, 2);
    float f = t - float(index);
    vec3 lo;
    vec3 hi;
    switch (index) {
    case 0:
        lo = rampColors[0].rgb;
        hi = rampColors[1].rgb;
        break;
    case 1:
        lo = rampColors[1].rgb;
        hi = rampColors[2].rgb;
        break;
    default:
        lo = rampColors[2].rgb;
        hi = rampColors[3].rgb;
        break;
    }
    return mix(lo, hi, smoothstep(0.0, 1.0, f));
}

void main() {
    vec2 p = fragUv * resolution / max(resolution.y, 1.0) * 3.0;
    vec2 q = vec2(fbm(p, octaves), fbm(p + vec2(5.2, 1.3), octaves));
    vec2 r = vec2(fbm(p + 4.0 * q + vec2(1.7, 9.2) + 0.15 * time, octaves),
                  fbm(p + 4.0 * q + vec2(8.3, 2.8) + 0.126 * time, octaves));
    float veins = sin(p.x * 4.0 + fbm(p + 4.0 * r, octaves) * 12.0);
    float t = 0.5 + 0.5 * veins;
    vec3 color = ramp(t);
    color *= 0.75 + 0.25 * length(q);
    float vignette = smoothstep(1.4, 0.3, length(fragUv - 0.5) * 2.0);
    fragColor = vec4(color * vignette, 1.0);
}
