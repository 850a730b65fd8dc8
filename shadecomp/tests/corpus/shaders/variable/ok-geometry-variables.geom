#version 320 es
precision mediump float;
layout(lines) in;
layout(line_strip, max_vertices = 2) out;
void main() {
    gl_Position = gl_in[1].gl_Position;
    gl_PrimitiveID = gl_PrimitiveIDIn;
    gl_Layer = gl_InvocationID;
    EmitVertex();
}
