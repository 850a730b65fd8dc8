#version 300 es
void main() {
    bool b = 1 && 2;
    gl_Position = vec4(0.0);
}
