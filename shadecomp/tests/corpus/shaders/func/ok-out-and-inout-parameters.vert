#version 300 es
void f(in float a, out float b, inout float c) {
    b = a;
    c += a;
}
void main() {
    float b, c = 1.0;
    f(2.0, b, c);
    gl_Position = vec4(b, c, 0.0, 1.0);
}
