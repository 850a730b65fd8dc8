#version 310 es
precision mediump float;
in flat highp int i;
out vec4 c;
void main() {
    c = vec4(float(i));
}
