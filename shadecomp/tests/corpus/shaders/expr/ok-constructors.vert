#version 300 es
void main() {
    vec3 a = vec3(1.0, vec2(2.0));
    mat2 m = mat2(1.0);
    ivec2 i = ivec2(a.xy);
    gl_Position = vec4(a, m[0][0] + float(i.x));
}
