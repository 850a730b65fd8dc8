#version 300 es
precision mediump float;
noperspective in vec4 b;
out vec4 c;
void main() {
    c = b;
}
