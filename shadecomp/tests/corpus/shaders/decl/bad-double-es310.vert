#version 310 es
void main() {
    double d = 1.0;
    gl_Position = vec4(0.0);
}
