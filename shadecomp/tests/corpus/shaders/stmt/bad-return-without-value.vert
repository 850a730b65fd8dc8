#version 300 es
float f() {
    return;
}
void main() {
    gl_Position = vec4(f());
}
