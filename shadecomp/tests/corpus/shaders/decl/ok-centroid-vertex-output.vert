#version 300 es
in vec4 a;
centroid out vec4 v;
void main() { v = a; gl_Position = a; }
