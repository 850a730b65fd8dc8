float x;
#version 300 es
void main() {}
