#version 300 es
float f(float x) { return x; }
void main() {
    gl_Position = vec4(f(1.0, 2.0));
}
