#version 120
uniform float u = 2.0;
void main() {
    gl_Position = vec4(u);
}
