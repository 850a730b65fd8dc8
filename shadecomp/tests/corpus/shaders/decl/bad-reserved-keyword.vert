#version 300 es
float input;
void main() {
    gl_Position = vec4(0.0);
}
