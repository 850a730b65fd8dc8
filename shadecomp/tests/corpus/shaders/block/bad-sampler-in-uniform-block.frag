#version 300 es
precision mediump float;
uniform B {
    sampler2D s;
};
out vec4 c;
void main() {
    c = vec4(1.0);
}
