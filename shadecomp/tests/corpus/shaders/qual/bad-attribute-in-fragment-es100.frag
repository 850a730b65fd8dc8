#version 100
precision mediump float;
attribute vec4 p;
void main() {
    gl_FragColor = p;
}
