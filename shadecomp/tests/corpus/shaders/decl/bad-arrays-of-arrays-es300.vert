#version 300 es
void main() {
    float a[2][3];
    gl_Position = vec4(0.0);
}
