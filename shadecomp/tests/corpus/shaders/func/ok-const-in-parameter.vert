#version 300 es
float f(const in float a) { return a; }
void main() {
    gl_Position = vec4(f(1.0));
}
