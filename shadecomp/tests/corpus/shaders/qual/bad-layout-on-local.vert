#version 300 es
void main() {
    layout(location = 0) float a = 1.0;
    gl_Position = vec4(a);
}
