#version 300 es
struct S { float a; int b; };
void main() {
    S s = S(1.0, 2);
    S t = s;
    gl_Position = vec4(s == t ? 1.0 : 0.0);
}
