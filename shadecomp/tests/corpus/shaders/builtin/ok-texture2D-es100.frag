#version 100
precision mediump float;
uniform sampler2D s;
varying vec2 t;
void main() {
    gl_FragColor = texture2D(s, t) + texture2DProj(s, vec3(t, 1.0));
}
