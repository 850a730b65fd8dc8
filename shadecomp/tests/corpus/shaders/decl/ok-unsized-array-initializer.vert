#version 300 es
void main() {
    float a[] = float[](1.0, 2.0, 3.0);
    gl_Position = vec4(a[2], float(a.length()), 0.0, 1.0);
}
