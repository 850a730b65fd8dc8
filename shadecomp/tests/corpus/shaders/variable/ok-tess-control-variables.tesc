#version 320 es
precision mediump float;
layout(vertices = 3) out;
void main() {
    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
    gl_TessLevelOuter[0] = float(gl_PatchVerticesIn + gl_PrimitiveID);
    gl_TessLevelInner[1] = 1.0;
}
