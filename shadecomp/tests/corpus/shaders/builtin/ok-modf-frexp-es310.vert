#version 310 es
void main() {
    float i;
    float f = modf(1.5, i);
    int e;
    float m = frexp(8.0, e);
    gl_Position = vec4(f, i, m, float(e));
}
