#version 300 es
void f(out float b) { b = 1.0; }
void main() {
    f(2.0);
    gl_Position = vec4(0.0);
}
