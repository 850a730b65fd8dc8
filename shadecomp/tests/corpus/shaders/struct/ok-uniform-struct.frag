#version 300 es
precision mediump float;
struct M { vec4 color; float k; };
uniform M m;
out vec4 c;
void main() {
    c = m.color * m.k;
}
