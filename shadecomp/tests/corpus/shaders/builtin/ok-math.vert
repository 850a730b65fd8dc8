#version 300 es
uniform vec3 a;
void main() {
    float f = sin(a.x) + cos(a.y) + pow(a.z, 2.0) + sqrt(abs(a.x)) + clamp(a.y, 0.0, 1.0);
    vec3 n = normalize(cross(a, vec3(0.0, 1.0, 0.0)));
    gl_Position = vec4(n * f + mix(a, vec3(1.0), 0.5), dot(a, a));
}
