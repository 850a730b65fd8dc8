#version 100
void main() {
    gl_Position = vec4(unpackHalf2x16(1));
}
