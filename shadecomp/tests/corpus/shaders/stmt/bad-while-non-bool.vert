#version 300 es
void main() {
    int i = 1;
    while (i) { i--; }
    gl_Position = vec4(0.0);
}
