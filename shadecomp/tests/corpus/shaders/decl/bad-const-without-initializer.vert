#version 300 es
void main() {
    const float f;
    gl_Position = vec4(f);
}
