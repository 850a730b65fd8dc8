#version 300 es
const float k = sin(0.0) + max(1.0, 2.0);
void main() {
    gl_Position = vec4(k);
}
