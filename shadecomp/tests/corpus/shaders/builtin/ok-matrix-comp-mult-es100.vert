#version 100
uniform mat2 m;
void main() {
    mat2 r = matrixCompMult(m, m);
    gl_Position = vec4(r[0], r[1]);
}
