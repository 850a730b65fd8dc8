#version 300 es
float f(void) { return 1.0; }
void main() {
    gl_Position = vec4(f());
}
