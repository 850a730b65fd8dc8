#version 300 es
float gl_mine;
void main() {
    gl_Position = vec4(0.0);
}
