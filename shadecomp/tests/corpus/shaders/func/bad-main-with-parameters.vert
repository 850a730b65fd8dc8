#version 300 es
void main(int x) {
    gl_Position = vec4(0.0);
}
