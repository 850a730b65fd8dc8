#version 100
void main() {
    gl_Position = vec4(float(gl_VertexID));
}
