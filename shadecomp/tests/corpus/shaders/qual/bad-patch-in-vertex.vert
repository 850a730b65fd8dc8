#version 320 es
patch out vec4 p;
void main() {
    gl_Position = vec4(0.0);
}
