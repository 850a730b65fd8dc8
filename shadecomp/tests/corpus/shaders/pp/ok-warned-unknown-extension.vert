#version 300 es
#extension GL_NOT_AN_EXTENSION : warn
void main() {
    gl_Position = vec4(0.0);
}
