#version 300 es
float a[-2];
void main() {
    gl_Position = vec4(0.0);
}
