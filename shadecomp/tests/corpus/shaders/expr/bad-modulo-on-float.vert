#version 300 es
void main() {
    float a = 5.0 % 2.0;
    gl_Position = vec4(a);
}
