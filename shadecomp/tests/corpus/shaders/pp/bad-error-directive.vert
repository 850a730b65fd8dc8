#version 300 es
#error this shader is not meant to compile
void main() {}
