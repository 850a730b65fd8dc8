#version 300 es
struct S { float a = 1.0; };
void main() {
    gl_Position = vec4(0.0);
}
