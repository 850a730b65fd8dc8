#version 310 es
precision highp float;
uniform highp sampler2DRect r;
in vec2 t;
out vec4 o;
void main() {
    o = texture(r, t);
}
