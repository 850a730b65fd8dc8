#version 320 es
precision mediump float;
layout(triangles) in;
layout(triangle_strip, max_vertices = -1) out;
void main() {
    EmitVertex();
}
