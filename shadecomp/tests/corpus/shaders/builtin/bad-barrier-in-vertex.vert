#version 310 es
void main() {
    barrier();
    gl_Position = vec4(0.0);
}
