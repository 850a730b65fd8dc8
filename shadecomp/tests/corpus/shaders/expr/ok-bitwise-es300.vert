#version 300 es
uniform int u;
void main() {
    int a = (u & 3) | (u ^ 5) << 2 >> 1;
    gl_Position = vec4(float(~a));
}
