#version 300 es
void main() {
    out float x;
    gl_Position = vec4(0.0);
}
