#version 300 es
void main() {
    float a = 1.0;
    gl_Position = vec4(a(2.0));
}
