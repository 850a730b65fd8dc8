#version 100
uniform mat3 m;
void main() {
    gl_Position = vec4(determinant(m));
}
