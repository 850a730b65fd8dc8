#version 300 es
#if 1
void main() {}
