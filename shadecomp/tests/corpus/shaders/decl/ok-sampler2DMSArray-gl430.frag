#version 430
uniform sampler2DMSArray m;
in vec2 t;
out vec4 o;
void main() {
    o = texelFetch(m, ivec3(t, 1), 2);
}
