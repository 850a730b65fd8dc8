#version 300 es
uniform int i;
void main() {
    float a[3] = float[3](1.0, 2.0, 3.0);
    gl_Position = vec4(a[i], a[0], a[2], 1.0);
}
