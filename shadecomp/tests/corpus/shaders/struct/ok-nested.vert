#version 300 es
struct A { float x; };
struct B { A a; vec2 y; };
void main() {
    B b = B(A(1.0), vec2(2.0));
    gl_Position = vec4(b.a.x, b.y, 1.0);
}
