#version 300 es
precision mediump float;
flat in int i;
out vec4 c;
void main() {
    c = vec4(float(i));
}
