#version 300 es
void main() {
    float a[2] = float[2](1.0, 2.0, 3.0);
    gl_Position = vec4(a[0]);
}
