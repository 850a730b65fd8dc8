#version 300 es
void main() {
    vec2 a = vec2(1.0, 2.0, 3.0);
    gl_Position = vec4(a, 0.0, 0.0);
}
