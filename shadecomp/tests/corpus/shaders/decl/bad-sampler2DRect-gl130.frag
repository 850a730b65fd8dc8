#version 130
uniform sampler2DRect r;
in vec2 t;
out vec4 o;
void main() {
    o = texture(r, t);
}
