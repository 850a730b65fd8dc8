#version 400
void main() {
    float a = 1 + 1.0;
    gl_Position = vec4(a);
}
