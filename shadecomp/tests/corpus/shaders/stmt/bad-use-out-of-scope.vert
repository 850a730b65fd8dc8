#version 300 es
void main() {
    { float b = 1.0; }
    gl_Position = vec4(b);
}
