#version 300 es
uniform int n;
void main() {
    int i = 0;
    do { i++; } while (i < n);
    gl_Position = vec4(float(i));
}
