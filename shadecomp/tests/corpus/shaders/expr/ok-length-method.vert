#version 300 es
void main() {
    float a[5];
    gl_Position = vec4(float(a.length()));
}
