#version 300 es
struct A { struct B { float x; } b; };
void main() {
    gl_Position = vec4(0.0);
}
