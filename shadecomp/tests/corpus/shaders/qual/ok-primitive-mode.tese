#version 320 es
precision mediump float;
layout(quads, fractional_odd_spacing, ccw) in;
void main() {
    gl_Position = gl_in[0].gl_Position * gl_TessCoord.x;
}
