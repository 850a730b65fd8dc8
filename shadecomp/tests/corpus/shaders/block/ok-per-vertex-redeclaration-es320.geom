#version 320 es
precision mediump float;
layout(points) in;
layout(points, max_vertices = 1) out;
in gl_PerVertex {
    vec4 gl_Position;
} gl_in[];
void main() {
    gl_Position = gl_in[0].gl_Position;
    EmitVertex();
}
