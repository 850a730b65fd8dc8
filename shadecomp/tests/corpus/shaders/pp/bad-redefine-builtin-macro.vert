#version 300 es
#define __VERSION__ 100
void main() {}
