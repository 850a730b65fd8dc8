#version 300 es
void main() {
    bool b = vec2(1.0) == 1.0;
    gl_Position = vec4(0.0);
}
