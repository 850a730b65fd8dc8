#version 430
uniform sampler2DRect r;
uniform isampler2DRect ir;
uniform usampler2DRect ur;
uniform sampler2DRectShadow rs;
in vec2 t;
out vec4 o;
void main() {
    o = texture(r, t) + texelFetch(r, ivec2(t)) + textureOffset(r, t, ivec2(1, -1));
    o += vec4(textureSize(r), 0.0, 0.0) + vec4(texture(ir, t)) + vec4(texelFetch(ur, ivec2(t)));
    o += vec4(texture(rs, vec3(t, 0.5))) + textureProj(r, vec3(t, 2.0));
}
