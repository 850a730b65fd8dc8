#version 300 es
uniform int n;
void main() {
    float a = 0.0;
    switch (n) {
    case 0: a = 1.0; break;
    case 1:
    case 2: a = 2.0; break;
    default: a = 3.0;
    }
    gl_Position = vec4(a);
}
