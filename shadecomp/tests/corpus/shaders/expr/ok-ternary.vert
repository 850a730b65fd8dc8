#version 300 es
uniform float u;
void main() {
    float a = u > 0.5 ? 1.0 : 2.0;
    gl_Position = vec4(a);
}
