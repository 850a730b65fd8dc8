#version 100
uniform int u;
void main() {
    int a = u & 3;
    gl_Position = vec4(float(a));
}
