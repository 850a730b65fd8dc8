#version 100
precision mediump float;
precision highp int;
void main() {
    int i = 1;
    gl_FragColor = vec4(float(i));
}
