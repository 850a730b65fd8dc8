#version 300 es
float f(void x) { return 1.0; }
void main() {
    gl_Position = vec4(f());
}
