#version 300 es
precision mediump float;
centroid in vec4 v;
out vec4 c;
void main() { c = v; }
