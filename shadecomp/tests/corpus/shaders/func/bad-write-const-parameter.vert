#version 300 es
float f(const float a) {
    a = 2.0;
    return a;
}
void main() {
    gl_Position = vec4(f(1.0));
}
