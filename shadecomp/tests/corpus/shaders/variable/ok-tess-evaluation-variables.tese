#version 320 es
precision mediump float;
layout(isolines) in;
void main() {
    gl_Position = gl_in[0].gl_Position * gl_TessCoord.x * gl_TessLevelOuter[0];
}
