#version 300 es
layout(std140) uniform Matrices {
    mat4 mvp;
} m;
in vec4 p;
void main() {
    gl_Position = m.mvp * p;
}
