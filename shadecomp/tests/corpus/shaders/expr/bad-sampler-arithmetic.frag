#version 300 es
precision mediump float;
uniform sampler2D s;
out vec4 c;
void main() {
    c = vec4(s + 1);
}
