#version 300 es
void main() {
    float f() { return 1.0; }
    gl_Position = vec4(0.0);
}
