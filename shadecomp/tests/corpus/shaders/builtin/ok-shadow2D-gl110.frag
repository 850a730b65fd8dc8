#version 110
uniform sampler2DShadow s;
void main() {
    gl_FragColor = shadow2D(s, vec3(0.5));
}
