#version 300 es
float a;
vec4 b = vec4(1.0);
int c = 2, d;
void main() {
    gl_Position = b * a;
}
