#version 300 es
precision mediump float;
out vec4 c;
void main() {
    gl_FragCoord = vec4(0.0);
    c = vec4(1.0);
}
