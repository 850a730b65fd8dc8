#version 300 es
void main() {
    gl_Position = vec4(clamp(1.0, 0.0));
}
