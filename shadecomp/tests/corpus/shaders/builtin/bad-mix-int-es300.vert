#version 300 es
void main() {
    ivec2 i = mix(ivec2(0), ivec2(1), bvec2(true));
    gl_Position = vec4(vec2(i), 0.0, 1.0);
}
