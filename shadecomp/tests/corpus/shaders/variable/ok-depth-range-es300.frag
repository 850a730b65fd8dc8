#version 300 es
precision mediump float;
out vec4 c;
void main() {
    c = vec4(gl_DepthRange.near, gl_DepthRange.far, gl_DepthRange.diff, 1.0);
}
