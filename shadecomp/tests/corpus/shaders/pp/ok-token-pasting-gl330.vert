#version 330
#define CAT(a, b) a ## b
void main() {
    float CAT(va, lue) = 1.0;
    gl_Position = vec4(value);
}
