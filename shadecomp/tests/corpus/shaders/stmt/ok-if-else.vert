#version 300 es
uniform float u;
void main() {
    float a;
    if (u > 0.0) a = 1.0; else if (u < -1.0) a = 2.0; else { a = 3.0; }
    gl_Position = vec4(a);
}
