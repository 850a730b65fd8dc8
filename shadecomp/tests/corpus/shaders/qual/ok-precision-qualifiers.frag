#version 300 es
precision mediump float;
uniform lowp vec4 a;
uniform highp float b;
out mediump vec4 c;
void main() {
    highp int i = 1;
    c = a * b * float(i);
}
