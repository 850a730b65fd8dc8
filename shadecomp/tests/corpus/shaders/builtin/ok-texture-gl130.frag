#version 130
uniform sampler2D s;
uniform sampler1D o;
in vec2 t;
void main() {
    gl_FragColor = texture(s, t) + texture1D(o, t.x) + texture(o, t.y);
}
