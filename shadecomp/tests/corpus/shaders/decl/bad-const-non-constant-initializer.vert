#version 300 es
uniform float u;
void main() {
    const float f = u;
    gl_Position = vec4(f);
}
