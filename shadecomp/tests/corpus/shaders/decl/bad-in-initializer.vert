#version 300 es
in vec4 p = vec4(1.0);
void main() {
    gl_Position = p;
}
