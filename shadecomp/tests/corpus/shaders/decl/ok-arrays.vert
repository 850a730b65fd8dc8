#version 300 es
uniform vec4 u[4];
void main() {
    float a[2];
    a[0] = 1.0;
    gl_Position = u[1] * a[0];
}
