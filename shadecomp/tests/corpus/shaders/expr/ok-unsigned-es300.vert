#version 300 es
void main() {
    uint u = 3u * 2u + 0xFFu;
    gl_Position = vec4(float(u));
}
