#version 320 es
precision mediump float;
layout(points) in;
layout(points, max_vertices = 2) out;
void main() {
    gl_Position = vec4(0.0);
    EmitVertex();
    EndPrimitive();
}
