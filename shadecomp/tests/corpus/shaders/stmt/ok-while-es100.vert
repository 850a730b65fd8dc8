#version 100
void main() {
    int i = 0;
    while (i < 4) i++;
    gl_Position = vec4(0.0);
}
