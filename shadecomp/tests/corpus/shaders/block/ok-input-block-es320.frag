#version 320 es
precision mediump float;
in Data {
    vec2 uv;
} i;
out vec4 c;
void main() {
    c = vec4(i.uv, 0.0, 1.0);
}
