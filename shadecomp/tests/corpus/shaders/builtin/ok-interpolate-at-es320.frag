#version 320 es
precision mediump float;
in vec4 v;
out vec4 c;
void main() {
    c = interpolateAtCentroid(v) + interpolateAtSample(v, 0) + interpolateAtOffset(v, vec2(0.1));
}
