#version 300 es
float f() { return 1.0; }
