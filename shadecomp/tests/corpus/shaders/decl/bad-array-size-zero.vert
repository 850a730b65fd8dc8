#version 300 es
float a[0];
void main() {
    gl_Position = vec4(0.0);
}
