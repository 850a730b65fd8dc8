#version 300 es
void main() {
    int i = 1.5;
    gl_Position = vec4(float(i));
}
