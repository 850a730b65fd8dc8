#version 310 es
void main() {
    float a[2][3];
    a[1][2] = 1.0;
    gl_Position = vec4(a[1][2]);
}
