#version 300 es
float f(float x) { return x; }
float f(vec2 x) { return x.y; }
void main() {
    gl_Position = vec4(f(1.0) + f(vec2(2.0)));
}
