#version 100
#extension GL_OES_standard_derivatives : enable
precision mediump float;
varying vec2 t;
void main() {
    gl_FragColor = vec4(dFdx(t), fwidth(t));
}
