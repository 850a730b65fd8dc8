#version 300 es
uniform mat3 m;
in vec4 p;
void main() {
    gl_Position = m * p;
}
