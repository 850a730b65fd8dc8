#version 320 es
precision mediump float;
layout(vertices = 4) out;
patch out float k;
void main() {
    k = 1.0;
    gl_TessLevelInner[0] = 1.0;
}
