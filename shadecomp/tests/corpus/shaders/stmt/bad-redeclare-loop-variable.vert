#version 300 es
void main() {
    for (int i = 0; i < 3; ++i) {
        int i = 2;
    }
    gl_Position = vec4(0.0);
}
