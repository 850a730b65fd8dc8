#version 300 es
float a;
float a;
void main() {
    gl_Position = vec4(a);
}
