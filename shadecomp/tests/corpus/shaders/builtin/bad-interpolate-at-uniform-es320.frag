#version 320 es
precision mediump float;
uniform vec4 u;
out vec4 c;
void main() {
    c = interpolateAtCentroid(u);
}
