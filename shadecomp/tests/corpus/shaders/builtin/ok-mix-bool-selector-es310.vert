#version 310 es
void main() {
    vec2 v = mix(vec2(0.0), vec2(1.0), bvec2(true, false));
    ivec2 i = mix(ivec2(0), ivec2(1), bvec2(true));
    gl_Position = vec4(v, vec2(i));
}
