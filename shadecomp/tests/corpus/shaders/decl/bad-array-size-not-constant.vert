#version 300 es
uniform int n;
void main() {
    float a[n];
    gl_Position = vec4(0.0);
}
