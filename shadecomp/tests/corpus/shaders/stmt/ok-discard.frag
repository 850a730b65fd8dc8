#version 300 es
precision mediump float;
uniform float u;
out vec4 c;
void main() {
    if (u > 0.5) discard;
    c = vec4(1.0);
}
