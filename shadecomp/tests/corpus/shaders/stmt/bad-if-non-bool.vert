#version 300 es
uniform float u;
void main() {
    if (u) gl_Position = vec4(1.0);
}
