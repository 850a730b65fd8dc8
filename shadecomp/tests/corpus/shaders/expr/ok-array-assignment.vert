#version 300 es
void main() {
    float a[2];
    float b[2] = float[2](1.0, 2.0);
    a = b;
    gl_Position = vec4(a[1]);
}
