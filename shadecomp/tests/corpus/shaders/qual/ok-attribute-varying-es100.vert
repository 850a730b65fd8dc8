#version 100
attribute vec4 p;
varying vec2 t;
void main() {
    t = p.xy;
    gl_Position = p;
}
