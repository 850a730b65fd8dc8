#version 300 es
precision mediump float;
struct S { sampler2D t; };
in S s;
out vec4 c;
void main() {
    c = vec4(1.0);
}
