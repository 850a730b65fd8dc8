#version 300 es
struct S { float a; vec2 b; };
void main() {
    S s = S(1.0, 2.0);
    gl_Position = vec4(s.a);
}
