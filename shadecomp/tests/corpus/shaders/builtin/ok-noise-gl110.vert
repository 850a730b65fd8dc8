#version 110
void main() {
    gl_Position = vec4(noise1(1.0));
}
