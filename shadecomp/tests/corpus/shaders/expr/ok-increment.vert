#version 300 es
void main() {
    int i = 0;
    i++;
    ++i;
    i--;
    gl_Position = vec4(float(i));
}
