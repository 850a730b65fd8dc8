#version 300 es
centroid in vec4 a;
void main() { gl_Position = a; }
