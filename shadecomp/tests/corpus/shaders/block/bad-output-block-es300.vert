#version 300 es
out Data {
    vec2 uv;
};
void main() {
    uv = vec2(0.0);
    gl_Position = vec4(1.0);
}
