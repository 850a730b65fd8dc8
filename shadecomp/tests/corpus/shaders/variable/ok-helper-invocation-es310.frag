#version 310 es
precision mediump float;
out vec4 c;
void main() {
    c = vec4(gl_HelperInvocation ? 1.0 : 0.0);
}
