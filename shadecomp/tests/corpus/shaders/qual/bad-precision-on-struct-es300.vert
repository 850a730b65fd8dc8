#version 300 es
struct S { float a; };
highp S s;
void main() {
    gl_Position = vec4(0.0);
}
