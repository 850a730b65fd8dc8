#version 300 es
precision mediump float;
uniform highp isampler2D s;
out vec4 c;
void main() {
    ivec2 sz = textureSize(s, 0);
    ivec4 v = texelFetch(s, ivec2(0), 0) + textureLod(s, vec2(0.0), 1.0);
    c = vec4(v) + vec4(sz, 0.0, 0.0);
}
