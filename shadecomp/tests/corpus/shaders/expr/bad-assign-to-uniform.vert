#version 300 es
uniform float u;
void main() {
    u = 1.0;
    gl_Position = vec4(u);
}
