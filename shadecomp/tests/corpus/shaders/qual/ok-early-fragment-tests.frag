#version 310 es
precision mediump float;
layout(early_fragment_tests) in;
out vec4 c;
void main() {
    c = vec4(1.0);
}
