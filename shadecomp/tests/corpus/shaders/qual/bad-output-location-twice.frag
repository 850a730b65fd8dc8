#version 300 es
precision mediump float;
layout(location = 0) out vec4 c;
layout(location = 0) out vec4 d;
void main() {
    c = vec4(1.0);
    d = vec4(0.0);
}
