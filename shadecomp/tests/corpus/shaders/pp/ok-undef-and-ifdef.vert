#version 300 es
#define A
#undef A
#ifdef A
#error A still defined
#endif
void main() {
    gl_Position = vec4(0.0);
}
