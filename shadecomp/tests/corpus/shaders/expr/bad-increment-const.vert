#version 300 es
void main() {
    const int i = 0;
    i++;
    gl_Position = vec4(0.0);
}
