#version 300 es
struct S { in float a; };
void main() {
    gl_Position = vec4(0.0);
}
