#version 300 es
vec2 f() {
    return 1.0;
}
void main() {
    gl_Position = vec4(f(), 0.0, 0.0);
}
