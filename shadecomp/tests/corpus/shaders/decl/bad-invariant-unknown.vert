#version 300 es
invariant nothing;
void main() {
    gl_Position = vec4(1.0);
}
