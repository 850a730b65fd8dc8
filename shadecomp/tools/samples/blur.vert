#version 300 es
// Averages a position over a few steps: the counted loop is unrolled.
in vec4 position;
uniform mat4 mvp;
void main() {
    vec4 sum = position - position;
    for (int i = 0; i < 4; i++)
        sum += position * 0.25;
    gl_Position = mvp * sum;
}
