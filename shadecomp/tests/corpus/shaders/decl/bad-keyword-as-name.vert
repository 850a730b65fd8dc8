#version 300 es
float switch;
void main() {
    gl_Position = vec4(0.0);
}
