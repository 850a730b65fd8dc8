#version 300 es
const float k = 2.0 * 3.0 + 1.0;
const int n = 7 / 2;
float a[n];
void main() {
    gl_Position = vec4(k);
}
