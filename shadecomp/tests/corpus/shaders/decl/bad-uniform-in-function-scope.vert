#version 300 es
void main() {
    uniform float x;
    gl_Position = vec4(0.0);
}
