#version 320 es
void main() {
    gl_Position = vec4(fma(1.0, 2.0, 3.0));
}
