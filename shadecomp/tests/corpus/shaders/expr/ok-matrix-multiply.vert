#version 300 es
uniform mat4 m;
in vec4 p;
void main() {
    gl_Position = m * p * m;
}
