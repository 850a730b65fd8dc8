#version 300 es
uniform float u;
void main() {
    bool b = u < 1.0 && u >= 0.0 || u == 2.0;
    gl_Position = vec4(b ? 1.0 : 0.0);
}
