#version 300 es
precision mediump float;
uniform sampler2D s;
uniform samplerCube q;
uniform highp sampler2DShadow d;
in vec2 t;
out vec4 c;
void main() {
    c = texture(s, t) + texture(q, vec3(t, 1.0)) + vec4(texture(d, vec3(t, 0.5)));
}
