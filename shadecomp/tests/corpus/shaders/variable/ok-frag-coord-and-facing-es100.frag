#version 100
precision mediump float;
void main() {
    gl_FragColor = gl_FrontFacing ? gl_FragCoord : vec4(gl_PointCoord, 0.0, 1.0);
}
