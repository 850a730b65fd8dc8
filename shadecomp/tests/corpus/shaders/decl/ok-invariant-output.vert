#version 300 es
invariant gl_Position;
void main() {
    gl_Position = vec4(1.0);
}
