#version 300 es
precision mediump float;
out vec4 c;
void main() {
    vec4 v = vec4(1.0, 2.0, 3.0, 4.0);
    c = v.wzyx + v.rrgg + vec4(v.st, v.pq);
}
