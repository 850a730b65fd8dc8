#version 300 es
struct S { };
void main() {
    gl_Position = vec4(0.0);
}
