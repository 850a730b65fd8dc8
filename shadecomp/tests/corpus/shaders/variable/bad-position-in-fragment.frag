#version 300 es
precision mediump float;
out vec4 c;
void main() {
    c = gl_Position;
}
