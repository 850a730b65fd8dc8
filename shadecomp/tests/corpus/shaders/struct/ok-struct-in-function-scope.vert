#version 300 es
void main() {
    struct L { float a; };
    L l = L(3.0);
    gl_Position = vec4(l.a);
}
