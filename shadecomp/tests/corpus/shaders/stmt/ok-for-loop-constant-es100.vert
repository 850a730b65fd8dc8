#version 100
void main() {
    float s = 0.0;
    for (int i = 0; i < 4; i++) s += 1.0;
    gl_Position = vec4(s);
}
