#version 300 es
void main() {
    float a[2];
    float b[3];
    a = b;
    gl_Position = vec4(0.0);
}
