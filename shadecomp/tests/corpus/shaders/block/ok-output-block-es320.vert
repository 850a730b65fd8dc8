#version 320 es
out Data {
    vec2 uv;
    vec3 n;
} o;
void main() {
    o.uv = vec2(0.0);
    o.n = vec3(1.0);
    gl_Position = vec4(1.0);
}
