#version 300 es
void main() {
    int i = 0;
    for (;;) { if (++i > 3) break; }
    gl_Position = vec4(float(i));
}
