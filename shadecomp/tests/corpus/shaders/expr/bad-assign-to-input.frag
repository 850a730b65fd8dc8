#version 300 es
precision mediump float;
in vec4 v;
out vec4 c;
void main() {
    v = vec4(1.0);
    c = v;
}
