#version 320 es
sample in vec4 a;
void main() { gl_Position = a; }
