#version 320 es
precision mediump float;
layout(vertices = 0) out;
void main() {
    gl_TessLevelInner[0] = 1.0;
}
