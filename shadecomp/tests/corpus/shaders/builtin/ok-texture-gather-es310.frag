#version 310 es
precision mediump float;
uniform sampler2D s;
out vec4 c;
void main() {
    c = textureGather(s, vec2(0.5)) + textureGatherOffset(s, vec2(0.5), ivec2(1), 1);
}
