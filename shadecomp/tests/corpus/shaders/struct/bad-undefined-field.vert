#version 300 es
struct S { float a; };
void main() {
    S s;
    gl_Position = vec4(s.b);
}
