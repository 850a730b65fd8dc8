#version 300 es
precision mediump float;
centroid out vec4 c;
void main() { c = vec4(1.0); }
