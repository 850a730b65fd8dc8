#version 300 es
uniform Matrices {
    mat4 mvp;
    vec4 tint;
};
in vec4 p;
void main() {
    gl_Position = mvp * p + tint;
}
