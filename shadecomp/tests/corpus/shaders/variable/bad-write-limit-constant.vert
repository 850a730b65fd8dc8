#version 300 es
void main() {
    gl_MaxDrawBuffers = 2;
    gl_Position = vec4(0.0);
}
