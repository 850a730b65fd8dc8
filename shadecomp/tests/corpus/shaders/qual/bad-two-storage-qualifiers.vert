#version 300 es
uniform out vec4 p;
void main() {
    gl_Position = vec4(0.0);
}
