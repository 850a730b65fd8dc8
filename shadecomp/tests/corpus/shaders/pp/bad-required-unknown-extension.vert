#version 300 es
#extension GL_NOT_AN_EXTENSION : require
void main() {}
