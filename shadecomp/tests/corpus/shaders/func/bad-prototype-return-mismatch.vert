#version 300 es
float f(float x);
int f(float x) { return 1; }
void main() {
    gl_Position = vec4(0.0);
}
