#version 300 es
precision mediump float;
in vec2 t;
out vec4 c;
void main() {
    c = vec4(dFdx(t), dFdy(t.x), fwidth(t.y));
}
