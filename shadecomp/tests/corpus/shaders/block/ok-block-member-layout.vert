#version 300 es
layout(std140) uniform B {
    layout(row_major) mat4 m;
    layout(column_major) mat4 n;
};
void main() {
    gl_Position = m * n * vec4(1.0);
}
