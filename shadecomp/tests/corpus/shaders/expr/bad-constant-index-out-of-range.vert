#version 300 es
void main() {
    float a[2];
    a[2] = 1.0;
    gl_Position = vec4(0.0);
}
