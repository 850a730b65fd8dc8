#version 300 es
float f(float x);
void main() {
    gl_Position = vec4(f(1.0));
}
