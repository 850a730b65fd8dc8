#version 300 es
void main() {
    float s = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (j == i) continue;
            s += 1.0;
        }
    gl_Position = vec4(s);
}
