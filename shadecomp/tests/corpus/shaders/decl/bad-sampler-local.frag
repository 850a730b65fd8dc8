#version 300 es
precision mediump float;
uniform sampler2D s;
out vec4 c;
void main() {
    sampler2D t = s;
    c = vec4(1.0);
}
