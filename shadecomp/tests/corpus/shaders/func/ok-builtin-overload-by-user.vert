#version 300 es
float mix3(float a, float b, float c) { return mix(a, b, c); }
void main() {
    gl_Position = vec4(mix3(0.0, 1.0, 0.5));
}
