#version 100
uniform sampler2D s;
void main() {
    gl_Position = texture2DLod(s, vec2(0.5), 0.0);
}
