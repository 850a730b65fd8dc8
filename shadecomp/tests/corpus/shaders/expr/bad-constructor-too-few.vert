#version 300 es
void main() {
    vec4 a = vec4(1.0, 2.0);
    gl_Position = a;
}
