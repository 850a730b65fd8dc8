#version 300 es
uniform mat3 m;
void main() {
    mat3 t = transpose(inverse(m)) * determinant(m);
    mat2x3 o = outerProduct(vec3(1.0), vec2(1.0));
    gl_Position = vec4(t[0] + o[1], 1.0);
}
