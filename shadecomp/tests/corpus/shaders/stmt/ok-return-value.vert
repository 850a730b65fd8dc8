#version 300 es
float f(float x) {
    if (x > 0.0) return x;
    return -x;
}
void main() {
    gl_Position = vec4(f(-1.0));
}
