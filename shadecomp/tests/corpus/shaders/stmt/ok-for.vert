#version 300 es
void main() {
    float s = 0.0;
    for (int i = 0; i < 4; ++i) s += float(i);
    gl_Position = vec4(s);
}
