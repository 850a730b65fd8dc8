#version 300 es
precision mediump float;
out vec4 c;
void main() {
    vec4 v = vec4(1.0);
    c = vec4(v.xg, 0.0, 0.0);
}
