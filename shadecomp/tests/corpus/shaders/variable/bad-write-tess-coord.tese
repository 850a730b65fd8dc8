#version 320 es
precision mediump float;
layout(triangles) in;
void main() {
    gl_TessCoord = vec3(0.0);
}
