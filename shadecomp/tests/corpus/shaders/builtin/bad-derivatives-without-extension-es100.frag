#version 100
precision mediump float;
varying vec2 t;
void main() {
    gl_FragColor = vec4(dFdx(t), 0.0, 1.0);
}
