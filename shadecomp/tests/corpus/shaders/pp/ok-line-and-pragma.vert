#version 300 es
#pragma optimize(off)
#line 20
void main() {
    gl_Position = vec4(float(__LINE__));
}
