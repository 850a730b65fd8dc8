#version 300 es
uniform float u;
void main() {
    vec2 a = u > 0.5 ? vec2(1.0) : vec3(2.0);
    gl_Position = vec4(a, 0.0, 0.0);
}
