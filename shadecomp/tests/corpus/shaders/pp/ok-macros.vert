#version 300 es
#define SCALE(x) ((x) * 2.0)
#define ONE 1.0
void main() {
    gl_Position = vec4(SCALE(ONE));
}
