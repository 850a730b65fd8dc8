#version 300 es
struct S { float a; } s;
void main() {
    s.a = 1.0;
    gl_Position = vec4(s.a);
}
