#version 300 es
void f() {}
void main() {
    float a = f() + 1.0;
    gl_Position = vec4(a);
}
