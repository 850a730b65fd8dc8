#version 300 es
uniform int n;
void main() {
    int i = 0;
    while (i < n) { i++; if (i == 3) break; else continue; }
    gl_Position = vec4(float(i));
}
