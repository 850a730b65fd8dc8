#version 300 es
struct S { float v[3]; };
void main() {
    S s;
    s.v[1] = 2.0;
    gl_Position = vec4(s.v[1]);
}
